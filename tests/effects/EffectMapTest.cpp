// Effect type names, the beat choices of the lists, and the program's own list: its curves from the
// one knob to the three parameters, its tables and its texts.
#include "effects/EffectTypes.h"
#include "effects/NuvelEffectMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The base list's beat rules with no effects of its own.
class BareMap : public CEffectMap {
public:
    // The overrides return empty or zero, so the beat choices tested on this list come from the
    // base class and the effect type alone.
    void BuildEffects(CFXProcessor&) override {}
    std::u16string GetParamName(int32_t, float, int32_t, int32_t) override { return {}; }
    std::u16string FormatParamValue(int32_t, float, int32_t, int32_t) override { return {}; }
    float GetDefaultParam(int32_t, int32_t, int32_t) override { return 0.0f; }
    int32_t GetEffectCount() const override { return 12; }
    void ApplyParam(int32_t, CFXProcessor&, int32_t) override {}
};

}  // namespace

TEST(EffectTypes, NamesAndTypesGoBothWays) {
    // Case does not matter: lower, mixed and upper case all find their type.
    EXPECT_EQ(EffectTypeFromName("echo"), kEffectTypeEcho);
    EXPECT_EQ(EffectTypeFromName("Reverb"), kEffectTypeReverb);
    EXPECT_EQ(EffectTypeFromName("HPF"), kEffectTypeModulatedHighPass) << "a name means the modulated filter";
    EXPECT_EQ(EffectTypeFromName("lpf"), kEffectTypeModulatedLowPass);
    // The whole name has to match, so neither one letter too many (ECHOS) nor one too few (ECH)
    // finds the echo.
    for (const char* other : {"DELAY", "USER1", "", "ECHOS", "ECH"}) EXPECT_EQ(EffectTypeFromName(other), kEffectTypeUnknown) << other;
    EXPECT_STREQ(EffectNameFromType(kEffectTypeHighPass), "HPF");
    // Two types share one name, so going from type to name and back can change the type: the plain
    // high-pass gives "HPF", which reads back as the modulated one.
    EXPECT_STREQ(EffectNameFromType(kEffectTypeModulatedHighPass), "HPF");
    EXPECT_STREQ(EffectNameFromType(kEffectTypeUser3), "USER3");
    // A type without a name gives null rather than an empty text, so callers must check before
    // using it as a string.
    EXPECT_EQ(EffectNameFromType(kEffectTypeUnknown), nullptr);
    EXPECT_EQ(EffectNameFromType(-1), nullptr);
    EXPECT_EQ(CurrentEffectType(12), CurrentEffectType(0));
}

TEST(EffectTypes, BeatChoicesHoldToTheirTables) {
    BareMap map;
    struct Case {
        float x;
        int32_t type;
        BeatFraction expected;
    };
    // The top choice is reached only at exactly 1: 0.999 still gives the phaser 16/1, one below
    // its 32/1. Values below 0 are held to the first choice, which depends on the type: 1/8 for
    // the phaser, 1/32 for the delay.
    const Case fromParam[] = {
        {1.0f, kEffectTypePhaser, {32, 1}}, {1.0f, kEffectTypeEcho, {8, 1}}, {0.999f, kEffectTypePhaser, {16, 1}},
        {-0.5f, kEffectTypePhaser, {1, 8}}, {-0.5f, kEffectTypeDelay, {1, 32}},
    };
    for (const Case& c : fromParam) EXPECT_EQ(map.SetBeatFromParam(c.type, c.x), c.expected) << c.x << " " << c.type;
    // Indexes are held to the table at both ends, just as the knob values are.
    EXPECT_EQ(map.SetBeatIndex(kEffectTypePhaser, 15), (BeatFraction{32, 1}));
    EXPECT_EQ(map.SetBeatIndex(kEffectTypePhaser, -3), (BeatFraction{1, 8}));
    // A beat at 120 BPM lasts 500 ms, so a quarter of it is 125 ms.
    EXPECT_DOUBLE_EQ(BeatFractionMilliseconds(1, 4, 120.0f), 125.0);
    EXPECT_DOUBLE_EQ(BeatFractionMilliseconds(32, 1, 30.0f), 32000.0) << "64 s are held to 32";

    CNuvelEffectMap nuvel;
    EXPECT_EQ(nuvel.SetBeatFromParam(kEffectTypeEcho, 1.0f), (BeatFraction{8, 1}));
    // This list has ten beat choices, so 11 lies past the end and is held to the last, index 9.
    EXPECT_EQ(nuvel.SetBeatIndex(kEffectTypeEcho, 11), (BeatFraction{8, 1}));
    EXPECT_EQ(nuvel.SetBeatIndex(kEffectTypeEcho, 6), (BeatFraction{3, 2}));
}

