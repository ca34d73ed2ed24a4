/*
 * Shows the song history as a tree of period, session and track rows, and turns buttons, keys and
 * drags on those rows into changes of the history. Messages drive the rows: OnMessage maps a
 * history object to its row with RowOf, then adds, hides or deletes rows, and Changed marks the
 * layout work as pending. mAllRows holds the rows in the table, while mDisplayedRows is the
 * filtered copy that mCurrent and mAnchor index, so positions must be looked up again after either
 * changes. Code that reads rows or the selection together with history objects mostly does so
 * under the history's table lock.
 */
#include "gui/library/GUISongReviewManager.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongReviewExporter.h"
#include "gui/library/GUISongReviewRows.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewPeriod.h"
#include "library/SongReviewSession.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <array>

namespace {

// Subscribed in the constructor and unsubscribed in the destructor. The size is written out, so it
// must grow with the list: too small does not compile, and too large leaves trailing zeros that
// would be subscribed as message id 0.
constexpr std::array<int32_t, 21> kPanelMessages = {
    kSongReviewSessionAdded,   kSongReviewEntryAdded,       kSongReviewPeriodAdded,    kSongReviewSessionRemoved,
    kSongReviewSessionCollapsed, kSongReviewSessionExpanded, kSongReviewPeriodCollapsed, kSongReviewPeriodExpanded,
    kSongReviewEntryRemoved,   kSongReviewPeriodRemoved,    kUpdateSongReviewList,     kAddSessionsEntries,
    kRemoveSessionsEntries,    kStartReviewSessionButton,   kEndReviewSessionButton,   kInsertReviewEntryButton,
    kMarkPlayed,               kMarkUnplayed,               kShowUnplayedTracksButton, kSelectionChanged,
    kMidi_Tab_SessionExpand};

// The columns the "Columns..." menu offers, in its order.
constexpr const char16_t* kMenuColumns[] = {u"album",     u"artist",   u"bitrate",   u"bpm",     u"comment",
                                            u"composer",  u"end time", u"deck",      u"filename", u"genre",
                                            u"grouping",  u"key",      u"label",     u"length",  u"location",
                                            u"playtime",  u"notes",    u"remixer",   u"start time",
                                            u"video track", u"year"};


// The shown panel whose selection a one-shot submission sends.
CGUISongReviewManager* gSelectedSessionsPanel = nullptr;

// A plain function, because the history is handed its address; it goes through the global so that
// it yields an empty list once the panel is gone.
std::vector<CSongReviewSession*> SelectedSessionsOfPanel() {
    return gSelectedSessionsPanel ? gSelectedSessionsPanel->GetSelectedSessions() : std::vector<CSongReviewSession*>();
}

CGUIButton* NamedButton(std::u16string_view name) {
    return gLayoutManager ? dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)) : nullptr;
}

CGUISongReviewRow* AsReviewRow(CGUIEntryData* row) { return dynamic_cast<CGUISongReviewRow*>(row); }

// False for a null row and for a row that is not a history row, so callers may pass
// FirstSelectedRow() unchecked.
bool IsKind(CGUIEntryData* row, CGUISongReviewRow::Kind kind) {
    CGUISongReviewRow* own = AsReviewRow(row);
    return own && own->GetKind() == kind;
}

}  // namespace

CGUISongReviewManager::CGUISongReviewManager(CSongReviewManager* model) : CGUIEntryDataTable(model), mHistory(model) {
    // The exporter keeps a bare pointer back to this panel, so it must not outlive it; the
    // destructor resets it explicitly.
    mExporter = std::make_unique<CGUISongReviewExporter>(this);
    UpdateMarkButtons();
    // Row order carries meaning here: InsertEntry finds the session of a track by walking up the
    // displayed rows, so clicking a header must not sort them.
    mHeader->mClickToSort = false;
    if (CGUIPopupMenu* menu = mHeader->CreateColumnsMenu())
        for (const char16_t* title : kMenuColumns) menu->AddItem(title, false);
    // Has to follow the loop, which adds the items unchecked.
    SyncColumnsMenu();
    for (int32_t id : kPanelMessages) SubscribeInternalMessage(id, this);
    // The panel built last with a history becomes the source of the selected sessions; a panel
    // without one leaves the source as it is.
    if (mHistory) {
        gSelectedSessionsPanel = this;
        mHistory->SetSelectedSessionsSource(&SelectedSessionsOfPanel);
    }
}

