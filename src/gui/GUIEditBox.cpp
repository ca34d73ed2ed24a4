/*
 * Edits one line of text held as UTF-16, with mCaret and mAnchor as indices into it; the selection
 * lies between them and an anchor of -1 means none. Key, character and mouse handlers change this
 * state, then set the redraw flag and, for most edits, scroll the caret into view. Draw composes
 * background, text and clear button in an off-screen bitmap and copies it to the window. The
 * bitmaps are cut to the box and its text area, so a change of place or size must rebuild them.
 * Escape, Enter and focus changes go out as bus messages.
 */
#include "gui/GUIEditBox.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasSystem.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/SkinImages.h"

#include <algorithm>
#include <cstdio>

namespace {

// DrawText flags: one line, vertically centred, no prefix processing, from the left edge.
constexpr uint32_t kRunFormat = 0x824;
constexpr char16_t kPasteReplacement = u'-';

// Characters above U+FFFF take two units in UTF-16, a high half followed by a low half. The caret
// code uses these tests to keep both halves together.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Digits and the point only: a sign, a comma or a space is refused in decimal mode.
bool IsDecimalCharacter(char32_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; }

// Bus arguments are integers, so the box travels as its address; ownership does not pass with it.
intptr_t Arg(const void* object) { return reinterpret_cast<intptr_t>(object); }

}  // namespace

// A row of 0 or more is looked up in the theme at each call, so a theme change shows at the next
// draw; a row of -1 means the fixed rgb value.
uint32_t CGUIEditBox::ColorSlot::Get() const { return row >= 0 ? GetThemeColor(row) : rgb; }

// CBigRect takes top, bottom, left, right, so the starting box is 15 high and 50 wide. The text
// bitmap exists from here on, but the composition does not: Draw paints nothing until MoveTo or
// ApplyXmlAttributes has made it.
CGUIEditBox::CGUIEditBox() {
    mRect = CBigRect(0, 15, 0, 50);
    SetName(u"CGUIEditBox");
    SetTextArea(mRect);
    SetColors(0x000000, 0xCCCCCC, 0x888888, 0x333333, 0x999999, 0xCC0000);
    SubscribeInternalMessage(kUpdateColors, this);
}

// Inside a constructor the call resolves to this class's ApplyXmlAttributes, not to an override in
// a derived class.
CGUIEditBox::CGUIEditBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUIEditBox() {
    ApplyXmlAttributes(count, names, values);
}

// Undoes both registrations so that neither the bus nor the focus manager keeps a pointer to a
// dead box. The manager is tested because it may not exist at this point.
CGUIEditBox::~CGUIEditBox() {
    UnsubscribeInternalMessage(kUpdateColors, this);
    if (mInFocusRing && gKeyboardFocusManager) gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
}

// --- Text and settings -----------------------------------------------------------------------------

void CGUIEditBox::SetText(std::u16string_view text) {
    // Leaves the whole text selected with the caret at its end, so the next typed character
    // replaces it. The scroll starts again at the left edge.
    mReturnedText.assign(text);
    mText.assign(text);
    mCaret = static_cast<int32_t>(mText.size());
    mAnchor = 0;
    mScroll = 0;
    SetRedrawFlag(true);
}

// Hands out a copy, so later typing does not disturb the pointer the caller holds. It stays good
// until the next GetText or SetText, which rewrite the copy.
const char16_t* CGUIEditBox::GetText() {
    mReturnedText = mText;
    return mReturnedText.c_str();
}

void CGUIEditBox::SetColorSlots(ColorKind kind, int32_t focused, ColorSlot slot) {
    // Each kind has two neighbouring slots, unfocused at 2 * kind and focused at 2 * kind + 1;
    // focused must therefore be 0 or 1. RenderText uses the same formula.
    mColors[focused + 2 * kind] = slot;
}

