// Reference-counted objects: songs, overviews, frame indexes, list entries, library columns, drag
// payloads and shared images live as long as anyone holds a reference. Every count in the process is
// guarded by the one lock gReferenceLock, so any thread may add and release references (never the
// audio thread, which must not block). The final-release hook runs inside that lock: a hook must not
// wait for another thread that could be releasing.
#pragma once

#include "core/Lock.h"

#include <cstddef>
#include <cstdint>

extern CLock gReferenceLock;

class CReferenceCounter {
public:
    CReferenceCounter() = default;
    virtual ~CReferenceCounter();
    CReferenceCounter(const CReferenceCounter&) = delete;
    CReferenceCounter& operator=(const CReferenceCounter&) = delete;

    // Runs once, inside gReferenceLock, right before the object is deleted by its last Release.
    virtual void OnFinalRelease() {}
    virtual void AddRef();
    // Lowers the count; when it falls below 1 the object runs OnFinalRelease and deletes itself, so
    // it must have been made with new. An object nobody has added a reference to (count 0) is
    // deleted by its first Release.
    virtual void Release();

    int32_t GetReferenceCount() const;

    // A reference to each of many objects, or one let go of on each, under one take of the lock
    // rather than one a reference: as AddRef and Release on each in turn (the objects whose count
    // falls below 1 run their hook inside the lock and are deleted after it).
    static void AddRefEach(CReferenceCounter* const* objects, size_t count);
    static void ReleaseEach(CReferenceCounter* const* objects, size_t count);
    // Lets go of a reference to each object that holds another as well, so that no object ends here
    // (a thread that must leave the ends to another lets go of what it can); the objects whose
    // reference is their last are moved, untouched, to the front of the list, and their number is
    // returned. The lock is taken for a few thousand objects at a time, so that no other thread's
    // count waits long for it.
    static size_t ReleaseEachButLast(CReferenceCounter** objects, size_t count);

private:
    int32_t mCount = 0;
};

// A reference-counted lock: the lock objects that several owners share and the last one frees.
class CReferenceLock : public CReferenceCounter, public CLock {
public:
    CReferenceLock() = default;
    ~CReferenceLock() override;
};
