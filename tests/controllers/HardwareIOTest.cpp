// The hardware I/O thread and the MIDI manager against in-memory MIDI ports and HID interfaces.
#include "../support/BusSpy.h"
#include "../support/DataFolderScope.h"
#include "../support/FuzzRegression.h"
#include "../support/TestFiles.h"
#include "MIDIRig.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/BuiltInData.h"
#include "core/EmbeddedBlob.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/LayoutManager.h"
#include "platform/Hid.h"
#include "platform/Midi.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kPlatinum = "MixTrack Platinum";
const std::string kPlatinumPath = "usb#vid_15e4&pid_003a#MixTrack Platinum";

// Waits for the condition, delivering posted bus messages meanwhile; false when it still did not
// hold after the hang bound.
bool WaitFor(const std::function<bool()>& condition) {
    return testfiles::WaitUntil(
        [&] {
            DispatchPostedMessages();
            return condition();
        },
        5s, 5ms);
}

// A UserIO receiver that keeps the values it got and when, from any thread.
class ValueReceiver : public CUserIOMessageReceiver {
public:
    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mValues.push_back(message->GetInt());
        mLast = std::chrono::steady_clock::now();
        return true;
    }
    std::vector<int32_t> Values() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mValues;
    }
    std::chrono::steady_clock::time_point Last() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLast;
    }

private:
    std::mutex mMutex;
    std::vector<int32_t> mValues;
    std::chrono::steady_clock::time_point mLast{};
};

class HardwareIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        platform::SetMidiPortsForTesting(&mPorts);
        gMIDIManager = new CMIDIManager();
    }
    void TearDown() override {
        UnsubscribeUserIOInput(kPlay, &mReceiver, 0, kDefaultDecks);
        mHardware.reset();
        delete gMIDIManager;
        gMIDIManager = nullptr;
        platform::SetMidiPortsForTesting(nullptr);
        DiscardPostedMessages();
        DestroyUserIOHub();
        gPlatterType.store(-1);
    }

    void Start() {
        mHardware = std::make_unique<CHardwareIO>(false);
        ASSERT_TRUE(WaitFor([&] { return mHardware->HasScanned(); }));
    }

    // Plugs the device and waits until both its managers exist.
    void PlugController(const std::string& name, const std::string& path) {
        mPorts.Plug(name, path);
        const std::u16string wide(name.begin(), name.end());
        ASSERT_TRUE(WaitFor([&] {
            CLockGuard input(gMIDIManager->mInputLock);
            CLockGuard output(gMIDIManager->mOutputLock);
            return gMIDIManager->FindInputManagerByName(wide) && gMIDIManager->FindOutputManagerByName(wide);
        })) << name;
    }

    // Maps note 0x3B on channel 1 of the device to kPlay of deck A, and listens to it.
    void MapPlayNote(const std::u16string& name) {
        auto* message = new UserIO_IntMessageData();
        message->userio_event = kPlay;
        message->deck_id = 0;
        message->deck_set = kDefaultDecks;
        CLockGuard guard(gMIDIManager->mInputLock);
        gMIDIManager->FindInputManagerByName(name)->MapPlainEntry(0, kMIDINoteOn, 0x3B, message);
        SubscribeUserIOInput(kPlay, &mReceiver, 0, kDefaultDecks);
    }

    platform::MemoryMidiPorts mPorts;
    std::unique_ptr<CHardwareIO> mHardware;
    ValueReceiver mReceiver;
};

