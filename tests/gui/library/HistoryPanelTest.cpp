// The history panel over the real play history on a clock the test sets: rows made and removed by
// the history's messages, the mark buttons the selection asks for, marking tracks not played while
// they are hidden, Ctrl+Delete, the triangles and colours of the rows, and the export part's format
// menu, its button and the files it writes.
#include "../../library/SongReviewRig.h"
#include "../../support/BareLayout.h"
#include "../../support/BusSpy.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUISongReviewExporter.h"
#include "gui/library/GUISongReviewManager.h"
#include "gui/library/GUISongReviewRows.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/SongReviewExporter.h"
#include "library/SongReviewPeriod.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using songreview::SongReviewRig;
namespace fs = std::filesystem;

// Puts the history panel on top of the rig's real history manager and checks it through its rows,
// its selection and the messages it sends. A test changes a session, which makes the history post
// messages; Settle delivers them and updates the table, and the test then finds rows by the
// period, session or entry they show. The buttons, the export container and the format menu are
// registered by name in a bare layout before the panel is made. A button press is a bus message
// that carries the button's address.
constexpr uint32_t kDelete = 83;

// Answers the library's protection question.
class DeleteMode : public CMessageReceiver {
public:
    // Subscribed for as long as it lives, so a test that deletes keeps one on its stack.
    DeleteMode() { SubscribeInternalMessage(kQueryDeleteMode, this); }
    ~DeleteMode() override { UnsubscribeInternalMessage(kQueryDeleteMode, this); }
    // The answer goes through the address in the message. It is read from the field at each
    // question, so a test can protect the library halfway.
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        *reinterpret_cast<uint8_t*>(p) = editable ? 1 : 0;
        return true;
    }
    bool editable = true;
};

std::unique_ptr<CGUIPopupMenu> MakeMenu(const char16_t* name) {
    // One attribute, id, with the menu's name as its value. The names and values are parallel
    // arrays, and the count passed has to match both.
    const std::u16string_view names[] = {u"id"};
    const std::u16string_view values[] = {name};
    return std::make_unique<CGUIPopupMenu>(1, names, values);
}

