/*
 * Shows the library's lists, discs, crates and iTunes rows as one scrolling tree and turns clicks,
 * keys, MIDI values and drops into selections and crate moves. mRows is a flat list in display
 * order: a branch is the run of rows after its parent, and hidden rows stay in the list but take
 * no space. LayoutRows places the visible rows and numbers them, and the scrolling and drop code
 * relies on those numbers. Requests to reorder crates or refresh the scroll extents are counted,
 * and RunTick carries them out once they pause. A new selection goes through SelectRow, which
 * announces it by broadcast.
 */
#include "gui/library/GUILibrarySelector.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIScrollBar.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISmartCrateEditPopup.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "media/AudioCD.h"
#include "media/SongInfo.h"
#include "platform/AudioCd.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace {

constexpr uint16_t kCtrl = 0x1000;
// Pixels the pointer must exceed on one axis before a press becomes a crate drag: a move of 8 is
// still a click, 9 starts the drag.
constexpr int32_t kDragThreshold = 8;
// In rows per second: RunTick multiplies the speed by the elapsed milliseconds and 0.001.
constexpr float kMaximumScrollSpeed = 150.0f;
constexpr uint32_t kErrorMs = 3000;

// The constructor joins these and the destructor leaves them by the same list, so a new case in
// OnMessage needs its id here.
constexpr int32_t kTreeMessages[] = {
    kChangedCrates,           kParentCratesShowSubcrateContentsChanged, kFinishedImportingiTunes,
    kUpdateLibrarySelectorRowDimensions, kScrollLibrarySelector,         kCollapsePlaylistSelector,
    kLibraryFontSizeChanged,  kLibrarySelectorElementCollapsed,         kLibrarySelectorElementExpanded,
    kEditSmartCrate,          kFinishedReadingSelectorCollapsedStates};

intptr_t Arg(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// Compares one UTF-16 unit at a time, so lengths must match and a letter whose other case needs a
// different number of units does not match. The folding follows the C locale in force.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    return true;
}

// The kinds whose GetDepth counts when a drop position is worked out. Smart crates are not among
// them, so the drop code takes their depth as 0.
bool IsListKind(int32_t kind) {
    return kind == CLibraryContainer::kCrate || (kind >= CLibraryContainer::kITunesLibrary && kind <= CLibraryContainer::kITunesFolder);
}

// Opens the tray of the drive whose disc the row shows; a drive that cannot eject says why.
void EjectDiscOfDrive(int32_t driveId) {
    // An empty device name covers both a missing manager and a drive without a device. In that
    // case the preset error text is what the user sees, since the eject call that could replace it
    // is skipped.
    const std::string device = gAudioCDManager ? gAudioCDManager->DeviceOfDrive(static_cast<uint16_t>(driveId)) : std::string();
    std::string error = "No CD drive holds this disc";
    if (!device.empty() && platform::EjectAudioCd(device, error)) return;
    PostStatusTextForMs(false, (u"Error: " + WideFromUtf8(error)).c_str(), kErrorMs);
}

}  // namespace

CGUILibrarySelector::CGUILibrarySelector(CCrateManager* crateManager)
    : mCrateManager(crateManager), mSmartCrateEditor(std::make_unique<CGUISmartCrateEditPopup>()) {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    mFocusKey = 0;
    for (int32_t id : kTreeMessages) SubscribeInternalMessage(id, this);
    mScrollTime = platform::MillisecondClock();
    // Unlike a plain container the tree is itself the learn target of its area, not its rows: it
    // joins the learn manager's list that the container part left.
    mMidiAssignable = true;
    mForward[kForwardMidiControlAt] = false;
    // The pointer is converted to the control base before it becomes an integer: with several base
    // classes that address can differ from this, and the receiver gets nothing but the number.
    const auto self = reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(this));
    BroadcastMessage(kRegisterGUIMIDIAssignableControl, self, self);
}

CGUILibrarySelector::~CGUILibrarySelector() {
    // No MIDI value may reach the tree once it is partly gone.
    LeaveMIDIMappings();
    for (int32_t id : kTreeMessages) UnsubscribeInternalMessage(id, this);
    // These three point at rows owned by mRows, so they are cleared before the rows are destroyed
    // and cannot dangle while row destructors run.
    mSelected = nullptr;
    mDropTarget = nullptr;
    mDropParent = nullptr;
    // Rows go from the last: each one's subscriptions end before its list may.
    while (!mRows.empty()) mRows.pop_back();
}

// --- Rows ------------------------------------------------------------------------------------------

int32_t CGUILibrarySelector::IndexOf(const Row* row) const {
    // Gives the position in mRows with hidden rows counted, unlike a row's visible index. A row
    // that is not in the tree, null included, gives -1.
    for (size_t i = 0; i < mRows.size(); ++i)
        if (mRows[i].get() == row) return static_cast<int32_t>(i);
    return -1;
}

CGUILibrarySelector::Row* CGUILibrarySelector::GetRow(int32_t index) const {
    return index >= 0 && index < GetRowCount() ? mRows[size_t(index)].get() : nullptr;
}

