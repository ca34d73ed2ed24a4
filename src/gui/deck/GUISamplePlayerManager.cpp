/*
 * Keeps the sampler panel and the sample player in step. Each pass of Run polls the sample
 * player's manager and its slots and pushes what it finds into the widgets, while OnMessage turns
 * the widgets' messages into calls on the same objects. Widgets are reached by name and cast to
 * the type needed, so a layout may leave some out and the code that would touch them does nothing.
 * SetupPanel has to succeed once before the polling starts, because it ties the deck widgets to
 * their slots. Dividers are drawn in a separate step, when the window's rectangle has changed or a
 * relayout is pending.
 */
#include "gui/deck/GUISamplePlayerManager.h"

#include "MessageIds.h"
#include "userio/UserIOMessageData.h"
#include "core/MessageBus.h"
#include "deck/DeckComponent.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIButton.h"
#include "gui/GUILayoutContainer.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUIProgressBar.h"
#include "gui/panels/MessageBox.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// These values are the row indexes of mElements, with the slot as the column. The start-from
// buttons take five consecutive values, 16 to 20, and kEPitchMinus is placed by hand at 21. A
// sixth cue would run into it unless that offset grows too.
enum Kind : int32_t {
    kESlot,
    kEPlay,
    kEInfo,
    kEOverview,
    kELevel,
    kELevelSlider,
    kEGainKnob,
    kEPitchSlider,
    kEBufferMeter,
    kEProgressBar,
    kEMute,
    kEOneShot,
    kEToggle,
    kEMomentary,
    kESyncMode,
    kELoop,
    kEStartFromCue1,  // to kEStartFromCue1 + 4
    kEPitchMinus = kEStartFromCue1 + 5,
    kEPitchPlus,
    kEKeylock,
    kEPlayFromDisplay,
    kEPlayFromRow,
    kEPitchRow,
    kEKindCount
};

// The element names, with the slot number (1..4) and, for the start-from buttons, the cue number.
std::u16string NameOf(int32_t kind, int32_t slot) {
    // Slots count from 0 and names from 1, so slot 0 gives "1". A single character is built, which
    // is enough for one digit only.
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'1' + slot));
    switch (kind) {
    case kESlot: return u"Sample Player Slot " + n;
    case kEPlay: return u"Sample Player Play " + n;
    case kEInfo: return u"Sample Player Info " + n;
    case kEOverview: return u"Sample Player Overview " + n;
    case kELevel: return u"Sample Player Level " + n;
    case kELevelSlider: return u"Sample Player Level Slider " + n;
    case kEGainKnob: return u"Sample Player Gain Knob " + n;
    case kEPitchSlider: return u"Sample Player Pitch Slider " + n;
    case kEBufferMeter: return u"Sample Player Buffer Meter " + n;
    case kEProgressBar: return u"Sample Player Progress Bar " + n;
    case kEMute: return u"Sample Player Mute " + n;
    case kEOneShot: return u"Sample Player OneShot " + n;
    case kEToggle: return u"Sample Player Toggle " + n;
    case kEMomentary: return u"Sample Player Momentary " + n;
    case kESyncMode: return u"Sample Player Sync Mode " + n;
    case kELoop: return u"Sample Player Loop " + n;
    case kEPitchMinus: return u"Sample Player Pitch Minus " + n;
    case kEPitchPlus: return u"Sample Player Pitch Plus " + n;
    case kEKeylock: return u"Sample Player Keylock " + n;
    case kEPlayFromDisplay: return u"TQ7 Play From Display " + n;
    case kEPlayFromRow: return u"Sample Player Play From Row Horizontal " + n;
    case kEPitchRow: return u"TQ7 Pitch Horizontal Row " + n;
    default: break;
    }
    // The start-from kinds have no case of their own and are worked out here: kind 18 with slot 1
    // is cue index 2, which gives "Sample Player Start From Cue3 2".
    if (kind >= kEStartFromCue1 && kind < kEStartFromCue1 + CGUISamplePlayerManager::kCues)
        return u"Sample Player Start From Cue" + std::u16string(1, static_cast<char16_t>(u'1' + kind - kEStartFromCue1)) +
               u" " + n;
    return {};
}

constexpr std::u16string_view kWindowName = u"SamplePlayer Window";
constexpr std::u16string_view kMasterGainKnob = u"Sample Player Gain Knob";
constexpr std::u16string_view kPanKnob = u"Sample Player Pan Knob";
constexpr std::u16string_view kMasterMute = u"Sample Player Master Mute";
constexpr std::u16string_view kAutoGainTarget = u"Auto Gain Target";
constexpr std::u16string_view kCustomizeMenu = u"Sample Player Customize Menu";
constexpr std::u16string_view kMasterStrip = u"Sample Player Master Strip";
constexpr std::u16string_view kBankButtons[] = {u"Sample Player Bank A Button", u"Sample Player Bank B Button",
                                                u"Sample Player Bank C Button", u"Sample Player Bank D Button"};
