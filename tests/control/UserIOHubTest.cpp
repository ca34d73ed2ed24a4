#include "MessageIds.h"
#include "core/Settings.h"
#include "deck/UserOutputMessageReceiver.h"
#include "platform/Registry.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class Probe : public CUserIOMessageReceiver {
public:
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        seen.push_back({id, message->deck_id, message->GetValue()});
        if (onMessage) onMessage(message);
        return answer;
    }
    struct Seen {
        int32_t id;
        int32_t deck;
        float value;
    };
    std::vector<Seen> seen;
    bool answer = false;
    std::function<void(UserIO_MessageData*)> onMessage;
};

class Source : public CUserOutputController {
public:
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override {
        return InitUserIOFloatMessage(scratch, id, 0, deck, 0.5f, property);
    }
};

class UserIOHubTest : public ::testing::Test {
protected:
    void SetUp() override { DestroyUserIOHub(); }
    void TearDown() override { DestroyUserIOHub(); }
};

}  // namespace

TEST_F(UserIOHubTest, DeliversToTheSlotsReceiversOnceEach) {
    Probe all, deckTwo;
    SubscribeUserIOInput(kUpfader, &all, -1, kDefaultDecks);
    SubscribeUserIOInput(kUpfader, &all, 2, kDefaultDecks);  // already there
    SubscribeUserIOInput(kUpfader, &deckTwo, 2, kDefaultDecks);
    deckTwo.answer = true;
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 1, 0.25f, kDefaultDecks));
    EXPECT_TRUE(SendUserIOFloatMessage(kUpfader, 2, 0.75f, kDefaultDecks));
    ASSERT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(all.seen[1].deck, 2);
    ASSERT_EQ(deckTwo.seen.size(), 1u);
    UnsubscribeUserIOInput(kUpfader, &all, -1, kDefaultDecks);
    SendUserIOFloatMessage(kUpfader, 2, 0.5f, kDefaultDecks);
    EXPECT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(deckTwo.seen.size(), 2u);
}

TEST_F(UserIOHubTest, KeepsTheLastValueOfEachSlotAndProperty) {
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0), nullptr);
    SendUserIOMessage(kTrim, NewUserIOIntMessage(kTrim, kDefaultDecks, -1, 7, 5), false);  // deck -1 is slot 0
    SendUserIOFloatMessage(kTrim, 0, 0.5f, kDefaultDecks);
    ASSERT_NE(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 5), nullptr);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 5)->GetInt(), 7);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0)->GetValue(), 0.5f);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 3), nullptr);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 1, kDefaultDecks, 0), nullptr);
}

TEST_F(UserIOHubTest, DropsWhatLiesOutsideTheTable) {
    Probe probe;
    SubscribeUserIOInput(kUpfader, &probe, 7, kDefaultDecks);  // deck set 0 has 4 decks
    SubscribeUserIOInput(kNumUserIOMessages, &probe, 0, kDefaultDecks);
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 7, 1.0f, kDefaultDecks));
    EXPECT_FALSE(SendUserIOFloatMessage(kNumUserIOMessages, 0, 1.0f, kDefaultDecks));
    EXPECT_FALSE(SendUserIOFloatMessage(kUpfader, 0, 1.0f, 9));
    EXPECT_TRUE(probe.seen.empty());
    EXPECT_EQ(GetUserIOLastValue(kUpfader, 7, kDefaultDecks, 0), nullptr);
}

TEST_F(UserIOHubTest, AMessageOutlivesANestedSendThatReplacesIt) {
    Probe probe;
    SubscribeUserIOInput(kUpfader, &probe, 0, kDefaultDecks);
    bool nested = false;
    probe.onMessage = [&](UserIO_MessageData* message) {
        if (nested) return;
        nested = true;
        SendUserIOFloatMessage(kUpfader, 0, 0.9f, kDefaultDecks);
        EXPECT_EQ(message->GetValue(), 0.1f);  // still the outer message
    };
    SendUserIOFloatMessage(kUpfader, 0, 0.1f, kDefaultDecks);
    EXPECT_EQ(GetUserIOLastValue(kUpfader, 0, kDefaultDecks, 0)->GetValue(), 0.9f);
}

