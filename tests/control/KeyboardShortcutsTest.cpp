// The keyboard as a control surface: the keys reach the decks as UserIO messages through the hub,
// the prompts and the controller's buttons by name, and the keys nobody takes reach the modal or the
// focused element. A real deck manager (its engines' mode flags set by the test), a layout manager
// built from a small layout of the named buttons and the focus manager stand around the handlers.
#include "../deck/DeckEndToEnd.h"
#include "../gui/ControlFixture.h"
#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "audio/StandalonePlayer.h"
#include "control/KeyboardShortcuts.h"
#include "control/Scratch.h"
#include "controllers/HardwareIO.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace keycode;

constexpr uint16_t kModNone = 0;
constexpr uint16_t kModShift = kModifierShift;
constexpr uint16_t kModCaps = kModifierCapsLock;
constexpr uint16_t kModAlt = kModifierAlt;
constexpr uint16_t kModCtrl = kModifierCtrl;

// The controller modes as the layout manager counts them.
constexpr int32_t kModeConnected = 0;
constexpr int32_t kModeDisconnected = kDisconnectedMode - kConnectedMode;
constexpr int32_t kModeVCI300 = kVCI300Mode - kConnectedMode;

constexpr int32_t kMainScreenIndex = 1;
constexpr int32_t kExitScreenIndex = 4;

// One UserIO message as a deck received it.
struct Sent {
    int32_t id, deck, value, property;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{id " << s.id << ", deck " << s.deck << ", value " << s.value << ", property " << s.property << "}";
}

// Every deck slot of the default decks, for every id a key sends.
class DeckSpy : public CUserIOMessageReceiver {
public:
    DeckSpy() {
        for (int32_t id : kIds) SubscribeUserIOInput(id, this, -1, kDefaultDecks);
    }
    ~DeckSpy() override {
        for (int32_t id : kIds) UnsubscribeUserIOInput(id, this, -1, kDefaultDecks);
    }
    DeckSpy(const DeckSpy&) = delete;
    DeckSpy& operator=(const DeckSpy&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        sent.push_back({id, message->deck_id, message->GetInt(), message->userio_property});
        return true;
    }
    std::vector<Sent> Take() { return std::exchange(sent, {}); }

    std::vector<Sent> sent;

private:
    static constexpr int32_t kIds[] = {
        kReversePlay, kPrevTrack, kNextTrack, kPlayPause, kPitchNudgeDown, kPitchNudgeUp, kRewind,
        kFastForward, kPitchBendDown, kPitchBendUp, kCensor, kCue, kCuePoint, kCuePointSet, kTapTempo,
        kTapTempoSet, kTapTempoReset, kTapTempoDouble, kTapTempoHalf, kTapTempoDeckChange, kKeylock,
        kEjectTrack, kAltCommaPressed, kCrossfaderReverse};
};

// An element that takes keys and characters when told to and records them with the text they came
// with.
class KeyTaker : public CGUIElement {
public:
    KeyTaker() { AttachToContainer(nullptr); }
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override { return Record("down", key, modifiers, text); }
    bool OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* text) override { return Record("up", key, modifiers, text); }
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override {
        return Record("char", character, modifiers, text);
    }
    bool IsEditing() override { return editing; }
    void SetFocused(bool on) override { focused = on; }
    bool IsFocused() override { return focused; }

    bool Record(const char* what, uint32_t code, uint16_t modifiers, const char16_t* text) {
        calls.push_back({what, code, modifiers, text ? std::u16string(text) : u"(none)"});
        return takes;
    }
    struct Call {
        std::string what;
        uint32_t code;
        uint16_t modifiers;
        std::u16string text;
    };
    std::vector<Call> calls;
    bool takes = true;
    bool editing = false;
    bool focused = false;
};

constexpr const char* kLayout = R"(
    <CGUIVerticalFlowContainer id="Base Panel">
      <CGUIButton id="Cue Keys Use Shift Button"/>
      <CGUIButton id="Exit Yes"/>
      <CGUIButton id="Exit No"/>
      <CGUIButton id="Exit Button" event="kExit"/>
      <CGUIButton id="AutoBackup Yes"/>
      <CGUIButton id="AutoBackup No"/>
      <CGUIButton id="Firmware Update Yes"/>
      <CGUIButton id="Firmware Update No"/>
      <CGUIButton id="Reverse Input Control"/>
      <CGUIButton id="Prepare Button"/>
    </CGUIVerticalFlowContainer>)";

