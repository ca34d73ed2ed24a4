#include "deck/InstantDoublesManager.h"

#include <atomic>

CInstantDoublesManager* gInstantDoublesManager = nullptr;

namespace {

// 0: none; else the set bit, the source deck in bits 8 to 15 and the target deck in bits 0 to 7.
constexpr uint32_t kCopySet = 1u << 16;
std::atomic<uint32_t> gPendingCopy{0};

}  // namespace

// The requests come with the decks' instant-double command; until then there is nothing to apply.
void ApplyPendingInstantDoubles() {}

void PublishPendingCopy(int32_t sourceDeck, int32_t targetDeck) {
    if (sourceDeck < 0 || sourceDeck > 255 || targetDeck < 0 || targetDeck > 255) return;
    gPendingCopy.store(kCopySet | static_cast<uint32_t>(sourceDeck) << 8 | static_cast<uint32_t>(targetDeck),
                       std::memory_order_release);
}

bool TakePendingCopy(int32_t targetDeck, int32_t& sourceDeck) {
    uint32_t record = gPendingCopy.load(std::memory_order_acquire);
    if (!(record & kCopySet) || static_cast<int32_t>(record & 0xFFu) != targetDeck) return false;
    // A newer copy published meanwhile stays for its own target.
    if (!gPendingCopy.compare_exchange_strong(record, 0, std::memory_order_acq_rel)) return false;
    sourceDeck = static_cast<int32_t>(record >> 8 & 0xFFu);
    return true;
}
