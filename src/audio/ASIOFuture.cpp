/*
 * Hands each request to the installed receiver, loading the pointer once per call so that a
 * concurrent removal cannot cause a null call.
 */
#include "audio/ASIOFuture.h"

#include <atomic>

namespace {
std::atomic<int32_t (*)(int32_t, void*)> sReceiver{nullptr};
}

int32_t ASIOFuture(int32_t selector, void* parameters) {
    if (auto* receiver = sReceiver.load(std::memory_order_acquire)) return receiver(selector, parameters);
    return kASIOFutureNoDriver;
}

void SetASIOFutureReceiverForTesting(int32_t (*receiver)(int32_t, void*)) {
    sReceiver.store(receiver, std::memory_order_release);
}