CGUISongReviewManager::~CGUISongReviewManager() {
    for (int32_t id : kPanelMessages) UnsubscribeInternalMessage(id, this);
    // A newer panel may have taken over the source, and then this one must leave it alone.
    if (gSelectedSessionsPanel == this) {
        gSelectedSessionsPanel = nullptr;
        // The two pointers are compared before the history is called, so it is only called while
        // it is still the program's current history.
        if (gSongReviewManager == mHistory && mHistory) mHistory->SetSelectedSessionsSource(nullptr);
    }
    // Destroyed here, while the panel is still whole, because the exporter's task asks its owner
    // whether it is attached and what is selected.
    mExporter.reset();
}

// Takes the first selected row only; an empty selection, a row without an entry and an entry
// without a path all give an empty string.
std::u16string CGUISongReviewManager::GetSelectedPath() const {
    if (GetSelection().empty()) return {};
    CEntry* entry = GetSelection().front()->GetEntry();
    const char16_t* path = entry ? entry->GetFieldText(kFieldPath) : nullptr;
    return path ? path : u"";
}

// Collects sessions in selection order from session rows alone: a selected period does not
// contribute its sessions, nor a selected track the session it is in. The pointers are borrowed
// from the history.
std::vector<CSongReviewSession*> CGUISongReviewManager::GetSelectedSessions() const {
    std::vector<CSongReviewSession*> sessions;
    for (CGUIEntryData* row : mSelection)
        if (auto* sessionRow = dynamic_cast<CGUISongReviewSession*>(row))
            if (CSongReviewSession* session = sessionRow->GetSession()) sessions.push_back(session);
    return sessions;
}

bool CGUISongReviewManager::HasSelectedSession() const {
    return std::any_of(mSelection.begin(), mSelection.end(),
                       [](CGUIEntryData* row) { return IsKind(row, CGUISongReviewRow::kSessionRow); });
}

// --- Rows -----------------------------------------------------------------------------------------

CGUISongReviewRow* CGUISongReviewManager::RowOf(const void* object) const {
    // The object comes in as a bare address that is read as a CEntry, so callers must pass a live
    // history object whose CEntry part starts at that same address.
    if (!object) return nullptr;
    // Every history object is an entry whose attached view is the row showing it, hidden or not.
    auto* entry = static_cast<CEntry*>(const_cast<void*>(object));
    // An entry has one attached view, which may belong to another table; such a row counts as not
    // found, so this panel never changes a row it does not own.
    auto* row = dynamic_cast<CGUISongReviewRow*>(entry->GetAttachedView());
    return row && row->GetOwnerTable() == this ? row : nullptr;
}

// Asks the sessions themselves which one holds the entry, searching from the bottom of the table.
// Only rows in mAllRows are seen, so a session under a closed period is not found and the result
// is null.
CGUISongReviewSession* CGUISongReviewManager::FindSessionRowOfEntry(const void* entry) const {
    for (auto it = mAllRows.rbegin(); it != mAllRows.rend(); ++it)
        if (auto* row = dynamic_cast<CGUISongReviewSession*>(*it))
            if (CSongReviewSession* session = row->GetSession();
                session && session->ContainsEntry(static_cast<const CSongReviewEntry*>(entry)))
                return row;
    return nullptr;
}

// Searches from the bottom like FindSessionRowOfEntry, and gives AddSessionRow the parent for a
// new session row.
CGUISongReviewRow* CGUISongReviewManager::FindPeriodRowOfSession(const CSongReviewSession* session) const {
    for (auto it = mAllRows.rbegin(); it != mAllRows.rend(); ++it)
        if (auto* row = dynamic_cast<CGUISongReviewPeriod*>(*it))
            if (CSongReviewPeriod* period = row->GetPeriod(); period && period->HoldsSession(session)) return row;
    return nullptr;
}