TEST_F(HardwareIOTest, APluggedControllerIsOpenedActivatedAndCleanedUpWhenUnplugged) {
    BusSpy spy({kChangeModeRequest, kDisconnectedMode, kMIDIInputDeviceConnected, kMIDIOutputDeviceConnected,
                kMIDIInputDeviceDisconnected, kMIDIOutputDeviceDisconnected});
    Start();
    ASSERT_TRUE(WaitFor([&] { return spy.Count(kDisconnectedMode, 1) > 0; }));  // nothing plugged in

    testing::internal::CaptureStdout();
    mPorts.Plug("USB Keyboard", "usb#vid_1234&pid_5678#USB Keyboard");  // no row: no manager
    PlugController(kPlatinum, kPlatinumPath);
    ASSERT_TRUE(WaitFor([&] { return spy.Count(kChangeModeRequest, 873) == 1; }));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("New MIDI device: MixTrack Platinum\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Keyboard"), std::string::npos) << printed;
    EXPECT_FALSE(mPorts.IsInputOpen("USB Keyboard"));
    EXPECT_EQ(gMIDIManager->CountInputManagers(), 1);
    EXPECT_EQ(spy.Count(kMIDIInputDeviceConnected), 1);
    EXPECT_EQ(spy.Count(kMIDIOutputDeviceConnected), 1);
    EXPECT_EQ(gPlatterType.load(), kPlatterTypeVCI100);
    // Activated once per registration: later scans leave it alone.
    mHardware->mDeviceChangeStamp.store(platform::MillisecondClock());
    std::this_thread::sleep_for(200ms);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kChangeModeRequest, 873), 1);

    // A request to look for MIDI devices again activates the open controller once more.
    mHardware->RequestMidiRediscovery();
    ASSERT_TRUE(WaitFor([&] { return spy.Count(kChangeModeRequest, 873) == 2; }));
    EXPECT_FALSE(mHardware->IsMidiRediscoveryRequested());

    testing::internal::CaptureStdout();
    const int disconnectedBefore = spy.Count(kDisconnectedMode, 1);
    mPorts.Unplug(kPlatinum);
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountOutputManagers() == 0 && gMIDIManager->CountInputManagers() == 0; }));
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Some devices were unplugged, Cleaning up...\n"), std::string::npos) << printed;
    EXPECT_TRUE(WaitFor([&] { return spy.Count(kDisconnectedMode, 1) > disconnectedBefore; }));
    EXPECT_EQ(spy.Count(kMIDIInputDeviceDisconnected), 1);
    EXPECT_EQ(spy.Count(kMIDIOutputDeviceDisconnected), 1);
    EXPECT_FALSE(mPorts.IsInputOpen(kPlatinum));
}

TEST_F(HardwareIOTest, ASixthControllerFindsNoRegistrationAndIsNeverActivated) {
    // Six models with no start-up delay, plugged before the first scan.
    const int rows[] = {0, 1, 4, 7, 9, 11};
    for (int row : rows) {
        const ControllerTableRow& r = gControllerTable[row];
        const std::string name(r.deviceName, r.deviceName + std::char_traits<char16_t>::length(r.deviceName));
        char path[64];
        std::snprintf(path, sizeof path, "usb#vid_%04x&pid_%04x#", r.usbVendorId, r.usbProductId);
        mPorts.Plug(name, path + name);
    }
    BusSpy spy({kChangeModeRequest});
    Start();
    ASSERT_TRUE(WaitFor([&] { return spy.Count(kChangeModeRequest) >= 5; }));
    std::this_thread::sleep_for(200ms);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kChangeModeRequest), 5);
    EXPECT_EQ(gMIDIManager->CountInputManagers(), 6);
}

TEST_F(HardwareIOTest, ActivationSendsTheRowsInitialisationAfterItsDelayAndClockWhenAsked) {
    static const uint8_t kInit[] = {3, 0xB0, 0x7F, 0x7F};
    static const uint8_t* const kInitList[] = {kInit, nullptr};
    const ControllerTableRow rows[] = {{.modelMessageId = kNumarkMixtrackPro4Mode, .usbVendorId = 0x15e4, .usbProductId = 0x003a,
                                        .displayName = u"Test Pad", .deviceName = u"Test Pad", .initMessages = kInitList,
                                        .initDelayMs = 300}};
    SetControllerTableForTesting(rows, 1);
    Start();
    const auto plugged = std::chrono::steady_clock::now();
    PlugController("Test Pad", "usb#vid_15e4&pid_003a#Test Pad");
    ASSERT_TRUE(WaitFor([&] { return !mPorts.Sent("Test Pad").empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - plugged, 300ms);
    EXPECT_EQ(mPorts.Sent("Test Pad"), (std::vector<std::vector<uint8_t>>{{0xB0, 0x7F, 0x7F}}));

    // Clock goes out only while the deck side asks for it: here no deck manager, so none.
    std::shared_ptr<CMIDIClock> clock = gMIDIManager->GetSharedMIDIClock();
    EXPECT_EQ(clock, gMIDIManager->GetSharedMIDIClock());
    clock->Start(120.0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mPorts.Sent("Test Pad").size(), 1u);
    clock->Stop();

    // At exit the row's display switches off, and the outputs go quiet for good.
    gMIDIManager->DeactivateAllMIDIOutputs();
    EXPECT_EQ(mPorts.Sent("Test Pad").back(), (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x7F, 0x02, 0xF7}));
    gMIDIManager->QueueBytesToOutput(u"Test Pad", kInit + 1, 3);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mPorts.Sent("Test Pad").size(), 2u);
    mHardware.reset();
    SetControllerTableForTesting(nullptr, 0);
}

