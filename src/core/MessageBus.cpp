#include "core/MessageBus.h"

#include "core/LinkedContainerList.h"
#include "platform/RealtimeGuard.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The receiver lists, one per id; made on first use so that receivers created during static
// initialisation of other files find them ready.
CLinkedContainerList* Receivers() {
    static CLinkedContainerList* lists = [] {
        auto* l = new CLinkedContainerList[kNumMessages];
        for (int i = 0; i < kNumMessages; ++i) l[i].Init();  // duplicates refused
        return l;
    }();
    return lists;
}

// Posted messages travel through a bounded ring that takes no lock and allocates nothing, so that
// the audio thread may post as well. Producers claim a ticket; the ticket order is the posting
// order. Only the GUI thread consumes.
struct PostedRecord {
    std::atomic<uint64_t> sequence{0};
    int32_t id = 0;
    intptr_t p = 0;
    intptr_t q = 0;
};

constexpr uint64_t kPostCapacity = 16384;

struct PostQueue {
    PostQueue() {
        for (uint64_t i = 0; i < kPostCapacity; ++i) ring[i].sequence.store(i, std::memory_order_relaxed);
    }
    std::array<PostedRecord, kPostCapacity> ring;
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) uint64_t head = 0;  // GUI thread only
    std::atomic<uint32_t> dropped{0};
};

PostQueue& Posted() {
    static PostQueue* queue = new PostQueue;
    return *queue;
}

const struct NameRow {
    const char16_t* name;
    int32_t id;
} kNameTable[] = {
#include "MessageNames.inc"
};

// Takes the next record whose ticket lies before `end`; false when there is none or when its
// producer has not finished writing it (it is then delivered on a later tick, still in order).
bool TakePosted(PostQueue& queue, uint64_t end, int32_t& id, intptr_t& p, intptr_t& q) {
    if (queue.head >= end) return false;
    PostedRecord& cell = queue.ring[queue.head % kPostCapacity];
    if (cell.sequence.load(std::memory_order_acquire) != queue.head + 1) return false;
    id = cell.id;
    p = cell.p;
    q = cell.q;
    cell.sequence.store(queue.head + kPostCapacity, std::memory_order_release);
    ++queue.head;
    return true;
}

struct BusInitialiser {
    BusInitialiser() { InitMessageBus(); }
} gBusInitialiser;

}  // namespace

void InitMessageBus() {
    Receivers();
    Posted();
}

void ShutdownMessageBus() {
    CLinkedContainerList* lists = Receivers();
    for (int i = 0; i < kNumMessages; ++i) {
        lists[i].Lock();
        lists[i].RemoveAll();
        lists[i].Unlock();
    }
    DiscardPostedMessages();
}

void SubscribeInternalMessage(int32_t id, CMessageReceiver* receiver) {
    if (id < 0 || id >= kNumMessages || !receiver) return;
    CLinkedContainerList& list = Receivers()[id];
    list.Lock();
    list.PushBack(receiver);
    list.Unlock();
}

void UnsubscribeInternalMessage(int32_t id, CMessageReceiver* receiver) {
    if (id < 0 || id >= kNumMessages || !receiver) return;
    CLinkedContainerList& list = Receivers()[id];
    list.Lock();
    list.Remove(receiver);
    list.Unlock();
}

bool BroadcastMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id < 0 || id >= kNumMessages) return false;
    CLinkedContainerList* lists = Receivers();
    bool handled = false;

    // The all-messages receiver first. It is subscribed once at start-up and removed at teardown,
    // both on the GUI thread, so it is read without the lock.
    if (auto* all = static_cast<CMessageReceiver*>(lists[kAllMessages].PeekFirst()))
        handled = all->OnMessage(id, p, q);

    // Receivers run outside the list's lock, on a snapshot, so that they may subscribe,
    // unsubscribe, broadcast and post from their handlers.
    constexpr int kInline = 16;
    CMessageReceiver* inlineSnapshot[kInline];
    std::vector<CMessageReceiver*> spill;
    int count = 0;
    CLinkedContainerList& list = lists[id];
    list.Lock();
    for (void* item = list.First(); item; item = list.Next()) {
        auto* receiver = static_cast<CMessageReceiver*>(item);
        if (count < kInline)
            inlineSnapshot[count] = receiver;
        else
            spill.push_back(receiver);
        ++count;
    }
    list.Unlock();

    for (int i = 0; i < count; ++i) {
        CMessageReceiver* receiver = i < kInline ? inlineSnapshot[i] : spill[i - kInline];
        handled = receiver->OnMessage(id, p, q) || handled;
    }
    return handled;
}

int PostBusMessage(int32_t id, intptr_t p, intptr_t q) {
    PostQueue& queue = Posted();
    uint64_t pos = queue.tail.load(std::memory_order_relaxed);
    for (;;) {
        PostedRecord& cell = queue.ring[pos % kPostCapacity];
        uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        auto diff = static_cast<int64_t>(seq - pos);
        if (diff == 0) {
            if (queue.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.id = id;
                cell.p = p;
                cell.q = q;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return 0;
            }
        } else if (diff < 0) {
            // Full: thousands of messages wait for the next tick. A real-time thread must not wait,
            // so its message is counted and dropped; any other thread waits for the tick to drain.
            if (platform::IsRealtimeThread()) {
                queue.dropped.fetch_add(1, std::memory_order_relaxed);
                return 0;
            }
            std::this_thread::yield();
            pos = queue.tail.load(std::memory_order_relaxed);
        } else {
            pos = queue.tail.load(std::memory_order_relaxed);
        }
    }
}

void DispatchPostedMessages() {
    PostQueue& queue = Posted();
    // Only what was posted before the dispatch began; later posts wait for the next tick.
    const uint64_t end = queue.tail.load(std::memory_order_acquire);
    int32_t id;
    intptr_t p, q;
    while (TakePosted(queue, end, id, p, q)) BroadcastMessage(id, p, q);
}

void DiscardPostedMessages() {
    PostQueue& queue = Posted();
    const uint64_t end = queue.tail.load(std::memory_order_acquire);
    int32_t id;
    intptr_t p, q;
    while (TakePosted(queue, end, id, p, q)) {
    }
}

int32_t GetMessageIdByName(std::u16string_view name) {
    for (const NameRow& row : kNameTable)
        if (name == row.name) return row.id;
    return kUnknown;
}

int GetMessageNameTableSize() { return static_cast<int>(std::size(kNameTable)); }
