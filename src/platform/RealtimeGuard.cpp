#include "platform/RealtimeGuard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {

namespace {
thread_local int tRealtimeDepth = 0;
}

RealtimeThreadScope::RealtimeThreadScope() { ++tRealtimeDepth; }
RealtimeThreadScope::~RealtimeThreadScope() { --tRealtimeDepth; }

bool IsRealtimeThread() { return tRealtimeDepth > 0; }

void RealtimeGuardViolation(const char* what) {
    // No allocation here: the message goes straight to standard error before the abort.
    std::fputs("real-time guard: ", stderr);
    std::fputs(what, stderr);
    std::fputs(" on the audio thread\n", stderr);
    std::abort();
}

}  // namespace platform

#ifndef NDEBUG
// Debug builds route every allocation through the guard. The replacements keep the standard
// semantics otherwise (malloc underneath, bad_alloc on failure).
namespace {
void* GuardedAllocate(std::size_t size) {
    platform::RealtimeGuardCheck("memory allocation");
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* GuardedAllocateAligned(std::size_t size, std::align_val_t align) {
    platform::RealtimeGuardCheck("memory allocation");
    std::size_t a = static_cast<std::size_t>(align);
    if (size == 0) size = a;
    size = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return GuardedAllocate(size); }
void* operator new[](std::size_t size) { return GuardedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return GuardedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return GuardedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return GuardedAllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return GuardedAllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
