// CGUIProgressBarWithText: a progress bar with a one-line text over it, through the message box it
// also is (both share the one element): the status bar ("Task Status Bar"), the exit progress bar,
// the history submission's bars; the progress view the engine folders write to. The text follows
// the theme row kRGBProgressBarText unless the layout gives `message_color`; it is drawn in canvas
// font 1 without a background, over the bar.
//
// Threads: SetProgress and SetText from any thread, each under its part's lock; everything else is
// the GUI thread's.
#pragma once

#include "gui/panels/GUIProgressBar.h"
#include "gui/panels/MessageBox.h"

class CGUIProgressBarWithText : public CGUIProgressBar, public CGUIMessageBox, public CProgressView {
public:
    CGUIProgressBarWithText();
    explicit CGUIProgressBarWithText(std::u16string name);
    ~CGUIProgressBarWithText() override;

    // Any thread: the bar's fraction.
    void SetProgress(float fraction) override { CGUIProgressBar::SetProgress(fraction); }

    // What shows behind the text is the bar's background.
    using CGUIProgressBar::GetBackgroundColor;

    // The bar, then the text over it.
    void Draw() override;
    // Handled exactly when the element names an event, which the click then broadcasts.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    void Tick() override { CGUIMessageBox::Tick(); }
    // The message box's, then the bar's.
    void SetSize(int32_t width, int32_t height) override;
    // The bar's minimum size.
    int32_t GetLayoutWidth() override { return CGUIProgressBar::GetLayoutWidth(); }
    int32_t GetLayoutHeight() override { return CGUIProgressBar::GetLayoutHeight(); }
    // The element's attributes, the output receiver's, the message box's, then the bar's.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
};
