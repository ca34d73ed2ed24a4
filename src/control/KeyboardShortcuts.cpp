// The computer keyboard as a control surface: deck keys by physical position, cue digits, tap keys,
// prompts and the Ctrl shortcuts; every other key goes to the modal or the focused element.
#include "control/KeyboardShortcuts.h"

#include "MessageIds.h"
#include "audio/RecordingManager.h"
#include "control/Scratch.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/GUIElement.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <iterator>
#include <memory>
#include <string_view>

std::atomic<int32_t> gTapTempoDeck{-1};

namespace {

using namespace keycode;

// The screens of the layout manager that the keys answer.
constexpr int32_t kScreenExitPrompt = 4;
constexpr int32_t kScreenFirmwarePrompt = 5;
constexpr int32_t kScreenAutoBackupPrompt = 6;
constexpr int32_t kScreenBetaWarning = 7;

// The connected interface models that take the vinyl-mode F-keys.
constexpr int32_t kInterfaceQX1 = 1;
constexpr int32_t kInterfaceTTM57QX = 4;
constexpr int32_t kInterfaceQX3 = 6;

// Nothing is sent (a key consumed without a message).
constexpr int32_t kNoMessage = -1;

int32_t CurrentScreen() { return gLayoutManager ? gLayoutManager->GetCurrentScreen() : 0; }

bool InControllerMode(int32_t modeMessage) {
    const int32_t mode = gLayoutManager ? gLayoutManager->GetControllerMode() : -1;
    return mode == modeMessage - kConnectedMode;
}

bool HasCtrl(uint16_t modifiers) { return (modifiers & (kModifierCtrl | kModifierCommand)) != 0; }
bool HasAlt(uint16_t modifiers) { return (modifiers & kModifierAlt) != 0; }
bool HasShift(uint16_t modifiers) { return (modifiers & kModifierShift) != 0; }

CGUIElement* FindElement(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }
CGUIButton* FindButton(std::u16string_view name) { return dynamic_cast<CGUIButton*>(FindElement(name)); }
bool IsButtonOn(std::u16string_view name, bool fallback) {
    return gLayoutManager ? gLayoutManager->IsButtonOn(name, fallback) : fallback;
}
void SetButtonOn(std::u16string_view name) {
    if (gLayoutManager) gLayoutManager->SetButtonState(name, true);
}

CGUIElement* FocusedElement() {
    return gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElement() : nullptr;
}
bool IsEditingText() {
    CGUIElement* focused = FocusedElement();
    return focused && focused->IsEditing();
}
bool HasKeyboardFocus(std::u16string_view name) {
    CGUIElement* focused = FocusedElement();
    return focused && focused == FindElement(name);
}

// A focused element that went away (hidden or detached) hands the focus back to the item the
// current screen remembers.
void RestoreFocusOfScreen() {
    if (!gKeyboardFocusManager) return;
    CGUIElement* focused = FocusedElement();
    if (!focused || !focused->IsVisible() || !focused->IsAttached())
        gKeyboardFocusManager->SetKeyboardFocusByScreen(CurrentScreen());
}

// The modal element, else the focused element while it shows: where the keys nobody here takes go.
CGUIElement* KeyTarget(const CScratch* scratch) {
    if (scratch && scratch->mModalElement) return scratch->mModalElement;
    CGUIElement* focused = FocusedElement();
    return focused && focused->IsVisible() ? focused : nullptr;
}

const char16_t* RecentText(const CScratch& scratch) {
    return scratch.mTypeAhead ? scratch.mTypeAhead->GetRecentText() : nullptr;
}

// "Cue Keys Use Shift Button" (on when it is missing): while it is on, the deck keys, the cue keys and
// the cue digits need Shift held or Caps Lock on.
bool ShiftRuleOn() { return IsButtonOn(u"Cue Keys Use Shift Button", true); }
bool ShiftRuleSatisfied(uint16_t modifiers) {
    return !ShiftRuleOn() || (modifiers & (kModifierShift | kModifierCapsLock)) != 0;
}

// Side 0 is the left key block, 1 the right one.
int32_t DeckOfSide(int32_t side) { return gDeckManager ? gDeckManager->GetActiveDeckOfSide(side) : side; }

void SendKeyMessage(int32_t id, int32_t deck, int32_t value, int32_t property = 0) {
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property), false);
}

constexpr const char16_t* kDeckKeysNeedShiftText =
    u"The deck keys act with Shift held or Caps Lock on (\"Cue keys need Shift\" in the settings)";
