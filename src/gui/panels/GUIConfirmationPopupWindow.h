// CGUIConfirmationPopupWindow: the modal Yes/No question of the main window: two lines of text and a
// Yes and a No button in a 300 x 100 box centred in the window. kPopupLibraryEditConfirmation opens
// it with the two texts (when it is not open already); while open it takes every click and key of
// the window, and it answers by broadcasting the yes or the no message id its owner chose (nothing
// for an id left at kUnknown), with the popup as second argument.
//
// Answers: a release on Yes, Enter, or the character Y / y say yes; a release on No, a press outside
// the box, any other key or character say no. A press inside the box beside both buttons changes
// nothing. The library panel owns the one instance, answering with
// kPopupLibraryEditConfirmationYes and kPopupLibraryEditConfirmationNo.
//
// GUI thread only (the opening message comes from the GUI thread).
#pragma once

#include "gui/panels/GUIModalQuestion.h"

#include <cstdint>
#include <string>

class CGUIConfirmationPopupWindow : public CGUIModalQuestion {
public:
    static constexpr int32_t kWidth = 300;
    static constexpr int32_t kHeight = 100;
    // The characters of each line in the opening message's text block; line 2 starts this far after
    // line 1.
    static constexpr int32_t kLineLength = 255;
    // The gap between the box's centre line and each button.
    static constexpr int32_t kButtonGap = 8;

    CGUIConfirmationPopupWindow();
    ~CGUIConfirmationPopupWindow() override;

    // kPopupLibraryEditConfirmation (p: the two texts, kLineLength apart) opens it; true when open
    // or opened, false without a layout manager. kPopupLibraryEditConfirmationIsPoppedUp writes the
    // open state into the bool p points at (false for null p). kUpdateColors re-reads the colours.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Places the box at the rectangle, the buttons on it, and shows it.
    void Open(const CBigRect& rect) override;

    const std::u16string& GetLine(int32_t index) const { return index == 0 ? mLine1 : mLine2; }

    // On the popup layer while open: the framed box, both lines centred, the buttons.
    void Draw() override;

private:
    void ReadColors();

    uint32_t mPanelColor = 0;
    uint32_t mBorderColor = 0;
    uint32_t mTextColor = 0;
    std::u16string mLine1;
    std::u16string mLine2;
};
