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

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;

class CGUISubmitSpinsPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int32_t kWidth = 400;
    static constexpr int32_t kHeight = 175;
    static constexpr int32_t kLineCount = 4;
    static constexpr int32_t kButtonGap = 8;
    static constexpr uint32_t kEnterKey = 28;

    CGUISubmitSpinsPopup();
    ~CGUISubmitSpinsPopup() override;

    // kSubmitMySpinsPopup opens it (again when open); false always. kUpdateColors re-reads colours.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Places the box at the rectangle, the buttons and the check box on it, and shows it.
    virtual void Open(const CBigRect& rect);

    void SetYesMessage(int32_t id) { mYesMessage = id; }
    void SetNoMessage(int32_t id) { mNoMessage = id; }
    bool IsOpen() const { return mPopup.IsShown(); }
    static const char16_t* GetLine(int32_t index);
    CGUIButton* GetYesButton() const { return mYesButton.get(); }
    CGUIButton* GetNoButton() const { return mNoButton.get(); }
    CGUIButton* GetCheckBox() const { return mCheckBox.get(); }

    void Draw() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    void SetVisible(bool visible) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool IsEditing() override { return IsOpen(); }

private:
    void ReadColors();
    void Answer(bool yes);
    void Redraw();

    std::unique_ptr<CGUIButton> mCheckBox;
    std::unique_ptr<CGUIButton> mNoButton;
    std::unique_ptr<CGUIButton> mYesButton;
    CGUIPopupWindow mPopup;
    uint32_t mPanelColor = 0;
    uint32_t mTextColor = 0;
    int32_t mYesMessage;
    int32_t mNoMessage;
};
