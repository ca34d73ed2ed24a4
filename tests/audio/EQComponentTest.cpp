/*
 * Checks the equaliser from its parts upwards: the crossfade ramp, the band splitter, then the
 * whole component driven by user messages. Most response checks send a sine through, wait for the
 * gains to settle and compare the amplitude ratio with EQMagnitude, which computes the same
 * response from the section design. A component reads its crossovers when it is built and follows
 * the knobs of one deck once BindBands has been called, so a test writes eq.txt before the first
 * and turns live knobs after the second.
 */
#include "AudioTestSupport.h"
#include "EQResponse.h"
#include "MessageIds.h"
#include "audio/BandSplitter.h"
#include "audio/CrossfadeRamp.h"
#include "audio/EQComponent.h"
#include "effects/SineTables.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace audiotest;

namespace {

// The EQ reads "eq.txt" from the current folder: every test runs in a folder of its own.
class CEQComponentTest : public HubTest {
protected:
    // The splitter designs its sections for the rate of these shared tables, and the expected
    // responses assume 44100 Hz, so a rate left by another test would spoil the comparison.
    void SetUp() override {
        HubTest::SetUp();
        RebuildEffectSineTables(44100);
    }
    // Call it before building the component, which picks up the file then. The temporary stream
    // closes at the end of the statement, so the text is on disk by that time.
    void WriteEqTxt(const char* text) { std::ofstream(mFolder.Path() / "eq.txt") << text; }

    // The amplitude ratio of a sine through the EQ, after the band gains have settled.
    static double Gain(CEQComponent& eq, double hz) {
        // One second of signal, far longer than the 2048 frames a gain change takes. An output
        // amplitude of 0.25 gives a ratio of 0.5.
        Block signal = Sine(44100, hz, 0.5);
        ProcessInBlocks(eq, signal, 512);
        return SineAmplitude(signal, 0, hz, 22050) / 0.5;
    }

    ScopedTempFolder mFolder;
};

void SetKnob(int32_t id, float value) { SendUserIOFloatMessage(id, 0, value, kDefaultDecks); }

}  // namespace

TEST(crossfade_ramp, ArmedFadesOver2000FramesThenHandsOverTheTarget) {
    crossfade_ramp ramp;
    ramp.Arm();
    EXPECT_EQ(ramp.position, 0u);
    EXPECT_EQ(ramp.length, 2000u);
    EXPECT_EQ(ramp.divisor, 2000u);
    Block from = Constant(2100, 1.0f, -1.0f);
    Block to = Constant(2100, 0.0f, 0.5f);
    Block out(from.size());
    Realtime([&] {
        ramp.Blend(from.data(), to.data(), out.data(), 1000);
        // The fade ends inside this second block, so the ramp has to keep its position between
        // calls and change over to the plain target mid-block. At frame 500, t is 0.25: left 0.75,
        // right -0.75 + 0.125 = -0.625.
        ramp.Blend(from.data() + 2000, to.data() + 2000, out.data() + 2000, 1100);
    });
    for (int32_t k : {0, 1, 500, 1000, 1999}) {
        const float t = k / 2000.0f;
        EXPECT_FLOAT_EQ(out[2 * k], 1.0f - t) << k;
        EXPECT_FLOAT_EQ(out[2 * k + 1], -(1.0f - t) + 0.5f * t) << k;
    }
    EXPECT_EQ(out[2 * 2000], 0.0f);
    EXPECT_EQ(out[2 * 2099 + 1], 0.5f);
    EXPECT_TRUE(ramp.Ended());
}

TEST(crossfade_ramp, AtRestCopiesTheTarget) {
    crossfade_ramp ramp;  // {0, 0, 1}
    Block from = Constant(4, 1.0f, 1.0f);
    Block to = Constant(4, 0.25f, 0.25f);
    Realtime([&] { ramp.Blend(from.data(), to.data(), from.data(), 4); });
    EXPECT_EQ(from, to);
    Realtime([&] { ramp.Blend(to.data(), to.data(), to.data(), 4); });  // in place: nothing to do
    EXPECT_EQ(to[0], 0.25f);
}

TEST(band_splitter, GainChangeIsAStraightLineOver64StepsOf32Frames) {
    band_splitter splitter(300, 4000);
    splitter.SetTargets(0.0, 1.0, 3.0);
    Block block = Constant(2048, 0.0f, 0.0f);
    Realtime([&] { splitter.ProcessStereo(block.data(), 1024); });  // steps after frames 0, 32, ..., 992
    // 1024 frames are 32 of the 64 steps, so each gain is halfway from its start at 1: low at 0.5
    // on its way to 0, high at 2 on its way to 3. The silent block shows that the ramp does not
    // depend on the signal.
    EXPECT_NEAR(splitter.mLow, 0.5, 1e-12);
    EXPECT_NEAR(splitter.mHigh, 2.0, 1e-12);
    EXPECT_EQ(splitter.mMid, 1.0);
    Realtime([&] { splitter.ProcessStereo(block.data(), 1024); });
    EXPECT_NEAR(splitter.mLow, 0.0, 1e-12);
    EXPECT_NEAR(splitter.mHigh, 3.0, 1e-12);
}