TEST_F(UserIOHubTest, AReadLastValueOutlivesASendThatReplacesIt) {
    SendUserIOFloatMessage(kTrim, 0, 0.25f, kDefaultDecks);
    std::shared_ptr<UserIO_MessageData> held = GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0);
    ASSERT_NE(held, nullptr);
    // Another thread's send drops the hub's reference; the reader's copy must still be whole.
    SendUserIOFloatMessage(kTrim, 0, 0.75f, kDefaultDecks);
    EXPECT_EQ(held->GetValue(), 0.25f);
    EXPECT_EQ(GetUserIOLastValue(kTrim, 0, kDefaultDecks, 0)->GetValue(), 0.75f);
}

// The MIDI thread sends to a slot without pause while the GUI thread makes and deletes receivers
// of it (a graph torn down and built again): an unsubscribe returns only once the receiver's calls
// have ended, so none is called after its deletion (AddressSanitizer and ThreadSanitizer builds
// catch such a call), and one unsubscribed during a send is not called by it any more.
TEST_F(UserIOHubTest, ReceiversDeletedRightAfterUnsubscribingAreNeverCalledAgain) {
    struct Counting : CUserIOMessageReceiver {
        bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
            last.store(message->GetValue());
            if (holdFirstCall.exchange(false)) {
                inside = true;
                while (!release) std::this_thread::yield();
            }
            calls.fetch_add(1);
            return false;
        }
        std::atomic<float> last{0.0f};
        std::atomic<int> calls{0};
        std::atomic<bool> holdFirstCall{false}, inside{false}, release{false};
    };
    Counting steady;
    SubscribeUserIOInput(kUpfader, &steady, 1, kDefaultDecks);
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        while (!stop) SendUserIOFloatMessage(kUpfader, 1, 0.5f, kDefaultDecks);
    });

    // One receiver held inside its call: its unsubscribe waits for the call to end.
    auto* held = new Counting;
    held->holdFirstCall = true;
    SubscribeUserIOInput(kUpfader, held, -1, kDefaultDecks);
    while (!held->inside) std::this_thread::yield();
    std::atomic<bool> returned{false};
    std::thread leaver([&] {
        UnsubscribeUserIOInput(kUpfader, held, -1, kDefaultDecks);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    held->release = true;
    leaver.join();
    const int callsAtReturn = held->calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held->calls, callsAtReturn);
    delete held;

    for (int i = 0; i < 2000; ++i) {
        auto* passing = new Counting;
        SubscribeUserIOInput(kUpfader, passing, 1, kDefaultDecks);
        if (i % 4 == 0) std::this_thread::yield();
        UnsubscribeUserIOInput(kUpfader, passing, 1, kDefaultDecks);
        delete passing;
    }
    stop = true;
    midi.join();
    EXPECT_GT(steady.calls, 0);
}

TEST_F(UserIOHubTest, OutputBindingsPerDeckAndProperty) {
    Source source;
    source.mPropertyCount = 2;
    RegisterUserOutputController(kUpfader, &source, -1, kDefaultDecks);
    RegisterUserOutputController(kTrim, &source, 3, kDefaultDecks);
    RegisterUserOutputController(kTrim, &source, 4, kDefaultDecks);  // no such deck
    EXPECT_EQ(CountUserOutputBindings(kUpfader, &source), 8);
    EXPECT_EQ(CountUserOutputBindings(kTrim, &source), 2);
    UnregisterUserOutputController(kUpfader, &source);
    EXPECT_EQ(CountUserOutputBindings(kUpfader, &source), 0);
    EXPECT_EQ(CountUserOutputBindings(kTrim, &source), 2);
}

namespace {

// A value source with one float output whose value the test sets, naming a setting when asked.
class Knob : public CUserOutputController {
public:
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override {
        ++asked;
        if (deck == silentDeck) return nullptr;
        return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, value.load(), property);
    }
    std::u16string GetSettingName(int32_t, int32_t deck, int32_t, int32_t& persist) override {
        persist = setting.empty() ? 0 : 1;
        return setting.empty() ? std::u16string() : setting + static_cast<char16_t>(u'0' + deck);
    }
    int32_t GetValueKind(int32_t) override { return 1; }
    float GetDefaultValue(int32_t) override { return 0.25f; }
    std::atomic<float> value{0.5f};
    std::u16string setting;
    int asked = 0;
    int32_t silentDeck = -1;  // a deck it gives no value for
};

class Shown : public CUserOutputMessageReceiver {
public:
    void OnOutputValue(UserIO_MessageData* message) override { values.push_back(message->GetValue()); }
    std::vector<float> values;
};