// Only sets flags; the layout, the display copy and the widths are brought up to date later.
// Several changes in a row therefore cost one update, but mDisplayedRows may be behind mAllRows
// until then.
void CGUISongReviewManager::Changed() {
    mRelayoutPending = true;
    mDisplayCopyPending = true;
    mResizePending = true;
    mWidthUpdatePending = true;
    SetRedrawFlag(true);
}

void CGUISongReviewManager::AddSessionRow(CSongReviewSession* session) {
    CEntryDataTableLock lock(mHistory);
    // Makes a repeated message harmless: a session that already has a row here gets no second one.
    if (!session || RowOf(session)) return;
    CGUISongReviewRow* periodRow = FindPeriodRowOfSession(session);
    // A session row can only hang under a period row, so the period has to be announced before its
    // sessions; otherwise the session gets no row.
    if (!periodRow) return;
    auto* row = new CGUISongReviewSession(session, this);
    row->SetRowHeight(mRowHeight);
    periodRow->AddChild(row);
    Changed();
}

// Takes no lock itself; both callers in OnMessage hold the history's lock. Entries that already
// have a row are skipped, so opening a session again does not double its tracks.
void CGUISongReviewManager::AddEntryRow(void* entry, CGUISongReviewSession* sessionRow) {
    if (!entry || !sessionRow || RowOf(entry)) return;
    auto* row = new CGUISongReviewEntry(static_cast<CSongReviewEntry*>(entry), this);
    row->SetRowHeight(mRowHeight);
    sessionRow->AddChild(row);
    Changed();
}

void CGUISongReviewManager::DeleteRow(CGUISongReviewRow* row) {
    if (!row) return;
    // The parent must forget the row before it is deleted, or it would keep a dangling child.
    if (CGUITreeEntryData* parent = row->GetParentRow()) parent->RemoveChild(row);
    // Taking a row out of the table also takes it out of the selection.
    row->HideChildren();
    // The children are taken out of the table by HideChildren before they are deleted, and the row
    // itself leaves the table before its own delete, so mAllRows never holds a freed pointer.
    row->DeleteChildren();
    RemoveRow(row);
    delete row;
    Changed();
}

void CGUISongReviewManager::RefreshDisplayedRows() {
    {
        CEntryDataTableLock lock(mHistory);
        // Rebuilds the copy in the order of mAllRows. Only unplayed track rows are left out when
        // the history hides them; period and session rows stay even if no track of theirs is
        // shown.
        mDisplayedRows.clear();
        const bool hide = mHistory && mHistory->mHideUnplayed;
        for (CGUIEntryData* row : mAllRows) {
            auto* entryRow = dynamic_cast<CGUISongReviewEntry*>(row);
            if (hide && entryRow && !entryRow->IsPlayed()) continue;
            mDisplayedRows.push_back(row);
        }
        SetRedrawFlag(true);
    }
    mResizePending = true;
}

// --- The mark buttons and the selection -------------------------------------------------------------

void CGUISongReviewManager::UpdateMarkButtons() {
    // Sums up the selected track rows in two flags and broadcasts only when the pair differs from
    // the last one. Period and session rows do not count, so selecting a session alone gives the
    // same result as selecting nothing.
    bool anyPlayed = false;
    bool anyUnplayed = false;
    {
        CEntryDataTableLock lock(mHistory);
        for (CGUIEntryData* row : mSelection)
            if (auto* entryRow = dynamic_cast<CGUISongReviewEntry*>(row)) (entryRow->IsPlayed() ? anyPlayed : anyUnplayed) = true;
        mMarkButtonsDirty = false;
    }
    // Selection changes come often, and most leave both flags as they were; this keeps them from
    // sending the same button state again.
    if (anyPlayed == mLastAnyPlayed && anyUnplayed == mLastAnyUnplayed) return;
    mLastAnyPlayed = anyPlayed;
    mLastAnyUnplayed = anyUnplayed;
    const auto self = reinterpret_cast<intptr_t>(this);
    // Two played tracks give "mark unplayed", two unplayed ones "mark played". One of each sets
    // both flags and sends kShowMarkButtons with 1; no track at all sends it with 0.
    if (anyPlayed && !anyUnplayed)
        BroadcastMessage(kShowMarkUnplayedButton, 1, self);
    else if (anyUnplayed && !anyPlayed)
        BroadcastMessage(kShowMarkPlayedButton, 1, self);
    else
        BroadcastMessage(kShowMarkButtons, anyPlayed ? 1 : 0, self);
}