class HistoryPanelTest : public SongReviewRig {
protected:
    void SetUp() override {
        SongReviewRig::SetUp();
        InitCanvas(CBigRect(0, 700, 0, 1024));
        InitLibraryTextMetrics();
        // The layout's own library panel stays without a history: one panel shows it.
        gSongReviewManager = nullptr;
        // Made before any element is registered, since registering goes through it.
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
        // Given back at once, as the panel under test and the rig work on this manager.
        gSongReviewManager = manager;
        for (auto [button, name] : {std::pair{&markPlayed, u"Mark Played Button"},
                                    std::pair{&markUnplayed, u"Mark Unplayed Button"},
                                    std::pair{&showUnplayed, u"Show Unplayed Tracks"},
                                    std::pair{&exportButton, u"Export Review"}}) {
            button->SetName(name);
            gLayoutManager->RegisterElement(button);
        }
        exportContainer.SetName(u"Export Review Container");
        gLayoutManager->RegisterElement(&exportContainer);
        menu = MakeMenu(u"Export Format Menu");
        gLayoutManager->RegisterElement(menu.get());
        // Made last, when the buttons and the menu it works with are registered and the text
        // metrics are set.
        panel = std::make_unique<CGUISongReviewManager>(manager);
        panel->SetBounds(0, 0, 800, 400);
    }
    void TearDown() override {
        // The panel goes first, while the manager and the elements it works with still exist.
        panel.reset();
        // These elements belong to the fixture, so the layout manager has to forget them before it
        // is deleted. The menu is freed only after that, because its pointer is still needed here.
        for (CGUIElement* element : std::initializer_list<CGUIElement*>{&markPlayed, &markUnplayed, &showUnplayed,
                                                                         &exportButton, &exportContainer, menu.get()})
            gLayoutManager->UnregisterElement(element);
        delete gLayoutManager;
        gLayoutManager = nullptr;
        menu.reset();
        DiscardPostedMessages();
        FreeCanvas();
        SongReviewRig::TearDown();
    }
    // Delivers what the history posted and lets the table catch up.
    void Settle() {
        // The messages make and remove rows, and Update then works out which are displayed. The
        // other way round, the table would miss the changes just delivered.
        DispatchPostedMessages();
        panel->Update();
    }
    // A live session holding the tracks, each marked played or not.
    CSongReviewSession* LiveSession(const std::vector<bool>& played) {
        manager->StartLiveSession();
        CSongReviewSession* live = Live();
        for (size_t i = 0; i < played.size(); ++i) {
            // The paths run /music/a.mp3, /music/b.mp3 and so on, one letter for each flag, which
            // does for up to 26 tracks.
            CSongReviewEntry* entry = live->AddSong(Song((u"/music/" + std::u16string(1, char16_t(u'a' + i)) + u".mp3").c_str()), 1);
            // This field is the played mark that the panel reads and sets throughout these tests.
            SetEntryBool(entry, kFieldReviewThreshold, played[i], false);
        }
        Settle();
        return live;
    }
    // Null when the object has no row, as for a track of a closed session.
    CGUISongReviewRow* Row(const void* object) { return panel->RowOf(object); }
    CGUISongReviewRow* EntryRow(CSongReviewSession* session, int index) {
        // Walks the list with its own cursor, so a call moves that cursor. The index counts from 0
        // and must be within the list.
        void* item = session->GetEntries().First();
        for (int i = 0; i < index; ++i) item = session->GetEntries().Next();
        return Row(item);
    }
    void Select(std::initializer_list<CGUIEntryData*> rows) {
        // Starts from nothing and adds row by row, so the panel sees several small changes and not
        // one.
        panel->DeselectAll();
        for (CGUIEntryData* row : rows) panel->SelectRow(row);
    }
    // A momentary press of the button: on while its event goes out.
    void Press(CGUIButton& button, int32_t id) {
        // The state is set before the message goes out and cleared after it, so a handler that
        // looks at the button finds it on.
        button.SetOn(true);
        BroadcastMessage(id, 1, reinterpret_cast<intptr_t>(&button));
        button.SetOn(false);
    }
    bool Displayed(CGUIEntryData* row) {
        // A hidden row still exists and RowOf finds it; only this list tells whether it shows.
        const auto& shown = panel->GetDisplayedRows();
        return std::find(shown.begin(), shown.end(), row) != shown.end();
    }

    CGUIButton markPlayed, markUnplayed, showUnplayed, exportButton;
    CGUIElement exportContainer;
    std::unique_ptr<CGUIPopupMenu> menu;
    std::unique_ptr<CGUISongReviewManager> panel;
};

TEST_F(HistoryPanelTest, TheHistorysMessagesMakeAndRemoveThePeriodSessionAndTrackRows) {
    CSongReviewSession* live = LiveSession({true, true});
    CSongReviewPeriod* period = manager->FindPeriod(live);
    ASSERT_NE(period, nullptr);
    ASSERT_NE(Row(period), nullptr);
    ASSERT_NE(Row(live), nullptr);
    EXPECT_EQ(Row(live)->GetParentRow(), Row(period));
    ASSERT_NE(EntryRow(live, 1), nullptr);
    EXPECT_EQ(EntryRow(live, 1)->GetParentRow(), Row(live));
    // The tree in table order: period, session, its tracks.
    EXPECT_EQ(panel->GetDisplayedRows(),
              (std::vector<CGUIEntryData*>{Row(period), Row(live), EntryRow(live, 0), EntryRow(live, 1)}));

    // Closing the session takes its track rows away; opening it brings them back under it.
    live->SetCollapsed(true);
    Settle();
    // The period and the session are left. Opened again, the two tracks make it four.
    EXPECT_EQ(panel->GetDisplayedRows().size(), 2u);
    live->SetCollapsed(false);
    Settle();
    EXPECT_EQ(panel->GetDisplayedRows().size(), 4u);
    EXPECT_EQ(panel->GetDisplayedRows()[3], EntryRow(live, 1));

    // A track that joins a closed session gets its row only when the session opens.
    live->SetCollapsed(true);
    Settle();
    live->AddSong(Song(u"/music/late.mp3"), 2);
    // Marked played, so that hiding tracks not played cannot be why it has no row below.
    SetEntryBool(static_cast<CEntry*>(live->GetEntries().PeekLast()), kFieldReviewThreshold, true, false);
    Settle();
    EXPECT_EQ(Row(live->GetEntries().PeekLast()), nullptr);
    live->SetCollapsed(false);
    Settle();
    EXPECT_NE(Row(live->GetEntries().PeekLast()), nullptr);

    // Removing the session removes its rows and, the period being empty, the period's.
    manager->Lock();
    manager->RemoveSession(live);
    manager->Unlock();
    Settle();
    // The period held only this session, so period, session and track rows all go.
    EXPECT_TRUE(panel->GetAllRows().empty());
}

