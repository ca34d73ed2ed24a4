// The MIDI output side: what a preset's output mappings send for the values they are given, how the
// flushes pace them, and what a controller receives when it is switched on and off.
#include "MIDIRig.h"
#include "MessageIds.h"
#include "audio/ASIOFuture.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIOutMessageMap.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using midirig::Bytes;
using midirig::Capturing;
using midirig::Preset;

namespace {

// Plays presets through an output manager whose records are captured instead of sent, so each test
// can compare exact bytes. A test loads mappings with Load, hands values straight to one of them
// with SendFloat or SendInt, and calls Flush, which returns what that single pass sent. A mapping
// holds its value until a flush, and what was already sent is not sent again, so the order of
// sends and flushes matters. Time comes from the test clock, which moves only when a test moves
// it. The later tests without the fixture build their own managers.
class MIDIOutputTest : public ::testing::Test {
protected:
    // The hub and the posted messages outlive a single test, so both are cleared before the
    // manager is built. TearDown works the other way round: the manager goes first, while the hub
    // is still there.
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        manager = std::make_unique<Capturing<CMIDIOutputManager>>(1, u"Test Pad");
    }
    void TearDown() override {
        manager.reset();
        DiscardPostedMessages();
        DestroyUserIOHub();
    }
    // A failed ASSERT here leaves only Load, not the test that called it. That is why tests go on
    // to check the number of mappings before they use one.
    void Load(const std::string& elements) { ASSERT_TRUE(manager->LoadOutputPreset(Preset(elements).c_str())); }
    CMIDIOutMessageMap& Mapping(size_t index) { return *manager->Mappings().at(index); }
    // Flushes once and answers what went out.
    Bytes Flush() {
        manager->SendQueued();
        return manager->Take();
    }

    midirig::TestClock clock;
    std::unique_ptr<Capturing<CMIDIOutputManager>> manager;
};

// Calls the mapping directly, without the message bus, so a test decides exactly which mapping
// gets the value. Nothing goes out before the next flush.
void SendFloat(CMIDIOutMessageMap& mapping, int32_t id, float value) {
    UserIO_FloatMessageData message;
    message.userio_event = id;
    message.value = value;
    mapping.OnOutputValue(&message);
}

void SendInt(CMIDIOutMessageMap& mapping, int32_t id, int32_t value) {
    UserIO_IntMessageData message;
    message.userio_event = id;
    // Leaves room for the values 0 to 2. The tests send 1 for a lit lamp and 2 for a flashing one.
    message.range = 3;
    message.value = value;
    mapping.OnOutputValue(&message);
}

}  // namespace

