/*
 * Holds children in one or more pages and does the work that layout containers share: attributes,
 * lazy measuring, attaching, drawing, hits, ticks and the task. Changes set mLayoutDirty, and the
 * next request for a layout size runs Relayout, which derived classes replace. NotifyParent and
 * SelectPage post kChildHasChanged; its return leads to UpdateLayout, which climbs to the parent
 * while sizes change and then draws. mChildren points at the current page's list, so a page switch
 * redirects CurrentChildren and what builds on it. An animated switch runs through StartAnimation,
 * StepAnimation and EndAnimation in the task.
 */
#include "gui/GUILayoutContainer.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "platform/Threads.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The page animation moves the height over this many milliseconds, whatever the distance.
constexpr int64_t kAnimationMs = 100;

// Splits a comma-separated list; an empty text gives one empty item.
std::vector<std::u16string_view> SplitCommas(std::u16string_view text) {
    // The items are views into the text, so they must not outlive it. A trailing comma gives a
    // last empty item: "1,2," splits into 1, 2 and an empty one.
    std::vector<std::u16string_view> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(u',', start);
        items.push_back(text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start));
        if (comma == std::u16string_view::npos) return items;
        start = comma + 1;
    }
}

void SetDrawColour(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

// Moves an edge toward its target by at most the step, never past it.
int32_t StepToward(int32_t from, int32_t to, int32_t step) {
    // From 10 toward 100 in steps of 30 the edge goes to 40, 70 and 100; from 90 the same step
    // stops at 100.
    if (from < to) return std::min(to, from + step);
    if (from > to) return std::max(to, from - step);
    return from;
}

std::vector<CGUIElement*> ListItems(const CLinkedContainerList& list) {
    std::vector<CGUIElement*> items;
    // A callback that returns false lets FindItem go on to the end, so this copies the whole list.
    // Callers can then add, remove or detach children while they loop over the copy.
    items.reserve(size_t(list.Count()));
    list.FindItem([&](void* item) {
        items.push_back(static_cast<CGUIElement*>(item));
        return false;
    });
    return items;
}

}  // namespace

CGUILayoutContainer::CGUILayoutContainer() {
    mIsLayoutContainer = true;
    // Visibility belongs to the container itself; attaching, detaching and the attached state are its
    // own overrides (its children attach to it).
    mForward[kForwardHide] = false;
    mForward[kForwardShow] = false;
    mForward[kForwardIsVisible] = false;
    mForward[kForwardSetVisible] = false;
    mForward[kForwardAttachToContainer] = false;
    mForward[kForwardDetachFromContainer] = false;
    mForward[kForwardIsAttached] = false;
    mResizableH = true;
    mResizableV = true;
    mHorizontal = true;
    mBackgroundColor = GetThemeColor(kRGBBackground);
    mPages.reserve(4);
    // NotifyParent and SelectPage post this message and OnMessage picks it up; without the
    // subscription a deferred relayout would never run.
    SubscribeMessage(kChildHasChanged);
}

CGUILayoutContainer::~CGUILayoutContainer() {
    // The task and the messages are stopped first, so that neither reaches the container while its
    // children are being deleted.
    CTask::Deactivate();
    for (int32_t id : mSubscribedIds) UnsubscribeInternalMessage(id, this);
    mSubscribedIds.clear();
    DeleteAllChildren();
    // The page lists go with this object; the base must not walk them afterwards.
    mChildren = &mOwnChildren;
}

void CGUILayoutContainer::DeleteAllChildren() {
    auto nextChild = [this]() -> CGUIElement* {
        // The search starts over for each child, because deleting one can change the lists. The
        // loop ends only if RemoveChild really takes the child out of the current list and the
        // pages.
        if (auto* child = static_cast<CGUIElement*>(mChildren->PeekFirst())) return child;
        for (CLinkedContainerList* page : mPages)
            if (auto* child = static_cast<CGUIElement*>(page->PeekFirst())) return child;
        return nullptr;
    };
    // Each child is taken out of every page and out of its holders' lists before it is deleted, so
    // that a child listed twice is deleted once.
    while (CGUIElement* child = nextChild()) {
        RemoveChild(child);
        DeleteGUIElement(child);
    }
}

void CGUILayoutContainer::SubscribeMessage(int32_t id) {
    // An id out of range is ignored, and an id bound to several pages is subscribed once. The
    // recorded ids are what the destructor gives back.
    if (id < 0 || id >= kNumMessages) return;
    if (std::find(mSubscribedIds.begin(), mSubscribedIds.end(), id) != mSubscribedIds.end()) return;
    SubscribeInternalMessage(id, this);
    mSubscribedIds.push_back(id);
}

void CGUILayoutContainer::SubscribeColors() {
    if (mColorsSubscribed) return;
    mColorsSubscribed = true;
    SubscribeMessage(kUpdateColors);
}

int32_t CGUILayoutContainer::ReadAlignment(std::u16string_view word) {
    // The words must match exactly, capitals included; anything else means fill. Horizontal and
    // vertical words share the values, so LEFT and TOP are the same start.
    if (word == u"LEFT" || word == u"TOP") return kAlignStart;
    if (word == u"RIGHT" || word == u"BOTTOM") return kAlignEnd;
    if (word == u"CENTER") return kAlignCenter;
    return kAlignFill;
}

std::vector<CGUIElement*> CGUILayoutContainer::CurrentChildren() { return ListItems(*mChildren); }

std::vector<CGUIElement*> CGUILayoutContainer::PageChildren(int32_t page) {
    if (page < 0 || page >= GetPageCount()) return {};
    return ListItems(*mPages[size_t(page)]);
}

// ---- Children ----

bool CGUILayoutContainer::AddChild(CGUIElement* element) {
    if (!CGUIContainer::AddChild(element)) return false;
    // A holding container stands in the element's own list of holders, which RemoveChild,
    // InsertChild and RemoveAllChildren have to keep in step with the child lists.
    element->GetHolders().PushBack(this);
    mLayoutDirty = true;
    return true;
}

