// CGUIListBox: a scrolled list of single-line text rows with one selected row, Up and Down to move
// the selection and renaming in place through an edit box laid over the selected row. It tells its
// owner what happens through six message ids the owner sets (0: not sent), each broadcast with the
// selected index and the list box. Owners push CGUIListBoxItem rows onto mItems (under its lock when
// another thread fills it) and then call UpdateContentSize. GUI thread only.
#pragma once

#include "controllers/MIDIPresetInfo.h"
#include "core/LinkedContainerList.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIScrolledWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One row: its own copy of the text, the theme colour rows of its text when selected and not, the
// preset it stands for (owned, may be null) and whether it may be renamed.
class CGUIListBoxItem {
public:
    CGUIListBoxItem(std::u16string_view text_, int32_t selectedColor_, int32_t unselectedColor_,
                    std::unique_ptr<CMIDIPresetInfo> preset_ = nullptr, bool editable_ = true)
        : text(text_),
          selectedColor(selectedColor_),
          unselectedColor(unselectedColor_),
          preset(std::move(preset_)),
          editable(editable_) {}
    virtual ~CGUIListBoxItem() = default;

    // The text as the row shows it: a read-only preset says so.
    std::u16string ShownText() const;

    std::u16string text;
    int32_t selectedColor;
    int32_t unselectedColor;
    std::unique_ptr<CMIDIPresetInfo> preset;
    bool editable;
};

class CGUIListBox : public CGUIScrolledWindow {
public:
    static constexpr int32_t kRowHeight = 17;
    static constexpr int32_t kTextInset = 5;
    // The canvas font of the rows (Arial 14 bold) unless the owner gives another (mRowFont).
    static constexpr int32_t kDefaultRowFont = 1;
    // Presses are taken this many pixels above the row they land in.
    static constexpr int32_t kHitOffset = 4;

    // Without the focus; joins the focus ring (not for Tab) when there is a focus manager.
    CGUIListBox();
    // Deletes the rows (an edit in progress ends with the edit-end event) and leaves the ring.
    ~CGUIListBox() override;
    CGUIListBox(const CGUIListBox&) = delete;
    CGUIListBox& operator=(const CGUIListBox&) = delete;

    // While editing, a press on another row commits the edit (handled); else the row under the
    // point is selected and the press goes on to the edit box.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Only with mDoubleClickEdits: renames the selected editable row (edit-begin event first).
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    // Ignored while editing.
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) override;
    void Tick() override;
    // Editing: Esc cancels, Enter commits, the rest goes to the edit box (handled). Browsing: Up
    // and Down move the selection (handled); Enter and Ctrl+Delete or Ctrl+Backspace send their
    // events (not handled).
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool IsEditing() override;
    // The list box reads no attributes of its own: its panel sets it up.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    void DrawContent(const CBigRect& clip) override;

    // The first row whose text is exactly this; -1 when none or for null.
    int32_t FindItemIndex(const char16_t* text);
    CGUIListBoxItem* GetSelectedItem();
    CGUIListBoxItem* ItemAt(int32_t index);
    // Deletes the row when it is in the list.
    void RemoveItem(CGUIListBoxItem* item);
    // Deletes every row, ending an edit in progress without its change.
    void Clear();
    // Clamped to the rows (-1 without rows, which is always reported); a change scrolls the row into
    // view when asked and is reported.
    void SetSelectedIndex(int32_t index, bool scroll);
    int32_t GetSelectedIndex() const { return mSelectedIndex; }
    // Lays the edit box over the selected row with its text and takes the keyboard focus.
    void EditSelectedItem();
    // With commit and a non-empty text the row is renamed (commit event); otherwise the edit-end
    // event.
    void EndEditing(bool commit);
    using CGUIScrolledWindow::EndEditing;
    // The content as wide as the widest row and as tall as the rows (at least the minimums). Owners
    // call it after adding, removing or renaming rows.
    void UpdateContentSize();
    // The row under a window y (may lie outside the rows).
    int32_t RowAt(int32_t y) const { return (y - mRect.top - kHitOffset) / mRowHeight; }
    CGUIEditBox& GetEditBox() { return mEditBox; }

    int32_t mSelectionEvent = 0;
    int32_t mEditBeginEvent = 0;
    int32_t mCommitEvent = 0;
    int32_t mEditEndEvent = 0;
    int32_t mEnterEvent = 0;
    int32_t mDeleteEvent = 0;
    CLinkedContainerList mItems;
    int32_t mSelectedIndex = -1;
    int32_t mRowHeight = kRowHeight;
    int32_t mRowFont = kDefaultRowFont;
    int32_t mTextInset = kTextInset;
    int32_t mMinimumWidth = 0;
    int32_t mMinimumHeight = 0;
    bool mEditing = false;
    bool mDoubleClickEdits = false;
    CGUIEditBox mEditBox;

private:
    // The widest row text as the last draw measured it, for that many rows.
    bool mWidestKnown = false;
    int32_t mWidest = 0;
    int32_t mMeasuredCount = -1;
    // The width of the widest row's text in the row font on the current drawing context.
    int32_t WidestRowText();
    // The content's size for the widest text, and the bars after it.
    void ApplyContentSize(int32_t widest);
    // Broadcasts the event with the selected index and the list box; nothing for 0.
    void Report(int32_t event);
    // The edit box over the selected row, short of the vertical bar.
    void PlaceEditBox();
    void DrawRow(CGUIListBoxItem* item, int32_t index);
};
