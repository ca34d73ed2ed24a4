/*
 * Gives 0 for every text and never reads the pointer.
 */
#include "gui/TextWidth.h"

int32_t GetTextWidth(const char16_t*) { return 0; }
