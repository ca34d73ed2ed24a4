// CGUISmartCrateRule: one row of the smart crate editor: a field menu, a comparison menu, a value box
// and a delete button, left to right. It shows one rule, keeps the value box fitting the chosen field
// (hidden for the flag comparisons, "100" for a new bpm, "2000" for a new year, today's date for a
// new date added), cuts bpm and year texts to their first four digits, writes dates back in the
// locale's form (today's date for one that does not read), and turns itself into the rule object of
// the field's kind when the editor saves. A press on a row that is not focused gives it the focus
// (kSmartCrateFocusOnRule); a release on its delete button asks the editor to remove it
// (kSmartCrateRemoveRule). GUI thread only.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;
class CGUIEditBox;
class CGUIPopupMenu;
class CSmartCrateRule;

class CGUISmartCrateRule : public CGUIHorizontalFlowContainer {
public:
    static constexpr int32_t kWidth = 590;
    static constexpr int32_t kHeight = 28;

    // A new row: "added", "before" and today's date.
    CGUISmartCrateRule();
    // A row showing the rule.
    explicit CGUISmartCrateRule(const CSmartCrateRule& rule);
    ~CGUISmartCrateRule() override;

    void LoadRule(const CSmartCrateRule& rule);
    // The rule of the row's contents (validated first), or none: an empty text of a text field, a
    // date that does not read.
    std::unique_ptr<CSmartCrateRule> MakeRule();
    void ValidateValue();

    CGUIPopupMenu* GetFieldMenu() const { return mFieldMenu.get(); }
    CGUIPopupMenu* GetComparisonMenu() const { return mComparisonMenu.get(); }
    CGUIEditBox* GetValueBox() const { return mValueBox.get(); }
    CGUIButton* GetDeleteButton() const { return mDeleteButton.get(); }
    // Checks the field by its menu text, as a choice in the menu would, and updates the row.
    void ChooseField(std::u16string_view text);
    void ChooseComparison(std::u16string_view text);

    // The row keeps its size: its menus and value box do not resize with the layout.
    int32_t GetLayoutWidth() override { return kWidth; }
    int32_t GetLayoutHeight() override { return kHeight; }
    void SetSize(int32_t, int32_t) override {}
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Draw() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool IsEditing() override;
    void SetFocused(bool focused) override;
    bool IsFocused() override { return mFocused; }
    bool HitTest(int32_t x, int32_t y) override { return mRect.ContainsPoint(x, y); }
    CGUIElement* ElementAt(int32_t x, int32_t y) override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void BuildControls();
    void PlaceControls();
    void FillComparisonMenu();
    void UpdateValueBox();
    int32_t CheckedField() const;
    int32_t CheckedComparison() const;

    std::unique_ptr<CGUIPopupMenu> mFieldMenu;
    std::unique_ptr<CGUIPopupMenu> mComparisonMenu;
    std::unique_ptr<CGUIEditBox> mValueBox;
    std::unique_ptr<CGUIButton> mDeleteButton;
    CGUIElement* mPressed = nullptr;  // not owned: one of the children
    int32_t mShownList = -1;
    bool mResetValue = false;
    bool mFocused = false;
};