// Deselects the unplayed tracks and, if that leaves nothing, selects a nearby shown row. Takes no
// lock itself; both callers hold the history's lock.
void CGUISongReviewManager::DropHiddenSelection() {
    CGUIEntryData* first = mSelection.empty() ? nullptr : mSelection.front();
    CGUIEntryData* lastDropped = nullptr;
    bool kept = false;
    // A copy is walked because DeselectRow changes mSelection.
    const std::vector<CGUIEntryData*> selected = mSelection;
    for (CGUIEntryData* row : selected) {
        auto* entryRow = dynamic_cast<CGUISongReviewEntry*>(row);
        if (entryRow && !entryRow->IsPlayed()) {
            DeselectRow(row);
            lastDropped = row;
        } else {
            // Sessions, periods and played tracks stay selected, and a single one of them is
            // enough to skip the search for a replacement.
            kept = true;
        }
    }
    if (kept || mAllRows.empty()) return;
    // The row after the last one dropped takes the selection; at the end, the row before the first
    // one selected. Rows the history hides are passed over.
    const auto shown = [](CGUIEntryData* row) { return row->IsVisible(); };
    auto from = std::find(mAllRows.begin(), mAllRows.end(), first);
    if (from == mAllRows.end()) from = mAllRows.begin();
    // With rows S, A, B, C and the unplayed A and B selected in that order, from stands at A and
    // dropped at B, so C is taken. If C is missing or not shown, the search goes backwards from
    // the row before A and takes S.
    auto dropped = std::find(from, mAllRows.end(), lastDropped);
    CGUIEntryData* next = nullptr;
    if (dropped == mAllRows.end()) {
        // Nothing was selected: the last row.
        auto last = std::find_if(mAllRows.rbegin(), mAllRows.rend(), shown);
        next = last == mAllRows.rend() ? nullptr : *last;
    } else if (auto after = std::find_if(dropped + 1, mAllRows.end(), shown); after != mAllRows.end()) {
        next = *after;
    } else {
        auto before = std::find_if(std::make_reverse_iterator(from), mAllRows.rend(), shown);
        next = before == mAllRows.rend() ? nullptr : *before;
    }
    if (!next) return;
    SelectionBatch batch(*this);
    DeselectAll();
    SelectRow(next);
    // next was found in mAllRows, but the cursor and the anchor index mDisplayedRows, so its
    // position is looked up there. If the displayed copy lacks the row, both keep their old
    // values.
    const auto at = std::find(mDisplayedRows.begin(), mDisplayedRows.end(), next);
    if (at != mDisplayedRows.end()) mCurrent = mAnchor = static_cast<int32_t>(at - mDisplayedRows.begin());
}

