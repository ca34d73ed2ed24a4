// The keys the library panel's elements answer: the window's set-1 scan codes (the keypad's
// navigation keys share them) and the key commands it sends for Ctrl with a letter.
#pragma once

#include <cstdint>

namespace librarykeys {

inline constexpr uint32_t kKeyBackspace = 0x0E;
inline constexpr uint32_t kKeyTab = 0x0F;
inline constexpr uint32_t kKeyEnter = 0x1C;
inline constexpr uint32_t kKeyHome = 0x47;
inline constexpr uint32_t kKeyUp = 0x48;
inline constexpr uint32_t kKeyPageUp = 0x49;
inline constexpr uint32_t kKeyLeft = 0x4B;
inline constexpr uint32_t kKeyRight = 0x4D;
inline constexpr uint32_t kKeyEnd = 0x4F;
inline constexpr uint32_t kKeyDown = 0x50;
inline constexpr uint32_t kKeyPageDown = 0x51;
inline constexpr uint32_t kKeyDelete = 0x53;

// Ctrl+A, Ctrl+R, Ctrl+E and Ctrl+O.
inline constexpr uint32_t kCommandSelectAll = 260;
inline constexpr uint32_t kCommandReveal = 262;
inline constexpr uint32_t kCommandEdit = 263;
inline constexpr uint32_t kCommandOpen = 266;

}  // namespace librarykeys
