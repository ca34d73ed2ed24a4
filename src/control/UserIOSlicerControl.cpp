/*
 * Maps pad, knob and toggle messages onto the slicer of one deck and reads the lamp values back
 * from it. Inputs and outputs both go through Slicer(), which looks the slicer up anew on each
 * call, so no pointer to it is held between calls. The deck is the one given at construction; the
 * deck passed with a poll only labels the answer. Pad and quantization ids are turned into numbers
 * by subtraction, so their order in the id list matters.
 */
#include "control/UserIOSlicerControl.h"

#include "MessageIds.h"
#include "deck/DeckManager.h"
#include "deck/Slicer.h"
#include "deck/TurntableDecoder.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// The code counts on kSlice1 to kSlice8 being eight consecutive ids, and on kSliceQuantization3,
// 6, 12 and 24 being four consecutive ones.
constexpr int32_t kSlicerIds[] = {kSlice1,
                                  kSlice1 + 1,
                                  kSlice1 + 2,
                                  kSlice1 + 3,
                                  kSlice1 + 4,
                                  kSlice1 + 5,
                                  kSlice1 + 6,
                                  kSlice8,
                                  kSliceQuantization,
                                  kSliceQuantization3,
                                  kSliceQuantization6,
                                  kSliceQuantization12,
                                  kSliceQuantization24,
                                  kSliceDomainSize,
                                  kSlicerToggleLooped,
                                  kSlicerToggleFollow};
// The looped and follow toggles are inputs only and have no output value.
constexpr int32_t kSlicerOutputIds[] = {kSlice1,
                                        kSlice1 + 1,
                                        kSlice1 + 2,
                                        kSlice1 + 3,
                                        kSlice1 + 4,
                                        kSlice1 + 5,
                                        kSlice1 + 6,
                                        kSlice8,
                                        kSliceQuantization,
                                        kSliceQuantization3,
                                        kSliceQuantization6,
                                        kSliceQuantization12,
                                        kSliceQuantization24,
                                        kSliceDomainSize};

}  // namespace

CUserIOSlicerControl::CUserIOSlicerControl(int32_t deck, CDeckManager* manager) : mDeck(deck), mManager(manager) {
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kSlicerIds, kSlicerOutputIds);
}

CUserIOSlicerControl::~CUserIOSlicerControl() {
    DetachUserIOControl(*this, *this, kSlicerIds, kSlicerOutputIds);
}

int32_t CUserIOSlicerControl::QuantizationOf(float v) {
    // The limits lie midway between the values the output reports, 0.125, 0.25, 0.5 and 1, so a
    // reported value sent back in picks the same setting.
    if (v < 0.1875f) return 3;
    if (v < 0.375f) return 6;
    if (v < 0.75f) return 12;
    return 24;
}

int32_t CUserIOSlicerControl::SliceCountOf(float v) {
    // The added 0.5 makes the cast round to the nearest power: v = 0 gives 1.5, cut to 1, so 2
    // slices; 0.5 gives 4.5, so 16; 1 gives 7.5, so 128. The clamp keeps the shift in range for
    // values outside 0..1.
    const int32_t power = std::clamp(static_cast<int32_t>(v * 6.0f + 1.0f + 0.5f), 1, 7);
    return 1 << power;
}

CSlicer* CUserIOSlicerControl::Slicer() {
    // Null without a manager or a decoder; both callers then give up before touching anything.
    CTurntableDecoder* engine = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    return engine ? &engine->GetSlicer() : nullptr;
}

bool CUserIOSlicerControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    CSlicer* slicer = Slicer();
    if (!message || !slicer) return false;
    if (id >= kSlice1 && id <= kSlice8) {
        // With 4 slices the sixth pad has index 5 and holds slice 5 % 4 = 1.
        if (message->GetBool())
            slicer->Hold((id - kSlice1) % slicer->GetSliceCount());
        else
            slicer->Release();
        return false;
    }
    switch (id) {
        case kSliceQuantization:
            slicer->SetRepeatLength(QuantizationOf(message->GetValue()));
            return false;
        case kSliceQuantization3:
        case kSliceQuantization6:
        case kSliceQuantization12:
        case kSliceQuantization24:
            // The id's distance from the first one is the shift: 3 << 0 is 3, 3 << 1 is 6, 3 << 2
            // is 12 and 3 << 3 is 24.
            if (message->GetBool()) slicer->SetRepeatLength(3 << (id - kSliceQuantization3));
            return false;
        case kSliceDomainSize:
            // A knob sends many values that round to the same count; only a real change reaches
            // the slicer.
            if (const int32_t count = SliceCountOf(message->GetValue()); count != slicer->GetSliceCount())
                slicer->SetSliceCount(count);
            return false;
        case kSlicerToggleLooped:
            if (message->GetBool()) slicer->ToggleLooped();
            return false;
        case kSlicerToggleFollow:
            if (message->GetBool()) slicer->ToggleFollow();
            return false;
        default:
            return false;
    }
}

UserIO_MessageData* CUserIOSlicerControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                         int32_t) {
    CSlicer* slicer = Slicer();
    if (!slicer) return nullptr;
    // No modulo here: with 4 slices only the first four pads can light, and with 16 the slices
    // from index 8 on light none.
    if (id >= kSlice1 && id <= kSlice8) return MakeBoolOutput(scratch, id, slicer->GetPlayingSlice() == id - kSlice1, deck);
    switch (id) {
        case kSliceQuantization:
            return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, slicer->GetRepeatLength() / 24.0f, 0);
        case kSliceQuantization3:
        case kSliceQuantization6:
        case kSliceQuantization12:
        case kSliceQuantization24:
            return MakeBoolOutput(
                scratch, id, slicer->IsSlicing() && slicer->GetRepeatLength() == (3 << (id - kSliceQuantization3)), deck);
        case kSliceDomainSize:
            // Reports the count itself, such as 16, not the 0..1 knob value the input takes.
            return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, static_cast<float>(slicer->GetSliceCount()), 0);
        default:
            return nullptr;
    }
}
