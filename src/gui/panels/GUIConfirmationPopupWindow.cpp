/*
 * A bus message brings the two lines of the question, which are copied before the box is shown, so
 * the sender's text block is not needed afterwards. Open then lays out the box and its buttons,
 * and Draw paints everything from the stored lines, rectangle and colours. The colours are cached
 * and read again when the theme changes. Answering is left to the base class.
 */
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

// The constructor and destructor both walk this list, so each subscription made is also taken
// back.
constexpr int32_t kMessages[] = {kPopupLibraryEditConfirmation, kPopupLibraryEditConfirmationIsPoppedUp,
                                 kUpdateColors};
// The frame around the panel, and the text lines' height and pitch.
constexpr int32_t kFrame = 2;
constexpr int32_t kLineHeight = 17;

// Stops at the terminator or after kLineLength characters. A first line that fills all 255 has no
// terminator of its own, and without the limit it would run on into the second.
std::u16string LineOf(const char16_t* text) {
    std::u16string line;
    for (int32_t i = 0; i < CGUIConfirmationPopupWindow::kLineLength && text[i]; ++i) line.push_back(text[i]);
    return line;
}

}  // namespace

CGUIConfirmationPopupWindow::CGUIConfirmationPopupWindow()
    : CGUIModalQuestion(kWidth, kHeight, u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png",
                        u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png", u"kRGBPanelBackground") {
    ReadColors();
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

CGUIConfirmationPopupWindow::~CGUIConfirmationPopupWindow() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
}

void CGUIConfirmationPopupWindow::ReadColors() {
    mPanelColor = GetThemeColor(kRGBPanelBackground) & 0xFFFFFF;
    mBorderColor = GetThemeColor(kRGBBackground) & 0xFFFFFF;
    mTextColor = GetThemeColor(kRGBText) & 0xFFFFFF;
}

bool CGUIConfirmationPopupWindow::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kPopupLibraryEditConfirmation: {
            // A request that comes while a question is showing leaves that question's text alone;
            // the new texts are dropped, though the sender still gets true.
            if (IsOpen()) return true;
            if (!gLayoutManager || !p) return false;
            const auto* texts = reinterpret_cast<const char16_t*>(p);
            mLine1 = LineOf(texts);
            mLine2 = LineOf(texts + kLineLength);
            ShowCentred();
            return true;
        }
        case kPopupLibraryEditConfirmationIsPoppedUp:
            // The open state goes out through the pointer; the return value only says that the
            // query was answered.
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
    // Both buttons take this top, worked out from the Yes button's height so that its middle lies
    // at three quarters of the box: in a box 100 high, a button 20 high starts 65 below the top.
    const int32_t buttonTop = rect.top + (3 * height) / 4 - (yes.bottom - yes.top) / 2;
    const int32_t centre = rect.left + width / 2;
    // Yes ends kButtonGap left of the centre line and No starts as far to its right, leaving 16
    // pixels between them.
    mYesButton->MoveTo(centre - (yes.right - yes.left) - kButtonGap, buttonTop);
    mNoButton->MoveTo(centre + kButtonGap, buttonTop);
    SetVisible(true);
}

void CGUIConfirmationPopupWindow::Draw() {
    SetRedrawFlag(false);
    if (!IsOpen()) return;
    mPopup.BeginPopupDraw();
    // The border colour fills the whole box first; the panel, inset by kFrame, then leaves 2
    // pixels of it showing as the frame.
    FillWith(mBorderColor, mRect);
    FillWith(mPanelColor, CBigRect(mRect.top + kFrame, mRect.bottom - kFrame, mRect.left + kFrame, mRect.right - kFrame));
    SelectFont(1);
    uint8_t text[3];
    ColorToRgbBytes(mTextColor, text);
    SetTextColors(text, nullptr);
    const int32_t centreX = mRect.left + (mRect.right - mRect.left) / 2;
    // The first line is centred on a third of the height: in a box 100 high it starts at 33 - 8 =
    // 25, and the second at 42.
    const int32_t firstTop = mRect.top + (mRect.bottom - mRect.top) / 3 - kLineHeight / 2;
    for (int32_t i = 0; i < 2; ++i) {
        const std::u16string& line = GetLine(i);
        // An empty line is skipped but keeps its place, so the other line does not move.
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
