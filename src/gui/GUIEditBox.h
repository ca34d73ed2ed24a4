// CGUIEditBox: the single-line text entry of the main window: the library search field, inline
// renaming in lists and tables, the numeric editor of a table column and the text fields of setup
// panels. It owns its text, the caret, the selection (the caret and an anchor) and the scroll of
// the text within its text area; the bitmaps it composes itself in (the whole box and the text
// area), its two background images and the small clear button. It takes typed characters and the
// editing keys (the key codes of the keyboard handlers, the Ctrl shortcuts as their command codes),
// cuts, copies and pastes through the clipboard, refuses given characters, can limit the length,
// has a decimal mode in which Alt with Up or Down doubles or halves the number, joins the keyboard
// focus ring when its layout entry asks, and reports the end of editing on the bus with
// kEditBoxReturn or kEditBoxEscape (the box as both arguments). Text is UTF-16; a surrogate pair is
// one character for the caret and the deleting keys.
//
// GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CGUIBitmap;
class CGUIButton;

class CGUIEditBox : public CGUITaskElement, public CMessageReceiver {
public:
    // The modes.
    static constexpr int32_t kModeText = 0;
    static constexpr int32_t kModeDecimal = 2;
    // Alt+Up doubles a decimal value below this, Alt+Down halves one above kHalveAbove.
    static constexpr float kDoubleBelow = 300.0f;
    static constexpr float kHalveAbove = 30.0f;
    // The characters a file name cannot hold, for boxes that name files.
    static constexpr std::u16string_view kFileNameCharactersRefused = u"\\/:*?\"<>|";

    // 50 x 15 at (0, 0), named "CGUIEditBox", text black on 333333 (999999 while focused), selection
    // CCCCCC on CC0000; listens to kUpdateColors. Lists and tables make their boxes this way.
    CGUIEditBox();
    // The same, then the layout entry's attributes (ApplyXmlAttributes).
    CGUIEditBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves kUpdateColors and, when the box joined the focus ring itself, the ring.
    ~CGUIEditBox() override;

    // Replaces the text; the caret goes to its end and the whole text is selected; no scroll.
    void SetText(std::u16string_view text);
    // A copy of the text that stays valid until the next SetText or GetText.
    const char16_t* GetText();
    // The text as it is now.
    const std::u16string& Text() const { return mText; }
    // 0x00RRGGBB colours, every one literal (not following a colour-table row).
    void SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t unfocusedBackground,
                   uint32_t focusedBackground, uint32_t selectionBackground);
    // The text area at (element left + x, element top + y), its size kept.
    void SetTextOffset(int32_t x, int32_t y);
    // The text area at the current offset with this size; it keeps that size as the box moves.
    void SetTextAreaSize(int32_t height, int32_t width);
    // Characters that typing ignores and that a paste turns into '-'.
    void SetRefusedCharacters(std::u16string_view characters);
    // A limit below 0 turns the limit off.
    void SetMaxLength(int32_t length);
    void SetMode(int32_t mode) { mMode = mode; }
    int32_t GetMode() const { return mMode; }
    // A canvas font number (GetFontIndex).
    void SetFont(int32_t font) { mFont = font; }
    // Added to the element's rectangle for hit tests and the final copy.
    void SetDrawOffset(int32_t x, int32_t y);
    // The caret and the other end of the selection (-1: no selection), each held to the text.
    void SetSelection(int32_t caret, int32_t anchor);
    int32_t GetCaret() const { return mCaret; }
    int32_t GetAnchor() const { return mAnchor; }
    int32_t GetScroll() const { return mScroll; }
    CBigRect GetTextArea() const { return mTextArea; }
    CGUIButton* GetClearButton() const { return mClearButton.get(); }

    // What is shown for the text: the text itself; a password box masks it.
    virtual std::u16string GetDisplayText(std::u16string_view text) const;

    // Composes the background image, the text with its selection and caret, the border and the
    // clear button, then copies the box into the current context.
    void Draw() override;
    // On the clear button: clears the text and answers true. In the text area: caret under the
    // point, a selection starts there; false, so that the focus manager focuses the box.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // While a selection is dragged the caret follows the point (true).
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Selects the whole text (on the clear button: clears it).
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // The element's rectangle moved by the draw offset (right and bottom edges excluded).
    bool HitTest(int32_t x, int32_t y) override;
    // A shown box fills its rectangle with the window's background colour as it hides.
    void Hide() override;
    // The editing keys; every key the box does not know is swallowed, except Tab and Return (not
    // handled) and Escape (handled when a receiver of kEditBoxEscape says so).
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    // Inserts the character unless refused; always handled.
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    // A change redraws the box, selects the whole text when it gains the focus with
    // `select_all_on_focus`, and broadcasts kChangedFocus.
    void SetFocused(bool focused) override;
    bool IsFocused() override;
    // While it has the focus.
    bool IsEditing() override;
    // kEditBoxReturn with `save_on_exit` (the default), else kEditBoxEscape.
    void EndEditing() override;
    // The text area follows the box; the bitmaps are made again for the new place.
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // The element's attributes, then `active_bg`, `inactive_bg`, `button_off`, `button_on`,
    // `text_width`, `text_height`, `text_offset_h`, `text_offset_v`, `select_all_on_focus`,
    // `border` (any value: none), `text_color`, `selected_text`, `background` (while focused),
    // `focus_background` (while not focused), `selected_background`, `border_color`, `cursor_color`,
    // `save_on_exit`, `button_gap`, `button_offset`, `font`, `max_length`, `keyboard_focus_item` and
    // `keyboard_tab_focus_item`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // kUpdateColors makes the background images again in the new profile's panel colour; handled.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The caret index for a point: before the first character whose middle lies right of it.
    int32_t CharIndexAt(int32_t x, int32_t y);
    // Scrolls so that the caret shows inside the text area.
    void ScrollToCaret();

