// The device presets the program carries, tried on the whole program as a DJ tries a controller that
// comes with a row of its own (the models of the device managers have none in the shipped table): the
// row names the model and starts it with its device presets, the program opens the model's own input
// and output managers, and the model's real messages reach the controls they are for; deck A plays
// from its play button, the crossfader moves, the jog moves the platter, a pad stores a hot cue and
// the lamps answer on the output port. The Twitch's pads are tried in each of the unit's pad modes
// and its touch strip places the needle; the MIDI page loads the Twitch's preset into another
// controller by its name.
#include "../support/TestHome.h"
#include "MidiAppRig.h"
#include "MessageIds.h"
#include "audio/Crossfader.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIPresetInfo.h"
#include "controllers/MIDIPresetManager.h"
#include "core/BuiltInData.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kAnyValue = INT32_MIN;

Bytes Note(int32_t channel, int32_t note, int32_t velocity) {
    return {static_cast<uint8_t>(0x90 | (channel - 1)), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Bytes CC(int32_t channel, int32_t number, int32_t value) {
    return {static_cast<uint8_t>(0xB0 | (channel - 1)), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}
// A button pressed and let go.
std::vector<Bytes> Press(int32_t channel, int32_t note) { return {Note(channel, note, 127), Note(channel, note, 0)}; }


std::string Hex(const Bytes& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// One physical control and the UserIO message it must reach.
struct Reach {
    std::string what;
    std::vector<Bytes> send;
    int32_t id;
    int32_t deck = 0;
    int32_t property = 0;
    int32_t value = kAnyValue;  // the integer value of the first message of (id, deck, property)
    int32_t deckSet = kDefaultDecks;
};

// A switch is tried twice, so that it ends as it started for the controls tried after it.
void Twice(std::vector<Reach>& reaches, Reach reach) {
    reaches.push_back(reach);
    reach.what += ", again";
    reaches.push_back(reach);
}

// What the DJ does and a message that must come back on the output port after it.
struct Lamp {
    std::string what;
    std::vector<Bytes> send;
    Bytes expect;
    // A switch's lamp: the switch may have started on, so its first press may answer with the lamp
    // going dark (value 0); it is pressed once more and must then answer with `expect`.
    bool toggles = false;
};

struct Model {
    std::string name;
    int32_t modelId;
    const char16_t* device;
    std::vector<const char*> presets;  // the device presets the row starts the model with, in order
    int32_t jogSteps;
    std::vector<Reach> reaches;
    std::vector<Bytes> playA;
    Bytes playLampA;
    std::vector<Bytes> crossfaderLeft, crossfaderRight;
    std::vector<Bytes> jogTouchA, jogTurnA, jogReleaseA;  // the turn: messages sent once each, in order
    std::vector<Bytes> libraryDown;
    std::vector<Bytes> padA;  // stores hot cue padSlot of deck A
    int32_t padSlot = 0;
    std::vector<Lamp> lamps;
    // A request the model's output manager sends after its start, and the model's answer to it.
    Bytes request, answer;
};

void PrintTo(const Model& model, std::ostream* out) { *out << model.name; }
std::string ModelName(const ::testing::TestParamInfo<Model>& info) { return info.param.name; }

// Subscribed to one slot of the hub while it lives; keeps the values it is given by property.
class SlotSpy : public CUserIOMessageReceiver {
public:
    SlotSpy(int32_t id, int32_t deck, int32_t deckSet) : mId(id), mDeck(deck), mDeckSet(deckSet) {
        SubscribeUserIOInput(mId, this, mDeck, mDeckSet);
    }
    ~SlotSpy() override { UnsubscribeUserIOInput(mId, this, mDeck, mDeckSet); }
    SlotSpy(const SlotSpy&) = delete;
    SlotSpy& operator=(const SlotSpy&) = delete;

    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mGot.push_back({message->userio_property, message->GetInt()});
        return false;
    }
    std::optional<int32_t> First(int32_t property) {
        std::lock_guard<std::mutex> guard(mMutex);
        for (const auto& [p, v] : mGot)
            if (p == property) return v;
        return std::nullopt;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mGot.size();
    }

private:
    int32_t mId, mDeck, mDeckSet;
    std::mutex mMutex;
    std::vector<std::pair<int32_t, int32_t>> mGot;
};

// The program with a home of its own, started and ended by the test, into which a model is plugged
// with a row of its own.
class DeviceProgram : public MidiAppRig {
public:
    explicit DeviceProgram(const std::string& base) : mHome(base) { std::filesystem::create_directories(mHome.DataFolder()); }
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    void TestBody() override {}
    using AppRig::dir;
    using AppRig::DropOnDeck;
    using AppRig::Tick;
    using AppRig::TickUntil;
    using MidiAppRig::ports;

    // Plugs the model in; returns when its presets are loaded, its output is active and its audio
    // device open.
    void Plug(const Model& model) {
        ASSERT_TRUE(TickUntil([] { return gScratch && gScratch->mHardwareIO && gScratch->mHardwareIO->HasScanned(); }));
        Tick();
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        for (const char* name : model.presets) {
            const CBuiltInBlob* blob = FindBuiltInBlob(BuiltInKind::kMidiPreset, name);
            ASSERT_NE(blob, nullptr) << "the program carries no preset " << name;
            mBlobs.push_back(blob);
        }
        row.modelMessageId = model.modelId;
        row.layoutModeIndex = model.modelId - 835;
        row.usbVendorId = 0x1234;
        row.usbProductId = 0x0042;
        row.usbProductIdAlt = 0x0042;
        row.displayName = row.displayNameShort = row.deviceName = model.device;
        row.builtInPresetCount = static_cast<int32_t>(mBlobs.size());
        row.builtInPresets = mBlobs.data();
        row.hostApiType = platform::kHostApiAsio;
        row.audioDeviceName = "Device Preset Audio";
        row.jogStepsPerRevolution = model.jogSteps;
        row.deckCount = 2;
        row.flags[kRowFlagMainCallback] = 1;
        row.flags[kRowFlagShowCueGain] = 1;
        SetControllerTableForTesting(&row, 1);
        SubscribeToControllerMessages(gNativeMixer);
        platform::AudioDeviceInfo device;
        device.name = row.audioDeviceName;
        device.usbPath = "vid_1234&pid_0042";
        device.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
        device.maxOutputChannels = 2;
        devices.AddDevice(device);
        platform::SetAudioDeviceLibraryForTesting(&devices);
        port = std::string(model.name);
        ports.Plug(port, platform::MidiDevicePath("vid_1234&pid_0042", port));
        ASSERT_TRUE(TickUntil([&] { return gConnectedDeviceRow.load() == &row && devices.OutputChannels() == 2; }))
            << "the model did not connect with its audio device";
        Tick();
        if (!model.request.empty()) {
            ASSERT_TRUE(TickUntil([&] { return Sent(model.request); })) << "the model was not asked " << Hex(model.request);
            Send({model.answer});
            Tick();
        }
    }

    void Send(const std::vector<Bytes>& messages) {
        for (const Bytes& m : messages) ports.Receive(port, m);
        ports.WaitForDelivery();
    }
    // Whether the output port was sent the short message, alone or among others of one write.
    bool Sent(const Bytes& message) {
        for (const Bytes& record : ports.Sent(port)) {
            if (message.front() == 0xF0) {
                if (std::search(record.begin(), record.end(), message.begin(), message.end()) != record.end()) return true;
                continue;
            }
            for (size_t at = 0; at + message.size() <= record.size(); at += 3)
                if (std::equal(message.begin(), message.end(), record.begin() + static_cast<ptrdiff_t>(at))) return true;
        }
        return false;
    }
    bool Until(const std::function<bool()>& done) { return PlayDeviceUntil(devices, done); }

    void LoadTone(std::u16string_view area, int32_t deck, const std::string& path) {
        LoadByDrop(area, deck, path);
        ASSERT_TRUE(Until([deck] { return Decoded(deck, 2.0); }));
        Rewind(deck);
    }
    static void Rewind(int32_t deck) {
        CTurntableDecoder* engine = gDeckManager->GetDecoder(deck);
        engine->Pause();
        engine->SeekSeconds(0.0, false, false);
    }

    TestHome mHome;
    ControllerTableRow row;
    std::vector<const CBuiltInBlob*> mBlobs;
    std::string port;
};

// Starts the program, plugs the model in and stops the program at the end of the scope.
struct Plugged {
    explicit Plugged(const Model& model) : program(testfiles::ScratchPath(model.name + "-device-preset")) {
        std::filesystem::remove_all(testfiles::ScratchPath(model.name + "-device-preset"));
        program.Start();
        started = !::testing::Test::HasFatalFailure();
        if (started) program.Plug(model);
    }
    ~Plugged() {
        if (started) program.Stop();
    }
    bool Ready() const { return started && !::testing::Test::HasFatalFailure(); }
    DeviceProgram program;
    bool started = false;
};

// --- Novation Twitch -------------------------------------------------------------------------
// Deck A on channel 8 and deck B on channel 9; with Shift held the unit sends the same numbers on
// channels 10 and 11; the effect and microphone section is on channel 12. The unit keeps its pad
// and strip modes itself: its pads send notes 0x60-0x67 in hot-cue mode, 0x68-0x6F in slicer mode,
// 0x70-0x77 in auto-loop mode; the strip sends 0x34 in Drop mode and 0x35 in Swipe mode.

std::vector<Reach> TwitchReaches() {
    std::vector<Reach> r;
    for (int32_t deck : {0, 1}) {
        const int32_t ch = 8 + deck, sh = 10 + deck;
        const std::string d(1, static_cast<char>('A' + deck));
        for (int32_t c : {ch, sh}) {
            const std::string s = c == sh ? "shift + " : "";
            r.push_back({s + "play " + d, Press(c, 0x17), kPlayPause, deck, 0, 127});
            r.push_back({s + "headphone cue " + d, Press(c, 0x0A), kDeckPFL, deck, 0, 127});
            r.push_back({s + "volume " + d, {CC(c, 0x07, 100)}, kUpfader, deck, 0, 100});
            r.push_back({s + "trim " + d, {CC(c, 0x09, 90)}, kTrim, deck, 0, 90});
            r.push_back({s + "low " + d, {CC(c, 0x46, 10)}, kDeckEQLo, deck, 0, 10});
            r.push_back({s + "mid " + d, {CC(c, 0x47, 20)}, kDeckEQMid, deck, 0, 20});
            r.push_back({s + "high " + d, {CC(c, 0x48, 30)}, kDeckEQHi, deck, 0, 30});
            r.push_back({s + "fader FX knob down " + d, {CC(c, 0x06, 0x7E)}, kDeckFilterFrequencyRel, deck, 0, 126});
            r.push_back({s + "fader FX push " + d, Press(c, 0x06), kDeckFilterActiveRel, deck, 0, 127});
            r.push_back({s + "fader FX on " + d, Press(c, 0x0D), kDeckFilterActive, deck, 0, 127});
            for (int32_t n = 0; n < 8; ++n) {
                r.push_back({s + "slicer pad " + std::to_string(n + 1) + " " + d, Press(c, 0x68 + n), kSlice1 + n, deck, 0, 127});
                r.push_back({s + "auto-loop pad " + std::to_string(n + 1) + " " + d, Press(c, 0x70 + n), kAutoLoopSpecific, deck,
                             n + 1, 127});
            }
        }
        r.push_back({"cue " + d, Press(ch, 0x16), kCue, deck, 0, 1});
        r.push_back({"shift + cue " + d, Press(sh, 0x16), kReverseMomentary, deck, 0, 127});
        Twice(r, {"key lock " + d, Press(ch, 0x12), kKeylock, deck, 0, 127});
        Twice(r, {"shift + key lock " + d, Press(sh, 0x12), kSlipPlayMode, deck, 0, 127});
        Twice(r, {"sync " + d, Press(ch, 0x13), kBeatSync, deck, 0, 127});
        r.push_back({"shift + sync " + d, Press(sh, 0x13), kSyncOff, deck, 0, 127});
        r.push_back({"pitch up " + d, {CC(ch, 0x03, 0x01)}, kPitchSliderRelativeFine, deck, 0, 1});
        r.push_back({"pitch pushed and down " + d, {Note(ch, 0x03, 127), CC(ch, 0x03, 0x7F), Note(ch, 0x03, 0)},
                     kPitchSliderRelativeCoarse, deck, 0, 127});
        r.push_back({"shift + pitch up " + d, {CC(sh, 0x03, 0x02)}, kPitchSliderRelativeCoarse, deck, 0, 2});
        r.push_back({"strip in Drop mode " + d, {CC(ch, 0x34, 64)}, kStripDrop, deck, 0, 64});
        r.push_back({"strip in Swipe mode " + d, {CC(ch, 0x35, 0x03)}, kPlatterRelativeForNoPlatterTouch, deck, 0, 3});
        r.push_back({"shift + strip touched " + d, {Note(sh, 0x47, 127)}, kPlatterTouch, deck, 0, 127});
        r.push_back({"shift + strip swiped back " + d, {CC(sh, 0x35, 0x7D)}, kPlatterRelative, deck, 0, 125});
        r.push_back({"shift + strip let go " + d, {Note(sh, 0x47, 0)}, kPlatterTouch, deck, 0, 0});
        for (int32_t n = 0; n < 8; ++n) {
            r.push_back({"hot-cue pad " + std::to_string(n + 1) + " " + d, Press(ch, 0x60 + n), kTwitchGrid, deck, n, 127});
            r.push_back({"shift + hot-cue pad " + std::to_string(n + 1) + " " + d, Press(sh, 0x60 + n), kTwitchGridShift, deck, n,
                         127});
        }
    }
    r.push_back({"crossfader", {CC(8, 0x08, 127)}, kCrossfader, 0, 0, 127});
    r.push_back({"area", Press(8, 0x50), kLibraryArea, 0, 0, 127});
    r.push_back({"view", Press(8, 0x51), kNavigationTab, 0, 0, 127});
    r.push_back({"load A", Press(8, 0x52), kLoadTrack, 0, 0, 127});
    r.push_back({"load B", Press(8, 0x53), kLoadTrack, 1, 0, 127});
    r.push_back({"back", Press(8, 0x54), kNavigationBack, 0, 0, 127});
    r.push_back({"scroll push", Press(8, 0x55), kNavigationPush, 0, 0, 127});
    r.push_back({"forward", Press(8, 0x56), kNavigationForward, 0, 0, 127});
    r.push_back({"scroll up", {CC(8, 0x55, 0x7F)}, kNavigationScroll, 0, 0, 127});
    for (int32_t bank = 0; bank < 5; ++bank) {
        const std::string b = " (bank " + std::to_string(bank + 1) + ")";
        r.push_back({"effect depth" + b, {CC(12, 4 * bank, 70)}, kEffectMain, 0, 0, 70});
        r.push_back({"effect mix up" + b, {CC(12, 4 * bank + 1, 0x01)}, kEffectDepthRelative, 0, 0, 1});
        r.push_back({"effect beats down" + b, {CC(12, 4 * bank + 2, 0x7F)}, kEffectBeatsMultRel, 0, 0, 127});
    }
    Twice(r, {"effect on", Press(12, 0x22), kEffectOn, 0, 0, 127});
    r.push_back({"microphone on", Press(12, 0x23), kTalkOver, 0, 0, 127});
    return r;
}

const Model kTwitch{
    .name = "NovationTwitch",
    .modelId = kNovationTwitchMode,
    .device = u"Novation Twitch",
    .presets = {"Novation Twitch"},
    .jogSteps = 512,
    .reaches = TwitchReaches(),
    .playA = Press(8, 0x17),
    .playLampA = Note(8, 0x17, 0x7F),
    .crossfaderLeft = {CC(8, 0x08, 0)},
    .crossfaderRight = {CC(8, 0x08, 127)},
    .jogTouchA = {Note(10, 0x47, 127)},
    .jogTurnA = std::vector<Bytes>(40, CC(10, 0x35, 0x08)),
    .jogReleaseA = {Note(10, 0x47, 0)},
    .libraryDown = {CC(8, 0x55, 0x01), CC(8, 0x55, 0x01)},
    .padA = Press(8, 0x61),
    .padSlot = 1,
    .lamps = {{"deck A loaded and paused: its play lamp blinks green", {}, Note(8, 0x17, 0x71)},
              {"hot cue 1 of deck A stored: its pad lights amber", Press(8, 0x60), Note(8, 0x60, 0x4F)},
              {"hot cue 1 of deck A deleted: its pad goes dark", Press(10, 0x60), Note(8, 0x60, 0x00)},
              {"key lock of deck A", Press(8, 0x12), Note(8, 0x12, 0x7F), true},
              {"headphone cue of deck A", Press(8, 0x0A), Note(8, 0x0A, 0x7F), true},
              {"fader FX of deck B: both its lamps", Press(9, 0x0D), Note(9, 0x06, 0x7F), true},
              {"master effect", Press(12, 0x22), Note(12, 0x22, 0x7F), true}},
    // The firmware version the output manager asks for: 32, the current one.
    .request = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7},
    .answer = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x05, 0x00, 0x00, 0x20, 0xF7},
};

// --- Vestax VCI-300 ----------------------------------------------------------------------------
// Everything on channel 1; the lamps are notes of their own. The pitch faders and the wheels send
// 14-bit values: the high half first, then the low half.

struct VciDeck {
    int32_t shift, cue, play, censor, gain, volume, hi, mid, lo, pitchHigh, pitchLow, keylock, sync, bendDown, bendUp,
        scratch, touch, jogHigh, jogLow, cues[3], loopIn, loopOut, reloop, autoLoop, half, dbl, pfl;
};
constexpr VciDeck kVciDecks[2] = {
    {0x31, 0x24, 0x25, 0x32, 0x0E, 0x0C, 0x0F, 0x10, 0x11, 0x0D, 0x2D, 0x26, 0x29, 0x27, 0x28, 0x2D, 0x53, 0x1C, 0x3C,
     {0x2A, 0x2B, 0x2C}, 0x2E, 0x2F, 0x30, 0x33, 0x34, 0x35, 0x36},
    {0x44, 0x37, 0x38, 0x45, 0x14, 0x12, 0x15, 0x16, 0x17, 0x13, 0x33, 0x39, 0x3C, 0x3A, 0x3B, 0x40, 0x54, 0x1D, 0x3D,
     {0x3D, 0x3E, 0x3F}, 0x41, 0x42, 0x43, 0x46, 0x47, 0x48, 0x49},
};

// Shift of the deck held around the messages.
std::vector<Bytes> Shifted(int32_t shift, std::vector<Bytes> messages) {
    messages.insert(messages.begin(), Note(1, shift, 127));
    messages.push_back(Note(1, shift, 0));
    return messages;
}

std::vector<Reach> VciReaches() {
    std::vector<Reach> r;
    for (int32_t deck : {0, 1}) {
        const VciDeck& v = kVciDecks[deck];
        const std::string d(1, static_cast<char>('A' + deck));
        r.push_back({"shift " + d, {Note(1, v.shift, 127)}, kShift, deck, 0, 1});
        r.push_back({"shift " + d + " let go", {Note(1, v.shift, 0)}, kShift, deck, 0, 0});
        r.push_back({"play " + d, Press(1, v.play), kPlayPause, deck, 0, 127});
        r.push_back({"cue " + d, Press(1, v.cue), kCue, deck, 0, 1});
        r.push_back({"censor " + d, Press(1, v.censor), kCensor, deck, 0, 1});
        Twice(r, {"shift + censor " + d, Shifted(v.shift, Press(1, v.censor)), kDeckFilterActive, deck, 0, 127});
        r.push_back({"gain " + d, {CC(1, v.gain, 80)}, kTrim, deck, 0, 80});
        r.push_back({"volume " + d, {CC(1, v.volume, 90)}, kUpfader, deck, 0, 90});
        r.push_back({"high " + d, {CC(1, v.hi, 11)}, kDeckEQHi, deck, 0, 11});
        r.push_back({"mid " + d, {CC(1, v.mid, 22)}, kDeckEQMid, deck, 0, 22});
        r.push_back({"shift + mid " + d, Shifted(v.shift, {CC(1, v.mid, 33)}), kDeckFilterFrequency, deck, 0, 33});
        r.push_back({"low " + d, {CC(1, v.lo, 44)}, kDeckEQLo, deck, 0, 44});
        // Pitch 0x50 high, 0x40 low: (0x50 << 7) | 0x40.
        r.push_back({"pitch " + d, {CC(1, v.pitchHigh, 0x50), CC(1, v.pitchLow, 0x40)}, kPitchSlider, deck, 0, 0x2840});
        Twice(r, {"key lock " + d, Press(1, v.keylock), kKeylock, deck, 0, 127});
        r.push_back({"shift + key lock " + d, Shifted(v.shift, Press(1, v.keylock)), kPitchReset, deck, 0, 127});
        Twice(r, {"sync " + d, Press(1, v.sync), kBeatSync, deck, 0, 127});
        r.push_back({"shift + sync " + d, Shifted(v.shift, Press(1, v.sync)), kSyncOff, deck, 0, 127});
        r.push_back({"pitch bend down " + d, Press(1, v.bendDown), kPitchBendDown, deck, 0, 127});
        r.push_back({"pitch bend up " + d, Press(1, v.bendUp), kPitchBendUp, deck, 0, 127});
        Twice(r, {"scratch " + d, Press(1, v.scratch), kSetScratchMode, deck, 0, 127});
        r.push_back({"wheel touched " + d, {Note(1, v.touch, 127)}, kPlatterTouch, deck, 0, 127});
        // The wheel's counter left where deck A's turn below goes on from.
        r.push_back({"wheel " + d, {CC(1, v.jogHigh, 0x7F), CC(1, v.jogLow, 0x70)}, kPlatterWrapping, deck, 0, 0x3FF0});
        r.push_back({"wheel let go " + d, {Note(1, v.touch, 0)}, kPlatterTouch, deck, 0, 0});
        for (int32_t slot = 0; slot < 3; ++slot) {
            const std::string c = "cue " + std::to_string(slot + 1) + " in " + d;
            r.push_back({c, Press(1, v.cues[slot]), kCuePoint, deck, slot, 127});
            r.push_back({"shift + " + c, Shifted(v.shift, Press(1, v.cues[slot])), kCuePointDelete, deck, slot, 127});
        }
        r.push_back({"out 1 / loop in " + d, Press(1, v.loopIn), kLoopIn, deck, 0, 127});
        r.push_back({"out 2 / loop out " + d, Press(1, v.loopOut), kLoopOut, deck, 0, 127});
        r.push_back({"out 3 / reloop " + d, Press(1, v.reloop), kExitReloop, deck, 0, 127});
        r.push_back({"auto loop " + d, Press(1, v.autoLoop), kAutoLoopEnable, deck, 0, 127});
        r.push_back({"half " + d, Press(1, v.half), kAutoLoopHalf, deck, 0, 127});
        r.push_back({"double " + d, Press(1, v.dbl), kAutoLoopDouble, deck, 0, 127});
        Twice(r, {"headphone cue " + d, Press(1, v.pfl), kDeckPFL, deck, 0, 127});
        r.push_back({"scroll + headphone cue " + d, {Note(1, 0x52, 127), Note(1, v.pfl, 127), Note(1, v.pfl, 0), Note(1, 0x52, 0)},
                     kLoadTrack, deck, 0, 127});
    }
    r.push_back({"crossfader", {CC(1, 0x18, 127)}, kCrossfader, 0, 0, 127});
    r.push_back({"cue / master knob to master", {CC(1, 0x19, 0)}, kCueMixCrossfader, 0, 0, 127});
    r.push_back({"up", Press(1, 0x4D), kNavigationUp, 0, 0, 127});
    r.push_back({"down", Press(1, 0x4E), kNavigationDown, 0, 0, 127});
    r.push_back({"back", Press(1, 0x4F), kNavigationBack, 0, 0, 127});
    r.push_back({"forward", Press(1, 0x50), kNavigationForward, 0, 0, 127});
    r.push_back({"tab", Press(1, 0x51), kNavigationTab, 0, 0, 127});
    return r;
}

const Model kVci300{
    .name = "VestaxVCI300",
    .modelId = kVCI300Mode,
    .device = u"Vestax VCI-300",
    .presets = {"Vestax VCI-300"},
    .jogSteps = 1600,
    .reaches = VciReaches(),
    .playA = Press(1, 0x25),
    .playLampA = Note(1, 0x72, 0x7F),
    .crossfaderLeft = {CC(1, 0x18, 0)},
    .crossfaderRight = {CC(1, 0x18, 127)},
    .jogTouchA = {Note(1, 0x53, 127)},
    .jogTurnA = [] {
        // The wheel's counter from 0x3FF0 on, 40 steps a message, through its wrap.
        std::vector<Bytes> turn;
        for (int32_t i = 0; i < 40; ++i) {
            const int32_t at = (0x3FF0 + 40 * i) & 0x3FFF;
            turn.push_back(CC(1, 0x1C, at >> 7));
            turn.push_back(CC(1, 0x3C, at & 0x7F));
        }
        return turn;
    }(),
    .jogReleaseA = {Note(1, 0x53, 0)},
    .libraryDown = Press(1, 0x4E),
    .padA = Press(1, 0x2B),
    .padSlot = 1,
    .lamps = {{"cue 1 of deck A stored", Press(1, 0x2A), Note(1, 0x41, 0x7F)},
              {"key lock of deck A", Press(1, 0x26), Note(1, 0x24, 0x7F), true},
              {"headphone cue of deck A", Press(1, 0x36), Note(1, 0x2D, 0x7F), true},
              {"censor of deck B held", {Note(1, 0x45, 127)}, Note(1, 0x34, 0x7F)},
              {"censor of deck B let go", {Note(1, 0x45, 0)}, Note(1, 0x34, 0x00)},
              {"deck A plays: its meter's lowest lamp lights", Press(1, 0x25), Note(1, 0x64, 0x7F)}},
    .request = {},
    .answer = {},
};

// --- Numark NS7 (the common part and the NS7's own) --------------------------------------------
// Everything on channel 1; the lamps are controllers.

std::vector<Reach> Ns7Reaches() {
    struct Deck {
        int32_t pitch, bendDown, bendUp, sync, range, cue, play, cues[5], loopIn, loopOut, scratch, back, fwd, keylock, jog,
            strip, gain, hi, mid, lo, volume, load;
    };
    const Deck decks[2] = {{0x04, 0x18, 0x19, 0x0F, 0x1A, 0x10, 0x11, {0x13, 0x14, 0x15, 0x16, 0x17}, 0x28, 0x29, 0x21, 0x1F,
                            0x20, 0x1B, 0x00, 0x45, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x0C},
                           {0x05, 0x39, 0x3A, 0x30, 0x3B, 0x31, 0x32, {0x34, 0x35, 0x36, 0x37, 0x38}, 0x49, 0x50, 0x42, 0x40,
                            0x41, 0x3C, 0x02, 0x4D, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0E}};
    std::vector<Reach> r;
    for (int32_t deck : {0, 1}) {
        const Deck& v = decks[deck];
        const std::string d(1, static_cast<char>('A' + deck));
        r.push_back({"pitch " + d, {CC(1, v.pitch, 70)}, kPitchSlider, deck, 0, 70});
        r.push_back({"pitch bend down " + d, Press(1, v.bendDown), kPitchBendDown, deck, 0, 127});
        r.push_back({"pitch bend up " + d, Press(1, v.bendUp), kPitchBendUp, deck, 0, 127});
        Twice(r, {"sync " + d, Press(1, v.sync), kBeatSync, deck, 0, 127});
        r.push_back({"pitch range " + d, Press(1, v.range), kPitchRange, deck, 0, 127});
        r.push_back({"cue " + d, Press(1, v.cue), kCue, deck, 0, 1});
        r.push_back({"play " + d, Press(1, v.play), kPlayPause, deck, 0, 127});
        for (int32_t slot = 0; slot < 5; ++slot)
            r.push_back({"hot cue " + std::to_string(slot + 1) + " " + d, Press(1, v.cues[slot]), kCuePoint, deck, slot, 127});
        r.push_back({"loop in " + d, Press(1, v.loopIn), kLoopIn, deck, 0, 127});
        r.push_back({"loop out " + d, Press(1, v.loopOut), kLoopOut, deck, 0, 127});
        Twice(r, {"scratch " + d, Press(1, v.scratch), kSetScratchMode, deck, 0, 127});
        r.push_back({"search back " + d, Press(1, v.back), kRewind, deck, 0, 127});
        r.push_back({"search forward " + d, Press(1, v.fwd), kFastForward, deck, 0, 127});
        Twice(r, {"key lock " + d, Press(1, v.keylock), kKeylock, deck, 0, 127});
        // The platter's position left where deck A's turn below goes on from.
        r.push_back({"platter " + d, {CC(1, v.jog, 100)}, kPlatterWrapping, deck, 0, 100});
        r.push_back({"strip search " + d, {CC(1, v.strip, 100)}, kStripDrop, deck, 0, 100});
        r.push_back({"gain " + d, {CC(1, v.gain, 50)}, kTrim, deck, 0, 50});
        r.push_back({"high " + d, {CC(1, v.hi, 51)}, kDeckEQHi, deck, 0, 51});
        r.push_back({"mid " + d, {CC(1, v.mid, 52)}, kDeckEQMid, deck, 0, 52});
        r.push_back({"low " + d, {CC(1, v.lo, 53)}, kDeckEQLo, deck, 0, 53});
        r.push_back({"volume " + d, {CC(1, v.volume, 54)}, kUpfader, deck, 0, 54});
        r.push_back({"load " + d, Press(1, v.load), kLoadTrack, deck, 0, 127});
    }
    r.push_back({"reloop B", Press(1, 0x52), kExitReloop, 1, 0, 127});
    r.push_back({"crossfader", {CC(1, 0x07, 127)}, kCrossfader, 0, 0, 127});
    r.push_back({"cue mix", {CC(1, 0x12, 60)}, kCueMixCrossfader, 0, 0, 60});
    r.push_back({"headphone level", {CC(1, 0x42, 61)}, kCueGain, 0, 0, 61});
    r.push_back({"master level", {CC(1, 0x40, 62)}, kMasterGain, 0, 0, 62});
    return r;
}

const Model kNs7{
    .name = "NumarkNS7",
    .modelId = kNumarkNS7Mode,
    .device = u"Numark NS7",
    .presets = {"Numark Common", "Numark NS7 Specific"},
    .jogSteps = 128,
    .reaches = Ns7Reaches(),
    .playA = Press(1, 0x11),
    .playLampA = CC(1, 0x09, 0x7F),
    .crossfaderLeft = {CC(1, 0x07, 0)},
    .crossfaderRight = {CC(1, 0x07, 127)},
    .jogTouchA = {},
    .jogTurnA = [] {
        std::vector<Bytes> turn;
        for (int32_t i = 0; i < 40; ++i) turn.push_back(CC(1, 0x00, (100 + 9 * i) & 0x7F));
        return turn;
    }(),
    .jogReleaseA = {},
    .libraryDown = {},
    .padA = Press(1, 0x15),
    .padSlot = 2,
    .lamps = {{"deck B plays", Press(1, 0x32), CC(1, 0x1F, 0x7F)}},
    .request = {},
    .answer = {},
};

class DevicePreset : public ::testing::TestWithParam<Model> {};

TEST_P(DevicePreset, EveryControlReachesItsControlAndTheLampsAnswer) {
    const Model& model = GetParam();
    Plugged plugged(model);
    ASSERT_TRUE(plugged.Ready());
    DeviceProgram& program = plugged.program;

    // The library control moves the selection down the track list (first: the navigation of the
    // controls below may leave the library elsewhere).
    if (!model.libraryDown.empty()) {
        const std::string music = program.dir + "/music";
        std::filesystem::create_directories(music);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/track " + std::to_string(i) + ".wav' synth 2 sine 330"));
        auto* panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        ASSERT_NE(panel, nullptr);
        program.DropOnDeck(u"Main Library", music);
        ASSERT_TRUE(program.TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 4; }));
        gMainLibraryTable->SelectIndex(0);
        panel->FocusTrackList();
        program.Tick();
        program.Send(model.libraryDown);
        EXPECT_TRUE(program.TickUntil([] { return gMainLibraryTable->GetCurrentIndex() > 0; }, 5000))
            << "the library control did not move the selection";
    }

    for (const Reach& reach : model.reaches) {
        SlotSpy spy(reach.id, reach.deck, reach.deckSet);
        program.Send(reach.send);
        const bool reached = program.TickUntil([&] { return spy.First(reach.property).has_value(); }, 5000);
        EXPECT_TRUE(reached) << reach.what << ": nothing reached the control";
        if (reached && reach.value != kAnyValue) {
            EXPECT_EQ(*spy.First(reach.property), reach.value) << reach.what;
        }
    }

    const std::string tone = program.dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + tone + "' synth 20 sine 220 gain -12"));
    ASSERT_NO_FATAL_FAILURE(program.LoadTone(u"Deck A", 0, tone));
    ASSERT_NO_FATAL_FAILURE(program.LoadTone(u"Deck B", 1, tone));
    CTurntableDecoder* deckA = gDeckManager->GetDecoder(0);

    for (const Lamp& lamp : model.lamps) {
        program.ports.ClearSent();
        program.Send(lamp.send);
        if (lamp.toggles) {
            Bytes dark = lamp.expect;
            dark.back() = 0;
            ASSERT_TRUE(program.Until([&] { return program.Sent(lamp.expect) || program.Sent(dark); })) << lamp.what << ": no answer";
            if (!program.Sent(lamp.expect)) {
                program.ports.ClearSent();
                program.Send(lamp.send);
            }
        }
        EXPECT_TRUE(program.Until([&] { return program.Sent(lamp.expect); })) << lamp.what << ": " << Hex(lamp.expect) << "never came";
    }

    // A pad stores its hot cue on the paused deck.
    DeviceProgram::Rewind(0);
    CSongInfo* song = gDeckManager->GetSong(0);
    program.Send(model.padA);
    EXPECT_TRUE(program.Until([&] {
        const CSongMarker* cue = song->GetCueRecord(model.padSlot);
        return cue && cue->mStart != -1 && cue->mKind != CSongMarker::kUnset;
    })) << "the pad did not store its hot cue";

    // The jog wheel moves the paused deck.
    DeviceProgram::Rewind(0);
    ASSERT_TRUE(program.Until([&] { return deckA->GetPositionSeconds() < 0.01; }));
    program.Send(model.jogTouchA);
    program.Send(model.jogTurnA);
    EXPECT_TRUE(program.Until([&] { return deckA->GetPositionSeconds() > 0.05; }))
        << "the jog did not move deck A: " << deckA->GetPositionSeconds() << " s";
    program.Send(model.jogReleaseA);

    // Deck A plays from its play button, and its lamp lights.
    DeviceProgram::Rewind(0);
    program.ports.ClearSent();
    program.Send(model.playA);
    EXPECT_TRUE(program.Until([&] { return !deckA->IsPaused() && deckA->GetPositionSeconds() > 0.5; })) << "deck A does not play";
    EXPECT_TRUE(program.Until([&] { return program.Sent(model.playLampA); })) << "the play lamp " << Hex(model.playLampA) << "never came";

    CCrossfader* crossfader = gNativeMixer->mCrossfader;
    ASSERT_NE(crossfader, nullptr);
    program.Send(model.crossfaderLeft);
    EXPECT_TRUE(program.Until([&] { return crossfader->GetGainA() > 0.9f && crossfader->GetGainB() < 0.1f; }));
    program.Send(model.crossfaderRight);
    EXPECT_TRUE(program.Until([&] { return crossfader->GetGainA() < 0.1f && crossfader->GetGainB() > 0.9f; }));

}

