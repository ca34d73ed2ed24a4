// The central controller's on-screen transport panel for decks A and B and its polling tasks: play
// forward and reverse, the velocity slider with its fine slider and range buttons, pitch bend and
// nudge, key shift, fader start and the reverse toggle. Names ending in A act on deck 0, names
// ending in B on deck 1. Every step needs its elements and the deck's engine and is skipped without
// them.
#include "control/Scratch.h"

#include "MessageIds.h"
#include "control/ScratchWindow.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"

#include <cmath>

namespace {

// The velocity slider spans its range factor +-16 %.
constexpr float kVelocitySpan = 0.16f;

// The side of a message of an A/B pair: 0 for the A message, 1 for the B message, -1 for neither.
int32_t SideOf(int32_t id, int32_t a, int32_t b) { return id == a ? 0 : id == b ? 1 : -1; }

bool IsOn(std::u16string_view stem, int32_t side) {
    return gLayoutManager && gLayoutManager->IsButtonOn(DeckElementName(stem, side));
}

// A forced poll sets the button each tick: only a change is drawn.
void ShowButton(std::u16string_view stem, int32_t side, bool on) {
    auto* button = FindNamed<CGUIButton>(DeckElementName(stem, side));
    if (button && button->IsOn() != on) gLayoutManager->SetButtonState(DeckElementName(stem, side), on);
}

void ClearOvershoot(CGUISlider& slider) {
    slider.mClicksAbove = 0;
    slider.mClicksBelow = 0;
}

// The play buttons follow the engine: forward while it runs forwards, reverse while it runs
// backwards.
void PollPlayButtons(int32_t side) {
    CTurntableDecoder* engine = GetDeckEngine(side);
    if (!engine) return;
    const bool stopped = engine->IsStopped();
    const bool forward = engine->GetInternalSpeed() > 0.0;
    ShowButton(u"Play Forward", side, !stopped && forward);
    ShowButton(u"Play Reverse", side, !stopped && !forward);
}

void SetPitchBend(int32_t side, bool pressed, bool up) {
    if (CTurntableDecoder* engine = GetDeckEngine(side)) engine->SetPitchBend(pressed, up);
}

void SetPitchNudge(int32_t side, bool pressed, bool up) {
    if (CTurntableDecoder* engine = GetDeckEngine(side)) engine->SetPitchNudge(pressed, up);
}

void SetFaderStart(int32_t side) {
    CTurntableDecoder* engine = GetDeckEngine(side);
    auto* button = FindNamed<CGUIButton>(DeckElementName(u"Fader Start Button", side));
    if (!engine || !button) return;
    if (button->IsOn()) engine->mFaderStartArmed = true;
    engine->mFaderStartEnabled = button->IsOn() ? 1 : 0;
}

// The reverse toggle turns a forward play into a reverse play and back.
void ToggleDirection(int32_t side) {
    if (!IsOn(u"Controller Reverse Toggle", side) ||
        !FindNamed<CGUIButton>(DeckElementName(u"Play Forward", side)) ||
        !FindNamed<CGUIButton>(DeckElementName(u"Play Reverse", side)))
        return;
    if (IsOn(u"Play Forward", side)) {
        gLayoutManager->SetButtonState(DeckElementName(u"Play Reverse", side), true);
        BroadcastMessage(side == 0 ? kPlayReverseA : kPlayReverseB);
    } else if (IsOn(u"Play Reverse", side)) {
        gLayoutManager->SetButtonState(DeckElementName(u"Play Forward", side), true);
        BroadcastMessage(side == 0 ? kPlayForwardA : kPlayForwardB);
    }
}

// One semitone down (-1) or up (+1); with the other direction's button on, back to no shift.
void ShiftKey(int32_t side, int32_t direction) {
    CTurntableDecoder* engine = GetDeckEngine(side);
    if (!engine) return;
    CVelocityManager& velocity = engine->mVelocity;
    if (IsOn(direction < 0 ? u"Pitch Shift Up" : u"Pitch Shift Down", side))
        velocity.SetKeyShift(0);
    else
        velocity.SetKeyShift(velocity.mKeyShift.load() + direction);
    engine->RefreshSpeedFromVelocity();
}

}  // namespace

