// CKeyboardFocusManager: which element of the main window takes the keys, global
// gKeyboardFocusManager. It owns the focus ring of CKeyboardFocusItem entries (element, focus key,
// whether Tab stops at it), the current item, and one remembered item per screen (1 main .. 7 beta
// warning). Tab and Shift+Tab move through the ring, a click focuses the clicked element, a screen
// change gives the focus back to the item remembered for the screen entered, and a list that is
// rebuilt hands its focus key, and with it its items, to its new element. Elements show their
// focus themselves (SetFocused); the manager only asks whether they are visible and attached.
//
// GUI thread only. The layout manager subscribes the manager to the seven screen messages after
// itself, and remembers the current item for the screen being left before the manager gives the
// focus to the screen entered. An element that leaves the ring for good is taken out with
// RemoveKeyboardFocusElement; every element forgets itself when it is deleted (ForgetElement).
#pragma once

#include "core/MessageReceiver.h"
#include "gui/KeyboardFocusItem.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGUIElement;

class CKeyboardFocusManager : public CMessageReceiver {
public:
    // Slots 1 .. 7 are used.
    static constexpr int32_t kScreenSlots = 8;
    // The screen messages of the main, setup, game, exit, firmware-update, auto-backup and
    // beta-warning screens: screen n is kAllScreens + n.
    static const int32_t kScreenMessages[kScreenSlots - 1];

    CKeyboardFocusManager() = default;
    // Leaves the screen messages and deletes the items; never touches their elements.
    ~CKeyboardFocusManager() override;
    CKeyboardFocusManager(const CKeyboardFocusManager&) = delete;
    CKeyboardFocusManager& operator=(const CKeyboardFocusManager&) = delete;

    // Joins the seven screen messages (the layout manager calls it once it has joined them itself).
    void SubscribeToScreens();

    // A new item {the element's focus key, tabbable, element} at the front of the ring (AddItem) or
    // at its end (AddKeyboardFocusItem); the element loses focus. Nothing for null.
    void AddItem(CGUIElement* element, bool tabbable);
    void AddKeyboardFocusItem(CGUIElement* element, bool tabbable);
    // An item made by its owner goes to the end of the ring as it is; an item equal to one already
    // there (same element, same key) is discarded. Nothing for null.
    void AppendItem(std::unique_ptr<CKeyboardFocusItem> item);
    // A new tabbable item of the element right after the first item of `after`; nothing when
    // `after` has no item or the element is null. With a null `after`: AddItem(element, true).
    void InsertKeyboardFocusItemAfter(CGUIElement* element, CGUIElement* after);
    // Moves the focus on when the element has it, forgets it in the screen slots and deletes its
    // items; when nothing else could take the focus, nothing has it. Nothing for null.
    void RemoveKeyboardFocusElement(CGUIElement* element);
    // The same without moving the focus or calling the element: for an element being deleted.
    void ForgetElement(const CGUIElement* element);

    // Gives the focus to the element's item (the last one when it has several), when the element is
    // visible and attached; the element that had it loses it. Nothing for null or for the element
    // that has the focus.
    void FocusElement(CGUIElement* element);
    // To the next (previous) tabbable, visible and attached item of the ring, wrapping around to the
    // current one; kMidi_Library_Scroll_Stop is broadcast first. With nothing focused a forward move
    // starts after the first item, and a backward move finds nothing. When nothing else qualifies
    // the current element keeps the focus while it is visible and tabbable, else nothing is focused.
    void MoveFocus(bool forward);
    // The focus to the first item whose element is visible, tabbable or not; none when there is none.
    void ClearKeyboardFocus();
    // The item remembered for the screen (1 .. 7) takes the focus again while its element is
    // visible; otherwise the focus moves forward.
    void SetKeyboardFocusByScreen(int32_t screen);
    // The current item becomes the one remembered for the screen (1 .. 7; others are ignored).
    void RememberScreenFocus(int32_t screen);
    // Moves the focus forward when the focused element was hidden or detached, or when nothing has
    // the focus; nothing while the current item holds no element.
    void ValidateKeyboardFocus();
    // The element of the current item, or null.
    CGUIElement* GetKeyboardFocusElement() const;
    // The element of the first item with the key, or null.
    CGUIElement* GetKeyboardFocusElementByKey(int32_t key) const;
    // The element (when not null) takes the key; for a key other than 0 every item of the key then
    // holds the element, which takes over the focus shown by the element the item held before (and
    // gets it when the item is the current one).
    void SetKeyboardFocusKey(int32_t key, CGUIElement* element);

    // A screen message calls SetKeyboardFocusByScreen for its screen and is handled; other ids are
    // not.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void AddAt(bool front, CGUIElement* element, bool tabbable);
    // The current item becomes `item` (null: none); the element that had the focus loses it and the
    // new one gets it.
    void SetCurrent(CKeyboardFocusItem* item);
    // Index of the first item whose element is `element`, or -1.
    int32_t FindElement(const CGUIElement* element) const;
    static bool CanTake(const CKeyboardFocusItem* item);

    std::vector<std::unique_ptr<CKeyboardFocusItem>> mRing;
    CKeyboardFocusItem* mCurrent = nullptr;
    CKeyboardFocusItem* mScreenItems[kScreenSlots] = {};
};

// Not null while the focus manager exists.
extern CKeyboardFocusManager* gKeyboardFocusManager;

// The element (not null) holds the keyboard focus; false without the focus manager.
bool IsKeyboardFocusElement(const CGUIElement* element);