bool CGUILibrarySelector::AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table) {
    // Refuses null, kinds outside the known range and a container that already has a row, so a
    // container has at most one row. The table may be null; code that uses a row's table checks
    // for that.
    if (!container || container->mKind < 0 || container->mKind > CLibraryContainer::kITunesFolder || HasLibraryContainer(container))
        return false;
    auto row = std::make_unique<Row>(container, table);
    const int32_t kind = container->mKind;
    size_t at = mRows.size();
    // Library lists and discs go right after the leading run of library lists, so a new list lands
    // behind the older ones and a new disc lands ahead of older discs.
    if (kind == CLibraryContainer::kLibraryList || kind == CLibraryContainer::kAudioCD) {
        at = 0;
        while (at < mRows.size() && mRows[at]->GetKind() == CLibraryContainer::kLibraryList) ++at;
    } else if (kind >= CLibraryContainer::kITunesLibrary) {
        Row* anchor = nullptr;
        // Finds the row an iTunes row must follow: the last library list or iTunes row. A disc
        // counts just while nothing better than a library list was seen, so list, disc gives a
        // place after the disc, and list, disc, iTunes library gives one after the iTunes library.
        for (const auto& each : mRows) {
            const int32_t k = each->GetKind();
            if (k == CLibraryContainer::kLibraryList || (k >= CLibraryContainer::kITunesLibrary && k <= CLibraryContainer::kITunesFolder))
                anchor = each.get();
            else if (k == CLibraryContainer::kAudioCD && (!anchor || anchor->GetKind() == CLibraryContainer::kLibraryList))
                anchor = each.get();
        }
        at = anchor ? size_t(IndexOf(anchor) + 1) : 0;
    }
    Row* added = row.get();
    added->SetBounds(mRect.left, mRect.top, std::max<int32_t>(1, mViewport.right - mViewport.left), RowHeight());
    mRows.insert(mRows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    // The tree does not stay without a selection once it has a row. It is the front row that gets
    // selected, which need not be the one just added.
    if (!mSelected) SelectRow(mRows.front().get(), false);
    // Kinds above kAudioCD skip the layout here, so such a row keeps the provisional bounds set
    // above until the next LayoutRows.
    if (kind <= CLibraryContainer::kAudioCD) LayoutRows();
    SetRedrawFlag(true);
    return true;
}

void CGUILibrarySelector::RemoveLibraryContainer(CLibraryContainer* container) {
    // Announced before the lookup, and even when no row shows the container. Searching afterwards
    // means the iterator cannot be upset by what listeners do to the rows during this broadcast.
    BroadcastMessage(kRemoveLibraryContainer, Arg(container), Arg(this));
    auto it = std::find_if(mRows.begin(), mRows.end(), [container](const auto& row) { return row->GetContainer() == container; });
    if (it == mRows.end()) return;
    Row* row = it->get();
    if (row == mSelected) {
        // The selection moves up one visible row; from the first visible row it moves down, and
        // with no other visible row there is none: a row that goes is never kept as the selection.
        Row* next = nullptr;
        // SelectRow broadcasts while the iterator to the leaving row is still needed below, so its
        // listeners must not add or remove rows at this point.
        const int32_t index = IndexOf(row);
        for (int32_t i = index - 1; i >= 0 && !next; --i)
            if (!mRows[size_t(i)]->IsHidden()) next = mRows[size_t(i)].get();
        for (int32_t i = index + 1; i < GetRowCount() && !next; ++i)
            if (!mRows[size_t(i)]->IsHidden()) next = mRows[size_t(i)].get();
        if (next)
            SelectRow(next, false);
        else {
            row->SetSelected(false);
            mSelected = nullptr;
        }
    }
    if (mDropTarget == row) mDropTarget = nullptr;
    if (mDropParent == row) mDropParent = nullptr;
    // The row is taken out of mRows before it is destroyed, so code reached from its destructor
    // finds a complete list without it. The drop pointers were cleared above for the same reason.
    std::unique_ptr<Row> owned = std::move(*it);
    mRows.erase(it);
    owned.reset();
    LayoutRows();
    SetRedrawFlag(true);
}

bool CGUILibrarySelector::HasLibraryContainer(const CLibraryContainer* container) const {
    return std::any_of(mRows.begin(), mRows.end(), [container](const auto& row) { return row->GetContainer() == container; });
}

// Both sides are compared as CSongList pointers, because a pointer to a derived list may hold a
// different address than its base part.
CGUILibrarySelector::Row* CGUILibrarySelector::FindRowOfSongList(const CSongList* list) const {
    if (!list) return nullptr;
    for (const auto& row : mRows)
        if (static_cast<const CSongList*>(row->GetSongList()) == list) return row.get();
    return nullptr;
}

CLibraryContainer* CGUILibrarySelector::FindContainerOfSongList(const CSongList* list) const {
    Row* row = FindRowOfSongList(list);
    return row ? row->GetContainer() : nullptr;
}

CGUIEntryDataTable* CGUILibrarySelector::GetTableOf(const CLibraryContainer* container) const {
    for (const auto& row : mRows)
        if (row->GetContainer() == container) return row->GetTable();
    return nullptr;
}

// No selection gives 0, the same answer as the first visible row; callers that must tell them
// apart need GetSelectedContainer.
int32_t CGUILibrarySelector::GetSelectedRowIndex() const { return mSelected ? mSelected->GetVisibleIndex() : 0; }

int32_t CGUILibrarySelector::CountVisibleRows() const {
    return static_cast<int32_t>(std::count_if(mRows.begin(), mRows.end(), [](const auto& row) { return !row->IsHidden(); }));
}

CLibraryContainer* CGUILibrarySelector::GetSelectedContainer() const { return mSelected ? mSelected->GetContainer() : nullptr; }

CGUIEntryDataTable* CGUILibrarySelector::GetSelectedTable() const { return mSelected ? mSelected->GetTable() : nullptr; }

// Relies on a crate's descendants standing directly behind it in mRows, hidden ones included. With
// the row at 4 and 3 lists in its tree, rows 5 to 7 are marked; the bound on GetRowCount covers a
// tree that has fewer rows than lists.
void CGUILibrarySelector::MarkSubCrateRows(Row* row, bool mark) {
    if (!row || (row->GetKind() != CLibraryContainer::kCrate && row->GetKind() != CLibraryContainer::kITunesFolder)) return;
    CSubSongList* list = row->GetSongList();
    if (!list) return;
    const int32_t count = list->CountSubListsInTree();
    const int32_t index = IndexOf(row);
    for (int32_t i = index + 1; i <= index + count && i < GetRowCount(); ++i) mRows[size_t(i)]->SetMarked(mark);
}

// Does nothing for null or for the row already selected, so no broadcast goes out then; DropCrate
// sends its own for that reason. Otherwise it moves the marks of the sub crates, scrolls the row
// into view, updates the smart crate edit button and then announces the change.
void CGUILibrarySelector::SelectRow(Row* row, bool signal) {
    if (!row || row == mSelected) return;
    const bool showSubCrates = mCrateManager && mCrateManager->IsShowingSubListSongs();
    if (Row* previous = mSelected) {
        previous->SetMarked(false);
        if (showSubCrates) MarkSubCrateRows(previous, false);
        previous->SetRowFocused(mFocused);
    }
    mSelected = row;
    row->SetSelected(true);
    row->SetMarked(false);
    if (showSubCrates) MarkSubCrateRows(row, true);
    row->SetRowFocused(mFocused);
    ScrollRowIntoView(row);
    SetRedrawFlag(true);
    const bool smart = row->GetKind() == CLibraryContainer::kSmartCrate;
    BroadcastMessage(kShowSmartCrateEditButton, smart ? 1 : 0, Arg(this));
    // The edit button of the smart crate rules is there only while a smart crate is selected.
    if (CGUIElement* edit = gLayoutManager ? gLayoutManager->FindElement(u"Edit Smart Crate Button") : nullptr) {
        if (smart && !edit->IsVisible())
            edit->Show();
        else if (!smart && edit->IsVisible())
            edit->Hide();
    }
    // mSelected and the row states are final before listeners hear of the change. The signal flag
    // is 1 for stepwise moves such as arrow keys, paging and MIDI scrolling, and 0 for direct
    // picks such as a click.
    BroadcastMessage(kLibrarySelectorElementSelected, Arg(row), Arg(this));
    BroadcastMessage(kLibraryChildSignal, signal ? 1 : 0, Arg(this));
}

// Steps over hidden rows without counting them and stops at the ends instead of wrapping. From A
// in A, B (hidden), C, one step down reaches C, and so do five. Zero steps end at the same row,
// which SelectRow ignores.
void CGUILibrarySelector::MoveSelection(int32_t steps, bool signal) {
    if (mRows.empty()) return;
    if (!mSelected) {
        SelectRow(mRows.front().get(), signal);
        return;
    }
    int32_t index = IndexOf(mSelected);
    int32_t result = index;
    const int32_t direction = steps > 0 ? 1 : -1;
    for (int32_t left = std::abs(steps); left > 0;) {
        int32_t next = result + direction;
        while (next >= 0 && next < GetRowCount() && mRows[size_t(next)]->IsHidden()) next += direction;
        // Running off the list keeps the last visible row reached in result, so a step too many
        // still lands on the edge row.
        if (next < 0 || next >= GetRowCount()) break;
        result = next;
        --left;
    }
    SelectRow(mRows[size_t(result)].get(), signal);
}

bool CGUILibrarySelector::SelectFirstLibraryRow() {
    for (const auto& row : mRows)
        if (row->GetKind() == CLibraryContainer::kLibraryList) {
            SelectRow(row.get(), false);
            return true;
        }
    return false;
}

// The first row in tree order wins when several share the name. The match ignores case, and an
// empty name is refused.
bool CGUILibrarySelector::SelectRowByName(std::u16string_view name) {
    if (name.empty()) return false;
    for (const auto& row : mRows)
        if (SameIgnoringCase(row->GetContainer()->GetName(), name)) {
            SelectRow(row.get(), false);
            return true;
        }
    return false;
}

void CGUILibrarySelector::ScrollToTable(const CGUIEntryDataTable* table) {
    for (const auto& row : mRows)
        if (row->GetTable() == table) ScrollRowIntoView(row.get());
}

void CGUILibrarySelector::ScrollToContainer(const CLibraryContainer* container) {
    for (const auto& row : mRows)
        if (row->GetContainer() == container) ScrollRowIntoView(row.get());
}

void CGUILibrarySelector::HideAllTables() {
    for (const auto& row : mRows)
        if (row->GetTable()) row->GetTable()->SetVisible(false);
}

int32_t CGUILibrarySelector::RowHeight() const { return gLibraryText.rowHeight; }

// --- Layout ----------------------------------------------------------------------------------------

void CGUILibrarySelector::LayoutRows() {
    // Visible rows share one width: the view's or the widest natural width, whichever is larger.
    // With a view of 200 and a row needing 260, they all become 260 wide and the tree can scroll
    // sideways.
    int32_t width = mViewport.right - mViewport.left;
    for (const auto& row : mRows)
        if (!row->IsHidden()) width = std::max(width, row->GetNaturalWidth());
    const int32_t height = RowHeight();
    if (width >= 1) {
        int32_t i = 0;
        for (const auto& row : mRows) {
            // Hidden rows are passed over without a number, so their old visible index stays
            // behind; check IsHidden before using it. Of three rows with the middle one hidden,
            // the outer two get 0 and 1.
            if (row->IsHidden()) continue;
            row->SetBounds(mRect.left, mRect.top + i * height, width, height);
            row->SetViewRect(mViewport);
            row->SetVisibleIndex(i);
            row->SetNeedsRedraw(true);
            ++i;
        }
    }
    mRect.right = mRect.left + width;
    // The content height is not settled here. The count asks RunTick to call UpdateScrollExtents
    // later, so a burst of layouts costs one update.
    ++mExtentsCount;
    SetRedrawFlag(true);
}

void CGUILibrarySelector::UpdateScrollExtents() {
    const CBigRect before = mRect;
    const int32_t viewHeight = mViewport.bottom - mViewport.top;
    // Two spare rows are left below the last one: 10 visible rows of 20 pixels give a height of
    // 240. In a view 300 high the next line raises that to 300, so the content does not get
    // shorter than the view.
    mRect.bottom = mRect.top + CountVisibleRows() * RowHeight() + 2 * RowHeight();
    if (mRect.bottom - mRect.top < viewHeight) mRect.bottom = mRect.top + viewHeight;
    if (mRect.bottom - mRect.top >= viewHeight && !mRect.Differs(before)) return;
    if (mVerticalBar) mVerticalBar->UpdateThumb();
    if (mHorizontalBar) mHorizontalBar->UpdateThumb();
    SetRedrawFlag(true);
}

void CGUILibrarySelector::SetViewRect(const CBigRect& rect) {
    // The content is made at least as high as the new view before the base class sees the
    // rectangle, and at least as wide afterwards. The extents are then brought up to date at once
    // instead of waiting for RunTick.
    const int32_t height = rect.bottom - rect.top;
    if (mRect.bottom - mRect.top < height) mRect.bottom = mRect.top + height;
    CGUIScrolledWindow::SetViewRect(rect);
    if (mRect.right - mRect.left < rect.right - rect.left) mRect.right = mRect.left + (rect.right - rect.left);
    LayoutRows();
    UpdateScrollExtents();
}

void CGUILibrarySelector::ScrollRowIntoView(const Row* row) {
    if (!row || row->IsHidden()) return;
    // Works from the visible index, so the last LayoutRows must match the present rows. With the
    // content top at -40, a height of 20 and index 1, the row starts at -20; a view starting at 0
    // gives dy 20, and the content top moves to -20.
    const int32_t top = mRect.top + row->GetVisibleIndex() * RowHeight();
    const int32_t bottom = top + RowHeight();
    int32_t dy = 0;
    if (top < mViewport.top)
        dy = mViewport.top - top;
    else if (bottom > mViewport.bottom && mViewport.bottom > mViewport.top)
        dy = mViewport.bottom - bottom;
    if (dy == 0) return;
    // Scrolling moves the whole content rectangle and keeps its height; LayoutRows then places the
    // rows from the new top.
    mRect.top += dy;
    mRect.bottom += dy;
    LayoutRows();
    if (mVerticalBar) mVerticalBar->UpdateThumb();
    SetRedrawFlag(true);
}

// Puts the existing crate rows into the crate manager's order, behind the other rows. It creates
// and destroys no row, so mSelected and the drop pointers stay valid. The crates stay locked from
// collecting them to matching the last one, since the collected list holds bare pointers.
void CGUILibrarySelector::RebuildCrateRows() {
    if (!mCrateManager) return;
    CLinkedContainerList crates;
    mCrateManager->LockCrates();
    mCrateManager->CollectCrates(crates);
    std::vector<std::unique_ptr<Row>> side;
    for (auto it = mRows.begin(); it != mRows.end();) {
        if ((*it)->IsCrateKind()) {
            side.push_back(std::move(*it));
            it = mRows.erase(it);
        } else {
            ++it;
        }
    }
    for (void* item = crates.First(); item; item = crates.Next()) {
        // The list stores untyped pointers, so the item must go back to CCrate first; casting
        // straight to CSubSongList could give a wrong address.
        auto* list = static_cast<CSubSongList*>(static_cast<CCrate*>(item));
        auto found = std::find_if(side.begin(), side.end(), [list](const auto& row) { return row && row->GetSongList() == list; });
        if (found == side.end()) continue;
        mRows.push_back(std::move(*found));
        side.erase(found);
    }
    // Rows whose crate was not in the collected list are kept at the end in their old order, not
    // dropped.
    for (auto& row : side) mRows.push_back(std::move(row));
    mCrateManager->UnlockCrates();
    LayoutRows();
}

void CGUILibrarySelector::Tick() {
    CGUIScrolledWindow::TickChildren();
    RunTick(platform::MillisecondClock());
}

// Runs postponed work once a whole tick passes without a new request. Two kChangedCrates set the
// count to 2: the first tick just notes the 2, the next finds it unchanged, clears it and
// rebuilds. The rebuild's own LayoutRows raises mExtentsCount, so the extents follow on a later
// tick.
void CGUILibrarySelector::RunTick(uint32_t nowMs) {
    if (mRebuildCount > 0 && mRebuildCount == mRebuildCountAt) {
        mRebuildCount = 0;
        RebuildCrateRows();
    } else if (mExtentsCount > 0 && mExtentsCount == mExtentsCountAt) {
        mExtentsCount = 0;
        UpdateScrollExtents();
    }
    mRebuildCountAt = mRebuildCount;
    mExtentsCountAt = mExtentsCount;
    const int32_t speed = mScrollSpeed.load(std::memory_order_relaxed);
    // While nothing scrolls the time is kept current, so the first movement does not count the
    // idle time before it.
    if (speed == 0) {
        mScrollTime = nowMs;
        return;
    }
    // The unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms. At 150 rows a second, 10 ms give 1.5, cut to 1 row.
    const auto rows = static_cast<int32_t>(double(speed) * double(uint32_t(nowMs - mScrollTime)) * 0.001);
    // mScrollTime is left alone here so that short ticks add up. At speed 20 a 16 ms tick gives
    // 0.32 rows and no move, but once 50 ms have gathered one row is due.
    if (rows == 0) return;
    mScrollTime = nowMs;
    MoveSelection(rows, true);
}

// Notes and other message kinds are ignored, as is a value that comes without its message.
// AcceptsMidiMessage applies the same limit to what can be assigned.
void CGUILibrarySelector::OnMidiValue(float value, uint16_t, const MIDIInputEvent* message) {
    if (message && message->kind == kMidiControlChange) OnMidiScrollValue(value);
}

bool CGUILibrarySelector::AcceptsMidiMessage(int32_t kind, uint16_t modifiers) {
    return kind == kMidiControlChange && CGUIScrolledWindow::AcceptsMidiMessage(kind, modifiers);
}

// Turns a controller position into a scroll speed. From 0.48 to 0.52 the tree rests; outside that
// the speed grows with the square of the distance, for fine control near the middle. Position 0
// gives -150, and 0.24 gives a quarter of that, -37.5, cut to -37.
void CGUILibrarySelector::OnMidiScrollValue(float value) {
    float speed = 0.0f;
    if (value < 0.48f)
        speed = -kMaximumScrollSpeed * std::pow((0.48f - value) / 0.48f, 2.0f);
    else if (value > 0.52f)
        speed = kMaximumScrollSpeed * std::pow((value - 0.52f) / 0.48f, 2.0f);
    // The speed is the sole value handed to RunTick this way and no other data depends on its
    // order, so relaxed access is enough.
    mScrollSpeed.store(static_cast<int32_t>(speed), std::memory_order_relaxed);
}

// A visible row that wants drawing makes the whole tree redraw, because DrawContent draws all rows
// in view in one pass. Hidden rows are not asked.
bool CGUILibrarySelector::NeedsRedraw() {
    bool rows = false;
    for (const auto& row : mRows)
        if (!row->IsHidden() && row->NeedsRedraw()) rows = true;
    if (rows) SetRedrawFlag(true);
    return RedrawFlag();
}

// --- Drawing ---------------------------------------------------------------------------------------

void CGUILibrarySelector::DrawContent(const CBigRect& viewport) {
    SelectFont(kLibraryTextFont);
    const int32_t height = RowHeight();
    int32_t y = mRect.top;
    for (const auto& row : mRows) {
        if (row->IsHidden()) continue;
        // Rows outside the view are not drawn, but y still moves past them below, or the rows
        // after them would slide up.
        if (y + height >= viewport.top && y < viewport.bottom) {
            row->DrawRow(mRect.left, y);
            // CBigRect takes top, bottom, left, right. This fills the part of the view to the
            // right of the content.
            if (mRect.right < viewport.right)
                FillRectRgb(CBigRect(y, y + height, mRect.right, viewport.right), GetThemeColor(kRGBUnselectedBG));
        }
        y += height;
    }
    // Fills what is left under the last row; the max keeps the fill inside the view when that row
    // ends above it.
    if (y < viewport.bottom) FillRectRgb(CBigRect(std::max(y, viewport.top), viewport.bottom, viewport.left, viewport.right), GetThemeColor(kRGBUnselectedBG));
    DrawInsertionMarker(viewport);
}

// Draws where a dragged crate would land: a dashed guide down the view, a three pixel line at the
// gap and, with a parent, strokes that tie the line to it. A negative index means there is no
// place to show.
void CGUILibrarySelector::DrawInsertionMarker(const CBigRect& viewport) {
    if (!mCrateDragActive || mInsertionIndex < 0) return;
    const int32_t lineX = mRect.left + 25;
    for (int32_t y = viewport.top; y < viewport.bottom; y += 8)
        FillRectRgb(CBigRect(y, std::min(y + 4, viewport.bottom), lineX, lineX + 1), 0x555555);
    // mInsertionIndex is the number of visible rows above the gap. With the content top at 0, a
    // height of 20 and index 3, the gap is at 60 and the line covers pixels 58 to 60.
    const int32_t y = mRect.top + mInsertionIndex * RowHeight() - 2;
    const int32_t x0 = mDropParent ? mRect.left + 26 + mDropParent->GetIndent() : viewport.left;
    FillRectRgb(CBigRect(y, y + 1, x0, viewport.right), 0x333333);
    FillRectRgb(CBigRect(y + 1, y + 2, x0, viewport.right), 0xAAAAAA);
    FillRectRgb(CBigRect(y + 2, y + 3, x0, viewport.right), 0x333333);
    if (!mDropParent || mDropParent->IsHidden()) return;
    const int32_t parentBottom = mRect.top + (mDropParent->GetVisibleIndex() + 1) * RowHeight();
    // The upright stroke is needed just when rows stand between the parent and the gap. With the
    // parent at index 0 in the same example it runs from 20 to 58.
    if (parentBottom < y) {
        FillRectRgb(CBigRect(parentBottom, y, x0, x0 + 1), 0x333333);
        FillRectRgb(CBigRect(parentBottom, y, x0 + 1, x0 + 2), 0xAAAAAA);
        FillRectRgb(CBigRect(parentBottom, y, x0 + 2, x0 + 3), 0x333333);
    }
    const int32_t indentLeft = viewport.left + mDropParent->GetIndent();
    if (indentLeft < x0) {
        FillRectRgb(CBigRect(parentBottom - 2, parentBottom - 1, indentLeft, x0), 0x333333);
        FillRectRgb(CBigRect(parentBottom - 1, parentBottom, indentLeft, x0), 0xAAAAAA);
    }
}

// --- Input -----------------------------------------------------------------------------------------

CGUILibrarySelector::Row* CGUILibrarySelector::RowAt(int32_t y) const {
    const int32_t height = RowHeight();
    int32_t top = 0;
    for (const auto& row : mRows) {
        if (row->IsHidden()) continue;
        // A row answers for the offsets after its top up to and including its bottom: with a
        // height of 20, offsets 1 to 20 give the first visible row and 21 to 40 the second.
        if (top < y - mRect.top && y - mRect.top <= top + height) return row.get();
        top += height;
    }
    return nullptr;
}

bool CGUILibrarySelector::EditAllowed() { return AskLibraryEditAllowed(this); }

bool CGUILibrarySelector::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // The press point is kept for OnMouseDrag, which measures the drag threshold from it. Marks
    // left by an earlier drag are cleared before the new press is handled.
    mPressX = x;
    mPressY = y;
    ClearDropState();
    Row* row = RowAt(y);
    if (row) {
        // The row gets the press before the selection changes, so it still sees the state from
        // before the click.
        row->OnMouseDown(x, y, modifiers);
        SelectRow(row, false);
    }
    SetRedrawFlag(true);
    if (!mSelected || !row) return false;
    // Measured from the view's right edge, not the row's, so the strip stays in reach when rows
    // are wider than the view.
    const bool inStrip = x > mViewport.right - Row::kButtonStrip;
    if (mSelected->GetKind() == CLibraryContainer::kAudioCD && inStrip && row == mSelected) {
        EjectDiscOfDrive(mSelected->GetContainer()->mTag);
        return true;
    }
    if (mSelected->GetKind() == CLibraryContainer::kSmartCrate && inStrip && row == mSelected) {
        BroadcastMessage(kRefreshSmartCrateDelayed, Arg(mSelected->GetSongList()), 0);
        return true;
    }
    // The panel shows the pressed row's table.
    return true;
}

