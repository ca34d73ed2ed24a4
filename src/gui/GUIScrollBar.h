// CGUIScrollBar: a vertical or horizontal bar that scrolls one scrolled window (its target, the
// content) under that window's view rectangle. The content's own rectangle is the whole content in
// window coordinates; the bar keeps it against the view (never past either end) and derives the
// thumb from the two. A track with a draggable thumb, two arrows together at the far end, rounded
// ends; presses on the track and the arrows repeat while held, the arrow step growing by a pixel and
// the repeat interval shrinking with every repeat. Panels own the bars and hand them to their
// content, whose wheel and keyboard handlers scroll through them. GUI thread only: the repeat runs
// from a polling task of the GUI thread's scheduler.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <memory>

class CGUIImage;
class CGUIScrolledWindow;
class CPollingTask;

// The anti-aliased disc (10 x 10) that rounds the ends of the track and the thumb.
class CGUIScrollEnd : public CGUIElement {
public:
    static constexpr int32_t kSize = 10;

    CGUIScrollEnd();

    // Draws one half of the disc with the half's first row and column at (x, y): 0 the left columns,
    // 1 the right ones, 2 the top rows, 3 the bottom ones. Opaque: the colour outside the disc, the
    // track colour inside it. Otherwise the disc is blended in the thumb colour over what is there.
    void DrawHalf(int32_t x, int32_t y, int32_t half, bool opaque, uint32_t colour);

    uint8_t mMask[kSize * kSize];
};

class CGUIScrollBar : public CGUIElement, public CMessageReceiver {
public:
    static constexpr int32_t kVertical = 0;
    static constexpr int32_t kHorizontal = 1;
    // The length of the rounded end zones at both ends of the track, and how far beyond its drawn
    // ends the thumb and the track still take a press.
    static constexpr int32_t kEndZone = 10;
    static constexpr int32_t kPressSlack = 5;
    // A page leaves this much of the previous view in sight.
    static constexpr int32_t kPageOverlap = 16;
    static constexpr int32_t kFirstRepeatMs = 500;
    static constexpr int32_t kRepeatIntervalMs = 200;
    static constexpr int32_t kRepeatIntervalStepMs = 25;
    static constexpr int32_t kShortestRepeatMs = 50;

    CGUIScrollBar(const CBigRect& rect, int32_t orientation);
    ~CGUIScrollBar() override;

    void Draw() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // True while the thumb is being dragged.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    void SetSize(int32_t width, int32_t height) override;
    virtual void DrawInRect(const CBigRect& rect);

    // kPollingTask: one repeat tick (true when it was this bar's repeat); kUpdateColors: false.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Places the track, the arrows and the thumb; a moved thumb asks for a redraw.
    void Layout();
    // Keeps the content against the view, then lays the bar out. Owners call it after changing the
    // content's size or the view.
    void UpdateThumb();
    // Moves the content by (dx, dy), kept against the view; no movement, no redraw.
    void ScrollBy(int32_t dx, int32_t dy);
    // Moves the content along the bar so that the middle of a..b comes to the middle of the view.
    void CenterOn(int32_t a, int32_t b);
    // Moves the content along the bar so that a..b is in view; a range longer than the view ends
    // with b at the view's end.
    void EnsureVisible(int32_t a, int32_t b);

    // Moves the rectangle back against the view along the bar's axis; true when it moved.
    bool ClampContent(CBigRect& content) const;
    // Places the content where the thumb says.
    void ContentFromThumb();
    void ArrowStep(bool towardsStart);
    void PageStep(bool towardsStart);
    void StartRepeat();
    void StopRepeat();
    void RepeatStep();

    bool IsVertical() const { return mOrientation == kVertical; }
    bool IsRepeating() const { return mPageRepeat || mArrowRepeat; }

    bool mTowardsStart = false;
    int32_t mOrientation;
    CGUIScrolledWindow* mTarget = nullptr;  // not owned
    CBigRect mTrack;
    CBigRect mThumb;
    CGUIScrollEnd mScrollEnd;
    std::unique_ptr<CGUIImage> mStartPressed, mStartReleased, mEndPressed, mEndReleased;
    int32_t mStartArrowSize = 0;
    int32_t mEndArrowSize = 0;
    CBigRect mStartArrow;
    CBigRect mEndArrow;
    int32_t mArrowStep;
    bool mDraggingThumb = false;
    bool mPageRepeat = false;
    bool mArrowRepeat = false;
    CBigRect mPressThumb;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
    // Set by owners on a horizontal bar whose content may end short of the view's right edge.
    bool mOpenEnd = false;
    int32_t mRepeatInterval = kRepeatIntervalMs;

private:
    int32_t Start(const CBigRect& r) const { return IsVertical() ? r.top : r.left; }
    int32_t End(const CBigRect& r) const { return IsVertical() ? r.bottom : r.right; }
    // The content's extent along the axis, counted to the view's right edge with the open end.
    int32_t ContentExtent(const CBigRect& content, const CBigRect& view) const;
    // Moves the rectangle along the bar's axis.
    void ShiftAlong(CBigRect& r, int32_t shift) const;
    // The thumb and the track taking presses 5 pixels beyond their ends.
    CBigRect Extended(const CBigRect& r) const;
    // Moves the content by `amount` along the axis towards the start or the end (a step towards the
    // end of a horizontal bar at most to the view's right edge); clamps, moves and sizes it.
    void StepContent(int32_t amount, bool towardsStart);
    void MoveContent(const CBigRect& content);
};

// The one repeat in progress (null when none): at most one bar repeats at a time.
extern CPollingTask* gScrollRepeatTask;
