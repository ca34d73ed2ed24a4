/*
 * Checks the UserIO message variants through Google Test: what the accessors return for integer,
 * float, fraction and bare messages, when two messages count as equal, and how messages are built,
 * reused and parsed. Direct struct values feed the accessor checks, while the factory and parser
 * calls return raw pointers that Message takes over. The tests share no objects, but inside the
 * construction test the steps build on one another, since a message changed early is later
 * reinitialised and used as a model. The parsing tests go from in-memory attribute pairs to XML
 * elements and expect a null result where no event is found.
 */
#include "MessageIds.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Message = std::unique_ptr<UserIO_MessageData>;

// Fills in only the value and the range; the addressing fields stay at their defaults, so tests
// using this helper depend on the payload alone.
UserIO_IntMessageData Int(int32_t value, int32_t range) {
    UserIO_IntMessageData message;
    message.value = value;
    message.range = range;
    return message;
}

UserIO_FloatMessageData Float(float value) {
    UserIO_FloatMessageData message;
    message.value = value;
    return message;
}

TEST(UserIOMessageData, AccessorsOfEveryVariant) {
    // The three fractions cover an ordinary pair, a zero denominator and a pointer left at its
    // default. For 3/2 the integer expected below is 1, not the 2 that rounding 1.5 as a float
    // would give, and the flag is false although the value is positive.
    UserIO_FractionMessageData threeHalves;
    threeHalves.fraction = new UserIOFraction{3, 2};
    UserIO_FractionMessageData overZero;
    overZero.fraction = new UserIOFraction{3, 0};
    UserIO_FractionMessageData noPair;
    const UserIO_IntMessageData k62 = Int(62, 127), k63 = Int(63, 127), k64 = Int(64, 127), k127 = Int(127, 127),
                                on = Int(1, 1);
    const UserIO_FloatMessageData half = Float(0.5f), minusHalf = Float(-0.5f), zero = Float(0.0f),
                                  huge = Float(1e20f), notANumber = Float(std::nanf("")), big = Float(-3e9f);
    const UserIO_MessageData bare;
    // The rows hold references, so the messages must be declared before the table and outlive it.
    // A range of -1 is what the variants other than integer report. The two out-of-range floats
    // clamp: 1e20 gives INT32_MAX, and -3e9 lies below -2147483648 and gives INT32_MIN.
    const struct {
        const char* what;
        const UserIO_MessageData& message;
        float normalized, value;
        bool flag;
        int32_t integer, range;
    } cases[] = {
        // The centre detent of a 7-bit control reads exactly 0.5 normalised, but not as a value.
        {"62 of 127", k62, 62.0f / 127.0f, 62.0f / 127.0f, true, 62, 127},
        {"63 of 127", k63, 0.5f, 63.0f / 127.0f, true, 63, 127},
        {"64 of 127", k64, 0.5f, 64.0f / 127.0f, true, 64, 127},
        {"127 of 127", k127, 1.0f, 1.0f, true, 127, 127},
        {"1 of 1", on, 1.0f, 1.0f, true, 1, 1},
        // Floats round half away from zero; they have no normalised value.
        {"float 0.5", half, 0.0f, 0.5f, true, 1, -1},
        {"float -0.5", minusHalf, 0.0f, -0.5f, false, -1, -1},
        {"float 0", zero, 0.0f, 0.0f, false, 0, -1},
        {"float beyond the integers", huge, 0.0f, 1e20f, true, INT32_MAX, -1},
        {"float below the integers", big, 0.0f, -3e9f, false, INT32_MIN, -1},
        {"fraction 3/2", threeHalves, 0.0f, 1.5f, false, 1, -1},
        {"fraction over zero", overZero, 0.0f, INFINITY, false, 0, -1},
        {"fraction without a pair", noPair, 0.0f, 0.0f, false, 0, -1},
        {"bare header", bare, 0.0f, 0.0f, false, 0, -1},
    };
    // The comparisons are exact, with no tolerance: 63/127 is about 0.496 and 64/127 about 0.504,
    // yet both must normalise to precisely 0.5. Infinity can sit in the table because it equals
    // itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.message.GetNormalizedValue(), c.normalized);
        EXPECT_EQ(c.message.GetValue(), c.value);
        EXPECT_EQ(c.message.GetBool(), c.flag);
        EXPECT_EQ(c.message.GetInt(), c.integer);
        EXPECT_EQ(c.message.GetRange(), c.range);
    }
    // NaN is checked apart from the table, because an equality check on its value would fail even
    // when the value is right.
    EXPECT_EQ(notANumber.GetInt(), 0);
    EXPECT_EQ(threeHalves.GetFraction()->numerator, 3);
    EXPECT_EQ(bare.GetText(), nullptr);
    EXPECT_EQ(bare.GetFraction(), nullptr);
    EXPECT_EQ(bare.GetPointer(), nullptr);
}

