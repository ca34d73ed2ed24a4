/*
 * Gives elements their default behaviour: input handlers decline, Draw only clears the redraw
 * flag, and state changes pass through a few small setters. Requests to show or redraw end in
 * SetVisibleFlag and SetRedrawFlag, which wake the task of a task element when a flag is raised.
 * Show and Hide choose between painting now and only recording state by reading mAttached and
 * mPaintDeferred. Moves and resizes rewrite mRect and then carry it into the private bitmap. Many
 * of these steps call one another virtually, so overriding SetSize, SetBounds or OnMouseDown also
 * changes what SetRect or OnDoubleClick does.
 */
#include "gui/GUIElement.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/GUILayoutContainer.h"
#include "gui/GUITaskElement.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/ToolTipManager.h"

namespace {

// The one element that asks for a redraw whenever it leaves the layout, so that it comes back drawn.
constexpr std::u16string_view kRedrawnOnDetach = u"Buffer Overview C";

}  // namespace

CGUIElement::CGUIElement() : mDefaultEvent(kUnknown) {}

CGUIElement::~CGUIElement() {
    // A holder's RemoveChild takes it out of the list; it is taken out here as well, so that a holder
    // that failed to cannot keep the loop going.
    while (auto* holder = static_cast<CGUILayoutContainer*>(mHolders.PeekFirst())) {
        // The loop asks for the first holder afresh on each pass instead of walking the list,
        // because the removals change the list under it.
        holder->RemoveChild(this);
        mHolders.Remove(holder);
    }
    delete mPrivateBitmap;
    // The focus ring keeps bare element pointers: a deleted element must not stay in it.
    if (gKeyboardFocusManager) gKeyboardFocusManager->ForgetElement(this);
    // Events posted about the element (from the MIDI thread, or by the element for the next tick)
    // must not reach a receiver after it is gone.
    CancelPostedMessagesAbout(this);
}

void CGUIElement::SetEvent(int32_t id) { mDefaultEvent = id; }

void CGUIElement::SetName(const char16_t* text) {
    // Null and empty text differ: both store an empty string, but after null GetName answers null,
    // while after u"" it answers an empty name.
    mHasName = text != nullptr;
    mName.assign(text ? text : u"");
}

int32_t CGUIElement::GetEventForModifiers(uint16_t modifiers) const {
    if (modifiers == 0) return mDefaultEvent;
    // Ctrl with Shift gives 1 + 2 = 3, the entry that ctrl_shift_event fills. Ctrl with Alt gives
    // 5, which no layout attribute fills, so it yields the default event unless other code has set
    // that entry.
    const int index = ((modifiers & kModifierCtrl) ? 1 : 0) + ((modifiers & kModifierShift) ? 2 : 0) +
                      ((modifiers & kModifierAlt) ? 4 : 0);
    return mModifierEvents[index] != 0 ? mModifierEvents[index] : mDefaultEvent;
}

const char16_t* CGUIElement::GetName() const { return mHasName ? mName.c_str() : nullptr; }

void CGUIElement::Draw() { SetRedrawFlag(false); }

void CGUIElement::SetPressed(bool) {}

bool CGUIElement::OnMouseDown(int32_t, int32_t, uint16_t) { return false; }

bool CGUIElement::OnMouseDrag(int32_t, int32_t) { return false; }

bool CGUIElement::OnMouseUp(int32_t, int32_t, uint16_t) { return false; }

bool CGUIElement::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) { return OnMouseDown(x, y, modifiers); }

bool CGUIElement::OnVerticalScroll(int32_t, int32_t, int32_t) { return false; }

bool CGUIElement::OnHorizontalScroll(int32_t, int32_t, int32_t) { return false; }

bool CGUIElement::HitTest(int32_t, int32_t) { return false; }

bool CGUIElement::DropHitTest(int32_t x, int32_t y) { return HitTest(x, y); }

// Draw runs before SetVisible, so an override of Draw must not rely on mVisible being set yet. The
// base SetVisible then raises the redraw flag that Draw cleared, so the element still reports that
// it needs a redraw afterwards.
void CGUIElement::Show() {
    SetNeedsRedraw(true);
    if (!mAttached) {
        mVisibleWhenAttached = true;
        SetVisible(true);
        return;
    }
    if (mPaintDeferred) {
        SetVisible(true);
        return;
    }
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    Invalidate();
    SetVisible(true);
}

