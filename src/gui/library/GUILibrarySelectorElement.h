// CGUILibrarySelectorElement: one row of the crate tree. It shows one library container (a library
// list, crate, smart crate, audio CD or iTunes list) as a line with an indent by depth, an icon and
// the container's name, and for discs and smart crates a small eject or refresh button at the right
// end of the tree's view. It owns the expander of crates and iTunes branches (collapsing broadcasts
// and posts the change so that the rows below hide and the drives write "collapsed.pref"), hides
// itself while an ancestor list is collapsed, renames crates in place through an edit box, and
// decides whether a dragged crate may go under another row. Its face (background, name, icon) is
// drawn into a bitmap of its own and copied from it until the row asks for a redraw.
//
// The tree creates, places and deletes rows; a row never moves itself. Mouse points given to a row
// are in the tree's content coordinates. GUI thread only; posted messages about a row are cancelled
// when it is deleted.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIBitmap;
class CGUIEditBox;
class CGUIEntryDataTable;
class CGUIImage;
class CLibraryContainer;
class CSubSongList;

// Asks kQueryDeleteMode whether the library may be edited now (false while it is protected).
bool AskLibraryEditAllowed(const void* asker);

class CGUILibrarySelectorElement : public CGUIElement, public CMessageReceiver {
public:
    // A level of depth indents by this many pixels; the name starts one level right of the indent.
    static constexpr int32_t kIndentStep = 26;
    // The width of the expander zone right of the indent.
    static constexpr int32_t kExpanderWidth = 21;
    // The right-end button's strip at the view's right edge.
    static constexpr int32_t kButtonStrip = 16;

    CGUILibrarySelectorElement(CLibraryContainer* container, CGUIEntryDataTable* table);
    ~CGUILibrarySelectorElement() override;

    CLibraryContainer* GetContainer() const { return mContainer; }
    CGUIEntryDataTable* GetTable() const { return mTable; }
    int32_t GetKind() const;
    // The list the row's table shows when it is a sub-list (crates, smart crates, iTunes lists).
    CSubSongList* GetSongList() const;
    // Kinds whose list has a depth and sub-lists: crates and the iTunes lists.
    bool IsListKind() const;
    bool IsCrateKind() const;
    int32_t GetDepth() const;
    int32_t GetIndent() const;
    // Indent + the name's width in the library text font + 31 (+ 47 for a disc).
    int32_t GetNaturalWidth();

    // Draws the row at (x, y) of the current draw target with its right-end button at the view's
    // right edge.
    void DrawRow(int32_t x, int32_t y);
    // The row's visible part of the view (content coordinates); an open rename is rebuilt there.
    void SetViewRect(const CBigRect& rect);
    const CBigRect& GetViewPart() const { return mViewPart; }

    void SetSelected(bool selected);
    bool IsSelected() const { return mSelected; }
    void SetRowFocused(bool focused);
    void SetMarked(bool marked);
    bool IsMarked() const { return mMarked; }
    void SetDropTarget(bool target);
    bool IsDropTarget() const { return mDropTarget; }
    bool IsHidden() const { return mHidden; }
    bool HasChildren() const { return mHasChildren; }
    bool IsRefreshing() const { return mRefreshing; }
    // Whether the list's parent chain includes lists kept collapsed (the row then stays hidden).
    int32_t GetVisibleIndex() const { return mVisibleIndex; }
    // True when the parity of the index changed (odd and even rows differ in background).
    bool SetVisibleIndex(int32_t index);

    void SetCollapsed(bool collapse);
    void ToggleCollapsed();
    bool IsCollapsed() const;

    void BeginRename();
    void EndRename(bool apply);
    bool IsRenaming() const { return mRenameBox != nullptr; }
    CGUIEditBox* GetRenameBox() const { return mRenameBox.get(); }

    // Whether this dragged row may be placed under the target (none: the top level); refusals are
    // shown in the status bar.
    bool CanMoveUnder(CGUILibrarySelectorElement* target);

    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool HitTest(int32_t x, int32_t y) override;
    bool IsEditing() override { return IsRenaming(); }
    void EndEditing() override;
    void SetNeedsRedraw(bool needsRedraw) override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    bool InExpanderZone(int32_t x) const;
    // Row coordinates from content coordinates.
    int32_t RowX(int32_t x) const { return x - mRect.left; }
    int32_t RowY(int32_t y) const { return y - mRect.top; }
    void SetListening(bool listening);
    void Subscribe(int32_t id, bool on);
    // Whether a list strictly between the row's list and the ancestor is collapsed.
    bool CollapsedBelow(CSubSongList* ancestor) const;
    const char16_t* IconName(int32_t variant) const;
    uint32_t BackgroundColour() const;
    // The background, name and icon with the row's top-left corner at (x, y) of the draw target.
    void DrawFace(int32_t x, int32_t y, uint32_t background, uint32_t text, const std::u16string& name);

    CLibraryContainer* mContainer;       // not owned
    CGUIEntryDataTable* mTable;          // not owned
    bool mSelected = false;
    bool mFocused = false;
    bool mMarked = false;
    bool mDropTarget = false;
    bool mHidden = false;
    bool mHasChildren = false;
    bool mListening = false;
    bool mSelectionListening = false;
    bool mRefreshing = false;
    int32_t mVisibleIndex = 0;
    CBigRect mViewPart;
    std::unique_ptr<CGUIEditBox> mRenameBox;
    uint32_t mLastBackground = 0;
    // The drawn face and what it was drawn with; dropped when the row asks for a redraw.
    std::unique_ptr<CGUIBitmap> mCachedBitmap;
    bool mCacheDirty = true;
    uint32_t mCachedBackground = 0;
    uint32_t mCachedText = 0;
    std::u16string mCachedName;
    bool mCachedRenaming = false;
};
