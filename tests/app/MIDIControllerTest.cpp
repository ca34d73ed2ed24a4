// A controller plugged into the whole program on in-memory MIDI ports, the in-memory window and an
// in-memory audio device: its built-in preset binds a knob of its own to deck A's low EQ knob in
// the window, a pad to deck A's play, and its play lamp to the window's play button.
#include "MidiAppRig.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "userio/UserIO.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/BuiltInData.h"
#include "core/EmbeddedBlob.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIButton.h"
#include "gui/panels/GUIKnob.h"
#include "platform/AudioDevice.h"
#include "platform/FileNames.h"
#include "platform/Midi.h"
#include "audio/RecordingManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "core/TextUtils.h"
#include "audio/StandalonePlayer.h"
#include "core/Folders.h"
#include "deck/DeckManager.h"
#include "controllers/MIDIClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kPreset[] = R"(<midi>
  <Control name="Low Knob A" channel="1" event_type="Control Change" control="20"/>
  <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
  <Output name="Play A">
    <On event_type="Note On" channel="1" control="59" value="127"/>
    <Off event_type="Note On" channel="1" control="59" value="0"/>
  </Output>
</midi>)";

const std::vector<uint8_t> kLampOn = {0x90, 59, 127};

class MIDIController : public MidiAppRig {
protected:
    // The device's audio thread, with the window's frame ticks between its blocks.
    void Play(double seconds) {
        const int32_t blocks = static_cast<int32_t>(seconds * 44100.0 / 256.0);
        for (int32_t b = 0; b < blocks; b += 8) {
            devices.Pump(8);
            Tick();
        }
    }

    // Once the first scan has passed, the row becomes the table, its audio interface is there, and
    // the controller is plugged in; returns when the program has opened the controller's audio.
    void PlugRow(const std::string& devicePath) {
        platform::AudioDeviceInfo device;
        device.name = "Test Interface";
        device.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
        device.maxOutputChannels = 2;
        devices.AddDevice(device);
        ASSERT_NO_FATAL_FAILURE(PlugController(devicePath));
        ASSERT_TRUE(TickUntil([&] { return devices.OutputChannels() == 2; }, 10000)) << "the controller's audio did not open";
    }

    // Once the first scan has passed, the row becomes the table, the devices listed so far are the
    // machine's, and the controller's MIDI ports are plugged in.
    void PlugController(const std::string& devicePath) {
        ASSERT_TRUE(TickUntil([] { return gScratch && gScratch->mHardwareIO && gScratch->mHardwareIO->HasScanned(); }, 10000));
        Tick();
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        SetControllerTableForTesting(&row, 1);
        platform::SetAudioDeviceLibraryForTesting(&devices);
        SubscribeToControllerMessages(gNativeMixer);
        const std::u16string name(row.deviceName);
        ports.Plug(std::string(name.begin(), name.end()), devicePath);
    }

    CMIDIOutputManager* Output() {
        CLockGuard guard(gMIDIManager->mOutputLock);
        return gMIDIManager->FindOutputManagerByName(u"Test Pad");
    }

    bool Sent(const std::vector<uint8_t>& message) {
        const auto sent = ports.Sent("Test Pad");
        return std::find(sent.begin(), sent.end(), message) != sent.end();
    }

    // The controller's row and its built-in preset, in use until the table is reset.
    std::vector<uint8_t> stored;
    CBuiltInBlob blob{};
    const CBuiltInBlob* blobs[1] = {};
    ControllerTableRow row{};
};

}  // namespace

