// The library panel's containers and their tables: the rows of the crate tree made again on every
// rebuild while the tables the panel made for them stay (so a crate keeps its columns and scroll),
// the table shown for the selected row, the search fields and layout mode every table gets, and the
// view state of the main list, the iTunes lists and the Track Stack kept in "window.pref".
#include "gui/library/GUILibraryContainer.h"

#include "MessageIds.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIPanel.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/ToolTipManager.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/library/GUIBrowsePanel.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "library/Crate.h"
#include "media/AudioCD.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/RecordFile.h"
#include "library/SmartCrate.h"
#include "library/SongDatabase.h"
#include "library/iTunesThreadedTask.h"
#include "platform/FileNames.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

// The tables made here all carry this one focus key, and ShowSelectedContainer registers the table
// it shows under it, so the key leads to whichever list is showing.
constexpr int32_t kTrackListFocusKey = 2;

// The main library's list and the iTunes lists keep their view state in "window.pref"; the built-in
// smart crates' lists, library lists over crate tables, share the crates' columns instead.
bool KeepsViewState(const CLibraryContainer* container, CGUIEntryDataTable* table) {
    // The container's kind can't decide alone, because a built-in smart crate's row is a
    // kLibraryList too; its table is of kind kKindCrate and is turned away first. A null table
    // passes this test and is judged by the container, so callers must deal with null themselves.
    const auto* songs = dynamic_cast<const CGUISongContainer*>(table);
    if (songs && songs->GetKind() == CGUISongContainer::kKindCrate) return false;
    return container->mKind == CLibraryContainer::kLibraryList ||
           (container->mKind >= CLibraryContainer::kITunesLibrary && container->mKind <= CLibraryContainer::kITunesFolder);
}

// Copies the record just read out of the manager, so that one record can be searched by key and
// then handed to several lists.
std::vector<CRecordItem> RecordItems(CRecordManager& records) {
    std::vector<CRecordItem> items;
    records.ForEachItem([&items](const CRecordItem& item) { items.push_back(item); });
    return items;
}

// Opens "window.pref" for reading. A file of an odd number of bytes is no UTF-16 text: it is not
// read at all, so that its lists keep their defaults rather than a part of a damaged file.
bool OpenWindowPrefs(CRecordManager& records, const std::u16string& path) {
    // A file of 101 bytes leaves a remainder of 1 and is refused before it is opened. An empty
    // path or a failed stat also returns false, which callers treat like a file without records:
    // their lists go back to defaults.
    struct stat info {};
    if (path.empty() || !platform::StatPath(path, info) || (info.st_size % 2) != 0) return false;
    records.SetPath(path);
    return records.OpenForRead();
}

// The first item with the key wins when a key occurs twice. The pointer returned points into the
// caller's vector, so it holds only while that vector lives unchanged.
const CRecordItem* FindItem(const std::vector<CRecordItem>& items, std::u16string_view key) {
    for (const CRecordItem& item : items)
        if (item.Key() == key) return &item;
    return nullptr;
}

}  // namespace

// --- Tables ----------------------------------------------------------------------------------------

CGUISongContainer* CGUILibraryContainer::CreateTrackListTable(CSongList* list) {
    // Makes a new table without looking for an old one, so the caller asks FindTrackListTable
    // first, as BuildLibraryContainers does. The raw pointer returned stays good when
    // mTrackListTables grows, since only the unique_ptr moves and not the table.
    auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindDatabase);
    table->SetSongList(list);
    table->mFocusKey = kTrackListFocusKey;
    table->SetLayoutMode(mLayoutModes.GetLayoutMode());
    table->mToolTip = FindToolTip(u"Track list");
    mTrackListTables.push_back(std::move(table));
    return mTrackListTables.back().get();
}

CGUISongContainer* CGUILibraryContainer::FindTrackListTable(const CSongList* list) {
    for (auto& table : mTrackListTables)
        if (table->GetSongList() == list) return table.get();
    return nullptr;
}