private:
    // One colour of the box: a colour-table row (-1 when literal) and the colour.
    struct ColorSlot {
        int32_t row = -1;
        uint32_t rgb = 0;
        uint32_t Get() const;
    };
    // Slot = focused (0 or 1) + 2 x kind.
    enum ColorKind { kBackground, kSelectionBackground, kTextColor, kSelectedText, kColorKinds };

    void SetColorSlots(ColorKind kind, int32_t focused, ColorSlot slot);
    // The text area becomes the rectangle; the text bitmap is made for it.
    void SetTextArea(const CBigRect& area);
    void MakeComposition();
    void MakeBackgrounds();
    // The clear button beside the text area, at the box's vertical middle.
    void PlaceClearButton();
    // The rectangle moved by the draw offset.
    CBigRect Shown(const CBigRect& rect) const;
    // The point is on the shown clear button.
    bool OnClearButton(int32_t x, int32_t y);
    // The text with its runs, caret and background into the text bitmap.
    void RenderText();
    // Pixel width of the first `count` units of the shown text in the box's font.
    int32_t PrefixWidth(const std::u16string& shown, int32_t count);
    bool HasSelection() const { return mAnchor >= 0 && mAnchor != mCaret; }
    void DeleteSelection();
    // The caret index one character before or after the index (a surrogate pair is one).
    int32_t Previous(int32_t index) const;
    int32_t Next(int32_t index) const;
    // Home/Up and End/Down: the caret to the index, with Shift extending the selection.
    void MoveCaretTo(int32_t index, bool extend);
    void MoveCaretBy(bool forward, bool extend);
    void Paste();
    // Alt+Up (doubling) and Alt+Down in the decimal mode.
    void StepDecimal(bool up);
    void Changed();

public:
    // The product of the doublings and halvings of the decimal mode since the box was made.
    float GetMultiplier() const { return mMultiplier; }

private:

    int32_t mMode = kModeText;
    bool mFocused = false;
    bool mSaveOnExit = true;
    bool mSelectAllOnFocus = false;
    std::u16string mReturnedText;
    std::unique_ptr<CGUIBitmap> mComposition;
    int32_t mCaret = 0;
    int32_t mAnchor = -1;
    int32_t mScroll = 0;
    int32_t mTextOffsetX = 0;
    int32_t mTextOffsetY = 0;
    bool mHasTextAreaSize = false;
    int32_t mDrawOffsetX = 0;
    int32_t mDrawOffsetY = 0;
    // Parsed and kept; the caret and the border are drawn in the caret colour.
    uint32_t mCursorColor = 0;
    ColorSlot mBorderColor;
    bool mBorder = true;
    std::unique_ptr<CGUIBitmap> mActiveBackground;
    std::unique_ptr<CGUIBitmap> mInactiveBackground;
    std::u16string mActiveBackgroundName;
    std::u16string mInactiveBackgroundName;
    std::unique_ptr<CGUIBitmap> mTextBitmap;
    CBigRect mTextArea;
    std::unique_ptr<CGUIButton> mClearButton;
    int32_t mButtonGap = 0;
    int32_t mButtonOffset = 0;
    uint8_t mCaretColor[3] = {255, 255, 255};
    int32_t mFont = 1;
    std::u16string mText;
    bool mDragging = false;
    std::u16string mRefused;
    int32_t mMaxLength = 0;
    bool mLimitOn = false;
    float mDecimalValue = 0.0f;
    float mMultiplier = 1.0f;
    bool mInFocusRing = false;
    ColorSlot mColors[2 * kColorKinds];
};
