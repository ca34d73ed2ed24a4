// The order of every text value in the library: runs of decimal digits compare by their value, so
// that "Track 9" sorts before "Track 10"; everything else compares by UTF-16 unit, without case
// folding. Any thread.
#pragma once

#include <string>

// Two zero-terminated texts, either may be null (null sorts after every text; two nulls are equal).
// Returns -1, 0 or 1.
int CompareNaturalText(const char16_t* a, const char16_t* b);

// Appends the natural-order key of a zero-terminated text (not null): bytes whose plain byte order
// is the order above. Two keys compare as their texts do at their first differing byte, and no key
// is the start of another, so a sort of many texts may compare keys a word at a time instead of
// parsing digit runs in every comparison.
void AppendNaturalTextKey(const char16_t* text, std::string& key);