// The screen and the controller mode as the layout manager takes them from the bus; a screen of 0
// changes nothing.
void SetKeyboardScreenForTesting(int32_t screen, int32_t mode) {
    if (screen == 0) return;
    const int32_t modeMessage = mode + kConnectedMode;
    if (modeMessage == kDisconnectedMode)
        BroadcastMessage(kDisconnectedMode, 1, 0);
    else
        BroadcastMessage(kChangeModeRequest, modeMessage, 0);
    BroadcastMessage(kMainScreen + screen - 1, 1, 0);
    DiscardPostedMessages();
}

// The handlers on the main screen with no controller connected, the shift rule on, every deck in
// the internal mode.
class KeysTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        gDeckManager = new CDeckManager(CDeckManager::kMaxDecks);
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 200, 0, 300), kLayout);
        gKeyboardFocusManager = new CKeyboardFocusManager();
        SetKeyboardScreenForTesting(kMainScreenIndex, kModeDisconnected);
        Button(u"Cue Keys Use Shift Button")->SetOn(true);
        gModifierFlags = 0;
        // The first tick, as at start: the decks' stored settings (their key locks) reach them.
        DrainUserIOQueue();
        spy.emplace();
    }
    void TearDown() override {
        spy.reset();
        SetKeyboardScreenForTesting(0, -1);
        gTapTempoDeck = -1;
        gModifierFlags = 0;
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
        delete gLayoutManager;
        gLayoutManager = nullptr;
        delete gDeckManager;
        gDeckManager = nullptr;
        ControlFixture::TearDown();
    }

    static CGUIButton* Button(std::u16string_view name) {
        return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
    }
    static CTurntableDecoder& Deck(int32_t deck) { return *gDeckManager->GetDecoder(deck); }
    static void SetMode(int32_t deck, bool internal, bool relative) {
        Deck(deck).mInternalMode = internal;
        Deck(deck).mRelativeMode = relative;
    }
    // The element joins the focus ring and takes the focus.
    static void Focus(KeyTaker& element) {
        gKeyboardFocusManager->AddKeyboardFocusItem(&element, true);
        gKeyboardFocusManager->FocusElement(&element);
    }

    // Made once the fixture has emptied the hub.
    std::optional<DeckSpy> spy;
};

}  // namespace

TEST_F(KeysTest, TheShiftRuleHoldsTheDeckKeysBackUntilShiftOrCapsLock) {
    struct Key {
        uint32_t key;
        int32_t id;
    } keys[] = {{kQ, kReversePlay},   {kW, kPlayPause},   {kE, kPitchNudgeDown}, {kR, kPitchNudgeUp},
                {kT, kPitchBendDown}, {kY, kPitchBendUp}, {kU, kCensor},         {kI, kCue}};
    struct Rule {
        const char* what;
        bool buttonPresent, buttonOn;
        uint16_t modifiers;
        bool acts;
    } rules[] = {
        {"rule on, no Shift", true, true, kModNone, false},     {"rule on, Shift", true, true, kModShift, true},
        {"rule on, Caps Lock", true, true, kModCaps, true},     {"rule off", true, false, kModNone, true},
        {"button missing: rule on", false, false, kModNone, false}, {"button missing, Caps Lock", false, false, kModCaps, true},
    };
    CGUIButton* rule = Button(u"Cue Keys Use Shift Button");
    for (const Rule& r : rules) {
        SCOPED_TRACE(r.what);
        rule->SetOn(r.buttonOn);
        if (!r.buttonPresent) gLayoutManager->UnregisterElement(rule);
        for (const Key& k : keys) {
            SCOPED_TRACE(k.key);
            EXPECT_EQ(HandleKeyDown(k.key, r.modifiers, false), r.acts);
            HandleKeyUp(k.key);
            std::vector<Sent> sent = spy->Take();
            if (r.acts) {
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent.front(), (Sent{k.id, 0, 1, 0}));
            } else {
                // Nothing pressed: the key-up may still release, but never presses.
                for (const Sent& s : sent) EXPECT_EQ(s.value, 0);
            }
        }
        if (!r.buttonPresent) gLayoutManager->RegisterElement(rule);
    }
}