// Sets fixed colours that ignore the theme, since every slot gets row -1. Only the background
// differs between the focused and the unfocused state.
void CGUIEditBox::SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t unfocusedBackground,
                            uint32_t focusedBackground, uint32_t selectionBackground) {
    for (int32_t focused : {0, 1}) {
        SetColorSlots(kTextColor, focused, {-1, text});
        SetColorSlots(kSelectedText, focused, {-1, selectedText});
        SetColorSlots(kSelectionBackground, focused, {-1, selectionBackground});
    }
    SetColorSlots(kBackground, 0, {-1, unfocusedBackground});
    SetColorSlots(kBackground, 1, {-1, focusedBackground});
    mBorderColor = {-1, border};
    SetRedrawFlag(true);
}

// The bitmap is as large as the area, so the two are replaced together. Its old pixels are lost,
// which does no harm because RenderText draws the text anew each time.
void CGUIEditBox::SetTextArea(const CBigRect& area) {
    mTextArea = area;
    mTextBitmap = std::make_unique<CGUIBitmap>(area);
}

// Moves the text area within the box and keeps its size, which is why the bitmap can stay. The
// offsets are kept for MoveTo and SetTextAreaSize, which place the area by them again.
void CGUIEditBox::SetTextOffset(int32_t x, int32_t y) {
    mTextOffsetX = x;
    mTextOffsetY = y;
    const int32_t width = mTextArea.right - mTextArea.left;
    const int32_t height = mTextArea.bottom - mTextArea.top;
    mTextArea = CBigRect(mRect.top + y, mRect.top + y + height, mRect.left + x, mRect.left + x + width);
    SetRedrawFlag(true);
}

// Takes the height before the width. The flag tells MoveTo to keep this size instead of stretching
// the text area over the whole box.
void CGUIEditBox::SetTextAreaSize(int32_t height, int32_t width) {
    mHasTextAreaSize = true;
    SetTextArea(CBigRect(mRect.top + mTextOffsetY, mRect.top + mTextOffsetY + height, mRect.left + mTextOffsetX,
                         mRect.left + mTextOffsetX + width));
    SetRedrawFlag(true);
}

void CGUIEditBox::SetRefusedCharacters(std::u16string_view characters) { mRefused.assign(characters); }

// A negative length removes the limit, while 0 is a real limit that lets nothing in. The length
// counts UTF-16 units, and text already in the box is not cut.
void CGUIEditBox::SetMaxLength(int32_t length) {
    mLimitOn = length >= 0;
    mMaxLength = std::max(length, 0);
}

void CGUIEditBox::SetDrawOffset(int32_t x, int32_t y) {
    mDrawOffsetX = x;
    mDrawOffsetY = y;
}

// Both ends are brought into the text, so indices beyond its length are harmless; a negative
// anchor clears the selection.
void CGUIEditBox::SetSelection(int32_t caret, int32_t anchor) {
    const auto length = static_cast<int32_t>(mText.size());
    mCaret = std::clamp(caret, 0, length);
    mAnchor = anchor < 0 ? -1 : std::min(anchor, length);
    SetRedrawFlag(true);
}

// Measuring, hit testing and drawing use this text, but the caret indices come from mText. The two
// must therefore have the same length, unit for unit.
std::u16string CGUIEditBox::GetDisplayText(std::u16string_view text) const { return std::u16string(text); }

// --- Editing ---------------------------------------------------------------------------------------

void CGUIEditBox::Changed() {
    SetRedrawFlag(true);
    ScrollToCaret();
}

// Steps over a surrogate pair as one character. With a pair at units 1 and 2, Previous(3) is 1 and
// Next(1) is 3; at the ends of the text the index stays put.
int32_t CGUIEditBox::Previous(int32_t index) const {
    if (index <= 0) return 0;
    --index;
    if (index > 0 && IsLowSurrogate(mText[size_t(index)]) && IsHighSurrogate(mText[size_t(index) - 1])) --index;
    return index;
}

int32_t CGUIEditBox::Next(int32_t index) const {
    const auto length = static_cast<int32_t>(mText.size());
    if (index >= length) return length;
    ++index;
    if (index < length && IsLowSurrogate(mText[size_t(index)]) && IsHighSurrogate(mText[size_t(index) - 1])) ++index;
    return index;
}