TEST_F(HardwareIOTest, AControllersNotesArriveWhileItsInitialisationWaitsForItsDelay) {
    BusSpy spy({kChangeModeRequest});
    Start();
    const auto plugged = std::chrono::steady_clock::now();  // activation comes after it
    PlugController(kPlatinum, kPlatinumPath);
    ASSERT_TRUE(WaitFor([&] { return spy.Count(kChangeModeRequest, 873) == 1; }));
    MapPlayNote(u"MixTrack Platinum");
    mPorts.Receive(kPlatinum, {0x90, 0x3B, 0x7F});
    mPorts.WaitForDelivery();
    EXPECT_EQ(mReceiver.Values(), std::vector<int32_t>{127});
    EXPECT_TRUE(mPorts.Sent(kPlatinum).empty()) << "the initialisation went out before its delay";

    ASSERT_TRUE(WaitFor([&] { return !mPorts.Sent(kPlatinum).empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - plugged, 2000ms);
    EXPECT_EQ(mPorts.Sent(kPlatinum).front(),
              (std::vector<uint8_t>{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x3A, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7}));
}

TEST_F(HardwareIOTest, HostileSystemExclusiveOverrunsNothingAndLaterNotesArrive) {
    Start();
    PlugController(kPlatinum, kPlatinumPath);
    MapPlayNote(u"MixTrack Platinum");

    // A message in 4-byte pieces arrives once, whole.
    std::vector<uint8_t> sysex = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x3A, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
    gMIDIManager->RequestSysexCapture(u"MixTrack Platinum");
    mPorts.ReceiveInPieces(kPlatinum, sysex, 4);
    mPorts.WaitForDelivery();
    ASSERT_TRUE(gMIDIManager->IsSysexCaptured(u"MixTrack Platinum"));
    const MIDIOutRecord captured = gMIDIManager->TakeCapturedSysex(u"MixTrack Platinum");
    EXPECT_EQ(std::vector<uint8_t>(captured.bytes, captured.bytes + captured.length), sysex);

    // 5000 bytes in pieces, one whole, and one that never ends: each dropped, nothing written past
    // the buffer (the sanitizer watches), and the notes after them still arrive.
    std::vector<uint8_t> huge(5000, 0x11);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    gMIDIManager->RequestSysexCapture(u"MixTrack Platinum");
    mPorts.ReceiveInPieces(kPlatinum, huge, 4);
    mPorts.Receive(kPlatinum, huge);
    mPorts.Receive(kPlatinum, {0x90, 0x3B, 0x7F});
    mPorts.ReceiveInPieces(kPlatinum, std::vector<uint8_t>(600, 0x22), 4);  // no F0 start, no F7 end
    mPorts.Receive(kPlatinum, {0xF0, 0x01, 0x02});                           // no end either
    mPorts.Receive(kPlatinum, {0x80, 0x3B, 0x00});
    mPorts.WaitForDelivery();
    EXPECT_FALSE(gMIDIManager->IsSysexCaptured(u"MixTrack Platinum"));
    EXPECT_GE(mHardware->DroppedSysexMessages(), 2u);
    EXPECT_EQ(mReceiver.Values(), (std::vector<int32_t>{127, 0}));
}

TEST_F(HardwareIOTest, ANoteArrivesWhileTheListLocksAreHeldElsewhere) {
    Start();
    PlugController(kPlatinum, kPlatinumPath);
    MapPlayNote(u"MixTrack Platinum");
    std::atomic<bool> held{false};
    std::chrono::steady_clock::time_point released;
    std::thread holder([&] {
        CLockGuard input(gMIDIManager->mInputLock);
        CLockGuard output(gMIDIManager->mOutputLock);
        held.store(true);
        std::this_thread::sleep_for(500ms);
        released = std::chrono::steady_clock::now();
    });
    while (!held.load()) std::this_thread::yield();
    const auto sent = std::chrono::steady_clock::now();
    mPorts.Receive(kPlatinum, {0x90, 0x3B, 0x40});
    mPorts.WaitForDelivery();
    const auto arrived = mReceiver.Last();
    holder.join();
    ASSERT_EQ(mReceiver.Values(), std::vector<int32_t>{64});
    // It came while the locks were still held: the input path never waited for them.
    EXPECT_LT(arrived, released);
    std::printf("note delivered %lld us after it was received\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(arrived - sent).count()));
}

TEST_F(HardwareIOTest, TheAudioWatchdogAsksOnceForARestart) {
    BusSpy spy({kRestartStream});
    const uint32_t now = platform::MillisecondClock();
    gStreamTiming.startTimeMs = now - 10000;
    gStreamTiming.callbackTimeMs.store(now - 5000);  // the callback stopped coming 5 s ago
    gStreamRestartRequested.store(false);
    gStreamRunning.store(true);
    Start();
    std::this_thread::sleep_for(300ms);
    DispatchPostedMessages();
    gStreamRunning.store(false);
    EXPECT_EQ(spy.Count(kRestartStream), 1);
    gStreamRestartRequested.store(false);
}

TEST_F(HardwareIOTest, HIDCommandsAreAnsweredOrFailAtOnce) {
    Start();
    const uint8_t line[] = {7, 1};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(mHardware->DoHIDCommand(7, line, 2, true), CHardwareIO::kHidNotSent);  // no channel open
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);

    auto device = std::make_unique<platform::MemoryHidDevice>();
    platform::MemoryHidDevice& hid = *device;
    hid.SetReply(7, std::vector<uint8_t>(64, 7));
    mHardware->OpenHIDChannel(std::move(device));
    EXPECT_EQ(mHardware->DoHIDCommand(7, line, 2, true), 0);
    const uint8_t big[] = {128, 0};
    const uint8_t mismatch[] = {6, 0};
    EXPECT_EQ(mHardware->DoHIDCommand(128, big, 2, false), CHardwareIO::kHidNotSent);
    EXPECT_EQ(mHardware->DoHIDCommand(7, mismatch, 2, false), CHardwareIO::kHidNotSent);
    EXPECT_EQ(hid.Written(), (std::vector<std::vector<uint8_t>>{{7, 1}}));
    const uint8_t unanswered[] = {5};
    EXPECT_EQ(mHardware->DoHIDCommand(5, unanswered, 1, true), CHardwareIO::kHidNoReply);
    hid.FailWrites(true);
    EXPECT_EQ(mHardware->DoHIDCommand(7, line, 2, false), CHardwareIO::kHidWriteFailed);
}

// The inputs that once broke the input assembly, fed as the fuzz target feeds them: a header byte
// per piece (top bit: a short message, else long data; low bits: the length 1 to 64), then its bytes.
TEST_F(HardwareIOTest, FuzzRegressionInputsPassTheInputAssembly) {
    Start();
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("MidiInput")) {
        SCOPED_TRACE(name);
        CMIDIInputManager manager(1, u"Fuzz Pad");
        manager.RequestSysexCapture();
        for (size_t at = 0; at < bytes.size();) {
            const uint8_t header = bytes[at++];
            const size_t length = std::min<size_t>((header & 63u) + 1u, bytes.size() - at);
            if (length == 0) break;
            if (header & 0x80) {
                uint32_t packed = 0;
                for (size_t i = 0; i < length && i < 3; ++i) packed |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
                mHardware->HandleShortMessage(manager, 0, packed);
            } else {
                mHardware->HandleLongData(manager, 0, bytes.data() + at, length);
            }
            at += length;
        }
        if (manager.IsSysexCaptured()) {
            const MIDIOutRecord packet = manager.TakeCapturedSysex();
            ASSERT_LE(packet.length, MIDIOutRecord::kMaxBytes);
            EXPECT_EQ(packet.bytes[0], 0xF0);
            EXPECT_EQ(packet.bytes[packet.length - 1], 0xF7);
        }
    }
}

// The manager's step on the frame tick binds the named controls of a preset loaded on another thread
// to the layout's elements. It
// rests while no controller is open, so a controller opened after the manager started must still
// get its names bound by the next tick, as must one opened again after the first was closed.
TEST(MIDIManager, AControllerOpenedAfterStartGetsItsNamedControlsBoundByTheFrameTick) {
    DiscardPostedMessages();
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUIButton id="Test Cue Button"/>
</CGUIVerticalFlowContainer>)");
    CGUIElement* const button = gLayoutManager->FindElement(u"Test Cue Button");
    ASSERT_NE(button, nullptr);
    {
        CMIDIManager manager;
        for (int32_t port : {6, 8}) {
            SCOPED_TRACE(port);
            for (int i = 0; i < 3; ++i) gTaskScheduler.Tick();
            std::shared_ptr<CMIDIInputManager> input = manager.OpenInputDevice(port, u"MixTrack Platinum");
            ASSERT_NE(input, nullptr);
            // A preset loaded on another thread leaves its names to the GUI thread's tick.
            bool loaded = false;
            std::thread([&] {
                loaded = input->LoadPresetText(
                    midirig::Preset(R"(<Control name="Test Cue Button" channel="1" event_type="Note On" control="20"/>)")
                        .c_str());
            }).join();
            ASSERT_TRUE(loaded);
            const MIDIInputMapping& entry = input->PlainEntry(0, kMIDINoteOn, 20);
            EXPECT_EQ(entry.control, nullptr) << "bound before the tick";
            gTaskScheduler.Tick();
            EXPECT_EQ(entry.control, button);
            manager.CloseInputManager(input.get());
        }
    }
    DispatchPostedMessages();
    delete gLayoutManager;
    gLayoutManager = nullptr;
}