void ApplyAttributes(CUserOutputMessageReceiver& receiver,
                     const std::vector<std::pair<std::u16string_view, std::u16string_view>>& attributes) {
    std::vector<std::u16string_view> names, values;
    for (const auto& [name, value] : attributes) {
        names.push_back(name);
        values.push_back(value);
    }
    receiver.ApplyXmlAttributes(static_cast<int32_t>(names.size()), names.data(), values.data());
}

uint32_t StoredDword(const std::u16string& name) {
    uint32_t value = 0;
    return ReadSettingDword(name, value) ? value : 0xDEADBEEF;
}

}  // namespace

// A loading id from a MIDI or hardware thread waits for the GUI thread; from then on every send of
// the id, the GUI thread's too, waits behind it, so the id's messages arrive in the order sent.
TEST_F(UserIOHubTest, GUIThreadIdsWaitForTheDrainAndKeepTheirOrder) {
    Probe probe;
    SubscribeUserIOInput(kLoadTrack, &probe, -1, kDefaultDecks);
    SubscribeUserIOInput(kUpfader, &probe, -1, kDefaultDecks);
    EXPECT_FALSE(IsUserIOAnyThreadId(kLoadTrack));
    EXPECT_FALSE(IsUserIOAnyThreadId(kEjectTrack));  // loads and ejects belong to the GUI thread too
    EXPECT_TRUE(IsUserIOAnyThreadId(kUpfader));

    bool fromWorker = true;
    std::thread worker([&] {
        fromWorker = SendUserIOIntMessage(kLoadTrack, 1, 1, kDefaultDecks);
        SendUserIOFloatMessage(kUpfader, 0, 0.5f, kDefaultDecks);  // any thread: at once
    });
    worker.join();
    EXPECT_FALSE(fromWorker);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0].id, kUpfader);
    EXPECT_EQ(GetUserIOPendingCount(kLoadTrack), 1);

    EXPECT_FALSE(SendUserIOIntMessage(kLoadTrack, 2, 2, kDefaultDecks));  // behind the worker's
    EXPECT_EQ(probe.seen.size(), 1u);
    DrainUserIOQueue();
    ASSERT_EQ(probe.seen.size(), 3u);
    EXPECT_EQ(probe.seen[1].deck, 1);
    EXPECT_EQ(probe.seen[2].deck, 2);
    EXPECT_EQ(GetUserIOPendingCount(kLoadTrack), 0);
    SendUserIOIntMessage(kLoadTrack, 3, 1, kDefaultDecks);  // nothing waits: at once
    EXPECT_EQ(probe.seen.size(), 4u);
}

