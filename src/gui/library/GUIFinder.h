// CGUIFinder: the file browser of the library panel's Files mode, the columns of folders and files
// the DJ browses to bring files into the library. So far its least form: it holds one column, the
// page CGUIFinderElement, which carries focus key 3 (the key the panel asks for the file browser's
// focused column) and fills the finder's view. GUI thread only.
#pragma once

#include "gui/GUIScrolledWindow.h"

#include <cstdint>
#include <memory>

class CGUIFinderElement;

class CGUIFinder : public CGUIScrolledWindow {
public:
    static constexpr int32_t kColumnFocusKey = 3;

    CGUIFinder();
    ~CGUIFinder() override;

    CGUIFinderElement* GetPage() const { return mPage.get(); }
    int32_t GetColumnCount() const { return 1; }
    // The index of the column holding the element, -1 for none.
    int32_t ColumnIndexOf(const CGUIElement* element) const;
    // Whether the column has a column after it to step into (none yet).
    bool HasFollowingColumn(int32_t) const { return false; }
    // The page has the keyboard focus.
    bool IsFocused() override;

    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& viewport) override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;

private:
    std::unique_ptr<CGUIFinderElement> mPage;
};
