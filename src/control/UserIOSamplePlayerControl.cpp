/*
 * Turns sample player messages into calls on the manager or on one slot, and answers the hub's
 * polls by reading the same objects back. No playback or routing state is kept here: a press
 * changes the manager or the slot's component, and a lamp follows at the next poll. A message's
 * deck_id is the slot, and its property is the output position for the select ids.
 */
#include "control/UserIOSamplePlayerControl.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "deck/ControlValue.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"

#include <algorithm>

namespace {

constexpr int32_t kInputIds[] = {kSamplePlayerOutputSelect,       kSamplePlayerSlotOutputSelect,
                                 kSamplePlayerSlotMasterOutput,   kSamplePlayerOutputGainRelative,
                                 kSamplePlayerOutputGainAbsolute, kNewSamplePlayerPlay,
                                 kEjectSlotSamplePlayer};
constexpr int32_t kOutputIds[] = {kSamplePlayerOutputSelect, kSamplePlayerSlotOutputSelect,
                                  kSamplePlayerSlotMasterOutput, kSamplePlayerPlaying,
                                  kPioneerSamplePlayerPlaying, kSamplePlayerSampleLoaded};

// The value 0..1 of an absolute control, integer or float.
double Normalized(const UserIO_MessageData& message) {
    return message.value_type == kUserIOIntValue ? message.GetNormalizedValue() : message.GetValue();
}

}  // namespace

CUserIOSamplePlayerControl::CUserIOSamplePlayerControl(CSamplePlayerManager& manager) : mManager(manager) {
    // Set before the attach, so that the six positions are in place when the outputs are
    // registered.
    mPropertyCount = kPositions;
    AttachUserIOControl(*this, *this, nullptr, -1, kSamplePlayerDecks, kInputIds, kOutputIds);
}

CUserIOSamplePlayerControl::~CUserIOSamplePlayerControl() { DetachUserIOControl(*this, *this, kInputIds, kOutputIds); }

bool CUserIOSamplePlayerControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const int32_t slot = message->deck_id;
    const int32_t position = std::max(message->userio_property, 0);
    // May be null, so the slot cases test it; the manager-wide cases do not need it.
    CSamplePlayerComponent* component = mManager.GetSlot(slot);
    switch (id) {
    case kSamplePlayerOutputSelect:
        if (message->GetBool()) mManager.SetOutputSelect(position);
        return true;
    case kSamplePlayerSlotOutputSelect:
        if (message->GetBool() && component) component->SetSlotOutputSelect(position);
        return true;
    case kSamplePlayerSlotMasterOutput:
        if (message->GetBool() && component) component->ToggleRoutedToMaster();
        return true;
    case kSamplePlayerOutputGainRelative: {
        const int32_t range = message->GetRange();
        // Guards the division below: a message without a usable range counts as handled and
        // changes nothing.
        if (range <= 0) return true;
        // A signed step of 16 in a range of 128 is 0.125 of a turn, so 6 dB; from 20 dB the sum of
        // 26 is held to 24.
        const double step = static_cast<double>(GetSignedControlValue(*message)) / range;
        mManager.SetMasterGainDb(std::clamp(mManager.GetMasterGainDb() + step * kGainSpanDb, -kGainSpanDb / 2,
                                            kGainSpanDb / 2));
        return true;
    }
    case kSamplePlayerOutputGainAbsolute: {
        const double v = Normalized(*message);
        // Linear in dB above zero: 0.25 gives -12 dB, 0.5 gives 0 dB and 1 gives 24 dB. The
        // formula would leave zero at -24 dB, so the bottom is sent as kSilenceDb instead.
        mManager.SetMasterGainDb(v <= 0.0 ? kSilenceDb : v * kGainSpanDb - kGainSpanDb / 2);
        return true;
    }
    case kEjectSlotSamplePlayer:
        mManager.LoadSlot(nullptr, slot);
        return true;
    case kNewSamplePlayerPlay:
        // Press and release both go through, unlike the select cases, which act on the press
        // alone.
        mManager.TriggerSlot(message->GetBool(), slot);
        return true;
    default:
        return false;
    }
}

UserIO_MessageData* CUserIOSamplePlayerControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                               int32_t property) {
    CSamplePlayerComponent* component = mManager.GetSlot(deck);
    const auto value = [&](int32_t v) { return InitUserIOIntMessage(scratch, id, kSamplePlayerDecks, deck, v, property); };
    switch (id) {
    case kSamplePlayerOutputSelect:
        return value(mManager.GetOutputSelect() == property ? 1 : 0);
    case kSamplePlayerSlotOutputSelect:
        // A slot playing to the master answers 4 at whichever position is asked, in place of the 0
        // or 1 below.
        if (component && component->IsRoutedToMaster()) return value(kRoutedToMaster);
        return value(component && component->GetOutputSelect() == property ? 1 : 0);
    default:
        break;
    }
    // The rest tell of the slot as a whole: one value, at position 0.
    if (property != 0) return nullptr;
    switch (id) {
    case kSamplePlayerSlotMasterOutput:
        return value(!component || component->IsRoutedToMaster() ? 1 : 0);
    case kSamplePlayerPlaying:
        return value(!component || component->IsPlaying() ? 1 : 0);
    case kPioneerSamplePlayerPlaying:
        // Three states: 0 for an empty slot, 1 for a loaded one at rest, 2 for a playing one.
        if (!component) return value(1);
        return value(component->IsPlaying() ? 2 : component->GetSong() ? 1 : 0);
    case kSamplePlayerSampleLoaded:
        return value(component && component->GetSong() ? 1 : 0);
    default:
        return nullptr;
    }
}
