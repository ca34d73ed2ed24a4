#include "library/FieldValueOrder.h"

#include "library/NaturalText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>

namespace {

// A value's key (or the next eight bytes of its text's key) with its position. `slot` numbers the
// texts that have a key.
struct Item {
    uint64_t key;
    uint32_t position;
    uint32_t slot;
};

struct Before {
    bool operator()(const Item& a, const Item& b) const { return a.key != b.key ? a.key < b.key : a.position < b.position; }
};

// Runs this long or longer are sorted by the bytes of their keys, lowest byte first, rather than by
// comparisons.
constexpr size_t kByteSortSize = 1024;

// A stable sort by key alone, one pass per byte that is not the same in every key. Items of equal
// key keep their order, which is their positions' order in every run this file sorts.
void SortByKeyBytes(Item* first, Item* last, std::vector<Item>& buffer) {
    const auto count = static_cast<size_t>(last - first);
    buffer.resize(count);
    std::vector<std::array<uint32_t, 256>> counts(8);
    for (const Item* item = first; item != last; ++item)
        for (size_t byte = 0; byte < 8; ++byte) ++counts[byte][(item->key >> (8 * byte)) & 0xFF];
    Item* from = first;
    Item* to = buffer.data();
    for (size_t byte = 0; byte < 8; ++byte) {
        std::array<uint32_t, 256>& starts = counts[byte];
        if (starts[(first->key >> (8 * byte)) & 0xFF] == count) continue;
        uint32_t start = 0;
        for (uint32_t& slot : starts) start += std::exchange(slot, start);
        for (const Item* item = from; item != from + count; ++item) to[starts[(item->key >> (8 * byte)) & 0xFF]++] = *item;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + count, first);
}

// Sorts a run of items by key and position; runs often come in order already.
void SortItems(Item* first, Item* last, std::vector<Item>& buffer) {
    if (std::is_sorted(first, last, Before{})) return;
    if (static_cast<size_t>(last - first) >= kByteSortSize)
        SortByKeyBytes(first, last, buffer);
    else
        std::sort(first, last, Before{});
}

template <class T>
T Load(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Unsigned integers in the order of the real numbers they stand for: negative numbers have every
// bit flipped, the others only the sign bit. -0 is 0, and every NaN is the same key after all
// numbers, as the comparators hold them.
uint64_t RealKey(double value) {
    if (std::isnan(value)) return UINT64_MAX;
    if (value == 0) value = 0;
    const auto bits = Load<uint64_t>(&value);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

// Whether the comparator orders fixed-size values that ValueKey turns into keys.
bool HasValueKey(EntryFieldComparator compare) {
    return compare == CompareIntValues || compare == CompareBoolValues || compare == CompareTimeValues ||
           compare == CompareFloatValues || compare == CompareDoubleValues;
}

// The exact key of a present value by one of those comparators.
uint64_t ValueKey(EntryFieldComparator compare, const void* value) {
    if (compare == CompareIntValues) return Load<uint32_t>(value);
    if (compare == CompareBoolValues) return Load<uint8_t>(value);
    if (compare == CompareTimeValues) return Load<uint64_t>(value) ^ (uint64_t{1} << 63);
    if (compare == CompareFloatValues) return RealKey(Load<float>(value));
    return RealKey(Load<double>(value));
}

// Eight bytes of a key from `at` on, big-endian, zeros past its end.
uint64_t KeyWord(const std::string& keys, size_t begin, size_t end, size_t at) {
    begin += at;
    if (begin + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, keys.data() + begin, 8);
        return __builtin_bswap64(word);
    }
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) word = word << 8 | (begin + i < end ? static_cast<uint8_t>(keys[begin + i]) : 0u);
    return word;
}

// Orders texts by their natural-order keys: all items by the first eight bytes, then each run of
// items that those leave equal by the next eight, and so on until a run's keys end. A key ends in
// the same byte in every item of a run (no key is the start of another), so such a run holds equal
// texts, already in their positions' order; `same` marks each of them but the first as equal to
// the item before it.
void OrderTexts(std::vector<Item>& items, const std::string& keys, const std::vector<size_t>& offsets,
                std::vector<uint8_t>& same) {
    struct Run {
        size_t begin, end, depth;
    };
    std::vector<Run> runs;
    std::vector<Item> buffer;
    if (items.size() > 1) runs.push_back({0, items.size(), 0});
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        SortItems(items.data() + run.begin, items.data() + run.end, buffer);
        const size_t depth = run.depth + 8;
        for (size_t at = run.begin; at < run.end;) {
            size_t next = at + 1;
            while (next < run.end && items[next].key == items[at].key) ++next;
            const uint32_t slot = items[at].slot;
            if (next - at > 1 && offsets[slot + 1] - offsets[slot] > depth) {
                for (size_t i = at; i < next; ++i) {
                    const uint32_t s = items[i].slot;
                    items[i].key = KeyWord(keys, offsets[s], offsets[s + 1], depth);
                }
                runs.push_back({at, next, depth});
            } else {
                std::fill(same.begin() + static_cast<std::ptrdiff_t>(at) + 1, same.begin() + static_cast<std::ptrdiff_t>(next), 1);
            }
            at = next;
        }
    }
}

}  // namespace

