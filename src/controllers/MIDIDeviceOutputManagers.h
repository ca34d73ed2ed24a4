// The output managers of the models that need more than a preset: fixed start and stop messages,
// lamps no preset can express, GUI elements that mirror the controller, and the firmware version
// query and update dialogues.
//
//   CMIDIOutputManagerTwitch   touch strips, start and stop, the version query
//   CMIDIOutputManagerDDJS1    thru mode, the mode switch before the first activation, the version
//   CMIDIOutputManagerNS7      NS7, NK14, NS6 and the NSFX effects unit: start and stop sequences,
//                              platter motors, 14-bit pitch, velocity ranges, the firmware update
//   CMIDIOutputManagerAHDX     start message, fast output, the firmware update
//   CMIDIOutputManagerHCX      the HC4500 unit's base channel, velocity ranges, refreshes
//   CMIDIOutputManagerVFX      the identity request
// MakeMIDIOutputManager picks the class by the row's model id or the device name.
//
// Threads: bus messages and the task steps (GetTaskUrgency, RunTask: run by the MIDI manager's task
// on the GUI thread while due) are the GUI thread's; Activate, Deactivate and PrepareDevice run on
// the hardware I/O thread, UpdateDisplay and SendQueued on the flushing threads. Nothing here waits:
// the pauses of the start sequences and requests are task steps or due times.
#pragma once

#include "controllers/Firmware.h"
#include "controllers/MIDIOutputManager.h"
#include "userio/UserOutputValueReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>

struct ControllerTableRow;
class CGUISlider;

// The device class of the row (null: the device name alone) for an output port of that name.
std::unique_ptr<CMIDIOutputManager> MakeMIDIOutputManager(int32_t portId, const char16_t* deviceName,
                                                          const ControllerTableRow* row);

// The velocity range cycle of the NS7 and HCX: the slider keeps its relative position; returns the
// new range (the old one when the slider is missing).
double CycleVelocitySliderRange(CMessageReceiver* sender, char side, double range, bool hcx);
// The velocity sliders' range back to 8 %.
void ResetVelocitySliders(CMessageReceiver* sender);

class CMIDIOutputManagerTwitch : public CMIDIOutputManager {
public:
    static constexpr uint32_t kRequestIntervalMs = 5000;
    static constexpr int32_t kRequestTries = 5;
    static constexpr uint32_t kCurrentVersion = 32;

    CMIDIOutputManagerTwitch(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerTwitch() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Activate() override;
    void Deactivate() override;
    // The version query, from activation until a version is known or the tries are spent.
    float GetTaskUrgency(uint32_t now) override;
    void RunTask() override;
    bool IsVersionKnown() const { return mVersionKnown; }

private:
    std::atomic<bool> mQueryRunning{false};
    bool mVersionKnown = false;
    int32_t mTries = 0;
    uint32_t mLastRequestTime = 0;
};

class CMIDIOutputManagerDDJS1 : public CMIDIOutputManager {
public:
    static constexpr uint32_t kRequestDelayMs = 100;
    static constexpr uint32_t kReconnectDelayMs = 1000;
    static constexpr uint32_t kCurrentVersion = 99;

    CMIDIOutputManagerDDJS1(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerDDJS1() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Queues the mode switch and flushes every output; the task asks for the reconnection 1000 ms
    // later.
    void PrepareDevice() override;
    float GetTaskUrgency(uint32_t now) override;
    void RunTask() override;

private:
    std::atomic<bool> mReconnectDue{false};
    std::atomic<uint32_t> mPrepareTime{0};
    bool mRequestPending = false;  // a version request waits its 100 ms before the flush
    bool mAwaitingReply = false;
    uint32_t mRequestTime = 0;
    bool mVersionKnown = false;
};

class CMIDIOutputManagerNS7 : public CMIDIOutputManager, public CUserOutputValueReceiver {
public:
    static constexpr uint32_t kStartPauseMs = 100;
    static constexpr uint32_t kMinSendGapMs = 2;

