// The kernel-streaming device over ALSA: each card is a filter, its first playback and capture PCM
// ("hw:N,0") its pins, opened without blocking. Packets wait in a small queue per pin; the wait
// writes or reads the oldest one as soon as the PCM has a period of room or of data, with poll over
// both PCMs and an event descriptor for the abort. USB descriptors come from sysfs.
#include "platform/KernelStreaming.h"
#include "platform/SoundCards.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <utility>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// A file that is missing or can't be read gives an empty line, which the callers' number parsing
// then turns down, so they need no check of their own.
std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The ALSA sample formats of the layouts, packed 24-bit samples as the wave format has them.
constexpr std::pair<snd_pcm_format_t, uint32_t> kAlsaFormats[] = {{SND_PCM_FORMAT_FLOAT_LE, kKsFloat32},
                                                                  {SND_PCM_FORMAT_S32_LE, kKsInt32},
                                                                  {SND_PCM_FORMAT_S24_3LE, kKsInt24},
                                                                  {SND_PCM_FORMAT_S16_LE, kKsInt16}};

// A layout that the table lacks gives SND_PCM_FORMAT_UNKNOWN, which CreatePin refuses before it
// opens a PCM.
snd_pcm_format_t AlsaFormat(const KsWaveFormat& format) {
    const uint32_t layout = KsFormatOfWave(format);
    for (const auto& [alsa, flag] : kAlsaFormats)
        if (flag == layout) return alsa;
    return SND_PCM_FORMAT_UNKNOWN;
}

// One open PCM, which the pin owns and closes, and a ring of packets waiting for it. The ring
// keeps the caller's pointers and copies no samples, so a submitted buffer must stay valid until
// Progress reports its packet or Stop forgets it.
class AlsaPin : public KsPin {
public:
    AlsaPin(snd_pcm_t* pcm, uint32_t frames, uint32_t frameBytes) : mPcm(pcm), mFrames(frames), mFrameBytes(frameBytes) {}
    ~AlsaPin() override { snd_pcm_close(mPcm); }

    bool Run() override {
        if (snd_pcm_prepare(mPcm) < 0) return false;
        // Capture has to be started here: Progress reads nothing until a full period is there, and
        // a PCM that is merely prepared records none. Playback is left to start from its writes.
        if (snd_pcm_stream(mPcm) == SND_PCM_STREAM_CAPTURE) snd_pcm_start(mPcm);
        return true;
    }
    void Pause() override { snd_pcm_pause(mPcm, 1); }
    void Stop() override {
        snd_pcm_drop(mPcm);
        // The queued packets are forgotten without an event. mHead may stay where it is, since the
        // next free slot is counted from it.
        mCount = 0;
    }
    bool Submit(int32_t index, uint8_t* data, uint32_t bytes) override {
        if (mCount == KsStream::kPackets) return false;
        // The first free slot follows the queued ones and wraps round: with four slots, head 3 and
        // count 2 it is slot 1. Nothing reaches the PCM until a wait calls Progress.
        mQueue[(mHead + mCount) % KsStream::kPackets] = {index, data, bytes};
        ++mCount;
        return true;
    }

    // Moves the oldest queued packet when the PCM has a period of room or data: its event, -1 when
    // nothing moved now. An overrun or underrun is recovered and the packet tried again later.
    int32_t Progress() {
        if (mCount == 0) return -1;
        snd_pcm_sframes_t avail = snd_pcm_avail_update(mPcm);
        if (avail < 0) {
            Recover(static_cast<int>(avail));
            return -1;
        }
        // A negative count has already returned, so the cast keeps the value. With less than a
        // period the packet stays at the head of the queue.
        if (static_cast<uint32_t>(avail) < mFrames) return -1;
        const Packet& packet = mQueue[mHead];
        const bool capture = snd_pcm_stream(mPcm) == SND_PCM_STREAM_CAPTURE;
        // The PCM counts in frames, the packet in bytes: 1920 bytes at 8 bytes a frame are 240
        // frames.
        const snd_pcm_uframes_t frames = packet.bytes / mFrameBytes;
        const snd_pcm_sframes_t moved = capture ? snd_pcm_readi(mPcm, packet.data, frames) : snd_pcm_writei(mPcm, packet.data, frames);
        if (moved < 0) {
            Recover(static_cast<int>(moved));
            return -1;
        }
        mHead = (mHead + 1) % KsStream::kPackets;
        --mCount;
        // Capture packets report their own index and playback packets 4 more, so playback packet 2
        // gives event 6 and one number tells both the pin and the packet.
        return capture ? packet.index : 4 + packet.index;
    }
    // Lets WaitForEvent leave an idle pin out of its poll; a PCM that is ready while no packet
    // waits would end each poll at once and make the loop spin.
    bool HasQueued() const { return mCount > 0; }
    snd_pcm_t* Pcm() const { return mPcm; }

private:
    // Recovery leaves the PCM prepared but not running. Capture must be started again or no data
    // would ever arrive, while playback resumes with its next write. The 1 keeps ALSA from
    // printing the error.
    void Recover(int error) {
        if (snd_pcm_recover(mPcm, error, 1) == 0 && snd_pcm_stream(mPcm) == SND_PCM_STREAM_CAPTURE) snd_pcm_start(mPcm);
    }

