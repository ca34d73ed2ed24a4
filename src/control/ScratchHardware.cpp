// The central controller's handling of the control modes, the inputs, the latency, the gains, the
// noise floor and the vinyl settings. Deck 0 is deck A and deck 1 deck B; the hardware I/O object
// knows which deck's engine each of its inputs drives. Every step needs its elements, engines and
// objects and is skipped without them.
#include "control/Scratch.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "control/ScratchWindow.h"
#include "controllers/GUICalibrator.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/MessageBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// An offline gain at or below this many dB mutes the stand-alone player.
constexpr float kOfflineGainFloorDb = -24.0f;
// The braking knob's curve: rate = k^e x 30 + 0.001 with e = log2(6).
const double kBrakingExponent = std::log2(6.0);
// The coarse start-offset knob moves in steps of one turn of the record (1.8 s) over 60 s.
constexpr double kTurnSeconds = 1.8;

// The on state of the named button; `missing` when there is none.
bool ButtonOn(std::u16string_view name, bool& on) {
    // `on` is written only when the button exists, so a caller must test the return value before
    // it uses the state.
    auto* button = FindNamed<CGUIButton>(name);
    if (!button) return false;
    on = button->IsOn();
    return true;
}

void SetBoxText(std::u16string_view name, const char* text) {
    if (auto* box = FindNamed<CGUIMessageBox>(name)) box->SetText(WideFromUtf8(text).c_str());
}

// The engine is deck 0's or deck 1's: that deck's index, else -1.
int32_t SideOfEngine(intptr_t engine) {
    // The test for a nonzero engine keeps a message that carries 0 from matching a deck that has
    // no engine.
    for (int32_t deck = 0; deck < 2; ++deck)
        if (engine && reinterpret_cast<intptr_t>(GetDeckEngine(deck)) == engine) return deck;
    return -1;
}

// The input of the hardware I/O object that drives the engine: 0 left, 1 right, -1 neither.
int32_t InputOfEngine(const CHardwareIO* hardware, intptr_t engine) {
    if (!hardware || !engine) return -1;
    // The result is a side of the hardware, not a deck index: use it for what belongs to an input,
    // and SideOfEngine for what belongs to a deck.
    for (int32_t side = 0; side < 2; ++side)
        if (reinterpret_cast<intptr_t>(hardware->GetInputEngine(side)) == engine) return side;
    return -1;
}

template <class Apply>
void ForEachDeckEngine(Apply apply) {
    // The walk covers all kMaxDecks decks, not just A and B, so a setting applied through it also
    // reaches engines beyond the first two.
    for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck)
        if (CTurntableDecoder* engine = GetDeckEngine(deck)) apply(*engine);
}

// A deck in absolute mode leaves its loop editing and its loop.
void LeaveLoopForAbsoluteMode(int32_t deck) {
    CTurntableDecoder* engine = GetDeckEngine(deck);
    if (!engine) return;
    // The two edit modes are treated as exclusive: the loop-out edit is looked at only when the
    // loop-in edit is off.
    if (engine->mLoopInEdit)
        engine->SetLoopInEditMode(false);
    else if (engine->mLoopOutEdit)
        engine->SetLoopOutEditMode(false);
    if (engine->IsLoopActive()) engine->SetLoopActive(false, false);
    // Both highlights are cleared whether or not an edit was running, so the waveform can't keep
    // one that the engine has already left.
    if (auto* waveform = FindNamed<CGUIBuffer>(DeckElementName(u"Buffer", deck))) {
        waveform->mLoopInEditHighlight = false;
        waveform->mLoopOutEditHighlight = false;
    }
}

