/*
 * Lays a one-line text over a progress bar by running the two bases in turn on the element they
 * share: drawing goes bar first and text second, sizes and layout attributes reach both, and
 * clicks go to the message box.
 */
#include "gui/panels/ProgressBarWithText.h"

#include "MessageIds.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"

namespace {

// The canvas font of the text over the bar.
constexpr int32_t kBarTextFont = 1;

}  // namespace

CGUIProgressBarWithText::CGUIProgressBarWithText() : CGUIProgressBarWithText(std::u16string()) {}

CGUIProgressBarWithText::CGUIProgressBarWithText(std::u16string name) : CGUIMessageBox(std::move(name)) {
    mTextColorRow = kRGBProgressBarText;
    SubscribeColors();
}

CGUIProgressBarWithText::~CGUIProgressBarWithText() { mTextColorRow = -1; }

void CGUIProgressBarWithText::Draw() {
    CGUIProgressBar::Draw();
    // Taken only after the bar has been drawn, so it covers the font choice and the text, not the
    // bar.
    CLockGuard guard(mLock);
    SelectFont(kBarTextFont);
    DrawTextOver(mRect);
}

bool CGUIProgressBarWithText::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    return CGUIMessageBox::OnMouseDown(x, y, modifiers);
}

// The whole rectangle counts, not just the filled part of the bar or the text.
bool CGUIProgressBarWithText::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

void CGUIProgressBarWithText::SetSize(int32_t width, int32_t height) {
    CGUIMessageBox::SetSize(width, height);
    CGUIProgressBar::SetSize(width, height);
}

void CGUIProgressBarWithText::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                 const std::u16string_view* values) {
    // The shared element is handled once here, before both parts read the same name and value
    // arrays.
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    ApplyMessageBoxAttributes(count, names, values);
    ApplyProgressBarAttributes(count, names, values);
}