TEST_F(MIDIController, APresetsKnobPadAndLampDriveDeckAThroughTheWindow) {
    const std::string wav = dir + "/low.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 30 sine 60 gain -6"));

    // The controller's row: its built-in preset enciphered as the build stores one.
    const std::string text(kPreset, sizeof kPreset);  // with its closing zero byte
    stored = EncipherEmbeddedBlob(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                             BuiltInBlobKey(BuiltInKind::kMidiPreset));
    blob = CBuiltInBlob{BuiltInKind::kMidiPreset, "Test Pad", stored.data(), stored.size()};
    blobs[0] = &blob;
    row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x15e4, .usbProductId = 0x0042,
         .usbProductIdAlt = 0x0042, .displayName = u"Test Pad", .deviceName = u"Test Pad", .builtInPresetCount = 1,
         .builtInPresets = blobs, .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface",
         .forcedSampleRate = 44100, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};

    // Plugged in: found, opened, its preset loaded, the window's mode switched and the device opened.
    ASSERT_NO_FATAL_FAILURE(PlugRow("usb#vid_15e4&pid_0042#Test Pad"));
    // The lamp shows the button as it stands: off.
    ASSERT_TRUE(TickUntil([&] { return Sent({0x90, 59, 0}); }, 5000)) << "the play lamp was never set";

    DropOnDeckA(wav);
    const auto loaded = [] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; };
    for (int i = 0; i < 400 && !loaded(); ++i) Play(0.05);
    ASSERT_TRUE(loaded()) << "the tone did not load";

    // Clicking the window's play button lights the controller's play lamp on the next flush.
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Play A"));
    ASSERT_NE(button, nullptr);
    ports.ClearSent();
    ClickOn(u"Play A");
    ASSERT_TRUE(TickUntil([&] { return button->mRequestedState == 0; }, 5000)) << "the button does not show play";
    DispatchPostedMessages();
    Output()->SendQueued();
    EXPECT_TRUE(Sent(kLampOn));
    EXPECT_FALSE(gDeckManager->GetDecoder(0)->IsPaused());

    Play(1.0);
    devices.ClearCaptured();
    Play(1.0);
    const double open = LevelDb(devices.Captured(), 22050);
    ASSERT_GT(open, -40.0) << "the tone is not on the master";

    // The controller's knob turned fully left turns the window's knob and takes the tone down.
    auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Low Knob A"));
    ASSERT_NE(knob, nullptr);
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 0.5f);
    ports.Receive("Test Pad", {0xB0, 20, 0});
    ports.WaitForDelivery();
    ASSERT_TRUE(TickUntil([&] { return knob->GetScaledValue() == 0.0f; }, 5000)) << "the knob did not turn";
    Play(1.0);
    devices.ClearCaptured();
    Play(1.0);
    const double killed = LevelDb(devices.Captured(), 22050);
    EXPECT_LT(killed - open, -20.0) << "open " << open << " dB, turned down " << killed << " dB";

    // Paused from the window, the pad plays deck A again.
    ClickOn(u"Play A");
    ASSERT_TRUE(TickUntil([] { return gDeckManager->GetDecoder(0)->IsPaused(); }, 5000));
    ASSERT_TRUE(TickUntil([&] { return Sent({0x90, 59, 0}); }, 5000)) << "the lamp stayed lit";
    ports.ClearSent();
    ports.Receive("Test Pad", {0x90, 59, 127});
    ports.Receive("Test Pad", {0x80, 59, 0});
    ports.WaitForDelivery();
    EXPECT_TRUE(TickUntil([] { return !gDeckManager->GetDecoder(0)->IsPaused(); }, 5000)) << "the pad did not play deck A";
    EXPECT_TRUE(TickUntil([&] { return Sent(kLampOn); }, 5000)) << "the lamp did not follow the pad";
}

