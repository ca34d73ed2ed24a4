/*
 * Builds the output manager that suits a controller's model and adds what single models need
 * beyond the generic output: start messages, version queries, firmware dialogues and channel
 * handling. Bus messages start an exchange with the unit, and a task then carries it on in short
 * steps without blocking, reporting an urgency of 1 while it has work. An exchange follows one
 * pattern: request a capture of the answer, queue the bytes, note the time, then poll for the
 * captured answer until a timeout or a retry limit. Constructors subscribe to the bus messages and
 * destructors must give back the same list. Two helpers at the top also change the range of the
 * on-screen velocity sliders, which one of the managers keeps in step with its own record.
 */
#include "controllers/MIDIDeviceOutputManagers.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIDisplayManager.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

// Folds the letters A to Z alone, by adding 32 ('A' is 65, 'a' is 97); accented letters must match
// exactly. Comparing the sizes first makes the shared index valid for both strings.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr std::u16string_view kMessage = u"Firmware Update Message";
constexpr std::u16string_view kYes = u"Firmware Update Yes";
constexpr std::u16string_view kNo = u"Firmware Update No";

void Subscribe(CMessageReceiver* receiver, std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) SubscribeInternalMessage(id, receiver);
}

void Unsubscribe(CMessageReceiver* receiver, std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) UnsubscribeInternalMessage(id, receiver);
}

// The side is appended to the name, so 'A' looks for "Velocity Slider A". The result is null
// without a layout, without such an element, or when the element is no slider, and callers must
// test for it.
CGUISlider* VelocitySlider(char side) {
    if (!gLayoutManager) return nullptr;
    const std::u16string name = std::u16string(u"Velocity Slider ") + static_cast<char16_t>(side);
    return dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(name));
}

}  // namespace

std::unique_ptr<CMIDIOutputManager> MakeMIDIOutputManager(int32_t portId, const char16_t* deviceName,
                                                          const ControllerTableRow* row) {
    const std::u16string_view name = deviceName ? deviceName : u"";
    // The two names are tested before the row is looked at, so they win over whatever model the
    // row gives. This one matches in any letter case, the next one exactly.
    if (SameIgnoringCase(name, u"Numark NSFX")) return std::make_unique<CMIDIOutputManagerNS7>(portId, deviceName);
    if (name == u"VFX-1") return std::make_unique<CMIDIOutputManagerVFX>(portId, deviceName);
    const int32_t model = row ? row->modelMessageId : 0;
    switch (model) {
        case kNumarkNS7Mode:
        case kNumarkNK14Mode:
        case kNS6Mode: return std::make_unique<CMIDIOutputManagerNS7>(portId, deviceName);
        case kDenonHCXMode: return std::make_unique<CMIDIOutputManagerHCX>(portId, deviceName);
        case kAHDXMode: return std::make_unique<CMIDIOutputManagerAHDX>(portId, deviceName);
        case kDDJS1Mode: return std::make_unique<CMIDIOutputManagerDDJS1>(portId, deviceName);
        case kNovationTwitchMode: return std::make_unique<CMIDIOutputManagerTwitch>(portId, deviceName);
        default: break;
    }
    // The switch has already taken the models with their own classes. Of the rest, 838 to 878 get
    // the Nuvel manager, apart from the one model excepted here. A unit without a row has model 0
    // and falls to the generic manager.
    if (model == kReloopBeatMixMode || model < 838 || model > 878) return std::make_unique<CMIDIOutputManager>(portId, deviceName);
    return std::make_unique<CMIDIOutputManagerNuvel>(portId, deviceName);
}

