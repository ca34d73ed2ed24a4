/*
 * Builds, connects and dismantles the node graph that the audio callback renders. A controller row
 * message leads through ConnectRow, which closes the stream, tears down the old graph, builds one
 * for the row's decks and inputs, and then opens the device. Each deck or device input runs
 * through a channel strip into the master mixer, while a send inside the strip feeds the cue
 * mixer; two direct chains carry decks A and B for rows that mix in hardware. The callback reaches
 * the graph through the globals, so the stream has to be closed before nodes are deleted.
 * mGraphLock and mGraphBuilt keep message handlers off a graph that is going away.
 */
#include "audio/NativeMixer.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/Crossfader.h"
#include "audio/DecoderInput.h"
#include "audio/DuckingFader.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FilterComponent.h"
#include "audio/Input.h"
#include "audio/LevelMeterBinder.h"
#include "audio/Limiter.h"
#include "audio/Mixer.h"
#include "audio/RecordSourceTap.h"
#include "audio/RecordingManager.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "audio/SamplePlayerMixer.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"
#include "audio/StandalonePlayer.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIManager.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "effects/FXProcessorOutputController.h"
#include "online/Analytics.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <string_view>

CNativeMixer* gNativeMixer = nullptr;
LevelMeterBinder gLevelMeterBinder = nullptr;

// BuildGraph copies the member counts into these three globals, and TearDownGraph sizes its loops
// by them rather than by the members.
int32_t gDecoderInputCount = 4;
CDecoderInput** gDecoderInputs = nullptr;
int32_t gThruInputCount = 2;
int32_t gDeviceInputCount = 1;
// Thru inputs come first and device inputs after them, so device input j sits at gThruInputCount +
// j.
CInput** gAudioInputs = nullptr;
CSignalChain** gChannelStrips = nullptr;
CMixer* gMasterMixer = nullptr;
CSignalChain* gMasterChain = nullptr;
CSignalChain* gCueChain = nullptr;
CSignalChain* gMasterTapChain = nullptr;
CSignalChain* gDirectChainA = nullptr;
CSignalChain* gDirectChainB = nullptr;
CAutoFader* gDirectAutoFaderA = nullptr;
CAutoFader* gDirectAutoFaderB = nullptr;
std::atomic<bool> gAudioOffline{true};
// Cleared as soon as ConnectRow starts on a row, before the device is opened; the destructor
// reports it.
bool gNeverConnected = true;

