// The effect node framework: how settings reach an effect (the latest wins, taken over only when
// the audio thread gets the lock at once) and how a stereo effect runs its two channels.
#include "effects/Processor.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Clone copies the whole derived object, so code that holds a plain processor_spec pointer still
// gets a copy that gain_processor can cast back to gain_spec.
class gain_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new gain_spec(*this); }
    float gain = 1.0f;
};

// A mono processor that multiplies by its spec's gain and records the size of every Dsp call.
class gain_processor : public processor, public ResettableState {
public:
    // Room for the call sizes is taken up front, because Dsp runs inside a realtime scope, where
    // push_back should not allocate. The longest list here has four entries.
    gain_processor() { calls.reserve(16); }
    void ApplySpec() override {
        // With no spec or one of another type, the gain stays as it was, but the call is still
        // counted.
        if (const auto* g = dynamic_cast<const gain_spec*>(spec)) gain = g->gain;
        ++applied;
    }
    void Dsp(float* buffer, int32_t count) override {
        // A reset asked for earlier is carried out here, ahead of the samples, by way of
        // ResetState.
        RunPendingReset();
        calls.push_back(count);
        for (int32_t i = 0; i < count; ++i) buffer[i] *= gain;
    }
    void ResetState() override { ++resets; }

    float gain = 1.0f;
    int applied = 0;
    int resets = 0;
    std::vector<int32_t> calls;
};

class stereo_gain : public stereo_processor {
public:
    // Both channels are created as gain_processor, which is what makes the unchecked casts in Left
    // and Right valid.
    stereo_gain() {
        left = std::make_unique<gain_processor>();
        right = std::make_unique<gain_processor>();
    }
    gain_processor& Left() { return static_cast<gain_processor&>(*left); }
    gain_processor& Right() { return static_cast<gain_processor&>(*right); }
};

gain_spec Gain(float g) {
    gain_spec spec;
    spec.gain = g;
    return spec;
}

// Interleaved stereo, two floats a frame. The pattern repeats every 97 samples, which does not
// divide a chunk of 6144, so a chunk read from the wrong place would give different values.
std::vector<float> Ramp(int32_t frames) {
    std::vector<float> block(2 * static_cast<size_t>(frames));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 97) * 0.01f;
    return block;
}

// The scope marks the thread as realtime while the block runs. Process counts frames, hence half
// the vector's size.
void Render(CEffect& effect, std::vector<float>& block) {
    platform::RealtimeThreadScope realtime;
    effect.Process(block.data(), static_cast<int32_t>(block.size() / 2));
}

}  // namespace

TEST(Processor, EffectsWithoutSettingsLeaveEveryBlockAsItIs) {
    stereo_null_effect null;
    stereo_processor bare;
    gain_processor mono;
    for (CEffect* effect : {static_cast<CEffect*>(&null), static_cast<CEffect*>(&bare), static_cast<CEffect*>(&mono)}) {
        std::vector<float> block = Ramp(300);
        const std::vector<float> before = block;
        Render(*effect, block);
        EXPECT_EQ(block, before);
    }
    EXPECT_TRUE(mono.calls.empty()) << "Dsp ran without a spec";
}

TEST(Processor, ATenThousandFrameBlockRunsInChunksOfAtMost3072FramesPerChannel) {
    stereo_gain effect;
    const gain_spec half = Gain(0.5f);
    SetStereoSpec(&effect, &half, &half);
    std::vector<float> block = Ramp(10000);
    const std::vector<float> before = block;
    Render(effect, block);
    // 3 x 3072 = 9216 frames, which leaves 784 for the last call.
    EXPECT_EQ(effect.Left().calls, (std::vector<int32_t>{3072, 3072, 3072, 784}));
    EXPECT_EQ(effect.Right().calls, (std::vector<int32_t>{3072, 3072, 3072, 784}));
    // Exact equality is fair here: halving these floats loses no bits.
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], before[i] * 0.5f) << i;
}

TEST(Processor, OfTwoSpecsBeforeABlockOnlyTheLastIsApplied) {
    gain_processor mono;
    const gain_spec a = Gain(2.0f), b = Gain(3.0f);
    mono.SetSpec(&a);
    mono.SetSpec(&b);
    std::vector<float> block = Ramp(8);
    const std::vector<float> before = block;
    Render(mono, block);
    // The first spec was replaced before any block ran, so ApplySpec ran once, with gain 3.
    EXPECT_EQ(mono.applied, 1);
    EXPECT_EQ(block[3], before[3] * 3.0f);
    EXPECT_FALSE(mono.IsSpecPending());
}