TEST_F(HistoryPanelTest, ClickingAColumnTitleNeverReordersTheRows) {
    CSongReviewSession* live = LiveSession({true, true, true});
    // A copy, so it keeps the old order whatever the panel does to its list.
    const std::vector<CGUIEntryData*> before = panel->GetDisplayedRows();
    manager->SetSortColumn(kFieldTitle);
    panel->RequestSort();
    panel->Update();
    // Even with the title as sort column and a sort asked for, the rows stay in the order of the
    // history.
    EXPECT_EQ(panel->GetDisplayedRows(), before);
    EXPECT_FALSE(panel->GetHeader()->mClickToSort);
    (void)live;
}

TEST_F(HistoryPanelTest, TheSelectionAnnouncesTheMarkButtonsItWantsOnlyWhenItsMixChanges) {
    CSongReviewSession* live = LiveSession({true, true, false});
    BusSpy spy({kShowMarkPlayedButton, kShowMarkUnplayedButton, kShowMarkButtons});
    const auto self = reinterpret_cast<intptr_t>(panel.get());
    // Each step changes the selection by one row; 0: nothing announced.
    struct Step {
        int row;  // -1: deselect all
        int32_t id;
        intptr_t value;
    };
    // Row 0 is played, so the unplayed button is wanted; row 1 is played too and changes nothing.
    // Deselecting wants no buttons. Row 2 is not played and wants the played button; adding row 1
    // makes a mix that wants both, and row 0 leaves it a mix.
    for (const Step& step : {Step{0, kShowMarkUnplayedButton, 1}, Step{1, 0, 0}, Step{-1, kShowMarkButtons, 0},
                             Step{2, kShowMarkPlayedButton, 1}, Step{1, kShowMarkButtons, 1}, Step{0, 0, 0}}) {
        SCOPED_TRACE(step.row);
        // The spy keeps everything since it was made, so a step is judged by what it added.
        const size_t before = spy.Entries().size();
        if (step.row < 0)
            panel->DeselectAll();
        else
            panel->SelectRow(EntryRow(live, step.row));
        const std::vector<BusSpy::Entry> entries = spy.Entries();
        if (step.id == 0) {
            EXPECT_EQ(entries.size(), before);
            continue;
        }
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back().id, step.id);
        EXPECT_EQ(entries.back().p, step.value);
        // The panel names itself as the sender.
        EXPECT_EQ(entries.back().q, self);
    }
}

TEST_F(HistoryPanelTest, MarkingTheSelectedTrackNotPlayedHidesItAndSelectsTheNextRow) {
    // Set before the tracks are added; they are all played, so all three show at first.
    manager->mHideUnplayed = true;
    CSongReviewSession* live = LiveSession({true, true, true});
    CGUIEntryData* first = EntryRow(live, 0);
    CGUIEntryData* second = EntryRow(live, 1);
    Select({first});
    // The button's off state (a press already over) marks nothing.
    BroadcastMessage(kMarkUnplayed, 0, reinterpret_cast<intptr_t>(&markUnplayed));
    EXPECT_TRUE(GetEntryBool(first->GetEntry(), kFieldReviewThreshold, false));

    Press(markUnplayed, kMarkUnplayed);
    EXPECT_FALSE(GetEntryBool(first->GetEntry(), kFieldReviewThreshold, true));
    // The selection moves on during the message itself, before the table is updated.
    EXPECT_EQ(panel->GetSelection(), std::vector<CGUIEntryData*>{second});
    panel->Update();
    // The row is hidden and not deleted, which is why the pointer can be used again below.
    EXPECT_FALSE(Displayed(first));
    EXPECT_TRUE(Displayed(second));
    EXPECT_FALSE(first->IsVisible());

    // Marked played again, it shows.
    Select({first});
    Press(markPlayed, kMarkPlayed);
    panel->Update();
    EXPECT_TRUE(Displayed(first));
}

