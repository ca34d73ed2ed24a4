#include "AudioTestSupport.h"
#include "../support/TestFiles.h"
#include "audio/AudioStream.h"
#include "controllers/ControllerTable.h"
#include "platform/AudioDevice.h"
#include "platform/KernelStreaming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace audiotest;

namespace {

// A process function that plays full scale on every output channel.
void FullScale(int32_t frames, AudioChannelBlock*, AudioChannelBlock* output, int32_t, int32_t) {
    for (int32_t k = 0; k < output->channelCount; ++k)
        for (int32_t f = 0; f < frames; ++f) output->channels[k][f] = 1.0f;
}

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        mAsio = mDevices.AddHostApi(platform::kHostApiAsio, "ASIO");
        mOther = mDevices.AddHostApi(platform::kHostApiAlsa, "ALSA");
        platform::SetAudioDeviceLibraryForTesting(&mDevices);
        gRowSampleRate = 0;
        gAudioBufferSizeFrames = 256;
        EnsureMixBuffers();
    }
    void TearDown() override {
        DisconnectAudio();
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        gRowSampleRate = 0;
        gAudioBufferSizeFrames = kDefaultBufferFrames;
    }
    int32_t AddDevice(const std::string& name, int32_t api, int32_t in, int32_t out, double rate = 48000,
                      const std::string& usb = "") {
        platform::AudioDeviceInfo info;
        info.name = name;
        info.hostApi = api;
        info.maxInputChannels = in;
        info.maxOutputChannels = out;
        info.defaultSampleRate = rate;
        info.usbPath = usb;
        return mDevices.AddDevice(info);
    }

    platform::MemoryAudioDevices mDevices;
    int32_t mAsio = 0, mOther = 0;
};

}  // namespace

TEST_F(AudioStreamTest, DevicesMatchByUsbIdsOrByNameInTheRowsHostApi) {
    AddDevice("Acme Mixer", mOther, 2, 2);                                          // 0: other host API
    AddDevice("Some Card", mAsio, 0, 2);                                            // 1
    const int32_t byName = AddDevice("ACME MIXER Audio", mAsio, 0, 4, 44100);      // 2
    const int32_t byIds = AddDevice("USB Audio (hw:2,0)", mAsio, 2, 6, 96000, "vid_1234&pid_5678");  // 3
    struct Case {
        const char* name;
        uint16_t vendor, product;
        int32_t device;
        int32_t rate;
    };
    for (const Case& c : {Case{"acme mixer", 0, 0, byName, 44100}, Case{"", 0x1234, 0x5678, byIds, 96000},
                          Case{"nothing like it", 0x1234, 0x5678, byIds, 96000}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiAsio, c.name, c.vendor, c.product));
        ASSERT_TRUE(mDevices.mOpens.back().hasOutput);
        EXPECT_EQ(mDevices.mOpens.back().output.device, c.device);
        // A row without a rate opens at the device's own rate.
        EXPECT_EQ(gSampleRate, c.rate);
        CloseAudioStream();
    }
    // A name that no device of the host API carries opens nothing.
    EXPECT_FALSE(OpenAudioStream(&FullScale, platform::kHostApiAsio, "Missing", 0, 0));
}

