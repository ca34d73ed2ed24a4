// The window handlers: the named elements kept in step with the decks, the hardware and the
// application state, for the message handlers, the view and the layout manager.
#include "control/ScratchWindow.h"

#include "MessageIds.h"
#include "audio/StandalonePlayer.h"
#include "control/KeyboardShortcuts.h"
#include "control/Scratch.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/ToolTipManager.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/panels/GUITabbedPanel.h"
#include "gui/panels/MessageBox.h"
#include "metadata/OverviewFiller.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cmath>
#include <cstdio>

namespace {

// The range buttons of a side in the order of their messages (kRangeHalfA .. kRangeTwoA).
constexpr std::u16string_view kRangeStems[] = {u"Range Half", u"Range 3345", u"Range One", u"Range 4533",
                                               u"Range Two"};
// The entries stand in the order of kRangeStems, and the outer ones are reciprocals of each other:
// 0.5 with 2.0, and 20/27 with 1.35. An index into one array is therefore valid for the other.
constexpr float kRangeFactors[] = {0.5f, 20.0f / 27.0f, 1.0f, 1.35f, 2.0f};
// The range code finds a button by subtracting kRangeHalfA and taking the rest modulo 5, so the
// ten messages must stay consecutive, five for A and then five for B. Renumbering them stops the
// build here instead of selecting a wrong range.
static_assert(kRangeTwoA == kRangeHalfA + 4 && kRangeHalfB == kRangeHalfA + 5 && kRangeTwoB == kRangeHalfA + 9);

// The loop panel's colours (theme rows): loop edit held, loop active, a loop defined.
constexpr int32_t kLoopHeldColourRow = 77;
constexpr int32_t kLoopActiveColourRow = 74;
constexpr int32_t kLoopDefinedColourRow = 75;

}  // namespace

std::u16string DeckElementName(std::u16string_view stem, int32_t deck) {
    std::u16string name(stem);
    name.append(deck == 0 ? u" A" : u" B");
    return name;
}

CTurntableDecoder* GetDeckEngine(int32_t deck) {
    return gDeckManager && deck >= 0 && deck < CDeckManager::kMaxDecks ? gDeckManager->GetDecoder(deck) : nullptr;
}

// The slider's value wins over the engine's speed whenever the slider exists. Both comparisons are
// strict, so a direction of exactly 0 turns both buttons off even while the deck is not stopped.
void UpdatePlayDirectionButtons(int32_t deck) {
    CTurntableDecoder* engine = GetDeckEngine(deck);
    if (!engine || !gLayoutManager) return;
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", deck));
    const double direction = slider ? slider->GetScaledValue() : engine->GetMeanPlaybackSpeed();
    const bool moving = !engine->IsStopped();
    gLayoutManager->SetButtonState(DeckElementName(u"Play Forward", deck), moving && direction > 0.0);
    gLayoutManager->SetButtonState(DeckElementName(u"Play Reverse", deck), moving && direction < 0.0);
}

void UpdateVelocitySlider(int32_t deck) {
    CTurntableDecoder* engine = GetDeckEngine(deck);
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", deck));
    if (!engine || !slider) return;
    // The sign is dropped because the slider takes only the size of the speed: a deck playing at
    // -1.02 gives 1.02.
    const auto speed = static_cast<float>(std::fabs(engine->GetMeanPlaybackSpeed()));
    if (speed != slider->GetScaledValue()) slider->SetScaledValue(speed);
    // The layout manager needs no check of its own here: without one, FindNamed would have
    // returned null and the function would have left already.
    gLayoutManager->RedrawElementByName(DeckElementName(u"Velocity Slider", deck));
}

// The range is set before the message is posted. A centre of 1.2 gives 1.188 to 1.212; a negative
// centre would swap the ends, which is why CentreFineSlider passes an absolute value.
void SetFineSliderRange(CGUISlider* slider, float centre) {
    slider->SetRange(centre * 0.99f, centre * 1.01f);
    PostBusMessage(kVelocitySliderRangeChange, reinterpret_cast<intptr_t>(slider), reinterpret_cast<intptr_t>(slider));
}

