// The order of every text value in the library: runs of decimal digits compare by their value, so
// that "Track 9" sorts before "Track 10"; everything else compares by UTF-16 unit, without case
// folding. Any thread.
#pragma once

// Two zero-terminated texts, either may be null (null sorts after every text; two nulls are equal).
// Returns -1, 0 or 1.
int CompareNaturalText(const char16_t* a, const char16_t* b);