// Moves one slider to the next range in the cycle 0.08, 0.16, 0.5 (0.25 when hcx is set) and back
// to 0.08. It returns the new range, which the caller has to store and pass in next time. Without
// a slider the range comes back unchanged, so the record does not run ahead of the screen.
double CycleVelocitySliderRange(CMessageReceiver* sender, char side, double range, bool hcx) {
    CGUISlider* slider = VelocitySlider(side);
    if (!slider) return range;
    // Exact comparison of doubles works here because the range passed in stems from these same
    // literals. Any other value, the widest range included, falls back to 0.08.
    double next = 0.08;
    if (range == 0.08)
        next = 0.16;
    else if (range == 0.16)
        next = hcx ? 0.25 : 0.5;
    // The value is read before the range changes and is then scaled with it, so the knob keeps its
    // place while the speed changes. At 1.04 in a range of 0.08 the knob is halfway up; in 0.16
    // that is 0.04 / 0.08 * 0.16 + 1 = 1.08.
    const double x = slider->GetScaledValue();
    const float value = static_cast<float>((x - 1.0) / range * next + 1.0);
    slider->SetRange(static_cast<float>(1.0 - next), static_cast<float>(1.0 + next));
    PostBusMessage(kVelocitySliderRangeChange, AsArgument(slider), AsArgument(slider));
    slider->SetScaledValue(value);
    // The message carries the address of a local variable, which is valid until this function
    // returns, so a receiver has to copy the value and not keep the pointer.
    if (const int32_t event = slider->GetEventForModifiers(0)) BroadcastMessage(event, AsArgument(&value), AsArgument(sender));
    return next;
}

