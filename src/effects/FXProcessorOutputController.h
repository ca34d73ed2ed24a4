// CFXProcessorOutputController: the effect slot as the signal graph builds it, an effect slot that
// also gives the UserIO hub its 37 output values for the window, MIDI and HID outputs: names,
// parameter labels and value texts, on state, parameters, beat time, free time, tempo, source
// assignment, cue state, and the tree of its effect menu.
//
// It owns the menu tree (made and filled through the window hook). The hub polls it on the GUI
// thread; a poll takes the slot's control lock.
#pragma once

#include "effects/FXProcessor.h"
#include "userio/UserOutputController.h"

#include <cstdint>

class CFXProcessorOutputController : public CFXProcessor, public CUserOutputController {
public:
    CFXProcessorOutputController(int32_t unit, int32_t slotIndex);
    ~CFXProcessorOutputController() override;

    // No value for another deck than the slot's unit or for an id it does not give. The value has
    // deck set 0, the deck and the slot index as property.
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // All but kEffectModLevel (it notes the slot being off, to force the first
    // level after it comes on) and kEffectMenuPopulate (it fills the effect menu).
    bool OutputValueOnlyReads(int32_t id) const override;

    // The root of the effect menu (null without the window hook).
    void* GetMenuRoot() const { return mMenuRoot; }

private:
    bool mLevelFlags[4] = {};
    void* mMenuRoot = nullptr;
};