// A receiver that sends its own id while the drain delivers: the new message waits behind the
// drained ones still to come.
TEST_F(UserIOHubTest, ASendDuringTheDrainStaysBehindTheDrainedMessagesOfItsId) {
    Probe probe;
    SubscribeUserIOInput(kLoadTrack, &probe, -1, kDefaultDecks);
    probe.onMessage = [&](UserIO_MessageData* message) {
        if (message->deck_id == 0) SendUserIOIntMessage(kLoadTrack, 3, 1, kDefaultDecks);
    };
    std::thread worker([] {
        for (int32_t deck : {0, 1, 2}) SendUserIOIntMessage(kLoadTrack, deck, 1, kDefaultDecks);
    });
    worker.join();
    DrainUserIOQueue();
    DrainUserIOQueue();
    ASSERT_EQ(probe.seen.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(probe.seen[static_cast<size_t>(i)].deck, i);
}

TEST_F(UserIOHubTest, PollsHandChangedValuesToTheReceiversOfTheirProperty) {
    Knob knob;
    Shown deckOne, deckOneProperty2, noOutput, everyDeck;
    RegisterUserOutputController(kTrim, &knob, -1, kDefaultDecks);
    ApplyAttributes(deckOne, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});
    ApplyAttributes(deckOneProperty2, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}, {u"userio_property", u"2"}});
    ApplyAttributes(noOutput, {{u"deck_id", u"1"}});
    ApplyAttributes(everyDeck, {{u"userio_output", u"kTrim"}, {u"deck_id", u"-1"}});

    // The first poll shows the value, equal or not; an unchanged value is not shown again.
    PollUserOutputBindings();
    EXPECT_EQ(deckOne.values, std::vector<float>{0.5f});
    EXPECT_EQ(everyDeck.values.size(), 4u);
    PollUserOutputBindings();
    EXPECT_EQ(deckOne.values.size(), 1u);
    knob.value = 0.75f;
    PollUserOutputBindings();
    EXPECT_EQ(deckOne.values, (std::vector<float>{0.5f, 0.75f}));
    EXPECT_TRUE(deckOneProperty2.values.empty());  // nothing of property 2 is bound
    EXPECT_TRUE(noOutput.values.empty());

    // A later receiver of a named deck gets the current value at the next poll.
    Shown late;
    ApplyAttributes(late, {{u"userio_output", u"kTrim"}, {u"deck_id", u"2"}});
    PollUserOutputBindings();
    EXPECT_EQ(late.values, std::vector<float>{0.75f});

    // Where several sources cover the deck and only one of them answers for it (one per effect
    // unit, say), a later receiver still gets that one's value.
    Knob silent;
    silent.silentDeck = 3;
    RegisterUserOutputController(kPitch, &silent, -1, kDefaultDecks);
    Knob answering;
    answering.value = 0.3f;
    RegisterUserOutputController(kPitch, &answering, -1, kDefaultDecks);
    PollUserOutputBindings();
    Shown lateOfDeck3;
    ApplyAttributes(lateOfDeck3, {{u"userio_output", u"kPitch"}, {u"deck_id", u"3"}});
    PollUserOutputBindings();
    EXPECT_EQ(lateOfDeck3.values, std::vector<float>{0.3f});
    UnregisterUserOutputController(kPitch, &silent);
    UnregisterUserOutputController(kPitch, &answering);

    // A receiver of another deck set that is gone is called no more.
    knob.mOutputDeckSet = kSamplePlayerDecks;
    RegisterUserOutputController(kTrim, &knob, 0, kSamplePlayerDecks);
    auto* slot = new Shown;
    ApplyAttributes(*slot, {{u"userio_output", u"kTrim"}, {u"deck_id", u"0"}, {u"deck_set", u"kSamplePlayerDecks"}});
    PollUserOutputBindings();
    EXPECT_EQ(slot->values.size(), 1u);
    delete slot;
    knob.value = 0.1f;
    PollUserOutputBindings();  // AddressSanitizer would report a call of the deleted receiver
    UnregisterUserOutputController(kTrim, &knob);
    EXPECT_EQ(AppendDeckLetter(u"time_display_", 1), u"time_display_B");
}

// The settings of a value source: restored once per registration (deck 0 for every deck, a named
// deck for itself) and queued for the inputs, written on every change as value x 10000.
TEST_F(UserIOHubTest, NamedSettingsAreRestoredAtRegistrationAndWrittenOnChange) {
    Knob knob;
    knob.setting = u"Test_Knob_";
    for (int32_t deck = 0; deck < 4; ++deck) DeleteSettingValue(knob.setting + static_cast<char16_t>(u'0' + deck));
    ASSERT_EQ(WriteSettingDword(u"Test_Knob_0", StoredUserIOFloat(0.6f)), platform::kRegSuccess);
    ASSERT_EQ(WriteSettingDword(u"Test_Knob_2", 0xFFFFEC78), platform::kRegSuccess);  // -0.5
    Probe inputs;
    SubscribeUserIOInput(kTrim, &inputs, -1, kDefaultDecks);

    RegisterUserOutputController(kTrim, &knob, -1, kDefaultDecks);
    RegisterUserOutputController(kTrim, &knob, 2, kDefaultDecks);
    EXPECT_TRUE(inputs.seen.empty());  // queued for the next tick
    DrainUserIOQueue();
    ASSERT_EQ(inputs.seen.size(), 2u);
    EXPECT_EQ(inputs.seen[0].deck, 0);
    EXPECT_FLOAT_EQ(inputs.seen[0].value, 0.6f);
    EXPECT_EQ(inputs.seen[1].deck, 2);
    EXPECT_FLOAT_EQ(inputs.seen[1].value, -0.5f);

    // The drain's poll wrote the current value of every binding that names a setting.
    EXPECT_EQ(StoredDword(u"Test_Knob_1"), 5000u);
    knob.value = 0.75f;
    PollUserOutputBindings();
    EXPECT_EQ(StoredDword(u"Test_Knob_1"), 7500u);
    DeleteSettingValue(u"Test_Knob_1");
    PollUserOutputBindings();  // unchanged: not written again
    EXPECT_EQ(StoredDword(u"Test_Knob_1"), 0xDEADBEEF);
    knob.value = -0.5f;
    PollUserOutputBindings();
    EXPECT_EQ(StoredDword(u"Test_Knob_1"), 0xFFFFEC78u);
    UnregisterUserOutputController(kTrim, &knob);
    for (int32_t deck = 0; deck < 4; ++deck) DeleteSettingValue(knob.setting + static_cast<char16_t>(u'0' + deck));
}

