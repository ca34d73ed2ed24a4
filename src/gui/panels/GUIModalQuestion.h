// CGUIModalQuestion: what the window's modal Yes/No questions share. The box opens centred in the
// window on the popup layer, becomes the modal and pressed element and takes the keyboard focus;
// while open it takes every click and key of the window. A release on Yes, Enter, or Y / y say yes;
// a release on No, a press outside the box, any other key or character say no. The answer is
// broadcast with the yes or no message id its owner chose (nothing for kUnknown), the question's
// answer argument and the box as second argument, and the box closes.
//
// Subclasses give the texts, the drawing, the place of their controls and the answer argument.
// GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <memory>

class CGUIButton;

class CGUIModalQuestion : public CMessageReceiver, public CGUIElement {
public:
    static constexpr uint32_t kEnterKey = 28;

    ~CGUIModalQuestion() override;

    // Places the box at the rectangle, the controls on it, and shows it.
    virtual void Open(const CBigRect& rect) = 0;

    void SetYesMessage(int32_t id) { mYesMessage = id; }
    void SetNoMessage(int32_t id) { mNoMessage = id; }
    bool IsOpen() const { return mPopup.IsShown(); }
    CGUIButton* GetYesButton() const { return mYesButton.get(); }
    CGUIButton* GetNoButton() const { return mNoButton.get(); }

    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    void SetVisible(bool visible) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool IsEditing() override { return IsOpen(); }

protected:
    // A closed box of the size with momentary Yes and No buttons of the images, on the background
    // colour row named.
    CGUIModalQuestion(int32_t width, int32_t height, const char16_t* yesOff, const char16_t* yesOn,
                      const char16_t* noOff, const char16_t* noOn, const char16_t* buttonBackground);

    // Opens the box centred in the layout manager's window; false without a layout manager.
    bool ShowCentred();
    // The controls switched off as the box shows.
    virtual void ResetControls();
    // The control a press inside the box goes to, or null.
    virtual CGUIButton* ControlAt(int32_t x, int32_t y);
    // The first argument of the answer.
    virtual intptr_t AnswerArgument() { return 0; }
    void Answer(bool yes);
    // Draws the box now and marks it dirty.
    void Redraw();
    static void FillWith(uint32_t rgb, const CBigRect& rect);

    std::unique_ptr<CGUIButton> mNoButton;
    std::unique_ptr<CGUIButton> mYesButton;
    CGUIPopupWindow mPopup;
    int32_t mYesMessage;
    int32_t mNoMessage;
};
