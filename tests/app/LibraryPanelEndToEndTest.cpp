// The library panel in the whole program at 1920x1080: a folder of songs dropped on it becomes rows
// of the main list, a word typed in the search box narrows them, a row dragged onto deck B loads
// there and deck B's load button loads the row selected next, and the divider the DJ dragged is
// where it was after a restart, as are the sort and a column's width after "Exit Yes"; through a
// controller's audio device, the row dragged onto deck B is what "Play B" plays. A controller's library buttons, sent from its driver's thread, walk the list
// and load deck B, which plays through the controller's audio device.
#include "AppRig.h"
#include "ControllerAudio.h"
#include "../support/TestHome.h"

#include "gui/GUIEditBox.h"
#include "gui/GUIPanel.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "media/Entry.h"
#include "media/EntryData.h"
#include "metadata/Fft.h"
#include "library/EntryDataTable.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <thread>

namespace {

// The program on a home of the test's own: an empty library and no stored settings.
class LibraryPanelEndToEnd : public AppRig {
protected:
    void SetUp() override {
        base = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        std::filesystem::remove_all(base);
        home = std::make_unique<TestHome>(base);
        std::filesystem::create_directories(home->DataFolder());
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        home.reset();
    }
    std::string base;
    std::unique_ptr<TestHome> home;

    CGUILibraryContainer* Panel() {
        return dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    }
    // Songs of the names made in a folder of the test and dropped on the library: rows of its main
    // list.
    void DropFolderOfSongs(const std::string& music, std::initializer_list<const char*> names, const std::string& synth) {
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + music + "'"));
        for (const char* name : names)
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/" + name + ".wav' " + synth));
        ASSERT_NE(Panel(), nullptr);
        ASSERT_NE(gMainLibraryTable, nullptr);
        Tick();
        DropOnDeck(u"Main Library", music);
        const size_t rows = names.size();
        ASSERT_TRUE(TickUntil([rows] { return gMainLibraryTable->GetDisplayedRows().size() == rows; }))
            << gMainLibraryTable->GetDisplayedRows().size() << " rows";
    }
    // A point of the row on the screen, found through the table's own hit test.
    static std::pair<int32_t, int32_t> RowCentre(size_t index) {
        const CBigRect view = gMainLibraryTable->GetViewRect();
        const int32_t x = view.left + 60;
        for (int32_t y = view.top; y < view.bottom; ++y)
            if (gMainLibraryTable->IndexAtPoint(x, y) == static_cast<int32_t>(index))
                return {x, y + gMainLibraryTable->GetRowHeight() / 2};
        return {0, 0};
    }
    // The row pressed, dragged in steps onto deck B and let go there.
    void DragRowOntoDeckB(size_t index) {
        const auto [rowX, rowY] = RowCentre(index);
        const CBigRect deckB = RectOf(u"Deck B");
        Mouse(WindowEventType::MouseDown, rowX, rowY);
        for (int32_t step = 1; step <= 20; ++step)
            Mouse(WindowEventType::MouseMove, rowX + ((deckB.left + deckB.right) / 2 - rowX) * step / 20,
                  rowY + (deckB.top + 40 - rowY) * step / 20);
        Mouse(WindowEventType::MouseUp, (deckB.left + deckB.right) / 2, deckB.top + 40);
    }
    std::vector<std::u16string> ShownTitles() {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : gMainLibraryTable->GetDisplayedRows()) {
            const char16_t* title = row->GetEntry()->GetFieldText(kFieldTitle);
            titles.push_back(title ? title : u"");
        }
        return titles;
    }
};