void CGUIElement::Hide() {
    // Read before the flags change: the background is repainted only if the element was on screen
    // until now.
    const bool wasShown = mVisible && mAttached;
    SetVisible(false);
    // SetVisible is virtual; this direct call takes the flag down whatever an override did.
    SetVisibleFlag(false);
    if (!mAttached) {
        mVisibleWhenAttached = false;
        SetRedrawFlag(false);
        return;
    }
    if (!mPaintDeferred && !mFloating && wasShown) {
        BeginDrawToTarget();
        PaintParentBackground(nullptr);
        EndDrawToTarget();
        Invalidate();
    }
    // Has to come after SetVisible, which raises the redraw flag even when hiding; otherwise the
    // hidden element would keep asking to be drawn.
    SetRedrawFlag(false);
}

bool CGUIElement::IsVisible() { return mVisible; }

void CGUIElement::SetVisible(bool visible) {
    SetVisibleFlag(visible);
    mVisibleWhenAttached = visible;
    SetRedrawFlag(true);
}

void CGUIElement::SetNeedsRedraw(bool needsRedraw) { SetRedrawFlag(needsRedraw); }

void CGUIElement::SetRedrawFlag(bool needsRedraw) {
    mRedrawFlag = needsRedraw;
    if (needsRedraw) WakeTask();
}

void CGUIElement::SetVisibleFlag(bool visible) {
    mVisible = visible;
    if (visible) WakeTask();
}

void CGUIElement::WakeTask() {
    // The cast is unchecked, so mIsTaskElement may be set only on objects that really are a
    // CGUITaskElement.
    if (mIsTaskElement) static_cast<CGUITaskElement*>(this)->Wake();
}

void CGUIElement::SetFullRedraw(bool fullRedraw) { mFullRedraw = fullRedraw; }

// Both start true, so the first walk ticks all elements, whether or not BeginTickWalk has run.
std::atomic<bool> CGUIElement::sTickWake{true};
bool CGUIElement::sTickAll = true;

void CGUIElement::Tick() { RestTick(); }

void CGUIElement::WakeTicks() { sTickWake.store(true, std::memory_order_release); }

// The exchange reads and clears the wake in one step, so a wake from another thread cannot be lost
// between the two. One that comes later stays in sTickWake, where TickWalkTakesAll sees it during
// this walk and the next walk takes it. The release and acquire ordering lets the walk see what
// the waking thread wrote before its wake.
void CGUIElement::BeginTickWalk() { sTickAll = sTickWake.exchange(false, std::memory_order_acq_rel); }

void CGUIElement::Invalidate() { AddDirtyRect(mRect); }

bool CGUIElement::OnKeyDown(uint32_t, uint16_t, const char16_t*) { return false; }

bool CGUIElement::OnKeyUp(uint32_t, uint16_t, const char16_t*) { return false; }

bool CGUIElement::OnChar(uint32_t, uint16_t, const char16_t*) { return false; }

void CGUIElement::SetFocused(bool) {}

bool CGUIElement::IsFocused() { return false; }

bool CGUIElement::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return false; }

bool CGUIElement::Drop(CGUIDragonDrop*, int32_t, int32_t) { return false; }

void CGUIElement::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) { OnDragOver(payload, x, y); }

void CGUIElement::OnDragOver(CGUIDragonDrop*, int32_t, int32_t) {}

void CGUIElement::OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) { OnDragOver(payload, x, y); }

void CGUIElement::DetachFromContainer(CGUILayoutContainer* container) {
    // A null container detaches the element from whichever parent it has. mParent is not cleared,
    // so NotifyParent and PaintParentBackground still go to the last parent after a detach.
    if (!mAttached || (container && container != mParent)) return;
    mVisibleWhenAttached = mVisible;
    if (mHasName && mName == kRedrawnOnDetach) SetRedrawFlag(true);
    mAttached = false;
}

