/*
 * Turns position, curve and switch messages into one gain per side and hands it to the faders
 * listed on that side. OnUserIOMessage stores the new value in an atomic and calls Update, which
 * computes both gains, swaps them when reversed, applies them and then runs fader start. The bind
 * methods subscribe this object and replay stored values through the same handler, so stored and
 * live input take one path. Each side's list has its own lock, held while the list is walked or
 * changed.
 */
#include "audio/Crossfader.h"

#include "MessageIds.h"
#include "audio/Fader.h"
#include "audio/NativeMixer.h"
#include "core/LayoutMode.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// The layout mode whose hardware has its own crossfader switch: kCrossfaderDisable is ignored.
constexpr int32_t kOwnDisableSwitchLayoutMode = 7;
constexpr float kStatusTextMs = 3000.0f;
constexpr int32_t kFirstDecks = 4;

bool StrictlyInside(float p) { return p > 0.01f && p < 0.99f; }

}  // namespace

CCrossfader::CCrossfader() {
    mDeck = -1;
    mDeckSet = kDefaultDecks;
    mOutputDeckSet = kDefaultDecks;
}

// Undoes the bindings; an id is negative until it is bound, so an unbound position or curve is
// skipped. The faders are not owned, so the lists are only emptied.
CCrossfader::~CCrossfader() {
    if (mPositionId >= 0) {
        UnsubscribeUserIOInput(mPositionId, this, -1, mDeckSet);
        if (mPositionId == kCrossfader) {
            for (int32_t id : {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurveFunction, kCrossFaderCurvePower})
                UnsubscribeUserIOInput(id, this, -1, mDeckSet);
            for (int32_t id : {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurvePower})
                UnregisterUserOutputController(id, this);
        }
    }
    if (mCurveId >= 0) {
        UnsubscribeUserIOInput(mCurveId, this, -1, mDeckSet);
        UnregisterUserOutputController(mCurveId, this);
    }
    UnsubscribeUserIOInput(kFaderStartEnable, this, -1, mDeckSet);
    for (CLinkedContainerList* side : {&mSideA, &mSideB}) {
        CLockGuard guard(side->GetLock());
        side->RemoveAll();
    }
}

// Feeds the stored value to the handler as if it had just arrived, which also runs Update for the
// ids that affect the gains. The shared_ptr keeps the message alive during the call. With nothing
// stored, the members stay as they are.
void CCrossfader::Replay(int32_t id, int32_t deck) {
    if (std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, mDeckSet, 0)) OnUserIOMessage(id, stored.get());
}

void CCrossfader::BindPosition(int32_t id) {
    if (mPositionId >= 0) UnsubscribeUserIOInput(mPositionId, this, -1, mDeckSet);
    // Must be set before the replay: the handler compares each id with mPositionId and would
    // ignore the stored position otherwise.
    mPositionId = id;
    SubscribeUserIOInput(id, this, -1, mDeckSet);
    Replay(id, 0);
    if (id != kCrossfader) return;
    for (int32_t extra : {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurveFunction, kCrossFaderCurvePower})
        SubscribeUserIOInput(extra, this, -1, mDeckSet);
    // The curve function is input only, so it is not registered as an output.
    for (int32_t output : {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurvePower})
        RegisterUserOutputController(output, this, -1, mDeckSet);
    Replay(kCrossfaderReverse, 0);
    Replay(kCrossfaderDisable, 0);
}

// A repeated call first drops the earlier binding, so the curve is not subscribed twice.
void CCrossfader::BindCurve() {
    if (mCurveId >= 0) {
        UnsubscribeUserIOInput(mCurveId, this, -1, mDeckSet);
        UnregisterUserOutputController(mCurveId, this);
    }
    mCurveId = kCrossfaderCurve;
    SubscribeUserIOInput(mCurveId, this, -1, mDeckSet);
    Replay(mCurveId, 0);
    RegisterUserOutputController(mCurveId, this, -1, mDeckSet);
}

// Any side other than 1 counts as A. The two locks are taken one after the other, never together,
// so two moves in opposite directions cannot deadlock; in between, the fader is on neither side.
void CCrossfader::AddFaderToSide(CFader* fader, int32_t side) {
    if (!fader) return;
    CLinkedContainerList& to = side == 1 ? mSideB : mSideA;
    CLinkedContainerList& from = side == 1 ? mSideA : mSideB;
    {
        CLockGuard guard(from.GetLock());
        from.Remove(fader);
    }
    {
        CLockGuard guard(to.GetLock());
        to.PushBack(fader);
    }
    fader->SetGain(side == 1 ? mGainB.load() : mGainA.load());
    // A fader that joins after the enable messages came in takes over the state remembered for its
    // side, so its deck does not have to wait for the next message.
    if (mFaderStartOn && mFaderStartReplay && gDeckManager && fader->mDeck >= 0 && fader->mDeck < gDeckSetSizes[mDeckSet])
        if (CTurntableDecoder* decoder = gDeckManager->GetDecoder(fader->mDeck))
            decoder->mFaderStartEnabled.store(mFaderStartSide[side == 1 ? 1 : 0].load());
}

