// CGUILibrarySelector: the crate tree of the library panel, the list of library containers (the
// main library, the crates, smart crates, audio CDs and iTunes lists) from which the DJ picks the one
// whose track table the panel shows. So far its least form: one selectable row per container, in
// the order of their kinds (the main library first, then crates, smart crates, discs and iTunes
// lists, each kind in the order added), chosen by a click or by Up and Down, each change of the
// selection announced with kLibraryChildSignal (first argument 1 when the panel is to wait for
// further moves before it shows the container, second the selector). Rows have no sub-rows yet, so
// nothing collapses.
//
// The rows hold the containers (owned by the library panel) and the track table each one shows
// (owned by the panel, a disc or the iTunes import). GUI thread only.
#pragma once

#include "gui/GUIScrolledWindow.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CGUIEntryDataTable;
class CLibraryContainer;

class CGUILibrarySelector : public CGUIScrolledWindow {
public:
    struct Row {
        CLibraryContainer* container;
        CGUIEntryDataTable* table;
    };

    CGUILibrarySelector();
    ~CGUILibrarySelector() override;

    // After the last row of the same or a lower kind. The first row added is selected (without a
    // signal: the panel shows it when it lays itself out).
    void AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table);
    // kRemoveLibraryContainer (the container, the selector) goes out first; the selection stays on
    // the row index, or the last row. The container is not deleted.
    void RemoveLibraryContainer(CLibraryContainer* container);

    int32_t GetRowCount() const { return static_cast<int32_t>(mRows.size()); }
    const Row* GetRow(int32_t index) const;
    CGUIEntryDataTable* GetTableOf(const CLibraryContainer* container) const;
    // -1 when nothing is selected.
    int32_t GetSelectedRowIndex() const { return mSelected; }
    CLibraryContainer* GetSelectedContainer() const;
    CGUIEntryDataTable* GetSelectedTable() const;
    // Selects the row (held to the rows) and sends kLibraryChildSignal (delayed, the selector) when
    // it changed. False when there are no rows.
    bool SelectRow(int32_t index, bool delayed);
    // Moves the selection by steps, held to the rows.
    bool MoveSelection(int32_t steps, bool delayed);
    bool SelectFirstLibraryRow();
    // The first row whose container's name equals the name, ignoring case.
    bool SelectRowByName(std::u16string_view name);
    // Scrolls so that the row of the container whose table is the given one is visible.
    void ScrollToTable(const CGUIEntryDataTable* table);
    // Whether the row has rows below it (none yet) and toggles its collapsed state (nothing yet).
    bool HasSubRows(int32_t) const { return false; }
    bool IsCollapsed(int32_t) const { return false; }
    void ToggleCollapsed(int32_t) {}
    // Hides every row's table.
    void HideAllTables();
    // The row's top in content coordinates.
    int32_t RowTop(int32_t index) const;
    int32_t RowHeight() const;

    void DrawContent(const CBigRect& viewport) override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // Up and Down move the selection with the delayed signal.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    void SetFocused(bool focused) override;
    bool IsFocused() override { return mFocused; }
    void SetViewRect(const CBigRect& rect) override;

private:
    // The content is as tall as the rows (at least the viewport).
    void FitContent();
    void ScrollRowIntoView(int32_t index);

    std::vector<Row> mRows;
    int32_t mSelected = -1;
    bool mFocused = false;
};
