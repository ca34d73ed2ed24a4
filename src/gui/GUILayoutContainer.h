// CGUILayoutContainer: the base of every container that arranges its children (the flows, the grid,
// the deck target and the panels built on them). It owns its children (of every page) and adds to
// the plain container: padding, gaps and alignment codes; a measured natural size behind a dirty
// flag; a background (plain colour, linear gradient or stripes) with an optional border and rounded,
// flat or squared corners, recoloured on kUpdateColors when it names theme rows; pages of children
// declared by `ACTION` child descriptions and switched by bound messages or UserIO output values,
// with an optional 100 ms animation of the height; and the deferred relayout: a change of layout
// posts one kChildHasChanged to the container itself, and the relayout runs when it arrives.
// Where each child goes is the subclass's Relayout (measuring) and SetSize (placing).
//
// The container is also a task of the GUI scheduler: it enters the scheduler only to step a page
// animation (the deck target keeps it there), and a run redraws it when it asked for a redraw.
//
// GUI thread only; no lock is taken.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIContainer.h"
#include "gui/ThemeData.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CGUILayoutContainer : public CGUIContainer, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // Alignment codes.
    static constexpr int32_t kAlignStart = 0;  // left or top
    static constexpr int32_t kAlignEnd = 1;    // right or bottom
    static constexpr int32_t kAlignCenter = 2;
    static constexpr int32_t kAlignFill = 3;

    // A page binding: the message id (or UserIO output state) to match, the page, the deck to match
    // (-1 any) and the UserIO property.
    struct Binding {
        int32_t value;
        int32_t page;
        int32_t deck;
        int32_t property;
    };

    // Resizable both ways, background colour row 0 of the current profile; subscribes to
    // kChildHasChanged. Not MIDI-assignable.
    CGUILayoutContainer();
    // Leaves the scheduler and every message it subscribed, then deletes the children of every page.
    ~CGUILayoutContainer() override;

    // "LEFT" and "TOP" 0, "RIGHT" and "BOTTOM" 1, "CENTER" 2, any other word 3 (fill).
    static int32_t ReadAlignment(std::u16string_view word);

    // Unlinks every child of every page and of the current list (layout-container children are
    // emptied the same way) without deleting any; drops the pages and bindings (subscriptions stay).
    virtual void RemoveAllChildren();
    virtual void SetHAlign(int32_t align) { mHAlign = align; }
    virtual void SetVAlign(int32_t align) { mVAlign = align; }
    virtual void SetHGap(int32_t gap);
    virtual void SetVGap(int32_t gap);
    // The stored padding includes the border width.
    virtual void SetHPad(int32_t pad);
    virtual void SetVPad(int32_t pad);
    virtual void SetPadding(int32_t h, int32_t v);
    virtual void SetGaps(int32_t h, int32_t v);
    virtual void SetEven(bool even) { mEven = even; }
    virtual void SetShrinkWrap(bool shrinkWrap) { mShrinkWrap = shrinkWrap; }
    virtual void SetVisibleOnly(bool visibleOnly) { mVisibleOnly = visibleOnly; }
    virtual bool IsVisibleOnly() { return mVisibleOnly; }
    // Sets the dirty flag; the first call after a posted relayout prepares it (and attaches again a
    // container that a page switch left detached). Then the same for every layout-container child.
    virtual void MarkLayoutDirty(bool dirty);
    // Not full: redraws the nearest container with a background. Full: measures again and, when the
    // size changed, has the parent lay out instead (and draws itself when the parent drew nothing
    // but left it in place); else places the children and redraws. True when the container drew
    // itself.
    virtual bool UpdateLayout(bool full);
    // The deepest element under the point (layout-container children answer with their own).
    virtual CGUIElement* ElementAtDeep(int32_t x, int32_t y);
    // Measures the children into the natural size, stretch counts and participating count. The base
    // measures no children: its natural size is its padding.
    virtual void Relayout();
    // The natural size; the current one when larger, unless resizable, shrink-wrapped or visible-only.
    virtual int32_t GetContentWidth();
    virtual int32_t GetContentHeight();
    virtual void DrawBackground();

    // The container's own redraw request, or a child's (of the current list) that needs one.
    bool TreeNeedsRedraw();
    // The element as a layout container, or null.
    static CGUILayoutContainer* Of(CGUIElement* element) {
        return element && element->mIsLayoutContainer ? static_cast<CGUILayoutContainer*>(element) : nullptr;
    }
    // Repaints the background under the rectangle; without a background the request goes up.
    void PaintBackgroundUnder(const CBigRect& area);
    bool HoldsChild(const CGUIElement* element) const { return HasChild(element); }
    // Replaces the border; the paddings keep their own part and carry the new width.
    void SetBorder(uint32_t colour, int32_t width);

    // Pages.
    void SelectPage(int32_t index);
    // The first binding matching the value (byId) or kDefaultAction (not byId) and the deck selects
    // its page. kDefaultAction when there are no bindings; else the bound value, kUnknown for none.
    int32_t SelectPageForMessage(int32_t value, bool byId, int32_t deck);
    // The value of the first binding of the current page; kUnknown when none.
    int32_t GetPageMessage();
    int32_t GetPageCount() const { return static_cast<int32_t>(mPages.size()); }
    int32_t GetCurrentPage() const { return mCurrentPage; }
    // The children of a page in list order (empty outside the pages).
    std::vector<CGUIElement*> PageChildren(int32_t page);
    const std::vector<Binding>& GetBindings() const { return mBindings; }
    bool IsAnimating() const { return mAnimating; }
    const CBigRect& GetAnimatedRect() const { return mAnimatedRect; }
    int32_t GetParticipatingCount() const { return mParticipatingCount; }
    bool IsLayoutDirty() const { return mLayoutDirty; }
    bool IsRelayoutPosted() const { return mRelayoutPosted; }

    // CGUIElement and CGUIContainer.
    bool AddChild(CGUIElement* element) override;
    // Also from every page; clears the drag target when it was the element.
    void RemoveChild(CGUIElement* element) override;
    bool InsertChild(CGUIElement* element, CGUIElement* anchor) override;
    void AttachToContainer(CGUILayoutContainer* container) override;
    void DetachFromContainer(CGUILayoutContainer* container) override;
    void Draw() override;
    bool TickChildren() override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    CGUIElement* ElementAt(int32_t x, int32_t y) override;
    CGUIElement* DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) override;
    bool NeedsRedraw() override { return RedrawFlag(); }
    // Attached, or in an animated page switch.
    bool IsAttached() override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetRect(const CBigRect& rect) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetResizable(bool horizontal, bool vertical) override;
    void SetResizableBoth(bool resizable) override;
    // A container whose `resizable_h` or `resizable_v` is "content" stretches that way only while
    // something it shows would: a shown child that stretches, through shown containers that do.
    bool IsResizable(bool horizontal) override;
    // True when no child took part in the last measuring.
    bool LayoutQuery() override { return mParticipatingCount == 0; }
    // Posts kChildHasChanged (flag, this) once until it is handled; passes nothing on.
    void NotifyParent(bool flag) override;
    // `ACTION` declares a page; other names are ignored.
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override;
    void OnXmlChildElementEnd(std::u16string_view name) override;
    // The element's attributes, then the container's: halign, valign, hpad, vpad, hgap, vgap,
    // background, stripe, gradient, gradient_spacing, border, borderwidth, round_radius, round,
    // flat_on_top, flat_on_bottom, VOSK, overridechildren, overridemidi, even, shrinkwrap, animate,
    // needs_full_drawing, and "content" as the value of resizable_h or resizable_v.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Notes, control changes and pitch bends, under any modifiers.
    bool AcceptsMidiMessage(int32_t kind, uint16_t modifiers) override;

    // CTask: due while a shown container needs a redraw or an animation runs, else resting until its
    // redraw or visible flag is raised or an animation starts; while not placed (a top or left edge
    // of 0) it rests until SetBounds, SetRect or MoveTo places it. A run steps the animation or
    // redraws, then leaves the scheduler unless the task keeps running.
    float GetUrgency(uint32_t now) override;
    void Run() override;
    // Enters the scheduler only when the task keeps running.
    bool Activate() override;

    // kChildHasChanged (true; runs the deferred relayout when it is this container's), kUpdateColors
    // (recolours; false), any other subscribed message selects a page (false).
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Selects the page bound to the value's integer when the property is the container's.
    void OnOutputValue(UserIO_MessageData* message) override;

    // The fields (GUI thread).
    int32_t mHGap = 0;
    int32_t mVGap = 0;
    int32_t mHPad = 0;
    int32_t mVPad = 0;
    int32_t mHAlign = 0;
    int32_t mVAlign = 0;
    // Arranges along x: the content size reads the horizontal natural pair.
    bool mHorizontal = true;
    uint32_t mBackgroundColor = 0;
    uint32_t mBorderColor = 0;
    int32_t mBackgroundRow = -1;
    int32_t mBorderRow = -1;
    CGradientData mGradient;
    int32_t mGradientRow = -1;
    int32_t mStripeRow = -1;
    int32_t mBorderWidth = 0;
    int32_t mRoundRadius = 4;
    bool mHasBackground = false;
    bool mHasGradient = false;
    bool mRound = false;
    bool mFlatTop = false;
    bool mFlatBottom = false;
    bool mHasStripe = false;
    bool mSquareCorners = false;
    CStripeData mStripe;
    bool mNeedsFullDrawing = false;
    bool mEven = false;
    bool mShrinkWrap = false;
    // Stretches along x (0) and y (1) only with its content.
    bool mStretchWithContent[2] = {false, false};
    bool mVisibleOnly = false;
    bool mOverrideChildren = false;
    bool mAnimate = false;
    // The task stays in the scheduler after each run (the deck target).
    bool mKeepRunning = false;
    bool mDrawn = false;