namespace {

constexpr std::u16string_view kCueGainSetting = kSettingAudioCueGain;
constexpr std::u16string_view kMasterGainSetting = kSettingAudioMasterGain;

// The mixer's UserIO inputs of deck set 0 (per deck) and its output ids.
constexpr int32_t kDeckInputs[] = {kDeckPFL,          kMicCue,           kAuxCue,           kAuxOn,
                                   k202SamplerCue,    kCrossfaderAssign, kCrossfaderAssignX, kCrossfaderAssignY,
                                   kCrossfaderAssignA, kCrossfaderAssignB, kInputThru,       kThruMute,
                                   kOutputMono};
// Subscribed once with deck -1 instead of once per deck, because these gains belong to the whole
// mixer.
constexpr int32_t kAllDeckInputs[] = {kMasterGain, kCueGain, kRecordGain};
constexpr int32_t kOutputs[] = {kMasterGain,    kCueGain,           kRecordGain,   kDeckPFL,          kMicCue,
                                kAuxCue,        k202SamplerCue,     kAuxOn,        kCrossfaderAssignX, kCrossfaderAssignY,
                                kInputThru,     kMasterLevel,       kChannelLevel, kActiveChannelLevel, kFadersOpen,
                                kEQGain,        kThruMute,          kOutputMono};
// Bus messages that need a graph: BuildGraph subscribes to them and TearDownGraph withdraws them,
// whereas the two mode messages stay subscribed for the mixer's lifetime.
constexpr int32_t kGraphBusIds[] = {kAuxSignalRoutingMenu, kMicSignalRoutingMenu, kDisconnectAudio,
                                    kMeterMode,            kFaderChange,          kRecordBitDepthMenu};

// The order of the list is the order of the signal path, so the sequence of Append calls decides
// what each node hears. The list's own lock is held for the insertion.
void Append(CSignalChain* chain, CAudioProcessingComponent* node) {
    chain->mNodes.Lock();
    chain->mNodes.PushBack(node);
    chain->mNodes.Unlock();
}

// The node lands directly behind the chain's source, ahead of all nodes appended so far.
void Prepend(CSignalChain* chain, CAudioProcessingComponent* node) {
    chain->mNodes.Lock();
    chain->mNodes.PushFront(node);
    chain->mNodes.Unlock();
}

// The fallback is returned only when the setting cannot be read; a stored value goes through the
// setting's own conversion.
float StoredContinuous(std::u16string_view name, float fallback) {
    uint32_t stored = 0;
    return ReadSettingDword(name, stored) ? ContinuousValueFromSetting(stored) : fallback;
}

// The block size the user chose (the buffer slider keeps it in its setting), else 512; always
// within what the buffers hold.
int32_t WantedBufferFrames() {
    // Zero and anything from 65536 up count as no choice: a stored 70000 gives the default 512,
    // while a stored 256 goes on to BoundedBlockFrames.
    uint32_t stored = 0;
    if (ReadSettingDword(kSettingAudioBufferSizeSamples, stored) && stored > 0 && stored < 65536)
        return BoundedBlockFrames(static_cast<int32_t>(stored));
    return kDefaultBufferFrames;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, the bus, connecting and going offline

CNativeMixer::CNativeMixer() {
    mDeck = -1;
    mDeckSet = kDefaultDecks;
    mOutputDeckSet = kDefaultDecks;
    gAudioOffline.store(true);
    gDecoderInputCount = mDeckCount;
    gThruInputCount = mThruInputCount;
    gDeviceInputCount = mDeviceInputCount;
    mControllerMessageIds = SubscribeToControllerMessages(this);
    SubscribeInternalMessage(kDisconnectedMode, this);
    SubscribeInternalMessage(kConnectedMode, this);
}

// The subscriptions go first, so that no connect or mode message can start a new graph while this
// one is being dismantled. The audio is disconnected before the graph is deleted, since the
// callback renders from its nodes.
CNativeMixer::~CNativeMixer() {
    UnsubscribeInternalMessage(kConnectedMode, this);
    UnsubscribeInternalMessage(kDisconnectedMode, this);
    for (int32_t id : mControllerMessageIds) UnsubscribeInternalMessage(id, this);
    DisconnectAudio();
    TearDownGraph();
    SendAnalyticsEvent("Device never connected", "Disconnected Mode Only: ", gNeverConnected ? "true" : "false");
}

int32_t CNativeMixer::LayoutMode() const { return CurrentLayoutMode(); }

bool CNativeMixer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (IsControllerTableId(id)) {
        // A row is accepted only while offline; a second controller cannot replace the one that is
        // connected.
        if (!gAudioOffline.load()) return false;
        const ControllerTableRow* row = FindControllerRowByModelId(id);
        return row ? ConnectRow(*row) : false;
    }
    switch (id) {
        case kDisconnectedMode:
            if (!gAudioOffline.load()) GoOffline();
            return true;
        case kConnectedMode:
            // The MC4000 and the DJ2GO2 light their lamps only once their audio is connected.
            if (const ControllerTableRow* row = gConnectedDeviceRow.load();
                row && gMIDIManager && (row->modelMessageId == kDenonDJMC4000Mode || row->modelMessageId == kNumark2Go2Mode))
                gMIDIManager->ActivateOutput(row->deviceName);
            return false;
        case kDisconnectAudio:
            if (!gAudioOffline.load()) {
                gAudioOffline.store(true);
                SetMasterMeter(MasterMeterSource{});
            }
            return true;
        case kRestartStream:
            // Restarting reopens only the stream; the graph and its control bindings stay as they
            // are.
            if (!gAudioOffline.load()) ReconnectAudio();
            return false;
        case kRecordSourceChanged:
            return true;
        case kAuxSignalRoutingMenu:
        case kMicSignalRoutingMenu:
            // The routing menus are GUI elements; without the element the menu is not applied.
            return false;
        case kFaderChange: {
            // For this message p points at a float and q at the fader's name. The name must match
            // the one BuildGraph gives mHeadphoneFader, otherwise the knob position is not stored.
            const auto* name = reinterpret_cast<const char16_t*>(q);
            if (p && name && std::u16string_view(name) == u"Headphone Overdrive")
                StoreHeadphoneKnob(*reinterpret_cast<const float*>(p));
            return false;
        }
        case kMeterMode:
            mMeterMode = p != 0;
            SelectMasterMeterSource();
            return false;
        case kRecordBitDepthMenu:
            RefreshRecordSourceTaps();
            return false;
        default:
            return false;
    }
}

// The order matters: the old stream is closed, the old graph deleted, the row's values set, the
// new graph built, and the device opened last, so that the callback starts on a complete graph.
// Returns whether the device opened.
bool CNativeMixer::ConnectRow(const ControllerTableRow& row) {
    SendAnalyticsEvent("Connection", "Device Connected", Utf8FromWide(row.displayName ? row.displayName : u""));
    gNeverConnected = false;
    gAudioOffline.store(false);
    // Removed before the stream closes, so that an error reported during the closing cannot ask
    // for a restart.
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    gRowSampleRate = row.forcedSampleRate;
    StopStandalonePlayer();
    // Must precede the assignments below, because tearing down a graph resets mDeckCount and
    // mDeviceInputCount to zero.
    TearDownGraph();
    mThruInputCount = 0;
    // At least one deck is needed and no more than kMaxDecks are supported, whatever the table row
    // says.
    mDeckCount = std::clamp(row.deckCount, 1, kMaxDecks);
    mDeviceInputCount = row.flags[kRowFlagAuxInput] ? 1 : 0;
    mNoMonitorMix = row.flags[kRowFlagShowCueMix] == 0;
    mConnectedMode = row.modelMessageId;
    // With the main callback the effect units sit in the channel strips; without it they go into
    // the direct chains, which are what such a row hears.
    BuildGraph(row.flags[kRowFlagMainCallback] != 0);
    mMasterMeterBoost = row.modelMessageId == kNumarkMixtrackPro4Mode ? 1.5f : 1.0f;
    // Index mDeckCount is the first channel after the decks, the device input. BuildGraph does not
    // add its side fader to the crossfader, so the position set here is not overridden by a
    // crossfader move.
    if (mDeviceInputCount > 0 && mDeckCount < static_cast<int32_t>(mCrossfaderSideFaders.size()))
        mCrossfaderSideFaders[static_cast<size_t>(mDeckCount)]->SetGain(0.5);
    // Sent after BuildGraph, which subscribes the mixer to kCueGain. The headphone fader stands at
    // twice the cue gain, so 0.5 corresponds to a fader position of 1.0.
    if (!row.flags[kRowFlagShowCueGain])
        for (int32_t deck = 0; deck < kMaxDecks; ++deck) SendUserIOFloatMessage(kCueGain, deck, 0.5f, kDefaultDecks);
    return RequestAudioConnection(row.modelMessageId);
}

// The stream is closed before the graph is deleted, and the standalone player starts only once
// both are gone. ConnectRow stops that player again.
void CNativeMixer::GoOffline() {
    gAudioOffline.store(true);
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    TearDownGraph();
    StartStandalonePlayer();
    // TearDownGraph returns early when no graph is built, so the master meter is cleared here as
    // well.
    SetMasterMeter(MasterMeterSource{});
    SendAnalyticsView("Offline");
}

// Opens the device for a graph that already exists. On failure it broadcasts a revert message with
// the text to show and returns false without touching the graph.
bool CNativeMixer::RequestAudioConnection(int32_t modeMessage) {
    if (!OpenRowAudioDevice(modeMessage)) {
        // Which device was looked for, and that only deck A plays now.
        const ControllerTableRow* row = FindControllerRowByModelId(modeMessage);
        // Kept in a member because the broadcast passes a raw pointer into the string.
        mRevertText = row ? RowAudioFailureText(*row) : kFailedToConnectAudioText;
        BroadcastMessage(kRevertToDisconnectedMode, reinterpret_cast<intptr_t>(mRevertText.c_str()),
                         reinterpret_cast<intptr_t>(this));
        return false;
    }
    // The decks and effect slots are told their sample rate only after the device has opened, and
    // again on every reconnect, because a reopened device may run at another rate.
    SetDeckSampleRates();
    for (CFXProcessorOutputController* slot : mEffectSlots) slot->SetSampleRate(static_cast<uint32_t>(gSampleRate));
    // Installed last, so that a failed opening cannot trigger a restart request.
    gStreamErrorCallback.store(&RequestStreamRestart);
    return true;
}

bool CNativeMixer::ReconnectAudio() {
    if (gAudioOffline.load()) return false;
    BroadcastMessage(kResetHIDStickerSlip, 0, 0);
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    // The row of the current layout is preferred; the model remembered by ConnectRow serves when
    // the layout has no row.
    const ControllerTableRow* row = FindControllerRowByLayoutMode(LayoutMode());
    if (!row) row = FindControllerRowByModelId(mConnectedMode);
    return row ? RequestAudioConnection(row->modelMessageId) : false;
}

// ---------------------------------------------------------------------------------------------
// The graph

CFader* CNativeMixer::MakeHeadroomFader(std::vector<CFader*>& list, double position) {
    // Makes a linear fader with a fixed position and notes it in the given list. The list does not
    // own it: the caller puts it into a chain, which deletes it, and TearDownGraph merely clears
    // the list.
    auto* fader = new CFader(-1);
    fader->mLaw.store(CFader::kLinear);
    list.push_back(fader);
    fader->SetGain(position);
    return fader;
}

// Adds one unit's slots in a row, so slot 1 feeds slot 2 and so on. Both tempo sources are set to
// the unit's own deck before UpdateBPM reads them.
void CNativeMixer::AppendEffectSlots(CSignalChain* chain, int32_t unit) {
    for (int32_t index = 0; index < kEffectSlotsPerUnit; ++index) {
        auto* slot = new CFXProcessorOutputController(unit, index);
        // Unit 1, index 0 becomes "Effect 2 Slot 1". The digits are single characters, so this
        // holds for numbers up to 9.
        const std::u16string name = u"Effect " + std::u16string(1, static_cast<char16_t>(u'1' + unit)) + u" Slot " +
                                    std::u16string(1, static_cast<char16_t>(u'1' + index));
        slot->SetName(name.c_str());
        slot->mTempoSources[0].store(unit);
        slot->mTempoSources[1].store(unit);
        slot->UpdateBPM();
        slot->mSelectOnly = 0;
        Append(chain, slot);
        mEffectSlots.push_back(slot);
    }
}

// Builds one strip in the order trim, EQ, filter, effects, cue send, upfader, crossfader side
// fader, headroom and ducking. channel indexes the per-channel vectors, while unit counts within
// its kind: with four decks, the first device input is channel 4 but unit 0. Needs mDeckCount, the
// sized vectors and mMonitorCrossfader to be in place.
CSignalChain* CNativeMixer::BuildChannelStrip(int32_t channel, CAudioProcessingComponent* source, int32_t unit,
                                              bool ducking, bool effects, bool filter) {
    const int32_t n = mDeckCount;
    const bool deckChannel = channel < n;
    const auto c = static_cast<size_t>(channel);
    if (deckChannel) SubscribeUserIOInput(kTalkOver, this, channel, kDefaultDecks);

    auto* trim = new CFader(unit);
    trim->mLaw.store(CFader::kSquare);
    trim->SetInputScale(2.0);
    trim->SetGain(1.0);
    if (deckChannel) {
        trim->BindGain(kTrim, unit, kDefaultDecks);
    } else {
        trim->mDefaultValue = 0.5f;
        trim->mSettingName = u"Audio_Aux_Gain";
        trim->BindGain(kAuxTrim, unit, kDefaultDecks);
    }

    auto* eq = new CEQComponent();
    if (deckChannel)
        eq->BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, unit);
    else
        eq->BindBands(kAuxEQLo, kAuxEQMid, kAuxEQHi, unit);
    mEQs[c] = eq;