bool CGUILibrarySelector::OnMouseDrag(int32_t x, int32_t y) {
    // The selected row has first claim on the movement; a crate drag is considered just when the
    // row declines it.
    if (mSelected && mSelected->OnMouseDrag(x, y)) {
        SetRedrawFlag(true);
        return true;
    }
    if (!mSelected || !mSelected->IsCrateKind()) return false;
    if (std::abs(x - mPressX) <= kDragThreshold && std::abs(y - mPressY) <= kDragThreshold) return false;
    auto* drag = new CGUIDragonDrop(this);
    // Together with the source, this kind is how IsOwnCrateDrag later tells a crate being moved
    // within the tree from other drags.
    drag->mKind = CGUIDragonDrop::kLibraryLists;
    drag->AddEntry(mSelected->GetContainer());
    drag->mImageWidth = mViewport.right - mViewport.left;
    drag->MoveTo(mRect.left - x, 0);
    mSelected->SetMarked(true);
    // The tree's own reference while the drag starts: the drag holds its own from then on.
    drag->AddRef();
    drag->StartDrag();
    drag->Release();
    SetRedrawFlag(true);
    return false;
}

bool CGUILibrarySelector::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    return mSelected && mSelected->OnMouseUp(x, y, modifiers);
}

bool CGUILibrarySelector::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (Row* row = RowAt(y)) {
        SelectRow(row, false);
        row->OnDoubleClick(x, y, modifiers);
    }
    SetRedrawFlag(true);
    return true;
}

