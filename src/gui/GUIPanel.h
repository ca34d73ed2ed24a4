// CGUIPanel: the frame around one scrolled window (a library table, a list box): a one-pixel border,
// a vertical and optionally a horizontal scroll bar 12 pixels thick, an optional corner element in
// the top-right corner above the vertical bar, and scrolling on its own while a drag rests near an
// edge of the content. The panel owns its bars (they are also its children); the content and the
// corner element are its owner's. Libraries build their lists in panels by code; the layout names
// only the list box panel that derives from it.
//
// GUI thread only. The auto-scroll runs from the panel's own task, due while a drag over the content
// could scroll it.
#pragma once

#include "gui/GUIContainer.h"

#include <cstdint>
#include <memory>

class CGUIImage;
class CGUIScrollBar;
class CGUIScrolledWindow;

class CGUIPanel : public CGUIContainer {
public:
    static constexpr int32_t kBarThickness = 12;
    // How close to an edge of the content a resting drag scrolls, and how far a run moves at most.
    static constexpr int32_t kAutoScrollZone = 32;
    // The drag kind that never scrolls the content up or down.
    static constexpr int32_t kNoVerticalAutoScrollKind = 1;
    // The layout size a panel asks for at least.
    static constexpr int32_t kLayoutSize = 24;
    static constexpr uint32_t kCornerTint = 0x919891;

    // Without bars, content or corner; the task is registered at once and stays idle until a drag
    // over the content enables the auto-scroll.
    explicit CGUIPanel(const CBigRect& rect = CBigRect());
    ~CGUIPanel() override;

    // The children (content and bars), the corner image over the corner, then the border lines in
    // the scroll bar track colour.
    void Draw() override;
    // In the corner (with a corner element) the corner element shows and takes the press; elsewhere
    // the auto-scroll disarms and the child under the point takes it as in a container.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // The corner, else any child.
    bool HitTest(int32_t x, int32_t y) override;
    // The drag kind is noted and the auto-scroll starts disabled; the child under the point that
    // takes the drop becomes the drag target.
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Over the content, when the content takes the drop, the auto-scroll is enabled.
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Passed to the content.
    void EndEditingExcept(CGUIElement* element) override;
    // Bars, content view and corner follow the new rectangle.
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // 24 pixels, or the minimum size the layout gave the panel when that is larger.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // The panel itself in the corner, else the child under the point.
    CGUIElement* FindChildAt(int32_t x, int32_t y) override;

    // 1 while the auto-scroll is enabled; else it rests until a drag over the content enables it.
    float GetUrgency(uint32_t now) override;
    // One auto-scroll step (RunAutoScroll); the children draw themselves.
    void Run() override;

    void AddVerticalScrollBar();
    // On adds the bar when there is none; off removes and deletes it and lays the panel out again.
    void SetHorizontalScrollBar(bool on);
    // The element becomes the content (a previous one leaves the children): it sees through the
    // content rectangle and scrolls through the panel's bars.
    void SetContent(CGUIScrolledWindow* content);
    // The element takes the corner above the vertical bar; with content, the corner image comes too.
    void SetCornerElement(CGUIElement* element);

    CBigRect GetHorizontalBarRect() const;
    CBigRect GetVerticalBarRect() const;
    CBigRect GetContentRect() const;
    // (R - 12, T, R, T + header height).
    CBigRect GetCornerRect() const;
    // Inside the content rectangle and within 32 pixels of one of its edges.
    bool IsInAutoScrollZone(int32_t x, int32_t y) const;
    // Arms after the pointer rested in the edge zone for the hover delay; armed, moves the content
    // towards the nearer edge by up to 32 pixels, and disarms when nothing moved.
    void RunAutoScroll();

    CGUIScrollBar* GetHorizontalBar() const { return mHorizontalBar.get(); }
    CGUIScrollBar* GetVerticalBar() const { return mVerticalBar.get(); }
    CGUIScrolledWindow* GetContent() const { return mContent; }
    CGUIElement* GetCornerElement() const { return mCornerElement; }
    bool IsAutoScrollEnabled() const { return mAutoScrollEnabled; }
    bool IsAutoScrollArmed() const { return mAutoScrollArmed; }

    // Owners may set these.
    double mHorizontalAutoScrollFactor = 1.0;
    double mVerticalAutoScrollFactor = 1.0;
    int32_t mHoverDelay = 0;

protected:
    std::unique_ptr<CGUIScrollBar> mHorizontalBar;
    std::unique_ptr<CGUIScrollBar> mVerticalBar;
    CGUIScrolledWindow* mContent = nullptr;  // not owned
    int32_t mLastDragX = 0;
    int32_t mLastDragY = 0;
    bool mAutoScrollArmed = false;
    uint32_t mHoverStart = 0;
    bool mAutoScrollEnabled = false;
    int32_t mDragKind = 0;
    CGUIElement* mCornerElement = nullptr;  // not owned
    std::unique_ptr<CGUIImage> mCornerImage;

private:
    bool InCorner(int32_t x, int32_t y) const;
    void StopAutoScroll() { mAutoScrollArmed = mAutoScrollEnabled = false; }
    // The corner image and element to (R - 12, T).
    void PlaceCorner();
    // A bar at its rectangle, or the rectangle's new place for a bar that exists.
    std::unique_ptr<CGUIScrollBar> MakeBar(const CBigRect& rect, int32_t orientation);
};
