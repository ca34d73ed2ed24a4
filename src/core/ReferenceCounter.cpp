#include "core/ReferenceCounter.h"

#include <algorithm>
#include <vector>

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

// The objects of a long list lie anywhere in memory: each is asked for a few objects ahead of its
// count's change, so that the lock is held for the changes rather than for a wait on memory each.
constexpr size_t kCountsAhead = 8;

void CReferenceCounter::AddRefEach(CReferenceCounter* const* objects, size_t count) {
    CLockGuard guard(gReferenceLock);
    for (size_t i = 0; i < count; ++i) {
        if (i + kCountsAhead < count) __builtin_prefetch(&objects[i + kCountsAhead]->mCount, 1);
        ++objects[i]->mCount;
    }
}

void CReferenceCounter::ReleaseEach(CReferenceCounter* const* objects, size_t count) {
    std::vector<CReferenceCounter*> ended;
    {
        CLockGuard guard(gReferenceLock);
        for (size_t i = 0; i < count; ++i) {
            if (i + kCountsAhead < count) __builtin_prefetch(&objects[i + kCountsAhead]->mCount, 1);
            if (--objects[i]->mCount >= 1) continue;
            objects[i]->OnFinalRelease();
            ended.push_back(objects[i]);
        }
    }
    for (CReferenceCounter* object : ended) delete object;
}

size_t CReferenceCounter::ReleaseEachButLast(CReferenceCounter** objects, size_t count) {
    constexpr size_t kObjectsPerLock = 4096;
    size_t last = 0;
    for (size_t begin = 0; begin < count; begin += kObjectsPerLock) {
        const size_t end = std::min(count, begin + kObjectsPerLock);
        CLockGuard guard(gReferenceLock);
        for (size_t i = begin; i < end; ++i) {
            if (objects[i]->mCount > 1)
                --objects[i]->mCount;
            else
                objects[last++] = objects[i];
        }
    }
    return last;
}

int32_t CReferenceCounter::GetReferenceCount() const {
    CLockGuard guard(gReferenceLock);
    return mCount;
}

CReferenceLock::~CReferenceLock() = default;
