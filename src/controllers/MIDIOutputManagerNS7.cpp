// The NS7 family's output manager (NS7, NK14, NS6 and the NSFX effects unit); declared with the other
// device output managers.
#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIDeviceOutputManagers.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "platform/Threads.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

constexpr std::u16string_view kMessage = u"Firmware Update Message";
constexpr std::u16string_view kYes = u"Firmware Update Yes";
constexpr std::u16string_view kNo = u"Firmware Update No";

// The constructor subscribes from these lists and the destructor unsubscribes from them, so an id
// added here is balanced on both sides.
constexpr int32_t kCommonIds[] = {kFirmwareUpdateYes, kFirmwareUpdateNo, kEnterFirmwareUpdateMode, kFirmwareUpdateComplete,
                                  kFirmwareUpdateOk, kNS7FirmwareUpdateMode, kMIDIOutCapableControlChanged};
constexpr int32_t kDeckIds[] = {kPitchSliderRangeA, kPitchSliderRangeB, kUpdateLoopPanel};

// The image size the progress of a streamed update is measured against.
double StreamSize(int32_t model) {
    // StepUpdate divides the bytes sent so far by this size, so it sets the scale of the progress
    // bar and not how much is sent.
    if (model == kNumarkNS7Mode) return 148528.0;
    if (model == kNS6Mode) return 156789.0;
    return 198419.0;
}

}  // namespace

// Looks for the effects unit by name before consulting the controller table. A null name is
// treated as empty, and a device without a row gives 0.
int32_t CMIDIOutputManagerNS7::FindNS7Model(const char16_t* deviceName) {
    const std::u16string_view name = deviceName ? deviceName : u"";
    // The name searched for has 11 characters, so other lengths skip the lowercase copy.
    if (name.size() == 11) {
        std::u16string lower(name);
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (lower == u"numark nsfx") return firmware::kModelNSFX;
    }
    const ControllerTableRow* row = FindControllerRowByDeviceName(name);
    return row ? row->modelMessageId : 0;
}

// mModel is set before the body runs, because IsNSFX decides here which ids are subscribed.
CMIDIOutputManagerNS7::CMIDIOutputManagerNS7(int32_t portId, const char16_t* deviceName)
    : CMIDIOutputManager(portId, deviceName), mModel(FindNS7Model(deviceName)) {
    if (IsNSFX()) {
        mDeviceId = 0x76;
    } else if (const ControllerTableRow* row = FindControllerRowByDeviceName(deviceName ? deviceName : u"")) {
        // Just the low byte is kept: 0x1234 would give 0x34. It becomes the sixth byte of the
        // start, stop and update request messages.
        mDeviceId = row->usbProductIdAlt & 0xFF;
    }
    for (int32_t id : kCommonIds) SubscribeInternalMessage(id, this);
    if (!IsNSFX())
        for (int32_t id : kDeckIds) SubscribeInternalMessage(id, this);
    for (int32_t deck : {0, 1}) SubscribeUserIOOutput(kLoopEditMode, this, deck, kDefaultDecks);
    // The unit came back while its update screen shows: it restarted during the update.
    if (firmware::IsUpdateScreenShowing()) {
        firmware::ShowErrorCode(-2);
        PostBusMessage(kFirmwareUpdateError, 1, AsArgument(this));
        // With this set, a Yes is accepted even in state 2, and StartOrResumeUpdate goes on
        // without sending the update request again.
        mResume = true;
    }
}

CMIDIOutputManagerNS7::~CMIDIOutputManagerNS7() {
    for (int32_t deck : {0, 1}) UnsubscribeUserIOOutput(kLoopEditMode, this, deck, kDefaultDecks);
    for (int32_t id : kCommonIds) UnsubscribeInternalMessage(id, this);
    // Must mirror the condition in the constructor, so that exactly the ids subscribed there are
    // taken back.
    if (!IsNSFX())
        for (int32_t id : kDeckIds) UnsubscribeInternalMessage(id, this);
    if (mModel == kNumarkNK14Mode || IsNSFX()) PostBusMessage(kNSFXHardwareConnected, 0, 0);
    // Destroyed in the middle of an update. The 0 is the value that OnMessage handles as a failed
    // update, and this object has already unsubscribed, so the post is left to other receivers.
    if (mUpdateState > 0) PostBusMessage(kFirmwareUpdateComplete, 0, 0);
}

