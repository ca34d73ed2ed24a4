// CReceiverList: the receivers of one message of the bus, or of one slot of the UserIO hub, and the
// calls in flight to them. A sender calls the receivers outside the list's lock, so that a receiver
// may subscribe, unsubscribe, send and post from its handler; but each call is marked in flight,
// under the lock, for its length. Remove takes the receiver out and then waits until no other
// thread is inside a call of it, so that a receiver that has left every list may be deleted at once
// while other threads keep sending. A receiver removed while a walk is under way is not called by
// that walk any more.
//
// Any thread but the audio thread. Remove waits: it must never run while its thread holds a lock
// that a receiver's handler may wait for (a deck, marker or graph lock), or both wait for ever.
#pragma once

#include "core/LinkedContainerList.h"

#include <cstdint>
#include <vector>

class CReceiverList {
public:
    CReceiverList() = default;
    CReceiverList(const CReceiverList&) = delete;
    CReceiverList& operator=(const CReceiverList&) = delete;

    // Appends the receiver; each is kept once and a null one is ignored.
    void Add(void* receiver);
    // Takes the receiver out, then waits until no other thread is inside a call of it (calls of it
    // on the calling thread, further up its stack, are not waited for).
    void Remove(const void* receiver);
    // Empties the list without waiting: for the exit, when no other thread sends any more.
    void RemoveAll();

    // Calls `call(receiver)` for each receiver, in subscription order: each that was in the list
    // when the walk began and is still in it when its turn comes.
    template <class Call>
    void ForEach(Call&& call) {
        Snapshot snapshot;
        Take(snapshot);
        for (int32_t i = 0; i < snapshot.count; ++i) {
            void* receiver = snapshot.At(i);
            if (!BeginCall(receiver, snapshot.removals)) continue;
            CallGuard guard{receiver};
            call(receiver);
        }
    }
    // The same for the first receiver alone; false when the list is empty.
    template <class Call>
    bool CallFirst(Call&& call) {
        void* receiver = BeginFirstCall();
        if (!receiver) return false;
        CallGuard guard{receiver};
        call(receiver);
        return true;
    }

private:
    struct Snapshot {
        static constexpr int32_t kInline = 16;
        void* inlineItems[kInline];
        std::vector<void*> spill;
        int32_t count = 0;
        uint64_t removals = 0;
        void* At(int32_t i) const { return i < kInline ? inlineItems[i] : spill[static_cast<size_t>(i - kInline)]; }
    };
    struct CallGuard {
        void* receiver;
        ~CallGuard() { EndCall(receiver); }
    };

    void Take(Snapshot& snapshot);
    // Under the lock: true, with the call marked in flight, when the receiver is still listed.
    bool BeginCall(void* receiver, uint64_t removalsAtSnapshot);
    void* BeginFirstCall();
    static void EndCall(const void* receiver);

    CLinkedContainerList mList;  // its own lock guards the list and the removal count
    uint64_t mRemovals = 0;      // removals so far: a walk whose count still matches needs no lookup
};
