// CGUIAutoLoopManager: the auto-loop panel of deck A or B. Eleven loop-length buttons (1/32 to 32
// beats) of which a window of five is shown, the buttons that slide that window, the on/off button,
// the selection knob, half and double, save and roll, and the length read-out. The panel owns none of
// them: the layout makes them under fixed names ending in " A" or " B" and the panel finds them by
// name each time it needs one (those of every frame through CNamedElement, which looks again once
// the registry changed), so it never uses an element that left the layout and outlives the layout
// harmlessly. It answers the bus events those buttons and the knob broadcast, drives the deck's
// CAutoLoopManager, and keeps the buttons' on, disabled and shown states in step with the deck's
// auto loop. Its task draws the frames round the length buttons (red round the current one while
// the knob is turned).
//
// The central controller makes one per deck; a panel of a deck beyond B has no elements and
// subscribes to nothing. GUI thread only; the list of held roll buttons has its own lock.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"
#include "gui/LayoutManager.h"

#include <cstdint>
#include <string>
#include <string_view>

class CAutoLoopManager;
class CGUIButton;

class CGUIAutoLoopManager : public CDeckComponent, public CMessageReceiver, public CGUITaskElement {
public:
    // The lengths: index i stands for 2^i / 32 beats.
    static constexpr int32_t kLengthCount = 11;
    // Five length buttons are shown at a time, the first of them from index 2 (1/8) to 6 (2).
    static constexpr int32_t kWindowSize = 5;
    static constexpr int32_t kFirstWindowStart = 2;
    static constexpr int32_t kLastWindowStart = 6;
    // The colour of the current length's frame while the knob is turned.
    static constexpr uint32_t kBusyFrameColour = 0xCC0502;

    // Subscribes the deck's events, shows the first window, brings the buttons up to date, lets the
    // window follow the current length and registers the task.
    explicit CGUIAutoLoopManager(int32_t deck);
    // Unregisters the task, leaves every list and empties the held list.
    ~CGUIAutoLoopManager() override;
    CGUIAutoLoopManager(const CGUIAutoLoopManager&) = delete;
    CGUIAutoLoopManager& operator=(const CGUIAutoLoopManager&) = delete;

    int32_t GetDeck() const { return mDeckId; }
    int32_t GetWindowStart() const { return mWindowStart; }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // A length button pressed or released; flags carry the modifier word of the press (0x2000 a
    // mouse press, 0x1000 Ctrl).
    void OnLengthButton(int32_t id, intptr_t flags);
    // Read-out, disabled states (no song, or a song without BPM), on states, the save button's
    // free-slot rule, the window buttons at the ends, then the frames.
    void UpdatePanel();
    // Clamped to 2..6; the window is shown anew and the panel updated when it moved.
    void SetWindowStart(int32_t start);
    // Moves the window just far enough that the current length's button is in it.
    void FollowLength();
    // One-pixel frames one pixel outside the shown length buttons: the background colour, red round
    // the current one while the knob is turned; the panel row is then marked dirty.
    void DrawSelectionFrames();

    // The length of a knob's scaled value: 1/32 doubled once per whole count below it (1/32 up to 0,
    // 32 from above 9 on).
    static double LengthForKnobValue(float value);
    // The index of the length, -1 when no button stands for it.
    static int32_t IndexOfLength(double beats);
    static double LengthOfIndex(int32_t index);

    // The task: due while the panel row is in the layout or has just left it.
    float GetUrgency(uint32_t now) override;
    void Run() override;

private:
    // The element of the name stem with the deck's letter; null when the layout has none.
    std::u16string ElementName(std::u16string_view stem) const;
    CGUIElement* Find(std::u16string_view stem) const;
    CGUIButton* FindButton(std::u16string_view stem) const;
    // The length button of the index: the named one whose plain event is the index's id.
    CGUIButton* LengthButton(int32_t index) const;
    // The deck's first length id and the deck's id of an A event (the B one for deck B).
    int32_t FirstLengthId() const;
    int32_t DeckEvent(int32_t idA, int32_t idB) const;
    // The ids this panel listens to; none for a deck beyond B.
    void Subscribe(bool on);
    void ShowWindow(bool descending);
    void ShowLength(double beats);
    void ClearHeld();
    // Whether the deck's song has a loop record free for saving.
    bool HasFreeLoopRecord();
    void OnHalfOrDouble(double factor);
    void OnSelectKnob();
    void OnOnOffButton();
    void OnAutoLoop(bool on);

    // The elements asked for every frame tick, looked up again only when the registry changed.
    mutable CNamedElement mLengthElements[kLengthCount];
    mutable CNamedElement mKnob;
    CNamedElement mRow;
    bool mHasElements = false;
    int32_t mWindowStart = kFirstWindowStart;
    bool mFramesShown = false;
    // The last look at the frames on the back buffer: the buffer's draw count then and the colours
    // it found or drew them in. Valid while mFramesChecked.
    bool mFramesChecked = false;
    uint32_t mCheckedDrawCount = 0;
    int32_t mCheckedLength = -1;
    bool mCheckedBusy = false;
    uint32_t mCheckedBackground = 0;
    CLinkedContainerList mHeld;
};