// The swap of the two inputs when the "Reverse Input Control" differs from the hardware's state:
// the control modes follow the decks to the other side.
void ReverseInputs(CHardwareIO* hardware) {
    auto* control = FindNamed<CGUIButton>(u"Reverse Input Control");
    // When the button and the hardware already agree nothing is swapped or broadcast, so a
    // repeated message can't move the modes back across.
    if (!control || !hardware || control->IsOn() == hardware->AreInputsReversed()) return;
    CGUILayoutManager& layout = *gLayoutManager;
    // All six states are read before the first change. The calls below switch these same buttons,
    // so reading them later could carry an already moved mode back. With A internal and B
    // relative, B's internal button is set first, yet relativeB still holds what B was.
    const bool internalA = layout.IsButtonOn(u"Internal Mode Button A");
    const bool relativeA = layout.IsButtonOn(u"Relative Mode Button A");
    const bool absoluteA = layout.IsButtonOn(u"Absolute Mode Button A");
    const bool internalB = layout.IsButtonOn(u"Internal Mode Button B");
    const bool relativeB = layout.IsButtonOn(u"Relative Mode Button B");
    const bool absoluteB = layout.IsButtonOn(u"Absolute Mode Button B");
    // The deck stamped is the one the relative mode moves to: relative on A stamps deck 1,
    // relative on B stamps deck 0.
    if (CTurntableDecoder* engine = relativeA ? GetDeckEngine(1) : nullptr) engine->StampActivity();
    if (CTurntableDecoder* engine = relativeB ? GetDeckEngine(0) : nullptr) engine->StampActivity();
    // Internal mode crosses over before the hardware is switched. The message is one
    // OnHardwareMessage also handles, by putting the receiving deck's engine into internal mode.
    if (internalA) {
        layout.SetButtonState(u"Internal Mode Button B", true);
        BroadcastMessage(kInternalModeB, 1);
    }
    if (internalB) {
        layout.SetButtonState(u"Internal Mode Button A", true);
        BroadcastMessage(kInternalModeA, 1);
    }
    // The switch stands between the two groups: internal modes are announced before it, relative
    // and absolute ones after it, when the inputs are already set the new way. For A internal and
    // B relative the order is kInternalModeB, the switch, then kRelativeModeA.
    hardware->SetReverseInputs(control->IsOn());
    const struct {
        bool was;
        const char16_t* button;
        int32_t message;
    } moves[] = {{relativeA, u"Relative Mode Button B", kRelativeModeB},
                 {absoluteA, u"Absolute Mode Button B", kAbsoluteModeB},
                 {relativeB, u"Relative Mode Button A", kRelativeModeA},
                 {absoluteB, u"Absolute Mode Button A", kAbsoluteModeA}};
    for (const auto& move : moves) {
        // `was` comes from the states read at the start, so a button set earlier in this loop
        // doesn't trigger a further move.
        if (!move.was) continue;
        layout.SetButtonState(move.button, true);
        BroadcastMessage(move.message);
    }
    // This goes out last, after a real swap, so its receivers find the buttons and the hardware
    // already changed.
    BroadcastMessage(kInputReverseChanged);
}

void SetInputLevel(CHardwareIO* hardware, bool phono) {
    // Both buttons must exist before the hardware is touched; with one missing, the level stays as
    // it is.
    if (!hardware || !FindNamed<CGUIButton>(u"Line Input Level Button") ||
        !FindNamed<CGUIButton>(u"Phono Input Level Button"))
        return;
    if (hardware->IsPhonoInputLevel() != phono) hardware->SetPhonoInputLevel(phono);
    // The level is read back from the hardware, so the buttons show what it reports rather than
    // what was asked for. They are refreshed even when the level was already right.
    const bool flag = hardware->IsPhonoInputLevel();
    gLayoutManager->SetButtonState(u"Line Input Level Button", !flag);
    gLayoutManager->SetButtonState(u"Phono Input Level Button", flag);
    // The recording panel's source names follow the input level.
    if (auto* panel = FindNamed<CGUIRecordingManager>(u"Recording Manager")) panel->ApplyRecordSource();
}

// The slider's snap points carry no labels: the size it stands at is written beside it.
void ShowBufferSize(const CGUISlider& slider) {
    // The longest int with its sign takes 11 characters, so with " samples" and the terminator the
    // text needs at most 20 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "%d samples", static_cast<int>(slider.GetScaledValue()));
    SetBoxText(u"USB Buffer Size Display", text);
}