// A MixDeck plugged in: the song dropped on deck A in the window puts its file name on the deck's
// text line, which starts to scroll once it has shown 2 s; playing the deck moves its time.
TEST_F(MIDIController, AMixDeckShowsTheDroppedSongsNameAndItsTime) {
    const std::string wav = dir + "/Night Drive Extended.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 30 sine 440 gain -12"));
    row = ControllerTableRow{.modelMessageId = 851, .layoutModeIndex = 11, .usbVendorId = 0x15e4, .usbProductId = 0x0040,
         .usbProductIdAlt = 0x0040, .displayName = u"Test Deck", .deviceName = u"Test Deck",
         .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100,
         .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(PlugRow("usb#vid_15e4&pid_0040#Test Deck"));

    // Deck A's line: F0 00 01 3F 00 40 02 00 0C, 12 characters, F7; the last one sent.
    const auto line = [&] {
        std::string shown;
        for (const auto& m : ports.Sent("Test Deck"))
            if (m.size() == 22 && m[0] == 0xF0 && m[5] == 0x40 && m[6] == 0x02 && m[8] == 0x0C && m[21] == 0xF7)
                shown.assign(m.begin() + 9, m.begin() + 21);
        return shown;
    };
    ASSERT_TRUE(TickUntil([&] { return line() == "No Track    "; }, 10000)) << "the empty deck's line never came";
    const auto dropped = std::chrono::steady_clock::now();
    DropOnDeckA(wav);
    ASSERT_TRUE(TickUntil([&] { return line() == "Night Drive "; }, 10000)) << "the line shows " << line();
    ASSERT_TRUE(TickUntil([&] { return line() == "ight Drive E"; }, 10000)) << "the line did not scroll";
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(2000)) << "it scrolled at once";

    // Playing moves the seconds or frames of deck A's time.
    const auto loaded = [] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; };
    for (int i = 0; i < 400 && !loaded(); ++i) Play(0.05);
    ASSERT_TRUE(loaded()) << "the song did not load";
    ClickOn(u"Play A");
    ASSERT_TRUE(TickUntil([] { return !gDeckManager->GetDecoder(0)->IsPaused(); }, 5000));
    ports.ClearSent();
    Play(1.0);
    const auto sent = ports.Sent("Test Deck");
    const bool timeMoved = std::any_of(sent.begin(), sent.end(), [](const std::vector<uint8_t>& m) {
        return m.size() == 3 && m[0] == 0xB0 && (m[1] == 0x2A || m[1] == 0x2B);
    });
    EXPECT_TRUE(timeMoved) << "no time record went out while deck A played";
}

namespace {

const char kWheelPreset[] = R"(<midi>
  <Control name="Platter Control Left" channel="1" event_type="Note On" control="50"/>
  <Control name="Platter Control Left" channel="1" event_type="Control Change" control="51"/>
</midi>)";

// The frequency of the left channel over the last `frames` frames, by its rising zero crossings.
double FrequencyHz(const std::vector<float>& captured, size_t frames) {
    const size_t total = captured.size() / 2;
    int32_t rising = 0;
    for (size_t i = total - frames + 1; i < total; ++i)
        if (captured[2 * (i - 1)] < 0.0f && captured[2 * i] >= 0.0f) ++rising;
    return rising * 44100.0 / static_cast<double>(frames);
}

}  // namespace