// Tries both sides, so the caller need not know where the fader is. Its gain is left as it was.
void CCrossfader::RemoveFader(CFader* fader) {
    for (CLinkedContainerList* side : {&mSideA, &mSideB}) {
        CLockGuard guard(side->GetLock());
        side->Remove(fader);
    }
}

int32_t CCrossfader::SideOf(const CFader* fader) {
    if (!fader) return -1;
    {
        CLockGuard guard(mSideA.GetLock());
        if (mSideA.Contains(fader)) return 0;
    }
    CLockGuard guard(mSideB.GetLock());
    return mSideB.Contains(fader) ? 1 : -1;
}

void CCrossfader::SetFaderStart(bool on, bool replay) {
    // Set before the replay, because the handler drops kFaderStartEnable while this is false.
    mFaderStartOn = on;
    mFaderStartReplay = replay;
    if (!on) {
        UnsubscribeUserIOInput(kFaderStartEnable, this, -1, mDeckSet);
        return;
    }
    // For this id the deck number stands for the side: 0 is A, 1 is B.
    if (replay) {
        Replay(kFaderStartEnable, 0);
        Replay(kFaderStartEnable, 1);
    }
    SubscribeUserIOInput(kFaderStartEnable, this, -1, mDeckSet);
}

void CCrossfader::ApplySide(CLinkedContainerList& side, int32_t sideIndex, float gain) {
    bool duck = false;
    {
        CLockGuard guard(side.GetLock());
        if (side.IsEmpty()) return;
        // Only the main crossfader decides what the talk-over can be heard through.
        if (gNativeMixer && mPositionId == kCrossfader) {
            // Comparing with exact zero works because both curves cut negative results off at
            // 0.0f, as the linear one does for side A at position 1.
            const bool closed = gain == 0.0f;
            // The exchange stores the new state and returns the old one in a single step, so each
            // change is noticed by one caller only.
            const bool changed = gNativeMixer->mCrossfaderSideClosed[sideIndex].exchange(closed) != closed;
            duck = changed && gNativeMixer->mRoutedToSide[sideIndex].load() && gNativeMixer->mTalkOverHeld.load();
        }
        // The list hands back untyped pointers; the entries are put in as CFader*, so the cast has
        // to name that type.
        for (void* item = side.First(); item; item = side.Next()) static_cast<CFader*>(item)->SetGain(gain);
    }
    // Outside the side's lock: the mixer takes its graph lock first and the side locks after it.
    if (duck) gNativeMixer->SetTalkOverDucking(true);
}

// Reaches decks 0 to 3 only; faders with a negative or higher deck are passed over. FaderStart
// runs with the side's lock held.
void CCrossfader::FaderStartSide(CLinkedContainerList& side, bool open) {
    if (!gDeckManager) return;
    CLockGuard guard(side.GetLock());
    for (void* item = side.First(); item; item = side.Next()) {
        const int32_t deck = static_cast<CFader*>(item)->mDeck;
        if (deck < 0 || deck >= kFirstDecks) continue;
        if (CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck)) decoder->FaderStart(open);
    }
}

void CCrossfader::Update() {
    // Each atomic is read once into a local, so both gains come from the same values even if
    // another thread stores new ones meanwhile.
    const float p = mPosition.load();
    const float w = mCurveWidth.load();
    const float e = mCurvePower.load();
    float a = mGainA.load();
    float b = mGainB.load();
    switch (mCurveMode.load()) {
        case kDisabled: {
            const uint32_t now = platform::MillisecondClock();
            // The unsigned difference stays right when the clock wraps: 100 - 4294967196 gives
            // 200. mWarned lets the first warning through even when the clock is still below the
            // interval.
            if ((!mWarned || now - mLastWarning > kWarningIntervalMs) && gStatusBarManager) {
                PostStatusText(u"Warning: Crossfader is disabled.", false, kStatusTextMs, 0.0f);
                mLastWarning = now;
                mWarned = true;
            }
            a = b = 1.0f;
            break;
        }
        case kPowerCurve:
            // The exponent sets how loud the middle is: at p = 0.5 both gains are about 0.1 for e
            // = 3.3333, 0.5 for e = 1 and 0.93 for e = 0.1.
            b = std::clamp(std::pow(p, e), 0.0f, 1.0f);
            a = std::clamp(std::pow(1.0f - p, e), 0.0f, 1.0f);
            break;
        case kLinearCurve:
            // The width is the stretch of travel over which a side fades. With w = 0.5 and p =
            // 0.25, B gets 0.24 / 0.5 = 0.48 and A stays at 1; with w = 1 and p = 0.5 both get
            // 0.49. The smallest width leaves both at 1 in the middle.
            b = std::max(p < w ? (p - 0.01f) / w : 1.0f, 0.0f);
            a = std::max(w > 1.0f - p ? (0.99f - p) / w : 1.0f, 0.0f);
            break;
        default:
            break;  // an unknown curve keeps the gains as they are
    }
    const bool reversed = ReversedUnlocked();
    if (reversed) std::swap(a, b);
    mGainA.store(a);
    mGainB.store(b);
    ApplySide(mSideA, 0, a);
    ApplySide(mSideB, 1, b);

    if (!mFaderStartOn) return;
    const float previous = mPreviousPosition.load();
    // Only a move that touches an end matters: 0.5 to 0.6 does nothing, while 0.005 to 0.5 opens
    // side B.
    if (StrictlyInside(previous) && StrictlyInside(p)) return;
    // These tests use the position, not the swapped gains, so reversal has to exchange them here
    // as well.
    FaderStartSide(mSideA, reversed ? p > 0.01f : p < 0.99f);
    FaderStartSide(mSideB, reversed ? p < 0.99f : p > 0.01f);
}

