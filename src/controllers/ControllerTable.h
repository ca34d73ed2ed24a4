// The compiled-in table of supported controllers and the device-path test that matches a device to
// a row by its USB ids. Read-only data, any thread; tests may put a table of their own in place
// before anything reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

class CMessageReceiver;

struct ControllerRow {
    int32_t modeMessage = 0;        // the row's internal message id (controller mode), 0 for none
    int32_t layoutMode = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    const char16_t* displayName = u"";
    int32_t hostApiType = 0;        // 3 ASIO, 11 kernel streaming
    const char* audioDeviceName = "";
    int32_t sampleRate = 0;         // 0: the device's own rate
    int32_t deckCount = 2;          // 2 or 4
    uint8_t asioOption = 0;         // byte 68: walk the driver's buffer-size options
    uint8_t effectsInStrips = 0;    // byte 100: the software mixes (and the mixer callback choice)
    uint8_t auxInput = 0;           // byte 101
    uint8_t keepCueGain = 0;        // byte 103
    uint8_t monitorMix = 0;         // byte 105
    // The display switches the layout takes from the row (with keepCueGain for the software cue
    // gain and monitorMix for the software cue mix); after the others so that rows written in order
    // keep their meaning.
    uint8_t softwareMicGain = 0;    // byte 102
    uint8_t softwareCFCurve = 0;    // byte 104
    uint8_t loopInfo = 0;           // byte 106
};

inline constexpr int kControllerTableRows = 32;
extern const ControllerRow gControllerTable[kControllerTableRows];

// The rows in use: gControllerTable unless a test table is set.
const ControllerRow* GetControllerRows();
int32_t GetControllerRowCount();
// The row whose mode message is the id, or null (id 0 matches nothing).
const ControllerRow* FindControllerRowByMode(int32_t modeMessage);
// The same, taking the last such row where several share the id.
const ControllerRow* FindLastControllerRowByMode(int32_t modeMessage);
// The row of a layout mode, or null.
const ControllerRow* FindControllerRowByLayoutMode(int32_t layoutMode);
// The connected controller's row, null when none: set by the layout manager at each change of the
// controller mode (GUI thread), read on any thread (its deck count, its platter resolution).
extern std::atomic<const ControllerRow*> gConnectedDeviceRow;
// The connected controller's deck count (its row's, 2 or 4); 1 when no controller is connected.
int32_t GetConnectedDeviceDeckCount();

// True when a row's mode message is the id (the row's internal message id).
bool IsControllerTableId(int32_t id);
// Puts the receiver on (or takes it off) the bus list of every row's mode message that is a valid
// internal message id, each under that list's lock. The audio engine hears the controller modes so.
void SubscribeToControllerMessages(CMessageReceiver* receiver);
void UnsubscribeFromControllerMessages(CMessageReceiver* receiver);
// Null restores the compiled-in table.
void SetControllerTableForTesting(const ControllerRow* rows, int32_t count);

// True when the path names both "Vid_%04x" and "Pid_%04x" of the ids (any letter case).
bool DevicePathMatchesVidPid(std::string_view devicePath, uint16_t vendorId, uint16_t productId);