TEST_F(LibraryPanelEndToEnd, DroppedSongsAreSearchedLoadedOnDeckBAndTheDividerComesBackAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(DropFolderOfSongs(dir + "/music", {"alpha sunrise", "bravo night", "charlie dawn"}, "synth 1 sine 440"));

    auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(search, nullptr);
    search->SetText(u"sunrise");
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 1; }));
    const std::vector<std::u16string> shown = ShownTitles();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(u"sunrise"), std::u16string::npos);
    search->SetText(u"");
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 3; }));

    // A row dragged onto deck B loads there; deck B's load button loads the row selected next.
    auto songOfRow = [](size_t index) { return gMainLibraryTable->GetSongAt(static_cast<int32_t>(index)); };
    CSongInfo* dragged = songOfRow(0);
    ASSERT_NE(dragged, nullptr);
    ASSERT_NO_FATAL_FAILURE(DragRowOntoDeckB(0));
    ASSERT_TRUE(TickUntil([dragged] { return gDeckManager->GetSong(1) == dragged; })) << "the dragged row did not load on deck B";
    const auto [nextX, nextY] = RowCentre(2);
    Mouse(WindowEventType::MouseDown, nextX, nextY);
    Mouse(WindowEventType::MouseUp, nextX, nextY);
    Tick();
    CSongInfo* next = songOfRow(2);
    ASSERT_NE(next, dragged);
    ClickOn(u"Load Button B");
    ASSERT_TRUE(TickUntil([next] { return gDeckManager->GetSong(1) == next; })) << "the load button did not load the selected row";

    // The vertical divider dragged 150 pixels to the right.
    const CBigRect divider = Panel()->GetVerticalDividerRect();
    const int32_t x = (divider.left + divider.right) / 2, y = (divider.top + divider.bottom) / 2;
    const int32_t before = Panel()->GetDividerX();
    Mouse(WindowEventType::MouseDown, x, y);
    EXPECT_EQ(Panel()->GetPressedPart(), CGUILibraryContainer::kPressedVerticalDivider);
    Mouse(WindowEventType::MouseMove, x + 150, y);
    Mouse(WindowEventType::MouseUp, x + 150, y);
    Tick();
    ASSERT_EQ(Panel()->GetDividerX(), before + 150);

    Restart();
    ASSERT_NE(Panel(), nullptr);
    EXPECT_EQ(Panel()->GetDividerX(), before + 150);
    EXPECT_EQ(Panel()->GetSelectorPanel()->GetRect().right, Panel()->GetVerticalDividerRect().left);
}

// The main list's sort as the DJ set it in the header, and a column's width of its own, are back
// after the quit button, "Exit Yes" and a new start.
TEST_F(LibraryPanelEndToEnd, TheSortAndAColumnsWidthAreBackAfterExitYesAndARestart) {
    ASSERT_NO_FATAL_FAILURE(DropFolderOfSongs(dir + "/music", {"alpha", "bravo"}, "synth 1 sine 440"));
    CGUIColumnHeader* header = gMainLibraryTable->GetHeader();
    ASSERT_NE(header, nullptr);
    CEntryDataTable* model = gMainLibraryTable->GetModel();
    // A shown column to sort by, not the sorted one, and another to give a width of its own.
    CGUIEntryDataColumn* toSort = nullptr;
    CGUIEntryDataColumn* toResize = nullptr;
    for (CGUIEntryDataColumn* element : header->GetElements()) {
        if (!element->GetColumn()->mUserColumn || element->GetRect().right > gMainLibraryTable->GetViewRect().right)
            continue;
        if (!toSort && element->GetColumn()->mFieldId != model->GetSortColumn())
            toSort = element;
        else if (!toResize)
            toResize = element;
    }
    ASSERT_NE(toSort, nullptr);
    ASSERT_NE(toResize, nullptr);
    const int32_t sorted = toSort->GetColumn()->mFieldId, resized = toResize->GetColumn()->mFieldId;

    // Two clicks on a title: sorted by it, then the other way round.
    for (int click = 0; click < 2; ++click) {
        const CBigRect title = toSort->GetRect();
        const int32_t x = (title.left + title.right) / 2, y = (title.top + title.bottom) / 2;
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        Tick();
    }
    ASSERT_EQ(model->GetSortColumn(), sorted);
    ASSERT_TRUE(model->IsSortReversed());
    // The width the DJ gives the column (the header's edge cannot move yet: the columns do not
    // follow their texts' widths, so each is held at its title's).
    const int32_t width = toResize->GetColumn()->mMinWidth + 40;
    model->SetColumnWidth(resized, width, true);
    ASSERT_EQ(model->GetColumnWidth(resized), width);

    ASSERT_NO_FATAL_FAILURE(QuitWithExitYes());
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    ASSERT_NE(gMainLibraryTable, nullptr);
    CEntryDataTable* again = gMainLibraryTable->GetModel();
    EXPECT_EQ(again->GetSortColumn(), sorted);
    EXPECT_TRUE(again->IsSortReversed());
    EXPECT_EQ(again->GetColumnWidth(resized), width);
}

