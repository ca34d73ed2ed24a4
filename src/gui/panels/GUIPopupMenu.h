// CGUIPopupMenu: the drop-down menu of checkable text items used across the main window (routing
// menus of the mixer, the colour profile menu, the record format menus, library choices). Closed,
// it is a small element that can draw the checked item's text with a drop-down arrow (`render`); a
// press opens its item list under it on the canvas's popup layer as a modal popup, and choosing a
// row checks, toggles or selects the item, sends the UserIO messages bound to it and closes the
// list. MIDI can step through the items of a single-choice menu (committed 500 ms after the last
// move), and UserIO output values keep the checked item in step with the program's state. Items
// come from the layout description (child elements) or from the owning code.
//
// The menu owns its items, its menu-wide UserIO template, its group name and the popup window whose
// content it is; it holds one reference to the shared tick image. Drawing and input run on the GUI
// thread; the items carry their own lock because the mixer, the central controller and the library
// add, check and read them from their own message handling, and MIDI values arrive on the MIDI
// input thread.
#pragma once

#include "core/Lock.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/panels/GUIPopupWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUIBitmap;
class CGUIImage;
class UserIO_MessageData;
struct EmbeddedImage;

// The tick beside checked rows, shared by every menu (tinted with the menu background colour).
extern CGUIImage* gPopupTickImage;

