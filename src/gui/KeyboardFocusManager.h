// CKeyboardFocusManager: which element of the main window takes the keys, global
// gKeyboardFocusManager. It owns the focus ring of CKeyboardFocusItem entries (element, focus key,
// whether Tab stops at it), the current item, and one remembered item per screen (1 main .. 7 beta
// warning). Tab and Shift+Tab move through the ring; a screen message remembers the current item for
// the screen being left and gives the focus back to the item remembered for the screen entered.
// Elements show their focus themselves (SetFocused); the manager only asks whether they are visible
// and attached. So far the least the keyboard handlers need: the ring, focusing, moving, clearing
// and the per-screen items.
//
// GUI thread only. An element that leaves the ring for good (or is deleted) is taken out with
// RemoveKeyboardFocusElement.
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

    // Subscribes to the screen messages of the main, exit, game, setup, firmware-update and
    // auto-backup screens.
    CKeyboardFocusManager();
    // Unsubscribes and deletes the items; never touches their elements.
    ~CKeyboardFocusManager() override;
    CKeyboardFocusManager(const CKeyboardFocusManager&) = delete;
    CKeyboardFocusManager& operator=(const CKeyboardFocusManager&) = delete;

    // A new item {the element's focus key, tabbable, element} at the front of the ring (AddItem) or
    // at its end (AddKeyboardFocusItem); the element loses focus. Nothing for null.
    void AddItem(CGUIElement* element, bool tabbable);
    void AddKeyboardFocusItem(CGUIElement* element, bool tabbable);
    // Moves the focus on when the element has it, forgets it in the screen slots and deletes its
    // items. Nothing for null.
    void RemoveKeyboardFocusElement(CGUIElement* element);

    // Gives the focus to the element's item (the last one when it has several), when the element is
    // visible and attached; the element that had it loses it. Nothing for null or for the element
    // that has the focus.
    void FocusElement(CGUIElement* element);
    // To the next (previous) tabbable, visible and attached item of the ring, wrapping around to the
    // current one; kMidi_Library_Scroll_Stop is broadcast first. With nothing focused a forward move
    // starts after the first item, and a backward move finds nothing. When nothing else qualifies
    // the current element keeps the focus while it is visible and tabbable, else nothing is focused.
    void MoveFocus(bool forward);
    // The focus to the first item whose element is visible; none when there is none.
    void ClearKeyboardFocus();
    // The item remembered for the screen takes the focus again while its element is visible;
    // otherwise the focus moves forward.
    void SetKeyboardFocusByScreen(int32_t screen);
    // The current item becomes the one remembered for the screen (1 .. 7).
    void RememberScreenFocus(int32_t screen);
    // The element of the current item, or null.
    CGUIElement* GetKeyboardFocusElement() const;

    // The screen messages: the current item is remembered for the screen being left, then
    // SetKeyboardFocusByScreen for the screen entered. Handled.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void AddAt(bool front, CGUIElement* element, bool tabbable);
    // The current item becomes `item` (null: none); the element that had the focus loses it.
    void SetCurrent(CKeyboardFocusItem* item);
    static bool CanTake(const CKeyboardFocusItem* item);

    std::vector<std::unique_ptr<CKeyboardFocusItem>> mRing;
    CKeyboardFocusItem* mCurrent = nullptr;
    CKeyboardFocusItem* mScreenItems[kScreenSlots] = {};
    // The screen of the last screen message; 0 before the first.
    int32_t mScreen = 0;
};

// Not null while the focus manager exists.
extern CKeyboardFocusManager* gKeyboardFocusManager;