void CGUILayoutContainer::RemoveChild(CGUIElement* element) {
    if (!element) return;
    if (mDragTarget == element) mDragTarget = nullptr;
    CGUIContainer::RemoveChild(element);
    for (CLinkedContainerList* page : mPages) page->Remove(element);
    element->GetHolders().Remove(this);
    mLayoutDirty = true;
}

bool CGUILayoutContainer::InsertChild(CGUIElement* element, CGUIElement* anchor) {
    const bool inserted = CGUIContainer::InsertChild(element, anchor);
    if (element) {
        // A failed insertion is taken to leave the element outside the current list: its link back
        // here goes too, unless another page still lists it.
        if (inserted)
            element->GetHolders().PushBack(this);
        else if (!IsHeldElsewhere(element))
            element->GetHolders().Remove(this);
    }
    mLayoutDirty = true;
    return inserted;
}

bool CGUILayoutContainer::IsHeldElsewhere(const CGUIElement* element) const {
    for (const CLinkedContainerList* page : mPages)
        if (page != mChildren && page->Contains(element)) return true;
    return false;
}

void CGUILayoutContainer::RemoveAllChildren() {
    auto unlink = [this](CLinkedContainerList& list) {
        // Only links are undone and no child is deleted, so the caller answers for them. The lists
        // passed in below can coincide, since the first page may be the container's own list; the
        // later pass then finds it empty.
        for (CGUIElement* child : ListItems(list)) {
            if (auto* container = dynamic_cast<CGUILayoutContainer*>(child)) container->RemoveAllChildren();
            child->GetHolders().Remove(this);
            if (mCapturedChild == child) mCapturedChild = nullptr;
            if (mDragTarget == child) mDragTarget = nullptr;
        }
        list.RemoveAll();
    };
    for (CLinkedContainerList* page : mPages) unlink(*page);
    unlink(*mChildren);
    unlink(mOwnChildren);
    // Must be redirected before mOwnedPages is cleared, as it may point at one of those lists.
    mChildren = &mOwnChildren;
    mPages.clear();
    // A page list made later may take a freed one's address, and its change count may meet the one
    // the tick's copy was taken at.
    mOwnedPages.clear();
    mTickList = nullptr;
    mBindings.clear();
    mCurrentPage = -1;
    mPageStored = false;
    mLayoutDirty = true;
}

// ---- Settings ----