// Puts both sliders back to 0.08 either way. A caller that records the range must reset its record
// too, or the next cycle would scale the value from the wrong range.
void ResetVelocitySliders(CMessageReceiver*) {
    for (char side : {'A', 'B'}) {
        if (CGUISlider* slider = VelocitySlider(side)) {
            slider->SetRange(0.92f, 1.08f);
            PostBusMessage(kVelocitySliderRangeChange, AsArgument(slider), AsArgument(slider));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Twitch

CMIDIOutputManagerTwitch::CMIDIOutputManagerTwitch(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    Subscribe(this, {kEnterFirmwareUpdateMode, kTwitchClearTouchStrip});
}

CMIDIOutputManagerTwitch::~CMIDIOutputManagerTwitch() {
    Unsubscribe(this, {kEnterFirmwareUpdateMode, kTwitchClearTouchStrip});
}

bool CMIDIOutputManagerTwitch::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kTwitchClearTouchStrip: {
            const uint8_t clear[] = {static_cast<uint8_t>(p == 0 ? 0xB7 : 0xB8), 0x29, 0x00};
            QueueBytes(clear, sizeof clear);
            SendQueued();
            return true;
        }
        case kEnterFirmwareUpdateMode:
            // The text is set before the page is brought up, so the page opens with the right
            // message.
            firmware::SetText(kMessage, u"Audio output will stop while updating the firmware and Twitch will restart");
            BroadcastMessage(kFirmwareUpdateScreen, 1, AsArgument(this));
            return true;
        default: return CMIDIOutputManager::OnMessage(id, p, q);
    }
}

// The start bytes are flushed before the base class activates, so they reach the queue ahead of
// whatever it sends. The version query begins here and is not repeated on a later activation once
// the version is known.
void CMIDIOutputManagerTwitch::Activate() {
    static const uint8_t kStart[] = {0xB7, 0x00, 0x01};
    QueueBytes(kStart, sizeof kStart);
    SendQueued();
    CMIDIOutputManager::Activate();
    if (!mVersionKnown) mQueryRunning.store(true);
}

void CMIDIOutputManagerTwitch::Deactivate() {
    static const uint8_t kStop[] = {0xB7, 0x00, 0x00};
    QueueBytes(kStop, sizeof kStop);
    CMIDIOutputManager::Deactivate();
}

float CMIDIOutputManagerTwitch::GetTaskUrgency(uint32_t) { return mQueryRunning.load() ? 1.0f : 0.0f; }

// Looks for an answer first and only then considers another request, so an answer that came in
// since the last run is not passed over for a resend.
void CMIDIOutputManagerTwitch::RunTask() {
    if (!gMIDIManager || !mQueryRunning.load()) return;
    const std::u16string_view name = mDeviceName;
    if (gMIDIManager->IsSysexCaptured(name)) {
        const MIDIOutRecord reply = gMIDIManager->TakeCapturedSysex(name);
        // A captured message that is not a version answer has been taken and is dropped. The query
        // stays on, and the next run goes on to the timing below.
        if (const std::optional<uint32_t> version = firmware::ParseTwitchVersion(reply)) {
            PostBusMessage(kFirmwareVersionUInt32, static_cast<intptr_t>(*version), AsArgument(this));
            firmware::ShowVersionAnswer(*version < kCurrentVersion);
            mVersionKnown = true;
            mQueryRunning.store(false);
        }
        return;
    }
    const uint32_t now = platform::MillisecondClock();
    // The first request goes at once, as no try has been made. After the last one this same wait
    // still applies, so that request also gets its full interval before the query gives up.
    if (mTries > 0 && now - mLastRequestTime <= kRequestIntervalMs) return;
    if (mTries < kRequestTries) {
        static const uint8_t kRequest[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7};
        // The capture is requested ahead of the bytes, since the unit may answer as soon as they
        // are flushed.
        gMIDIManager->RequestSysexCapture(name);
        QueueBytes(kRequest, sizeof kRequest);
        SendQueued();
        ++mTries;
        mLastRequestTime = now;
        return;
    }
    // A unit that never answered is offered the dialogue; the update waits for the user's Yes.
    mQueryRunning.store(false);
    BroadcastMessage(kEnterFirmwareUpdateMode, 0, AsArgument(this));
}

// ---------------------------------------------------------------------------------------------
// DDJ-S1

CMIDIOutputManagerDDJS1::CMIDIOutputManagerDDJS1(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    gPlatterType.store(1);
    Subscribe(this, {kChangePioneerThruMode, kEnterFirmwareUpdateMode, kGetHardwareState, kMIDIOutCapableControlChanged});
}

CMIDIOutputManagerDDJS1::~CMIDIOutputManagerDDJS1() {
    Unsubscribe(this, {kChangePioneerThruMode, kEnterFirmwareUpdateMode, kGetHardwareState, kMIDIOutCapableControlChanged});
}

bool CMIDIOutputManagerDDJS1::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kChangePioneerThruMode: {
            const uint8_t thru[] = {0x94, 0x70, static_cast<uint8_t>(p != 0 ? 127 : 0)};
            QueueBytes(thru, sizeof thru);
            SendQueued();
            return false;
        }
        case kGetHardwareState:
            // From here the query passes through two phases: pending until the task has flushed
            // the request, then awaiting the reply. Both are timed from mRequestTime, so the time
            // allowed for the reply includes the delay before the flush.
            if (gMIDIManager) gMIDIManager->RequestSysexCapture(u"PIONEER DDJ-S1");
            {
                static const uint8_t kRequest[] = {0xF0, 0x20, 0xF7};
                QueueBytes(kRequest, sizeof kRequest);
            }
            // The flush comes from the task 100 ms later.
            mRequestPending = true;
            mAwaitingReply = true;
            mRequestTime = platform::MillisecondClock();
            return false;
        case kEnterFirmwareUpdateMode:
            firmware::SetText(kMessage, u"Audio output will stop while updating the firmware and the DDJ-S1 will restart");
            BroadcastMessage(kFirmwareUpdateScreen, 1, 0);
            return false;
        default: return CMIDIOutputManager::OnMessage(id, p, q);
    }
}

// Sends the mode message at once and leaves the reconnection to the task, which asks for it after
// a delay; nothing waits here.
void CMIDIOutputManagerDDJS1::PrepareDevice() {
    static const uint8_t kMode[] = {0xF0, 0x18, 0x7F, 0xF7};
    QueueBytes(kMode, sizeof kMode);
    if (gMIDIManager) gMIDIManager->FlushOutputs(true);
    // The time is stored before the flag, because the task reads the time as soon as it sees the
    // flag set.
    mPrepareTime.store(platform::MillisecondClock());
    mReconnectDue.store(true);
}

float CMIDIOutputManagerDDJS1::GetTaskUrgency(uint32_t) {
    // Once the version is known, a reply alone no longer keeps the task due. A further hardware
    // request is then still flushed, but its answer is not waited for.
    return (mReconnectDue.load() || mRequestPending || (mAwaitingReply && !mVersionKnown)) ? 1.0f : 0.0f;
}