// Finds or makes: a crate that already has a table gets the same one back, which is how its
// columns and scroll outlast a rebuild of the rows. A null crate gives null.
CGUISongContainer* CGUILibraryContainer::CreateCrateTable(CCrate* crate) {
    if (!crate) return nullptr;
    if (CGUISongContainer* table = FindCrateTable(crate)) return table;
    auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate);
    table->SetLayoutMode(mLayoutModes.GetLayoutMode());
    // Stays hidden until ShowSelectedContainer picks it.
    table->SetVisible(false);
    table->SetSongList(crate);
    // What the crate's files gave it, when they were read before its table was made.
    table->TakeOwnView(crate->GetViewState());
    table->mFocusKey = kTrackListFocusKey;
    table->mToolTip = FindToolTip(u"Crate track list");
    // The crate is held as a bare pointer and serves only as the key. The entry has to go through
    // DeleteCrateTable when the crate goes, or a later lookup could match a stale address.
    mCrateTables.push_back(CrateTable{crate, std::move(table)});
    return mCrateTables.back().table.get();
}

CGUISongContainer* CGUILibraryContainer::FindCrateTable(const CCrate* crate) {
    for (CrateTable& pair : mCrateTables)
        if (pair.crate == crate) return pair.table.get();
    return nullptr;
}

void CGUILibraryContainer::DeleteCrateTable(CCrate* crate) {
    auto it = std::find_if(mCrateTables.begin(), mCrateTables.end(), [crate](const CrateTable& pair) { return pair.crate == crate; });
    if (it == mCrateTables.end()) return;
    // The table is taken out of its entry before the erase, so it is still alive while ForgetTable
    // clears the pointers to it and broadcasts. By then FindCrateTable no longer finds it; it is
    // destroyed when this method returns.
    std::unique_ptr<CGUISongContainer> table = std::move(it->table);
    mCrateTables.erase(it);
    ForgetTable(table.get());
}

// Clears the places outside the selector that may still point at the table: the browse columns,
// the track list panel, the override and the keyboard focus. The caller must still own the table
// during the call and must have taken its row out of the selector beforehand.
void CGUILibraryContainer::ForgetTable(CGUISongContainer* table) {
    if (mBrowse && mBrowse->GetTable() == table) mBrowse->SetTable(nullptr);
    if (mTrackListPanel && mTrackListPanel->GetContent() == table) mTrackListPanel->SetContent(nullptr);
    if (mShownTableOverride == table) mShownTableOverride = nullptr;
    if (gKeyboardFocusManager) gKeyboardFocusManager->RemoveKeyboardFocusElement(table);
    // A deck that loaded from the table forgets it before it goes.
    BroadcastMessage(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(table), reinterpret_cast<intptr_t>(this));
}

void CGUILibraryContainer::PruneCrateTables(CLinkedContainerList& crates) {
    // Works in two passes because DeleteCrateTable erases from mCrateTables, which would upset a
    // loop running over it. With tables for crates A and B and only A collected, B's table goes;
    // the built-in lists' tables are spared even if they were not collected.
    std::vector<CCrate*> gone;
    for (const CrateTable& pair : mCrateTables)
        if (!crates.Contains(pair.crate) && !IsBuiltInList(pair.crate)) gone.push_back(pair.crate);
    for (CCrate* crate : gone) DeleteCrateTable(crate);
}

// --- Containers ------------------------------------------------------------------------------------

void CGUILibraryContainer::AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table) {
    // Neither pointer changes owner here: the caller keeps both container and table alive for as
    // long as the row exists. A null table is allowed and gives a row without a list; mView is
    // then left as it was.
    if (!container || !mSelector) return;
    if (table) {
        table->SetLayoutMode(mLayoutModes.GetLayoutMode());
        container->mView = table->GetModel();
    }
    mSelector->AddLibraryContainer(container, table);
}