// Divider lines go between these, in pairs, by the master strip's arrangement.
constexpr std::u16string_view kVerticalDividers[] = {u"Sample Player Output Select Container Vertical",
                                                     u"Sample Player Master Gain Container",
                                                     u"Sample Player Banks Vertical Container"};
// Kept at three entries like the list above, because LayoutWindow walks either one through the
// same pointer with a fixed count of 3.
constexpr std::u16string_view kVertical2Dividers[] = {u"Sample Player Master Output Vertical 2",
                                                      u"Sample Player Master Gain Container Vertical 2",
                                                      u"Sample Player Banks Vertical 2"};

// The constructor subscribes to this list and the destructor unsubscribes from the same one, so
// the two cannot drift apart. A new case in OnMessage needs its id here as well.
constexpr int32_t kMessages[] = {
    kCloseMenu,
    kCGUIButtonDrop,
    kCGUIInfoDisplayDrop,
    kClickedOnInfoDisplay,
    kAutogainTargetMenu,
    kMidi_Load_Song_TQ7,
    kPlaySamplePlayer,
    kStopSamplePlayer,
    kSamplePlayerGain,
    kSamplePlayerPan,
    kSamplePlayerIndividualGain,
    kSamplePlayerAutoGain,
    kSamplePlayerTriggerMode,
    kSamplePlayerHoldMode,
    kSamplePlayerStartStopMode,
    kSamplePlayerSyncMode,
    kSamplePlayerLoopMode,
    kSamplePlayerPitchSlider,
    kSamplePlayerPitchMinus,
    kSamplePlayerPitchPlus,
    kSamplePlayerPitchNudgeDown,
    kSamplePlayerPitchNudgeUp,
    kSamplePlayerKeyLock,
    kSamplePlayer1Cue,
    kSamplePlayer1Cue + 1,
    kSamplePlayer1Cue + 2,
    kSamplePlayer1Cue + 3,
    kSamplePlayer5Cue,
    kSamplePlayer1CueStartFrom,
    kSamplePlayer1CueStartFrom + 1,
    kSamplePlayer1CueStartFrom + 2,
    kSamplePlayer1CueStartFrom + 3,
    kSamplePlayer5CueStartFrom,
    kSamplePlayerLevelSlider,
    kSamplePlayerPlayFromPrev,
    kSamplePlayerPlayFromNext,
    kSamplePlayerMasterMute,
    kSamplePlayerMasterMuteMomentary,
    kSamplePlayerMute,
    kSamplePlayerMuteMomentary,
    kSamplePlayerOutputSelectMaster,
    kChangedSongOnSamplePlayer,
    kResetSamplerGainKnob,
    kSamplePlayerBankAButton,
    kSamplePlayerBankAButton + 1,
    kSamplePlayerBankAButton + 2,
    kSamplePlayerBankDButton,
};

// The play modes by their buttons' kinds.
constexpr int32_t kModeKinds[] = {kEOneShot, kEMomentary, kEToggle, kESyncMode};
// Runs parallel to kModeKinds: RefreshModeButtons compares entry i here with the mode and lights
// the button of entry i there, so both must keep the same order and length.
constexpr int32_t kModes[] = {CSamplePlayerComponent::kOneShot, CSamplePlayerComponent::kMomentary,
                              CSamplePlayerComponent::kToggle, CSamplePlayerComponent::kSync};

// Messages carry pointers as integers; ButtonOn, SlotOf and the handlers in OnMessage turn them
// back with the reverse cast.
intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

CGUIElement* Find(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// Gives null both when no element has the name and when it is of another type, so callers need a
// single test.
template <class T>
T* FindAs(std::u16string_view name) {
    return dynamic_cast<T*>(Find(name));
}

CSamplePlayerComponent* SlotComponent(int32_t slot) {
    return gSamplePlayerManager ? gSamplePlayerManager->GetSlot(slot) : nullptr;
}

// A button shown on or off; drawn again only when it changes.
void ShowButton(CGUIElement* element, bool on) {
    auto* button = dynamic_cast<CGUIButton*>(element);
    if (button && button->IsOn() != on) button->SetOn(on);
}

// The integer must hold a CGUIElement pointer or 0. Null, or an element that is not a button,
// reads as off.
bool ButtonOn(intptr_t element) {
    auto* button = dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(element));
    return button && button->IsOn();
}

// A slot gain knob's value stands for value x 24 dB.
constexpr double kKnobDb = 24.0;

}  // namespace

CGUISamplePlayerManager::CGUISamplePlayerManager() : mWindow(std::u16string(kWindowName)) {
    // Only the names are stored here. The elements are asked for later, through Get in
    // SlotElement, so the layout need not exist yet.
    for (int32_t kind = 0; kind < kEKindCount; ++kind)
        for (int32_t slot = 0; slot < kSlots; ++slot) mElements[kind][slot] = CNamedElement(NameOf(kind, slot));
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
    // Both bitmaps come from the same skin image, the second one tinted for a playing slot.
    // Without the image both stay null, and RefreshSlot then hands the titles a null edge image.
    if (const EmbeddedImage* eject = FindSkinImage(u"bTQ7_Eject.png")) {
        mEject = std::make_unique<CGUIBitmap>(eject, 1, CGUIBitmap::kNoTint, true, 1.0f);
        mEjectPlaying = std::make_unique<CGUIBitmap>(eject, 1, kEjectTint, true, 1.0f);
    }
    // Comes last, when the names, the subscriptions and the images are in place.
    Activate();
}

