// The MIDI mapping's costs. A message from the driver through an input manager holding 500 mappings
// of the common kinds (notes pressed and released, 7-bit control changes, relative encoders, knobs
// with a deadzone, pads and reversed), up to the UserIO send, with no receiver behind the hub: goal
// under 2 us. A
// preset of 1000 elements (700 input controls, 300 outputs) read by the input and the output
// manager as a controller's activation reads it: goal under 20 ms (Release).
#include "userio/UserIO.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Eight names, matching the `i % 8` look-ups below; a change in length must change those too.
const char* const kIds[] = {"kPlay", "kCue", "kPause", "kCensor", "kDeckEQLo", "kDeckEQMid", "kDeckEQHi", "kChannelLevel"};

// Input controls over every channel, and the message that reaches each.
struct InputPreset {
    std::string elements;
    // Entry i is the message for the i-th control in `elements`; both are appended together in
    // `add`.
    std::vector<MIDIOutRecord> messages;
};

// Each pass adds exactly one control, so i equals the number made so far and channel and number
// together are unique. For i = 37: channel 5, number 46 + 2 = 48, case 2, a relative encoder sent
// as B5 30 01 for kDeckEQMid on deck 1. Numbers stay within MIDI's 127 up to a count of 1312.
InputPreset MakeInputPreset(int32_t count) {
    InputPreset preset;
    const auto add = [&](const std::string& attributes, std::vector<uint8_t> message) {
        const int32_t i = static_cast<int32_t>(preset.messages.size());
        preset.elements += "<Control userio_event=\"" + std::string(kIds[i % 8]) + "\" deck_id=\"" + std::to_string(i % 4) +
                           "\" " + attributes + "/>";
        preset.messages.push_back(MIDIOutRecord::Of(message.data(), message.size()));
    };
    for (int32_t i = 0; static_cast<int32_t>(preset.messages.size()) < count; ++i) {
        const int32_t channel = i % 16;
        const int32_t number = 46 + i / 16;  // each its own; no 14-bit halves, no parameter numbers
        // The preset text counts channels from 1, the status byte from 0: channel 0 is written as
        // "1" and sent as 0x90 for a note on.
        const std::string on = "channel=\"" + std::to_string(channel + 1) + "\" ";
        // Five kinds against 16 channels share no factor, so over 80 controls each kind meets
        // every channel.
        switch (i % 5) {
            case 0:
                add(on + "event_type=\"Note On\" control=\"" + std::to_string(number) + "\"",
                    {uint8_t(0x90 | channel), uint8_t(number), 127});
                break;
            case 1:
                add(on + "event_type=\"Control Change\" control=\"" + std::to_string(number) + "\" data_type=\"Absolute 7\"",
                    {uint8_t(0xB0 | channel), uint8_t(number), 64});
                break;
            case 2:
                add(on + "event_type=\"Control Change\" control=\"" + std::to_string(number) +
                        "\" data_type=\"Relative 2's Complement\" relative_resolution=\"2:1\"",
                    {uint8_t(0xB0 | channel), uint8_t(number), 1});
                break;
            case 3:
                add(on + "event_type=\"Control Change\" control=\"" + std::to_string(number) +
                        "\" data_type=\"Absolute 7\" deadzone=\"10\" min_pad=\"2\" max_pad=\"2\" reversed=\"true\"",
                    {uint8_t(0xB0 | channel), uint8_t(number), 70});
                break;
            default:
                add(on + "event_type=\"Note Off\" control=\"" + std::to_string(number) + "\"",
                    {uint8_t(0x80 | channel), uint8_t(number), 0});
                break;
        }
    }
    return preset;
}

void MessageThrough500Mappings(benchmark::State& state) {
    DestroyUserIOHub();
    const InputPreset preset = MakeInputPreset(500);
    auto manager = std::make_unique<CMIDIInputManager>(1, u"Bench Pad");
    // Parsed before the loop, so loading is not part of the time per message.
    if (!manager->LoadPresetText(("<midi>" + preset.elements + "</midi>").c_str())) {
        state.SkipWithError("the preset did not load");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        manager->OnMIDIMessage(preset.messages[next]);
        // Cycles through the messages without a division: after index 499 of 500 it returns to 0.
        next = next + 1 == preset.messages.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(manager->mDroppedMessages.load());
    // The manager goes before the hub, and messages still posted are dropped so that they don't
    // reach a later benchmark's dispatch.
    manager.reset();
    DestroyUserIOHub();
    DiscardPostedMessages();
}
BENCHMARK(MessageThrough500Mappings);

void PresetOf1000ElementsLoads(benchmark::State& state) {
    DestroyUserIOHub();
    // 699 controls and the OutputRate element make 700; the 300 outputs bring the total to 1000.
    std::string text = "<midi><OutputRate interval=\"20\" amount=\"50\"/>" + MakeInputPreset(699).elements;
    for (int32_t i = 0; i < 300; ++i) {
        const std::string on = "channel=\"" + std::to_string(i % 16 + 1) + "\" control=\"" + std::to_string(i % 128) + "\"";
        // One output in three, 100 in all, carries a value range; the other 200 are on/off pairs.
        // Address and event repeat after 128, so outputs 5 and 133 share channel 6, control 5,
        // event and deck, and only userio_property tells them apart.
        if (i % 3 == 0) {
            text += "<Output userio_event=\"" + std::string(kIds[i % 8]) + "\" deck_id=\"" + std::to_string(i % 4) +
                    "\"><CCValue event_type=\"Control Change\" " + on + " value=\"0\" min_value=\"0\" max_value=\"127\"/></Output>";
        } else {
            text += "<Output userio_event=\"" + std::string(kIds[i % 8]) + "\" deck_id=\"" + std::to_string(i % 4) +
                    "\" userio_property=\"" + std::to_string(i) + "\"><On event_type=\"Note On\" " + on +
                    " value=\"127\"/><Off event_type=\"Note On\" " + on + " value=\"0\"/></Output>";
        }
    }
    text += "</midi>";
    for (auto _ : state) {
        // Building and tearing down the managers is left out of the time; only the two loads
        // count.
        state.PauseTiming();
        auto input = std::make_unique<CMIDIInputManager>(1, u"Bench Pad");
        auto output = std::make_unique<CMIDIOutputManager>(2, u"Bench Pad");
        state.ResumeTiming();
        const bool loaded = input->LoadPresetText(text.c_str()) && output->LoadOutputPreset(text.c_str());
        state.PauseTiming();
        // No return here: the managers and the hub are still cleared for this pass, and the
        // benchmark library ends the loop at its next check.
        if (!loaded) state.SkipWithError("the preset did not load");
        input.reset();
        output.reset();
        // Each pass starts without the hub the previous load may have filled.
        DestroyUserIOHub();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(PresetOf1000ElementsLoads)->Unit(benchmark::kMillisecond);

}  // namespace