// A controller's card on Linux, as the back ends list it: under ALSA by the card's own name, which
// is not the row's device name; under JACK as the server's "system" device, carrying the ids of the
// card the server runs on; under kernel streaming by its hw: card. The row's device is found by the
// card's USB ids wherever it can be opened, and nothing is opened while it is nowhere; the walk says
// nothing on the terminal.
TEST_F(AudioStreamTest, TheControllersCardIsFoundByItsUsbIdsUnderAlsaOrUnderAJackServerOnIt) {
    const std::string controller = "vid_15e4&pid_003a", otherUsbCard = "vid_0582&pid_0205";
    enum Where { kNowhere, kAlsa, kJack, kKs };
    struct Case {
        const char* what;
        int32_t rowType;
        bool server;              // a JACK server runs ...
        std::string serverCard;   // ... on the card with these ids ("" a card without: onboard)
        bool alsaListsController;
        Where expected;
    };
    const Case cases[] = {
        {"no server: ALSA", platform::kHostApiAsio, false, "", true, kAlsa},
        {"a server on the controller", platform::kHostApiAsio, true, controller, true, kJack},
        {"a server on the onboard card: ALSA", platform::kHostApiAsio, true, "", true, kAlsa},
        {"a server on another card, ALSA without the controller", platform::kHostApiAsio, true, otherUsbCard, false, kNowhere},
        {"kernel streaming: the hw card", platform::kHostApiKernelStreaming, false, "", true, kKs},
        {"kernel streaming with a server on the card", platform::kHostApiKernelStreaming, true, controller, true, kJack},
    };
    std::string printed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::MemoryAudioDevices devices;
        int32_t jack = -1, ks = -1;
        if (c.server) jack = devices.AddJackServer(c.serverCard, 2, 4, 48000);
        devices.AddAlsaCard("HDA Intel PCH", 0, "", 2, 2);
        const int32_t alsa = c.alsaListsController ? devices.AddAlsaCard("USB Audio Device", 2, controller, 2, 4, 96000) : -1;
        if (c.rowType == platform::kHostApiKernelStreaming) {
            platform::AudioDeviceInfo card;
            card.name = "hw:2 USB Audio Device " + controller;
            card.hostApi = devices.AddHostApi(platform::kHostApiKernelStreaming, "Kernel streaming");
            card.maxOutputChannels = 4;
            card.usbPath = controller;
            ks = devices.AddDevice(card);
        }
        platform::SetAudioDeviceLibraryForTesting(&devices);
        testing::internal::CaptureStdout();
        const bool opened = OpenAudioStream(&FullScale, c.rowType, "DJ Controller ASIO", 0x15e4, 0x003a);
        printed += testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, c.expected != kNowhere);
        if (c.expected == kNowhere) {
            EXPECT_TRUE(devices.mOpens.empty()) << "a device was opened";
        } else if (opened) {
            const int32_t device[] = {-1, alsa, jack, ks};
            EXPECT_EQ(devices.mOpens.back().output.device, device[c.expected]);
            EXPECT_EQ(devices.mOpens.back().output.channelCount, 4);
            // At the device's own rate; the direct back end's is 44100 Hz.
            const int32_t rate[] = {0, 96000, 48000, 44100};
            EXPECT_EQ(gSampleRate, rate[c.expected]);
        }
        CloseAudioStream();
    }
    EXPECT_EQ(printed, "");
    platform::SetAudioDeviceLibraryForTesting(&mDevices);
}

TEST_F(AudioStreamTest, ARefusedRateIsRetriedOnceAt44100) {
    AddDevice("Interface", mAsio, 0, 2);
    gRowSampleRate = 48000;
    mDevices.mRefusedRate = 48000;
    ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiAsio, "Interface", 0, 0));
    ASSERT_EQ(mDevices.mOpens.size(), 2u);
    EXPECT_EQ(mDevices.mOpens[0].sampleRate, 48000);
    EXPECT_EQ(mDevices.mOpens[1].sampleRate, 44100);
    EXPECT_EQ(gSampleRate, 44100);
}

TEST_F(AudioStreamTest, OutputFadesInOver4096FramesAndOutOver32) {
    AddDevice("Interface", mAsio, 0, 2);
    ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiAsio, "Interface", 0, 0));
    ASSERT_EQ(mDevices.Pump(20), 20);
    const std::vector<float>& out = mDevices.Captured();
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[2 * 2048], 0.5f, 1e-3);
    EXPECT_NEAR(out[2 * 4095], 4095.0f / 4096.0f, 1e-3);
    EXPECT_EQ(out[2 * 4096], 1.0f);
    EXPECT_EQ(out[2 * 5000 + 1], 1.0f);

    mDevices.ClearCaptured();
    gStreamStopping.store(true);
    ASSERT_EQ(mDevices.Pump(1), 1);
    EXPECT_EQ(mDevices.Captured()[0], 1.0f);
    EXPECT_NEAR(mDevices.Captured()[2 * 16], 0.5f, 1e-5);
    EXPECT_EQ(mDevices.Captured()[2 * 32], 0.0f);
    EXPECT_EQ(mDevices.Captured().back(), 0.0f);
    gStreamStopping.store(false);
}