// Undoes the constructor, starting with the activation. The info displays hold plain pointers to
// the two eject bitmaps, which are destroyed as members after this body has run, so the pointers
// must be cleared here.
CGUISamplePlayerManager::~CGUISamplePlayerManager() {
    Deactivate();
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    // The titles give back the images they borrowed.
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (auto* info = dynamic_cast<CGUIInfoDisplay*>(SlotElement(kEInfo, slot))) info->SetEdgeImage(nullptr);
}

// An index outside the table gives null, just as an absent element does. Slot numbers taken
// straight from a message can therefore be passed in unchecked.
CGUIElement* CGUISamplePlayerManager::SlotElement(int32_t kind, int32_t slot) const {
    if (kind < 0 || kind >= kEKindCount || slot < 0 || slot >= kSlots) return nullptr;
    return mElements[kind][slot].Get();
}

bool CGUISamplePlayerManager::Ready() const { return gSamplePlayerManager && gSamplePlayerManager->IsReady(); }

// Reads the slot from the deck id the element carries, which SetupPanel writes for the overview,
// level meter, title and gain knob. Null, an element that is not a deck component, or an id
// outside the slots gives -1.
int32_t CGUISamplePlayerManager::SlotOf(intptr_t element) {
    auto* component = dynamic_cast<CDeckComponent*>(reinterpret_cast<CGUIElement*>(element));
    if (!component || component->mDeckId < 0 || component->mDeckId >= kSlots) return -1;
    return component->mDeckId;
}

// A valid cue wins over a loop, and both are shown counting from 1: cue 0 gives "cue 1", and cue
// -1 with loop 2 gives "loop 3". Loop numbers from kFirstCueAsLoop upwards are not named as loops
// and end up as "start".
std::u16string CGUISamplePlayerManager::PlayFromName(int32_t cue, int32_t loop) {
    const auto numbered = [](const char16_t* word, int32_t n) {
        std::u16string text(word);
        for (const char c : std::to_string(n)) text += static_cast<char16_t>(c);
        return text;
    };
    if (cue >= 0 && cue < kCues) return numbered(u"cue ", cue + 1);
    // Every saved loop by its own number.
    if (loop >= 0 && loop < CSamplePlayerComponent::kFirstCueAsLoop) return numbered(u"loop ", loop + 1);
    return u"start";
}

// ---- Element and task ----

bool CGUISamplePlayerManager::IsAttached() {
    CGUIElement* window = mWindow.Get();
    return window && window->IsAttached();
}

void CGUISamplePlayerManager::Tick() { RefreshPanel(); }

// Only says whether the point is accepted; nothing is loaded here. The height is ignored, and x is
// compared with the right edge of each strip present, so one strip reaching past x is enough.
bool CGUISamplePlayerManager::Drop(CGUIDragonDrop*, int32_t x, int32_t) {
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (CGUIElement* strip = SlotElement(kESlot, slot); strip && x < strip->GetRect().right) return true;
    return false;
}

// A pending setup counts even while the window is detached, because SetupPanel may have to be
// tried repeatedly until the sample player is ready.
float CGUISamplePlayerManager::GetUrgency(uint32_t) { return mSetupPending || IsAttached() ? 1.0f : -1.0f; }

void CGUISamplePlayerManager::Run() {
    // Until setup has gone through, nothing below runs, so no refresh touches widgets that are not
    // yet tied to their slots.
    if (mSetupPending && !SetupPanel()) return;
    if (!IsAttached()) return;
    Tick();
    // A window moved or resized draws its dividers again.
    if (CGUIElement* window = mWindow.Get()) {
        const CBigRect rect = window->GetRect();
        if (rect.left != mLastWindowRect.left || rect.top != mLastWindowRect.top || rect.right != mLastWindowRect.right ||
            rect.bottom != mLastWindowRect.bottom) {
            mLastWindowRect = rect;
            mRelayoutPending = true;
        }
    }
    // Without a canvas the flag stays set and the drawing is tried again on a later pass.
    // LayoutWindow draws directly, so it has to sit between the begin and end calls.
    if (mRelayoutPending && HasCanvas()) {
        mRelayoutPending = false;
        BeginDrawToTarget();
        LayoutWindow();
        EndDrawToTarget();
    }
}