void ShowLatencyButton() {
    auto* button = FindNamed<CGUIButton>(u"Apply Latency Button");
    auto* slider = FindNamed<CGUISlider>(u"USB Buffer Slider");
    if (slider) ShowBufferSize(*slider);
    // The size beside the slider is already written by now, so it stays current even when the
    // apply button is missing.
    if (!button || !slider) return;
    // The slider's fraction is cut off just as in the displayed text, so the comparison uses the
    // number the user sees. The button shows while that number differs from the block size in use.
    if (static_cast<int32_t>(slider->GetScaledValue()) != gAudioBufferSizeFrames) {
        button->Show();
    } else {
        button->Hide();
        button->PaintParentBackground(nullptr);
    }
}

void ApplyLatency() {
    auto* button = FindNamed<CGUIButton>(u"Apply Latency Button");
    auto* slider = FindNamed<CGUISlider>(u"USB Buffer Slider");
    if (!button || !slider) return;
    gLayoutManager->SetButtonState(u"Apply Latency Button", false);
    // Only a block size the stream can take is stored and used.
    const int32_t samples = BoundedBlockFrames(static_cast<int32_t>(std::max(slider->GetScaledValue(), 0.0f)));
    // The setting and the global take the same bounded value. ShowLatencyButton compares the
    // slider with this global, so a size that the bound altered still counts as different there.
    WriteSettingDword(kSettingAudioBufferSizeSamples, static_cast<uint32_t>(samples));
    gAudioBufferSizeFrames = samples;
    ShowBufferSize(*slider);
    // The global must hold the new size before the mixer reconnects. While the stand-alone player
    // runs, the size is stored but the mixer is left alone.
    if (gNativeMixer && !(gStandalonePlayer && gStandalonePlayer->IsRunning())) gNativeMixer->ReconnectAudio();
    button->HideAndRepaintBackground();
}

void SetOfflineGain(const CHardwareIO* hardware) {
    auto* knob = FindNamed<CGUIKnob>(u"Offline Master Gain Knob");
    if (!knob || !hardware) return;
    const float dB = knob->GetScaledValue();
    // Decibels become a linear factor: 0 dB gives 1 and -6 dB about 0.5. At -24 dB the formula
    // would still give about 0.063, so the floor is what brings real silence.
    SetStandalonePlayerGain(dB <= kOfflineGainFloorDb ? 0.0f : std::pow(10.0f, dB / 20.0f));
    knob->WriteValueSetting(kSettingOfflineGain, 1);
}

// The third-row elements of the interface that has them take up space only while it is connected.
void ShowThirdRows(bool connected) {
    // On disconnection an open sample player is closed first: its button goes off and the window
    // message is posted with 0, before the rows give up their space.
    if (!connected && gLayoutManager->IsButtonOn(u"Sample Player Button")) {
        gLayoutManager->SetButtonState(u"Sample Player Button", false);
        PostBusMessage(kOpenSamplePlayerWindow, 0);
    }
    for (const char16_t* name : {u"Deck A Row 3", u"Thru Mode A", u"Deck B Row 3", u"Thru Mode B"})
        if (CGUIElement* element = gLayoutManager->FindElement(name)) element->SetTakesUpSpace(connected);
}

void SetMasterGain(const CHardwareIO* hardware) {
    auto* knob = FindNamed<CGUIKnob>(u"Master Gain Knob");
    if (!knob || !hardware) return;
    // There is no muting floor here, unlike the offline gain: -20 dB gives 0.1, and the bottom of
    // the knob still passes some signal.
    const float gain = std::pow(10.0f, knob->GetScaledValue() / 20.0f);
    // Decks and sample player get the same factor, so their balance with each other doesn't
    // change.
    if (gDeckManager) gDeckManager->SetDecksOutputGain(gain);
    if (gSamplePlayerManager) gSamplePlayerManager->SetOutputLevel(gain);
}

void ShowMidiSendRate() {
    auto* knob = FindNamed<CGUIKnob>(u"Midi Send Rate Knob");
    if (!knob) return;
    char text[32];
    // The knob counts half steps and its fraction is dropped first: 7.8 becomes 7 and is shown as
    // 3.5.
    std::snprintf(text, sizeof text, "%01.1f", std::trunc(knob->GetScaledValue()) * 0.5);
    SetBoxText(u"Midi Send Rate Display", text);
}