TEST_F(HistoryPanelTest, TurningShowUnplayedOffKeepsThePlayedTrackAndDropsTheOther) {
    manager->mHideUnplayed = false;
    CSongReviewSession* live = LiveSession({true, false});
    panel->Update();
    EXPECT_TRUE(Displayed(EntryRow(live, 1)));
    Select({EntryRow(live, 0), EntryRow(live, 1)});
    // The button says show and the manager's flag says hide, so off here becomes true there.
    showUnplayed.SetOn(false);
    BroadcastMessage(kShowUnplayedTracksButton, 0, reinterpret_cast<intptr_t>(&showUnplayed));
    EXPECT_TRUE(manager->mHideUnplayed);
    // The track about to be hidden leaves the selection at once; the list of displayed rows
    // follows with Update.
    EXPECT_EQ(panel->GetSelection(), std::vector<CGUIEntryData*>{EntryRow(live, 0)});
    panel->Update();
    EXPECT_FALSE(Displayed(EntryRow(live, 1)));
}

TEST_F(HistoryPanelTest, CtrlDeleteDeletesASessionAndItsSelectedTrackOnceEach) {
    DeleteMode mode;
    CSongReviewSession* kept = LiveSession({true});
    // Ends the first session so that the next call starts a second one.
    manager->EndLiveSession();
    CSongReviewSession* live = LiveSession({true, true});
    // The track also belongs to the selected session, so it would go twice if both were deleted
    // one after the other.
    Select({Row(live), EntryRow(live, 0)});
    const size_t rowsBefore = panel->GetAllRows().size();

    // Without Ctrl the status bar is told how, and nothing goes.
    BusSpy spy({kShowCtrlDeleteMessage});
    // The key counts as handled even when nothing is deleted, here and in the protected case.
    EXPECT_TRUE(panel->OnKeyDown(kDelete, 0, nullptr));
    EXPECT_EQ(spy.Count(kShowCtrlDeleteMessage), 1);
    EXPECT_EQ(manager->GetSessions().Count(), 2);

    // A protected library refuses.
    mode.editable = false;
    EXPECT_TRUE(panel->OnKeyDown(kDelete, kModifierCtrl, nullptr));
    EXPECT_EQ(manager->GetSessions().Count(), 2);

    mode.editable = true;
    EXPECT_TRUE(panel->OnKeyDown(kDelete, kModifierCtrl, nullptr));
    Settle();
    ASSERT_EQ(manager->GetSessions().Count(), 1);
    EXPECT_EQ(manager->GetNewestSession(), kept);
    EXPECT_NE(Row(kept), nullptr);
    // The session row and its two tracks are gone. The period row stays, because the kept session
    // is still in it.
    EXPECT_EQ(panel->GetAllRows().size(), rowsBefore - 3);
    // Every row left is one of the kept session's tree.
    for (CGUIEntryData* row : panel->GetAllRows()) EXPECT_NE(row->GetEntry(), nullptr);
}

TEST_F(HistoryPanelTest, InsertEntryPutsABlankPlayedTrackAfterTheSelectedOneOfTheSessionAbove) {
    CSongReviewSession* live = LiveSession({true, true});
    Select({EntryRow(live, 0)});
    panel->SyncCurrentIndex();
    BroadcastMessage(kInsertReviewEntryButton, 1, 0);
    Settle();
    // Stops the test here if nothing was inserted, since the next lines read the second entry.
    ASSERT_EQ(live->CountEntries(), 3);
    live->GetEntries().First();
    // First puts the cursor on the selected track, so Next gives the entry right after it.
    auto* inserted = static_cast<CSongReviewEntry*>(live->GetEntries().Next());
    EXPECT_EQ(std::u16string(inserted->GetFieldText(kFieldTitle)), u"double click to edit");
    EXPECT_EQ(std::u16string(inserted->GetFieldText(kFieldArtist)), u"double click to edit");
    // Counts as played, so it would show even with unplayed tracks hidden.
    EXPECT_TRUE(GetEntryBool(inserted, kFieldReviewThreshold, false));
    EXPECT_NE(Row(inserted), nullptr);
}

