#include "core/ReferenceCounter.h"

// Constant-initialised, so objects built during static initialisation of other files may already
// count references.
constinit CLock gReferenceLock;

CReferenceCounter::~CReferenceCounter() = default;

void CReferenceCounter::AddRef() {
    CLockGuard guard(gReferenceLock);
    ++mCount;
}

void CReferenceCounter::Release() {
    gReferenceLock.Lock();
    if (--mCount >= 1) {
        gReferenceLock.Unlock();
        return;
    }
    OnFinalRelease();
    gReferenceLock.Unlock();
    delete this;
}

int32_t CReferenceCounter::GetReferenceCount() const {
    CLockGuard guard(gReferenceLock);
    return mCount;
}

CReferenceLock::~CReferenceLock() = default;
