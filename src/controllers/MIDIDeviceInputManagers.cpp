/*
 * Builds the input manager that suits a controller's model and gives several models their own
 * treatment of incoming packets before or after the generic mapping sees them. The MIDI input
 * thread leaves results in atomics or posts them. The manager's task then picks up the atomics on
 * the GUI thread, and a pending value raises the task's urgency to 1 so that it runs. Two managers
 * also listen to an output value of the decks and set per-deck modifiers from it, which works once
 * a preset has been loaded. The largest part is a firmware update run as a small state machine, in
 * which the input thread turns the unit's block requests into states and the task answers them.
 */
#include "controllers/MIDIDeviceInputManagers.h"

#include "MessageIds.h"
#include "control/LayerPartnerDeck.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cstring>
#include <string>

namespace {

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

constexpr std::u16string_view kMessage = u"Firmware Update Message";

// The MixDeck Express row's model id.
constexpr int32_t kMixDeckExpressModel = 850;

// The position in the list is the deck number: entry 0 is looked up for deck 0, entry 3 for deck
// 3. Changing the order would move the modifiers to other decks.
const char* const kCueModeNames[4] = {"Set Cue Point Mode A", "Set Cue Point Mode B", "Set Cue Point Mode C",
                                      "Set Cue Point Mode D"};
const char* const kShiftNames[4] = {"Shift A Modifier", "Shift B Modifier", "Shift C Modifier", "Shift D Modifier"};

}  // namespace

// A unit with no row, or with a model not listed here, gets the generic manager. The caller's row
// is read here and not kept.
std::shared_ptr<CMIDIInputManager> MakeMIDIInputManager(int32_t portId, const char16_t* deviceName,
                                                        const ControllerTableRow* row) {
    // A string_view cannot be made from a null pointer, so a missing name is replaced before the
    // comparisons below.
    const std::u16string_view name = deviceName ? deviceName : u"";
    // These two names get model 0, and so the generic manager, whatever model their row gives. The
    // output side treats the same two names differently and gives both a special manager.
    const int32_t model = row && name != u"VFX-1" && name != u"Numark NSFX" ? row->modelMessageId : 0;
    switch (model) {
        case kNumarkNS7Mode:
        case kNumarkNK14Mode:
        case kNS6Mode: return std::make_shared<CMIDIInputManagerNS7>(portId, deviceName);
        case kDenonHCXMode: return std::make_shared<CMIDIInputManagerHCX>(portId, deviceName);
        case kAHDXMode: return std::make_shared<CMIDIInputManagerAHDX>(portId, deviceName);
        case kNovationTwitchMode: return std::make_shared<CMIDIInputManagerTwitch>(portId, deviceName);
        case kMixDeckExpressModel: return std::make_shared<CMIDIInputManagerMixDeckExpress>(portId, deviceName);
        default: return std::make_shared<CMIDIInputManager>(portId, deviceName);
    }
}

// ---------------------------------------------------------------------------------------------
// Modifiers that follow the decks

CMIDIDeckModifierInputManager::CMIDIDeckModifierInputManager(int32_t portId, const char16_t* deviceName,
                                                             const char* const (&names)[4], int32_t outputId)
    : CMIDIInputManager(portId, deviceName), mNames(names), mOutputId(outputId) {}

// The subscription is made by LoadPreset and not by the constructor, so a manager that never
// loaded a preset has nothing to take back. The arguments must match those of the subscribing
// call.
CMIDIDeckModifierInputManager::~CMIDIDeckModifierInputManager() {
    if (mSubscribed.load()) UnsubscribeUserIOOutput(mOutputId, this, -1, kDefaultDecks);
}

bool CMIDIDeckModifierInputManager::LoadPreset(const tinyxml2::XMLDocument& document) {
    const bool loaded = CMIDIInputManager::LoadPreset(document);
    // The names can be resolved only after the base class has read the preset. They are looked up
    // again at each load, because another preset may hold the same modifier at another index.
    for (int32_t deck = 0; deck < 4; ++deck) mModifierIndex[deck].store(FindModifier(mNames[deck]));
    // The exchange returns the old value, so the first load subscribes and later loads do not
    // subscribe a second time. It comes after the lookup so that the first output value already
    // finds the indices in place.
    if (!mSubscribed.exchange(true)) SubscribeUserIOOutput(mOutputId, this, -1, kDefaultDecks);
    return loaded;
}