// Returns true in every case, null included. Branches that affect the gains go on to Update;
// ignored messages and fader start enables return before it.
bool CCrossfader::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return true;
    const float value = message->GetValue();
    if (id == mPositionId) {
        // Saved before the new position is stored, since Update compares the two to see whether an
        // end was left or reached.
        mPreviousPosition.store(mPosition.load());
        mPosition.store(value);
    } else if (id == mCurveId) {
        // Runs downwards: 0 gives 1.0, 0.5 gives 0.5006 and 1 gives 0.0012. For values from 0 to 1
        // the width stays above zero, which Update needs because it divides by it.
        mCurveWidth.store(value * (kWidthAtOne - kWidthAtZero) + kWidthAtZero);
    } else if (id == kCrossfaderReverse) {
        if (mPositionId != kCrossfader) return true;
        // An absolute message sets the state; any other flips it, whatever its value.
        mReversed.store(message->set_absolute ? message->GetBool() : !mReversed.load());
    } else if (id == kCrossfaderDisable) {
        const int32_t layoutMode = CurrentLayoutMode();
        if (mPositionId != kCrossfader || layoutMode == kOwnDisableSwitchLayoutMode) return true;
        mCurveMode.store(message->GetBool() ? kDisabled : kLinearCurve);
    } else if (id == kCrossFaderCurvePower) {
        mCurvePower.store(value * (kPowerAtOne - kPowerAtZero) + kPowerAtZero);
    } else if (id == kCrossFaderCurveFunction) {
        mCurveMode.store(message->GetInt());
    } else if (id == kFaderStartEnable) {
        if (!mFaderStartOn) return true;
        const int32_t side = message->deck_id == 0 ? 0 : 1;
        const bool enabled = message->GetBool();
        // Kept for faders that join this side later, and stored even when there is no deck manager
        // yet.
        mFaderStartSide[side] = enabled ? 1 : 0;
        // The number indexes gDeckSetSizes, so it is held within the table.
        const int32_t deckSet = std::clamp(message->deck_set, 0, kNumDeckSets - 1);
        CLinkedContainerList& list = side == 0 ? mSideA : mSideB;
        if (!gDeckManager) return true;
        CLockGuard guard(list.GetLock());
        for (void* item = list.First(); item; item = list.Next()) {
            const int32_t deck = static_cast<CFader*>(item)->mDeck;
            if (deck < 0 || deck >= gDeckSetSizes[deckSet]) continue;
            if (CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck)) decoder->mFaderStartEnabled.store(enabled ? 1 : 0);
        }
        return true;
    } else {
        return true;
    }
    Update();
    return true;
}

// Undoes the handler's scaling, so a width of 0.5006 is reported as 0.5 again. Reverse reads 0
// while the assignment is locked, and an id without a value gives null.
UserIO_MessageData* CCrossfader::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) {
    if (id == kCrossfaderReverse)
        return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, ReversedUnlocked() ? 1 : 0, property);
    if (id == kCrossfaderDisable)
        return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, mCurveMode.load() == kDisabled ? 1 : 0, property);
    if (id == mCurveId)
        return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck,
                                      (mCurveWidth.load() - kWidthAtZero) / (kWidthAtOne - kWidthAtZero), property);
    if (id == kCrossFaderCurvePower)
        return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck,
                                      (mCurvePower.load() - kPowerAtZero) / (kPowerAtOne - kPowerAtZero), property);
    return nullptr;
}

// Only reverse and the main crossfader's curve set persist; disable and curve power get a name
// without it, and other ids an empty name.
std::u16string CCrossfader::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist) {
    persist = 0;
    if (id == kCrossfaderReverse) {
        persist = 1;
        return std::u16string(kSettingAudioCrossfaderReversed);
    }
    if (id == kCrossfaderDisable) return u"crossfader disable";
    if (id == mCurveId && mPositionId == kCrossfader) {
        persist = 1;
        return std::u16string(kSettingAudioCrossfaderCurve);
    }
    if (id == kCrossFaderCurvePower) return u"crossfader curve power";
    return {};
}

// 1 goes to the two ids whose output is a float message.
int32_t CCrossfader::GetValueKind(int32_t id) { return id == mCurveId || id == kCrossFaderCurvePower ? 1 : 0; }

float CCrossfader::GetDefaultValue(int32_t id) { return id == mCurveId || id == kCrossFaderCurvePower ? 0.5f : 0.0f; }