protected:
    // The natural size of the horizontal (0) and vertical (1) arrangers.
    struct NaturalSize {
        int32_t width = 0;
        int32_t height = 0;
    };
    NaturalSize mNatural[2];
    int32_t mStretchAcross = 0;
    int32_t mStretchDown = 0;
    int32_t mParticipatingCount = 0;
    int32_t mContentWidth = 0;
    int32_t mContentHeight = 0;
    int32_t mFixedSum = 0;
    bool mLayoutDirty = false;

    // The children of the current list, in order (walks that call into children use a copy, so that
    // the list's shared cursor is never walked twice at once).
    std::vector<CGUIElement*> CurrentChildren();
    // Whether a child that takes room stretches that way, through the containers that stretch.
    bool ContentStretches(bool horizontal);
    // The copy the frame tick walks, kept from tick to tick so that a tick at rest neither allocates
    // nor walks the list: it is taken again when the current list is another one or has changed
    // since (the list and its change count at the copy), and when a walk that ticks every element
    // finds children left out of it. The children that rest are left out of it as they rest. A tick
    // that reaches the container again while it walks makes a copy of its own.
    std::vector<CGUIElement*> mTickChildren;
    bool mTickChildrenLeftOut = false;
    const CLinkedContainerList* mTickList = nullptr;
    uint32_t mTickListChanges = 0;
    bool mTicking = false;
    // Fills the rectangle with the profile's background and marks the container not drawn, when it is
    // drawn, attached and a size above 0 changes (the flows' SetSize).
    void EraseOnResize(int32_t width, int32_t height);
    // Sizes the container to its content unless it is resizable (or already of that size), or is
    // detached while already sized (the flows' Relayout).
    void SizeToContent();

