// CMIDIInputManager: one open MIDI input port of a controller and its whole mapping from incoming
// messages to actions: a UserIO message sent to the hub, or a value handed to a GUI control. The
// mapping lives in fixed tables indexed by channel, message type and number (made with the manager,
// so a message costs a few look-ups and allocates only the UserIO message it sends): the plain
// table, the pitch wheel of each channel, sixteen modifier layers of both, the double-press notes of
// the plain table and of each layer, and the RPN and NRPN parameter tables that a preset makes on
// first use. Up to sixteen modifier notes switch the layers. Presets (MIDIPresetFile) fill the
// tables, MIDI learn binds one message to one control, and the preset writer saves everything the
// reader reads.
//
// A control is bound by its element name: the name is looked up on the GUI thread only, when the
// binding is made there or after a preset load on another thread, and again after each layout load;
// a control that is deleted leaves the tables first (ForgetControl, under the mapping lock), keeping
// its name for the next layout. The driver thread only follows the pointer that binding stored.
//
// Threads: OnMIDIMessage runs on the MIDI input thread; it takes the mapping lock only by try-lock
// (a message that finds it busy is dropped and counted) and sends on that thread. A message that
// MIDI learn captures passes whole through one atomic slot, which the manager's task (run by the
// MIDI manager on the GUI thread) commits once it has stood for 51 ms. Preset loads (any thread but
// the driver's), learn commits, unassigning, clearing and saving hold the mapping lock only while
// they change or read entries; a save writes its file after the lock.
#pragma once

#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIOutRecord.h"
#include "userio/UserIOMessageData.h"
#include "core/Lock.h"
#include "core/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIMIDIAssignableControl;
namespace tinyxml2 {
class XMLDocument;
}

// Event types of a mapping entry, as presets number and name them.
enum MIDIEventType : int32_t {
    kMIDINoteOff = 0,
    kMIDINoteOn = 1,
    kMIDIAftertouch = 2,
    kMIDIControlChange = 3,
    kMIDIProgramChange = 4,
    kMIDIChannelPressure = 5,
    kMIDIPitchWheel = 6,
    kMIDIClock = 7,
    kMIDIClockStart = 8,
    kMIDIClockStop = 9,
    kMIDIEventTypes = 10,
};

// How an entry reads its message.
enum MIDIHandlingKind : int32_t {
    kMIDIAbsolute7 = 1,
    kMIDIMostSignificant = 2,   // the first half of a 14-bit pair
    kMIDILeastSignificant = 3,  // the second half
    kMIDIParameter14 = 4,       // RPN or NRPN value
    kMIDIPitchBend = 5,
    kMIDIRelativeSignedBit = 8,
    kMIDIRelativeBinaryOffset = 9,
    kMIDIRelativeTwosComplement = 10,
    kMIDIRelativeOnOff = 11,
    kMIDIWrapped = 12,
    kMIDITransportStart = 15,
    kMIDITransportStop = 16,
};

// The handling kind a control change number has when a preset names none: 0-2, 4-8 and 10-13 the
// first halves of pairs with number + 32, those + 32 the second halves, 99 and 101 first halves
// with 98 and 100; every other number absolute 7-bit.
int32_t DefaultControlChangeKind(int32_t number);

struct MIDIInputMapping {
    // The bound control, and the element its values go to (its MIDI forward target, or itself);
    // both set on the GUI thread only.
    CGUIMIDIAssignableControl* control = nullptr;
    CGUIMIDIAssignableControl* driven = nullptr;
    std::unique_ptr<UserIO_MessageData> message;  // mapped when it has a control or a message
    MIDIInputMapping* partner = nullptr;          // the other half of a 14-bit pair
    int32_t kind = kMIDIAbsolute7;
    int32_t modifierWord = 0;  // the "key" attribute's modifier bits, handed to the control
    int32_t controlType = -1;  // 0 control change, 1 RPN, 2 NRPN, -1 others
    int32_t lastValue = -1;    // 14-bit halves and wrapped values
    int32_t relativeRemainder = 0;
    float relativeFactor = 1.0f;
    int32_t deadzone = 0;
    int32_t minimumPad = 0;
    int32_t maximumPad = 0;
    bool reversed = false;
    bool held = false;  // layer entries: whether their press is held