// There is no range check on the deck here: it indexes an array of four, and the callers in this
// file test for 0 to 3 first.
bool CMIDIDeckModifierInputManager::ModifierState(int32_t deck) { return GetModifierState(mModifierIndex[deck].load()); }

void CMIDIDeckModifierInputManager::SetModifierState(int32_t deck, bool on) {
    // The base method takes a modifier index where this one takes a deck. The class name in front
    // is needed: without it the call would find this method again and recurse without end.
    CMIDIInputManager::SetModifierState(mModifierIndex[deck].load(), on);
}

// ---------------------------------------------------------------------------------------------
// NS7

CMIDIInputManagerNS7::CMIDIInputManagerNS7(int32_t portId, const char16_t* deviceName)
    : CMIDIDeckModifierInputManager(portId, deviceName, kCueModeNames, kCuePointMode) {}

// A manager's posts name it in q only as the sender, which no receiver follows: nothing is cancelled
// when it goes (the scan closes it on the hardware thread, and only the GUI thread may touch the
// posting queue's records).
CMIDIInputManagerNS7::~CMIDIInputManagerNS7() = default;

// Error number 0 is a valid one, so the test is for 0 or more, and -1 stands for nothing waiting.
float CMIDIInputManagerNS7::GetUrgency(uint32_t now) {
    return mErrorCode.load() >= 0 ? 1.0f : CMIDIInputManager::GetUrgency(now);
}

void CMIDIInputManagerNS7::Run() {
    CMIDIInputManager::Run();
    // The unit's error number, shown on the GUI thread.
    const int32_t code = mErrorCode.exchange(-1);
    if (code >= 0) firmware::ShowErrorCode(code);
}

// Picks the unit's own control changes out of the packet, then passes the whole packet on to the
// generic mapping, those messages included. A break below ends the search through the packet but
// not the method, so the mapping still gets its turn. While the input is paused the packet is
// dropped altogether.
void CMIDIInputManagerNS7::OnMIDIMessage(const MIDIOutRecord& packet) {
    if (mPaused.load()) return;
    // The loop steps through whole three-byte messages: a packet of 6 bytes holds two, at 0 and 3.
    // System exclusive data and other lengths would be read out of step, so they go straight to
    // the mapping.
    if (packet.length > 0 && packet.bytes[0] != 0xF0 && packet.length % 3 == 0) {
        for (uint32_t at = 0; at < packet.length; at += 3) {
            if (packet.bytes[at] != 0xB0) continue;
            const uint8_t number = packet.bytes[at + 1];
            const uint8_t value = packet.bytes[at + 2];
            if (number == 0x7D) {
                // Bit 2 clear marks one deck, chosen by bit 0, and bit 3 set marks another, chosen
                // by bit 1. A value of 0x0A sets a (bit 2 clear, bit 0 clear) and b (bits 3 and 1
                // set); 0x01 sets b alone; 0x04 sets neither.
                bool a = false, b = false;
                if (!(value & 0x04)) ((value & 0x01) ? b : a) = true;
                if (value & 0x08) ((value & 0x02) ? b : a) = true;
                PostBusMessage(kV7DeckAActive, a ? 1 : 0, AsArgument(this));
                PostBusMessage(kV7DeckBActive, b ? 1 : 0, AsArgument(this));
                break;
            }
            if (number == 0x6E) {
                if (firmware::IsUpdateScreenShowing()) {
                    PostBusMessage(kNS7FirmwareUpdateMode, 0, 0);
                    PostBusMessage(kFirmwareUpdateComplete, 1, 0);
                }
                // Counted where the dropout indicator reads it; this thread writes no element.
                gMIDIDropouts.unmasked.fetch_add(1, std::memory_order_relaxed);
                // The search goes on after this message, so two of them in one packet are counted
                // twice, and a firmware answer behind them is still found.
                continue;
            }
            if (number == 0x6F) {
                if (value == 1 || value == 2) {
                    PostBusMessage(kNS7FirmwareUpdateMode, value, 0);
                } else if (value == 3) {
                    // Value 3 ends the update, so the port leaves its update output mode as well.
                    // Values other than 1, 2 and 3 post nothing, yet still end the search.
                    if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
                    PostBusMessage(kNS7FirmwareUpdateMode, 0, 0);
                    PostBusMessage(kFirmwareUpdateComplete, 1, 0);
                }
                break;
            }
            if (number == 0x70) {
                // Numbers 0 to 14 are accepted. A larger one ends the search without touching a
                // number that still waits to be shown.
                if (value > 14) break;
                // This thread must not touch the GUI, so the number is parked here; GetUrgency
                // then reports the task as due and Run shows it.
                mErrorCode.store(value);
                PostBusMessage(kNS7FirmwareUpdateMode, 3, 0);
                PostBusMessage(kFirmwareUpdateError, 1, AsArgument(this));
            }
        }
    }
    CMIDIInputManager::OnMIDIMessage(packet);
}