class CGUIPopupMenu : public CGUIMIDIAssignableControl, public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kRowHeight = 16;
    // The list is this much wider than its widest text: the tick's column.
    static constexpr int32_t kTextInset = 20;
    static constexpr int32_t kWidthMargin = 24;
    // A MIDI choice commits once this many milliseconds have passed since its last move.
    static constexpr uint32_t kCommitDelayMs = 500;
    static constexpr uint32_t kEscapeKey = 1;

    CGUIPopupMenu(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // A list still open is closed first (the canvas registration and the modal element go back).
    ~CGUIPopupMenu() override;

    // --- Items (each takes the item lock) -----------------------------------------------------------
    // Appends an item (no UserIO message, value 0); with one_only a checked new item first unchecks
    // every other one. The list grows by a row and widens to the text's width plus 24 (measured in
    // the menu's font on the canvas, on the GUI thread only), to the right or, when it does not grow
    // right, to the left.
    void AddItem(std::u16string_view text, bool checked);
    // Removes the first item with that text (none: nothing). With one_only a removed checked item
    // hands the check to the item before it, or to the new first item when it was the first.
    void RemoveItem(std::u16string_view text);
    void RemoveAllItems();
    int32_t GetItemCount() const;
    // False when there is no item at the index.
    bool GetItem(int32_t index, std::u16string& text, bool& checked) const;
    bool IsItemChecked(std::u16string_view text) const;
    bool HasOnlinePlaylistsItem() const;
    // The first checked item's index; 0 when none is checked.
    int32_t GetCheckedIndex() const;
    // The checked flags in item order and their count; false (and empty) without items.
    bool GetCheckedStates(std::vector<uint8_t>& states, int32_t& count) const;
    // Checks the item at the index (with one_only the only one), marks the menu for redraw and
    // broadcasts kCloseMenu with the menu as both arguments. No UserIO message is sent.
    void SetCheckedIndex(int32_t index);
    // Sets every item with that text to checked; with one_only and checked, unchecks the others.
    void SetItemChecked(std::u16string_view text, bool checked);
    // With one_only the text of the item checked before the last change; empty otherwise.
    std::u16string GetPreviousCheckedText() const;
    // The item's value and UserIO message (-1: none); 0 and -1 without an item there.
    int32_t GetItemValue(int32_t index) const;
    int32_t GetItemUserIOEvent(int32_t index) const;
    // Whether the item waits for a MIDI choice to commit.
    bool IsItemPending(int32_t index) const;

    // --- Properties owners set ------------------------------------------------------------------------
    void SetOneOnly(bool oneOnly) { mOneOnly = oneOnly; }
    bool IsOneOnly() const { return mOneOnly; }
    // The list widens toward the right (the default), or keeps its right edge under the menu's.
    void SetGrowsRight(bool growsRight) { mGrowsRight = growsRight; }
    bool GrowsRight() const { return mGrowsRight; }
    // A name that groups menus of one kind (the input routing menus carry their own).
    void SetGroupName(std::u16string_view name) { mGroupName = name; }
    const std::u16string& GetGroupName() const { return mGroupName; }
    // The closed menu draws its background, the checked item's text and the arrow.
    void EnableRender();
    bool IsRendered() const { return mRender; }
    // The owner draws the menu: it does not redraw itself when it opens, closes or changes.
    void SetOwnerDraws(bool ownerDraws) { mOwnerDraws = ownerDraws; }
    int32_t GetSelectedPadding() const { return mSelectedPadding; }
    const std::u16string& GetMessage() const { return mMessage; }

    // --- The list -------------------------------------------------------------------------------------
    // Opens the list under the menu (see the list rectangle's anchoring).
    void Open();
    // Opens the list with its top-left corner at (x, y): shown on the popup layer, the popup window
    // made the modal and pressed element (the one modal before is kept), drawn unless the owner draws.
    void OpenAt(int32_t x, int32_t y);
    bool IsOpen() const { return mPopup.IsShown(); }
    // The list as placed, before it is kept inside the back buffer and scrolled.
    const CBigRect& GetPlacedListRect() const { return mListRect; }
    // The list where it is shown: moved up and left by as much as it passes the back buffer's bottom
    // and right edges, then down by the scroll offset.
    CBigRect GetListRect() const;
    int32_t GetScrollOffset() const { return mScrollOffset; }
    // The row shown inverted under the mouse; -1 for none.
    int32_t GetHighlightedRow() const { return mHighlightedRow; }
    CGUIPopupWindow& GetPopupWindow() { return mPopup; }

    // --- Element ----------------------------------------------------------------------------------------
    void Draw() override;
    // Closed: opens. Open: a right-button press does nothing; any other press closes the list and,
    // on a row, chooses its item. True only after a choice that broadcasts kCloseMenu, so that the
    // popup window broadcasts the menu's event.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // A drag into the open list lets the release choose; always false.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    // While open: the row under the cursor shown inverted, and the list scrolled by up to 4 pixels a
    // step (at most one step per 3 ms) while the cursor rests near the window's top or bottom edge.
    void Tick() override;
    // Only Escape without modifiers is taken.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    // Both re-anchor the list under the menu.
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // Every child element adds an item: `name`, `default` ("true": checked), `userio_event`, `value`
    // and `userio_output` (one more output the menu follows).
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override;
    // The element's, the output receiver's, the MIDI control's and the menu-wide UserIO attributes,
    // then `message`, `width` and `height` (applied together when both are above 0), `ticks_left`,
    // `one_only`, `render` and `selected_padding` (0 to 19).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Single-choice menus with items only: the value 0..1 marks the row it falls on as pending.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // Single-choice menus with items only: moves the pending mark one item back (direction 1) or on.
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    // The open list on the popup layer.
    virtual void DrawList();

    // --- Task and outputs -------------------------------------------------------------------------------
    // Due at every tick while a MIDI choice waits.
    float GetUrgency(uint32_t now) override;
    // The element's redraw; then a MIDI choice that has waited more than 500 ms is committed, and the
    // menu's event is broadcast (thread safe) or posted when the checked item changed.
    void Run() override;
    // The menu's own output checks the item of that value; another output checks the item bound to
    // it while true, and the first item when it turns false on a checked item or no item has it.
    void OnOutputValue(UserIO_MessageData* message) override;

private:
    struct Item {
        std::u16string text;
        bool checked = false;
        int32_t userioEvent = -1;
        int32_t value = 0;
        bool pending = false;
    };
    struct Send {
        int32_t id;
        int32_t value;
    };

    void AddItemLocked(Item item);
    // Unchecks every item but the one kept, recording the text of each that was checked.
    void UncheckOthers(size_t keep, std::vector<Send>* sends);
    // The list rectangle's top under the menu, and its left (or right) edge on the menu's.
    void AnchorList();
    void CloseList();
    // Sends each item message (absolute), then the menu-wide message with the value when asked.
    void SendItemMessages(const std::vector<Send>& sends);
    void SendMenuWideMessage(int32_t value);
    // The index of the item that is current: pending while in pending mode, otherwise checked; -1.
    int32_t CurrentIndex() const;
    // Draws the menu into the back buffer and marks its rectangle dirty.
    void Redraw();
    void InvertRow(int32_t row);
    int32_t MeasureText(std::u16string_view text);
    void SetArrowImage(const char16_t* name);

    std::u16string mMessage;
    mutable CLock mItemLock;
    std::vector<Item> mItems;
    bool mDraggedIntoList = false;
    CGUIElement* mPreviousModal = nullptr;  // not owned
    std::u16string mGroupName;
    CGUIPopupWindow mPopup;
    bool mTicksLeft = false;
    bool mGrowsRight = true;
    bool mOneOnly = false;
    bool mRender = false;
    const EmbeddedImage* mArrowImage = nullptr;
    std::unique_ptr<CGUIBitmap> mArrowBitmap;
    int32_t mFontNumber = 1;
    uint16_t mPressModifiers = 0;
    int32_t mHighlightedRow = -1;
    CBigRect mListRect;
    int32_t mScrollOffset = 0;
    std::u16string mPreviousChecked;
    uint32_t mPendingTime = 0;
    bool mPendingMode = false;
    std::unique_ptr<UserIO_MessageData> mMenuWideMessage;
    bool mOwnerDraws = false;
    int32_t mSelectedPadding = 2;
    uint32_t mLastScrollTime = 0;
    CGUIImage* mTickImage = nullptr;  // one reference
};