// Removes the range whichever way it was selected and leaves the caret at its start. The anchor is
// cleared because it may point past the shortened text. Redrawing and scrolling are left to the
// caller.
void CGUIEditBox::DeleteSelection() {
    if (mAnchor < 0) return;
    const int32_t from = std::min(mCaret, mAnchor);
    const int32_t to = std::max(mCaret, mAnchor);
    mText.erase(size_t(from), size_t(to - from));
    mCaret = from;
    mAnchor = -1;
}

// The first extending move pins the anchor at the old caret; further ones move only the caret, so
// the selection grows or shrinks from that fixed end.
void CGUIEditBox::MoveCaretTo(int32_t index, bool extend) {
    if (extend) {
        if (mAnchor < 0) mAnchor = mCaret;
    } else {
        mAnchor = -1;
    }
    mCaret = index;
    Changed();
}

void CGUIEditBox::MoveCaretBy(bool forward, bool extend) {
    if (extend) {
        if (mAnchor < 0) mAnchor = mCaret;
        mCaret = forward ? Next(mCaret) : Previous(mCaret);
    } else if (HasSelection()) {
        // A selection collapses to the end the arrow points to.
        mCaret = forward ? std::max(mCaret, mAnchor) : std::min(mCaret, mAnchor);
        mAnchor = -1;
    } else {
        mAnchor = -1;
        mCaret = forward ? Next(mCaret) : Previous(mCaret);
    }
    Changed();
}

void CGUIEditBox::Paste() {
    std::u16string pasted = GetClipboardText();
    // Decimal mode turns down the whole paste for one wrong character, whereas the other modes
    // keep it and swap each refused character for a dash.
    if (mMode == kModeDecimal) {
        if (!std::all_of(pasted.begin(), pasted.end(), IsDecimalCharacter)) return;
    } else {
        for (char16_t& c : pasted)
            if (mRefused.find(c) != std::u16string::npos) c = kPasteReplacement;
    }
    // Tested before anything is deleted, so a paste that is too long leaves the text and the
    // selection as they were.
    if (mLimitOn && mText.size() + pasted.size() > size_t(mMaxLength)) return;
    DeleteSelection();
    mText.insert(size_t(mCaret), pasted);
    mCaret += static_cast<int32_t>(pasted.size());
    Changed();
}

// Doubles or halves the number within its limits and shows it with two decimals: "1.5" stepped up
// becomes "3.00". Later steps work from the kept float and not from the rounded text, so a step
// down and back up returns to the same value. mMultiplier gathers the total factor of the steps.
void CGUIEditBox::StepDecimal(bool up) {
    // The text is read while no value is kept (also after a text that was no number).
    if (mDecimalValue == 0.0f) mDecimalValue = static_cast<float>(ParseDecimalNumber(mText));
    if (up && mDecimalValue < kDoubleBelow) {
        mDecimalValue *= 2.0f;
        mMultiplier *= 2.0f;
    }
    if (!up && mDecimalValue > kHalveAbove) {
        mDecimalValue *= 0.5f;
        mMultiplier *= 0.5f;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(mDecimalValue));
    SetText(WideFromUtf8(text));
}

bool CGUIEditBox::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t*) {
    using namespace keycode;
    const bool shift = (modifiers & kModifierShift) != 0;
    const auto length = static_cast<int32_t>(mText.size());
    // Must come before the switch, where Up and Down move the caret to the ends of the text.
    if ((modifiers & kModifierAlt) && mMode == kModeDecimal && (key == kUp || key == kDown)) {
        StepDecimal(key == kUp);
        return true;
    }
    switch (key) {
        case kEscape: return BroadcastMessage(kEditBoxEscape, Arg(this), Arg(this));
        // Tab and Enter report false, so the caller may still act on them; most other keys, even
        // unknown ones, count as handled while the box has them.
        case kTab: return false;
        case kEnter:
            BroadcastMessage(kEditBoxReturn, Arg(this), Arg(this));
            return false;
        case kBackspace:
        case kDelete:
            if (HasSelection()) {
                DeleteSelection();
            } else {
                mAnchor = -1;
                // Without a selection the range is one whole character before or after the caret.
                // At the ends of the text from equals to, and nothing is erased.
                const int32_t from = key == kBackspace ? Previous(mCaret) : mCaret;
                const int32_t to = key == kBackspace ? mCaret : Next(mCaret);
                mText.erase(size_t(from), size_t(to - from));
                mCaret = from;
            }
            Changed();
            return true;
        case kHome:
        case kUp: MoveCaretTo(0, shift); return true;
        case kEnd:
        case kDown: MoveCaretTo(length, shift); return true;
        case kLeft:
        case kRight: MoveCaretBy(key == kRight, shift); return true;
        case keycommand::kCut:
        case keycommand::kCopy: {
            const int32_t from = mAnchor < 0 ? mCaret : std::min(mCaret, mAnchor);
            const int32_t to = mAnchor < 0 ? mCaret : std::max(mCaret, mAnchor);
            SetClipboardText(mText.substr(size_t(from), size_t(to - from)).c_str());
            if (key == keycommand::kCut) {
                DeleteSelection();
                Changed();
            }
            return true;
        }
        case keycommand::kPaste: Paste(); return true;
        case keycommand::kSelectAll:
            mAnchor = 0;
            mCaret = length;
            SetRedrawFlag(true);
            return true;
        default: return true;
    }
}

