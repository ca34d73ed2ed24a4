/*
 * Keeps the view state that depends on the connected controller: which decks are active, the
 * performance mode and other layout options, and the waveform view. User input and connection
 * messages change this state, and GetOutputValue reports it back to the outputs. Mode changes pass
 * through SetLayoutOption, which checks the value, stores it and then has ApplyPerformanceMode
 * adjust fonts, pads and waveform displays. A change counter accompanies the layout and waveform
 * values. The view chosen last is saved as a setting and applied again at the next connection.
 */
#include "control/UserIOConnectionControl.h"

#include "MessageIds.h"
#include "control/LayerPartnerDeck.h"
#include "controllers/ControllerTable.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "gui/CanvasText.h"
#include "platform/GdiFont.h"
#include "gui/ColorManager.h"
#include "gui/ControllerLayouts.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUISyncControl.h"
#include "online/Analytics.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// The constructor attaches and the destructor detaches with these same lists, so an id added here
// is covered at both ends.
constexpr int32_t kInputs[] = {kDeckActive,        kViewWaveforms, kToggleLayoutOptions,
                               kToggleLibraryMode, kLayoutOptions, kColorProfile};
constexpr int32_t kOutputs[] = {kDeckActive,    kDeckConnected, kDeckCount,          kDeckSlot,     kViewWaveforms,
                                kViewBeatgrid, kLayoutOptions, kToggleLayoutOptions, kColorProfile};
constexpr int32_t kBusMessages[] = {kConnectedMode, kDisconnectedMode, kWidgetsOpen};

constexpr std::u16string_view kPadNames[] = {u"Pad A", u"Pad B", u"Pad C", u"Pad D"};
constexpr int32_t kTitleFont = 5;
// The controller whose external deck goes when it disconnects.
constexpr int32_t kExternalDeckVendor = 0x0582;
constexpr int32_t kExternalDeckProduct = 0x0205;

// The deck shown in each of the four deck slots of the controllers whose layouts order them so.
constexpr int32_t kAHDXSlots[] = {0, 3, 1, 2};
constexpr int32_t kNS6Slots[] = {0, 3, 2, 1};

// The usage figures are reported through this one place: a screen view when `screen` is given, else
// one event. The client keeps nothing until the DJ has turned the figures on.
void SendAnalyticsReport(const std::u16string* screen, std::u16string_view category, std::u16string_view action,
                         std::u16string_view label) {
    if (screen)
        SendAnalyticsView(Utf8FromWide(*screen));
    else
        SendAnalyticsEvent(Utf8FromWide(category), Utf8FromWide(action), Utf8FromWide(label));
}

}  // namespace

CUserIOConnectionControl::CUserIOConnectionControl(CDeckManager* manager) {
    uint32_t stored = 0;
    // The saved view is only remembered here; it is applied when kConnectedMode arrives. If the
    // setting cannot be read, the member keeps its initial value.
    if (ReadSettingDword(kSettingDeckView, stored)) mStoredDeckView = static_cast<int32_t>(stored);
    // Must be set before attaching, because the hub makes one output binding per property when a
    // controller is registered.
    mPropertyCount = kLayoutOptionCount;
    AttachUserIOControl(*this, *this, manager, -1, kDefaultDecks, kInputs, kOutputs);
    for (int32_t id : kBusMessages) SubscribeInternalMessage(id, this);
}

CUserIOConnectionControl::~CUserIOConnectionControl() {
    // The subscriptions hold a pointer to this object, so they are removed before it goes away.
    for (int32_t id : kBusMessages) UnsubscribeInternalMessage(id, this);
    DetachUserIOControl(*this, *this, kInputs, kOutputs);
    SendAnalyticsReport(nullptr, u"4 Decks", u"Deck 3 or 4 Used in Session", GetDecksThreeOrFourUsedLabel());
}

int32_t CUserIOConnectionControl::GetLayoutOption(int32_t index) const {
    return index >= 0 && index < kLayoutOptionCount ? mLayoutOptions[index] : 0;
}