bool CGUILibrarySelector::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    // The selected row sees the key before the tree does, so keys it uses itself do not also move
    // the selection or delete a crate.
    if (mSelected && mSelected->OnKeyDown(key, modifiers, text)) {
        SetRedrawFlag(true);
        return true;
    }
    // At least 1, because paging divides by it.
    const int32_t height = std::max(1, RowHeight());
    const int32_t viewHeight = mViewport.bottom - mViewport.top;
    switch (key) {
    case keycode::kUp: MoveSelection(-1, true); return true;
    case keycode::kDown: MoveSelection(1, true); return true;
    case keycode::kLeft:
        if (mSelected) mSelected->SetCollapsed(true);
        return true;
    case keycode::kRight:
        if (mSelected) mSelected->SetCollapsed(false);
        return true;
    case keycode::kHome:
        if (!mRows.empty()) SelectRow(mRows.front().get(), false);
        return false;
    case keycode::kEnd:
        if (!mRows.empty()) SelectRow(mRows.back().get(), false);
        return false;
    case keycode::kPageUp: {
        // Scrolls by one view at most and not past the top of the content, then moves the
        // selection by a view's worth of rows plus one. A view of 300 with rows of 20 moves it 16
        // rows; MoveSelection stops at the first visible row if there are fewer.
        const int32_t dy = std::min(viewHeight, std::max(0, mViewport.top - mRect.top));
        mRect.top += dy;
        mRect.bottom += dy;
        LayoutRows();
        if (mVerticalBar) mVerticalBar->UpdateThumb();
        MoveSelection(-(viewHeight / height) - 1, true);
        return true;
    }
    case keycode::kPageDown: {
        // Mirrors the page up case: dy is limited by the content still below the view, so the
        // bottom is not scrolled past.
        const int32_t dy = std::min(viewHeight, std::max(0, mRect.bottom - mViewport.bottom));
        mRect.top -= dy;
        mRect.bottom -= dy;
        LayoutRows();
        if (mVerticalBar) mVerticalBar->UpdateThumb();
        MoveSelection(viewHeight / height + 1, true);
        return true;
    }
    case keycode::kDelete:
    case keycode::kBackspace:
        // Without the control key nothing is deleted; a message asks for the hint about it
        // instead.
        if (!(modifiers & kCtrl)) {
            BroadcastMessage(kShowCtrlDeleteMessage, 0, Arg(this));
            return false;
        }
        if (EditAllowed() && mSelected && mSelected->IsCrateKind() && mCrateManager) {
            if (auto* crate = dynamic_cast<CCrate*>(mSelected->GetSongList())) {
                mCrateManager->DeleteCrate(crate);
                BroadcastMessage(kChangedCrates, 0, Arg(this));
            }
        }
        return true;
    default: return false;
    }
}