// The engine's estimated noise level (in dB) into the deck's noise-floor slider, then applied.
void TakeEstimatedNoiseLevel(int32_t deck, const CTurntableDecoder& engine) {
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Noise Floor Slider", deck));
    if (!slider) return;
    // The estimate is a linear level with 1.0 as 0 dB, so 0.01 puts the slider at -40 dB.
    slider->SetScaledValue(20.0f * std::log10(engine.mEstimatedNoiseLevel.load()));
    // The slider must be set before this message, because ApplyNoiseFloor answers it by reading
    // the slider back. The engine therefore works with the slider's value, not with the raw
    // estimate.
    BroadcastMessage(deck == 0 ? kNoiseFloorSliderA : kNoiseFloorSliderB);
}

void ApplyNoiseFloor(int32_t deck) {
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Noise Floor Slider", deck));
    if (!slider) return;
    const float dB = slider->GetScaledValue();
    if (auto* calibrator = FindNamed<CGUICalibrator>(DeckElementName(u"Calibrator", deck)))
        calibrator->mThreshold = dB;
    if (CTurntableDecoder* engine = GetDeckEngine(deck)) {
        // The threshold as a 16-bit sample value, squared.
        const auto n = static_cast<int32_t>(std::pow(10.0, dB / 20.0) * 32768.0);
        // At -40 dB, n is 0.01 x 32768 cut to 327, and the energy is 106929. The product is formed
        // in double because an n above 46340 would overflow a 32-bit square.
        engine->mNoiseFloorEnergy = static_cast<double>(n) * n;
    }
}

void CalibrateNoiseFloor(int32_t deck) {
    CTurntableDecoder* engine = GetDeckEngine(deck);
    auto* estimate = FindNamed<CGUIButton>(DeckElementName(u"Estimate Button", deck));
    if (!engine || !estimate) return;
    // The button works as a start and stop switch: on, the engine's statistics are reset for a new
    // measurement; off, the measurement ends and its result is taken.
    if (estimate->IsOn()) {
        engine->ResetTimingStats();
        return;
    }
    // The flag is cleared before the estimate is read. The value then goes through the slider and
    // its message to ApplyNoiseFloor.
    engine->mEstimatingNoise = false;
    TakeEstimatedNoiseLevel(deck, *engine);
}

void SetZoom(int32_t deck) {
    // The deck's part of this name stands before "Slider", so the name is put together in two
    // pieces.
    auto* slider = FindNamed<CGUISlider>(DeckElementName(u"Zoom", deck) + u" Slider");
    const int32_t z = slider ? static_cast<int32_t>(slider->GetScaledValue()) : 0;
    auto* calibrator = FindNamed<CGUICalibrator>(DeckElementName(u"Calibrator", deck));
    // The calibrator's scale runs against the slider's: slider 0 gives 8, 3 gives 5 and 8 gives 0.
    // A missing slider counts as 0. A redraw is asked for only when the value changes.
    if (calibrator && calibrator->mZoom != 8 - z) {
        calibrator->mZoom = 8 - z;
        calibrator->SetNeedsRedraw(true);
    }
}

void SetVinylCorrection() {
    bool on = false;
    if (!ButtonOn(u"Enable Vinyl Correction", on)) return;
    ForEachDeckEngine([on](CTurntableDecoder& engine) { engine.mVinylCorrection = on; });
    // The pads hold their own copy of the flag, which has to change together with the engines'.
    for (const char16_t* name : {u"Pad A", u"Pad B"})
        if (auto* pad = FindNamed<CGUIScratchPad>(name)) pad->mVinylCorrection = on;
}

void SetVinylScroll() {
    bool on = false;
    if (!ButtonOn(u"Enable Vinyl Scroll", on)) return;
    if (gDeckManager) gDeckManager->mVinylScroll = on ? 1 : 0;
    // The options are told of both states, and also when there is no deck manager to take the
    // setting.
    BroadcastMessage(kDisplayVinylScrollOptions, on ? 1 : 0);
}

