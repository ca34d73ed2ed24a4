// CLock: the program's lock type, a recursive critical section with a held flag that is set after
// entering and cleared before leaving. Any thread may use it; the audio thread only with TryLock.
#pragma once

#include "platform/Threads.h"

#include <atomic>

class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() {
        mSection.Enter();
        mHeld.store(true, std::memory_order_relaxed);
    }
    bool TryLock() {
        if (!mSection.TryEnter()) return false;
        mHeld.store(true, std::memory_order_relaxed);
        return true;
    }
    void Unlock() {
        mHeld.store(false, std::memory_order_relaxed);
        mSection.Leave();
    }
    bool IsHeld() const { return mHeld.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> mHeld{false};
    platform::CriticalSection mSection;
};

// Scoped Lock/Unlock of a CLock.
class CLockGuard {
public:
    explicit CLockGuard(CLock& lock) : mLock(lock) { mLock.Lock(); }
    ~CLockGuard() { mLock.Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock& mLock;
};
