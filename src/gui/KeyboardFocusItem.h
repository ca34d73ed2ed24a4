// One entry of the keyboard-focus ring: the element, the focus key it had when the entry was made and
// whether Tab may stop at it. The focus manager owns its entries on the GUI thread; deleting an entry
// never deletes its element.
#pragma once

#include <cstdint>

class CGUIElement;

class CKeyboardFocusItem {
public:
    CKeyboardFocusItem(int32_t key_, bool tabbable_, CGUIElement* element_)
        : key(key_), tabbable(tabbable_), element(element_) {}
    virtual ~CKeyboardFocusItem() = default;
    CKeyboardFocusItem(const CKeyboardFocusItem&) = delete;
    CKeyboardFocusItem& operator=(const CKeyboardFocusItem&) = delete;

    int32_t key;
    bool tabbable;
    CGUIElement* element;
};
