// Working the track list: what Delete does by its modifiers in each kind of list and with the
// library protected, the BPM edit with its doubling, locked grids and confirmation texts, the
// Ctrl+O and Ctrl+R commands that hand a song's file to the desktop, and what the list takes from a
// drop: its own rows reordered, songs, crates and history sessions from elsewhere, and a cover for
// its selection.
#include "../../library/LibraryScope.h"
#include "../../support/BusSpy.h"
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIEditBox.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUISongContainer.h"
#include "library/ArraySongList.h"
#include "library/Crate.h"
#include "library/SmartCrate.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test fills a song list of some kind, shows it in a CGUISongContainer and calls that table's
// key, edit and drop handlers directly. The outcome is read from the list, from the songs and from
// the messages sent. Show builds the filled table, and the fixture keeps a reference to the songs
// it makes, so they can be inspected after a list has let them go. Managers that the table reaches
// through globals are set before the table is built and cleared only after it is gone.
constexpr uint32_t kDeleteKey = 83;
constexpr uint32_t kAltUp = 72;

// The read hooks do nothing, so the made-up paths need no files behind them and the fields keep
// what the test sets.
class EditSong : public CSongInfo {
public:
    explicit EditSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
    void ReadInfo() override {}
};

// Answers whether the library may be edited and keeps the confirmation's two texts.
class LibraryAnswers : public CMessageReceiver {
public:
    // As a member of the fixture this subscribes before SetUp and unsubscribes after TearDown, so
    // it can answer during the whole test body.
    LibraryAnswers() {
        SubscribeInternalMessage(kQueryDeleteMode, this);
        SubscribeInternalMessage(kPopupLibraryEditConfirmation, this);
    }
    ~LibraryAnswers() override {
        UnsubscribeInternalMessage(kQueryDeleteMode, this);
        UnsubscribeInternalMessage(kPopupLibraryEditConfirmation, this);
    }
    bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
        if (id == kQueryDeleteMode) {
            *reinterpret_cast<uint8_t*>(p) = editable ? 1 : 0;
            return true;
        }
        // The payload is one block with two texts: the first at its start, the second 255
        // characters on. The offset counts char16_t units, not bytes. Both are copied, since the
        // block belongs to the sender.
        const auto* texts = reinterpret_cast<const char16_t*>(p);
        first = texts;
        second = texts + 255;
        // The count tells a question that was not asked from one asked again with the same words,
        // which the stored texts cannot do.
        ++asked;
        return true;
    }
    bool editable = true;
    int asked = 0;
    std::u16string first, second;
};

class TrackListEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCanvas(CBigRect(0, 400, 0, 800));
        InitLibraryTextMetrics();
    }
    void TearDown() override {
        // The lists and tables are locals of the test body and are already gone here, so these are
        // the fixture's own references, released last.
        for (CSongInfo* song : songs) song->Release();
        DiscardPostedMessages();
        FreeCanvas();
    }
    // The fixture keeps the reference and the caller gets a borrowed pointer. The path follows
    // from the name, so two lists filled by Show hold different song objects with equal paths. A
    // bpm of 0 leaves the song without a tempo.
    CSongInfo* MakeSong(const std::u16string& name, double bpm = 0) {
        auto* song = new EditSong(u"/music/" + name + u".mp3");
        song->AddRef();
        song->SetTitle(name);
        if (bpm > 0) song->SetTempo(bpm);
        songs.push_back(song);
        return song;
    }
    // A table of the list with its songs shown and all of them selected.
    std::unique_ptr<CGUISongContainer> Show(CSongList& list, int32_t kind, int32_t count) {
        // The list is filled under its lock and before the table is given it, so the table first
        // sees it complete.
        list.Lock();
        for (int32_t i = 0; i < count; ++i) {
            std::u16string name = u"s";
            // One digit per name, so a count of at most ten. Sorted by title, row i is then the
            // song made i-th.
            name += char16_t(u'0' + i);
            list.AddSong(MakeSong(name, 70), false);
        }
        list.Unlock();
        auto table = std::make_unique<CGUISongContainer>(kind);
        table->GetSongModel()->AddColumn(kFieldBpmRounded, 60, true);
        table->GetSongModel()->SetSortColumn(kFieldTitle);
        table->SetBounds(0, 0, 600, 0);
        table->mViewport = CBigRect(0, 400, 0, 600);
        table->SetSongList(&list);
        // The rows have to exist before they can be selected, so the update comes first.
        table->Update();
        // A count of 0 adds and selects nothing, which leaves both to a caller that brings its own
        // songs.
        if (count == 1) table->SelectIndex(0);
        if (count > 1) table->SelectRange(0, count - 1);
        return table;
    }

    ColorManagerState colours;
    LibraryAnswers answers;
    std::vector<CSongInfo*> songs;
};

