// The computer keyboard as a control surface. The view hands every key-down, key-up and character
// to the three handlers here. Deck keys go by physical position (set-1 scan codes, the keypad digits
// by their virtual keys 96..105), so they sit in the same place on every keyboard layout; the Ctrl
// shortcuts go by character. The left key block (Q..I, digits 1..5) addresses the active deck of the
// left side, the right block (A..K, digits 6..0) the active deck of the right side; what a key does
// goes to the decks as an integer UserIO message of the default decks (1 on the press, 0 on the
// release). The prompts (exit, firmware update, auto-backup) answer Enter, Y and the other
// characters; the keys nobody here takes go to the modal element, else to the keyboard-focused
// element.
//
// GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

class CGUIButton;

// Scan codes of the keys the handlers know.
namespace keycode {
inline constexpr uint32_t kEscape = 1;
inline constexpr uint32_t kDigit1 = 2;  // 1 .. 9 are 2 .. 10, 0 is 11
inline constexpr uint32_t kDigit0 = 11;
inline constexpr uint32_t kBackspace = 14;
inline constexpr uint32_t kTab = 15;
inline constexpr uint32_t kQ = 16, kW = 17, kE = 18, kR = 19, kT = 20, kY = 21, kU = 22, kI = 23;
inline constexpr uint32_t kEnter = 28;
inline constexpr uint32_t kA = 30, kS = 31, kD = 32, kF = 33, kG = 34, kH = 35, kJ = 36, kK = 37;
inline constexpr uint32_t kZ = 44, kX = 45, kC = 46, kV = 47, kB = 48, kN = 49;
inline constexpr uint32_t kComma = 51;
inline constexpr uint32_t kSlash = 53;
inline constexpr uint32_t kSpace = 57;
inline constexpr uint32_t kF1 = 59;  // F1 .. F10 are 59 .. 68
inline constexpr uint32_t kF10 = 68;
inline constexpr uint32_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                          kPageDown = 81, kDelete = 83;
// The keypad digits keep their virtual keys.
inline constexpr uint32_t kKeypad0 = 96;
inline constexpr uint32_t kKeypad9 = 105;
}  // namespace keycode

// Command codes handed to the modal or focused element for the Ctrl shortcuts.
namespace keycommand {
inline constexpr uint32_t kCut = 257;
inline constexpr uint32_t kCopy = 258;
inline constexpr uint32_t kPaste = 259;
inline constexpr uint32_t kSelectAll = 260;
inline constexpr uint32_t kCtrlR = 262;
inline constexpr uint32_t kCtrlE = 263;
inline constexpr uint32_t kCtrlO = 266;
inline constexpr uint32_t kAddToPrepare = 272;
}  // namespace keycommand

// True when the key was consumed (the view then stops its own processing and drops the key's
// character). Also called with synthetic keys by the central controller and the library control.
bool HandleKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat);
bool HandleKeyUp(uint32_t keyCode);
// A character of the keyboard; also Ctrl with '+', '-' or '=' from the view.
bool HandleCharacter(char16_t character);

// Sets the button on to `state`, broadcasts its default event with the state and the button, then
// sets it to `finalState`: a press in code. Nothing for null.
void ClickButton(CGUIButton* button, bool state, bool finalState);

// The named button flashes: two blinks while it is on, one while it is off. Nothing without it.
void FlashButton(std::u16string_view name);

// The deck's playback engine is in the internal (software transport) mode, in the relative vinyl
// mode, or in neither (absolute). False for a deck that does not exist.
bool IsDeckInternal(int32_t deck);
bool IsDeckRelative(int32_t deck);
bool IsDeckAbsolute(int32_t deck);

// The deck the tap-tempo keys address, the one whose tap sequence runs; -1 for none. The decks' tap
// controls set it on the thread a tap arrives on.
extern std::atomic<int32_t> gTapTempoDeck;