TEST_F(AudioStreamTest, AnInactiveStreamHandsBackSilence) {
    AddDevice("Interface", mAsio, 0, 2);
    ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiAsio, "Interface", 0, 0));
    mDevices.mReportInactive = true;
    ASSERT_EQ(mDevices.Pump(1), 1);
    EXPECT_EQ(mDevices.Captured(), std::vector<float>(2 * 256, 0.0f));
}

TEST_F(AudioStreamTest, DropoutsAreCountedFromTheDevicesStatus) {
    AddDevice("Interface", mAsio, 0, 2);
    ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiAsio, "Interface", 0, 0));
    const int32_t before = gStreamTiming.deviceDropouts.load();
    mDevices.Pump(1);  // the first callback only resets the timing
    mDevices.Pump(2, 0, platform::kAudioStatusDropout);
    EXPECT_EQ(gStreamTiming.deviceDropouts.load() - before, 2);
}

TEST(AudioStreamSizes, BlockSizesStayWithinTheBuffers) {
    EXPECT_EQ(BoundedBlockFrames(100000), kMaxStreamFrames);
    EXPECT_EQ(BoundedBlockFrames(0), 32);
    EXPECT_EQ(BoundedBlockFrames(512), 512);
    // The latency formula: 240 frames at 48000 Hz stay (a multiple of 48), 250 become 256.
    EXPECT_EQ(BlockFramesForLatency(0.005, 48000), 240);
    EXPECT_EQ(BlockFramesForLatency(250.0 / 48000.0, 48000), 256);
    EXPECT_EQ(BlockFramesForLatency(100.0 / 22050.0, 22050), 100);
}

TEST_F(AudioStreamTest, ARowOfTheKernelStreamingHostApiPlaysThroughTheDirectBackEnd) {
    // The direct back end over the in-memory card: the row's USB ids pick the controller's card.
    platform::MemoryKsDevice card;
    platform::KsFilterInfo onboard, controller;
    onboard.path = "hw:0 Onboard";
    onboard.maxOutputChannels = 2;
    onboard.formats = platform::kKsInt16;
    controller.path = "hw:3 Controller vid_1234&pid_abcd";
    controller.maxOutputChannels = 2;
    controller.formats = platform::kKsInt16;
    card.filters = {onboard, controller};
    card.accept = [](const platform::MemoryKsDevice::PinRequest& r) { return r.format.bitsPerSample == 16; };
    card.autoComplete = true;
    platform::KernelStreamingLibrary library(card);
    platform::SetAudioDeviceLibraryForTesting(&library);

    ASSERT_TRUE(OpenAudioStream(&FullScale, platform::kHostApiKernelStreaming, "", 0x1234, 0xABCD));
    ASSERT_FALSE(card.requests.empty());
    EXPECT_EQ(card.requests.back().filter, 1);
    EXPECT_EQ(gSampleRate, 44100);
    // The processing thread runs the stream callback: the full scale fades in on the card.
    auto loud = [&] {
        for (const std::vector<uint8_t>& packet : card.RenderedPackets())
            for (size_t at = 0; at + 1 < packet.size(); at += 2)
                if (static_cast<int16_t>(packet[at] | packet[at + 1] << 8) > 30000) return true;
        return false;
    };
    EXPECT_TRUE(testfiles::WaitUntil(loud, std::chrono::seconds(10), std::chrono::milliseconds(2)));
    CloseAudioStream();
    platform::SetAudioDeviceLibraryForTesting(&mDevices);
}