bool CScratch::OnTransportMessage(int32_t id, intptr_t p, intptr_t, bool& result) {
    result = false;
    int32_t side = -1;
    switch (id) {
        case kPollingTask:
            for (int32_t i = 0; i < 2; ++i) {
                if (p == reinterpret_cast<intptr_t>(&mFineSliderTask[i])) PollFineSlider(i);
                if (p == reinterpret_cast<intptr_t>(&mPlayButtonsTask[i])) PollPlayButtons(i);
            }
            if (p == reinterpret_cast<intptr_t>(&mClockTask)) RefreshClock();
            return true;
        case kAutoPlayDeck:
            for (int32_t input = 0; input < 2 && mHardwareIO && p; ++input) {
                CTurntableDecoder* engine = mHardwareIO->GetInputEngine(input);
                if (reinterpret_cast<intptr_t>(engine) != p) continue;
                engine->SetInternalSpeed(engine->GetMeanPlaybackSpeed());
                if (gLayoutManager) gLayoutManager->SetButtonState(DeckElementName(u"Play Forward", input), true);
                BroadcastMessage(input == 0 ? kInternalModeA : kInternalModeB, 1);
                break;
            }
            result = true;
            return true;
        case kPauseA:
        case kPauseB:
            side = SideOf(id, kPauseA, kPauseB);
            if (gLayoutManager) gLayoutManager->SetButtonState(DeckElementName(u"Play Forward", side), false);
            BroadcastMessage(side == 0 ? kPlayForwardA : kPlayForwardB);
            return true;
        case kVelocitySliderA:
        case kVelocitySliderB:
            OnVelocitySlider(SideOf(id, kVelocitySliderA, kVelocitySliderB));
            return true;
        case kPitchUpA:
        case kPitchUpB:
            SetPitchBend(SideOf(id, kPitchUpA, kPitchUpB), p != 0, true);
            return true;
        case kPitchDownA:
        case kPitchDownB:
            SetPitchBend(SideOf(id, kPitchDownA, kPitchDownB), p != 0, false);
            return true;
        case kPermanentPitchUpA:
        case kPermanentPitchUpB:
            SetPitchNudge(SideOf(id, kPermanentPitchUpA, kPermanentPitchUpB), p != 0, true);
            return true;
        case kPermanentPitchDownA:
        case kPermanentPitchDownB:
            SetPitchNudge(SideOf(id, kPermanentPitchDownA, kPermanentPitchDownB), p != 0, false);
            return true;
        case kFineSliderA:
        case kFineSliderB:
            OnFineSlider(SideOf(id, kFineSliderA, kFineSliderB));
            return true;
        case kFaderStartButtonA:
        case kFaderStartButtonB:
            SetFaderStart(SideOf(id, kFaderStartButtonA, kFaderStartButtonB));
            return true;
        case kControllerReverseA:
        case kControllerReverseB:
            ToggleDirection(SideOf(id, kControllerReverseA, kControllerReverseB));
            result = true;
            return true;
        case kHalfVelocitySliderA:
        case kHalfVelocitySliderB:
            OnHalfVelocitySlider(SideOf(id, kHalfVelocitySliderA, kHalfVelocitySliderB));
            result = true;
            return true;
        case kPitchShiftDownA:
        case kPitchShiftUpA:
        case kPitchShiftDownB:
        case kPitchShiftUpB:
            if (p != 0)
                ShiftKey(id == kPitchShiftDownA || id == kPitchShiftUpA ? 0 : 1,
                         id == kPitchShiftDownA || id == kPitchShiftDownB ? -1 : 1);
            return true;
        default:
            if (id >= kRangeHalfA && id <= kRangeTwoB) {
                SelectRange(id);
                return true;
            }
            return false;
    }
}

void CScratch::PollFineSlider(int32_t side) {
    auto* fine = FindNamed<CGUISlider>(DeckElementName(u"Fine Slider", side));
    CTurntableDecoder* engine = GetDeckEngine(side);
    if (!fine || !engine) return;
    const auto speed = static_cast<float>(std::fabs(engine->GetInternalSpeed()));
    mFineCentre[side] = speed;
    SetFineSliderRange(fine, speed);
    fine->SetScaledValue(speed);
}

