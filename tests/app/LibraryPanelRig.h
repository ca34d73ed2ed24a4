// The whole program on a home of the test's own (an empty library, no stored settings) with the
// library panel at hand: folders of songs made at test time and dropped on it, its rows found on the
// screen through the tables' own hit tests, drags in steps, typing, and what the rows show.
#pragma once

#include "AppRig.h"
#include "../support/TestHome.h"

#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "library/Crate.h"
#include "media/Entry.h"
#include "media/EntryData.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class LibraryPanelRig : public AppRig {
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
    // The folder dropped on the library panel: its `count` songs become rows of the main list, and
    // their titles come once the background reader has read their tags.
    void DropFolder(const std::string& folder, size_t count) {
        ASSERT_NE(Panel(), nullptr);
        ASSERT_NE(gMainLibraryTable, nullptr);
        Tick();
        DropOnDeck(u"Main Library", folder);
        ASSERT_TRUE(TickUntil([count] { return gMainLibraryTable->GetDisplayedRows().size() == count; }))
            << gMainLibraryTable->GetDisplayedRows().size() << " rows";
        // A row is listed as soon as its file is found; its title comes once the song's tags are read
        // in the background, which on a busy machine can be a while later.
        ASSERT_TRUE(TickUntil([this] {
            const std::vector<std::u16string> titles = ShownTexts(gMainLibraryTable, kFieldTitle);
            return std::none_of(titles.begin(), titles.end(), [](const std::u16string& t) { return t.empty(); });
        })) << "a song's tags were never read";
    }
    // Songs of the names made in a folder of the test and dropped on the library: rows of its main
    // list.
    void DropFolderOfSongs(const std::string& music, std::initializer_list<const char*> names, const std::string& synth) {
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + music + "'"));
        for (const char* name : names)
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + music + "/" + name + ".wav' " + synth));
        DropFolder(music, names.size());
    }

    // A song with its tags, as an encoder writes them into an MP3 file: title, artist, album, genre
    // and (when not 0) the BPM, over a tone of that many seconds.
    struct TaggedSong {
        std::string file, title, artist, album, genre;
        int32_t bpm = 0;
        double seconds = 3.0;
    };
    // The songs as MP3 files in the folder, made with sox and lame (a constant bit rate, whose first
    // frame holds an "Info" tag, or with `vbr` a variable one with a "Xing" tag).
    static void MakeTaggedMp3s(const std::string& folder, const std::vector<TaggedSong>& songs, bool vbr = false) {
        ASSERT_TRUE(testfiles::Run("mkdir -p '" + folder + "'"));
        int32_t tone = 220;
        for (const TaggedSong& song : songs) {
            const std::string wav = folder + "/" + song.file + ".wav";
            ASSERT_TRUE(testfiles::Run("sox -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(song.seconds) +
                                       " sine " + std::to_string(tone += 55) + " gain -12"));
            std::string tags = " --tt '" + song.title + "' --ta '" + song.artist + "' --tl '" + song.album + "' --tg '" +
                               song.genre + "'";
            if (song.bpm > 0) tags += " --tv TBPM=" + std::to_string(song.bpm);
            ASSERT_TRUE(testfiles::Run(std::string("lame --quiet ") + (vbr ? "-V 5" : "-b 128") + tags + " '" + wav + "' '" +
                                       folder + "/" + song.file + ".mp3'"));
            ASSERT_TRUE(testfiles::Run("rm '" + wav + "'"));
        }
    }

    // A point of the table's row on the screen, found through the table's own hit test.
    static std::pair<int32_t, int32_t> RowCentre(size_t index, CGUIEntryDataTable* table = gMainLibraryTable) {
        const CBigRect view = table->GetViewRect();
        const int32_t x = view.left + 60;
        for (int32_t y = view.top; y < view.bottom; ++y)
            if (table->IndexAtPoint(x, y) == static_cast<int32_t>(index)) return {x, y + table->GetRowHeight() / 2};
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
    // Pressed at one point, moved there in steps and let go at the other.
    void DragFromTo(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
        Mouse(WindowEventType::MouseDown, fromX, fromY);
        for (int32_t step = 1; step <= 20; ++step)
            Mouse(WindowEventType::MouseMove, fromX + (toX - fromX) * step / 20, fromY + (toY - fromY) * step / 20);
        Mouse(WindowEventType::MouseUp, toX, toY);
    }
    void ClickAt(int32_t x, int32_t y) {
        Mouse(WindowEventType::MouseDown, x, y);
        Mouse(WindowEventType::MouseUp, x, y);
    }
    static std::set<CSongInfo*> SongsOf(CCrate* crate) {
        std::set<CSongInfo*> songs;
        crate->Lock();
        for (CSongInfo* song = crate->First(); song; song = crate->Next()) songs.insert(song);
        crate->Unlock();
        return songs;
    }
    void Type(std::u16string_view text) {
        WindowEvent typed;
        typed.type = WindowEventType::TextInput;
        typed.text = text;
        Frame().Dispatch(typed);
    }
    // The texts of a field in the table's shown rows, in their order.
    static std::vector<std::u16string> ShownTexts(CGUIEntryDataTable* table, int32_t field) {
        std::vector<std::u16string> texts;
        for (CGUIEntryData* row : table->GetDisplayedRows()) {
            const char16_t* text = row->GetEntry() ? row->GetEntry()->GetFieldText(field) : nullptr;
            texts.push_back(text ? text : u"");
        }
        return texts;
    }
    std::vector<std::u16string> ShownTitles() { return ShownTexts(gMainLibraryTable, kFieldTitle); }
    // The fields of the table's columns in their order (the fixed leading ones left out).
    static std::vector<int32_t> UserColumns(CGUIEntryDataTable* table) {
        std::vector<int32_t> fields;
        std::vector<CEntryDataColumn*> columns = table->GetModel()->GetColumns();
        for (CEntryDataColumn* column : columns)
            if (column->mUserColumn) fields.push_back(column->mFieldId);
        CEntryDataTable::ReleaseColumns(columns);
        return fields;
    }
    // How many pixels of the window inside the rectangle differ from the colour most of them have:
    // none where only a background is drawn, some where a text is.
    static int32_t MarkedPixels(const CBigRect& r) {
        std::map<uint32_t, int32_t> counts;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) ++counts[CanvasPixel(x, y)];
        int32_t most = 0, total = 0;
        for (const auto& [colour, count] : counts) {
            most = std::max(most, count);
            total += count;
        }
        return total - most;
    }
};

}  // namespace