// A controller's buttons through the hub from another thread, as its driver thread sends them: a
// held "down" moves the library's selection one row at a time and stops at its release; push loads
// the selected row on deck B (the message's deck), and deck B plays.
TEST_F(LibraryPanelEndToEnd, AControllersHeldDownWalksTheListRowByRowAndPushLoadsDeckBWhichPlays) {
    const std::string music = dir + "/music";
    ASSERT_TRUE(testfiles::Run("mkdir -p '" + music + "'"));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/track " + std::to_string(i) +
                                   ".wav' synth 4 sine " + std::to_string(300 + 50 * i)));
    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the controller's device did not open";
    ASSERT_NE(Panel(), nullptr);
    DropOnDeck(u"Main Library", music);
    ASSERT_TRUE(TickUntil([] { return gMainLibraryTable->GetDisplayedRows().size() == 8; }))
        << gMainLibraryTable->GetDisplayedRows().size() << " rows";
    gMainLibraryTable->SelectIndex(0);
    Panel()->FocusTrackList();
    Tick();
    ASSERT_EQ(Panel()->GetFocusedTable(), gMainLibraryTable);

    const auto fromDriver = [](int32_t id, int32_t deck, int32_t value) {
        std::thread([=] { SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0), false); }).join();
    };
    const auto row = [] { return gMainLibraryTable->GetCurrentIndex(); };
    std::vector<int32_t> walked{row()};
    fromDriver(kNavigationDown, 0, 1);
    ASSERT_TRUE(TickUntil([&] {
        if (row() != walked.back()) walked.push_back(row());
        return row() >= 3;
    })) << "the held button did not move the selection on";
    fromDriver(kNavigationDown, 0, 0);
    for (int i = 0; i < 3; ++i) {
        Tick();
        if (row() != walked.back()) walked.push_back(row());
    }
    for (size_t i = 1; i < walked.size(); ++i) EXPECT_EQ(walked[i], walked[i - 1] + 1) << "step " << i;
    const int32_t stopped = row();
    ASSERT_LT(stopped, 7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) Tick();
    EXPECT_EQ(row(), stopped) << "the selection went on after the release";

    CSongInfo* chosen = gMainLibraryTable->GetCurrentSongInfo();
    ASSERT_NE(chosen, nullptr);
    fromDriver(kNavigationPush, 1, 1);
    fromDriver(kNavigationPush, 1, 0);
    ASSERT_TRUE(TickUntil([&] {
        PlayDevice(devices, 0.02);
        CSongInfo* loaded = gDeckManager->GetSong(1);
        return loaded == chosen && loaded->mStreamReady;
    })) << "push did not load the selected row on deck B";
    EXPECT_EQ(gDeckManager->GetSong(0), nullptr);
    fromDriver(kPlayPause, 1, 1);
    fromDriver(kPlayPause, 1, 0);
    PlayDevice(devices, 1.0);
    EXPECT_GT(gDeckManager->GetDecoder(1)->GetPositionSeconds(), 0.5) << "deck B does not play";
}

