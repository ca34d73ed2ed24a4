// CUserIOLibraryControl: the one control through which controller buttons, knobs and keys drive the
// library panel ("Main Library"): the areas and tabs, the keyboard focus, held up and down moves that
// the panel repeats, forward and back, push to load the selected track on the pressing deck (or to
// open the selected folder, or to step from the crate tree into the track list), the scroll with its
// acceleration, the fixed and rotating sorts, the jump to a first letter, adding to the Track Stack
// (the "Prepare Button" flashes when something went in) and the panel's layout mode. Every step that
// needs the panel is skipped while there is none. Its outputs light the controller's tab and area
// lamps from the panel's state. The deck manager makes the one instance and deletes it before its
// decks.
//
// Threads: every input id acts on GUI elements and belongs to the GUI thread (the hub queues them
// there when a controller's thread sends them); the outputs are asked for by the hub's poll on the
// GUI thread. The tables are looked up again for each action and used at once, never kept.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <cstdint>
#include <vector>

class CGUILibraryContainer;
class CGUISongContainer;

class CUserIOLibraryControl : public CUserIOMessageReceiver, public CUserOutputController {
public:
    // Scroll steps closer together than this are multiplied: (kScrollWindowMs - gap) / 10.
    static constexpr uint32_t kScrollWindowMs = 70;

    // Subscribes the inputs and registers the outputs for every deck of the default decks.
    explicit CUserIOLibraryControl(CDeckManager* manager);
    ~CUserIOLibraryControl() override;
    CUserIOLibraryControl(const CUserIOLibraryControl&) = delete;
    CUserIOLibraryControl& operator=(const CUserIOLibraryControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the library panel and the stored inputs.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

    // The factor of a scroll step that comes `elapsed` ms after the one before (wrapped or negative
    // gaps read as long ones): at least 1.
    static int32_t ScrollFactor(uint32_t elapsed);
    // The next (or previous) sortable field after `current` among the fields in the columns' order,
    // going round; `current` when no column is sortable. A `current` that is no column starts the
    // walk before the first (after the last).
    static int32_t RotateSortColumn(const std::vector<int32_t>& fields, int32_t current, bool forward);

private:
    void WalkLibraryArea(CGUILibraryContainer& panel);
    void NavigateSideways(bool forward);
    bool Push(CGUILibraryContainer* panel, int32_t deck);
    // The panel's current track table takes the keys, then the focused table is sorted by the field
    // (flipping the direction when it was sorted by it already and `mayToggle`).
    void Sort(CGUILibraryContainer& panel, int32_t field, bool mayToggle);
    void RotateSort(CGUILibraryContainer& panel, bool forward);
    void AddToPrepare(CGUILibraryContainer& panel);
    void TogglePrepareTab(CGUILibraryContainer& panel);

    uint32_t mLastScroll;
    // The focused table's sort field at the last rotation (at first the table's next column).
    int32_t mLastSortColumn;
};