bool CUserIOConnectionControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    // A negative property counts as 0, as it does in the hub's store of last values.
    const int32_t property = message->userio_property > 0 ? message->userio_property : 0;
    switch (id) {
        case kDeckActive:
            if (!message->GetBool()) return false;
            OnDeckActive(message->deck_id, *message);
            return true;
        case kViewWaveforms:
            if (!message->GetBool()) return false;
            // The view steps 0, 1, 2 and back to 0. While beat grids are disabled, view 2 is
            // skipped and the steps are 0, 1, 0.
            mWaveformView = (mWaveformView + 1) % 3;
            // The beat-grid view needs the grids.
            if (mWaveformView == 2 && !gBeatGridsEnabled.load()) mWaveformView = 0;
            // The counter is raised after the view has changed, so whoever sees the new count also
            // sees the new view.
            mOptionChanges.fetch_add(1, std::memory_order_release);
            return true;
        case kToggleLayoutOptions:
            if (message->GetBool() && property < kLayoutOptionCount)
                SetLayoutOption(property, (mLayoutOptions[property] + 1) % kLayoutOptionCount);
            return false;
        case kToggleLibraryMode:
            // mLastView is never the library view, so toggling out of the library returns to the
            // performance view used before it.
            SetLayoutOption(0, mLayoutOptions[0] == kLibraryView ? mLastView : kLibraryView);
            return false;
        case kLayoutOptions:
            SetLayoutOption(property, message->GetInt());
            return true;
        case kColorProfile:
            SetColorProfile(message->GetInt());
            return true;
        default:
            return false;
    }
}

// An absolute message makes the deck active; any other toggles it. A partner deck always takes the
// opposite state, so exactly one deck of a layered pair is active afterwards: if deck 2 becomes
// active, its partner becomes inactive.
void CUserIOConnectionControl::OnDeckActive(int32_t deck, const UserIO_MessageData& message) {
    if (deck < 0 || deck >= 4) return;
    mDeckActive[deck] = message.set_absolute ? true : !mDeckActive[deck];
    const int32_t partner = GetLayerPartnerDeck(deck);
    if (partner >= 0) mDeckActive[partner] = !mDeckActive[deck];
    // This flag is not reset here: it records use over the whole session for the report in the
    // destructor.
    if (mDeckActive[2] || mDeckActive[3]) mDecksThreeOrFourUsed = true;
    PublishSideFlags();
    UpdateTempoGraph();
}

// Stores 0 for a side that shows its second deck and 1 for its first. If both decks of a side are
// active, or neither is, the result is 1.
void CUserIOConnectionControl::PublishSideFlags() {
    if (!mDeckManager) return;
    // A side shows deck C (D) only while that deck is active and deck A (B) is not.
    for (int32_t side = 0; side < 2; ++side)
        mDeckManager->mSideFlags[side].store(mDeckActive[side + 2] && !mDeckActive[side] ? 0 : 1);
}

void CUserIOConnectionControl::UpdateTempoGraph() {
    if (!gLayoutManager || !mDeckManager) return;
    auto* graph = dynamic_cast<CGUISyncControl*>(gLayoutManager->FindElement(u"BPM Graph"));
    if (!graph) return;
    int32_t left = 0, right = 1;
    // A two-deck device always compares decks 0 and 1. Otherwise each side follows its first
    // deck's flag alone: an inactive deck 0 puts deck 2 on the graph, whether or not deck 2 is
    // active.
    if (GetConnectedDeviceDeckCount() != 2) {
        left = mDeckActive[0] ? 0 : 2;
        right = mDeckActive[1] ? 1 : 3;
    }
    graph->SetDecks(mDeckManager->GetDecoder(left), mDeckManager->GetDecoder(right));
}

// The single place that changes a layout option. Invalid values fall back to a default instead of
// being refused; only a bad index or open widgets leave the option unchanged.
void CUserIOConnectionControl::SetLayoutOption(int32_t index, int32_t value) {
    if (index < 0 || index >= kLayoutOptionCount) return;
    // With widgets open, a request for the horizontal mode ends here with a status text, before
    // anything is stored or saved.
    if (index == 0 && mWidgetsOpen && value == kHorizontal) {
        PostStatusText(u"You need to close some widgets to change to this performance mode", false,
                       static_cast<float>(kWidgetsMessageMs), 0.0f);
        return;
    }
    if (index == 0) {
        if (value < kHorizontal || value > kLibraryView) value = kHorizontal;
        // Four-deck vertical needs a device with at least four decks; on a smaller one, including
        // a saved view restored at connection, it becomes horizontal.
        if (value == kFourDeckVertical && GetConnectedDeviceDeckCount() < 4) value = kHorizontal;
    } else if (index == 1 && (value < 0 || value > 1)) {
        value = 0;
    }
    // Read before the overwrite, because ApplyPerformanceMode must know whether the four-deck mode
    // is being entered or was already on.
    const int32_t previous = mLayoutOptions[index];
    mLayoutOptions[index] = value;
    mOptionChanges.fetch_add(1, std::memory_order_release);
    if (index == 0) {
        // Leaves the library out, so that the library toggle has a view to return to.
        // mStoredDeckView below does take the library, and the next connection restores it.
        if (value != kLibraryView) mLastView = value;
        mStoredDeckView = value;
        ApplyPerformanceMode(previous, value);
    }
    WriteSettingDword(kSettingDeckView, static_cast<uint32_t>(mLayoutOptions[0]));
    ReportView();
}