TEST(band_splitter, MonoRunsTheLeftStatesAndResetClearsThem) {
    band_splitter mono(300, 4000);
    band_splitter stereo(300, 4000);
    Block signal = Noise(256);
    Block left(256);
    for (int i = 0; i < 256; ++i) left[i] = signal[2 * i];
    Realtime([&] {
        mono.ProcessMono(left.data(), 256);
        stereo.ProcessStereo(signal.data(), 256);
    });
    // Equal bit for bit, not just close: mono has to run the same arithmetic as the left channel
    // of stereo.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(left[i], signal[2 * i]) << i;
    EXPECT_NE(mono.mStates[0].s[0].y1, 0.0f);
    mono.Reset();
    EXPECT_EQ(mono.mStates[0].s[0].y1, 0.0f);
    EXPECT_EQ(mono.mStates[0].s[5].x2, 0.0f);
}

// A stream opened at 48 kHz: the splitter's next block designs its sections for that rate, so the
// low band is 6 dB down at its 300 Hz crossover there too; back at 44.1 kHz the sections are the
// 44.1 kHz design bit for bit.
TEST(band_splitter, DesignsItsSectionsForTheOutputRate) {
    RebuildEffectSineTables(44100);
    band_splitter splitter(300, 4000);
    band_splitter::Section design44k[6];
    std::copy(std::begin(splitter.mSections), std::end(splitter.mSections), design44k);
    const LRSection low = DesignLR2(300, true);
    EXPECT_NEAR(splitter.mSections[0].a0, low.a0, 1e-15);
    EXPECT_NEAR(splitter.mSections[0].b1, low.b1, 1e-15);

    RebuildEffectSineTables(48000);
    splitter.SetTargets(1.0, 0.0, 0.0);
    // Silence long enough for the redesign and the 2048-frame gain ramp to be over before the tone
    // is measured.
    Block warm = Constant(4096, 0.0f, 0.0f);
    Realtime([&] { splitter.ProcessStereo(warm.data(), 4096); });
    EXPECT_EQ(splitter.mSampleRate, 48000);
    Block tone(2 * 96000);
    for (int i = 0; i < 96000; ++i) tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 300.0 * i / 48000.0));
    Realtime([&] {
        for (int at = 0; at < 96000; at += 480) splitter.ProcessStereo(tone.data() + 2 * at, 480);
    });
    // Projects the second half of the tone on a sine and a cosine, which makes the phase
    // irrelevant. Its 48000 frames hold exactly 300 cycles, so an amplitude A gives a hypot of A x
    // 24000; 6000 means 0.25.
    double s = 0, c = 0;
    for (int i = 48000; i < 96000; ++i) {
        s += tone[2 * i] * std::sin(2 * M_PI * 300.0 * i / 48000.0);
        c += tone[2 * i] * std::cos(2 * M_PI * 300.0 * i / 48000.0);
    }
    const double amplitude = 2.0 * std::hypot(s, c) / 48000.0;
    EXPECT_NEAR(ToDb(amplitude / 0.5), -6.02, 0.05);

    // Also puts the shared tables back to the rate the other tests expect.
    RebuildEffectSineTables(44100);
    Realtime([&] { splitter.ProcessStereo(warm.data(), 64); });
    for (int k = 0; k < 6; ++k) {
        const band_splitter::Section& now = splitter.mSections[k];
        EXPECT_TRUE(now.a0 == design44k[k].a0 && now.a1 == design44k[k].a1 && now.a2 == design44k[k].a2 &&
                    now.b1 == design44k[k].b1 && now.b2 == design44k[k].b2)
            << "section " << k;
    }
}

TEST_F(CEQComponentTest, UnityIsFlatFrom20HzTo20kHz) {
    // The factor is a hair below the tenth root of 10, so the 31st point falls just under 20000
    // and still passes the loop's limit.
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.2589254) {  // 31 points, a third of an octave apart
        CEQComponent eq;
        EXPECT_NEAR(ToDb(Gain(eq, hz)), 0.0, 0.01) << hz << " Hz";
    }
}

