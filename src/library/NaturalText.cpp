#include "library/NaturalText.h"

#include <algorithm>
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

void AppendBigEndian(std::string& key, uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) key.push_back(static_cast<char>(value >> shift));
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
    // Runs of equal value and length are passed over wherever they start: runs of different digits
    // may have equal values once they pass the 32-bit range, and the walk must go on after them then
    // too, or a text would equal two texts that differ from each other.
    for (;;) {
        if (IsDigit(*a)) {
            if (int result = CompareDigitRuns(a, b)) return result;
            continue;
        }
        if (IsDigit(*b)) return 1;
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
        ++a;
        ++b;
    }
}

// The key is the text as a list of tokens, each starting with a byte that orders the tokens as the
// comparison does: a digit run (0) before the end of the text (1) before any other unit (2 and up,
// by its value). A digit run is its value as the comparison reads it (32-bit, signed): negative
// values (longer runs that wrapped) as four bytes after a 0, others as a byte count 2..5 and that
// many bytes, so that fewer bytes are a smaller value; then its length, longer first: 255 - length
// in one byte, or 0 and four bytes for runs of 255 digits or more. A unit up to 0xFC is one byte
// (unit + 2), a higher one 0xFF and its two bytes. Each token's first byte tells its length, so two
// keys equal up to a token boundary are at the same token of both texts.
void AppendNaturalTextKey(const char16_t* text, std::string& key) {
    for (const char16_t* c = text; *c;) {
        if (IsDigit(*c)) {
            const char16_t* start = c;
            uint32_t value = 0;
            for (; IsDigit(*c); ++c) value = value * 10 + static_cast<uint32_t>(*c - u'0');
            key.push_back('\0');
            if (static_cast<int32_t>(value) < 0) {
                key.push_back('\0');
                AppendBigEndian(key, value ^ 0x80000000u, 4);
            } else {
                const int bytes = value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
                key.push_back(static_cast<char>(1 + bytes));
                AppendBigEndian(key, value, bytes);
            }
            const auto length = static_cast<std::size_t>(c - start);
            if (length < 255) {
                key.push_back(static_cast<char>(255 - length));
            } else {
                key.push_back('\0');
                AppendBigEndian(key, static_cast<uint32_t>(UINT32_MAX - std::min<std::size_t>(length, UINT32_MAX)), 4);
            }
        } else if (*c <= 0xFC) {
            key.push_back(static_cast<char>(*c + 2));
            ++c;
        } else {
            key.push_back(static_cast<char>(0xFF));
            AppendBigEndian(key, *c, 2);
            ++c;
        }
    }
    key.push_back('\1');
}