bool CGUILibrarySelector::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (mSelected && mSelected->OnChar(character, modifiers, text)) {
        SetRedrawFlag(true);
        return true;
    }
    if (!text || !*text) return false;
    const std::u16string_view typed(text);
    // Selects the first row whose name starts with the typed text, ignoring case. If that first
    // match is already selected the search ends with false and does not go on to a later match.
    for (const auto& row : mRows) {
        // Kept in a local string because the comparison below looks into it through a view.
        const std::u16string name = row->GetContainer()->GetName();
        if (name.size() < typed.size() || !SameIgnoringCase(std::u16string_view(name).substr(0, typed.size()), typed)) continue;
        if (row.get() == mSelected) return false;
        SelectRow(row.get(), false);
        return true;
    }
    return false;
}

void CGUILibrarySelector::SetFocused(bool focused) {
    // The panel that moves the keys here announces kFocusedOnLibrarySelector itself.
    mFocused = focused;
    SetRedrawFlag(true);
    // An edit in a row's name does not outlive the focus; it is ended before the row is told that
    // the focus went.
    if (!focused) EndEditing();
    if (mSelected) mSelected->SetRowFocused(focused);
}

bool CGUILibrarySelector::IsEditing() { return mSelected && mSelected->IsEditing(); }

void CGUILibrarySelector::EndEditing() {
    if (mSelected) mSelected->EndEditing();
}

