#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "TestDeck.h"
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
#include "audio/MixerCallback.h"
#include "audio/NativeMixer.h"
#include "audio/RecordSourceTap.h"
#include "audio/RecordingManager.h"
#include "platform/FileNames.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "audio/SamplePlayerMixer.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "effects/FXProcessorOutputController.h"
#include "online/Analytics.h"
#include "online/ServiceHosts.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace audiotest;

namespace {

// Two test rows: a four-deck software mixer with an aux input and a monitor mix, and a two-deck
// controller that mixes in hardware (effects byte 0) and keeps the headphone level.
constexpr int32_t kFourDeckMode = kNumarkMixtrackPro3Mode;
constexpr int32_t kHardwareMixMode = kNumarkMixTrackEdgeMode;
const ControllerTableRow kRows[] = {
    {.modelMessageId = kFourDeckMode, .layoutModeIndex = 11, .usbVendorId = 0x1234, .usbProductId = 0x5678, .displayName = u"Four Deck",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 4, .flags = {1, 1, 0, 0, 0, 1, 0, 0}},
    {.modelMessageId = kHardwareMixMode, .layoutModeIndex = 12, .usbVendorId = 0, .usbProductId = 0, .displayName = u"Two Deck",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 2, .flags = {0, 0, 0, 1, 0, 0, 0, 0}},
};

std::string Kind(CAudioProcessingComponent* node) {
    if (dynamic_cast<CSamplePlayerMixer*>(node)) return "sampler";
    if (dynamic_cast<CFXProcessorOutputController*>(node)) return "effect slot";
    if (dynamic_cast<CDuckingFader*>(node)) return "ducking";
    if (dynamic_cast<CFader*>(node)) return "fader";
    if (dynamic_cast<CEQComponent*>(node)) return "eq";
    if (dynamic_cast<CFilterComponent*>(node)) return "filter";
    if (dynamic_cast<CSend*>(node)) return "send";
    if (dynamic_cast<CRecordSourceTap*>(node)) return "record tap";
    if (dynamic_cast<CLimiter*>(node)) return "limiter";
    if (dynamic_cast<CMixer*>(node)) return "mixer";
    if (dynamic_cast<CSignalChain*>(node)) return "chain";
    return "?";
}

std::vector<CAudioProcessingComponent*> Nodes(CSignalChain* chain) {
    std::vector<CAudioProcessingComponent*> nodes;
    for (void* item = chain->mNodes.First(); item; item = chain->mNodes.Next())
        nodes.push_back(static_cast<CAudioProcessingComponent*>(item));
    return nodes;
}

std::vector<std::string> Kinds(CSignalChain* chain) {
    std::vector<std::string> kinds;
    for (CAudioProcessingComponent* node : Nodes(chain)) kinds.push_back(Kind(node));
    return kinds;
}

// Records the revert request's text.
class RevertLog : public CMessageReceiver {
public:
    RevertLog() { SubscribeInternalMessage(kRevertToDisconnectedMode, this); }
    ~RevertLog() override { UnsubscribeInternalMessage(kRevertToDisconnectedMode, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        texts.emplace_back(reinterpret_cast<const char*>(p));
        return false;
    }
    std::vector<std::string> texts;
};

void SendButton(int32_t id, int32_t deck, bool on, bool absolute = false) {
    UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, on ? 1 : 0, 0);
    message->set_absolute = absolute ? 1 : 0;
    SendUserIOMessage(id, message, true);
}

class NativeMixerTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        DeleteSettingValue(kSettingAudioCueGain);
        DeleteSettingValue(kSettingAudioMasterGain);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        SetControllerTableForTesting(kRows, 2);
        InstallTestInterface(mDevices, 2, 4);
        gRecordingManager = &mRecorder;
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
    }
    void TearDown() override {
        delete mMixer;
        gNativeMixer = nullptr;
        gRecordingManager = nullptr;
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DiscardPostedMessages();
        HubTest::TearDown();
    }

    bool Connect(int32_t mode) {
        const bool handled = BroadcastMessage(mode, 0, 0);
        Tick();
        return handled;
    }

    TestDecks mDecks;
    platform::MemoryAudioDevices mDevices;
    CRecordingManager mRecorder;
    CNativeMixer* mMixer = nullptr;
};

}  // namespace

