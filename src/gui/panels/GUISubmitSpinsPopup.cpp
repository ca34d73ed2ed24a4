#include "gui/panels/GUISubmitSpinsPopup.h"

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
#include "library/SongReviewManager.h"

namespace {

constexpr int32_t kMessages[] = {kSubmitMySpinsPopup, kUpdateColors};
constexpr int32_t kFrame = 2;
constexpr int32_t kLineHeight = 17;
// The gaps below the buttons and between the check box and the buttons.
constexpr int32_t kButtonBottomGap = 17;
constexpr int32_t kCheckBoxGap = 4;

constexpr const char16_t* kLines[CGUISubmitSpinsPopup::kLineCount] = {
    u"Warning:  This feature will submit play data from your History to",
    u"               your online Velmar Playlists and may affect sound card",
    u"               performance while sending.",
    u"               Do you wish to continue?",
};
// The tops of the lines below the first: a blank line before the question.
constexpr int32_t kLineOffsets[CGUISubmitSpinsPopup::kLineCount] = {0, 17, 34, 68};

std::unique_ptr<CGUIButton> MakeButton(const char16_t* off, const char16_t* on, bool momentary) {
    auto button = std::make_unique<CGUIButton>(off, on, nullptr, u"kRGBBackground");
    button->SetMomentary(momentary);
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

int32_t Width(const CGUIButton& button) { return button.GetRect().right - button.GetRect().left; }
int32_t Height(const CGUIButton& button) { return button.GetRect().bottom - button.GetRect().top; }

}  // namespace

CGUISubmitSpinsPopup::CGUISubmitSpinsPopup()
    : mCheckBox(MakeButton(u"cbLibrary_History_DisplayWarning_OFF.png", u"cbLibrary_History_DisplayWarning_ON.png",
                           false)),
      // The question's own Yes and No (the exit screen's buttons say "quit").
      mNoButton(MakeButton(u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png", true)),
      mYesButton(MakeButton(u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png", true)),
      mYesMessage(kUnknown),
      mNoMessage(kUnknown) {
    mPopup.SetContent(this);
    mRect = CBigRect(0, kHeight, 0, kWidth);
    mVisible = false;
    mVisibleWhenAttached = false;
    ReadColors();
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
    if (gKeyboardFocusManager) {
        SetFocused(false);
        gKeyboardFocusManager->AddItem(this, false);
    }
}

CGUISubmitSpinsPopup::~CGUISubmitSpinsPopup() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    if (mPopup.IsShown()) {
        mPopup.HidePopup();
        if (gScratch && gScratch->mModalElement == this) ClearModal();
    }
    mPopup.SetContent(nullptr);
}

const char16_t* CGUISubmitSpinsPopup::GetLine(int32_t index) {
    return index >= 0 && index < kLineCount ? kLines[index] : u"";
}

void CGUISubmitSpinsPopup::ReadColors() {
    mPanelColor = GetThemeColor(kRGBBackground) & 0xFFFFFF;
    mTextColor = GetThemeColor(kRGBText) & 0xFFFFFF;
}

bool CGUISubmitSpinsPopup::OnMessage(int32_t id, intptr_t, intptr_t q) {
    switch (id) {
        case kSubmitMySpinsPopup: {
            if (!gLayoutManager) return false;
            if (const auto* owner = reinterpret_cast<const CSongReviewManager*>(q)) {
                mYesMessage = owner->GetPopupYesMessage();
                mNoMessage = owner->GetPopupNoMessage();
            }
            mCheckBox->SetOn(false);
            const CBigRect& window = gLayoutManager->GetBounds();
            const int32_t centreX = window.left + (window.right - window.left) / 2;
            const int32_t centreY = window.top + (window.bottom - window.top) / 2;
            Open(CBigRect(centreY - kHeight / 2, centreY - kHeight / 2 + kHeight, centreX - kWidth / 2,
                          centreX - kWidth / 2 + kWidth));
            mPopup.ShowPopup(mRect);
            Redraw();
            if (gScratch) {
                gScratch->mModalElement = this;
                gScratch->mPressedElement = this;
            }
            mCheckBox->SetOn(false);
            mYesButton->SetOn(false);
            mNoButton->SetOn(false);
            Redraw();
            AttachToContainer(nullptr);
            if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
            return false;
        }
        case kUpdateColors:
            ReadColors();
            SetNeedsRedraw(true);
            return false;
        default: return false;
    }
}

void CGUISubmitSpinsPopup::Open(const CBigRect& rect) {
    mRect = rect;
    const int32_t half = (rect.right - rect.left) / 2;
    const int32_t buttonTop = rect.bottom - Height(*mYesButton) - kButtonBottomGap;
    mYesButton->MoveTo(rect.left + half - Width(*mYesButton) - kButtonGap, buttonTop);
    mNoButton->MoveTo(rect.left + half + kButtonGap, buttonTop);
    // The check box sits centred between the question and the buttons.
    mCheckBox->MoveTo(rect.left + half - Width(*mCheckBox) / 2, buttonTop - kCheckBoxGap - Height(*mCheckBox));
    SetVisible(true);
}

void CGUISubmitSpinsPopup::Redraw() {
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
}

void CGUISubmitSpinsPopup::Draw() {
    mNeedsRedraw = false;
    if (!IsOpen()) return;
    mPopup.BeginPopupDraw();
    FillWith(0xFFFFFF, mRect);
    FillWith(mPanelColor, CBigRect(mRect.top + kFrame, mRect.bottom - kFrame, mRect.left + kFrame, mRect.right - kFrame));
    SelectFont(1);
    uint8_t text[3];
    ColorToRgbBytes(mTextColor, text);
    SetTextColors(text, nullptr);
    const int32_t left = mRect.left + (mRect.right - mRect.left) / 2 - GetTextWidth(kLines[0]) / 2;
    const int32_t firstTop = mRect.top + (mRect.bottom - mRect.top) / 6 - 8;
    for (int32_t i = 0; i < kLineCount; ++i) {
        const int32_t top = firstTop + kLineOffsets[i];
        const CBigRect box(top, top + kLineHeight, left, mRect.right - kFrame);
        DrawTextInRect(kLines[i], &box, 0x824);
    }
    mCheckBox->Draw();
    mYesButton->Draw();
    mNoButton->Draw();
    mPopup.EndPopupDraw();
}

void CGUISubmitSpinsPopup::Answer(bool yes) {
    mPopup.HidePopup();
    ClearModal();
    if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
    const int32_t message = yes ? mYesMessage : mNoMessage;
    // The first argument is whether to warn again: 1 unless the box was ticked.
    if (message != kUnknown) BroadcastMessage(message, mCheckBox->IsOn() ? 0 : 1, reinterpret_cast<intptr_t>(this));
    SetVisible(false);
    DetachFromContainer(nullptr);
}

bool CGUISubmitSpinsPopup::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!IsOpen()) return false;
    if (!mRect.ContainsPoint(x, y)) {
        Answer(false);
        return false;
    }
    CGUIButton* hit = mYesButton->HitTest(x, y)  ? mYesButton.get()
                      : mNoButton->HitTest(x, y) ? mNoButton.get()
                      : mCheckBox->HitTest(x, y) ? mCheckBox.get()
                                                 : nullptr;
    if (hit) {
        hit->OnMouseDown(x, y, modifiers);
        Redraw();
    }
    return false;
}

bool CGUISubmitSpinsPopup::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!IsOpen()) return false;
    if (mNoButton->HitTest(x, y)) {
        Answer(false);
    } else if (mYesButton->HitTest(x, y)) {
        Answer(true);
    }
    return false;
}

bool CGUISubmitSpinsPopup::OnKeyDown(uint32_t key, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(key == kEnterKey);
    Redraw();
    return true;
}

bool CGUISubmitSpinsPopup::OnChar(uint32_t character, uint16_t, const char16_t*) {
    if (!IsOpen()) return false;
    Answer(character == u'Y' || character == u'y');
    Redraw();
    return true;
}

void CGUISubmitSpinsPopup::SetVisible(bool visible) {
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
