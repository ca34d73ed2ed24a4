#include "core/BuiltInData.h"

std::string GetBuiltInLayoutText() {
    return
#include "LayoutText.inc"
        ;
}