TEST_F(HistoryPanelTest, TrackTextIsDimmedWhenNotPlayedAndRecentTracksKeepTheirColourWhenSelected) {
    EXPECT_EQ(DimReviewTextColor(0xC8965A), 0x86643Cu);  // (200, 150, 90) -> (134, 100, 60)
    manager->mHideUnplayed = false;
    CSongReviewSession* live = LiveSession({false, true});
    // The casts give null for a row of another type, which the assertion below catches before they
    // are used.
    auto* unplayed = dynamic_cast<CGUISongReviewEntry*>(EntryRow(live, 0));
    auto* recent = dynamic_cast<CGUISongReviewEntry*>(EntryRow(live, 1));
    ASSERT_TRUE(unplayed && recent);
    EXPECT_EQ(unplayed->GetTextColor(true), DimReviewTextColor(GetThemeColor(kRGBSongUnselectedText)));
    SetEntryBool(recent->GetEntry(), kFieldRecentlyPlayed, true, false);
    // Selecting would normally change the text colour; the recently played colour has to win over
    // it.
    recent->SetSelected(true);
    EXPECT_EQ(recent->GetTextColor(true), GetThemeColor(kRGBRecentlyPlayedText));
}

TEST_F(HistoryPanelTest, OnlyAPressOnTheSessionTriangleOpensOrClosesIt) {
    CSongReviewSession* live = LiveSession({true});
    CGUIEntryData* row = Row(live);
    // The triangle reaches up to and including x = 16. One pixel further the click is not taken
    // and the session stays open.
    EXPECT_FALSE(row->OnCellClick(kFieldSessionName, 17, 2, 0));
    EXPECT_FALSE(row->IsCollapsed());
    EXPECT_TRUE(row->OnCellClick(kFieldSessionName, 16, 2, 0));
    EXPECT_TRUE(row->IsCollapsed());
    // The shared triangles live while a session row does.
    EXPECT_NE(CGUISongReviewSession::SharedTriangles()[0], nullptr);
    manager->Lock();
    manager->RemoveSession(live);
    manager->Unlock();
    Settle();
    // This was the last session row, so the shared images are freed and the slot is null again.
    EXPECT_EQ(CGUISongReviewSession::SharedTriangles()[0], nullptr);
}

// --- The export part ------------------------------------------------------------------------------

std::vector<std::u16string> Items(CGUIPopupMenu& menu, std::u16string& checked) {
    // Returns the texts in menu order. The checked text is written only if an item is checked, so
    // the caller passes in an empty string.
    std::vector<std::u16string> items;
    for (int32_t i = 0; i < menu.GetItemCount(); ++i) {
        std::u16string text;
        bool on = false;
        menu.GetItem(i, text, on);
        if (on) checked = text;
        items.push_back(text);
    }
    return items;
}

