// How an effect slot is driven and what it shows: free time, menu choices, the decks-only warning,
// the output values and the menu tree, the kept selection and beat choice.
#include "../support/StatusBarRig.h"
#include "SlotRig.h"
#include "deck/DeckManager.h"
#include "effects/Delay.h"
#include "effects/EffectsWindowHook.h"
#include "effects/NuvelEffectMap.h"
#include "userio/UserOutputValueReceiver.h"

#include <string>
#include <vector>

using namespace slotrig;

namespace {

class FXControlTest : public SlotRig {};

// A missing output becomes -1, which none of the expected values is, so the comparison fails
// instead of dereferencing null.
float FloatOf(const std::unique_ptr<UserIO_MessageData>& value) { return value ? value->GetValue() : -1.0f; }

// A menu tree for the tests: the names the slot filled in, and how often.
struct TestMenu {
    std::vector<std::u16string> rows;
    int fills = 0;
};
// The hook hands out this object's address as the menu root, so a test can recognise the tree by
// its pointer.
TestMenu gMenu;

EffectsWindowHook MenuHook() {
    EffectsWindowHook hook;
    hook.newMenuRoot = [] { return static_cast<void*>(&gMenu); };
    hook.fillMenu = [](void* root, const std::u16string* names, int32_t count) {
        auto* menu = static_cast<TestMenu*>(root);
        // The names are copied, so the test can compare them after the call without relying on the
        // caller's array.
        menu->rows.assign(names, names + count);
        ++menu->fills;
    };
    // The root is a static object, so there is nothing to free.
    hook.deleteMenuRoot = [](void*) {};
    return hook;
}

}  // namespace

TEST_F(FXControlTest, FreeTimeMovesByOnePercentWithinTenToFiveThousandMilliseconds) {
    TestSlot& slot = MakeSlot(0, 0);
    Press(kEffectMenuSelect, 0, 0, 5);  // ECHO
    SendFloat(kEffectBeatsMult, 0, 0, 7.0f);  // 2/1 beats: 1000 ms at 120 BPM
    Press(kEffectFreeMode, 0, 0);
    ASSERT_TRUE(slot.IsFreeMode());
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectFreeTime, 0)), 1000.0f);
    // One step is one percent of the current time, not a fixed amount: 1000 ms x 1.01 = 1010 ms.
    Step(kEffectTime, 0, 0, 1);
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectFreeTime, 0)), 1010.0f);
    // About 460 steps of one percent lead from 1010 down to 10 ms, so the remaining ones push
    // against the lower limit.
    for (int i = 0; i < 600; ++i) Step(kEffectTime, 0, 0, -1);
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectFreeTime, 0)), 10.0f);
    // From 10 to 5000 ms takes about 625 steps; 900 run well into the upper limit.
    for (int i = 0; i < 900; ++i) Step(kEffectTime, 0, 0, 1);
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectFreeTime, 0)), 5000.0f);

    // Back to beats; one beat in free mode at 120 BPM is 500 ms.
    Press(kEffectFreeMode, 0, 0);
    SendFloat(kEffectBeatsMult, 0, 0, 5.0f);
    // Entering free mode again takes the time from the beat choice, not from the 5000 ms it was
    // left at.
    Press(kEffectFreeMode, 0, 0);
    // The fraction fits time x tempo over the milliseconds in a minute: 500 x 120 = 60000, over
    // 60000, which is one beat.
    EXPECT_EQ(slot.GetFreeTime().numerator, 60000);
    EXPECT_EQ(slot.GetFreeTime().denominator, 60000);
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectFreeTime, 0)), 500.0f);
}

