// CGUIAutoLoopManager: the auto-loop panel of one deck: the loop-length buttons with their sliding
// window, the on/off button, the selection knob, half and double, save and roll, and the value
// read-out, all found by name in the layout. So far the least of it: the panel knows its deck; the
// central controller makes one per deck and deletes them at its teardown. The buttons' handling comes
// with the panel's own work. GUI thread.
#pragma once

#include <cstdint>

class CGUIAutoLoopManager {
public:
    explicit CGUIAutoLoopManager(int32_t deck) : mDeck(deck) {}
    virtual ~CGUIAutoLoopManager() = default;
    CGUIAutoLoopManager(const CGUIAutoLoopManager&) = delete;
    CGUIAutoLoopManager& operator=(const CGUIAutoLoopManager&) = delete;

    int32_t GetDeck() const { return mDeck; }

private:
    int32_t mDeck;
};
