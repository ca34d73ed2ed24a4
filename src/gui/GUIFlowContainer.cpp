/*
 * Measures and places the children of row and column containers, and builds a button row and a
 * modal popup on top of them. Relayout feeds the current children through MeasureFlow, stores the
 * totals in members and clears mLayoutDirty; SetSize measures again if that flag is set, then
 * turns the totals and the given size into one position per child. The array container reuses the
 * participant count to turn an input value into a child position. The popup measures and centres
 * itself before it takes the modal state, draws through the shared popup layer globals, and must
 * give that state back before it is destroyed.
 */
#include "gui/GUIFlowContainer.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "control/ScratchWindow.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/LayoutManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// What a child is to a flow's measuring: a participant, an empty layout container of no extent
// along the flow (it counts, but adds nothing), or neither.
enum class Share { kParticipant, kEmpty, kNone };

// The empty container test comes first, so a layout container with no extent along the flow is
// kEmpty even when it is hidden or takes up no space. Visibility matters only when visibleOnly is
// set.
Share ShareOf(CGUIElement* child, int32_t extentAlongFlow, bool visibleOnly) {
    if (child->LayoutQuery() && extentAlongFlow == 0) return Share::kEmpty;
    if (!child->TakesUpSpace() || (visibleOnly && !child->IsVisible())) return Share::kNone;
    return Share::kParticipant;
}

// The totals of a flow's measuring.
struct FlowTotals {
    int32_t along = 0;   // padding, children and gaps along the flow
    int32_t across = 0;  // the largest child across the flow, with the padding
    // Number of participants that can stretch along the flow; SetSize divides the spare room by
    // it.
    int32_t stretch = 0;
    // Room that stretching cannot use: padding, gaps and the children that do not stretch. With
    // padding 4, gap 2, a fixed child of 10 and a resizable one of 20, fixed is 8 + 10 + 2 = 20,
    // while along is 40.
    int32_t fixed = 0;
    // Counts kEmpty containers too, so it can exceed the number of children that added an extent.
    int32_t participants = 0;
};

// Measures children along a flow: `along` and `across` give a child's extent along and across it,
// `horizontal` says which resizable flag stretches along it.
template <class Along, class Across>
FlowTotals MeasureFlow(const std::vector<CGUIElement*>& children, int32_t padAlong, int32_t padAcross, int32_t gap,
                       bool visibleOnly, bool horizontal, Along along, Across across) {
    FlowTotals totals;
    totals.along = 2 * padAlong;
    totals.across = 2 * padAcross;
    totals.fixed = 2 * padAlong;
    for (CGUIElement* child : children) {
        const int32_t extent = along(child);
        const Share share = ShareOf(child, extent, visibleOnly);
        // An empty container is counted but brings no gap, so it leaves along and fixed as they
        // are.
        if (share == Share::kEmpty) ++totals.participants;
        if (share != Share::kParticipant) continue;
        totals.along += extent + gap;
        totals.across = std::max(totals.across, across(child) + 2 * padAcross);
        if (child->IsResizable(horizontal))
            ++totals.stretch;
        else
            totals.fixed += extent;
        // A gap keeps its size whether or not the child beside it stretches, so it belongs to the
        // fixed part in both cases.
        totals.fixed += gap;
        ++totals.participants;
    }
    // The last child has no gap after it.
    if (totals.participants > 0) {
        totals.fixed -= gap;
        totals.along -= gap;
    }
    return totals;
}

// Only the container's own children (or free ones) are placed: a child attached elsewhere keeps
// the place its parent gives it.
void Place(CGUIContainer* container, CGUIElement* child, float x, float y, int32_t width, int32_t height) {
    // For the children that do get placed, coordinates are cut to whole pixels, and one that is
    // resizable in neither direction is just moved, its width and height arguments ignored. That
    // is why SetSize reads the rectangle back instead of trusting the size it asked for.
    if (child->GetParent() != container && child->GetParent() != nullptr) return;
    if (child->IsResizableAny())
        child->SetBounds(int32_t(x), int32_t(y), width, height);
    else
        child->MoveTo(int32_t(x), int32_t(y));
}

}  // namespace

