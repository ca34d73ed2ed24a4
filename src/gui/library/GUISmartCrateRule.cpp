/*
 * Turns one smart crate rule into two menus and a value box and back again, with constant tables
 * as the link between them. The checked index of the field menu picks an entry of kFields, whose
 * list picks the comparisons offered; the checked comparison then gives the condition name and
 * tells whether a value is typed. A change of field runs FillComparisonMenu and then
 * UpdateValueBox, in that order, because the first decides whether the value starts afresh and the
 * second acts on it. LoadRule goes from a rule to the tables, MakeRule from the tables to a new
 * rule. Rows share message ids, so the handlers tell their own messages by the pointer that comes
 * with them.
 */
#include "gui/library/GUISmartCrateRule.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/library/GUIEntryData.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/SmartCrateRule.h"
#include "media/EntryData.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>

namespace {

// The kind of a field decides both the comparisons offered and the class of rule MakeRule builds:
// string rules for kText and kYear, number rules for kNumber and kFlag, time rules for kDate.
enum ComparisonList { kText, kNumber, kDate, kYear, kFlag };

// The menu shows text; condition is the name that GetSmartCrateCondition and
// GetSmartCrateConditionName translate to and from the enum. Without valueBox the row hides its
// box.
struct Comparison {
    const char16_t* text;
    const char16_t* condition;
    bool valueBox;
};

// A menu index is used directly as an index into these tables, so the menu must be filled in table
// order. The first entry of each is the one checked when the kind of field changes.
constexpr Comparison kTextComparisons[] = {{u"contains", u"cond_con_str", true},
                                           {u"is", u"cond_is_str", true},
                                           {u"does not contain", u"cond_dnc_str", true},
                                           {u"is not", u"cond_isn_str", true}};
constexpr Comparison kNumberComparisons[] = {{u"greater than or equal to", u"cond_greq_uint", true},
                                             {u"less than or equal to", u"cond_lseq_uint", true}};
constexpr Comparison kDateComparisons[] = {{u"before", u"cond_bef_time", true}, {u"after", u"cond_aft_time", true}};
constexpr Comparison kYearComparisons[] = {
    {u"is", u"cond_is_str", true}, {u"before", u"cond_bef_str", true}, {u"after", u"cond_aft_str", true}};
constexpr Comparison kFlagComparisons[] = {{u"is", u"cond_eq_bool", false}, {u"is not", u"cond_neq_bool", false}};

struct ComparisonSpan {
    const Comparison* items;
    int32_t count;
};

// The default case serves kText.
ComparisonSpan ComparisonsOf(int32_t list) {
    switch (list) {
    case kNumber: return {kNumberComparisons, int32_t(std::size(kNumberComparisons))};
    case kDate: return {kDateComparisons, int32_t(std::size(kDateComparisons))};
    case kYear: return {kYearComparisons, int32_t(std::size(kYearComparisons))};
    case kFlag: return {kFlagComparisons, int32_t(std::size(kFlagComparisons))};
    default: return {kTextComparisons, int32_t(std::size(kTextComparisons))};
    }
}

struct Field {
    const char16_t* text;
    uint32_t id;
    int32_t list;
};

// The bpm is matched as the rounded whole number.
constexpr uint32_t kRuleBpm = kFieldBpmRounded;
// The status flag of tracks from the promotional-download service.
constexpr uint32_t kPromotionalFlag = 0x20;

// The field menu is filled in this order and its checked index is used as an index here. The first
// entry is what a new row shows.
constexpr Field kFields[] = {{u"added", kFieldDateAdded, kDate},  {u"album", 8, kText},       {u"artist", 7, kText},
                             {u"bpm", kRuleBpm, kNumber},   {u"comment", 17, kText},    {u"composer", 22, kText},
                             {u"filename", 4, kText},        {u"genre", 9, kText},       {u"grouping", 19, kText},
                             {u"key", 51, kText},            {u"label", 21, kText},      {u"remixer", 20, kText},
                             {u"song", 6, kText},            {u"greymarrow", kFieldStatus, kFlag}, {u"year", kFieldYear, kYear}};

constexpr int32_t kGap = 4;

intptr_t Arg(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// Skips anything that is not an ASCII digit, wherever it stands: "1a2b3" gives "123", "20245"
// gives "2024", and a text without digits gives an empty one.
std::u16string FirstFourDigits(std::u16string_view text) {
    std::u16string digits;
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9' && digits.size() < 4) digits.push_back(c);
    return digits;
}

// The event is the message id under which OnMessage hears of a choice, with the menu itself in q.
std::unique_ptr<CGUIPopupMenu> MakeMenu(int32_t event) {
    const std::u16string_view names[] = {u"one_only"};
    const std::u16string_view values[] = {u"true"};
    auto menu = std::make_unique<CGUIPopupMenu>(1, names, values);
    menu->SetEvent(event);
    return menu;
}

}  // namespace

// mShownList starts at -1, which is no kind, so the first fill always counts as a change of kind
// and UpdateValueBox writes the starting value.
CGUISmartCrateRule::CGUISmartCrateRule() {
    BuildControls();
    FillComparisonMenu();
    UpdateValueBox();
}

// The default contents are set up first because LoadRule returns early for a field that kFields
// does not have; the row then still shows a complete rule.
CGUISmartCrateRule::CGUISmartCrateRule(const CSmartCrateRule& rule) {
    BuildControls();
    FillComparisonMenu();
    UpdateValueBox();
    LoadRule(rule);
}

// The ids must be the same as those subscribed in BuildControls. Messages still waiting may carry
// the address of the row or of a menu, so they are cancelled here, while the menus still exist:
// the members go only after this body.
CGUISmartCrateRule::~CGUISmartCrateRule() {
    for (int32_t id : {kSmartCrateDataPopup, kSmartCrateRulePopup, kSmartCrateFocusOnRule, kEditBoxReturn})
        UnsubscribeInternalMessage(id, this);
    CancelPostedMessagesAbout(this);
    CancelPostedMessagesAbout(mFieldMenu.get());
    CancelPostedMessagesAbout(mComparisonMenu.get());
}

void CGUISmartCrateRule::BuildControls() {
    // The rectangle takes top, bottom, left, right, as in MoveTo.
    mRect = CBigRect(0, kHeight, 0, kWidth);
    mFieldMenu = MakeMenu(kSmartCrateDataPopup);
    mFieldMenu->SetBounds(0, 0, 200, 20);
    for (size_t i = 0; i < std::size(kFields); ++i) mFieldMenu->AddItem(kFields[i].text, i == 0);
    mComparisonMenu = MakeMenu(kSmartCrateRulePopup);
    mComparisonMenu->SetBounds(0, 0, 150, 20);
    mValueBox = std::make_unique<CGUIEditBox>();
    mValueBox->SetBounds(0, 0, 200, 20);
    const uint32_t c = GetThemeColor(kRGBLeftDeckText);
    mValueBox->SetColors(uint32_t(-1), 0, uint32_t(-1), c, c, uint32_t(-1));
    mValueBox->SetFocused(false);
    mDeleteButton = std::make_unique<CGUIButton>(u"bLibrary_SmartCrates_Delete_OFF.png", u"bLibrary_SmartCrates_Delete_ON.png",
                                                 nullptr, u"kRGBLeftDeckText");
    for (int32_t id : {kSmartCrateDataPopup, kSmartCrateRulePopup, kSmartCrateFocusOnRule, kEditBoxReturn})
        SubscribeInternalMessage(id, this);
    // The row draws its controls only when the editor draws it, on the editor's popup layer. They stay
    // out of the layout: an attached control (or a menu drawing itself) would paint into the main
    // window's picture, where it would show once the editor closes.
    for (CGUIPopupMenu* menu : {mFieldMenu.get(), mComparisonMenu.get()}) {
        menu->EnableRender();
        menu->SetOwnerDraws(true);
    }
    PlaceControls();
}

// Lays the controls out from the left by their own widths, centred in height. For a row at 0, 0
// the field menu is at x 4, the comparison menu at 4 + 200 + 4 = 208, the value box at 362 and the
// delete button at 566; a control 20 high starts at y 4. A hidden value box keeps its place, so
// the delete button does not jump when the field changes.
void CGUISmartCrateRule::PlaceControls() {
    int32_t x = mRect.left + kGap;
    for (CGUIElement* child : {static_cast<CGUIElement*>(mFieldMenu.get()), static_cast<CGUIElement*>(mComparisonMenu.get()),
                               static_cast<CGUIElement*>(mValueBox.get()), static_cast<CGUIElement*>(mDeleteButton.get())}) {
        const CBigRect r = child->GetRect();
        const int32_t height = r.bottom - r.top;
        child->MoveTo(x, mRect.top + (kHeight - height) / 2);
        x += (r.right - r.left) + kGap;
    }
}

// The controls hold window positions of their own, so they have to be placed again whenever the
// row moves.
void CGUISmartCrateRule::MoveTo(int32_t x, int32_t y) {
    mRect = CBigRect(y, y + kHeight, x, x + kWidth);
    PlaceControls();
    SetRedrawFlag(true);
}

void CGUISmartCrateRule::SetBounds(int32_t x, int32_t y, int32_t, int32_t) { MoveTo(x, y); }

void CGUISmartCrateRule::Draw() {
    FillRectRgb(mRect, GetThemeColor(kRGBLeftDeckText));
    mFieldMenu->Draw();
    mComparisonMenu->Draw();
    if (mValueBox->IsVisible()) mValueBox->Draw();
    mDeleteButton->Draw();
    SetRedrawFlag(false);
}

// A negative index from the menu becomes 0, so that the result can index kFields.
int32_t CGUISmartCrateRule::CheckedField() const { return std::max(0, mFieldMenu->GetCheckedIndex()); }

int32_t CGUISmartCrateRule::CheckedComparison() const { return std::max(0, mComparisonMenu->GetCheckedIndex()); }

// Rebuilds the comparisons for the checked field and checks the first of them, so a comparison
// chosen earlier is lost even when the kind stays the same.
void CGUISmartCrateRule::FillComparisonMenu() {
    mComparisonMenu->RemoveAllItems();
    const int32_t list = kFields[CheckedField()].list;
    // Only a change of kind asks for a new starting value. Going from album to artist keeps the
    // typed text; going from bpm to year replaces it with "2000".
    if (list != mShownList) {
        mResetValue = true;
        mShownList = list;
    }
    const ComparisonSpan comparisons = ComparisonsOf(list);
    for (int32_t i = 0; i < comparisons.count; ++i) mComparisonMenu->AddItem(comparisons.items[i].text, i == 0);
}

// Shows or hides the box for the checked comparison and writes the starting value if
// FillComparisonMenu asked for one.
void CGUISmartCrateRule::UpdateValueBox() {
    const Field& field = kFields[CheckedField()];
    const ComparisonSpan comparisons = ComparisonsOf(field.list);
    const int32_t index = std::min(CheckedComparison(), comparisons.count - 1);
    if (!comparisons.items[index].valueBox) {
        mValueBox->SetVisible(false);
        // mResetValue stays set here, so the request waits until the box is shown again.
        return;
    }
    mValueBox->SetVisible(true);
    // Choosing another comparison of the same field ends here and leaves the typed value alone.
    if (!mResetValue) return;
    mResetValue = false;
    if (field.id == kRuleBpm)
        mValueBox->SetText(u"100");
    else if (field.id == kFieldYear)
        mValueBox->SetText(u"2000");
    else if (field.id == kFieldDateAdded)
        mValueBox->SetText(FormatNowDate());
    else
        mValueBox->SetText(u"");
}

// Takes the same two steps, in the same order, as the kSmartCrateDataPopup case of OnMessage.
void CGUISmartCrateRule::ChooseField(std::u16string_view text) {
    mFieldMenu->SetItemChecked(text, true);
    FillComparisonMenu();
    UpdateValueBox();
}

void CGUISmartCrateRule::ChooseComparison(std::u16string_view text) {
    mComparisonMenu->SetItemChecked(text, true);
    UpdateValueBox();
}

// Runs when the row loses the focus, on Return in its box and before a rule is made. Text and flag
// fields are left as they are.
void CGUISmartCrateRule::ValidateValue() {
    const uint32_t id = kFields[CheckedField()].id;
    if (id == kRuleBpm || id == kFieldYear) {
        mValueBox->SetText(FirstFourDigits(mValueBox->Text()));
    } else if (id == kFieldDateAdded) {
        // A time of 0 means that the text did not read as a date.
        const int64_t time = DateTextToTime(mValueBox->Text());
        mValueBox->SetText(time == 0 ? FormatNowDate() : FormatDate(time));
    }
}

void CGUISmartCrateRule::LoadRule(const CSmartCrateRule& rule) {
    const Field* field = nullptr;
    for (const Field& each : kFields)
        if (each.id == rule.GetFieldId()) field = &each;
    if (!field) return;
    mFieldMenu->SetItemChecked(field->text, true);
    // Has to come before the comparison is checked, since it empties the menu and checks the first
    // item.
    FillComparisonMenu();
    const ComparisonSpan comparisons = ComparisonsOf(field->list);
    const char16_t* condition = GetSmartCrateConditionName(rule.GetCondition());
    // A condition that has no name or is not offered for this field leaves the first comparison
    // checked.
    for (int32_t i = 0; condition && i < comparisons.count; ++i)
        if (std::u16string_view(comparisons.items[i].condition) == condition) mComparisonMenu->SetCheckedIndex(i);
    // Has to come before the rule's value is written, or a pending starting value would overwrite
    // it. For a bpm rule of 128 on a new row this writes "100", and the number branch below then
    // writes "128". If the rule is not of the class expected for the field, the value already in
    // the box stays.
    UpdateValueBox();
    if (field->list == kText || field->list == kYear) {
        if (auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule)) mValueBox->SetText(text->GetText());
    } else if (field->list == kNumber) {
        if (auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule)) mValueBox->SetText(WideFromLatin1(std::to_string(number->GetValue())));
    } else if (field->list == kDate) {
        if (auto* date = dynamic_cast<const CSmartCrateTimeTRule*>(&rule)) {
            const std::u16string text = FormatDate(date->GetValue());
            // A time that cannot be shown as a date leaves the box as it was.
            if (text != kTimeNotConvertible) mValueBox->SetText(text);
        }
    }
}