// Fits title font, pad heights and waveform displays to the mode. The two vertical modes use a
// larger font and taller pads on a two-deck device; the others go back to the base sizes.
void CUserIOConnectionControl::ApplyPerformanceMode(int32_t previous, int32_t mode) {
    const int32_t decks = GetConnectedDeviceDeckCount();
    if (mode == kTwoDeckVertical || mode == kFourDeckVertical) {
        ResizeTitleFont(decks == 2 ? 28 : 24);
        BroadcastMessage(kVerticalWaveformsCenter, 1);
        mPadHeight = decks <= 2 ? 130 : 110;
    } else {
        UpdateBufferDisplays(false, 1);
        ResizeTitleFont(24);
        mPadHeight = 110;
    }
    if (gLayoutManager) {
        // The controllers' sizes assume pads of 110 in Horizontal; the window's layout sizes its pads
        // for its own deck rows, so they keep that size in Horizontal and grow in proportion.
        for (size_t i = 0; i < std::size(kPadNames); ++i) {
            CGUIElement* pad = gLayoutManager->FindElement(kPadNames[i]);
            if (!pad) continue;
            // The layout's own height is captured once, and every later size is computed from it.
            // Scaling the current height instead would make the pads grow with each mode change.
            if (mLayoutPadHeights[i] <= 0) mLayoutPadHeights[i] = pad->mMinHeight > 0 ? pad->mMinHeight : 110;
            // The multiplication comes first because integer 130 / 110 would be 1. A layout height
            // of 120 becomes 120 * 130 / 110 = 141, and with a pad height of 110 it is 120 again.
            pad->mMinHeight = mLayoutPadHeights[i] * mPadHeight / 110;
            pad->NotifyParent(true);
        }
    }
    // The four-deck displays are set up only on entering that mode, not when it is applied again.
    if (mode == kFourDeckVertical && previous != kFourDeckVertical)
        UpdateBufferDisplays(true, 2);
    else if (mode == kHorizontal || mode == kTwoDeckVertical)
        UpdateBufferDisplays(false, 1);
}

// The size is relative: 24 stands for the layout's own font size and larger values add the
// difference. With a captured size of 30, a request for 28 gives 34, while 24 and 22 both give 30.
void CUserIOConnectionControl::ResizeTitleFont(int32_t size) {
    // Captured on the first call only, before ResizeFont changes the font. If the font is not
    // available yet, nothing is stored and a later call tries again.
    if (mLayoutTitleFontSize <= 0) {
        const auto font = GetFont(kTitleFont);
        if (!font) return;
        mLayoutTitleFontSize = font->RequestedHeight() + 4;  // ResizeFont's scale
    }
    ResizeFont(mLayoutTitleFontSize + std::max(0, size - 24), kTitleFont);
}

std::u16string CUserIOConnectionControl::GetAnalyticsScreenName() const {
    static constexpr std::u16string_view kViews[] = {u"Horizontal", u"2 Deck Vertical", u"4 Deck Vertical"};
    const int32_t mode = mLayoutOptions[0];
    // A mode outside the three names gives an empty start, to which an open panel's suffix may
    // still be added.
    std::u16string name(mode >= 0 && mode < 3 ? kViews[mode] : std::u16string_view());
    const int32_t panel = gLayoutManager ? gLayoutManager->GetOpenPanel() : -1;
    if (panel == CGUILayoutManager::kEffectPanel) name += u": Effects Panel";
    if (panel == CGUILayoutManager::kSamplePlayerPanel) name += u": Sampler Player";
    return name;
}

void CUserIOConnectionControl::ReportView() const {
    const std::u16string screen = GetAnalyticsScreenName();
    SendAnalyticsReport(&screen, {}, {}, {});
}

bool CUserIOConnectionControl::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kConnectedMode:
            // The device's row is kept because the global one may already be null when the
            // disconnect is handled.
            mLastRow = gConnectedDeviceRow.load();
            SetLayoutOption(0, mStoredDeckView);
            // Asks GetOutputValue for one forced update. The counter is raised once more after it,
            // so the change is noticed even if SetLayoutOption returned early.
            mConnected = true;
            mOptionChanges.fetch_add(1, std::memory_order_release);
            return false;
        case kDisconnectedMode:
            OnDisconnected();
            return false;
        case kWidgetsOpen:
            OnWidgetsOpen(static_cast<int32_t>(p));
            return false;
        default:
            return false;
    }
}