namespace {

// A knob whose answer only reads, except for the ids it lists as acting; its values may carry
// another property than the binding's (an effect slot's carry the slot's index).
class ReadingKnob : public Knob {
public:
    bool OutputValueOnlyReads(int32_t id) const override {
        return std::find(acting.begin(), acting.end(), id) == acting.end();
    }
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override {
        UserIO_MessageData* value = Knob::GetOutputValue(scratch, id, deck, property);
        if (value && valueProperty >= 0) value->userio_property = valueProperty;
        return value;
    }
    std::vector<int32_t> acting;
    int32_t valueProperty = -1;
};

}  // namespace

// A binding that nothing shows, whose source only reads and names no setting for it, is left
// unasked; a receiver that comes later is served as if it had been asked all along: one of a named
// deck gets the current value at the next poll, one of every deck the changes made after it came.
TEST_F(UserIOHubTest, AReadingBindingNothingShowsWaitsAndCatchesUpForItsFirstReceiver) {
    ReadingKnob knob;
    RegisterUserOutputController(kTrim, &knob, -1, kDefaultDecks);
    for (int i = 0; i < 3; ++i) PollUserOutputBindings();
    EXPECT_EQ(knob.asked, 0);

    knob.value = 0.75f;
    auto deckTwo = std::make_unique<Shown>();
    ApplyAttributes(*deckTwo, {{u"userio_output", u"kTrim"}, {u"deck_id", u"2"}});
    PollUserOutputBindings();
    EXPECT_EQ(deckTwo->values, std::vector<float>{0.75f});
    PollUserOutputBindings();
    EXPECT_EQ(deckTwo->values.size(), 1u);
    const int askedWhileShown = knob.asked;
    PollUserOutputBindings();
    EXPECT_EQ(knob.asked, askedWhileShown + 1);  // the shown deck's binding alone

    knob.value = 0.25f;
    PollUserOutputBindings();
    EXPECT_EQ(deckTwo->values, (std::vector<float>{0.75f, 0.25f}));
    auto everyDeck = std::make_unique<Shown>();
    ApplyAttributes(*everyDeck, {{u"userio_output", u"kTrim"}, {u"deck_id", u"-1"}});
    knob.value = 0.5f;  // a change made after it came
    PollUserOutputBindings();
    EXPECT_EQ(everyDeck->values, std::vector<float>(4, 0.5f));
    PollUserOutputBindings();
    EXPECT_EQ(everyDeck->values.size(), 4u);

    // Unshown again, it is left unasked; a change made meanwhile is no news to a receiver of every
    // deck that comes after it.
    everyDeck.reset();
    deckTwo.reset();
    const int askedBefore = knob.asked;
    PollUserOutputBindings();
    EXPECT_EQ(knob.asked, askedBefore);
    knob.value = 0.125f;
    PollUserOutputBindings();
    Shown again;
    ApplyAttributes(again, {{u"userio_output", u"kTrim"}, {u"deck_id", u"-1"}});
    PollUserOutputBindings();
    EXPECT_TRUE(again.values.empty());
    UnregisterUserOutputController(kTrim, &knob);
}

// A receiver that subscribes from another thread (a MIDI output map) leaves the asking to the
// GUI thread's next poll, which first brings the waiting bindings up to date: the receiver of a
// named deck gets that deck's current value, even where the value carries another property than
// the binding's, and the receiver of every deck nothing from the other decks.
TEST_F(UserIOHubTest, AReceiverFromAnotherThreadGetsTheCurrentValueAtTheNextPoll) {
    ReadingKnob knob, slotKnob;
    slotKnob.valueProperty = 1;
    RegisterUserOutputController(kTrim, &knob, -1, kDefaultDecks);
    RegisterUserOutputController(kPitch, &slotKnob, -1, kDefaultDecks);
    PollUserOutputBindings();
    knob.value = 0.9f;
    slotKnob.value = 0.3f;
    PollUserOutputBindings();
    Shown everyDeck, deckOne, slotOfDeckThree;
    std::thread midi([&] {
        ApplyAttributes(everyDeck, {{u"userio_output", u"kTrim"}, {u"deck_id", u"-1"}});
        ApplyAttributes(deckOne, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});
        ApplyAttributes(slotOfDeckThree, {{u"userio_output", u"kPitch"}, {u"deck_id", u"3"}, {u"userio_property", u"1"}});
    });
    midi.join();
    EXPECT_EQ(knob.asked + slotKnob.asked, 0);
    PollUserOutputBindings();
    EXPECT_EQ(deckOne.values, std::vector<float>{0.9f});
    EXPECT_EQ(everyDeck.values, std::vector<float>{0.9f});  // deck 1's, delivered to its whole slot
    EXPECT_EQ(slotOfDeckThree.values, std::vector<float>{0.3f});
    PollUserOutputBindings();
    EXPECT_EQ(everyDeck.values.size(), 1u);
    UnregisterUserOutputController(kTrim, &knob);
    UnregisterUserOutputController(kPitch, &slotKnob);
}

