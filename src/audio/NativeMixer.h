// CNativeMixer: the audio engine object, global gNativeMixer. It owns the signal graph through
// which the decks, the sample player and the device inputs reach the device outputs, builds it for
// the controller row whose audio it connects and tears it down when the controller goes. It is the
// mixer's UserIO control surface (gains, cue, crossfader assignment, thru, talk-over, routing
// menus) and the source of its read-outs (levels, gains, on/off states).
//
// Threads: construction, the bus handler, building and tearing down run on the GUI thread, with no
// stream open, so the audio thread never sees a half-built graph. The UserIO handlers may run on
// the MIDI input thread: they hold the graph lock, and the teardown takes it to mark the graph gone,
// so a handler either finishes before the nodes go or finds no graph. The nodes' own handlers are
// waited for by their unsubscription, which the teardown makes without the graph lock. The audio
// thread reads the graph through the globals below and never takes the graph lock.
#pragma once

#include "audio/AudioChannelBlock.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CAudioProcessingComponent;
class CAutoFader;
class CCrossfader;
class CDecoderInput;
class CDuckingFader;
class CEQComponent;
class CFader;
class CFXProcessorOutputController;
class CInput;
class CLimiter;
class CMixer;
class CRecordSourceTap;
class CRecordingManager;
class CSend;
class CSignalChain;
struct ControllerTableRow;

// The graph, made by CNativeMixer::BuildGraph and deleted by CNativeMixer::TearDownGraph.
extern int32_t gDecoderInputCount;
extern CDecoderInput** gDecoderInputs;
extern int32_t gThruInputCount;
extern int32_t gDeviceInputCount;
extern CInput** gAudioInputs;  // thru inputs first, then the device inputs
extern CSignalChain** gChannelStrips;
extern CMixer* gMasterMixer;
extern CSignalChain* gMasterChain;
extern CSignalChain* gCueChain;
extern CSignalChain* gMasterTapChain;
extern CSignalChain* gDirectChainA;
extern CSignalChain* gDirectChainB;
extern CAutoFader* gDirectAutoFaderA;
extern CAutoFader* gDirectAutoFaderB;

// Offline: no controller's audio (true at start); set by the GUI thread, read by the audio thread.
extern std::atomic<bool> gAudioOffline;
extern bool gNeverConnected;

class CNativeMixer : public CMessageReceiver, public CUserIOMessageReceiver, public CUserOutputController {
public:
    static constexpr int32_t kMaxDecks = 4;
    static constexpr int32_t kEffectUnits = 2;
    static constexpr int32_t kEffectSlotsPerUnit = 3;
    static constexpr float kDuckLevel = 0.1f;
    static constexpr float kHeadroom = -2.5f;
    // The layout whose controller cues the sample player on a cue-mixer input of its own.
    static constexpr int32_t kLayoutWithSamplerCue = 42;

    // What the "Master Level Meter" shows: a node, or two cue sends for left and right, on the
    // scale floor / top.
    struct MasterMeterSource {
        CAudioProcessingComponent* node = nullptr;
        CSend* left = nullptr;
        CSend* right = nullptr;
        int32_t floor = 0, top = 30;
    };
    // The check states of a routing menu.
    struct RoutingChecks {
        bool mix = false, mute = false, sideA = false, sideB = false;
    };

    CNativeMixer();
    ~CNativeMixer() override;
    CNativeMixer(const CNativeMixer&) = delete;
    CNativeMixer& operator=(const CNativeMixer&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // All but the level meters: reading a level takes the peak and starts the
    // channel's metering.
    bool OutputValueOnlyReads(int32_t id) const override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t id) override;
    float GetDefaultValue(int32_t id) override;

    // A row's mode message while offline: tears down, rebuilds for the row and opens its stream.
    bool ConnectRow(const ControllerTableRow& row);
    // kDisconnectedMode: closes the stream, tears the graph down, starts the stand-alone player.
    void GoOffline();

    void BuildGraph(bool effectsInStrips);
    CSignalChain* BuildChannelStrip(int32_t channel, CAudioProcessingComponent* source, int32_t unit, bool ducking,
                                    bool effects, bool filter);
    CSignalChain* BuildSamplePlayerChain();
    void TearDownGraph();
    bool IsGraphBuilt() const { return mGraphBuilt; }

    // Opens the row's stream; on failure asks for the return to the disconnected mode.
    bool RequestAudioConnection(int32_t modeMessage);
    // kRestartStream: re-opens the current row's stream without rebuilding the graph.
    bool ReconnectAudio();

    // Binds every record-source tap to the recorder (none unbinds them) and makes it
    // gRecordingManager; the refresh enables every tap again.
    void BindRecordSourceTaps(CRecordingManager* recorder);
    void RefreshRecordSourceTaps();
    const std::vector<CRecordSourceTap*>& GetRecordSourceTaps() const { return mRecordSourceTaps; }