TEST_F(TrackListEditTest, DeleteByModifiersListKindAndProtection) {
    LibraryScope scope(LibraryScope::TestFolder());
    enum ListKind { kDatabase, kCrate, kSmart, kStack, kNumbered };
    enum Outcome { kProtect, kCtrlMessage, kRemoveFromLibrary, kRecycle, kRemovedFromList, kNothing };
    const uint16_t keys[] = {0, kModifierCtrl, kModifierAlt, kModifierCtrl | kModifierShift};
    // Rows: list kinds; columns: the keys above (plain, Ctrl, Alt, Ctrl+Shift), library editable.
    const Outcome editable[5][4] = {
        {kCtrlMessage, kRemoveFromLibrary, kRemoveFromLibrary, kRecycle},
        {kCtrlMessage, kRemovedFromList, kRemoveFromLibrary, kRecycle},
        {kCtrlMessage, kNothing, kRemoveFromLibrary, kRecycle},
        {kRemovedFromList, kRemovedFromList, kRemoveFromLibrary, kRecycle},
        {kNothing, kNothing, kNothing, kNothing},
    };
    // Two protections, five lists and four keys make 40 cases. Each gets a new list and table,
    // because a delete may empty the list. Only the track stack is shared, as it belongs to the
    // crate manager, and so it is cleared before and after each case.
    for (bool protect : {false, true}) {
        for (int32_t kind = kDatabase; kind <= kNumbered; ++kind) {
            for (int32_t k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "list " << kind << " key " << k << (protect ? " protected" : ""));
                CArraySongList plain;
                CCrate crate(u"Crate");
                CSmartCrate smart(u"Smart");
                CCrate* stack = gCrateManager->GetTrackStack();
                stack->Clear();
                CSongList& list = kind == kCrate ? static_cast<CSongList&>(crate)
                                  : kind == kSmart ? static_cast<CSongList&>(smart)
                                  : kind == kStack ? static_cast<CSongList&>(*stack)
                                                   : static_cast<CSongList&>(plain);
                // The database and numbered cases use the same plain list; what sets them apart is
                // this kind given to the table.
                const int32_t tableKind = kind == kDatabase   ? CGUISongContainer::kKindDatabase
                                          : kind == kNumbered ? CGUISongContainer::kKindNumbered
                                                              : CGUISongContainer::kKindCrate;
                auto table = Show(list, tableKind, 2);
                answers.editable = !protect;
                // Created after the list is filled and shown, so only what the key press sends is
                // counted.
                BusSpy spy{kShowProtectLibraryMessage, kShowCtrlDeleteMessage, kRemoveSongs, kRecycleSongs};
                EXPECT_TRUE(table->OnKeyDown(kDeleteKey, keys[k], nullptr));
                // Protection overrides the table above for all lists but the stack. A protected
                // crate with Ctrl gives the protection message instead of losing its songs, and
                // even the numbered list, which otherwise ignores Delete, gives it. The protected
                // stack still empties on a plain Delete.
                const Outcome expected = protect && kind != kStack ? kProtect : editable[kind][k];
                // The comparison gives 1 or 0, so the expected message must come exactly once and
                // the other three not at all.
                EXPECT_EQ(spy.Count(kShowProtectLibraryMessage), expected == kProtect);
                EXPECT_EQ(spy.Count(kShowCtrlDeleteMessage), expected == kCtrlMessage);
                EXPECT_EQ(spy.Count(kRemoveSongs), expected == kRemoveFromLibrary);
                EXPECT_EQ(spy.Count(kRecycleSongs), expected == kRecycle);
                // Removing from the library and recycling are only requested by message here, so
                // the list still holds both songs. Only removal from the list itself shows in the
                // count.
                EXPECT_EQ(list.GetCount(), expected == kRemovedFromList ? 0 : 2);
                // The table points at the list, so it goes before the stack is cleared and the
                // local lists end.
                table.reset();
                stack->Clear();
            }
        }
    }
}

