// CUserIONovationTouchStrip: the touch strip above one deck's pads on the Twitch controller. It turns
// touches, finger positions (0..511), two-finger pinches, relative swipes and signed shuttle
// positions (-256..255) into UserIO messages for its deck, under the ids and scales its owner, the
// deck's CUserIOTwitchControl, sets for the strip's mode; an id of -1 sends nothing. Right after a
// touch it can hold positions back for a window, then send the latest one on every scheduler tick
// while the finger stays and has not pinched. Its outputs give the strip's hardware mode and the
// position of its light.
//
// Threads: the inputs arrive on the sender's thread (MIDI or GUI); the owner writes the
// configuration on its own input thread; the task and the output poll run on the GUI thread. Every
// field two of them share is an atomic.
#pragma once

#include "core/Task.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CDeckManager;
class CUserIOTwitchControl;

class CUserIONovationTouchStrip : public CUserOutputController, public CUserIOMessageReceiver, public CTask {
public:
    // Hardware modes: absolute finger positions (0 and 1), relative movement, a signed shuttle.
    static constexpr int32_t kAbsolute = 0;
    static constexpr int32_t kAbsoluteLit = 1;
    static constexpr int32_t kRelative = 16;
    static constexpr int32_t kShuttle = 33;
    static constexpr int32_t kNone = -1;

    CUserIONovationTouchStrip(int32_t deck, CDeckManager* manager);
    ~CUserIONovationTouchStrip() override;
    CUserIONovationTouchStrip(const CUserIONovationTouchStrip&) = delete;
    CUserIONovationTouchStrip& operator=(const CUserIONovationTouchStrip&) = delete;

    // Never handled: the strip's reports are only read here.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the strip's state and the deck.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

    float GetUrgency(uint32_t) override { return 1.0f; }
    // A held-back position: sent again on each tick, until the finger leaves, pinches or a cancel.
    void Run() override;
    bool Activate() override;

    int32_t GetLastPosition() const { return mLastPosition.load(); }
    bool IsTouched() const { return mTouched.load(); }

    // The configuration the owner writes for its strip mode.
    std::atomic<int32_t> mHardwareMode{kAbsolute};
    std::atomic<int32_t> mTouchId{kNone};
    std::atomic<int32_t> mPositionId{kNone};
    std::atomic<float> mPositionScale{0.0f};
    std::atomic<int32_t> mPinchId{kNone};
    std::atomic<float> mPinchScale{0.0f};
    std::atomic<int32_t> mPinchReleaseId{kNone};
    std::atomic<bool> mSendPositionOnRelease{false};
    std::atomic<bool> mCancelDelayedPosition{false};
    std::atomic<bool> mHoldBackPositions{false};
    std::atomic<uint32_t> mHoldBackMs{250};
    CUserIOTwitchControl* mOwner = nullptr;  // not owned; read for the loop range's light

private:
    void OnTouch(int32_t value);
    void OnPosition(int32_t position);
    void OnPinch(int32_t value);
    void OnJog(int32_t delta);
    void OnShuttle(int32_t raw);
    void SendFloat(int32_t id, float value) const;
    void SendInt(int32_t id, int32_t value) const;
    // The light's position 0..1; false where what it shows is missing.
    bool LightPosition(float& value) const;

    int32_t mDeck;
    CDeckManager* mManager;
    std::atomic<int32_t> mPositionHigh{0};
    std::atomic<int32_t> mShuttleHigh{0};
    std::atomic<int32_t> mLastPosition{0};
    std::atomic<bool> mTouched{false};
    std::atomic<bool> mPinched{false};
    std::atomic<uint32_t> mTouchTime{0};
};