private:
    void SubscribeMessage(int32_t id);
    void SubscribeColors();
    void RecolorFromRows();
    void ReadGradient(std::u16string_view value);
    void ReadGradientSpacing(std::u16string_view value);
    void ReadStripe(std::u16string_view value);
    // The stripes over the rectangle (ellipse size as given), clipped when a clip is given.
    void FillStripes(const CBigRect& rect, int32_t diameter, const CBigRect* clip);
    void FillSquareCorners(const CBigRect& rect, bool striped);
    // The background face (inside the border, or the whole rectangle without one) in the background
    // colour, with its flat top or bottom band and its square corners.
    void FillFace(const CBigRect& face, const CBigRect& whole, const CBigRect& topBand, const CBigRect& bottomBand);
    void DeleteAllChildren();
    // Whether a page other than the current list holds the element.
    bool IsHeldElsewhere(const CGUIElement* element) const;
    void StartAnimation(const CBigRect& start);
    void StepAnimation();
    void EndAnimation();
    // The deferred relayout, when its posted message arrives.
    void RunDeferredRelayout();

    // The page lists; page 0's is the container's own list. Lists made for later pages are owned.
    std::vector<CLinkedContainerList*> mPages;
    std::vector<std::unique_ptr<CLinkedContainerList>> mOwnedPages;
    std::vector<Binding> mBindings;
    std::vector<int32_t> mSubscribedIds;
    bool mColorsSubscribed = false;
    bool mPageStored = false;
    int32_t mCurrentPage = -1;

    bool mAnimating = false;
    CBigRect mAnimatedRect;
    CBigRect mTargetRect;
    uint32_t mAnimationStart = 0;
    int32_t mAnimationDistance = 0;
    bool mSwitchAnimating = false;
    int32_t mPendingPage = -1;

    bool mRelayoutPosted = false;
    bool mRelayoutPrepared = false;
    bool mReattachNeeded = false;
};