TEST_F(TrackListEditTest, ScaledBpmKeepsTheRangeAndASongWithoutTempo) {
    // 400 doubled would be 800, out of range, so the 400 is kept. 7 is too low even with a
    // multiplier of 1 and is doubled until it fits: 7, 14, 28. A tempo of 0 has nothing to scale,
    // so no text is written.
    struct Case {
        double bpm, multiplier;
        bool written;
        const char16_t* text;
    } cases[] = {{70, 2, true, u"140.00"}, {400, 2, true, u"400.00"}, {120, 0.5, true, u"60.00"},
                 {7, 1, true, u"28.00"},   {0, 2, false, u""},        {0, 0.5, false, u""}};
    for (const Case& c : cases) {
        std::u16string text;
        EXPECT_EQ(ScaledBpmText(c.bpm, c.multiplier, text), c.written) << c.bpm << " x" << c.multiplier;
        if (c.written) {
            EXPECT_EQ(text, c.text) << c.bpm << " x" << c.multiplier;
        }
    }
    // Further decimals are cut, not rounded, which would give 128.46, and the unit is dropped.
    // Text without a digit leaves an empty string.
    EXPECT_EQ(NormalizeNumberText(u"128.456 bpm"), u"128.45");
    EXPECT_EQ(NormalizeNumberText(u"abc"), u"");
}

TEST_F(TrackListEditTest, ABpmEditAsksEvenForOneSongAndSkipsLockedGrids) {
    CArraySongList list;
    auto table = Show(list, CGUISongContainer::kKindCrate, 1);
    // Two fields are named: the column the box opens in shows the rounded tempo, while the edit is
    // written to the exact one, which is read back below.
    table->StartEdit(table->FirstSelectedRow(), kFieldBpmRounded, kFieldBpm, nullptr);
    ASSERT_NE(table->GetEditBox(), nullptr);
    table->GetEditBox()->SetMode(CGUIEditBox::kModeDecimal);
    // Alt with this key doubles the number in the box: the song was made with 70, so 140.00 is
    // what Yes writes.
    table->GetEditBox()->OnKeyDown(kAltUp, kModifierAlt, nullptr);
    table->EndEdit(true, true);
    EXPECT_EQ(answers.first, u"Are you sure you want to edit this tag?");
    EXPECT_EQ(answers.second, u"Warning: Beat Grids may be edited!");
    BroadcastMessage(kPopupLibraryEditConfirmationYes, 0, 0);
    EXPECT_EQ(std::u16string(songs[0]->GetFieldText(kFieldBpm)), u"140.00");

    // Every selected song locked: no question, the edit ends and nothing changes.
    CArraySongList locked;
    auto lockedTable = Show(locked, CGUISongContainer::kKindCrate, 2);
    // Index 0 is the song of the first table. The two that Show has just made follow it, and they
    // are the whole selection of this one.
    for (size_t i = 1; i < songs.size(); ++i) songs[i]->SetGridLock(true, false);
    lockedTable->StartEdit(lockedTable->FirstSelectedRow(), kFieldBpmRounded, kFieldBpm, nullptr);
    lockedTable->GetEditBox()->SetText(u"99");
    // The first half of the test has already raised the count, so it is compared with its value
    // here and not with zero.
    const int askedBefore = answers.asked;
    lockedTable->EndEdit(true, true);
    EXPECT_EQ(answers.asked, askedBefore);
    EXPECT_EQ(lockedTable->GetEditBox(), nullptr);
    EXPECT_TRUE(lockedTable->GetSelection().empty());
    EXPECT_EQ(std::u16string(songs[1]->GetFieldText(kFieldBpm)), u"70.00");
}