TEST_F(KeysTest, AHeldKeyPressesOnceAndTheReleaseFollowsTheKeyUp) {
    // W: one play/pause for the whole hold, nothing on the release.
    EXPECT_TRUE(HandleKeyDown(kW, kModShift, false));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(HandleKeyDown(kW, kModShift, true));
    EXPECT_FALSE(HandleKeyUp(kW));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kPlayPause, 0, 1, 0}}));

    // E: one nudge on the press, nothing on the repeats, both releases on the key-up, even when the
    // deck left the internal mode meanwhile.
    EXPECT_TRUE(HandleKeyDown(kE, kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kE, kModShift, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kPitchNudgeDown, 0, 1, 0}}));
    SetMode(0, false, false);
    EXPECT_TRUE(HandleKeyUp(kE));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kPitchNudgeDown, 0, 0, 0}, {kRewind, 0, 0, 0}}));

    // The bend of an absolute-mode deck is neither pressed nor released.
    EXPECT_FALSE(HandleKeyDown(kT, kModShift, false));
    EXPECT_TRUE(HandleKeyUp(kT));
    EXPECT_TRUE(spy->Take().empty());
}

TEST_F(KeysTest, DeckKeysFollowTheModesTheTableNames) {
    struct Case {
        const char* what;
        bool internal, relative;
        int32_t controllerMode;
        uint32_t key;
        uint16_t modifiers;
        bool consumed;
        std::vector<Sent> sent;
    } cases[] = {
        {"Alt+Q: previous track in any mode", false, false, kModeConnected, kQ, kModShift | kModAlt, true, {{kPrevTrack, 0, 1, 0}}},
        {"S on deck B: play", true, false, kModeConnected, kS, kModShift, true, {{kPlayPause, 1, 1, 0}}},
        {"W on a relative deck falls through", false, true, kModeConnected, kW, kModShift, false, {}},
        {"E nudges not on the VCI-300", true, false, kModeVCI300, kE, kModShift, false, {}},
        {"Alt+E rewinds a relative deck", false, true, kModeVCI300, kE, kModShift | kModAlt, true, {{kRewind, 0, 1, 0}}},
        {"Alt+T is consumed silently", true, false, kModeConnected, kT, kModShift | kModAlt, true, {}},
        {"Alt+Y falls through", true, false, kModeConnected, kY, kModShift | kModAlt, false, {}},
        {"Alt+U censors", false, true, kModeConnected, kU, kModShift | kModAlt, true, {{kCensor, 0, 1, 0}}},
        {"Ctrl+W is no deck key", true, false, kModeConnected, kW, kModShift | kModCtrl | kModAlt, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMode(0, c.internal, c.relative);
        SetMode(1, c.internal, c.relative);
        SetKeyboardScreenForTesting(kMainScreenIndex, c.controllerMode);
        EXPECT_EQ(HandleKeyDown(c.key, c.modifiers, false), c.consumed);
        EXPECT_EQ(spy->Take(), c.sent);
    }
}

TEST_F(KeysTest, DigitsAndKeypadDigitsAreTheCuePointsOfTheTwoSides) {
    struct Case {
        const char* what;
        uint32_t key;
        uint16_t modifiers;
        bool consumed;
        std::vector<Sent> sent;
    } cases[] = {
        {"6 is the right deck's first cue", kDigit1 + 5, kModShift, true, {{kCuePoint, 1, 1, 0}}},
        {"keypad 6 the same", kKeypad0 + 6, kModShift, true, {{kCuePoint, 1, 1, 0}}},
        {"0 is the right deck's fifth", kDigit0, kModShift, true, {{kCuePoint, 1, 1, 4}}},
        {"keypad 0 the same", kKeypad0, kModShift, true, {{kCuePoint, 1, 1, 4}}},
        {"1 is the left deck's first", kDigit1, kModShift, true, {{kCuePoint, 0, 1, 0}}},
        {"keypad 5 the left deck's fifth", kKeypad0 + 5, kModCaps, true, {{kCuePoint, 0, 1, 4}}},
        {"Ctrl+6 sets the cue, no Shift needed", kDigit1 + 5, kModCtrl, true, {{kCuePointSet, 1, 1, 0}}},
        {"Ctrl+keypad 6 the same", kKeypad0 + 6, kModCtrl, true, {{kCuePointSet, 1, 1, 0}}},
        {"Alt+6 does nothing", kDigit1 + 5, kModShift | kModAlt, true, {}},
        {"6 without Shift falls through", kDigit1 + 5, kModNone, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HandleKeyDown(c.key, c.modifiers, false), c.consumed);
        EXPECT_EQ(spy->Take(), c.sent);
    }

    // A held digit plays the cue once; its key-up releases it (not with Ctrl held).
    EXPECT_TRUE(HandleKeyDown(kKeypad0 + 6, kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kKeypad0 + 6, kModShift, true));
    EXPECT_TRUE(HandleKeyUp(kKeypad0 + 6));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kCuePoint, 1, 1, 0}, {kCuePoint, 1, 0, 0}}));
    gModifierFlags = kModCtrl;
    EXPECT_FALSE(HandleKeyUp(kDigit1 + 5));
    EXPECT_TRUE(spy->Take().empty());
}