namespace {

// The order of OrderFieldValues, and in `same` for each place of it whether its value is one the
// comparator holds equal to the value before it.
std::vector<uint32_t> OrderAndGroup(EntryFieldComparator compare, const std::vector<const void*>& values,
                                    std::vector<uint8_t>& same) {
    std::vector<uint32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0u);
    same.assign(values.size(), 0);
    if (!compare || values.size() < 2) {
        if (!compare) std::fill(same.begin() + (same.empty() ? 0 : 1), same.end(), 1);
        return order;
    }

    const bool text = compare == CompareFieldText;
    if (!text && !HasValueKey(compare)) {
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return compare(values[a], values[b]) < 0; });
        for (size_t i = 1; i < order.size(); ++i) same[i] = compare(values[order[i - 1]], values[order[i]]) == 0;
        return order;
    }

    // Missing values: the integers read them as 0, texts place them last, the others first.
    std::vector<Item> items;
    items.reserve(values.size());
    std::vector<uint32_t> missing;
    std::string keys;
    std::vector<size_t> offsets;
    if (text) {
        offsets.reserve(values.size() + 1);
        keys.reserve(values.size() * 16);
        offsets.push_back(0);
    }
    for (uint32_t position = 0; position < values.size(); ++position) {
        const void* value = values[position];
        if (!value && compare != CompareIntValues) {
            missing.push_back(position);
        } else if (text) {
            const auto slot = static_cast<uint32_t>(offsets.size() - 1);
            AppendNaturalTextKey(static_cast<const char16_t*>(value), keys);
            offsets.push_back(keys.size());
            items.push_back({KeyWord(keys, offsets[slot], keys.size(), 0), position, slot});
        } else {
            items.push_back({value ? ValueKey(compare, value) : 0, position, 0});
        }
    }
    // Where the present values' places start.
    const size_t first = text ? 0 : missing.size();
    std::vector<uint8_t> itemSame(items.size(), 0);
    if (text) {
        OrderTexts(items, keys, offsets, itemSame);
    } else {
        std::vector<Item> buffer;
        SortItems(items.data(), items.data() + items.size(), buffer);
        // The keys are exact: equal keys are equal values.
        for (size_t i = 1; i < items.size(); ++i) itemSame[i] = items[i].key == items[i - 1].key;
    }
    std::copy(itemSame.begin(), itemSame.end(), same.begin() + static_cast<std::ptrdiff_t>(first));
    // Missing values are equal to each other alone.
    const size_t missingAt = text ? items.size() : 0;
    for (size_t i = 1; i < missing.size(); ++i) same[missingAt + i] = 1;

    auto out = order.begin();
    if (!text) out = std::copy(missing.begin(), missing.end(), out);
    for (const Item& item : items) *out++ = item.position;
    if (text) std::copy(missing.begin(), missing.end(), out);
    return order;
}

}  // namespace

std::vector<uint32_t> OrderFieldValues(EntryFieldComparator compare, const std::vector<const void*>& values) {
    std::vector<uint8_t> same;
    return OrderAndGroup(compare, values, same);
}

std::vector<uint32_t> RankFieldValues(EntryFieldComparator compare, const std::vector<const void*>& values) {
    std::vector<uint8_t> same;
    const std::vector<uint32_t> order = OrderAndGroup(compare, values, same);
    std::vector<uint32_t> ranks(values.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && !same[i]) ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}