// Runs until it succeeds once. When the sample player is not ready it returns before clearing the
// pending flag, so that Run calls it again.
bool CGUISamplePlayerManager::SetupPanel() {
    if (!Ready()) return false;
    mSetupPending = false;
    const intptr_t self = Arg(this);
    BroadcastMessage(kShowSamplePlayerPlayFromRow, 1, self);
    BroadcastMessage(kShowSamplePlayerOverviewRow, 1, self);
    BroadcastMessage(kShowSamplePlayerLevelMetersRow, 1, self);
    // Follows the three row messages, since the choice depends on the height the first strip has
    // at this moment.
    ChooseStripLayout();
    BroadcastMessage(kSamplePlayerCustomized, 0, self);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        // The deck id written here is what SlotOf reads back when one of these widgets sends a
        // message. Elements that are missing or are not deck components are passed over.
        const auto bind = [slot](CGUIElement* element) {
            if (auto* component = dynamic_cast<CDeckComponent*>(element)) {
                component->mPlayerManager = gSamplePlayerManager;
                component->mDeckId = slot;
                component->mDeckSet = kSamplePlayerDecks;
            }
        };
        bind(SlotElement(kEOverview, slot));
        bind(SlotElement(kELevel, slot));
        bind(SlotElement(kEInfo, slot));
        bind(SlotElement(kEGainKnob, slot));
        if (auto* overview = dynamic_cast<CGUIBufferOverview*>(SlotElement(kEOverview, slot))) overview->SetNeedsRedraw(true);
        if (auto* meter = dynamic_cast<CGUILevelMeter*>(SlotElement(kELevel, slot)))
            meter->SetOwnerLevel(CGUILevelMeter::kSilence);
        if (auto* pitch = dynamic_cast<CGUISlider*>(SlotElement(kEPitchSlider, slot))) {
            // Clearing first leaves a single snap point however often this runs. It lies at the
            // middle of the range: for 0.5 to 1.5 that is the value 1.0.
            pitch->ClearSnapPoints();
            pitch->AddSnapPoint(0.5f, (pitch->GetRangeLow() + pitch->GetRangeHigh()) / 2.0f);
        }
        SetSlotGainKnob(slot);
    }
    // The knob shows the gain the sample player kept from the last session, rather than handing it
    // the knob's layout value: that would lose the stored gain at every start.
    ShowMasterGain(gSamplePlayerManager->GetMasterGain());
    RefreshModeButtons();
    SetNeedsRedraw(true);
    return true;
}

// The knob has two scales. Below zero it is linear in the gain factor, from zero up it is in dB.
// With a range end of 12, -12 gives factor 0, -6 gives 0.5, and +6 is passed on as 6 dB. A range
// end below 1 truncates to 0 or less and sends every value down the dB path, which also avoids
// dividing by zero.
void CGUISamplePlayerManager::SetMasterGainFromKnob() {
    auto* knob = FindAs<CGUIKnob>(kMasterGainKnob);
    if (!knob || !gSamplePlayerManager) return;
    const float v = knob->GetScaledValue();
    // The fraction of the range end is dropped here and in ShowMasterGain alike. Both must use the
    // same figure, or a value set by the knob would come back as a different position.
    const float max = std::trunc(knob->GetRangeHigh());
    if (v < 0.0f && max > 0.0f)
        gSamplePlayerManager->SetMasterGain((max + v) / max);
    else
        gSamplePlayerManager->SetMasterGainDb(v);
}

// The inverse of SetMasterGainFromKnob: with a range end of 12, factor 0.5 shows as -6 and factor
// 2 as about 6.02. The logarithm is taken only for factors of at least 1, so a factor of 0 simply
// gives the lowest position, -12.
void CGUISamplePlayerManager::ShowMasterGain(float factor) {
    auto* knob = FindAs<CGUIKnob>(kMasterGainKnob);
    // This is called on every refresh, so a knob in the user's hand is left alone; otherwise the
    // polled value would pull it back during the drag.
    if (!knob || knob->IsDragging()) return;
    const float max = std::trunc(knob->GetRangeHigh());
    const float value = factor < 1.0f ? max * (factor - 1.0f) : static_cast<float>(20.0 * std::log10(factor));
    if (std::fabs(knob->GetScaledValue() - value) > 1e-4f) knob->SetScaledValue(value);
}

void CGUISamplePlayerManager::SetSlotGainKnob(int32_t slot) {
    auto* knob = dynamic_cast<CGUIKnob*>(SlotElement(kEGainKnob, slot));
    CSamplePlayerComponent* component = SlotComponent(slot);
    if (!knob || !component) return;
    // The floor of 1e-6 keeps the logarithm finite for a gain of 0, which becomes -120 dB and is
    // then clamped to the knob's -1. A gain of 2 is about 6.02 dB and puts the knob at about 0.25.
    const double dB = 20.0 * std::log10(std::max(component->GetIndividualGain(), 1e-6f));
    knob->SetValue(static_cast<float>(std::clamp(dB / kKnobDb, -1.0, 1.0)));
}

// ---- Refresh ----

void CGUISamplePlayerManager::RefreshModeButtons() {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        CSamplePlayerComponent* component = SlotComponent(slot);
        const int32_t mode = component ? component->GetPlayMode() : -1;
        for (size_t i = 0; i < std::size(kModeKinds); ++i) ShowButton(SlotElement(kModeKinds[i], slot), mode == kModes[i]);
    }
}