    bool IsMapped() const { return control || message; }
};

struct MIDIDoublePressMapping : MIDIInputMapping {
    uint32_t lastTime = 0;  // of the last note-on or note-off of the note
    bool doubleHeld = false;
};

// A note that acts as a modifier key for the layers.
struct MIDIModifier {
    bool state = false;
    int32_t channel = -1;
    int32_t number = -1;
    int32_t mode = 0;  // 0 on while the note is held, 1 toggled by each press
    std::unique_ptr<UserIO_MessageData> message;
    std::string name;
};

class CMIDIInputManager : public CTask {
public:
    static constexpr size_t kSysexBufferSize = 1000;
    static constexpr int32_t kMaxModifiers = 16;
    static constexpr int32_t kParameterNumbers = 16384;
    // A note pressed again sooner than this after its last press or release is a double press.
    static constexpr uint32_t kDoublePressMs = 500;
    // A learned message is committed once it has stood this long.
    static constexpr uint32_t kLearnSettleMs = 51;

    // The name is the controller table row's; it is kept, not copied. Every table is made here.
    CMIDIInputManager(int32_t portId, const char16_t* deviceName);
    ~CMIDIInputManager() override;
    CMIDIInputManager(const CMIDIInputManager&) = delete;
    CMIDIInputManager& operator=(const CMIDIInputManager&) = delete;

    // One packet from the port: a system-exclusive message (captured when a capture waits), a
    // transport start or stop, or whole three-byte messages. MIDI input thread.
    virtual void OnMIDIMessage(const MIDIOutRecord& packet);
    // Parses the preset text and loads it; false (the reason in `error`) when the text is refused
    // or does not parse, and then nothing changes.
    virtual bool LoadPresetText(const char* text, std::string* error = nullptr);
    // Reads the input elements of a parsed preset into the tables; a load adds to and overwrites
    // entries, it never clears them. Not on the MIDI input thread.
    virtual bool LoadPreset(const tinyxml2::XMLDocument& document);
    // Writes every mapping as a preset file whose root names this manager's device (through a
    // replacement file, so the old file stays whole until the new one is); false when it could not
    // be written. GUI thread.
    virtual bool SavePreset(const std::u16string& path);
    // A device-specific manager stops or restarts its port's input.
    virtual void SetInputPaused(bool) {}
    // The preset file of that name in the folder "MIDI" of the data folder; false when there is
    // none or it is refused.
    bool LoadPresetFile(const std::u16string& name, std::string* error = nullptr);

    // The task: due while a learned message waits or bound names wait for their controls. Run by
    // the MIDI manager's task on the GUI thread.
    float GetUrgency(uint32_t now) override;
    void Run() override;