TEST_F(TrackListEditTest, OpenAndRevealHandTheSongsFileToTheDesktopWithArguments) {
    std::vector<std::vector<std::string>> started;
    // Commands are recorded instead of run. Only the first alternative is kept, and returning true
    // reports it as started.
    platform::SetCommandRunner([&](std::vector<platform::ArgumentVector> alternatives) {
        started.push_back(alternatives.front());
        return true;
    });
    const std::filesystem::path folder = LibraryScope::TestFolder();
    std::filesystem::create_directories(folder);
    // The name holds spaces, both kinds of quote and a semicolon, which a shell would split or
    // interpret. It has to arrive whole within one argument.
    const std::filesystem::path file = folder / "it's a \"song\"; rm -rf.mp3";
    std::ofstream(file) << "x";
    CArraySongList list;
    // Made by hand, as MakeSong would give it a path under /music, and this song needs a file that
    // exists. It joins the fixture's songs to be released with them.
    auto* song = new EditSong(file.u16string());
    song->AddRef();
    songs.push_back(song);
    list.AddSong(song, false);
    auto table = Show(list, CGUISongContainer::kKindCrate, 0);
    table->SelectIndex(0);

    EXPECT_TRUE(table->OnKeyDown(266, kModifierCtrl, nullptr));
    ASSERT_EQ(started.size(), 1u);
    // The path may arrive as it is or as a percent-encoded address, where the space in the name
    // becomes %20; either form is accepted in the last argument.
    EXPECT_EQ(started[0].back().find(file.filename().string()) != std::string::npos ||
                  started[0].back().find("rm%20-rf") != std::string::npos,
              true)
        << "the path is one argument";
    EXPECT_TRUE(table->OnKeyDown(262, kModifierCtrl, nullptr));
    EXPECT_EQ(started.size(), 2u);

    // A song whose file is gone, or a folder, opens nothing.
    std::filesystem::remove(file);
    table->OnKeyDown(266, kModifierCtrl, nullptr);
    EXPECT_EQ(started.size(), 2u);
    // The runner refers to the local vector above, so it must be taken out before the test
    // returns.
    platform::SetCommandRunner(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(TrackListEditTest, RowsDroppedOnTheirOwnCrateKeepTheirDraggedOrderOnlyInItsOwnOrder) {
    LibraryScope scope(LibraryScope::TestFolder());
    // Sorted by title, the view has an order of its own that a drop cannot change. Sorted by row
    // number, it shows the crate's stored order, which a drop rewrites.
    for (int32_t sortColumn : {int32_t(kFieldTitle), int32_t(kFieldRowNumber)}) {
        SCOPED_TRACE(sortColumn);
        CCrate crate(u"Reorder");
        auto table = Show(crate, CGUISongContainer::kKindCrate, 4);
        table->GetSongModel()->SetSortColumn(sortColumn);
        // The sort column was changed after Show built the rows, so they are laid out again before
        // their order is noted.
        table->Relayout();
        table->Update();
        // Filling the crate may have marked it as changed; from here the flag speaks for the drop
        // alone.
        crate.ClearDirty();
        std::vector<CSongInfo*> shown;
        for (int32_t i = 0; i < 4; ++i) shown.push_back(table->GetSongAt(i));
        auto* drop = new CGUIDragonDrop(nullptr);
        drop->AddRef();
        drop->mKind = CGUIDragonDrop::kLibraryTracks;
        // Naming the table itself as the source is what makes this a move of its own rows and not
        // songs from elsewhere.
        drop->AddTrack(shown[0], u"", table.get(), nullptr);
        drop->AddTrack(shown[2], u"", table.get(), nullptr);
        // Onto the last row.
        const int32_t y = table->GetHeaderHeight() + 3 * table->GetRowHeight() + table->GetRowHeight() / 2;
        EXPECT_TRUE(table->Drop(drop, 100, y));
        drop->Release();
        table->Update();
        std::vector<CSongInfo*> after;
        for (int32_t i = 0; i < 4; ++i) after.push_back(table->GetSongAt(i));
        if (sortColumn == kFieldRowNumber) {
            // The dragged rows land behind the row they are dropped on and keep their order: 0 and
            // 2 dropped on 3 turn 0, 1, 2, 3 into 1, 3, 0, 2.
            EXPECT_EQ(after, (std::vector<CSongInfo*>{shown[1], shown[3], shown[0], shown[2]}));
            EXPECT_EQ(table->GetCurrentSongInfo(), shown[0]) << "the last moved";
            EXPECT_TRUE(crate.IsDirty());
        } else {
            EXPECT_EQ(after, shown) << "another sort: nothing moves";
            EXPECT_FALSE(crate.IsDirty());
        }
        table.reset();
        crate.Clear();
    }
}

// A drop payload of the kind, filled by the caller.
struct Drop {
    // Holds one reference for the life of the struct, so the payload outlasts the call to Drop
    // whether or not the table takes a reference of its own.
    explicit Drop(int32_t kind) : payload(new CGUIDragonDrop(nullptr)) {
        payload->AddRef();
        payload->mKind = kind;
    }
    ~Drop() { payload->Release(); }
    // A copy would release the same reference a second time.
    Drop(const Drop&) = delete;
    Drop& operator=(const Drop&) = delete;
    CGUIDragonDrop* operator->() const { return payload; }
    CGUIDragonDrop* payload;
};

TEST_F(TrackListEditTest, SongsCratesAndHistoryDroppedFromElsewhereJoinTheList) {
    LibraryScope scope(LibraryScope::TestFolder());
    CSongReviewManager history;
    gSongReviewManager = &history;
    CCrate crate(u"Target");
    auto table = Show(crate, CGUISongContainer::kKindCrate, 1);
    CArraySongList other;
    CGUISongContainer otherTable(CGUISongContainer::kKindCrate);
    otherTable.SetSongList(&other);
    CSongInfo* dragged = MakeSong(u"dragged");
    CSongInfo* fromCrate = MakeSong(u"from crate");
    other.AddSong(fromCrate, false);
    // This song comes from the database and not from MakeSong, so it is not among those TearDown
    // releases.
    CSongInfo* played = gDatabaseManager->FindOrCreateSong(u"/music/played.mp3");
    ASSERT_NE(played, nullptr);
    history.AddSongToReview(played, 1);
    CSongReviewSession* session = history.GetNewestSession();
    ASSERT_NE(session, nullptr);
    // Noted before the drop, so that a reference left behind by the table would show as a higher
    // count afterwards.
    const int32_t uses = session->GetUseCount();
    const int32_t y = table->GetHeaderHeight() + table->GetRowHeight() / 2;
    BusSpy spy({kChangedCrates});

    {
        Drop tracks(CGUIDragonDrop::kLibraryTracks);
        tracks->AddTrack(dragged, u"", &otherTable, nullptr);
        EXPECT_TRUE(table->Drop(tracks.payload, 100, y));
    }
    {
        Drop crates(CGUIDragonDrop::kLibraryLists);
        crates->AddEntry(&otherTable);
        crates->AddEntry(table.get());  // the list itself adds nothing
        EXPECT_TRUE(table->Drop(crates.payload, 100, y));
    }
    {
        Drop sessions(CGUIDragonDrop::kHistorySessions);
        sessions->AddEntry(session);
        EXPECT_TRUE(table->Drop(sessions.payload, 100, y));
    }
    // One song from Show, one dragged, one from the other crate and one played in the session; the
    // crate's own table in the second drop adds none.
    EXPECT_EQ(crate.GetCount(), 4);
    EXPECT_TRUE(crate.ContainsSong(dragged));
    EXPECT_TRUE(crate.ContainsSong(fromCrate));
    EXPECT_TRUE(crate.ContainsSong(played));
    EXPECT_TRUE(played->mInLibrary);
    EXPECT_EQ(session->GetUseCount(), uses) << "the session's entries are let go of";
    EXPECT_GE(spy.Count(kChangedCrates), 1);

    // The library list only clears the iTunes flag of songs dropped on it; a smart crate takes none.
    CArraySongList library;
    auto libraryTable = Show(library, CGUISongContainer::kKindDatabase, 1);
    // Set first, so that the cleared flag below can only come from the drop.
    dragged->SetFromITunes(true);
    {
        Drop tracks(CGUIDragonDrop::kLibraryTracks);
        tracks->AddTrack(dragged, u"", &otherTable, nullptr);
        libraryTable->Drop(tracks.payload, 100, y);
    }
    EXPECT_FALSE(dragged->IsFromITunes());
    EXPECT_FALSE(library.ContainsSong(dragged));
    CSmartCrate smart(u"Smart");
    auto smartTable = Show(smart, CGUISongContainer::kKindCrate, 1);
    {
        Drop tracks(CGUIDragonDrop::kLibraryTracks);
        tracks->AddTrack(dragged, u"", &otherTable, nullptr);
        smartTable->Drop(tracks.payload, 100, y);
    }
    EXPECT_FALSE(smart.ContainsSong(dragged));

    // The tables go before the lists they show are emptied, and the global is cleared before the
    // local manager it points at ends.
    table.reset();
    libraryTable.reset();
    smartTable.reset();
    crate.Clear();
    other.Clear();
    library.Clear();
    smart.Clear();
    gSongReviewManager = nullptr;
}

TEST_F(TrackListEditTest, OnlyAPngOrJpegDroppedOnTheSelectionBecomesItsCover) {
    LibraryScope scope(LibraryScope::TestFolder());
    const std::filesystem::path folder = LibraryScope::TestFolder();
    std::filesystem::create_directories(folder);
    // Binary mode matters: the PNG signature contains both CR LF and a lone LF, which a text
    // stream may rewrite on some platforms.
    const auto write = [&](const char* name, std::string bytes) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.u16string();
    };
    // Only the leading signature is real and the rest is filler, so a file is judged here by its
    // first bytes, without its picture being decoded.
    const std::u16string png = write("cover.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    const std::u16string jpeg = write("cover.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(32, 'j'));
    const std::u16string text = write("notes.png", "not an image at all, whatever the name says");
    CSongWriterManager writer;
    gSongWriterManager = &writer;

    CCrate crate(u"Covers");
    auto table = Show(crate, CGUISongContainer::kKindCrate, 3);
    // Show has selected all three rows; narrowing this to the first two leaves row 2 as the
    // unselected target.
    table->SelectRange(0, 1);
    const int32_t row = table->GetRowHeight();
    const int32_t selectedY = table->GetHeaderHeight() + row / 2;
    const int32_t unselectedY = table->GetHeaderHeight() + 2 * row + row / 2;
    CSongInfo* first = table->GetSongAt(0);
    CSongInfo* second = table->GetSongAt(1);
    CSongInfo* third = table->GetSongAt(2);

    // The first two cases each break one condition, the content of the file or the row under the
    // pointer. The last two meet both, once for each kind of payload.
    struct Case {
        const char* what;
        int32_t kind;  // of the drop
        const std::u16string* path;
        int32_t y;
        bool covers;
    } const cases[] = {
        {"a file that is text", CGUIDragonDrop::kLibraryTracks, &text, selectedY, false},
        {"an image on an unselected row", CGUIDragonDrop::kFiles, &png, unselectedY, false},
        {"a JPEG path dragged in the window", CGUIDragonDrop::kLibraryTracks, &jpeg, selectedY, true},
        {"a PNG from another program", CGUIDragonDrop::kFiles, &png, selectedY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drop drop(c.kind);
        // The two payloads carry a picture differently: as a file marked as an image, or as a
        // track that has a path but no song.
        if (c.kind == CGUIDragonDrop::kFiles)
            drop->AddFile(DragonDropFile::kImage, *c.path);
        else
            drop->AddTrack(nullptr, *c.path, nullptr, nullptr);
        // True is returned for the refused drops too, so the result says nothing about a cover;
        // that has to be read from the songs and the queue.
        EXPECT_TRUE(table->Drop(drop.payload, 100, c.y));
        for (CSongInfo* song : {first, second}) {
            // The pending path and the place in the art queue go together: a selected song gets
            // both or neither.
            EXPECT_EQ(song->GetPendingCoverPath(), c.covers ? *c.path : u"");
            EXPECT_EQ(writer.mArtQueue.Contains(song) != nullptr, c.covers);
        }
        EXPECT_EQ(third->GetPendingCoverPath(), u"");
        EXPECT_FALSE(writer.mArtQueue.Contains(third));
        // Without this and the emptied queue, a cover taken in one case would still be found in
        // the next. The path to clear has to be named, so each song is given its own current one.
        for (CSongInfo* song : {first, second}) song->ClearPendingCoverPath(song->GetPendingCoverPath());
        CLockGuard guard(writer.mArtQueue.GetLock());
        writer.ClearQueue(writer.mArtQueue);
    }

    // A cover dropped on the art display is the whole selection's, wherever the pointer is.
    BroadcastMessage(kArtDrop, reinterpret_cast<intptr_t>(&png), 0);
    EXPECT_EQ(first->GetPendingCoverPath(), png);
    EXPECT_EQ(second->GetPendingCoverPath(), png);
    EXPECT_EQ(third->GetPendingCoverPath(), u"");
    {
        // The inner block gives the queue's lock back before the table and the crate are taken
        // down.
        CLockGuard guard(writer.mArtQueue.GetLock());
        writer.ClearQueue(writer.mArtQueue);
    }
    table.reset();
    crate.Clear();
    gSongWriterManager = nullptr;
}

}  // namespace
