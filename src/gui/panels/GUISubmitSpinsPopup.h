// CGUISubmitSpinsPopup: the modal warning before the play history goes to the online playlist
// service: four lines of text, a "warn before sending" check box and Yes and No buttons in a
// 400 x 175 box centred in the window. kSubmitMySpinsPopup (q: the history manager) opens it with
// the answer ids the manager chose; the answer is broadcast with 1 when the box is left unticked
// (keep warning) and 0 when it is ticked, and the popup as second argument. Nothing for an id left
// at kUnknown.
//
// Answers: a release on Yes, Enter, or Y / y say yes; a release on No, a press outside the box, any
// other key or character say no. A press on the check box ticks or clears it. The layout manager
// owns the one instance. GUI thread only.
#pragma once

#include "gui/panels/GUIModalQuestion.h"

#include <cstdint>
#include <memory>

class CGUISubmitSpinsPopup : public CGUIModalQuestion {
public:
    static constexpr int32_t kWidth = 400;
    static constexpr int32_t kHeight = 175;
    static constexpr int32_t kLineCount = 4;
    static constexpr int32_t kButtonGap = 8;

    CGUISubmitSpinsPopup();
    ~CGUISubmitSpinsPopup() override;

    // kSubmitMySpinsPopup opens it (again when open); false always. kUpdateColors re-reads colours.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Places the box at the rectangle, the buttons and the check box on it, and shows it.
    void Open(const CBigRect& rect) override;

    static const char16_t* GetLine(int32_t index);
    CGUIButton* GetCheckBox() const { return mCheckBox.get(); }

    // On the popup layer while open: the white frame, the four lines, the check box and buttons.
    void Draw() override;

private:
    void ReadColors();
    void ResetControls() override;
    // Yes, No, then the check box.
    CGUIButton* ControlAt(int32_t x, int32_t y) override;
    // Whether to warn again: 1 unless the box is ticked.
    intptr_t AnswerArgument() override;

    std::unique_ptr<CGUIButton> mCheckBox;
    uint32_t mPanelColor = 0;
    uint32_t mTextColor = 0;
};