// ---- Horizontal flow ----

CGUIHorizontalFlowContainer::CGUIHorizontalFlowContainer() { mHorizontal = true; }

CGUIHorizontalFlowContainer::CGUIHorizontalFlowContainer(int32_t count, const std::u16string_view* names,
                                                         const std::u16string_view* values)
    : CGUIHorizontalFlowContainer() {
    // During construction a virtual call stops at the class being built, so a derived class's
    // override is not reached from here. The derived classes with attributes start from the
    // default constructor and apply them themselves, which also keeps them from being read twice.
    ApplyXmlAttributes(count, names, values);
}

// Stores what SetSize needs: the content size, the number of stretching children, the fixed sum
// and the participant count. SetSize relies on these members agreeing with each other, so they are
// written together.
void CGUIHorizontalFlowContainer::Relayout() {
    const FlowTotals totals =
        MeasureFlow(CurrentChildren(), mHPad, mVPad, mHGap, mVisibleOnly, true,
                    [](CGUIElement* child) { return child->GetLayoutWidth(); },
                    [](CGUIElement* child) { return child->GetLayoutHeight(); });
    mContentWidth = totals.along;
    mContentHeight = totals.across;
    // The natural size starts equal to the content size, but MeasurePages may raise it afterwards;
    // mContentWidth and mContentHeight stay with the current children.
    mNatural[0] = NaturalSize{totals.along, totals.across};
    mStretchAcross = totals.stretch;
    mFixedSum = totals.fixed;
    mParticipatingCount = totals.participants;
    if (GetPageCount() > 0 && !mShrinkWrap) MeasurePages();
    // Cleared before SizeToContent, so that a SetSize reached from there does not start another
    // Relayout.
    mLayoutDirty = false;
    SizeToContent();
}

// Measures each page as if it were shown and raises mNatural[0] to the largest, without lowering
// it. Relayout must therefore reset mNatural[0] first. Visibility is not asked here, even with
// mVisibleOnly set.
void CGUIHorizontalFlowContainer::MeasurePages() {
    for (int32_t page = 0; page < GetPageCount(); ++page) {
        int32_t w = 2 * mHPad;
        int32_t h = 2 * mVPad;
        for (CGUIElement* child : PageChildren(page)) {
            if (!child->TakesUpSpace()) continue;
            w += child->GetLayoutWidth() + mHGap;
            h = std::max(h, child->GetLayoutHeight() + 2 * mVPad);
        }
        mNatural[0].height = std::max(mNatural[0].height, h);
        // Takes off the gap added after the page's last child.
        mNatural[0].width = std::max(mNatural[0].width, w - mHGap);
    }
}