void CGUIElement::AttachToContainer(CGUILayoutContainer* container) {
    if (container) mParent = container;
    mAttached = true;
    // Nothing is drawn here; SetVisible raises the redraw flag and leaves the drawing to a later
    // pass.
    if (mVisibleWhenAttached) SetVisible(true);
}

CGUIElement* CGUIElement::ElementAt(int32_t, int32_t) { return this; }

CGUIElement* CGUIElement::DropTargetAt(int32_t, int32_t, CGUIDragonDrop*) { return this; }

CToolTipInfo* CGUIElement::GetToolTip() { return mToolTip; }

bool CGUIElement::IsEditing() { return false; }

void CGUIElement::EndEditing() {}

void CGUIElement::EndEditingExcept(CGUIElement* element) {
    // Passing null ends the editing of any element that is asked, since none of them equals null.
    if (IsEditing() && element != this) EndEditing();
}

int32_t CGUIElement::GetHeight() {
    // Goes through the virtual GetRect, while GetLayoutHeight reads mRect directly, so an override
    // of GetRect affects only this one.
    const CBigRect rect = GetRect();
    return rect.bottom - rect.top;
}

bool CGUIElement::NeedsRedraw() { return RedrawFlag(); }

bool CGUIElement::IsAttached() { return mAttached; }

CGUIElement* CGUIElement::ChildAt(int32_t, int32_t) { return this; }

void CGUIElement::SetSize(int32_t width, int32_t height) {
    mRect.right = mRect.left + width;
    mRect.bottom = mRect.top + height;
    CarryRectIntoBitmap();
}

void CGUIElement::MoveTo(int32_t x, int32_t y) {
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    // CBigRect takes top, bottom, left, right. Moving a 50 x 15 element to x 10, y 20 gives
    // CBigRect(20, 35, 10, 60).
    mRect = CBigRect(y, y + height, x, x + width);
    CarryRectIntoBitmap();
}

// Only the rectangle and the frame size are updated; a resize neither reallocates the pixels nor
// changes the stride.
void CGUIElement::CarryRectIntoBitmap() {
    if (!mPrivateBitmap) return;
    mPrivateBitmap->mRect = mRect;
    mPrivateBitmap->mFrameWidth = mRect.right - mRect.left;
    mPrivateBitmap->mFrameHeight = mRect.bottom - mRect.top;
}

void CGUIElement::SetRect(const CBigRect& rect) {
    SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void CGUIElement::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    mRect = CBigRect(y, y + height, x, x + width);
    // The rectangle already has this size; the call lets overrides of SetSize take part and
    // carries the rectangle into the private bitmap.
    SetSize(width, height);
}

CBigRect CGUIElement::GetRect() const { return mRect; }

int32_t CGUIElement::GetLayoutWidth() { return mResizableH ? mMinWidth : mRect.right - mRect.left; }

int32_t CGUIElement::GetLayoutHeight() { return mRect.bottom - mRect.top; }

void CGUIElement::SetTakesUpSpace(bool takesUpSpace) {
    // An unchanged value returns early, so the parent is not notified for nothing.
    if (takesUpSpace == mTakesUpSpace) return;
    mTakesUpSpace = takesUpSpace;
    NotifyParent(true);
}

bool CGUIElement::TakesUpSpace() { return mTakesUpSpace; }

void CGUIElement::SetResizable(bool horizontal, bool vertical) {
    mResizableH = horizontal;
    mResizableV = vertical;
}

void CGUIElement::SetResizableBoth(bool resizable) {
    mResizableH = resizable;
    mResizableV = resizable;
}

bool CGUIElement::IsResizable(bool horizontal) { return horizontal ? mResizableH : mResizableV; }

bool CGUIElement::IsResizableAny() { return mResizableH || mResizableV; }

bool CGUIElement::LayoutQuery() { return false; }

void CGUIElement::NotifyParent(bool flag) {
    if (mParent) mParent->NotifyParent(flag);
}

void CGUIElement::OnXmlChildElement(std::u16string_view, int32_t, const std::u16string_view*,
                                    const std::u16string_view*) {}

void CGUIElement::OnXmlChildElementEnd(std::u16string_view) {}