// Gives the caller a new rule to own and leaves the row's choices as they are, though validating
// may rewrite the text in the box.
std::unique_ptr<CSmartCrateRule> CGUISmartCrateRule::MakeRule() {
    ValidateValue();
    const Field& field = kFields[CheckedField()];
    const ComparisonSpan comparisons = ComparisonsOf(field.list);
    const int32_t index = std::min(CheckedComparison(), comparisons.count - 1);
    const SmartCrateCondition condition = GetSmartCrateCondition(comparisons.items[index].condition);
    const std::u16string text = mValueBox->Text();
    switch (field.list) {
    case kText:
        if (text.empty()) return nullptr;
        return std::make_unique<CSmartCrateStringRule>(field.id, condition, text);
    case kNumber: {
        // A box without digits makes no rule, as an empty text does.
        if (text.empty()) return nullptr;
        uint32_t value = 0;
        // ValidateValue left at most four ASCII digits, so the subtraction is valid and the sum
        // cannot overflow: "120" goes 1, 12, 120.
        for (char16_t c : text) value = value * 10 + uint32_t(c - u'0');
        return std::make_unique<CSmartCrateUInt32Rule>(field.id, condition, std::min<uint32_t>(value, 9999));
    }
    // A year is stored as text, which is also the class LoadRule looks for when it shows the rule
    // again.
    case kYear: return std::make_unique<CSmartCrateStringRule>(field.id, condition, text);
    case kDate: {
        const int64_t time = DateTextToTime(text);
        if (time == 0) return nullptr;
        return std::make_unique<CSmartCrateTimeTRule>(field.id, condition, time);
    }
    // The value is fixed, as the box is hidden; the condition alone tells "is" from "is not".
    case kFlag: return std::make_unique<CSmartCrateUInt32Rule>(field.id, condition, kPromotionalFlag);
    default: return nullptr;
    }
}

