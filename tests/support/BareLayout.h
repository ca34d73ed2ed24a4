// The least layout description, the root panel alone: tests that build a layout manager around
// elements of their own use it instead of the program's built-in description of the whole window.
#pragma once

#include <string_view>

inline constexpr std::string_view kBareLayout = R"(<CGUIVerticalFlowContainer id="Base Panel"/>)";