    struct Packet {
        int32_t index = 0;
        uint8_t* data = nullptr;
        uint32_t bytes = 0;
    };
    snd_pcm_t* mPcm;
    uint32_t mFrames;
    uint32_t mFrameBytes;
    Packet mQueue[KsStream::kPackets];
    int32_t mHead = 0, mCount = 0;
};

// ListFilters fills the card table that CreatePin looks its filter up in, so it has to run first.
// WaitForEvent then does all the moving of samples, on the thread that calls it.
class AlsaKsDevice : public KsDevice {
public:
    // Without EFD_NONBLOCK the read at the top of the wait, and the last one in ResetAbort, would
    // block while no abort is pending.
    AlsaKsDevice() : mAbortFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~AlsaKsDevice() override {
        if (mAbortFd >= 0) ::close(mAbortFd);
    }

    std::vector<KsFilterInfo> ListFilters() override {
        std::vector<KsFilterInfo> filters;
        mCards.clear();
        int card = -1;
        // Starting from -1 gives the first card, and ALSA sets -1 again after the last one.
        while (snd_card_next(&card) == 0 && card >= 0) {
            KsFilterInfo filter;
            char* name = nullptr;
            filter.path = "hw:" + std::to_string(card);
            if (snd_card_get_name(card, &name) == 0 && name) {
                filter.path += std::string(" ") + name;
                // ALSA allocates the name with malloc and leaves it to the caller to free.
                std::free(name);
            }
            if (const std::string ids = UsbIdsOfAlsaCard(card); !ids.empty()) filter.path += " " + ids;
            Describe(card, SND_PCM_STREAM_PLAYBACK, filter.maxOutputChannels, filter);
            Describe(card, SND_PCM_STREAM_CAPTURE, filter.maxInputChannels, filter);
            filters.push_back(filter);
            // Pushed in step with the filters, because card numbers can have gaps: cards 0 and 2
            // become filters 0 and 1.
            mCards.push_back(card);
        }
        return filters;
    }