    // The send stands ahead of the upfader, side fader and ducking, so the headphones hear a
    // channel even when its faders are closed. It starts bypassed, which keeps the channel out of
    // the cue until it is switched on.
    auto* cueSend = new CSend();
    cueSend->mAutomaticClearing.store(true);
    if (!deckChannel) cueSend->SetName(channel == n + 1 ? u"Cue Mic" : u"Cue Aux");
    cueSend->SetBypass(true);
    mCueSends[c] = cueSend;

    CFilterComponent* filterNode = nullptr;
    if (filter) {
        filterNode = new CFilterComponent();
        if (unit < n) filterNode->BindDeck(unit);
    }

    auto* upfader = new CFader(unit);
    upfader->mLaw.store(CFader::kPower);
    upfader->mFollowsDisconnect = true;
    if (deckChannel && unit < kMaxDecks) {
        upfader->BindGain(kUpfader, unit, kDefaultDecks);
        upfader->BindCurve(unit);
    } else {
        // A device input has no upfader control to bind, but its fader still has to receive the
        // disconnect message.
        SubscribeUserIOInput(kDisconnectFader, upfader, unit, kDefaultDecks);
    }
    mUpfaders[c] = upfader;

    auto* sideFader = new CFader(unit);
    sideFader->mLaw.store(CFader::kLinear);
    sideFader->SetGain(1.0);
    mCrossfaderSideFaders[c] = sideFader;

