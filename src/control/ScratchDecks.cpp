// The central controller's handling of song changes, loop selection, auto advance and the per-deck
// options. Deck 0 is deck A and deck 1 deck B; a handler that picks elements by deck takes the A
// element for deck 0 and the B element for every other deck. Every step needs its elements, decks
// and engines and is skipped without them.
//
// The previous and next song of a deck come from the library's list navigator (the deck manager's
// CSongListNavigator): without one, nothing is loaded and none is returned.
#include "control/Scratch.h"

#include "MessageIds.h"
#include "audio/StandalonePlayer.h"
#include "control/KeyboardShortcuts.h"
#include "control/ScratchWindow.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "media/SongInfo.h"
#include "metadata/MarkersPayload.h"

#include <cmath>

namespace {

// Scan codes of the arrow keys that load the selected song on the left or right deck with Ctrl.
constexpr uint32_t kLeftArrowKey = 75;
constexpr uint32_t kRightArrowKey = 77;
// The auto-gain target menu's index of the standard target.
constexpr int32_t kStandardAutoGainTarget = 5;
constexpr int32_t kNoSavedLoop = 9;

constexpr const char16_t* kSongGainKnobs[] = {u"Song Gain Knob A", u"Song Gain Knob B", u"Song Gain Knob C",
                                              u"Song Gain Knob D"};

int32_t ControllerModeIndex(int32_t modeMessage) { return modeMessage - kConnectedMode; }
bool ControllerModeIs(int32_t modeMessage) {
    return gLayoutManager && gLayoutManager->GetControllerMode() == ControllerModeIndex(modeMessage);
}

// The engine is the engine of one of decks 0 to 3.
// The engines post an end of song with their player index and kind (the audio thread names no
// object): true for one of the four decks, not a sample-player slot.
bool IsDeckPlayer(intptr_t deck, intptr_t kind) {
    return kind == CTurntableDecoder::kDeckPlayer && deck >= 0 && deck < CDeckManager::kMaxDecks &&
           GetDeckEngine(static_cast<int32_t>(deck)) != nullptr;
}

void SetButton(std::u16string_view stem, int32_t deck, bool on) {
    if (gLayoutManager) gLayoutManager->SetButtonState(DeckElementName(stem, deck), on);
}

// A deck with the library's navigator and the list its previous and next song come from: the list
// of its song, else the library's selected one.
struct DeckListWalk {
    CDeck* deck = nullptr;
    CSongListNavigator* navigator = nullptr;
    const void* list = nullptr;
};
// False without the deck or the navigator.
bool FindDeckList(int32_t index, DeckListWalk& walk) {
    walk.deck = gDeckManager ? gDeckManager->GetDeck(index) : nullptr;
    walk.navigator = gDeckManager ? gDeckManager->mSongListNavigator : nullptr;
    if (!walk.deck || !walk.navigator) return false;
    walk.list = walk.deck->GetSourceList();
    if (!walk.list) walk.list = walk.navigator->GetSelectedList();
    return true;
}

void OnSongChanged(int32_t deck) {
    if (!gDeckManager || !gLayoutManager) return;
    CTurntableDecoder* engine = GetDeckEngine(deck);
    CSongInfo* song = gDeckManager->GetSong(deck);
    const std::u16string keyLock = DeckElementName(u"Key Lock Button", deck);
    const std::u16string censor = DeckElementName(u"Censor Button", deck);
    if (song) {
        SetButton(u"Eject Button", deck, false);
        if (song->mLoopOnLoad) SetButton(u"Normal Button", deck, false);
        if (!gDeckManager->IsDeckEngaged(deck)) SetButton(u"Loop Button", deck, song->mLoopOnLoad);
        gLayoutManager->ShowElementByName(keyLock);
        if (IsDeckInternal(deck) || IsDeckRelative(deck)) gLayoutManager->ShowElementByName(censor);
    } else {
        gLayoutManager->HideElementByName(keyLock);
        gLayoutManager->HideElementByName(censor);
    }
    if (!engine) return;
    // Only the controllers with a fader start of their own keep it across songs.
    if (!ControllerModeIs(kNumarkNS7Mode) && !ControllerModeIs(kDDJS1Mode) && !ControllerModeIs(kNS6Mode))
        engine->mFaderStartEnabled = 0;
    gLayoutManager->SetButtonState(keyLock, engine->mKeyLock);
    if (!engine->IsLoopActive()) gDeckManager->SelectLoop(deck, kNoSavedLoop);
    PostBusMessage(kUpdateLoopPanel, deck);
}

// The song ended on an engaged deck: the next song of its list follows.
void AutoAdvance(CScratch& scratch, int32_t deck, intptr_t kind) {
    if (!gDeckManager || !IsDeckPlayer(deck, kind) || !gDeckManager->IsDeckEngaged(deck)) return;
    // With this controller the two decks take turns: neither advances while both are engaged.
    if (ControllerModeIs(kDenonHCXMode) && gDeckManager->IsDeckEngaged(deck == 0 ? 1 : 0)) return;
    if (IsDeckAbsolute(deck))
        ClickButtonByName(DeckElementName(u"Relative Mode Button", deck).c_str(), true);
    // The play history's review of the ended song joins with the play history.
    scratch.LoadNextSongOnDeck(deck);
}

void SetLoopOnLoad(int32_t deck, bool on) {
    if (!gDeckManager) return;
    CSongInfo* song = gDeckManager->GetSong(deck);
    if (!song) {
        if (on) SetButton(u"Loop Button", deck, false);
        return;
    }
    // The stand-alone player does not loop.
    const bool offline = gStandalonePlayer && gStandalonePlayer->IsRunning();
    song->mLoopOnLoad = on && !offline;
    const int32_t other = deck == 0 ? 1 : 0;
    if (gDeckManager->GetSong(other) == song) SetButton(u"Loop Button", other, song->mLoopOnLoad);
}

void SortCues(CScratch& scratch) {
    auto* button = FindNamed<CGUIButton>(u"Sort Cues Chronologically Button");
    if (!button) return;
    scratch.mSortCuesChronologically = button->IsOn();
    SetSortsCuesChronologically(scratch.mSortCuesChronologically);
    for (int32_t deck = 0; deck < 2 && gDeckManager; ++deck) {
        CSongInfo* song = gDeckManager->GetSong(deck);
        if (!song) continue;
        if (scratch.mSortCuesChronologically)
            song->SortCues();
        else
            song->RestoreCueOrder();
    }
}

void SetTrackEndWarning() {
    const bool warn = !gLayoutManager || gLayoutManager->IsButtonOn(u"Track Warning Button", true);
    for (const char16_t* name : {u"Pad A", u"Pad B", u"Pad C", u"Pad D"})
        if (auto* pad = FindNamed<CGUIScratchPad>(name)) pad->mTrackEndWarning = warn;
}

void SetAutoGain(bool on) {
    for (const char16_t* name : kSongGainKnobs)
        if (auto* knob = FindNamed<CGUIKnob>(name)) knob->SetAutoGain(on);
    WriteSettingDword(kSettingAudioAutogainOn, on ? 1 : 0);
}

void SetAutoGainTarget() {
    auto* menu = FindNamed<CGUIPopupMenu>(u"Auto Gain Target");
    if (!menu) return;
    const int32_t index = menu->GetCheckedIndex();
    for (const char16_t* name : kSongGainKnobs)
        if (auto* knob = FindNamed<CGUIKnob>(name)) knob->SetAutoGainTargetOffset(index - kStandardAutoGainTarget);
    WriteSettingDword(kSettingAudioAutogainValue, static_cast<uint32_t>(index));
    gLayoutManager->RedrawElementByName(u"Auto Gain Target");
}

// The knob's value v gives the engine the gains 2^v and 0.5^v (1.0 without the knob).
void SetBalance(int32_t deck, bool midSide) {
    CTurntableDecoder* engine = GetDeckEngine(deck);
    if (!engine) return;
    const char16_t* name = midSide ? (deck == 0 ? u"KnobMSBalanceA" : u"KnobMSBalanceB")
                                   : (deck == 0 ? u"KnobLRBalanceA" : u"KnobLRBalanceB");
    auto* knob = FindNamed<CGUIKnob>(name);
    const float v = knob ? knob->GetScaledValue() : 1.0f;
    std::atomic<float>* gains = midSide ? engine->mMidSideGains : engine->mBalanceGains;
    gains[0] = std::pow(2.0f, v);
    gains[1] = std::pow(0.5f, v);
}

// The container shows the lock button of its deck's loop panel, or with `save` its save button.
void ShowLoopPanelButton(int32_t deck, bool save) {
    if (!gLayoutManager || !gLayoutManager->FindElement(DeckElementName(u"Auto Loop Save or Lock Container", deck)))
        return;
    const std::u16string lock = DeckElementName(u"Lock Loop Button", deck);
    const std::u16string saveButton = DeckElementName(u"Save Loop Button", deck);
    gLayoutManager->HideElementByName(save ? lock : saveButton);
    gLayoutManager->ShowElementByName(save ? saveButton : lock);
}

// The temporary cue of a side jumps: held in internal mode, pressed only in relative mode.
void JumpTemporaryCue(int32_t side, bool pressed) {
    if (IsDeckInternal(side))
        PressCueButton(side, !pressed);
    else if (IsDeckRelative(side) && pressed)
        PressCueButton(side, false);
}

// An instant double onto the active deck of the side from the active deck of the other side.
void InstantDouble(int32_t targetSide) {
    if (!gDeckManager) return;
    gDeckManager->CopyDeck(gDeckManager->GetActiveDeckOfSide(1 - targetSide),
                           gDeckManager->GetActiveDeckOfSide(targetSide));
}

}  // namespace

