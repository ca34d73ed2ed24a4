// The fader-style surfaces' list and the slot's fader mode: the channel fader brings the effect in
// as it is pulled down, holds the mixer's channel meanwhile, and hands it back only when the fader
// returns to where the channel was left.
#include "SlotRig.h"
#include "effects/Delay.h"
#include "effects/FaderEffectMap.h"
#include "effects/Filter.h"
#include "effects/Phaser.h"

using namespace slotrig;

namespace {

constexpr int32_t kEcho = 0, kDelay = 1, kHighPass = 3, kLowPass = 4, kPhaser = 5;

class FaderEffectMapTest : public SlotRig {
protected:
    TestSlot& FaderSlot() {
        TestSlot& slot = MakeSlot(0, 0);
        {
            CLockGuard guard(slot.GetControlLock());
            slot.fader_mode = true;
        }
        BroadcastMessage(kTwitchFXHardwareConnected, 1, 0);
        return slot;
    }
    // The fader at x on the selected entry; its left channel's settings.
    template <class Spec>
    static Spec& Fader(TestSlot& slot, int32_t entry, float x) {
        slot.SelectEffect(entry);
        slot.param2 = x;
        slot.GetMap()->ApplyParam(2, slot, entry);
        return *static_cast<Spec*>(slot.GetMap()->GetStoredSpec(entry)->left_spec);
    }
    // The last hold (1) or release (0) of the mixer's channel fader of deck side 0; -1 for none.
    static int32_t FaderHold() {
        const std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(kDisconnectFader, 0, kDefaultDecks, 0);
        return last ? last->GetInt() : -1;
    }
};

}  // namespace

TEST_F(FaderEffectMapTest, OnlyFaderModeMakesATwitchConnectionInstallTheFaderList) {
    TestSlot& plain = MakeSlot(0, 0);
    BroadcastMessage(kTwitchFXHardwareConnected, 1, 0);
    EXPECT_EQ(plain.GetSurfaceMode(), CFXProcessor::kTwitchSurface);
    mSlots.clear();
    TestSlot& slot = FaderSlot();
    ASSERT_NE(dynamic_cast<CFaderEffectMap*>(slot.GetMap()), nullptr);
    EXPECT_EQ(slot.GetSurfaceMode(), CFXProcessor::kFaderSurface);
    const std::u16string names[] = {u"ECHO", u"DELAY", u"FLANGER", u"HPF", u"LPF", u"PHASER", u"REPEATER"};
    for (int32_t entry = 0; entry < CFaderEffectMap::kEntryCount; ++entry) EXPECT_EQ(slot.GetEntryName(entry), names[entry]);
    EXPECT_EQ(slot.GetEntryName(7), u"");
}