// A source whose answer does something is asked at every poll though nothing shows its values:
// one that says nothing, and a reading one for the ids it excepts. A reading source that names a
// setting is asked too, and writes each change to it.
TEST_F(UserIOHubTest, ActingAndSettingBackedBindingsAreAskedWithoutReceivers) {
    Knob acting;
    ReadingKnob mixed;
    mixed.acting = {kPitch};
    ReadingKnob stored;
    stored.setting = u"Test_Stored_";
    DeleteSettingValue(u"Test_Stored_1");
    RegisterUserOutputController(kTrim, &acting, 0, kDefaultDecks);
    RegisterUserOutputController(kTrim, &mixed, 0, kDefaultDecks);
    RegisterUserOutputController(kPitch, &mixed, 0, kDefaultDecks);
    RegisterUserOutputController(kUpfader, &stored, 1, kDefaultDecks);
    for (int i = 0; i < 3; ++i) PollUserOutputBindings();
    EXPECT_EQ(acting.asked, 3);
    EXPECT_EQ(mixed.asked, 3);  // its kPitch binding alone
    EXPECT_EQ(stored.asked, 3);
    EXPECT_EQ(StoredDword(u"Test_Stored_1"), 5000u);
    stored.value = 0.75f;
    PollUserOutputBindings();
    EXPECT_EQ(StoredDword(u"Test_Stored_1"), 7500u);
    UnregisterUserOutputController(kTrim, &acting);
    UnregisterUserOutputController(kTrim, &mixed);
    UnregisterUserOutputController(kPitch, &mixed);
    UnregisterUserOutputController(kUpfader, &stored);
    DeleteSettingValue(u"Test_Stored_1");
}

namespace {

// A knob that keeps a count of its value's changes: Set moves it after the change.
class CountedKnob : public ReadingKnob {
public:
    const std::atomic<uint32_t>* OutputChangeCount(int32_t, int32_t) const override { return &changes; }
    void Set(float v) {
        value = v;
        changes.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint32_t> changes{0};
};

// Unregisters and deletes another source from inside its call, as a panel that closes does.
class Closer : public CUserOutputMessageReceiver {
public:
    void OnOutputValue(UserIO_MessageData*) override {
        if (!victim) return;
        UnregisterUserOutputController(kUpfader, victim);
        delete victim;
        victim = nullptr;
    }
    CountedKnob* victim = nullptr;
};

}  // namespace

// A source that counts its changes is asked only when its count moved since the binding's last ask,
// whether something shows the value or a setting keeps it; each change still reaches the receivers
// and the setting at the next poll, a new receiver of a named deck still gets the current value, and
// the setting is restored at registration as before.
TEST_F(UserIOHubTest, ACountedSourceIsAskedOnlyAfterItsCountMoved) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "setting" : "shown");
        CountedKnob knob;
        if (stored) {
            knob.setting = u"Test_Counted_";
            ASSERT_EQ(WriteSettingDword(u"Test_Counted_1", StoredUserIOFloat(0.625f)), platform::kRegSuccess);
        }
        Probe inputs;
        SubscribeUserIOInput(kTrim, &inputs, -1, kDefaultDecks);
        RegisterUserOutputController(kTrim, &knob, 1, kDefaultDecks);
        auto shown = std::make_unique<Shown>();
        if (!stored) ApplyAttributes(*shown, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});
        DrainUserIOQueue();
        if (stored) {
            ASSERT_EQ(inputs.seen.size(), 1u);
            EXPECT_FLOAT_EQ(inputs.seen[0].value, 0.625f);  // restored
            EXPECT_EQ(StoredDword(u"Test_Counted_1"), 5000u);
        } else {
            EXPECT_EQ(shown->values, std::vector<float>{0.5f});
        }
        const int askedAtFirst = knob.asked;
        EXPECT_GE(askedAtFirst, 1);
        for (int i = 0; i < 3; ++i) PollUserOutputBindings();
        EXPECT_EQ(knob.asked, askedAtFirst);

        const float changes[] = {0.75f, 0.25f, 0.75f};
        for (float v : changes) {
            knob.Set(v);
            PollUserOutputBindings();
            PollUserOutputBindings();
            if (stored) {
                EXPECT_EQ(StoredDword(u"Test_Counted_1"), StoredUserIOFloat(v));
            }
        }
        EXPECT_EQ(knob.asked, askedAtFirst + 3);
        if (!stored) {
            EXPECT_EQ(shown->values, (std::vector<float>{0.5f, 0.75f, 0.25f, 0.75f}));
        }

        // A receiver that comes for the deck gets the current value though the count stood still.
        Shown later;
        ApplyAttributes(later, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});
        PollUserOutputBindings();
        EXPECT_EQ(later.values, std::vector<float>{0.75f});
        UnsubscribeUserIOOutputEverywhere(kTrim, &later);
        shown.reset();
        UnregisterUserOutputController(kTrim, &knob);
        UnsubscribeUserIOInput(kTrim, &inputs, -1, kDefaultDecks);
        DeleteSettingValue(u"Test_Counted_1");
    }
}

