#include "control/UserIOPlaybackControls.h"

#include "MessageIds.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/library/AlphabetJumpManager.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cmath>

namespace {

constexpr int32_t kInputIds[] = {kPlayPause,   kPlay,          kPause,          kPlayWithoutBraking, kCueStutter,
                                 kCue,         kCueDenon,      kCensor,         kReversePlay,        kReverseMomentary,
                                 kRepeat,      kRewind,        kFastForward,    kTouchSeek,          kShift,
                                 kSlipPlayMode, kJumpToStart,  kPlayPauseNumark2Go2};

constexpr int32_t kOutputIds[] = {kPlayPause, kPlay,          kPause,         kCue,
                                  kCueStutter, kCueDenon,     kCensor,        kReversePlay,
                                  kCensorReverse, kSlipPlayMode, kFaderStartEnable, kSongEnding,
                                  kSongProgress};

constexpr uint32_t kStatusTextMs = 3000;
// The strip of this controller reports 17 at its low end and 6400 at its high end.
constexpr int32_t kStripLow = 17;
constexpr double kStripSpan = 6383.0;
// A slip shadow this far (s) from the play position counts as departed.
constexpr double kSlipApartSeconds = 0.001;

// The deck plays on its own: a held cue or hot cue that only previews does not count, so that a play
// pressed during the preview takes it over instead of pausing it.
bool IsRunning(const CTurntableDecoder& engine) {
    return !engine.IsPaused() && !engine.mCueHeld.load(std::memory_order_relaxed) &&
           !(engine.mHotCuePlay.load(std::memory_order_relaxed) && !engine.IsSlipActive());
}

// The play position is the cue point.
bool IsNearCue(const CTurntableDecoder& engine) {
    const double position = engine.mPlayPosition.load(std::memory_order_relaxed) * 1000.0;
    return std::fabs(position - engine.GetCuePointMs()) <= CUserIOPlaybackControls::kNearCueMs;
}

// Paused (or no platter moves it) and hardly moving.
bool IsStopped(const CTurntableDecoder& engine) {
    return (engine.IsPaused() || engine.GetMeanVinylSpeed() == 0.0) && std::fabs(engine.GetSpeed()) <= 0.1;
}

bool ControllerConnected() { return !LayoutModeIs(kDisconnectedMode); }

constexpr const char16_t* kOnlyDeckAText =
    u"Only deck A is heard without a controller: decks B to D play through a connected controller's audio device";

bool IsButtonOn(std::u16string_view name) { return gLayoutManager && gLayoutManager->IsButtonOn(name, false); }

}  // namespace

CUserIOPlaybackControls::CUserIOPlaybackControls(CDeckManager* manager)
    : mAlphabetJump(std::make_unique<CAlphabetJumpManager>()) {
    AttachUserIOControl(*this, *this, manager, -1, kDefaultDecks, kInputIds, kOutputIds);
}

CUserIOPlaybackControls::~CUserIOPlaybackControls() { DetachUserIOControl(*this, *this, kInputIds, kOutputIds); }

bool CUserIOPlaybackControls::IsShiftHeld(int32_t deck) const {
    return deck >= 0 && deck < 4 && mShiftHeld[deck].load(std::memory_order_relaxed);
}

CTurntableDecoder* CUserIOPlaybackControls::Engine(int32_t deck) const {
    return mDeckManager ? mDeckManager->GetDecoder(deck) : nullptr;
}

bool CUserIOPlaybackControls::HasSong(int32_t deck) const { return mDeckManager && mDeckManager->GetSong(deck); }

bool CUserIOPlaybackControls::PassesCueGuard(const CTurntableDecoder& engine) const {
    // The settings are read only on this controller's layout; elsewhere nothing is asked of the GUI.
    if (!LayoutModeIs(kVCI300Mode) || !IsButtonOn(u"VCI Play/Cue Use Shift Button")) return true;
    if (IsButtonOn(u"Shift A Modifier") || IsButtonOn(u"Shift B Modifier")) return true;
    if ((gModifierFlags & kModifierShift) != 0 || engine.mCueHeld.load(std::memory_order_relaxed)) return true;
    PostStatusTextForMs(true, u"VCI-300 cue/play use shift option is enabled", kStatusTextMs);
    return false;
}

