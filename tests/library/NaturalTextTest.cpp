// The natural text order on a list of texts in their expected order: every pair must compare as the
// list says, both ways round, so that a sort by it is consistent.
#include "library/NaturalText.h"

#include <gtest/gtest.h>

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

}  // namespace
