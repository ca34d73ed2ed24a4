// velmar-pi-tables OUTPUT: writes the block cipher's initial tables, the first 1042 32-bit words of
// the fraction of pi in hexadecimal (18 for the P-array, then 4 x 256 for the S-boxes), as C++
// constants. Pi comes from Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), summed in fixed point
// with 32-bit words and a few guard words, so the tables are computed, not typed.
#include "WriteWhole.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kTableWords = 18 + 4 * 256;
// Every division truncates; the guard words hold the error of the few thousand series terms.
constexpr size_t kGuardWords = 4;
// Word 0 is the whole part, then the fraction's words.
constexpr size_t kWords = 1 + kTableWords + kGuardWords;

using Fixed = std::vector<uint32_t>;

void DivideSmall(Fixed& value, uint32_t divisor) {
    uint64_t rest = 0;
    for (uint32_t& word : value) {
        const uint64_t current = (rest << 32) | word;
        word = static_cast<uint32_t>(current / divisor);
        rest = current % divisor;
    }
}

void MultiplySmall(Fixed& value, uint32_t factor) {
    uint64_t carry = 0;
    for (size_t i = value.size(); i-- > 0;) {
        const uint64_t current = uint64_t(value[i]) * factor + carry;
        value[i] = static_cast<uint32_t>(current);
        carry = current >> 32;
    }
}

void Add(Fixed& sum, const Fixed& term) {
    uint64_t carry = 0;
    for (size_t i = sum.size(); i-- > 0;) {
        const uint64_t current = uint64_t(sum[i]) + term[i] + carry;
        sum[i] = static_cast<uint32_t>(current);
        carry = current >> 32;
    }
}

void Subtract(Fixed& difference, const Fixed& term) {
    int64_t borrow = 0;
    for (size_t i = difference.size(); i-- > 0;) {
        int64_t current = int64_t(difference[i]) - term[i] - borrow;
        borrow = current < 0 ? 1 : 0;
        if (current < 0) current += int64_t(1) << 32;
        difference[i] = static_cast<uint32_t>(current);
    }
}

bool IsZero(const Fixed& value) {
    for (uint32_t word : value)
        if (word) return false;
    return true;
}

// atan(1/x) = 1/x - 1/(3x^3) + 1/(5x^5) - ...
Fixed ArcTangentOfInverse(uint32_t x) {
    Fixed sum(kWords, 0);
    Fixed power(kWords, 0);
    power[0] = 1;
    DivideSmall(power, x);
    for (uint32_t k = 0; !IsZero(power); ++k) {
        Fixed term = power;
        DivideSmall(term, 2 * k + 1);
        if (k % 2 == 0)
            Add(sum, term);
        else
            Subtract(sum, term);
        DivideSmall(power, x * x);
    }
    return sum;
}

void WriteWords(std::string& out, const Fixed& pi, size_t first, size_t count) {
    char word[16];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(word, sizeof word, "0x%08X,", pi[1 + first + i]);
        out += i % 8 == 0 ? "\n    " : " ";
        out += word;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmar-pi-tables OUTPUT\n");
        return 2;
    }
    Fixed pi = ArcTangentOfInverse(5);
    MultiplySmall(pi, 16);
    Fixed fourth = ArcTangentOfInverse(239);
    MultiplySmall(fourth, 4);
    Subtract(pi, fourth);
    if (pi[0] != 3) {
        std::fprintf(stderr, "velmar-pi-tables: the sum gave %u as the whole part of pi\n", pi[0]);
        return 1;
    }

    std::string out =
        "// Generated at build time by velmar-pi-tables: the hexadecimal fraction digits of pi.\n"
        "#pragma once\n\n#include <cstdint>\n\n"
        "inline constexpr uint32_t kBlowfishInitialP[18] = {";
    WriteWords(out, pi, 0, 18);
    out += "\n};\n\ninline constexpr uint32_t kBlowfishInitialS[4][256] = {";
    for (size_t box = 0; box < 4; ++box) {
        out += "\n  {";
        WriteWords(out, pi, 18 + 256 * box, 256);
        out += "\n  },";
    }
    out += "\n};\n";

    if (!WriteWhole(argv[1], out)) {
        std::fprintf(stderr, "velmar-pi-tables: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