TEST_F(KeysTest, EachKeyBlockAddressesTheDeckItsSideShows) {
    gDeckManager->mSideFlags[0] = 0;  // the left side shows deck C
    gDeckManager->mSideFlags[1] = 0;  // the right side deck D
    struct Case {
        uint32_t key;
        Sent sent;
    } cases[] = {
        {kQ, {kReversePlay, 2, 1, 0}}, {kW, {kPlayPause, 2, 1, 0}},    {kE, {kPitchNudgeDown, 2, 1, 0}},
        {kI, {kCue, 2, 1, 0}},         {kDigit1 + 2, {kCuePoint, 2, 1, 2}}, {kS, {kPlayPause, 3, 1, 0}},
        {kK, {kCue, 3, 1, 0}},         {kDigit1 + 6, {kCuePoint, 3, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(HandleKeyDown(c.key, kModShift, false));
        EXPECT_EQ(spy->Take(), (std::vector<Sent>{c.sent}));
    }
}

TEST_F(KeysTest, CueKeysCueOnceInternallyAndOnEveryKeyDownOfARelativeDeck) {
    EXPECT_TRUE(HandleKeyDown(kI, kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kI, kModShift, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kCue, 0, 1, 0}}));
    // The release only while the engine holds its cue: the deck's transport held it on the press
    // and lets it go on the release.
    EXPECT_TRUE(Deck(0).mCueHeld.load());
    EXPECT_TRUE(HandleKeyUp(kI));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kCue, 0, 0, 0}}));
    EXPECT_FALSE(Deck(0).mCueHeld.load());
    EXPECT_TRUE(HandleKeyUp(kI));
    EXPECT_TRUE(spy->Take().empty());

    SetMode(1, false, true);
    EXPECT_TRUE(HandleKeyDown(kK, kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kK, kModShift, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kCue, 1, 1, 0}, {kCue, 1, 1, 0}}));
    // Absolute: the key falls through.
    SetMode(1, false, false);
    EXPECT_FALSE(HandleKeyDown(kK, kModShift, false));
    EXPECT_TRUE(spy->Take().empty());
}

TEST_F(KeysTest, TapKeysGoToTheTapDeckAndSpacePlaysDeckAWithoutAController) {
    gTapTempoDeck = 1;
    struct Case {
        uint32_t key;
        uint16_t modifiers;
        bool repeat;
        std::vector<Sent> sent;
    } cases[] = {
        {kSpace, kModNone, false, {{kTapTempo, 1, 1, 0}}},
        {kSpace, kModNone, true, {{kTapTempo, 1, 1, 0}}},  // repeats included
        {kSpace, kModAlt, false, {{kTapTempoDeckChange, 1, 1, 0}}},
        {kEnter, kModNone, false, {{kTapTempoSet, 1, 1, 0}}},
        {kEscape, kModNone, false, {{kTapTempoReset, 1, 1, 0}}},
        {kBackspace, kModNone, false, {{kTapTempoReset, 1, 1, 0}}},
        {kDelete, kModNone, false, {{kTapTempoReset, 1, 1, 0}}},
        {kUp, kModAlt, false, {{kTapTempoDouble, 1, 1, 0}}},
        {kDown, kModAlt, false, {{kTapTempoHalf, 1, 1, 0}}},
        {kUp, kModNone, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(HandleKeyDown(c.key, c.modifiers, c.repeat));
        EXPECT_EQ(spy->Take(), c.sent);
    }
    EXPECT_TRUE(HandleKeyUp(kSpace));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kTapTempo, 1, 0, 0}}));

    gTapTempoDeck = -1;
    EXPECT_TRUE(HandleKeyDown(kSpace, kModNone, false));
    EXPECT_TRUE(HandleKeyDown(kSpace, kModNone, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kPlayPause, 0, 1, 0}}));
    EXPECT_TRUE(HandleKeyDown(kSpace, kModAlt, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kTapTempoDeckChange, -1, 1, 0}}));
    // With a controller connected Space is a character.
    SetKeyboardScreenForTesting(kMainScreenIndex, kModeConnected);
    EXPECT_FALSE(HandleKeyDown(kSpace, kModNone, false));
    EXPECT_TRUE(spy->Take().empty());
}

