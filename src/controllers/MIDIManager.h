// CMIDIManager: the MIDI manager, made among the global managers. So far only its existence counts:
// while it exists, GUI controls whose MIDI-output state changes post kMIDIOutCapableControlChanged
// for the MIDI output layer to read. The ports, mappings and presets come with the MIDI work.
// GUI thread.
#pragma once

class CMIDIManager {
public:
    CMIDIManager() = default;
    virtual ~CMIDIManager() = default;
    CMIDIManager(const CMIDIManager&) = delete;
    CMIDIManager& operator=(const CMIDIManager&) = delete;
};

// Null while the MIDI manager does not exist.
extern CMIDIManager* gMIDIManager;
