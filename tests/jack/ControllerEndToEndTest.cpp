// A DJ's first minutes with a MixTrack Platinum, end to end: the program in its real window on a
// desktop of its own, the controller on the run's JACK server as its two MIDI ports and its sound
// card. The server runs on its dummy back end, so it stands for the controller's card: its ports are
// given the card's name and USB ids as an alias, as the server's ALSA back end names the card it
// runs on. A song dropped on deck A plays when the controller's play button is pressed: its
// waveform moves, the master carries it, and the play lamp's message comes back to the controller.
// A knob learnt on one of the controller's messages is still bound after the program starts again,
// and the controller's own buttons still act.
#include "../app/VirtualDesktop.h"
#include "../support/AppTeardown.h"
#include "../support/TestFiles.h"
#include "../support/TestHome.h"
#include "MessageIds.h"
#include "RunsServer.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "audio/AudioStream.h"
#include "controllers/ControllerTable.h"
#include "controllers/GUIMIDIManager.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIKnob.h"
#include "media/SongInfo.h"
#include "platform/Registry.h"
#include "platform/WaveOut.h"
#include "platform/Window.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;
using Bytes = std::vector<uint8_t>;

// The controller's name as its ports carry it: the row's model and its USB ids.
constexpr char kController[] = "MixTrack Platinum vid_15e4 pid_003a";
// Deck A's play button, and the lamp message that lights it.
const Bytes kPlayPressA = {0x90, 0x00, 0x7F}, kPlayReleaseA = {0x80, 0x00, 0x00};
const Bytes kPlayLampA = {0x90, 0x00, 0x7F};
// A message of the controller that its preset leaves free, learnt onto deck A's low knob.
constexpr uint8_t kSpareControl = 0x50;