void CGUISongReviewManager::MarkSelection(bool played) {
    CGUIButton* button = NamedButton(played ? u"Mark Played Button" : u"Mark Unplayed Button");
    // Nothing is marked unless the layout has the button and it is on, even though the message has
    // arrived.
    if (!button || !button->IsOn()) return;
    bool marked = false;
    {
        CEntryDataTableLock lock(mHistory);
        for (CGUIEntryData* row : mSelection) {
            auto* entryRow = dynamic_cast<CGUISongReviewEntry*>(row);
            CSongReviewEntry* entry = entryRow ? entryRow->GetReviewEntry() : nullptr;
            // Period and session rows in the selection are passed over; marking a session does not
            // mark its tracks.
            if (!entry) continue;
            SetEntryBool(entry, kFieldReviewThreshold, played, true);
            // A live submission sends the track again. The history owns its tracks without counting
            // (the message is cancelled when the track goes), so the message holds no reference.
            entry->mSubmission = CSongReviewEntry::Submission::kNotSent;
            PostBusMessage(kUpdateLiveSubmission, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(mHistory));
            marked = true;
        }
        // Tracks just marked unplayed are about to disappear from the list, so the selection must
        // move off them. Marking as played hides nothing, and without a marked track there is
        // nothing to move away from.
        if (mHistory->mHideUnplayed && !played && marked) DropHiddenSelection();
    }
    Changed();
    mMarkButtonsDirty = true;
    // The selection is unchanged in most cases but its played state is not, so the buttons are
    // worked out again here, after the lock above has been let go.
    UpdateMarkButtons();
}

void CGUISongReviewManager::ShowUnplayedTracks() {
    CGUIButton* button = NamedButton(u"Show Unplayed Tracks");
    if (!button) return;
    // The button says "show", the flag says "hide", hence the negation: button on gives false and
    // the unplayed tracks appear.
    mHistory->mHideUnplayed = !button->IsOn();
    // Hiding can take selected rows off the screen, so they leave the selection; showing more rows
    // cannot.
    if (!button->IsOn()) {
        CEntryDataTableLock lock(mHistory);
        DropHiddenSelection();
    }
    Changed();
}

// Adds a blank track to the session at the cursor, after working out the session and the track
// that marks the place. It makes no row itself; rows for tracks are made in OnMessage.
void CGUISongReviewManager::InsertEntry() {
    CEntryDataTableLock lock(mHistory);
    CSongReviewEntry* anchor = nullptr;
    if (auto* entryRow = dynamic_cast<CGUISongReviewEntry*>(FirstSelectedRow())) anchor = entryRow->GetReviewEntry();
    // mCurrent may be unset or lie beyond a list that has become shorter, and it indexes
    // mDisplayedRows below.
    if (mCurrent < 0 || mCurrent >= static_cast<int32_t>(mDisplayedRows.size())) return;
    CSongReviewSession* session = nullptr;
    // Walks up to the nearest session row: with the cursor on row 7 and sessions at rows 2 and 5,
    // rows 7, 6 and 5 are tried and the session of row 5 is used. With no session at or above the
    // cursor nothing is inserted.
    for (int32_t i = mCurrent; i >= 0 && !session; --i)
        if (auto* row = dynamic_cast<CGUISongReviewSession*>(mDisplayedRows[size_t(i)])) session = row->GetSession();
    if (!session) return;
    // The anchor must be a track of that session; another session's track puts it first.
    if (anchor && !session->ContainsEntry(anchor)) anchor = nullptr;
    auto* entry = new CSongReviewEntry;
    SetEntryInt32(entry, kFieldUniqueId, mHistory->TakeNumber(), false);
    entry->SetFieldText(kFieldTitle, u"double click to edit", false);
    entry->SetFieldText(kFieldArtist, u"double click to edit", false);
    // The same flag MarkSelection sets for a played track, so the new track is not one of those
    // that hiding unplayed tracks removes.
    SetEntryBool(entry, kFieldReviewThreshold, true, false);
    // Acquire and release must stay paired around the insertion; an early return added between
    // them would leave the session's entries acquired.
    session->AcquireEntries();
    session->InsertEntry(entry, anchor);
    SetEntryInt64(session, kFieldLastEditExport, SongReviewNow(), true);
    session->ReleaseEntries();
}

void CGUISongReviewManager::ExpandFromController(intptr_t on) {
    // The control sends its own on state first.
    if (on == 0) return;
    // With the focus here and a session or period selected first, the control toggles that row. In
    // any other case it acts as the Tab key, which is handled after the lock has been released.
    if (mFocused) {
        CEntryDataTableLock lock(mHistory);
        CGUIEntryData* row = FirstSelectedRow();
        if (IsKind(row, CGUISongReviewRow::kSessionRow) || IsKind(row, CGUISongReviewRow::kPeriodRow)) {
            row->SetCollapsed(!row->IsCollapsed());
            SetRedrawFlag(true);
            return;
        }
    }
    HandleKeyDown(keycode::kTab, 0, false);
}

