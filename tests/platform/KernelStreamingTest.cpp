// The direct hardware back end against the in-memory device: USB ids and descriptors, the order in
// which formats, masks and channel counts are tried, the processing thread's packet rules, stop and
// abort.
#include "../support/TestFiles.h"
#include "platform/KernelStreaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A USB configuration: an audio-control interface with one input terminal per mask, then an
// audio-streaming interface whose class-specific descriptor of the same subtype must not count.
std::vector<uint8_t> Configuration(const std::vector<uint16_t>& masks) {
    std::vector<uint8_t> c = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    c.insert(c.end(), {9, 4, 0, 0, 0, 1, 1, 0, 0});
    c.insert(c.end(), {9, 0x24, 1, 0, 1, 0, 0, 1, 1});
    uint8_t id = 1;
    for (uint16_t mask : masks)
        c.insert(c.end(), {12, 0x24, 2, id++, 1, 2, 0, 2, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0, 0});
    c.insert(c.end(), {9, 4, 1, 0, 0, 1, 2, 0, 0});
    c.insert(c.end(), {12, 0x24, 2, 1, 1, 2, 0, 2, 0xFF, 0x00, 0, 0});
    c[2] = static_cast<uint8_t>(c.size()), c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

// The test's stream callback: counts its calls, keeps the first two input channels of the latest
// block and writes 0.5 / -0.5.
std::atomic<int32_t> sCalls{0};
std::atomic<float> sLeftIn{0}, sRightIn{0};
std::atomic<int32_t> sFinished{0};

int32_t Callback(const float* input, float* output, uint32_t frames, uint32_t, void*) {
    if (input) sLeftIn.store(input[0]), sRightIn.store(input[1]);
    for (uint32_t f = 0; f < frames; ++f) output[2 * f] = 0.5f, output[2 * f + 1] = -0.5f;
    sCalls.fetch_add(1);
    return kAudioContinue;
}

void Finished(void*) { sFinished.fetch_add(1); }

template <class Condition>
bool Within(Condition condition, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::milliseconds(ms));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int32_t Int24(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    return v & 0x800000 ? v - 0x1000000 : v;
}

class KernelStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        sCalls = 0, sFinished = 0, sLeftIn = 0, sRightIn = 0;
        KsFilterInfo other;
        other.path = "hw:0 Onboard";
        other.maxOutputChannels = 2;
        other.formats = kKsInt16;
        KsFilterInfo card;
        card.path = "hw:3 Controller VID_1234&PID_ABCD";
        card.maxInputChannels = 4;
        card.maxOutputChannels = 4;
        card.formats = kKsInt16 | kKsInt24;
        mDevice.filters = {other, card};
        mDevice.usbDevices.push_back({0x1234, 0xABCD, Configuration({0x0003, 0x0000})});
        ASSERT_EQ(mLibrary.Initialize(), 0);
    }
    void TearDown() override { mLibrary.Terminate(); }

    int32_t Open(int32_t inputChannels, int32_t outputChannels, uint32_t frames = 512, double rate = 44100) {
        AudioStreamParameters in{1, inputChannels}, out{1, outputChannels};
        const int32_t result = mLibrary.OpenStream(inputChannels ? &in : nullptr, outputChannels ? &out : nullptr, rate,
                                                   frames, &Callback, nullptr);
        if (result == 0) mLibrary.SetStreamFinishedCallback(&Finished);
        return result;
    }

    MemoryKsDevice mDevice;
    KernelStreamingLibrary mLibrary{mDevice};
};

}  // namespace