void CGUIHorizontalFlowContainer::SetSize(int32_t w, int32_t h) {
    EraseOnResize(w, h);
    // While animating, the requested height gives way to the content height, for the element's own
    // size as well as for the placing below.
    if (IsAnimating()) h = GetContentHeight();
    CGUIElement::SetSize(w, h);
    // Runs after the base class has taken the new size and before the edges are read, so the
    // placing works with fresh totals and the final rectangle.
    if (mLayoutDirty) Relayout();
    const int32_t left = mRect.left, top = mRect.top, right = mRect.right, bottom = mRect.bottom;
    const int32_t natural = mNatural[0].width;

    float x = float(left + mHPad);
    // From the end, x starts at the right padding and moves left; the loop takes off each child's
    // width before placing it.
    if (mHAlign == kAlignEnd) x = float(right - mHPad);
    // Centres the content without its padding: for left 0, w 200, content width 108 and padding 4,
    // x is 100 - 50 = 50. Content whose natural width exceeds w keeps the start at the padding and
    // is compressed below instead.
    if (mHAlign == kAlignCenter && natural <= w) x = float(left + w / 2 - (mContentWidth - 2 * mHPad) / 2);
    float y = float(top + mVPad);
    if (mVAlign == kAlignEnd) y = float(bottom - mVPad);

    // Filling (or compressing content that does not fit when centred): fixed children are spread,
    // resizable ones share what is left.
    const int32_t n = mParticipatingCount;
    float spacing = 0, extra = 0, evenShare = 0, fraction = 0;
    if (mHAlign == kAlignFill || (mHAlign == kAlignCenter && natural > w)) {
        if (mStretchAcross == 0 && n > 0) {
            // Extra distance between neighbours: w 200, content 140 and 4 participants give 60 / 3
            // = 20. It is negative when the content is too wide, which pulls the children
            // together. A single participant divides by 1, and the half step before it then
            // centres it when filling.
            spacing = float(w - mContentWidth) / float(n > 1 ? n - 1 : 1);
        } else if (mStretchAcross > 0) {
            // evenShare is the full width of each stretching child when mEven is set; extra is
            // what each one adds to its own width otherwise. With w 100, a fixed sum of 20, a
            // content width of 40 and one such child of 20, both ways end at 80.
            evenShare = float(w - mFixedSum) / float(mStretchAcross);
            extra = float(w - mContentWidth) / float(mStretchAcross);
            fraction = extra - std::floor(extra);
        }
    }

    // A local copy, so that reversing it for end alignment leaves the container's own order alone.
    std::vector<CGUIElement*> children = CurrentChildren();
    if (mHAlign == kAlignEnd) std::reverse(children.begin(), children.end());
    const bool fill = mHAlign == kAlignFill;
    int32_t i = 0;
    for (CGUIElement* child : children) {
        // Kept for a child that takes up no space: it is placed, but the next child starts from
        // the same x as if it were not there.
        const float saved = x;
        int32_t cw = child->GetLayoutWidth();
        int32_t ch = child->GetLayoutHeight();
        // Filling across the flow stretches just the children that can resize vertically; the
        // others are centred, as with kAlignCenter.
        if (mVAlign == kAlignFill && child->IsResizable(false)) {
            ch = h - 2 * mVPad;
            y = float(top + mVPad);
        } else if (mVAlign == kAlignCenter || mVAlign == kAlignFill) {
            y = float(top + mVPad + (h - 2 * mVPad) / 2 - ch / 2);
        }
        if (mVAlign == kAlignEnd) y -= float(ch);
        if (mHAlign == kAlignEnd) x -= float(cw);
        const bool takesSpace = child->TakesUpSpace();
        const bool last = n > 1 && i == n - 1;
        if (!child->IsResizable(true)) {
            // The last fixed child is set against the right padding directly, so fractions lost on
            // the way do not leave it short of the edge.
            if (fill && last) {
                x = float(right - mHPad - cw);
            } else if (fill && n > 1 && i == 0) {
                // The first child stays at the padding.
            } else if (!takesSpace && mHAlign == kAlignEnd) {
                // Undoes the step to the left, so the child lies over the one placed before it
                // instead of beside it. If that one's left is 80 and the gap 4, x is 76; a child
                // of 20 steps to 56 and comes back to 56 + 20 + 4 = 80. Spacing is 0 with end
                // alignment.
                x = x + float(child->GetRect().right - child->GetRect().left) + spacing / 2 + float(mHGap);
            } else {
                // Half of the spacing goes before a fixed child and half after it, so two fixed
                // neighbours end up one whole spacing further apart.
                x += spacing / 2;
            }
        } else if (fill && last) {
            // Unless the shares are even, the last stretching child takes everything up to the
            // right padding, including the pixels lost to rounding.
            cw = mEven ? int32_t(evenShare) : int32_t(float(right) - std::round(x) - float(mHPad));
        } else {
            cw = mEven && fill ? int32_t(evenShare) : int32_t(float(cw) + extra);
            // The next to last child gets one pixel of the lost fractions. Three children of 20 in
            // a width of 110, without gaps or padding, have an extra of 16.67: they become 36, 37
            // and, for the last, the remaining 37.
            if (i == n - 2 && fraction != 0) cw += 1;
        }
        Place(this, child, x, y, cw, ch);
        // Brings x to the whole pixel, so that the comparisons with the placed edge below can
        // recognise a child of no width.
        x = std::floor(x);
        if (takesSpace) {
            // The flow goes on from the child's real edge, which may differ from x + cw: a child
            // may keep its own size, or belong to another parent and not have been moved.
            const CBigRect placed = child->GetRect();
            if (mHAlign == kAlignEnd) {
                // A right edge still equal to x means no width, and such a child gets no gap.
                if (float(placed.right) != x) x = float(placed.left - mHGap);
            } else if (float(placed.right) != x) {
                x = float(placed.right + mHGap);
            }
            if (!child->IsResizable(true)) x += spacing / 2;
            // Counts just the children that take up space, since i is compared with the
            // participant count to find the last one.
            ++i;
        } else {
            x = saved;
        }
        // End alignment subtracted this child's height from y, so the bottom line is set again for
        // the next child.
        if (mVAlign == kAlignEnd) y = float(bottom - mVPad);
    }
}