void CGUILayoutContainer::SetHGap(int32_t gap) {
    mHGap = gap;
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetVGap(int32_t gap) {
    mVGap = gap;
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetHPad(int32_t pad) {
    // mHPad holds padding and border together: a pad of 6 with a border of 2 is stored as 8.
    mHPad = pad + (mBorderWidth > 0 ? mBorderWidth : 0);
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetVPad(int32_t pad) {
    mVPad = pad + (mBorderWidth > 0 ? mBorderWidth : 0);
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetPadding(int32_t h, int32_t v) {
    SetHPad(h);
    SetVPad(v);
}

void CGUILayoutContainer::SetGaps(int32_t h, int32_t v) {
    SetHGap(h);
    SetVGap(v);
}

void CGUILayoutContainer::SetBorder(uint32_t colour, int32_t width) {
    // The old border's share comes out of the padding before the new one goes in: 8 with a border
    // of 2 becomes 6, then 11 with a border of 5. The padding and border attributes can therefore
    // come in either order.
    if (mBorderWidth > 0) {
        mHPad -= mBorderWidth;
        mVPad -= mBorderWidth;
    }
    mBorderWidth = width;
    if (mBorderWidth > 0) {
        mHPad += mBorderWidth;
        mVPad += mBorderWidth;
    }
    mBorderColor = colour;
    SetRedrawFlag(true);
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetResizable(bool horizontal, bool vertical) {
    CGUIContainer::SetResizable(horizontal, vertical);
    mLayoutDirty = true;
}

void CGUILayoutContainer::SetResizableBoth(bool resizable) {
    CGUIContainer::SetResizableBoth(resizable);
    mLayoutDirty = true;
}

bool CGUILayoutContainer::IsResizable(bool horizontal) {
    // Index 0 is horizontal, 1 vertical. In content mode the base class is not asked and the
    // children decide, so a container holding only fixed elements does not stretch.
    if (!mStretchWithContent[horizontal ? 0 : 1]) return CGUIContainer::IsResizable(horizontal);
    return ContentStretches(horizontal);
}

bool CGUILayoutContainer::ContentStretches(bool horizontal) {
    // Children that take up no space do not count, and neither does a resizable container with
    // nothing stretching inside; an empty container gives false.
    for (CGUIElement* child : CurrentChildren()) {
        if (!child->TakesUpSpace() || !child->IsResizable(horizontal)) continue;
        // A stretching container counts by what it holds.
        auto* inner = dynamic_cast<CGUILayoutContainer*>(child);
        if (!inner || inner->ContentStretches(horizontal)) return true;
    }
    return false;
}

// ---- Attributes ----

void CGUILayoutContainer::ReadGradient(std::u16string_view value) {
    if (value.find(u',') != std::u16string_view::npos) {
        const std::vector<std::u16string_view> items = SplitCommas(value);
        // Colours beyond the record's capacity are ignored.
        const int32_t count = std::min<int32_t>(int32_t(items.size()), CGradientData::kMaxColors);
        // The comma guarantees at least two items. Three colours give a step of 50 and the
        // positions 0, 50 and 100.
        const float step = 100.0f / float(count - 1);
        for (int32_t j = 0; j < count; ++j) {
            mGradient.colors[j] = ParseColor(items[size_t(j)]);
            mGradient.positions[j] = j == 0 ? 0 : static_cast<int32_t>(step * float(j));
        }
        mGradient.count = count;
        // -1 marks fixed colours, which RecolorFromRows leaves alone when the profile changes; a
        // row of 0 or more is read again then.
        mGradientRow = -1;
    } else {
        mGradientRow = FindThemeGradientIndex(value);
        mGradient = GetThemeGradientByName(value);
        if (mGradientRow >= 0) SubscribeColors();
    }
    mHasBackground = true;
    mHasGradient = true;
}

void CGUILayoutContainer::ReadGradientSpacing(std::u16string_view value) {
    const std::vector<std::u16string_view> items = SplitCommas(value);
    // Positions beyond the record's capacity are ignored.
    const size_t count = std::min<size_t>(items.size(), CGradientData::kMaxColors);
    // Overwrites the positions ReadGradient computed, so gradient_spacing has to follow gradient
    // in the attribute list.
    for (size_t j = 0; j < count; ++j) mGradient.positions[j] = ParseDecimal(items[j]);
}

void CGUILayoutContainer::ReadStripe(std::u16string_view value) {
    if (value.find(u',') != std::u16string_view::npos) {
        const std::vector<std::u16string_view> items = SplitCommas(value);
        // A pattern needs both colours and both widths: a shorter list is refused as a whole.
        if (items.size() < 4) return;
        mStripe.firstColor = int32_t(ParseColor(items[0]));
        mStripe.firstWidth = ParseDecimal(items[1]);
        mStripe.secondColor = int32_t(ParseColor(items[2]));
        mStripe.secondWidth = ParseDecimal(items[3]);
        mStripeRow = -1;
    } else {
        mStripeRow = FindThemeStripeIndex(value);
        mStripe = GetThemeStripe(mStripeRow);
        if (mStripeRow >= 0) SubscribeColors();
    }
    mHasBackground = true;
    mHasStripe = true;
}

void CGUILayoutContainer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                             const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"halign") {
            SetHAlign(ReadAlignment(value));
        } else if (name == u"valign") {
            SetVAlign(ReadAlignment(value));
        } else if (name == u"hpad") {
            SetHPad(ParseDecimal(value));
        } else if (name == u"vpad") {
            SetVPad(ParseDecimal(value));
        } else if (name == u"hgap") {
            SetHGap(ParseDecimal(value));
        } else if (name == u"vgap") {
            SetVGap(ParseDecimal(value));
        } else if (name == u"background") {
            mBackgroundColor = ParseColor(value);
            mBackgroundRow = FindThemeColorIndex(value);
            if (mBackgroundRow >= 0) SubscribeColors();
            mHasBackground = true;
        } else if (name == u"stripe") {
            ReadStripe(value);
        } else if (name == u"gradient") {
            ReadGradient(value);
        } else if (name == u"gradient_spacing") {
            ReadGradientSpacing(value);
        } else if (name == u"border") {
            mBorderRow = FindThemeColorIndex(value);
            if (mBorderRow >= 0) SubscribeColors();
            // SetBorder takes colour and width together, so each of the two attributes passes the
            // other's current value through.
            SetBorder(ParseColor(value), mBorderWidth);
        } else if (name == u"borderwidth") {
            SetBorder(mBorderColor, ParseDecimal(value));
        } else if (name == u"round_radius") {
            mRoundRadius = ParseDecimal(value);
        } else if (name == u"round") {
            // For this and the following attributes that set a flag at once, being present is
            // enough; the value is not read.
            mRound = true;
        } else if (name == u"flat_on_top") {
            mFlatTop = true;
        } else if (name == u"flat_on_bottom") {
            mFlatBottom = true;
        } else if (name == u"VOSK") {
            mSquareCorners = true;
        } else if (name == u"overridechildren") {
            mOverrideChildren = true;
        } else if (name == u"overridemidi") {
            if (IsTrueAttribute(value)) {
                mForward[kForwardMidiControlAt] = true;
                mMidiAssignable = false;
            } else {
                // The container itself is the learn target.
                mForward[kForwardMidiControlAt] = false;
                mMidiAssignable = true;
                // The pointer is converted to the control base before it becomes a number, since
                // that base may lie at another address within the object and the receiver gets
                // only the number.
                const auto self = reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(this));
                BroadcastMessage(kRegisterGUIMIDIAssignableControl, self, self);
            }
        } else if (name == u"even") {
            mEven = true;
        } else if (name == u"shrinkwrap") {
            mShrinkWrap = true;
        } else if (name == u"animate") {
            mAnimate = true;
        } else if (name == u"needs_full_drawing") {
            mNeedsFullDrawing = true;
        } else if ((name == u"resizable_h" || name == u"resizable_v") && value == u"content") {
            const bool horizontal = name == u"resizable_h";
            // The resizable flag is set below as well, so GetContentWidth and GetContentHeight
            // give the natural size, while IsResizable asks the children.
            mStretchWithContent[horizontal ? 0 : 1] = true;
            if (horizontal)
                mResizableH = true;
            else
                mResizableV = true;
        }
    }
}

bool CGUILayoutContainer::AcceptsMidiMessage(int32_t kind, uint16_t) {
    return kind == kMidiNoteOn || kind == kMidiControlChange || kind == kMidiPitchBend;
}

void CGUILayoutContainer::RecolorFromRows() {
    if (mBackgroundRow >= 0) mBackgroundColor = GetThemeColor(mBackgroundRow);
    if (mBorderRow >= 0) mBorderColor = GetThemeColor(mBorderRow);
    if (mGradientRow >= 0) mGradient = GetThemeGradient(mGradientRow);
    if (mStripeRow >= 0) mStripe = GetThemeStripe(mStripeRow);
}

// ---- Measuring and placing ----

int32_t CGUILayoutContainer::GetContentWidth() {
    // There is a natural size for either orientation and mHorizontal picks one. A fixed container
    // reports at least its present size: 80 natural in a rectangle 120 wide gives 120, but 80 when
    // it is resizable or shrink-wrapped.
    const int32_t natural = mNatural[mHorizontal ? 0 : 1].width;
    if (mResizableH || mShrinkWrap || mVisibleOnly) return natural;
    return std::max(natural, mRect.right - mRect.left);
}

int32_t CGUILayoutContainer::GetContentHeight() {
    const int32_t natural = mNatural[mHorizontal ? 0 : 1].height;
    if (mResizableV || mShrinkWrap || mVisibleOnly) return natural;
    return std::max(natural, mRect.bottom - mRect.top);
}

int32_t CGUILayoutContainer::GetLayoutWidth() {
    if (mLayoutDirty) Relayout();
    return GetContentWidth();
}

int32_t CGUILayoutContainer::GetLayoutHeight() {
    if (mLayoutDirty) Relayout();
    // While animating, the parent is told the moving height, so a layout built on it shifts the
    // siblings with each step.
    if (mAnimating) return mAnimatedRect.bottom - mAnimatedRect.top;
    return GetContentHeight();
}

void CGUILayoutContainer::Relayout() {
    // The bare container measures just its padding. An override has to fill mNatural and the
    // counts itself and clear mLayoutDirty, or each size request would measure again.
    for (NaturalSize& natural : mNatural) {
        natural.width = 2 * mHPad;
        natural.height = 2 * mVPad;
    }
    mContentWidth = mNatural[0].width;
    mContentHeight = mNatural[0].height;
    mStretchAcross = 0;
    mStretchDown = 0;
    mParticipatingCount = 0;
    mLayoutDirty = false;
}

void CGUILayoutContainer::EraseOnResize(int32_t width, int32_t height) {
    const int32_t oldWidth = mRect.right - mRect.left;
    const int32_t oldHeight = mRect.bottom - mRect.top;
    // Has to run while mRect still holds the old size. The skin colour covers what was drawn
    // there; a first sizing, from 0, has nothing to erase.
    const bool changed = (oldWidth > 0 && oldWidth != width) || (oldHeight > 0 && oldHeight != height);
    if (!mDrawn || !IsAttached() || !changed) return;
    FillRectWithSkinColour(mRect);
    mDrawn = false;
}

void CGUILayoutContainer::SizeToContent() {
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    const bool widthFits = mResizableH || GetLayoutWidth() == width;
    const bool heightFits = mResizableV || GetLayoutHeight() == height;
    if (widthFits && heightFits) return;
    // A detached container that already has a size keeps it; only one still at 0 x 0 is sized
    // before it is attached.
    if (!IsAttached() && (width != 0 || height != 0)) return;
    SetSize(mResizableH ? width : GetLayoutWidth(), mResizableV ? height : GetLayoutHeight());
}

void CGUILayoutContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t oldWidth = mRect.right - mRect.left;
    const int32_t oldHeight = mRect.bottom - mRect.top;
    const bool moves = (mRect.top > 0 && mRect.top != y) || (mRect.left > 0 && mRect.left != x);
    const bool sameSize = (width < 1 || width == oldWidth) && (height < 1 || height == oldHeight);
    if (mDrawn && IsAttached() && moves && sameSize) mDrawn = false;
    // mRect goes first, because SetSize overrides such as the grid's place the children from its
    // left and top.
    mRect = CBigRect(y, y + height, x, x + width);
    SetSize(width, height);
    // A task resting while the container was not placed is asked again.
    Wake();
}