// A jog wheel bound by its preset to the window's "Platter Control Left", in scratch mode: its touch
// holds playing deck A, a turn of 13/127 of the wheel (ten times that of the record, 1.84 s) takes
// the deck back by that much, and its release plays on. The song is a sweep whose pitch tells where
// in it the deck plays (200 Hz at 0 s, 50 Hz more each second).
TEST_F(MIDIController, AJogWheelScratchesDeckABackAndLetsItPlayOn) {
    const std::string wav = dir + "/sweep.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 30 sine 200:1700 gain -6"));
    const std::string text(kWheelPreset, sizeof kWheelPreset);
    stored = EncipherEmbeddedBlob(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                  BuiltInBlobKey(BuiltInKind::kMidiPreset));
    blob = CBuiltInBlob{BuiltInKind::kMidiPreset, "Test Wheel", stored.data(), stored.size()};
    blobs[0] = &blob;
    row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x15e4, .usbProductId = 0x0043,
         .usbProductIdAlt = 0x0043, .displayName = u"Test Wheel", .deviceName = u"Test Wheel", .builtInPresetCount = 1,
         .builtInPresets = blobs, .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface",
         .forcedSampleRate = 44100, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(PlugRow("usb#vid_15e4&pid_0043#Test Wheel"));
    ASSERT_NE(gLayoutManager->FindElement(u"Platter Control Left"), nullptr);

    DropOnDeckA(wav);
    const auto loaded = [] { return gDeckManager->GetSong(0) && gDeckManager->GetSong(0)->mStreamReady; };
    for (int i = 0; i < 400 && !loaded(); ++i) Play(0.05);
    ASSERT_TRUE(loaded()) << "the sweep did not load";
    // The blocks below come far faster than real time: the sweep's first five seconds, all this
    // test plays, are decoded before it starts, or a busy machine's reader falls behind the deck.
    ASSERT_TRUE(TickUntil([] { return Decoded(0, 5.0); })) << "the sweep's start was not decoded";
    ClickOn(u"Play A");
    CTurntableDecoder* deck = gDeckManager->GetDecoder(0);
    ASSERT_TRUE(TickUntil([&] { return !deck->IsPaused(); }, 5000));
    BroadcastMessage(kScratchA, 1, 0);
    devices.ClearCaptured();
    Play(3.0);
    const double before = (FrequencyHz(devices.Captured(), 4410) - 200.0) / 50.0;
    ASSERT_GT(before, 2.0) << "deck A does not play the sweep; it is at " << deck->GetPositionSeconds() << " s";

    // Touched, the wheel's first position is read and a 13-step turn back follows.
    ports.Receive("Test Wheel", {0x90, 50, 127});
    ports.Receive("Test Wheel", {0xB0, 51, 64});
    ports.Receive("Test Wheel", {0xB0, 51, 51});
    ports.WaitForDelivery();
    ASSERT_TRUE(deck->IsPlatterHeld()) << "the touch did not hold the deck";
    devices.ClearCaptured();
    Play(0.5);
    EXPECT_LT(LevelDb(devices.Captured(), 4410), -60.0) << "the held deck still plays";
    EXPECT_TRUE(deck->IsPlatterHeld());

    // Let go: the gesture ends once the wheel has been silent, and the deck plays on from there.
    ports.Receive("Test Wheel", {0x90, 50, 0});
    ports.WaitForDelivery();
    ASSERT_TRUE(TickUntil([&] { return !deck->IsPlatterHeld(); }, 5000)) << "the release did not hand the deck back";
    EXPECT_FALSE(deck->IsPaused());
    devices.ClearCaptured();
    Play(1.0);
    const double after = (FrequencyHz(devices.Captured(), 4410) - 200.0) / 50.0;
    const double turn = 10.0 * 13.0 / 127.0 * 1.8;
    EXPECT_NEAR(after - before, 1.0 - turn, 0.25) << "before " << before << " s, after " << after << " s";
}

// The program closes while a controller is plugged in, its MIDI clock running (the MIDI manager's
// worker sends it through the hardware I/O object every few milliseconds) and the mix being
// recorded: the exit deletes the hardware object on its way, and under the sanitizers nothing
// reaches it afterwards; the recording is finished into a whole file.
TEST_F(MIDIController, TheProgramClosesWithTheControllerClockingAndTheMixRecording) {
    row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x15e4,
         .usbProductId = 0x0043, .usbProductIdAlt = 0x0043, .displayName = u"Test Clock", .deviceName = u"Test Clock",
         .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100,
         .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(PlugRow("usb#vid_15e4&pid_0043#Test Clock"));

    std::u16string data;
    ASSERT_TRUE(GetAppDataFolder(data));
    const std::string temp = platform::FileNameToUtf8(data) + "/Recording temp";
    std::filesystem::remove_all(temp);
    ASSERT_NE(gRecordingManager, nullptr);
    gRecordingManager->StartRecording();
    ASSERT_TRUE(gRecordingManager->IsRecording());

    gDeckManager->mMIDIClockOutput = 1;
    gMIDIManager->GetSharedMIDIClock()->Start(300.0);
    ports.ClearSent();
    Play(1.0);
    const auto clocks = [&] {
        const auto sent = ports.Sent("Test Clock");
        return std::count(sent.begin(), sent.end(), std::vector<uint8_t>{0xF8});
    };
    // The clock runs on the wall clock, the device's blocks as fast as they are pumped.
    ASSERT_TRUE(TickUntil([&] { return clocks() >= 10; }, 10000)) << "the clock did not reach the controller";

    CloseProgram();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(gHardwareIO.load(), nullptr);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u) << "the recording left no single file";
    const std::string raw = dir + "/recorded.raw";
    ASSERT_TRUE(testfiles::Run("sox '" + files[0] + "' -t raw -e signed-integer -b 16 -c 2 '" + raw + "'"))
        << "sox cannot read the recording";
    EXPECT_GT(std::filesystem::file_size(raw), 44100u * 4u / 2u) << "less than half a second recorded";
}