// The reconnection is independent of the version query and does not end the run. For the query, a
// run either flushes the request or looks for the reply, not both.
void CMIDIOutputManagerDDJS1::RunTask() {
    const uint32_t now = platform::MillisecondClock();
    if (mReconnectDue.load() && now - mPrepareTime.load() >= kReconnectDelayMs) {
        mReconnectDue.store(false);
        PostBusMessage(kReconnectMidi, 0, AsArgument(this));
    }
    if (mRequestPending) {
        // Returning early keeps the reply from being looked for, and from timing out, before the
        // request has gone out.
        if (now - mRequestTime < kRequestDelayMs) return;
        mRequestPending = false;
        SendQueued();
        return;
    }
    if (!mAwaitingReply || mVersionKnown || !gMIDIManager) return;
    if (!gMIDIManager->IsSysexCaptured(u"PIONEER DDJ-S1")) {
        // The unit answers within moments of the flush; once a second has passed it is reported.
        if (now - mRequestTime > 1000) {
            // Clearing the flag makes this a single report: the task stops polling until another
            // hardware request comes.
            mAwaitingReply = false;
            PostStatusText(u"No firmware version number from DDJ-S1", true, 3000.0f, 0.0f);
        }
        return;
    }
    const MIDIOutRecord reply = gMIDIManager->TakeCapturedSysex(u"PIONEER DDJ-S1");
    // A message that does not parse is dropped without ending the wait, which goes on until a
    // version arrives or the second has passed.
    if (const std::optional<uint32_t> version = firmware::ParseDDJS1Version(reply)) {
        mVersionKnown = true;
        mAwaitingReply = false;
        PostBusMessage(kFirmwareVersionUInt32, static_cast<intptr_t>(*version), AsArgument(this));
        // A unit that has exactly kCurrentVersion counts here as well, unlike in the Twitch
        // manager, whose test is strictly less.
        firmware::ShowVersionAnswer(*version <= kCurrentVersion);
    }
}

// ---------------------------------------------------------------------------------------------
// AHDX

CMIDIOutputManagerAHDX::CMIDIOutputManagerAHDX(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    mOutputRateInterval.store(2);
    mAmount.store(20);
    Subscribe(this, {kEnterFirmwareUpdateMode, kFirmwareUpdateYes, kFirmwareUpdateNo, kMIDIOutCapableControlChanged});
}

CMIDIOutputManagerAHDX::~CMIDIOutputManagerAHDX() {
    Unsubscribe(this, {kEnterFirmwareUpdateMode, kFirmwareUpdateYes, kFirmwareUpdateNo, kMIDIOutCapableControlChanged});
    // The page hears of it on the GUI thread: a manager may go on the hardware thread, which touches
    // no element.
    PostBusMessage(kFirmwareUpdateError, mState >= 1 && mState <= 5 ? 1 : 0, 0);
}

void CMIDIOutputManagerAHDX::Activate() {
    static const uint8_t kStart[] = {0xF0, 0x00, 0x00, 0x1A, 0x0A, 0xF7};
    QueueBytes(kStart, sizeof kStart);
    CMIDIOutputManager::Activate();
}

// Requests the capture before the command is queued and restarts the clock that RunTask measures
// its timeouts against. The parameter has 16 bits: callers that pass half an offset can reach
// offsets up to 131071.
void CMIDIOutputManagerAHDX::SendCommand(uint8_t command, uint16_t parameter) {
    const std::array<uint8_t, 12> bytes = firmware::AHDXCommand(command, parameter);
    if (gMIDIManager) gMIDIManager->RequestSysexCapture(u"Allen&Heath Xone:DX");
    QueueBytes(bytes.data(), bytes.size());
    mCommandTime = platform::MillisecondClock();
}

// State 6 lies outside 1 to 5, so the task is no longer due and a new Yes is accepted. The image
// is released because that Yes loads it again.
void CMIDIOutputManagerAHDX::Fail(const char* reason) {
    mRetries = 0;
    mState = 6;
    mImage.reset();
    if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
    firmware::SetText(kMessage, std::string("The firmware update stopped: ") + reason + ". Click Update to start again.");
    PostBusMessage(kFirmwareUpdateError, 1, AsArgument(this));
}