void CGUILayoutContainer::SetRect(const CBigRect& rect) {
    SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void CGUILayoutContainer::MoveTo(int32_t x, int32_t y) {
    // Taken before the base call moves the container. A resizable container shifts its children by
    // this distance and keeps its layout; a fixed one places them anew through SetSize.
    const int32_t dx = x - mRect.left;
    const int32_t dy = y - mRect.top;
    CGUIContainer::MoveTo(x, y);
    mDrawn = false;
    Wake();
    if (IsResizableAny()) {
        for (CGUIElement* child : CurrentChildren()) {
            const CBigRect r = child->GetRect();
            child->MoveTo(r.left + dx, r.top + dy);
        }
    } else {
        SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
    }
}

// ---- Attaching ----

// An animated page switch detaches the container until the animation ends; it still counts as
// attached meanwhile, so that a container sized by its content takes the new page's size before the
// animation starts from the old one.
bool CGUILayoutContainer::IsAttached() { return mAttached || mAnimating || mSwitchAnimating; }

void CGUILayoutContainer::AttachToContainer(CGUILayoutContainer* container) {
    mReattachNeeded = false;
    // The element's attach (the task is started only when it keeps running).
    CGUITaskElement::AttachToContainer(container);
    for (CGUIElement* child : CurrentChildren()) child->AttachToContainer(this);
}

void CGUILayoutContainer::DetachFromContainer(CGUILayoutContainer* container) {
    mReattachNeeded = false;
    // An animation left running would keep IsAttached true. EndAnimation may attach the container
    // again, so it has to come before the base class detaches it.
    if (mAnimating) EndAnimation();
    CGUIElement::DetachFromContainer(container);
    if (!mAttached) {
        for (CGUIElement* child : CurrentChildren()) child->DetachFromContainer(this);
    }
    mDrawn = false;
}

// ---- Drawing ----

void CGUILayoutContainer::FillStripes(const CBigRect& rect, int32_t diameter, const CBigRect* clip) {
    FillRoundedStripes(rect, uint32_t(mStripe.firstColor), uint32_t(mStripe.secondColor), mStripe.firstWidth,
                       mStripe.secondWidth, diameter, clip);
}

void CGUILayoutContainer::FillSquareCorners(const CBigRect& rect, bool striped) {
    const int32_t r = mRoundRadius;
    // Top left and bottom right are squared; the other two corners stay round. Stripes are laid
    // out from the whole rectangle and clipped to the corner, so they meet those of the face.
    const CBigRect corners[] = {CBigRect(rect.top, rect.top + r, rect.left, rect.left + r),
                                CBigRect(rect.bottom - r, rect.bottom, rect.right - r, rect.right)};
    for (const CBigRect& corner : corners) {
        if (striped)
            FillStripes(rect, 0, &corner);
        else
            FillRectForeground(&corner);
    }
}

void CGUILayoutContainer::FillFace(const CBigRect& face, const CBigRect& whole, const CBigRect& topBand,
                                   const CBigRect& bottomBand) {
    SetDrawColour(mBackgroundColor);
    const int32_t r = mRoundRadius;
    // Rounded faces take stripes or the plain colour; a gradient is used only without rounding.
    // The bands fill up the rounded corners at the top or bottom, and with both flags set the top
    // wins.
    if (mRound || mSquareCorners) {
        if (mHasStripe)
            FillStripes(face, r, nullptr);
        else
            DrawRoundRect(&face, r, r);
        if (mFlatTop)
            FillRectForeground(&topBand);
        else if (mFlatBottom)
            FillRectForeground(&bottomBand);
    } else if (mHasGradient) {
        // Gradients and stripes without rounding cover the whole rectangle, border included.
        FillGradient(mGradient, whole, nullptr);
    } else if (mHasStripe) {
        FillStripes(whole, 0, nullptr);
    } else {
        FillRectForeground(&face);
    }
    if (mSquareCorners) FillSquareCorners(face, mHasStripe);
}

void CGUILayoutContainer::DrawBackground() {
    if (!mHasBackground) return;
    const CBigRect R = mAnimating ? mAnimatedRect : mRect;
    const int32_t r = mRoundRadius;
    if (mBorderWidth < 1) {
        // The bottom band never starts above the end of the top band: with a radius of 12 in a
        // container 20 high it would start 8 down and is held to 12.
        FillFace(R, R, CBigRect(mRect.top, mRect.top + r, mRect.left, mRect.right),
                 CBigRect(std::max(mRect.bottom - r, mRect.top + r), mRect.bottom, mRect.left, mRect.right));
        return;
    }
    // The border is the face of the whole rectangle in the border colour; the background face is
    // inset by the border width.
    SetDrawColour(mBorderColor);
    if (mRound || mSquareCorners)
        DrawRoundRect(&R, r, r);
    else
        FillRectForeground(&R);
    if (mSquareCorners) FillSquareCorners(R, false);
    const CBigRect topBand(mRect.top, mRect.top + r, mRect.left, mRect.right);
    const CBigRect bottomBand(mRect.bottom - r, mRect.bottom, mRect.left, mRect.right);
    if (mFlatTop)
        FillRectForeground(&topBand);
    else if (mFlatBottom)
        FillRectForeground(&bottomBand);
    const int32_t w = mBorderWidth;
    const CBigRect I(R.top + w, R.bottom - w, R.left + w, R.right - w);
    FillFace(I, R, CBigRect(I.top, I.top + r, I.left, I.right), CBigRect(I.bottom - r, I.bottom, I.left, I.right));
}

void CGUILayoutContainer::Draw() {
    // Until the posted relayout has run, the children may stand at the places of the old layout,
    // so nothing is drawn and the redraw flag stays set.
    if (mRelayoutPosted && !mRelayoutPrepared) return;
    if (mAnimating) PushClipRect(&mAnimatedRect);
    DrawBackground();
    const std::vector<CGUIElement*> children =
        mAnimating && mCurrentPage >= 0 && mCurrentPage < GetPageCount() ? PageChildren(mCurrentPage) : CurrentChildren();
    // With a fresh background beneath them the children must draw completely. The mark holds for
    // the child's own Draw call and is taken back right after.
    const bool complete = mFullRedraw || mNeedsFullDrawing || mHasBackground;
    const bool attached = IsAttached();
    for (CGUIElement* child : children) {
        if (TakesUpSpace() && ((child->IsVisible() && child->IsAttached()) || !attached)) {
            if (complete) child->SetFullRedraw(true);
            child->Draw();
            if (complete) child->SetFullRedraw(false);
        }
        child->SetRedrawFlag(false);
    }
    if (mAnimating) PushClipRect(nullptr);
    mDrawn = true;
    SetRedrawFlag(false);
}

void CGUILayoutContainer::PaintBackgroundUnder(const CBigRect& area) {
    if (!mHasBackground) {
        // The request climbs until a container with a background paints it.
        PaintParentBackground(&area);
        return;
    }
    BeginDrawToTarget();
    uint8_t bytes[3];
    ColorToRgbBytes(mBackgroundColor, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
    SetBackgroundDrawColor(bytes[0], bytes[1], bytes[2]);
    ApplyBackgroundColor();
    CBigRect clipped;
    if (mRound && !mHasStripe) {
        if (IntersectRects(area, mRect, clipped)) FillRectForeground(&clipped);
    } else if (mHasGradient) {
        // Gradient and stripes are computed over the container's full extent and only clipped to
        // the area, so the patch matches what is around it.
        FillGradient(mGradient, mRect, &area);
    } else if (mHasStripe) {
        const CBigRect inset(mRect.top + mBorderWidth, mRect.bottom - mBorderWidth, mRect.left + mBorderWidth,
                             mRect.right - mBorderWidth);
        FillStripes(inset, 0, &area);
    } else {
        FillRectForeground(&area);
    }
    EndDrawToTarget();
    AddDirtyRect(area);
    // Children repaint their parent's background while the parent's own draw walks its children, so
    // this walk leaves the list's cursor alone. Only the children the painted area reaches are marked
    // as standing on a fresh background: a mark left on a child elsewhere made a soft-edged image
    // skip its own background at its next draw and blend onto itself.
    mChildren->FindItem([&area](void* item) {
        auto* child = static_cast<CGUIElement*>(item);
        CBigRect overlap;
        if (IntersectRects(child->mRect, area, overlap)) child->SetFullRedraw(true);
        return false;
    });
}

bool CGUILayoutContainer::TreeNeedsRedraw() {
    if (RedrawFlag()) return true;
    // A container that does not forward the question answers for itself alone. Otherwise the walk
    // below stops at the first child, at any depth, that needs a redraw.
    if (!mForward[kForwardNeedsRedraw]) return false;
    // Asked at every tick of a waveform's area: the list is walked in place, as nothing here changes it.
    return mChildren->FindItem([](void* item) {
        auto* child = static_cast<CGUIElement*>(item);
        if (child->NeedsRedraw()) return true;
        CGUILayoutContainer* container = Of(child);
        return container && container->TreeNeedsRedraw();
    }) != nullptr;
}

// ---- Layout updates ----

void CGUILayoutContainer::MarkLayoutDirty(bool dirty) {
    mLayoutDirty = dirty;
    // A full update has caught up with a posted relayout: marking it prepared lets Draw go ahead
    // and makes RunDeferredRelayout skip the work. A page switched in by SelectPage is attached
    // here, before it is measured.
    if (!mRelayoutPrepared) {
        mRelayoutPrepared = true;
        if (mReattachNeeded) AttachToContainer(nullptr);
    }
    for (CGUIElement* child : CurrentChildren())
        if (auto* container = dynamic_cast<CGUILayoutContainer*>(child)) container->MarkLayoutDirty(dirty);
}

bool CGUILayoutContainer::UpdateLayout(bool full) {
    CGUILayoutContainer* parent = GetParent();
    if (!full) {
        // Redrawing alone needs a background of its own to cover the old picture; otherwise the
        // nearest shown ancestor that has one draws instead. The result tells whether anything was
        // drawn.
        if (!mHasBackground || !IsAttached() || !IsVisible()) return parent ? parent->UpdateLayout(false) : false;
        BeginDrawToTarget();
        Draw();
        AddDirtyRect(mRect);
        EndDrawToTarget();
        return true;
    }
    bool changed = mAnimating;
    if (!mAnimating) {
        // Read before the layout is marked dirty; these getters do not measure, so they still give
        // the old size to compare with.
        const int32_t oldWidth = GetContentWidth();
        const int32_t oldHeight = GetContentHeight();
        MarkLayoutDirty(true);
        changed = GetLayoutWidth() != oldWidth || GetLayoutHeight() != oldHeight;
    }
    if (changed) {
        if (parent) {
            const CBigRect before = mRect;
            if (parent->UpdateLayout(true)) return true;
            // A parent that stands in the window's corner (the main screen) takes itself for not yet
            // placed and draws nothing. When it left this container where it was, the siblings did
            // not move either: this container draws itself, or a page switched in at the same place
            // (one side panel for another) would show over what the old page left.
            if (mRect.Differs(before) || !parent->IsAttached() || !parent->IsVisible()) return false;
        } else if (auto* holder = static_cast<CGUILayoutContainer*>(GetHolders().PeekFirst())) {
            // A container without a parent reaches the first one that lists it. That result is not
            // used: this container goes on to place and draw itself.
            holder->UpdateLayout(true);
        }
    }
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    if (width <= 0 || height <= 0 || !IsAttached()) return false;
    // Runs even with the size unchanged, since SetSize is what puts the children in their new
    // places.
    SetSize(width, height);
    if (!IsAttached() || !IsVisible() || (parent && (mRect.top == 0 || mRect.left == 0))) return false;
    // Skin colour and parent background come first, because a container without a background of
    // its own would otherwise draw over its old picture.
    FillRectWithSkinColour(mRect);
    BeginDrawToTarget();
    PaintParentBackground(nullptr);
    Draw();
    AddDirtyRect(mRect);
    EndDrawToTarget();
    return true;
}

void CGUILayoutContainer::NotifyParent(bool flag) {
    // The posted message stays on the GUI thread that posts it, and its receivers only compare the
    // container's address with their own.
    if (mRelayoutPosted) return;
    // Further changes before the message returns are folded into this one relayout.
    mRelayoutPosted = true;
    mRelayoutPrepared = false;
    PostBusMessage(kChildHasChanged, flag ? 1 : 0, reinterpret_cast<intptr_t>(this));
}

void CGUILayoutContainer::RunDeferredRelayout() {
    const bool prepared = mRelayoutPrepared;
    // Cleared before the update, so that Draw is not held back by the flags and a change during
    // the update can post again.
    mRelayoutPosted = false;
    mRelayoutPrepared = false;
    if (prepared) return;
    if (mReattachNeeded) AttachToContainer(nullptr);
    UpdateLayout(true);
}

// ---- Hits and drops ----

CGUIElement* CGUILayoutContainer::ElementAt(int32_t x, int32_t y) {
    if (mOverrideChildren) return this;
    return FindChildAt(x, y);
}

CGUIElement* CGUILayoutContainer::ElementAtDeep(int32_t x, int32_t y) {
    if (mOverrideChildren) return this;
    for (CGUIElement* child : CurrentChildren()) {
        if (!child->HitTest(x, y) || !child->IsVisible()) continue;
        // A container's answer is final, even null: the search does not go on to children later in
        // the list.
        if (auto* container = dynamic_cast<CGUILayoutContainer*>(child)) return container->ElementAtDeep(x, y);
        CGUIElement* found = child->ElementAt(x, y);
        return found ? found : child;
    }
    return nullptr;
}

bool CGUILayoutContainer::CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    // Uses the same three tests as DropTargetAt, so a drop accepted here leads to the same first
    // child there.
    for (CGUIElement* child : CurrentChildren())
        if (child->DropHitTest(x, y) && child->IsVisible() && child->CanAcceptDrop(payload, x, y)) return true;
    return false;
}

CGUIElement* CGUILayoutContainer::DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) {
    for (CGUIElement* child : CurrentChildren())
        if (child->DropHitTest(x, y) && child->IsVisible() && child->CanAcceptDrop(payload, x, y))
            return child->DropTargetAt(x, y, payload);
    return nullptr;
}