// ---- Vertical flow ----

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer() { mHorizontal = false; }

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer(int32_t count, const std::u16string_view* names,
                                                     const std::u16string_view* values)
    : CGUIVerticalFlowContainer() {
    ApplyXmlAttributes(count, names, values);
}

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer(int32_t verticalAlign, int32_t horizontalAlign)
    : CGUIVerticalFlowContainer() {
    mVAlign = verticalAlign;
    mHAlign = horizontalAlign;
}

// The vertical twin of the horizontal measuring: extents along the flow are heights, and the
// natural size goes to mNatural[1]. The width cap reads mRect, so the result depends on the size
// set before the call.
void CGUIVerticalFlowContainer::Relayout() {
    // Across the flow a child counts at most as wide as the container (once it has a width).
    const int32_t ownWidth = mRect.right - mRect.left;
    const FlowTotals totals = MeasureFlow(
        CurrentChildren(), mVPad, mHPad, mVGap, mVisibleOnly, false,
        [](CGUIElement* child) { return child->GetLayoutHeight(); },
        [ownWidth](CGUIElement* child) {
            const int32_t w = child->GetLayoutWidth();
            return ownWidth > 0 ? std::min(w, ownWidth) : w;
        });
    mContentWidth = totals.across;
    mContentHeight = totals.along;
    mNatural[1] = NaturalSize{totals.across, totals.along};
    mStretchDown = totals.stretch;
    mFixedSum = totals.fixed;
    mParticipatingCount = totals.participants;
    if (GetPageCount() > 0 && !mShrinkWrap) MeasurePages();
    mLayoutDirty = false;
    SizeToContent();
}

// Raises mNatural[1] to the largest page, after Relayout has reset it. Unlike the width in
// Relayout, a child's width is not capped to the container here.
void CGUIVerticalFlowContainer::MeasurePages() {
    for (int32_t page = 0; page < GetPageCount(); ++page) {
        int32_t w = 2 * mHPad;
        int32_t h = 2 * mVPad;
        for (CGUIElement* child : PageChildren(page)) {
            if (!child->TakesUpSpace()) continue;
            const int32_t ch = child->GetLayoutHeight();
            // A layout container of no height would otherwise add a gap to the page.
            if (child->LayoutQuery() && ch == 0) continue;
            h += ch + mVGap;
            w = std::max(w, child->GetLayoutWidth() + 2 * mHPad);
        }
        mNatural[1].width = std::max(mNatural[1].width, w);
        mNatural[1].height = std::max(mNatural[1].height, h - mVGap);
    }
}

