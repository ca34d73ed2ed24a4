// The library panel in the whole program at 1920x1080: a folder of songs dropped on it becomes rows
// of the main list, a word typed in the search box narrows them, a row dragged onto deck B loads
// there and deck B's load button loads the row selected next, and the divider the DJ dragged is
// where it was after a restart, as are the sort and a column's width after "Exit Yes"; through a
// controller's audio device, the row dragged onto deck B is what "Play B" plays. A controller's
// library buttons, sent from its driver's thread, walk the list and load deck B, which plays through
// the controller's audio device. In Files mode a folder made after the start is listed when "My
// Music" is clicked again, and a song dragged from a column loads on deck A. A crate made with the
// "Add Crate Button", renamed, filled with rows of the main list and dragged under another crate,
// and a smart crate's rules, are all back after a restart.
#include "ControllerAudio.h"
#include "LibraryPanelRig.h"

#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/ColorManager.h"
#include "gui/GUIPanel.h"
#include "gui/library/FinderTree.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISmartCrateEditPopup.h"
#include "gui/library/GUISmartCrateRule.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateRule.h"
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
#include <set>
#include <thread>

namespace {

class LibraryPanelEndToEnd : public LibraryPanelRig {};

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

// The main list's sort as the DJ set it in the header, and a column's width dragged by its edge, are
// back after the quit button, "Exit Yes" and a new start.
TEST_F(LibraryPanelEndToEnd, TheSortAndAColumnsDraggedWidthAreBackAfterExitYesAndARestart) {
    ASSERT_NO_FATAL_FAILURE(DropFolderOfSongs(dir + "/music", {"alpha sunrise over the harbour", "bravo"}, "synth 1 sine 440"));
    auto* table = dynamic_cast<CGUIEntryDataTable*>(Panel() ? Panel()->GetCurrentTable() : nullptr);
    ASSERT_EQ(table, gMainLibraryTable);
    CGUIColumnHeader* header = table->GetHeader();
    ASSERT_NE(header, nullptr);
    CEntryDataTable* model = table->GetModel();
    // The title column, whose texts are wider than its title, to resize; another shown column to
    // sort by.
    CGUIEntryDataColumn* toSort = nullptr;
    CGUIEntryDataColumn* toResize = nullptr;
    for (CGUIEntryDataColumn* element : header->GetElements()) {
        if (!element->GetColumn()->mUserColumn || element->GetRect().right > table->GetViewRect().right) continue;
        const int32_t field = element->GetColumn()->mFieldId;
        if (field == kFieldTitle)
            toResize = element;
        else if (!toSort && field != model->GetSortColumn())
            toSort = element;
    }
    ASSERT_NE(toSort, nullptr);
    ASSERT_NE(toResize, nullptr);
    const int32_t sorted = toSort->GetColumn()->mFieldId;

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

    // The column takes its widest text, wider than its title, once the tag reader (a worker, slow on
    // a busy machine) has given the rows their titles.
    const auto width = [&] { return toResize->GetRect().right - toResize->GetRect().left; };
    const int32_t titleWidth = toResize->GetColumn()->mMinWidth + 40;
    ASSERT_TRUE(TickUntil([&] { return width() > titleWidth; }))
        << "the texts of the column measured as nothing: " << width();
    const int32_t automatic = width();
    DragEdgeSideways(toResize->GetRect(), -40);
    ASSERT_EQ(width(), automatic - 40);
    const int32_t narrowRight = toResize->GetRect().right;
    DragEdgeSideways(toResize->GetRect(), 25);
    const int32_t dragged = automatic - 15;
    ASSERT_EQ(width(), dragged) << "the dragged edge did not widen the column";
    // In the pixels: the column's right divider moved out with the edge, and where it was is the
    // column's own background now.
    Settle();
    const CBigRect r = toResize->GetRect();
    const int32_t y = r.bottom - 2;
    EXPECT_EQ(CanvasPixel(r.right - 1, y), GetThemeColor(kRGBTitleBarDivider));
    EXPECT_EQ(CanvasPixel(narrowRight - 1, y), GetThemeColor(kRGBTitleBarBG));

    ASSERT_NO_FATAL_FAILURE(QuitWithExitYes());
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    ASSERT_NE(gMainLibraryTable, nullptr);
    CEntryDataTable* again = gMainLibraryTable->GetModel();
    EXPECT_EQ(again->GetSortColumn(), sorted);
    EXPECT_TRUE(again->IsSortReversed());
    EXPECT_EQ(again->GetColumnWidth(kFieldTitle), dragged);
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
    // The memory device runs many times faster than a sound card: on a busy machine the deck's reader
    // may not keep up with it for a while, so this waits on the position, not on a stretch of audio.
    EXPECT_TRUE(PlayDeviceUntil(devices, [] { return gDeckManager->GetDecoder(1)->GetPositionSeconds() > 0.5; }))
        << "deck B does not play";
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
    // The in-memory device plays as fast as the test pumps it, several times the real clock. A deck
    // started before its reader has decoded the song's start keeps time in silence, as it does in
    // any dropout, and on a busy machine that silence took up most of the two seconds below: deck B
    // plays once its whole short song is decoded.
    ASSERT_TRUE(TickUntil([] { return Decoded(1, 4.0); })) << "deck B's reader never decoded the song";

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

// Files mode on the program's own "My Music", in the smallest window and a large one: a folder and a
// song made after the start are listed
// when the root, current since the start, is clicked again; the song dragged from its column onto
// deck A loads there.
TEST_F(LibraryPanelEndToEnd, FilesModeListsWhatWasMadeAfterTheStartAndASongDraggedFromAColumnLoadsOnDeckA) {
    ASSERT_NE(Panel(), nullptr);
    // In the smallest window the browser has its least height, below the library's buttons.
    ClickOn(u"Files Button");
    Tick();
    CGUIFinder* finder = Panel()->GetFinder();
    EXPECT_GE(finder->GetViewRect().bottom - finder->GetViewRect().top, 60);
    EXPECT_GE(finder->GetViewRect().top, RectOf(u"Files Button").bottom);
    Resize(1920, 1080);
    ASSERT_TRUE(finder->IsVisible());
    ASSERT_NE(finder->GetTree(0).NodeAt(0), nullptr);
    ASSERT_EQ(finder->GetTree(0).NodeAt(0)->name, u"My Music");
    auto names = [finder](int32_t column) {
        std::vector<std::u16string> listed;
        for (const CFinderNode* node = finder->GetTree(column).NodeAt(0); node; node = node->next) listed.push_back(node->name);
        return listed;
    };
    auto rowPoint = [finder](int32_t column, int32_t row) {
        const CBigRect r = finder->GetColumn(column)->GetRect();
        return std::pair<int32_t, int32_t>{r.left + 30, r.top + row * CGUIFinderElement::kRowHeight + CGUIFinderElement::kRowHeight / 2};
    };
    const std::vector<std::u16string> atStart = names(1);

    const std::filesystem::path music = std::filesystem::path(base) / "home" / "Music";
    std::filesystem::create_directories(music / "Later");
    ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + (music / "later song.wav").string() + "' synth 3 sine 330"));
    const auto [rootX, rootY] = rowPoint(0, 0);
    Mouse(WindowEventType::MouseDown, rootX, rootY);
    Mouse(WindowEventType::MouseUp, rootX, rootY);
    Tick();
    std::vector<std::u16string> expected = atStart;
    expected.push_back(u"Later");
    expected.push_back(u"later song.wav");
    std::vector<std::u16string> listed = names(1);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, expected) << "the folder listed at the start was not read again";

    int32_t songRow = -1;
    for (const CFinderNode* node = finder->GetTree(1).NodeAt(0); node; node = node->next) {
        ++songRow;
        if (node->name == u"later song.wav") break;
    }
    const auto [songX, songY] = rowPoint(1, songRow);
    const CBigRect deckA = RectOf(u"Deck A");
    DragFromTo(songX, songY, (deckA.left + deckA.right) / 2, deckA.top + 40);
    ASSERT_TRUE(TickUntil([] {
        CSongInfo* loaded = gDeckManager->GetSong(0);
        return loaded && loaded->mStreamReady;
    })) << "the dragged song did not load on deck A";
    EXPECT_TRUE(gDeckManager->GetSong(0)->GetPath().ends_with(u"/later song.wav"));
}