    // Binds the plain entry of the message (status nibble 8 or 9 a note, 11 a control change, 14 the
    // pitch wheel) to the control for the modifier word, after taking the control's mappings (those
    // of the message's kind only, for a control that learns each kind) and the entry's earlier
    // control off; then writes the preset "AUTO_SAVE". GUI thread.
    void CommitLearnedMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord, int32_t channel, int32_t type,
                              int32_t number);
    // Every entry (but the double-press ones) bound to the control with exactly that modifier word
    // loses it; with an event type (kMIDINoteOn, kMIDIControlChange with the RPN and NRPN tables,
    // kMIDIPitchWheel), only the entries of that type, and the control stays marked assigned while
    // others remain. GUI thread.
    void UnassignControlMappings(CGUIMIDIAssignableControl* control, int32_t modifierWord, int32_t eventType = -1);
    // Every entry, modifier and message goes; the controls that were bound hear that they are
    // unassigned. GUI thread.
    void ClearAllMappings();
    // What the first entry bound to the control with that modifier word is (plain table, RPN, NRPN,
    // pitch, then the layers): the status nibble (9 notes and every layer entry, 11 control
    // changes, 14 the pitch wheel, 0 others), the control type, the channel and the number. Status 0
    // when the control reports no assignment for the word. With an event type, the first entry of
    // that type (as UnassignControlMappings takes it). GUI thread.
    struct MappingDescription {
        int32_t status = 0;
        int32_t controlType = -1;
        int32_t channel = 0;
        int32_t number = 0;
    };
    MappingDescription DescribeControlMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                              int32_t eventType = -1);
    // The first entry bound to the control with exactly that modifier word (and of the event type,
    // when one is given), in the same order, or null; callers hold the mapping lock while they use it.
    MIDIInputMapping* FindControlMappingRecord(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                               int32_t eventType = -1);

    // The value paths (callers hold the mapping lock). Absolute: the event's value, padded and
    // reversed, goes out as a UserIO message or to the control as value / range. Relative: the
    // direction (0 up, 1 down) and magnitude, scaled by the relative factor with its remainder,
    // goes out as a step count.
    void ApplyAbsoluteMIDIValue(MIDIInputMapping& entry, int32_t modifierWord, const MIDIInputEvent& event,
                                int32_t range);
    void ApplyRelativeMIDIValue(MIDIInputMapping& entry, int32_t direction, int32_t magnitude, int32_t a, int32_t b);
    // Values within half the deadzone of the centre of 0..fullRange collapse to it; the rest of the
    // travel stretches so that both ends stay reachable.
    static uint32_t ApplyDeadzone(int32_t value, int32_t deadzone, int32_t fullRange);

    // Learning, as the MIDI manager arms and cancels it in every input manager. GUI thread: the
    // message kinds the target accepts are asked here, so the driver thread never asks the control.
    void StartLearning(CGUIMIDIAssignableControl* target, int32_t modifierWord);
    void CancelLearning();
    bool IsLearning() const { return mLearning.load(); }
    bool IsLearnPending() const { return (mLearned.load() & kLearnedValid) != 0; }

    // Control lifetime and names (GUI thread). The entries waiting for a control take the element
    // their name names when it is a MIDI-assignable control.
    void ResolveControlNames();
    // The control's entries lose it, under the mapping lock; their names stay for the next layout.
    // An entry driving it through its forward name drives its own control again.
    void ForgetControl(CGUIMIDIAssignableControl* control);

    // The tables, by place; callers hold the mapping lock while they change entries. A parameter
    // entry is null while no preset made the parameter tables.
    MIDIInputMapping& PlainEntry(int32_t channel, int32_t type, int32_t number);
    MIDIInputMapping& PitchEntry(int32_t channel);
    MIDIInputMapping& LayerEntry(int32_t layer, int32_t channel, int32_t type, int32_t number);
    MIDIInputMapping& LayerPitchEntry(int32_t layer, int32_t channel);
    MIDIDoublePressMapping& DoublePressEntry(int32_t channel, int32_t note);
    MIDIDoublePressMapping& LayerDoublePressEntry(int32_t layer, int32_t channel, int32_t note);
    MIDIInputMapping* ParameterEntry(int32_t channel, bool nrpn, int32_t number);
    int32_t ModifierCount() const { return mModifierCount; }
    const MIDIModifier& Modifier(int32_t index) const { return mModifiers[index]; }
    // The index of the modifier of that name (whole-name comparison; an unnamed one never matches),
    // or -1. Sets a modifier's state from the program's state. Both take the mapping lock.
    int32_t FindModifier(const char* name);
    void SetModifierState(int32_t index, bool on);
    bool GetModifierState(int32_t index);
    // Maps the plain entry to a UserIO message (taking ownership), under the mapping lock.
    void MapPlainEntry(int32_t channel, int32_t type, int32_t number, UserIO_MessageData* message);

    // The capture a device-specific manager asks for: the next system-exclusive packet.
    void RequestSysexCapture();
    bool IsSysexCaptured() const { return mCaptured.load(); }
    MIDIOutRecord TakeCapturedSysex();

    const int32_t mPortId;
    const char16_t* const mDeviceName;
    // Set by the hardware scan for the managers of controller ports.
    std::string mInterfacePath;
    bool mHardware = false;

    CLock mMappingLock;

    // Where the driver callback assembles a system-exclusive message, and how much it holds.
    uint8_t* SysexBuffer() { return mSysexBuffer.get(); }
    std::atomic<int32_t> mSysexLength{0};

    // Messages dropped because the mapping lock was busy.
    std::atomic<uint32_t> mDroppedMessages{0};