// Answers the row and not the control under the point, so mouse events come to the row, which
// passes them on itself.
CGUIElement* CGUISmartCrateRule::ElementAt(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y) ? this : nullptr; }

// The focus message goes out before the press is passed on: the row focused before validates its
// value and lets go, and this row's value box has the focus by the time it gets the press. A press
// in a gap between controls still focuses the row.
bool CGUISmartCrateRule::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mFocused) BroadcastMessage(kSmartCrateFocusOnRule, Arg(this), Arg(this));
    mPressed = nullptr;
    for (CGUIElement* child : {static_cast<CGUIElement*>(mFieldMenu.get()), static_cast<CGUIElement*>(mComparisonMenu.get()),
                               static_cast<CGUIElement*>(mValueBox.get()), static_cast<CGUIElement*>(mDeleteButton.get())})
        if (child->IsVisible() && child->GetRect().ContainsPoint(x, y)) {
            // Remembered so that the drag and the release go to the same control, even when the
            // pointer has left it.
            mPressed = child;
            child->OnMouseDown(x, y, modifiers);
            break;
        }
    SetRedrawFlag(true);
    return true;
}

bool CGUISmartCrateRule::OnMouseDrag(int32_t x, int32_t y) { return mPressed && mPressed->OnMouseDrag(x, y); }

