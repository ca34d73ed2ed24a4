// CUserOutputMessageReceiver: whatever shows output values (elements with a `userio_output`
// attribute, MIDI output maps, display managers). It is one deck's or slot's (a CDeckComponent), it
// listens to one output id and property and to any extra ids bound by an attribute of its own, and
// the hub hands it each changed value on the GUI thread during the poll (OnOutputValue, of the hub's
// receiver base). Destruction unsubscribes everything. GUI thread.
//
// Also here: AppendDeckLetter, the per-deck names the controls build from a base name.
#pragma once

#include "deck/DeckComponent.h"
#include "userio/UserOutputValueReceiver.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CUserOutputMessageReceiver : public CDeckComponent, public CUserOutputValueReceiver {
public:
    CUserOutputMessageReceiver() = default;
    ~CUserOutputMessageReceiver() override;
    CUserOutputMessageReceiver(const CUserOutputMessageReceiver&) = delete;
    CUserOutputMessageReceiver& operator=(const CUserOutputMessageReceiver&) = delete;

    // The deck component's attributes, then `userio_output` (a message name) and `userio_property`
    // (decimal). With `userio_output` the receiver subscribes itself for its deck id and deck set.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Subscribes the receiver to the id named by each attribute called `attribute` and keeps the id;
    // the last id bound, -1 when the attribute is absent.
    int32_t BindExtraOutput(std::u16string_view attribute, int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values);

    int32_t mOutputId = -1;
    std::vector<int32_t> mExtraOutputIds;
};

// The text followed by the letter of the deck: 'A' for deck 0, 'B' for deck 1 ...
std::u16string AppendDeckLetter(std::u16string_view text, int32_t deck);