float GetPitchRangeFactor(const CGUIButton* button) {
    if (!button) return 1.0f;
    // The distance from the first message gives side and range together. For kRangeTwoB it is 9,
    // and 9 % 5 = 4 picks 2.0, the same factor as kRangeTwoA with 4. Any event outside the ten
    // gives 1.0.
    const int32_t index = button->GetEventForModifiers(0) - kRangeHalfA;
    return index >= 0 && index < 10 ? kRangeFactors[index % 5] : 1.0f;
}

void SelectPitchRangeButton(int32_t message, int32_t side) {
    CGUIButton* buttons[5];
    // All five are looked up before any state changes, so an incomplete set of buttons is left as
    // it was.
    for (int32_t i = 0; i < 5; ++i)
        if (!(buttons[i] = FindNamed<CGUIButton>(DeckElementName(kRangeStems[i], side)))) return;
    // The message must be one of the ten range messages; a smaller one would give a negative
    // index. Its own side is lost in the modulo, so the side argument alone decides whose buttons
    // change.
    const int32_t chosen = (message - kRangeHalfA) % 5;
    for (int32_t i = 0; i < 5; ++i)
        if (i != chosen) gLayoutManager->SetButtonState(DeckElementName(kRangeStems[i], side), false);
    gLayoutManager->SetButtonState(DeckElementName(kRangeStems[chosen], side), true);
}

// If several buttons are on, the first in kRangeStems order is returned. The caller may pass the
// result straight to GetPitchRangeFactor, which answers 1.0 for null.
CGUIButton* GetSelectedPitchRangeButton(int32_t side) {
    for (std::u16string_view stem : kRangeStems) {
        auto* button = FindNamed<CGUIButton>(DeckElementName(stem, side));
        if (button && button->IsOn()) return button;
    }
    return nullptr;
}

void PressCueButton(int32_t deck, bool release) { SendUserIOIntMessage(kCue, deck, release ? 0 : 1, kDefaultDecks); }

void ClickButtonByName(const char16_t* name, bool state) {
    ClickButton(FindNamed<CGUIButton>(name), state, state);
    if (gLayoutManager) gLayoutManager->RedrawElementByName(name);
}

const char16_t* GetConnectedInterfaceName() {
    static constexpr const char16_t* kNames[] = {u"Disconnected", u"QX1",          u"MP4 100", u"MP4 110",
                                                 u"TTM57QX",      u"TTM57QX Mode", u"QX3"};
    if (!gScratch || !gScratch->mHardwareIO) return nullptr;
    // The model is loaded once, so the range check and the array index use the same value even if
    // another thread changes it in between.
    const int32_t model = gScratch->mHardwareIO->mInterfaceKind.load();
    return model >= 0 && model < 7 ? kNames[model] : nullptr;
}

void ShowPowerWarning(bool onBattery, uint8_t batteryPercent) {
    // The battery state is stored before the element is looked up, so it is kept even when the
    // layout has no warning element.
    if (gScratch) gScratch->mOnBattery = onBattery;
    auto* warning = FindNamed<CGUIElement>(u"Power Warning");
    if (!warning) return;
    if (onBattery) {
        char text[32];
        std::snprintf(text, sizeof text, "Battery %d%%", static_cast<int>(batteryPercent));
        if (auto* box = dynamic_cast<CGUIMessageBox*>(warning)) box->SetText(WideFromUtf8(text).c_str());
        // The element claims its space before it is shown, and below it is hidden before it gives
        // the space up, so it is not visible without a place in the layout.
        warning->SetTakesUpSpace(true);
        warning->Show();
    } else {
        warning->Hide();
        warning->SetTakesUpSpace(false);
    }
}