bool CGUISmartCrateRule::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* pressed = mPressed;
    // Cleared first, so no path below leaves a pressed control behind for a later drag.
    mPressed = nullptr;
    if (mDeleteButton->IsOn()) {
        mDeleteButton->OnMouseUp(x, y, modifiers);
        mDeleteButton->SetOn(false);
        // The editor may remove this row in answer, so nothing of the row is touched after the
        // message is sent.
        BroadcastMessage(kSmartCrateRemoveRule, Arg(this), Arg(this));
        return true;
    }
    if (pressed) pressed->OnMouseUp(x, y, modifiers);
    SetRedrawFlag(true);
    return true;
}

bool CGUISmartCrateRule::IsEditing() { return mValueBox->IsVisible() && mValueBox->IsEditing(); }

// Answers false when no value is being typed, which leaves the key to the caller. While typing,
// the key counts as used whatever the box made of it.
bool CGUISmartCrateRule::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (!IsEditing()) return false;
    mValueBox->OnKeyDown(key, modifiers, text);
    SetRedrawFlag(true);
    return true;
}

bool CGUISmartCrateRule::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (!IsEditing()) return false;
    mValueBox->OnChar(character, modifiers, text);
    SetRedrawFlag(true);
    return true;
}

// Validates only on an actual loss of focus, so repeated calls with false do not rewrite the
// value.
void CGUISmartCrateRule::SetFocused(bool focused) {
    const bool had = mFocused;
    mFocused = focused;
    if (had && !focused) ValidateValue();
    mValueBox->SetFocused(focused);
    SetRedrawFlag(true);
}

bool CGUISmartCrateRule::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kSmartCrateDataPopup:
        // Every row subscribes to this id, so a choice in another row's menu arrives here too and
        // is turned away.
        if (q != Arg(mFieldMenu.get())) return false;
        FillComparisonMenu();
        UpdateValueBox();
        SetRedrawFlag(true);
        return true;
    case kSmartCrateRulePopup:
        if (q != Arg(mComparisonMenu.get())) return false;
        UpdateValueBox();
        SetRedrawFlag(true);
        return true;
    // Sent by the pressed row and heard by all rows: the one named in p takes the focus, and the
    // one that had it gives it up.
    case kSmartCrateFocusOnRule:
        if (p == Arg(this)) {
            SetFocused(true);
        } else if (mFocused) {
            SetFocused(false);
            // The length is read after SetFocused because validating may have changed the text. An
            // empty selection at the end leaves nothing marked in the row that was left.
            const auto end = static_cast<int32_t>(mValueBox->Text().size());
            mValueBox->SetSelection(end, end);
        }
        return true;
    case kEditBoxReturn:
        if (p == Arg(mValueBox.get())) ValidateValue();
        return false;
    default: return CGUIHorizontalFlowContainer::OnMessage(id, p, q);
    }
}