void CGUILibraryContainer::ClearLibraryContainers() {
    // The order matters. The panel lets go of its table first, then the rows go, and the
    // containers they point at are destroyed last. The tables themselves are not touched.
    if (mTrackListPanel) mTrackListPanel->SetContent(nullptr);
    if (mSelector) {
        while (const CGUILibrarySelector::Row* row = mSelector->GetRow(0)) mSelector->RemoveLibraryContainer(row->GetContainer());
    }
    // Frees only the containers made for the library lists and crates. Those of the discs and the
    // iTunes lists are held elsewhere, so BuildLibraryContainers can add them again.
    mContainers.clear();
}

// Rows are added in a fixed order: the main list, the built-in smart crates, discs, iTunes lists,
// then crates. Without a database manager the main row is still made, but with no table.
void CGUILibraryContainer::BuildLibraryContainers() {
    ClearLibraryContainers();
    auto all = std::make_unique<CLibraryContainer>();
    all->mKind = CLibraryContainer::kLibraryList;
    all->SetName(u"All...");
    CGUISongContainer* mainTable = nullptr;
    if (gDatabaseManager) {
        CSongList* database = gDatabaseManager->GetSongDatabase();
        mainTable = FindTrackListTable(database);
        if (!mainTable) mainTable = CreateTrackListTable(database);
    }
    AddLibraryContainer(all.get(), mainTable);
    mContainers.push_back(std::move(all));
    // The crate manager's built-in smart crates, each a library list over a crate table.
    if (mCrateManager) {
        for (CSmartCrate* list : {mCrateManager->GetAllAudio(), mCrateManager->GetAllVideos()}) {
            auto container = std::make_unique<CLibraryContainer>();
            container->mKind = CLibraryContainer::kLibraryList;
            container->SetName(list->GetName());
            AddLibraryContainer(container.get(), CreateCrateTable(list));
            mContainers.push_back(std::move(container));
        }
    }
    // The discs in their drives stay in the tree.
    for (DiscTable& disc : mDiscs) AddLibraryContainer(disc.container.get(), disc.table.get());
    // So do the iTunes lists, until the import lets them go.
    for (ITunesTable& list : mITunesTables) AddLibraryContainer(list.container, list.table.get());
    if (!mCrateManager) return;
    CLinkedContainerList crates;
    // The lock is held from collecting the crates until the last row is added, because the loop
    // works on bare crate pointers.
    mCrateManager->LockCrates();
    mCrateManager->CollectCrates(crates);
    // Pruning is done after ClearLibraryContainers has removed the rows, so no row can still show
    // a table that is deleted here.
    PruneCrateTables(crates);
    for (void* item = crates.First(); item; item = crates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        // The Track Stack gets no row in the tree; its view state goes through mPrepareTable
        // instead, as LoadWindowPrefs and SaveWindowPrefs show.
        if (crate == mCrateManager->GetTrackStack()) continue;
        auto container = std::make_unique<CLibraryContainer>();
        container->mKind = crate->IsSmartCrate() ? CLibraryContainer::kSmartCrate : CLibraryContainer::kCrate;
        container->SetName(crate->GetShortName());
        AddLibraryContainer(container.get(), CreateCrateTable(crate));
        mContainers.push_back(std::move(container));
    }
    mCrateManager->UnlockCrates();
}

bool CGUILibraryContainer::IsBuiltInList(const CCrate* crate) const {
    return mCrateManager && mCrateManager->IsBuiltInSmartCrate(crate);
}

// Adds a single row without a rebuild, so the selection and the other rows need not be made again.
// It doesn't check whether the crate already has a row; CollectPendingCrates does that with
// IsCrateShown before calling.
void CGUILibraryContainer::AddCrateContainer(CCrate* crate, int32_t kind) {
    auto container = std::make_unique<CLibraryContainer>();
    container->mKind = kind;
    container->SetName(crate->GetShortName());
    AddLibraryContainer(container.get(), CreateCrateTable(crate));
    mContainers.push_back(std::move(container));
    MarkDirty(kDirtyAll);
}