constexpr uint32_t kStatusTextMs = 3000;

// The deck modes a deck key acts in.
enum class When : uint8_t { kNever, kInternal, kInternalNotVCI300, kInternalOrRelative, kAlways };

bool Holds(When when, int32_t deck) {
    switch (when) {
        case When::kNever: return false;
        case When::kInternal: return IsDeckInternal(deck);
        case When::kInternalNotVCI300: return IsDeckInternal(deck) && !InControllerMode(kVCI300Mode);
        case When::kInternalOrRelative: return IsDeckInternal(deck) || IsDeckRelative(deck);
        case When::kAlways: return true;
    }
    return false;
}

// One row of deck keys: the left and the right key, what the press sends without and with Alt and
// in which modes, and in which modes the key-up releases both.
struct DeckKey {
    uint32_t left, right;
    int32_t plain;
    When plainWhen;
    int32_t alt;
    When altWhen;
    When releaseWhen;
};

constexpr DeckKey kDeckKeys[] = {
    {kQ, kA, kReversePlay, When::kInternal, kPrevTrack, When::kAlways, When::kNever},
    {kW, kS, kPlayPause, When::kInternal, kNextTrack, When::kAlways, When::kNever},
    {kE, kD, kPitchNudgeDown, When::kInternalNotVCI300, kRewind, When::kInternalOrRelative, When::kAlways},
    {kR, kF, kPitchNudgeUp, When::kInternalNotVCI300, kFastForward, When::kInternalOrRelative, When::kAlways},
    {kT, kG, kPitchBendDown, When::kInternalOrRelative, kNoMessage, When::kInternalOrRelative,
     When::kInternalOrRelative},
    {kY, kH, kPitchBendUp, When::kInternalOrRelative, kNoMessage, When::kNever, When::kInternalOrRelative},
    {kU, kJ, kCensor, When::kInternalOrRelative, kCensor, When::kInternalOrRelative, When::kInternalOrRelative},
};

// The row of a deck key and its side, or null.
const DeckKey* FindDeckKey(uint32_t key, int32_t& side) {
    for (const DeckKey& row : kDeckKeys) {
        if (key == row.left || key == row.right) {
            side = key == row.left ? 0 : 1;
            return &row;
        }
    }
    return nullptr;
}

// Digits 1..5 (and keypad 1..5) are cue points 0..4 of the left deck, 6..9 and 0 those of the right.
bool FindCueDigit(uint32_t key, int32_t& side, int32_t& cue) {
    int32_t digit = -1;  // 0..9 as written on the key
    if (key >= kDigit1 && key <= kDigit0) digit = key == kDigit0 ? 0 : static_cast<int32_t>(key - kDigit1) + 1;
    else if (key >= kKeypad0 && key <= kKeypad9) digit = static_cast<int32_t>(key - kKeypad0);
    if (digit < 0) return false;
    const int32_t position = digit == 0 ? 9 : digit - 1;  // 1 .. 9, 0 in keyboard order
    side = position < 5 ? 0 : 1;
    cue = position % 5;
    return true;
}

bool IsSampleKey(uint32_t key) { return key >= kZ && key <= kN; }

bool SamplePlayerEnabled() {
    return gSamplePlayerManager && IsButtonOn(u"Enable Sample Player Plugin Button", false);
}

bool IsNavigationKey(uint32_t key) {
    switch (key) {
        case kEscape: case kBackspace: case kTab: case kEnter: case kSpace: case kHome: case kUp: case kPageUp:
        case kLeft: case kRight: case kEnd: case kDown: case kPageDown: case kDelete:
            return true;
        default: return key >= kF1 && key <= kF10;
    }
}

bool IsVinylInterfaceConnected() {
    if (!gScratch || !gScratch->mHardwareIO) return false;
    const int32_t model = gScratch->mHardwareIO->mInterfaceKind.load();
    return model == kInterfaceQX1 || model == kInterfaceTTM57QX || model == kInterfaceQX3;
}

// The prompts' answers: the answer's button goes on and its message out.
void AnswerExitYes() {
    SetButtonOn(u"Exit Yes");
    PostBusMessage(kExitYes);
}

void AnswerAutoBackupYes() {
    SetButtonOn(u"AutoBackup Yes");
    PostBusMessage(kAutoBackupYes);
}