TEST_F(FXControlTest, MenuChoicesOutsideTheListDoNothing) {
    TestSlot& slot = MakeSlot(0, 0);
    ASSERT_EQ(slot.GetSelected(), 0);
    // Rows count from 1 and the list has six entries, so 0 and 7 are the nearest rows outside it.
    // Each is tried both as a menu choice and as a control message.
    for (intptr_t row : {0, 200, -3, 7}) {
        Choose(0, 0, row);
        Press(kEffectMenuSelect, 0, 0, static_cast<int32_t>(row));
        EXPECT_EQ(slot.GetSelected(), 0) << row;
    }
    // The last row, 6, selects entry 5: an entry is its row less one.
    Choose(0, 0, 6);
    EXPECT_EQ(slot.GetSelected(), 5);
    Choose(0, 1, 1);  // another slot's choice
    EXPECT_EQ(slot.GetSelected(), 5);
}

TEST_F(FXControlTest, DeckAsOnWhileDeckCIsActiveWarnsAndStillSwitches) {
    StatusBarRig statusBar;
    CDeckManager decks(CDeckManager::kMaxDecks);
    gDeckManager = &decks;
    TestSlot& slot = MakeSlot(0, 0);
    std::vector<std::u16string> shown;
    const auto pressOn = [&] {
        Press(kEffectOn, 0, 0);
        Advance(50);
        shown.push_back(statusBar.Element()->GetText());
    };
    pressOn();
    EXPECT_TRUE(slot.IsOn());
    EXPECT_EQ(shown.back().find(u"Effects can only"), std::u16string::npos) << "deck A active: no warning";
    decks.mSideFlags[0].store(0);  // deck C is the left side's active deck
    pressOn();
    EXPECT_FALSE(slot.IsOn()) << "the press still switches";
    EXPECT_EQ(shown.back(), u"Effects can only be applied to Decks 1 and 2.");
    // The deck manager is a local that dies with this scope while the fixture still holds the
    // slot, so the global pointer must be cleared first.
    gDeckManager = nullptr;
}

TEST_F(FXControlTest, OutputsCarryTheirOwnIdsAndOnlyTheSlotsDeck) {
    TestSlot& slot = MakeSlot(1, 2);
    Press(kEffectMenuSelect, 1, 2, 5);
    SendFloat(kEffectMain, 1, 2, 1.0f);
    SendFloat(kEffectBeatsMult, 1, 2, 3.0f);
    // For a deck other than its own the slot answers null, not a value of zero.
    for (int32_t deck : {0, 2, 3})
        for (int32_t id : {kEffectOn, kEffectMain, kCurrentEffectName, kEffectBPM, kEffectMenuSelect})
            EXPECT_EQ(Output(slot, id, deck), nullptr) << "deck " << deck << " id " << id;

    struct Case {
        int32_t id;
        float value;
    };
    // Depth and X are the echo's second and third parameters with the knob at 1, that is 1.0 and
    // 0.67. The beat value is the index of the choice, not its length, and 120 is the tempo before
    // any has arrived.
    const Case floats[] = {{kEffectMain, 1.0f}, {kEffectBeatsMult, 3.0f}, {kEffectDepth, 1.0f}, {kEffectX, 0.67f},
                           {kEffectBPM, 120.0f}};
    for (const Case& c : floats) {
        const auto value = Output(slot, c.id, 1);
        ASSERT_NE(value, nullptr) << c.id;
        EXPECT_EQ(value->userio_event, c.id);
        EXPECT_EQ(value->userio_property, 2);
        EXPECT_NEAR(value->GetValue(), c.value, 1e-5) << c.id;
    }
    const auto selected = Output(slot, kSelectedEffectName, 1);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->userio_event, kSelectedEffectName);
    EXPECT_EQ(std::u16string(selected->GetText()), u"ECHO");
    EXPECT_EQ(std::u16string(Output(slot, kEffectHeaderP2, 1)->GetText()), u"FEEDBACK");
    EXPECT_EQ(std::u16string(Output(slot, kEffectValueTextP2, 1)->GetText()), u"100.0%");
    // The row travels as the pointer's value and must not be dereferenced: 5 is the same row that
    // was pressed above.
    EXPECT_EQ(Output(slot, kEffectMenuSelect, 1)->GetPointer(), reinterpret_cast<void*>(5));
    const auto time = Output(slot, kEffectTime, 1);
    ASSERT_NE(time, nullptr);
    // Beat index 3 is half a beat.
    EXPECT_EQ(time->GetFraction()->numerator, 1);
    EXPECT_EQ(time->GetFraction()->denominator, 2);

    // Mod level: none while off; the first value after switching on is marked to be sent.
    EXPECT_EQ(Output(slot, kEffectModLevel, 1), nullptr);
    slot.SetBypass(false);
    // Reading the level uses up its mark, so the first value is kept here and checked before the
    // output is asked for again.
    const auto level = Output(slot, kEffectModLevel, 1);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->force_update, 1);
    EXPECT_EQ(Output(slot, kEffectModLevel, 1)->force_update, 0);
}