TEST_F(HistoryPanelTest, WithPlaylistsTheMenuStartsOnTextAndExportWritesATextFile) {
    CGUISongReviewExporter* part = panel->GetExporter();
    // Sent before Run, so the online item stands first in the menu and "text" is still the checked
    // one.
    BroadcastMessage(kEnablePlaylists, 1, 0);
    part->Run();
    std::u16string checked;
    EXPECT_EQ(Items(*menu, checked), (std::vector<std::u16string>{u"Velmar Playlists", u"text", u"csv", u"m3u"}));
    EXPECT_EQ(checked, u"text");
    EXPECT_EQ(part->GetFormat(), CGUISongReviewExporter::kText);

    CSongReviewSession* live = LiveSession({true});
    // The session's name becomes the name of the file, Friday.txt.
    live->SetFieldText(kFieldSessionName, u"Friday", false);
    Select({Row(live)});
    BusSpy spy({kSubmitMySpins});
    // The export goes out on the value 0, unlike the mark buttons, which act on 1.
    BroadcastMessage(kExportReviewButton, 0, reinterpret_cast<intptr_t>(&exportButton));
    EXPECT_EQ(spy.Count(kSubmitMySpins), 0);
    std::u16string folder;
    ASSERT_TRUE(CSongReviewExporter::GetExportFolder(folder));
    const fs::path file = fs::path(platform::FileNameToUtf8(folder)) / "Friday.txt";
    ASSERT_TRUE(fs::is_regular_file(file));
    std::ifstream in(file, std::ios::binary);
    // The extra brackets keep this from being read as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("left"), std::string::npos) << text;

    // The online item asks the history for a submission instead.
    menu->SetCheckedIndex(0);
    EXPECT_EQ(part->GetFormat(), CGUISongReviewExporter::kOnline);
    BroadcastMessage(kExportReviewButton, 0, reinterpret_cast<intptr_t>(&exportButton));
    // The text export above sent none, so this one comes from the online item alone.
    EXPECT_EQ(spy.Count(kSubmitMySpins), 1);
}

TEST_F(HistoryPanelTest, ALiveSubmissionDisablesExportOnlyWhileTheOnlineItemIsChosen) {
    CGUISongReviewExporter* part = panel->GetExporter();
    // Run comes first here, so the menu already holds text, csv and m3u when playlists are turned
    // on and the online item lands at index 3.
    part->Run();
    BroadcastMessage(kEnablePlaylists, 1, 0);
    BroadcastMessage(kDisableSpinsButton, 1, 0);
    // Added after the others, checked.
    std::u16string checked;
    EXPECT_EQ(Items(*menu, checked).back(), u"Velmar Playlists");
    EXPECT_EQ(checked, u"Velmar Playlists");
    // Two things together disable the button: a submission is under way and the online item is
    // checked. Choosing csv lifts it although the submission goes on.
    EXPECT_TRUE(exportButton.IsDisabled());
    menu->SetCheckedIndex(1);  // "csv"
    EXPECT_FALSE(exportButton.IsDisabled());
    EXPECT_EQ(part->GetFormat(), CGUISongReviewExporter::kCsv);
    BroadcastMessage(kDisableSpinsButton, 0, 0);
    // Back on the online item, now with the submission over, the button stays enabled.
    menu->SetCheckedIndex(3);
    EXPECT_FALSE(exportButton.IsDisabled());
}

TEST_F(HistoryPanelTest, TurningPlaylistsOffWhileChosenChecksTheFirstItemAndItsFormat) {
    CGUISongReviewExporter* part = panel->GetExporter();
    BroadcastMessage(kEnablePlaylists, 1, 0);
    part->Run();
    menu->SetCheckedIndex(0);
    ASSERT_EQ(part->GetFormat(), CGUISongReviewExporter::kOnline);
    // Removes the checked item, so the menu must check another and the format must follow, or the
    // export would still go online.
    BroadcastMessage(kEnablePlaylists, 0, 0);
    std::u16string checked;
    EXPECT_EQ(Items(*menu, checked), (std::vector<std::u16string>{u"text", u"csv", u"m3u"}));
    EXPECT_EQ(checked, u"text");
    EXPECT_EQ(part->GetFormat(), CGUISongReviewExporter::kText);
}

TEST_F(HistoryPanelTest, EveryRunTellsWhetherASessionIsSelected) {
    CSongReviewSession* live = LiveSession({true});
    BusSpy spy({kExportReviewVisible});
    Select({EntryRow(live, 0)});
    panel->GetExporter()->Run();
    panel->GetExporter()->Run();
    // Two runs give two messages with the same value: it is repeated on each run and not only on a
    // change. A selected track does not count as its session.
    EXPECT_EQ(spy.Count(kExportReviewVisible, 0), 2);
    Select({EntryRow(live, 0), Row(live)});
    panel->GetExporter()->Run();
    EXPECT_EQ(spy.Count(kExportReviewVisible, 1), 1);
    // The session is listed once, although its track is selected as well.
    EXPECT_EQ(panel->GetSelectedSessions(), std::vector<CSongReviewSession*>{live});
}

}  // namespace