TEST_F(KeysTest, EnterOnTheExitPromptConfirmsAndNCancelsThroughTheCharacter) {
    SetKeyboardScreenForTesting(kExitScreenIndex, kModeDisconnected);
    BusSpy bus{kExitYes, kExitNo};
    EXPECT_TRUE(HandleKeyDown(kEnter, kModNone, false));
    EXPECT_TRUE(Button(u"Exit Yes")->IsOn());
    EXPECT_EQ(bus.Count(kExitYes), 0);  // posted, not broadcast
    DispatchPostedMessages();
    EXPECT_EQ(bus.Ids(), (std::vector<int32_t>{kExitYes}));

    Button(u"Exit Yes")->SetOn(false);
    // N is no key of the prompt: it arrives as its character, which answers no.
    EXPECT_FALSE(HandleKeyDown(kN, kModNone, false));
    EXPECT_TRUE(HandleCharacter(u'n'));
    EXPECT_TRUE(Button(u"Exit No")->IsOn());
    EXPECT_FALSE(Button(u"Exit Yes")->IsOn());
    DispatchPostedMessages();
    EXPECT_EQ(bus.Ids(), (std::vector<int32_t>{kExitYes, kExitNo}));

    // Y answers yes.
    EXPECT_TRUE(HandleCharacter(u'Y'));
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kExitYes), 2);
    EXPECT_TRUE(Button(u"Exit Yes")->IsOn());
}

TEST_F(KeysTest, TheOtherPromptsAndTheBetaWarningAnswerTheirKeys) {
    BusSpy bus{kFirmwareUpdateYes, kFirmwareUpdateNo, kAutoBackupYes, kAutoBackupNo, kMainScreen};
    SetKeyboardScreenForTesting(5, kModeDisconnected);
    EXPECT_TRUE(HandleKeyDown(kEnter, kModNone, false));
    EXPECT_TRUE(HandleKeyDown(kW, kModShift, false));  // any other key answers no, and plays nothing
    EXPECT_TRUE(Button(u"Firmware Update Yes")->IsOn());
    EXPECT_TRUE(Button(u"Firmware Update No")->IsOn());
    EXPECT_EQ(bus.LastP(kFirmwareUpdateYes), 1);
    EXPECT_EQ(bus.Count(kFirmwareUpdateNo), 1);

    SetKeyboardScreenForTesting(6, kModeDisconnected);
    EXPECT_TRUE(HandleCharacter(u'x'));
    EXPECT_TRUE(HandleKeyDown(kEnter, kModNone, false));
    DispatchPostedMessages();
    EXPECT_TRUE(Button(u"AutoBackup No")->IsOn());
    EXPECT_TRUE(Button(u"AutoBackup Yes")->IsOn());
    EXPECT_EQ(bus.Count(kAutoBackupNo), 1);
    EXPECT_EQ(bus.Count(kAutoBackupYes), 1);

    SetKeyboardScreenForTesting(7, kModeDisconnected);
    EXPECT_TRUE(HandleKeyDown(kQ, kModNone, false));
    EXPECT_EQ(bus.Count(kMainScreen, 1), 1);
    EXPECT_TRUE(spy->Take().empty());
}