TEST_F(NativeMixerTest, RowsBuildTheirChannelsNodesHeadroomAndMasterInputs) {
    struct Case {
        int32_t mode;
        int32_t decks;
        int32_t inputs;
        double headroom;
        bool monitorMix;
    };
    for (const Case& c : {Case{kFourDeckMode, 4, 1, 0.334, true}, Case{kHardwareMixMode, 2, 0, 0.667, false}}) {
        SCOPED_TRACE(c.decks);
        ASSERT_TRUE(Connect(c.mode));
        ASSERT_TRUE(mMixer->IsGraphBuilt());
        EXPECT_EQ(gDecoderInputCount, c.decks);
        EXPECT_EQ(gDeviceInputCount, c.inputs);
        EXPECT_EQ(gThruInputCount, 0);
        EXPECT_EQ(mMixer->GetChannelCount(), c.decks + c.inputs);

        // Decks A and B have their effect units after the filter, unless the row mixes in hardware:
        // then the units sit in the direct chains.
        const bool unitsInStrips = c.mode == kFourDeckMode;
        const std::vector<std::string> deckStrip = {"sampler", "fader", "eq", "filter", "send", "fader", "fader", "fader", "ducking"};
        const std::vector<std::string> unitStrip = {"sampler", "fader", "eq", "filter", "effect slot", "effect slot", "effect slot",
                                                    "send", "fader", "fader", "fader", "ducking"};
        for (int32_t i = 0; i < c.decks; ++i) {
            EXPECT_EQ(Kinds(gChannelStrips[i]), unitsInStrips && i < 2 ? unitStrip : deckStrip) << "deck " << i;
            EXPECT_EQ(gChannelStrips[i]->mSource.load(), gDecoderInputs[i]);
            EXPECT_EQ(gDecoderInputs[i]->mDeckIndex, i);
            // Even decks on crossfader side A, odd ones on B.
            EXPECT_EQ(mMixer->mCrossfader->SideOf(mMixer->mCrossfaderSideFaders[static_cast<size_t>(i)]), i % 2);
            EXPECT_EQ(Kinds(mMixer->mCueChains[static_cast<size_t>(i)]), (std::vector<std::string>{"fader", "fader"}));
            EXPECT_EQ(mMixer->mMonitorCrossfader->SideOf(static_cast<CFader*>(Nodes(mMixer->mCueChains[static_cast<size_t>(i)])[1])), i % 2);
        }
        if (c.inputs == 1) {
            EXPECT_EQ(Kinds(gChannelStrips[c.decks]),
                      (std::vector<std::string>{"fader", "eq", "send", "record tap", "fader", "fader", "fader"}));
            EXPECT_EQ(gChannelStrips[c.decks]->mSource.load(), gAudioInputs[0]);
            EXPECT_EQ(std::u16string(mMixer->mCueSends[static_cast<size_t>(c.decks)]->GetName()), u"Cue Aux");
        }
        // Every channel headroom fader (strip, cue and sample player) stands at 1 / 2^(n/2 - 2.5/6).
        ASSERT_EQ(mMixer->mChannelHeadroomFaders.size(), static_cast<size_t>(2 * (c.decks + c.inputs) + 1));
        for (CFader* fader : mMixer->mChannelHeadroomFaders) EXPECT_NEAR(fader->GetPosition(), c.headroom, 0.001);
        for (CFader* fader : mMixer->mDirectHeadroomFaders) EXPECT_NEAR(fader->GetPosition(), 1.335, 0.001);

        // The master mixer: the channels, then the sample player's chain as input n + 1.
        ASSERT_EQ(gMasterMixer->GetInputCount(), c.decks + 2);
        for (int32_t k = 0; k < c.decks + c.inputs; ++k) EXPECT_EQ(gMasterMixer->mInputs[k], gChannelStrips[k]);
    for (CFader* fader : mMixer->mDirectHeadroomFaders) {
        EXPECT_NEAR(fader->GetPosition(), 1.335, 0.001);
    }
        auto* sampler = dynamic_cast<CSignalChain*>(gMasterMixer->mInputs[c.decks + 1]);
        ASSERT_NE(sampler, nullptr);
        EXPECT_NE(dynamic_cast<CSamplePlayerMixer*>(sampler->mSource.load()), nullptr);
        EXPECT_EQ(Kinds(sampler), (std::vector<std::string>{"fader", "fader"}));

        EXPECT_EQ(Kinds(gMasterChain), (std::vector<std::string>{"mixer", "send", "fader", "send", "limiter"}));
        // The recorder hears the master through the master tap, and each device input through its own tap.
        EXPECT_EQ(Kinds(gMasterTapChain), (std::vector<std::string>{"record tap"}));
        std::vector<int32_t> sources;
        for (CRecordSourceTap* tap : mMixer->GetRecordSourceTaps()) {
            sources.push_back(tap->GetSource());
            EXPECT_EQ(tap->GetRecorder(), &mRecorder);
        }
        EXPECT_EQ(sources, c.inputs == 1 ? (std::vector<int32_t>{0, 1}) : (std::vector<int32_t>{0}));
        EXPECT_EQ(std::u16string(Nodes(gMasterChain)[2]->GetName()), u"Master Gain");
        EXPECT_EQ(Kinds(gCueChain), (std::vector<std::string>{"mixer", "fader", "limiter"}));
        EXPECT_EQ(Nodes(gCueChain)[0]->GetName() != nullptr, c.monitorMix);
        EXPECT_EQ(std::u16string(Nodes(gCueChain)[1]->GetName()), u"Headphone Overdrive");
        for (CSignalChain* direct : {gDirectChainA, gDirectChainB})
            EXPECT_EQ(Kinds(direct), unitsInStrips ? (std::vector<std::string>{"sampler", "fader", "fader", "fader", "limiter"})
                                                   : (std::vector<std::string>{"sampler", "fader", "effect slot", "effect slot",
                                                                               "effect slot", "fader", "fader", "limiter"}));
        // Unit = deck index, slots 0, 1, 2 in order, each following its deck.
        ASSERT_EQ(mMixer->mEffectSlots.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(mMixer->mEffectSlots[k]->GetUnit(), static_cast<int32_t>(k / 3));
            EXPECT_EQ(mMixer->mEffectSlots[k]->GetSlotIndex(), static_cast<int32_t>(k % 3));
            EXPECT_EQ(mMixer->mEffectSlots[k]->mTempoSources[0].load(), static_cast<int32_t>(k / 3));
            EXPECT_TRUE(mMixer->mEffectSlots[k]->IsEnabled()) << "the program's own list is installed";
        }
        // The master's and the direct outputs' limiters count their hits for the limiter indicator.
        for (CSignalChain* chain : {gMasterChain, gDirectChainA, gDirectChainB})
            EXPECT_EQ(static_cast<CLimiter*>(Nodes(chain).back())->mHits, &gLimiterHits);
        EXPECT_EQ(static_cast<CLimiter*>(Nodes(gCueChain).back())->mHits, nullptr);
        EXPECT_EQ(gDirectChainA->mSource.load(), gDecoderInputs[0]);
        EXPECT_EQ(gDirectChainB->mSource.load(), gDecoderInputs[1]);
        // Reader wakes of even and odd decks fall in different blocks.
        EXPECT_EQ(gDecoderInputs[0]->mFramesUntilWake, 2048);
        EXPECT_EQ(gDecoderInputs[1]->mFramesUntilWake, 1024);

        // A mode message while online changes nothing.
        EXPECT_FALSE(Connect(c.mode == kFourDeckMode ? kHardwareMixMode : kFourDeckMode));
        EXPECT_EQ(gDecoderInputCount, c.decks);
        BroadcastMessage(kDisconnectedMode, 1, 0);
        EXPECT_TRUE(gAudioOffline.load());
        EXPECT_FALSE(mMixer->IsGraphBuilt());
        EXPECT_EQ(gChannelStrips, nullptr);
    }
}

