/*
 * Turns button presses into a tempo for the deck's song by way of a small state machine that all
 * the inputs share. A press goes from OnUserIOMessage to DeckTap, which times it against the
 * previous one and keeps a running mean; HalfOrDouble can alter that mean, and Apply writes it to
 * the song. Apply is reached from the confirm input or from Run, which gets its turn once DeckTap
 * has reported enough taps and the control was activated. The sequence changes under a
 * ChangeGuard, so the output poll can tell from the counter that state or tempo may be new.
 */
#include "control/UserIOTapTempoControl.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "audio/TapTempoControl.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <cmath>

namespace {

// The constructor and the destructor pass the same two lists, so an id added here is both
// registered and unregistered.
constexpr int32_t kTapInputIds[] = {kTapTempo,       kHardwareTapTempo, kTapTempoSet,    kTapTempoReset,
                                    kTapTempoCancel, kTapTempoDouble,   kTapTempoHalf,   kTapTempoDeckChange};
constexpr int32_t kTapOutputIds[] = {kTapTempo, kTapTempoBPM, kTapTempoState, kTapTempoRoland};

constexpr const char16_t* kBpmLockedText = u"Error: Cannot edit the bpm, bpm is locked.";
constexpr uint32_t kStatusMs = 3000;
// Must equal the length of mHistory in the class, because the ring index wraps at this value.
constexpr int32_t kHistorySize = 10;
// Doubling stops at this tempo, halving at the lower one.
constexpr double kHighestDoubled = 300.0;
constexpr double kLowestHalved = 30.0;

// The song with a reference the caller releases; null without a deck or song.
CSongInfo* AcquireDeckSong(CDeckManager* manager, int32_t deck) {
    CDeck* d = manager ? manager->GetDeck(deck) : nullptr;
    return d ? d->AcquireSong() : nullptr;
}

}  // namespace

CUserIOTapTempoControl::CUserIOTapTempoControl(int32_t deck, CDeckManager* manager) : mDeck(deck), mManager(manager) {
    SetName(u"Tap tempo");
    SubscribeInternalMessage(kChangedSongDeck, this);
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kTapInputIds, kTapOutputIds);
}

// Deactivate comes last: until the inputs are detached, a tap on another thread can still activate
// the task.
CUserIOTapTempoControl::~CUserIOTapTempoControl() {
    DetachUserIOControl(*this, *this, kTapInputIds, kTapOutputIds);
    UnsubscribeInternalMessage(kChangedSongDeck, this);
    Deactivate();
}

int32_t CUserIOTapTempoControl::GetState() const {
    CLockGuard guard(mLock);
    return mState;
}

double CUserIOTapTempoControl::GetTappedTempo() const {
    CLockGuard guard(mLock);
    return mTappedTempo;
}

// Taps follow the music as heard, so the tempo is divided by the playing speed: 129.6 tapped at
// speed 1.08 gives a song tempo of 120. A speed that is not finite, negative or below
// kSlowestSpeed counts as 1.
double CUserIOTapTempoControl::SpeedDivisor() const {
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    const double speed = decoder ? decoder->GetStableSpeed() : 1.0;
    // A standing deck (or one whose speed is not yet known) would turn the taps into an endless
    // tempo: the taps are then taken as the song's own tempo.
    return std::isfinite(speed) && speed >= kSlowestSpeed ? speed : 1.0;
}