TEST_F(KeysTest, EscapeOpensTheExitPromptTabMovesTheFocusAndArrowsMoveAnEditedLoopPoint) {
    BusSpy bus{kExit};
    EXPECT_TRUE(HandleKeyDown(kEscape, kModNone, false));
    EXPECT_TRUE(Button(u"Exit Button")->IsOn());
    EXPECT_EQ(bus.Count(kExit, 1), 1);

    KeyTaker a, b, c;
    for (KeyTaker* e : {&a, &b, &c}) gKeyboardFocusManager->AddKeyboardFocusItem(e, true);
    gKeyboardFocusManager->FocusElement(&a);
    EXPECT_TRUE(HandleKeyDown(kTab, kModNone, false));
    EXPECT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), &b);
    EXPECT_TRUE(HandleKeyDown(kTab, kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kTab, kModShift, false));
    EXPECT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), &c);
    // A focused element that went away gives the focus on before the key acts.
    c.SetVisible(false);
    EXPECT_TRUE(HandleKeyDown(kTab, kModNone, false));
    EXPECT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), &b);
    for (KeyTaker* e : {&a, &b, &c}) gKeyboardFocusManager->RemoveKeyboardFocusElement(e);

    // While deck B edits its loop-in point the arrows move it: 5 ms, 50 with Shift, 1 with Ctrl,
    // Up and Left backwards.
    Deck(1).mLoopInEdit = true;
    struct Case {
        uint32_t key;
        uint16_t modifiers;
        double ms;
    } cases[] = {{kRight, kModNone, 5.0}, {kLeft, kModShift, -50.0}, {kUp, kModCtrl, -1.0}, {kDown, kModNone, 5.0}};
    for (const Case& c : cases) {
        Deck(1).mJogLoopDelta = 0.0;
        EXPECT_TRUE(HandleKeyDown(c.key, c.modifiers, false));
        EXPECT_EQ(Deck(1).mJogLoopDelta.load(), c.ms) << c.key;
    }
    EXPECT_EQ(Deck(0).mJogLoopDelta.load(), 0.0);
}

TEST_F(KeysTest, EjectKeylockAndTheCtrlShiftTable) {
    BusSpy bus{kReverseControls, kScrollLibrarySelector};
    EXPECT_TRUE(HandleKeyDown(kRight, kModShift | kModAlt, false));
    gModifierFlags = kModShift | kModAlt;
    EXPECT_TRUE(HandleKeyUp(kRight));
    EXPECT_TRUE(HandleKeyDown(kF1 + 4, kModNone, false));
    EXPECT_TRUE(HandleKeyDown(kF10, kModNone, false));
    EXPECT_TRUE(HandleKeyDown(kR, kModCtrl | kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kR, kModCtrl | kModShift, true));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kEjectTrack, 1, 1, 0},
                                             {kEjectTrack, 1, 0, 0},
                                             {kKeylock, 0, 1, 0},
                                             {kKeylock, 1, 1, 0},
                                             {kCrossfaderReverse, 0, 1, 0}}));
    // The NS7 keeps its own crossfader reverse.
    SetKeyboardScreenForTesting(kMainScreenIndex, kNumarkNS7Mode - kConnectedMode);
    EXPECT_FALSE(HandleKeyDown(kR, kModCtrl | kModShift, false));
    EXPECT_TRUE(spy->Take().empty());

    EXPECT_TRUE(HandleKeyDown(kSlash, kModCtrl | kModShift, false));
    EXPECT_TRUE(Button(u"Reverse Input Control")->IsOn());
    EXPECT_EQ(bus.LastP(kReverseControls), 1);
    EXPECT_TRUE(HandleKeyDown(kUp, kModCtrl | kModShift, false));
    EXPECT_TRUE(HandleKeyDown(kDown, kModCtrl | kModShift, false));
    EXPECT_EQ(bus.Count(kScrollLibrarySelector, -1), 1);
    EXPECT_EQ(bus.Count(kScrollLibrarySelector, 1), 1);
}

TEST_F(KeysTest, CtrlCharactersAreCommandsAndAltCommaIsAnnounced) {
    BusSpy bus{kToggleAudioRecord};
    gModifierFlags = kModCtrl;
    EXPECT_TRUE(HandleCharacter(14));  // Ctrl+N arrives as control character 14
    EXPECT_EQ(bus.LastP(kToggleAudioRecord), kModCtrl);
    for (char16_t c : {u'+', u'-', u'=', u'_', u'z'}) EXPECT_TRUE(HandleCharacter(c)) << static_cast<int>(c);

    gModifierFlags = kModAlt;
    EXPECT_FALSE(HandleKeyDown(kComma, kModAlt, false));
    EXPECT_EQ(spy->Take(), (std::vector<Sent>{{kAltCommaPressed, -1, 1, 0}}));
    // Without a text being edited the comma and the full stop are swallowed.
    gModifierFlags = 0;
    EXPECT_TRUE(HandleCharacter(u','));
    EXPECT_TRUE(HandleCharacter(u'.'));
}