TEST(KernelStreamingIds, UsbIdsComeFromTheDevicePathInAnyCase) {
    struct Case {
        const char* path;
        bool found;
        uint32_t vendor, product;
    };
    const Case cases[] = {
        {"\\\\?\\usb#vid_1234&pid_abcd#5&1a2b#{6994ad04}", true, 0x1234, 0xABCD},
        {"hw:3 Controller VID_1234&PID_ABCD", true, 0x1234, 0xABCD},
        {"hw:1 vid_08e4&pid_015c", true, 0x08E4, 0x015C},
        {"hw:1 vid_08e4 only", false, 0, 0},
        {"hw:0 Onboard", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t vendor = 7, product = 7;
        EXPECT_EQ(KsParseUsbIds(c.path, vendor, product), c.found);
        if (c.found) {
            EXPECT_EQ(vendor, c.vendor);
            EXPECT_EQ(product, c.product);
        }
    }
}

TEST(KernelStreamingIds, InputTerminalsOfTheAudioControlInterfaceGiveTheMasksUpToThirtyTwo) {
    UsbChannelConfigQuery query;
    const std::vector<uint8_t> config = Configuration({0x0003, 0x0000});
    EXPECT_EQ(KsCollectInputTerminalMasks(config.data(), config.size(), query), 2u);
    EXPECT_EQ(query.count, 4u);
    EXPECT_EQ(std::vector<uint32_t>(query.masks, query.masks + 4), (std::vector<uint32_t>{0, 0, 3, 0}));

    // 31 terminals: only 30 fit after the two zero masks.
    UsbChannelConfigQuery full;
    const std::vector<uint8_t> many = Configuration(std::vector<uint16_t>(31, 0x0033));
    EXPECT_EQ(KsCollectInputTerminalMasks(many.data(), many.size(), full), 30u);
    EXPECT_EQ(full.count, 32u);
    EXPECT_EQ(full.masks[31], 0x33u);

    // A descriptor of length 0 ends the walk; one cut short is not read past the end.
    UsbChannelConfigQuery cut;
    std::vector<uint8_t> broken = Configuration({0x0003});
    broken[9] = 0;
    EXPECT_EQ(KsCollectInputTerminalMasks(broken.data(), broken.size(), cut), 0u);
    const std::vector<uint8_t> shortened(config.begin(), config.begin() + 45);  // in the second terminal
    UsbChannelConfigQuery partial;
    EXPECT_EQ(KsCollectInputTerminalMasks(shortened.data(), shortened.size(), partial), 1u);
}

TEST(KernelStreamingIds, TheWaitTimeOutIsTwoBlocksInWholeMilliseconds) {
    EXPECT_EQ(KsWaitTimeoutMs(512, 512, 44100), 23u);
    EXPECT_EQ(KsWaitTimeoutMs(0, 256, 48000), 10u);
    EXPECT_EQ(KsWaitTimeoutMs(4096, 256, 44100), 185u);
    EXPECT_EQ(KsWaitTimeoutMs(1, 1, 96000), 1u);
}

TEST_F(KernelStreamingTest, FormatsMasksAndChannelCountsAreTriedInTheirOrder) {
    mDevice.accept = [](const MemoryKsDevice::PinRequest&) { return false; };
    EXPECT_NE(Open(0, 2), 0);
    const std::vector<MemoryKsDevice::PinRequest>& r = mDevice.requests;
    // The card offers no float: each format of the list with each mask (last found first), then
    // the plain-PCM variant, then the closest format (24-bit) at the card's 4 channels with each
    // mask and plain.
    ASSERT_EQ(r.size(), 6u * 4 + 1 + 4 + 1);
    const uint32_t masks[] = {0, 3, 0, 0};
    const uint16_t bits[] = {32, 32, 24, 16, 16, 16};
    for (int f = 0; f < 6; ++f)
        for (int m = 0; m < 4; ++m) {
            const KsWaveFormat& w = r[static_cast<size_t>(4 * f + m)].format;
            SCOPED_TRACE(4 * f + m);
            EXPECT_EQ(w.tag, kKsWaveTagExtensible);
            EXPECT_EQ(w.channels, 2);
            EXPECT_EQ(w.channelMask, masks[m]);
            EXPECT_EQ(w.bitsPerSample, bits[f]);
            EXPECT_EQ(w.sampleRate, 44100u);
            EXPECT_FALSE(r[static_cast<size_t>(4 * f + m)].capture);
            EXPECT_EQ(r[static_cast<size_t>(4 * f + m)].filter, 1);
        }
    EXPECT_EQ(r[0].format.subFormat, KsWaveFormat::SubFormat::Float);
    EXPECT_EQ(r[0].format.blockAlign, 8);
    EXPECT_EQ(r[24].format.tag, kKsWaveTagPcm);
    EXPECT_EQ(r[24].format.channelMask, 0u);
    EXPECT_EQ(r[24].format.channels, 2);
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(r[static_cast<size_t>(25 + m)].format.channels, 4);
        EXPECT_EQ(r[static_cast<size_t>(25 + m)].format.bitsPerSample, 24);
        EXPECT_EQ(r[static_cast<size_t>(25 + m)].format.channelMask, masks[m]);
    }
    EXPECT_EQ(r[29].format.tag, kKsWaveTagPcm);
    EXPECT_EQ(r[29].format.channels, 4);
    EXPECT_EQ(mLibrary.GetStream(), nullptr);
}

