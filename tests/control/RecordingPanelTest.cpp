// The recording panel in the program's own window, driving the controller's recorder: saving a
// recording under the typed name or the next free one, Return and Esc in the name box, the record
// sources each controller model offers and what reaches the recorder, and the record button without
// a controller's audio device.
#include "../audio/AudioTestSupport.h"
#include "MessageIds.h"
#include "ScratchRig.h"
#include "audio/RecordingManager.h"
#include "core/StatusBar.h"
#include "core/Task.h"
#include "gui/GUIEditBox.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/DatabaseManager.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs each test against a fresh data folder, recorder and window. The panel, recorder and box
// pointers are borrowed: the fixture looks them up in SetUp and does not delete them.
class RecordingPanelTest : public ScratchRig {
protected:
    RecordingPanelTest() : ScratchRig(BuiltInLayout{}) {}

    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs, so it must cope
        // with globals that were not made yet. Deleting a null pointer is harmless.
        ASSERT_FALSE(folder.Data().empty());
        // The focus manager and the database are made before the rig and deleted after it, so both
        // exist for as long as the rig's window does.
        gKeyboardFocusManager = new CKeyboardFocusManager;
        gDatabaseManager = new CDatabaseManager;
        ScratchRig::SetUp();
        StopStandalonePlayer();
        gStatusBarManager = new CStatusBarManager;
        gLayoutManager->GetRoot()->SetBounds(0, 0, mRect.right, mRect.bottom);
        BroadcastMessage(kOpenRecordPanel, 1, 0);
        // The panel is fetched only after the work set off by opening it has been dispatched.
        Settle();
        panel = gLayoutManager->GetRecordingPanel();
        recorder = gRecordingManager;
        ASSERT_NE(recorder, nullptr);
        ASSERT_EQ(panel->GetRecordingManager(), recorder);
        // The tests look for files ending in .wav, so the format is fixed here rather than left to
        // a setting.
        recorder->mFormat.store(CRecordingManager::kFormatWave);
        ASSERT_TRUE(panel->IsAttached());
        box = panel->GetNameBox();
    }
    void TearDown() override {
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        ScratchRig::TearDown();
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
    }

    // A message can start a task and a task can post a message, so one pass may leave work behind.
    // Three rounds follow such a chain a few links; a longer one needs more rounds.
    static void Settle() {
        for (int32_t i = 0; i < 3; ++i) {
            DispatchPostedMessages();
            gTaskScheduler.Tick();
        }
    }
    // A second of a tone recorded the way the mixer's tap hands it over.
    void Record() {
        // Feeds 44100 stereo frames in blocks of 512: 86 full blocks cover 44032 frames, and the
        // last one carries the remaining 68. Both channels get the same ramp, which repeats every
        // 100 frames.
        recorder->StartRecording();
        ASSERT_TRUE(recorder->IsRecording());
        std::vector<float> tone(2 * 44100);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * static_cast<float>((i / 2) % 100) / 100.0f;
        {
            // The real-time mark covers just the hand-over of the frames. The scope closes before
            // the wake-up and the sleeping wait below, which are not work for an audio thread.
            platform::RealtimeThreadScope realtime;
            for (int32_t frame = 0; frame < 44100; frame += 512)
                EXPECT_TRUE(recorder->ProduceFrames(tone.data() + 2 * frame, std::min(512, 44100 - frame), 1.0f));
        }
        recorder->WakeThread();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The data is counted as the recorder's thread gets to it, so the test polls for up to ten
        // seconds. Each frame takes 4 bytes, two channels of 16 bits, so 176400 are due. The loop
        // also ends on a timeout, and the exact comparison after it tells the two apart.
        while (recorder->GetDataBytes() < 4 * 44100 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(recorder->GetDataBytes(), 4u * 44100u);
    }
    // Return in the name box with the text typed there.
    void SaveAs(const std::u16string& name) {
        // The message carries the box in both parameters. The save is done by the time the
        // broadcast returns, which lets the tests look for the file without settling first.
        box->SetText(name);
        BroadcastMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(box), reinterpret_cast<intptr_t>(box));
    }
    // Saved recordings live in "Recording"; those not yet saved wait in "Recording temp", which
    // some tests check separately.
    fs::path Saved(const std::string& name) const { return folder.Data() / "Recording" / name; }
    std::u16string StatusText() {
        // Pending messages and tasks run first, so the bar shows the outcome of the last action. A
        // missing bar gives an empty text, which fails the searches made in it.
        Settle();
        auto* bar = Find<CGUIProgressBarWithText>(u"Task Status Bar");
        return bar ? bar->GetText() : std::u16string();
    }
    // The recorder's source after the controller model's mode.
    void Mode(int32_t message) {
        BroadcastMessage(kChangeModeRequest, message, 0);
        Settle();
    }
    std::vector<std::u16string> MenuItems() {
        std::vector<std::u16string> items;
        CGUIPopupMenu* menu = panel->GetSourceMenu();
        std::u16string text;
        bool checked = false;
        // GetItem returns false past the last item, which ends the loop; the tick it reports is
        // not used here.
        for (int32_t i = 0; menu->GetItem(i, text, checked); ++i) items.push_back(text);
        return items;
    }

    // As a member, the folder is ready before SetUp runs and is destroyed only after TearDown, so
    // the recorder and database have it throughout.
    audiotest::ScopedDataFolder folder;
    CGUIRecordingManager* panel = nullptr;
    CRecordingManager* recorder = nullptr;
    CGUIEditBox* box = nullptr;
};