TEST_F(FaderEffectMapTest, TheFaderAtTheTopLeavesTheEffectOutAndPullingItDownBringsItIn) {
    TestSlot& slot = FaderSlot();
    CLockGuard guard(slot.GetControlLock());
    struct Case {
        float x;
        float echoWet;
        float delayWet;
        float highPass;
        float lowPass;
    } cases[] = {{0.0f, 1.0f, 1.0f, 16000.0f, 40.0f},
                 {0.25f, 1.0f, 0.5f, -1.0f, -1.0f},
                 {0.4f, 1.0f, 0.2f, -1.0f, -1.0f},
                 {0.6f, 0.6f, 0.0f, -1.0f, -1.0f},
                 {0.75f, 0.0f, 0.0f, -1.0f, -1.0f},
                 {0.8f, 0.0f, 0.0f, -1.0f, -1.0f},
                 {1.0f, 0.0f, 0.0f, 20.0f, 22000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const delay_spec& echo = Fader<delay_spec>(slot, kEcho, c.x);
        EXPECT_NEAR(echo.wet, c.echoWet, 1e-5f);
        EXPECT_FLOAT_EQ(echo.dry, 1.0f);
        EXPECT_FLOAT_EQ(echo.feedback, 1.3000001f);
        EXPECT_NEAR(Fader<delay_spec>(slot, kDelay, c.x).wet, c.delayWet, 1e-5f);
        if (c.highPass > 0.0f) {
            EXPECT_NEAR(Fader<filter_spec>(slot, kHighPass, c.x).cutoff, c.highPass, 1e-2f);
        }
        if (c.lowPass > 0.0f) {
            EXPECT_NEAR(Fader<filter_spec>(slot, kLowPass, c.x).cutoff, c.lowPass, 1e-2f);
        }
    }
    Fader<phaser_spec>(slot, kPhaser, 0.25f);
    const stereo_processor_spec& phaser = *slot.GetMap()->GetStoredSpec(kPhaser);
    EXPECT_FLOAT_EQ(static_cast<phaser_spec*>(phaser.left_spec)->feedback, 0.475f);
    EXPECT_FLOAT_EQ(static_cast<phaser_spec*>(phaser.right_spec)->feedback, 0.475f);
    EXPECT_FLOAT_EQ(static_cast<phaser_spec*>(phaser.right_spec)->wet, 0.75f);
}

TEST_F(FaderEffectMapTest, TheFirstKnobSetsTimeOrResonanceAndTheTextsFollowTheType) {
    TestSlot& slot = FaderSlot();
    CLockGuard guard(slot.GetControlLock());
    slot.SelectEffect(kHighPass);
    slot.param1 = 1.0f;
    slot.GetMap()->ApplyParam(1, slot, kHighPass);
    EXPECT_FLOAT_EQ(static_cast<filter_spec*>(slot.GetMap()->GetStoredSpec(kHighPass)->right_spec)->q, 3.0f);
    CEffectMap& map = *slot.GetMap();
    EXPECT_EQ(map.FormatParamValue(1, 1.0f, kEffectTypeHighPass, 1), u"3.00");
    EXPECT_EQ(map.FormatParamValue(1, 1.0f, kEffectTypeDelay, 1), u"8/1");
    EXPECT_EQ(map.FormatParamValue(2, 1.0f, kEffectTypeLowPass, 1), u"22000.0 hz");
    EXPECT_EQ(map.FormatParamValue(2, 0.5f, kEffectTypeDelay, 1), u"");
    EXPECT_EQ(map.GetParamName(1, 0.0f, kEffectTypeRepeater, 1), u"TIME");
    EXPECT_EQ(map.GetParamName(2, 0.0f, kEffectTypeLowPass, 1), u"CUTOFF");
    EXPECT_EQ(map.GetParamName(2, 0.0f, kEffectTypeTremolo, 1), u"ASSIGN ME");
    EXPECT_EQ(map.GetParamName(3, 0.0f, kEffectTypeEcho, 1), u"P3 Hdr 1");
    // The delay's first knob is its beat: the last choice at the top.
    slot.SelectEffect(kDelay);
    slot.param1 = 1.0f;
    map.ApplyParam(1, slot, kDelay);
    const auto* line = static_cast<delay_spec*>(map.GetStoredSpec(kDelay)->left_spec);
    EXPECT_EQ(line->delay_samples, static_cast<uint32_t>(BeatFractionMilliseconds(8, 1, 120.0f) * 0.001 * 44100));
}

TEST_F(FaderEffectMapTest, TheMixerGetsItsFaderBackOnlyWhenTheFaderReturnsToWhereTheChannelWasLeft) {
    TestSlot& slot = FaderSlot();
    SendFloat(kUpfader, 0, 0, 0.8f);
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(kHighPass);
    }
    EXPECT_EQ(FaderHold(), -1) << "an effect the fader drives takes it only while the slot is on";
    Press(kEffectOn, 0, 0);
    EXPECT_EQ(FaderHold(), 1);
    auto cutoff = [&] { return static_cast<filter_spec*>(slot.GetMap()->GetStoredSpec(kHighPass)->left_spec)->cutoff; };
    EXPECT_FLOAT_EQ(cutoff(), CFaderEffectMap::HighPassCutoff(0.8f));
    SendFloat(kUpfader, 0, 0, 0.3f);
    EXPECT_FLOAT_EQ(cutoff(), CFaderEffectMap::HighPassCutoff(0.3f));

    // The echo is not the fader's: the channel stays held until the fader comes back up to 0.8,
    // and meanwhile the echo keeps the level the channel was left at.
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(kEcho);
        EXPECT_FLOAT_EQ(slot.param2, 0.8f);
    }
    EXPECT_EQ(FaderHold(), 1);
    SendFloat(kUpfader, 0, 0, 0.5f);
    EXPECT_EQ(FaderHold(), 1);
    EXPECT_FLOAT_EQ(slot.param2, 0.8f);
    SendFloat(kUpfader, 0, 0, 0.77f);
    EXPECT_EQ(FaderHold(), 0);
    EXPECT_FLOAT_EQ(slot.param2, 0.77f);

    // A fader that jumps past the mark ends the takeover too; one left within 0.05 of it needs none.
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(kLowPass);
    }
    EXPECT_EQ(FaderHold(), 1);
    SendFloat(kUpfader, 0, 0, 0.9f);
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(kDelay);
    }
    SendFloat(kUpfader, 0, 0, 0.2f);
    EXPECT_EQ(FaderHold(), 0);
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(kPhaser);
    }
    EXPECT_EQ(FaderHold(), 1);
    SendFloat(kUpfader, 0, 0, 0.23f);
    Press(kEffectOn, 0, 0);
    EXPECT_EQ(FaderHold(), 0) << "switched off within 0.05 of where it took the fader";
}