TEST(MIDIManager, DevicesOfNoRowGetNoManagerAndAKnownOutputPortKeepsItsManager) {
    DiscardPostedMessages();
    BusSpy spy({kMIDIInputDeviceConnected, kMIDIOutputDeviceConnected, kMIDIInputDeviceDisconnected});
    {
        CMIDIManager manager;
        EXPECT_EQ(manager.OpenInputDevice(3, u"No Such Controller"), nullptr);
        EXPECT_EQ(manager.OpenOutputDevice(4, u"No Such Controller"), nullptr);
        CMIDIOutputManager* output = manager.OpenOutputDevice(5, u"MixTrack Platinum");
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(manager.OpenOutputDevice(5, u"MixTrack Pro"), output);
        // A second port under the same name replaces the first input manager.
        auto first = manager.OpenInputDevice(6, u"MixTrack Platinum");
        auto second = manager.OpenInputDevice(7, u"MixTrack Platinum");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(manager.CountInputManagers(), 1);
        EXPECT_EQ(manager.GetInputManagerOfPort(7), second);
        DispatchPostedMessages();
        EXPECT_EQ(spy.Count(kMIDIInputDeviceConnected), 2);
        EXPECT_EQ(spy.Count(kMIDIOutputDeviceConnected), 1);
        EXPECT_EQ(spy.Count(kMIDIInputDeviceDisconnected, 6), 1);
        EXPECT_FALSE(manager.SavePresets(u"AUTO_SAVE"));  // no data folder here
    }
    DispatchPostedMessages();
}

}  // namespace