bool ServerRuns() {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("velmar-probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

// The controller's two MIDI ports on the server: what the test queues goes out on its output in the
// next cycle; what arrives on its input is kept.
class JackController {
public:
    JackController() {
        jack_status_t status{};
        mClient = jack_client_open(kController, JackNoStartServer, &status);
        if (!mClient) return;
        mOut = jack_port_register(mClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        mIn = jack_port_register(mClient, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(mClient, &JackController::Process, this);
        if (!mOut || !mIn || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~JackController() {
        if (mClient) jack_client_close(mClient);
    }
    JackController(const JackController&) = delete;
    JackController& operator=(const JackController&) = delete;

    bool Ready() const { return mClient != nullptr; }
    void Send(const Bytes& message) {
        std::lock_guard<std::mutex> guard(mMutex);
        mOutgoing.push_back(message);
    }
    bool Received(const Bytes& message) {
        std::lock_guard<std::mutex> guard(mMutex);
        return std::find(mReceived.begin(), mReceived.end(), message) != mReceived.end();
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> guard(mMutex);
        mReceived.clear();
    }

private:
    // The test's own client, not the program's: a try-lock keeps its cycle from waiting on the test.
    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<JackController*>(user);
        void* out = jack_port_get_buffer(self->mOut, frames);
        void* in = jack_port_get_buffer(self->mIn, frames);
        jack_midi_clear_buffer(out);
        std::unique_lock<std::mutex> guard(self->mMutex, std::try_to_lock);
        if (!guard.owns_lock()) return 0;
        for (const Bytes& m : self->mOutgoing) jack_midi_event_write(out, 0, m.data(), m.size());
        self->mOutgoing.clear();
        for (uint32_t i = 0, n = jack_midi_get_event_count(in); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) == 0) self->mReceived.emplace_back(event.buffer, event.buffer + event.size);
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mOut = nullptr;
    jack_port_t* mIn = nullptr;
    std::mutex mMutex;
    std::vector<Bytes> mOutgoing;
    std::vector<Bytes> mReceived;
};

// The server's own audio ports named after the controller's card for as long as it lives.
class CardOnTheServer {
public:
    CardOnTheServer() {
        jack_status_t status{};
        mClient = jack_client_open("velmar-card", JackNoStartServer, &status);
        if (!mClient) return;
        const char** ports = jack_get_ports(mClient, "^system:", JACK_DEFAULT_AUDIO_TYPE, 0);
        for (size_t i = 0; ports && ports[i]; ++i)
            if (jack_port_t* port = jack_port_by_name(mClient, ports[i]); port && jack_port_set_alias(port, kController) == 0)
                mPorts.push_back(port);
        jack_free(ports);
    }
    ~CardOnTheServer() {
        for (jack_port_t* port : mPorts) jack_port_unset_alias(port, kController);
        if (mClient) jack_client_close(mClient);
    }
    CardOnTheServer(const CardOnTheServer&) = delete;
    CardOnTheServer& operator=(const CardOnTheServer&) = delete;

    bool Ready() const { return !mPorts.empty(); }

private:
    jack_client_t* mClient = nullptr;
    std::vector<jack_port_t*> mPorts;
};

// What the program plays out of the card: a client of the test's own with an input for each of the
// program's output ports, keeping the loudest sample of the cycles since the last reading.
class MasterTap {
public:
    MasterTap() {
        jack_status_t status{};
        mClient = jack_client_open("velmar-tap", JackNoStartServer, &status);
        if (!mClient) return;
        for (int i = 0; i < 2; ++i) {
            const std::string name = "in_" + std::to_string(i);
            mIn[i] = jack_port_register(mClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_process_callback(mClient, &MasterTap::Process, this);
        jack_activate(mClient);
    }
    ~MasterTap() {
        if (mClient) jack_client_close(mClient);
    }
    MasterTap(const MasterTap&) = delete;
    MasterTap& operator=(const MasterTap&) = delete;

    // Connects every output port that feeds the server's playback ports (the program's stream)
    // to the tap; true when one was.
    bool ConnectToPlayback() {
        if (!mClient) return false;
        bool any = false;
        const char** playback = jack_get_ports(mClient, "^system:playback_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        for (size_t i = 0; playback && playback[i]; ++i) {
            const char** sources = jack_port_get_all_connections(mClient, jack_port_by_name(mClient, playback[i]));
            for (size_t j = 0; sources && sources[j]; ++j)
                any = jack_connect(mClient, sources[j], jack_port_name(mIn[i % 2])) == 0 || any;
            jack_free(sources);
        }
        jack_free(playback);
        return any;
    }
    // The loudest sample since the last call.
    float TakePeak() { return mPeak.exchange(0.0f); }

private:
    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<MasterTap*>(user);
        float peak = self->mPeak.load();
        for (jack_port_t* port : self->mIn) {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
        }
        self->mPeak.store(peak);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mIn[2] = {};
    std::atomic<float> mPeak{0.0f};
};

// Keeps the values a slot of the hub is given while it lives.
class SlotSpy : public CUserIOMessageReceiver {
public:
    SlotSpy(int32_t id, int32_t deck) : mId(id), mDeck(deck) { SubscribeUserIOInput(mId, this, mDeck, kDefaultDecks); }
    ~SlotSpy() override { UnsubscribeUserIOInput(mId, this, mDeck, kDefaultDecks); }
    SlotSpy(const SlotSpy&) = delete;
    SlotSpy& operator=(const SlotSpy&) = delete;
    bool OnUserIOMessage(int32_t, UserIO_MessageData*) override {
        mCount.fetch_add(1);
        return false;
    }
    int32_t Count() const { return mCount.load(); }

private:
    int32_t mId, mDeck;
    std::atomic<int32_t> mCount{0};
};

std::unique_ptr<platform::WaveOut> MakeOut() { return std::make_unique<platform::MemoryWaveOut>(); }

class ControllerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jacktest::ServerAnswers(ServerRuns)) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        testdesktop::KeepX11LibrariesLoaded();
        setenv("DISPLAY", desktop.DisplayName().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        dir = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        home = std::make_unique<TestHome>(dir);
        std::filesystem::create_directories(home->DataFolder());
        platform::Registry::Default().SetRootFolder(dir + "/config/Velmar");
        platform::SetWaveOutFactoryForTesting(&MakeOut);
        card = std::make_unique<CardOnTheServer>();
        ASSERT_TRUE(card->Ready()) << "the server's ports could not be named after the card";
        controller = std::make_unique<JackController>();
        ASSERT_TRUE(controller->Ready()) << "the controller's ports could not be made";
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        Stop();
        controller.reset();
        card.reset();
        platform::SetWaveOutFactoryForTesting(nullptr);
        platform::Registry::Default().SetRootFolder(platform::Registry::DefaultRootFolder());
        home.reset();
    }

    void Start() {
        window = platform::CreateSdlWindowSystem();
        ASSERT_TRUE(window->Open()) << window->OpenError();
        app = std::make_unique<CPlovastrindApp>(*window);
        ASSERT_TRUE(app->InitInstance(false));
    }
    void Stop() {
        apptest::TearDownApplication(app);
        window.reset();
    }

    // Runs the program's event loop until `done` holds or the hang bound passes.
    bool RunUntil(const std::function<bool()>& done, int32_t limitMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::milliseconds(limitMs));
        while (std::chrono::steady_clock::now() < end) {
            WindowEvent event;
            if (!window->WaitEvent(event)) return false;
            app->GetMainFrame()->Dispatch(event);
            if (done()) return true;
        }
        return false;
    }
    void RunFor(int32_t ms) { RunUntil([] { return false; }, ms); }

    CBigRect RectOf(std::u16string_view name) {
        CGUIElement* element = gLayoutManager->FindElement(name);
        return element ? element->GetRect() : CBigRect();
    }
    // The pointer on the element's centre, as the user's mouse puts it there.
    void PointAt(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        pointer.MovePointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        RunFor(100);
    }
    // The pointer moved onto the element, a moment for the window to follow it, and a click there
    // (the window fills the desktop from its origin).
    void ClickOn(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        ASSERT_GT(r.right - r.left, 0) << "no element to click";
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        PointAt(name);
        for (WindowEventType type : {WindowEventType::MouseDown, WindowEventType::MouseUp}) {
            WindowEvent e;
            e.type = type;
            e.x = x;
            e.y = y;
            e.button = platform::MouseButton::Left;
            app->GetMainFrame()->Dispatch(e);
        }
        RunFor(50);
    }
    uint64_t PixelsOf(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        uint64_t hash = 1469598103934665603ull;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) hash = (hash ^ CanvasPixel(x, y)) * 1099511628211ull;
        return hash;
    }

    // The program has found the controller, loaded its preset and opened its card.
    bool Connected() {
        const ControllerTableRow* row = gConnectedDeviceRow.load();
        return row && std::u16string_view(row->deviceName) == u"MixTrack Platinum" && gStreamRunning.load();
    }
    CGUIButton* AssignButton() { return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Midi Assign Button")); }

    testdesktop::VirtualDesktop desktop{1920, 1080};
    testdesktop::XdndSource pointer{desktop.DisplayName()};
    std::string dir;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<CardOnTheServer> card;
    std::unique_ptr<JackController> controller;
    std::unique_ptr<platform::IWindowSystem> window;
    std::unique_ptr<CPlovastrindApp> app;
};

}  // namespace

TEST_F(ControllerEndToEnd, TheMixTrackPlatinumsPlayButtonPlaysDeckAAndItsLearntKnobOutlastsARestart) {
    ASSERT_TRUE(RunUntil([&] { return Connected(); })) << "the controller did not connect with its card";
    ASSERT_TRUE(RunUntil([&] { return CanvasWidth() == 1920 && CanvasHeight() == 1080; })) << "the window did not fill the desktop";
    MasterTap tap;
    ASSERT_TRUE(tap.ConnectToPlayback()) << "no stream plays into the card";

    // A song dragged from another program onto deck A.
    const std::string song = dir + "/song.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 30 sine 330 gain -6"));
    ASSERT_TRUE(pointer.Connected());
    const CBigRect deckA = RectOf(u"Deck A");
    std::string error = "not finished";
    std::atomic<bool> dropped{false};
    std::thread drag([&] {
        error = pointer.Drop({song}, (deckA.left + deckA.right) / 2, deckA.top + 20);
        dropped = true;
    });
    const bool loaded = RunUntil([&] {
        CSongInfo* loadedSong = gDeckManager->GetSong(0);
        return dropped && loadedSong && loadedSong->mStreamReady;
    });
    drag.join();
    ASSERT_EQ(error, "");
    ASSERT_TRUE(loaded) << "the song did not load on deck A";
    CTurntableDecoder* engine = gDeckManager->GetDecoder(0);
    ASSERT_TRUE(engine->IsPaused());
    RunFor(500);
    tap.TakePeak();
    const uint64_t still = PixelsOf(u"Buffer A");

    // The controller's play button: deck A plays, its waveform moves, the master carries it, and
    // the lamp's message comes back.
    controller->ClearReceived();
    controller->Send(kPlayPressA);
    controller->Send(kPlayReleaseA);
    ASSERT_TRUE(RunUntil([&] { return !engine->IsPaused() && engine->GetPositionSeconds() > 1.0; })) << "deck A does not play";
    EXPECT_NE(PixelsOf(u"Buffer A"), still) << "deck A's waveform did not move";
    tap.TakePeak();
    RunFor(500);
    EXPECT_GT(tap.TakePeak(), 0.1f) << "the master does not carry deck A";
    EXPECT_TRUE(RunUntil([&] { return controller->Received(kPlayLampA); })) << "the play lamp's message never came back";
    controller->Send(kPlayPressA);
    controller->Send(kPlayReleaseA);
    ASSERT_TRUE(RunUntil([&] { return engine->IsPaused(); })) << "the play button did not pause deck A";

    // Deck A's low knob learnt on the controller's spare control.
    ClickOn(u"Config Button");
    ClickOn(u"Midi Setup Button");
    ASSERT_NE(AssignButton(), nullptr);
    ASSERT_FALSE(AssignButton()->IsDisabled()) << "MIDI learn is off limits with the controller connected";
    ClickOn(u"Midi Assign Button");
    ClickOn(u"Rirurez Button");
    ASSERT_TRUE(gGUIMIDIManager->IsAssignMode());
    ClickOn(u"Low Knob A");
    ASSERT_TRUE(gGUIMIDIManager->IsLearning()) << "the click on the knob did not start learning";
    controller->Send({0xB0, kSpareControl, 64});
    ASSERT_TRUE(RunUntil([] { return !gGUIMIDIManager->IsLearning(); })) << "the knob was not learnt";
    ClickOn(u"Config Button");
    ClickOn(u"Midi Setup Button");
    ClickOn(u"Midi Assign Button");
    ClickOn(u"Rirurez Button");
    ASSERT_FALSE(gGUIMIDIManager->IsAssignMode());

    // The program starts again: the knob answers the spare control, and the play button still plays.
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(RunUntil([&] { return Connected(); })) << "the controller did not connect again";
    auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Low Knob A"));
    ASSERT_NE(knob, nullptr);
    controller->Send({0xB0, kSpareControl, 0});
    EXPECT_TRUE(RunUntil([&] { return knob->GetScaledValue() == 0.0f; })) << "the learnt knob is unbound: " << knob->GetScaledValue();
    SlotSpy play(kPlayPause, 0);
    controller->Send(kPlayPressA);
    controller->Send(kPlayReleaseA);
    EXPECT_TRUE(RunUntil([&] { return play.Count() >= 1; })) << "the play button no longer reaches deck A";
}