// Having a table is not enough, since tables outlive their rows: the crate counts as shown only if
// some row in the selector holds its table.
bool CGUILibraryContainer::IsCrateShown(const CCrate* crate) const {
    CGUISongContainer* table = nullptr;
    for (const CrateTable& pair : mCrateTables)
        if (pair.crate == crate) table = pair.table.get();
    if (!table || !mSelector) return false;
    for (int32_t i = 0; i < mSelector->GetRowCount(); ++i)
        if (mSelector->GetRow(i)->GetTable() == table) return true;
    return false;
}

void CGUILibraryContainer::RemoveCrateContainers(CCrate* crate) {
    // Done before the early returns, so a crate that is going away leaves the waiting list even
    // when it has no table or row yet.
    mPendingCrates.erase(std::remove(mPendingCrates.begin(), mPendingCrates.end(), crate), mPendingCrates.end());
    if (!mSelector) return;
    CGUISongContainer* table = FindCrateTable(crate);
    if (!table) return;
    // Every row that shows the crate goes, whichever row it is.
    for (bool found = true; found;) {
        found = false;
        for (int32_t i = 0; i < mSelector->GetRowCount(); ++i) {
            const CGUILibrarySelector::Row* row = mSelector->GetRow(i);
            if (row->GetTable() != table) continue;
            CLibraryContainer* container = row->GetContainer();
            mSelector->RemoveLibraryContainer(container);
            // The selector has dropped its row by now, so the container can be freed. The
            // comparison is by address only.
            std::erase_if(mContainers, [container](const auto& owned) { return owned.get() == container; });
            found = true;
            break;
        }
    }
    DeleteCrateTable(crate);
}

void CGUILibraryContainer::CollectPendingCrates() {
    if (!mCrateManager) {
        mPendingCrates.clear();
        return;
    }
    CLinkedContainerList crates;
    // Doesn't wait for the lock. If it is taken, mPendingCrates is left as it is and a later call
    // can try again.
    if (!mCrateManager->TryLockCrates()) return;
    mCrateManager->CollectCrates(crates);
    mCrateManager->UnlockCrates();
    // The list is moved aside so that the loop runs over its own copy, and then cleared
    // explicitly, because a moved-from vector has no guaranteed content.
    std::vector<CCrate*> pending = std::move(mPendingCrates);
    mPendingCrates.clear();
    for (CCrate* crate : pending) {
        // A crate that has left the manager since it was queued is dropped, because the fresh
        // collection no longer contains it. One that a rebuild has already added is skipped, which
        // prevents a second row.
        if (crates.Contains(crate) && !IsCrateShown(crate)) AddCrateContainer(crate, CLibraryContainer::kCrate);
    }
    LayoutAreas();
}

void CGUILibraryContainer::AddAudioCDContainer(CAudioCD* disc) {
    if (!disc) return;
    auto container = std::make_unique<CLibraryContainer>();
    container->mKind = CLibraryContainer::kAudioCD;
    container->mTag = disc->GetDriveId();
    container->SetName(u"Audio CD");
    auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindNumbered);
    table->SetSongList(disc->GetTrackList());
    table->mFocusKey = kTrackListFocusKey;
    table->SetVisible(false);
    table->mToolTip = FindToolTip(u"CD track list");
    AddLibraryContainer(container.get(), table.get());
    // The selector was given the bare pointers just before this. Moving the unique_ptrs into
    // mDiscs leaves both objects at the same address, so the row stays valid. Keeping them here
    // rather than in mContainers is what lets a disc survive ClearLibraryContainers.
    mDiscs.push_back(DiscTable{disc, std::move(container), std::move(table)});
    BroadcastMessage(kUpdateLibrarySelectorRowDimensions, 0, reinterpret_cast<intptr_t>(this));
}