void CGUIVerticalFlowContainer::SetSize(int32_t w, int32_t h) {
    EraseOnResize(w, h);
    if (IsAnimating()) h = GetContentHeight();
    // Must come before Relayout, which caps the children's widths by the rectangle set here.
    CGUIElement::SetSize(w, h);
    if (mLayoutDirty) Relayout();
    const int32_t left = mRect.left, top = mRect.top, right = mRect.right, bottom = mRect.bottom;

    float y = float(top + mVPad);
    if (mVAlign == kAlignEnd) y = float(bottom - mVPad);
    if (mVAlign == kAlignCenter) y = float(top + mVPad + h / 2 - (mContentHeight - 2 * mVPad) / 2);
    float x = float(left + mHPad);
    if (mHAlign == kAlignEnd) x = float(right - mHPad);

    // Only filling spreads or stretches; the shares are whole pixels.
    const int32_t n = mParticipatingCount;
    float spacing = 0, extra = 0, evenShare = 0;
    if (mVAlign == kAlignFill) {
        if (mStretchDown == 0 && n > 0) {
            // The integer division drops the remainder: 10 spare pixels over 3 intervals give 3
            // each, and the pixel left over goes above the last child, which is placed from the
            // bottom.
            spacing = float((h - mContentHeight) / (n > 1 ? n - 1 : 1));
        } else if (mStretchDown > 0) {
            evenShare = float(h - mFixedSum) / float(mStretchDown);
            // Whole pixels again. The last child is not enlarged to take the remainder, as it is
            // in the horizontal flow; it is moved down to the padding instead.
            extra = float((h - mContentHeight) / mStretchDown);
        }
    }

    std::vector<CGUIElement*> children = CurrentChildren();
    if (mVAlign == kAlignEnd) std::reverse(children.begin(), children.end());
    const bool fill = mVAlign == kAlignFill;
    int32_t i = 0;
    for (CGUIElement* child : children) {
        const float saved = y;
        int32_t cw = std::min(child->GetLayoutWidth(), w);
        int32_t ch = child->GetLayoutHeight();
        if (mHAlign == kAlignFill && child->IsResizable(true)) {
            cw = w - 2 * mHPad;
            x = float(left + mHPad);
        } else if (mHAlign == kAlignCenter || mHAlign == kAlignFill) {
            x = float(left + mHPad + (w - 2 * mHPad) / 2 - cw / 2);
        }
        if (mHAlign == kAlignEnd) x -= float(cw);
        if (mVAlign == kAlignEnd) y -= float(ch);
        const bool takesSpace = child->TakesUpSpace();
        const bool last = n > 1 && i == n - 1;
        // The height has to be final before the position, because the last child's y is worked out
        // from it. Without filling, extra is 0 and the height stays as it was.
        if (child->IsResizable(false)) ch = mEven && fill ? int32_t(evenShare) : int32_t(float(ch) + extra);
        if (fill && last) {
            // The last child, resizable or not, ends at the padding.
            y = float(bottom - mVPad - ch);
        } else if (!child->IsResizable(false)) {
            if (fill && n > 1 && i == 0) {
                // The first child stays at the padding.
            } else if (!takesSpace && mVAlign == kAlignEnd) {
                // Takes back the step upwards, so a child that takes up no space lies at the top
                // of the one placed before it, as in the horizontal flow.
                y = y + float(child->GetRect().bottom - child->GetRect().top) + spacing / 2 + float(mVGap);
            } else {
                y += spacing / 2;
            }
        }
        Place(this, child, x, y, cw, ch);
        if (takesSpace) {
            // Read back for the same reason as in the horizontal flow: the next child follows the
            // real edge, and one of no height adds no gap.
            const CBigRect placed = child->GetRect();
            if (mVAlign == kAlignEnd) {
                if (float(placed.bottom) != y) y = float(placed.top - mVGap);
            } else if (float(placed.bottom) != y) {
                y = float(placed.bottom + mVGap);
            }
            if (!child->IsResizable(false)) y += spacing / 2;
            ++i;
        } else {
            y = saved;
        }
        if (mHAlign == kAlignEnd) x = float(right - mHPad);
    }
}

// ---- Array ----

CGUIHorizontalArrayContainer::CGUIHorizontalArrayContainer()
    : mSelectEvent(kNumUserIOMessages), mDeselectEvent(kNumUserIOMessages) {}

CGUIHorizontalArrayContainer::CGUIHorizontalArrayContainer(int32_t count, const std::u16string_view* names,
                                                           const std::u16string_view* values)
    : CGUIHorizontalArrayContainer() {
    // Runs this class's own version, which reads the flow's attributes and then the two events.
    // The ids already hold kNumUserIOMessages at this point, from the default constructor.
    ApplyXmlAttributes(count, names, values);
}

