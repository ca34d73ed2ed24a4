// CAlphabetJumpManager: a controller's touch strip as a library control while a deck's shift is
// held. A touch inside the strip's working range jumps the library to a place of the alphabet
// (kAlphabetJump, 0 to 1 across the range); a touch that starts at either end rotates the library's
// sort column instead (kPioneerSortRotateRev at the low end, kPioneerSortRotateFwd at the high end),
// once per touch unless the strip rests more than 200 ms between values. It also gives the
// controller's lamps for these three ids: a rotation's direction for a second, the alphabet while
// the shift counts as held.
//
// Owned by the deck playback controls, which store the strip position and call OnStripValue for a
// strip value that arrives while a deck's shift is held.
//
// Threads: the hub runs the handlers on the thread that sends (the MIDI or HID input thread for the
// controller, the GUI thread for the lamps' polls). Every flag and time is an atomic of its own; two
// threads that interleave only change which message goes next and which lamp value is read.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CAlphabetJumpManager : public CUserOutputController, public CUserIOMessageReceiver {
public:
    static constexpr float kLowEnd = 0.005f;
    static constexpr float kHighEnd = 0.99f;
    static constexpr uint32_t kRotateLampMs = 1000;
    // Strip values closer together than this rotate only once.
    static constexpr uint32_t kRotatePauseMs = 200;
    static constexpr int32_t kNoId = 435;

    CAlphabetJumpManager();
    ~CAlphabetJumpManager() override;
    CAlphabetJumpManager(const CAlphabetJumpManager&) = delete;
    CAlphabetJumpManager& operator=(const CAlphabetJumpManager&) = delete;

    // kShift keeps the deck's bit of the shift mask; kTouchSearchStrip the touch of its side (decks A
    // and C, B and D). Always false: other receivers see the message too.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;

    void SetStripPosition(float position) { mPosition.store(position, std::memory_order_relaxed); }
    // The answer of the message it sends; false when it sends none.
    bool OnStripValue(int32_t deck, int32_t deckSet);
    // Held while a touch lasts and any deck's shift is held; after a touch one answer of grace.
    bool IsShiftHeld();

private:
    bool RotateSort(int32_t id, int32_t deckSet, int32_t deck);

    std::atomic<float> mPosition{0.0f};
    std::atomic<bool> mShiftAtPoll{false};
    std::atomic<bool> mTouch[2] = {};
    std::atomic<int32_t> mLastId{kNoId};
    std::atomic<uint32_t> mLastSendTime{0};
    std::atomic<uint32_t> mPollTime{0};
    std::atomic<bool> mShiftLatch{false};
    std::atomic<bool> mTouchBegan{false};
    std::atomic<bool> mRotateArmed{false};
    std::atomic<uint32_t> mShiftMask{0};
};