// From idle, the first press only arms the control, the second sets the starting time, and the
// third gives the first interval. With automatic applying on, the third interval, which is the
// fifth press, is the first to return true, and so does each measured tap after it.
bool CUserIOTapTempoControl::DeckTap(uint32_t now) {
    const double divisor = SpeedDivisor();
    bool applying = false;
    {
        ChangeGuard guard(*this);
        gTapTempoDeck = mDeck;
        if (mState == kIdle) {
            mState = kArmed;
            return false;
        }
        if (mState == kArmed) {
            mLastTap = now;
            mState = kFirstBeat;
            mHistoryCount = mRingIndex = mTaps = 0;
            return false;
        }
        // The unsigned difference read as signed stays right when the millisecond clock wraps. Two
        // taps in one millisecond give 0, and taps that reach the lock out of order give a
        // negative value; both are dropped below, before the division by the interval.
        const double interval = static_cast<double>(static_cast<int32_t>(now - mLastTap));
        mLastActivity = now;
        mLastTap = now;
        if (!(interval > 0.0)) return false;
        // Only the first interval chooses the window. Later ones are folded into the same window,
        // so a missed or an extra tap does not move the result to another octave.
        if (mState == kFirstBeat) {
            const TapWindow window = ChooseTapWindow(interval);
            mWindowUpper = window.upper, mWindowLower = window.lower;
        }
        mInterval = FoldTapInterval(interval, {mWindowUpper, mWindowLower});
        mHistory[mRingIndex] = static_cast<float>(60000.0 / mInterval);
        mRingIndex = (mRingIndex + 1) % kHistorySize;
        // mHistoryCount is the number of older values, so the mean covers one more than that: the
        // first interval averages one value, the second two. It stops at 9, from where all ten
        // ring places are summed and the newest value has replaced the oldest. A folded interval
        // of 500 ms enters as 120.
        double sum = 0.0;
        for (int32_t i = 0; i <= mHistoryCount; ++i) sum += mHistory[i];
        mTappedTempo = sum / (mHistoryCount + 1) / divisor;
        if (mHistoryCount < kHistorySize - 1) ++mHistoryCount;
        ++mTaps;
        mState = kMeasured;
        if (mAutoApply && mTaps > 2) {
            mState = kApplying;
            applying = true;
        }
    }
    return applying;
}

void CUserIOTapTempoControl::Cancel() {
    ChangeGuard guard(*this);
    mState = kIdle;
    gTapTempoDeck = -1;
}

// Works on the tapped tempo, or on the song's own when nothing was tapped, so a song can be halved
// or doubled without a tap. 87 doubles to 174, while 300 and above stay as they are; 30 and below
// are not halved. The state goes to measured, which also calls off a pending automatic apply until
// the next tap.
void CUserIOTapTempoControl::HalfOrDouble(bool twice) {
    CSongInfo* song = AcquireDeckSong(mManager, mDeck);
    const double songBpm = song ? song->mTempo.load() : 0.0;
    // The number is already copied, so the reference is given back before the lock is taken.
    if (song) song->Release();
    ChangeGuard guard(*this);
    const double base = mTappedTempo != 0.0 ? mTappedTempo : songBpm;
    if (twice)
        mHalfDoubleValue = base < kHighestDoubled ? base * 2.0 : base;
    else
        mHalfDoubleValue = base > kLowestHalved ? base * 0.5 : base;
    mTappedTempo = mHalfDoubleValue;
    mState = kMeasured;
}

void CUserIOTapTempoControl::Apply() {
    double tempo = 0.0;
    bool haveValue = false;
    {
        // The result is taken and the sequence ended in one locked step; the song is written and
        // the broadcasts are sent after the lock is released.
        ChangeGuard guard(*this);
        // A halved or doubled value counts as a result even when the history is empty.
        haveValue = mHistoryCount > 0 || mHalfDoubleValue > 0.0;
        tempo = mTappedTempo;
        mState = kIdle;
        mHistoryCount = 0;
        gTapTempoDeck = -1;
    }
    // Only a tempo a song can hold is written: never an endless or negative one.
    if (!haveValue || !std::isfinite(tempo) || !(tempo > 0.0)) return;
    CSongInfo* song = AcquireDeckSong(mManager, mDeck);
    if (!song) return;
    song->SetTempo(tempo);
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
    // The message carries the bare song pointer, so the reference must last until the broadcasts
    // have returned.
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    BroadcastMessage(kUpdateLoopPanel, mDeck, 0);
    BroadcastMessage(kUpdateVisiblePlaylists, 0, 0);
    song->Release();
}

