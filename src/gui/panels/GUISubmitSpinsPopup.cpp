/*
 * Asks a yes or no question on the popup layer, with a check box whose state goes out with the
 * answer. kSubmitMySpinsPopup brings the answer ids, clears the check box and shows the box; Open
 * sets the positions that Draw relies on. The handling of presses, keys and answers lies in
 * CGUIModalQuestion, which reaches this class through the ControlAt, AnswerArgument and
 * ResetControls overrides.
 */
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

// The leading spaces set the later lines in under the text that follows the warning word, since
// Draw starts the four lines at one left edge.
constexpr const char16_t* kLines[CGUISubmitSpinsPopup::kLineCount] = {
    u"Warning:  This feature will submit play data from your History to",
    u"               your online Velmar Playlists and may affect sound card",
    u"               performance while sending.",
    u"               Do you wish to continue?",
};
// The tops of the lines below the first: a blank line before the question.
constexpr int32_t kLineOffsets[CGUISubmitSpinsPopup::kLineCount] = {0, 17, 34, 68};

int32_t Width(const CGUIButton& button) { return button.GetRect().right - button.GetRect().left; }
int32_t Height(const CGUIButton& button) { return button.GetRect().bottom - button.GetRect().top; }

}  // namespace

// The question's own Yes and No (the exit screen's buttons say "quit").
CGUISubmitSpinsPopup::CGUISubmitSpinsPopup()
    : CGUIModalQuestion(kWidth, kHeight, u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png",
                        u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png", u"kRGBBackground"),
      mCheckBox(std::make_unique<CGUIButton>(u"cbLibrary_History_DisplayWarning_OFF.png",
                                             u"cbLibrary_History_DisplayWarning_ON.png", nullptr, u"kRGBBackground")) {
    ReadColors();
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

CGUISubmitSpinsPopup::~CGUISubmitSpinsPopup() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
}

void CGUISubmitSpinsPopup::ResetControls() {
    CGUIModalQuestion::ResetControls();
    mCheckBox->SetOn(false);
}

CGUIButton* CGUISubmitSpinsPopup::ControlAt(int32_t x, int32_t y) {
    if (mYesButton->HitTest(x, y)) return mYesButton.get();
    if (mNoButton->HitTest(x, y)) return mNoButton.get();
    if (mCheckBox->HitTest(x, y)) return mCheckBox.get();
    return nullptr;
}

intptr_t CGUISubmitSpinsPopup::AnswerArgument() { return mCheckBox->IsOn() ? 0 : 1; }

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
            // Without a manager in q the answer ids from the previous opening, or the initial
            // ones, stay in use.
            if (const auto* owner = reinterpret_cast<const CSongReviewManager*>(q)) {
                mYesMessage = owner->GetPopupYesMessage();
                mNoMessage = owner->GetPopupNoMessage();
            }
            // Clears a tick left from an earlier opening, so each showing starts with the argument
            // 1, to warn again.
            mCheckBox->SetOn(false);
            ShowCentred();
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
    // In a box 400 wide from left 0, half is 200: Yes ends at 192 and No starts at 208, so the gap
    // between them is twice kButtonGap, whatever the widths of the two buttons.
    const int32_t half = (rect.right - rect.left) / 2;
    const int32_t buttonTop = rect.bottom - Height(*mYesButton) - kButtonBottomGap;
    mYesButton->MoveTo(rect.left + half - Width(*mYesButton) - kButtonGap, buttonTop);
    mNoButton->MoveTo(rect.left + half + kButtonGap, buttonTop);
    // The check box sits centred between the question and the buttons.
    mCheckBox->MoveTo(rect.left + half - Width(*mCheckBox) / 2, buttonTop - kCheckBoxGap - Height(*mCheckBox));
    SetVisible(true);
}

void CGUISubmitSpinsPopup::Draw() {
    SetRedrawFlag(false);
    // Leaves before BeginPopupDraw, so the drawing target is not switched without the EndPopupDraw
    // that puts it back.
    if (!IsOpen()) return;
    mPopup.BeginPopupDraw();
    FillWith(0xFFFFFF, mRect);
    // Laid over the white fill and 2 pixels smaller on each side, which leaves the white showing
    // as the frame.
    FillWith(mPanelColor, CBigRect(mRect.top + kFrame, mRect.bottom - kFrame, mRect.left + kFrame, mRect.right - kFrame));
    SelectFont(1);
    uint8_t text[3];
    ColorToRgbBytes(mTextColor, text);
    SetTextColors(text, nullptr);
    // Centres the first line and gives its left edge to the others. The font is selected before
    // this, as the width is measured with it.
    const int32_t left = mRect.left + (mRect.right - mRect.left) / 2 - GetTextWidth(kLines[0]) / 2;
    // For a box 175 high, 175 / 6 is 29, less 8 gives 21, so the lines start 21, 38, 55 and 89
    // pixels below the box's top.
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