void CMIDIInputManagerNS7::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kCuePointMode) return;
    const int32_t deck = message->deck_id;
    // The index is -1 until a preset has been loaded, and a negative one leaves nothing to set.
    // The deck is tested first because it indexes the array.
    if (deck < 0 || deck > 3 || mModifierIndex[deck].load() < 0) return;
    // The modifier mirrors the value: 1 turns it on and any other value turns it off, so a deck
    // leaving the mode clears its own modifier.
    SetModifierState(deck, message->GetInt() == 1);
}

// ---------------------------------------------------------------------------------------------
// AHDX

CMIDIInputManagerAHDX::CMIDIInputManagerAHDX(int32_t portId, const char16_t* deviceName)
    : CMIDIDeckModifierInputManager(portId, deviceName, kShiftNames, kDeckActive) {}

// A version of 0 or more waits to be shown; Run puts -1 back, which ends the urgency.
float CMIDIInputManagerAHDX::GetUrgency(uint32_t now) {
    return mVersion.load() >= 0 ? 1.0f : CMIDIInputManager::GetUrgency(now);
}

void CMIDIInputManagerAHDX::Run() {
    CMIDIInputManager::Run();
    // The version the driver thread read, shown on the GUI thread.
    const int32_t version = mVersion.exchange(-1);
    if (version < 0) return;
    // The two halves are compared as separate numbers, not as a decimal fraction. 0x010A gives
    // major 1 and minor 10, shown as 1.10 and counted as older than 1.11, while 0x010B gives 1.11
    // and is not; 1.9 is older too.
    const int32_t major = version >> 8;
    const int32_t minor = version & 0x7F;
    const std::string text = std::to_string(major) + "." + std::to_string(minor);
    firmware::SetText(u"Firmware Version", text);
    firmware::ShowVersionAnswer(major < 1 || (major == 1 && minor < 11), true);
}

void CMIDIInputManagerAHDX::OnMIDIMessage(const MIDIOutRecord& packet) {
    // Only the first message of the packet is looked at. A newer version overwrites one that Run
    // has not taken yet, so a burst of control changes costs the GUI thread one answer per run and
    // not one per message.
    if (packet.length >= 3 && packet.bytes[0] == 0xB0) mVersion.store((packet.bytes[1] << 8) | packet.bytes[2]);
    CMIDIInputManager::OnMIDIMessage(packet);
}

void CMIDIInputManagerAHDX::OnOutputValue(UserIO_MessageData* message) {
    // A deck going inactive sends 0 and is ignored; the move is done entirely when its partner
    // reports that it became active.
    if (!message || message->userio_event != kDeckActive || message->GetInt() == 0) return;
    const int32_t deck = message->deck_id;
    if (deck < 0 || deck > 3) return;
    const int32_t partner = GetLayerPartnerDeck(deck);
    // All three lookups must succeed before anything changes, otherwise a shift could be cleared
    // on one deck without being set on the other.
    if (partner < 0 || mModifierIndex[deck].load() < 0 || mModifierIndex[partner].load() < 0) return;
    // A shift held while switching decks moves to the deck that becomes active.
    const bool state = ModifierState(deck) || ModifierState(partner);
    // Both modifiers were read before either is written. With shift held on the partner, the state
    // is true: this deck gets it, the partner loses it, and the message below carries 1. With no
    // shift held, it carries 0.
    SetModifierState(deck, state);
    SetModifierState(partner, false);
    auto* shift = NewUserIOIntMessage(kShift, kDefaultDecks, deck, state ? 1 : 0, 0);
    shift->force_update = 1;
    SendUserIOMessage(kShift, shift, false);
}

// ---------------------------------------------------------------------------------------------
// Twitch

CMIDIInputManagerTwitch::CMIDIInputManagerTwitch(int32_t portId, const char16_t* deviceName)
    : CMIDIInputManager(portId, deviceName) {
    SubscribeInternalMessage(kFirmwareUpdateYes, this);
    SubscribeInternalMessage(kFirmwareUpdateNo, this);
}