// In the form ShowVersion prints, these are 0x00010005, 0x00000206 and 0x00010108.
uint32_t CMIDIOutputManagerNS7::RequiredVersion() const {
    if (mModel == kNumarkNS7Mode) return 65541;
    if (mModel == kNumarkNK14Mode) return 518;
    return 65800;
}

void CMIDIOutputManagerNS7::ShowVersion(uint32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", version);
    firmware::SetText(u"Firmware Version", text);
    firmware::SetText(u"H8 Firmware Version", u"");
    // A version of 0 is not reported as outdated. For the first model 65540 is, and 65541 is not.
    firmware::ShowVersionAnswer(version > 0 && version < RequiredVersion());
}

void CMIDIOutputManagerNS7::Queue(std::initializer_list<uint8_t> bytes) { QueueBytes(bytes.begin(), bytes.size()); }

// SendQueued is virtual and resolves to this class's flush, so the start delay applies here as
// well.
void CMIDIOutputManagerNS7::QueueAndFlush(std::initializer_list<uint8_t> bytes) {
    Queue(bytes);
    SendQueued();
}

// Opens a start in two stages: the start message goes out now, and FinishActivation does the rest
// from a later flush. No thread sleeps in between.
void CMIDIOutputManagerNS7::Activate() {
    if (!IsNSFX()) ResetVelocitySliders(this);
    mVelocityRange[0] = mVelocityRange[1] = 0.08;
    const uint32_t now = platform::MillisecondClock();
    mSendTime[0] = mSendTime[1] = now;
    // A ratio of 1.0 counts as already sent, so UpdateDisplay sends no pitch for a deck until it
    // leaves normal speed.
    for (double& r : mLastRatio) r = 1.0;
    const uint8_t dd = static_cast<uint8_t>(mDeviceId);
    QueueAndFlush({0xF0, 0x00, 0x01, 0x3F, 0x7F, dd, 0x60, 0x00, 0x01, 0x49, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7});
    // The unit needs a moment after its start message: the rest goes with the first flush 100 ms
    // later, and nothing else goes before it.
    mSuspended.store(true);
    // The due time is stored before the flag, because SendQueued tests the flag first and then
    // trusts the time.
    mStartDue.store(now + kStartPauseMs);
    mStartPending.store(true);
}

// The second stage of the start, run by the first flush after the pause. What it queues after its
// own flush goes out with the base flush that SendQueued makes next.
void CMIDIOutputManagerNS7::FinishActivation() {
    // Cleared before anything is sent, so that a flush from here on does not enter this method
    // again.
    mStartPending.store(false);
    mSuspended.store(false);
    Queue({0xB0, 0x39, 0x00});
    // Named with its class to reach the base flush directly. It sends the queued message and, as
    // the suspension is over, the mappings that waited.
    CMIDIOutputManager::SendQueued();
    if (!IsNSFX())
        for (uint8_t cc : {0x45, 0x4F, 0x44, 0x4E})
            Queue({0xB0, cc, 0x00});
    if (!IsNSFX()) {
        Queue({0xB0, 0x37, 0x01});
        Queue({0xB0, 0x38, 0x01});
    }
    // Marks the mappings dirty again, so the complete set of lamp states follows the messages
    // queued above.
    CMIDIOutputManager::Activate();
    // From here on UpdateDisplay may send motor and pitch messages.
    mActivated.store(true);
    if (!IsNSFX()) Queue({0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00});
    if (mModel == kNS6Mode) {
        // Four control changes packed into one record, the same control on each of the channels 2
        // to 5. UpdateDisplay uses the same status bytes for the four decks.
        Queue({0xB1, 0x3B, 0x01, 0xB2, 0x3B, 0x01, 0xB3, 0x3B, 0x01, 0xB4, 0x3B, 0x01});
        mOnceSent = true;
    }
}