// A receiver may unregister and delete a counted source later in the list during the poll: the walk
// reads no count of a source that went.
TEST_F(UserIOHubTest, ACountedSourceDeletedDuringThePollIsNotReadAgain) {
    CountedKnob first;
    auto* victim = new CountedKnob;
    RegisterUserOutputController(kTrim, &first, 0, kDefaultDecks);
    RegisterUserOutputController(kUpfader, victim, -1, kDefaultDecks);
    Closer closer;
    ApplyAttributes(closer, {{u"userio_output", u"kTrim"}, {u"deck_id", u"0"}});
    Shown upfader;
    ApplyAttributes(upfader, {{u"userio_output", u"kUpfader"}, {u"deck_id", u"-1"}});
    PollUserOutputBindings();
    PollUserOutputBindings();
    victim->Set(0.25f);
    closer.victim = victim;
    first.Set(0.75f);
    PollUserOutputBindings();  // the closer deletes the victim before the walk reaches its bindings
    EXPECT_EQ(closer.victim, nullptr);
    EXPECT_EQ(CountUserOutputBindings(kUpfader, victim), 0);
    first.Set(0.5f);
    PollUserOutputBindings();
    UnsubscribeUserIOOutputEverywhere(kTrim, &closer);
    UnsubscribeUserIOOutputEverywhere(kUpfader, &upfader);
    UnregisterUserOutputController(kTrim, &first);
}

namespace {

// A knob that answers with a new message at every ask, leaving the scratch message alone.
class FreshKnob : public ReadingKnob {
public:
    UserIO_MessageData* GetOutputValue(UserIO_MessageData*, int32_t id, int32_t deck, int32_t property) override {
        return ReadingKnob::GetOutputValue(nullptr, id, deck, property);
    }
};

// Once armed, registers a new source from inside its call, as a panel that opens does.
class Opener : public CUserOutputMessageReceiver {
public:
    void OnOutputValue(UserIO_MessageData*) override {
        if (!armed || opened) return;
        RegisterUserOutputController(kUpfader, &added, 0, kDefaultDecks);
        opened = true;
    }
    Knob added;
    bool armed = false;
    bool opened = false;
};

}  // namespace