void SetWindowFocusState(bool focused) {
    // Once the exit is confirmed, focus changes are ignored, and both the stored focus and the
    // tooltips stay as they were.
    if (!gScratch || gScratch->mExitConfirmed) return;
    gScratch->mWindowHasFocus = focused;
    // Tooltips show only while the window has the focus and the help mode is on.
    if (gToolTipManager) gToolTipManager->SetToolTipsEnabled(focused && IsHelpButtonOn());
}

bool IsHelpButtonOn() {
    auto* button = FindNamed<CGUIButton>(u"Help Button");
    return button && button->IsOn();
}

// Brings the loop elements in line with the engine's present state, which is read afresh on each
// call, so repeated calls do no harm. Decks 1 to 3 share the elements and the message of side B.
// Digits, edit buttons and lock button are handled separately, so a layout may lack some of them.
void CScratch::UpdateLoopPanel(int32_t deck) {
    if (deck < 0 || deck > 3) return;
    CTurntableDecoder* engine = GetDeckEngine(deck);
    if (!engine || !gLayoutManager) return;
    const bool active = engine->IsLoopActive();
    const bool defined = engine->HasLoop();
    const bool held = engine->IsLoopLocked();
    PostBusMessage(deck == 0 ? kLoopActiveA : kLoopActiveB, active ? 1 : 0);

    const std::u16string current = DeckElementName(u"Current Loop Button", deck);
    if (auto* digits = FindNamed<CGUIDisplayDigits>(current)) {
        const int32_t slot = gDeckManager->GetLoopPanelSelection(deck);
        digits->SetValue(slot);
        // Without a saved loop chosen the box shows nothing: it takes the deck panel's colour (and
        // the loop-number formatter gives no text for that slot).
        const uint32_t none = slot == CDeck::kLoopPanelClosed ? GetThemeColor(kRGBPanelBackground) : 0;
        // An active loop takes precedence over a merely defined one, and the empty colour applies
        // only when neither holds.
        const uint32_t inner = active    ? GetThemeColor(kLoopActiveColourRow)
                               : defined ? GetThemeColor(kLoopDefinedColourRow)
                                         : none;
        // The outer colour differs from the inner one only while the loop is locked and the slot
        // is below 9; otherwise both are the same.
        digits->mOuterColor = held && slot < 9 ? GetThemeColor(kLoopHeldColourRow) : inner;
        digits->SetInnerColor(inner);
        gLayoutManager->RedrawElementByName(current);
    }
    const std::u16string loopButton = DeckElementName(u"Loop Button", deck);
    gLayoutManager->SetButtonState(loopButton, active);

    const std::u16string inName = DeckElementName(u"Loop In Adjust Button", deck);
    const std::u16string outName = DeckElementName(u"Loop Out Adjust Button", deck);
    auto* in = FindNamed<CGUIButton>(inName);
    auto* out = FindNamed<CGUIButton>(outName);
    if (in && out) {
        // With an active loop, editing only the in point blinks only that button, and editing only
        // the out point blinks only the other. If both flags are set, the in button alone blinks.
        const bool inEdit = engine->mLoopInEdit, outEdit = engine->mLoopOutEdit;
        bool inOn = defined, outOn = defined, inBlinks = false, outBlinks = false;
        if (active) {
            // The point being edited blinks; without an edit both blink.
            inOn = outOn = true;
            inBlinks = inEdit || !outEdit;
            outBlinks = !inEdit;
        } else if (engine->mLoopInRequest) {
            // The loop is requested but not yet active: the in button lights, the out button stays
            // dark, and the loop button is turned on again after the active flag switched it off
            // above.
            inOn = true;
            outOn = false;
            gLayoutManager->SetButtonState(loopButton, true);
        }
        // Blinking is written on every update, also when false, so that a blink from an earlier
        // edit ends once the edit is over.
        in->SetBlinking(inBlinks);
        out->SetBlinking(outBlinks);
        gLayoutManager->SetButtonState(inName, inOn);
        gLayoutManager->SetButtonState(outName, outOn);
    }
    gLayoutManager->SetButtonState(DeckElementName(u"Lock Loop Button", deck), held);
}

