// CGUIElement: the base of every element of the main window's element tree (buttons, images,
// displays, lists, containers, panels). It owns what every element has: its name (the key of the
// layout manager's registry), the events a click broadcasts per modifier combination, its rectangle,
// its visibility and redraw state, its place in the layout (attached or not, the layout containers
// that hold it, the one it was last attached to), its layout flags, its tooltip entry and an
// optional private bitmap of its size that some elements draw into. It declares
// the operations through which containers, the input routing, the layout loader and the frame tick
// talk to elements, each with the behaviour of an element that takes no input and draws nothing.
//
// GUI thread only. The holders list carries its own lock, which only the layout containers' own
// users take; the element takes none.
#pragma once

#include "core/BigRect.h"
#include "core/LinkedContainerList.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIBitmap;
class CGUIDragonDrop;
class CGUILayoutContainer;
class CToolTipInfo;

class CGUIElement {
public:
    // Indexes of the modifier events: ctrl 1 + shift 2 + alt 4.
    static constexpr int kModifierEventCount = 8;

    CGUIElement();
    // Removes the element from every layout container that holds it, then frees what it owns.
    virtual ~CGUIElement();
    CGUIElement(const CGUIElement&) = delete;
    CGUIElement& operator=(const CGUIElement&) = delete;

    virtual void SetEvent(int32_t id);
    // Stores a copy of the text; null leaves the element without a name.
    virtual void SetName(const char16_t* text);
    // No modifier gives the default event. Otherwise ctrl (0x1000), shift (0x200) and alt (0x800)
    // select a modifier event; an unset one (0) gives the default event. Other bits (caps lock, the
    // mouse bits) are ignored, so caps lock alone selects entry 0.
    virtual int32_t GetEventForModifiers(uint16_t modifiers) const;
    // Null when the element has no name.
    virtual const char16_t* GetName() const;
    // Draws the element into the current draw target. The base only clears the redraw flag.
    virtual void Draw();
    // A press or release in code rather than by the mouse.
    virtual void SetPressed(bool pressed);
    // True when the element handled the event; the input routing then broadcasts its event.
    virtual bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers);
    virtual bool OnMouseDrag(int32_t x, int32_t y);
    virtual bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers);
    // The base treats a double click as a press.
    virtual bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers);
    virtual bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount);
    virtual bool OnHorizontalScroll(int32_t x, int32_t y, int32_t amount);
    // Whether the point hits the element. An element that does not override it never takes input.
    virtual bool HitTest(int32_t x, int32_t y);
    // Whether the point lies where the element takes drops (the drop-target search asks it); the
    // base answers HitTest.
    virtual bool DropHitTest(int32_t x, int32_t y);
    // Hide repaints the parent's background under a shown, attached element that is not floating;
    // Show draws an attached element at once. While paint is deferred both only change the flags. A
    // detached element keeps the visibility they give for its next attach.
    virtual void Hide();
    virtual void Show();
    virtual bool IsVisible();
    // Sets the visible flag and the visibility remembered for the next attach, and asks for a redraw.
    virtual void SetVisible(bool visible);
    virtual void SetNeedsRedraw(bool needsRedraw);
    // The element's own redraw flag, set and cleared only here: raising it wakes the element's task,
    // which rests in the scheduler while there is nothing to draw.
    void SetRedrawFlag(bool needsRedraw);
    bool RedrawFlag() const { return mRedrawFlag; }
    // The visible flag alone (SetVisible also asks for a redraw); raising it wakes the element's task.
    void SetVisibleFlag(bool visible);
    virtual void SetFullRedraw(bool fullRedraw);
    // Periodic update from the frame tick. An element whose tick finds nothing to do, and will find
    // nothing until something wakes the ticks (WakeTicks), may say so with RestTick: the walks of
    // the containers then pass it by. The base tick does nothing and rests.
    virtual void Tick();
    // Any thread: the next frame's element walk, and what the walk under way has yet to reach, tick
    // every element again, resting or not; each then says afresh whether it rests. Called where
    // something gives a resting element work: a value its tick reads changed, children came.
    static void WakeTicks();
    // GUI thread, at the start of a frame's walk: whether it ticks every element (a wake came since
    // the last walk began). Walks that start elsewhere (tests) tick every element until it is called.
    static void BeginTickWalk();
    // Whether the walk under way ticks every element: a wake came since it began, or before.
    static bool TickWalkTakesAll() { return sTickAll || sTickWake.load(std::memory_order_relaxed); }
    // What a walk does with one element: unless it rests and the walk does not take every element,
    // its tick, which says afresh whether it rests. Answers whether it rests now.
    static bool TickChild(CGUIElement* child) {
        if (child->mTickResting && !TickWalkTakesAll()) return true;
        child->mTickResting = false;
        child->Tick();
        return child->mTickResting;
    }
    // Adds the element's rectangle to the dirty list.
    virtual void Invalidate();
    // Keys go by scan code; the text is the recent type-ahead text, or null. True when handled.
    virtual bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text);
    virtual bool OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* text);
    virtual bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text);
    virtual void SetFocused(bool focused);
    virtual bool IsFocused();
    virtual bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    virtual bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    // The base's enter and leave both act as a move over the element.
    virtual void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y);
    virtual void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y);
    virtual void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y);
    // Only while attached, and only for the parent or null: the element remembers its visibility for
    // the next attach and leaves the layout; any other container leaves it untouched.
    virtual void DetachFromContainer(CGUILayoutContainer* container);
    // A non-null container becomes the parent; the element joins the layout and shows again when it
    // was visible when it left.
    virtual void AttachToContainer(CGUILayoutContainer* container);
    // The element that takes input at the point; the base answers itself.
    virtual CGUIElement* ElementAt(int32_t x, int32_t y);
    virtual CGUIElement* DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload);
    virtual CToolTipInfo* GetToolTip();
    virtual bool IsEditing();
    virtual void EndEditing();
    // Ends the editing of this element unless it is the given one.
    virtual void EndEditingExcept(CGUIElement* element);
    virtual int32_t GetHeight();
    virtual bool NeedsRedraw();
    virtual bool IsAttached();
    virtual CGUIElement* ChildAt(int32_t x, int32_t y);
    // Keeps the top-left corner. Every move and resize carries the rectangle into the private bitmap.
    virtual void SetSize(int32_t width, int32_t height);
    // Keeps the size.
    virtual void MoveTo(int32_t x, int32_t y);
    virtual void SetRect(const CBigRect& rect);
    // Places the top-left corner, then sizes the element through SetSize.
    virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual CBigRect GetRect() const;
    // The minimum width while resizable horizontally, else the width.
    virtual int32_t GetLayoutWidth();
    virtual int32_t GetLayoutHeight();
    // A change notifies the parent.
    virtual void SetTakesUpSpace(bool takesUpSpace);
    virtual bool TakesUpSpace();
    virtual void SetResizable(bool horizontal, bool vertical);
    virtual void SetResizableBoth(bool resizable);
    // The horizontal flag for true, the vertical flag for false.
    virtual bool IsResizable(bool horizontal);
    virtual bool IsResizableAny();
    // A question of the layout that layout containers answer; an element answers false.
    virtual bool LayoutQuery();
    // Passes a layout notice on to the parent.
    virtual void NotifyParent(bool flag);
    // A child description of the element's layout entry, and its end.
    virtual void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                                   const std::u16string_view* values);
    virtual void OnXmlChildElementEnd(std::u16string_view name);
    // The attributes of the element's layout entry, in document order: `id`, `event`, `ctrl_event`,
    // `shift_event`, `ctrl_shift_event`, `alt_event`, `visible` (any value hides the element),
    // `resizable_h`, `resizable_v`, `takes_up_space`, `always_run_task` (each true only for the text
    // "true"), `min_width`, `min_height` (decimal; when both end above 0 the element is sized to
    // them) and `tooltip`. Names are exact; unknown ones are ignored; later ones win.
    virtual void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values);

    // The private bitmap's pixels and row stride (in pixels); without one, the draw target's pixels
    // from the element's top-left corner and its stride. False when there are no pixels.
    bool GetPixelBuffer(uint32_t*& pixels, int32_t& stride);
    // Takes ownership; null frees the bitmap.
    void SetPrivateBitmap(CGUIBitmap* bitmap);
    CGUIBitmap* GetPrivateBitmap() const { return mPrivateBitmap; }

    // Layout flags are true only for the exact text "true".
    static bool IsTrueAttribute(std::u16string_view value) { return value == u"true"; }

    // Hides the element and has the background repainted under its rectangle grown by one pixel to
    // the right and at the bottom.
    void HideAndRepaintBackground();
    // Has the background under the rectangle (the element's own for null) repainted: by the parent,
    // else by the first holder, in holder order, that lists the element as a child and is attached.
    void PaintParentBackground(const CBigRect* rect);

    // The layout containers that hold the element in one of their pages; they add and remove
    // themselves. Duplicates are refused.
    CLinkedContainerList& GetHolders() { return mHolders; }
    CGUILayoutContainer* GetParent() const { return mParent; }

    int32_t mDefaultEvent;
    // 0 = not set.
    int32_t mModifierEvents[kModifierEventCount] = {};
    bool mVisible = true;
    CBigRect mRect;
    // Set by owners that paint their areas themselves: Show and Hide then only change the flags.
    bool mPaintDeferred = false;
    // A floating element stands over others (a menu, a popup): hiding it leaves the background
    // under it alone, since what it covered draws itself again.
    bool mFloating = false;
    // The parent repainted the background under the element: an element that draws incrementally
    // must draw completely.
    bool mFullRedraw = false;
    bool mVisibleWhenAttached = true;
    bool mAttached = false;
    // The key of the element's item in the keyboard focus ring; 0 = none.
    int32_t mFocusKey = 0;
    CToolTipInfo* mToolTip = nullptr;  // not owned
    // Set by the per-deck target container; read by the library's drop handling.
    bool mIsDeckTarget = false;
    // Set by the task element: layout containers stop and start its task as it leaves or joins.
    bool mIsTaskElement = false;
    // Set by an element whose NeedsRedraw answers more than its redraw flag: its task then rests only
    // while it is hidden, since nothing would wake it when that answer turns.
    bool mOwnRedrawRule = false;
    // The element's task is due even while it is hidden or needs no redraw.
    bool mAlwaysRunTask = false;
    // Set by the layout container: the walks the frame tick makes tell one without a type search.
    bool mIsLayoutContainer = false;
    bool mResizableH = false;
    bool mResizableV = false;
    bool mTakesUpSpace = true;
    int32_t mMinWidth = 0;
    int32_t mMinHeight = 0;