// The crate tree as the DJ works it: the "Add Crate Button" makes a crate, a double click renames it,
// two rows of the main list dragged onto it are its tracks, and it is dragged under a second crate,
// which is then collapsed. After a restart the crate, its tracks, its place and the collapsed parent
// are back.
TEST_F(LibraryPanelEndToEnd, ACrateRenamedFilledAndMovedUnderAnotherIsBackAfterARestart) {
    Resize(1920, 1080);
    ASSERT_NO_FATAL_FAILURE(DropFolderOfSongs(dir + "/music", {"alpha", "bravo", "charlie"}, "synth 1 sine 440"));
    CGUILibrarySelector* tree = Panel()->GetLibrarySelector();
    auto rowOf = [&tree](std::u16string_view name) {
        CCrate* crate = gCrateManager->FindCrateByName(name);
        return crate ? tree->FindRowOfSongList(crate) : nullptr;
    };
    auto rowPoint = [](CGUILibrarySelectorElement* row, int32_t x) {
        const CBigRect r = row->GetRect();
        return std::pair<int32_t, int32_t>{r.left + x, (r.top + r.bottom) / 2};
    };
    auto makeCrate = [&](std::u16string_view name) {
        ClickOn(u"Add Crate Button");
        ASSERT_TRUE(TickUntil([&] { return rowOf(u"crate 1") != nullptr; })) << "the button made no crate row";
        CGUILibrarySelectorElement* row = rowOf(u"crate 1");
        const auto [x, y] = rowPoint(row, row->GetIndent() + 40);
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        Mouse(WindowEventType::MouseDoubleClick, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        ASSERT_TRUE(row->IsRenaming()) << "the double click opened no rename";
        Type(name);
        Key(0x1C);  // Enter
        Tick();
        ASSERT_NE(rowOf(name), nullptr) << "the rename did not take";
    };
    ASSERT_NO_FATAL_FAILURE(makeCrate(u"Warmup"));
    ASSERT_NO_FATAL_FAILURE(makeCrate(u"Sets"));

    // Two rows of the main list dragged onto "Warmup".
    tree->SelectFirstLibraryRow();
    Tick();
    const auto [firstX, firstY] = RowCentre(0);
    const auto [secondX, secondY] = RowCentre(1);
    Mouse(WindowEventType::MouseDown, firstX, firstY);
    Mouse(WindowEventType::MouseUp, firstX, firstY);
    window.modifiers.shift = true;
    Mouse(WindowEventType::MouseDown, secondX, secondY);
    Mouse(WindowEventType::MouseUp, secondX, secondY);
    window.modifiers.shift = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the double-click time
    Tick();
    const std::set<CSongInfo*> dragged = {gMainLibraryTable->GetSongAt(0), gMainLibraryTable->GetSongAt(1)};
    std::vector<std::u16string> draggedAt;
    for (CSongInfo* song : dragged) draggedAt.push_back(song->GetPath());
    {
        const auto [toX, toY] = rowPoint(rowOf(u"Warmup"), 60);
        DragFromTo(secondX, secondY, toX, toY);
    }
    Tick();
    CCrate* warmup = gCrateManager->FindCrateByName(u"Warmup");
    ASSERT_NE(warmup, nullptr);
    ASSERT_EQ(SongsOf(warmup), dragged) << "the crate does not hold the two dragged rows";

    // "Warmup" dragged onto "Sets", one level in: it becomes its sub-crate.
    {
        CGUILibrarySelectorElement* sets = rowOf(u"Sets");
        const int32_t height = sets->GetRect().bottom - sets->GetRect().top;
        const auto [fromX, fromY] = rowPoint(rowOf(u"Warmup"), 60);
        const auto [toX, toY] = rowPoint(sets, CGUILibrarySelectorElement::kIndentStep + 40);
        DragFromTo(fromX, fromY, toX, toY + height / 2);
    }
    ASSERT_TRUE(TickUntil([&] { return rowOf(u"Sets%%Warmup") != nullptr; })) << "the crate did not move under the other";
    CGUILibrarySelectorElement* sets = rowOf(u"Sets");
    {
        const auto [x, y] = rowPoint(sets, sets->GetIndent() + CGUILibrarySelectorElement::kExpanderWidth / 2);
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
    }
    Tick();
    ASSERT_TRUE(sets->IsCollapsed());
    ASSERT_TRUE(rowOf(u"Sets%%Warmup")->IsHidden());

    Restart();
    ASSERT_NE(Panel(), nullptr);
    tree = Panel()->GetLibrarySelector();
    ASSERT_TRUE(TickUntil([&] {
        CGUILibrarySelectorElement* row = rowOf(u"Sets%%Warmup");
        return row && row->IsHidden();
    })) << "the moved crate is not back under its collapsed parent";
    CCrate* back = gCrateManager->FindCrateByName(u"Sets%%Warmup");
    std::set<std::u16string> paths, draggedPaths;
    for (CSongInfo* song : SongsOf(back)) paths.insert(song->GetPath());
    for (const std::u16string& path : draggedAt) draggedPaths.insert(path);
    EXPECT_EQ(paths, draggedPaths);
    EXPECT_TRUE(rowOf(u"Sets")->IsCollapsed());
    EXPECT_EQ(gCrateManager->FindCrateByName(u"Warmup"), nullptr);
}

// A smart crate made with the "Add Smart Crate Button": the editor's two rules, "bpm" at least 120 and
// "artist" contains "Mar", are saved, and are the crate's rules again after a restart.
TEST_F(LibraryPanelEndToEnd, ASmartCratesSavedRulesAreBackAfterARestart) {
    ASSERT_NE(Panel(), nullptr);
    CGUISmartCrateEditPopup* editor = Panel()->GetLibrarySelector()->GetSmartCrateEditor();
    ClickOn(u"Add Smart Crate Button");
    Tick();
    ASSERT_TRUE(editor->IsShown());
    auto clickButton = [this](CGUIButton* button) {
        const CBigRect r = button->GetRect();
        Mouse(WindowEventType::MouseDown, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Mouse(WindowEventType::MouseUp, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Tick();
    };
    clickButton(editor->GetAddRuleButton());
    clickButton(editor->GetAddRuleButton());
    ASSERT_EQ(editor->GetRuleCount(), 2);
    struct Rule {
        const char16_t* field;
        const char16_t* text;
    } rules[] = {{u"bpm", u"120"}, {u"artist", u"Mar"}};
    for (int32_t i = 0; i < 2; ++i) {
        CGUISmartCrateRule* row = editor->GetRule(i);
        row->GetFieldMenu()->SetItemChecked(rules[i].field, true);
        BroadcastMessage(kSmartCrateDataPopup, 0, reinterpret_cast<intptr_t>(static_cast<CGUIElement*>(row->GetFieldMenu())));
        row->GetValueBox()->SetText(rules[i].text);
    }
    clickButton(editor->GetSaveButton());
    ASSERT_FALSE(editor->IsShown());
    CCrate* made = gCrateManager->FindCrateByName(u"crate 1");
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->IsSmartCrate());
    ASSERT_EQ(static_cast<CSmartCrate*>(made)->GetRuleCount(), 2);
    Tick();

    Restart();
    CCrate* back = gCrateManager->FindCrateByName(u"crate 1");
    ASSERT_NE(back, nullptr) << "the smart crate is gone after the restart";
    ASSERT_TRUE(back->IsSmartCrate());
    std::vector<uint32_t> fields;
    std::vector<uint32_t> bpms;
    std::vector<std::u16string> texts;
    static_cast<CSmartCrate*>(back)->ForEachRule([&](const CSmartCrateRule& rule) {
        fields.push_back(rule.GetFieldId());
        if (const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule)) bpms.push_back(number->GetValue());
        if (const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule)) texts.push_back(text->GetText());
    });
    EXPECT_EQ(fields, (std::vector<uint32_t>{15, 7}));
    EXPECT_EQ(bpms, std::vector<uint32_t>{120});
    EXPECT_EQ(texts, std::vector<std::u16string>{u"Mar"});
}