void CScratch::ShowFirmwareVersion(uint32_t version) {
    auto* box = FindNamed<CGUIMessageBox>(u"Firmware Version");
    if (!box) return;
    std::u16string text;
    // A version of 0 asks for the one held by the hardware object. If there is no such object, the
    // text stays empty and clears the box.
    if (version != 0 || mHardwareIO) {
        char digits[16];
        // The text needs 11 bytes at most: the prefix, eight hex digits and the terminator.
        std::snprintf(digits, sizeof digits, "0x%08x", version != 0 ? version : mHardwareIO->mFirmwareVersion.load());
        text = WideFromUtf8(digits);
    }
    box->SetText(text.c_str());
    if (version == 0) gLayoutManager->RedrawElementByName(u"Firmware Version");
}

// Moves the fine slider's range to a new centre. In relative mode the knob keeps its proportion to
// the middle: in a range of 0.99 to 1.01 a value of 1.005 moved to centre 1.2 becomes 1.206,
// inside the new 1.188 to 1.212. Otherwise it goes to the centre itself.
void CScratch::CentreFineSlider(float value, CGUISlider* slider, int32_t side) {
    if (!slider || side < 0 || side > 1) return;
    const float centre = std::fabs(value);
    mFineCentre[side] = centre;
    float next = centre;
    if (mFineSlidersRelative) {
        // The old range must be read before SetFineSliderRange replaces it. A middle of 0 would
        // divide by zero, so the knob then takes the centre.
        const float middle = (slider->GetRangeLow() + slider->GetRangeHigh()) / 2.0f;
        if (middle != 0.0f) next = slider->GetScaledValue() * centre / middle;
    }
    // The range comes first, so that the new value is set against the range it was computed for.
    SetFineSliderRange(slider, centre);
    slider->SetScaledValue(next);
}

void CScratch::SetDisplayOSButtons(bool show) {
    mShowWindowButtons = show;
    BroadcastMessage(kDisplayOSButtons, show ? 1 : 0, reinterpret_cast<intptr_t>(gLayoutManager));
}

void CScratch::ResetSetupTabs() {
    if (gLayoutManager) gLayoutManager->SetButtonState(u"Midi Assign Button", false);
    BroadcastMessage(kMIDIAssign, 0);
    if (auto* tabs = gLayoutManager ? dynamic_cast<CGUITabbedPanel*>(gLayoutManager->FindElement(u"Tabbed Setup"))
                                    : nullptr) {
        tabs->ShowTab(kMidiTab);
        tabs->HideTab(kVinylControlTab);
    }
    StartStandaloneOverviewFiller();
}

void CScratch::StartStandaloneOverviewFiller() {
    if (!gStandalonePlayer || !mOfflineFiller) return;
    if (gDeckManager) {
        // Deck 0's song goes to the offline filler and is taken from the deck's own filler, which
        // leaves one of the two with it. The song is set before the thread starts, so the thread
        // finds it there.
        mOfflineFiller->SetSong(gDeckManager->GetSong(0));
        if (COverviewFiller* deckFiller = gDeckManager->GetOverviewFiller(0)) deckFiller->SetSong(nullptr);
    }
    mOfflineFiller->StartThread();
    mOfflineFiller->SetEnabled(true);
}

CBigRect GetBufferDrawTaskRect() {
    const CBigRect none(-1, 0, -1, 0);
    // Screens and controller modes are numbered by their message's distance from the first message
    // of the group, hence the subtractions here and below.
    if (!gLayoutManager || gLayoutManager->GetCurrentScreen() != kMainScreen - kAllScreens) return none;
    const int32_t mode = gLayoutManager->GetControllerMode();
    if (mode < 0 || mode == kDisconnectedMode - kConnectedMode) return none;
    const CGUIElement* waveforms = gLayoutManager->FindElement(u"Buffer Draw Task");
    return waveforms ? waveforms->mRect : none;
}