void AnswerFirmwarePrompt(bool yes) {
    if (yes) {
        SetButtonOn(u"Firmware Update Yes");
        BroadcastMessage(kFirmwareUpdateYes, 1);
    } else {
        SetButtonOn(u"Firmware Update No");
        BroadcastMessage(kFirmwareUpdateNo);
    }
}

// The prompts' Enter (and, on the firmware prompt, every other key).
bool PromptKeyDown(uint32_t key) {
    switch (CurrentScreen()) {
        case kScreenExitPrompt:
            if (key != kEnter) return false;
            AnswerExitYes();
            return true;
        case kScreenAutoBackupPrompt:
            if (key != kEnter) return false;
            AnswerAutoBackupYes();
            return true;
        case kScreenFirmwarePrompt: AnswerFirmwarePrompt(key == kEnter); return true;
        default: return false;
    }
}

bool CtrlShiftKeyDown(uint32_t key, bool repeat) {
    switch (key) {
        case kR:
            if (InControllerMode(kNumarkNS7Mode)) return false;
            if (!repeat) SendKeyMessage(kCrossfaderReverse, 0, 1);
            return true;
        case kSlash:
            if (CGUIButton* button = FindButton(u"Reverse Input Control"); button && !repeat) {
                button->SetOn(!button->IsOn());
                BroadcastMessage(kReverseControls, button->IsOn() ? 1 : 0, reinterpret_cast<intptr_t>(button));
            }
            return true;
        case kLeft:
        case kRight:
            // Instant double: the other side's song and state onto this side's deck (nothing when the
            // other deck is empty).
            if (!repeat && gDeckManager) {
                const int32_t target = key == kLeft ? 0 : 1;
                gDeckManager->CopyDeck(DeckOfSide(1 - target), DeckOfSide(target));
            }
            return true;
        case kUp: BroadcastMessage(kScrollLibrarySelector, -1); return true;
        case kDown: BroadcastMessage(kScrollLibrarySelector, 1); return true;
        default: return false;
    }
}

bool DeckKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    int32_t side = 0;
    const DeckKey* row = FindDeckKey(key, side);
    if (!row || HasCtrl(modifiers)) return false;
    if (!ShiftRuleSatisfied(modifiers)) {
        // The key falls through to the rest of the table; the DJ learns why the deck did not move.
        if (!repeat && !HasAlt(modifiers) && row->plain == kPlayPause && Holds(row->plainWhen, DeckOfSide(side)))
            PostStatusTextForMs(true, kDeckKeysNeedShiftText, kStatusTextMs);
        return false;
    }
    const int32_t deck = DeckOfSide(side);
    const bool alt = HasAlt(modifiers);
    if (!Holds(alt ? row->altWhen : row->plainWhen, deck)) return false;
    const int32_t id = alt ? row->alt : row->plain;
    if (!repeat && id != kNoMessage) SendKeyMessage(id, deck, 1);
    return true;
}

bool CueKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    if ((key != kI && key != kK) || HasAlt(modifiers) || !ShiftRuleSatisfied(modifiers)) return false;
    const int32_t deck = DeckOfSide(key == kK ? 1 : 0);
    if (IsDeckInternal(deck)) {
        if (!repeat) SendKeyMessage(kCue, deck, 1);
        return true;
    }
    // A platter in relative mode cues on every key-down.
    if (IsDeckRelative(deck)) {
        SendKeyMessage(kCue, deck, 1);
        return true;
    }
    return false;
}

bool CueDigitKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    int32_t side = 0, cue = 0;
    if (!FindCueDigit(key, side, cue)) return false;
    if (HasAlt(modifiers)) return true;
    const int32_t deck = DeckOfSide(side);
    if (HasCtrl(modifiers)) {
        // A held key would set the cue again at a later position on every repeat.
        if (!repeat) SendKeyMessage(kCuePointSet, deck, 1, cue);
        return true;
    }
    if (!ShiftRuleSatisfied(modifiers) || !(IsDeckInternal(deck) || IsDeckRelative(deck))) return false;
    if (!repeat) SendKeyMessage(kCuePoint, deck, 1, cue);
    return true;
}

