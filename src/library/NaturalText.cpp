#include "library/NaturalText.h"

#include <cstddef>
#include <cstdint>

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Compares the digit runs starting at a and b and moves both past them. -1 when b has no digit
// here. Equal values: the longer run (more leading zeros) sorts first.
int CompareDigitRuns(const char16_t*& a, const char16_t*& b) {
    if (!IsDigit(*b)) return -1;
    // Wrapping arithmetic: runs longer than nine digits have no settled order, but must not be
    // undefined.
    uint32_t valueA = 0, valueB = 0;
    const char16_t* startA = a;
    const char16_t* startB = b;
    for (; IsDigit(*a); ++a) valueA = valueA * 10 + static_cast<uint32_t>(*a - u'0');
    for (; IsDigit(*b); ++b) valueB = valueB * 10 + static_cast<uint32_t>(*b - u'0');
    const auto signedA = static_cast<int32_t>(valueA);
    const auto signedB = static_cast<int32_t>(valueB);
    if (signedA != signedB) return signedA < signedB ? -1 : 1;
    const auto lengthA = a - startA, lengthB = b - startB;
    if (lengthA != lengthB) return lengthA > lengthB ? -1 : 1;
    return 0;
}

}  // namespace

int CompareNaturalText(const char16_t* a, const char16_t* b) {
    if (a == b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    // Up to the first unit where the texts differ, every digit run that ended before it was equal in
    // both, so the order is decided from the start of the run (if any) that reaches that unit. Equal
    // texts, common in a sorted column, are thereby compared at the speed of a plain compare.
    {
        std::size_t same = 0;
        while (a[same] == b[same] && a[same]) ++same;
        if (a[same] == b[same]) return 0;
        while (same > 0 && IsDigit(a[same - 1])) --same;
        a += same;
        b += same;
    }
    while (*a && *b && *a == *b) {
        if (IsDigit(*a)) {
            if (int result = CompareDigitRuns(a, b)) return result;
        } else {
            ++a;
            ++b;
        }
    }
    if (IsDigit(*a)) return CompareDigitRuns(a, b);
    if (IsDigit(*b)) return 1;
    if (*a == *b) return 0;
    return *a < *b ? -1 : 1;
}