bool CUserIOPlaybackControls::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const int32_t deck = message->deck_id;
    if (id == kShift) {
        if (deck >= 0 && deck < 4) mShiftHeld[deck].store(message->GetBool(), std::memory_order_relaxed);
        return false;
    }
    if (id == kTouchSeek) return TouchSeek(*message, deck);
    CTurntableDecoder* engine = Engine(deck);
    if (!engine) return true;
    const bool pressed = message->GetBool();
    switch (id) {
        case kPlayPauseNumark2Go2:
            if (pressed) SendUserIOIntMessage(kPlatterTouch2Go2, deck, IsRunning(*engine) ? 1 : 0, message->deck_set);
            return PlayPause(kPlayPause, deck, pressed);
        case kPlayPause:
        case kPlayWithoutBraking:
            // Without a controller's audio device only deck A is heard: the DJ is told why a play
            // on another deck stays silent.
            if (pressed && deck != 0 && !ControllerConnected() && message->deck_set == kDefaultDecks)
                PostStatusTextForMs(true, kOnlyDeckAText, kStatusTextMs);
            return PlayPause(id, deck, pressed);
        case kPlay:
        case kPause:
            if (!pressed) return false;
            engine->SetPlaying(id == kPlay, true, false);
            return true;
        case kCueStutter:
            if (!pressed || !PassesCueGuard(*engine)) return false;
            // The engine plays no empty deck; neither does its cue preview start one.
            if (!HasSong(deck)) return true;
            // From the cue point on, and it keeps playing after the release.
            engine->Cue(true);
            engine->SetPlaying(true, false, false);
            return true;
        case kCue:
        case kCueDenon:
            return Cue(deck, message->GetInt() == 1);
        case kCensor:
            engine->SetTransportButton(0.0, CTurntableDecoder::kCensorButton, message->GetInt() == 1);
            BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
            return true;
        case kReversePlay:
            if (!pressed) return false;
            engine->mVelocity.SetReverse(!engine->mVelocity.mReverse.load(std::memory_order_relaxed));
            engine->RefreshSpeedFromVelocity();
            return true;
        case kReverseMomentary:
            engine->mVelocity.SetReverse(pressed);
            engine->RefreshSpeedFromVelocity();
            return true;
        case kRepeat:
            // The reference keeps the song alive against a load on the GUI thread meanwhile.
            if (CDeck* owner = mDeckManager ? mDeckManager->GetDeck(deck) : nullptr) {
                if (CSongInfo* song = owner->AcquireSong()) {
                    song->mLoopOnLoad = pressed;
                    song->Release();
                }
            }
            return false;
        case kRewind:
        case kFastForward:
            engine->SetTransportButton(0.0,
                                       id == kRewind ? CTurntableDecoder::kRewindButton
                                                     : CTurntableDecoder::kFastForwardButton,
                                       pressed);
            BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
            return true;
        case kSlipPlayMode:
            if (!pressed) return false;
            engine->ToggleSlip();
            return true;
        case kJumpToStart:
            if (!pressed) return false;
            engine->RewindToStart();
            return true;
        default:
            return false;
    }
}

bool CUserIOPlaybackControls::PlayPause(int32_t id, int32_t deck, bool pressed) {
    CTurntableDecoder* engine = Engine(deck);
    if (!engine) return true;
    if (!pressed || !PassesCueGuard(*engine)) return false;
    // A pause by kPlayPause brakes over the brake time; kPlayWithoutBraking stops at once.
    engine->SetPlaying(!IsRunning(*engine), id == kPlayPause, false);
    return true;
}

bool CUserIOPlaybackControls::Cue(int32_t deck, bool pressed) {
    CTurntableDecoder* engine = Engine(deck);
    if (!engine) return true;
    if (!PassesCueGuard(*engine)) return false;
    const bool stopped = IsStopped(*engine);
    if (stopped && !IsNearCue(*engine)) {
        // The next rendered block puts the cue point where the deck stands.
        if (pressed) engine->RequestCueSet();
        return true;
    }
    const bool held = engine->mCueHeld.load(std::memory_order_relaxed);
    if (!pressed && !held) return true;
    // A press on a stopped deck plays from the cue while held; a press on a moving deck, and the
    // release of a held cue, go back to the cue point and pause.
    engine->Cue(pressed && !held && stopped);
    return true;
}

