// The play-history submission's documents: the request as the service reads it (attribute order,
// tab indent, stripped control characters), its compressed body, and the reply's parts.
#include "core/Folders.h"
#include "core/TextUtils.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewSession.h"
#include "online/SpinsRequest.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// A finished session of one entry played on the left deck: a title with a vertical tab and a tab,
// a BPM, and no stored program name or UTC offset.
struct Fixture {
    // The tests keep using the entry pointer after InsertEntry has handed the entry to the
    // session, for example to read its submission state.
    CSongReviewSession session;
    CSongReviewEntry* entry = new CSongReviewEntry;
    Fixture() {
        // The literal is split because a hex escape takes every hex digit that follows, and the C
        // of "Club" is one. The escape character is stripped from the request, which leaves
        // "Friday Club".
        session.SetFieldText(kFieldSessionName, u"Friday \x1b" u"Club", false);
        // The two times lie 7200 seconds apart and appear in the request as plain decimal seconds.
        SetEntryInt64(&session, kFieldSessionStart, 1768435200, false);
        SetEntryInt64(&session, kFieldSessionEnd, 1768442400, false);
        SetEntryInt32(&session, kFieldUniqueId, 7, false);
        SetEntryInt32(entry, kFieldUniqueId, 8, false);
        // The vertical tab is dropped and the tab is kept, so the request reads "UpAll", a tab,
        // "Night".
        entry->SetFieldText(kFieldTitle, u"Up\vAll\tNight", false);
        // An empty text yields no attribute: the expected entry has no artist.
        entry->SetFieldText(kFieldArtist, u"", false);
        const double bpm = 124.5;
        entry->SetFieldData(kFieldBpm, &bpm, false);
        SetEntryInt32(entry, kFieldDeck, 1, false);
        // Unlike the empty artist, a false flag is written out, as greymarrow_track="false".
        SetEntryBool(entry, kFieldPromoTrack, false, false);
        session.InsertEntry(entry, nullptr);
    }
};

// Building the string from the byte range keeps the zero bytes at the end of the body, which a
// conversion from a C string would lose.
std::string Printed(const tinyxml2::XMLDocument& document) {
    const std::vector<uint8_t> body = PrintSpinsRequest(document);
    return std::string(body.begin(), body.end());
}

// The one-shot request states a UTC offset, so each test runs with the time zone set to UTC and
// expects "0" whatever the machine uses.
class SpinsRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) mZone = zone;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // The os attribute depends on the machine, so it is built here. Its leading blank is part
        // of the text, so a system without a version text leaves no gap in the expected line.
        mOs = GetOsVersionText().empty() ? "" : " os=\"" + Utf8FromWide(GetOsVersionText()) + "\"";
    }
    // An empty mZone stands for a variable that was not set, so it is removed again and not set to
    // an empty value. tzset has to follow either change for the C library to take it up.
    void TearDown() override {
        if (mZone.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", mZone.c_str(), 1);
        }
        ::tzset();
    }
    std::string mZone;
    std::string mOs;
};

}  // namespace

TEST_F(SpinsRequestTest, AOneShotRequestIsPrintedAsTheServiceReadsIt) {
    Fixture fixture;
    tinyxml2::XMLDocument document;
    BuildSpinsSessionElement(BuildSpinsRequestRoot(document, u"g-1"), &fixture.session, true);
    // The session stores neither program name nor offset, yet both attributes appear: the one-shot
    // form fills them in, which the live form below does not do for the name.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<velmarSMSRequest guid=\"g-1\"" + mOs + ">\n"
                                 "\t<session name=\"Friday Club\" review_start_time=\"1768435200\" "
                                 "review_end_time=\"1768442400\" history_id=\"7\" application=\"Velmar DJ nuvel\" "
                                 "utc_offset=\"0\">\n"
                                 "\t\t<entry history_id=\"8\" name=\"UpAll\tNight\" bpm=\"124.50\" deck=\"1\" "
                                 "greymarrow_track=\"false\"/>\n"
                                 "\t</session>\n"
                                 "</velmarSMSRequest>\n";
    // The zeros are given by count, since a string literal converted to std::string would end at
    // the first one.
    EXPECT_EQ(expected + std::string(2, '\0'), Printed(document));
}

