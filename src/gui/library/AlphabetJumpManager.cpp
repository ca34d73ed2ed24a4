/*
 * Turns touch strip positions into alphabet jumps or sort rotations and answers the lamp polls for
 * them. Shift and touch messages only update atomics; the owner stores a position with
 * SetStripPosition and then calls OnStripValue, which reads it back and either sends the jump or
 * goes through RotateSort. Both paths leave the id and time of the last action, from which
 * GetOutputValue works out the rotation lamps.
 */
#include "gui/library/AlphabetJumpManager.h"

#include "MessageIds.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

namespace {

constexpr int32_t kInputs[] = {kShift, kTouchSearchStrip};
constexpr int32_t kOutputs[] = {kPioneerSortRotateFwd, kPioneerSortRotateRev, kAlphabetJump};

}  // namespace

CAlphabetJumpManager::CAlphabetJumpManager() {
    for (int32_t id : kInputs) SubscribeUserIOInput(id, this, -1, 0);
    for (int32_t id : kOutputs) RegisterUserOutputController(id, this, -1, 0);
}

// Both kinds of registration were made with this object's pointer, so each must be undone before
// the object goes.
CAlphabetJumpManager::~CAlphabetJumpManager() {
    for (int32_t id : kOutputs) UnregisterUserOutputController(id, this);
    for (int32_t id : kInputs) UnsubscribeUserIOInput(id, this, -1, 0);
}

bool CAlphabetJumpManager::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    // The upper limit keeps the shift by the deck number within the 32 bits of the mask.
    if (!message || message->deck_id < 0 || message->deck_id >= 32) return false;
    const int32_t deck = message->deck_id;
    if (id == kShift) {
        const uint32_t bit = 1u << deck;
        if (message->GetInt() == 1)
            mShiftMask.fetch_or(bit, std::memory_order_relaxed);
        else
            mShiftMask.fetch_and(~bit, std::memory_order_relaxed);
    } else if (id == kTouchSearchStrip) {
        const bool touched = message->GetInt() != 0;
        mTouch[deck % 2].store(touched, std::memory_order_relaxed);
        // The last id is forgotten only when both sides are released, which also puts out a
        // rotation lamp before its second is over.
        if (!mTouch[0].load(std::memory_order_relaxed) && !mTouch[1].load(std::memory_order_relaxed))
            mLastId.store(kNoId, std::memory_order_relaxed);
        mTouchBegan.store(touched, std::memory_order_relaxed);
    }
    return false;
}

// Not a plain query: without a touch it can change mShiftLatch, so an extra caller may alter what
// a later lamp poll answers.
bool CAlphabetJumpManager::IsShiftHeld() {
    const bool anyShift = mShiftMask.load(std::memory_order_relaxed) != 0;
    if (mTouch[0].load(std::memory_order_relaxed) || mTouch[1].load(std::memory_order_relaxed)) return anyShift;
    // Without a touch the held state can only carry on from the last poll, so pressing shift alone
    // does not begin it.
    if (!mShiftAtPoll.load(std::memory_order_relaxed)) return false;
    if (!mShiftLatch.exchange(true, std::memory_order_relaxed)) {
        mShiftLatch.store(anyShift, std::memory_order_relaxed);
        return true;
    }
    return anyShift;
}

UserIO_MessageData* CAlphabetJumpManager::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                         int32_t) {
    const uint32_t now = platform::MillisecondClock();
    mPollTime.store(now, std::memory_order_relaxed);
    const bool held = IsShiftHeld();
    // Stored on a poll of any id, since the next IsShiftHeld without a touch starts from it.
    mShiftAtPoll.store(held, std::memory_order_relaxed);
    int32_t value = 0;
    switch (id) {
        case kPioneerSortRotateFwd:
        case kPioneerSortRotateRev:
            value = mLastId.load(std::memory_order_relaxed) == id &&
                            now - mLastSendTime.load(std::memory_order_relaxed) <= kRotateLampMs
                        ? 1
                        : 0;
            break;
        case kAlphabetJump:
            value = held ? 1 : 0;
            break;
        default:
            return nullptr;
    }
    return InitUserIOIntMessage(scratch, id, 0, deck, value, 0);
}

bool CAlphabetJumpManager::OnStripValue(int32_t deck, int32_t deckSet) {
    const float position = mPosition.load(std::memory_order_relaxed);
    const bool inRange = position >= kLowEnd && position <= kHighEnd;
    // Only a touch that starts at an end rotates; sliding out of the range later does not.
    if (mTouchBegan.exchange(false, std::memory_order_relaxed)) mRotateArmed.store(!inRange, std::memory_order_relaxed);
    if (inRange) {
        const uint32_t now = platform::MillisecondClock();
        mPollTime.store(now, std::memory_order_relaxed);
        // The jump stamps the same time that RotateSort measures its pause from, so a rotation
        // within 200 ms after a jump is held back.
        mLastSendTime.store(now, std::memory_order_relaxed);
        mLastId.store(kAlphabetJump, std::memory_order_relaxed);
        // Scales the working range to 0 to 1: 0.005 gives 0, 0.99 gives 1, and 0.5 gives 0.495 /
        // 0.985, about 0.503.
        return SendUserIOFloatMessage(kAlphabetJump, deck, (position - kLowEnd) / (kHighEnd - kLowEnd), deckSet);
    }
    if (!mRotateArmed.load(std::memory_order_relaxed)) return false;
    return RotateSort(position < kLowEnd ? kPioneerSortRotateRev : kPioneerSortRotateFwd, deckSet, deck);
}

// Takes the deck set before the deck, the reverse of OnStripValue; both are plain integers, so a
// swapped call still compiles.
bool CAlphabetJumpManager::RotateSort(int32_t id, int32_t deckSet, int32_t deck) {
    UserIO_MessageData* deselect = NewUserIOIntMessage(kAlphabetJumpDeselect, deckSet, deck, 1, 0);
    deselect->set_absolute = 0;
    SendUserIOMessage(kAlphabetJumpDeselect, deselect, false);
    const uint32_t now = platform::MillisecondClock();
    // Must be read before the stamp below, which is renewed even when no rotation follows. Values
    // at 1000, 1050 and 1260 ms after a long rest give a rotation, none (50 ms since the last) and
    // a rotation again (210 ms).
    const uint32_t since = now - mLastSendTime.load(std::memory_order_relaxed);
    mPollTime.store(now, std::memory_order_relaxed);
    mLastSendTime.store(now, std::memory_order_relaxed);
    mLastId.store(id, std::memory_order_relaxed);
    SendUserIOIntMessage(kTouchSearchStrip, deck, 1, 0);
    // A held back rotation still answers true, as the deselect and touch messages have gone out.
    if (since <= kRotatePauseMs) return true;
    return SendUserIOIntMessage(id, deck, 1, 0);
}
