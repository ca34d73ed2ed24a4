// The keyed order of field values against a plain stable sort that calls the comparator in every
// comparison: both must give the same positions, for every comparator, with missing values, equal
// values (whose given order is kept) and texts that share long starts. The ranks of the values
// (equal values, one rank) must be those the comparator gives along that order.
#include "library/FieldValueOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> StableSortByCalls(EntryFieldComparator compare, const std::vector<const void*>& values) {
    std::vector<uint32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return compare(values[a], values[b]) < 0; });
    return order;
}

// Each value's rank along the stable sort's order, a new rank wherever the comparator tells a value
// from the one before it.
std::vector<uint32_t> RanksByCalls(EntryFieldComparator compare, const std::vector<const void*>& values) {
    const std::vector<uint32_t> order = StableSortByCalls(compare, values);
    std::vector<uint32_t> ranks(values.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare(values[order[i - 1]], values[order[i]]) != 0) ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

// A small deterministic generator, so that a failure repeats.
struct Generator {
    uint32_t state = 12345;
    uint32_t Next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

// Pointers to each stored value, with a null in place of every `absent` position.
template <class T>
std::vector<const void*> Pointers(const std::vector<T>& stored, const std::vector<bool>& absent) {
    std::vector<const void*> values;
    for (size_t i = 0; i < stored.size(); ++i) values.push_back(absent[i] ? nullptr : &stored[i]);
    return values;
}

TEST(FieldValueOrder, TextsOrderAsAStableSortByTheComparison) {
    // Texts made of pieces that meet at digit runs, case, non-ASCII units and long common starts,
    // many of them repeated, so that runs of equal keys are ordered over several eight-byte steps.
    const std::vector<std::u16string> pieces = {
        u"", u"Artist ", u"artist ", u"Artist Long Name ", u"0", u"00", u"7", u"007", u"10", u"2147483648",
        u"99999999999999999999", u" ", u"b", u"B", u"!", u"\u00FC", u"\u00FD", u"\u0100", u"\uFFFF", u"Track ",
    };
    Generator random;
    std::vector<std::u16string> texts;
    std::vector<bool> absent;
    for (int i = 0; i < 4000; ++i) {
        std::u16string text;
        for (uint32_t n = random.Next(6); n > 0; --n) text += pieces[random.Next(static_cast<uint32_t>(pieces.size()))];
        texts.push_back(text);
        absent.push_back(random.Next(20) == 0);
    }
    std::vector<const void*> values;
    for (size_t i = 0; i < texts.size(); ++i) values.push_back(absent[i] ? nullptr : texts[i].c_str());
    EXPECT_EQ(OrderFieldValues(CompareFieldText, values), StableSortByCalls(CompareFieldText, values));
    EXPECT_EQ(RankFieldValues(CompareFieldText, values), RanksByCalls(CompareFieldText, values));
}

TEST(FieldValueOrder, ValuesOrderAsAStableSortByTheirComparator) {
    Generator random;
    std::vector<bool> absent;
    for (int i = 0; i < 3000; ++i) absent.push_back(random.Next(8) == 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> reals = {-inf, -1e300, -2.5, -0.0, 0.0, 1e-300, 1.0, 124.0, 1e300, inf, nan, -nan};
    const std::vector<int64_t> times = {INT64_MIN, -1, 0, 1, 1700000000, INT64_MAX};
    const std::vector<uint32_t> ints = {0, 1, 2, 0x7FFFFFFF, 0x80000000u, UINT32_MAX};

    std::vector<uint32_t> intValues;
    std::vector<uint8_t> boolValues;
    std::vector<int64_t> timeValues;
    std::vector<float> floatValues;
    std::vector<double> doubleValues;
    for (size_t i = 0; i < absent.size(); ++i) {
        intValues.push_back(ints[random.Next(static_cast<uint32_t>(ints.size()))]);
        boolValues.push_back(static_cast<uint8_t>(random.Next(2)));
        timeValues.push_back(times[random.Next(static_cast<uint32_t>(times.size()))]);
        const double real = reals[random.Next(static_cast<uint32_t>(reals.size()))];
        floatValues.push_back(static_cast<float>(real));
        doubleValues.push_back(real);
    }
    const struct {
        const char* name;
        EntryFieldComparator compare;
        std::vector<const void*> values;
    } cases[] = {
        {"int", CompareIntValues, Pointers(intValues, absent)},
        {"bool", CompareBoolValues, Pointers(boolValues, absent)},
        {"time", CompareTimeValues, Pointers(timeValues, absent)},
        {"float", CompareFloatValues, Pointers(floatValues, absent)},
        {"double", CompareDoubleValues, Pointers(doubleValues, absent)},
        {"play time", ComparePlayTimes, Pointers(timeValues, std::vector<bool>(absent.size(), false))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderFieldValues(c.compare, c.values), StableSortByCalls(c.compare, c.values)) << c.name;
        EXPECT_EQ(RankFieldValues(c.compare, c.values), RanksByCalls(c.compare, c.values)) << c.name;
    }
}

TEST(FieldValueOrder, NoComparatorKeepsTheGivenOrder) {
    const std::u16string text = u"b";
    const std::vector<const void*> values = {text.c_str(), nullptr, u"a"};
    EXPECT_EQ(OrderFieldValues(nullptr, values), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(RankFieldValues(nullptr, values), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(OrderFieldValues(CompareFieldText, {}).empty());
    EXPECT_TRUE(RankFieldValues(CompareFieldText, {}).empty());
}

}  // namespace
