// Every supported model's built-in preset, tried as a DJ tries a new controller: plugged in by its own
// port name and USB ids, each control it sends reaches what it is for, deck A plays from its play
// button, the crossfader moves, the jog wheel moves the platter, the library knob moves the
// selection, a pad stores a hot cue or plays a sample, and the lamps answer. The models' cases are
// in the Presets*Test.cpp files of this folder.
#include "ControllerPresetRig.h"
#include "MidiAppRig.h"
#include "audio/Crossfader.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutputManager.h"
#include "control/Scratch.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUISongContainer.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Midi.h"
#include "platform/Registry.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace {

using presetrig::Bytes;

std::string Hex(const Bytes& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// Subscribed to one slot of the hub while it lives; keeps the values of every message it is
// given, with their properties.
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
    // The value of the first message of the property, if one came.
    std::optional<int32_t> First(int32_t property) {
        std::lock_guard<std::mutex> guard(mMutex);
        for (const auto& [p, v] : mGot)
            if (p == property) return v;
        return std::nullopt;
    }

private:
    int32_t mId, mDeck, mDeckSet;
    std::mutex mMutex;
    std::vector<std::pair<int32_t, int32_t>> mGot;
};

// The program with settings of its own (a key lock or a gain one model's case left would otherwise
// be restored for the next), started and ended by the parameterised test.
class PresetProgram : public MidiAppRig {
public:
    explicit PresetProgram(const std::string& base) : mSettings(base + "/config/Velmar") {}
    void Start() {
        platform::Registry::Default().SetRootFolder(mSettings);
        SetUp();
    }
    void Stop() {
        TearDown();
        platform::Registry::Default().SetRootFolder(platform::Registry::DefaultRootFolder());
    }
    void TestBody() override {}

