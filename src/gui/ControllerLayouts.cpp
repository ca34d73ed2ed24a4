/*
 * Fits named GUI elements to the connected controller model and fills the input routing menus.
 * ApplyControllerModeLayout dispatches: it first settles the Denon loop section, then picks one
 * adjustment by mode message. Each adjustment is a short sequence of shared steps that look their
 * elements up by name on every call, so no element pointer is kept between calls. Results go into
 * the elements, into the shared gWaveform globals that the waveforms' layout uses, and out as bus
 * messages.
 */
#include "gui/ControllerLayouts.h"

#include "MessageIds.h"

#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUITabbedPanel.h"

#include <span>

namespace {

// A null layout manager, an unknown name and an element of another class all end as nullptr, since
// dynamic_cast of a null pointer is null. Callers therefore need a single test.
template <class T>
T* Find(std::u16string_view name) {
    return gLayoutManager ? dynamic_cast<T*>(gLayoutManager->FindElement(name)) : nullptr;
}

// Bus message arguments are integers, so an object travels as its address, which the receiver has
// to cast back.
intptr_t Arg(const void* object) { return reinterpret_cast<intptr_t>(object); }

constexpr std::u16string_view kBufferSlider = u"USB Buffer Slider";
using Names = std::span<const std::u16string_view>;
constexpr std::u16string_view kTwoDecks[] = {u"Buffer A", u"Buffer B"};
constexpr std::u16string_view kFourDecks[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};

// The audio buffer sizes the model offers, in frames, on the slider's snap points from its left end.
void SetBufferChoices(CGUISlider& slider, float smallest) {
    // This runs again at model changes, so the points of the previous model have to go before new
    // ones are added.
    slider.ClearValueSnapPoints();
    // With 64 the left end gets a point of its own: 0.0 is 64, 0.25 is 128, and each further
    // quarter doubles up to 1024. With 128 the first point is at 0.25 and none is added at 0.0.
    if (smallest < 128.0f) slider.AddValueSnapPoint(0.0f, smallest);
    slider.AddValueSnapPoint(0.25f, 128.0f);
    slider.AddValueSnapPoint(0.5f, 256.0f);
    slider.AddValueSnapPoint(0.75f, 512.0f);
    slider.AddValueSnapPoint(1.0f, 1024.0f);
}

// A model that cannot run at 64 frames: a smaller buffer chosen before becomes 128 and is applied.
void BufferChoicesFrom128() {
    auto* slider = Find<CGUISlider>(kBufferSlider);
    if (!slider) return;
    // Read before the points are replaced, because the same slider position can give another value
    // through the new choices. A slider at 64 is then set to 128 and the latency applied; one at
    // 256 is left alone and no message goes out.
    const float before = slider->GetScaledValue();
    SetBufferChoices(*slider, 128.0f);
    if (before < 128.0f) {
        slider->SetScaledValue(128.0f);
        BroadcastMessage(kApplyLatency, 1, 0);
    }
    slider->SetNeedsRedraw(true);
}

// The slider keeps its position, which now reads through the new choices.
void BufferChoicesFrom64() {
    if (auto* slider = Find<CGUISlider>(kBufferSlider)) SetBufferChoices(*slider, 64.0f);
}

void PadsOff() {
    for (std::u16string_view name : {u"Pad A", u"Pad B"}) {
        auto* pad = Find<CGUIScratchPad>(name);
        // A pad that is already off is skipped, which spares it a needless redraw.
        if (!pad || !pad->mEnabled) continue;
        pad->mEnabled = false;
        pad->SetNeedsRedraw(true);
    }
}

void RecordSources() {
    if (auto* panel = Find<CGUIRecordingManager>(u"Recording Manager")) panel->RebuildRecordSourceMenu();
}

void CuesAndLoops(bool unified) { BroadcastMessage(kUnifiedCuesAndLoopsMode, unified ? 1 : 0, 0); }

// The hardware page always, the mixer page where the model leaves mixing to the program.
void SetupTabs(bool mixerShown) {
    auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup");
    if (!tabs) return;
    tabs->ShowTab(kHardwareTab);
    if (mixerShown) tabs->ShowTab(kMixerTab);
    else tabs->HideTab(kMixerTab);
}

// The models' tempo sliders span +-6 %.
void VelocityRange() {
    for (std::u16string_view name : {u"Velocity Slider A", u"Velocity Slider B"}) {
        auto* slider = Find<CGUISlider>(name);
        if (!slider) continue;
        slider->SetRange(0.94f, 1.06f);
        // Sent once for each slider found, after its range is set, with the slider itself as both
        // arguments; a missing slider sends nothing.
        PostBusMessage(kVelocitySliderRangeChange, Arg(slider), Arg(slider));
    }
}

void NoReverse() {
    if (auto* menu = Find<CGUIPopupMenu>(u"Crossfader Options Popup")) menu->RemoveItem(u"Reverse");
}

void ScratchOn() {
    if (auto* button = Find<CGUIButton>(u"Rirurez Button A")) button->SetOn(true);
    BroadcastMessage(kScratchA, 1, 0);
    if (auto* button = Find<CGUIButton>(u"Rirurez Button B")) button->SetOn(true);
    BroadcastMessage(kScratchB, 1, 0);
}

// The named waveforms' own flags and the shared rows; each laid out again by its container.
void ArrangeWaveforms(Names names, bool fourDecks, int32_t rows) {
    for (std::u16string_view name : names) {
        auto* waveform = Find<CGUIBuffer>(name);
        if (!waveform) continue;
        waveform->mFourDecks = fourDecks;
        waveform->SetFullRedraw(true);
        waveform->mSecondDisplay = false;
        // Both row counts are shared by all waveforms and are written before NotifyParent, so that
        // the layout it asks for can use the new numbers. If none of the named waveforms exists,
        // they keep their old values.
        gWaveformRowCount = rows;
        gWaveformRowCount2 = rows;
        waveform->NotifyParent(true);
    }
}

// Without an explicit row count, four decks take two rows and two decks take one.
void ArrangeWaveforms(Names names, bool fourDecks) { ArrangeWaveforms(names, fourDecks, fourDecks ? 2 : 1); }

// The mode globals are set before the waveforms are laid out again. The names decide only which
// waveforms lose their four-deck flag: kTwoDecks leaves "Buffer C" and "Buffer D" untouched.
void TwoDeckWaveforms(Names names) {
    gWaveformFourDecks = 0;
    gWaveformDeckMode = 1;
    ArrangeWaveforms(names, false);
}

void FourDeckWaveforms() {
    gWaveformFourDecks = 1;
    gWaveformDeckMode = 2;
    ArrangeWaveforms(kFourDecks, true);
}

// What the connected model's table row says the window shows of the software mixer and the loops.
void DisplaySwitches() {
    if (!gLayoutManager) return;
    const int32_t mode = gLayoutManager->GetControllerMode();
    const ControllerTableRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i) {
        const ControllerTableRow& row = rows[i];
        // Rows with message id 0 are passed over even if their layout mode matches. The loop does
        // not stop at a match, so every matching row sends its five switches.
        if (row.modelMessageId == 0 || row.layoutModeIndex != mode) continue;
        BroadcastMessage(kShowSoftwareMicGain, row.flags[kRowFlagShowMicGain], 0);
        BroadcastMessage(kShowSoftwareCueGain, row.flags[kRowFlagShowCueGain], 0);
        BroadcastMessage(kShowSoftwareCueMix, row.flags[kRowFlagShowCueMix], 0);
        BroadcastMessage(kShowSoftwareCFCurve, row.flags[kRowFlagShowCFCurve], 0);
        // This flag is reduced to 0 or 1, while the four above are sent with the table's value as
        // it is.
        BroadcastMessage(kShowLoopInfo, row.flags[kRowFlagShowLoopInfo] ? 1 : 0, 0);
    }
}

}  // namespace

