#include "core/BuiltInData.h"

std::string GetBuiltInLayoutText() { return R"(<CGUIVerticalFlowContainer id="Base Panel"/>)"; }