bool CMIDIOutputManagerAHDX::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kEnterFirmwareUpdateMode:
            firmware::SetText(kMessage, u"Audio output will stop while updating the firmware.");
            BroadcastMessage(kFirmwareUpdateScreen, 1, 0);
            return true;
        case kFirmwareUpdateYes: {
            // States 1 to 5 are a running update, and a second Yes must not swap the image or
            // restart the steps beneath it.
            if (mState >= 1 && mState <= 5) return true;
            // The whole image is read and checked before the unit is asked into its update mode.
            std::string error;
            mImage = firmware::LoadImage(firmware::kModelAHDX, error);
            // The offsets start at kFirstBlock, so an image that ends there or earlier would leave
            // no block to work on.
            if (!mImage || mImage->bytes.size() <= kFirstBlock) {
                if (mImage) error = "the image is shorter than its first block";
                mImage.reset();
                firmware::SetButtonOn(kYes, false);
                firmware::SetText(kMessage, "The firmware update cannot start: " + error + ".");
                return true;
            }
            firmware::SetProgress(0.0f);
            if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, true);
            // The state and the retry count are set before the command that belongs to them, so
            // the task's next run judges the answer as that of state 1.
            mState = 1;
            mRetries = 0;
            SendCommand(6, 0);
            return true;
        }
        case kFirmwareUpdateNo:
            // The message matters only with the button on. During states 1 to 5 the button is
            // merely released and the update goes on; otherwise the setup screen returns and the
            // update output mode is switched off.
            if (!firmware::IsButtonOn(kNo)) return true;
            if (mState < 1 || mState > 5) {
                mState = 0;
                PostBusMessage(kSetupScreen, 1);
                if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
                firmware::SetButtonOn(u"Config Button", true);
            }
            firmware::SetButtonOn(kNo, false);
            return true;
        case kMIDIOutCapableControlChanged:
            // The base class does its work, but its answer is discarded and false is returned in
            // its place.
            CMIDIOutputManager::OnMessage(id, p, q);
            return false;
        default: return CMIDIOutputManager::OnMessage(id, p, q);
    }
}

float CMIDIOutputManagerAHDX::GetTaskUrgency(uint32_t) { return mState >= 1 && mState <= 5 ? 1.0f : 0.0f; }