TEST_F(KeysTest, ClickButtonPressesAButtonInCode) {
    CGUIButton* button = Button(u"Exit Button");
    BusSpy bus{kExit};
    ClickButton(button, true, false);
    ASSERT_EQ(bus.Entries().size(), 1u);
    EXPECT_EQ(bus.Entries()[0].p, 1);
    EXPECT_EQ(bus.Entries()[0].q, reinterpret_cast<intptr_t>(button));
    EXPECT_FALSE(button->IsOn());
    ClickButton(nullptr, true, true);
    EXPECT_EQ(bus.Entries().size(), 1u);
}

TEST_F(KeysTest, DeckModes) {
    struct Case {
        bool internal, relative;
        bool isInternal, isRelative, isAbsolute;
    } cases[] = {{true, false, true, false, false}, {false, true, false, true, false}, {false, false, false, false, true}};
    for (const Case& c : cases) {
        SetMode(2, c.internal, c.relative);
        EXPECT_EQ(IsDeckInternal(2), c.isInternal);
        EXPECT_EQ(IsDeckRelative(2), c.isRelative);
        EXPECT_EQ(IsDeckAbsolute(2), c.isAbsolute);
    }
    EXPECT_FALSE(IsDeckInternal(4));
    EXPECT_FALSE(IsDeckAbsolute(-1));
}

// With the central controller: the keys nobody here takes reach the modal element, else the
// focused one, with the text typed just before.
class KeysWithControllerTest : public KeysTest {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        gScratch = new CScratch(CBigRect(0, 200, 0, 300));
    }
    void TearDown() override {
        delete gScratch;
        gScratch = nullptr;
        // The application's teardown deletes the stand-alone player the controller made (and stopped).
        delete gStandalonePlayer;
        gStandalonePlayer = nullptr;
        KeysTest::TearDown();
    }
};

TEST_F(KeysWithControllerTest, UntakenKeysAndCharactersReachTheModalElseTheFocusedElement) {
    KeyTaker focused, modal;
    Focus(focused);
    BusSpy bus{kExit};

    // Typed within a second of each other the characters make one text, handed along with the key.
    HandleCharacter(u'a');
    gNow += 400;
    HandleCharacter(u'b');
    EXPECT_TRUE(HandleKeyDown(kEscape, kModShift, false));
    ASSERT_EQ(focused.calls.size(), 3u);
    EXPECT_EQ(focused.calls[1].text, u"ab");
    EXPECT_EQ(focused.calls[2].what, "down");
    EXPECT_EQ(focused.calls[2].code, kEscape);
    EXPECT_EQ(focused.calls[2].modifiers, kModShift);
    EXPECT_EQ(focused.calls[2].text, u"ab");
    EXPECT_EQ(bus.Count(kExit), 0);  // taken: no exit prompt
    gNow += 1001;
    EXPECT_TRUE(HandleKeyDown(kHome, kModNone, false));
    EXPECT_EQ(focused.calls.back().text, u"(none)");

    // Caps Lock types no search text.
    gModifierFlags = kModCaps;
    HandleCharacter(u'C');
    EXPECT_EQ(focused.calls.back().text, u"(none)");
    gModifierFlags = 0;

    // The modal element takes everything while it is set, and its answer is final.
    gScratch->mModalElement = &modal;
    modal.takes = false;
    focused.calls.clear();
    EXPECT_TRUE(HandleKeyDown(kEscape, kModNone, false));
    EXPECT_EQ(bus.Count(kExit), 1);
    // Escape brought the exit prompt, whose keys answer it; back on the main screen.
    BroadcastMessage(kMainScreen, 1, 0);
    EXPECT_FALSE(HandleKeyUp(kHome));
    EXPECT_FALSE(HandleCharacter(u'q'));
    EXPECT_TRUE(focused.calls.empty());
    ASSERT_EQ(modal.calls.size(), 3u);
    EXPECT_EQ(modal.calls[1].what, "up");
    EXPECT_EQ(modal.calls[2].what, "char");
    gScratch->mModalElement = nullptr;

    // Ctrl+letters reach the focused element as command codes; a taken Ctrl+P flashes the prepare
    // button.
    focused.calls.clear();
    gModifierFlags = kModCtrl;
    for (char16_t c : {u'A', u'c', u'\x05', u'O', u'r', u'V', u'x', u'p'}) EXPECT_TRUE(HandleCharacter(c));
    std::vector<uint32_t> codes;
    for (const KeyTaker::Call& call : focused.calls) codes.push_back(call.code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{260, 258, 263, 266, 262, 259, 257, 272}));
    EXPECT_EQ(Button(u"Prepare Button")->mBlinkCount, 2);
    gModifierFlags = 0;

    // While the focused element edits text, the deck keys, the comma and the key-ups are its own.
    focused.editing = true;
    focused.calls.clear();
    EXPECT_FALSE(HandleKeyDown(kW, kModShift, false));  // it arrives as the character it types
    EXPECT_TRUE(spy->Take().empty());
    EXPECT_TRUE(HandleCharacter(u','));
    EXPECT_FALSE(HandleKeyUp(kE));
    EXPECT_EQ(focused.calls.back().what, "char");
    gKeyboardFocusManager->RemoveKeyboardFocusElement(&focused);
}