// What happens to the page depends on how far the update got: a running one leaves it open with an
// error, while a page that is merely showing gives way to the main screen.
CMIDIInputManagerTwitch::~CMIDIInputManagerTwitch() {
    UnsubscribeInternalMessage(kFirmwareUpdateYes, this);
    UnsubscribeInternalMessage(kFirmwareUpdateNo, this);
    if (mRunning.load()) {
        // Unplugged during the update: the page stays, with the error, so that Yes can start again
        // once the unit is back.
        PostBusMessage(kFirmwareUpdateError, 1, 0);
    } else if (firmware::IsUpdateScreenShowing()) {
        PostBusMessage(kMainScreen, 1);
    }
}

// The capture is requested before the bytes are queued, so that a quick answer is not missed. The
// time noted at the end starts the reply timeout that state 1 of the task checks.
void CMIDIInputManagerTwitch::Send(const uint8_t* bytes, size_t length) {
    RequestSysexCapture();
    if (gMIDIManager) gMIDIManager->QueueBytesToOutput(mDeviceName, bytes, length);
    mLastSendTime.store(platform::MillisecondClock());
}

// Six header bytes, one block and the closing F7 make up the message. The initializer sets the
// rest of the array to zero, so a block without an image, or one reaching past its end, goes out
// as zeros.
void CMIDIInputManagerTwitch::SendBlock(uint8_t kind, int32_t block) {
    uint8_t message[6 + firmware::kTwitchBlockBytes + 1] = {0xF0, 0x00, 0x20, 0x29, 0x00, kind};
    if (mImage) {
        const size_t offset = static_cast<size_t>(block) * firmware::kTwitchBlockBytes;
        if (offset + firmware::kTwitchBlockBytes <= mImage->bytes.size())
            std::memcpy(message + 6, mImage->bytes.data() + offset, firmware::kTwitchBlockBytes);
    }
    message[sizeof message - 1] = 0xF7;
    Send(message, sizeof message);
}

// Brings the update back to idle: not running, state 5, no image. Yes accepts a new start from
// there and loads the image afresh.
void CMIDIInputManagerTwitch::Interrupt(const char* reason) {
    mRunning.store(false);
    mState.store(5);
    mImage.reset();
    if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
    // The audio comes back with the controller's mode.
    PostBusMessage(kChangeModeRequest, kNovationTwitchMode, 0);
    firmware::SetText(kMessage, std::string("The firmware update stopped: ") + reason + ". Click Update to start again.");
    PostBusMessage(kFirmwareUpdateError, 1, AsArgument(this));
}

bool CMIDIInputManagerTwitch::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id == kFirmwareUpdateYes) {
        // The button is released first, so it comes up again on every way out of this branch,
        // including a refused start.
        firmware::SetButtonOn(u"Firmware Update Yes", false);
        if (mRunning.load()) return true;
        // The whole image is read and checked before the unit is asked into its update mode.
        std::string error;
        mImage = firmware::LoadImage(firmware::kModelTwitch, error);
        if (!mImage) {
            firmware::SetText(kMessage, "The firmware update cannot start: " + error + ".");
            return true;
        }
        // The input thread reads this plain integer without a lock, but only after it has seen
        // mRunning true. It must therefore be written before mRunning is set below. The division
        // counts whole blocks.
        mBlockCount = static_cast<int32_t>(mImage->bytes.size() / firmware::kTwitchBlockBytes);
        firmware::SetText(kMessage, u"Updating the Firmware.");
        firmware::SetProgress(0.0f);
        BroadcastMessage(kDisconnectAudio, 0, AsArgument(this));
        // The state is reset before mRunning is set, because the task and the input thread test
        // mRunning first and then act on the state they find.
        mState.store(0);
        mRunning.store(true);
        if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, true);
        return true;
    }
    if (id == kFirmwareUpdateNo) {
        // With the button not on there is nothing to answer. During a running update No merely
        // releases the button: the update goes on and the screen stays.
        if (!firmware::IsButtonOn(u"Firmware Update No")) return true;
        if (!mRunning.load()) PostBusMessage(kSetupScreen, 1);
        firmware::SetButtonOn(u"Firmware Update No", false);
        if (!mRunning.load() && gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
        return true;
    }
    return false;
}