// Each run takes at most one reply and makes at most one step. A reply resets the retry count and
// moves the state on, while a timeout raises the count and restarts the clock. In the normal
// course 1 and 2 pass once, then 3 and 4 alternate block by block until the image's end leads to
// 0.
void CMIDIOutputManagerAHDX::RunTask() {
    if (mState < 1 || mState > 5 || !gMIDIManager || !mImage) return;
    // The limit is checked at the start of a run, so the last retry also gets its timeout before
    // the update fails.
    if (mRetries > kMaxRetries) {
        firmware::SetButtonOn(kYes, false);
        Fail("the controller stopped answering");
        return;
    }
    const std::u16string_view input = u"Allen&Heath Xone:DX";
    std::optional<MIDIOutRecord> reply;
    if (gMIDIManager->IsSysexCaptured(input)) reply = gMIDIManager->TakeCapturedSysex(input);
    // A zero in the third byte is a refusal in any state, so it is sorted out before the states
    // look at the reply. The length is checked first because a shorter reply has no third byte.
    if (reply && reply->length > 2 && reply->bytes[2] == 0) {
        Fail("the controller refused a step");
        return;
    }
    const uint32_t now = platform::MillisecondClock();
    // Unsigned subtraction gives the right span even when the clock has wrapped since the command.
    const uint32_t waited = now - mCommandTime;
    const uint32_t size = static_cast<uint32_t>(mImage->bytes.size());
    switch (mState) {
        case 1:
            if (reply) {
                mRetries = 0;
                mState = 2;
                SendCommand(5, 0);
            } else if (waited > kReplyTimeoutMs) {
                ++mRetries;
                SendCommand(6, 0);
            }
            break;
        case 2:
            if (reply) {
                mRetries = 0;
                mState = 3;
                mOffset = kFirstBlock;
                // The unit answers again when it is ready for the first block.
                gMIDIManager->RequestSysexCapture(input);
                mCommandTime = now;
            } else if (waited > kEraseTimeoutMs) {
                // This step has its own timeout, apart from the one the other states share; when
                // it expires the same command is sent again.
                ++mRetries;
                SendCommand(5, 0);
            }
            break;
        case 3:
            if (reply) {
                mRetries = 0;
                mState = 4;
                // The parameter is half the offset: an offset of 512 is passed as 256.
                SendCommand(3, static_cast<uint16_t>(mOffset / 2));
            } else if (waited > kReplyTimeoutMs) {
                ++mRetries;
                // No command belongs to this wait, as the unit speaks up by itself. A timeout
                // therefore resends nothing and merely restarts the clock, and the count still
                // leads to failure.
                mCommandTime = now;
            }
            break;
        case 4:
            // In this state the length decides: a reply under 300 bytes counts as a refusal, and a
            // longer one moves the update forward.
            if (reply && reply->length < 300) {
                Fail("the controller refused a block");
            } else if (reply) {
                // Progress is taken before the offset moves on: at offset 250 of 1000 it shows
                // 0.25.
                firmware::SetProgress(static_cast<float>(mOffset) / static_cast<float>(size));
                mOffset += kBlockBytes;
                mRetries = 0;
                // The reply to the block at the image's end finishes the update.
                if (mOffset >= size) {
                    firmware::SetProgress(1.0f);
                    mState = 0;
                    mImage.reset();
                    PostBusMessage(kFirmwareUpdateComplete, 1, 0);
                } else {
                    mState = 3;
                    // SendCommand normally requests the capture and restarts the clock. No command
                    // is sent on the way back to state 3, so both are done here.
                    gMIDIManager->RequestSysexCapture(input);
                    mCommandTime = now;
                }
            } else if (waited > kReplyTimeoutMs) {
                ++mRetries;
                SendCommand(3, static_cast<uint16_t>(mOffset / 2));
            }
            break;
        case 5:
            if (reply) {
                mRetries = 0;
                mState = 0;
                mImage.reset();
                PostBusMessage(kFirmwareUpdateComplete, 1, 0);
            } else if (waited > kReplyTimeoutMs) {
                ++mRetries;
                mCommandTime = now;
            }
            break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// HCX

int32_t CMIDIOutputManagerHCX::UnitNumber() {
    // A missing setting or one outside 1 to 8 gives unit 1. With two channels per unit, 8 units
    // fill the 16 MIDI channels.
    uint32_t unit = 1;
    if (!ReadSettingDword(u"HC4500_Unit", unit) || unit < 1 || unit > 8) unit = 1;
    return static_cast<int32_t>(unit);
}

// The base channel is even, from 0 to 14: unit 3 gets 4 and so uses channel numbers 4 and 5. The
// setting is read once, so a changed unit number takes effect when the manager is built again.
CMIDIOutputManagerHCX::CMIDIOutputManagerHCX(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName), mBaseChannel(2 * (UnitNumber() - 1)) {
    Subscribe(this, {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB, kMIDIOutCapableControlChanged});
}

CMIDIOutputManagerHCX::~CMIDIOutputManagerHCX() {
    Unsubscribe(this, {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB, kMIDIOutCapableControlChanged});
}

void CMIDIOutputManagerHCX::Activate() {
    ResetVelocitySliders(this);
    // The recorded ranges must match the sliders that were just reset, since the next range
    // message scales the value from them.
    mVelocityRange[0] = mVelocityRange[1] = 0.08;
    // For unit 3 the two status bytes are 0xB4 and 0xB5. The base is even, so adding 1 stays
    // within the channel bits.
    const uint8_t start[] = {static_cast<uint8_t>(0xB0 | mBaseChannel), 0x4A, 0x3C,
                             static_cast<uint8_t>(0xB0 | (mBaseChannel + 1)), 0x4A, 0x3C};
    QueueBytes(start, sizeof start);
    SendQueued();
    CMIDIOutputManager::Activate();
}

bool CMIDIOutputManagerHCX::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        // The returned range is stored for the next step of the cycle. The last argument makes the
        // widest range 0.25 here instead of 0.5.
        case kPitchSliderRangeA: mVelocityRange[0] = CycleVelocitySliderRange(this, 'A', mVelocityRange[0], true); return true;
        case kPitchSliderRangeB: mVelocityRange[1] = CycleVelocitySliderRange(this, 'B', mVelocityRange[1], true); return true;
        case k4500RefreshDeckA:
        case k4500RefreshDeckB:
            // With p at 0 every output is marked for sending again; other values are accepted
            // without effect.
            if (p == 0) MarkAllOutputsDirty();
            return true;
        case kMIDIOutCapableControlChanged:
            CMIDIOutputManager::OnMessage(id, p, q);
            return false;
        default: return CMIDIOutputManager::OnMessage(id, p, q);
    }
}