void CUserIOConnectionControl::OnDisconnected() {
    ResizeTitleFont(22);
    // Back to decks 0 and 1, which makes both side flags 1 when they are published.
    mDeckActive[0] = mDeckActive[1] = true;
    mDeckActive[2] = mDeckActive[3] = false;
    PublishSideFlags();
    const ControllerTableRow* row = gConnectedDeviceRow.load();
    // Falls back to the row remembered at connection, then forgets it, so that a second disconnect
    // cannot act on an old device.
    if (!row) row = mLastRow;
    mLastRow = nullptr;
    if (row && row->usbVendorId == kExternalDeckVendor && row->usbProductId == kExternalDeckProduct)
        SendUserIOMessage(kDisconnectExternalDecks, NewUserIOIntMessage(kDisconnectExternalDecks, kExternalDecks, 0, 0, 0),
                          false);
}

// Only devices with four or more decks react. More than one open widget moves the horizontal and
// four-deck modes to the library view and blocks horizontal; two-deck vertical stays. A count of 1
// or 0 lifts the block but does not restore the former view.
void CUserIOConnectionControl::OnWidgetsOpen(int32_t count) {
    if (GetConnectedDeviceDeckCount() >= 4) {
        if (count > 1) {
            mWidgetsOpen = true;
            if (mLayoutOptions[0] == kHorizontal || mLayoutOptions[0] == kFourDeckVertical)
                SetLayoutOption(0, kLibraryView);
        } else {
            mWidgetsOpen = false;
        }
    }
    ReportView();
}

// Reading kLayoutOptions clears mConnected, so it has a side effect; the other outputs leave this
// object unchanged when read.
bool CUserIOConnectionControl::OutputValueOnlyReads(int32_t id) const { return id != kLayoutOptions; }

// These ids depend on state whose changes raise mOptionChanges. The other outputs also draw on
// values that change without it, such as the active decks or the device's deck count, and so have
// no counter to offer.
const std::atomic<uint32_t>* CUserIOConnectionControl::OutputChangeCount(int32_t id, int32_t) const {
    return id == kLayoutOptions || id == kViewWaveforms || id == kViewBeatgrid ? &mOptionChanges : nullptr;
}

// Answers from the caller's scratch message; null means that there is no value for that id and
// property.
UserIO_MessageData* CUserIOConnectionControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                             int32_t property) {
    if (id == kLayoutOptions) {
        if (property < 0 || property >= kLayoutOptionCount) return nullptr;
        UserIO_MessageData* value =
            InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, mLayoutOptions[property], property);
        // A new connection shows its mode even where the value did not change.
        if (mConnected) {
            // The flag is used up by the first layout option read after a connection, so later
            // reads are ordinary ones.
            value->force_update = 1;
            mConnected = false;
        }
        return value;
    }
    if (id == kDeckSlot) {
        if (property < 0 || property >= 4) return nullptr;
        // By default slot n shows deck n, and the two special modes replace that from their
        // tables. In the AHDX mode, property 1 gives 1 for deck 3 and 0 for every other deck.
        int32_t shown = property;
        if (LayoutModeIs(kAHDXMode)) shown = kAHDXSlots[property];
        if (LayoutModeIs(kNS6Mode)) shown = kNS6Slots[property];
        return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, deck == shown ? 1 : 0, property);
    }
    // The rest have no properties.
    if (property != 0) return nullptr;
    switch (id) {
        case kDeckActive: return MakeBoolOutput(scratch, id, IsDeckActive(deck), deck);
        // Decks count from 0, so a device with two decks reports decks 0 and 1 as connected and 2
        // and 3 as not.
        case kDeckConnected: return MakeBoolOutput(scratch, id, deck < GetConnectedDeviceDeckCount(), deck);
        case kDeckCount: return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, GetConnectedDeviceDeckCount(), 0);
        case kViewWaveforms: return MakeBoolOutput(scratch, id, mWaveformView != 0, deck);
        case kViewBeatgrid: return MakeBoolOutput(scratch, id, mWaveformView == 1, deck);
        case kToggleLayoutOptions: {
            // The toggle's own state is not kept in this class, so the output mirrors the hub's
            // last message for that deck. Before the first message there is none, and the output
            // is off.
            const auto held = GetUserIOLastValue(kToggleLayoutOptions, deck, kDefaultDecks, 0);
            return MakeBoolOutput(scratch, id, held && held->GetBool(), deck);
        }
        case kColorProfile:
            return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, gColorManager.mCurrentProfile, 0);
        default: return nullptr;
    }
}