    // The model's whole case, on the plugged-in controller.
    void Check(const presetrig::Model& model) {
        // Every control reaches its UserIO message.
        for (const presetrig::Reach& reach : model.reaches) {
            SlotSpy spy(reach.id, reach.deck, reach.deckSet);
            Send(reach.send);
            const bool reached = Until([&] { return spy.First(reach.property).has_value(); });
            EXPECT_TRUE(reached) << reach.what << ": nothing reached the control";
            if (reached && reach.value != presetrig::kAnyValue) {
                EXPECT_EQ(*spy.First(reach.property), reach.value) << reach.what;
            }
        }

        // Decks A and B hold a tone each.
        const std::string tone = dir + "/tone.wav";
        ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + tone + "' synth 20 sine 220 gain -12"));
        ASSERT_NO_FATAL_FAILURE(LoadTone(u"Deck A", 0, tone));
        ASSERT_NO_FATAL_FAILURE(LoadTone(u"Deck B", 1, tone));
        CTurntableDecoder* deckA = gDeckManager->GetDecoder(0);

        // The lamps answer what the DJ does.
        for (const presetrig::Lamp& lamp : model.lamps) {
            const Bytes shown = lamp.send.empty() ? Bytes{} : LastOnLamp(lamp.expect);
            ClearSent();
            Send(lamp.send);
            EXPECT_TRUE(LampAnswers(lamp.expect, shown)) << lamp.what << ": " << Hex(lamp.expect) << "never came";
        }

        // A pad stores a hot cue on the paused deck, or plays its sample.
        Rewind(0);
        if (!model.padA.empty()) {
            if (model.padIsSampler) {
                CSongInfo* sample = ReadAfresh(tone);
                ASSERT_NE(sample, nullptr);
                gSamplePlayerManager->LoadSlot(sample, model.padSlot);
                sample->Release();
                CSamplePlayerComponent* slot = gSamplePlayerManager->GetSlot(model.padSlot);
                ASSERT_NE(slot, nullptr);
                Send(model.padA);
                EXPECT_TRUE(Until([&] { return slot->IsPlaying(); })) << "the pad did not play its sample";
            } else {
                CSongInfo* song = gDeckManager->GetSong(0);
                Send(model.padA);
                EXPECT_TRUE(Until([&] {
                    const CSongMarker* cue = song->GetCueRecord(model.padSlot);
                    return cue && cue->mStart != -1 && cue->mKind != CSongMarker::kUnset;
                })) << "the pad did not store its hot cue";
            }
        }

        // The jog wheel moves the paused deck.
        Rewind(0);
        if (!model.jogTurnA.empty()) {
            ASSERT_TRUE(Until([&] { return deckA->GetPositionSeconds() < 0.01; }));
            Send(model.jogTouchA);
            for (int i = 0; i < 10; ++i) Send(model.jogTurnA);
            EXPECT_TRUE(Until([&] { return deckA->GetPositionSeconds() > 0.05; }))
                << "the jog wheel did not move deck A: " << deckA->GetPositionSeconds() << " s";
            Send(model.jogReleaseA);
            EXPECT_TRUE(deckA->IsPaused());
        }

        // Deck A plays from its play button, and its lamp lights.
        Rewind(0);
        const Bytes playLampShown = LastOnLamp(model.playLampA);
        ClearSent();
        Send(model.playA);
        EXPECT_TRUE(Until([&] { return !deckA->IsPaused() && deckA->GetPositionSeconds() > 0.5; })) << "deck A does not play";
        EXPECT_TRUE(LampAnswers(model.playLampA, playLampShown))
            << "the play lamp " << Hex(model.playLampA) << "never came";

        // The crossfader moves from one side to the other.
        CCrossfader* crossfader = gNativeMixer->mCrossfader;
        ASSERT_NE(crossfader, nullptr);
        Send(model.crossfaderLeft);
        EXPECT_TRUE(Until([&] { return crossfader->GetGainA() > 0.9f && crossfader->GetGainB() < 0.1f; }))
            << "fully left: " << crossfader->GetGainA() << " / " << crossfader->GetGainB();
        Send(model.crossfaderRight);
        EXPECT_TRUE(Until([&] { return crossfader->GetGainA() < 0.1f && crossfader->GetGainB() > 0.9f; }))
            << "fully right: " << crossfader->GetGainA() << " / " << crossfader->GetGainB();

        // The library knob moves the selection down the track list.
        if (!model.libraryDown.empty()) {
            const std::string music = dir + "/music";
            std::filesystem::create_directories(music);
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/track " + std::to_string(i) + ".wav' synth 2 sine 330"));
            auto* panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
            ASSERT_NE(panel, nullptr);
            // The main list is shown, whichever list of the crate tree the controls above went to.
            panel->GetLibrarySelector()->SelectRow(panel->GetLibrarySelector()->GetRow(0), false);
            panel->ShowSelectedContainer();
            // The tone on the decks is a row already.
        const size_t rows = gMainLibraryTable->GetDisplayedRows().size() + 4;
        DropOnDeck(u"Main Library", music);
            ASSERT_TRUE(TickUntil([rows] { return gMainLibraryTable->GetDisplayedRows().size() == rows; }))
            << gMainLibraryTable->GetDisplayedRows().size() << " rows";
            gMainLibraryTable->SelectIndex(0);
            panel->FocusTrackList();
            Tick();
            Send(model.libraryDown);
            EXPECT_TRUE(TickUntil([] { return gMainLibraryTable->GetCurrentIndex() > 0; }))
                << "the library knob did not move the selection";
        }
    }


    // Plugs the row's controller in; returns when its preset is loaded and its audio device open.
    void Plug(const ControllerTableRow& row) {
        ASSERT_TRUE(TickUntil([] { return gScratch && gScratch->mHardwareIO && gScratch->mHardwareIO->HasScanned(); }));
        Tick();
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        char ids[32];
        std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", row.usbVendorId, row.usbProductId);
        platform::AudioDeviceInfo device;
        device.name = row.audioDeviceName;
        device.usbPath = ids;
        device.hostApi = devices.AddHostApi(row.hostApiType, "controller");
        device.maxOutputChannels = 2;
        devices.AddDevice(device);
        platform::SetAudioDeviceLibraryForTesting(&devices);
        port = std::string(row.deviceName, row.deviceName + std::char_traits<char16_t>::length(row.deviceName));
        ports.Plug(port, platform::MidiDevicePath(ids, port));
        ASSERT_TRUE(TickUntil([&] { return gConnectedDeviceRow.load() == &row && devices.OutputChannels() == 2; }))
            << "the controller did not connect with its audio device";
        // A model that takes a while to switch on gets its start-up messages, and after them its
        // lamps, once its row's delay has passed. The DJ's first press comes when it is on, and so
        // do the checks: a lamp check begun before would play the deck on (this device plays faster
        // than the clock the delay runs on) until its tone had ended before the lamps went out.
        ASSERT_TRUE(TickUntil([&row] {
            CLockGuard outputs(gMIDIManager->mOutputLock);
            const CMIDIOutputManager* output = gMIDIManager->FindOutputManagerByName(row.deviceName);
            return output && !output->mSuspended.load();
        })) << "the controller's start-up messages never went out";
        Tick();
    }

    void Send(const std::vector<Bytes>& messages) {
        for (const Bytes& m : messages) ports.Receive(port, m);
        ports.WaitForDelivery();
    }
    bool Sent(const Bytes& message) {
        const auto sent = ports.Sent(port);
        return std::find(sent.begin(), sent.end(), message) != sent.end();
    }
    // Forgets the messages sent so far, keeping the last one of each lamp: what it shows.
    void ClearSent() {
        for (const Bytes& message : ports.Sent(port))
            if (message.size() >= 2) mLampShows[{message[0], message[1]}] = message;
        ports.ClearSent();
    }
    // What the lamp `message` addresses (its status and number) shows: the last message sent to it.
    // Empty before any.
    Bytes LastOnLamp(const Bytes& message) {
        if (message.size() < 2) return {};
        const auto sent = ports.Sent(port);
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->size() >= 2 && (*it)[0] == message[0] && (*it)[1] == message[1]) return *it;
        const auto shown = mLampShows.find({message[0], message[1]});
        return shown == mLampShows.end() ? Bytes{} : shown->second;
    }
    // Whether the lamp answers with `expect` once the sent messages were cleared; `shown` is what the
    // lamp showed before. An output sends a lamp only when it changes: a press that leaves a lamp as
    // it last showed (a blinking lamp caught in its lit phase, then steadied lit) sends nothing new.
    // Such a lamp answers by still showing `expect` two blinks later, where a blinking one changes.
    bool LampAnswers(const Bytes& expect, const Bytes& shown) {
        const auto held = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * CGUIButton::kBlinkPeriodMs);
        return Until([&] {
            if (Sent(expect)) return true;
            return shown == expect && std::chrono::steady_clock::now() >= held && LastOnLamp(expect) == expect;
        });
    }
    std::map<std::pair<uint8_t, uint8_t>, Bytes> mLampShows;

    // Plays the device until `done` holds, with the window's ticks between its blocks.
    bool Until(const std::function<bool()>& done) { return PlayDeviceUntil(devices, done); }

    // A tone on the deck, paused at its start.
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

    std::string mSettings;
    std::string port;
};

}  // namespace

// The models' cases are instantiated in the files of their makers.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ControllerPreset);

TEST_P(ControllerPreset, EveryControlReachesItsControlAndTheLampsAnswer) {
    const presetrig::Model& model = GetParam();

    const ControllerTableRow* row = nullptr;
    for (int32_t i = 0; i < kControllerTableRows; ++i)
        if (model.device == gControllerTable[i].deviceName) row = &gControllerTable[i];
    ASSERT_NE(row, nullptr) << "no row of that device name";
    ASSERT_EQ(row->builtInPresetCount, 1) << "the row has no built-in preset";

    const std::string base = testfiles::ScratchPath(presetrig::ModelName({model, 0}) + "-preset");
    std::filesystem::remove_all(base);
    PresetProgram program(base);
    program.Start();
    if (HasFatalFailure()) return;
    struct Stop {
        PresetProgram& program;
        ~Stop() { program.Stop(); }
    } stop{program};

    ASSERT_NO_FATAL_FAILURE(program.Plug(*row));
    program.Check(model);
}