    // Each deck adds half a power of two and every 6 of kHeadroom a whole one. The deck part alone
    // gives 1/2 for two decks and 1/4 for four, so more decks leave each channel less level in the
    // sum.
    const double headroomPosition = 1.0 / std::pow(2.0, n * 0.5 + kHeadroom / 6.0);
    CFader* channelHeadroom = MakeHeadroomFader(mChannelHeadroomFaders, headroomPosition);
    // The cue path needs a fader of its own, because the cue send branches off before the strip's
    // headroom fader.
    CFader* cueHeadroom = MakeHeadroomFader(mChannelHeadroomFaders, headroomPosition);

    auto* monitorFader = new CFader(-1);
    monitorFader->mLaw.store(CFader::kLinear);
    // Even channels go to side 0 and odd ones to side 1: with four decks and one input, channels
    // 0, 2 and 4 share side 0.
    if (mMonitorCrossfader) mMonitorCrossfader->AddFaderToSide(monitorFader, channel % 2 == 1 ? 1 : 0);

    auto* cueChain = new CSignalChain();
    // The same send is a node in the strip and the source of the cue chain; this is how the signal
    // crosses from one to the other.
    cueChain->mSource.store(cueSend);
    Append(cueChain, cueHeadroom);
    Append(cueChain, monitorFader);
    mCueChains[c] = cueChain;

    // The source is not owned by the strip in practice: TearDownGraph detaches it and deletes the
    // input itself.
    auto* strip = new CSignalChain();
    strip->mSource.store(source);
    for (CAudioProcessingComponent* node : {static_cast<CAudioProcessingComponent*>(trim), static_cast<CAudioProcessingComponent*>(eq)})
        Append(strip, node);
    if (filterNode) Append(strip, filterNode);
    // Only decks A and B have effect units.
    if (effects && deckChannel && unit < kEffectUnits) AppendEffectSlots(strip, unit);
    for (CAudioProcessingComponent* node : {static_cast<CAudioProcessingComponent*>(cueSend), static_cast<CAudioProcessingComponent*>(upfader),
                                            static_cast<CAudioProcessingComponent*>(sideFader),
                                            static_cast<CAudioProcessingComponent*>(channelHeadroom)})
        Append(strip, node);
    if (!deckChannel) {
        // The device input as the recorder hears it: after its trim and EQ, before its faders.
        auto* tap = new CRecordSourceTap(1 + channel - n, &mRecordGain);
        // The vector order follows the tap numbers: device inputs are added here as 1 and up, and
        // BuildGraph later puts the master tap, number 0, in front.
        mRecordSourceTaps.push_back(tap);
        strip->mNodes.Lock();
        strip->mNodes.InsertAfter(static_cast<CAudioProcessingComponent*>(tap), static_cast<CAudioProcessingComponent*>(cueSend));
        strip->mNodes.Unlock();
    }
    // Ducking comes last, so talk-over lowers a deck in the master while its cue signal keeps its
    // level.
    if (ducking) {
        auto* duck = new CDuckingFader();
        duck->mDuckLevel.store(kDuckLevel);
        duck->mGain = 1.0;
        Append(strip, duck);
        mDuckingFaders[c] = duck;
    }
    return strip;
}