void CScratch::OnVelocitySlider(int32_t side) {
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", side));
    CTurntableDecoder* engine = GetDeckEngine(side);
    if (!slider || !engine) return;
    if (slider->mClicksAbove == 0 && slider->mClicksBelow == 0) {
        // A velocity slider that sends to the hub is the deck's pitch slider: the deck's pitch
        // control alone sets the rate from it, so a range button or the fine slider only has it
        // send its position again.
        if (slider->NewFloatMessage()) return;
        float rate = slider->GetScaledValue();
        if (auto* fine = FindNamed<CGUISlider>(DeckElementName(u"Fine Slider", side))) {
            if (!fine->IsDragging()) CentreFineSlider(rate, fine, side);
            if (mFineSlidersRelative) rate = fine->GetScaledValue();
        }
        if (IsOn(u"Play Reverse", side)) rate = -rate;
        engine->SetInternalSpeed(rate);
        return;
    }
    // Held past an end, the slider nudges: past the top down, past the bottom up.
    const int32_t nudge = slider->mClicksAbove != 0 ? (side == 0 ? kPermanentPitchDownA : kPermanentPitchDownB)
                                                    : (side == 0 ? kPermanentPitchUpA : kPermanentPitchUpB);
    if (slider->IsHeld()) {
        BroadcastMessage(nudge, 1);
    } else {
        BroadcastMessage(nudge, 0);
        ClearOvershoot(*slider);
    }
}

void CScratch::OnFineSlider(int32_t side) {
    auto* fine = FindNamed<CGUISlider>(DeckElementName(u"Fine Slider", side));
    if (!fine) return;
    if (fine->mClicksAbove != 0 || fine->mClicksBelow != 0) {
        // Held past an end, the fine slider bends: past the top down, past the bottom up.
        const bool top = fine->mClicksAbove != 0;
        if (fine->IsHeld()) {
            if (top && !IsOn(u"Pitch Down", side))
                ClickButtonByName(DeckElementName(u"Pitch Down", side).c_str(), true);
            else if (fine->mClicksBelow != 0 && !IsOn(u"Pitch Up", side))
                ClickButtonByName(DeckElementName(u"Pitch Up", side).c_str(), true);
        } else {
            ClickButtonByName(DeckElementName(top ? u"Pitch Down" : u"Pitch Up", side).c_str(), false);
            ClearOvershoot(*fine);
        }
        return;
    }
    const float value = fine->GetScaledValue();
    mFineCentre[side] = value;
    if (mFineSlidersRelative) {
        if (CTurntableDecoder* engine = GetDeckEngine(side))
            engine->SetInternalSpeed(IsOn(u"Play Reverse", side) ? -value : value);
        return;
    }
    auto* velocity = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", side));
    if (velocity) velocity->SetScaledValue(value);
    BroadcastMessage(side == 0 ? kVelocitySliderA : kVelocitySliderB);
    if (!fine->IsDragging()) CentreFineSlider(velocity ? velocity->GetScaledValue() : value, fine, side);
}

void CScratch::SelectRange(int32_t id) {
    const int32_t side = id <= kRangeTwoA ? 0 : 1;
    SelectPitchRangeButton(id, side);
    const float factor = GetPitchRangeFactor(GetSelectedPitchRangeButton(side));
    auto* velocity = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", side));
    if (!velocity) return;
    // Ctrl+click goes back to the range's own speed, which sits in the middle.
    velocity->ClearSnapPoints();
    velocity->AddSnapPoint(factor, 0.5f);
    velocity->SetRange(factor * (1.0f - kVelocitySpan), factor * (1.0f + kVelocitySpan));
    PostBusMessage(kVelocitySliderRangeChange, reinterpret_cast<intptr_t>(velocity),
                   reinterpret_cast<intptr_t>(velocity));
    BroadcastMessage(side == 0 ? kVelocitySliderA : kVelocitySliderB);
    if (auto* fine = FindNamed<CGUISlider>(DeckElementName(u"Fine Slider", side))) {
        CentreFineSlider(velocity->GetScaledValue(), fine, side);
        fine->SetScaledValue(1.0f);
    }
}

void CScratch::OnHalfVelocitySlider(int32_t side) {
    auto* half = FindNamed<CGUISlider>(DeckElementName(u"Half Range Velocity Slider", side));
    auto* velocity = FindNamed<CGUISlider>(DeckElementName(u"Velocity Slider", side));
    if (!half || !velocity) return;
    velocity->SetScaledValue(half->GetScaledValue());
    BroadcastMessage(side == 0 ? kVelocitySliderA : kVelocitySliderB);
    CTurntableDecoder* engine = GetDeckEngine(side);
    if (!engine) return;
    const auto speed = static_cast<float>(std::fabs(engine->GetInternalSpeed()));
    if (speed != velocity->GetScaledValue()) velocity->SetScaledValue(speed);
    gLayoutManager->RedrawElementByName(DeckElementName(u"Velocity Slider", side));
}