TEST_F(KeysWithControllerTest, FunctionKeysSwitchVinylModesOnlyWithAVinylInterface) {
    BusSpy bus{kAbsoluteModeA, kRelativeModeA, kAbsoluteModeB, kRelativeModeB, kInternalModeB};
    for (uint32_t key = kF1; key <= kF1 + 7; ++key) EXPECT_TRUE(HandleKeyDown(key, kModNone, false));
    EXPECT_TRUE(bus.Entries().empty());
    for (int32_t model : {1, 4, 6}) {
        gScratch->mHardwareIO->mInterfaceKind = model;
        for (uint32_t key = kF1; key <= kF1 + 7; ++key) EXPECT_TRUE(HandleKeyDown(key, kModShift, false));
    }
    EXPECT_EQ(bus.Ids(), (std::vector<int32_t>{kAbsoluteModeA, kRelativeModeA, kAbsoluteModeB, kRelativeModeB,
                                               kInternalModeB, kAbsoluteModeA, kRelativeModeA, kAbsoluteModeB,
                                               kRelativeModeB, kInternalModeB, kAbsoluteModeA, kRelativeModeA,
                                               kAbsoluteModeB, kRelativeModeB, kInternalModeB}));
    EXPECT_EQ(bus.LastP(kInternalModeB), kModShift);
    gScratch->mHardwareIO->mInterfaceKind = 2;
    EXPECT_TRUE(HandleKeyDown(kF1, kModNone, false));
    EXPECT_EQ(bus.Entries().size(), 15u);
}

// Instant doubles by key on real decks with a song.
class KeysOnLoadedDecksTest : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        SetKeyboardScreenForTesting(kMainScreenIndex, kModeDisconnected);
    }
    void TearDown() override {
        SetKeyboardScreenForTesting(0, -1);
        DeckEndToEnd::TearDown();
    }
};

TEST_F(KeysOnLoadedDecksTest, CtrlShiftArrowsDoubleTheOtherSidesSongAndAnEmptyDeckLoadsNothing) {
    CSongInfo* song = Song(MakeWave("a.wav", 1.0, "sine 440"));
    mManager->LoadSong(0, song, nullptr, true, nullptr);
    ASSERT_EQ(mManager->GetSong(0), song);

    // The right deck is empty: nothing reaches the left one.
    EXPECT_TRUE(HandleKeyDown(kLeft, kModCtrl | kModShift, false));
    EXPECT_EQ(mManager->GetSong(0), song);
    EXPECT_EQ(mManager->GetSong(1), nullptr);

    EXPECT_TRUE(HandleKeyDown(kRight, kModCtrl | kModShift, false));
    EXPECT_EQ(mManager->GetSong(1), song);

    // Ctrl+L locates the decks' songs in turn.
    BusSpy bus{kLocateTrack};
    gModifierFlags = kModifierCtrl;
    EXPECT_TRUE(HandleCharacter(12));
    EXPECT_TRUE(HandleCharacter(12));
    EXPECT_TRUE(HandleCharacter(12));
    gModifierFlags = 0;
    EXPECT_EQ(bus.Count(kLocateTrack, reinterpret_cast<intptr_t>(song)), 3);
}
