// The natural text order on a list of texts in their expected order: every pair must compare as the
// list says, both ways round, so that a sort by it is consistent.
#include "library/NaturalText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Show(const char16_t* text) {
    if (!text) return "(null)";
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return "'" + out + "'";
}

TEST(NaturalText, TextsSortByDigitRunValueThenByUnitWithNullLast) {
    // Each text sorts strictly before every text after it.
    const std::vector<const char16_t*> ordered = {
        u"007",       // a digit run before the end of a text; more leading zeros first
        u"7",
        u"10",
        u"",          // the end of a text: after digits, before everything else
        u"Track 2",
        u"Track 010",
        u"Track 10",
        u"Track 10b",
        u"Track 19",  // differs from the texts above inside a digit run: the whole run counts
        u"Track 100",
        u"Zebra",     // upper case before lower case
        u"abc1",      // a digit before the end of the text
        u"abc",
        u"abc!",      // the end of a text (0) before '!'
        u"abcd",
        u"apple",
        u"\u00C4rger",  // units compare unsigned
        nullptr,
    };
    for (size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(CompareNaturalText(ordered[i], ordered[i]), 0) << Show(ordered[i]);
        for (size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_EQ(CompareNaturalText(ordered[i], ordered[j]), -1) << Show(ordered[i]) << " < " << Show(ordered[j]);
            EXPECT_EQ(CompareNaturalText(ordered[j], ordered[i]), 1) << Show(ordered[j]) << " > " << Show(ordered[i]);
        }
    }
    // Equal texts at different addresses, and runs of equal value and length.
    const std::u16string a = u"Mix 04 take 2", b = u"Mix 04 take 2";
    EXPECT_EQ(CompareNaturalText(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(CompareNaturalText(nullptr, nullptr), 0);
    // Runs longer than nine digits have no settled order, but compare without fault.
    const int order = CompareNaturalText(u"x 99999999999999999999", u"x 1");
    EXPECT_TRUE(order == -1 || order == 1);
}

// The order of two texts' keys as bytes: -1, 0 or 1.
int CompareKeys(const char16_t* a, const char16_t* b) {
    std::string keyA, keyB;
    AppendNaturalTextKey(a, keyA);
    AppendNaturalTextKey(b, keyB);
    const int order = std::memcmp(keyA.data(), keyB.data(), std::min(keyA.size(), keyB.size()));
    if (order != 0) return order < 0 ? -1 : 1;
    return keyA.size() == keyB.size() ? 0 : (keyA.size() < keyB.size() ? -1 : 1);
}

TEST(NaturalText, KeysOrderAsTheComparison) {
    const std::u16string longRun(300, u'0');
    const std::u16string longerRun = u"1" + std::u16string(299, u'0');
    const std::vector<std::u16string> texts = {
        u"", u"0", u"00", u"007", u"7", u"9", u"10", u"010", u"0010", u"255", u"256", u"65536", u"16777216",
        u"2147483647", u"2147483648",  // the largest run value, and one that wraps below zero
        u"4294967296", u"0000000000",  // wraps to 0: equal value to ten zeros, same length
        u"99999999999999999999", longRun, longerRun, longRun + u"a", u"Track 2", u"Track 010", u"Track 10",
        u"Track 10b", u"Track 19", u"Track 100", u"track 1", u"Zebra", u"abc1", u"abc", u"abc!", u"abcd", u"apple",
        u"a b", u"a\tb", u"A 1 2", u"A 1 10", u"A 01 2", u"A 1 02", u"1a", u"1 ", u"1", u"01a",
        u"Artist Long Name 12", u"Artist Long Name 012", u"Artist Long Name 12 b", u"Artist Long Name 12b",
        u"Artist Long Name Twelve", u"\u0001", u"\u00FC", u"\u00FCber", u"\u00FD", u"\u00FE", u"\u00FF",
        u"\u0100x", u"\u00C4rger", u"\u65E5\u672C", u"\uFFFF", u"\U0001F3B5 tune", u"x\u00FC1", u"x\u00FC01",
    };
    // Runs of different digits that wrap to the same value and have the same length are passed over
    // like equal runs, wherever the texts first differ.
    EXPECT_EQ(CompareNaturalText(longerRun.c_str(), longRun.c_str()), 0);
    EXPECT_EQ(CompareNaturalText(longerRun.c_str(), (longRun + u"a").c_str()), -1);
    for (const std::u16string& a : texts)
        for (const std::u16string& b : texts)
            EXPECT_EQ(CompareKeys(a.c_str(), b.c_str()), CompareNaturalText(a.c_str(), b.c_str()))
                << Show(a.c_str()) << " vs " << Show(b.c_str());
}

}  // namespace
