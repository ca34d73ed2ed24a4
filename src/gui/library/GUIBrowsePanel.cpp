/*
 * Narrows a track table through four lists, each fed by the rows that the choices to its left let
 * through. Rebuild is the centre: it collects the table's entries under the table's lock, makes
 * the lists, fills the list boxes and hands the choices back to the table. It is reached from
 * SetTable, from a selection arriving in OnMessage and, at a limited rate, from Tick. The choices
 * live in mChosen as text, so they survive a rebuild as long as the same value is still listed.
 */
#include "gui/library/GUIBrowsePanel.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIListBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "library/SongEntryDataTable.h"
#include "media/Entry.h"
#include "media/EntryData.h"
#include "platform/Threads.h"

#include <algorithm>

namespace {

// The field of each browse kind, whose column title the tables' headers show too.
constexpr int32_t kColumnFields[CGUIBrowsePanel::kColumnCount] = {kFieldGenre, kFieldArtist, kFieldAlbum, kFieldBpmRounded};
// Compared as text with the list entries, so it must stay identical to the first entry that
// BuildBrowseList makes.
constexpr std::u16string_view kAll = u"All...";
// Single line, vertically centred, no prefix: as the column headers draw their titles.
constexpr uint32_t kTitleFormat = 0x824;

}  // namespace

CGUIBrowsePanel::CGUIBrowsePanel() {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    for (size_t i = 0; i < mColumns.size(); ++i) {
        mColumns[i] = std::make_unique<CGUIListBoxScrollable>();
        CGUIListBox& list = mColumns[i]->GetListBox();
        // The four lists share one event; OnMessage tells them apart by the list box address in q.
        list.mSelectionEvent = kBrowseValueChosen;
        list.mRowFont = kLibraryTextFont;
        mChosen[i] = std::u16string(kAll);
        AddChild(mColumns[i].get());
    }
    SubscribeInternalMessage(kBrowseValueChosen, this);
}

CGUIBrowsePanel::~CGUIBrowsePanel() {
    UnsubscribeInternalMessage(kBrowseValueChosen, this);
    // Takes the filter off the table, which would otherwise go on hiding rows after the panel is
    // gone. The table must still exist at this point.
    SetTable(nullptr);
    for (auto& column : mColumns) RemoveChild(column.get());
}

CGUIListBox& CGUIBrowsePanel::GetListBox(int32_t column) { return mColumns[size_t(column)]->GetListBox(); }

std::vector<std::u16string> CGUIBrowsePanel::GetValues(int32_t column) const {
    std::vector<std::u16string> values;
    CLinkedContainerList& items = mColumns[size_t(column)]->GetListBox().mItems;
    for (void* item = items.First(); item; item = items.Next()) values.push_back(static_cast<CGUIListBoxItem*>(item)->text);
    return values;
}

void CGUIBrowsePanel::SetTable(CGUISongContainer* table) {
    // Setting the same table again keeps the choices; only a real change resets them.
    if (table == mTable) return;
    if (mTable) mTable->SetBrowseValues({});
    mTable = table;
    for (std::u16string& chosen : mChosen) chosen = std::u16string(kAll);
    mRebuildPending = true;
    Rebuild();
}

// Multiplying before dividing puts the rounding into the edges, so neighbours share an edge and
// the last one ends at the panel's right. A width of 402 gives edges at 0, 100, 201, 301 and 402.
// CBigRect takes top, bottom, left, right.
CBigRect CGUIBrowsePanel::GetTitleRect(int32_t column) const {
    const int32_t width = mRect.right - mRect.left;
    const int32_t left = mRect.left + width * column / kColumnCount;
    const int32_t right = mRect.left + width * (column + 1) / kColumnCount;
    return CBigRect(mRect.top, mRect.top + LibraryHeaderHeight() + 2, left, right);
}

void CGUIBrowsePanel::SetSize(int32_t width, int32_t height) {
    // Comes first because GetTitleRect measures from mRect.
    CGUIElement::SetSize(width, height);
    for (int32_t i = 0; i < kColumnCount; ++i) {
        const CBigRect title = GetTitleRect(i);
        // A pixel between two columns shows the panel's background as a divider.
        const int32_t gap = i + 1 < kColumnCount ? 1 : 0;
        mColumns[size_t(i)]->SetBounds(title.left, title.bottom, std::max(0, title.right - title.left - gap),
                                       std::max(0, mRect.bottom - title.bottom));
    }
    mTitlesDirty = true;
}

void CGUIBrowsePanel::Draw() {
    const uint32_t background = GetThemeColor(kRGBTitleBarBG);
    const uint32_t divider = GetThemeColor(kRGBTitleBarDivider);
    uint8_t textRgb[3];
    uint8_t backgroundRgb[3];
    ColorToRgbBytes(GetThemeColor(kRGBTitleBarText), textRgb);
    ColorToRgbBytes(background, backgroundRgb);
    for (int32_t i = 0; i < kColumnCount; ++i) {
        const CBigRect title = GetTitleRect(i);
        FillRectRgb(title, background);
        DrawLineRgb(title.left, title.bottom - 1, title.right - 1, title.bottom - 1, divider);
        if (i > 0) DrawLineRgb(title.left, title.top, title.left, title.bottom - 1, divider);
        SetTextColors(textRgb, backgroundRgb);
        SelectFont(kLibraryTextFont);
        CBigRect box(title.top, title.bottom - 1, title.left + 4, title.right - 4);
        // A band of 8 pixels or less has no room between the two 4 pixel margins and gets no text.
        if (box.right > box.left) DrawTextInRect(GetEntryFieldDisplayName(kColumnFields[i]), &box, kTitleFormat);
        AddDirtyRect(title);
    }
    mTitlesDirty = false;
    CGUIContainer::Draw();
}