void CMIDIInputManagerTwitch::OnMIDIMessage(const MIDIOutRecord& packet) {
    if (!gMIDIManager) return;
    CMIDIInputManager::OnMIDIMessage(packet);
    // A request counts only in state 1, when the task waits for one. A repeated request that
    // arrives while the task still has to send a block is ignored.
    if (!mRunning.load() || mState.load() != 1) return;
    const std::optional<int32_t> block = firmware::ParseTwitchBlockRequest(packet);
    if (!block) return;
    // With 100 blocks, a request for 99 leads to state 2 and that block is sent. A request for 100
    // lies past the end and leads to state 3, the closing message with block 0. The block is
    // stored before the state, because the task reads it as soon as it sees the state.
    if (*block < mBlockCount) {
        mRequestedBlock.store(*block);
        mState.store(2);
    } else {
        mRequestedBlock.store(0);
        mState.store(3);
    }
}

float CMIDIInputManagerTwitch::GetUrgency(uint32_t now) {
    return mRunning.load() ? 1.0f : CMIDIInputManager::GetUrgency(now);
}

// One step of the update per call: 0 asks the unit into its update mode, 1 waits for a request, 2
// sends the block asked for and returns to 1, 3 sends the closing message, 4 finishes, 5 is idle.
// The input thread moves the state from 1 to 2 or 3; the other steps are taken here.
void CMIDIInputManagerTwitch::Run() {
    CMIDIInputManager::Run();
    if (!mRunning.load()) return;
    switch (mState.load()) {
        case 0: {
            static const uint8_t kEnter[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x71, 0x0F, 0x5A, 0xF7};
            // The state must be 1 before the bytes go out: the answer arrives on the input thread,
            // perhaps before Send returns, and would be ignored in any other state. State 2 does
            // the same.
            mState.store(1);
            Send(kEnter, sizeof kEnter);
            break;
        }
        case 1:
            if (platform::MillisecondClock() - mLastSendTime.load() > kReplyTimeoutMs) Interrupt("the controller stopped answering");
            break;
        case 2: {
            const int32_t block = mRequestedBlock.load();
            // Block 25 of 100 shows 0.25. The test keeps an empty image from dividing by zero.
            firmware::SetProgress(mBlockCount > 0 ? static_cast<float>(block) / static_cast<float>(mBlockCount) : 0.0f);
            mState.store(1);
            SendBlock(0x72, block);
            break;
        }
        case 3:
            firmware::SetProgress(1.0f);
            // No answer to the closing message is awaited: the next run finds state 4 and
            // finishes.
            mState.store(4);
            SendBlock(0x73, mRequestedBlock.load());
            break;
        case 4:
            mRunning.store(false);
            mState.store(5);
            mImage.reset();
            if (gMIDIManager) gMIDIManager->SetDeviceOutputMode(mDeviceName, false);
            PostStatusText(u"Firmware upgrade successful. Your controller will restart.", true, 3000.0f, 0.0f);
            PostBusMessage(kMainScreen, 1);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// HCX and MixDeck Express

void CMIDIInputManagerHCX::OnMIDIMessage(const MIDIOutRecord& packet) {
    if (packet.length == 0 || packet.bytes[0] == 0xF0 || packet.length % 3 != 0) {
        CMIDIInputManager::OnMIDIMessage(packet);
        return;
    }
    // Any HC4500 unit's channels fold onto channels 1 and 2.
    MIDIOutRecord folded = packet;
    // Each unit uses a pair of channels that starts on an even number, so the lowest channel bit
    // tells the two sides apart. Keeping it with the message type turns 0xB4 into 0xB0 and 0xB5
    // into 0xB1. Only status bytes, at every third position, are changed.
    for (uint32_t at = 0; at < folded.length; at += 3) folded.bytes[at] &= 0xF1;
    CMIDIInputManager::OnMIDIMessage(folded);
}

// The silence is counted from construction, so a first message soon after connecting does not
// cause a refresh.
CMIDIInputManagerMixDeckExpress::CMIDIInputManagerMixDeckExpress(int32_t portId, const char16_t* deviceName)
    : CMIDIInputManager(portId, deviceName), mLastMessageTime(platform::MillisecondClock()) {}

void CMIDIInputManagerMixDeckExpress::OnMIDIMessage(const MIDIOutRecord& packet) {
    CMIDIInputManager::OnMIDIMessage(packet);
    // The difference below is unsigned and stays right when the clock wraps past its 32 bits. The
    // exchange notes the new time in the same step, so one silence gives one refresh.
    const uint32_t now = platform::MillisecondClock();
    // The unit may have restarted during a silence: its display is written again.
    if (now - mLastMessageTime.exchange(now) > kSilenceMs)
        QueueUserIOMessage(kNumarkLCDRefresh, NewUserIOIntMessage(kNumarkLCDRefresh, kDefaultDecks, -1, 0, 0));
}