TEST_F(MIDIOutputTest, ValuesAreScaledIntoTheRangeOfTheirMessage) {
    struct Case {
        const char* what;
        const char* output;
        std::vector<std::pair<float, int>> values;  // value given, byte sent (-1: nothing sent)
    };
    // The ring gives 10 + value * 10 with the fraction cut off: 0.5 gives 15 and 0.99 gives 19.9,
    // so 19. 1.5 is held at 20, which was just sent, so nothing goes out, while -1 is held at 10
    // and does go out. The pitch ladder is not linear: 0.01 already drops from 63 to 55, while
    // 0.0005 still counts as the centre.
    const Case cases[] = {
        {"a ring from 10 to 20",
         R"(<Output userio_event="kEQGain" deck_id="0"><CCValue event_type="Control Change" channel="1" control="7" value="0" min_value="10" max_value="20"/></Output>)",
         {{0.5f, 15}, {0.0f, 10}, {1.0f, 20}, {1.5f, -1}, {-1.0f, 10}, {0.99f, 19}}},
        {"the pitch ladder: 63 only at the centre, 23 and 111 at the ends",
         R"(<Output userio_event="kPitchSlider" deck_id="0"><CCValue event_type="Control Change" channel="1" control="7" value="0"/></Output>)",
         {{0.0f, 63}, {1.0f, 23}, {-1.0f, 111}, {0.0005f, 63}, {0.01f, 55}, {-0.01f, 71}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh manager, because a byte equal to the last one sent is held back
        // and the previous case would change the result.
        TearDown();
        SetUp();
        Load(c.output);
        ASSERT_EQ(manager->Mappings().size(), 1u);
        const int32_t id = Mapping(0).mOutputId;
        for (const auto& [value, byte] : c.values) {
            SCOPED_TRACE(value);
            SendFloat(Mapping(0), id, value);
            // Channels count from 1 in a preset and from 0 on the wire, so channel 1 gives status
            // byte 0xB0. The inner braces make one record of three bytes.
            const Bytes expected = byte < 0 ? Bytes{} : Bytes{{0xB0, 7, static_cast<uint8_t>(byte)}};
            EXPECT_EQ(Flush(), expected);
        }
    }
}

TEST_F(MIDIOutputTest, AFlashingLampAlternatesItsOnAndOffHalfADelayEachUnlessItHasItsOwnFlashing) {
    Load(R"(<Output userio_event="kPlay" deck_id="0">)"
         R"(<On event_type="Note On" channel="1" control="59" value="127"/><Off event_type="Note On" channel="1" control="59" value="0"/></Output>)"
         R"(<Output userio_event="kCue" deck_id="0">)"
         R"(<On event_type="Note On" channel="1" control="60" value="127"/><Flashing event_type="Note On" channel="1" control="60" value="2"/></Output>)");
    ASSERT_EQ(manager->Mappings().size(), 2u);
    clock.Set(100000);  // the start of a flashing period
    SendInt(Mapping(0), kPlay, 2);
    SendInt(Mapping(1), kCue, 2);
    // One flush carries both mappings as separate records in the order of the preset. Note 59 has
    // no Flashing element and starts with its On value; note 60 sends the value 2 of its own.
    EXPECT_EQ(Flush(), (Bytes{{0x90, 59, 127}, {0x90, 60, 2}}));
    // The halves last 250 ms: on from 0, off from 250, on again from 500, off from 750. A flush
    // inside a half, as at 249 or 499, sends nothing. Note 60 never reappears, because its single
    // flashing record leaves the blinking to the controller.
    const std::pair<uint32_t, Bytes> later[] = {
        {100, {}}, {249, {}}, {250, {{0x90, 59, 0}}}, {499, {}}, {500, {{0x90, 59, 127}}}, {750, {{0x90, 59, 0}}}};
    for (const auto& [at, expected] : later) {
        SCOPED_TRACE(at);
        clock.Set(100000 + at);
        EXPECT_EQ(Flush(), expected);
    }
    // Back to a plain state: the lamp's own record, once.
    SendInt(Mapping(0), kPlay, 1);
    EXPECT_EQ(Flush(), (Bytes{{0x90, 59, 127}}));
    // This lands 1750 ms after the start, which is 250 ms into a period and so in an off half. A
    // lamp still flashing would send its 0 here.
    clock.Advance(1000);
    EXPECT_EQ(Flush(), Bytes{});
}

TEST_F(MIDIOutputTest, AFlushSendsAtMostItsAmountInListOrderAndOnlyWhatChanged) {
    // Lamps placed directly under the root are always lit.
    Load(R"(<OutputRate interval="30" amount="1"/>)"
         R"(<On event_type="Note On" channel="1" control="1" value="127"/>)"
         R"(<On event_type="Note On" channel="2" control="2" value="127"/>)"
         R"(<On event_type="Note On" channel="3" control="3" value="127"/>)");
    EXPECT_EQ(manager->mOutputRateInterval.load(), 30);
    EXPECT_EQ(manager->CountPendingOutputs(), 3);
    EXPECT_EQ(Flush(), (Bytes{{0x90, 1, 127}}));
    // A flush falls due only when more than the interval has passed, so 30 ms is too early and 31
    // is enough. SendQueued does not ask: the clock stands still here and the following flushes
    // still send.
    EXPECT_FALSE(manager->IsFlushDue(clock.Now() + 30));
    EXPECT_TRUE(manager->IsFlushDue(clock.Now() + 31));
    EXPECT_EQ(Flush(), (Bytes{{0x91, 2, 127}}));
    EXPECT_EQ(Flush(), (Bytes{{0x92, 3, 127}}));
    EXPECT_EQ(Flush(), Bytes{});
    manager->MarkAllOutputsDirty();
    // Unlike SendQueued, FlushQueue goes on until nothing is left, so all three lamps go out
    // despite the amount of 1.
    manager->FlushQueue();
    EXPECT_EQ(manager->Take(), (Bytes{{0x90, 1, 127}, {0x91, 2, 127}, {0x92, 3, 127}}));
}

TEST_F(MIDIOutputTest, AMeterSendsOnlyTheStepsThatChanged) {
    std::string steps;
    for (int i = 0; i < 8; ++i)
        steps += R"(<MultiValue event_type="Control Change" channel="1" control=")" + std::to_string(0x40 + i) + R"(" value="0"/>)";
    Load(R"(<Output userio_event="kChannelLevel" deck_id="0">)" + steps + "</Output>");
    ASSERT_EQ(manager->Mappings().size(), 1u);
    EXPECT_EQ(Mapping(0).mStepCount, 8);
    // Eighths are exact in a float, so 3/8 of eight steps is 3 without rounding. The first flush
    // names only the lit controls 0x40 to 0x42; the five dark ones are not mentioned.
    SendFloat(Mapping(0), kChannelLevel, 3.0f / 8.0f);
    EXPECT_EQ(Flush(), (Bytes{{0xB0, 0x40, 127, 0xB0, 0x41, 127, 0xB0, 0x42, 127}}));
    SendFloat(Mapping(0), kChannelLevel, 5.0f / 8.0f);
    EXPECT_EQ(Flush(), (Bytes{{0xB0, 0x43, 127, 0xB0, 0x44, 127}}));
    EXPECT_EQ(Flush(), Bytes{});
    SendFloat(Mapping(0), kChannelLevel, 3.0f / 8.0f);
    EXPECT_EQ(Flush(), (Bytes{{0xB0, 0x43, 0, 0xB0, 0x44, 0}}));
    // Marked dirty with nothing changed, the whole meter goes again.
    manager->MarkAllOutputsDirty();
    // Eight steps of three bytes each make 24, all in the mapping's one record.
    EXPECT_EQ(Flush().at(0).size(), 24u);
}

TEST_F(MIDIOutputTest, OutputsOfOneSlotShareAMappingAndSlotsOutsideTheirDeckSetAreSkipped) {
    Load(R"(<Output userio_event="kPlay" deck_id="1"><On event_type="Note On" channel="2" control="59" value="127"/></Output>)"
         R"(<Output userio_event="kPlay" deck_id="1"><On event_type="Note On" channel="2" control="60" value="127"/></Output>)"
         R"(<Output userio_event="kPlay" deck_id="5"><On event_type="Note On" channel="1" control="61" value="127"/></Output>)"
         R"(<Output userio_event="kPlay" deck_id="2" deck_set="kVQXDecks"><On event_type="Note On" channel="1" control="62" value="127"/></Output>)"
         R"(<Output userio_event="kPlay" deck_id="0"><On event_type="Channel Pressure" channel="1" control="63" value="127"/><Dim event_type="Clock" channel="1" control="63" value="1"/><Off channel="1" control="63" value="0"/></Output>)");
    // Only the first two outputs, which share event and deck, survive, and they become one
    // mapping. Deck 5 and the kVQXDecks slot are skipped, and the last output has no lamp with a
    // usable event type, so it adds no mapping either.
    ASSERT_EQ(manager->Mappings().size(), 1u);
    SendInt(Mapping(0), kPlay, 1);
    EXPECT_EQ(Flush(), (Bytes{{0x91, 59, 127, 0x91, 60, 127}}));
}

TEST_F(MIDIOutputTest, DeactivationSwitchesEveryLampOffAtOnceAndLeavesNothingQueued) {
    Load(R"(<Output userio_event="kPlay" deck_id="0"><On event_type="Note On" channel="1" control="59" value="127"/><Off event_type="Note On" channel="1" control="59" value="1"/></Output>)"
         R"(<Output userio_event="kEQGain" deck_id="0"><CCValue event_type="Control Change" channel="1" control="7" value="0"/></Output>)"
         R"(<On event_type="Note On" channel="16" control="9" value="127"/>)");
    SendInt(Mapping(0), kPlay, 1);
    SendFloat(Mapping(1), kEQGain, 0.8f);
    // The ring has no limits of its own and runs from 0 to 127: 0.8 * 127 is 101.6, sent as 101.
    // Channel 16 becomes status 0x9F.
    EXPECT_EQ(Flush(), (Bytes{{0x90, 59, 127}, {0xB0, 7, 101}, {0x9F, 9, 127}}));
    const uint8_t request[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_TRUE(manager->QueueBytes(request, sizeof request));
    manager->Deactivate();
    EXPECT_FALSE(manager->mActive.load());
    // The raw bytes still waiting go first, then each mapping's off state. Note 59 uses the value
    // 1 of its Off element; the ring and the lamp without an Off element fall to 0.
    EXPECT_EQ(manager->Take(), (Bytes{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 59, 1}, {0xB0, 7, 0}, {0x9F, 9, 0}}));
    manager->SendQueued();
    const Bytes after = manager->Take();
    for (const auto& record : after) EXPECT_NE(record, (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
}

TEST_F(MIDIOutputTest, WhileSuspendedRawBytesGoAndMappingsWait) {
    Load(R"(<On event_type="Note On" channel="1" control="1" value="127"/>)");
    manager->mSuspended.store(true);
    const uint8_t text[] = {0xF0, 0x00, 0x20, 0x7F, 0x11, 0xF7};
    ASSERT_TRUE(manager->QueueBytes(text, sizeof text));
    manager->FlushQueue();  // ends although a mapping waits
    EXPECT_EQ(manager->Take(), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x11, 0xF7}}));
    // From here on this name hides the fixture's clock.
    MIDIOutRecordList clock{MIDIOutRecord::Of(std::vector<uint8_t>{0xF8}.data(), 1)};
    // SendNow drops its records while suspended rather than keeping them, so no 0xF8 turns up in
    // the flush after the suspension ends.
    manager->SendNow(clock);
    EXPECT_EQ(manager->Take(), Bytes{});

    // A raw record is one MIDI record at most.
    std::vector<uint8_t> big(513, 0x11);
    EXPECT_FALSE(manager->QueueBytes(big.data(), big.size()));
    EXPECT_TRUE(manager->QueueBytes(big.data(), 512));

    manager->mSuspended.store(false);
    // The lamp has waited since loading and goes ahead of the raw record. The refused 513 bytes
    // have left no part behind in the queue.
    EXPECT_EQ(Flush(), (Bytes{{0x90, 1, 127}, std::vector<uint8_t>(512, 0x11)}));
    manager->SendNow(clock);
    EXPECT_EQ(manager->Take(), (Bytes{{0xF8}}));
}

namespace {
std::mutex sDriverMutex;
std::vector<std::pair<int32_t, std::vector<uint8_t>>> sDriverRequests;
// Stands in for the driver and copies the bytes, so the test can read them after the call. It
// answers that there is no driver, yet the manager still delivers its remaining batches.
int32_t CaptureDriverRequest(int32_t selector, void* parameters) {
    const auto* block = static_cast<const ASIOFutureMIDIBlock*>(parameters);
    EXPECT_EQ(block->size, sizeof(ASIOFutureMIDIBlock));
    EXPECT_EQ(block->request, 2u);
    std::lock_guard<std::mutex> guard(sDriverMutex);
    sDriverRequests.emplace_back(selector, std::vector<uint8_t>(block->bytes, block->bytes + block->count));
    return kASIOFutureNoDriver;
}
}  // namespace

TEST(MIDIOutputDriverChannel, RecordsArePackedWholeIntoBatchesOfAtMost4096Bytes) {
    EXPECT_EQ(ASIOFuture(kASIOFutureMIDIOutput, nullptr), kASIOFutureNoDriver);
    CMIDIOutputManager manager(1, u"Test Pad");
    manager.mDriverChannel.store(true);
    SetASIOFutureReceiverForTesting(CaptureDriverRequest);
    // Seventeen full records: eight fill a batch exactly, the ninth starts the next.
    for (int i = 0; i < 17; ++i) {
        // Every byte holds the record's index, so the first and last byte of a batch tell which
        // records it carries: the second runs from 8 to 15.
        std::vector<uint8_t> record(512, static_cast<uint8_t>(i));
        ASSERT_TRUE(manager.QueueBytes(record.data(), record.size()));
    }
    const uint8_t note[] = {0x90, 1, 127};
    ASSERT_TRUE(manager.QueueBytes(note, 3));
    manager.SendQueued();
    SetASIOFutureReceiverForTesting(nullptr);
    std::lock_guard<std::mutex> guard(sDriverMutex);
    ASSERT_EQ(sDriverRequests.size(), 3u);
    EXPECT_EQ(sDriverRequests[0].second.size(), 4096u);
    EXPECT_EQ(sDriverRequests[1].second.size(), 4096u);
    // The last batch holds record 16 and the note: 512 + 3 = 515 bytes.
    EXPECT_EQ(sDriverRequests[2].second.size(), 515u);
    for (const auto& [selector, bytes] : sDriverRequests) EXPECT_EQ(selector, 0x1002);
    EXPECT_EQ(sDriverRequests[1].second.front(), 8);
    EXPECT_EQ(sDriverRequests[1].second.back(), 15);
    EXPECT_EQ(std::vector<uint8_t>(sDriverRequests[2].second.end() - 3, sDriverRequests[2].second.end()),
              (std::vector<uint8_t>{0x90, 1, 127}));
    // The list belongs to the whole file, so it is emptied for another run of this test.
    sDriverRequests.clear();
}

TEST(MIDIOutputInitialisation, ARowsMessagesGoOutOnceItsDelayHasPassedAndReleaseTheOutputs) {
    struct Case {
        const char16_t* device;
        Bytes expected;
    };
    const Case cases[] = {
        {u"MixTrack Platinum", {{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x3A, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7}}},
        {u"BeatMix2",
         {{0x91, 0x30, 0},
          {0x91, 0x34, 0},
          {0x91, 0x38, 0},
          {0x91, 0x3C, 0},
          {0x92, 0x30, 0},
          {0x92, 0x34, 0},
          {0x92, 0x38, 0},
          {0x92, 0x3C, 0},
          {0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
        {u"BeatMix4", {}},  // the same list as BeatMix2's
    };
    // Keeps the nine records of BeatMix2 for the BeatMix4 case, whose empty list means the same is
    // expected. BeatMix2 must therefore come first.
    Bytes beatMix;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device, c.device + std::char_traits<char16_t>::length(c.device)));
        DestroyUserIOHub();
        midirig::TestClock clock(200000);
        const ControllerTableRow* row = FindControllerRowByDeviceName(c.device);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->initDelayMs, 2000);
        Capturing<CMIDIOutputManagerNuvel> manager(3, row->deviceName);
        ASSERT_TRUE(manager.LoadOutputPreset(Preset(R"(<On event_type="Note On" channel="1" control="1" value="127"/>)").c_str()));
        manager.SendQueued();
        EXPECT_EQ(manager.Take(), Bytes{});  // suspended until activated

        manager.Activate();  // returns at once: nothing waits for the delay
        // The delay is 2000 ms: after 1999 the messages still wait, and one more millisecond
        // releases them. No timer runs; the sending happens inside SendQueued.
        clock.Advance(1999);
        manager.SendQueued();
        EXPECT_EQ(manager.Take(), Bytes{});
        EXPECT_TRUE(manager.IsInitPending());
        clock.Advance(1);
        manager.SendQueued();
        Bytes sent = manager.Take();
        ASSERT_FALSE(sent.empty());
        // The lamp that waited goes out right behind them.
        EXPECT_EQ(sent.back(), (std::vector<uint8_t>{0x90, 1, 127}));
        sent.pop_back();
        const Bytes expected = c.expected.empty() ? beatMix : c.expected;
        EXPECT_EQ(sent, expected);
        if (c.expected.size() > 1) beatMix = c.expected;
        EXPECT_FALSE(manager.mSuspended.load());
        // The start messages go out once per activation, so a much later flush stays empty.
        clock.Advance(5000);
        manager.SendQueued();
        EXPECT_EQ(manager.Take(), Bytes{});
    }
    DestroyUserIOHub();
}
