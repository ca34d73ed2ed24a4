// CGUIDenonControls: the loop section of a Denon controller for one deck (the layout names it
// CGUIDenonLoopControls). It draws nothing: the controller's buttons are bound by name to the
// layout's named Denon buttons of the deck ("Denon Flip Button A", "Denon A1 Button A" ...), whose
// events reach this element, which turns them into loop actions: A1 and A2 recall the song's saved
// loops 1 and 2 or start a loop, B closes it, exit/reloop leaves or re-enters it, and flip, held
// like a shift, makes A1 and B clear the loop. The velocity range button toggles key lock on a short
// press and, held for more than a second, sets the deck's half-range pitch slider to 0.84..1.16.
// Its task keeps the A1 and A2 lamps on the saved loops. GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"
#include "gui/LayoutManager.h"

#include <cstdint>
#include <string_view>

class CGUIButton;

class CGUIDenonControls : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr uint32_t kLongPressMs = 1000;
    static constexpr float kHalfRangeLow = 0.84f;
    static constexpr float kHalfRangeHigh = 1.16f;

    CGUIDenonControls() = default;
    // Unsubscribes its deck's six ids.
    ~CGUIDenonControls() override;
    // Its task keeps running out of the layout shown: the lamps and the long press go on during play.
    void DetachFromContainer(CGUILayoutContainer* container) override;
    CGUIDenonControls(const CGUIDenonControls&) = delete;
    CGUIDenonControls& operator=(const CGUIDenonControls&) = delete;

    // The deck component's and the element's attributes; the deck's six ids are subscribed (those of
    // a previous deck left first).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Due on every tick while a controller is open (the lamps are the controller's) or the velocity
    // button is held (its long press is timed here); with neither there is nothing to follow.
    float GetUrgency(uint32_t) override;
    // The velocity button's long press and the A1 and A2 lamps.
    void Run() override;

    bool IsFlipped() const { return mFlip; }

private:
    // The named button of the element's deck (the A or B name), or null.
    CGUIButton* Button(std::u16string_view stem) const;
    // The A1 (slot 0) or A2 (slot 1) button of the element's deck, asked at every run: kept while the
    // registry and the deck stay as they were.
    CGUIButton* Lamp(int32_t slot);
    void Subscribe(bool on);
    void LoopSlot(int32_t slot);
    void ClearLoop();
    void ExitReloop();

    bool mFlip = false;
    uint32_t mFlipTime = 0;
    bool mVelocityHeld = false;
    uint32_t mVelocityPressTime = 0;
    int32_t mSubscribedDeck = -1;
    CNamedElement mLamps[2];
    int32_t mLampDeck = INT32_MIN;  // the deck the names were made for; none yet
};