// --- Messages ---------------------------------------------------------------------------------------

bool CGUISongReviewManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    // The base table sees each message first, and what it reports as handled does not reach the
    // cases below.
    if (CGUIEntryDataTable::OnMessage(id, p, q)) return true;
    // Without a history there is nothing to show or to change.
    if (!mHistory) return false;
    void* object = reinterpret_cast<void*>(p);
    switch (id) {
        case kSongReviewSessionAdded:
            AddSessionRow(static_cast<CSongReviewSession*>(object));
            return true;
        case kSongReviewEntryAdded: {
            CEntryDataTableLock lock(mHistory);
            if (!object || RowOf(object)) return true;
            CGUISongReviewSession* sessionRow = FindSessionRowOfEntry(object);
            // Tracks of a closed session get no row now; kAddSessionsEntries makes rows for the
            // whole session.
            if (sessionRow && !sessionRow->IsCollapsed()) AddEntryRow(object, sessionRow);
            return true;
        }
        case kSongReviewPeriodAdded: {
            CEntryDataTableLock lock(mHistory);
            if (!object || RowOf(object)) return true;
            auto* row = new CGUISongReviewPeriod(static_cast<CSongReviewPeriod*>(object), this);
            // Periods are the top level of the tree, so their rows go straight into the table,
            // whereas session and track rows are added as children of another row.
            AppendRow(row);
            Changed();
            return true;
        }
        case kSongReviewSessionRemoved:
        case kSongReviewEntryRemoved:
        case kSongReviewPeriodRemoved:
            // RowOf reads the object to find its row, so these messages must arrive while the
            // object still exists. An object without a row here gives null, which DeleteRow
            // ignores.
            DeleteRow(RowOf(object));
            return true;
        case kSongReviewSessionCollapsed:
        case kSongReviewSessionExpanded:
        case kSongReviewPeriodCollapsed:
        case kSongReviewPeriodExpanded: {
            CEntryDataTableLock lock(mHistory);
            CGUISongReviewRow* row = RowOf(object);
            if (!row) return true;
            const bool collapse = id == kSongReviewSessionCollapsed || id == kSongReviewPeriodCollapsed;
            // A row under a closed row stays out of the table until that row opens.
            const bool shown = std::find(mAllRows.begin(), mAllRows.end(), row) != mAllRows.end();
            if (collapse)
                row->HideChildren();
            else if (shown)
                row->ShowChildren();
            Changed();
            return true;
        }
        case kUpdateSongReviewList:
            Changed();
            return true;
        case kAddSessionsEntries: {
            auto* session = static_cast<CSongReviewSession*>(object);
            auto* sessionRow = dynamic_cast<CGUISongReviewSession*>(RowOf(session));
            if (!session || !sessionRow) return true;
            CEntryDataTableLock lock(mHistory);
            // Next() takes no argument, so the list keeps the position of the walk itself; nothing
            // inside the loop may start another walk of the same list.
            for (void* entry = session->GetEntries().First(); entry; entry = session->GetEntries().Next())
                AddEntryRow(entry, sessionRow);
            return true;
        }
        case kRemoveSessionsEntries: {
            auto* session = static_cast<CSongReviewSession*>(object);
            if (!session) return true;
            CEntryDataTableLock lock(mHistory);
            // The rows are gathered first and deleted afterwards, so the walk over the session's
            // entries is finished before any row goes. The entries themselves stay in the session.
            std::vector<CGUISongReviewRow*> rows;
            for (void* entry = session->GetEntries().First(); entry; entry = session->GetEntries().Next())
                if (CGUISongReviewRow* row = RowOf(entry)) rows.push_back(row);
            for (CGUISongReviewRow* row : rows) DeleteRow(row);
            mWidthUpdatePending = true;
            return true;
        }
        case kStartReviewSessionButton:
            if (mHistory) {
                CEntryDataTableLock lock(mHistory);
                mHistory->StartLiveSession();
            }
            SetRedrawFlag(true);
            return true;
        case kEndReviewSessionButton:
            if (mHistory) mHistory->EndLiveSession();
            SetRedrawFlag(true);
            return true;
        case kInsertReviewEntryButton:
            if (mHistory) InsertEntry();
            return true;
        case kMarkPlayed:
        case kMarkUnplayed:
            if (!gLayoutManager || !mHistory) return false;
            MarkSelection(id == kMarkPlayed);
            return true;
        case kShowUnplayedTracksButton:
            if (!gLayoutManager || !mHistory) return false;
            ShowUnplayedTracks();
            return true;
        case kSelectionChanged:
            // Reported as not handled even though the buttons are updated, as is the controller
            // message below.
            mMarkButtonsDirty = true;
            UpdateMarkButtons();
            return false;
        case kMidi_Tab_SessionExpand:
            ExpandFromController(p);
            return false;
        default:
            return false;
    }
}