protected:
    // The element's tick had nothing to do: walks pass it by until the ticks are woken.
    void RestTick() { mTickResting = true; }

private:
    // The rectangle into the private bitmap.
    void CarryRectIntoBitmap();

    // Wakes the element's task when it is a task element.
    void WakeTask();

    CGUIBitmap* mPrivateBitmap = nullptr;  // owned
    bool mRedrawFlag = false;
    bool mHasName = false;
    std::u16string mName;
    CLinkedContainerList mHolders;
    CGUILayoutContainer* mParent = nullptr;  // not owned
    bool mTickResting = false;
    // Set by wakes from any thread; taken by the walk that begins next.
    static std::atomic<bool> sTickWake;
    // The walk under way ticks every element (GUI thread).
    static bool sTickAll;
};

// A value that an element's resting tick reads: changing it wakes the ticks, so that an element
// resting on its old value ticks again.
template <typename T>
class CTickInput {
public:
    CTickInput(T value = T()) : mValue(value) {}
    CTickInput& operator=(T value) {
        if (value != mValue) {
            mValue = value;
            CGUIElement::WakeTicks();
        }
        return *this;
    }
    CTickInput& operator++() { return *this = mValue + 1; }
    CTickInput& operator--() { return *this = mValue - 1; }
    operator T() const { return mValue; }

private:
    T mValue;
};