CMIDIOutMessageMap* CMIDIOutputManagerHCX::AddOutputMappingOnChannel(const std::u16string* controlName, int32_t state,
                                                                     MIDIOutRecord record, int32_t minimum, int32_t maximum,
                                                                     int32_t flashingDelay, int32_t updatePeriod,
                                                                     bool smoothing, const UserIO_MessageData* message) {
    // Mappings written for channel numbers 0 and 1 are moved to the unit's pair: 0xB1 becomes 0xB5
    // for unit 3. The OR acts as an addition because the base leaves the lowest bit free. The
    // record is a copy, so the caller's stays as it was, and an empty one has no status byte to
    // change.
    if (record.length > 0) record.bytes[0] = static_cast<uint8_t>(record.bytes[0] | mBaseChannel);
    return AddOutputMapping(controlName, state, record, minimum, maximum, flashingDelay, updatePeriod, smoothing, message);
}

// ---------------------------------------------------------------------------------------------
// VFX

CMIDIOutputManagerVFX::CMIDIOutputManagerVFX(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName) {
    Subscribe(this, {kVFXHardwareState, kMIDIOutCapableControlChanged});
}

CMIDIOutputManagerVFX::~CMIDIOutputManagerVFX() {
    Unsubscribe(this, {kVFXHardwareState, kMIDIOutCapableControlChanged});
    // Posted rather than handled on the spot, as the manager may be destroyed on a thread that
    // must not touch the GUI.
    PostBusMessage(kVFXHardwareConnected, 0, 0);
}

bool CMIDIOutputManagerVFX::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kVFXHardwareState) {
        if (p != 0) RequestVFXIdentity();
        return true;
    }
    return CMIDIOutputManager::OnMessage(id, p, q);
}

// Asks for the identity and arms the checks that RunTask makes. A new request starts the count
// over, and the first check comes one interval after the request.
void CMIDIOutputManagerVFX::RequestVFXIdentity() {
    static const uint8_t kIdentity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    if (gMIDIManager) gMIDIManager->RequestSysexCapture(u"VFX-1");
    QueueBytes(kIdentity, sizeof kIdentity);
    SendQueued();
    mChecksLeft = kIdentityChecks;
    mLastCheck = platform::MillisecondClock();
}

float CMIDIOutputManagerVFX::GetTaskUrgency(uint32_t now) {
    // The task is due only when a check is, so it rests between checks instead of running all the
    // time.
    return mChecksLeft > 0 && now - mLastCheck >= kIdentityCheckMs ? 1.0f : 0.0f;
}

void CMIDIOutputManagerVFX::RunTask() {
    if (mChecksLeft <= 0) return;
    const uint32_t now = platform::MillisecondClock();
    // The interval is tested again here, so a run that comes early does not use up one of the
    // limited checks.
    if (now - mLastCheck < kIdentityCheckMs) return;
    mLastCheck = now;
    --mChecksLeft;
    if (gMIDIManager && gMIDIManager->IsSysexCaptured(u"VFX-1")) {
        mIdentity = gMIDIManager->TakeCapturedSysex(u"VFX-1");
        // An answer ends the checks early. If none comes, they run out and the identity held so
        // far stays unchanged.
        mChecksLeft = 0;
    }
}