    bool SelectMasterMeterSource();
    // Keeps the master meter's source and binds the window's "Master Level Meter" to it.
    void SetMasterMeter(const MasterMeterSource& source);
    // Binds the aux and microphone input meters to the device inputs, or unbinds them.
    void BindInputMeters(bool unbind);
    void SetTalkOverDucking(bool release);
    bool IsTalkOverAudible() const;
    float MapMeterLevel(float level, int32_t index);
    bool IsCueSendOn(int32_t channel);
    // The aux (mic false) or mic menu's check states applied to its channel; false when the
    // channel does not exist.
    bool ApplyRoutingMenu(bool mic, const RoutingChecks& checks);
    // The channel's level from its cue send, mapped to 0..1.
    float ReadChannelLevel(int32_t channel);
    // The headphone knob moved: the cue gain it stands for is stored.
    void StoreHeadphoneKnob(float knobValue);

    int32_t GetChannelCount() const { return mDeckCount + mDeviceInputCount; }
    int32_t GetDeckCount() const { return mDeckCount; }
    const MasterMeterSource& GetMasterMeterSource() const { return mMasterMeter; }

    // The state the main crossfader reads and writes: which sides are closed, the routing menu's
    // "X-F A" / "X-F B" checks and whether the talk-over is held.
    std::atomic<bool> mCrossfaderSideClosed[2] = {false, false};
    std::atomic<bool> mRoutedToSide[2] = {false, false};
    std::atomic<bool> mRoutedMute{false};
    std::atomic<bool> mTalkOverHeld{false};

    // Graph nodes, per channel (deck channels first, then the device-input channels).
    CCrossfader* mCrossfader = nullptr;
    CCrossfader* mMonitorCrossfader = nullptr;
    std::vector<CFader*> mCrossfaderSideFaders;
    std::vector<CFader*> mUpfaders;
    std::vector<CSignalChain*> mCueChains;
    std::vector<CSend*> mCueSends;  // one spare entry
    std::vector<CEQComponent*> mEQs;
    std::vector<CDuckingFader*> mDuckingFaders;
    // The effect slots of decks A and B, three each in series; the chains own them.
    std::vector<CFXProcessorOutputController*> mEffectSlots;
    std::vector<float> mLastLevels;
    std::vector<CFader*> mChannelHeadroomFaders;
    std::vector<CFader*> mDirectHeadroomFaders;
    CFader* mMasterGainFader = nullptr;
    CFader* mDirectFaders[2] = {nullptr, nullptr};
    CFader* mHeadphoneFader = nullptr;
    CMixer* mCueMixer = nullptr;
    CMixer* mMonitorMix = nullptr;
    CSend* mMasterSend = nullptr;
    CSend* mMasterTapSend = nullptr;
    // The master's tap first, then one per device input; the chains own them.
    std::vector<CRecordSourceTap*> mRecordSourceTaps;
    // The controller model ids the constructor subscribed to, taken off again by the destructor.
    std::vector<int32_t> mControllerMessageIds;
    bool mDeckPFLPressed[kMaxDecks] = {};

    std::atomic<float> mMasterGain{0.5f};
    std::atomic<float> mCueGain{0.5f};
    std::atomic<float> mRecordGain{1.0f};
    float mMasterMeterBoost = 1.0f;
    int32_t mChannelMeterFloor = 35, mChannelMeterTop = 0;
    bool mMeterMode = false;
    std::atomic<bool> mThruMute{false};
    std::atomic<bool> mOutputMono{false};
    bool mNoMonitorMix = false;

    int32_t mDeckCount = kMaxDecks;
    int32_t mThruInputCount = 2;
    int32_t mDeviceInputCount = 1;
    int32_t mConnectedMode = 0;  // the mode message of the connected row
    // The text the last failed connection's return to the disconnected mode carried (it points
    // here while its receivers read it). GUI thread.
    std::string mRevertText;

private:
    void SetCrossfaderSide(int32_t deck, int32_t wanted, bool recalculate);
    void SetDeckCue(int32_t deck, UserIO_MessageData* message);
    bool SetDeckThru(int32_t deck, UserIO_MessageData* message);
    bool IsDeckThru(int32_t deck) const;
    CFader* MakeHeadroomFader(std::vector<CFader*>& list, double position);
    // The three effect slots of the unit (deck A 0, deck B 1), following that deck's tempo.
    void AppendEffectSlots(CSignalChain* chain, int32_t unit);
    void ReplayStoredValues();
    void LeaveGraphMessages();
    int32_t LayoutMode() const;
    bool AnyDeckCue();

    CLock mGraphLock;
    bool mGraphBuilt = false;
    MasterMeterSource mMasterMeter;
};

// Not null while the engine exists.
extern CNativeMixer* gNativeMixer;