TEST(UserIOMessageData, EqualityDecidesWhatAnOutputPollCountsAsChanged) {
    Message noText(NewUserIOStringMessage(kCurrentEffectName, 0, nullptr));
    Message otherNoText(NewUserIOStringMessage(kCurrentEffectName, 1, nullptr));
    Message title(NewUserIOStringMessage(kCurrentEffectName, 0, u"Title"));
    Message sameTitle(NewUserIOStringMessage(kCurrentEffectName, 0, u"Title"));
    Message lowerTitle(NewUserIOStringMessage(kCurrentEffectName, 0, u"title"));
    // A pointer message whose pointer is the text of another: the same text accessor, another type.
    Message pointerToText(InitUserIOVoidPtrMessage(nullptr, kCurrentEffectName, 0, 0, title->GetPointer(), 0));
    const UserIO_MessageData bare;
    const UserIO_IntMessageData one = Int(1, 1), oneOf127 = Int(1, 127);
    const UserIO_FloatMessageData oneFloat = Float(1.0f), nan = Float(std::nanf(""));
    UserIO_FractionMessageData twoHalves, fourQuarters;
    twoHalves.fraction = new UserIOFraction{2, 2};
    fourQuarters.fraction = new UserIOFraction{4, 4};

    // The second argument differs (0 and 1), yet two absent texts compare equal, so equality looks
    // at the payload and not at that argument.
    EXPECT_TRUE(noText->Equals(*otherNoText));
    EXPECT_TRUE(title->Equals(*sameTitle));
    EXPECT_FALSE(title->Equals(*lowerTitle));
    EXPECT_FALSE(title->Equals(*noText));
    EXPECT_FALSE(noText->Equals(*title));
    EXPECT_FALSE(noText->Equals(*pointerToText));
    // Equality is not reflexive here: a bare message has no payload to match and differs even from
    // itself. A caller that treats "not equal" as "changed" would therefore see a change at every
    // comparison.
    EXPECT_FALSE(bare.Equals(bare));
    EXPECT_FALSE(bare.Equals(one));
    EXPECT_TRUE(one.Equals(oneOf127));  // integers compare their raw value
    EXPECT_TRUE(oneFloat.Equals(one));
    EXPECT_FALSE(nan.Equals(nan));
    // Fractions compare by quotient: 2/2 and 4/4 both give 1, though their numerators and
    // denominators differ.
    EXPECT_TRUE(twoHalves.Equals(fourQuarters));
    EXPECT_TRUE(twoHalves.Equals(oneFloat));
}

