// The effect slot's processing: its exact 2205-frame on/off fades, the blocks it passes untouched,
// the ring-out of a switched-off echo, every render path under the real-time guard, and
// selections from two control threads while the audio thread renders.
#include "SlotRig.h"

#include <chrono>
#include <thread>

using namespace slotrig;

namespace {

class FXProcessorTest : public SlotRig {};

constexpr int32_t kEchoRow = 5;  // the menu's row of entry 4, ECHO

}  // namespace

TEST_F(FXProcessorTest, OnAndOffFadeOverExactly2205FramesAtEveryBlockSize) {
    for (int32_t blockFrames : {64, 256, 1000, 4096, 5000}) {
        SCOPED_TRACE(blockFrames);
        TestSlot& slot = MakeSlot(0, 0);
        // A non-ringing effect that mutes: the fade is all there is to hear.
        slot.ReplaceEffect(slot.GetSelected(), new scale_effect(0.0f, kEffectTypeDelay));
        WarmUp(slot, blockFrames);

        slot.SetBypass(false);
        std::vector<float> block(2 * 12000, 1.0f);
        Render(slot, block, blockFrames);
        for (uint32_t k = 0; k < 12000; ++k) {
            const float t = static_cast<float>(k) / 2205.0f;
            const float expected = k < 2205 ? 1.0f * (1.0f - t) + 0.0f * t : 0.0f;
            ASSERT_EQ(block[2 * k], expected) << "on, frame " << k;
            ASSERT_EQ(block[2 * k + 1], expected) << "on, frame " << k;
        }
        EXPECT_FALSE(slot.IsBypassed());
        EXPECT_TRUE(slot.IsOn());

        slot.SetBypass(true);
        block.assign(2 * 1000, 1.0f);
        Render(slot, block, std::min(blockFrames, 1000));
        EXPECT_FALSE(slot.IsBypassed()) << "reported on until the fade has ended";
        std::vector<float> rest(2 * 11000, 1.0f);
        Render(slot, rest, blockFrames);
        block.insert(block.end(), rest.begin(), rest.end());
        for (uint32_t k = 0; k < 12000; ++k) {
            const float t = static_cast<float>(k) / 2205.0f;
            const float expected = k < 2205 ? 0.0f * (1.0f - t) + 1.0f * t : 1.0f;
            ASSERT_EQ(block[2 * k], expected) << "off, frame " << k;
        }
        EXPECT_TRUE(slot.IsBypassed());
        EXPECT_FALSE(slot.IsOn());
        mSlots.clear();
    }
}

TEST_F(FXProcessorTest, BlocksPassBitIdenticalWithoutAListInThruAndWhileTheTableChanges) {
    const std::vector<float> input = Noise(4096, 3);
    const auto passes = [&](CFXProcessor& slot) {
        std::vector<float> block = input;
        Render(slot, block, 512);
        return std::memcmp(block.data(), input.data(), sizeof(float) * input.size()) == 0;
    };

    TestSlot& bare = MakeSlot(0, 0, false);
    bare.SetBypass(false);
    EXPECT_TRUE(passes(bare)) << "no list installed";
    mSlots.clear();

    TestSlot& slot = MakeSlot(0, 0);
    slot.ReplaceEffect(slot.GetSelected(), new scale_effect(0.5f, kEffectTypeDelay));
    WarmUp(slot);
    slot.SetBypass(false);
    std::vector<float> settle(2 * 4096, 0.0f);
    Render(slot, settle, 512);
    ASSERT_FALSE(passes(slot)) << "the effect is heard";

    slot.HoldSwitching(true);
    EXPECT_TRUE(passes(slot)) << "while a control thread changes the table";
    slot.HoldSwitching(false);

    // The aux input assigned and thru requested: the hardware monitors, the slot runs nothing.
    Press(kEffectAuxAssign, 0, 0);
    Press(kThruMute, 0, 0, 127);
    EXPECT_TRUE(slot.IsThruActive());
    EXPECT_TRUE(passes(slot)) << "thru";
    Press(kThruMute, 0, 0, 0);
    EXPECT_FALSE(passes(slot));
}