// Uses the manager without testing it, so it may be called only after Ready has said yes, as
// RefreshPanel does.
void CGUISamplePlayerManager::RefreshMaster() {
    CSamplePlayerManager& manager = *gSamplePlayerManager;
    // With auto gain on, the knob follows the limiter's gain instead of the stored master gain and
    // so moves by itself.
    ShowMasterGain(manager.GetAutoGain() ? manager.GetLimiterGain() : manager.GetMasterGain());
    if (auto* pan = FindAs<CGUIKnob>(kPanKnob); pan && !pan->IsDragging() && pan->GetScaledValue() != manager.GetPan())
        pan->SetScaledValue(manager.GetPan());
    ShowButton(Find(kMasterMute), manager.GetMute());
    RefreshModeButtons();
    for (int32_t bank = 0; bank < 4; ++bank) ShowButton(Find(kBankButtons[bank]), bank == manager.GetSelectedBank());
}

// The first slot's strip and rows decide for all the slots, because the split is announced with
// one message per row type.
void CGUISamplePlayerManager::RefreshCompactRows() {
    CGUIElement* strip = SlotElement(kESlot, 0);
    if (!strip) return;
    const int32_t w = strip->GetRect().right - strip->GetRect().left;
    // Compares the strip's width with the width the row asks for. With 200 needed and a margin of
    // 20, a joined row splits at 199, stays split up to 219 and joins again at 220. The flag is
    // passed by reference, so each row type remembers its own state between refreshes.
    const auto follow = [&](CGUIElement* row, bool& split, int32_t margin, int32_t message) {
        if (!row) return;
        const int32_t needed = row->GetLayoutWidth();
        // Once split, a row joins again only with room to spare, so that it does not flicker.
        const bool shouldSplit = split ? w < needed + margin : w < needed;
        if (shouldSplit == split) return;
        split = shouldSplit;
        BroadcastMessage(message, split ? 1 : 0, Arg(this));
        // Splitting or joining a row can change the strip's height, on which the choice of layout
        // depends.
        ChooseStripLayout();
    };
    follow(SlotElement(kEPitchRow, 0), mPitchSplit, kPitchRowMargin, kSplitTQ7PitchControls);
    follow(SlotElement(kEPlayFromRow, 0), mPlayFromSplit, kPlayFromRowMargin, kSplitTQ7PlayFromControls);
}

void CGUISamplePlayerManager::RefreshPlayFromDisplays() {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        auto* display = dynamic_cast<CGUIMessageBox*>(SlotElement(kEPlayFromDisplay, slot));
        CSamplePlayerComponent* component = SlotComponent(slot);
        if (!display || !component) continue;
        const std::u16string name = PlayFromName(component->GetPlayFromCue(), component->GetPlayFromLoop());
        // This runs twice in each refresh, so the text is set only when it differs.
        if (display->GetText() != name) display->SetText(name.c_str());
    }
}

// Pushes one slot's state into its widgets. The manager is used unchecked further down, so
// RefreshPanel's Ready test has to come first.
void CGUISamplePlayerManager::RefreshSlot(int32_t slot) {
    CSamplePlayerComponent* component = SlotComponent(slot);
    if (!component) return;
    const bool playing = gSamplePlayerManager->IsSlotPlaying(slot);
    ShowButton(SlotElement(kEPlay, slot), playing);
    if (auto* info = dynamic_cast<CGUIInfoDisplay*>(SlotElement(kEInfo, slot))) {
        info->SetEdgeImage(playing ? mEjectPlaying.get() : mEject.get());
        if (playing)
            info->SetHighlightBytes(kPlayingHighlight[0], kPlayingHighlight[1], kPlayingHighlight[2]);
        else
            info->SetHighlightBytes(0, 0, 0);
    }
    // A bend and a nudge share one button per direction, which is lit while either is active.
    ShowButton(SlotElement(kEPitchMinus, slot), component->IsBending(false) || component->IsNudging(false));
    ShowButton(SlotElement(kEPitchPlus, slot), component->IsBending(true) || component->IsNudging(true));
    ShowButton(SlotElement(kEKeylock, slot), component->GetKeyLock());
    // The slider is left alone while it is dragged, and differences up to 1e-4 are ignored, so
    // rounding between float and double does not set it again on every pass.
    if (auto* level = dynamic_cast<CGUISlider*>(SlotElement(kELevelSlider, slot));
        level && !level->IsDragging() && std::fabs(level->GetScaledValue() - component->GetLevel()) > 1e-4)
        level->SetScaledValue(static_cast<float>(component->GetLevel()));
    if (auto* meter = dynamic_cast<CGUILevelMeter*>(SlotElement(kELevel, slot))) {
        if (!playing || !component->GetDecoder()) {
            meter->SetOwnerLevel(CGUILevelMeter::kSilence);
        } else {
            const float peak = component->ReadPeak();
            // kPeakReset stands for no new reading, in which case the meter keeps the level it was
            // last given.
            if (peak != CTurntableDecoder::kPeakReset) meter->SetOwnerLevel(peak);
        }
    }
    CBufferReader* reader = component->GetReader();
    if (auto* buffer = dynamic_cast<CGUIProgressBar*>(SlotElement(kEBufferMeter, slot))) {
        CScratchDynBuffer* read = component->GetBuffer();
        // No reader shows an empty bar. A reader without a read-ahead buffer shows a full one, and
        // otherwise the buffer's level is limited to 0 to 1.
        buffer->SetProgress(!reader ? 0.0f : read ? std::clamp(read->GetReadAheadLevel(), 0.0f, 1.0f) : 1.0f);
    }
    if (auto* progress = dynamic_cast<CGUIProgressBar*>(SlotElement(kEProgressBar, slot))) {
        float fraction = 0.0f;
        CSongInfo* song = component->GetSong();
        if (reader && song && song->mSampleRate > 0) {
            // Progress runs from the first cue to the end of the song, in milliseconds, and a
            // negative cue position counts as 0. With the cue at 2000, a length of 10000 and frame
            // 264600 at 44100 Hz, the position is 6000 and the bar shows 4000 / 8000 = 0.5.
            const double start = std::max(0, component->CuePosition(0));
            const double length = song->GetLengthMs();
            const double position = reader->GetPlayPosition() * 1000.0 / song->mSampleRate;
            // When the song is no longer than the cue's position, the bar stays at 0 and nothing
            // is divided by zero.
            if (length > start) fraction = static_cast<float>((position - start) / (length - start));
        }
        // Playing before the first cue gives a negative fraction, which shows as 0.
        progress->SetProgress(std::clamp(fraction, 0.0f, 1.0f));
    }
    ShowButton(SlotElement(kEMute, slot), component->GetMute());
    ShowButton(SlotElement(kELoop, slot), component->GetLoopMode());
    for (int32_t cue = 0; cue < kCues; ++cue)
        ShowButton(SlotElement(kEStartFromCue1 + cue, slot), component->GetPlayFromCue() == cue);
}