// The master-bus samples get the same headroom as a deck strip, then their own gain control. The
// caller places the chain in the master mixer.
CSignalChain* CNativeMixer::BuildSamplePlayerChain() {
    auto* chain = new CSignalChain();
    chain->mSource.store(new CSamplePlayerMixer(CSamplePlayerMixer::kMasterBus, false));
    Append(chain, MakeHeadroomFader(mChannelHeadroomFaders, 1.0 / std::pow(2.0, mDeckCount * 0.5 + kHeadroom / 6.0)));
    auto* gain = new CFader(0);
    gain->BindGain(kSamplePlayerMasterGain, 0, kSamplePlayerDecks);
    Append(chain, gain);
    return chain;
}

// Builds everything under the graph lock, from the inputs through the strips to the master, cue
// and direct chains, and attaches the controls at the end. It expects the previous graph to be
// gone and the member counts to be set, since it overwrites the global pointers without deleting
// what they held.
void CNativeMixer::BuildGraph(bool effectsInStrips) {
    CLockGuard guard(mGraphLock);
    const int32_t n = mDeckCount, m = mDeviceInputCount, t = mThruInputCount;
    const auto channels = static_cast<size_t>(n + m);
    BroadcastMessage(kNativeMixerConnected, effectsInStrips ? 1 : 0, reinterpret_cast<intptr_t>(this));

    std::fill(std::begin(mDeckPFLPressed), std::end(mDeckPFLPressed), false);
    mCrossfaderSideFaders.assign(channels, nullptr);
    mUpfaders.assign(channels, nullptr);
    mCueChains.assign(channels, nullptr);
    mCueSends.assign(channels + 1, nullptr);
    mEQs.assign(channels, nullptr);
    mDuckingFaders.assign(channels, nullptr);
    // A channel not measured yet shows an empty meter.
    mLastLevels.assign(channels, CAudioProcessingComponent::kPeakSilent);

    // Has to exist before the strips are built, because BuildChannelStrip attaches each monitor
    // fader to it.
    mMonitorCrossfader = new CCrossfader();
    mMonitorCrossfader->BindPosition(kMonitorCrossfader);
    mMonitorCrossfader->SetFaderStart(false, false);

    gDecoderInputCount = n;
    gThruInputCount = t;
    gDeviceInputCount = m;
    gDecoderInputs = new CDecoderInput*[static_cast<size_t>(n)];
    for (int32_t i = 0; i < n; ++i) gDecoderInputs[i] = new CDecoderInput(i);
    gAudioInputs = new CInput*[static_cast<size_t>(t + m)];
    for (int32_t i = 0; i < t + m; ++i) gAudioInputs[i] = new CInput();

    gChannelStrips = new CSignalChain*[channels];
    // Decks get ducking, a filter and, if asked for, effects; device inputs get none of these.
    for (int32_t i = 0; i < n; ++i) gChannelStrips[i] = BuildChannelStrip(i, gDecoderInputs[i], i, true, effectsInStrips, true);
    for (int32_t j = 0; j < m; ++j) gChannelStrips[n + j] = BuildChannelStrip(n + j, gAudioInputs[t + j], j, false, false, false);
    // The deck's samples enter right behind the decoder, so they pass through the deck's trim, EQ
    // and faders like the track itself.
    for (int32_t i = 0; i < n; ++i) Prepend(gChannelStrips[i], new CSamplePlayerMixer(i, false));

    const int32_t layout = LayoutMode();
    mCrossfader = new CCrossfader();
    mCrossfader->BindPosition(kCrossfader);
    mCrossfader->BindCurve();
    mCrossfader->SetFaderStart(true, layout == 3 || layout == 7 || layout == 8);
    // Decks 0 and 2 go to side 0, decks 1 and 3 to side 1. Device inputs are left out, so the
    // crossfader does not move them.
    for (int32_t i = 0; i < n; ++i) mCrossfader->AddFaderToSide(mCrossfaderSideFaders[static_cast<size_t>(i)], i % 2);

    // Slots 0 to n-1 are decks, slot n is the device input and slot n+1 the sample player.
    // ConnectRow allows at most one device input; a second would collide with the sample player's
    // slot.
    gMasterMixer = new CMixer(n + 2);
    for (int32_t k = 0; k < n + m; ++k) gMasterMixer->mInputs[k] = gChannelStrips[k];
    gMasterMixer->mInputs[n + 1] = BuildSamplePlayerChain();

    mMasterSend = new CSend();
    mMasterSend->mAutomaticClearing.store(true);
    mMasterTapSend = new CSend();
    mMasterTapSend->mAutomaticClearing.store(true);
    gMasterTapChain = new CSignalChain();
    gMasterTapChain->mSource.store(mMasterTapSend);
    auto* masterTap = new CRecordSourceTap(0, &mRecordGain);
    // Inserted in front because the strips have already added their taps, and the master is number
    // 0.
    mRecordSourceTaps.insert(mRecordSourceTaps.begin(), masterTap);
    Append(gMasterTapChain, masterTap);

    // The master's and the direct outputs' limiters count their hits for the limiter indicator.
    auto makeLimiter = [](std::atomic<int32_t>* hits) {
        auto* limiter = new CLimiter();
        limiter->mGain = 1.0f;
        limiter->mMode = 0;
        limiter->mHits = hits;
        return limiter;
    };
    // Without a stored setting the gain from the previous graph is kept, so a reconnect does not
    // reset it.
    mMasterGain.store(StoredContinuous(kMasterGainSetting, mMasterGain.load()));
    mMasterGainFader = new CFader(-1);
    mMasterGainFader->SetName(u"Master Gain");
    mMasterGainFader->mLaw.store(CFader::kSquare);
    mMasterGainFader->SetInputScale(1.0);
    // The stored gain is half the fader position: 0.5 puts the fader at 1.0.
    mMasterGainFader->SetGain(2.0 * mMasterGain.load());
    gMasterChain = new CSignalChain();
    // The order decides what each branch hears: mMasterSend takes the mix before the master gain,
    // so the monitor mix is independent of that gain, while mMasterTapSend takes it behind the
    // gain and ahead of the limiter.
    for (CAudioProcessingComponent* node : {static_cast<CAudioProcessingComponent*>(gMasterMixer), static_cast<CAudioProcessingComponent*>(mMasterSend),
                                            static_cast<CAudioProcessingComponent*>(mMasterGainFader),
                                            static_cast<CAudioProcessingComponent*>(mMasterTapSend),
                                            static_cast<CAudioProcessingComponent*>(makeLimiter(&gLimiterHits))})
        Append(gMasterChain, node);

    const bool samplerCue = layout == kLayoutWithSamplerCue;
    // When the layout has a sampler cue, the extra input goes behind all channel cues, at index n
    // + m.
    mCueMixer = new CMixer(n + m + (samplerCue ? 1 : 0));
    for (int32_t k = 0; k < n + m; ++k) mCueMixer->mInputs[k] = mCueChains[static_cast<size_t>(k)];
    if (samplerCue) mCueMixer->mInputs[n + m] = new CSamplePlayerMixer(CSamplePlayerMixer::kMasterBus, false);

    mMonitorMix = nullptr;
    // Input 0 is the cue and input 1 the master before its gain. Rows without a cue mix control
    // leave mMonitorMix null, and the cue chain then starts with the cue mixer itself.
    if (!mNoMonitorMix) {
        mMonitorMix = new CMixer(2);
        mMonitorMix->SetName(u"Monitor Mix");
        mMonitorMix->mSettingName = u"Audio_Cue_Mix";
        mMonitorMix->mDefaultValue = 0.0f;
        mMonitorMix->BindCueMix();
        mMonitorMix->BindCueMixRelative();
        mMonitorMix->BindSplitCue();
        mMonitorMix->BindSolo(kMonitorMasterOverride);
        mMonitorMix->mInputs[0] = mCueMixer;
        mMonitorMix->mInputs[1] = mMasterSend;
    }

    // One encoding for the headphone level: the stored cue gain (the knob stands at twice it).
    mCueGain.store(StoredContinuous(kCueGainSetting, mCueGain.load()));
    mHeadphoneFader = new CFader(-1);
    mHeadphoneFader->SetName(u"Headphone Overdrive");
    mHeadphoneFader->SetGain(2.0 * mCueGain.load());
    gCueChain = new CSignalChain();
    Append(gCueChain, mMonitorMix ? static_cast<CAudioProcessingComponent*>(mMonitorMix) : mCueMixer);
    Append(gCueChain, mHeadphoneFader);
    Append(gCueChain, makeLimiter(nullptr));

    // No deck term here, unlike in the strips, because a direct chain carries a single deck and
    // sums no others.
    const double directHeadroom = 1.0 / std::pow(2.0, kHeadroom / 6.0);
    CSignalChain** directChains[2] = {&gDirectChainA, &gDirectChainB};
    CAutoFader** autoFaders[2] = {&gDirectAutoFaderA, &gDirectAutoFaderB};
    for (int32_t side = 0; side < 2; ++side) {
        auto* chain = new CSignalChain();
        // The decoder also feeds the deck's strip, so both chains point at one object. With a
        // single deck, side B has no source.
        chain->mSource.store(side < n ? gDecoderInputs[side] : nullptr);
        Append(chain, MakeHeadroomFader(mDirectHeadroomFaders, directHeadroom));
        // A row that mixes in hardware hears the decks through these chains: the units sit here.
        if (!effectsInStrips && side < n) AppendEffectSlots(chain, side);
        // Starts fully open with a fade step of zero, so it holds its level until a fade is set.
        auto* autoFader = new CAutoFader(-1);
        autoFader->SetGain(1.0);
        autoFader->mAutoFadeStep.store(0.0f);
        *autoFaders[side] = autoFader;
        Append(chain, autoFader);
        mDirectFaders[side] = new CFader(-1);
        mDirectFaders[side]->SetGain(1.0);
        Append(chain, mDirectFaders[side]);
        Append(chain, makeLimiter(&gLimiterHits));
        Prepend(chain, new CSamplePlayerMixer(side, true));
        *directChains[side] = chain;
    }

    BroadcastMessage(kNuvelFXConnected, 0, reinterpret_cast<intptr_t>(this));
    mGraphBuilt = true;  // the controls below act on the graph
    SelectMasterMeterSource();
    BindInputMeters(false);

    gAudioBufferSizeFrames = WantedBufferFrames();
    gMixBlockFrames = 0;
    // The first wakes are staggered: decks 0 and 2 after 2048 frames, decks 1 and 3 after 1024. At
    // 512 frames a block that is four blocks against two.
    for (int32_t i = 0; i < n; ++i) gDecoderInputs[i]->mFramesUntilWake = i % 2 == 0 ? 2048 : 1024;
    gSamplePlayerInput.mBusFramesUntilWake = 1024;

    // The recorder may be null at this point; the taps then stay disabled until a later call
    // passes one.
    BindRecordSourceTaps(gRecordingManager);
    for (int32_t id : kGraphBusIds) SubscribeInternalMessage(id, this);
    // Stored values are applied before the live subscriptions below, so this pass brings the new
    // graph to the current control positions first.
    ReplayStoredValues();
    // Subscribed for all kMaxDecks decks even if the row has fewer; LeaveGraphMessages withdraws
    // them together with deck -1.
    for (int32_t id : kDeckInputs)
        for (int32_t deck = 0; deck < kMaxDecks; ++deck) SubscribeUserIOInput(id, this, deck, kDefaultDecks);
    SubscribeInternalMessage(kRestartStream, this);
    SubscribeInternalMessage(kRecordSourceChanged, this);
    for (int32_t deck = 0; deck < kMaxDecks; ++deck) SubscribeUserIOInput(kCrossfaderCurveChange, this, deck, kDefaultDecks);
    for (int32_t id : kAllDeckInputs) SubscribeUserIOInput(id, this, -1, kDefaultDecks);
    for (int32_t id : kOutputs) RegisterUserOutputController(id, this, -1, kDefaultDecks);

    if (layout == 6)
        mChannelMeterFloor = 18, mChannelMeterTop = 6;
    else
        mChannelMeterFloor = 35, mChannelMeterTop = 0;
}