TEST_F(KernelStreamingTest, TwoChannelsOnACardThatTakesOnlyFourAreTheFirstTwoOfEachFrame) {
    mDevice.accept = [](const MemoryKsDevice::PinRequest& r) { return r.format.channels == 4; };
    // Captured device frames: 0.125 and -0.25 on the first two channels, something else beyond.
    for (int32_t v : {0x100000, -0x200000, 0x700000, 0x700000})
        mDevice.captureBytes.insert(mDevice.captureBytes.end(),
                                    {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
    ASSERT_EQ(Open(2, 2), 0);
    KsStream* stream = mLibrary.GetStream();
    EXPECT_EQ(stream->DeviceInputChannels(), 4);
    EXPECT_EQ(stream->DeviceOutputChannels(), 4);
    EXPECT_EQ(stream->Query().count, 4u);

    mDevice.autoComplete = true;
    ASSERT_EQ(mLibrary.StartStream(), 0);
    EXPECT_EQ(mLibrary.IsStreamActive(), 1);
    ASSERT_TRUE(Within([] { return sCalls.load() >= 12; }));
    EXPECT_EQ(mLibrary.StopStream(), 0);
    EXPECT_EQ(mLibrary.IsStreamActive(), 0);
    EXPECT_FLOAT_EQ(sLeftIn.load(), 0.125f);
    EXPECT_FLOAT_EQ(sRightIn.load(), -0.25f);
    const std::vector<std::vector<uint8_t>> rendered = mDevice.RenderedPackets();
    ASSERT_FALSE(rendered.empty());
    ASSERT_EQ(rendered[0].size(), 512u * 4 * 3);
    for (size_t frame : {0u, 511u}) {
        EXPECT_EQ(Int24(rendered[0], frame * 12), 0x400000);
        EXPECT_EQ(Int24(rendered[0], frame * 12 + 3), -0x400000);
        EXPECT_EQ(Int24(rendered[0], frame * 12 + 6), 0);
        EXPECT_EQ(Int24(rendered[0], frame * 12 + 9), 0);
    }
    // A stop that was asked for reports the end once.
    EXPECT_EQ(sFinished.load(), 1);
}

TEST_F(KernelStreamingTest, RenderEventsInTurnKeepTheStreamAndTheSameOneTwiceEndsIt) {
    ASSERT_EQ(Open(0, 2), 0);
    EXPECT_EQ(mLibrary.GetStream()->WaitTimeoutMs(), 23u);
    // The start's own four render events, then 4 from the device: 4, 5, 6, 7, 4.
    mDevice.Script({4});
    ASSERT_EQ(mLibrary.StartStream(), 0);
    ASSERT_TRUE(Within([&] { return mDevice.ScriptTaken(); }));
    EXPECT_EQ(sCalls.load(), 5);
    EXPECT_EQ(mLibrary.IsStreamActive(), 1);
    // Packet 5 twice in a row: the cadence is lost and the thread ends by itself.
    mDevice.Script({5, 5});
    ASSERT_TRUE(Within([&] { return mLibrary.IsStreamActive() == 0; }));
    EXPECT_EQ(sCalls.load(), 6);
    EXPECT_EQ(sFinished.load(), 1);
    // Every wait was given 2 x 512 / 44100 s.
    for (uint32_t timeout : mDevice.WaitTimeouts()) EXPECT_EQ(timeout, 23u);
    EXPECT_EQ(mLibrary.StopStream(), 0);
    EXPECT_EQ(sFinished.load(), 1);
}

TEST_F(KernelStreamingTest, OneDirectionStallingEndsTheStream) {
    ASSERT_EQ(Open(2, 2), 0);
    // After the start's render events, 33 capture events without a render one.
    mDevice.Script({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0});
    ASSERT_EQ(mLibrary.StartStream(), 0);
    ASSERT_TRUE(Within([&] { return mLibrary.IsStreamActive() == 0; }));
    EXPECT_EQ(sCalls.load(), 4);
    EXPECT_EQ(sFinished.load(), 1);
}

TEST_F(KernelStreamingTest, StopAndAbortEndTheThreadThemselvesWhenTheDeviceHasGoneQuiet) {
    ASSERT_EQ(Open(0, 2), 0);
    // The device never finishes a packet: a stop asks, waits its bound, then cuts the wait short;
    // the thread is joined, never terminated from outside.
    ASSERT_EQ(mLibrary.StartStream(), 0);
    ASSERT_TRUE(Within([&] { return mDevice.ScriptTaken(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mLibrary.StopStream(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(KsStream::kStopBoundMs));
    EXPECT_LT(took, testfiles::TimeBound(std::chrono::milliseconds(KsStream::kStopBoundMs + 3000)));
    EXPECT_EQ(mLibrary.IsStreamActive(), 0);

    // An abort signals the wait at once; the stream may start again after it.
    ASSERT_EQ(mLibrary.StartStream(), 0);
    ASSERT_TRUE(Within([&] { return mDevice.ScriptTaken(); }));
    EXPECT_EQ(mLibrary.AbortStream(), 0);
    EXPECT_EQ(mLibrary.IsStreamActive(), 0);
    mDevice.autoComplete = true;
    ASSERT_EQ(mLibrary.StartStream(), 0);
    const int32_t before = sCalls.load();
    ASSERT_TRUE(Within([&] { return sCalls.load() > before + 8; }));
    EXPECT_EQ(mLibrary.CloseStream(), 0);
}