void CGUILibraryContainer::RemoveAudioCDContainer(CAudioCD* disc) {
    if (!disc || !mSelector) return;
    auto it = std::find_if(mDiscs.begin(), mDiscs.end(), [disc](const DiscTable& entry) { return entry.disc == disc; });
    if (it == mDiscs.end()) return;
    // The local entry keeps container and table alive while the row is removed and the table
    // forgotten; both are freed only when the method returns. Erasing first also means that a
    // rebuild from here on can't add the disc again.
    DiscTable entry = std::move(*it);
    mDiscs.erase(it);
    mSelector->RemoveLibraryContainer(entry.container.get());
    ForgetTable(entry.table.get());
    BroadcastMessage(kUpdateLibrarySelectorRowDimensions, 0, reinterpret_cast<intptr_t>(this));
    // The selection may have moved onto another row.
    ShowSelectedContainer();
}

// Can be called repeatedly: a container that already has a table is skipped, and one without a
// song list is passed over for now and picked up by a later call once it has one. Only the tables
// are owned here; the containers stay bare pointers.
void CGUILibraryContainer::ShowiTunesLists() {
    if (!giTunesImporter) return;
    giTunesImporter->SetListsView(this);
    for (CLibraryContainer* container : giTunesImporter->CollectContainers()) {
        const bool shown = std::any_of(mITunesTables.begin(), mITunesTables.end(),
                                       [container](const ITunesTable& list) { return list.container == container; });
        if (shown || !container->mSongList) continue;
        auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindNumbered);
        table->SetSongList(container->mSongList);
        table->mFocusKey = kTrackListFocusKey;
        table->SetVisible(false);
        table->mToolTip = FindToolTip(u"iTunes track list");
        // LoadWindowPrefs reaches only the rows that exist when it runs, so a list added later
        // reads its own saved state here. AddLibraryContainer comes afterwards and sets the
        // panel's layout mode on top of it.
        ApplyWindowPrefs(container, table.get());
        AddLibraryContainer(container, table.get());
        mITunesTables.push_back(ITunesTable{container, std::move(table)});
    }
    MarkDirty(kDirtyAll);
}

void CGUILibraryContainer::DropiTunesLists() {
    if (mITunesTables.empty()) return;
    // The deepest rows first: a folder's row goes after the rows below it.
    std::vector<ITunesTable> lists = std::move(mITunesTables);
    mITunesTables.clear();
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
        if (mSelector) mSelector->RemoveLibraryContainer(it->container);
        ForgetTable(it->table.get());
        it->table.reset();
    }
    // The selection may have moved onto another row.
    ShowSelectedContainer();
    MarkDirty(kDirtyAll);
}

// --- The shown table -------------------------------------------------------------------------------

void CGUILibraryContainer::ScrollSelectorToSelection() {
    if (!mSelectorPanel || !mSelector) return;
    mSelector->ScrollToTable(mSelector->GetSelectedTable());
    MarkDirty(kDirtyCrateTree);
}