// Leaves the edit open when the element is the edited row or the tree itself; another element, or
// null, ends it.
void CGUILibrarySelector::EndEditingExcept(CGUIElement* element) {
    if (mSelected && element != mSelected && element != this) mSelected->EndEditing();
}

// --- Drags and drops -------------------------------------------------------------------------------

bool CGUILibrarySelector::IsOwnCrateDrag(CGUIDragonDrop* payload) const {
    return payload && payload->mKind == CGUIDragonDrop::kLibraryLists && payload->mSource == this;
}

// Finds the crate that would become the parent, from the pointer's height and its indentation.
// Null means the top level, and also that nothing is selected or no row was hit.
CGUILibrarySelector::Row* CGUILibrarySelector::FindDropParent(int32_t x, int32_t y) {
    if (!mSelected) return nullptr;
    // Probing half a row higher makes the pointer aim at the gap between rows: near a boundary it
    // picks the row above the gap.
    const int32_t probeY = y - RowHeight() / 2;
    const int32_t level = (x - mRect.left) / Row::kIndentStep;
    Row* start = nullptr;
    for (const auto& row : mRows)
        if (row->HitTest(x, probeY)) {
            start = row.get();
            break;
        }
    if (!start) return nullptr;
    const int32_t dragged = mSelected->GetKind();
    // Walks up past rows of the dragged kind at the pointer's level or deeper; the first visible
    // row left decides. Under A (depth 0) and B (depth 1), level 1 skips B and gives A, while
    // level 0 skips both and ends at the top level. A row of another kind or a smart crate cannot
    // be a parent.
    for (int32_t i = IndexOf(start); i >= 0; --i) {
        Row* row = mRows[size_t(i)].get();
        const int32_t depth = IsListKind(row->GetKind()) ? row->GetDepth() : 0;
        if (level <= depth && row->GetKind() == dragged) continue;
        if (row->IsHidden()) continue;
        return row->GetKind() == dragged && dragged != CLibraryContainer::kSmartCrate ? row : nullptr;
    }
    return nullptr;
}

// Finds the row after which the insertion line goes. It starts at the row above the gap, or at the
// last visible row when the pointer is over none, and then moves down past deeper rows so that a
// branch is not split.
CGUILibrarySelector::Row* CGUILibrarySelector::FindInsertionRow(int32_t x, int32_t y, Row* parent) {
    Row* anchor = RowAt(y - RowHeight() / 2);
    if (!anchor) {
        for (auto it = mRows.rbegin(); it != mRows.rend(); ++it)
            if (!(*it)->IsHidden()) {
                anchor = it->get();
                break;
            }
    }
    (void)x;
    if (!anchor || !mSelected) return nullptr;
    // The depth the dragged crate will have. With parent A at depth 0 this is 1: starting from B
    // (depth 1), its child C (depth 2) is passed, and D (depth 1) stops the search, so the line
    // goes under C.
    const int32_t childLevel = parent ? parent->GetDepth() + 1 : 0;
    const int32_t dragged = mSelected->GetKind();
    const bool crateDrag = dragged == CLibraryContainer::kCrate || dragged == CLibraryContainer::kSmartCrate;
    Row* result = anchor;
    for (int32_t i = IndexOf(anchor) + 1; i < GetRowCount(); ++i) {
        Row* next = mRows[size_t(i)].get();
        const int32_t kind = next->GetKind();
        if (crateDrag) {
            if (kind == CLibraryContainer::kCrate || kind == CLibraryContainer::kSmartCrate) {
            } else if (kind == CLibraryContainer::kITunesLibrary) {
                if (!next->IsCollapsed()) return result;
                result = next;
            } else if (kind >= CLibraryContainer::kITunesPlaylist && kind <= CLibraryContainer::kITunesFolder) {
                if (!next->IsHidden()) return result;
            } else {
                return result;
            }
        } else if (kind != dragged) {
            return result;
        }
        const int32_t depth = IsListKind(kind) ? next->GetDepth() : 0;
        if (!next->IsHidden() && depth <= childLevel) return result;
        // The dragged row also ends the search, so the line does not move past the crate's own
        // place.
        if (next == mSelected) return result;
        if (!next->IsHidden()) result = next;
    }
    Row* last = nullptr;
    for (auto it = mRows.rbegin(); it != mRows.rend(); ++it)
        if (!(*it)->IsHidden()) {
            last = it->get();
            break;
        }
    // This path also writes the member. OnDragOver replaces it afterwards with the returned row's
    // index plus one, so other callers must expect the side effect.
    mInsertionIndex = last ? last->GetVisibleIndex() : -1;
    return last;
}