private:
    // Where an entry lives.
    enum class Table : int32_t { kPlain, kRpn, kNrpn, kPitch, kLayer, kLayerPitch, kDouble, kLayerDouble };
    struct Place {
        Table table = Table::kPlain;
        int32_t layer = 0;
        int32_t channel = 0;
        int32_t type = 0;
        int32_t number = 0;
    };
    // An entry bound by a control's element name: the name stays while the control comes and goes.
    struct NamedBinding {
        MIDIInputMapping* entry = nullptr;
        std::u16string name;
    };
    static constexpr uint64_t kLearnedValid = 1ull << 63;

    void HandleMessage(uint8_t status, uint8_t d1, uint8_t d2, uint32_t now);
    void HandleNote(int32_t channel, int32_t note, int32_t velocity, MIDIInputEvent& event);
    void HandleControlChange(int32_t channel, int32_t number, int32_t value, MIDIInputEvent& event);
    void HandleTransport(uint8_t status, uint32_t now);

    Place Locate(const MIDIInputMapping* entry) const;
    // The table order of the description and find: plain, RPN, NRPN, pitch, then the layers.
    static uint64_t SearchOrder(const Place& place);
    // Makes the RPN and NRPN tables (outside the mapping lock) when they do not exist yet.
    void EnsureParameterTables();
    // Binds or unbinds an entry's control (under the mapping lock). By name the entry waits for the
    // GUI thread to find the control, unless this is the GUI thread.
    void BindControl(MIDIInputMapping& entry, CGUIMIDIAssignableControl* control);
    void BindControlName(MIDIInputMapping& entry, std::u16string name);
    void UnbindControl(MIDIInputMapping& entry);
    // Breaks the entry's 14-bit pair on both sides.
    static void Unpair(MIDIInputMapping& entry);
    NamedBinding* FindNamedBinding(const MIDIInputMapping* entry);
    // A copy of a mapping's message as an integer message with the MIDI flag set.
    static UserIO_IntMessageData* MidiMessage(const UserIO_MessageData& message, int32_t value, int32_t range);
    // Every entry of every table, in table order.
    template <class Visit>
    void ForEachEntry(Visit visit);

    std::unique_ptr<MIDIInputMapping[]> mPlain;                  // 16 x 10 x 128
    std::unique_ptr<MIDIInputMapping[]> mPitch;                  // 16
    std::unique_ptr<MIDIInputMapping[]> mLayers;                 // 16 x 16 x 10 x 128
    std::unique_ptr<MIDIInputMapping[]> mLayerPitch;             // 16 x 16
    std::unique_ptr<MIDIDoublePressMapping[]> mDouble;           // 16 x 128
    std::unique_ptr<MIDIDoublePressMapping[]> mLayerDouble;      // 16 x 16 x 128
    std::unique_ptr<MIDIInputMapping[]> mParameters;             // 16 x {RPN, NRPN} x 16384, or none
    std::atomic<bool> mHasParameters{false};
    MIDIModifier mModifiers[kMaxModifiers];
    int32_t mModifierCount = 0;
    std::vector<NamedBinding> mNamed;
    std::atomic<bool> mNamesPending{false};

    std::unique_ptr<uint8_t[]> mSysexBuffer;
    MIDIOutRecord mCapture;
    std::atomic<bool> mCaptureWanted{false};
    std::atomic<bool> mCaptured{false};

    // Learning. The target and its word belong to the GUI thread; the driver thread reads only the
    // flag and the kinds the target accepts (bit n: status nibble n), and writes the slot: valid
    // bit, time, status, number and value of the last message it captured.
    CGUIMIDIAssignableControl* mLearnTarget = nullptr;
    int32_t mLearnModifierWord = 0;
    std::atomic<bool> mLearning{false};
    std::atomic<uint32_t> mLearnKinds{0};
    std::atomic<uint64_t> mLearned{0};
};