void CMIDIOutputManagerNS7::SendQueued() {
    if (mStartPending.load()) {
        const uint32_t now = platform::MillisecondClock();
        // The signed difference stays right when the millisecond clock wraps past 0.
        if (static_cast<int32_t>(now - mStartDue.load()) < 0) {
            CMIDIOutputManager::SendQueued();  // the raw queue still goes; the mappings wait
            return;
        }
        FinishActivation();
    }
    CMIDIOutputManager::SendQueued();
}

// The order matters: control resets first, then the base class's dark lamps, then the remaining
// resets, and the stop message alone at the end. Each group is flushed before the next is queued.
void CMIDIOutputManagerNS7::Deactivate() {
    // A shutdown during the start pause must not run FinishActivation from the flush below, which
    // would light the unit again.
    mStartPending.store(false);
    mSuspended.store(false);
    for (uint8_t cc : {0x44, 0x4E, 0x34, 0x35, 0x36, 0x39, 0x37, 0x38}) Queue({0xB0, cc, 0x00});
    SendQueued();
    CMIDIOutputManager::Deactivate();
    // Stops UpdateDisplay from queuing further motor or pitch messages.
    mActivated.store(false);
    Queue({0xB0, 0x18, 0x00, 0xB0, 0x2F, 0x00});
    Queue({0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00});
    SendQueued();
    const uint8_t dd = static_cast<uint8_t>(mDeviceId);
    // Differs from the start message in its seventh byte, 0x62 in place of 0x60.
    QueueAndFlush({0xF0, 0x00, 0x01, 0x3F, 0x7F, dd, 0x62, 0x00, 0x01, 0x49, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7});
}

void CMIDIOutputManagerNS7::UpdateDisplay() {
    CMIDIOutputManager::UpdateDisplay();
    // The effects unit has no decks to report, and before FinishActivation the unit is not ready
    // for these messages.
    if (!mActivated.load() || IsNSFX() || !gDeckManager) return;
    const uint32_t now = platform::MillisecondClock();
    if (mModel == kNS6Mode) {
        for (int32_t deck = 0; deck < 4; ++deck) {
            CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
            if (!decoder) continue;
            const double r = std::fabs(decoder->GetPitch());
            // The sign of the pitch is the direction and is dropped here. Ratios of 2 or more are
            // ignored, and an unchanged one is not sent twice.
            if (r >= 2.0 || r == mLastRatio[deck]) continue;
            mLastRatio[deck] = r;
            // A tolerance and not an exact test: 1.00003 counts as centred, 1.0001 does not.
            const uint8_t centre = std::fabs(r - 1.0) < 0.00005 ? 1 : 0;
            // Each deck has its own channel: deck 2 gives the status byte 0xB3.
            Queue({static_cast<uint8_t>(0xB1 + deck), 0x37, centre});
        }
        return;
    }
    for (int32_t deck = 0; deck < 2; ++deck) {
        CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
        if (!decoder) continue;
        // The motor turns while the deck plays with its platter held by the wheel; its direction
        // follows the play direction.
        const bool forward = decoder->GetPitch() >= 0.0;
        const bool motor = !decoder->IsStopped() && decoder->IsPlatterHeld();
        // A change that comes too early is not lost. mMotor keeps its old value, so the difference
        // is seen again on a later call, when the gap has passed.
        if (motor != mMotor[deck] && now - mSendTime[deck] >= kMinSendGapMs) {
            const uint8_t base = deck == 0 ? 0x41 : 0x4B;
            // Deck 0 gives 0x41 to run forward, 0x42 to stop forward, 0x43 to run backward and
            // 0x44 to stop backward; deck 1 counts the same way from 0x4B.
            const uint8_t cc = static_cast<uint8_t>(base + (motor ? 0 : 1) + (forward ? 0 : 2));
            Queue({0xB0, cc, 0x00});
            mMotor[deck] = motor;
            // The pitch part below tests the same time, so the motor message goes first and the
            // pitch waits for a later call.
            mSendTime[deck] = now;
        }
        const double r = std::fabs(decoder->GetPitch());
        if (r < 2.0 && now - mSendTime[deck] >= kMinSendGapMs && r != mLastRatio[deck]) {
            // The deviation from normal speed in steps of 0.01 percent. The clamp keeps it within
            // a signed number of 14 bits, as the two data bytes below carry 7 bits each.
            const int32_t v = std::clamp(static_cast<int32_t>((r - 1.0) * 10000.0), -5190, 5190);
            // A ratio of 1.08 gives 800, which splits into 6 and 32. A ratio of 0.5 gives -5000,
            // which splits into 88 and 120 in two's complement.
            const uint8_t hh = static_cast<uint8_t>((v >> 7) & 0x7F);
            const uint8_t ll = static_cast<uint8_t>(v & 0x7F);
            const uint8_t coarse = deck == 0 ? 0x49 : 0x53;
            const uint8_t fine = deck == 0 ? 0x69 : 0x73;
            // Both halves travel in one record, so nothing from another thread can come between
            // coarse and fine.
            Queue({0xB0, coarse, hh, 0xB0, fine, ll});
            Queue({0xB0, static_cast<uint8_t>(deck == 0 ? 0x37 : 0x38),
                                         static_cast<uint8_t>(std::fabs(r - 1.0) < 0.00005 ? 1 : 0)});
            mLastRatio[deck] = r;
            mSendTime[deck] = now;
        }
    }
}