bool CGUIEditBox::OnChar(uint32_t character, uint16_t, const char16_t*) {
    if (mRefused.find(static_cast<char16_t>(character)) != std::u16string::npos) return true;
    // The first half of a pair is refused when the pair would not fit, and a second half without
    // its first.
    const auto unit = static_cast<char16_t>(character);
    // With a limit of 5 and 4 units present, a first half needs 2 and is refused, so no lone half
    // can take the last place.
    const size_t needed = IsHighSurrogate(unit) ? 2 : 1;
    if (mLimitOn && mText.size() + needed > size_t(mMaxLength)) return true;
    if (IsLowSurrogate(unit) && (mCaret == 0 || !IsHighSurrogate(mText[size_t(mCaret) - 1]))) return true;
    SetRedrawFlag(true);
    // Typing replaces the selection, even with a character the mode then refuses.
    DeleteSelection();
    // Codes below 32 are control characters, such as 8 for backspace, and must not become text.
    // The result is still true, since the character has been dealt with.
    if (mMode == kModeDecimal ? !IsDecimalCharacter(character) : character < 32) return true;
    mText.insert(size_t(mCaret), 1, unit);
    ++mCaret;
    ScrollToCaret();
    return true;
}

// --- Focus -----------------------------------------------------------------------------------------

void CGUIEditBox::SetFocused(bool focused) {
    // Listeners hear of real changes only; setting the same state again sends nothing and keeps
    // the selection.
    if (focused == mFocused) return;
    mFocused = focused;
    SetRedrawFlag(true);
    // Done before the message goes out, so listeners already find the whole text selected.
    if (focused && mSelectAllOnFocus) {
        mAnchor = 0;
        mCaret = static_cast<int32_t>(mText.size());
    }
    BroadcastMessage(kChangedFocus, Arg(this), Arg(this));
}

bool CGUIEditBox::IsFocused() { return mFocused; }

bool CGUIEditBox::IsEditing() { return mFocused; }

// Ends the edit with the same messages as the keys: like Enter when mSaveOnExit is set, like
// Escape otherwise. The box itself neither stores nor restores its text here.
void CGUIEditBox::EndEditing() { BroadcastMessage(mSaveOnExit ? kEditBoxReturn : kEditBoxEscape, Arg(this), Arg(this)); }

// --- Mouse -----------------------------------------------------------------------------------------

CBigRect CGUIEditBox::Shown(const CBigRect& rect) const {
    return CBigRect(rect.top + mDrawOffsetY, rect.bottom + mDrawOffsetY, rect.left + mDrawOffsetX,
                    rect.right + mDrawOffsetX);
}

bool CGUIEditBox::HitTest(int32_t x, int32_t y) { return Shown(mRect).ContainsPoint(x, y); }