// Passing null disables and unbinds every tap; passing a recorder does the reverse and also makes
// it the global one.
void CNativeMixer::BindRecordSourceTaps(CRecordingManager* recorder) {
    for (CRecordSourceTap* tap : mRecordSourceTaps) {
        tap->SetEnabled(recorder != nullptr);
        tap->Bind(recorder);
    }
    gRecordingManager = recorder;
}

void CNativeMixer::RefreshRecordSourceTaps() {
    if (!gRecordingManager) return;
    for (CRecordSourceTap* tap : mRecordSourceTaps) tap->SetEnabled(true);
}

void CNativeMixer::ReplayStoredValues() {
    // The MIDI thread may send the same ids meanwhile: each replayed value is held while it is read.
    auto replay = [this](int32_t id, int32_t deck) {
        // The shared pointer keeps the value alive during the handler, and the caller can inspect
        // it afterwards. An id with no stored value is skipped and yields null.
        std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, kDefaultDecks, 0);
        if (stored) OnUserIOMessage(id, stored.get());
        return stored;
    };
    replay(kThruMute, 0);
    for (int32_t deck = 0; deck < mDeckCount; ++deck) {
        std::shared_ptr<UserIO_MessageData> x = replay(kCrossfaderAssignX, deck);
        // An X assignment that is on wins: Y is replayed only if X is missing or off, so a stale Y
        // value cannot overwrite it. A and B follow the same rule.
        if (!x || !x->GetBool()) replay(kCrossfaderAssignY, deck);
        std::shared_ptr<UserIO_MessageData> a = replay(kCrossfaderAssignA, deck);
        if (!a || !a->GetBool()) replay(kCrossfaderAssignB, deck);
        replay(kInputThru, deck);
        replay(kDeckPFL, deck);
    }
}

