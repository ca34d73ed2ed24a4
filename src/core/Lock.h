// CLock: the program's lock type, a recursive critical section that tells whether some thread holds
// it. Any thread may use it; the audio thread only with TryLock.
#pragma once

#include "platform/Threads.h"


class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() { mSection.Enter(); }
    bool TryLock() { return mSection.TryEnter(); }
    void Unlock() { mSection.Leave(); }
    bool IsHeld() const { return mSection.IsEntered(); }

private:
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