TEST_F(RecordingPanelTest, ReturnSavesUnderTheTypedNameOrTheNextFreeOneAndATakenNameIsKept) {
    Record();
    SaveAs(u"");
    EXPECT_FALSE(recorder->IsRecording()) << "the save stops the recording first";
    // With an empty name the panel picks a numbered one, and 1 is free in a new data folder.
    EXPECT_TRUE(fs::exists(Saved("Velmar Recording 1.wav")));
    EXPECT_EQ(box->Text(), u"");

    Record();
    SaveAs(u"Friday Set");
    EXPECT_TRUE(fs::exists(Saved("Friday Set.wav")));
    EXPECT_EQ(box->Text(), u"") << "a saved name is cleared";
    // Saving also enters the file in the song database, under its full path.
    ASSERT_NE(gDatabaseManager->FindSong(WideFromUtf8(Saved("Friday Set.wav").string()).c_str()), nullptr);

    // A name already taken saves nothing, says why and stays for another try.
    Record();
    SaveAs(u"Friday Set");
    EXPECT_EQ(box->Text(), u"Friday Set");
    EXPECT_NE(StatusText().find(u"Nothing was saved"), std::u16string::npos);
    // Only number 1 is taken among the saved files by now, so this third take waits as number 2.
    EXPECT_TRUE(fs::exists(folder.Data() / "Recording temp" / "Velmar Recording 2.wav")) << "the recording is kept";
}

TEST_F(RecordingPanelTest, EscapeMovesTheFocusOnWithoutSaving) {
    Record();
    // A finished recording is left ready to save, so the missing file below is due to Escape and
    // not to a lack of anything to save.
    recorder->StopRecording();
    gKeyboardFocusManager->FocusElement(box);
    ASSERT_EQ(gKeyboardFocusManager->GetKeyboardFocusElement(), box);
    box->SetText(u"Not this");
    box->OnKeyDown(1, 0, nullptr);  // Escape
    EXPECT_NE(gKeyboardFocusManager->GetKeyboardFocusElement(), box);
    EXPECT_FALSE(fs::exists(Saved("Not this.wav")));
    // The whole folder is absent, which also rules out a save under a numbered name.
    EXPECT_FALSE(fs::exists(folder.Data() / "Recording"));
}