bool CGUILayoutContainer::TickChildren() {
    if (mAnimating) return false;
    // A call from within a child's tick takes the children straight from the list and leaves the
    // copy, which the outer walk is going through, untouched.
    if (mTicking) {
        for (CGUIElement* child : CurrentChildren()) child->Tick();
        return false;
    }
    mTicking = true;
    // The copy holds the children that did not rest at the last walk. It is taken afresh from the
    // list when the list changed since, and when the walk ticks every element again.
    const bool all = TickWalkTakesAll();
    if (mTickList != mChildren || mTickListChanges != mChildren->ChangeCount() || (all && mTickChildrenLeftOut)) {
        mTickChildren.clear();
        mChildren->FindItem([this](void* item) {
            mTickChildren.push_back(static_cast<CGUIElement*>(item));
            return false;
        });
        mTickList = mChildren;
        mTickListChanges = mChildren->ChangeCount();
        mTickChildrenLeftOut = false;
    }
    // Children that do not rest are moved to the front in place: when B of A, B, C rests, C moves
    // to index 1 and the copy shrinks to 2. The result is true when no child is left working.
    size_t kept = 0;
    for (size_t i = 0; i < mTickChildren.size(); ++i) {
        CGUIElement* child = mTickChildren[i];
        if (!TickChild(child)) mTickChildren[kept++] = child;
    }
    if (kept < mTickChildren.size()) {
        mTickChildren.resize(kept);
        mTickChildrenLeftOut = true;
    }
    mTicking = false;
    return kept == 0;
}