void SetVinylWheelSpeed() {
    auto* knob = FindNamed<CGUIKnob>(u"Vinyl Wheel Speed");
    if (!knob) return;
    const float speed = knob->GetScaledValue();
    ForEachDeckEngine([speed](CTurntableDecoder& engine) { engine.mVinylWheelSpeed = speed; });
}

void SetReverseScroll(const CHardwareIO* hardware) {
    bool on = false;
    if (!ButtonOn(u"Reverse Vinyl Scroll", on) || !hardware) return;
    // Only the engines the two inputs drive at this moment are set; decks without an input keep
    // their value.
    for (int32_t side = 0; side < 2; ++side)
        if (CTurntableDecoder* engine = hardware->GetInputEngine(side)) engine->mReverseScroll = on;
}

void SetBraking() {
    auto* knob = FindNamed<CGUIKnob>(u"Braking Knob");
    if (!knob) return;
    // A knob below 0 brakes as at 0.
    const double k = std::max(0.0f, knob->GetScaledValue());
    // With this exponent, halving the knob divides the main term by 6: k = 1 gives 30.001 and k =
    // 0.5 gives 5.001. The added 0.001 keeps the rate above zero at k = 0.
    const double rate = std::pow(k, kBrakingExponent) * 30.0 + 0.001;
    ForEachDeckEngine([rate](CTurntableDecoder& engine) {
        engine.mBrakingRate = rate;
        // A braking value above the new rate is pulled down to it; a lower one is left as it is,
        // so turning the knob up doesn't raise it.
        engine.mBrakingValue = std::min(engine.mBrakingValue.load(), rate);
    });
}

void SetStartOffset(const CHardwareIO* hardware) {
    auto* fine = FindNamed<CGUIKnob>(u"Fine Offset Start");
    if (!fine) return;
    const double f = fine->GetScaledValue();
    auto* coarse = FindNamed<CGUIKnob>(u"Coarse Offset Start");
    const double c = coarse ? coarse->GetScaledValue() : 0.0;
    // The coarse knob counts minutes, rounded to whole turns: 1 is 60 s, or 33.3 turns, which
    // becomes 33 turns or 59.4 s. Whole turns leave the record's angle unchanged, so only the fine
    // part shifts it; with f = 0.5 the offset is 59.9 s. Without a coarse knob the fine value
    // stands alone.
    const double offset = coarse ? std::round(c * 60.0 / kTurnSeconds) * kTurnSeconds + f : f;
    if (hardware)
        for (int32_t side = 0; side < 2; ++side)
            if (CTurntableDecoder* engine = hardware->GetInputEngine(side)) engine->mStartOffsetSeconds = offset;
    // The offset has already reached the engines; the text needs both knobs.
    if (!coarse) return;
    char text[32];
    // The text shows the knob positions, not the offset rounded to turns. The fine part is rounded
    // to tenths and padded: c = 1 and f = 2.34 print as 01:02.3.
    std::snprintf(text, sizeof text, "%02d:%04.1f", static_cast<int>(c), std::trunc(f * 10.0 + 0.5) * 0.1);
    SetBoxText(u"Offset Message Box", text);
}

}  // namespace