// What a menu element is to the hub: a receiver of a slot's menu tree.
struct TreeReceiver : CUserOutputValueReceiver {
    explicit TreeReceiver(int32_t property) {
        mUserIOProperty = property;
        SubscribeUserIOOutput(kEffectMenuPopulate, this, 0, kDefaultDecks);
    }
    // Unsubscribing takes the same arguments as subscribing, so that the hub keeps no pointer to a
    // destroyed receiver.
    ~TreeReceiver() override { UnsubscribeUserIOOutput(kEffectMenuPopulate, this, 0, kDefaultDecks); }
    // Each delivery is kept, so the test can tell one tree from a repeated one.
    void OnOutputValue(UserIO_MessageData* message) override { trees.push_back(message->GetPointer()); }
    std::vector<void*> trees;
};

TEST_F(FXControlTest, TheMenuTreeIsFilledOnceAndReachesMenusMadeLater) {
    const EffectsWindowHook hook = MenuHook();
    // The hook is passed by address and installed before the slot is made; it has to live until it
    // is taken out at the end.
    SetEffectsWindowHook(&hook);
    // The menu is shared by the whole program, so its fill count starts from zero here.
    gMenu = {};
    MakeSlot(0, 0);
    {
        TreeReceiver first(0);
        PollUserOutputBindings();
        EXPECT_EQ(first.trees, (std::vector<void*>{&gMenu}));
        EXPECT_EQ(gMenu.rows, (std::vector<std::u16string>{u"HPF", u"LPF", u"FLANGER", u"PHASER", u"ECHO", u"REVERB"}));
        for (int poll = 0; poll < 3; ++poll) PollUserOutputBindings();
    }
    // A menu of a layout made again, after the tree went out, still gets it, not filled again.
    TreeReceiver later(0);
    PollUserOutputBindings();
    ASSERT_FALSE(later.trees.empty());
    EXPECT_EQ(later.trees.back(), &gMenu);
    // One fill has to serve five polls and two receivers.
    EXPECT_EQ(gMenu.fills, 1);
    // The slots go while the hook is still installed; only then is it removed.
    mSlots.clear();
    SetEffectsWindowHook(nullptr);
}

TEST_F(FXControlTest, TheSelectionAndTheBeatChoiceAreKeptForTheNextStart) {
    {
        TestSlot& slot = MakeSlot(1, 2);
        EXPECT_EQ(slot.GetSelected(), 5) << "without settings: entry 1 x 3 + 2";
        EXPECT_EQ(slot.GetBeatIndex(), 6);
        Press(kEffectMenuSelect, 1, 2, 5);
        SendFloat(kEffectBeatsMult, 1, 2, 2.0f);
        // This stands for the program's end. The slot reference is dangling from here on, which is
        // why it lives in its own scope.
        mSlots.clear();
    }
    std::u16string name;
    // The numbers in the key count from 1, so unit 1, slot 2 becomes 2_3. The effect is kept by
    // name rather than by its place in the list.
    ASSERT_TRUE(ReadSettingString(u"DJFX_Selected_Effect_2_3", name));
    EXPECT_EQ(name, u"ECHO");
    uint32_t beats = 0;
    // The beat key carries the unit's number but no slot number.
    ASSERT_TRUE(ReadSettingDword(u"DJFX_Beats_2", beats));
    EXPECT_EQ(beats, 2u);
    TestSlot& again = MakeSlot(1, 2);
    // Without the stored settings this slot would start on entry 5, REVERB, with beat index 6, so
    // ECHO and 2 can only have come from them.
    EXPECT_EQ(again.GetEntryName(again.GetSelected()), u"ECHO");
    EXPECT_EQ(again.GetBeatIndex(), 2);
    EXPECT_EQ(again.GetBeatFraction(), (BeatFraction{1, 4}));
}