TEST_F(CEQComponentTest, KillsAndBoostsMatchTheBandResponse) {
    struct Case {
        float low, mid, high;  // knob positions
        double gl, gm, gh;     // the band gains they give
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f, 0.0, 1.0, 1.0},
        {0.5f, 0.0f, 0.5f, 1.0, 0.0, 1.0},
        {0.5f, 0.5f, 0.0f, 1.0, 1.0, 0.0},
        {1.0f, 0.5f, 0.5f, 2.0, 1.0, 1.0},
        {0.5f, 0.75f, 0.25f, 1.0, 1.5, 0.5},
        {0.0f, 0.0f, 1.0f, 0.0, 0.0, 2.0},
    };
    for (const Case& c : cases) {
        for (double hz : {40.0, 300.0, 1000.0, 4000.0, 12000.0}) {
            // The hub stores knob values and binding applies them, so each combination starts with
            // a new hub instead of the last one's settings.
            DestroyUserIOHub();
            CEQComponent eq;
            eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
            SetKnob(kDeckEQLo, c.low);
            SetKnob(kDeckEQMid, c.mid);
            SetKnob(kDeckEQHi, c.high);
            EXPECT_NEAR(Gain(eq, hz), EQMagnitude(hz, 300, 4000, c.gl, c.gm, c.gh), 2e-4)
                << c.low << " " << c.mid << " " << c.high << " at " << hz << " Hz";
        }
    }
}

TEST_F(CEQComponentTest, KillingAllBandsIsSilence) {
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    for (int32_t id : {kDeckEQLo, kDeckEQMid, kDeckEQHi}) SetKnob(id, 0.0f);
    Block signal = Noise(8192);
    ProcessInBlocks(eq, signal, 256);
    // After 2048 frames the gain ramps are over; from there the output must be exactly zero, not
    // merely quiet.
    for (int32_t i = 2 * 2048; i < 2 * 8192; ++i) ASSERT_EQ(signal[i], 0.0f) << i;
}

TEST_F(CEQComponentTest, BoostRangeOf12dBKeepsTheKnobWhereItIs) {
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    SetKnob(kDeckEQLo, 1.0f);
    SetKnob(kDeckEQMid, 0.75f);
    SetKnob(kDeckEQHi, 0.25f);
    EXPECT_FLOAT_EQ(eq.mLow.load(), 2.0f);
    SendUserIOIntMessage(kEQGain, 0, 1, kDefaultDecks);
    // The range stretches the upper half of the knob, so that 0.5 to 1 covers gains of 1 to 4
    // instead of 1 to 2. At 0.75 that is 1 + 0.5 x 3 = 2.5, while 0.25 stays a gain of 0.5.
    EXPECT_FLOAT_EQ(eq.mLow.load(), 4.0f);
    EXPECT_FLOAT_EQ(eq.mMid.load(), 2.5f);
    EXPECT_FLOAT_EQ(eq.mHigh.load(), 0.5f);  // cuts are not rescaled
    SetKnob(kDeckEQMid, 1.0f);
    EXPECT_FLOAT_EQ(eq.mMid.load(), 4.0f);
    SendUserIOIntMessage(kEQGain, 0, 0, kDefaultDecks);
    EXPECT_FLOAT_EQ(eq.mLow.load(), 2.0f);
    EXPECT_NEAR(Gain(eq, 40.0), EQMagnitude(40.0, 300, 4000, 2.0, 2.0, 0.5), 2e-4);
}

TEST_F(CEQComponentTest, BindingAppliesTheStoredRangeAndKnobs) {
    SendUserIOIntMessage(kEQGain, 1, 1, kDefaultDecks);
    SendUserIOFloatMessage(kDeckEQLo, 1, 1.0f, kDefaultDecks);
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 1);
    // Both stored values must have been applied: the knob alone, without the wider range, would
    // give 2.0.
    EXPECT_FLOAT_EQ(eq.mLow.load(), 4.0f);
    SendUserIOFloatMessage(kDeckEQLo, 0, 0.0f, kDefaultDecks);  // another deck's knob
    EXPECT_FLOAT_EQ(eq.mLow.load(), 4.0f);
}

TEST_F(CEQComponentTest, BandChangeReachesItsTargetAfter2048Frames) {
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    Block signal = Sine(4096, 1000.0, 0.5);
    // The audible sine also wakes the component, which leaves blocks untouched until then; asleep,
    // it would not move the gains in the steps counted below.
    ProcessInBlocks(eq, signal, 64);  // unity so far
    SetKnob(kDeckEQLo, 0.0f);
    Block more = Sine(1024, 1000.0, 0.5);
    ProcessInBlocks(eq, more, 1024);  // 32 steps
    EXPECT_NEAR(eq.mSplitterA->mLow, 0.5, 1e-12);
    ProcessInBlocks(eq, more, 1024);
    EXPECT_NEAR(eq.mSplitterA->mLow, 0.0, 1e-12);
}