bool TapTempoKeyDown(uint32_t key, uint16_t modifiers) {
    const int32_t tapDeck = gTapTempoDeck;
    if (tapDeck < 0) return false;
    const bool alt = HasAlt(modifiers);
    int32_t id = kNoMessage;
    switch (key) {
        case kSpace: id = alt ? kTapTempoDeckChange : kTapTempo; break;
        case kEnter: id = kTapTempoSet; break;
        case kEscape:
        case kBackspace:
        case kDelete: id = kTapTempoReset; break;
        case kUp: id = alt ? kTapTempoDouble : kNoMessage; break;
        case kDown: id = alt ? kTapTempoHalf : kNoMessage; break;
        default: return false;
    }
    if (id != kNoMessage) SendKeyMessage(id, tapDeck, 1);
    return true;
}

bool SpaceKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    if (key != kSpace) return false;
    if (HasAlt(modifiers)) {
        SendKeyMessage(kTapTempoDeckChange, -1, 1);
        return true;
    }
    // Without a controller the stand-alone player plays deck A.
    if (HasCtrl(modifiers) || !InControllerMode(kDisconnectedMode) || IsEditingText() ||
        HasKeyboardFocus(u"Tap Tempo A"))
        return false;
    if (!repeat) SendKeyMessage(kPlayPause, 0, 1);
    return true;
}

bool RecordingPanelKeyDown(uint32_t key, uint16_t modifiers) {
    if ((key != kLeft && key != kRight) || !(modifiers & (kModifierShift | kModifierCtrl))) return false;
    if (!gRecordingManager || !HasKeyboardFocus(u"Recording Manager") || !gRecordingManager->GetLastRecording())
        return false;
    gRecordingManager->LoadRecordingOnDeck(DeckOfSide(key == kRight ? 1 : 0));
    if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
    return true;
}

// While a deck (the first of 0..3) edits a loop point, the arrows move it: 5 ms, 50 with Shift, 1
// with Ctrl; Up and Left move it back.
bool MoveEditedLoopPoint(uint32_t key, uint16_t modifiers) {
    if (!gDeckManager) return false;
    for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) {
        CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
        if (!decoder || !(decoder->mLoopInEdit.load() || decoder->mLoopOutEdit.load())) continue;
        double ms = HasShift(modifiers) ? 50.0 : HasCtrl(modifiers) ? 1.0 : 5.0;
        if (key == kUp || key == kLeft) ms = -ms;
        decoder->AddJogLoopDelta(ms);
        return true;
    }
    return false;
}

void FunctionKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    // F1 .. F8 switch the vinyl modes of a connected vinyl interface (F3 to F5 none).
    constexpr int32_t kVinylModes[] = {kAbsoluteModeA, kRelativeModeA, kNoMessage, kNoMessage,
                                       kNoMessage,     kAbsoluteModeB, kRelativeModeB, kInternalModeB};
    constexpr uint32_t kF5 = kF1 + 4;
    if (key == kF5 || key == kF10) {
        if (!repeat) SendKeyMessage(kKeylock, key == kF10 ? DeckOfSide(1) : 0, 1);
        return;
    }
    const uint32_t index = key - kF1;
    if (index < std::size(kVinylModes) && kVinylModes[index] != kNoMessage && IsVinylInterfaceConnected())
        BroadcastMessage(kVinylModes[index], modifiers);
}

bool NavigationKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    if (!IsNavigationKey(key)) return false;
    if (key == kSpace) return false;  // it arrives as a character
    if ((key == kUp || key == kDown || key == kLeft || key == kRight) && MoveEditedLoopPoint(key, modifiers))
        return true;
    if (key >= kF1 && key <= kF10) FunctionKeyDown(key, modifiers, repeat);
    if (gScratch && gScratch->SendKeyCommand(key, modifiers)) return true;
    if (key == kEscape) {
        SetButtonOn(u"Exit Button");
        BroadcastMessage(kExit, 1, reinterpret_cast<intptr_t>(FindElement(u"Exit Button")));
    } else if (key == kTab && gKeyboardFocusManager) {
        gKeyboardFocusManager->MoveFocus(!HasShift(modifiers));
    }
    return true;
}

// The digits of a deck in the internal or relative mode release their cue point (not with Ctrl).
bool CueDigitKeyUp(uint32_t key, uint16_t modifiers) {
    int32_t side = 0, cue = 0;
    if (!FindCueDigit(key, side, cue) || HasCtrl(modifiers)) return false;
    const int32_t deck = DeckOfSide(side);
    if (!IsDeckInternal(deck) && !IsDeckRelative(deck)) return false;
    SendKeyMessage(kCuePoint, deck, 0, cue);
    return true;
}