    CMIDIOutputManagerNS7(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerNS7() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The start sysex goes at once; the rest of the start sequence 100 ms later, with the flush.
    void Activate() override;
    void Deactivate() override;
    void SendQueued() override;
    void UpdateDisplay() override;
    void SetDriverChannel(bool on) override { mDriverChannel.store(on); }
    float GetTaskUrgency(uint32_t now) override;
    void RunTask() override;
    // kLoopEditMode of decks A and B: the loop panel's mode. GUI thread.
    void OnOutputValue(UserIO_MessageData* message) override;
    // The five loop buttons of the deck (0 or 1) follow its loop; nothing when one is missing.
    void UpdateNS7LoopPanel(int32_t deck);
    bool IsLoopEditMode(int32_t deck) const { return mLoopEdit[deck]; }

    static int32_t FindNS7Model(const char16_t* deviceName);
    int32_t GetNS7DeviceId() const { return mDeviceId; }
    int32_t Model() const { return mModel; }
    bool IsNSFX() const { return mModel == firmware::kModelNSFX; }
    double VelocityRange(int side) const { return mVelocityRange[side]; }
    int32_t UpdateState() const { return mUpdateState; }
    // The required firmware version of the model.
    uint32_t RequiredVersion() const;
    // "Firmware Version" and the version answer.
    void ShowVersion(uint32_t version);

private:
    void FinishActivation();
    void Queue(std::initializer_list<uint8_t> bytes);
    void QueueAndFlush(std::initializer_list<uint8_t> bytes);
    void StartOrResumeUpdate();
    void FailUpdate(const std::string& reason);
    void StepUpdate(uint32_t now);

    int32_t mModel = 0;
    int32_t mDeviceId = 0;
    std::atomic<bool> mActivated{false};
    std::atomic<bool> mStartPending{false};
    std::atomic<uint32_t> mStartDue{0};
    bool mOnceSent = false;
    double mVelocityRange[2] = {0.08, 0.08};
    bool mMotor[2] = {false, false};
    uint32_t mSendTime[2] = {0, 0};
    double mLastRatio[4] = {1.0, 1.0, 1.0, 1.0};
    bool mLoopEdit[2] = {false, false};
    // Firmware update.
    int32_t mUpdateState = 0;
    bool mResume = false;
    bool mCompletionWait = false;
    bool mTaskRunning = false;
    uint32_t mStepTime = 0;
    size_t mStreamed = 0;
    std::optional<firmware::Image> mImage;
};

class CMIDIOutputManagerAHDX : public CMIDIOutputManager {
public:
    static constexpr uint32_t kReplyTimeoutMs = 2000;
    static constexpr uint32_t kEraseTimeoutMs = 5000;
    static constexpr int32_t kMaxRetries = 5;
    static constexpr uint32_t kFirstBlock = 4096;
    static constexpr uint32_t kBlockBytes = 256;

    CMIDIOutputManagerAHDX(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerAHDX() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Activate() override;
    float GetTaskUrgency(uint32_t now) override;
    void RunTask() override;
    void SendCommand(uint8_t command, uint16_t parameter);
    int32_t UpdateState() const { return mState; }

private:
    void Fail(const char* reason);

    int32_t mState = 0;
    int32_t mRetries = 0;
    uint32_t mOffset = 0;
    uint32_t mCommandTime = 0;
    std::optional<firmware::Image> mImage;
};

class CMIDIOutputManagerHCX : public CMIDIOutputManager {
public:
    CMIDIOutputManagerHCX(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerHCX() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    void Activate() override;
    // AddOutputMapping with the unit's base channel in the status byte.
    CMIDIOutMessageMap* AddOutputMappingOnChannel(const std::u16string* controlName, int32_t state, MIDIOutRecord record,
                                                  int32_t minimum, int32_t maximum, int32_t flashingDelay,
                                                  int32_t updatePeriod, bool smoothing, const UserIO_MessageData* message);
    int32_t BaseChannel() const { return mBaseChannel; }
    double VelocityRange(int side) const { return mVelocityRange[side]; }

    // The HC4500 unit number (1 to 8) of the setting "HC4500_Unit"; 1 when unset or out of range.
    static int32_t UnitNumber();

private:
    double mVelocityRange[2] = {0.08, 0.08};
    int32_t mBaseChannel = 0;
};

class CMIDIOutputManagerVFX : public CMIDIOutputManager {
public:
    static constexpr int32_t kIdentityChecks = 10;
    static constexpr uint32_t kIdentityCheckMs = 100;

    CMIDIOutputManagerVFX(int32_t portId, const char16_t* deviceName);
    ~CMIDIOutputManagerVFX() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Arms the capture, sends the identity request; the task checks for the reply ten times.
    void RequestVFXIdentity();
    float GetTaskUrgency(uint32_t now) override;
    void RunTask() override;
    bool HasIdentity() const { return mIdentity.length != 0; }

private:
    int32_t mChecksLeft = 0;
    uint32_t mLastCheck = 0;
    MIDIOutRecord mIdentity;
};
