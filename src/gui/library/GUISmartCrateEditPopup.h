// CGUISmartCrateEditPopup: the modal popup in which the DJ sets the rules of a smart crate: up to 20
// rule rows (CGUISmartCrateRule) in a scrolled panel, the match-all and live-update check buttons,
// and the add-rule, save and cancel buttons. kSmartCratePopup opens it for a smart crate, or for none
// (the "Add Smart Crate Button"), in which case saving makes a new smart crate named "crate %d" with
// the lowest free number. Saving writes the flags and the rules into the crate and posts
// kRefreshSmartCrateDelayed with it once. Escape, "n", a press outside and Cancel close without
// saving; Enter, "y" and Save close with saving.
//
// The edited crate is remembered by its pointer and checked against the crate manager's crates
// before it is written: a smart crate removed while the editor is open (its drive unmounted, say)
// is never written through. One editor lives with the library GUI. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGUIButton;
class CGUIMessageBox;
class CGUIPanel;
class CGUIScrolledElementWindow;
class CGUISmartCrateRule;
class CSmartCrate;

class CGUISmartCrateEditPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int32_t kWidth = 620;
    static constexpr int32_t kHeight = 330;
    static constexpr int32_t kMaximumRules = 20;

    CGUISmartCrateEditPopup();
    ~CGUISmartCrateEditPopup() override;

    // Opens the editor for the crate (none: a new one on saving), centred on the window.
    void Open(CSmartCrate* crate);
    void Close(bool save);
    void Place(const CBigRect& rect);
    bool IsShown() const { return mShown; }
    CSmartCrate* GetCrate() const { return mCrate; }
    int32_t GetRuleCount() const { return static_cast<int32_t>(mRules.size()); }
    CGUISmartCrateRule* GetRule(int32_t index) const;
    // A new row with default contents at the end; nothing with 20 rows.
    bool AddRule();

    CGUIButton* GetMatchAllButton() const { return mMatchAll.get(); }
    CGUIButton* GetLiveUpdateButton() const { return mLiveUpdate.get(); }
    CGUIButton* GetAddRuleButton() const { return mAddRule.get(); }
    CGUIButton* GetSaveButton() const { return mSave.get(); }
    CGUIButton* GetCancelButton() const { return mCancel.get(); }

    void Draw() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool IsEditing() override { return mShown; }
    bool HitTest(int32_t x, int32_t y) override { return mShown && mRect.ContainsPoint(x, y); }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void SaveToCrate();
    bool CrateStillExists() const;
    void AppendRule(std::unique_ptr<CGUISmartCrateRule> rule);
    void RemoveRule(CGUISmartCrateRule* rule);
    void ClearRules();
    void ReadColors();
    void Redraw();
    CGUISmartCrateRule* EditingRule() const;

    CSmartCrate* mCrate = nullptr;  // not owned; checked against the crate manager before use
    bool mShown = false;
    std::vector<std::unique_ptr<CGUISmartCrateRule>> mRules;
    std::unique_ptr<CGUIScrolledElementWindow> mRuleContainer;
    std::unique_ptr<CGUIPanel> mRulesPanel;
    std::unique_ptr<CGUIMessageBox> mTitle;
    std::unique_ptr<CGUIButton> mMatchAll;
    std::unique_ptr<CGUIButton> mLiveUpdate;
    std::unique_ptr<CGUIButton> mAddRule;
    std::unique_ptr<CGUIButton> mSave;
    std::unique_ptr<CGUIButton> mCancel;
    CGUIPopupWindow mPopup;
    bool mInRelease = false;
    std::vector<CGUISmartCrateRule*> mPendingRemovals;
    uint32_t mOuterColor = 0;
    uint32_t mInnerColor = 0;
};