bool CScratch::OnDeckMessage(int32_t id, intptr_t p, intptr_t q, bool& result) {
    result = false;
    switch (id) {
        case kSetLoopingDeckA:
        case kSetLoopingDeckB: {
            const int32_t deck = id == kSetLoopingDeckA ? 0 : 1;
            CTurntableDecoder* engine = GetDeckEngine(deck);
            if (engine && (p != 0) != engine->IsLoopActive()) {
                engine->SetLoopActive(p != 0, false);
                BroadcastMessage(kUpdateLoopPanel, deck);
            }
            result = true;
            return true;
        }
        case kSetCurrentLoopDeckA:
        case kSetCurrentLoopDeckB: {
            const int32_t deck = id == kSetCurrentLoopDeckA ? 0 : 1;
            if (gDeckManager && p != gDeckManager->GetLoopPanelSelection(deck)) {
                gDeckManager->SelectLoop(deck, static_cast<int32_t>(p));
                BroadcastMessage(kUpdateLoopPanel, deck);
            }
            result = true;
            return true;
        }
        case kChangedSongDeck:
            OnSongChanged(static_cast<int32_t>(p));
            return true;
        case kChangedSongBpm:
            for (int32_t deck = 0; deck < CDeckManager::kMaxDecks && gDeckManager; ++deck)
                if (p && gDeckManager->GetSong(deck) == reinterpret_cast<CSongInfo*>(p))
                    BroadcastMessage(kUpdateLoopPanel, deck);
            result = true;
            return true;
        case kUpdateLoopPanel:
            UpdateLoopPanel(static_cast<int32_t>(p));
            result = true;
            return true;
        case kLoadSong:
            // The library panel's track tables, whose selected track this loads, come with the
            // library browser.
            result = true;
            return true;
        case kSongHasCrossedFinishLine:
            AutoAdvance(*this, static_cast<int32_t>(p), q);
            return true;
        case kSongHasCrossedFinishPlusToleranceLine:
            // The song has ended a while ago: the deck stops with its brake.
            if (IsDeckPlayer(p, q)) GetDeckEngine(static_cast<int32_t>(p))->SetPaused(true, true, false);
            return true;
        case kVinylFlip:
            if (gLayoutManager && gLayoutManager->IsButtonOn(u"Next Song on Vinyl Flip"))
                LoadNextSongOnDeck(static_cast<int32_t>(p));
            return true;
        case kLoopA:
        case kLoopB:
            SetLoopOnLoad(id == kLoopA ? 0 : 1, p != 0);
            return true;
        case kSortCues:
            SortCues(*this);
            return true;
        case kWarnEnd:
            SetTrackEndWarning();
            return true;
        case kUseOverviewFiller:
            if (auto* button = FindNamed<CGUIButton>(u"Auto Fill Overviews Button"))
                SetOverviewFillersEnabled(button->IsOn());
            return true;
        case kUseAutoGainButton:
            SetAutoGain(p != 0);
            return true;
        case kAutogainTargetMenu:
            SetAutoGainTarget();
            return true;
        case kLRBalanceA:
        case kLRBalanceB:
            SetBalance(id == kLRBalanceA ? 0 : 1, false);
            return true;
        case kMSBalanceA:
        case kMSBalanceB:
            SetBalance(id == kMSBalanceA ? 0 : 1, true);
            return true;
        case kEjectTrackA:
        case kEjectTrackB:
            if (gDeckManager) gDeckManager->LoadSong(id == kEjectTrackA ? 0 : 1, nullptr, nullptr, false, nullptr, q);
            return true;
        case kNormalPlayA:
        case kNormalPlayB: {
            const int32_t deck = id == kNormalPlayA ? 0 : 1;
            SetButton(u"Autoplay Button", deck, false);
            BroadcastMessage(deck == 0 ? kAutoButtonA : kAutoButtonB, 0);
            SetButton(u"Loop Button", deck, false);
            BroadcastMessage(deck == 0 ? kLoopA : kLoopB, 0);
            return true;
        }
        case kAutoPlay:
            if (auto* button = FindNamed<CGUIButton>(u"Autoplay Button"); button && gDeckManager) {
                gDeckManager->SetDeckEngaged(0, button->IsOn());
                gDeckManager->SetDeckEngaged(1, button->IsOn());
            }
            return true;
        case kAutoButtonA:
        case kAutoButtonB: {
            const int32_t deck = id == kAutoButtonA ? 0 : 1;
            if (p != 0 && IsDeckAbsolute(deck)) SetButton(u"Autoplay Button", deck, false);
            if (gDeckManager) gDeckManager->SetDeckEngaged(deck, p != 0);
            return true;
        }
        case kAutoLoopPanelA:
        case kAutoLoopPanelB:
            ShowLoopPanelButton(id == kAutoLoopPanelA ? 0 : 1, p != 0);
            return true;
        case kMidi_Load_Song_Left:
        case kMidi_Load_Song_Right:
            if (p != 0)
                HandleKeyDown(id == kMidi_Load_Song_Left ? kLeftArrowKey : kRightArrowKey, kModifierCtrl, false);
            return true;
        case kMidi_Set_Temp_Cue_Left:
        case kMidi_Set_Temp_Cue_Right:
            if (p != 0) PressCueButton(id == kMidi_Set_Temp_Cue_Left ? 0 : 1, false);
            return true;
        case kMidi_Jump_Temp_Cue_Left:
        case kMidi_Jump_Temp_Cue_Right:
            JumpTemporaryCue(id == kMidi_Jump_Temp_Cue_Left ? 0 : 1, p != 0);
            return true;
        case kMidi_Play_Temp_Cue_Left:
        case kMidi_Play_Temp_Cue_Right:
            if (p != 0) {
                const int32_t side = id == kMidi_Play_Temp_Cue_Left ? 0 : 1;
                PressCueButton(side, false);
                if (CTurntableDecoder* engine = GetDeckEngine(side)) engine->SetPaused(false, false, false);
            }
            return true;
        case kMidi_Pause_Temp_Cue_Left:
        case kMidi_Pause_Temp_Cue_Right:
            if (p != 0) {
                const int32_t side = id == kMidi_Pause_Temp_Cue_Left ? 0 : 1;
                PressCueButton(side, false);
                PressCueButton(side, true);
            }
            return true;
        case kMidi_Undo_Load:
            if (gDeckManager) gDeckManager->UndoLastLoad();
            return true;
        case kMidi_Instant_Double_Left:
        case kMidi_Instant_Double_Right:
            if (p != 0) InstantDouble(id == kMidi_Instant_Double_Left ? 0 : 1);
            return true;
        default:
            return false;
    }
}

