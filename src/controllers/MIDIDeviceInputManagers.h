// The input managers of the models whose messages carry more than controls: each looks at a packet
// first and then hands it to the generic mapping.
//
//   CMIDIInputManagerNS7              deck flags (CC 0x7D), wheel dropouts (0x6E), firmware answers
//                                     (0x6F, 0x70), cue-mode modifiers that follow the decks
//   CMIDIInputManagerAHDX             the firmware version on every channel-1 control change; the
//                                     shift modifier follows the active deck of a side
//   CMIDIInputManagerTwitch           the firmware update dialogue and its task
//   CMIDIInputManagerHCX              the HC4500 unit's channels folded onto channels 1 and 2
//   CMIDIInputManagerMixDeckExpress   a display refresh after five seconds of silence
// MakeMIDIInputManager picks the class by the row's model id.
//
// Threads: OnMIDIMessage runs on the MIDI input thread; what it leaves for the GUI thread is posted
// or atomic. OnOutputValue, OnMessage and the task run on the GUI thread; LoadPreset on the thread
// that loads presets.
#pragma once

#include "controllers/Firmware.h"
#include "controllers/MIDIInputManager.h"
#include "core/MessageReceiver.h"
#include "userio/UserOutputValueReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

struct ControllerTableRow;

std::shared_ptr<CMIDIInputManager> MakeMIDIInputManager(int32_t portId, const char16_t* deviceName,
                                                        const ControllerTableRow* row);

// Base of the two managers whose four modifiers (one per deck, found by name in the loaded preset)
// follow an output value of the decks.
class CMIDIDeckModifierInputManager : public CMIDIInputManager, public CUserOutputValueReceiver {
public:
    CMIDIDeckModifierInputManager(int32_t portId, const char16_t* deviceName, const char* const (&names)[4],
                                  int32_t outputId);
    ~CMIDIDeckModifierInputManager() override;
    bool LoadPreset(const tinyxml2::XMLDocument& document) override;
    int32_t ModifierIndex(int32_t deck) const { return mModifierIndex[deck].load(); }
    bool ModifierState(int32_t deck);
    void SetModifierState(int32_t deck, bool on);

protected:
    const char* const (&mNames)[4];
    const int32_t mOutputId;
    std::atomic<int32_t> mModifierIndex[4] = {-1, -1, -1, -1};
    std::atomic<bool> mSubscribed{false};
};

class CMIDIInputManagerNS7 : public CMIDIDeckModifierInputManager {
public:
    CMIDIInputManagerNS7(int32_t portId, const char16_t* deviceName);
    ~CMIDIInputManagerNS7() override;
    void OnMIDIMessage(const MIDIOutRecord& packet) override;
    void OnOutputValue(UserIO_MessageData* message) override;
    // Stops or restarts the port's input.
    void SetInputPaused(bool paused) override { mPaused.store(paused); }
    bool IsInputPaused() const { return mPaused.load(); }
    // Due while an error number of the unit waits to be shown.
    float GetUrgency(uint32_t now) override;
    void Run() override;

private:
    std::atomic<bool> mPaused{false};
    std::atomic<int32_t> mErrorCode{-1};
};

class CMIDIInputManagerAHDX : public CMIDIDeckModifierInputManager {
public:
    CMIDIInputManagerAHDX(int32_t portId, const char16_t* deviceName);
    void OnMIDIMessage(const MIDIOutRecord& packet) override;
    void OnOutputValue(UserIO_MessageData* message) override;
    // Due while a version read from the unit waits to be shown.
    float GetUrgency(uint32_t now) override;
    void Run() override;

private:
    std::atomic<int32_t> mVersion{-1};  // major << 8 | minor
};

class CMIDIInputManagerTwitch : public CMIDIInputManager, public CMessageReceiver {
public:
    static constexpr uint32_t kReplyTimeoutMs = 2000;

    CMIDIInputManagerTwitch(int32_t portId, const char16_t* deviceName);
    ~CMIDIInputManagerTwitch() override;
    void OnMIDIMessage(const MIDIOutRecord& packet) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    float GetUrgency(uint32_t now) override;
    void Run() override;
    bool IsUpdateRunning() const { return mRunning.load(); }
    int32_t UpdateState() const { return mState.load(); }

private:
    void Send(const uint8_t* bytes, size_t length);
    void SendBlock(uint8_t kind, int32_t block);
    void Interrupt(const char* reason);

    std::atomic<bool> mRunning{false};
    std::atomic<int32_t> mState{5};
    std::atomic<uint32_t> mLastSendTime{0};
    std::atomic<int32_t> mRequestedBlock{0};
    int32_t mBlockCount = 0;
    std::optional<firmware::Image> mImage;
};

class CMIDIInputManagerHCX : public CMIDIInputManager {
public:
    using CMIDIInputManager::CMIDIInputManager;
    void OnMIDIMessage(const MIDIOutRecord& packet) override;
};

class CMIDIInputManagerMixDeckExpress : public CMIDIInputManager {
public:
    static constexpr uint32_t kSilenceMs = 5000;

    CMIDIInputManagerMixDeckExpress(int32_t portId, const char16_t* deviceName);
    void OnMIDIMessage(const MIDIOutRecord& packet) override;

private:
    std::atomic<uint32_t> mLastMessageTime;
};
