/*
 * Runs the modal editor for a smart crate's rules. The kSmartCratePopup message leads to Open,
 * which builds one row for each rule and takes over modal input and keyboard focus. Presses and
 * keys then go to the buttons or the rows, and the crate is written only in SaveToCrate, reached
 * through Close(true); every other way out discards the rows. mRules owns the rows while the
 * scrolled container holds plain pointers to them, so a row leaves the container before it is
 * destroyed. mShown gates drawing and input.
 */
#include "gui/library/GUISmartCrateEditPopup.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIPanel.h"
#include "gui/GUIScrolledElementWindow.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUISmartCrateRule.h"
#include "gui/panels/MessageBox.h"
#include "library/CrateManager.h"
#include "library/SmartCrate.h"

#include <algorithm>
#include <string>

namespace {

constexpr int32_t kPanelWidth = 600;
constexpr int32_t kPanelHeight = 200;
constexpr uint32_t kEscapeKey = 1;
constexpr uint32_t kEnterKey = 28;
// The constructor and destructor both walk this list, so an id added here is subscribed and
// unsubscribed together.
constexpr int32_t kEditorMessages[] = {kSmartCratePopup, kSmartCrateDataPopup, kSmartCrateRulePopup, kSmartCrateRemoveRule,
                                       kUpdateColors};

intptr_t Arg(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// A button made without check is momentary. OnMouseUp still needs it to read as on between press
// and release, because that is how it finds the pressed button.
std::unique_ptr<CGUIButton> MakeButton(const char16_t* off, const char16_t* on, bool check) {
    auto button = std::make_unique<CGUIButton>(off, on, nullptr, u"kRGBPanelBackground");
    if (!check) button->SetMomentary(true);
    return button;
}

int32_t WidthOf(CGUIElement* element) { return element->GetRect().right - element->GetRect().left; }
int32_t HeightOf(CGUIElement* element) { return element->GetRect().bottom - element->GetRect().top; }

// A new smart crate named "crate %d" with the lowest number no crate has.
CSmartCrate* NewSmartCrate() {
    if (!gCrateManager) return nullptr;
    // With "crate 1" and "crate 2" taken, the third pass returns "crate 3". If every number up to
    // 99999 is taken the result is null, which SaveToCrate handles.
    for (int32_t number = 1; number < 100000; ++number) {
        const std::u16string name = u"crate " + WideFromLatin1(std::to_string(number));
        // Without this test the call below could hand back an existing crate, and saving would
        // replace that crate's rules.
        if (gCrateManager->CrateExists(name)) continue;
        return dynamic_cast<CSmartCrate*>(gCrateManager->FindOrCreateSmartCrate(name));
    }
    return nullptr;
}

}  // namespace

CGUISmartCrateEditPopup::CGUISmartCrateEditPopup()
    : mRuleContainer(std::make_unique<CGUIScrolledElementWindow>()),
      mRulesPanel(std::make_unique<CGUIPanel>(CBigRect(0, kPanelHeight, 0, kPanelWidth))),
      mTitle(std::make_unique<CGUIMessageBox>()),
      mMatchAll(MakeButton(u"cbLibrary_SmartCrates_MatchAll_OFF.png", u"cbLibrary_SmartCrates_MatchAll_ON.png", true)),
      mLiveUpdate(MakeButton(u"cbLibrary_SmartCrates_LiveUpdate_OFF.png", u"cbLibrary_SmartCrates_LiveUpdate_ON.png", true)),
      mAddRule(MakeButton(u"bLibrary_SmartCrates_AddRule_OFF.png", u"bLibrary_SmartCrates_AddRule_ON.png", false)),
      mSave(MakeButton(u"bLibrary_SmartCrates_Save_OFF.png", u"bLibrary_SmartCrates_Save_ON.png", false)),
      mCancel(MakeButton(u"bLibrary_SmartCrates_Cancel_OFF.png", u"bLibrary_SmartCrates_Cancel_ON.png", false)) {
    mRect = CBigRect(0, kHeight, 0, kWidth);
    SetVisibleFlag(false);
    mVisibleWhenAttached = false;
    mRuleContainer->SetBounds(0, 0, kPanelWidth, kPanelHeight);
    mRuleContainer->SetMinimumHeight(kPanelHeight);
    mRulesPanel->AddVerticalScrollBar();
    // The panel is given a plain pointer; mRuleContainer stays owned here and is detached again in
    // the destructor.
    mRulesPanel->SetContent(mRuleContainer.get());
    mTitle->SetText(u"Smart Crate Rules");
    mTitle->SetSize(200, 16);
    mMatchAll->SetOn(true);
    mLiveUpdate->SetOn(true);
    mPopup.SetContent(this);
    ReadColors();
    for (int32_t id : kEditorMessages) SubscribeInternalMessage(id, this);
}

CGUISmartCrateEditPopup::~CGUISmartCrateEditPopup() {
    // Unsubscribing comes first so that no message reaches the editor while it is being taken
    // apart.
    for (int32_t id : kEditorMessages) UnsubscribeInternalMessage(id, this);
    if (mShown) {
        mPopup.HidePopup();
        // Another element may have become modal since, so the pointers are cleared only while they
        // still belong to this editor.
        if (gScratch && gScratch->mModalElement == this) {
            gScratch->mModalElement = nullptr;
            gScratch->mPressedElement = nullptr;
        }
    }
    mPopup.SetContent(nullptr);
    ClearRules();
    mRulesPanel->SetContent(nullptr);
}

// Theme colours are cached here, so a theme change shows only after this has run again, as it does
// on kUpdateColors.
void CGUISmartCrateEditPopup::ReadColors() {
    mOuterColor = GetThemeColor(kRGBBackground);
    mInnerColor = GetThemeColor(kRGBPanelBackground);
    mRuleContainer->SetBackgroundColor(GetThemeColor(kRGBBackground));
    uint8_t text[3];
    ColorToRgbBytes(GetThemeColor(kRGBText), text);
    mTitle->SetTextColor(text[0], text[1], text[2]);
}

CGUISmartCrateRule* CGUISmartCrateEditPopup::GetRule(int32_t index) const {
    return index >= 0 && index < GetRuleCount() ? mRules[size_t(index)].get() : nullptr;
}

void CGUISmartCrateEditPopup::AppendRule(std::unique_ptr<CGUISmartCrateRule> rule) {
    // Counted as attached, so that the rule container draws it.
    rule->AttachToContainer(nullptr);
    // The pointer has to be handed over before the move below, which leaves rule empty.
    mRuleContainer->AddChild(rule.get());
    mRules.push_back(std::move(rule));
    mRuleContainer->Relayout();
}

// The limit applies to rows added by the user; Open calls AppendRule directly for the rules a
// crate already has.
bool CGUISmartCrateEditPopup::AddRule() {
    if (GetRuleCount() >= kMaximumRules) return false;
    AppendRule(std::make_unique<CGUISmartCrateRule>());
    return true;
}

void CGUISmartCrateEditPopup::RemoveRule(CGUISmartCrateRule* rule) {
    // The pointer is only compared, not followed, so one that matches no row is ignored.
    auto it = std::find_if(mRules.begin(), mRules.end(), [rule](const auto& each) { return each.get() == rule; });
    if (it == mRules.end()) return;
    // The container must forget the row before erase destroys it.
    mRuleContainer->RemoveChild(rule);
    mRules.erase(it);
    mRuleContainer->Relayout();
}

// No relayout happens here; the next Place does it once the new rows are in.
void CGUISmartCrateEditPopup::ClearRules() {
    for (const auto& rule : mRules) mRuleContainer->RemoveChild(rule.get());
    mRules.clear();
}

// Null means that no row is taking text, and the key handlers then treat keys as commands for the
// whole editor.
CGUISmartCrateRule* CGUISmartCrateEditPopup::EditingRule() const {
    for (const auto& rule : mRules)
        if (rule->IsEditing()) return rule.get();
    return nullptr;
}

// Stacks the parts downwards, each y built on the one before. With rect.top at 100 and a title 16
// high, the title sits at 110 and y1 is 136.
void CGUISmartCrateEditPopup::Place(const CBigRect& rect) {
    mRect = rect;
    mTitle->MoveTo(rect.left + 10, rect.top + 10);
    const int32_t y1 = rect.top + 20 + HeightOf(mTitle.get());
    mMatchAll->MoveTo(rect.right - 10 - WidthOf(mMatchAll.get()), y1);
    const int32_t y2 = y1 + HeightOf(mMatchAll.get()) + 10;
    mRulesPanel->SetBounds(rect.left + 10, y2, kPanelWidth, kPanelHeight);
    const int32_t y3 = y2 + kPanelHeight + 10;
    mAddRule->MoveTo(rect.left + 10, y3);
    const int32_t y4 = y3 + 26;
    mLiveUpdate->MoveTo(rect.left + 10, y4);
    // Its right edge lines up with that of the rules panel, at rect.left + 610.
    mCancel->MoveTo(rect.left + 10 + kPanelWidth - WidthOf(mCancel.get()), y4);
    // Reads the position Cancel has just been given, so Cancel must be moved first.
    mSave->MoveTo(mCancel->GetRect().left - 10 - WidthOf(mSave.get()), y4);
    mRuleContainer->Relayout();
    SetVisibleFlag(true);
}

// A null crate opens the editor for a new one, which is created only when the user saves.
void CGUISmartCrateEditPopup::Open(CSmartCrate* crate) {
    if (!gLayoutManager) return;
    // Must run before mCrate is set and rows are added, since Close resets mCrate and clears the
    // rows.
    if (mShown) Close(false);
    mCrate = crate;
    if (crate) {
        mMatchAll->SetOn(crate->IsMatchAll());
        mLiveUpdate->SetOn(crate->IsLiveUpdate());
        crate->ForEachRule([this](const CSmartCrateRule& rule) { AppendRule(std::make_unique<CGUISmartCrateRule>(rule)); });
    }
    // A push button left on from an earlier use would be taken by OnMouseUp as the one just
    // pressed.
    for (CGUIButton* button : {mAddRule.get(), mSave.get(), mCancel.get()}) button->SetOn(false);
    const CBigRect& window = gLayoutManager->GetBounds();
    const int32_t cx = (window.left + window.right) / 2;
    const int32_t cy = (window.top + window.bottom) / 2;
    // The far edges are the near edges plus the full size, so halving loses no pixel: a height of
    // 301 runs from cy - 150 to cy + 151.
    const CBigRect rect(cy - kHeight / 2, cy - kHeight / 2 + kHeight, cx - kWidth / 2, cx - kWidth / 2 + kWidth);
    Place(rect);
    mPopup.ShowPopup(rect);
    // Has to be set before Redraw, which does nothing while the editor is not shown.
    mShown = true;
    Redraw();
    if (gScratch) {
        gScratch->mModalElement = this;
        gScratch->mPressedElement = this;
    }
    Redraw();
    AttachToContainer(nullptr);
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
}

// The crate may have been deleted while the editor was open, so mCrate is looked up by address in
// a freshly collected list instead of being asked anything. The lock is held just for the
// collecting.
bool CGUISmartCrateEditPopup::CrateStillExists() const {
    if (!mCrate || !gCrateManager) return false;
    CLinkedContainerList crates;
    gCrateManager->LockCrates();
    gCrateManager->CollectCrates(crates);
    gCrateManager->UnlockCrates();
    return crates.Contains(static_cast<CCrate*>(mCrate)) != nullptr;
}

void CGUISmartCrateEditPopup::SaveToCrate() {
    // This test comes before the one for null so that a deleted crate is not mistaken for a
    // request to make a new one.
    if (mCrate && !CrateStillExists()) {
        // The crate went while the editor was open: nothing is written, and no new crate is made.
        mCrate = nullptr;
        return;
    }
    if (!mCrate) {
        mCrate = NewSmartCrate();
        PostBusMessage(kChangedCrates, 0, 0);
        if (!mCrate) return;
    }
    mCrate->SetMatchAll(mMatchAll->IsOn());
    mCrate->SetLiveUpdate(mLiveUpdate->IsOn());
    // The rows replace the crate's whole rule list; without this, each save would append them to
    // the old rules.
    mCrate->ClearRules();
    for (const auto& row : mRules)
        if (std::unique_ptr<CSmartCrateRule> rule = row->MakeRule()) mCrate->AddRule(std::move(rule));
    mCrate->MarkChanged();
}

// Saving comes first because SaveToCrate reads the rows and buttons, and ClearRules at the end
// destroys the rows. It must therefore not be called from inside a row's own handler.
void CGUISmartCrateEditPopup::Close(bool save) {
    if (save) {
        SaveToCrate();
        // SaveToCrate may have set mCrate to a new crate, or to null when there was nothing to
        // write to, so it is tested again here.
        if (mCrate) PostBusMessage(kRefreshSmartCrateDelayed, Arg(mCrate), 0);
    }
    if (mShown) {
        mPopup.HidePopup();
        mShown = false;
    }
    if (gScratch && gScratch->mModalElement == this) {
        gScratch->mModalElement = nullptr;
        gScratch->mPressedElement = nullptr;
    }
    // Focus moves on only if the editor still holds it, so an element focused in the meantime
    // keeps it.
    if (gKeyboardFocusManager && IsKeyboardFocusElement(this)) gKeyboardFocusManager->MoveFocus(true);
    SetVisibleFlag(false);
    mVisibleWhenAttached = false;
    DetachFromContainer(nullptr);
    mCrate = nullptr;
    ClearRules();
}

// Supplies the draw target that Draw needs around it, for repaints outside a normal drawing pass.
void CGUISmartCrateEditPopup::Redraw() {
    if (!mShown) return;
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
}

void CGUISmartCrateEditPopup::Draw() {
    // Cleared even when hidden, so that a closed editor does not keep asking to be drawn.
    SetRedrawFlag(false);
    if (!mShown) return;
    mPopup.BeginPopupDraw();
    FillRectRgb(mRect, mOuterColor);
    // Inset by 2 pixels on each side, which leaves the first fill visible as a border.
    FillRectRgb(CBigRect(mRect.top + 2, mRect.bottom - 2, mRect.left + 2, mRect.right - 2), mInnerColor);
    mTitle->Draw();
    mMatchAll->Draw();
    mAddRule->Draw();
    mSave->Draw();
    mCancel->Draw();
    mLiveUpdate->Draw();
    // The fills above have just painted over the panel, so it must draw even if nothing in it
    // changed.
    mRulesPanel->SetNeedsRedraw(true);
    mRulesPanel->Draw();
    mPopup.EndPopupDraw();
}

bool CGUISmartCrateEditPopup::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mShown) return false;
    // A press outside cancels the edit and is reported as not handled, while one on an empty spot
    // inside is swallowed below.
    if (!mRect.ContainsPoint(x, y)) {
        Close(false);
        return false;
    }
    CGUIElement* hit = nullptr;
    if (mRulesPanel->HitTest(x, y))
        hit = mRulesPanel.get();
    else
        for (CGUIButton* button : {mAddRule.get(), mSave.get(), mCancel.get(), mMatchAll.get(), mLiveUpdate.get()})
            if (!button->IsDisabled() && button->HitTest(x, y)) {
                hit = button;
                break;
            }
    if (!hit) return true;
    hit->OnMouseDown(x, y, modifiers);
    Redraw();
    return true;
}

