// CUserIOPlatterController: the jog wheel (platter) of one deck as controllers send it through the
// UserIO hub: touch, relative, wrapping and shuttle movement in the controller's steps, and the
// touch strip's needle drop. It chooses between scratching (the engine holds the deck and follows
// the wheel), nudging (a short speed change) and scrubbing (scratching four times as far), edits a
// loop point while one is being adjusted, and reports the jog modes and the virtual record's
// position for the controllers' LED rings. A revolution is as many steps as the connected
// controller's row says (5000 before one connects) and moves the audio as PlatterInput says.
//
// Each deck makes one (deck set 0) and deletes it first.
//
// Threads: the inputs arrive on the MIDI or HID thread and reach the engine through PlatterInput;
// the task that ends a scratch 100 ms after the wheel's last movement, the bus and the output poll
// run on the GUI thread. What two of them share is atomic.
#pragma once

#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CDeckManager;
class CTurntableDecoder;

class CUserIOPlatterController : public CUserIOMessageReceiver,
                                 public CUserOutputController,
                                 public CMessageReceiver,
                                 public CTask {
public:
    enum JogMode : int32_t { kScratch = 0, kNudge = 1, kScrub = 2 };
    static constexpr int32_t kDefaultResolution = 5000;
    // A scratch ends this long after the last movement of a released wheel.
    static constexpr uint32_t kScratchEndMs = 100;
    static constexpr uint32_t kShuttlePeriodMs = 100;
    static constexpr double kShuttleSecondsPerRevolution = 25.0;
    static constexpr double kLoopEditMsPerRevolution = 200.0;
    static constexpr double kScrubFactor = 4.0;

    CUserIOPlatterController(int32_t deck, CDeckManager* manager);
    // Unsubscribes (after it no sender is inside a call) and leaves the scheduler.
    ~CUserIOPlatterController() override;
    CUserIOPlatterController(const CUserIOPlatterController&) = delete;
    CUserIOPlatterController& operator=(const CUserIOPlatterController&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck and the control.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // kConnectedMode with a controller row: every field starts afresh with the row's resolution.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    float GetUrgency(uint32_t now) override;
    // Ends a scratch whose wheel was released.
    void Run() override;

    int32_t GetResolution() const { return mResolution.load(); }
    int32_t GetJogMode() const { return mJogMode.load(); }
    bool IsScrubMode() const { return mScrubMode.load(); }
    int32_t GetNudgeMode() const { return mNudgeMode.load(); }
    bool IsScratchStarted() const { return mScratchStarted.load(); }
    // The fraction of a record turn at the play position from the nearest cue point, 0 without a
    // song. GUI thread.
    float PlatterPosition();

private:
    CTurntableDecoder* Decoder() const;
    void UpdateJogMode(CTurntableDecoder& decoder);
    void Touch(bool touched, bool endAtOnce);
    void Move(double steps, bool withoutTouch);
    void ScratchMove(CTurntableDecoder& decoder, double revolutions);
    // Ends a started scratch of an untouched wheel: the deck spins back up from `startFraction`.
    void EndScratch(double rampTime);
    void Shuttle(double steps);
    void StripDrop(float value);
    void Reset();

    const int32_t mDeckIndex;
    CDeckManager* const mManager;
    std::atomic<int32_t> mLastAbsolute{-1};
    std::atomic<uint32_t> mLastMovement{0};
    std::atomic<bool> mScratchStarted{false};
    std::atomic<bool> mTouched{false};
    std::atomic<bool> mScrubMode{false};
    std::atomic<int32_t> mResolution{kDefaultResolution};
    std::atomic<int32_t> mNudgeMode{0};
    std::atomic<int32_t> mJogMode{kScratch};
    std::atomic<double> mShuttleRevolutions{0.0};
    std::atomic<uint32_t> mLastShuttle{0};
};