// Finds the character gap nearest to the point by comparing it with the middle of each character.
// With prefix widths 0, 10 and 20, a distance of 4 gives index 0, 7 gives index 1, and anything
// past the last middle gives the text's length.
int32_t CGUIEditBox::CharIndexAt(int32_t x, int32_t) {
    const int32_t along = mScroll + x - (mTextArea.left + mDrawOffsetX);
    const std::u16string shown = GetDisplayText(mText);
    const auto length = static_cast<int32_t>(mText.size());
    int32_t previous = 0;  // w(i - 1); w(-1) is 0
    for (int32_t i = 0; i <= length; ++i) {
        const int32_t width = PrefixWidth(shown, i);
        if (double((previous + width) / 2) + 0.5 >= double(along)) {
            int32_t index = std::max(i - 1, 0);
            // Never between the halves of a pair.
            if (index > 0 && index < length && IsLowSurrogate(mText[size_t(index)])) --index;
            return index;
        }
        previous = width;
    }
    return length;
}

bool CGUIEditBox::OnClearButton(int32_t x, int32_t y) {
    return mClearButton && mClearButton->IsVisible() && mClearButton->HitTest(x, y);
}

bool CGUIEditBox::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // The button is asked first, so a click on it clears the text and starts no selection.
    if (OnClearButton(x, y)) {
        mClearButton->OnMouseDown(x, y, modifiers);
        SetText(u"");
        return true;
    }
    if (!Shown(mTextArea).ContainsPoint(x, y)) return false;
    mCaret = CharIndexAt(x, y);
    // Pins the anchor where the press landed; dragging then moves only the caret. An empty text
    // has nothing to select and gets no anchor.
    mAnchor = mText.empty() ? -1 : mCaret;
    mDragging = true;
    Changed();
    return false;
}

bool CGUIEditBox::OnMouseDrag(int32_t x, int32_t y) {
    if (!mDragging) return false;
    mCaret = CharIndexAt(x, y);
    Changed();
    return true;
}

bool CGUIEditBox::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    // The release that ends a text drag stops here. Any other release goes to the clear button
    // while it is visible, wherever the pointer is.
    if (mDragging) {
        mDragging = false;
        return false;
    }
    if (!mClearButton || !mClearButton->IsVisible()) return false;
    mClearButton->OnMouseUp(x, y, modifiers);
    SetRedrawFlag(true);
    return true;
}

bool CGUIEditBox::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (OnClearButton(x, y)) {
        mClearButton->OnDoubleClick(x, y, modifiers);
        SetText(u"");
    } else {
        mAnchor = 0;
        mCaret = static_cast<int32_t>(mText.size());
    }
    SetRedrawFlag(true);
    return true;
}

// --- Place and look --------------------------------------------------------------------------------

void CGUIEditBox::MoveTo(int32_t x, int32_t y) {
    CGUIElement::MoveTo(x, y);
    if (mHasTextAreaSize) {
        const int32_t width = mTextArea.right - mTextArea.left;
        const int32_t height = mTextArea.bottom - mTextArea.top;
        SetTextArea(CBigRect(mRect.top + mTextOffsetY, mRect.top + mTextOffsetY + height, mRect.left + mTextOffsetX,
                             mRect.left + mTextOffsetX + width));
    } else {
        SetTextArea(mRect);
    }
    MakeComposition();
    PlaceClearButton();
    SetRedrawFlag(true);
}

void CGUIEditBox::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The size comes first, so that MoveTo builds the bitmaps for the final rectangle.
    CGUIElement::SetSize(width, height);
    MoveTo(x, y);
}

void CGUIEditBox::MakeComposition() { mComposition = std::make_unique<CGUIBitmap>(mRect); }

// The theme colour is worked into the images when they are made, so they must be made again after
// a theme change. An empty or unknown name gives null, and RenderText then fills the box with a
// colour.
void CGUIEditBox::MakeBackgrounds() {
    const uint32_t tint = GetThemeColor(kRGBPanelBackground);
    auto make = [&](const std::u16string& name) -> std::unique_ptr<CGUIBitmap> {
        const EmbeddedImage* image = name.empty() ? nullptr : FindSkinImage(name);
        return image ? std::make_unique<CGUIBitmap>(image, 1, tint, true, 1.0f) : nullptr;
    };
    mActiveBackground = make(mActiveBackgroundName);
    mInactiveBackground = make(mInactiveBackgroundName);
}