INSTANTIATE_TEST_SUITE_P(Devices, DevicePreset, ::testing::Values(kTwitch, kVci300, kNs7), ModelName);

// The Twitch through its own managers: the start message and the strip clear of the output manager
// go out, the pads act in the unit's pad mode they come from, the strip in Drop mode places the
// needle, and the loop pads' lamps start as the preset lays them out.
TEST(DevicePresetTwitch, ThePadsActInTheUnitsModesAndTheStripPlacesTheNeedle) {
    Plugged plugged(kTwitch);
    ASSERT_TRUE(plugged.Ready());
    DeviceProgram& program = plugged.program;
    EXPECT_TRUE(program.Sent({0xB7, 0x00, 0x01})) << "the Twitch was not started";
    EXPECT_TRUE(program.Until([&] { return program.Sent(Note(8, 0x68, 0x01)) && program.Sent(Note(8, 0x71, 0x71)); }))
        << "the slicer and auto-loop pads are not lit dim";

    const std::string tone = program.dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + tone + "' synth 20 sine 220 gain -12"));
    ASSERT_NO_FATAL_FAILURE(program.LoadTone(u"Deck A", 0, tone));
    CTurntableDecoder* deckA = gDeckManager->GetDecoder(0);

    // A slicer-mode pad held holds its slice; let go, none is held.
    program.Send({Note(8, 0x6A, 127)});
    EXPECT_TRUE(program.Until([&] { return deckA->GetSlicer().GetHeldSlice() == 2; })) << deckA->GetSlicer().GetHeldSlice();
    program.Send({Note(8, 0x6A, 0)});
    EXPECT_TRUE(program.Until([&] { return deckA->GetSlicer().GetHeldSlice() == -1; }));

    // A hot-cue pad stores its cue and clears the touch strip.
    program.ports.ClearSent();
    program.Send(Press(8, 0x63));
    CSongInfo* song = gDeckManager->GetSong(0);
    EXPECT_TRUE(program.Until([&] {
        const CSongMarker* cue = song->GetCueRecord(3);
        return cue && cue->mStart != -1 && cue->mKind != CSongMarker::kUnset;
    }));
    EXPECT_TRUE(program.Until([&] { return program.Sent({0xB7, 0x29, 0x00}); })) << "the strip was not cleared";

    // The strip in Drop mode at three quarters of its length: the needle drops there.
    program.Send({CC(8, 0x34, 96)});
    EXPECT_TRUE(program.Until([&] { return std::abs(deckA->GetPositionSeconds() - 20.0 * 96.0 / 127.0) < 0.1; }))
        << deckA->GetPositionSeconds() << " s";
}