void CNativeMixer::BindInputMeters(bool unbind) {
    // The aux input is the first device input, the microphone the second.
    const char16_t* names[2] = {u"Aux Input Level Meter", u"Mic Input Level Meter"};
    for (int32_t j = 0; j < 2; ++j) {
        LevelMeterBinding binding;
        binding.name = names[j];
        // When unbinding, or when the input does not exist, the binding keeps its name but gets no
        // source, which detaches that meter. With one device input, only the aux meter is fed.
        if (!unbind && j < gDeviceInputCount && gAudioInputs) binding.stereo = gAudioInputs[gThruInputCount + j];
        BindLevelMeterSource(binding);
    }
}

// Remembers the source and hands it to the meter under its fixed name. A default-constructed
// source detaches the meter, which has to happen before the node it reads is deleted.
void CNativeMixer::SetMasterMeter(const MasterMeterSource& source) {
    mMasterMeter = source;
    LevelMeterBinding binding;
    binding.name = u"Master Level Meter";
    binding.stereo = source.node;
    binding.left = source.left;
    binding.right = source.right;
    BindLevelMeterSource(binding);
}

// The counterpart of the subscriptions in BuildGraph, plus the kTalkOver ones made per deck in
// BuildChannelStrip. An id added there has to be withdrawn here as well, unless it belongs to one
// of the lists.
void CNativeMixer::LeaveGraphMessages() {
    UnsubscribeInternalMessage(kRestartStream, this);
    UnsubscribeInternalMessage(kRecordSourceChanged, this);
    for (int32_t id : kDeckInputs) UnsubscribeUserIOInput(id, this, -1, kDefaultDecks);
    for (int32_t id : kAllDeckInputs) UnsubscribeUserIOInput(id, this, -1, kDefaultDecks);
    UnsubscribeUserIOInput(kCrossfaderCurveChange, this, -1, kDefaultDecks);
    UnsubscribeUserIOInput(kTalkOver, this, -1, kDefaultDecks);
    for (int32_t id : kOutputs) UnregisterUserOutputController(id, this);
}

