#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include "core/ReceiverList.h"
#include "core/ReferenceCounter.h"
#include "platform/RealtimeGuard.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The receiver lists, one per id; made on first use so that receivers created during static
// initialisation of other files find them ready.
CReceiverList* Receivers() {
    static CReceiverList* lists = new CReceiverList[kNumMessages];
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
    CReferenceCounter* held = nullptr;  // the reference the message carries, released after delivery
    bool cancelled = false;             // set by the GUI thread after posting; delivery skips it
};

struct Posted {
    int32_t id = 0;
    intptr_t p = 0;
    intptr_t q = 0;
    CReferenceCounter* held = nullptr;
    bool cancelled = false;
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

PostQueue& ThePostQueue() {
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
bool TakePosted(PostQueue& queue, uint64_t end, Posted& message) {
    if (queue.head >= end) return false;
    PostedRecord& cell = queue.ring[queue.head % kPostCapacity];
    if (cell.sequence.load(std::memory_order_acquire) != queue.head + 1) return false;
    message = {cell.id, cell.p, cell.q, cell.held, cell.cancelled};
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
    ThePostQueue();
}

void ShutdownMessageBus() {
    CReceiverList* lists = Receivers();
    for (int i = 0; i < kNumMessages; ++i) lists[i].RemoveAll();
    DiscardPostedMessages();
}

void SubscribeInternalMessage(int32_t id, CMessageReceiver* receiver) {
    if (id < 0 || id >= kNumMessages || !receiver) return;
    Receivers()[id].Add(receiver);
}

void UnsubscribeInternalMessage(int32_t id, CMessageReceiver* receiver) {
    if (id < 0 || id >= kNumMessages || !receiver) return;
    Receivers()[id].Remove(receiver);
}

bool BroadcastMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id < 0 || id >= kNumMessages) return false;
    CReceiverList* lists = Receivers();
    bool handled = false;
    // The all-messages receiver first, then the id's receivers. Each runs outside the list's lock,
    // so that it may subscribe, unsubscribe, broadcast and post from its handler.
    lists[kAllMessages].CallFirst(
        [&](void* receiver) { handled = static_cast<CMessageReceiver*>(receiver)->OnMessage(id, p, q); });
    lists[id].ForEach(
        [&](void* receiver) { handled = static_cast<CMessageReceiver*>(receiver)->OnMessage(id, p, q) || handled; });
    return handled;
}

namespace {

void Post(int32_t id, intptr_t p, intptr_t q, CReferenceCounter* held) {
    PostQueue& queue = ThePostQueue();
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
                cell.held = held;
                cell.cancelled = false;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
        } else if (diff < 0) {
            // Full: thousands of messages wait for the next tick. A real-time thread must not wait,
            // so its message is counted and dropped; any other thread waits for the tick to drain.
            if (platform::IsRealtimeThread()) {
                queue.dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            std::this_thread::yield();
            pos = queue.tail.load(std::memory_order_relaxed);
        } else {
            pos = queue.tail.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace

int PostBusMessage(int32_t id, intptr_t p, intptr_t q) {
    Post(id, p, q, nullptr);
    return 0;
}

int PostBusMessageHolding(int32_t id, CReferenceCounter* object, intptr_t p, intptr_t q) {
    if (object) object->AddRef();
    Post(id, p, q, object);
    return 0;
}

void DispatchPostedMessages() {
    PostQueue& queue = ThePostQueue();
    // Only what was posted before the dispatch began; later posts wait for the next tick.
    const uint64_t end = queue.tail.load(std::memory_order_acquire);
    Posted message;
    while (TakePosted(queue, end, message)) {
        if (!message.cancelled) BroadcastMessage(message.id, message.p, message.q);
        if (message.held) message.held->Release();
    }
}

void CancelPostedMessagesAbout(const void* object) {
    PostQueue& queue = ThePostQueue();
    const auto address = reinterpret_cast<intptr_t>(object);
    const uint64_t end = queue.tail.load(std::memory_order_acquire);
    // A published record is not written again by its producer until the GUI thread has taken it, so
    // the GUI thread may mark it; records still being written are skipped (see the header).
    for (uint64_t pos = queue.head; pos < end; ++pos) {
        PostedRecord& cell = queue.ring[pos % kPostCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != pos + 1) continue;
        if (cell.p == address || cell.q == address) cell.cancelled = true;
    }
}

void DiscardPostedMessages() {
    PostQueue& queue = ThePostQueue();
    const uint64_t end = queue.tail.load(std::memory_order_acquire);
    Posted message;
    while (TakePosted(queue, end, message))
        if (message.held) message.held->Release();
}

int32_t GetMessageIdByName(std::u16string_view name) {
    for (const NameRow& row : kNameTable)
        if (name == row.name) return row.id;
    return kUnknown;
}

int GetMessageNameTableSize() { return static_cast<int>(std::size(kNameTable)); }

const char16_t* GetUserIOMessageName(int32_t id) {
    // The UserIO rows come first, in rising id order; the internal rows start again from a low id.
    int32_t previous = -1;
    for (const NameRow& row : kNameTable) {
        if (row.id <= previous) break;
        if (row.id == id) return row.name;
        previous = row.id;
    }
    return nullptr;
}
