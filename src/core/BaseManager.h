// CBaseManager and gManagerTable: managers that register themselves by id in a table of 11 slots
// during static initialisation. Each registered manager is initialised just before the central
// controller is made, told right after, and deleted (or shut down, when persistent) at teardown.
// GUI thread, except the registration, which runs during static initialisation.
#pragma once

#include <cstdint>

class CBaseManager {
public:
    explicit CBaseManager(int32_t id);
    // May throw: the teardown guards each slot so that one failure does not stop the rest.
    virtual ~CBaseManager() noexcept(false);
    CBaseManager(const CBaseManager&) = delete;
    CBaseManager& operator=(const CBaseManager&) = delete;

    virtual void Init() {}
    virtual void OnControllerCreated() {}
    virtual bool IsPersistent() const { return false; }
    virtual void Shutdown() {}

    int32_t GetId() const { return mId; }

private:
    int32_t mId;
};

inline constexpr int kManagerTableSlots = 11;

struct CManagerTable {
    bool ready = false;
    CBaseManager* slots[kManagerTableSlots] = {};
};

// Constant-initialised, so that managers made by static initialisers of other files find it.
extern constinit CManagerTable gManagerTable;

// The manager-table part of the teardown: every slot in order, each in its own guard.
void DeleteGlobalObjectSlots();