TEST_F(NativeMixerTest, TheEffectsByteChoosesTheMixerCallback) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    EXPECT_EQ(gStreamProcessFunction.load(), &MixerAudioCallback);
    BroadcastMessage(kDisconnectedMode, 1, 0);
    ASSERT_TRUE(Connect(kHardwareMixMode));
    EXPECT_EQ(gStreamProcessFunction.load(), &MixerAudioCallbackAlt);

    // Decks A and B leave on their own output pairs.
    mDecks.PlayLevel(0, 0.25f, 0.25f);
    mDecks.PlayLevel(1, -0.5f, -0.5f);
    gStreamTiming.fadeLevel = 1.0f;
    ASSERT_EQ(mDevices.Pump(20), 20);
    const std::vector<float>& out = mDevices.Captured();
    ASSERT_EQ(mDevices.OutputChannels(), 4);
    const size_t last = out.size() - 4;
    const double direct = 1.0 / std::pow(2.0, -2.5 / 6.0);
    // The levels alternate in sign frame by frame; A and B keep theirs apart.
    EXPECT_NEAR(std::fabs(out[last + 0]), mDecks.SteadyLevel(0, 0) * direct, 1e-3);
    EXPECT_NEAR(std::fabs(out[last + 1]), mDecks.SteadyLevel(0, 1) * direct, 1e-3);
    EXPECT_NEAR(std::fabs(out[last + 2]), mDecks.SteadyLevel(1, 0) * direct, 1e-3);
    EXPECT_NEAR(std::fabs(out[last + 3]), mDecks.SteadyLevel(1, 1) * direct, 1e-3);
    EXPECT_LT(out[last + 0] * out[last + 2], 0.0f);
}