// Both the live feedback in OnDragOver and the drop itself ask here. The selected row stands for
// the dragged crate, and a null parent stands for the top level.
bool CGUILibrarySelector::CanDropCrate(Row* parent, Row* insertion) {
    return EditAllowed() && insertion && mSelected && mSelected->CanMoveUnder(parent);
}

// Takes back the highlight, target and insertion line of a drag. mCrateDragActive is left alone:
// OnDragLeave and Drop clear it, and until then the index of -1 keeps the marker from being drawn.
void CGUILibrarySelector::ClearDropState() {
    mDropHighlight = false;
    if (mDropTarget) mDropTarget->SetDropTarget(false);
    mDropTarget = nullptr;
    mDropParent = nullptr;
    mHoveredIndex = 0;
    mInsertionIndex = -1;
    if (mSelected) mSelected->SetMarked(false);
    SetRedrawFlag(true);
}

void CGUILibrarySelector::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    OnDragOver(payload, x, y);
    SetRedrawFlag(true);
}

void CGUILibrarySelector::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    CGUIScrolledWindow::OnDragOver(payload, x, y);
    // A crate from this tree needs a parent and a gap; other payloads, handled further down, need
    // just a row to land on.
    if (IsOwnCrateDrag(payload)) {
        if (!EditAllowed()) return;
        if (mSelected) mSelected->SetMarked(true);
        Row* parent = FindDropParent(x, y);
        if (parent != mDropTarget) {
            if (mDropTarget) mDropTarget->SetDropTarget(false);
            mDropTarget = parent;
            if (parent) parent->SetDropTarget(true);
            SetRedrawFlag(true);
        }
        mDropParent = parent;
        // Without a parent the crate would go to the top level, which is shown by highlighting the
        // tree instead of a row.
        mDropHighlight = parent == nullptr;
        mCrateDragActive = true;
        Row* insertion = FindInsertionRow(x, y, parent);
        // A refused place wipes the feedback but not the drag, so the next movement can show a
        // valid place again.
        if (!CanDropCrate(parent, insertion)) {
            ClearDropState();
            return;
        }
        // The line goes under the insertion row, so the index is one more than the row's own:
        // under visible row 2 it is 3.
        const int32_t index = insertion ? std::min(GetRowCount(), insertion->GetVisibleIndex() + 1) : -1;
        if (index != mInsertionIndex) {
            mInsertionIndex = index;
            SetRedrawFlag(true);
        }
        return;
    }
    Row* under = RowAt(y);
    // For foreign payloads just library lists and crates light up as targets. Drop makes its own
    // choice and still passes the payload on to other rows that have a table.
    Row* target = under && (under->GetKind() == CLibraryContainer::kLibraryList || under->GetKind() == CLibraryContainer::kCrate) ? under : nullptr;
    const int32_t index = target ? target->GetVisibleIndex() : -1;
    if (index != mHoveredIndex) {
        mHoveredIndex = index;
        if (mDropTarget) mDropTarget->SetDropTarget(false);
        mDropTarget = target;
        if (target) target->SetDropTarget(true);
        SetRedrawFlag(true);
    }
    mDropHighlight = under == nullptr;
}

void CGUILibrarySelector::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {
    ClearDropState();
    mCrateDragActive = false;
}

// For a crate of this tree the answer uses the target that the last OnDragOver left, so that call
// must come first. Other payloads are accepted here and sorted out in Drop.
bool CGUILibrarySelector::CanAcceptDrop(CGUIDragonDrop* payload, int32_t, int32_t) {
    if (IsOwnCrateDrag(payload)) return mSelected && mSelected->CanMoveUnder(mDropTarget);
    return true;
}

// Works out parent and gap anew from the drop point instead of trusting the state of the last drag
// movement. False means the place was refused; a missing crate manager, or a move the manager
// declines, still returns true.
bool CGUILibrarySelector::DropCrate(int32_t x, int32_t y) {
    if (!mCrateManager) return true;
    Row* parent = FindDropParent(x, y);
    Row* insertion = FindInsertionRow(x, y, parent);
    if (!CanDropCrate(parent, insertion)) {
        ClearDropState();
        return false;
    }
    auto* crate = dynamic_cast<CCrate*>(mSelected->GetSongList());
    auto* newParent = parent ? dynamic_cast<CCrate*>(parent->GetSongList()) : nullptr;
    // Just a crate row can be the predecessor; after a library list, for example, it stays null.
    // The next line does the same when the crate would follow itself.
    CCrate* after = insertion && insertion->IsCrateKind() ? dynamic_cast<CCrate*>(insertion->GetSongList()) : nullptr;
    if (after == crate) after = nullptr;
    // The crate goes under its new parent first and is then placed behind its predecessor, since
    // that position belongs to the new parent's children.
    if (crate && mCrateManager->CanMoveCrate(crate, newParent) && mCrateManager->MoveCrate(crate, newParent)) {
        mCrateManager->MoveCrateAfter(crate, after);
        BroadcastMessage(kReorderedCrates, 0, 0);
        BroadcastMessage(kChangedCrates, 0, Arg(this));
    }
    // The crate is still the selected row, and SelectRow ignores that row, so its state is set and
    // the selection announced by hand.
    mSelected->SetMarked(false);
    mSelected->SetSelected(true);
    mSelected->SetRowFocused(mFocused);
    BroadcastMessage(kLibrarySelectorElementSelected, Arg(mSelected), Arg(this));
    if (mDropTarget) mDropTarget->SetDropTarget(false);
    mDropTarget = nullptr;
    return true;
}