bool CMIDIOutputManagerNS7::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kPitchSliderRangeA: mVelocityRange[0] = CycleVelocitySliderRange(this, 'A', mVelocityRange[0], false); return true;
        case kPitchSliderRangeB: mVelocityRange[1] = CycleVelocitySliderRange(this, 'B', mVelocityRange[1], false); return true;
        case kEnterFirmwareUpdateMode:
            firmware::SetText(kMessage, u"Audio output will stop while updating the firmware.");
            BroadcastMessage(kFirmwareUpdateScreen, 1, 0);
            return true;
        case kFirmwareUpdateYes:
            // The button serves as a latch: the first message turns it off, so a repeated one
            // finds it off and does nothing.
            if (!firmware::IsButtonOn(kYes)) return true;
            firmware::SetButtonOn(kYes, false);
            // A stream already under way is not restarted, unless the unit came back and waits to
            // resume.
            if (mUpdateState == 2 && !mResume) return true;
            StartOrResumeUpdate();
            return true;
        case kFirmwareUpdateNo:
            if (!firmware::IsButtonOn(kNo)) return true;
            // While a stream is running the No merely releases its button; the screen and the
            // device mode stay as they are.
            if (!(mUpdateState == 2 && !mResume)) {
                PostBusMessage(kSetupScreen, 1);
                if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
            }
            firmware::SetButtonOn(kNo, false);
            return true;
        case kNS7FirmwareUpdateMode: {
            // Remembered because the flag is cleared next and p may be 0. A running task then
            // stays marked as running even though the state has gone back to 0.
            const bool wasRunning = mTaskRunning;
            mTaskRunning = false;
            mUpdateState = static_cast<int32_t>(p);
            // Each change of mode starts the image again from its first byte.
            mStreamed = 0;
            // State 1 is timed by StepUpdate, so the clock starts with it.
            if (p == 1) mStepTime = platform::MillisecondClock();
            if (p == 3) mResume = true;
            if (p > 0 || wasRunning) mTaskRunning = true;
            return true;
        }
        case kFirmwareUpdateComplete:
            if (p != 0) {
                mUpdateState = 0;
                mImage.reset();
                firmware::SetText(u"Firmware Update Message 3",
                                  u"Firmware Update Completed Successfully. Please wait while VOSK reconnects.");
                // The required version is shown without asking the unit, and as it is not below
                // itself it is not reported as outdated.
                ShowVersion(RequiredVersion());
                PostBusMessage(kChangeModeRequest, mModel, AsArgument(this));
                // StepUpdate watches this flag and activates the unit again after about ten
                // seconds, the time it gets to reconnect.
                mCompletionWait = true;
                mTaskRunning = true;
                mStepTime = platform::MillisecondClock();
            } else {
                // State 1, unlike 2, lets a new Yes through to StartOrResumeUpdate.
                mUpdateState = 1;
                firmware::SetText(kMessage, u"An error occurred while updating the firmware.  Do you wish to try again?");
            }
            return true;
        case kFirmwareUpdateOk: PostBusMessage(kMainScreen, 1); return true;
        case kUpdateLoopPanel:
            if (p == 0 || p == 1) UpdateNS7LoopPanel(static_cast<int32_t>(p));
            return true;
        case kMIDIOutCapableControlChanged:
            CMIDIOutputManager::OnMessage(id, p, q);
            return false;
        default: return CMIDIOutputManager::OnMessage(id, p, q);
    }
}

