/*
 * Keeps the mode in one atomic, so readers need no lock.
 */
#include "core/LayoutMode.h"

#include "MessageIds.h"

#include <atomic>

namespace {
std::atomic<int32_t> gMode{-1};
}  // namespace

void SetCurrentLayoutMode(int32_t mode) { gMode.store(mode, std::memory_order_release); }

int32_t CurrentLayoutMode() {
    const int32_t mode = gMode.load(std::memory_order_acquire);
    return mode < 0 ? 0 : mode;
}

bool LayoutModeIs(int32_t modeMessage) {
    const int32_t mode = gMode.load(std::memory_order_acquire);
    // Without the sign test, -1 would match the id just below kConnectedMode.
    return mode >= 0 && mode == modeMessage - kConnectedMode;
}