// Locates the song of the next deck that holds one, going round from the deck located last.
void LocateNextDeckSong() {
    static int32_t lastDeck = -1;
    if (!gDeckManager) return;
    for (int32_t i = 1; i <= CDeckManager::kMaxDecks; ++i) {
        const int32_t deck = (lastDeck + i) % CDeckManager::kMaxDecks;
        if (CSongInfo* song = gDeckManager->GetSong(deck)) {
            lastDeck = deck;
            BroadcastMessage(kLocateTrack, reinterpret_cast<intptr_t>(song));
            return;
        }
    }
}

bool SendCommand(uint32_t command, uint16_t modifiers) { return gScratch && gScratch->SendKeyCommand(command, modifiers); }

bool CtrlCharacter(char16_t character, uint16_t modifiers) {
    char16_t upper = character;
    if (upper >= 1 && upper <= 26) upper = static_cast<char16_t>(u'A' + upper - 1);
    else if (upper >= u'a' && upper <= u'z') upper = static_cast<char16_t>(upper - u'a' + u'A');
    switch (upper) {
        case u'A': SendCommand(keycommand::kSelectAll, modifiers); return true;
        case u'C': SendCommand(keycommand::kCopy, modifiers); return true;
        case u'E': SendCommand(keycommand::kCtrlE, modifiers); return true;
        case u'O': SendCommand(keycommand::kCtrlO, modifiers); return true;
        case u'R': SendCommand(keycommand::kCtrlR, modifiers); return true;
        case u'V': SendCommand(keycommand::kPaste, modifiers); return true;
        case u'X': SendCommand(keycommand::kCut, modifiers); return true;
        case u'F':
            if (gLayoutManager) gLayoutManager->ShowElementByName(u"Main Library");
            if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(FindElement(u"Search Edit Box"));
            return true;
        case u'L': LocateNextDeckSong(); return true;
        case u'N': BroadcastMessage(kToggleAudioRecord, modifiers); return true;
        case u'P':
            if (SendCommand(keycommand::kAddToPrepare, modifiers)) FlashButton(u"Prepare Button");
            return true;
        case u'Z':
            if (gDeckManager) gDeckManager->UndoLastLoad();
            return true;
        case u'+':
        case u'-':
        case u'=':
        case u'_': return true;
        default: return false;
    }
}

// The prompts' answers by character; false on the other screens.
bool PromptCharacter(char16_t character) {
    const bool yes = character == u'Y' || character == u'y';
    const bool confirmed = gScratch && gScratch->mExitConfirmed;
    switch (CurrentScreen()) {
        case kScreenExitPrompt:
            if (yes) {
                AnswerExitYes();
            } else if (!confirmed) {
                SetButtonOn(u"Exit No");
                BroadcastMessage(kExitNo);
            }
            return true;
        case kScreenFirmwarePrompt: AnswerFirmwarePrompt(yes); return true;
        case kScreenAutoBackupPrompt:
            if (yes) {
                if (gScratch) gScratch->mExitConfirmed = true;
                AnswerAutoBackupYes();
            } else if (!confirmed) {
                SetButtonOn(u"AutoBackup No");
                PostBusMessage(kAutoBackupNo);
            }
            return true;
        default: return false;
    }
}

}  // namespace

bool IsDeckInternal(int32_t deck) {
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
    return decoder && decoder->mInternalMode.load();
}

bool IsDeckRelative(int32_t deck) {
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
    return decoder && decoder->mRelativeMode.load();
}

bool IsDeckAbsolute(int32_t deck) {
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
    return decoder && !decoder->mInternalMode.load() && !decoder->mRelativeMode.load();
}


void ClickButton(CGUIButton* button, bool state, bool finalState) {
    if (!button) return;
    button->SetOn(state);
    BroadcastMessage(button->mDefaultEvent, state ? 1 : 0, reinterpret_cast<intptr_t>(button));
    button->SetOn(finalState);
}

void FlashButton(std::u16string_view name) {
    if (CGUIButton* button = FindButton(name)) button->mBlinkCount = button->IsOn() ? 4 : 2;
}

bool CScratch::SendKeyCommand(uint32_t key, uint16_t modifiers) {
    CGUIElement* target = KeyTarget(this);
    return target && target->OnKeyDown(key, modifiers, RecentText(*this));
}

bool CScratch::SendKeyRelease(uint32_t key, uint16_t modifiers) {
    CGUIElement* target = KeyTarget(this);
    return target && target->OnKeyUp(key, modifiers, RecentText(*this));
}

