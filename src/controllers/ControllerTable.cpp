#include "controllers/ControllerTable.h"

#include "MessageIds.h"
#include "core/MessageBus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>

// The rows are filled in with the controllers themselves; an empty row matches no device.
const ControllerRow gControllerTable[kControllerTableRows] = {};

namespace {
std::atomic<const ControllerRow*> sTestRows{nullptr};
std::atomic<int32_t> sTestRowCount{0};
}  // namespace

const ControllerRow* GetControllerRows() {
    const ControllerRow* rows = sTestRows.load();
    return rows ? rows : gControllerTable;
}

int32_t GetControllerRowCount() { return sTestRows.load() ? sTestRowCount.load() : kControllerTableRows; }

std::atomic<const ControllerRow*> gConnectedDeviceRow{nullptr};

int32_t GetConnectedDeviceDeckCount() {
    const ControllerRow* row = gConnectedDeviceRow.load();
    return row ? row->deckCount : 1;
}

namespace {
// The first (or last) row whose mode message is the id; null for id 0 and for no such row.
const ControllerRow* FindRowByMode(int32_t modeMessage, bool last) {
    if (modeMessage == 0) return nullptr;
    const ControllerRow* rows = GetControllerRows();
    const ControllerRow* found = nullptr;
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i) {
        if (rows[i].modeMessage != modeMessage) continue;
        found = &rows[i];
        if (!last) break;
    }
    return found;
}
}  // namespace

const ControllerRow* FindControllerRowByMode(int32_t modeMessage) { return FindRowByMode(modeMessage, false); }

const ControllerRow* FindLastControllerRowByMode(int32_t modeMessage) { return FindRowByMode(modeMessage, true); }

bool IsControllerTableId(int32_t id) { return FindControllerRowByMode(id) != nullptr; }

namespace {
// Every row's mode message that the bus knows; a message named by two rows is visited twice, which
// the receiver lists take as one subscription.
template <class Visit>
void ForEachRowMessage(Visit visit) {
    const ControllerRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i)
        if (rows[i].modeMessage > 0 && rows[i].modeMessage < kNumMessages) visit(rows[i].modeMessage);
}
}  // namespace

void SubscribeToControllerMessages(CMessageReceiver* receiver) {
    ForEachRowMessage([receiver](int32_t id) { SubscribeInternalMessage(id, receiver); });
}

void UnsubscribeFromControllerMessages(CMessageReceiver* receiver) {
    ForEachRowMessage([receiver](int32_t id) { UnsubscribeInternalMessage(id, receiver); });
}

const ControllerRow* FindControllerRowByLayoutMode(int32_t layoutMode) {
    const ControllerRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i)
        if (rows[i].modeMessage != 0 && rows[i].layoutMode == layoutMode) return &rows[i];
    return nullptr;
}

void SetControllerTableForTesting(const ControllerRow* rows, int32_t count) {
    sTestRowCount.store(rows ? count : 0);
    sTestRows.store(rows);
}

bool DevicePathMatchesVidPid(std::string_view devicePath, uint16_t vendorId, uint16_t productId) {
    char vid[16], pid[16];
    std::snprintf(vid, sizeof vid, "vid_%04x", vendorId);
    std::snprintf(pid, sizeof pid, "pid_%04x", productId);
    std::string path(devicePath);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path.find(vid) != std::string::npos && path.find(pid) != std::string::npos;
}