CGUIHorizontalArrayContainer::~CGUIHorizontalArrayContainer() {
    // The receiver, the -1 and the decks must match those used when subscribing in
    // ApplyXmlAttributes.
    UnsubscribeUserIOInput(mSelectEvent, this, -1, kDefaultDecks);
    UnsubscribeUserIOInput(mDeselectEvent, this, -1, kDefaultDecks);
}

void CGUIHorizontalArrayContainer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                      const std::u16string_view* values) {
    CGUIHorizontalFlowContainer::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"select_event") {
            mSelectEvent = GetMessageIdByName(values[i]);
            SubscribeUserIOInput(mSelectEvent, this, -1, kDefaultDecks);
        } else if (names[i] == u"deselect_event") {
            mDeselectEvent = GetMessageIdByName(values[i]);
            SubscribeUserIOInput(mDeselectEvent, this, -1, kDefaultDecks);
        }
    }
}

bool CGUIHorizontalArrayContainer::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    if (id == mSelectEvent) {
        // The fraction is cut off: a value of 0.5 with 4 participants gives 2, the third child.
        // Positions are counted over the current children from 0.
        const int32_t selected = int32_t(message->GetValue() * float(mParticipatingCount));
        int32_t position = 0;
        for (CGUIElement* child : CurrentChildren()) child->SetPressed(position++ == selected);
        return true;
    }
    if (id == mDeselectEvent) {
        for (CGUIElement* child : CurrentChildren()) child->SetPressed(false);
        return true;
    }
    return false;
}

// ---- Popup flow ----

CGUIPopupFlowContainer::CGUIPopupFlowContainer(int32_t count, const std::u16string_view* names,
                                               const std::u16string_view* values) {
    // Set before the attributes are read, so that anything they say about resizing comes later.
    SetResizable(false, false);
    CGUIPopupFlowContainer::ApplyXmlAttributes(count, names, values);
}

CGUIPopupFlowContainer::~CGUIPopupFlowContainer() {
    // Has to come first: while up, the panel is registered in gScratch as the modal and pressed
    // element, and those pointers must not outlive it. It returns at once when the panel is down.
    PopDown();
    if (mPopupMessage > 0) UnsubscribeInternalMessage(mPopupMessage, this);
    if (mIsPoppedUpMessage > 0) UnsubscribeInternalMessage(mIsPoppedUpMessage, this);
}

void CGUIPopupFlowContainer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                const std::u16string_view* values) {
    CGUIVerticalFlowContainer::ApplyXmlAttributes(count, names, values);
    // Swaps one subscription for another. The old id is left first, so a repeated attribute does
    // not keep a stale subscription, and a name whose id is outside 1 to kNumMessages - 1 leaves
    // 0, which stands for no message.
    const auto bind = [this](int32_t& message, std::u16string_view name) {
        if (message > 0) UnsubscribeInternalMessage(message, this);
        message = GetMessageIdByName(name);
        if (message > 0 && message < kNumMessages)
            SubscribeInternalMessage(message, this);
        else
            message = 0;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"popup_message")
            bind(mPopupMessage, values[i]);
        else if (names[i] == u"is_popped_up_message")
            bind(mIsPoppedUpMessage, values[i]);
    }
}

bool CGUIPopupFlowContainer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (mPopupMessage > 0 && id == mPopupMessage) {
        if (p)
            PopUp();
        else
            PopDown();
        return true;
    }
    // The sender must pass the address of a live bool, which is written before this returns. A
    // query without an argument goes on to the base class.
    if (mIsPoppedUpMessage > 0 && id == mIsPoppedUpMessage && p) {
        *reinterpret_cast<bool*>(p) = mPoppedUp;
        return true;
    }
    return CGUIVerticalFlowContainer::OnMessage(id, p, q);
}

