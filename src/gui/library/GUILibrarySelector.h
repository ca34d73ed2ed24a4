// CGUILibrarySelector: the crate tree at the left of the library panel, the list of library
// containers (the library lists, audio CDs, the iTunes branch, crates and smart crates with their
// sub-crates) from which the DJ picks the one whose track table the panel shows. Its content is a
// flat list of rows (CGUILibrarySelectorElement) in display order: library lists and discs first,
// iTunes lists after them, crates in the crate manager's tree order at the end. Rows under a
// collapsed crate are hidden and take no space.
//
// A selection change is announced with kShowSmartCrateEditButton, kLibrarySelectorElementSelected
// (the row) and kLibraryChildSignal (first argument 1 when the panel is to wait for further moves
// before it shows the container, second the tree). The tree takes Up, Down, the page keys, Left and
// Right (collapse, expand), Ctrl+Delete (the crate goes), type-ahead by name, crate drags that move
// a crate under another or re-order it (with an insertion marker), tracks and files dropped on rows,
// and a MIDI control whose distance from its middle scrolls the selection (the tree is itself the
// MIDI learn target of its area, for control changes). Bursts of kChangedCrates
// and of layouts are coalesced: one rebuild of the crate order, one scroll-extent update, on the
// first quiet tick.
//
// Rows hold the containers (owned by the library panel) and the track table each one shows (owned
// by the panel, a disc or the iTunes import). GUI thread only, except the MIDI value, which any
// thread may set. The tree also holds the one smart crate editor of the library panel.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIScrolledWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CCrateManager;
class CGUIDragonDrop;
class CGUIEntryDataTable;
class CGUISmartCrateEditPopup;
class CGUILibrarySelectorElement;
class CLibraryContainer;
class CSongList;

class CGUILibrarySelector : public CGUIScrolledWindow, public CMessageReceiver {
public:
    using Row = CGUILibrarySelectorElement;

    explicit CGUILibrarySelector(CCrateManager* crateManager = nullptr);
    ~CGUILibrarySelector() override;

    // Nothing when the container has a row already or has no row kind. Library lists and discs go
    // after the library lists at the top, crates and smart crates at the end, iTunes lists after the
    // last library list, disc or iTunes row. The first row is selected when none is.
    bool AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table);
    // kRemoveLibraryContainer (the container, the tree) goes out first. A selected row hands the
    // selection to the visible row above it, or below it when it is the first; the container is not
    // deleted.
    void RemoveLibraryContainer(CLibraryContainer* container);
    bool HasLibraryContainer(const CLibraryContainer* container) const;
    CLibraryContainer* FindContainerOfSongList(const CSongList* list) const;
    Row* FindRowOfSongList(const CSongList* list) const;

    int32_t GetRowCount() const { return static_cast<int32_t>(mRows.size()); }
    // The row at the list index, hidden or not.
    Row* GetRow(int32_t index) const;
    CGUIEntryDataTable* GetTableOf(const CLibraryContainer* container) const;
    Row* GetSelectedRow() const { return mSelected; }
    // The visible index of the selected row, 0 when none.
    int32_t GetSelectedRowIndex() const;
    int32_t CountVisibleRows() const;
    CLibraryContainer* GetSelectedContainer() const;
    CGUIEntryDataTable* GetSelectedTable() const;
    // Nothing for no row or the row already selected.
    void SelectRow(Row* row, bool signal);
    // Steps over visible rows; with no selection the first row is selected.
    void MoveSelection(int32_t steps, bool signal);
    bool SelectFirstLibraryRow();
    // The first row whose container's name equals the name, ignoring case.
    bool SelectRowByName(std::u16string_view name);
    // Scrolls so that the row of the container whose table is the given one is visible.
    void ScrollToTable(const CGUIEntryDataTable* table);
    void ScrollToContainer(const CLibraryContainer* container);
    void HideAllTables();
    int32_t RowHeight() const;

    void LayoutRows();
    void RebuildCrateRows();
    void UpdateScrollExtents();
    // The tree's tick at the time given (milliseconds): the coalesced rebuild or extent update, the
    // MIDI scroll. Tick runs it with the steady clock.
    void RunTick(uint32_t nowMs);
    // A MIDI control-change value from 0 to 1: still between 0.48 and 0.52, else up to 150 rows a
    // second up (0) or down (1). Any thread.
    void OnMidiScrollValue(float value);
    // A mapped MIDI value: control changes scroll as above, other messages do nothing. Only control
    // changes can be learned for the tree.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    bool AcceptsMidiMessage(int32_t kind, uint16_t modifiers) override;
    int32_t GetScrollSpeed() const { return mScrollSpeed.load(std::memory_order_relaxed); }
    int32_t GetRebuildCount() const { return mRebuildCount; }
    int32_t GetInsertionIndex() const { return mInsertionIndex; }
    Row* GetDropTargetRow() const { return mDropTarget; }
    // The smart crate editor, made with the tree and kept as long as it.
    CGUISmartCrateEditPopup* GetSmartCrateEditor() const { return mSmartCrateEditor.get(); }

    void DrawContent(const CBigRect& viewport) override;
    void SetViewRect(const CBigRect& rect) override;
    void Tick() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocused(bool focused) override;
    bool IsFocused() override { return mFocused; }
    bool IsEditing() override;
    void EndEditing() override;
    void EndEditingExcept(CGUIElement* element) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool NeedsRedraw() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    int32_t IndexOf(const Row* row) const;
    Row* RowAt(int32_t y) const;
    void MarkSubCrateRows(Row* row, bool mark);
    bool EditAllowed();
    bool IsOwnCrateDrag(CGUIDragonDrop* payload) const;
    Row* FindDropParent(int32_t x, int32_t y);
    Row* FindInsertionRow(int32_t x, int32_t y, Row* parent);
    bool CanDropCrate(Row* parent, Row* insertion);
    void ClearDropState();
    bool DropCrate(int32_t x, int32_t y);
    bool DropOnCrate(Row* row, CGUIDragonDrop* payload);
    void SetITunesFlags(CGUIDragonDrop* payload, bool on);
    void ScrollRowIntoView(const Row* row);
    void DrawInsertionMarker(const CBigRect& viewport);

    CCrateManager* mCrateManager;  // not owned
    std::vector<std::unique_ptr<Row>> mRows;
    Row* mSelected = nullptr;
    bool mFocused = false;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
    int32_t mRebuildCount = 0;
    int32_t mRebuildCountAt = 0;
    int32_t mExtentsCount = 0;
    int32_t mExtentsCountAt = 0;
    std::atomic<int32_t> mScrollSpeed{0};
    uint32_t mScrollTime = 0;
    Row* mDropTarget = nullptr;
    int32_t mHoveredIndex = 0;
    int32_t mInsertionIndex = -1;
    bool mCrateDragActive = false;
    Row* mDropParent = nullptr;
    std::unique_ptr<CGUISmartCrateEditPopup> mSmartCrateEditor;
};