TEST_F(RecordingPanelTest, EachControllerModelOffersItsSourcesAndTheRecorderGetsTheTickedOne) {
    struct Case {
        int32_t mode;
        std::vector<std::u16string> items;
        std::u16string tick;  // empty: untick everything
        int32_t source;
    } cases[] = {
        {kVCI300Mode, {u"mix", u"aux", u"mic"}, u"mic", CGUIRecordingManager::kMic},
        {kNumarkNS7Mode, {u"mix", u"aux"}, u"aux", CGUIRecordingManager::kAux},
        {kAHDXMode, {u"mix", u"aux", u"channel 1", u"channel 2", u"channel 3", u"channel 4"}, u"channel 3",
         CGUIRecordingManager::kChannel3},
        {kAHDXMode, {u"mix", u"aux", u"channel 1", u"channel 2", u"channel 3", u"channel 4"}, u"",
         CGUIRecordingManager::kMix},
        // The one model records its "mix" from the interface's own source 1.
        {kNS6Mode, {u"mix"}, u"mix", CGUIRecordingManager::kAux},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Mode(c.mode);
        // Compares the order of the items as well as their texts.
        EXPECT_EQ(MenuItems(), c.items);
        // Replaces the source that the previous case left, so its result is not carried over into
        // this one.
        recorder->SetRecordSource(1, 5);
        CGUIPopupMenu* menu = panel->GetSourceMenu();
        if (c.tick.empty())
            for (const std::u16string& item : c.items) menu->SetItemChecked(item, false);
        else
            menu->SetItemChecked(c.tick, true);
        // Changing ticks is not enough: this message makes the panel read the menu and pass the
        // source on. With nothing ticked it falls back to the mix.
        BroadcastMessage(kRecordInputSelectMenu, 0, 0);
        EXPECT_EQ(recorder->GetRecordSource(), c.source);
    }

    // "24 Bit" reaches the recorder at once, with the source.
    Mode(kVCI300Mode);
    auto* depth = Find<CGUIPopupMenu>(u"Record Bit Depth");
    ASSERT_NE(depth, nullptr);
    // The code is the menu index plus one: index 1 gives 2 here, and index 0 gives 1 below. Unlike
    // the source message, this one carries its menu in the second parameter.
    depth->SetCheckedIndex(1);
    BroadcastMessage(kRecordBitDepthMenu, 0, reinterpret_cast<intptr_t>(depth));
    EXPECT_EQ(panel->GetBitDepthCode(), 2);
    EXPECT_EQ(recorder->GetBitDepthChoice(), 2);
    depth->SetCheckedIndex(0);
    BroadcastMessage(kRecordBitDepthMenu, 0, reinterpret_cast<intptr_t>(depth));
    EXPECT_EQ(recorder->GetBitDepthChoice(), 1);

    // Without a controller the menu is empty and nothing reaches the recorder.
    Mode(kDisconnectedMode);
    EXPECT_TRUE(MenuItems().empty());
    // The 5 is a marker: finding it unchanged after the message shows that the panel passed
    // nothing on.
    recorder->SetRecordSource(1, 5);
    BroadcastMessage(kRecordInputSelectMenu, 0, 0);
    EXPECT_EQ(recorder->GetRecordSource(), 5);
}

TEST_F(RecordingPanelTest, WithoutAControllerTheRecordButtonSaysSoAndNothingIsRecorded) {
    CGUIButton* record = Button(u"Audio Record Button");
    ASSERT_NE(record, nullptr);
    record->OnMouseDown(1, 1, 0);
    record->OnMouseUp(1, 1, 0);
    EXPECT_FALSE(recorder->IsRecording());
    // The click alone would leave the button lit, so the refusal has to switch it back off.
    EXPECT_FALSE(record->IsOn());
    // A find from the back limited to position 0 succeeds only if the text starts with the
    // warning.
    EXPECT_EQ(StatusText().rfind(u"Warning: Recording needs a controller's audio device", 0), 0u)
        << Utf8FromWide(StatusText());
    // Passes if the temporary folder is absent or if it exists but is empty; only a leftover file
    // fails.
    EXPECT_FALSE(fs::exists(folder.Data() / "Recording temp") && !fs::is_empty(folder.Data() / "Recording temp"));

    // A save then says that there is nothing to save.
    SaveAs(u"Empty");
    EXPECT_FALSE(fs::exists(Saved("Empty.wav")));
    // As with a taken name, a save that fails leaves the typed text in the box.
    EXPECT_EQ(box->Text(), u"Empty");
    EXPECT_NE(StatusText().find(u"no recording to save"), std::u16string::npos);
}

}  // namespace