TEST(NuvelEffectMap, TheKnobFansOutThroughEachTypesCurves) {
    struct Case {
        int32_t type;
        float main;
        float p1, p2, p3;
    };
    // The phaser's first parameter fits main / 0.67 held to 1: 0.5 / 0.67 = 0.746269 and 0.49 /
    // 0.67 = 0.731343. Its third falls while the other two rise, so the knob does not move all
    // three the same way.
    const Case cases[] = {
        {kEffectTypePhaser, 0.5f, 0.746269f, 0.351099f, 0.599028f},
        {kEffectTypePhaser, 0.49f, 0.731343f, 0.344772f, 0.603636f},
        {kEffectTypePhaser, 1.0f, 1.0f, 0.657991f, 0.368636f},
        {kEffectTypeReverb, 1.0f, 0.789878f, 0.75f, 0.0f},
        {kEffectTypeEcho, 1.0f, 1.0f, 1.0f, 0.67f},
        {kEffectTypeEcho, 0.0f, 0.0f, 0.215f, 0.205f},
        {kEffectTypeModulatedHighPass, 0.5f, 0.425f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CNuvelEffectMap::CurveValue(c.type, 1, c.main), c.p1, 1e-5) << c.type << " at " << c.main;
        EXPECT_NEAR(CNuvelEffectMap::CurveValue(c.type, 2, c.main), c.p2, 1e-5) << c.type << " at " << c.main;
        EXPECT_NEAR(CNuvelEffectMap::CurveValue(c.type, 3, c.main), c.p3, 1e-5) << c.type << " at " << c.main;
    }
}

TEST(NuvelEffectMap, TablesAndTexts) {
    EXPECT_NEAR(CNuvelEffectMap::PhaserQFromParam(0.0f), 0.01f, 1e-7);
    EXPECT_NEAR(CNuvelEffectMap::PhaserQFromParam(1.0f), 0.2f, 1e-7);
    // The knob moves in 127 whole steps: 0.5 x 127 = 63.5 is cut to 63. With 63.5 the delay would
    // be about 2.236 instead of about 2.210, far outside the tolerance.
    EXPECT_NEAR(CNuvelEffectMap::FlangerDelayFromParam(0.5f), 0.5 * std::pow(20.0, 63.0 / 127.0), 1e-5);
    EXPECT_FLOAT_EQ(CNuvelEffectMap::FlangerFeedbackCurve(0.5f), 0.25f);
    EXPECT_NEAR(CNuvelEffectMap::FlangerFeedbackCurve(1.0f), 0.9f, 1e-6);
    EXPECT_FLOAT_EQ(CNuvelEffectMap::FlangerFeedbackCurve(0.2f), 0.0f);

    CNuvelEffectMap map;
    EXPECT_EQ(map.GetEffectCount(), 6);
    EXPECT_EQ(map.GetBeatCount(), 10);
    EXPECT_EQ(map.GetParamName(2, 0.5f, kEffectTypeEcho, 0), u"FEEDBACK");
    EXPECT_EQ(map.GetParamName(3, 0.5f, kEffectTypeEcho, 0), u"FB FILT");
    // The same 0.5 reads as a percentage, a frequency or a bare number, depending on both the type
    // and the parameter.
    EXPECT_EQ(map.FormatParamValue(1, 0.5f, kEffectTypeEcho, 0), u"50.0%");
    EXPECT_EQ(map.FormatParamValue(3, 0.5f, kEffectTypeEcho, 0), u"1277.7 hz");
    EXPECT_EQ(map.FormatParamValue(2, 0.5f, kEffectTypeReverb, 0), u"50.5");
    EXPECT_EQ(map.FormatParamValue(2, 1.0f, kEffectTypeModulatedLowPass, 0), u"3.00");
    EXPECT_FLOAT_EQ(map.GetDefaultParam(2, 4, 0), 0.215f) << "ECHO's";
    // The second argument is an entry, not a type. Entry 7 is past the list's six and gives 0.
    EXPECT_FLOAT_EQ(map.GetDefaultParam(2, 7, 0), 0.0f);
}
