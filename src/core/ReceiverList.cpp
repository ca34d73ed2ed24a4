#include "core/ReceiverList.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Every call in flight to a receiver of any list, with its thread. Calls are short and few run at
// once, so one table for the process serves every list; an end wakes the removals that wait.
struct CallTable {
    CallTable() { calls.reserve(64); }
    struct Entry {
        const void* receiver;
        std::thread::id thread;
        uint64_t ticket;  // calls are numbered as they begin
    };
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<Entry> calls;
    uint64_t nextTicket = 0;
    int32_t waiting = 0;
};

CallTable& Calls() {
    static CallTable* table = new CallTable;  // never destroyed: receivers may be called during the exit
    return *table;
}

void MarkInFlight(const void* receiver) {
    CallTable& table = Calls();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.calls.push_back({receiver, std::this_thread::get_id(), table.nextTicket++});
}

// Waits until no thread but the calling one is inside a call of the receiver that began before
// this wait. A call that begins later came through another list that still holds the receiver:
// the receiver's removal from that list waits for it.
void WaitUntilNoOtherCall(const void* receiver) {
    CallTable& table = Calls();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(table.mutex);
    const uint64_t before = table.nextTicket;
    auto busy = [&] {
        return std::any_of(table.calls.begin(), table.calls.end(), [&](const CallTable::Entry& e) {
            return e.receiver == receiver && e.thread != self && e.ticket < before;
        });
    };
    ++table.waiting;
    table.ended.wait(lock, [&] { return !busy(); });
    --table.waiting;
}

}  // namespace

void CReceiverList::Add(void* receiver) {
    if (!receiver) return;
    mList.Lock();
    mList.PushBack(receiver);  // the list refuses duplicates
    mList.Unlock();
}

void CReceiverList::Remove(const void* receiver) {
    if (!receiver) return;
    mList.Lock();
    const bool listed = mList.Contains(receiver) != nullptr;
    if (listed) {
        mList.Remove(receiver);
        ++mRemovals;
    }
    mList.Unlock();
    // A call that began before the removal marked itself under the lock, so it is seen here.
    if (listed) WaitUntilNoOtherCall(receiver);
}

void CReceiverList::RemoveAll() {
    mList.Lock();
    mList.RemoveAll();
    ++mRemovals;
    mList.Unlock();
}

void CReceiverList::Take(Snapshot& snapshot) {
    mList.Lock();
    snapshot.removals = mRemovals;
    for (void* item = mList.First(); item; item = mList.Next()) {
        if (snapshot.count < Snapshot::kInline)
            snapshot.inlineItems[snapshot.count] = item;
        else
            snapshot.spill.push_back(item);
        ++snapshot.count;
    }
    mList.Unlock();
}

bool CReceiverList::BeginCall(void* receiver, uint64_t removalsAtSnapshot) {
    mList.Lock();
    const bool listed = mRemovals == removalsAtSnapshot || mList.Contains(receiver);
    if (listed) MarkInFlight(receiver);
    mList.Unlock();
    return listed;
}

void* CReceiverList::BeginFirstCall() {
    mList.Lock();
    void* receiver = mList.PeekFirst();
    if (receiver) MarkInFlight(receiver);
    mList.Unlock();
    return receiver;
}

void CReceiverList::EndCall(const void* receiver) {
    CallTable& table = Calls();
    std::lock_guard<std::mutex> lock(table.mutex);
    const std::thread::id self = std::this_thread::get_id();
    // The latest call of this receiver on this thread: nested calls end innermost first.
    for (auto it = table.calls.rbegin(); it != table.calls.rend(); ++it) {
        if (it->receiver == receiver && it->thread == self) {
            table.calls.erase(std::next(it).base());
            break;
        }
    }
    if (table.waiting > 0) table.ended.notify_all();
}