// The return value says whether the id belongs to this group, even if a missing element meant
// nothing was done. `result` is a separate answer, set to true only by the deck mode messages and
// the MIDI send rate. What p holds depends on the id: an engine pointer, a flag or a version
// number.
bool CScratch::OnHardwareMessage(int32_t id, intptr_t p, intptr_t q, bool& result) {
    result = false;
    switch (id) {
        case kFirmwareVersionUInt32:
            ShowFirmwareVersion(static_cast<uint32_t>(p));
            return true;
        case kFirmwareUpdateError:
            // An update whose controller went away: a step that failed for a reason of its own has
            // shown it already and names itself in q.
            if (p != 0 && q == 0)
                SetBoxText(u"Firmware Update Message",
                           "The controller was disconnected during the firmware update. Connect it again and click Update to "
                           "start again.");
            return true;
        case kRebootingMixer:
            SetBoxText(u"Firmware Update Message", "Rebooting the mixer...");
            return true;
        case kAbsoluteModeDeck:
        case kRelativeModeDeck: {
            const bool absolute = id == kAbsoluteModeDeck;
            // The mode message follows the input that drives the engine, while the loop below
            // follows the deck. An engine that no input drives causes no mode broadcast.
            const int32_t input = InputOfEngine(mHardwareIO, p);
            if (input == 0) BroadcastMessage(absolute ? kAbsoluteModeA : kRelativeModeA);
            if (input == 1) BroadcastMessage(absolute ? kAbsoluteModeB : kRelativeModeB);
            // Only absolute mode ends the loop; relative mode keeps it. Engines beyond decks A and
            // B give -1 and are passed over.
            if (absolute && SideOfEngine(p) >= 0) LeaveLoopForAbsoluteMode(SideOfEngine(p));
            result = true;
            return true;
        }
        case kInternalModeA:
        case kInternalModeB: {
            const int32_t deck = id == kInternalModeA ? 0 : 1;
            if (CTurntableDecoder* engine = GetDeckEngine(deck)) {
                // The engine changes first, so that the buttons and the loop panel are updated
                // from its new state. The argument p is not looked at.
                engine->SetInternalMode(true);
                UpdatePlayDirectionButtons(deck);
                UpdateLoopPanel(deck);
            }
            return true;
        }
        case kReverseControls:
            // ReverseInputs dereferences the layout manager, so the pointer has to be tested here.
            if (gLayoutManager) ReverseInputs(mHardwareIO);
            return true;
        case kLineLevelUSBGain:
        case kPhonoLevelUSBGain:
            SetInputLevel(mHardwareIO, id == kPhonoLevelUSBGain);
            return true;
        case kLatencySlider:
            ShowLatencyButton();
            return true;
        case kApplyLatency:
            // Only a message with a nonzero p applies the size; ApplyLatency switches the button
            // off itself.
            if (p != 0) ApplyLatency();
            return true;
        case kOfflineMasterGain:
            SetOfflineGain(mHardwareIO);
            return true;
        case kQX3Connected:
            if (gLayoutManager) ShowThirdRows(p != 0);
            return true;
        case kQX3MasterGain:
            SetMasterGain(mHardwareIO);
            return true;
        case kReconnectMidi:
            if (mHardwareIO) mHardwareIO->RequestMidiRediscovery();
            return true;
        case kMidiSendRate:
            ShowMidiSendRate();
            result = true;
            return true;
        case kChangeNoiseFloorSlider:
            // A deck found here has an engine, since SideOfEngine matches nonzero pointers only;
            // the dereference relies on that.
            if (const int32_t deck = SideOfEngine(p); deck >= 0)
                TakeEstimatedNoiseLevel(deck, *GetDeckEngine(deck));
            return true;
        case kNoiseFloorSliderA:
        case kNoiseFloorSliderB:
            // This is reached both when the slider's own message arrives and when
            // TakeEstimatedNoiseLevel sends it after an estimate.
            ApplyNoiseFloor(id == kNoiseFloorSliderA ? 0 : 1);
            return true;
        case kNoiseFloorCalibrateButtonA:
        case kNoiseFloorCalibrateButtonB:
            CalibrateNoiseFloor(id == kNoiseFloorCalibrateButtonA ? 0 : 1);
            return true;
        case kZoomA:
        case kZoomB:
            SetZoom(id == kZoomA ? 0 : 1);
            return true;
        case kEnableVinylCorrection:
            SetVinylCorrection();
            return true;
        case kEnableVinylScrollButton:
            SetVinylScroll();
            return true;
        case kVinylWheelSlider:
            SetVinylWheelSpeed();
            return true;
        case kVinylWheelButton:
            SetReverseScroll(mHardwareIO);
            return true;
        case kDecelerationKnob:
            SetBraking();
            return true;
        case kCoarseOffsetStartKnob:
        case kFineOffsetStartKnob:
            // Either knob recomputes the whole offset from both positions, so it doesn't matter
            // which one moved last.
            SetStartOffset(mHardwareIO);
            return true;
        case kHiQualResamplerButton:
            // The state comes from the message, not from a button's current position, and goes to
            // all decks that have an engine.
            ForEachDeckEngine([on = p != 0](CTurntableDecoder& engine) { engine.SetHighQualityResampler(on); });
            return true;
        default:
            return false;
    }
}