// With a controller's audio device deck B is heard: a row of noise dragged onto deck B and played
// with "Play B" comes out of the master as sox decodes that file, not as the other rows.
TEST_F(LibraryPanelEndToEnd, ARowDraggedOntoDeckBIsWhatPlayBPlays) {
    platform::MemoryAudioDevices devices;
    ControllerAudio connection(devices, kTwoDeckTestRow);
    BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
    ASSERT_EQ(devices.OutputChannels(), 2) << "the row's device did not open";
    // Different noises, soft enough to pass the master untouched, low-passed to the band that is
    // compared below, the same in both channels so that how the output spreads a deck over its
    // channels does not matter here.
    ASSERT_NO_FATAL_FAILURE(
        DropFolderOfSongs(dir + "/music", {"first noise", "second noise"}, "synth 4 pinknoise lowpass 3000 gain -15 remix 1 1"));
    CSongInfo* dragged = gMainLibraryTable->GetSongAt(0);
    CSongInfo* other = gMainLibraryTable->GetSongAt(1);
    ASSERT_NE(dragged, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NO_FATAL_FAILURE(DragRowOntoDeckB(0));
    ASSERT_TRUE(TickUntil([dragged] { return gDeckManager->GetSong(1) == dragged && dragged->mStreamReady; }))
        << "the dragged row did not load on deck B";

    devices.ClearCaptured();
    ClickOn(u"Play B");
    PlayDevice(devices, 2.0);
    const std::vector<float> captured = devices.Captured();
    size_t onset = 0;
    while (onset < captured.size() / 2 && std::fabs(captured[2 * onset]) < 1e-3f) ++onset;
    ASSERT_LT(onset + 44100, captured.size() / 2) << "deck B was not heard";

    // sox's decoding of a file, left channel.
    auto decoded = [&](CSongInfo* song) {
        const std::string raw = dir + "/decoded.raw";
        EXPECT_TRUE(testfiles::Run("sox '" + Utf8FromWide(song->GetPath()) + "' -t raw -e floating-point -b 32 '" + raw + "'"));
        std::vector<float> frames;
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            float pair[2];
            while (std::fread(pair, sizeof(float), 2, f) == 2) frames.push_back(pair[0]);
            std::fclose(f);
        }
        return frames;
    };
    // How the heard audio stands to a file. The file reaches the master through the deck's
    // conditioning and the mixer's equaliser, which at rest keep every frequency of the band at one
    // level but turn its phase: the equaliser's crossovers at 300 and 4000 Hz by up to half a turn,
    // the conditioning below 20 Hz. The heard samples therefore match the file's one by one at only
    // about 0.75 however right the path. What a right path keeps is each frequency of the file at a
    // fixed gain and phase: their coherence near 1 and a flat gain. Another song, a wrong rate, gaps
    // or distortion take the coherence down.
    const size_t heardFrom = onset + 4410;  // past the start ramp
    const size_t heardLength = captured.size() / 2 - heardFrom;
    auto heard = [&](size_t i) { return captured[2 * (heardFrom + i)]; };
    // The file's frame that lines up with the first heard one: the strongest correlation of a tenth
    // of a second, searched a tenth of a second either side of where the deck started the file.
    auto lineUp = [&](const std::vector<float>& file) {
        constexpr size_t kWindow = 4410, kSearch = 4410;
        const size_t expected = heardFrom - onset;
        size_t best = expected;
        double bestValue = -1.0;
        for (size_t at = expected - kSearch; at <= expected + kSearch && at + kWindow <= file.size(); ++at) {
            double cross = 0.0, energy = 0.0;
            for (size_t i = 0; i < kWindow; ++i) {
                cross += double(heard(i)) * file[at + i];
                energy += double(file[at + i]) * file[at + i];
            }
            const double value = energy > 0.0 ? std::fabs(cross) / std::sqrt(energy) : 0.0;
            if (value > bestValue) bestValue = value, best = at;
        }
        return best;
    };
    // Welch's estimates over 2048-frame Hann windows, half overlapping, of the heard audio against
    // the file from `at` on: the mean coherence of the bins from 100 to 3000 Hz and the spread of
    // the gain over them in dB.
    constexpr int kLog2 = 11, kSize = 1 << kLog2;
    ASSERT_EQ(BuildFftTables(kLog2), kFftTablesBuilt);
    std::vector<float> hann(kSize);
    for (int i = 0; i < kSize; ++i) hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize));
    auto spectrum = [&](const auto& sample, size_t from, std::vector<float>& d) {
        for (int i = 0; i < kSize; ++i) d[i] = sample(from + i) * hann[i];
        FftBitReverse(d.data(), kLog2 - 1, 0.5f, GetFftBitReverseTable(kLog2 / 2));
        FftRadix4Pass(d.data(), kLog2 - 1, GetFftCosineTable(kLog2), 2, 1, 5);
        RealFftForwardPost(d.data(), kLog2, GetFftCosineTable(kLog2));
    };
    constexpr int kLowBin = 100 * kSize / 44100 + 1, kHighBin = 3000 * kSize / 44100;
    struct Transfer {
        double coherence = 0.0;
        double gainSpreadDb = 0.0;
    };
    auto transfer = [&](const std::vector<float>& file, size_t at) {
        Transfer t;
        const size_t length = std::min(heardLength, file.size() - std::min(file.size(), at));
        if (length < 4 * kSize) return t;
        std::vector<double> heardPower(kSize / 2), filePower(kSize / 2), crossRe(kSize / 2), crossIm(kSize / 2);
        std::vector<float> h(kSize), f(kSize);
        for (size_t from = 0; from + kSize <= length; from += kSize / 2) {
            spectrum(heard, from, h);
            spectrum([&](size_t i) { return file[at + i]; }, from, f);
            for (int k = kLowBin; k <= kHighBin; ++k) {
                const double hr = h[2 * k], hi = h[2 * k + 1], fr = f[2 * k], fi = f[2 * k + 1];
                heardPower[k] += hr * hr + hi * hi;
                filePower[k] += fr * fr + fi * fi;
                crossRe[k] += hr * fr + hi * fi;
                crossIm[k] += hi * fr - hr * fi;
            }
        }
        double lowest = 1e300, highest = -1e300;
        for (int k = kLowBin; k <= kHighBin; ++k) {
            const double cross = crossRe[k] * crossRe[k] + crossIm[k] * crossIm[k];
            t.coherence += cross / (heardPower[k] * filePower[k]) / (kHighBin - kLowBin + 1);
            const double gainDb = 10.0 * std::log10(cross / (filePower[k] * filePower[k]));
            lowest = std::min(lowest, gainDb);
            highest = std::max(highest, gainDb);
        }
        t.gainSpreadDb = highest - lowest;
        return t;
    };
    // The best of the places a few frames round the correlation's (the turned phases blur its peak).
    auto measure = [&](CSongInfo* song) {
        const std::vector<float> file = decoded(song);
        Transfer best;
        if (file.size() < heardFrom + 8820) return best;
        const size_t at = lineUp(file);
        for (size_t near = at - std::min<size_t>(at, 24); near <= at + 24; ++near) {
            const Transfer t = transfer(file, near);
            if (t.coherence > best.coherence) best = t;
        }
        return best;
    };
    const Transfer played = measure(dragged), notPlayed = measure(other);
    EXPECT_GT(played.coherence, 0.99) << "deck B does not play the dragged row as it is";
    EXPECT_LT(played.gainSpreadDb, 1.0) << "the master does not keep the dragged row's frequencies at one level";
    EXPECT_LT(notPlayed.coherence, 0.1) << "the other row's noise is as alike";
}

}  // namespace