// ---- Task ----

float CGUILayoutContainer::GetUrgency(uint32_t now) {
    // The redraw flag, the visible flag and the start of an animation wake the task.
    if (!(mVisible && RedrawFlag()) && !mAnimating) return kRestingUrgency;
    // Not placed yet (a top or left edge of 0): placing it wakes the task. Rows of panels never
    // laid out would otherwise be asked at every frame for nothing.
    if (mRect.top == 0 || mRect.left == 0) return kRestingUrgency;
    // 250 ms since the last run give 0.24. The unsigned difference stays right when the
    // millisecond clock wraps.
    const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
    return static_cast<float>(since) / 1000.0f - 0.01f;
}

void CGUILayoutContainer::Run() {
    // A step returns before mLastRunTime is set, so the urgency goes on rising for as long as the
    // animation lasts.
    if (mAnimating) {
        StepAnimation();
        return;
    }
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    if ((IsVisible() && IsAttached()) || mAnimating) {
        AddDirtyRect(mRect);
        BeginDrawToTarget();
        Draw();
        EndDrawToTarget();
        SetRedrawFlag(false);
    }
    // Without mKeepRunning the task ends after this run. Activate refuses to start it for such a
    // container, which is why StartAnimation goes to CTask directly.
    if (!mKeepRunning) CTask::Deactivate();
}