bool CGUILibrarySelector::DropOnCrate(Row* row, CGUIDragonDrop* payload) {
    auto* crate = dynamic_cast<CCrate*>(row->GetSongList());
    if (!crate) return true;
    // The count is read before songs are added, because the message below depends on whether the
    // crate started empty.
    crate->Lock();
    const bool wasEmpty = crate->GetCount() == 0;
    crate->Unlock();
    int32_t added = 0;
    // The lock is held around the insertion alone, so looking up or creating a song from its path
    // runs without it. Just songs that AddSong accepts are counted, and the crate is marked for
    // saving if there was at least one.
    auto addSong = [&](CSongInfo* song) {
        if (!song) return;
        song->mInLibrary = true;
        crate->Lock();
        if (crate->AddSong(song, true)) ++added;
        crate->Unlock();
    };
    if (payload->mKind == CGUIDragonDrop::kFiles) {
        for (int32_t i = 0; i < payload->GetItemCount(); ++i) {
            const DragonDropFile* file = payload->GetFile(i);
            if (!file) continue;
            if (file->kind == DragonDropFile::kFolder) {
                // A folder is handed to the database manager with the crate's name and does not
                // raise added, so a drop of folders alone does not mark the crate here.
                if (gDatabaseManager) gDatabaseManager->AddFolderToLibrary(file->path, crate->GetName(), true);
            } else if (gDatabaseManager) {
                addSong(FindOrCreateSongByPath(file->path, false, true));
            }
        }
        if (added > 0) {
            crate->MarkForSaving();
            if (wasEmpty) PostBusMessage(kReorderedCrates, 0, 0);
        }
    } else if (payload->mKind == CGUIDragonDrop::kLibraryTracks) {
        for (int32_t i = 0; i < payload->GetItemCount(); ++i) {
            const DragonDropTrack* track = payload->GetTrack(i);
            if (!track) continue;
            // A track that already has its song object is added as it is; the path is the fallback
            // for one without it.
            if (track->song)
                addSong(track->song);
            else if (gDatabaseManager && !track->path.empty())
                addSong(FindOrCreateSongByPath(track->path, false, true));
        }
        if (added > 0) crate->MarkForSaving();
    }
    return true;
}

// Songs that already have the wanted flag are not touched, and tracks without a song object are
// skipped. The update is posted once after the loop, not per song.
void CGUILibrarySelector::SetITunesFlags(CGUIDragonDrop* payload, bool on) {
    for (int32_t i = 0; i < payload->GetItemCount(); ++i) {
        const DragonDropTrack* track = payload->GetTrack(i);
        if (track && track->song && track->song->IsFromITunes() != on) track->song->SetFromITunes(on);
    }
    PostBusMessage(kUpdateVisiblePlaylists, 0, 0);
}

bool CGUILibrarySelector::Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mDropHighlight = false;
    SetRedrawFlag(true);
    if (!payload) return true;
    if (IsOwnCrateDrag(payload)) {
        // The drag is over whether or not the place was accepted, so the flag that shows the
        // marker is cleared in both cases.
        const bool accepted = DropCrate(x, y);
        mCrateDragActive = false;
        return accepted;
    }
    Row* row = RowAt(y);
    if (mDropTarget) mDropTarget->SetDropTarget(false);
    mDropTarget = nullptr;
    if (!row) {
        // A drop on the empty area below the rows is passed to the add crate button, as if it had
        // been dropped there.
        CGUIElement* button = gLayoutManager ? gLayoutManager->FindElement(u"Add Crate Button") : nullptr;
        if (button) button->Drop(payload, x, y);
        return true;
    }
    // A row without a table has nothing to receive the payload; the drop is taken and ignored.
    if (!row->GetTable()) return true;
    if (row->GetKind() == CLibraryContainer::kCrate) return DropOnCrate(row, payload);
    if (payload->mKind == CGUIDragonDrop::kLibraryTracks) {
        // The iTunes flag is changed before the table gets the drop, so the table handles songs
        // that already carry their new state.
        if (row->GetKind() == CLibraryContainer::kITunesLibrary) SetITunesFlags(payload, true);
        if (row->GetKind() == CLibraryContainer::kLibraryList) SetITunesFlags(payload, false);
    }
    return row->GetTable()->Drop(payload, x, y);
}

// --- Messages --------------------------------------------------------------------------------------

bool CGUILibrarySelector::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    // Just counted: RunTick rebuilds once the messages stop, so a burst of crate changes costs one
    // rebuild.
    case kChangedCrates: ++mRebuildCount; return true;
    case kParentCratesShowSubcrateContentsChanged: MarkSubCrateRows(mSelected, p != 0); return true;
    case kFinishedImportingiTunes: {
        for (const auto& row : mRows)
            if (row->GetKind() == CLibraryContainer::kITunesLibrary) {
                uint32_t collapsed = 0;
                ReadSettingDword(u"Library_iTunes_Collapsed", collapsed);
                row->SetCollapsed(collapsed != 0);
                LayoutRows();
                PostStatusTextForMs(false, u"iTunes library import complete", 3000);
                return true;
            }
        LayoutRows();
        return true;
    }
    case kUpdateLibrarySelectorRowDimensions:
    case kLibraryFontSizeChanged:
        // LayoutRows passes over hidden rows, so the new height is given to each row here;
        // otherwise a row hidden now would keep the old height.
        for (const auto& row : mRows) row->SetSize(row->GetRect().right - row->GetRect().left, RowHeight());
        LayoutRows();
        return true;
    case kScrollLibrarySelector: MoveSelection(static_cast<int32_t>(p), true); return true;
    case kCollapsePlaylistSelector:
        if (Row* row = FindRowOfSongList(reinterpret_cast<const CSongList*>(p))) row->SetCollapsed(true);
        return true;
    case kLibrarySelectorElementCollapsed:
    case kLibrarySelectorElementExpanded:
        // A nonzero first argument marks a message the tree does not handle.
        if (p) return false;
        LayoutRows();
        // A selection inside a branch that closed moves to the row that closed it.
        if (mSelected && mSelected->IsHidden()) {
            // q is compared by address with the tree's own rows and not followed, so a sender
            // outside the tree simply finds no match.
            Row* closer = nullptr;
            for (const auto& row : mRows)
                if (Arg(row.get()) == q && !row->IsHidden()) closer = row.get();
            // Cleared first so that SelectRow does not treat the hidden row as the previous one.
            // If no visible row matches q, the tree stays without a selection.
            mSelected = nullptr;
            if (closer) SelectRow(closer, true);
        }
        return true;
    case kEditSmartCrate: {
        // The sender must have passed a CGUIElement pointer, since the integer is turned back into
        // that type before the check for a button.
        auto* button = dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(q));
        if (!button || !button->IsOn()) return false;
        if (mSelected && mSelected->GetKind() == CLibraryContainer::kSmartCrate) {
            if (auto* crate = dynamic_cast<CSmartCrate*>(mSelected->GetSongList())) BroadcastMessage(kSmartCratePopup, Arg(crate), 0);
        }
        // The button is switched off again whether or not a smart crate was selected, so it acts
        // as a push button and the next press finds it off.
        button->SetOn(false);
        return false;
    }
    default: return false;
    }
}