void CGUIEditBox::PlaceClearButton() {
    if (!mClearButton) return;
    const int32_t height = mRect.bottom - mRect.top;
    const int32_t buttonHeight = mClearButton->GetRect().bottom - mClearButton->GetRect().top;
    // Stands to the right of the text area, centred in the box and raised by the offset. With top
    // 100, height 30, offset 2 and a button 10 high, its top is 100 + 15 - 2 - 5 = 108.
    mClearButton->MoveTo(mButtonGap + mTextArea.right, mRect.top + height / 2 - mButtonOffset - buttonHeight / 2);
}

void CGUIEditBox::Hide() {
    // Read before SetVisible changes it: the place is painted over only if the box was really on
    // screen.
    const bool wasShown = mVisible && mAttached;
    SetVisible(false);
    if (!mAttached) {
        SetRedrawFlag(false);
        return;
    }
    if (!mPaintDeferred && wasShown) FillRectWithSkinColour(mRect);
    SetRedrawFlag(false);
}

// Pixel width of the first count units, measured with the font the text is drawn in. Without a
// bitmap or for a count of 0 it is 0.
int32_t CGUIEditBox::PrefixWidth(const std::u16string& shown, int32_t count) {
    if (count <= 0 || !mTextBitmap) return 0;
    mTextBitmap->MakeDrawTarget();
    SelectFont(mFont);
    const int32_t width = GetTextWidth(shown.substr(0, size_t(count)).c_str());
    mTextBitmap->ReleaseDrawTarget();
    return width;
}

// Moves the view only as far as needed. In an area 100 wide with a longer text, a caret at 150 and
// scroll 0 gives scroll 54, so the caret shows at 96; going back to 50 gives scroll 44, so it
// shows at 6. Text that fits is always shown from its start.
void CGUIEditBox::ScrollToCaret() {
    const int32_t areaWidth = mTextArea.right - mTextArea.left;
    const std::u16string shown = GetDisplayText(mText);
    if (PrefixWidth(shown, static_cast<int32_t>(shown.size())) < areaWidth - 4) {
        mScroll = 0;
        return;
    }
    const int32_t caret = PrefixWidth(shown, mCaret);
    if (caret - 6 < mScroll)
        mScroll = caret - 6;
    else if (mScroll + areaWidth - 2 < caret + 2)
        mScroll = caret - areaWidth + 4;
    mScroll = std::max(mScroll, 0);
}

