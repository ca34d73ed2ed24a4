// The compiled-in table of supported controllers: one row per model with everything the program
// knows about it (its USB ids, its MIDI device name, its audio device, the messages that switch it
// on, its mixer switches), the look-ups over it and the device-path test that matches a USB device
// to a row. Read-only data, any thread; tests may put a table of their own in place before anything
// reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

class CMessageReceiver;
struct CBuiltInBlob;

// The byte flags of a row's `flags`, by what reads them.
enum ControllerRowFlag : int32_t {
    kRowFlagMainCallback = 0,  // 1 the main mixer callback, 0 the alternative one; also the graph's build
    kRowFlagAuxInput = 1,      // the graph takes the device's input
    kRowFlagShowMicGain = 2,   // kShowSoftwareMicGain
    kRowFlagShowCueGain = 3,   // kShowSoftwareCueGain; the mixer keeps its software cue gain
    kRowFlagShowCFCurve = 4,   // kShowSoftwareCFCurve
    kRowFlagShowCueMix = 5,    // kShowSoftwareCueMix; the mixer keeps its inverse
    kRowFlagShowLoopInfo = 6,  // kShowLoopInfo
};

// Platter type indexes (`platterType`, `gPlatterType`).
inline constexpr int32_t kPlatterTypeHC4500 = 0;
inline constexpr int32_t kPlatterTypeVCI100 = 1;

struct ControllerTableRow {
    int32_t modelMessageId = 0;  // the model id, also its internal message id; 0 in a test's empty row
    int32_t extraMessageId = -1;  // posted on activation (and on close) when not -1
    int32_t layoutModeIndex = 0;  // modelMessageId - 835
    int32_t usbVendorId = 0;
    int32_t usbProductId = 0;
    int32_t usbProductIdAlt = 0;  // the output managers of some models read its low byte
    int32_t reserved7 = 0;
    const void* modelData = nullptr;
    const char16_t* displayName = u"";
    const char16_t* displayNameShort = u"";
    // The name under which the MIDI manager keeps the device's managers; compared exactly.
    const char16_t* deviceName = u"";
    int32_t builtInPresetCount = 0;
    const CBuiltInBlob* const* builtInPresets = nullptr;  // enciphered preset documents
    int32_t hostApiType = 0;  // 3 ASIO, 11 kernel streaming
    int32_t reserved15 = 5;
    const char* audioDeviceName = "";
    int32_t forcedSampleRate = 0;  // 0: the configured rate
    int32_t reopenAfterBufferSelect = 0;
    int32_t reserved19 = 0;
    // Null-terminated list of messages, each a length byte and that many MIDI bytes; or null.
    const uint8_t* const* initMessages = nullptr;
    uint8_t firstFlag = 0;
    uint8_t prepareDeviceFlag = 0;  // activation runs the output manager's prepare step instead
    uint8_t reserved21[2] = {0, 0};
    int32_t reserved22 = 0;
    int32_t platterType = kPlatterTypeVCI100;
    int32_t jogStepsPerRevolution = 0;
    int32_t deckCount = 2;  // 2 or 4
    uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // by ControllerRowFlag
    int32_t initDelayMs = 0;
    int32_t reserved28 = 0;
};

inline constexpr int kControllerTableRows = 32;
extern const ControllerTableRow gControllerTable[kControllerTableRows];

// The platter type in force: the connected row's after its activation, a preset's "Platter" later;
// -1 until then. Any thread.
extern std::atomic<int32_t> gPlatterType;

// The rows in use: gControllerTable unless a test table is set.
const ControllerTableRow* GetControllerRows();
int32_t GetControllerRowCount();
// The first row whose model id is the id, or null (id 0 matches nothing).
const ControllerTableRow* FindControllerRowByModelId(int32_t modelMessageId);
// The same, taking the last such row where several share the id.
const ControllerTableRow* FindLastControllerRowByModelId(int32_t modelMessageId);
// The row of a layout mode index, or null.
const ControllerTableRow* FindControllerRowByLayoutMode(int32_t layoutModeIndex);
// The first row whose USB ids the device path names (DevicePathMatchesVidPid), or null.
const ControllerTableRow* FindControllerRowByDevicePath(std::string_view devicePath);
// The first row whose device name equals the name exactly, or null.
const ControllerTableRow* FindControllerRowByDeviceName(std::u16string_view deviceName);
// The connected controller's row, null when none: set by the layout manager at each change of the
// controller mode (GUI thread), read on any thread (its deck count, its platter resolution).
extern std::atomic<const ControllerTableRow*> gConnectedDeviceRow;
// The connected controller's deck count (its row's, 2 or 4); 1 when no controller is connected.
int32_t GetConnectedDeviceDeckCount();

// True when a row's model id is the id.
bool IsControllerTableId(int32_t id);
// Puts the receiver on (or takes it off) the bus list of every row's model id that is a valid
// internal message id, each under that list's lock. The audio engine hears the controller modes so.
// The subscription returns the ids it used: a receiver that outlives a change of table (tests swap
// it) keeps them and takes itself off exactly those, or it would stay on lists after its deletion.
std::vector<int32_t> SubscribeToControllerMessages(CMessageReceiver* receiver);
void UnsubscribeFromControllerMessages(CMessageReceiver* receiver);
// Null restores the compiled-in table.
void SetControllerTableForTesting(const ControllerTableRow* rows, int32_t count);

// True when the path names both "Vid_%04x" and "Pid_%04x" of the ids (any letter case).
bool DevicePathMatchesVidPid(std::string_view devicePath, int32_t vendorId, int32_t productId);