CSongInfo* CScratch::LoadPreviousSongOnDeck(int32_t deck) {
    DeckListWalk walk;
    if (!FindDeckList(deck, walk)) return nullptr;
    CSongInfo* tried = nullptr;
    // Songs that do not load leave the deck empty: the one before is tried next.
    CSongInfo* song = walk.deck->GetSong();
    while (CSongInfo* previous = walk.navigator->GetPreviousSong(walk.list, song)) {
        tried = previous;
        gDeckManager->LoadSong(deck, previous, walk.list, false, nullptr);
        if (walk.deck->GetSong()) break;
        song = previous;
    }
    return tried;
}

CSongInfo* CScratch::LoadNextSongOnDeck(int32_t deck) {
    DeckListWalk walk;
    if (!FindDeckList(deck, walk)) return nullptr;
    // Every row is tried at most once: a list whose songs all fail ends after one round.
    const int32_t rows = walk.navigator->GetRowCount(walk.list);
    CSongInfo* song = walk.deck->GetSong();
    CSongInfo* loaded = nullptr;
    for (int32_t attempt = 0; attempt < rows; ++attempt) {
        CSongInfo* next = walk.navigator->GetNextSong(walk.list, song);
        if (!next) next = walk.navigator->GetFirstSong(walk.list);
        if (!next) break;
        gDeckManager->LoadSong(deck, next, walk.list, false, nullptr);
        if (walk.deck->GetSong()) {
            loaded = walk.deck->GetSong() == next ? next : nullptr;
            break;
        }
        song = next;
    }
    BroadcastMessage(kUpdateVisiblePlaylists);
    return loaded;
}