bool CGUIBrowsePanel::NeedsRedraw() { return mTitlesDirty || CGUIContainer::NeedsRedraw(); }

void CGUIBrowsePanel::Tick() {
    CGUIContainer::TickChildren();
    if (!mTable) return;
    // The entry count is not tied to this table, so a change to an entry it does not show also
    // leads to a rebuild; Fill then finds the same values and leaves the list boxes alone.
    if (mTable->GetRowsGeneration() != mRowsGeneration || CEntry::GetChangeCount() != mEntryChanges) mRebuildPending = true;
    // A library filling up changes its rows every frame: the lists follow a few times a second.
    if (mRebuildPending && platform::MillisecondClock() - mRebuiltAt >= kRefreshMs) Rebuild();
}

void CGUIBrowsePanel::Fill(int32_t column, const std::vector<std::u16string>& values) {
    CGUIListBox& list = mColumns[size_t(column)]->GetListBox();
    std::u16string& chosen = mChosen[size_t(column)];
    const auto found = std::find(values.begin(), values.end(), chosen);
    if (found == values.end()) chosen = std::u16string(kAll);
    const int32_t selected = found == values.end() ? 0 : static_cast<int32_t>(found - values.begin());
    std::vector<std::u16string> shown = GetValues(column);
    // Nothing to do when both values and selection match, which spares the list box a refill and a
    // redraw on each periodic rebuild.
    if (shown == values && list.GetSelectedIndex() == selected) return;
    // Stays set until the selection is restored, because a selection event reaching OnMessage in
    // between would start another Rebuild inside this one.
    mFilling = true;
    list.Clear();
    for (const std::u16string& value : values)
        list.mItems.PushBack(new CGUIListBoxItem(value, kRGBFocusSelectedText, kRGBUnselectedText, nullptr, false));
    list.mRowHeight = gLibraryText.rowHeight;
    list.UpdateContentSize();
    // An empty list has no row to select, hence -1; otherwise a lost choice has already become row
    // 0.
    list.SetSelectedIndex(values.empty() ? -1 : selected, true);
    list.SetNeedsRedraw(true);
    mFilling = false;
}

void CGUIBrowsePanel::Rebuild() {
    mRebuildPending = false;
    mRebuiltAt = platform::MillisecondClock();
    std::array<std::vector<std::u16string>, kColumnCount> lists;
    if (mTable) {
        // Both counters are noted before the rows are read, so a change made after this point
        // differs from the noted value and is picked up by a later Tick.
        mRowsGeneration = mTable->GetRowsGeneration();
        mEntryChanges = CEntry::GetChangeCount();
        mTable->Lock();
        std::vector<CEntry*> rows;
        rows.reserve(mTable->GetAllRows().size());
        for (CGUIEntryData* row : mTable->GetAllRows())
            if (CEntry* entry = row->GetEntry()) rows.push_back(entry);
        // Each column lists the values of the rows the columns left of it let through.
        for (int32_t kind = 0; kind < kColumnCount; ++kind) {
            // BuildBrowseList gets a copy, so whatever it does to the vector, rows stays intact
            // for the filter below.
            std::vector<CEntry*> sorted = rows;
            lists[size_t(kind)] = BuildBrowseList(kind, sorted);
            const auto& values = lists[size_t(kind)];
            // Has to happen before the filter: a value that is no longer listed would let no rows
            // through to the columns on the right.
            if (std::find(values.begin(), values.end(), mChosen[size_t(kind)]) == values.end())
                mChosen[size_t(kind)] = std::u16string(kAll);
            // Narrows rows for the following kinds only. With a genre chosen, the genre list stays
            // complete while artist, album and bpm show just that genre's values.
            FilterByBrowseValue(kind, mChosen[size_t(kind)].c_str(), rows);
        }
        mTable->Unlock();
    }
    for (int32_t i = 0; i < kColumnCount; ++i) Fill(i, lists[size_t(i)]);
    if (mTable) {
        std::array<std::u16string, CGUISongContainer::kBrowseKinds> values;
        // Needs kBrowseKinds to be at least kColumnCount; kinds beyond the four stay empty.
        std::copy(mChosen.begin(), mChosen.end(), values.begin());
        mTable->SetBrowseValues(values);
    }
}

bool CGUIBrowsePanel::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kBrowseValueChosen || mFilling) return false;
    for (int32_t i = 0; i < kColumnCount; ++i) {
        CGUIListBox& list = mColumns[size_t(i)]->GetListBox();
        if (reinterpret_cast<intptr_t>(&list) != q) continue;
        // The row number in p may have no item, and the column then goes back to "All...".
        const CGUIListBoxItem* item = list.ItemAt(static_cast<int32_t>(p));
        mChosen[size_t(i)] = item ? item->text : std::u16string(kAll);
        Rebuild();
        return true;
    }
    return false;
}
