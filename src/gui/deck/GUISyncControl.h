// CGUISyncControl: the tempo-match meter between a left and a right deck ("BPM Graph"), shown only
// on a controller through its MIDI output: 6 when the tempos match (octaves apart count as a
// match), below 6 while the left deck is faster, above while it is slower, 1 to 11; 0 while either
// deck has no song. It takes no room in the window. Until the deck-view control hands it the decks
// on show, it compares decks A and B. GUI thread; the engines' tempos are read without locks.
#pragma once

#include "gui/GUIMIDIAssignableControl.h"

#include <cstdint>
#include <string_view>

class CTurntableDecoder;

class CGUISyncControl : public CGUIMIDIAssignableControl {
public:
    CGUISyncControl();
    ~CGUISyncControl() override;

    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // The engines to compare; the meter is sent again.
    void SetDecks(CTurntableDecoder* left, CTurntableDecoder* right);
    // MIDI input is not taken.
    void OnMidiValue(float, uint16_t, const MIDIInputEvent*) override {}
    // Due while both engines are set and either tempo moved since the last meter value.
    float GetUrgency(uint32_t now) override;
    void Run() override { RefreshOutput(); }
    uint8_t GetMIDIOutputValue(int32_t, int32_t) override { return static_cast<uint8_t>(MeterValue()); }

    // The meter of the two tempos (0 when either is 0).
    static int32_t Meter(double left, double right);
    // The meter of the engines' current tempos; the last one while they have not moved.
    int32_t MeterValue();

private:
    // The engine's tempo while its deck has a song, else 0.
    static double TempoOf(CTurntableDecoder* decoder);
    void RefreshOutput();

    CTurntableDecoder* mLeft = nullptr;
    CTurntableDecoder* mRight = nullptr;
    float mLastLeft = -1.0f, mLastRight = -1.0f;
    int8_t mLastValue = 0;
};