// Only the deck reaches the strip: the sample player's buses, whatever an earlier player left in
// them, carry silence while there is no player or while its node is skipped.
TEST_F(NativeMixerTest, CallbackRendersEveryFrameAndSilencesWhatItDoesNotFeed) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    // The crossfader (enabled, centred, as restored) would take its share: both sides open.
    SendUserIOIntMessage(kCrossfaderDisable, 0, 1, kDefaultDecks);
    mDecks.PlayLevel(0, 0.5f, 0.5f);
    const double deckLevel = mDecks.SteadyLevel(0, 0);
    for (bool skipped : {false, true}) {
        SCOPED_TRACE(skipped ? "player skipped" : "no player");
        gSamplePlayerInput.SetSkip(skipped);
        for (int32_t bus = 0; bus < CSamplePlayerDecoderInput::kBusCount; ++bus)
            std::fill_n(gSamplePlayerInput.GetBus(bus), 2 * CSamplePlayerDecoderInput::kBusFrames, 0.25f);
        std::vector<float> channels[6];
        AudioChannelBlock output;
        output.channelCount = 6;
        output.one = 1;
        for (int32_t k = 0; k < 6; ++k) {
            channels[k].assign(100, 9.0f);
            output.channels[k] = channels[k].data();
        }
        AudioChannelBlock input;
        // Warm the faders up, then blocks of 20 (below one step) and 45 (one step and a remainder).
        for (int32_t i = 0; i < 20; ++i) Realtime([&] { MixerAudioCallback(96, &input, &output, 0, 0); });
        for (int32_t frames : {20, 45}) {
            SCOPED_TRACE(frames);
            for (auto& c : channels) std::fill(c.begin(), c.end(), 9.0f);
            Realtime([&] { MixerAudioCallback(frames, &input, &output, 0, 0); });
            for (int32_t f = 0; f < frames; ++f) {
                ASSERT_NEAR(std::fabs(channels[0][static_cast<size_t>(f)]), deckLevel * 0.334, 0.002) << f;
                ASSERT_EQ(channels[4][static_cast<size_t>(f)], 0.0f);
                ASSERT_EQ(channels[5][static_cast<size_t>(f)], 0.0f);
            }
            EXPECT_EQ(channels[0][static_cast<size_t>(frames)], 9.0f);  // nothing beyond the block
        }
        if (skipped) {
            // Offline (kDisconnectAudio) the cue pair is silent too.
            BroadcastMessage(kDisconnectAudio, 0, 0);
            Realtime([&] { MixerAudioCallback(64, &input, &output, 0, 0); });
            EXPECT_EQ(channels[2][10], 0.0f);
            EXPECT_EQ(channels[3][10], 0.0f);
            EXPECT_NE(channels[0][10], 0.0f);
        }
    }
    gSamplePlayerInput.SetSkip(false);
}

TEST_F(NativeMixerTest, HardwareMixOnATwoChannelDeviceWritesSilence) {
    ASSERT_TRUE(Connect(kHardwareMixMode));
    mDecks.PlayLevel(0, 0.5f, 0.5f);
    std::vector<float> left(64, 9.0f), right(64, 9.0f);
    AudioChannelBlock output, input;
    output.channelCount = 2;
    output.channels[0] = left.data();
    output.channels[1] = right.data();
    Realtime([&] { MixerAudioCallbackAlt(64, &input, &output, 0, 0); });
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
}

