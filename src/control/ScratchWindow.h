// The central controller's window handlers that are not members of CScratch: the deck panel's
// play-direction buttons, velocity slider, pitch-range buttons and cue press, the button click by
// name, the help mode and the connected interface's name. Each finds its elements by their exact names through the
// layout manager; a missing element makes its step do nothing. A handler for deck 0 uses the names
// ending in " A", any other deck the names ending in " B". GUI thread.
#pragma once

#include "core/BigRect.h"
#include "gui/LayoutManager.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUIButton;
class CGUISlider;
class CTurntableDecoder;

// The element of that name and class, or null (also without a layout manager).
template <class T>
T* FindNamed(std::u16string_view name) {
    return gLayoutManager ? dynamic_cast<T*>(gLayoutManager->FindElement(name)) : nullptr;
}
// The stem with the deck's letter: " A" for deck 0, " B" for every other deck.
std::u16string DeckElementName(std::u16string_view stem, int32_t deck);
// The engine of deck 0..3, or null.
CTurntableDecoder* GetDeckEngine(int32_t deck);

// "Play Forward" on while the deck is not stopped and its direction is positive, "Play Reverse"
// while it is not stopped and negative, both off otherwise. The direction is the velocity slider's
// value when that slider exists, else the deck's mean playback speed.
void UpdatePlayDirectionButtons(int32_t deck);
// The velocity slider takes the size of the deck's mean playback speed when it differs, and is
// redrawn.
void UpdateVelocitySlider(int32_t deck);

// The fine slider's range becomes the centre +-1 %; kVelocitySliderRangeChange is posted with it.
void SetFineSliderRange(CGUISlider* slider, float centre);

// The range factor of a range button's default event: kRangeHalf 0.5, kRange3345 20/27, kRangeOne
// 1.0, kRange4533 1.35, kRangeTwo 2.0 (A or B); 1.0 for anything else.
float GetPitchRangeFactor(const CGUIButton* button);
// When all five range buttons of the side (0 A, 1 B) exist: the message's button on, the others off.
void SelectPitchRangeButton(int32_t message, int32_t side);
// The first range button of the side that is on, in the order Half, 3345, One, 4533, Two; null for
// none.
CGUIButton* GetSelectedPitchRangeButton(int32_t side);

// Sends the UserIO cue message of the deck: 1 for a press, 0 for a release.
void PressCueButton(int32_t deck, bool release);
// ClickButton (KeyboardShortcuts) for the button registered under the name, left in the state, and
// drawn at once.
void ClickButtonByName(const char16_t* name, bool state);

// The view's focus notice: kept while the exit is not confirmed, and tooltips show only while the
// window has the focus in the help mode.
void SetWindowFocusState(bool focused);
// The power-status notice: on battery, "Power Warning" shows the battery's charge; else it hides.
void ShowPowerWarning(bool onBattery, uint8_t batteryPercent);

// The rectangle of the "Buffer Draw Task" element, which draws the waveforms on every frame, while
// the main screen is shown with a controller connected; the empty rectangle {-1, 0, -1, 0} (top,
// bottom, left, right) otherwise. The dirty flush copies what is dirty inside it in one piece.
CBigRect GetBufferDrawTaskRect();

// Whether the "Help Button" exists and is on: the help mode, in which tooltips show.
bool IsHelpButtonOn();

// The connected interface's display name by the hardware I/O object's model ("Disconnected", "QX1",
// "MP4 100", "MP4 110", "TTM57QX", "TTM57QX Mode", "QX3"); null without a hardware I/O object or
// for an unknown model.
const char16_t* GetConnectedInterfaceName();