// The Ready test guards all the calls below, which use the sample player's manager directly.
void CGUISamplePlayerManager::RefreshPanel() {
    if (!Ready()) return;
    RefreshMaster();
    RefreshCompactRows();
    RefreshPlayFromDisplays();
    for (int32_t slot = 0; slot < kSlots; ++slot) RefreshSlot(slot);
    // A row split or joined above may have moved the displays.
    RefreshCompactRows();
    RefreshPlayFromDisplays();
}

void CGUISamplePlayerManager::ChooseStripLayout() {
    CGUIElement* strip = SlotElement(kESlot, 0);
    if (!strip) return;
    const int32_t h = strip->GetRect().bottom - strip->GetRect().top;
    // A strip up to 75 pixels high gets the horizontal layout, 76 to 130 the second vertical one,
    // and 131 or more the full vertical one.
    const int32_t layout = h < 76    ? kSamplePlayerMainStripHorizontalLayout1
                           : h < 131 ? kSamplePlayerMainStripVerticalLayout2
                                     : kSamplePlayerMainStripVerticalLayout;
    auto* master = FindAs<CGUILayoutContainer>(kMasterStrip);
    // The master strip's current page tells whether the layout is already in use, which saves a
    // broadcast. If there is no master strip, the message goes out on every call.
    if (master && master->GetPageMessage() == layout) return;
    BroadcastMessage(layout, 1, Arg(this));
}

// Must be called with the draw target open, as Run does. The window is drawn first and the
// dividers go on top of it; in the other order it would paint over them.
void CGUISamplePlayerManager::LayoutWindow() {
    CGUIElement* window = Find(kWindowName);
    if (!window || !window->IsAttached() || !window->IsVisible()) return;
    window->Draw();
    const CBigRect area = window->GetRect();
    uint8_t rgb[3];
    ColorToRgbBytes(GetThemeColor(kRGBDividerColor), rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        CGUIElement* strip = SlotElement(kESlot, slot);
        if (!strip || !strip->IsVisible()) continue;
        const CBigRect r = strip->GetRect();
        // The line goes one pixel below the strip's bottom edge. A strip that ends at the window's
        // bottom gets none: with the window's bottom at 400, a strip bottom of 399 is skipped.
        if (r.bottom + 1 >= area.bottom) continue;
        MoveDrawPosition(area.left, r.bottom + 1);
        DrawLineTo(area.right, r.bottom + 1);
    }
    auto* master = FindAs<CGUILayoutContainer>(kMasterStrip);
    // Without a master strip, or with the horizontal layout, no list of names is chosen and only
    // the lines between the slots are drawn.
    const int32_t layout = master ? master->GetPageMessage() : kUnknown;
    const std::u16string_view* names = layout == kSamplePlayerMainStripVerticalLayout    ? kVerticalDividers
                                       : layout == kSamplePlayerMainStripVerticalLayout2 ? kVertical2Dividers
                                                                                         : nullptr;
    if (names) {
        // Stops before the last name, since a line belongs between two neighbours: the first two
        // containers get one below them and the third does not.
        for (int32_t i = 0; i + 1 < 3; ++i) {
            CGUIElement* upper = Find(names[i]);
            if (!upper || !upper->IsVisible()) continue;
            const CBigRect r = upper->GetRect();
            MoveDrawPosition(r.left, r.bottom + 2);
            DrawLineTo(r.right, r.bottom + 2);
        }
    }
    AddDirtyRect(area);
}