    std::vector<std::vector<uint8_t>> UsbConfigurationDescriptors(uint32_t vendorId, uint32_t productId) override {
        std::vector<std::vector<uint8_t>> configs;
        const std::string root = "/sys/bus/usb/devices/";
        DIR* folder = ::opendir(root.c_str());
        if (!folder) return configs;
        while (dirent* entry = ::readdir(folder)) {
            const std::string device = root + entry->d_name;
            unsigned vendor = 0, product = 0;
            // Entries without the file, such as "." and the interfaces of a device, give an empty
            // line and are passed over. The ids are hexadecimal text, hence %x.
            if (std::sscanf(ReadLine(device + "/idVendor").c_str(), "%x", &vendor) != 1) continue;
            if (std::sscanf(ReadLine(device + "/idProduct").c_str(), "%x", &product) != 1) continue;
            if (vendor != vendorId || product != productId) continue;
            // The device descriptor (18 bytes), then the configuration descriptors.
            std::ifstream file(device + "/descriptors", std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Each matching device adds one entry holding all its configurations end to end, so
            // two units of the same model give two entries. A file with nothing after the device
            // descriptor adds none.
            if (bytes.size() > 18) configs.emplace_back(bytes.begin() + 18, bytes.end());
        }
        ::closedir(folder);
        return configs;
    }

    std::unique_ptr<KsPin> CreatePin(int32_t filter, bool capture, const KsWaveFormat& format, uint32_t frames) override {
        // The index refers to the latest ListFilters; before the first one the table is empty and
        // every index is refused.
        if (filter < 0 || static_cast<size_t>(filter) >= mCards.size()) return nullptr;
        const snd_pcm_format_t sampleFormat = AlsaFormat(format);
        if (sampleFormat == SND_PCM_FORMAT_UNKNOWN || format.channels == 0) return nullptr;
        snd_pcm_t* pcm = nullptr;
        const std::string name = "hw:" + std::to_string(mCards[static_cast<size_t>(filter)]) + ",0";
        // Non-blocking mode also covers the later reads and writes, so Progress can't stall the
        // wait that serves both pins.
        if (snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return nullptr;
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t period = frames;
        // Playback keeps two periods in the card besides the four packets; capture four.
        unsigned periods = capture ? 4 : 2;
        // ALSA's hardware devices have fixed channel positions: the mask is never refused here.
        const bool configured = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                                snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                                snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) >= 0 &&
                                snd_pcm_hw_params_set_channels(pcm, hw, format.channels) >= 0 &&
                                snd_pcm_hw_params_set_rate(pcm, hw, format.sampleRate, 0) >= 0 &&
                                snd_pcm_hw_params_set_period_size(pcm, hw, period, 0) >= 0 &&
                                snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr) >= 0 &&
                                snd_pcm_hw_params(pcm, hw) >= 0;
        // The chain stops at the first setting the card refuses. Rate and period size must match
        // exactly, as no other rate is converted here, but the number of periods may come out near
        // the request. With 480 frames and 2 periods the buffer holds 960 frames.
        if (!configured) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        // Makes poll wake when a whole period can move, the same threshold that Progress tests.
        // The pin is still created if this can't be set.
        if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
            snd_pcm_sw_params_set_avail_min(pcm, sw, period);
            snd_pcm_sw_params(pcm, sw);
        }
        // From here the pin owns the PCM and closes it.
        return std::make_unique<AlsaPin>(pcm, frames, format.blockAlign);
    }

    // Either pin may be null, but those given must come from this device's CreatePin, as the casts
    // are unchecked.
    int32_t WaitForEvent(KsPin* capture, KsPin* render, uint32_t timeoutMs) override {
        auto* in = static_cast<AlsaPin*>(capture);
        auto* out = static_cast<AlsaPin*>(render);
        const uint32_t start = MillisecondClock();
        for (;;) {
            uint64_t signalled = 0;
            // Reading resets the descriptor's counter, so the abort is kept in mAborted; later
            // waits then return it too, until ResetAbort.
            if (::read(mAbortFd, &signalled, sizeof signalled) == sizeof signalled) {
                mAborted = true;
            }
            if (mAborted) return kKsEventAbort;
            // Playback is tried first. When both pins could move, its event is returned and
            // capture gets its turn in a later call.
            if (out) {
                const int32_t event = out->Progress();
                if (event >= 0) return event;
            }
            if (in) {
                const int32_t event = in->Progress();
                if (event >= 0) return event;
            }
            // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is
            // 32 ms. As the test follows the attempts to move, a timeout of 0 still tries each pin
            // once.
            const uint32_t spent = MillisecondClock() - start;
            if (spent >= timeoutMs) return kKsWaitTimeout;
            // At most two PCMs with a few descriptors each, and the abort's.
            pollfd fds[17];
            int count = 0;
            fds[count++] = {mAbortFd, POLLIN, 0};
            for (AlsaPin* pin : {out, in}) {
                if (!pin || !pin->HasQueued()) continue;
                // Room for 8 descriptors per pin plus the abort's makes the 17 of the array, so
                // this limit and the array size must change together.
                const int n = snd_pcm_poll_descriptors(pin->Pcm(), fds + count, static_cast<unsigned>(8));
                if (n > 0) count += n;
            }
            const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeoutMs - spent));
            // A signal just starts another pass with the time that remains. Which descriptor woke
            // the poll isn't examined, since the next pass asks the abort and both pins again.
            if (ready < 0 && errno != EINTR) return kKsWaitFailed;
        }
    }

    void SignalAbort() override {
        const uint64_t one = 1;
        // The write wakes a poll in progress. If it fails, the flag still ends the wait at its
        // next pass.
        if (::write(mAbortFd, &one, sizeof one) < 0) mAborted = true;
    }
    void ResetAbort() override {
        uint64_t drained = 0;
        // One read takes the whole count, and the next one fails and ends the loop. Draining is
        // needed because a signal left over would abort the next wait.
        while (::read(mAbortFd, &drained, sizeof drained) == sizeof drained) {
        }
        mAborted = false;
    }

private:
    // The channels, formats and best rate of the card's first PCM of the direction.
    static void Describe(int card, snd_pcm_stream_t direction, int32_t& channels, KsFilterInfo& filter) {
        snd_pcm_t* pcm = nullptr;
        const std::string name = "hw:" + std::to_string(card) + ",0";
        // A PCM that is absent or in use leaves the filter's values as they were.
        if (snd_pcm_open(&pcm, name.c_str(), direction, SND_PCM_NONBLOCK) < 0) return;
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm, hw) >= 0) {
            unsigned most = 0;
            // The count is capped, so a device that reports 128 channels is listed with 64.
            if (snd_pcm_hw_params_get_channels_max(hw, &most) >= 0) channels = static_cast<int32_t>(std::min(most, 64u));
            for (const auto& [format, flag] : kAlsaFormats)
                if (snd_pcm_hw_params_test_format(pcm, hw, format) == 0) filter.formats |= flag;
            // 48000 is preferred, then 44100; a card that takes neither is listed with its highest
            // rate, such as 32000.
            if (snd_pcm_hw_params_test_rate(pcm, hw, 48000, 0) == 0)
                filter.bestSampleRate = 48000;
            else if (snd_pcm_hw_params_test_rate(pcm, hw, 44100, 0) == 0)
                filter.bestSampleRate = 44100;
            else {
                unsigned rate = 0;
                int dir = 0;
                if (snd_pcm_hw_params_get_rate_max(hw, &rate, &dir) >= 0) filter.bestSampleRate = rate;
            }
        }
        snd_pcm_close(pcm);
    }

    // The ALSA card number of each filter, by filter index.
    std::vector<int> mCards;
    int mAbortFd;
    std::atomic<bool> mAborted{false};
};

}  // namespace

KsDevice& AlsaKernelStreamingDevice() {
    // Built on the first call; later calls return the same device, and with it the same card table
    // and abort state.
    static AlsaKsDevice device;
    return device;
}

}  // namespace platform