void ApplyVCI300Layout() {
    BufferChoicesFrom128();
    PadsOff();
    RecordSources();
    CuesAndLoops(true);
    SetupTabs(true);
    VelocityRange();
    TwoDeckWaveforms(kTwoDecks);
}

void ApplyNS7Layout() {
    NoReverse();
    BufferChoicesFrom64();
    RecordSources();
    SetupTabs(true);
    ScratchOn();
    TwoDeckWaveforms(kTwoDecks);
}

void ApplyDDJS1Layout() {
    NoReverse();
    BufferChoicesFrom128();
    RecordSources();
    SetupTabs(true);
    VelocityRange();
    TwoDeckWaveforms(kTwoDecks);
    // Posted last, when the elements above have already been adjusted.
    PostBusMessage(kGetHardwareState, 0, 0);
}

void ApplyNK14Layout() {
    BufferChoicesFrom64();
    SetupTabs(false);
    ScratchOn();
    TwoDeckWaveforms(kTwoDecks);
}

void ApplyHCXLayout() {
    BufferChoicesFrom128();
    CuesAndLoops(true);
    SetupTabs(false);
    TwoDeckWaveforms(kTwoDecks);
}

// The one model adjustment that turns the four-deck arrangement on; it also enables the instant
// doubles button.
void ApplyAHDXLayout() {
    BufferChoicesFrom64();
    PadsOff();
    if (auto* button = Find<CGUIButton>(u"Instant Doubles Button")) button->SetDisabled(false);
    RecordSources();
    CuesAndLoops(false);
    SetupTabs(true);
    VelocityRange();
    FourDeckWaveforms();
}

void ApplyTwitchLayout() {
    BufferChoicesFrom64();
    CuesAndLoops(false);
    SetupTabs(true);
    TwoDeckWaveforms(kTwoDecks);
    RecordSources();
}

void ApplyDefaultControllerLayout() {
    BufferChoicesFrom128();
    PadsOff();
    RecordSources();
    SetupTabs(true);
    VelocityRange();
    // Two-deck mode, but with all four names, so that "Buffer C" and "Buffer D" also drop the
    // four-deck flag if they exist.
    TwoDeckWaveforms(kFourDecks);
    DisplaySwitches();
}

