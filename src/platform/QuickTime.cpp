#include "platform/QuickTime.h"

#include "platform/FileNames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::atomic<bool> gFrameworkAbsent{false};

// Decoding starts this many frames before a seek's target, so that the decoder's overlap from the
// frames before has settled when the target is reached.
constexpr int64_t kSeekPreRollFrames = 4096;
constexpr int kIoBufferBytes = 32768;

// The framework's libraries are loaded on the first movie, not at start-up: they bring a hundred
// more libraries with them, which a program that never opens an MP4 file need not carry.
#define VELMAR_MOVIE_FUNCTIONS(X) \
    X(avutil, av_channel_layout_check) \
    X(avutil, av_channel_layout_copy) \
    X(avutil, av_channel_layout_default) \
    X(avutil, av_channel_layout_uninit) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) \
    X(avutil, av_frame_unref) \
    X(avutil, av_free) \
    X(avutil, av_freep) \
    X(avutil, av_log_set_level) \
    X(avutil, av_malloc) \
    X(avutil, av_rescale_q) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_unref) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_find_decoder) \
    X(avcodec, avcodec_flush_buffers) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, avcodec_send_packet) \
    X(avformat, av_find_best_stream) \
    X(avformat, av_read_frame) \
    X(avformat, av_seek_frame) \
    X(avformat, avformat_alloc_context) \
    X(avformat, avformat_close_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, avformat_index_get_entries_count) \
    X(avformat, avformat_index_get_entry) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_seek_file) \
    X(avformat, avio_alloc_context) \
    X(avformat, avio_context_free) \
    X(swresample, swr_alloc_set_opts2) \
    X(swresample, swr_convert) \
    X(swresample, swr_free) \
    X(swresample, swr_init)

struct Framework {
#define VELMAR_DECLARE(library, name) decltype(&::name) name = nullptr;
    VELMAR_MOVIE_FUNCTIONS(VELMAR_DECLARE)
#undef VELMAR_DECLARE
};

// The framework's functions, or null when its libraries cannot be loaded. Loaded once, kept for
// the life of the process.
const Framework* LoadFramework() {
    static const Framework* const loaded = []() -> const Framework* {
        auto open = [](const char* name, int major) {
            const std::string file = "lib" + std::string(name) + ".so." + std::to_string(major);
            return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        };
        void* avutil = open("avutil", LIBAVUTIL_VERSION_MAJOR);
        void* avcodec = open("avcodec", LIBAVCODEC_VERSION_MAJOR);
        void* avformat = open("avformat", LIBAVFORMAT_VERSION_MAJOR);
        void* swresample = open("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
        if (!avutil || !avcodec || !avformat || !swresample) return nullptr;
        static Framework framework;
        bool complete = true;
#define VELMAR_RESOLVE(library, name)                                                       \
    framework.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));          \
    complete = complete && framework.name != nullptr;
        VELMAR_MOVIE_FUNCTIONS(VELMAR_RESOLVE)
#undef VELMAR_RESOLVE
        if (!complete) return nullptr;
        // The framework's own messages would go to standard error for every odd file.
        framework.av_log_set_level(AV_LOG_QUIET);
        return &framework;
    }();
    return loaded;
}

// The framework once a movie has loaded it; null before.
std::atomic<const Framework*> gLoaded{nullptr};
const Framework* Ff() { return gLoaded.load(std::memory_order_acquire); }