namespace {

// A controller plugged in with a data folder of the test's own, where AUTO_SAVE may lie; its
// built-in preset maps note 59 to deck A's play.
class AutoSaveActivation : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        DestroyUserIOHub();
        DiscardPostedMessages();
        const std::string text(kBuiltIn, sizeof kBuiltIn);  // with its closing zero byte
        mStored = EncipherEmbeddedBlob(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                       BuiltInBlobKey(BuiltInKind::kMidiPreset));
        mBlob = CBuiltInBlob{BuiltInKind::kMidiPreset, "Test Pad", mStored.data(), mStored.size()};
        mBlobs[0] = &mBlob;
        mRow = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .usbVendorId = 0x15e4, .usbProductId = 0x0042,
                                  .usbProductIdAlt = 0x0042, .displayName = u"Test Pad", .deviceName = u"Test Pad",
                                  .builtInPresetCount = 1, .builtInPresets = mBlobs, .deckCount = 2};
        SetControllerTableForTesting(&mRow, 1);
        platform::SetMidiPortsForTesting(&mPorts);
        gMIDIManager = new CMIDIManager();
        mHardware = std::make_unique<CHardwareIO>(false);
        ASSERT_TRUE(WaitFor([&] { return mHardware->HasScanned(); }));
    }
    void TearDown() override {
        mHardware.reset();
        delete gMIDIManager;
        gMIDIManager = nullptr;
        platform::SetMidiPortsForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        gPlatterType.store(-1);
        DiscardPostedMessages();
        DestroyUserIOHub();
        DataFolderScope::TearDown();
    }
    // Whether the controller's input maps note `note` of channel 1.
    bool Maps(int32_t note) {
        CLockGuard guard(gMIDIManager->mInputLock);
        CMIDIInputManager* input = gMIDIManager->FindInputManagerByName(u"Test Pad");
        if (!input) return false;
        CLockGuard mapping(input->mMappingLock);
        return input->PlainEntry(0, kMIDINoteOn, note).IsMapped();
    }

    static constexpr char kBuiltIn[] =
        R"(<midi><Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/></midi>)";
    platform::MemoryMidiPorts mPorts;
    std::unique_ptr<CHardwareIO> mHardware;
    std::vector<uint8_t> mStored;
    CBuiltInBlob mBlob{};
    const CBuiltInBlob* mBlobs[1] = {};
    ControllerTableRow mRow{};
};

}  // namespace

