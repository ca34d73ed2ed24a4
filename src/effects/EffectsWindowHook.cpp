/*
 * Keeps the installed hook in one atomic pointer; release and acquire make its earlier-filled
 * fields visible to readers.
 */
#include "effects/EffectsWindowHook.h"

#include <atomic>

namespace {
std::atomic<const EffectsWindowHook*> gHook{nullptr};
}  // namespace

void SetEffectsWindowHook(const EffectsWindowHook* hook) { gHook.store(hook, std::memory_order_release); }

const EffectsWindowHook* GetEffectsWindowHook() { return gHook.load(std::memory_order_acquire); }
