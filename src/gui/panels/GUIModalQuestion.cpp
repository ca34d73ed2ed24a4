/*
 * Runs a modal Yes/No box from opening to answer. ShowCentred works out the place, lets the
 * subclass's Open arrange the box, shows the popup and claims the shared modal and pressed
 * pointers in gScratch before it takes the focus. The mouse and key handlers do nothing while the
 * popup is hidden; otherwise they end in Answer, which gives all of that back and broadcasts the
 * result. Hiding an open box through SetVisible closes it without any answer message.
 */
#include "gui/panels/GUIModalQuestion.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"

namespace {

std::unique_ptr<CGUIButton> MakeButton(const char16_t* off, const char16_t* on, const char16_t* background) {
    auto button = std::make_unique<CGUIButton>(off, on, nullptr, background);
    // Lit while pressed.
    button->SetMomentary(true);
    return button;
}

// Clears both pointers without asking whose they are, so a caller that may not be the modal
// element has to check first, as the destructor does.
void ClearModal() {
    if (!gScratch) return;
    gScratch->mModalElement = nullptr;
    gScratch->mPressedElement = nullptr;
}

}  // namespace

CGUIModalQuestion::CGUIModalQuestion(int32_t width, int32_t height, const char16_t* yesOff, const char16_t* yesOn,
                                     const char16_t* noOff, const char16_t* noOn, const char16_t* buttonBackground)
    : mNoButton(MakeButton(noOff, noOn, buttonBackground)),
      mYesButton(MakeButton(yesOff, yesOn, buttonBackground)),
      mYesMessage(kUnknown),
      mNoMessage(kUnknown) {
    mPopup.SetContent(this);
    // CBigRect takes top, bottom, left, right. Until the first opening this rectangle just carries
    // the size, which ShowCentred reads back.
    mRect = CBigRect(0, height, 0, width);
    // Hidden while closed, so that the keyboard focus never rests on it then.
    SetVisibleFlag(false);
    mVisibleWhenAttached = false;
    if (gKeyboardFocusManager) {
        SetFocused(false);
        gKeyboardFocusManager->AddItem(this, false);
    }
}

CGUIModalQuestion::~CGUIModalQuestion() {
    if (mPopup.IsShown()) {
        mPopup.HidePopup();
        if (gScratch && gScratch->mModalElement == this) ClearModal();
    }
    // The popup is a member and outlives this body, so it must let go of the box here.
    mPopup.SetContent(nullptr);
}

bool CGUIModalQuestion::ShowCentred() {
    if (!gLayoutManager) return false;
    const CBigRect& window = gLayoutManager->GetBounds();
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    // A window from 0 to 1280 and a box 300 wide give 640 - 150 = 490, so the box spans 490 to
    // 790. A box wider than the window starts left of it: 200 and 300 give -50.
    const int32_t left = window.left + (window.right - window.left) / 2 - width / 2;
    const int32_t top = window.top + (window.bottom - window.top) / 2 - height / 2;
    Open(CBigRect(top, top + height, left, left + width));
    mPopup.ShowPopup(mRect);
    if (gScratch) {
        gScratch->mModalElement = this;
        gScratch->mPressedElement = this;
    }
    // Before the drawing, because a button lit by the press that closed the box last time would
    // otherwise show lit again.
    ResetControls();
    Redraw();
    // Counted as attached, so that the keyboard focus may rest on it.
    AttachToContainer(nullptr);
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
    return true;
}

void CGUIModalQuestion::ResetControls() {
    mYesButton->SetOn(false);
    mNoButton->SetOn(false);
}

CGUIButton* CGUIModalQuestion::ControlAt(int32_t x, int32_t y) {
    if (mNoButton->HitTest(x, y)) return mNoButton.get();
    if (mYesButton->HitTest(x, y)) return mYesButton.get();
    return nullptr;
}

void CGUIModalQuestion::FillWith(uint32_t rgb, const CBigRect& rect) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
    FillRectForeground(&rect);
}

void CGUIModalQuestion::Redraw() {
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
}

// The popup goes first, so IsOpen is already false when the message goes out and SetVisible below
// does not hide it again. The box is still used after the broadcast, so a receiver must not
// destroy it while handling the message.
void CGUIModalQuestion::Answer(bool yes) {
    mPopup.HidePopup();
    ClearModal();
    if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
    const int32_t message = yes ? mYesMessage : mNoMessage;
    if (message != kUnknown) BroadcastMessage(message, AnswerArgument(), reinterpret_cast<intptr_t>(this));
    SetVisible(false);
    DetachFromContainer(nullptr);
}

bool CGUIModalQuestion::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!IsOpen()) return false;
    if (!mRect.ContainsPoint(x, y)) {
        Answer(false);
        return false;
    }
    if (CGUIButton* hit = ControlAt(x, y)) {
        hit->OnMouseDown(x, y, modifiers);
        Redraw();
    }
    return false;
}

// The release alone decides: a press on No that slides onto Yes answers yes, and a release on
// neither button leaves the box open.
bool CGUIModalQuestion::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!IsOpen()) return false;
    if (mNoButton->HitTest(x, y)) {
        Answer(false);
    } else if (mYesButton->HitTest(x, y)) {
        Answer(true);
    }
    return false;
}

bool CGUIModalQuestion::OnKeyDown(uint32_t key, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(key == kEnterKey);
    return true;
}

bool CGUIModalQuestion::OnChar(uint32_t character, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(character == u'Y' || character == u'y');
    return true;
}

void CGUIModalQuestion::SetVisible(bool visible) {
    SetVisibleFlag(visible);
    mVisibleWhenAttached = visible;
    SetRedrawFlag(true);
    if (!visible) {
        if (IsOpen()) mPopup.HidePopup();
        // The focus stands in for ownership here: a box that has already lost it, as after
        // Answer's MoveFocus, leaves the modal pointers to whoever holds them now.
        if (IsKeyboardFocusElement(this)) {
            ClearModal();
            if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
        }
    }
    Redraw();
}