// Prepares the screen and the device mode and asks the unit into its update mode; the streaming
// itself is done step by step in StepUpdate.
void CMIDIOutputManagerNS7::StartOrResumeUpdate() {
    // The NSFX streams an image of ours: it is read and checked whole before the unit is asked into
    // its update mode; a missing or damaged file sends nothing.
    if (IsNSFX() && !mImage) {
        std::string error;
        mImage = firmware::LoadImage(firmware::kModelNSFX, error);
        if (!mImage) {
            firmware::SetText(kMessage, "The firmware update cannot start: " + error + ".");
            return;
        }
    }
    firmware::SetText(kMessage, u"Updating the Firmware.");
    if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, true);
    firmware::SetProgress(0.0f);
    BroadcastMessage(kDisconnectAudio, 0, 0);
    mStreamed = 0;
    mTaskRunning = true;
    // State 1 means the unit was asked and has not answered yet. Another state is kept, so a
    // resumed update goes on where its state says.
    if (mUpdateState == 0) mUpdateState = 1;
    if (mResume) {
        mResume = false;
    } else if (gMIDIManager) {
        const uint8_t dd = static_cast<uint8_t>(mDeviceId);
        const uint8_t request[] = {0xF0, 0x00, 0x01, 0x3F, 0x7F, dd, 0x75, 0x00, 0x01, 0x04, 0x01, 0x0F, 0x0F, 0x0F, 0x00, 0xF7};
        gMIDIManager->QueueBytesToOutput(mDeviceName, request, sizeof request);
    }
    // The waits in StepUpdate are counted from here, after the request has been handed over.
    mStepTime = platform::MillisecondClock();
}

float CMIDIOutputManagerNS7::GetTaskUrgency(uint32_t) {
    return mTaskRunning && (mUpdateState != 0 || mCompletionWait) ? 1.0f : 0.0f;
}

void CMIDIOutputManagerNS7::RunTask() { StepUpdate(platform::MillisecondClock()); }

void CMIDIOutputManagerNS7::StepUpdate(uint32_t now) {
    // This model moves on by itself after five seconds. The others stay in state 1 until a
    // kNS7FirmwareUpdateMode message changes it.
    if (mUpdateState == 1 && mModel == kNS6Mode && now - mStepTime >= 5000) mUpdateState = 2;
    // The test for 3 ms spaces the chunks of a stream. After the step above it is already met, so
    // the same call goes on.
    if (mUpdateState == 2 && now - mStepTime >= 3) {
        if (!IsNSFX()) {
            if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
            if (mModel == kNS6Mode) {
                // The first post puts the state back to 0 and the second runs the completion, so
                // they must stay in this order.
                PostBusMessage(kNS7FirmwareUpdateMode, 0, AsArgument(this));
                PostBusMessage(kFirmwareUpdateComplete, 1, AsArgument(this));
            }
        } else if (mImage && mStreamed < mImage->bytes.size()) {
            // One whole message per step, measured from the current offset. When the offset
            // reaches the end of the image nothing more is sent, and the state waits for the next
            // message about the update.
            const size_t length = firmware::NextNSFXMessage(mImage->bytes, mStreamed);
            if (length == 0) {
                // Checked when the image was read; a chunk that does not end ends the update.
                FailUpdate("the image holds a message that does not end");
                return;
            }
            QueueBytes(mImage->bytes.data() + mStreamed, length);
            mStreamed += length;
            firmware::SetProgress(static_cast<float>(static_cast<double>(mStreamed) / StreamSize(mModel)));
            SendQueued();
            mStepTime = now;
        }
    }
    // Activate runs the complete two-stage start again, since the unit has restarted by now.
    if (mCompletionWait && now - mStepTime > 10000) {
        PostBusMessage(kSetupScreen, 1);
        Activate();
        mCompletionWait = false;
        // A new update may have begun during the wait, and its task must go on.
        if (mUpdateState == 0) mTaskRunning = false;
    }
}