// Makes the selected row's table the one in the panel: hides all the tables, then hands the chosen
// one its search fields, focus key, parent and search box. It must run after anything that may
// have moved the selection, as the removal methods here do.
void CGUILibraryContainer::ShowSelectedContainer() {
    if (!mSelectorPanel || !mSelector) return;
    ScrollSelectorToSelection();
    if (!mSelector->GetSelectedContainer()) return;
    mSelector->HideAllTables();
    MarkDirty(kDirtyDividers | kDirtyTrackList);
    auto* table = dynamic_cast<CGUISongContainer*>(mSelector->GetSelectedTable());
    // A row with no table, or one that is not a song table, stops here with all tables hidden.
    if (!table) return;
    const auto& f = mSearchFields;
    // SetSearchFields passes a change only to the table selected at that moment, so every table is
    // brought up to date when it is shown.
    table->SetSearchFields(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], false, f[11], f[12]);
    mTrackListPanel->SetContent(table);
    if (gKeyboardFocusManager) gKeyboardFocusManager->SetKeyboardFocusKey(table->mFocusKey, table);
    table->RequestRelayout();
    // A table may have been made before the panel was attached. It is attached the first time it
    // is shown with the panel in place, and left alone after that.
    if (!table->IsAttached() && IsAttached()) table->AttachToContainer(GetParent());
    if (!table->IsVisible()) table->SetVisible(true);
    table->Activate();
    BroadcastMessage(kUpdateColumnsMenu, reinterpret_cast<intptr_t>(table), reinterpret_cast<intptr_t>(this));
    table->SetSearchBox(mSearchEditBox);
    // The browse columns list the values of the table shown.
    if (mBrowseOpen) mBrowse->SetTable(table);
    for (CGUIElement* element : {static_cast<CGUIElement*>(mSearchEditBox), static_cast<CGUIElement*>(mSearchMenu)})
        if (element && element->IsAttached()) element->SetVisible(true);
}

void CGUILibraryContainer::SetSearchFields(const uint8_t* flags) {
    std::array<bool, 13> fields{};
    // Any nonzero byte counts as on, so 2 becomes true. A null pointer turns all the fields off;
    // otherwise the caller must supply at least 13 bytes.
    for (size_t i = 0; flags && i < fields.size(); ++i) fields[i] = flags[i] != 0;
    SetSearchFields(fields);
}

void CGUILibraryContainer::SetSearchFields(const std::array<bool, 13>& fields) {
    mSearchFields = fields;
    // Field 10 is forced off whatever the caller asked for, and the tables are passed a literal
    // false in its place. The byte array is refilled from the corrected fields, so the two copies
    // agree.
    mSearchFields[10] = false;
    for (size_t i = 0; i < mSearchFields.size(); ++i) mSearchFieldBytes[i] = mSearchFields[i] ? 1 : 0;
    if (auto* table = mSelector ? dynamic_cast<CGUISongContainer*>(mSelector->GetSelectedTable()) : nullptr) {
        const auto& f = mSearchFields;
        table->SetSearchFields(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], false, f[11], f[12]);
    }
}

// The prepare table counts as current only while it has the keyboard focus; after it comes the
// override, then the selected row's table. The last two are returned whether focused or not.
CGUIEntryDataTable* CGUILibraryContainer::GetCurrentTable() {
    if (mPrepareTable && IsKeyboardFocusElement(mPrepareTable.get())) return mPrepareTable.get();
    if (mShownTableOverride) return mShownTableOverride;
    return mSelector ? mSelector->GetSelectedTable() : nullptr;
}

CGUISongContainer* CGUILibraryContainer::GetFocusedTable() const {
    if (mPrepareTable && IsKeyboardFocusElement(mPrepareTable.get())) return mPrepareTable.get();
    CGUIEntryDataTable* shown = mShownTableOverride ? mShownTableOverride : mSelector ? mSelector->GetSelectedTable() : nullptr;
    // Unlike GetCurrentTable, this gives null when the shown table lacks the focus, so a caller
    // can tell that no track list has it.
    return shown && IsKeyboardFocusElement(shown) ? dynamic_cast<CGUISongContainer*>(shown) : nullptr;
}

CGUIEntryDataTable* CGUILibraryContainer::GetMainLibraryTable() const {
    if (!mSelector) return nullptr;
    for (int32_t i = 0; i < mSelector->GetRowCount(); ++i) {
        const CGUILibrarySelector::Row* row = mSelector->GetRow(i);
        // Takes the first library list that has a table. BuildLibraryContainers adds the main list
        // before the built-in smart crates, and these share its kind, so that order is what makes
        // the main list the answer.
        if (row->GetContainer()->mKind == CLibraryContainer::kLibraryList && row->GetTable()) return row->GetTable();
    }
    return nullptr;
}