// --- Keys and the mouse -----------------------------------------------------------------------------

bool CGUISongReviewManager::DeleteKey(uint16_t modifiers) {
    if (!mHistory || mDisplayedRows.empty()) return true;
    if (!LibraryEditable()) return true;
    if (!(modifiers & kModifierCtrl)) {
        BroadcastMessage(kShowCtrlDeleteMessage, 0, reinterpret_cast<intptr_t>(this));
        return true;
    }
    std::vector<CGUIEntryData*> rows;
    {
        CEntryDataTableLock lock(mHistory);
        // Copied because deleting items changes the selection while the loop below runs.
        rows = mSelection;
    }
    for (CGUIEntryData* row : rows) {
        // A row an earlier deletion of this key took with it is gone already; only the address is
        // compared.
        if (std::find(mAllRows.begin(), mAllRows.end(), row) == mAllRows.end()) continue;
        row->DeleteItem();
    }
    // Done at once instead of waiting for the pending update, because the index below must refer
    // to the list without the deleted rows.
    RefreshDisplayedRows();
    // The cursor is an index, so it now points at whatever moved up: if it is still 4 after row 4
    // was deleted, the former row 5 gets selected. If it lies past the new end, nothing is
    // selected here.
    if (mCurrent >= 0 && mCurrent < static_cast<int32_t>(mDisplayedRows.size())) {
        SelectionBatch batch(*this);
        DeselectAll();
        SelectRow(mDisplayedRows[size_t(mCurrent)]);
    }
    return true;
}

// Opens the file of the first selected row or shows it in its folder; the key counts as handled
// even when there is no path.
bool CGUISongReviewManager::ShowSelectedFile(bool open) {
    std::u16string path;
    {
        CEntryDataTableLock lock(mHistory);
        CGUIEntryData* row = FirstSelectedRow();
        CEntry* entry = row ? row->GetEntry() : nullptr;
        const char16_t* own = entry ? entry->GetFieldText(kFieldPath) : nullptr;
        // Opening needs the played flag as well as a path, while showing the folder needs only the
        // path. The text is copied because the pointer belongs to the entry and is used after the
        // lock is gone.
        if (own && (!open || GetEntryBool(entry, kFieldReviewThreshold, false))) path = own;
    }
    if (path.empty()) return true;
    if (open)
        ShellOpenFile(path.c_str());
    else
        ShowInExplorer(path.c_str());
    return true;
}

// Looks up the library song for each selected path. Tracks without a path or unknown to the
// database are left out, and a song selected several times is added once.
bool CGUISongReviewManager::AddSelectionToTrackStack() {
    if (!gCrateManager || !gCrateManager->GetTrackStack()) return false;
    std::vector<CSongInfo*> songs;
    {
        CEntryDataTableLock lock(mHistory);
        for (CGUIEntryData* row : mSelection) {
            CEntry* entry = row->GetEntry();
            const char16_t* path = entry ? entry->GetFieldText(kFieldPath) : nullptr;
            CSongInfo* song = path && gDatabaseManager ? gDatabaseManager->FindSong(path) : nullptr;
            if (!song || std::find(songs.begin(), songs.end(), song) != songs.end()) continue;
            // The reference is taken while the lock is still held, so the song stays alive until
            // AddHeldSongsToTrackStack gets the list.
            song->AddRef();
            songs.push_back(song);
        }
    }
    return AddHeldSongsToTrackStack(songs);
}