int ReadFromDescriptor(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

bool IsMovieFrameworkPresent() { return !gFrameworkAbsent.load(std::memory_order_acquire); }

void SetMovieFrameworkAbsent(bool absent) { gFrameworkAbsent.store(absent, std::memory_order_release); }

struct MovieAudio::State {
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int stream = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int channels = 0;
    bool draining = false;
    bool ended = false;
    // The next frame a read delivers.
    int64_t position = 0;
    // Decoded frames not yet delivered, and the frame the first of them stands for.
    std::vector<float> pending[2];
    size_t pendingStart = 0;
    int64_t pendingFrame = 0;
    // Where the next decoded frame stands when it carries no time stamp.
    int64_t decodedEnd = 0;
    // The time stamp (in frames) of the track's first sample.
    int64_t origin = 0;
    // The sound track's duration counted packet by packet, for containers that only estimate it
    // (in the stream's time base; 0 when not counted).
    int64_t countedDuration = 0;

    ~State() { Close(); }

    AVStream* Stream() const { return format && stream >= 0 ? format->streams[stream] : nullptr; }

    void EndExtraction() {
        // Nothing of the framework's can exist before it was loaded.
        if (!Ff()) return;
        Ff()->swr_free(&resampler);
        Ff()->avcodec_free_context(&decoder);
        Ff()->av_packet_free(&packet);
        Ff()->av_frame_free(&frame);
        channels = 0;
        ClearPending();
    }

    void Close() {
        EndExtraction();
        if (Ff()) {
            Ff()->avformat_close_input(&format);
            if (io) {
                Ff()->av_freep(&io->buffer);
                Ff()->avio_context_free(&io);
            }
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
        stream = -1;
        position = decodedEnd = 0;
        origin = 0;
        countedDuration = 0;
    }

    void ClearPending() {
        pending[0].clear();
        pending[1].clear();
        pendingStart = 0;
        draining = ended = false;
    }

    size_t PendingFrames() const { return pending[0].size() - pendingStart; }

    int SampleRate() const {
        const AVStream* s = Stream();
        return s ? s->codecpar->sample_rate : 0;
    }

    // The frame of a time stamp in the stream's time base.
    int64_t FrameOfStamp(int64_t stamp) const {
        return Ff()->av_rescale_q(stamp, Stream()->time_base, AVRational{1, SampleRate()});
    }

    // Converts the decoded frame and appends it to the pending frames; false on a conversion error.
    bool TakeFrame() {
        const int count = frame->nb_samples;
        if (count <= 0) return true;
        int64_t start = decodedEnd;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) start = FrameOfStamp(frame->best_effort_timestamp) - origin;
        if (PendingFrames() == 0) {
            ClearPendingKeepState();
            pendingFrame = start;
        }
        const size_t at = pending[0].size();
        for (int c = 0; c < channels; ++c) pending[c].resize(at + static_cast<size_t>(count));
        uint8_t* out[2] = {reinterpret_cast<uint8_t*>(pending[0].data() + at),
                           channels > 1 ? reinterpret_cast<uint8_t*>(pending[1].data() + at) : nullptr};
        const int converted = Ff()->swr_convert(resampler, out, count, const_cast<const uint8_t**>(frame->extended_data), count);
        if (converted < 0) return false;
        for (int c = 0; c < channels; ++c) pending[c].resize(at + static_cast<size_t>(converted));
        decodedEnd = start + converted;
        return true;
    }

    void ClearPendingKeepState() {
        pending[0].clear();
        pending[1].clear();
        pendingStart = 0;
    }

    // Decodes the next frame into the pending frames; false at the end of the track or on an error.
    bool DecodeMore() {
        while (!ended) {
            const int received = Ff()->avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                const bool taken = TakeFrame();
                Ff()->av_frame_unref(frame);
                if (!taken) ended = true;
                return taken;
            }
            if (received != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            if (draining) {
                ended = true;
                break;
            }
            const int read = Ff()->av_read_frame(format, packet);
            if (read < 0) {
                draining = true;
                Ff()->avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                const int sent = Ff()->avcodec_send_packet(decoder, packet);
                // A damaged packet is passed over, as a player would.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) ended = true;
            }
            Ff()->av_packet_unref(packet);
        }
        return false;
    }
};

MovieAudio::MovieAudio() : mState(std::make_unique<State>()) {}

MovieAudio::~MovieAudio() = default;

bool MovieAudio::Open(std::u16string_view path) {
    Close();
    if (!IsMovieFrameworkPresent()) return false;
    const Framework* framework = LoadFramework();
    if (!framework) return false;
    gLoaded.store(framework, std::memory_order_release);
    State& s = *mState;
    s.fd = OpenRegularFile(path, O_RDONLY);
    if (s.fd < 0) return false;
    auto* buffer = static_cast<unsigned char*>(Ff()->av_malloc(kIoBufferBytes));
    s.io = buffer ? Ff()->avio_alloc_context(buffer, kIoBufferBytes, 0, &s.fd, ReadFromDescriptor, nullptr, SeekDescriptor)
                  : nullptr;
    if (!s.io) {
        Ff()->av_free(buffer);
        Close();
        return false;
    }
    s.format = Ff()->avformat_alloc_context();
    if (!s.format) {
        Close();
        return false;
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure the context is freed and the pointer cleared by the call itself.
    if (Ff()->avformat_open_input(&s.format, nullptr, nullptr, nullptr) < 0 || Ff()->avformat_find_stream_info(s.format, nullptr) < 0) {
        Close();
        return false;
    }
    const AVCodec* codec = nullptr;
    const int found = Ff()->av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    s.stream = found >= 0 && codec && s.format->streams[found]->codecpar->sample_rate > 0 ? found : -1;
    if (const AVStream* stream = s.Stream(); stream && stream->start_time != AV_NOPTS_VALUE)
        s.origin = s.FrameOfStamp(stream->start_time);
    // A raw stream (ADTS AAC and the like) has no duration of its own, only an estimate from its bit
    // rate: its packets are counted once instead (demuxed, not decoded), then it starts again.
    if (s.Stream() && s.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        AVPacket* packet = Ff()->av_packet_alloc();
        int64_t total = 0;
        while (packet && Ff()->av_read_frame(s.format, packet) >= 0) {
            if (packet->stream_index == s.stream && packet->duration > 0) total += packet->duration;
            Ff()->av_packet_unref(packet);
        }
        Ff()->av_packet_free(&packet);
        s.countedDuration = total;
        if (Ff()->avformat_seek_file(s.format, -1, INT64_MIN, 0, INT64_MAX, 0) < 0) {
            Close();
            return false;
        }
    }
    return true;
}

void MovieAudio::Close() { mState->Close(); }

bool MovieAudio::IsOpen() const { return mState->format != nullptr; }

double MovieAudio::GetDurationSeconds() const {
    const State& s = *mState;
    if (!s.format) return 0.0;
    if (const AVStream* stream = s.Stream(); stream && s.countedDuration > 0)
        return static_cast<double>(s.countedDuration) * av_q2d(stream->time_base);
    if (const AVStream* stream = s.Stream(); stream && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return s.format->duration > 0 ? static_cast<double>(s.format->duration) / AV_TIME_BASE : 0.0;
}

bool MovieAudio::HasAudio() const { return mState->Stream() != nullptr; }

double MovieAudio::GetSampleRate() const { return mState->SampleRate(); }

int MovieAudio::GetSourceChannels() const {
    const AVStream* stream = mState->Stream();
    return stream ? stream->codecpar->ch_layout.nb_channels : 0;
}

double MovieAudio::GetSoundDurationSeconds() const {
    const AVStream* stream = mState->Stream();
    if (stream && mState->countedDuration > 0) return static_cast<double>(mState->countedDuration) * av_q2d(stream->time_base);
    if (!stream || stream->duration <= 0) return 0.0;
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
}

int64_t MovieAudio::GetSoundDataBytes() const {
    AVStream* stream = mState->Stream();
    if (!stream) return 0;
    int64_t bytes = 0;
    const int entries = Ff()->avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i)
        if (const AVIndexEntry* entry = Ff()->avformat_index_get_entry(stream, i)) bytes += entry->size;
    if (bytes == 0 && stream->codecpar->bit_rate > 0)
        bytes = static_cast<int64_t>(static_cast<double>(stream->codecpar->bit_rate) / 8.0 * GetSoundDurationSeconds());
    return bytes;
}

int64_t MovieAudio::GetFileBytes() const {
    struct stat info {};
    return mState->fd >= 0 && ::fstat(mState->fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

bool MovieAudio::BeginExtraction(int channels) {
    State& s = *mState;
    s.EndExtraction();
    AVStream* stream = s.Stream();
    if (!stream || channels < 1 || channels > 2) return false;
    const AVCodec* codec = Ff()->avcodec_find_decoder(stream->codecpar->codec_id);
    s.decoder = codec ? Ff()->avcodec_alloc_context3(codec) : nullptr;
    if (!s.decoder || Ff()->avcodec_parameters_to_context(s.decoder, stream->codecpar) < 0) {
        s.EndExtraction();
        return false;
    }
    // With the packets' time base the decoder moves a frame's time stamp past the priming it drops.
    s.decoder->pkt_timebase = stream->time_base;
    if (Ff()->avcodec_open2(s.decoder, codec, nullptr) < 0) {
        s.EndExtraction();
        return false;
    }
    AVChannelLayout in{};
    if (s.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Ff()->av_channel_layout_check(&s.decoder->ch_layout) == 0) {
        Ff()->av_channel_layout_default(&in, std::max(1, s.decoder->ch_layout.nb_channels));
    } else {
        Ff()->av_channel_layout_copy(&in, &s.decoder->ch_layout);
    }
    AVChannelLayout out{};
    Ff()->av_channel_layout_default(&out, channels);
    const int rate = s.decoder->sample_rate > 0 ? s.decoder->sample_rate : s.SampleRate();
    const int made = Ff()->swr_alloc_set_opts2(&s.resampler, &out, AV_SAMPLE_FMT_FLTP, rate, &in, s.decoder->sample_fmt, rate, 0, nullptr);
    Ff()->av_channel_layout_uninit(&in);
    Ff()->av_channel_layout_uninit(&out);
    s.packet = Ff()->av_packet_alloc();
    s.frame = Ff()->av_frame_alloc();
    if (made < 0 || !s.resampler || Ff()->swr_init(s.resampler) < 0 || !s.packet || !s.frame) {
        s.EndExtraction();
        return false;
    }
    s.channels = channels;
    s.ClearPending();
    return true;
}

bool MovieAudio::IsExtracting() const { return mState->decoder != nullptr; }

int64_t MovieAudio::GetPosition() const { return mState->position; }

bool MovieAudio::Seek(int64_t frame) {
    State& s = *mState;
    AVStream* stream = s.Stream();
    if (!s.decoder || !stream || frame < 0) return false;
    if (frame == s.position) return true;
    // Also before the first frame: the decoder then goes through the track's priming, as a
    // sequential decode does, instead of starting on a frame whose overlap it never saw.
    const int64_t startFrame = frame - kSeekPreRollFrames;
    const int64_t stamp = Ff()->av_rescale_q(startFrame + s.origin, AVRational{1, s.SampleRate()}, stream->time_base);
    if (Ff()->av_seek_frame(s.format, s.stream, stamp, AVSEEK_FLAG_BACKWARD) < 0 &&
        Ff()->avformat_seek_file(s.format, s.stream, INT64_MIN, stamp, INT64_MAX, 0) < 0)
        return false;
    Ff()->avcodec_flush_buffers(s.decoder);
    s.ClearPending();
    s.decodedEnd = startFrame;
    s.position = frame;
    // Decodes until the target's frame is pending, dropping everything before it.
    while (true) {
        if (s.PendingFrames() > 0) {
            const int64_t end = s.pendingFrame + static_cast<int64_t>(s.PendingFrames());
            if (end > frame) {
                if (s.pendingFrame < frame) s.pendingStart += static_cast<size_t>(frame - s.pendingFrame);
                s.pendingFrame = std::max(s.pendingFrame, frame);
                return true;
            }
            s.ClearPendingKeepState();
        }
        if (!s.DecodeMore()) return true;  // the frame lies beyond the end: reads deliver nothing
    }
}

int64_t MovieAudio::Read(float* left, float* right, int64_t count) {
    State& s = *mState;
    if (!s.decoder || !left || (s.channels > 1 && !right) || count <= 0) return 0;
    int64_t done = 0;
    while (done < count) {
        if (s.PendingFrames() == 0) {
            s.ClearPendingKeepState();
            if (!s.DecodeMore()) break;
            continue;
        }
        // Frames that overlap what was delivered (time stamps that step back) are dropped.
        if (s.pendingFrame < s.position) {
            const int64_t overlap = std::min<int64_t>(s.position - s.pendingFrame, static_cast<int64_t>(s.PendingFrames()));
            s.pendingStart += static_cast<size_t>(overlap);
            s.pendingFrame += overlap;
            continue;
        }
        // A gap in the time stamps (a packet the decoder passed over) is filled with silence.
        if (s.pendingFrame > s.position) {
            const int64_t gap = std::min(count - done, s.pendingFrame - s.position);
            std::fill(left + done, left + done + gap, 0.0f);
            if (s.channels > 1) std::fill(right + done, right + done + gap, 0.0f);
            done += gap;
            s.position += gap;
            continue;
        }
        const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(s.PendingFrames()));
        std::copy_n(s.pending[0].data() + s.pendingStart, n, left + done);
        if (s.channels > 1) std::copy_n(s.pending[1].data() + s.pendingStart, n, right + done);
        s.pendingStart += static_cast<size_t>(n);
        s.pendingFrame += n;
        s.position += n;
        done += n;
    }
    return done;
}

}  // namespace platform