TEST_F(SpinsRequestTest, ALiveRequestCarriesOnlyUnsentEntriesAndNoStandIns) {
    Fixture fixture;
    tinyxml2::XMLDocument document;
    BuildLiveSpinsSessionElement(BuildSpinsRequestRoot(document, u""), &fixture.session, false);
    std::string printed = Printed(document);
    // The ">" right after the attribute shows that live_action comes last and that the element has
    // children. An empty guid argument leaves the guid attribute out.
    EXPECT_NE(std::string::npos, printed.find("history_id=\"7\" live_action=\"start\">")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("application=")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("guid=")) << printed;
    EXPECT_NE(std::string::npos, printed.find("<entry history_id=\"8\""));
    // Building the element already changes the entry's state, before anything is sent. That is why
    // the second build below finds nothing left to add.
    EXPECT_EQ(CSongReviewEntry::Submission::kInFlight, fixture.entry->mSubmission);

    BuildLiveSpinsSessionElement(BuildSpinsRequestRoot(document, u""), &fixture.session, true);
    printed = Printed(document);
    // Here the element closes with "/>", so it has no child: the stop request carries no entry.
    EXPECT_NE(std::string::npos, printed.find("live_action=\"stop\"/>")) << "the entry was already in a request";
}

TEST_F(SpinsRequestTest, ASessionSubmittedAfterItsLastEditGoesWithoutEntries) {
    Fixture fixture;
    // With neither time stored, the entries are needed.
    EXPECT_TRUE(SpinsSessionNeedsEntries(&fixture.session));
    // An edit at 100 and a submission at 200 leave nothing new to send. Moving the edit to 300,
    // past the submission, makes the entries necessary again.
    SetEntryInt64(&fixture.session, kFieldLastEditExport, 100, false);
    SetEntryInt64(&fixture.session, kFieldLastSubmit, 200, false);
    EXPECT_FALSE(SpinsSessionNeedsEntries(&fixture.session));
    SetEntryInt64(&fixture.session, kFieldLastEditExport, 300, false);
    EXPECT_TRUE(SpinsSessionNeedsEntries(&fixture.session));
}

TEST_F(SpinsRequestTest, TheBodyInflatesToTheTextAndTwoZeroBytes) {
    Fixture fixture;
    tinyxml2::XMLDocument document;
    BuildSpinsSessionElement(BuildSpinsRequestRoot(document, u""), &fixture.session, true);
    const std::vector<uint8_t> printed = PrintSpinsRequest(document);
    // Compression replaces the contents of its argument, so the printed text is kept apart for the
    // comparison.
    std::vector<uint8_t> body = printed;
    ASSERT_TRUE(CompressSpinsRequest(body));
    // The spare 16 bytes let a slightly longer result inflate fully and show up as a difference,
    // where a tight buffer would make uncompress fail.
    std::vector<uint8_t> inflated(printed.size() + 16);
    // uncompress reads the room available from this variable and writes back the number of bytes
    // it produced.
    uLongf length = inflated.size();
    ASSERT_EQ(Z_OK, uncompress(inflated.data(), &length, body.data(), body.size()));
    inflated.resize(length);
    EXPECT_EQ(printed, inflated);
    ASSERT_GE(inflated.size(), 2u);
    EXPECT_EQ(0, inflated[inflated.size() - 1]);
    EXPECT_EQ(0, inflated[inflated.size() - 2]);
    // A third byte that is not zero proves that exactly two zeros end the body.
    EXPECT_NE(0, inflated[inflated.size() - 3]);
}

TEST(SpinsReplyTest, TakesTheIdAddressAndAcknowledgedSessions) {
    const SpinsReply reply = ParseSpinsReply(
        "<r guid=\"G\" url=\"https://example.com/p\"><session history_id=\"3\" session_id=\"s3\"/>"
        "<session history_id=\"x4\"/><other history_id=\"5\"/><session history_id=\"6\"/></r>");
    ASSERT_TRUE(reply.parsed);
    EXPECT_EQ("G", reply.guid.value_or(""));
    EXPECT_EQ("https://example.com/p", reply.url.value_or(""));
    // Of the four children, "x4" is no number and "other" is no session, so ids 3 and 6 remain. A
    // session without a session_id still counts, with its optional left empty.
    ASSERT_EQ(2u, reply.sessions.size());
    EXPECT_EQ(3, reply.sessions[0].historyId);
    EXPECT_EQ("s3", reply.sessions[0].sessionId.value_or(""));
    EXPECT_EQ(6, reply.sessions[1].historyId);
    EXPECT_FALSE(reply.sessions[1].sessionId);

    // The third text breaks off after a complete url attribute, and that url must not be reported.
    // The last one is acceptable XML but has no root element.
    for (const char* broken : {"", "not xml", "<r url=\"x\"", "<!-- only a comment -->"}) {
        const SpinsReply none = ParseSpinsReply(broken);
        EXPECT_FALSE(none.parsed) << broken;
        EXPECT_FALSE(none.url) << broken;
    }
}