// The MIDI page loads the Twitch's preset by its name into a controller that is connected: the
// Twitch's pads reach the Twitch's controls through it.
TEST(DevicePresetTwitch, ThePageLoadsThePresetIntoAConnectedController) {
    Plugged plugged(kVci300);
    ASSERT_TRUE(plugged.Ready());
    DeviceProgram& program = plugged.program;
    ASSERT_NE(gMIDIPresetManager, nullptr);
    ASSERT_TRUE(gMIDIPresetManager->LoadPresetByKind(CMIDIPresetInfo::kDevice, u"Novation Twitch"));
    SlotSpy grid(kTwitchGrid, 1, kDefaultDecks);
    program.Send(Press(9, 0x65));
    EXPECT_TRUE(program.TickUntil([&] { return grid.First(5).has_value(); }, 5000));
    // The VCI-300's own play button of deck A went with its preset: of the two presses, in order,
    // only the Twitch's reaches the deck.
    SlotSpy play(kPlayPause, 0, kDefaultDecks);
    program.Send(Press(1, 0x25));
    program.Send(Press(8, 0x17));
    ASSERT_TRUE(program.TickUntil([&] { return play.Count() >= 2; }, 5000));
    EXPECT_EQ(play.Count(), 2u);
    EXPECT_EQ(gMIDIPresetManager->GetCurrentName(), u"Novation Twitch");
}

}  // namespace
