// CGUISamplePlayerTarget: the strip of one sample-player slot (a vertical flow named "Sample Player
// Slot N", its slot given by deck_id), which is also where songs are dropped to load into the
// slots: tracks dragged from the library or from a deck (each its song, else the library's song of
// its path), and files dragged from other programs (the library's song of each path), load one
// after the other into consecutive slots from this one, each slot stopped first; what does not give
// a song is skipped, and the slots after the last are left alone. A drag meant for a deck's children
// goes to the child under the pointer. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <string_view>

class CGUISamplePlayerTarget : public CGUIVerticalFlowContainer {
public:
    CGUISamplePlayerTarget();

    // The slot (deck_id, deck_set, virtual_player_manager), then the flow's attributes.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The whole strip takes drops, also between its controls.
    bool DropHitTest(int32_t x, int32_t y) override;
    // Tracks and files with one item at least.
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Loads the tracks (kind 0) or files (kind 2) into the slots from this one; true for those two
    // kinds, false for every other.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // The strip itself for a drag of any kind but the one meant for children; else the flow's own
    // search among its children.
    CGUIElement* DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) override;
};