// The second press of a quick pair counts as a press, so clicking Add Rule twice quickly adds two
// rows.
bool CGUISmartCrateEditPopup::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) { return OnMouseDown(x, y, modifiers); }

bool CGUISmartCrateEditPopup::OnMouseDrag(int32_t x, int32_t y) {
    if (!mShown || !mRulesPanel->OnMouseDrag(x, y)) return false;
    Redraw();
    return true;
}

bool CGUISmartCrateEditPopup::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mShown) return false;
    // The on state tells which push button the press began on. The two check buttons are not
    // tested, because their on state is a setting and not a press.
    if (mAddRule->IsOn()) {
        mAddRule->OnMouseUp(x, y, modifiers);
        mAddRule->SetOn(false);
        AddRule();
    } else if (mSave->IsOn()) {
        mSave->OnMouseUp(x, y, modifiers);
        mSave->SetOn(false);
        Close(true);
        // Returns without a redraw, as the editor is already closed.
        return true;
    } else if (mCancel->IsOn()) {
        mCancel->OnMouseUp(x, y, modifiers);
        mCancel->SetOn(false);
        Close(false);
        return true;
    } else {
        // A row's delete button asks for its removal from inside the row's own release: the row
        // goes once that release has returned.
        mInRelease = true;
        mRulesPanel->OnMouseUp(x, y, modifiers);
        mInRelease = false;
        std::vector<CGUISmartCrateRule*> removed = std::move(mPendingRemovals);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the
        // next release.
        mPendingRemovals.clear();
        for (CGUISmartCrateRule* rule : removed) RemoveRule(rule);
    }
    Redraw();
    return true;
}