TEST_F(NativeMixerTest, RecorderWakesOnTheFirstBlockAndEveryTenthAfter) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    gRecorderCountdown = 0;
    ASSERT_EQ(mDevices.Pump(1), 1);
    EXPECT_EQ(mRecorder.mWakes.load(), 1);
    ASSERT_EQ(mDevices.Pump(9), 9);
    EXPECT_EQ(mRecorder.mWakes.load(), 1);
    ASSERT_EQ(mDevices.Pump(1), 1);
    EXPECT_EQ(mRecorder.mWakes.load(), 2);
    ASSERT_EQ(mDevices.Pump(10), 10);
    EXPECT_EQ(mRecorder.mWakes.load(), 3);
}

TEST_F(NativeMixerTest, ControlsActOnTheGraph) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    SendUserIOFloatMessage(kMasterGain, 0, 0.5f, kDefaultDecks);
    EXPECT_DOUBLE_EQ(mMixer->mMasterGainFader->GetPosition(), 1.0);
    EXPECT_DOUBLE_EQ(mMixer->mDirectFaders[0]->GetPosition(), 1.0);
    EXPECT_DOUBLE_EQ(mMixer->mDirectFaders[1]->GetPosition(), 1.0);
    SendUserIOFloatMessage(kCueGain, 0, 0.3f, kDefaultDecks);
    EXPECT_NEAR(mMixer->mHeadphoneFader->GetPosition(), 0.6, 1e-6);

    // PFL from a button toggles on the press and ignores the release; from an absolute control it
    // follows the value.
    SendButton(kDeckPFL, 1, true);
    EXPECT_TRUE(mMixer->IsCueSendOn(1));
    SendButton(kDeckPFL, 1, false);
    EXPECT_TRUE(mMixer->IsCueSendOn(1));
    SendButton(kDeckPFL, 1, true);
    EXPECT_FALSE(mMixer->IsCueSendOn(1));
    SendButton(kDeckPFL, 1, true, true);
    SendButton(kDeckPFL, 1, true, true);
    EXPECT_TRUE(mMixer->IsCueSendOn(1));
    SendButton(kDeckPFL, 1, false, true);
    EXPECT_FALSE(mMixer->IsCueSendOn(1));

    // Crossfader assignment.
    struct Assign {
        int32_t id;
        bool on;
        int32_t side;
    };
    CFader* fader = mMixer->mCrossfaderSideFaders[2];
    for (const Assign& a : {Assign{kCrossfaderAssignA, true, -1}, Assign{kCrossfaderAssignA, false, 0},
                            Assign{kCrossfaderAssignB, true, -1}, Assign{kCrossfaderAssignB, false, 1},
                            Assign{kCrossfaderAssignX, true, 0}, Assign{kCrossfaderAssignX, false, -1},
                            Assign{kCrossfaderAssignY, true, 1}}) {
        SendButton(a.id, 2, a.on, true);
        EXPECT_EQ(mMixer->mCrossfader->SideOf(fader), a.side) << a.id << " " << a.on;
    }
    SendButton(kCrossfaderAssignX, 2, false, true);
    EXPECT_DOUBLE_EQ(fader->GetTargetGain(), 1.0);  // off the crossfader: untouched by it
    for (int32_t expected : {0, 1, -1}) {
        SendButton(kCrossfaderAssign, 2, true);
        EXPECT_EQ(mMixer->mCrossfader->SideOf(fader), expected);
    }

    // Read-outs: a row with one aux input has no mic, so the mic cue reads 1.
    UserIO_MessageData* value = mMixer->GetOutputValue(nullptr, kMicCue, 0, 0);
    EXPECT_EQ(value->GetInt(), 1);
    delete value;
    value = mMixer->GetOutputValue(nullptr, kAuxCue, 0, 0);
    EXPECT_EQ(value->GetInt(), 0);
    delete value;
    SendButton(kAuxCue, 0, true);
    value = mMixer->GetOutputValue(nullptr, kAuxCue, 0, 0);
    EXPECT_EQ(value->GetInt(), 1);
    delete value;
}