bool CUserIOPlaybackControls::TouchSeek(const UserIO_MessageData& message, int32_t deck) {
    const bool stripController = LayoutModeIs(kDDJS1Mode);
    const double position =
        stripController ? (message.GetInt() - kStripLow) / kStripSpan : static_cast<double>(message.GetValue());
    mTouchSeekPosition.store(static_cast<float>(position), std::memory_order_relaxed);
    if (stripController && IsShiftHeld(deck)) {
        mStripJumpActive.store(true, std::memory_order_relaxed);
        return StripJump(deck, message.deck_set);
    }
    const uint32_t now = platform::MillisecondClock();
    if (mStripJumpActive.exchange(false, std::memory_order_relaxed)) {
        mStripJumpRecent.store(true, std::memory_order_relaxed);
        mStripJumpTime.store(now, std::memory_order_relaxed);
    }
    // A finger that slides on after the shift is let go does not move the deck.
    if (mStripJumpRecent.load(std::memory_order_relaxed)) {
        if (now - mStripJumpTime.load(std::memory_order_relaxed) < kStripJumpQuietMs) return true;
        mStripJumpRecent.store(false, std::memory_order_relaxed);
    }
    CTurntableDecoder* engine = Engine(deck);
    if (!engine) return true;
    if (stripController && mDeckManager->IsDeckLockedWhilePlaying(deck) && !engine->IsPaused()) {
        PostStatusTextForMs(true, u"Lock Playing Deck Engaged : Pause deck to use this function.", kStatusTextMs);
        return true;
    }
    // The hub keeps this id on the GUI thread, where the deck's song changes.
    CSongInfo* song = mDeckManager->GetSong(deck);
    if (!song || !(position >= 0.0 && position <= 1.0)) return true;
    // A seek is a move of its own: a slip shadow starts again from the new place.
    engine->SeekSeconds(position * song->GetLengthMs() / 1000.0, false, true);
    return true;
}

bool CUserIOPlaybackControls::StripJump(int32_t deck, int32_t deckSet) {
    mAlphabetJump->SetStripPosition(mTouchSeekPosition.load(std::memory_order_relaxed));
    if (!mAlphabetJump->IsShiftHeld()) return false;
    return mAlphabetJump->OnStripValue(deck, deckSet);
}

UserIO_MessageData* CUserIOPlaybackControls::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                            int32_t) {
    CTurntableDecoder* engine = Engine(deck);
    CSongInfo* song = mDeckManager ? mDeckManager->GetSong(deck) : nullptr;
    CBufferReader* reader = mDeckManager ? mDeckManager->GetBufferReader(deck) : nullptr;
    if (id == kSongProgress) {
        const double length = song ? song->GetLengthMs() : 0.0;
        const double progress = reader && length > 0.0 ? song->SamplesToMs(reader->GetPlayPosition()) / length : 0.0;
        return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, static_cast<float>(progress), 0);
    }
    int32_t value = 0;
    if (engine) {
        const bool running = IsRunning(*engine);
        const bool nearCue = IsNearCue(*engine);
        const bool censor = engine->mCensor.load(std::memory_order_relaxed);
        const bool reverse = engine->mVelocity.mReverse.load(std::memory_order_relaxed);
        switch (id) {
            case kPlayPause: value = running ? 1 : (song && ControllerConnected() ? 2 : 0); break;
            case kPlay: value = running ? 1 : 0; break;
            case kPause: value = running ? 0 : 1; break;
            case kCueStutter: value = song && ControllerConnected() ? 1 : 0; break;
            case kCue: value = !song ? 0 : (nearCue || !IsStopped(*engine) ? 1 : 2); break;
            case kCueDenon: value = song && nearCue ? 1 : 0; break;
            case kCensor: value = censor ? 1 : 0; break;
            case kReversePlay: value = reverse ? 1 : 0; break;
            case kCensorReverse: value = censor ? 1 : (reverse ? 2 : 0); break;
            case kSlipPlayMode:
                if (engine->IsSlipActive())
                    value = std::fabs(engine->GetSlip().ShadowPosition() - engine->mPlayPosition.load()) >
                                    kSlipApartSeconds
                                ? 2
                                : 1;
                break;
            case kFaderStartEnable: value = engine->mFaderStartEnabled.load(std::memory_order_relaxed) ? 1 : 0; break;
            case kSongEnding:
                if (song && reader)
                    value = song->GetLengthMs() - song->SamplesToMs(reader->GetPlayPosition()) < kSongEndingMs ? 1 : 0;
                break;
            default: return nullptr;
        }
    }
    return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, value, 0);
}
