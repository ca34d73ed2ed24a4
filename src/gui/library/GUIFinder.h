// CGUIFinder: the file browser of the library panel's Files mode. It shows folders as a row of
// columns, left to right: column 0 lists the roots ("My Music", the user's music folder; "My
// Documents", the documents folder; then one root per library drive, at its mount point), and each
// further column lists the children of the node current in the column to its left. Each column is a
// CGUIFinderElement in a CGUIPanel of its own, with a vertical scroll bar; the browser itself scrolls
// sideways inside the library panel. Only columns 0 to current + 1 exist, and never more than the
// column slots: the last slot opens no further column.
//
// Its task scrolls while a drag rests near an edge and opens the folder a drag rests on for 750 ms
// in the next column. It follows drives coming and going (kAddDrive, kRemoveDrive), the columns'
// selection changes and moves (kChildSignal) and kRefreshSelected. The focus key 3 item of the
// keyboard focus ring is always held by the column the user works in. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/library/FinderTree.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CGUIFinderElement;
class CGUIPanel;

class CGUIFinder : public CGUIScrolledWindow, public CMessageReceiver {
public:
    static constexpr int32_t kColumnFocusKey = 3;
    static constexpr int32_t kColumnCount = 256;
    static constexpr int32_t kMargin = 5;
    static constexpr int32_t kArrowWidth = 8;
    // How long a drag rests on a folder before it opens, and the band along the edges that scrolls.
    static constexpr uint32_t kSpringOpenMs = 750;
    static constexpr int32_t kDragScrollBand = 15;
    // What a column panel adds to its column's width: the scroll bar and the border.
    static constexpr int32_t kPanelExtra = 12;

    // The roots of the user's folders; the focus ring item of column 0.
    CGUIFinder();
    ~CGUIFinder() override;

    // The column element and panel at the index; null when the column is not shown.
    CGUIFinderElement* GetColumn(int32_t index) const;
    CGUIPanel* GetColumnPanel(int32_t index) const;
    CFinderTree& GetTree(int32_t index) { return mTrees[static_cast<size_t>(index)]; }
    int32_t GetCurrentColumn() const { return mCurrentColumn; }
    // The number of columns shown (they are 0 to count - 1).
    int32_t GetColumnCount() const;
    CFinderNode* GetRoots() const { return mRoots; }
    // The column the user works in (the holder of focus key 3), the one the load buttons read.
    CGUIFinderElement* GetPage() const;
    // The index of the column holding the element, -1 for none.
    int32_t ColumnIndexOf(const CGUIElement* element) const;
    // Whether the column has a column after it to step into.
    bool HasFollowingColumn(int32_t index) const;

    // Widest name of the tree's chain + 44 pixels; 0 for a tree without a current node.
    int32_t GetColumnWidth(const CFinderTree& tree) const;
    void AddSpecialFolderRoots();
    void RebuildFirstColumn();
    void TrimColumns(int32_t index);
    void BuildNextColumn(int32_t index);
    // Scrolls sideways so that the column and the one after it are in view, as far as the view allows.
    void RevealColumn(int32_t index);
    // The keys the current column did not take: Left and Right move between columns.
    bool OnColumnKeyNotTaken(uint32_t key, uint16_t modifiers);

    bool IsVisible() override;
    void SetVisible(bool visible) override;
    void Tick() override;
    bool NeedsRedraw() override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    // Whether the current column has the focused look.
    bool IsFocused() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void DetachFromContainer(CGUILayoutContainer* container) override;
    void AttachToContainer(CGUILayoutContainer* container) override;
    void SetViewRect(const CBigRect& rect) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetSize(int32_t width, int32_t height) override;
    void DrawContent(const CBigRect& viewport) override;

    // Due every tick while attached: the drag's scrolling and the opening of the rested-on folder,
    // then the redraw of a browser that needs one.
    float GetUrgency(uint32_t now) override;
    void Run() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The node under a drag changed: the wait before it opens starts again.
    void NoteHoverChange();

    // When the node under a drag last changed.
    uint32_t mHoverChangeTime = 0;

private:
    void AppendRoot(CFinderNode* node);
    // A new column element and panel in the slot, at the left edge and width given.
    void MakeColumn(int32_t index, int32_t left, int32_t width);
    void RemoveColumn(int32_t index);
    // The columns side by side from the content's left edge, at its top and full height; the content
    // as wide as they are (at least the view).
    void LayoutColumns();
    int32_t ColumnUnder(int32_t x, int32_t y) const;
    void MoveLeft();
    void MoveRight(bool reveal);

    std::array<CFinderTree, kColumnCount> mTrees;
    CFinderNode* mRoots = nullptr;  // owned, with all their nodes
    std::array<std::unique_ptr<CGUIFinderElement>, kColumnCount> mColumns;
    std::array<std::unique_ptr<CGUIPanel>, kColumnCount> mPanels;
    std::array<int32_t, kColumnCount> mWidths{};
    int32_t mCurrentColumn = 0;
    int32_t mDragX = -1;
    int32_t mDragY = -1;
    int32_t mDragColumn = -1;
    int32_t mPressedColumn = -1;
    // The folder the current rest of a drag opened (compared, never followed).
    const CFinderNode* mSpringOpened = nullptr;
    // Columns removed while their own handlers may still run; deleted at the next tick.
    std::vector<std::unique_ptr<CGUIFinderElement>> mRetiredColumns;
    std::vector<std::unique_ptr<CGUIPanel>> mRetiredPanels;
};