TEST_F(NativeMixerTest, TalkOverDucksWithinTwentyMsAndRisesAfterAHold) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    SendButton(kTalkOver, 0, true);
    for (CDuckingFader* duck : mMixer->mDuckingFaders) {
        if (!duck) continue;
        EXPECT_NEAR(duck->mTarget.load(), 0.1, 1e-7);
        EXPECT_NEAR(duck->mFallingStep.load(), -0.9 / 882, 1e-7);
    }
    SendButton(kTalkOver, 0, false);
    for (CDuckingFader* duck : mMixer->mDuckingFaders) {
        if (!duck) continue;
        EXPECT_EQ(duck->mTarget.load(), 1.0);
        EXPECT_EQ(duck->mHoldFrames.load(), 10363);
        EXPECT_NEAR(duck->mRisingStep.load(), 0.9 / 15435, 1e-8);
    }
    // With the aux routed to "Mute" the talk-over is not heard, so nothing ducks.
    CNativeMixer::RoutingChecks mute;
    mute.mute = true;
    EXPECT_TRUE(mMixer->ApplyRoutingMenu(false, mute));
    EXPECT_DOUBLE_EQ(mMixer->mCrossfaderSideFaders[4]->GetTargetGain(), 0.0);
    SendButton(kTalkOver, 0, true);
    EXPECT_EQ(mMixer->mDuckingFaders[0]->mTarget.load(), 1.0);
    // The mic menu has no channel on this row.
    EXPECT_FALSE(mMixer->ApplyRoutingMenu(true, mute));
}

TEST_F(NativeMixerTest, ChannelMeterKeepsItsLevelWhenNothingWasMeasured) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    mDecks.PlayLevel(0, 0.5f, 0.5f);
    SendButton(kDeckPFL, 0, true);
    EXPECT_EQ(mMixer->ReadChannelLevel(0), 0.0f);  // first read switches metering on
    ASSERT_EQ(mDevices.Pump(4), 4);
    const float level = mMixer->ReadChannelLevel(0);
    EXPECT_GT(level, 0.5f);
    EXPECT_EQ(mMixer->ReadChannelLevel(0), level);
}

TEST_F(NativeMixerTest, HeadphoneLevelHasOneEncoding) {
    // The knob stores the cue gain it stands for; a rebuild sets the headphone fader where the
    // knob left it, and the cue gain read-out is what the hub would store itself.
    mMixer->StoreHeadphoneKnob(0.8f);
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(kSettingAudioCueGain, stored));
    EXPECT_EQ(stored, SettingFromContinuousValue(0.4f));
    ASSERT_TRUE(Connect(kHardwareMixMode));
    EXPECT_NEAR(mMixer->mHeadphoneFader->GetPosition(), 0.8, 1e-4);
    // The knob's element sends its position and its name; another element's change stores nothing.
    float moved = 0.6f;
    const std::u16string knob = u"Headphone Overdrive", other = u"Master Gain";
    BroadcastMessage(kFaderChange, reinterpret_cast<intptr_t>(&moved), reinterpret_cast<intptr_t>(other.c_str()));
    ASSERT_TRUE(ReadSettingDword(kSettingAudioCueGain, stored));
    EXPECT_EQ(stored, SettingFromContinuousValue(0.4f));
    BroadcastMessage(kFaderChange, reinterpret_cast<intptr_t>(&moved), reinterpret_cast<intptr_t>(knob.c_str()));
    ASSERT_TRUE(ReadSettingDword(kSettingAudioCueGain, stored));
    EXPECT_EQ(stored, SettingFromContinuousValue(0.3f));
    EXPECT_NEAR(mMixer->mHeadphoneFader->GetPosition(), 0.6, 1e-4);
    moved = 0.8f;
    BroadcastMessage(kFaderChange, reinterpret_cast<intptr_t>(&moved), reinterpret_cast<intptr_t>(knob.c_str()));
    UserIO_MessageData* value = mMixer->GetOutputValue(nullptr, kCueGain, 0, 0);
    EXPECT_NEAR(value->GetValue(), 0.4f, 1e-4);
    delete value;
    int32_t persist = 0;
    EXPECT_EQ(mMixer->GetSettingName(kCueGain, 0, 0, persist), std::u16string(kSettingAudioCueGain));
    EXPECT_EQ(persist, 1);
}

TEST_F(NativeMixerTest, WithoutAGraphControlsChangeNothing) {
    auto* message = NewUserIOFloatMessage(kMasterGain, kDefaultDecks, 0, 0.9f);
    EXPECT_FALSE(mMixer->OnUserIOMessage(kMasterGain, message));
    EXPECT_FLOAT_EQ(mMixer->mMasterGain.load(), 0.5f);
    delete message;
    EXPECT_FALSE(mMixer->ApplyRoutingMenu(false, CNativeMixer::RoutingChecks{}));
    mMixer->SetTalkOverDucking(false);
}

