// CSlipModeLogic: the slip record of one playback engine. With slip on, the engine keeps a shadow
// position that runs on as if the track had simply kept playing. While the DJ loops, holds the
// platter, reverses, pauses or plays a hot cue, the audible position departs from the shadow; each
// such departure sets a latch, and once every latch has ended the record answers that the engine
// must jump back to the shadow, so that the mix goes on in time. A departure that leaves the deck's
// speed behind (a held platter, a pause, a reverse, a hot cue) latches the speed the shadow keeps
// running at meanwhile.
//
// Threads: the render block (audio thread, under the engine's main lock) keeps the shadow inside a
// loop it started in, advances it and asks for the return. Starting, stopping and re-basing the
// shadow run under the main lock as well: the control threads take it for them, the render and the
// sync tick already hold it. The hot-cue and play-start notes come from the control threads without
// it, and the sync tick reads the shadow to tell the bar phase: every field is a single atomic, so
// that each side sees whole values. It also listens on the bus: a disconnection turns slip off.
#pragma once

#include "core/MessageReceiver.h"

#include <atomic>
#include <cstdint>

class CTurntableDecoder;

class CSlipModeLogic : public CMessageReceiver {
public:
    explicit CSlipModeLogic(CTurntableDecoder& owner);
    ~CSlipModeLogic() override;
    CSlipModeLogic(const CSlipModeLogic&) = delete;
    CSlipModeLogic& operator=(const CSlipModeLogic&) = delete;

    // Leaves the bus; the owner calls it first in its destruction, so that no message reaches the
    // record while the engine around it goes.
    void Detach();
    // kDisconnectedMode (non-zero argument) turns slip off.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    bool IsActive() const { return mActive.load(std::memory_order_relaxed); }
    // The shadow position (s).
    double ShadowPosition() const {
        return mStart.load(std::memory_order_relaxed) + mTravelled.load(std::memory_order_relaxed);
    }
    double GetTravelled() const { return mTravelled.load(std::memory_order_relaxed); }

    // The owner's main lock is held for these.
    // Slip on: the shadow starts at the deck's position and direction.
    void Start();
    // Slip off: the shadow and every latch and note are dropped.
    void Stop();
    // A new song: every latch and note dropped, the shadow started again at the deck's position.
    void Restart();
    // While active: the shadow starts again at the deck's position and direction (after a jump the
    // shadow must follow: a sync phase jump, a touch seek that slip follows, an instant double, the
    // start alignment).
    void Rebase();
    // Render, before the advance: a shadow that started inside the active loop stays inside it.
    void KeepInLoop();
    // Render, after the output: the shadow runs on by `seconds` at the latched speed, else at the
    // block speed; censor plays backwards while the shadow keeps running forward.
    void Advance(double blockSpeed, double seconds);
    // The return decision; true: jump to the shadow now (ReturnDone follows).
    bool ShouldReturn();
    // The deck jumped to the shadow: the departure's latches end.
    void ReturnDone();
    // The sync tick corrects the shadow instead of the deck while the deck is away from it.
    void AddToTravelled(double seconds) { mTravelled.store(GetTravelled() + seconds, std::memory_order_relaxed); }
    // A departure is latched or a return is owed: the deck is away from its shadow.
    bool IsDeparted() const;

    // The deck's loop is active and its position lies within it.
    bool InLoop() const;
    // Keeps the deck's speed for the shadow, once per departure.
    void LatchSpeed();
    // A departure that leaves the deck's speed behind is under way: the platter is held, the deck
    // runs against its direction at the start, or it stopped although it played then.
    bool IsDepartingNow() const;

    // Control threads, while active.
    // A hot cue pressed (the deck stopped or not) or released.
    void NoteHotCue(bool pressed, bool deckStopped);
    // The deck went from paused to playing.
    void NotePlayStarted();

private:
    void ClearLatches();

    CTurntableDecoder& mOwner;
    bool mSubscribed = false;

    std::atomic<bool> mActive{false};
    std::atomic<double> mStart{0.0};      // s
    std::atomic<double> mTravelled{0.0};  // s
    std::atomic<bool> mReverseAtStart{false};
    std::atomic<double> mLatchedSpeed{0.0};
    std::atomic<bool> mLatched{false};
    // Departures under way.
    std::atomic<bool> mDirectionLatch{false};
    std::atomic<bool> mLoopLatch{false};
    std::atomic<bool> mPlatterLatch{false};
    std::atomic<bool> mStartedInLoop{false};
    std::atomic<bool> mPlayStarted{false};
    std::atomic<bool> mHotCueHeld{false};
    std::atomic<bool> mHotCuePressedWhileStopped{false};
    std::atomic<bool> mHotCueReleased{false};
    std::atomic<bool> mReleaseWhileLooping{false};
    std::atomic<bool> mStoppedAtStart{false};
    std::atomic<bool> mReturnNow{false};
};