bool CGUILibraryContainer::LocateTrack(CSongInfo* song) {
    if (!mSelector || !song || !mSelector->GetSelectedContainer()) return false;
    auto* selected = dynamic_cast<CGUISongContainer*>(mSelector->GetSelectedTable());
    // The selected list is tried first, so a song that is in it is found without leaving it. Only
    // then is the main library searched, unless it is the selected list and has just been tried.
    if (!selected || !selected->SelectSong(song)) {
        auto* main = dynamic_cast<CGUISongContainer*>(GetMainLibraryTable());
        if (!main || main == selected || !main->SelectSong(song)) return false;
        // The tree's selection moves only after the main list has found the song, so a failed
        // search leaves the selected row alone.
        mSelector->SelectFirstLibraryRow();
    }
    FocusTrackList();
    return true;
}

void CGUILibraryContainer::LocateTrackInRecordings(CSongInfo* song) {
    if (!song || !mSelector) return;
    mKeyPart = kPressedCrateTree;
    if (!mSelector->SelectRowByName(u"Recorded")) return;
    // The row's table must be in the panel before the focus is set, because the next step focuses
    // whatever the panel holds.
    ShowSelectedContainer();
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(mTrackListPanel->GetContent());
    if (auto* table = dynamic_cast<CGUISongContainer*>(GetCurrentTable())) table->SelectSong(song);
}

CGUIFinderElement* CGUILibraryContainer::GetFinderPage() const { return mFinder ? mFinder->GetPage() : nullptr; }

bool CGUILibraryContainer::IsHistoryFocused() const { return mHistory && IsKeyboardFocusElement(mHistory.get()); }

bool CGUILibraryContainer::IsPrepareFocused() const { return mPrepareTable && IsKeyboardFocusElement(mPrepareTable.get()); }

bool CGUILibraryContainer::IsFilesFocused() const {
    if (!gKeyboardFocusManager || !mFilesOpen || !mFinderPanel) return false;
    CGUIElement* column = gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey);
    return column && IsKeyboardFocusElement(column);
}

CSongInfo* CGUILibraryContainer::GetHistorySelectedSong() const {
    if (!gDatabaseManager) return nullptr;
    std::u16string path = mHistory ? mHistory->GetSelectedPath() : std::u16string();
    // The history panel's own selection comes first; the remembered path is used only when the
    // panel is absent or has nothing selected.
    if (path.empty()) path = mHistorySelectedPath;
    if (path.empty()) return nullptr;
    return gDatabaseManager->FindSong(path.c_str());
}

// --- View state ------------------------------------------------------------------------------------

std::u16string CGUILibraryContainer::GetWindowPrefsPath() {
    std::u16string folder;
    // An empty result means there is no place for the file. OpenWindowPrefs and SaveWindowPrefs
    // both test for it and return false.
    if (!GetAppDataFolder(folder) || folder.empty()) return {};
    if (folder.back() != u'/') folder.push_back(u'/');
    return folder + u"window.pref";
}