// Draws in the box's own coordinates, with 0, 0 at its top-left corner, so Draw must have made the
// composition the draw target first.
void CGUIEditBox::RenderText() {
    const int32_t focused = mFocused ? 1 : 0;
    uint8_t background[3], selectionBackground[3], text[3], selectedText[3];
    ColorToRgbBytes(mColors[focused + 2 * kBackground].Get(), background);
    ColorToRgbBytes(mColors[focused + 2 * kSelectionBackground].Get(), selectionBackground);
    ColorToRgbBytes(mColors[focused + 2 * kTextColor].Get(), text);
    ColorToRgbBytes(mColors[focused + 2 * kSelectedText].Get(), selectedText);
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;

    if (!mActiveBackground || !mInactiveBackground) {
        SetDrawColor(background[0], background[1], background[2]);
        const CBigRect inset(1, height - 1, 1, width - 1);
        FillRectForeground(&inset);
    }
    if (mTextBitmap && mTextBitmap->mPixels) {
        mTextBitmap->BeginDraw(background);
        mTextBitmap->MakeDrawTarget();
        SelectFont(mFont);
        const std::u16string shown = GetDisplayText(mText);
        const int32_t areaWidth = mTextBitmap->Width();
        const int32_t areaHeight = mTextBitmap->Height();
        const auto length = static_cast<int32_t>(shown.size());
        // Splits the text into before, inside and after the selection. With anchor 2 and caret 4
        // in six characters the runs are 0-2, 2-4 and 4-6; without a selection the middle run is
        // empty.
        const int32_t from = mAnchor < 0 ? mCaret : std::min(mCaret, mAnchor);
        const int32_t to = mAnchor < 0 ? mCaret : std::max(mCaret, mAnchor);
        // Starting left of the bitmap by the scroll distance cuts off the scrolled part; each run
        // then moves x on by its width.
        int32_t x = -mScroll;
        auto run = [&](int32_t begin, int32_t end, const uint8_t* colour, const uint8_t* behind) {
            const std::u16string part = shown.substr(size_t(begin), size_t(std::max(end - begin, 0)));
            const int32_t runWidth = GetTextWidth(part.c_str());
            // Compares the pointers, not the colours: only the selected run passes another array
            // and paints its own background.
            if (behind != background) {
                SetDrawColor(behind[0], behind[1], behind[2]);
                const CBigRect fill(0, areaHeight, x, x + runWidth);
                FillRectForeground(&fill);
            }
            SetTextColors(colour, behind);
            const CBigRect box(0, areaHeight, x, std::max(x + runWidth, areaWidth));
            DrawTextInRect(part.c_str(), &box, kRunFormat);
            x += runWidth;
        };
        run(0, std::clamp(from, 0, length), text, background);
        run(std::clamp(from, 0, length), std::clamp(to, 0, length), selectedText, selectionBackground);
        run(std::clamp(to, 0, length), length, text, background);
        if (mFocused) {
            SetDrawColor(mCaretColor[0], mCaretColor[1], mCaretColor[2]);
            const int32_t caretX = PrefixWidth(shown, mCaret) - mScroll;
            const CBigRect caret(2, areaHeight - 1, caretX, caretX + 1);
            FillRectForeground(&caret);
        }
        mTextBitmap->ReleaseDrawTarget();
        // The text area is kept in window coordinates, so the box's corner is taken off to get its
        // place in the composition.
        mTextBitmap->BlitAt(mTextArea.left - mRect.left, mTextArea.top - mRect.top);
    }
    if (mBorder) {
        SetDrawColor(mCaretColor[0], mCaretColor[1], mCaretColor[2]);
        const CBigRect edges[] = {CBigRect(0, 1, 0, width), CBigRect(height - 1, height, 0, width),
                                  CBigRect(0, height, 0, 1), CBigRect(0, height, width - 1, width)};
        for (const CBigRect& edge : edges) FillRectForeground(&edge);
    }
}

void CGUIEditBox::Draw() {
    SetRedrawFlag(false);
    // The clear button shows only while the box has the focus, and this is settled here before it
    // is drawn or hit.
    if (mClearButton) mClearButton->SetVisibleFlag(mFocused);
    if (!mComposition || !mComposition->mPixels) return;
    mComposition->MakeDrawTarget();
    CGUIBitmap* background = mFocused && mActiveBackground ? mActiveBackground.get() : mInactiveBackground.get();
    if (background) background->BlitAt(0, 0);
    RenderText();
    if (mClearButton && mClearButton->IsVisible()) {
        // The button draws at its own place; inside the composition that place is relative to the box.
        const CBigRect place = mClearButton->mRect;
        mClearButton->mRect = CBigRect(place.top - mRect.top, place.bottom - mRect.top, place.left - mRect.left,
                                       place.right - mRect.left);
        mClearButton->Draw();
        // The window position must come back after drawing, because hit tests and PlaceClearButton
        // work with it.
        mClearButton->mRect = place;
    }
    // The composition must stop being the draw target before it is copied, so that the copy goes
    // to the window.
    mComposition->ReleaseDrawTarget();
    const CBigRect destination = Shown(mRect);
    mComposition->BlitRect(destination.left, destination.top, destination);
    if (mFocused) {
        // Input methods place their windows at the caret.
        const CBigRect area = Shown(mTextArea);
        const int32_t left = area.left + std::max(PrefixWidth(GetDisplayText(mText), mCaret) - mScroll, 0);
        SetTextInputCaret(CBigRect(area.top, area.bottom, left, left + 1));
    }
}

// --- Layout attributes and messages ----------------------------------------------------------------