// The MIDI thread moves the mixer's own controls and those the nodes receive themselves (faders,
// crossfaders, EQ, filter, cue mix) while the GUI thread tears the graph down and builds it again:
// no node is called after its deletion (AddressSanitizer and ThreadSanitizer builds catch it), and
// a crossfader move that ducks the talk-over (it waits for the graph lock) never meets a teardown
// that holds that lock while it waits for the crossfader's call to end.
TEST_F(NativeMixerTest, ControlsFromAnotherThreadMeetATearDownSafely) {
    ASSERT_TRUE(Connect(kFourDeckMode));
    mMixer->mRoutedToSide[0].store(true);
    mMixer->mRoutedToSide[1].store(true);
    mMixer->mTalkOverHeld.store(true);
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        for (int32_t i = 0; !stop.load(); ++i) {
            const int32_t deck = i % 4;
            const float value = static_cast<float>(i % 2);
            SendButton(kDeckPFL, deck, i % 2 == 0);
            SendButton(kCrossfaderAssignA, deck, i % 3 == 0, true);
            SendUserIOFloatMessage(kMasterGain, 0, 0.4f, kDefaultDecks);
            for (int32_t id : {kUpfader, kTrim, kDeckEQLo, kDeckFilter, kUpfaderCurve})
                SendUserIOFloatMessage(id, deck, value, kDefaultDecks);
            for (int32_t id : {kCrossfader, kMonitorCrossfader, kCueMixCrossfader})
                SendUserIOFloatMessage(id, 0, value, kDefaultDecks);
        }
    });
    for (int32_t i = 0; i < 30; ++i) {
        mMixer->TearDownGraph();
        mMixer->mDeckCount = 4;
        mMixer->mDeviceInputCount = 1;
        mMixer->BuildGraph(true);
    }
    stop.store(true);
    midi.join();
    EXPECT_TRUE(mMixer->IsGraphBuilt());
}

TEST_F(NativeMixerTest, AMissingDeviceIsTriedThreeTimesThenReverted) {
    mDevices.mFailOpens = 100;
    RevertLog log;
    EXPECT_FALSE(Connect(kFourDeckMode));
    ASSERT_EQ(mDevices.mOpens.size(), 3u);
    for (size_t i = 1; i < 3; ++i) EXPECT_GE(mDevices.mOpens[i].timeMs - mDevices.mOpens[i - 1].timeMs, 495u);
    ASSERT_EQ(log.texts.size(), 1u);
    // It names the device that was found but did not open, and what plays instead.
    EXPECT_EQ(log.texts[0], "Error: Failed to connect audio!! The audio device of Four Deck (USB 1234:5678) did not open: "
                            "deck A plays through the computer's sound output");
    EXPECT_EQ(gSampleRate, 44100);

    // The hardware I/O side closes the stream and posts the disconnected mode, which takes the
    // engine offline.
    CHardwareIO hardware;
    hardware.RequestRevert(log.texts[0].c_str());
    hardware.ServiceRevertRequest();
    EXPECT_FALSE(gAudioLibraryInitialised || mDevices.mInitialised);
    EXPECT_TRUE(mMixer->IsGraphBuilt());
    DispatchPostedMessages();
    EXPECT_TRUE(gAudioOffline.load());
    EXPECT_FALSE(mMixer->IsGraphBuilt());
}

// The engine made under one table and deleted under another (a test's table set or reset between)
// leaves no list of the first table's models still naming it.
TEST_F(NativeMixerTest, AMixerDeletedUnderAnotherTableLeavesNoModelListNamingIt) {
    const ControllerTableRow other[] = {kRows[1]};
    SetControllerTableForTesting(other, 1);
    delete mMixer;
    mMixer = nullptr;
    gNativeMixer = nullptr;
    SetControllerTableForTesting(kRows, 2);
    EXPECT_FALSE(BroadcastMessage(kFourDeckMode, 0, 0));
}