TEST_F(FXControlTest, AnEchoRepeatsAtTheBeatTimeOfItsDecksTempo) {
    TestSlot& slot = MakeSlot(0, 0);
    Press(kEffectMenuSelect, 0, 0, 5);
    SendFloat(kEffectMain, 0, 0, 1.0f);
    // The deck's tempo arrives as its kPitchedBPM output value.
    UserIO_FloatMessageData tempo;
    tempo.userio_event = kPitchedBPM;
    tempo.deck_id = 0;
    tempo.userio_property = 0;
    tempo.value = 100.0f;
    // The message is handed straight to the slot, without going through the hub.
    slot.OnOutputValue(&tempo);
    EXPECT_FLOAT_EQ(FloatOf(Output(slot, kEffectBPM, 0)), 100.0f);
    WarmUp(slot);
    slot.SetBypass(false);
    // 3/2 beats (the default choice) at 100 BPM: 0.9 s.
    std::vector<float> block(2 * 44100 * 2, 0.0f);
    // The burst starts at frame 3000, after the 2205 frames over which the effect fades in, so it
    // meets the echo at full level.
    for (int i = 0; i < 100; ++i) block[2 * (3000 + i)] = block[2 * (3000 + i) + 1] = 0.5f;
    Render(slot, block, 256);
    size_t loudest = 0;
    // The search starts behind the dry burst, which ends at frame 3099 and would otherwise be
    // found itself. Later repeats fall inside the two seconds as well; the strict comparison keeps
    // the earliest of equally loud frames.
    for (size_t k = 3200; k < block.size() / 2; ++k)
        if (std::fabs(block[2 * k]) > std::fabs(block[2 * loudest])) loudest = k;
    // A beat at 100 BPM is 600 ms, so 3/2 beats are 0.9 s x 44100 = 39690 frames after the burst.
    EXPECT_NEAR(static_cast<double>(loudest), 3000.0 + 39690.0, 200.0) << "the first repeat";
}

// The stream's rate reaches the slot's effects: at 48 kHz a beat time is as many seconds as at
// 44.1 kHz.
TEST_F(FXControlTest, TheStreamsRateGivesTheEffectsTheirTimesInItsSamples) {
    TestSlot& slot = MakeSlot(0, 0);
    Press(kEffectMenuSelect, 0, 0, 5);  // ECHO, 3/2 beats at 120 BPM: 0.75 s
    const auto delaySamples = [&] {
        std::vector<float> block(2 * 64, 0.0f);
        Render(slot, block, 64);
        // The effect is looked up anew on each call instead of being kept across the change of
        // rate. If it is not a stereo pair the result is 0, which matches neither expected delay.
        auto* echo = dynamic_cast<stereo_processor*>(slot.GetSelectedEffect());
        return echo ? static_cast<delay*>(echo->left.get())->GetDelay() : 0u;
    };
    EXPECT_EQ(delaySamples(), 33075u);
    slot.SetSampleRate(48000);
    // The static cast to a delay holds only while the echo is selected, so the selection is
    // checked again after the change of rate.
    EXPECT_EQ(slot.GetEntryName(slot.GetSelected()), u"ECHO");
    // The same 0.75 s is 33075 samples at 44.1 kHz and 36000 at 48 kHz.
    EXPECT_EQ(delaySamples(), 36000u);
}
