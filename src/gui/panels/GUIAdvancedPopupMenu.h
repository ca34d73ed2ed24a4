// CGUIAdvancedPopupMenu: the drop-down list whose rows come from program data instead of the layout.
// A tree node (CGUIAdvancedPopupMenuTreeAtom), handed over by a bus message or a UserIO output,
// fills the rows: one per child of the node, standing for the child's id and text. The effect slots
// choose their effect with it. Closed, the element shows the chosen row's text (or an on/off
// image); a press opens the rows as a modal list on the popup layer. The mouse, Up, Down, Enter and
// Esc, an absolute MIDI control, relative MIDI steps and a relative UserIO message move the
// highlight and choose. A choice broadcasts the element's default event with the chosen id and
// sends the menu's UserIO message with the id as its pointer value; a choice made by MIDI while the
// list is closed waits 500 ms (the control may still be moving) and then broadcasts only.
//
// CGUIAdvancedPopupMenuTreeAtom: one node of such a tree, owned by whoever publishes the tree (an
// effect slot): an id, a text and the children it owns, kept under the children's lock.
//
// CGUIMenuElement: one row of the menu, or its invisible root that holds the rows; a row that gets
// rows of its own makes the popup window its list shows in.
//
// Threads: drawing, the mouse, the keys and the task run on the GUI thread. A node may be handed over
// on another thread (a bus broadcast, a UserIO output): its children are copied there under the
// node's lock, and the rows and their popup windows are made on the GUI thread at its next tick.
// MIDI arrives on the MIDI input thread. The menu lock guards the rows and the choice; the drawing
// lock the closed element's drawing.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "core/LinkedContainerList.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "gui/GUIMIDIAssignableControl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUIBitmap;
class CGUIPopupWindow;
class UserIO_MessageData;

class CGUIAdvancedPopupMenuTreeAtom {
public:
    CGUIAdvancedPopupMenuTreeAtom(int32_t id, std::u16string_view text,
                                  CGUIAdvancedPopupMenuTreeAtom* parent = nullptr);
    // Deletes the children.
    virtual ~CGUIAdvancedPopupMenuTreeAtom();
    CGUIAdvancedPopupMenuTreeAtom(const CGUIAdvancedPopupMenuTreeAtom&) = delete;
    CGUIAdvancedPopupMenuTreeAtom& operator=(const CGUIAdvancedPopupMenuTreeAtom&) = delete;

    // Appends a new child under the children's lock and answers it.
    CGUIAdvancedPopupMenuTreeAtom* AddChild(int32_t id, std::u16string_view text);
    // Removes and deletes every child under the children's lock.
    void Clear();

    int32_t mId;
    std::u16string mText;
    CGUIAdvancedPopupMenuTreeAtom* mParent;
    // The owned children in the order added; readers hold its lock while they walk it.
    CLinkedContainerList mChildren;
};

// The look every element of one menu shares.
struct CGUIAdvancedPopupMenuStyle {
    static constexpr int32_t kMargin = 4;
    static constexpr int32_t kRowHeight = 16;
    static constexpr int32_t kTickColumn = 12;

    CGUIAdvancedPopupMenuStyle();
    ~CGUIAdvancedPopupMenuStyle();

    int32_t font = 1;
    // Theme colour rows.
    int32_t closedBackground;
    int32_t listBackground;
    int32_t text;
    int32_t menuText;
    int32_t highlightedText;
    int32_t disabledText;
    int32_t border;
    // The tick and the arrow tinted with the list background; the on, off and drop-down images with
    // the closed background. Each made again when its tint changes.
    std::unique_ptr<CGUIBitmap> tick;
    std::unique_ptr<CGUIBitmap> arrow;
    std::unique_ptr<CGUIBitmap> on;
    std::unique_ptr<CGUIBitmap> off;
    std::unique_ptr<CGUIBitmap> dropdown;
};

class CGUIMenuElement : public CGUIElement {
public:
    CGUIMenuElement(std::u16string_view text, intptr_t id, CGUIMenuElement* parent, CGUIAdvancedPopupMenuStyle* style);
    // Deletes the rows under it and its popup window (hidden first when shown).
    ~CGUIMenuElement() override;