bool CUserIOTapTempoControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    switch (id) {
        case kTapTempo:
        case kHardwareTapTempo: {
            // The sender's own reading of the clock: a tap is timed where it happened.
            const uint32_t now = platform::MillisecondClock();
            CSongInfo* song = AcquireDeckSong(mManager, mDeck);
            const bool locked = song && song->GetBpmLock();
            if (song) song->Release();
            // With a locked BPM the tap is turned away before it can arm or advance the sequence.
            if (locked) {
                PostStatusTextForMs(true, kBpmLockedText, kStatusMs);
                return false;
            }
            mTapHeld = message->GetBool();
            // A release only updates the held flag; the sequence advances on presses, and only
            // with an engine on the deck.
            if (!message->GetBool() || !mManager || !mManager->GetDecoder(mDeck)) return false;
            if (DeckTap(now)) Activate();
            return false;
        }
        case kTapTempoSet:
            Apply();
            return false;
        case kTapTempoReset: {
            ChangeGuard guard(*this);
            // The first reset during a sequence goes back to armed, so the next tap is a first
            // beat again with a new window and an empty history. A second reset, from armed, ends
            // the sequence and frees the tap deck.
            if (mState == kArmed) {
                mState = kIdle;
                gTapTempoDeck = -1;
            } else if (mState != kIdle) {
                mState = kArmed;
            }
            return false;
        }
        case kTapTempoCancel:
            Cancel();
            return false;
        case kTapTempoDouble:
            HalfOrDouble(true);
            return false;
        case kTapTempoHalf:
            HalfOrDouble(false);
            return false;
        case kTapTempoDeckChange: {
            int32_t next = 0;
            {
                ChangeGuard guard(*this);
                mState = kIdle;
                const int32_t decks = gConnectedDeviceRow.load() ? GetConnectedDeviceDeckCount() : 1;
                // With two decks the tap deck goes from -1 to 0, then 1, then 0 again. Without a
                // connected controller the count is 1, so the result is 0.
                next = gTapTempoDeck + 1;
                if (next >= decks || next < 0) next = 0;
                gTapTempoDeck = next;
            }
            // Sent as a press, which arms the chosen deck if its control is idle. That deck may be
            // this one, whose tap handling takes the same lock, so the lock has to be free by now.
            SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, kDefaultDecks, next, 1, 0), false);
            return false;
        }
        default:
            return false;
    }
}

bool CUserIOTapTempoControl::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    // The sample player's slots announce their songs with the same id and their own manager.
    const auto manager = reinterpret_cast<intptr_t>(static_cast<CVirtualPlayerManager*>(mManager));
    // All three must match, as another player manager can have a slot with the same index.
    if (id != kChangedSongDeck || p != mDeck || q != manager) return false;
    Cancel();
    return true;
}

float CUserIOTapTempoControl::GetUrgency(uint32_t) { return 1.0f; }

void CUserIOTapTempoControl::Run() {
    bool due = false;
    {
        CLockGuard guard(mLock);
        if (mState == kApplying) {
            // The limit is five beats of the tapped tempo: at 120 that is 500 ms times 5, or 2500
            // ms. Until it has passed, Run returns without deactivating and is called again. A new
            // tap moves mLastActivity and so restarts the wait.
            const double silence = static_cast<double>(static_cast<int32_t>(platform::MillisecondClock() - mLastActivity));
            const double limit = mTappedTempo > 0.0 ? 60000.0 / mTappedTempo * kSilentBeats : 0.0;
            if (silence <= limit) return;
            due = true;
        }
    }
    // Apply takes the lock itself, so it is called after the block above has let it go.
    if (due) Apply();
    Deactivate();
}

const std::atomic<uint32_t>* CUserIOTapTempoControl::OutputChangeCount(int32_t id, int32_t) const {
    return id == kTapTempoState || id == kTapTempoBPM ? &mChanges : nullptr;
}

UserIO_MessageData* CUserIOTapTempoControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                           int32_t) {
    // Asked afresh at each poll, since a change of the engine does not move the change count.
    const bool engine = mManager && mManager->GetDecoder(mDeck);
    switch (id) {
        case kTapTempo:
            if (LayoutModeIs(kDenonHCXMode)) return MakeBoolOutput(scratch, id, mTapHeld, deck);
            return MakeBoolOutput(scratch, id, engine, deck);
        case kTapTempoRoland:
            return MakeBoolOutput(scratch, id, mTapHeld && engine, deck);
        case kTapTempoState:
            return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, GetState(), 0);
        case kTapTempoBPM:
            return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, static_cast<float>(GetTappedTempo()), 0);
        default:
            return nullptr;
    }
}