// Whatever kind of source gives a value and whatever the poll's walk meets, each change is shown at
// the next poll, once, and a value that comes back to an earlier one is shown again: nothing shown
// stays behind its source.
TEST_F(UserIOHubTest, EveryChangeIsShownAtTheNextPoll) {
    enum class Kind { Counted, Asked, FreshMessages, OpenerBefore };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"a source that counts its changes", Kind::Counted},
        {"a source asked at every poll", Kind::Asked},
        {"a source answering with new messages", Kind::FreshMessages},
        {"a source after one whose receiver registers another during the walk", Kind::OpenerBefore},
    };
    const float values[] = {0.75f, 0.25f, 0.75f, 0.75f, 0.5f, 0.25f};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyUserIOHub();
        CountedKnob counted;
        ReadingKnob asked;
        FreshKnob fresh;
        Knob before;
        Opener opener;
        Knob& knob = c.kind == Kind::Counted ? static_cast<Knob&>(counted)
                     : c.kind == Kind::FreshMessages ? static_cast<Knob&>(fresh)
                                                     : static_cast<Knob&>(asked);
        if (c.kind == Kind::OpenerBefore) {
            RegisterUserOutputController(kCueGain, &before, 0, kDefaultDecks);
            ApplyAttributes(opener, {{u"userio_output", u"kCueGain"}, {u"deck_id", u"0"}});
        }
        RegisterUserOutputController(kTrim, &knob, 1, kDefaultDecks);
        Shown shown;
        ApplyAttributes(shown, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});
        PollUserOutputBindings();
        std::vector<float> expected{0.5f};
        for (size_t i = 0; i < std::size(values); ++i) {
            if (c.kind == Kind::Counted)
                counted.Set(values[i]);
            else
                knob.value = values[i];
            // The opener's source changes at the same poll, so that it registers the new one then.
            if (i == 2) {
                opener.armed = true;
                before.value = 0.125f;
            }
            PollUserOutputBindings();
            if (i == 0 || values[i] != values[i - 1]) expected.push_back(values[i]);
            EXPECT_EQ(shown.values, expected) << "after the change to " << values[i];
        }
        if (c.kind == Kind::OpenerBefore) {
            EXPECT_TRUE(opener.opened);
            UnsubscribeUserIOOutputEverywhere(kCueGain, &opener);
            UnregisterUserOutputController(kUpfader, &opener.added);
            UnregisterUserOutputController(kCueGain, &before);
        }
        UnsubscribeUserIOOutputEverywhere(kTrim, &shown);
        UnregisterUserOutputController(kTrim, &knob);
    }
}

TEST_F(UserIOHubTest, StoredFloatsKeepTheirSign) {
    const struct {
        float value;
        uint32_t stored;
    } cases[] = {{0.75f, 7500u},          {-0.5f, 0xFFFFEC78u},     {0.0f, 0u},
                 {1e9f, 0x7FFFFFFFu},     {-1e9f, 0x80000000u},     {std::nanf(""), 0u}};
    for (const auto& c : cases) {
        EXPECT_EQ(StoredUserIOFloat(c.value), c.stored) << c.value;
    }
    EXPECT_FLOAT_EQ(UserIOFloatFromStored(0xFFFFEC78u), -0.5f);
}

// Four threads send on one slot while its receivers read and the GUI thread polls its output and
// reads its last value: nothing is read after it was freed (AddressSanitizer; ThreadSanitizer by
// hand with scripts/test --tsan).
TEST_F(UserIOHubTest, FourSendersReceiversAndAPollerShareOneSlot) {
    struct Reader : CUserIOMessageReceiver {
        bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
            sum.fetch_add(message->GetInt());
            return false;
        }
        std::atomic<int64_t> sum{0};
    };
    class LastValueSource : public CUserOutputController {
    public:
        UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t) override {
            std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(kTrim, 1, kDefaultDecks, 0);
            return InitUserIOIntMessage(scratch, id, 0, deck, last ? last->GetInt() : 0, 0);
        }
    } source;
    Reader first, second;
    Shown shown;
    SubscribeUserIOInput(kTrim, &first, 1, kDefaultDecks);
    SubscribeUserIOInput(kTrim, &second, -1, kDefaultDecks);
    RegisterUserOutputController(kTrim, &source, 1, kDefaultDecks);
    ApplyAttributes(shown, {{u"userio_output", u"kTrim"}, {u"deck_id", u"1"}});

    constexpr int kSends = 5000;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([] {
            for (int i = 1; i <= kSends; ++i) SendUserIOIntMessage(kTrim, 1, i, kDefaultDecks);
        });
    for (int poll = 0; poll < 500; ++poll) {
        DrainUserIOQueue();
        if (std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(kTrim, 1, kDefaultDecks, 0)) {
            EXPECT_GE(last->GetInt(), 1);
        }
    }
    for (auto& sender : senders) sender.join();
    const int64_t expected = 4 * int64_t(kSends) * (kSends + 1) / 2;
    EXPECT_EQ(first.sum.load(), expected);
    EXPECT_EQ(second.sum.load(), expected);
    UnregisterUserOutputController(kTrim, &source);
}
