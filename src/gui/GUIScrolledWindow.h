// CGUIScrolledWindow: a container that shows a large content rectangle through a smaller viewport,
// with up to two scroll bars. The element's own rectangle is the whole content, which moves under
// the fixed viewport; the window draws, hit-tests and scrolls by itself (every forwarding flag of the
// container is off) and its subclasses (lists and tables) draw their content clipped to the
// viewport. A drag near an edge scrolls the content. GUI thread only.
#pragma once

#include "gui/GUIContainer.h"

#include <cstdint>

class CGUIScrollBar;

class CGUIScrolledWindow : public CGUIContainer {
public:
    // Pixels from a viewport edge within which a drag scrolls, and the step of each notification.
    static constexpr int32_t kAutoScrollMargin = 16;
    static constexpr int32_t kAutoScrollStep = 8;

    CGUIScrolledWindow();
    ~CGUIScrolledWindow() override;

    virtual CBigRect GetViewRect() const { return mViewport; }
    // Moves the content by the viewport's displacement (of its left and top) and asks for a redraw.
    virtual void SetViewRect(const CBigRect& rect);
    // Draws the content clipped to the viewport; the base draws nothing.
    virtual void DrawContent(const CBigRect& viewport);

    // The content clipped to the viewport, then the drop highlight: a two-pixel frame in the
    // profile's drop-target colour.
    void Draw() override;
    // The wheel moves the content through the bar (none: no movement), then goes to the child under
    // the point while the scroll forwarding flag is on. Taken when the window has a bar on the
    // wheel's axis or the child took it.
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) override;
    // Inside the viewport, its left and top edge lines excluded.
    bool HitTest(int32_t x, int32_t y) override;
    // Near an edge with a bar on that axis, the content moves by one step toward that edge.
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;

    CBigRect mViewport;
    CGUIScrollBar* mHorizontalBar = nullptr;  // not owned
    CGUIScrollBar* mVerticalBar = nullptr;    // not owned
    bool mDropHighlight = false;
};
