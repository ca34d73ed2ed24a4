/*
 * Builds a two-row grid of title bar and body and steers everything added later into one of the
 * two. OnXmlChildElement sets the mInsideTitle switch and AddChild reads it, so the order of the
 * layout's elements decides where a child lands. The layout setters are redirected to the body,
 * which is why the constructor writes the grid's own gaps, paddings and alignment straight into
 * the fields.
 */
#include "gui/panels/GUIOptionPanel.h"

#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"

CGUIOptionPanel::CGUIOptionPanel(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    SetGrid(2, 1);
    // The panel's own arrangement; its setters arrange the body, which does not exist yet.
    mHGap = mVGap = 0;
    mHPad = mVPad = 0;
    mHAlign = mVAlign = kAlignFill;
    mBackgroundColor = 0;
    mRound = true;
    // Showing and hiding the panel leaves its title bar and body as they are.
    mForward[kForwardHide] = false;
    mForward[kForwardShow] = false;
    mForward[kForwardIsVisible] = false;
    mForward[kForwardSetVisible] = false;

    // Runs before the title bar exists, so a `title` colour is only stored here; the bar copies it
    // when it is made below.
    ApplyXmlAttributes(count, names, values);

    mTitleBar = new CGUIHorizontalFlowContainer();
    mTitleBar->SetHAlign(kAlignFill);
    mTitleBar->SetVAlign(kAlignFill);
    mTitleBar->mBackgroundColor = mTitleColor;
    mTitleBar->SetResizable(true, false);
    mBody = new CGUIVerticalFlowContainer(kAlignFill, kAlignStart);
    mBody->SetGaps(8, 8);
    mBody->SetPadding(8, 8);
    // The base version is named because the panel's own AddChild would put both parts into the
    // body. The title bar goes in first to take the upper row.
    CGUIGridContainer::AddChild(mTitleBar);
    CGUIGridContainer::AddChild(mBody);
}

CGUIOptionPanel::~CGUIOptionPanel() { mLastTitleElement = nullptr; }

void CGUIOptionPanel::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"background") {
            mBackgroundColor = ParseColor(values[i]);
            mHasBackground = true;
        } else if (names[i] == u"title") {
            mTitleColor = ParseColor(values[i]);
            if (mTitleBar) mTitleBar->mBackgroundColor = mTitleColor;
        }
    }
}

// The switch holds until the next TITLE or BODY: children before any TITLE go to the body, and the
// end of TITLE alone does not switch back. The attributes of BODY are not read.
void CGUIOptionPanel::OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    if (name == u"TITLE") {
        mInsideTitle = true;
        mTitleBar->ApplyXmlAttributes(count, names, values);
    } else if (name == u"BODY") {
        mInsideTitle = false;
    }
}

bool CGUIOptionPanel::AddChild(CGUIElement* element) {
    if (!mInsideTitle) return mBody->AddChild(element);
    if (!mTitleBar->AddChild(element)) return false;
    mLastTitleElement = element;
    return true;
}

void CGUIOptionPanel::RemoveAllChildren() {
    mTitleBar->RemoveAllChildren();
    mBody->RemoveAllChildren();
    // The pointer is borrowed, so it must not outlast the removed element. The mInsideTitle switch
    // stays, and later children go where it last pointed.
    mLastTitleElement = nullptr;
    mLayoutDirty = true;
}

void CGUIOptionPanel::Draw() {
    if (mLayoutDirty) SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
    DrawBackground();
    if (mTitleColor != 0) {
        const int32_t titleBottom = mTitleBar->GetRect().bottom;
        // Two fills leave the top right corner free for the rounding. With top 100, title bottom
        // 130, right edge 200 and radius 8, this one covers 104 to 130 at full width and the next
        // covers 100 to 130 up to 192, so the corner from 192 to 200 keeps the background down to
        // 104.
        FillRectWithColour(CBigRect(mRect.top + mRoundRadius / 2, titleBottom, mRect.left, mRect.right), mTitleColor);
        if (mRound)
            FillRectWithColour(CBigRect(mRect.top, titleBottom, mRect.left, mRect.right - mRoundRadius), mTitleColor);
        FillRectWithColour(CBigRect(titleBottom, titleBottom + 1, mRect.left, mRect.right), 0x000000);
    }
    const bool attached = IsAttached();
    for (CGUIElement* child : CurrentChildren()) {
        // A panel that is not attached draws its children whatever their state. The flag below is
        // cleared for skipped children too.
        if ((child->IsVisible() && child->IsAttached()) || !attached) child->Draw();
        child->SetRedrawFlag(false);
    }
    SetRedrawFlag(false);
}

// These setters all need mBody, so none may be called before the constructor has made it.
void CGUIOptionPanel::SetHAlign(int32_t align) { mBody->SetHAlign(align); }
void CGUIOptionPanel::SetVAlign(int32_t align) { mBody->SetVAlign(align); }
void CGUIOptionPanel::SetHGap(int32_t gap) { mBody->SetHGap(gap); }
void CGUIOptionPanel::SetVGap(int32_t gap) { mBody->SetVGap(gap); }
void CGUIOptionPanel::SetHPad(int32_t pad) { mBody->SetHPad(pad); }
void CGUIOptionPanel::SetVPad(int32_t pad) { mBody->SetVPad(pad); }
void CGUIOptionPanel::SetPadding(int32_t h, int32_t v) { mBody->SetPadding(h, v); }
void CGUIOptionPanel::SetGaps(int32_t h, int32_t v) { mBody->SetGaps(h, v); }