// Measures first, because centring needs the panel's size: in a window from 0 to 800, a panel 200
// wide goes to 400 - 100 = 300. The modal state is taken after the move, and a second call while
// up changes nothing.
void CGUIPopupFlowContainer::PopUp() {
    if (mPoppedUp) return;
    Relayout();
    if (gLayoutManager) {
        const CBigRect& window = gLayoutManager->GetBounds();
        const int32_t width = mRect.right - mRect.left, height = mRect.bottom - mRect.top;
        MoveTo(window.left + (window.right - window.left) / 2 - width / 2,
               window.top + (window.bottom - window.top) / 2 - height / 2);
    }
    if (gScratch) {
        gScratch->mModalElement = this;
        gScratch->mPressedElement = this;
    }
    SetPopupRect(&mRect, this);
    if (gScratch) SetWindowFocusState(false);
    mPoppedUp = true;
    Draw();
}

void CGUIPopupFlowContainer::PopDown() {
    if (!mPoppedUp) return;
    if (CGUIElement* child = mPressedChild) {
        // Cleared before the release is passed on. mPoppedUp is still true here, so a PopDown
        // reached from the child's handler would otherwise release the same child again.
        mPressedChild = nullptr;
        child->OnMouseUp(0, 0, 0);
    }
    if (gScratch) {
        gScratch->mModalElement = nullptr;
        gScratch->mPressedElement = nullptr;
    }
    SetPopupRect(nullptr, this);
    // Asked after this panel's rectangle has been withdrawn; the window gets its focus state back
    // once no popup is open.
    if (gScratch && OpenPopupCount() == 0) SetWindowFocusState(true);
    mPoppedUp = false;
    AddDirtyRect(mRect);
}

// Points the global DC and draw target at the popup layer while the base class draws, then sets
// them back. It does not look at mPoppedUp, so the callers in this class check or set that first.
void CGUIPopupFlowContainer::Draw() {
    if (!gLayoutManager || !gPopupLayerBuffer) return;
    platform::GdiDc* const saved = gCurrentDC;
    gCurrentDC = gPopupLayerBuffer->mDC;
    gDrawTarget = gPopupLayerBuffer;
    ActivatePopupClip(this);
    CGUIVerticalFlowContainer::Draw();
    ActivatePopupClip(nullptr);
    ApplyClipRegion();
    AddDirtyRect(mRect);
    // The target returns to gBackBuffer whatever it was before, while the DC gets its saved value
    // back.
    gDrawTarget = gBackBuffer;
    gCurrentDC = saved;
}

bool CGUIPopupFlowContainer::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* child = FindChildAt(x, y);
    // A result equal to this panel means that no child was found, so the press must not be passed
    // on to the panel itself.
    mPressedChild = child != this ? child : nullptr;
    if (!mPressedChild || !mPressedChild->HitTest(x, y)) {
        mPressedChild = nullptr;
        return false;
    }
    mPressedChild->OnMouseDown(x, y, modifiers);
    // The child's handler may have popped the panel down, and a closed panel must not be painted
    // onto the layer again.
    if (mPoppedUp) Draw();
    return true;
}

bool CGUIPopupFlowContainer::OnMouseDrag(int32_t x, int32_t y) {
    if (!mPressedChild) return false;
    // The pointer position is not tested: the pressed child keeps getting drags after the pointer
    // has left it.
    mPressedChild->OnMouseDrag(x, y);
    if (mPoppedUp) Draw();
    return true;
}

bool CGUIPopupFlowContainer::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* child = mPressedChild;
    if (!child) return false;
    // Cleared before the call, so that a child whose release pops the panel down does not get a
    // second release from PopDown.
    mPressedChild = nullptr;
    child->OnMouseUp(x, y, modifiers);
    if (mPoppedUp) Draw();
    return true;
}

// The answer does not depend on the key or on mPoppedUp, and the children are not asked.
bool CGUIPopupFlowContainer::OnKeyDown(uint32_t, uint16_t, const char16_t*) { return true; }

bool CGUIPopupFlowContainer::OnChar(uint32_t, uint16_t, const char16_t*) { return true; }