void CGUIElement::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                     const std::u16string_view* values) {
    struct ModifierAttribute {
        std::u16string_view name;
        int index;
    };
    static constexpr ModifierAttribute kModifierAttributes[] = {
        {u"ctrl_event", 1}, {u"shift_event", 2}, {u"ctrl_shift_event", 3}, {u"alt_event", 4}};

    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"id") {
            // SetName expects a terminated string, which a view does not promise, hence the
            // temporary copy.
            SetName(std::u16string(value).c_str());
        } else if (name == u"event") {
            SetEvent(GetMessageIdByName(value));
        } else if (name == u"visible") {
            // This also clears mVisibleWhenAttached, so a later attach does not bring the element
            // back by itself.
            SetVisible(false);
        } else if (name == u"resizable_h") {
            mResizableH = IsTrueAttribute(value);
        } else if (name == u"resizable_v") {
            mResizableV = IsTrueAttribute(value);
        } else if (name == u"min_width") {
            mMinWidth = ParseDecimal(value);
        } else if (name == u"min_height") {
            mMinHeight = ParseDecimal(value);
        } else if (name == u"takes_up_space") {
            mTakesUpSpace = IsTrueAttribute(value);
        } else if (name == u"tooltip") {
            mToolTip = FindToolTip(value);
        } else if (name == u"always_run_task") {
            mAlwaysRunTask = IsTrueAttribute(value);
            // A resting task would not notice the new flag by itself. Turning the flag off needs
            // no wake.
            if (mAlwaysRunTask) WakeTask();
        } else {
            for (const ModifierAttribute& attribute : kModifierAttributes)
                if (name == attribute.name) mModifierEvents[attribute.index] = GetMessageIdByName(value);
        }
    }
    // Tested after the loop, so the order of the two attributes does not matter. A min_width of
    // 120 with no min_height set leaves the size alone.
    if (mMinWidth > 0 && mMinHeight > 0) SetSize(mMinWidth, mMinHeight);
}

// In both cases the pixel at (x, y) within the element is pixels[y * stride + x]. A private bitmap
// without pixels gives false; the draw target is not tried instead.
bool CGUIElement::GetPixelBuffer(uint32_t*& pixels, int32_t& stride) {
    pixels = nullptr;
    stride = 0;
    if (mPrivateBitmap) {
        pixels = mPrivateBitmap->mPixels;
        stride = mPrivateBitmap->mStride;
    } else if (gDrawTarget && gDrawTarget->mPixels) {
        if (gDrawTarget == gBackBuffer) NoteBackBufferDrawn();
        stride = gDrawTarget->mStride;
        // With top 20, left 10 and a stride of 800 the offset is 20 * 800 + 10 = 16010. The
        // ptrdiff_t cast makes the product pointer-sized.
        pixels = gDrawTarget->mPixels + ptrdiff_t(mRect.top) * stride + mRect.left;
    }
    return pixels != nullptr;
}

void CGUIElement::SetPrivateBitmap(CGUIBitmap* bitmap) {
    // Setting the same bitmap again must return here, or the delete below would free the one being
    // kept. Any other call invalidates pointers taken from the old bitmap.
    if (bitmap == mPrivateBitmap) return;
    delete mPrivateBitmap;
    mPrivateBitmap = bitmap;
}

void CGUIElement::HideAndRepaintBackground() {
    Hide();
    CBigRect grown = mRect;
    grown.bottom += 1;
    grown.right += 1;
    // Runs even when Hide painted nothing, as for an element that was already hidden. A rectangle
    // ending at right 60, bottom 35 is repainted to 61 and 36.
    PaintParentBackground(&grown);
}

void CGUIElement::PaintParentBackground(const CBigRect* rect) {
    const CBigRect area = rect ? *rect : mRect;
    if (mParent) {
        mParent->PaintBackgroundUnder(area);
        return;
    }
    // The list stores untyped pointers, so holders must be added as CGUILayoutContainer pointers
    // for this cast to be valid. With no parent and no matching holder nothing is painted.
    CGUILayoutContainer* holder = static_cast<CGUILayoutContainer*>(
        mHolders.FindItem([this](void* item) {
            auto* container = static_cast<CGUILayoutContainer*>(item);
            return container->HoldsChild(this) && container->IsAttached();
        }));
    if (holder) holder->PaintBackgroundUnder(area);
}