// Matches each record by name against all the rows and against the Track Stack, so rows that share
// a name receive the same state. Only rows already in the selector are reached.
void CGUILibraryContainer::LoadWindowPrefs() {
    CRecordManager records;
    int32_t read = 0;
    CCrate* stack = mCrateManager ? mCrateManager->GetTrackStack() : nullptr;
    if (OpenWindowPrefs(records, GetWindowPrefsPath())) {
        while (records.ReadRecord()) {
            // Counted before the name is looked at, so even a nameless record proves that the file
            // could be read and prevents the reset to defaults below.
            ++read;
            const std::vector<CRecordItem> items = RecordItems(records);
            const CRecordItem* name = FindItem(items, u"name");
            if (!name) continue;
            for (int32_t i = 0; mSelector && i < mSelector->GetRowCount(); ++i) {
                const CGUILibrarySelector::Row* row = mSelector->GetRow(i);
                if (!row->GetTable() || !KeepsViewState(row->GetContainer(), row->GetTable()) || row->GetContainer()->GetName() != name->Value()) continue;
                row->GetTable()->GetModel()->LoadViewState(items);
                // Set again after the load, so that the panel's current layout mode has the last
                // word over the state just read.
                row->GetTable()->SetLayoutMode(mLayoutModes.GetLayoutMode());
            }
            if (stack && stack->GetName() == name->Value() && mPrepareTable) mPrepareTable->GetModel()->LoadViewState(items);
        }
    }
    // Defaults apply only when not one record was read. If the file has records but none for a
    // certain list, that list keeps the columns it has. The Track Stack is given an empty item
    // list instead of a call to ResetColumns.
    if (read == 0) {
        for (int32_t i = 0; mSelector && i < mSelector->GetRowCount(); ++i) {
            const CGUILibrarySelector::Row* row = mSelector->GetRow(i);
            if (row->GetTable() && KeepsViewState(row->GetContainer(), row->GetTable())) row->GetTable()->GetModel()->ResetColumns();
        }
        if (stack && mPrepareTable) mPrepareTable->GetModel()->LoadViewState({});
    }
    records.ClearItems();
    records.Close();
}

void CGUILibraryContainer::ApplyWindowPrefs(CLibraryContainer* container, CGUIEntryDataTable* table) {
    if (!container || !table || !KeepsViewState(container, table)) return;
    CRecordManager records;
    int32_t read = 0;
    if (OpenWindowPrefs(records, GetWindowPrefsPath())) {
        // The loop does not stop at a match, so if two records bear the name, both are loaded and
        // the later one is applied last.
        while (records.ReadRecord()) {
            ++read;
            const std::vector<CRecordItem> items = RecordItems(records);
            const CRecordItem* name = FindItem(items, u"name");
            if (name && name->Value() == container->GetName()) table->GetModel()->LoadViewState(items);
        }
    }
    if (read == 0) table->GetModel()->ResetColumns();
    records.Close();
}

void CGUILibraryContainer::WriteWindowPrefsRecord(const std::u16string& name, CGUIEntryDataTable* table,
                                                  CRecordManager* records) {
    if (!table || !records) return;
    records->BeginRecord();
    // Written before the table's own items. FindItem returns the first match when reading, so this
    // name is the one that counts even if the view state should hold an item with the same key.
    records->WriteItem(u"name", name);
    std::vector<CRecordItem> items;
    table->GetModel()->SaveViewState(items);
    for (const CRecordItem& item : items) records->WriteItem(item.Key(), item.Value());
    records->EndRecord();
}

bool CGUILibraryContainer::SaveWindowPrefs() {
    // Counts attempts, not successes: it goes up before any of the returns below.
    ++mPrefsSaves;
    const std::u16string path = GetWindowPrefsPath();
    if (path.empty()) return false;
    CRecordManager records;
    records.SetPath(path);
    // The records go to a new file that replaces the old one only once it is whole.
    if (!records.OpenForWrite()) return false;
    for (int32_t i = 0; mSelector && i < mSelector->GetRowCount(); ++i) {
        const CGUILibrarySelector::Row* row = mSelector->GetRow(i);
        // A main list row without a table passes KeepsViewState, but WriteWindowPrefsRecord
        // returns on the null table before it begins a record, so no empty record is written.
        if (KeepsViewState(row->GetContainer(), row->GetTable())) WriteWindowPrefsRecord(row->GetContainer()->GetName(), row->GetTable(), &records);
    }
    // Saved under GetName, the same name LoadWindowPrefs compares with; the two must stay alike or
    // the saved state would no longer be found.
    if (CCrate* stack = mCrateManager ? mCrateManager->GetTrackStack() : nullptr)
        WriteWindowPrefsRecord(stack->GetName(), mPrepareTable.get(), &records);
    // The result of closing is passed on, so a save whose records were written but could not be
    // completed is still reported as failed.
    return records.Close();
}