// The smart crate editor draws over the window at 1920 x 1080 (over the mixer): the DJ sets a rule's
// field and comparison through their drop-downs, deletes another rule and saves. What the editor and
// its lists covered then shows as it was before: nothing of the rules stays painted there.
TEST_F(LibraryPanelEndToEnd, ASavedSmartCrateLeavesNothingOfItsEditorOnTheWindow) {
    window.clientWidth = 1920;
    window.clientHeight = 1080;
    Resize(1920, 1080);
    // The window's pixels inside a rectangle, as shown now.
    const auto shown = [this](const CBigRect& r) {
        std::vector<uint32_t> pixels;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) pixels.push_back(window.ShownPixel(x, y));
        return pixels;
    };
    // Each shown pixel of the whole window before the editor opens.
    std::vector<std::vector<uint32_t>> before;
    for (int32_t y = 0; y < 1080; ++y) before.push_back(shown(CBigRect(y, y + 1, 0, 1920)));
    const auto shownBefore = [&](const CBigRect& r) {
        std::vector<uint32_t> pixels;
        for (int32_t y = r.top; y < r.bottom; ++y)
            pixels.insert(pixels.end(), before[size_t(y)].begin() + r.left, before[size_t(y)].begin() + r.right);
        return pixels;
    };

    CGUISmartCrateEditPopup* editor = Panel()->GetLibrarySelector()->GetSmartCrateEditor();
    ClickOn(u"Add Smart Crate Button");
    Tick();
    ASSERT_TRUE(editor->IsShown());
    const auto click = [this](const CBigRect& r, int32_t y) {
        const int32_t x = (r.left + r.right) / 2;
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
        Tick();
    };
    const auto clickMiddle = [&](const CBigRect& r) { click(r, (r.top + r.bottom) / 2); };
    clickMiddle(editor->GetAddRuleButton()->GetRect());
    clickMiddle(editor->GetAddRuleButton()->GetRect());
    ASSERT_EQ(editor->GetRuleCount(), 2);
    // Everything the editor and its lists cover.
    CBigRect covered = editor->GetRect();
    const auto choose = [&](CGUIPopupMenu* menu, int32_t row) {
        clickMiddle(menu->GetRect());
        ASSERT_TRUE(menu->IsOpen());
        const CBigRect list = menu->GetListRect();
        covered = CBigRect(std::min(covered.top, list.top), std::max(covered.bottom, list.bottom),
                           std::min(covered.left, list.left), std::max(covered.right, list.right));
        click(list, list.top + row * CGUIPopupMenu::kRowHeight + CGUIPopupMenu::kRowHeight / 2);
        ASSERT_FALSE(menu->IsOpen());
    };
    CGUISmartCrateRule* rule = editor->GetRule(0);
    ASSERT_NO_FATAL_FAILURE(choose(rule->GetFieldMenu(), 3));
    ASSERT_NO_FATAL_FAILURE(choose(rule->GetComparisonMenu(), 1));
    ASSERT_NE(shown(covered), shownBefore(covered)) << "the editor does not show";
    clickMiddle(editor->GetRule(1)->GetDeleteButton()->GetRect());
    ASSERT_EQ(editor->GetRuleCount(), 1);
    clickMiddle(editor->GetSaveButton()->GetRect());
    ASSERT_FALSE(editor->IsShown());

    CCrate* made = gCrateManager->FindCrateByName(u"crate 1");
    ASSERT_TRUE(made && made->IsSmartCrate());
    std::vector<std::u16string> conditions;
    static_cast<CSmartCrate*>(made)->ForEachRule(
        [&](const CSmartCrateRule& saved) { conditions.push_back(GetSmartCrateConditionName(saved.GetCondition())); });
    EXPECT_EQ(conditions, std::vector<std::u16string>{u"cond_lseq_uint"}) << "the rule is not bpm at most 100";

    Settle();
    const std::vector<uint32_t> after = shown(covered), was = shownBefore(covered);
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != was[i];
    EXPECT_EQ(changed, 0u) << "pixels the editor covered differ from the window before it opened";
}

}  // namespace