TEST(UserIOMessageData, ConstructionFunctionsReuseTheirVariantAndCopyWhatTheyKeep) {
    Message reused(NewUserIOIntMessage(kTrim, 1, 2, 3, 4));
    // The range is set to 127, away from the default of 1, and force_update to 1, so that the
    // checks after the reuse can tell a kept field from a reset one.
    static_cast<UserIO_IntMessageData*>(reused.get())->range = 127;
    reused->force_update = 1;
    // Reuse returns the pointer that was passed in, which the unique_ptr still owns. The result is
    // only compared, as wrapping it in a second Message would delete the object twice.
    EXPECT_EQ(InitUserIOIntMessage(reused.get(), kUpfader, 0, 1, 9, 0), reused.get());
    EXPECT_EQ(reused->GetInt(), 9);
    EXPECT_EQ(reused->GetRange(), 127);  // a reused message keeps its range
    EXPECT_EQ(reused->userio_event, kUpfader);
    EXPECT_EQ(reused->force_update, 0);

    // Given another variant (or none), a new message: fresh addressing defaults, range 1.
    Message made(InitUserIOIntMessage(nullptr, kTrim, 0, 2, 5, 1));
    EXPECT_EQ(made->GetRange(), 1);
    Message fresh(InitUserIOFloatMessage(reused.get(), kTrim, 0, 2, 0.25f, 0));
    EXPECT_NE(fresh.get(), reused.get());
    EXPECT_EQ(fresh->value_type, kUserIOFloatValue);
    EXPECT_EQ(fresh->source_flags, 0u);

    std::u16string text = u"first";
    Message string(InitUserIOStringMessage(nullptr, kCurrentEffectName, 0, 1, text.c_str(), 0));
    // Changing the buffer in place exposes a message that merely stored the pointer: it would now
    // read "First".
    text[0] = u'F';
    EXPECT_EQ(std::u16string(string->GetText()), u"first");  // a copy is kept
    // The replacement has six characters against the five of the old text, so reuse must also cope
    // with a longer string.
    EXPECT_EQ(InitUserIOStringMessage(string.get(), kCurrentEffectName, 0, 1, u"second", 0), string.get());
    EXPECT_EQ(std::u16string(string->GetText()), u"second");

    UserIOFraction quarter{1, 4};
    Message fraction(InitUserIOFractionMessage(nullptr, 0, 1, quarter, 2));
    quarter.numerator = 3;
    // No event is passed to this function; it sets kEffectTime itself.
    EXPECT_EQ(fraction->userio_event, kEffectTime);
    EXPECT_EQ(fraction->GetValue(), 0.25f);
    EXPECT_EQ(InitUserIOFractionMessage(fraction.get(), 0, 1, quarter, 2), fraction.get());
    EXPECT_EQ(fraction->GetValue(), 0.75f);

    // A scratch value: the same variant, the header copied, no payload.
    const Message likes[] = {Message(NewUserIOMessageLike(*reused)), Message(NewUserIOMessageLike(*string)),
                             Message(NewUserIOMessageLike(*fraction))};
    // The source still has range 127, but the range is not part of the copied header, so the
    // scratch message starts again at 1.
    EXPECT_EQ(likes[0]->GetRange(), 1);
    EXPECT_EQ(likes[0]->userio_event, kUpfader);
    EXPECT_EQ(likes[1]->value_type, kUserIOTextValue);
    EXPECT_EQ(likes[1]->GetText(), nullptr);
    EXPECT_EQ(likes[2]->GetFraction(), nullptr);
    EXPECT_EQ(likes[2]->deck_id, 1);
}

// Splits the pairs into the two parallel arrays the parser takes, with matching indexes. An empty
// list passes a count of zero, in which case the array pointers may be null. A null result becomes
// an empty Message.
Message Parse(const std::vector<std::pair<std::u16string_view, std::u16string_view>>& attributes) {
    std::vector<std::u16string_view> names, values;
    for (const auto& [name, value] : attributes) {
        names.push_back(name);
        values.push_back(value);
    }
    return Message(ParseUserIOMessageAttributes(static_cast<int32_t>(names.size()), names.data(), values.data()));
}