TEST_F(CEQComponentTest, CrossoversFromEqTxt) {
    struct Case {
        const char* text;  // null: no file
        int32_t fa, fb;
    };
    // A pair in the wrong order is swapped, and a single number replaces the lower crossover
    // alone. One value out of range discards both: "100,30000" does not keep its 100.
    const Case cases[] = {
        {nullptr, 300, 4000},     {"250,2500", 250, 2500}, {"4000,300", 300, 4000},
        {"200", 200, 4000},       {"0,100", 300, 4000},    {"100,30000", 300, 4000},
        {"nonsense", 300, 4000},
    };
    for (const Case& c : cases) {
        // Removes the file of the previous pass, so that a null text really means no file.
        // Removing one that does not exist is no error.
        std::filesystem::remove(mFolder.Path() / "eq.txt");
        if (c.text) WriteEqTxt(c.text);
        CEQComponent eq;
        EXPECT_EQ(eq.mSplitterA->fa, c.fa) << (c.text ? c.text : "(none)");
        EXPECT_EQ(eq.mSplitterA->fb, c.fb) << (c.text ? c.text : "(none)");
        EXPECT_EQ(eq.mSplitterB->fb, c.fb);
    }
}

TEST_F(CEQComponentTest, CrossoverFromEqTxtShapesTheBands) {
    WriteEqTxt("250,2500");
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    SetKnob(kDeckEQMid, 0.0f);
    SetKnob(kDeckEQHi, 0.0f);
    // The low band alone is 6 dB down at its crossover.
    EXPECT_NEAR(ToDb(Gain(eq, 250.0)), -6.0206, 0.01);
    EXPECT_NEAR(Gain(eq, 2500.0), EQMagnitude(2500.0, 250, 2500, 1, 0, 0), 2e-4);
}

TEST_F(CEQComponentTest, LeavesBlocksAloneUntilTheFirstAudibleSample) {
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    for (int32_t id : {kDeckEQLo, kDeckEQMid, kDeckEQHi}) SetKnob(id, 0.0f);
    Block hiss = Constant(512, 0.0004f, -0.0004f);
    const Block original = hiss;
    ProcessInBlocks(eq, hiss, 512);
    EXPECT_EQ(hiss, original);
    EXPECT_FALSE(eq.mSignalSeen);
    hiss[2 * 300] = 0.001f;  // this block is processed
    ProcessInBlocks(eq, hiss, 512);
    EXPECT_TRUE(eq.mSignalSeen);
    // Frame 100 comes before the loud sample at frame 300, so the whole block is processed, not
    // just the part from that sample on.
    EXPECT_NE(hiss[2 * 100], 0.0004f);
}

TEST_F(CEQComponentTest, SuperFilterFadesInAndOutOver2000Frames) {
    CEQComponent eq;
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    Block signal = Sine(100 * 100, 10000.0, 0.5);
    ProcessInBlocks(eq, signal, 100);  // the first sample is 0: the EQ wakes up within the block
    SendUserIOIntMessage(kToggleEasterEgg, 0, 1, kDefaultDecks);
    // 19 blocks of 100 frames stop 100 short of the fade's 2000, so the flag may not be set until
    // the block after them.
    for (int i = 0; i < 19; ++i) {
        Block block = Sine(100, 10000.0, 0.5);
        ProcessInBlocks(eq, block, 100);
    }
    EXPECT_FALSE(eq.mSuperFilterActive.load());
    Block last = Sine(100, 10000.0, 0.5);
    ProcessInBlocks(eq, last, 100);
    EXPECT_TRUE(eq.mSuperFilterActive.load());

    // While on, the low knob sweeps the super filter: well below the centre, a low-pass.
    SetKnob(kDeckEQLo, 0.1f);
    EXPECT_NEAR(eq.mSuperFilter.mPosition.load(), 0.1f, 1e-7);
    // The band gain stays at unity: while the super filter is on, the knob's message goes there
    // and not to the low band as well.
    EXPECT_FLOAT_EQ(eq.mLow.load(), 1.0f);
    EXPECT_LT(Gain(eq, 10000.0), 0.01);

    SendUserIOIntMessage(kToggleEasterEgg, 0, 0, kDefaultDecks);
    Block out = Sine(2000, 10000.0, 0.5);
    ProcessInBlocks(eq, out, 2000);
    EXPECT_FALSE(eq.mSuperFilterActive.load());
    EXPECT_NEAR(Gain(eq, 10000.0), 1.0, 1e-3);
}