// While a control thread holds the lock, the audio thread does not wait: it runs with the old
// settings and takes the new ones at a later block.
TEST(Processor, ABlockDuringTheLockKeepsTheOldSettings) {
    gain_processor mono;
    const gain_spec two = Gain(2.0f), five = Gain(5.0f);
    mono.SetSpec(&two);
    std::vector<float> block = Ramp(4);
    Render(mono, block);
    mono.SetSpec(&five);
    std::atomic<bool> held{false}, release{false};
    // The two flags order the threads: the block below starts once the lock is known to be held,
    // and the lock is kept until the test has looked at the result.
    std::thread control([&] {
        CLockGuard guard(mono.GetLock());
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    block.assign(8, 1.0f);
    Render(mono, block);
    EXPECT_EQ(block[0], 2.0f) << "the old settings while the lock is held";
    // The new spec has to stay pending after the missed block, or the next one would have nothing
    // to take over.
    EXPECT_TRUE(mono.IsSpecPending());
    // Has to come before the join, since the control thread loops until it sees this flag.
    release = true;
    control.join();
    block.assign(8, 1.0f);
    Render(mono, block);
    EXPECT_EQ(block[0], 5.0f);
}

TEST(Processor, StereoParametersOutsideZeroToOneChangeNothing) {
    stereo_gain effect;
    // Out-of-range values are dropped, not clamped: clamping 1.5 would leave 1 in the field. The
    // bound 1.0 itself is accepted further down.
    effect.SetParam1(1.5f);
    effect.SetParam2(-0.1f);
    EXPECT_EQ(effect.Left().param1.load(), 0.0f);
    EXPECT_EQ(effect.Right().param2.load(), 0.0f);
    effect.SetParam1(1.0f);
    effect.SetParam3(0.25f);
    EXPECT_EQ(effect.Left().param1.load(), 1.0f);
    EXPECT_EQ(effect.Right().param1.load(), 1.0f);
    EXPECT_EQ(effect.Right().param3.load(), 0.25f);
    EXPECT_EQ(effect.param1.load(), 0.0f) << "the stereo effect's own field";
}

TEST(Processor, SetStereoSpecKeepsTheSideItIsNotGivenAndIgnoresOtherSpecTypes) {
    stereo_gain effect;
    const gain_spec two = Gain(2.0f), three = Gain(3.0f);
    SetStereoSpec(&effect, &two, &two);
    // A null side means keep: the left channel stays at 2 while the right goes from 2 to 3. The
    // call after it, with no effect given, has to do nothing.
    SetStereoSpec(&effect, nullptr, &three);
    SetStereoSpec(nullptr, &three, &three);
    effect.SetSpec(&three);  // not a stereo spec: no settings change
    std::vector<float> block(4, 1.0f);
    Render(effect, block);
    // Samples 0 and 1 are the left and right of the first frame, so each shows its own channel's
    // gain.
    EXPECT_EQ(block[0], 2.0f);
    EXPECT_EQ(block[1], 3.0f);
    auto* stereo = dynamic_cast<stereo_processor_spec*>(effect.GetSpec());
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(dynamic_cast<gain_spec*>(stereo->left_spec)->gain, 2.0f);
    EXPECT_EQ(dynamic_cast<gain_spec*>(stereo->right_spec)->gain, 3.0f);
}

TEST(Processor, AResetIsMadeAtTheNextBlockNotAtTheCall) {
    gain_processor mono;
    const gain_spec one = Gain(1.0f);
    // The spec is needed for the reset too: Dsp, which carries it out, does not run without one.
    mono.SetSpec(&one);
    mono.Reset();
    EXPECT_EQ(mono.resets, 0);
    std::vector<float> block(2, 1.0f);
    Render(mono, block);
    EXPECT_EQ(mono.resets, 1);
    Render(mono, block);
    // The second block finds no reset waiting, so one call to Reset clears the state once.
    EXPECT_EQ(mono.resets, 1);

    stereo_null_effect plain;
    plain.Reset();  // nothing to clear
    EXPECT_FALSE(plain.IsResetDue());
}
