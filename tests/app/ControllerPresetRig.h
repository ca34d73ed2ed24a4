// A supported controller plugged into the whole program as a DJ plugs it in: its ports found under
// its own name and USB ids on the in-memory MIDI ports, its audio device on the in-memory devices,
// its built-in preset loaded by the program itself. A model's case is written from the model's MIDI
// implementation: the bytes each physical control sends, the UserIO message each must reach, the
// main controls acted out on decks with songs, and the lamps that must answer on its output port.
//
// One parameterised test (ControllerPresetsTest.cpp) runs every case; each group of models
// instantiates it in a file of its own:
//   INSTANTIATE_TEST_SUITE_P(Numark, ControllerPreset, ::testing::Values(kMixTrackPlatinum), presetrig::ModelName);
#pragma once

#include "MessageIds.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace presetrig {

using Bytes = std::vector<uint8_t>;
inline constexpr int32_t kAnyValue = INT32_MIN;

// One physical control and the UserIO message it must reach.
struct Reach {
    std::string what;         // "play A", "shift + pad 1 B"
    std::vector<Bytes> send;  // in order; a shifted control: the shift press, the control, the shift release
    int32_t id = 0;           // the UserIO id
    int32_t deck = 0;
    int32_t deckSet = kDefaultDecks;
    int32_t property = 0;
    int32_t value = kAnyValue;  // the integer value of the first message that reaches (id, deck, set, property)
};

// A lamp: what the DJ does, and a message that must come back on the output port after it. Before
// the first lamp decks A and B each hold a short tone, paused at its start; the steps run in order
// and each leaves its state for the next.
struct Lamp {
    std::string what;
    std::vector<Bytes> send;  // from the model; empty when the state is there already
    Bytes expect;
};

struct Model {
    std::u16string device;       // the row's device name
    std::vector<Reach> reaches;  // every mapped control
    // The main controls, acted out on the program with a tone on decks A and B:
    std::vector<Bytes> playA;  // deck A's play button pressed and let go: deck A plays
    Bytes playLampA;           // and this comes back on the output port
    std::vector<Bytes> crossfaderLeft, crossfaderRight;  // the crossfader fully to either side
    // The jog wheel of deck A on the paused deck: touched (empty for a wheel without a touch
    // sensor), the turn sent ten times over, let go: the platter moves the deck on by more than
    // 50 ms and leaves it paused.
    std::vector<Bytes> jogTouchA, jogTurnA, jogReleaseA;
    std::vector<Bytes> libraryDown;  // the library knob turned down a few steps: the selection moves down
    // A pad of deck A in the mode the model starts in, pressed and let go: it stores hot cue
    // `padSlot` on deck A, or, when padIsSampler, plays sample slot `padSlot`.
    std::vector<Bytes> padA;
    bool padIsSampler = false;
    int32_t padSlot = 0;
    std::vector<Lamp> lamps;
};

// The test's name for a model: its device name's letters and digits.
inline std::string ModelName(const ::testing::TestParamInfo<Model>& info) {
    std::string name;
    for (char16_t c : info.param.device)
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) name += static_cast<char>(c);
    return name;
}

inline void PrintTo(const Model& model, std::ostream* out) {
    *out << std::string(model.device.begin(), model.device.end());
}

}  // namespace presetrig

class ControllerPreset : public ::testing::TestWithParam<presetrig::Model> {};