TEST_F(NativeMixerTest, TheRecordSourceChoosesWhichTapTheRecorderHears) {
    // Deck A plays 1 kHz into the master; the aux input brings 3 kHz.
    ScopedDataFolder folder;
    CHardwareIO hardware;
    CRecordingManager recorder(&hardware);
    gRecordingManager = &recorder;
    mDevices.mInputSignal = Sine(44100, 3000.0, 0.5);
    mDecks.PlaySine(0, 1000.0, 0.5);
    ASSERT_TRUE(Connect(kFourDeckMode));
    gStreamTiming.fadeLevel = 1.0f;

    struct Case {
        int32_t source;
        bool master;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.source);
        recorder.SetRecordSource(1, c.source);
        recorder.StartRecording();
        ASSERT_EQ(mDevices.Pump(40), 40);
        recorder.StopRecording();
        const std::vector<int32_t> samples = SoxSamples(platform::FileNameToUtf8(recorder.GetFileName()), 16);
        ASSERT_GT(samples.size(), 2u * 8192);
        Block recorded;
        for (int32_t s : samples) recorded.push_back(static_cast<float>(s / 32768.0));
        const double deck = SineAmplitude(recorded, 0, 1000.0, 4096);
        const double aux = SineAmplitude(recorded, 0, 3000.0, 4096);
        if (c.master) {
            EXPECT_GT(deck, 0.1);
        } else {
            EXPECT_LT(deck, 0.001);
            EXPECT_GT(aux, 0.05);
        }
    }
    mMixer->TearDownGraph();
    gRecordingManager = &mRecorder;
}

namespace {

// The last binding the engine made for each meter name.
std::map<std::u16string, LevelMeterBinding> sBindings;
void RecordBinding(const LevelMeterBinding& binding) { sBindings[binding.name] = binding; }

}  // namespace

TEST_F(NativeMixerTest, TheGraphBindsTheMasterAndInputMetersAndUnbindsThemBeforeItGoes) {
    sBindings.clear();
    gLevelMeterBinder = &RecordBinding;
    ASSERT_TRUE(Connect(kFourDeckMode));  // one device input: the aux
    const LevelMeterBinding master = sBindings[u"Master Level Meter"];
    EXPECT_EQ(master.stereo, gMasterMixer);
    EXPECT_EQ(sBindings[u"Aux Input Level Meter"].stereo, gAudioInputs[gThruInputCount]);
    EXPECT_EQ(sBindings.count(u"Mic Input Level Meter"), 1u);
    EXPECT_EQ(sBindings[u"Mic Input Level Meter"].stereo, nullptr) << "no microphone input on this row";

    // The master meter's node is fed by the callback once the meter reads it.
    master.stereo->ReadPeakLevel(2);
    mDecks.PlayLevel(0, 0.5f, 0.5f);
    ASSERT_EQ(mDevices.Pump(4), 4);
    EXPECT_GT(master.stereo->ReadPeakLevel(2), -30.0f);

    ASSERT_TRUE(Connect(kDisconnectedMode));
    ASSERT_FALSE(mMixer->IsGraphBuilt());
    for (const auto& [name, binding] : sBindings) {
        EXPECT_EQ(binding.stereo, nullptr) << std::string(name.begin(), name.end());
        EXPECT_EQ(binding.left, nullptr);
        EXPECT_EQ(binding.right, nullptr);
    }
    gLevelMeterBinder = nullptr;
}

// Connecting a controller's audio, going offline and the engine's end are reported as usage: the
// connected model's name, the "Offline" screen, and whether a controller was never connected.
TEST_F(NativeMixerTest, ConnectionsAndTheOfflineScreenAreReportedAsUsage) {
    const std::string folder = testfiles::ScratchPath("mixer-usage");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Nothing listens there, and no dispatch is asked for: the hits stay in the store.
    SetServiceAddressForTesting(EWebService::kAnalytics, {"127.0.0.1", "1"});
    StartAnalyticsSession("Velmar DJ nuvel", "1.2.3", (folder + "/DJ").c_str(), "UA-1234-1", false, "");
    GAI::Analytics* root = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(root, nullptr);

    EXPECT_TRUE(Connect(kFourDeckMode));
    BroadcastMessage(kDisconnectedMode, 1, 0);
    delete mMixer;
    mMixer = nullptr;
    gNativeMixer = nullptr;

    std::vector<std::string> hits;
    for (const GAI::StoredHit& stored : root->GetStore().FetchHits(100, 0)) hits.push_back(stored.hit.parameters);
    GAI::Analytics::DestroyInstanceForTesting();
    SetServiceAddressForTesting(EWebService::kAnalytics, {});
    std::filesystem::remove_all(folder);
    const char* const kExpected[] = {
        "&ea=Device%20Connected&ec=Connection&el=Four%20Deck&",
        "&cd=Offline&",
        "&ea=Disconnected%20Mode%20Only%3A%20&ec=Device%20never%20connected&el=false&",
    };
    ASSERT_EQ(hits.size(), std::size(kExpected));
    for (size_t i = 0; i < hits.size(); ++i) EXPECT_NE(hits[i].find(kExpected[i]), std::string::npos) << hits[i];
}