    // Appends a row: the list grows a row and, for a text wider than it, widens to the left.
    CGUIMenuElement* AddRow(intptr_t id, std::u16string_view text, int32_t textWidth);
    int32_t GetChildCount() const { return static_cast<int32_t>(mChildren.size()); }
    CGUIMenuElement* GetChild(int32_t index) const;
    CGUIPopupWindow* GetPopupWindow() const { return mPopupWindow.get(); }

    std::u16string mText;
    int16_t mIndex = 0;
    int16_t mFlatIndex = -1;
    bool mHighlighted = false;
    bool mChecked = false;
    bool mSelectable = false;
    std::vector<std::unique_ptr<CGUIMenuElement>> mChildren;
    CGUIMenuElement* mParentRow;
    intptr_t mId;
    // The list of the rows under it, in window coordinates.
    CBigRect mListRect;
    CGUIAdvancedPopupMenuStyle* mStyle;

private:
    std::unique_ptr<CGUIPopupWindow> mPopupWindow;
};

class CGUIAdvancedPopupMenu : public CGUIMIDIAssignableControl,
                              public CMessageReceiver,
                              public CUserOutputMessageReceiver,
                              public CUserIOMessageReceiver {
public:
    // A MIDI choice of a closed menu is announced this long after it was made.
    static constexpr uint32_t kPendingChoiceMs = 500;
    // A highlight moved by MIDI in the open list is chosen after this long without a move.
    static constexpr uint32_t kMidiChooseMs = 3000;
    static constexpr uint32_t kEscapeKey = 1, kEnterKey = 28, kUpKey = 72, kLeftKey = 75, kRightKey = 77,
                              kDownKey = 80;

    CGUIAdvancedPopupMenu();
    // Closes a list still open, then leaves what it joined.
    ~CGUIAdvancedPopupMenu() override;

    // --- Rows ---------------------------------------------------------------------------------------
    // Rows from the node's children, replacing the rows there were (GUI thread; elsewhere the
    // children are copied now and become rows at the next tick). The id chosen last by an output
    // value is chosen again.
    void Populate(CGUIAdvancedPopupMenuTreeAtom* node);
    // Chooses the first row of that id (no pending wait, broadcast) and remembers the id for the rows
    // a later populate brings.
    void SelectId(intptr_t id);
    // The chosen row's id and text; false when none is chosen.
    bool GetSelected(intptr_t& id, std::u16string& text);
    int32_t GetRowCount();
    // The row of the flat index, for tests and owners; null outside the rows.
    CGUIMenuElement* GetRow(int32_t index);
    // The highlighted row's flat index; -1 for none.
    int32_t GetHighlightedIndex();
    bool IsOpen() const { return mOpen; }
    bool IsChoicePending() const { return mPendingChoice; }
    // The list where it is shown: kept inside the back buffer.
    CBigRect GetListRect();

    // --- The list -----------------------------------------------------------------------------------
    // Opens the list under the element (right edges aligned) as the central controller's modal
    // element; a choice still pending is announced first.
    void Open();
    // Hides every open list and gives the modal element back.
    void Close();

    // --- Element ------------------------------------------------------------------------------------
    void Draw() override;
    // Closed: opens. Open: a right-button press does nothing; a press on a row chooses it and closes,
    // any other press closes. Always false: the choice announces itself.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool HitTest(int32_t x, int32_t y) override;
    // Esc closes, Enter chooses the highlighted row and closes, Up and Down move the highlight (no
    // wrap; with none the first row is highlighted). False, as the keys go on to nobody else.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    // True for the four arrow keys.
    bool OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    void DetachFromContainer(CGUILayoutContainer* container) override;
    void AttachToContainer(CGUILayoutContainer* container) override;
    // The element's, the MIDI control's, the output receiver's and the menu-wide UserIO attributes,
    // then the menu's own: the colours (`text_color`, `menu_text_color`, `highlighted_text_color`,
    // `disabled_text_color`, `border_color`: theme colour names), `width`, `height`, `bitmap_off` with
    // `bitmap_on`, `dropdown_bitmap`, `selected_padding`, `alphabetized`, `populate_data_event`,
    // `populate_data_userio_output` and `userio_event_select_relative_data`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // MIDI thread: the row at value x rows count (the last row at the top of the control).
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // MIDI thread: steps from the highlighted row (open) or the chosen one (closed); direction 1 back.
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    // Redraws every open list.
    virtual void DrawList();

    // --- Task and receivers -------------------------------------------------------------------------
    // Due at every tick while a sort, a rebuild, rows to make or a pending choice wait, or while open.
    float GetUrgency(uint32_t now) override;
    // Sorts, numbers the rows, makes rows handed over from another thread, announces a pending choice
    // after 500 ms, and follows the mouse over the open list (or chooses a MIDI highlight after 3 s
    // without a move); then draws as every task element.
    void Run() override;
    // `populate_data_event`: the node is the first argument. Never handled.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The menu's own output chooses the row of the pointer value's id; `populate_data_userio_output`
    // fills the rows from the node that is its pointer value.
    void OnOutputValue(UserIO_MessageData* message) override;
    // `userio_event_select_relative_data` of the menu's property: the value read as a signed step
    // (1..63 on, 65..127 back for 7-bit data).
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

private:
    struct CopiedRow {
        intptr_t id;
        std::u16string text;
    };

    void PopulateRows(std::vector<CopiedRow> rows);
    // The text's width in the menu's font on the canvas; 0 off the GUI thread or without a canvas.
    int32_t MeasureText(std::u16string_view text);
    // Chooses the row: it becomes the checked one; without pending the default event is broadcast
    // (or posted when `broadcast` is false) with the id and the menu, and the UserIO choice sent.
    void Choose(CGUIMenuElement* row, bool pending, bool broadcast);
    void SendChoice();
    void AnnounceChoice(intptr_t id, bool broadcast);
    CGUIMenuElement* FlatRow(int32_t index) const;
    CGUIMenuElement* InnermostOpenList() const;
    void ShowList(CGUIMenuElement* element);
    void DrawElementList(CGUIMenuElement* element);
    void InvertRow(CGUIMenuElement* row);
    void Highlight(CGUIMenuElement* row);
    // Follows the pointer over the open lists.
    void TrackMouse(int32_t x, int32_t y);
    void MidiTarget(CGUIMenuElement* row);
    void SortRows();
    void RebuildFlatList();
    // The list rectangle of the element kept inside the back buffer.
    CBigRect ClampedList(const CGUIMenuElement& element) const;
    void Redraw();
    void ImageAttribute(std::unique_ptr<CGUIBitmap>& image, std::u16string_view name, uint32_t tint);
    void RefreshImages();

    // The menu lock: rows, choice, input, MIDI, task and populate.
    CLock mMenuLock;
    CLock mDrawLock;
    std::unique_ptr<CGUIMenuElement> mRoot;
    CGUIMenuElement* mSelected = nullptr;
    std::vector<CGUIMenuElement*> mOpenChain;
    CGUIMenuElement* mHighlighted = nullptr;
    std::vector<CGUIMenuElement*> mFlatList;
    int32_t mSelectedPadding = 2;
    int32_t mItemCount = 0;
    bool mAlphabetized = false;
    bool mSortPending = false;
    bool mFlatListPending = false;
    bool mOpen = false;
    bool mMouseMoved = false;
    bool mMouseInsideList = false;
    bool mPendingChoice = false;
    int32_t mLastMouseX = -1, mLastMouseY = -1;
    CGUIElement* mPreviousModal = nullptr;  // not owned
    CGUIMenuElement* mPendingRow = nullptr;
    uint32_t mPendingTime = 0;
    CGUIAdvancedPopupMenuStyle mStyle;
    std::u16string mOnImageName, mOffImageName, mDropdownImageName;
    bool mMidiMode = false;
    uint32_t mLastMidiTime = 0;
    int32_t mPopulateEvent = -1;
    int32_t mPopulateOutput = -1;
    intptr_t mIdToReselect = 0;
    bool mHasIdToReselect = false;
    int32_t mSelectRelativeEvent = -1;
    std::unique_ptr<UserIO_MessageData> mMenuWideMessage;
    // Rows handed over on another thread, made at the next tick.
    bool mRowsWaiting = false;
    std::vector<CopiedRow> mWaitingRows;
};