TEST(UserIOMessageData, TemplatesFromAttributes) {
    // The rows show that attribute order does not matter and that set names are case-sensitive, a
    // mismatch giving 0. Numbers are read from their leading part: "-2x" gives -2 and "x" gives 0.
    // An unrecognised event name still yields a message, with kUnknown.
    const struct {
        const char* what;
        std::vector<std::pair<std::u16string_view, std::u16string_view>> attributes;
        int32_t event, ctrlEvent, deck, deckSet, property;
    } cases[] = {
        {"event only", {{u"userio_event", u"kPlay"}}, kPlay, 0, 0, 0, 0},
        {"sample-player set by name",
         {{u"deck_set", u"kSamplePlayerDecks"}, {u"userio_event", u"kPlay"}, {u"deck_id", u"2"}},
         kPlay, 0, 2, 1, 0},
        {"set in digits", {{u"userio_event", u"kPlay"}, {u"deck_set", u"3"}}, kPlay, 0, 0, 3, 0},
        {"set name in other case", {{u"userio_event", u"kPlay"}, {u"deck_set", u"ksampleplayerdecks"}}, kPlay, 0, 0, 0, 0},
        {"ctrl event and property",
         {{u"userio_event", u"kPlay"}, {u"ctrl_userio_event", u"kCue"}, {u"userio_property", u"-2x"}},
         kPlay, kCue, 0, 0, -2},
        {"a later duplicate wins", {{u"userio_event", u"kPlay"}, {u"userio_event", u"kCue"}, {u"deck_id", u"x"}},
         kCue, 0, 0, 0, 0},
        {"unknown name", {{u"userio_event", u"kNoSuchThing"}, {u"colour", u"red"}}, kUnknown, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Message message = Parse(c.attributes);
        // Stops the test on a null result, since the checks below dereference the message.
        ASSERT_TRUE(message);
        EXPECT_EQ(message->userio_event, c.event);
        EXPECT_EQ(message->ctrl_userio_event, c.ctrlEvent);
        EXPECT_EQ(message->ctrl_shift_userio_event, 0);
        EXPECT_EQ(message->deck_id, c.deck);
        EXPECT_EQ(message->deck_set, c.deckSet);
        EXPECT_EQ(message->userio_property, c.property);
        EXPECT_EQ(message->source_flags, 0u);
        EXPECT_EQ(message->force_update, 0);
    }
    // The event attribute is required: valid deck attributes and even a ctrl event do not make a
    // message without it.
    EXPECT_FALSE(Parse({{u"deck_id", u"1"}, {u"deck_set", u"1"}, {u"ctrl_userio_event", u"kPlay"}}));
    EXPECT_FALSE(Parse({}));
}

TEST(UserIOMessageData, TemplatesFromXmlElementsReadTheFirstFifteenAttributes) {
    tinyxml2::XMLDocument document;
    std::string xml = "<button deck_id=\"1\" userio_event=\"kPlay\" deck_set=\"kSamplePlayerDecks\"/>";
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    Message message(UserIOMessageFromXmlElement(document.RootElement()));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->userio_event, kPlay);
    EXPECT_EQ(message->deck_id, 1);
    EXPECT_EQ(message->deck_set, kSamplePlayerDecks);

    // The event as the sixteenth attribute is not read.
    xml = "<button";
    // The fillers a0 to a14 take up all fifteen places that are read, which pushes the event to
    // index 15.
    for (int i = 0; i < 15; ++i) xml += " a" + std::to_string(i) + "=\"x\"";
    xml += " userio_event=\"kPlay\"/>";
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    // The root is fetched anew because the second Parse discards the nodes of the first document.
    // With the event out of reach, the result is null, as for an element without one.
    EXPECT_FALSE(Message(UserIOMessageFromXmlElement(document.RootElement())));
    EXPECT_FALSE(Message(UserIOMessageFromXmlElement(nullptr)));
}

}  // namespace
