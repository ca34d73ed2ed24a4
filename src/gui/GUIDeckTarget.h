// CGUIDeckTarget: the horizontal flow container that stands for one deck: a rounded panel in the
// background colour whose task stays in the scheduler, and the place songs are dropped on to load
// them onto its deck (its deck component names the deck and loads them: tracks, audio files, the
// first song of a folder or playlist). A drag of the kind meant for the deck's children goes to the
// child under the pointer instead. GUI thread only.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <string_view>

class CDeckComponent;

// Hands the payload's items (tracks, files, lists) to the deck component's load.
void DropPayloadOnDeck(CDeckComponent& deck, CGUIDragonDrop* payload);

class CGUIDeckTarget : public CGUIHorizontalFlowContainer {
public:
    CGUIDeckTarget();

    // The deck component's attributes (virtual_player_manager, deck_id, deck_set), then the layout
    // container's.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The layout container's drawing, then every shown, attached child drawn again on top.
    void Draw() override;
    // The whole panel takes drops, also between its controls.
    bool DropHitTest(int32_t x, int32_t y) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // The payload's items go to the deck component's load; always taken.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // The target itself, except for a drag meant for the children (or none), which goes to the child
    // under the point.
    CGUIElement* DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) override;
};
