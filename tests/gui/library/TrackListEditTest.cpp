// Working the track list: what Delete does by its modifiers in each kind of list and with the
// library protected, the BPM edit with its doubling, locked grids and confirmation texts, and the
// Ctrl+O and Ctrl+R commands that hand a song's file to the desktop.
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
#include "media/SongInfo.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDeleteKey = 83;
constexpr uint32_t kAltUp = 72;

class EditSong : public CSongInfo {
public:
    explicit EditSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
    void ReadInfo() override {}
};

// Answers whether the library may be edited and keeps the confirmation's two texts.
class LibraryAnswers : public CMessageReceiver {
public:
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
        const auto* texts = reinterpret_cast<const char16_t*>(p);
        first = texts;
        second = texts + 255;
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
        for (CSongInfo* song : songs) song->Release();
        DiscardPostedMessages();
        FreeCanvas();
    }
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
        list.Lock();
        for (int32_t i = 0; i < count; ++i) {
            std::u16string name = u"s";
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
        table->Update();
        if (count == 1) table->SelectIndex(0);
        if (count > 1) table->SelectRange(0, count - 1);
        return table;
    }

    ColorManagerState colours;
    LibraryAnswers answers;
    std::vector<CSongInfo*> songs;
};

TEST_F(TrackListEditTest, DeleteByModifiersListKindAndProtection) {
    LibraryScope scope("tracklist-delete");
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
                const int32_t tableKind = kind == kDatabase   ? CGUISongContainer::kKindDatabase
                                          : kind == kNumbered ? CGUISongContainer::kKindNumbered
                                                              : CGUISongContainer::kKindCrate;
                auto table = Show(list, tableKind, 2);
                answers.editable = !protect;
                BusSpy spy{kShowProtectLibraryMessage, kShowCtrlDeleteMessage, kRemoveSongs, kRecycleSongs};
                EXPECT_TRUE(table->OnKeyDown(kDeleteKey, keys[k], nullptr));
                const Outcome expected = protect && kind != kStack ? kProtect : editable[kind][k];
                EXPECT_EQ(spy.Count(kShowProtectLibraryMessage), expected == kProtect);
                EXPECT_EQ(spy.Count(kShowCtrlDeleteMessage), expected == kCtrlMessage);
                EXPECT_EQ(spy.Count(kRemoveSongs), expected == kRemoveFromLibrary);
                EXPECT_EQ(spy.Count(kRecycleSongs), expected == kRecycle);
                EXPECT_EQ(list.GetCount(), expected == kRemovedFromList ? 0 : 2);
                table.reset();
                stack->Clear();
            }
        }
    }
}

TEST_F(TrackListEditTest, ScaledBpmKeepsTheRangeAndASongWithoutTempo) {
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
    EXPECT_EQ(NormalizeNumberText(u"128.456 bpm"), u"128.45");
    EXPECT_EQ(NormalizeNumberText(u"abc"), u"");
}

TEST_F(TrackListEditTest, ABpmEditAsksEvenForOneSongAndSkipsLockedGrids) {
    CArraySongList list;
    auto table = Show(list, CGUISongContainer::kKindCrate, 1);
    table->StartEdit(table->FirstSelectedRow(), kFieldBpmRounded, kFieldBpm, nullptr);
    ASSERT_NE(table->GetEditBox(), nullptr);
    table->GetEditBox()->SetMode(CGUIEditBox::kModeDecimal);
    table->GetEditBox()->OnKeyDown(kAltUp, kModifierAlt, nullptr);
    table->EndEdit(true, true);
    EXPECT_EQ(answers.first, u"Are you sure you want to edit this tag?");
    EXPECT_EQ(answers.second, u"Warning: Beat Grids may be edited!");
    BroadcastMessage(kPopupLibraryEditConfirmationYes, 0, 0);
    EXPECT_EQ(std::u16string(songs[0]->GetFieldText(kFieldBpm)), u"140.00");

    // Every selected song locked: no question, the edit ends and nothing changes.
    CArraySongList locked;
    auto lockedTable = Show(locked, CGUISongContainer::kKindCrate, 2);
    for (size_t i = 1; i < songs.size(); ++i) songs[i]->SetGridLock(true, false);
    lockedTable->StartEdit(lockedTable->FirstSelectedRow(), kFieldBpmRounded, kFieldBpm, nullptr);
    lockedTable->GetEditBox()->SetText(u"99");
    const int askedBefore = answers.asked;
    lockedTable->EndEdit(true, true);
    EXPECT_EQ(answers.asked, askedBefore);
    EXPECT_EQ(lockedTable->GetEditBox(), nullptr);
    EXPECT_TRUE(lockedTable->GetSelection().empty());
    EXPECT_EQ(std::u16string(songs[1]->GetFieldText(kFieldBpm)), u"70.00");
}

TEST_F(TrackListEditTest, OpenAndRevealHandTheSongsFileToTheDesktopWithArguments) {
    std::vector<std::vector<std::string>> started;
    platform::SetCommandRunner([&](std::vector<platform::ArgumentVector> alternatives) {
        started.push_back(alternatives.front());
        return true;
    });
    const std::filesystem::path folder = LibraryScope::TestFolder();
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "it's a \"song\"; rm -rf.mp3";
    std::ofstream(file) << "x";
    CArraySongList list;
    auto* song = new EditSong(file.u16string());
    song->AddRef();
    songs.push_back(song);
    list.AddSong(song, false);
    auto table = Show(list, CGUISongContainer::kKindCrate, 0);
    table->SelectIndex(0);

    EXPECT_TRUE(table->OnKeyDown(266, kModifierCtrl, nullptr));
    ASSERT_EQ(started.size(), 1u);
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
    platform::SetCommandRunner(nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(TrackListEditTest, RowsDroppedOnTheirOwnCrateKeepTheirDraggedOrderOnlyInItsOwnOrder) {
    LibraryScope scope("tracklist-reorder");
    for (int32_t sortColumn : {int32_t(kFieldTitle), int32_t(kFieldRowNumber)}) {
        SCOPED_TRACE(sortColumn);
        CCrate crate(u"Reorder");
        auto table = Show(crate, CGUISongContainer::kKindCrate, 4);
        table->GetSongModel()->SetSortColumn(sortColumn);
        table->Relayout();
        table->Update();
        crate.ClearDirty();
        std::vector<CSongInfo*> shown;
        for (int32_t i = 0; i < 4; ++i) shown.push_back(table->GetSongAt(i));
        auto* drop = new CGUIDragonDrop(nullptr);
        drop->AddRef();
        drop->mKind = CGUIDragonDrop::kLibraryTracks;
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

}  // namespace
