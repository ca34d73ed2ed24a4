#include "gui/panels/GUIConfirmationPopupWindow.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"

namespace {

constexpr int32_t kMessages[] = {kPopupLibraryEditConfirmation, kPopupLibraryEditConfirmationIsPoppedUp,
                                 kUpdateColors};
// The frame around the panel, and the text lines' height and pitch.
constexpr int32_t kFrame = 2;
constexpr int32_t kLineHeight = 17;

std::u16string LineOf(const char16_t* text) {
    std::u16string line;
    for (int32_t i = 0; i < CGUIConfirmationPopupWindow::kLineLength && text[i]; ++i) line.push_back(text[i]);
    return line;
}

std::unique_ptr<CGUIButton> MakeButton(const char16_t* off, const char16_t* on) {
    auto button = std::make_unique<CGUIButton>(off, on, nullptr, u"kRGBPanelBackground");
    // Lit while pressed.
    button->SetMomentary(true);
    return button;
}

void FillWith(uint32_t rgb, const CBigRect& rect) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
    FillRectForeground(&rect);
}

void ClearModal() {
    if (!gScratch) return;
    gScratch->mModalElement = nullptr;
    gScratch->mPressedElement = nullptr;
}

}  // namespace

CGUIConfirmationPopupWindow::CGUIConfirmationPopupWindow()
    : mNoButton(MakeButton(u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png")),
      mYesButton(MakeButton(u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png")),
      mYesMessage(kUnknown),
      mNoMessage(kUnknown) {
    mPopup.SetContent(this);
    mRect = CBigRect(0, kHeight, 0, kWidth);
    // Hidden while closed, so that the keyboard focus never rests on it then.
    mVisible = false;
    mVisibleWhenAttached = false;
    ReadColors();
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
    if (gKeyboardFocusManager) {
        SetFocused(false);
        gKeyboardFocusManager->AddItem(this, false);
    }
}

CGUIConfirmationPopupWindow::~CGUIConfirmationPopupWindow() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    if (mPopup.IsShown()) {
        mPopup.HidePopup();
        if (gScratch && gScratch->mModalElement == this) ClearModal();
    }
    mPopup.SetContent(nullptr);
}

void CGUIConfirmationPopupWindow::ReadColors() {
    mPanelColor = GetThemeColor(kRGBPanelBackground) & 0xFFFFFF;
    mBorderColor = GetThemeColor(kRGBBackground) & 0xFFFFFF;
    mTextColor = GetThemeColor(kRGBText) & 0xFFFFFF;
}

bool CGUIConfirmationPopupWindow::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kPopupLibraryEditConfirmation: {
            if (IsOpen()) return true;
            if (!gLayoutManager || !p) return false;
            const auto* texts = reinterpret_cast<const char16_t*>(p);
            mLine1 = LineOf(texts);
            mLine2 = LineOf(texts + kLineLength);
            const CBigRect& window = gLayoutManager->GetBounds();
            const int32_t width = mRect.right - mRect.left;
            const int32_t height = mRect.bottom - mRect.top;
            const int32_t centreX = window.left + (window.right - window.left) / 2;
            const int32_t centreY = window.top + (window.bottom - window.top) / 2;
            Open(CBigRect(centreY - height / 2, centreY + height / 2, centreX - width / 2, centreX + width / 2));
            mPopup.ShowPopup(mRect);
            Redraw();
            if (gScratch) {
                gScratch->mModalElement = this;
                gScratch->mPressedElement = this;
            }
            mYesButton->SetOn(false);
            mNoButton->SetOn(false);
            Redraw();
            // Counted as attached, so that the keyboard focus may rest on it.
            AttachToContainer(nullptr);
            if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
            return true;
        }
        case kPopupLibraryEditConfirmationIsPoppedUp:
            if (!p) return false;
            *reinterpret_cast<bool*>(p) = IsOpen();
            return true;
        case kUpdateColors:
            ReadColors();
            SetNeedsRedraw(true);
            return false;
        default: return false;
    }
}

void CGUIConfirmationPopupWindow::Open(const CBigRect& rect) {
    mRect = rect;
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    const CBigRect yes = mYesButton->GetRect();
    const int32_t buttonTop = rect.top + (3 * height) / 4 - (yes.bottom - yes.top) / 2;
    const int32_t centre = rect.left + width / 2;
    mYesButton->MoveTo(centre - (yes.right - yes.left) - kButtonGap, buttonTop);
    mNoButton->MoveTo(centre + kButtonGap, buttonTop);
    SetVisible(true);
}

void CGUIConfirmationPopupWindow::Redraw() {
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
}

void CGUIConfirmationPopupWindow::Draw() {
    mNeedsRedraw = false;
    if (!IsOpen()) return;
    mPopup.BeginPopupDraw();
    FillWith(mBorderColor, mRect);
    FillWith(mPanelColor, CBigRect(mRect.top + kFrame, mRect.bottom - kFrame, mRect.left + kFrame, mRect.right - kFrame));
    SelectFont(1);
    uint8_t text[3];
    ColorToRgbBytes(mTextColor, text);
    SetTextColors(text, nullptr);
    const int32_t centreX = mRect.left + (mRect.right - mRect.left) / 2;
    const int32_t firstTop = mRect.top + (mRect.bottom - mRect.top) / 3 - kLineHeight / 2;
    for (int32_t i = 0; i < 2; ++i) {
        const std::u16string& line = GetLine(i);
        if (line.empty()) continue;
        const int32_t width = GetTextWidth(line.c_str());
        const int32_t top = firstTop + kLineHeight * i;
        const CBigRect box(top, top + kLineHeight, centreX - width / 2, centreX - width / 2 + width);
        DrawTextInRect(line.c_str(), &box, 0x824);
    }
    mNoButton->Draw();
    mYesButton->Draw();
    mPopup.EndPopupDraw();
}

void CGUIConfirmationPopupWindow::Answer(bool yes) {
    mPopup.HidePopup();
    ClearModal();
    if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
    const int32_t message = yes ? mYesMessage : mNoMessage;
    if (message != kUnknown) BroadcastMessage(message, 0, reinterpret_cast<intptr_t>(this));
    SetVisible(false);
    DetachFromContainer(nullptr);
}

bool CGUIConfirmationPopupWindow::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!IsOpen()) return false;
    if (!mRect.ContainsPoint(x, y)) {
        Answer(false);
        return false;
    }
    CGUIButton* hit = mNoButton->HitTest(x, y) ? mNoButton.get() : mYesButton->HitTest(x, y) ? mYesButton.get() : nullptr;
    if (hit) {
        hit->OnMouseDown(x, y, modifiers);
        Redraw();
    }
    return false;
}

bool CGUIConfirmationPopupWindow::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!IsOpen()) return false;
    if (mNoButton->HitTest(x, y)) Answer(false);
    else if (mYesButton->HitTest(x, y)) Answer(true);
    return false;
}

bool CGUIConfirmationPopupWindow::OnKeyDown(uint32_t key, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(key == kEnterKey);
    Redraw();
    return true;
}

bool CGUIConfirmationPopupWindow::OnChar(uint32_t character, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(character == u'Y' || character == u'y');
    Redraw();
    return true;
}

void CGUIConfirmationPopupWindow::SetVisible(bool visible) {
    mVisible = visible;
    mVisibleWhenAttached = visible;
    mNeedsRedraw = true;
    if (!visible) {
        if (IsOpen()) mPopup.HidePopup();
        if (IsKeyboardFocusElement(this)) {
            ClearModal();
            if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
        }
    }
    Redraw();
}