bool CGUILayoutContainer::Activate() {
    if (!mKeepRunning || IsActive()) return false;
    return CTask::Activate();
}

// ---- Messages ----

bool CGUILayoutContainer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kChildHasChanged) {
        // The message reaches the other subscribed containers too; the address tells whose
        // relayout it is.
        if (q == reinterpret_cast<intptr_t>(this)) RunDeferredRelayout();
        return true;
    }
    if (id == kUpdateColors) {
        RecolorFromRows();
        return false;
    }
    switch (id) {
        // Tab and mode messages select their own page whatever their argument.
        case kAbsoluteModeA:
        case kRelativeModeA:
        case kAbsoluteModeB:
        case kRelativeModeB:
        case kPlaybackTab:
        case kLibraryTab:
        case kDisplayTab:
            SelectPageForMessage(id, true, 0);
            break;
        default:
            SelectPageForMessage(id, p != 0, 0);
            // A message with 0 as its argument looks for the page bound to kDefaultAction instead
            // of its own.
            break;
    }
    return false;
}

void CGUILayoutContainer::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_property != mUserIOProperty) return;
    SelectPageForMessage(message->GetInt(), true, message->deck_id);
}

// ---- Pages ----

void CGUILayoutContainer::OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                                            const std::u16string_view* values) {
    if (name != u"ACTION") return;
    // Pages are counted when their element ends, so this is the index the new page will get.
    // Bindings can use it before the page is stored.
    const int32_t page = GetPageCount();
    if (page > 0) {
        // Later pages start with an empty list; the first takes the children the container has.
        mOwnedPages.push_back(std::make_unique<CLinkedContainerList>());
        mChildren = mOwnedPages.back().get();
        mPageStored = false;
        WakeTicks();
    }
    bool hasOutput = false;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"id") {
            // One page may answer to several messages; each gets its own binding, with deck 0 as
            // OnMessage asks for.
            for (std::u16string_view message : SplitCommas(values[i])) {
                const int32_t id = GetMessageIdByName(message);
                mBindings.push_back(Binding{id, page, 0, 0});
                SubscribeMessage(id);
            }
        } else if (names[i] == u"userio_output") {
            hasOutput = true;
        }
    }
    if (!hasOutput) return;
    // Comes before the states are read, because their bindings use mDeckId and mUserIOProperty,
    // wherever state stands among the attributes.
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] != u"state") continue;
        const int32_t state = values[i] == u"off" ? 0 : values[i] == u"on" ? 1 : ParseDecimal(values[i]);
        // Output states are the small numbers of a switch: anything else binds nothing.
        if (state >= 0 && state <= 9) mBindings.push_back(Binding{state, page, mDeckId, mUserIOProperty});
    }
}