// Switched off, an echo rings on with what it adds, while its input fades out over 2205 frames:
// the output never grows louder than it was while on, and what comes in later is not echoed.
TEST_F(FXProcessorTest, ASwitchedOffEchoRingsOnWithItsWetPartAlone) {
    TestSlot& echoSlot = MakeSlot(0, 0);
    ASSERT_TRUE(Choose(0, 0, kEchoRow));
    ASSERT_EQ(echoSlot.GetEntryName(echoSlot.GetSelected()), u"ECHO");
    SendFloat(kEffectMain, 0, 0, 1.0f);
    SendFloat(kEffectBeatsMult, 0, 0, 0.0f);  // 1/8 beat at 120 BPM: 2756 frames
    WarmUp(echoSlot, 256);
    echoSlot.SetBypass(false);

    std::vector<float> steady = Noise(44100 * 2, 11);
    std::vector<float> output = steady;
    Render(echoSlot, output, 256);
    double loudestOn = 0.0;
    for (size_t at = 22050; at + 2048 <= 88200; at += 2048) loudestOn = std::max(loudestOn, Rms(output, at, 2048));

    echoSlot.SetBypass(true);
    std::vector<float> after = Noise(44100, 12);
    Render(echoSlot, after, 256);
    for (size_t at = 0; at + 2048 <= 44100; at += 2048)
        EXPECT_LE(Rms(after, at, 2048), loudestOn * 1.03) << "window at " << at << ", loudest on " << loudestOn;
    mSlots.clear();

    // Two slots alike; one hears a burst after the input has faded out. The difference of their
    // outputs is that burst, dry: nothing of it is echoed, while the earlier echoes ring on in both.
    TestSlot& a = MakeSlot(0, 0);
    TestSlot& b = MakeSlot(1, 0);
    for (int32_t unit : {0, 1}) {
        Choose(unit, 0, kEchoRow);
        SendFloat(kEffectMain, unit, 0, 1.0f);
        SendFloat(kEffectBeatsMult, unit, 0, 0.0f);
    }
    for (TestSlot* slot : {&a, &b}) {
        WarmUp(*slot, 256);
        slot->SetBypass(false);
    }
    std::vector<float> burst = Noise(2000, 5);
    burst.resize(2 * 2048, 0.0f);
    std::vector<float> burstB = burst;
    Render(a, burst, 256);
    Render(b, burstB, 256);
    for (TestSlot* slot : {&a, &b}) slot->SetBypass(true);
    std::vector<float> tailA(2 * 30000, 0.0f), tailB(2 * 30000, 0.0f);
    const std::vector<float> late = Noise(3000, 9);
    std::copy(late.begin(), late.end(), tailA.begin() + 2 * 10000);
    Render(a, tailA, 256);
    Render(b, tailB, 256);
    double ringing = 0.0;
    for (size_t i = 2 * 700; i < 2 * 6000; ++i) ringing += std::fabs(tailB[i]);
    EXPECT_GT(ringing, 1.0) << "the echoes of the first burst ring on";
    for (size_t i = 0; i < tailA.size(); ++i) ASSERT_NEAR(tailA[i] - tailB[i], i >= 2 * 10000 && i < 2 * 13000 ? late[i - 2 * 10000] : 0.0f, 1e-6) << i;
}

TEST_F(FXProcessorTest, EveryRenderPathRunsUnderTheRealtimeGuardAtEveryBlockSize) {
    for (int32_t blockFrames : {64, 128, 256, 1000, 4096, 5000}) {
        SCOPED_TRACE(blockFrames);
        TestSlot& slot = MakeSlot(0, 1);
        std::vector<float> block = Noise(blockFrames * 12, 4);
        const auto play = [&] { Render(slot, block, blockFrames); };
        play();  // warming up
        WarmUp(slot, blockFrames);
        Choose(0, 1, kEchoRow);
        SendFloat(kEffectMain, 0, 1, 0.8f);
        slot.SetBypass(false);  // tail fades in
        play();
        SendFloat(kEffectBeatsMult, 0, 1, 3.0f);
        play();
        Choose(0, 1, 1);  // an empty entry while on: the change fade from the echo
        play();
        Choose(0, 1, kEchoRow);
        play();
        slot.SetBypass(true);  // the ring-out
        play();
        Choose(0, 1, 1);  // an empty entry while off
        play();
        slot.SetBypass(false);  // a plain fade
        play();
        slot.SetBypass(true);
        play();
        slot.SetSkip(true);  // at once
        slot.SetBypass(false);
        play();
        slot.SetSkip(false);
        Press(kEffectAuxAssign, 0, 0);
        Press(kThruMute, 0, 0, 127);
        play();
        Press(kThruMute, 0, 0, 0);
        play();
        mSlots.clear();
    }
}

// The GUI thread chooses effects and turns the knob, the MIDI thread presses On and moves the
// beats, while the audio thread renders: nothing may race (ThreadSanitizer) or break.
TEST_F(FXProcessorTest, SelectionsFromTwoControlThreadsWhileRendering) {
    TestSlot& slot = MakeSlot(0, 0);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> block = Noise(256, 2);
        platform::RealtimeThreadScope realtime;
        while (!stop.load()) {
            slot.Process(block.data(), 256);
            std::this_thread::yield();
        }
    });
    std::thread midi([&] {
        for (int i = 0; i < 150; ++i) {
            Press(kEffectOn, 0, 0);
            Step(kEffectBeatsMultRel, 0, 0, i % 2 ? 1 : -1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 150; ++i) {
        Choose(0, 0, i % 3 == 0 ? 2 : kEchoRow);
        SendFloat(kEffectMain, 0, 0, static_cast<float>(i % 10) / 10.0f);
        for (int32_t id : {kCurrentEffectName, kEffectMain, kEffectOn, kEffectHeaderP2, kEffectValueTextP3}) Output(slot, id, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    midi.join();
    stop = true;
    audio.join();
    EXPECT_LE(slot.GetSelected(), 5);
}
