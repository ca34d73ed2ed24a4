/*
 * Keeps a deck's time format and the open state of two panels, changes them on a press and gives
 * them back as outputs under the same ids. A change stores the new value first and then moves
 * mChanges.
 */
#include "control/UserIOInfoDisplayController.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

namespace {

constexpr int32_t kInfoIds[] = {kTimeDisplayFormat, kExpandDeckPanel, kExpandOfflineVideoPanel};

}  // namespace

CUserIOInfoDisplayController::CUserIOInfoDisplayController(int32_t deck, CDeckManager* manager) {
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kInfoIds, kInfoIds);
}

CUserIOInfoDisplayController::~CUserIOInfoDisplayController() { DetachUserIOControl(*this, *this, kInfoIds, kInfoIds); }

bool CUserIOInfoDisplayController::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    // Only a press acts; a release would otherwise flip the setting back.
    if (!message->GetBool()) return false;
    switch (id) {
        case kTimeDisplayFormat: {
            // An absolute message names the format, any other steps to the next. From format 1 the
            // step gives 2, which the mask below turns into 0; an absolute -1 becomes 1.
            const int32_t next = message->set_absolute ? message->GetInt() : GetTimeDisplayFormat() + 1;
            // Any value, negative ones too, picks one of the two formats.
            mTimeDisplayFormat.store(next & 1, std::memory_order_relaxed);
            break;
        }
        case kExpandDeckPanel: mDeckPanelExpanded.store(!mDeckPanelExpanded.load()); break;
        case kExpandOfflineVideoPanel: mOfflineVideoPanelExpanded.store(!mOfflineVideoPanelExpanded.load()); break;
        default: return false;
    }
    // Comes after the stores, with release order, so a reader that acquires the new count also
    // sees the new value. Unknown ids have returned before this and leave the count alone.
    mChanges.fetch_add(1, std::memory_order_release);
    return false;
}

UserIO_MessageData* CUserIOInfoDisplayController::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                                 int32_t) {
    switch (id) {
        case kTimeDisplayFormat:
            return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, GetTimeDisplayFormat(), 0);
        case kExpandDeckPanel: return MakeBoolOutput(scratch, id, mDeckPanelExpanded, deck);
        case kExpandOfflineVideoPanel: return MakeBoolOutput(scratch, id, mOfflineVideoPanelExpanded, deck);
        default: return nullptr;
    }
}