bool HandleKeyDown(uint32_t key, uint16_t modifiers, bool repeat) {
    if (CurrentScreen() == kScreenBetaWarning) {
        BroadcastMessage(kMainScreen, 1);
        return true;
    }
    RestoreFocusOfScreen();
    if (PromptKeyDown(key)) return true;
    const bool ctrl = HasCtrl(modifiers), alt = HasAlt(modifiers), shift = HasShift(modifiers);
    if (ctrl && shift && CtrlShiftKeyDown(key, repeat)) return true;
    if (alt && shift && (key == kLeft || key == kRight)) {
        if (!repeat) SendKeyMessage(kEjectTrack, DeckOfSide(key == kRight ? 1 : 0), 1);
        return true;
    }
    if (alt && !shift && !ctrl && key == kComma) SendKeyMessage(kAltCommaPressed, -1, 1);
    if (!IsEditingText()) {
        if (DeckKeyDown(key, modifiers, repeat) || CueKeyDown(key, modifiers, repeat)) return true;
        // The sample player's own flags: its second flag is whether its keys need Shift (the shift
        // rule), and an auto-repeat is only asked about, so that it is consumed without a second
        // trigger.
        if (SamplePlayerEnabled() &&
            gSamplePlayerManager->SamplePlayerKeyCommand(static_cast<int32_t>(key), true, ShiftRuleOn(), modifiers,
                                                         repeat))
            return true;
        if (CueDigitKeyDown(key, modifiers, repeat) || TapTempoKeyDown(key, modifiers) ||
            SpaceKeyDown(key, modifiers, repeat))
            return true;
    }
    if (RecordingPanelKeyDown(key, modifiers)) return true;
    return NavigationKeyDown(key, modifiers, repeat);
}

bool HandleKeyUp(uint32_t key) {
    if (IsEditingText()) return false;
    const uint16_t modifiers = gModifierFlags;
    if (gScratch && gScratch->SendKeyRelease(key, modifiers)) return true;

    int32_t side = 0;
    if (const DeckKey* row = FindDeckKey(key, side)) {
        const int32_t deck = DeckOfSide(side);
        if (row->releaseWhen == When::kNever) return false;
        if (Holds(row->releaseWhen, deck)) {
            SendKeyMessage(row->plain, deck, 0);
            if (row->alt != kNoMessage && row->alt != row->plain) SendKeyMessage(row->alt, deck, 0);
        }
        return true;
    }
    if (key == kI || key == kK) {
        const int32_t deck = DeckOfSide(key == kK ? 1 : 0);
        CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr;
        if (decoder && decoder->mInternalMode.load() && decoder->mCueHeld.load()) SendKeyMessage(kCue, deck, 0);
        return true;
    }
    if (IsSampleKey(key)) {
        // The release always reaches the slot, whether or not its press needed Shift.
        if (SamplePlayerEnabled())
            gSamplePlayerManager->SamplePlayerKeyCommand(static_cast<int32_t>(key), false, false, modifiers, false);
        return true;
    }
    if (CueDigitKeyUp(key, modifiers)) return true;
    if ((key == kLeft || key == kRight) && HasShift(modifiers) && HasAlt(modifiers)) {
        SendKeyMessage(kEjectTrack, DeckOfSide(key == kRight ? 1 : 0), 0);
        return true;
    }
    if (const int32_t tapDeck = gTapTempoDeck; key == kSpace && tapDeck >= 0) {
        SendKeyMessage(kTapTempo, tapDeck, 0);
        return true;
    }
    return false;
}

bool HandleCharacter(char16_t character) {
    RestoreFocusOfScreen();
    if (PromptCharacter(character)) return true;
    const uint16_t modifiers = gModifierFlags;
    if (HasCtrl(modifiers) && CtrlCharacter(character, modifiers)) return true;
    if (!IsEditingText() && (character == u',' || character == u'.')) return true;
    const char16_t* text = nullptr;
    if (gScratch) {
        if (!gScratch->mTypeAhead) gScratch->mTypeAhead = std::make_unique<CTypeAheadBuffer>();
        gScratch->mTypeAhead->AddKey(character);
        // With Caps Lock on the letter keys drive the decks: what they type is no name to search for.
        if (!(modifiers & kModifierCapsLock)) text = gScratch->mTypeAhead->GetRecentText();
    }
    CGUIElement* target = KeyTarget(gScratch);
    return target && target->OnChar(character, modifiers, text);
}