bool CGUISmartCrateEditPopup::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    if (!mShown || !mRulesPanel->HitTest(x, y)) return false;
    mRuleContainer->OnVerticalScroll(x, y, amount);
    Redraw();
    return true;
}

bool CGUISmartCrateEditPopup::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (!mShown) return false;
    // A row being edited gets every key first, so Escape and Enter go to its text and do not close
    // the editor.
    if (CGUISmartCrateRule* rule = EditingRule()) {
        rule->OnKeyDown(key, modifiers, text);
    } else if (key == kEscapeKey) {
        Close(false);
        return true;
    } else if (key == kEnterKey) {
        Close(true);
        return true;
    }
    Redraw();
    return true;
}

bool CGUISmartCrateEditPopup::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (!mShown) return false;
    // The same precedence lets a user type "Yes" into a row without the Y saving and closing the
    // editor.
    if (CGUISmartCrateRule* rule = EditingRule()) {
        rule->OnChar(character, modifiers, text);
    } else if (character == u'N' || character == u'n') {
        Close(false);
        return true;
    } else if (character == u'Y' || character == u'y') {
        Close(true);
        return true;
    }
    Redraw();
    return true;
}

bool CGUISmartCrateEditPopup::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kSmartCratePopup: Open(reinterpret_cast<CSmartCrate*>(p)); return false;
    // A rule's menu that closed drew nothing itself: its list is painted over with the rules.
    case kSmartCrateDataPopup:
    case kSmartCrateRulePopup: Redraw(); return false;
    case kSmartCrateRemoveRule:
        // The row named by q is still running its release handler here, so it is only noted, and
        // OnMouseUp removes it afterwards.
        if (mInRelease) {
            mPendingRemovals.push_back(reinterpret_cast<CGUISmartCrateRule*>(q));
            return true;
        }
        RemoveRule(reinterpret_cast<CGUISmartCrateRule*>(q));
        Redraw();
        return true;
    case kUpdateColors:
        // Runs while the editor is closed too, so the next opening uses the new colours; the
        // redraw then does nothing.
        ReadColors();
        Redraw();
        return false;
    default: return false;
    }
}