// Deletes the graph in an order that follows ownership; a second call returns at once. ConnectRow
// and GoOffline close the stream beforehand, because nothing here waits for the audio thread.
void CNativeMixer::TearDownGraph() {
    {
        // A handler that holds the lock finishes with the graph first; every later one finds none.
        CLockGuard guard(mGraphLock);
        if (!mGraphBuilt) return;
        mGraphBuilt = false;
        SetMasterMeter(MasterMeterSource{});
    }
    // The rest runs without the graph lock: each unsubscription below (and in the nodes'
    // destructors) waits until no other thread is inside a call of that receiver, and such a call
    // may itself wait for the graph lock (a crossfader move that ducks the talk-over).
    mChannelHeadroomFaders.clear();
    mDirectHeadroomFaders.clear();
    LeaveGraphMessages();
    // The meters point straight at the device inputs, so they are detached before those are
    // deleted.
    BindInputMeters(true);
    mLastLevels.clear();

    // Taken now, because the global counts are set to zero further down while the loops still need
    // them.
    const int32_t n = gDecoderInputCount, inputs = gThruInputCount + gDeviceInputCount;
    const int32_t channels = n + gDeviceInputCount;
    // A chain deletes its source along with itself. The inputs are deleted separately below, and
    // decks A and B feed two chains each, so every strip and direct chain has to let go first.
    for (int32_t k = 0; k < channels; ++k) gChannelStrips[k]->mSource.store(nullptr);
    gDirectChainA->mSource.store(nullptr);
    gDirectChainB->mSource.store(nullptr);
    for (int32_t i = 0; i < inputs; ++i) delete gAudioInputs[i];
    for (int32_t i = 0; i < n; ++i) delete gDecoderInputs[i];
    delete[] gAudioInputs;
    delete[] gDecoderInputs;
    gAudioInputs = nullptr;
    gDecoderInputs = nullptr;
    gDecoderInputCount = 0;
    gDeviceInputCount = 0;
    gThruInputCount = 0;

    for (int32_t id : kGraphBusIds) UnsubscribeInternalMessage(id, this);

    // The crossfaders first: their faders are deleted with the chains.
    delete mCrossfader;
    mCrossfader = nullptr;
    delete mMonitorCrossfader;
    mMonitorCrossfader = nullptr;
    // The master mixer owns the strips, the cue mixer the cue chains (and so the cue sends).
    delete gMasterChain;
    delete gCueChain;
    delete gMasterTapChain;  // with the master-tap send, its source
    delete mMasterSend;
    // Frees only the array of pointers; the strips themselves went with the master mixer.
    delete[] gChannelStrips;
    gChannelStrips = nullptr;
    gMasterChain = gCueChain = gMasterTapChain = nullptr;
    gMasterMixer = nullptr;
    mMasterSend = mMasterTapSend = nullptr;
    mMasterGainFader = mHeadphoneFader = nullptr;
    mCueMixer = mMonitorMix = nullptr;
    mRecordSourceTaps.clear();  // deleted with their chains
    mCrossfaderSideFaders.clear();
    mUpfaders.clear();
    mCueChains.clear();
    mCueSends.clear();
    mEQs.clear();
    mDuckingFaders.clear();
    mEffectSlots.clear();  // deleted with their chains

    // The headroom faders, auto faders, direct faders and limiters are nodes of these chains and
    // go with them, so the pointers below are only cleared.
    delete gDirectChainA;
    delete gDirectChainB;
    gDirectChainA = gDirectChainB = nullptr;
    gDirectAutoFaderA = gDirectAutoFaderB = nullptr;
    mDirectFaders[0] = mDirectFaders[1] = nullptr;
    // ConnectRow sets both counts afresh before the next BuildGraph.
    mDeckCount = 0;
    mDeviceInputCount = 0;
}