// The controller's own AUTO_SAVE (the mapping as the user left it) takes the built-in preset's place
// on the input side; none, another controller's, one that names no controller and one that cannot
// be read leave the built-in preset, the last two with a line that says why.
TEST_F(AutoSaveActivation, OnlyTheControllersOwnAutoSaveTakesTheBuiltInPresetsPlace) {
    const std::string saved = R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="60"/>)";
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool builtIn, learnt;  // whether note 59 (the built-in preset's) and note 60 (AUTO_SAVE's) are mapped
        std::string line;      // printed at the activation; empty: no line about AUTO_SAVE
    };
    const Case cases[] = {
        {"none", std::nullopt, true, false, ""},
        {"its own", "<midi device=\"Test Pad\">" + saved + "</midi>", false, true, ""},
        {"its own, emptied", "<midi device=\"Test Pad\"/>", false, false, ""},
        {"another controller's", "<midi device=\"Other Pad\">" + saved + "</midi>", true, false,
         "MIDI: AUTO_SAVE holds the mapping of \"Other Pad\", not of \"Test Pad\": the built-in presets stay\n"},
        {"one that names no controller", "<midi>" + saved + "</midi>", true, false,
         "MIDI: AUTO_SAVE names no controller: the built-in presets stay\n"},
        {"cut short", "<midi device=\"Test Pad\"><Control channel=\"1\"", true, false,
         "MIDI: AUTO_SAVE not applied, the built-in presets stay: the preset does not parse"},
        {"not UTF-8", "<midi device=\"Test Pad\">\xff</midi>", true, false,
         "MIDI: AUTO_SAVE not applied, the built-in presets stay: the preset is not UTF-8 text\n"},
    };
    BusSpy spy({kChangeModeRequest});
    const std::string path = dataFolder + "/MIDI/AUTO_SAVE.xml";
    std::filesystem::create_directories(dataFolder + "/MIDI");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (c.file) std::ofstream(path, std::ios::binary) << *c.file;
        const int activations = spy.Count(kChangeModeRequest);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mPorts.Plug("Test Pad", "usb#vid_15e4&pid_0042#Test Pad");
        const bool activated = WaitFor([&] { return spy.Count(kChangeModeRequest) > activations; });
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_TRUE(activated);
        EXPECT_EQ(Maps(59), c.builtIn);
        EXPECT_EQ(Maps(60), c.learnt);
        if (c.line.empty())
            EXPECT_EQ(printed.find("AUTO_SAVE"), std::string::npos) << printed;
        else
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        mPorts.Unplug("Test Pad");
        ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountInputManagers() == 0; }));
    }
}