void CGUILayoutContainer::OnXmlChildElementEnd(std::u16string_view name) {
    if (name != u"ACTION" || mPageStored) return;
    mPages.push_back(mChildren);
    mPageStored = true;
    // While the layout is read, the page stored last is the current one.
    mCurrentPage = GetPageCount() - 1;
    mLayoutDirty = true;
}

void CGUILayoutContainer::SelectPage(int32_t index) {
    if (index < 0 || index >= GetPageCount() || index == mCurrentPage) return;
    bool detached = false;
    if (IsAttached() && !mAnimating && !mReattachNeeded) {
        // Detached before mChildren changes, because DetachFromContainer walks the current list
        // and the old page's children are the ones to let go.
        DetachFromContainer(nullptr);
        detached = true;
    }
    mChildren = mPages[size_t(index)];
    mCurrentPage = index;
    // The page's children were not walked while another page showed.
    WakeTicks();
    mLayoutDirty = true;
    // The new page is attached later, by MarkLayoutDirty or RunDeferredRelayout; for an animated
    // switch by message EndAnimation does it.
    if (detached && !mAnimate) mReattachNeeded = true;
    if (!mRelayoutPosted) {
        mRelayoutPosted = true;
        mRelayoutPrepared = false;
        PostBusMessage(kChildHasChanged, 1, reinterpret_cast<intptr_t>(this));
    }
}

int32_t CGUILayoutContainer::SelectPageForMessage(int32_t value, bool byId, int32_t deck) {
    if (mBindings.empty()) return kDefaultAction;
    // The first fitting binding wins, and a deck of -1 in a binding fits any deck. The result is
    // kDefaultAction without bindings and kUnknown when none fits; both leave the page as it is.
    const int32_t wanted = byId ? value : int32_t(kDefaultAction);
    const auto found = std::find_if(mBindings.begin(), mBindings.end(), [&](const Binding& binding) {
        return binding.value == wanted && (binding.deck == deck || binding.deck == -1);
    });
    if (found == mBindings.end()) return kUnknown;
    const Binding binding = *found;

    CBigRect start = mRect;
    if (mAnimate && IsAttached()) {
        if (mAnimating) {
            // A switch during a running animation starts from where the edges stand now, so the
            // container does not jump. It is read before EndAnimation, which moves mAnimatedRect
            // to the old target.
            start = mAnimatedRect;
            EndAnimation();
        }
        mSwitchAnimating = true;
    }
    const int32_t old = mCurrentPage;
    SelectPage(binding.page);
    if (mAnimate && mSwitchAnimating) {
        Relayout();
        if (mParticipatingCount == 0) {
            // An empty page: the old one stays drawn while the height changes.
            mCurrentPage = old;
            // Draw takes the children from mCurrentPage while animating, though mChildren already
            // names the empty page; EndAnimation then makes the pending page current.
            mPendingPage = binding.page;
        } else {
            mPendingPage = -1;
        }
        StartAnimation(start);
    }
    return binding.value;
}

int32_t CGUILayoutContainer::GetPageMessage() {
    for (const Binding& binding : mBindings)
        if (binding.page == mCurrentPage) return binding.value;
    return kUnknown;
}

void CGUILayoutContainer::StartAnimation(const CBigRect& start) {
    mAnimating = true;
    mAnimatedRect = start;
    mTargetRect = mRect;
    if (!IsActive()) CTask::Activate();
    Wake();
    // The edge with the longer way sets the pace: with the top still and the bottom going from 300
    // to 500 it is 200.
    mAnimationDistance = std::max(std::abs(start.top - mTargetRect.top), std::abs(start.bottom - mTargetRect.bottom));
    SetRedrawFlag(false);
    UpdateLayout(true);
    // Started after the first layout, so the time that takes does not shorten the animation.
    mAnimationStart = platform::MillisecondClock();
}

void CGUILayoutContainer::StepAnimation() {
    // The animation moves only the top and bottom; it is over once both have arrived.
    if (mAnimatedRect.top == mTargetRect.top && mAnimatedRect.bottom == mTargetRect.bottom) {
        EndAnimation();
        return;
    }
    if (mAnimationDistance <= 0) {
        mAnimatedRect = mTargetRect;
        return;
    }
    const int64_t elapsed = int64_t(uint32_t(platform::MillisecondClock() - mAnimationStart));
    const int64_t remaining = std::max(std::abs(int64_t(mAnimatedRect.top) - mTargetRect.top),
                                       std::abs(int64_t(mAnimatedRect.bottom) - mTargetRect.bottom));
    // The way due by now less the way already gone, which is distance minus remaining. With a
    // distance of 200, 50 ms elapsed and 140 remaining, 100 is due and 60 done, so the step is 40;
    // from 100 ms on the step covers all that remains.
    const int64_t step = elapsed * mAnimationDistance / kAnimationMs - mAnimationDistance + remaining;
    const int32_t clamped = int32_t(std::clamp<int64_t>(step, 0, remaining));
    mAnimatedRect.top = StepToward(mAnimatedRect.top, mTargetRect.top, clamped);
    mAnimatedRect.bottom = StepToward(mAnimatedRect.bottom, mTargetRect.bottom, clamped);
    UpdateLayout(true);
}

void CGUILayoutContainer::EndAnimation() {
    mAnimatedRect = mTargetRect;
    if (mPendingPage != -1) {
        mCurrentPage = mPendingPage;
        mPendingPage = -1;
    }
    // Remembered, then cleared before attaching, so that IsAttached speaks for mAttached alone
    // again. Attaching reaches the children of the page SelectPage switched in.
    const bool reattach = mSwitchAnimating;
    mAnimating = false;
    mSwitchAnimating = false;
    if (reattach) AttachToContainer(nullptr);
}
