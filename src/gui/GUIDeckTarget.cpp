/*
 * Draws a deck's panel and turns whatever is dropped on it into load items for the deck. The
 * payload's kind decides in DropTargetAt whether the panel or one of its children receives the
 * drag. For the panel, CanAcceptDrop agrees to everything and Drop converts the payload through
 * DropPayloadOnDeck.
 */
#include "gui/GUIDeckTarget.h"

#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"

#include <vector>

CGUIDeckTarget::CGUIDeckTarget() {
    mHorizontal = true;
    mHasBackground = true;
    mRound = true;
    mBackgroundColor = GetThemeColor(kRGBBackground);
    mKeepRunning = true;
    mIsDeckTarget = true;
}

void CGUIDeckTarget::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIHorizontalFlowContainer::ApplyXmlAttributes(count, names, values);
}

void CGUIDeckTarget::Draw() {
    CGUIHorizontalFlowContainer::Draw();
    // Children are drawn once more over what the background may have covered.
    for (CGUIElement* child : CurrentChildren()) {
        if (!child->IsVisible() || !child->IsAttached()) continue;
        child->Draw();
        // The child has just been painted, so its pending redraw is settled. SetNeedsRedraw would
        // not do here, as a container child may forward that call to its own children.
        child->SetRedrawFlag(false);
    }
    mDrawn = true;
    SetRedrawFlag(false);
}

bool CGUIDeckTarget::DropHitTest(int32_t x, int32_t y) {
    return mRect.ContainsPoint(x, y) || CGUIHorizontalFlowContainer::DropHitTest(x, y);
}

bool CGUIDeckTarget::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return true; }

void DropPayloadOnDeck(CDeckComponent& deck, CGUIDragonDrop* payload) {
    std::vector<CDeckDropItem> items(static_cast<size_t>(payload->GetItemCount()));
    for (int32_t i = 0; i < payload->GetItemCount(); ++i) {
        CDeckDropItem& item = items[static_cast<size_t>(i)];
        // At most one of the getters answers for a given index, so each item is filled from one
        // branch: a file gives type and path, a track gives song, path and sources, and anything
        // else gives just the list entry, which is null for a block.
        if (const DragonDropFile* file = payload->GetFile(i)) {
            item.type = file->kind;
            item.path = file->path;
        } else if (const DragonDropTrack* track = payload->GetTrack(i)) {
            item.song = track->song;
            item.path = track->path;
            item.sourceList = track->sourceList;
            item.sourceEngine = track->sourceEngine;
        } else {
            item.sourceList = payload->GetEntry(i);
        }
    }
    // The array lives until this function returns, so the pointer handed over is valid for the
    // length of the call.
    deck.OnDropToDeck(payload->mKind, items.data(), payload->GetItemCount());
}

bool CGUIDeckTarget::Drop(CGUIDragonDrop* payload, int32_t, int32_t) {
    if (payload) DropPayloadOnDeck(*this, payload);
    return true;
}

// The three drag notifications are empty so that the inherited handling does not run for the
// panel.
void CGUIDeckTarget::OnDragEnter(CGUIDragonDrop*, int32_t, int32_t) {}

void CGUIDeckTarget::OnDragOver(CGUIDragonDrop*, int32_t, int32_t) {}

void CGUIDeckTarget::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {}

CGUIElement* CGUIDeckTarget::DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) {
    if (payload && payload->mKind != CGUIDragonDrop::kToDeckChildren) return this;
    return CGUIHorizontalFlowContainer::DropTargetAt(x, y, payload);
}