// Puts everything back as before a start. With the image dropped, the next attempt reads and
// checks the file afresh.
void CMIDIOutputManagerNS7::FailUpdate(const std::string& reason) {
    mTaskRunning = false;
    mUpdateState = 0;
    mImage.reset();
    if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
    PostBusMessage(kChangeModeRequest, mModel, AsArgument(this));
    firmware::SetText(kMessage, "The firmware update stopped: " + reason + ". Click Update to start again.");
    PostBusMessage(kFirmwareUpdateError, 1, AsArgument(this));
}

void CMIDIOutputManagerNS7::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kLoopEditMode) return;
    const int32_t deck = message->deck_id;
    if (deck != 0 && deck != 1) return;
    // Just the value 1 turns the edit mode on; other values turn it off.
    mLoopEdit[deck] = message->GetInt() == 1;
    if (gDeckManager)
        if (CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck)) {
            // Both edit modes of the decoder end whenever this value arrives, whether the panel's
            // own edit mode goes on or off.
            decoder->SetLoopInEditMode(false);
            decoder->SetLoopOutEditMode(false);
        }
    UpdateNS7LoopPanel(deck);
}

// Shows one of two faces on the same five buttons: the loop's state in normal mode, or the loop's
// length in edit mode.
void CMIDIOutputManagerNS7::UpdateNS7LoopPanel(int32_t deck) {
    if (!gLayoutManager || !gDeckManager || (deck != 0 && deck != 1)) return;
    const char16_t side = deck == 0 ? u'A' : u'B';
    const std::u16string names[5] = {u"Loop Button %s NS7", u"NS-7 Loop Edit In/One %s", u"NS-7 Loop Edit Out/Two %s",
                                      u"NS-7 Loop Edit Select/Four %s", u"NS-7 Loop Edit Reloop/Eight %s"};
    CGUIButton* buttons[5] = {};
    for (int i = 0; i < 5; ++i) {
        std::u16string name = names[i];
        // Swaps the two characters of the placeholder for one letter, so deck 0 looks for "Loop
        // Button A NS7".
        name.replace(name.find(u"%s"), 2, 1, side);
        buttons[i] = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
        // All the buttons and the decoder are found before one is changed, so a layout lacking
        // some of them is left alone and not half updated.
        if (!buttons[i]) return;
    }
    CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
    if (!decoder) return;
    const bool active = decoder->IsLoopActive();
    const bool defined = decoder->HasLoop();
    // A loop-in point that waits for its loop-out.
    const bool inWaiting = decoder->GetLoopInMs() > -1.0 && !defined;
    buttons[0]->SetOn(active);
    if (!mLoopEdit[deck]) {
        // With just a loop-in point set, In blinks and Out stays dark; once the loop is complete
        // both blink.
        const bool inBlinks = active || defined || inWaiting;
        const bool outBlinks = active || (defined && !inWaiting);
        buttons[1]->SetBlinking(inBlinks);
        // The off state is set only when the button does not blink, so a blinking one is not
        // disturbed on each update.
        if (!inBlinks) buttons[1]->SetOn(false);
        buttons[2]->SetBlinking(outBlinks);
        if (!outBlinks) buttons[2]->SetOn(false);
        for (int i : {3, 4}) {
            buttons[i]->SetBlinking(false);
            buttons[i]->SetOn(false);
        }
        return;
    }
    const double beats = decoder->GetLoopBeats();
    const double lengths[4] = {1.0, 2.0, 4.0, 8.0};
    for (int i = 1; i < 5; ++i) {
        buttons[i]->SetBlinking(false);
        // Buttons 1 to 4 stand for 1, 2, 4 and 8 beats, so a loop of 4 beats lights button 3 alone
        // and one of 16 lights none. The small tolerance absorbs rounding in the computed length.
        buttons[i]->SetOn(std::fabs(beats - lengths[i - 1]) < 1e-6);
    }
}