// The row count comes from the caller instead of following fourDecks, and the two deck mode
// globals stay as they are.
void UpdateBufferDisplays(bool fourDecks, int32_t rows) { ArrangeWaveforms(kFourDecks, fourDecks, rows); }

void ApplyDisconnectedLayout() {
    BufferChoicesFrom64();
    RecordSources();
    if (auto* button = Find<CGUIButton>(u"Mic/Aux Button")) {
        button->SetOn(false);
        button->SetNeedsRedraw(true);
    }
    gWaveformFourDecks = 0;
    // Deck mode 0 is set only here; the two-deck adjustments use 1 and the four-deck one uses 2.
    gWaveformDeckMode = 0;
    if (auto* waveform = Find<CGUIBuffer>(u"Buffer A")) {
        waveform->mFourDecks = false;
        waveform->SetFullRedraw(true);
        gWaveformRowCount = 1;
        waveform->NotifyParent(true);
    }
    if (gDeckManager) {
        if (CGUIBeatBuffer* strip = gDeckManager->GetBeatStripElement(2)) strip->mReversed = true;
        if (CGUIBeatBuffer* strip = gDeckManager->GetBeatStripElement(3)) strip->mReversed = false;
    }
    if (auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup")) tabs->HideTab(kMixerTab);
}

namespace {

// The settings' loop section shows with the model whose preset binds its buttons. It keeps its room
// in its panel either way, so that the page keeps its shape; its buttons hide with it, as a button
// draws itself whenever it is shown.
void ShowDenonLoopSection(bool shown) {
    CGUIElement* section = gLayoutManager ? gLayoutManager->FindElement(u"Denon Loop Section") : nullptr;
    // Returns early when the section already has the wanted state, so repeated mode messages cost
    // nothing. A null layout manager also ends here, which is why the loop below uses it
    // unchecked.
    if (!section || section->IsVisible() == shown) return;
    static constexpr std::u16string_view kButtons[] = {u"Denon Flip Button", u"Denon A1 Button", u"Denon A2 Button",
                                                       u"Denon B Button", u"Denon Exit Reloop Button",
                                                       u"Denon Toggle Velocity Slider Range"};
    // The section is hidden before its buttons and shown after them, so in both directions the
    // buttons change while the section is hidden.
    if (!shown) section->Hide();
    // Each stem is joined with each deck suffix, for example "Denon B Button" and " A" give "Denon
    // B Button A": twelve names in all, and those not found are skipped.
    for (std::u16string_view stem : kButtons)
        for (std::u16string_view deck : {u" A", u" B"})
            if (CGUIElement* button = gLayoutManager->FindElement(std::u16string(stem) + std::u16string(deck)))
                button->SetVisible(shown);
    if (shown) section->Show();
}

}  // namespace

void ApplyControllerModeLayout(int32_t modeMessage) {
    // Done ahead of the switch so that modes which return at once, such as kNS6Mode, still hide
    // the section.
    if (modeMessage != kConnectedMode) ShowDenonLoopSection(modeMessage == kDenonHCXMode);
    switch (modeMessage) {
        case kConnectedMode:
        case kNS6Mode:
            return;
        case kDisconnectedMode:
            ApplyDisconnectedLayout();
            return;
        case kVCI300Mode:
            ApplyVCI300Layout();
            return;
        case kNumarkNS7Mode:
            ApplyNS7Layout();
            return;
        case kDenonHCXMode:
            ApplyHCXLayout();
            return;
        case kNumarkNK14Mode:
            ApplyNK14Layout();
            return;
        case kAHDXMode:
            ApplyAHDXLayout();
            return;
        case kDDJS1Mode:
            ApplyDDJS1Layout();
            return;
        case kNovationTwitchMode:
            ApplyTwitchLayout();
            return;
        default:
            // Relies on the numeric order of the message ids: only those above kDisconnectedMode
            // count as models, and anything lower is ignored.
            if (modeMessage > kDisconnectedMode) ApplyDefaultControllerLayout();
            return;
    }
}

void SetUpRoutingMenu(std::u16string_view menuName) {
    auto* menu = Find<CGUIPopupMenu>(menuName);
    if (!menu) return;
    // Emptied first, so that filling the same menu twice does not double its items.
    menu->RemoveAllItems();
    menu->SetOneOnly(true);
    menu->SetGrowsRight(false);
    menu->AddItem(u"Mix", true);
    for (std::u16string_view item : {u"X-F A", u"X-F B", u"Mute"}) menu->AddItem(item, false);
    // Only these two menus get a group name; another menu passed in is filled the same way but
    // without one.
    if (menuName == u"Aux Routing Menu" || menuName == u"Mic Routing Menu") menu->SetGroupName(menuName);
    // Comes last because the broadcast makes the choice take effect, and by then "Mix" is in place
    // as the checked item.
    BroadcastMessage(menu->GetEventForModifiers(0), 0, 0);
}