// A controller whose card the machine's JACK server does not run on (it runs on another USB card)
// and that ALSA does not list: its audio is looked for by its USB ids and found nowhere, and nothing
// is opened. The status line names the controller and its ids and says that deck A plays through the
// computer's output, which it then does; the data folder's "AudioDevices.log" tells what was seen.
TEST_F(MIDIController, AControllerWhoseCardIsNowhereSaysSoAndDeckAPlaysThroughTheComputer) {
    const std::string wav = dir + "/a.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth 10 sine 440 gain -6"));
    row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x08e4,
         .usbProductId = 0x0161, .usbProductIdAlt = 0x0161, .displayName = u"PIONEER DDJ-ERGO", .deviceName = u"PIONEER DDJ-ERGO",
         .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Pioneer DDJ ASIO", .deckCount = 2,
         .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
    devices.AddJackServer("vid_0582&pid_0205", 2, 4);
    devices.AddAlsaCard("HDA Intel PCH", 0, "", 2, 2);
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    ASSERT_NO_FATAL_FAILURE(PlugController("usb#vid_08e4&pid_0161#PIONEER DDJ-ERGO"));

    const std::u16string expected = u"Error: Failed to connect audio!! No audio device of PIONEER DDJ-ERGO (USB 08e4:0161) "
                                    u"was found: deck A plays through the computer's sound output";
    ASSERT_TRUE(TickUntil([&] { return status->GetText() == expected; }, 20000))
        << "the status line says \"" << Utf8FromWide(status->GetText()) << "\"";
    EXPECT_TRUE(devices.mOpens.empty()) << "a device of another card was opened";
    ASSERT_TRUE(TickUntil([] { return gStandalonePlayer && gStandalonePlayer->IsRunning(); }, 5000));

    std::u16string data;
    ASSERT_TRUE(GetAppDataFolder(data));
    std::ifstream file(platform::FileNameToUtf8(data) + "/AudioDevices.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("PIONEER DDJ-ERGO: Looked for \"Pioneer DDJ ASIO\" (USB 08e4:0161)"), std::string::npos) << log;
    EXPECT_NE(log.find("\"system\" vid_0582&pid_0205"), std::string::npos) << log;
    EXPECT_NE(log.find("No device matches"), std::string::npos) << log;

    // Deck A is heard through the computer's output.
    LoadByDrop(u"Deck A", 0, wav);
    const size_t before = sOut->PlayedSamples().size();
    ClickOn(u"Play A");
    PlayFor(2.0);
    const std::vector<int16_t> played = sOut->PlayedSamples();
    double sum = 0.0;
    for (size_t i = before + 2 * 44100; i + 1 < played.size(); i += 2) sum += double(played[i]) * played[i];
    const double frames = double(played.size() - before - 2 * 44100) / 2.0;
    EXPECT_GT(10.0 * std::log10(sum / frames / (32768.0 * 32768.0) + 1e-30), -30.0) << "deck A is not heard";
}