// ---- Messages ----

void CGUISamplePlayerManager::EjectIfOnEdge(intptr_t point, intptr_t element) {
    // The low 16 bits hold x as a signed number, so 0xFFFB is -5 and not 65531.
    const int32_t x = static_cast<int16_t>(static_cast<uint32_t>(point) & 0xFFFF);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        CGUIElement* info = SlotElement(kEInfo, slot);
        if (!info || Arg(info) != element) continue;
        // Only the last kEjectZone pixels count, without the right edge itself. With a right edge
        // of 300 and a zone of 20, that is x from 280 to 299.
        if (x < info->GetRect().right - kEjectZone || x >= info->GetRect().right) return;
        // Loading null empties the slot. The play button is switched off at once instead of
        // waiting for the next refresh.
        gSamplePlayerManager->LoadSlot(nullptr, slot);
        ShowButton(SlotElement(kEPlay, slot), false);
        return;
    }
}

// For most ids q is the widget that sent the message, and the slot is taken from it. The handlers
// change the sample player, and the next refresh brings the widgets into line; only a few also
// update a widget directly.
bool CGUISamplePlayerManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (!Ready()) return false;
    CSamplePlayerManager& manager = *gSamplePlayerManager;
    // Done before the id is looked at, so q has to be 0 or a live CGUIElement for every id in
    // kMessages.
    const int32_t slot = SlotOf(q);
    CSamplePlayerComponent* component = manager.GetSlot(slot);
    // The range tests need the five cue ids to be consecutive; the distance from the first one is
    // the cue index, counting from 0.
    if (id >= kSamplePlayer1Cue && id <= kSamplePlayer5Cue) {
        if (component) component->PreviewCue(id - kSamplePlayer1Cue, ButtonOn(q));
        return true;
    }
    if (id >= kSamplePlayer1CueStartFrom && id <= kSamplePlayer5CueStartFrom) {
        if (component) component->SetPlayFromCue(id - kSamplePlayer1CueStartFrom);
        return true;
    }
    // The bank ids are left alone here; RefreshMaster lights the button of whichever bank the
    // manager reports as selected.
    if (id >= kSamplePlayerBankAButton && id <= kSamplePlayerBankDButton) return false;
    switch (id) {
    case kCloseMenu:
        // The null test matters: without it, an absent menu would match a message whose p is 0.
        return Find(kCustomizeMenu) != nullptr && p == Arg(Find(kCustomizeMenu));
    case kCGUIButtonDrop:
    case kCGUIInfoDisplayDrop:
        if (CGUIElement* target = reinterpret_cast<CGUIElement*>(q))
            target->OnDragLeave(reinterpret_cast<CGUIDragonDrop*>(p), 0, 0);
        return false;
    case kClickedOnInfoDisplay:
        EjectIfOnEdge(p, q);
        return true;
    case kAutogainTargetMenu:
        if (auto* menu = FindAs<CGUIPopupMenu>(kAutoGainTarget)) {
            // The sixth menu entry, index 5, means no offset, so index 2 gives -3. The offset goes
            // to the gain knobs of all the slots.
            const int32_t offset = menu->GetCheckedIndex() - 5;
            for (int32_t s = 0; s < kSlots; ++s)
                if (auto* knob = dynamic_cast<CGUIKnob*>(SlotElement(kEGainKnob, s))) knob->SetAutoGainTargetOffset(offset);
        }
        return false;
    case kMidi_Load_Song_TQ7:
        if (slot >= 0 && ButtonOn(q)) PostBusMessage(kLoadSelectedSongToSampler, slot, Arg(this));
        return false;
    case kPlaySamplePlayer: {
        if (slot < 0) return true;
        auto* button = dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(q));
        // Either bit 0x2000 of p or a button held down makes this a press; anything else is handed
        // on as a release. With bit 0x800 set as well, a press goes to PlayOrStop instead of
        // TriggerSlot.
        const bool press = (p & 0x2000) != 0 || (button && button->IsPressed());
        if (!press)
            manager.TriggerSlot(false, slot);
        else if (p & 0x800)
            component->PlayOrStop(true);
        else
            manager.TriggerSlot(true, slot);
        // The button shows whether the slot is really playing after the call, which need not match
        // the click.
        if (button) button->SetOn(manager.IsSlotPlaying(slot));
        return true;
    }
    case kStopSamplePlayer:
        if (component && ButtonOn(q)) {
            component->PlayOrStop(true);
            // The stop button is switched off again right away, so it works as a push button and
            // the next click finds it off.
            ShowButton(reinterpret_cast<CGUIElement*>(q), false);
        }
        return true;
    case kSamplePlayerGain:
        SetMasterGainFromKnob();
        return true;
    case kSamplePlayerPan:
        if (auto* knob = dynamic_cast<CGUIKnob*>(reinterpret_cast<CGUIElement*>(q))) manager.SetPan(knob->GetScaledValue());
        return true;
    case kSamplePlayerIndividualGain:
        // The setter takes dB, so a knob value of 0.25 is passed on as 6. SetSlotGainKnob does the
        // reverse, starting from the gain factor.
        if (auto* knob = dynamic_cast<CGUIKnob*>(reinterpret_cast<CGUIElement*>(q)); knob && component)
            component->SetIndividualGain(knob->GetValue() * kKnobDb);
        return true;
    case kSamplePlayerAutoGain: {
        const bool on = ButtonOn(q);
        manager.SetAutoGain(on);
        // Puts the knob back from the limiter's gain to the stored master gain without waiting for
        // the next refresh.
        if (!on) ShowMasterGain(manager.GetMasterGain());
        return true;
    }
    case kSamplePlayerTriggerMode:
    case kSamplePlayerHoldMode:
    case kSamplePlayerStartStopMode:
    case kSamplePlayerSyncMode: {
        const int32_t mode = id == kSamplePlayerTriggerMode ? CSamplePlayerComponent::kOneShot
                             : id == kSamplePlayerHoldMode  ? CSamplePlayerComponent::kMomentary
                             : id == kSamplePlayerStartStopMode ? CSamplePlayerComponent::kToggle
                                                                : CSamplePlayerComponent::kSync;
        if (component) component->SetPlayMode(mode);
        // Run at once so that the button of the previous mode goes dark together with the click.
        RefreshModeButtons();
        return true;
    }
    case kSamplePlayerLoopMode:
        if (component) component->SetLoopMode(ButtonOn(q));
        return true;
    case kSamplePlayerPitchSlider:
        // The slider's direction is reversed within its range: from 0.5 to 1.5, a value of 1.2 is
        // sent as 0.8. The middle maps to itself, so the snap point still gives the centre pitch.
        if (auto* slider = dynamic_cast<CGUISlider*>(reinterpret_cast<CGUIElement*>(q)); slider && component)
            component->SetSlotPitch(slider->GetRangeHigh() + slider->GetRangeLow() - slider->GetScaledValue());
        return true;
    case kSamplePlayerPitchMinus:
    case kSamplePlayerPitchPlus: {
        const bool up = id == kSamplePlayerPitchPlus;
        // Each message flips the bend in that direction, going by the component's state and not
        // the button's, so one message starts it and the next one ends it.
        if (component) component->SetBend(!component->IsBending(up), up);
        return true;
    }
    case kSamplePlayerPitchNudgeDown:
    case kSamplePlayerPitchNudgeUp: {
        const bool up = id == kSamplePlayerPitchNudgeUp;
        if (component) component->SetNudge(!component->IsNudging(up), up);
        return true;
    }
    case kSamplePlayerKeyLock:
        // Flips the component's own state, unlike loop mode above, which copies the button's.
        if (component) component->SetKeyLock(!component->GetKeyLock());
        return true;
    case kSamplePlayerLevelSlider:
        if (auto* slider = dynamic_cast<CGUISlider*>(reinterpret_cast<CGUIElement*>(q)); slider && component)
            component->SetLevel(slider->GetScaledValue());
        return true;
    case kSamplePlayerPlayFromPrev:
    case kSamplePlayerPlayFromNext:
        // Steps only when the button is on, so the message for its release does not move a second
        // time.
        if (component && ButtonOn(q)) {
            if (id == kSamplePlayerPlayFromPrev)
                component->PlayFromPrevious();
            else
                component->PlayFromNext();
        }
        return true;
    case kSamplePlayerMasterMute:
        manager.SetMute(ButtonOn(q));
        return true;
    case kSamplePlayerMasterMuteMomentary:
        // Flips the mute on every message, where the case above copies the state of the button.
        manager.SetMute(!manager.GetMute());
        return true;
    case kSamplePlayerMute:
        if (component && component->GetMute() != ButtonOn(q)) component->SetMute(ButtonOn(q));
        return true;
    case kSamplePlayerMuteMomentary:
        if (component) component->SetMute(!component->GetMute());
        return true;
    case kSamplePlayerOutputSelectMaster:
        if (component) component->ToggleRoutedToMaster();
        return false;
    case kChangedSongOnSamplePlayer:
        // Here p is the slot number itself and no widget is involved. A number out of range finds
        // no knob and does nothing.
        SetSlotGainKnob(static_cast<int32_t>(p));
        return true;
    case kResetSamplerGainKnob:
        // The knob's value 0 stands for 0 dB, its centre.
        if (auto* knob = dynamic_cast<CGUIKnob*>(SlotElement(kEGainKnob, static_cast<int32_t>(p)))) knob->SetValue(0.0f);
        return true;
    default:
        return false;
    }
}
