/*
 * Claims drags over one slot's strip and turns what is dropped into loads through the global
 * sample player manager. DropHitTest and DropTargetAt settle which element gets the drop,
 * CanAcceptDrop filters by kind and item count, and Drop works through the items itself. The only
 * state used is the strip's rectangle and mDeckId, the slot at which loading begins.
 */
#include "gui/deck/GUISamplePlayerTarget.h"

#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "gui/GUIDragonDrop.h"
#include "library/DatabaseManager.h"
#include "media/SongInfo.h"

CGUISamplePlayerTarget::CGUISamplePlayerTarget() = default;

void CGUISamplePlayerTarget::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIVerticalFlowContainer::ApplyXmlAttributes(count, names, values);
}

bool CGUISamplePlayerTarget::DropHitTest(int32_t x, int32_t y) {
    return mRect.ContainsPoint(x, y) || CGUIVerticalFlowContainer::DropHitTest(x, y);
}

bool CGUISamplePlayerTarget::CanAcceptDrop(CGUIDragonDrop* payload, int32_t, int32_t) {
    return payload && payload->GetItemCount() > 0 &&
           (payload->mKind == CGUIDragonDrop::kLibraryTracks || payload->mKind == CGUIDragonDrop::kFiles);
}

bool CGUISamplePlayerTarget::Drop(CGUIDragonDrop* payload, int32_t, int32_t) {
    if (!payload) return false;
    const bool tracks = payload->mKind == CGUIDragonDrop::kLibraryTracks;
    if (!tracks && payload->mKind != CGUIDragonDrop::kFiles) return false;
    CSamplePlayerManager* manager = gSamplePlayerManager;
    // The kind has been accepted by now, so the drop counts as taken even when the manager cannot
    // load anything.
    if (!manager || !manager->IsReady()) return true;
    int32_t slot = mDeckId;
    // The slot moves on only after a load, so a skipped item leaves no gap. With four slots and a
    // drop on slot 2, three songs fill slots 2 and 3 and the third is left out.
    for (int32_t i = 0; i < payload->GetItemCount() && slot >= 0 && slot < manager->mSlotCount; ++i) {
        CSongInfo* song = nullptr;
        if (tracks) {
            const DragonDropTrack* track = payload->GetTrack(i);
            if (!track) continue;  // only songs count
            song = track->song;
            if (!song && !track->path.empty() && gDatabaseManager) song = gDatabaseManager->FindOrCreateSong(track->path);
        } else {
            const DragonDropFile* file = payload->GetFile(i);
            if (!file || file->kind != DragonDropFile::kAudio || !gDatabaseManager) continue;
            song = gDatabaseManager->FindOrCreateSong(file->path);
        }
        if (!song) continue;
        song->mInLibrary = true;
        if (CSamplePlayerComponent* component = manager->GetSlot(slot)) component->PlayOrStop(true);
        manager->LoadSlot(song, slot);
        ++slot;
    }
    return true;
}

CGUIElement* CGUISamplePlayerTarget::DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) {
    // Without a payload the search goes to the flow's children as well.
    if (payload && payload->mKind != CGUIDragonDrop::kToDeckChildren) return this;
    return CGUIVerticalFlowContainer::DropTargetAt(x, y, payload);
}