void CGUIEditBox::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                     const std::u16string_view* values) {
    CGUITaskElement::ApplyXmlAttributes(count, names, values);
    std::u16string buttonOff, buttonOn;
    int32_t textWidth = 0, textHeight = 0, offsetX = 0, offsetY = 0;
    // Keeps both the theme row and the parsed colour; a name found in the theme wins, as
    // ColorSlot::Get looks at the row first.
    auto colour = [](std::u16string_view value) { return ColorSlot{FindThemeColorIndex(value), ParseColor(value)}; };
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"active_bg" || name == u"inactive_bg") {
            (name == u"active_bg" ? mActiveBackgroundName : mInactiveBackgroundName).assign(value);
            // Only the active image sets the size of the box; the inactive one is expected to
            // match it.
            if (const EmbeddedImage* image = name == u"active_bg" ? FindSkinImage(value) : nullptr)
                SetSize(image->width, image->height);
        } else if (name == u"button_off") {
            buttonOff.assign(value);
        } else if (name == u"button_on") {
            buttonOn.assign(value);
        } else if (name == u"text_width") {
            textWidth = ParseDecimal(value);
        } else if (name == u"text_height") {
            textHeight = ParseDecimal(value);
        } else if (name == u"text_offset_h") {
            offsetX = ParseDecimal(value);
        } else if (name == u"text_offset_v") {
            offsetY = ParseDecimal(value);
        } else if (name == u"select_all_on_focus") {
            // The attribute's presence is enough; its value is not read.
            mSelectAllOnFocus = true;
        } else if (name == u"border") {
            mBorder = false;
        } else if (name == u"text_color") {
            for (int32_t focused : {0, 1}) SetColorSlots(kTextColor, focused, colour(value));
        } else if (name == u"selected_text") {
            for (int32_t focused : {0, 1}) SetColorSlots(kSelectedText, focused, colour(value));
        } else if (name == u"background") {
            // The two background names are used this way round.
            SetColorSlots(kBackground, 1, colour(value));
        } else if (name == u"focus_background") {
            SetColorSlots(kBackground, 0, colour(value));
        } else if (name == u"selected_background") {
            for (int32_t focused : {0, 1}) SetColorSlots(kSelectionBackground, focused, colour(value));
        } else if (name == u"border_color") {
            mBorderColor = colour(value);
        } else if (name == u"cursor_color") {
            mCursorColor = ParseColor(value);
        } else if (name == u"save_on_exit") {
            mSaveOnExit = IsTrueAttribute(value);
        } else if (name == u"button_gap") {
            mButtonGap = ParseDecimal(value);
        } else if (name == u"button_offset") {
            mButtonOffset = ParseDecimal(value);
        } else if (name == u"font") {
            mFont = GetFontIndex(value);
        } else if (name == u"max_length") {
            SetMaxLength(ParseDecimal(value));
        } else if ((name == u"keyboard_focus_item" || name == u"keyboard_tab_focus_item") && gKeyboardFocusManager) {
            gKeyboardFocusManager->AddKeyboardFocusItem(this, name == u"keyboard_tab_focus_item");
            mInFocusRing = true;
        }
    }
    // The button needs both images, and these names may come in any order, so it is made after the
    // loop. It starts hidden until Draw finds the box focused.
    if (!buttonOff.empty() && !buttonOn.empty()) {
        mClearButton = std::make_unique<CGUIButton>(buttonOff.c_str(), buttonOn.c_str(), nullptr, u"kRGBTransparent");
        mClearButton->SetMomentary(true);
        mClearButton->SetVisibleFlag(false);
    }
    // A rectangle turned inside out means that no size was given, so the box takes the size of its
    // text.
    if (mRect.right < mRect.left || mRect.bottom < mRect.top) mRect = CBigRect(0, textHeight, 0, textWidth);
    if (textWidth > 0 && textHeight > 0)
        SetTextAreaSize(textHeight, textWidth);
    else if (count > 1)
        SetTextArea(mRect);
    // Shifts the area just set. For a box at left 20, top 10 and a text area 100 by 16, offsets 4
    // and 3 give left 24 to 124 and top 13 to 29.
    if (offsetX > 0 && offsetY > 0) SetTextOffset(offsetX, offsetY);
    // These come last because they need the final box and text area.
    MakeComposition();
    MakeBackgrounds();
    PlaceClearButton();
}

// Slot colours are looked up at each draw and need only the redraw, but the tinted backgrounds
// have to be made again.
bool CGUIEditBox::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    if (!mActiveBackgroundName.empty() && !mInactiveBackgroundName.empty()) MakeBackgrounds();
    SetRedrawFlag(true);
    return true;
}