bool CGUISongReviewManager::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    // While a field is being edited the keys belong to the edit box; otherwise Delete or Backspace
    // in the text would reach DeleteKey.
    if (mEditBox) return CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
    switch (key) {
        case keycode::kBackspace:
        case keycode::kDelete:
            // The base class gets the key as well, after the deletion, and its answer is ignored.
            DeleteKey(modifiers);
            CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
            return true;
        case keycommand::kCtrlR: return ShowSelectedFile(false);
        case keycommand::kCtrlO: return ShowSelectedFile(true);
        case keycommand::kAddToPrepare: return AddSelectionToTrackStack();
        default: return CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
    }
}

bool CGUISongReviewManager::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // OnMouseDrag measures the distance from this point to tell a drag from a shaky click.
    mPressX = x;
    mPressY = y;
    return CGUIEntryDataTable::OnMouseDown(x, y, modifiers);
}

// Starts a drag of sessions or, failing that, of track files, once the pointer has left the slop
// around the press. Returns false even after starting one; true comes only from the base class.
bool CGUISongReviewManager::OnMouseDrag(int32_t x, int32_t y) {
    if (CGUIEntryDataTable::OnMouseDrag(x, y)) return true;
    // Moving past the slop on one axis is enough; exactly the slop on both still counts as a
    // click.
    if (std::abs(x - mPressX) <= kRowDragSlop && std::abs(y - mPressY) <= kRowDragSlop) return false;
    if (mSelection.empty()) return false;
    // Holds a reference across StartDrag and drops it afterwards, so the object must not be
    // touched once start returns. An empty drag is not started but still passes through here to
    // have its reference taken and released.
    const auto start = [this](CGUIDragonDrop* drag) {
        drag->AddRef();
        if (drag->GetItemCount() > 0) {
            drag->mImageWidth = mRect.right - mRect.left;
            drag->StartDrag();
        }
        drag->Release();
    };
    auto* sessions = new CGUIDragonDrop(this);
    sessions->mKind = CGUIDragonDrop::kHistorySessions;
    {
        CEntryDataTableLock lock(mHistory);
        for (CGUIEntryData* row : mSelection) {
            if (auto* sessionRow = dynamic_cast<CGUISongReviewSession*>(row)) {
                if (sessionRow->GetSession()) sessions->AddEntry(sessionRow->GetSession());
            } else if (auto* periodRow = dynamic_cast<CGUISongReviewPeriod*>(row); periodRow && periodRow->GetPeriod()) {
                // A selected period stands for its sessions, so each of them is put into the drag.
                CLinkedContainerList& list = periodRow->GetPeriod()->GetSessions();
                for (void* session = list.First(); session; session = list.Next()) sessions->AddEntry(session);
            }
        }
    }
    // One drag at a time: the sessions when any are selected, else the tracks' files.
    if (sessions->GetItemCount() > 0) {
        start(sessions);
        return false;
    }
    // Reached only with no sessions collected: this lets go of the empty object before the track
    // drag is made.
    start(sessions);
    auto* files = new CGUIDragonDrop(this);
    files->mKind = CGUIDragonDrop::kLibraryTracks;
    {
        CEntryDataTableLock lock(mHistory);
        for (CGUIEntryData* row : mSelection) {
            // Only track rows with a non-empty path are taken; if none is left, the drag stays
            // empty and start does not begin it.
            if (!IsKind(row, CGUISongReviewRow::kEntryRow) || !row->GetEntry()) continue;
            const char16_t* path = row->GetEntry()->GetFieldText(kFieldPath);
            if (path && *path) files->AddTrack(nullptr, path, this, nullptr);
        }
    }
    start(files);
    return false;
}
