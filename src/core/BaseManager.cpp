/*
 * Managers enter themselves into a shared table on construction, and the teardown later empties it
 * in ascending id order.
 */
#include "core/BaseManager.h"

constinit CManagerTable gManagerTable;

CBaseManager::CBaseManager(int32_t id) : mId(id) {
    if (!gManagerTable.ready) {
        gManagerTable.ready = true;
        for (CBaseManager*& slot : gManagerTable.slots) slot = nullptr;
    }
    // An id outside the table leaves the manager unregistered; a repeated id replaces the earlier
    // entry.
    if (id >= 0 && id < kManagerTableSlots) gManagerTable.slots[id] = this;
}

CBaseManager::~CBaseManager() noexcept(false) {}

void DeleteGlobalObjectSlots() {
    if (!gManagerTable.ready) return;
    for (CBaseManager*& slot : gManagerTable.slots) {
        try {
            if (slot) {
                // A persistent manager is not deleted, yet its slot is cleared too.
                if (slot->IsPersistent())
                    slot->Shutdown();
                else
                    delete slot;
            }
            slot = nullptr;
        } catch (...) {
            // The failed slot keeps its pointer; the teardown goes on with the next one.
        }
    }
}
