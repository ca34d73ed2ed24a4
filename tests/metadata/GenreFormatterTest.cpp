/*
 * Checks how a genre stored in a tag becomes a display name, and when a song's genre counts as
 * changed against it. Raw bytes enter a formatter through SetRawText; GetGenreText decodes them by
 * encoding number, then looks up a number reference, removes doubled parentheses or keeps the
 * text. FormatID3v1Genre follows looser rules of its own, and the last test holds both routes to
 * the same 148 names. Results are optional, so a missing genre and an empty one stay apart.
 */
#include "metadata/ID3Tag.h"
#include "metadata/ID3V2GenreFormatter.h"

#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Text = std::optional<std::u16string>;

// "(n)", the ID3v1 number reference. Formatted rather than concatenated: GCC 12's -Wrestrict
// misfires on a literal joined to std::to_string in optimised builds.
std::string Parenthesised(int number) {
    // The longest 32-bit number has eleven characters with its sign; two parentheses and the
    // closing zero make 14, so nothing is cut off.
    char text[16];
    std::snprintf(text, sizeof text, "(%d)", number);
    return text;
}

// Copies the bytes unchanged, so it also serves for UTF-8 input and keeps zeros inside the string.
// No closing zero is added.
Bytes Latin1(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16 bytes of ASCII text, optionally after a byte-order mark, with a 16-bit 0 at the end.
Bytes Utf16(const std::string& text, bool bigEndian, bool mark) {
    Bytes bytes;
    auto unit = [&](uint16_t u) {
        if (bigEndian) {
            bytes.push_back(static_cast<uint8_t>(u >> 8));
            bytes.push_back(static_cast<uint8_t>(u));
        } else {
            bytes.push_back(static_cast<uint8_t>(u));
            bytes.push_back(static_cast<uint8_t>(u >> 8));
        }
    };
    if (mark) unit(0xFEFF);
    // The cast to an unsigned byte stops a negative char from being sign-extended into the 16-bit
    // unit.
    for (char c : text) unit(static_cast<uint8_t>(c));
    unit(0);
    return bytes;
}

// Tells a missing text from an empty one: nullopt gives (none) without quotes, an empty text gives
// a bare pair of quotes.
std::string Show(const Text& text) {
    if (!text) return "(none)";
    std::string shown = "\"";
    for (char16_t c : *text) shown += c < 0x80 ? static_cast<char>(c) : '?';
    return shown + "\"";
}

// The genre of one TCON body.
Text Genre(const Bytes& raw, int encoding, uint32_t version = 0x0300) {
    // The tag owns the formatter, and the formatter gets a pointer back to the tag, without which
    // it gives no text. The genre is returned by value, so it outlives both.
    CID3Tag tag;
    tag.mGenreFormatter = std::make_unique<CID3V2GenreFormatter>(&tag, version);
    tag.mGenreFormatter->SetRawText(raw.data(), static_cast<int32_t>(raw.size()));
    return tag.mGenreFormatter->GetGenreText(encoding);
}

// A song of no particular format, for its genre field.
class CGenreSong : public CSongInfo {
public:
    CGenreSong() : CSongInfo(0, u"/music/song.mp3", false) {}
    void ReadOverview() override {}
};

}  // namespace

TEST(ID3V2GenreFormatter, TconTextsGiveTheirGenre) {
    struct Case {
        const char* name;
        Bytes raw;
        int encoding;
        Text expected;
    };
    // Encoding 0 is Latin-1, 1 is UTF-16 taken as little-endian unless a mark says otherwise, 2 is
    // UTF-16 big-endian that a mark can also turn round, 3 is UTF-8; 4 gives an empty text, not
    // none. A number is looked up only from 0 to 147, and an opening parenthesis needs its closing
    // one. In "(a(b" the second parenthesis goes because pairs are counted across other
    // characters. In the odd-length case the lone last '7' still counts as a character, so 17 is
    // read.
    const Case cases[] = {
        // References to the genre list.
        {"parenthesised number", Latin1("(17)"), 0, u"Rock"},
        {"bare number", Latin1("17"), 0, u"Rock"},
        {"text after the reference is ignored", Latin1("(17)Hard"), 0, u"Rock"},
        {"leading zeros", Latin1("00017"), 0, u"Rock"},
        {"first entry", Latin1("(0)"), 0, u"Blues"},
        {"last original entry", Latin1("79"), 0, u"Hard Rock"},
        {"first extension entry", Latin1("(80)"), 0, u"Folk"},
        {"the entry with the trailing blank", Latin1("(141)"), 0, u"Christian Rock "},
        {"last entry", Latin1("147"), 0, u"Synthpop"},
        // Texts that stay as they are.
        {"number past the list", Latin1("(148)"), 0, u"(148)"},
        {"bare number past the list", Latin1("200"), 0, u"200"},
        {"huge number", Latin1("99999999999999999999"), 0, u"99999999999999999999"},
        {"reference without digits", Latin1("()"), 0, u"()"},
        {"reference of letters", Latin1("(RX)"), 0, u"(RX)"},
        {"no closing parenthesis", Latin1("(17"), 0, u"(17"},
        {"digits and letters", Latin1("17th Century"), 0, u"17th Century"},
        {"signed number", Latin1("-5"), 0, u"-5"},
        {"free text", Latin1("Deep House"), 0, u"Deep House"},
        {"empty text", Latin1(std::string(1, '\0')), 0, u""},
        // Doubled parentheses are unescaped and never looked up.
        {"escaped parenthesis", Latin1("((Remix)"), 0, u"(Remix)"},
        {"escaped number", Latin1("((17)"), 0, u"(17)"},
        {"toggle across characters", Latin1("(a(b"), 0, u"(ab"},
        // Decoding: only the first string; the encodings and byte orders.
        {"first string only", Latin1(std::string("Rock\0Pop", 8)), 0, u"Rock"},
        {"no terminator", Latin1("(9)"), 0, u"Metal"},
        {"Latin-1", Latin1("Caf\xE9"), 0, u"Caf\u00E9"},
        {"UTF-8", Latin1("Caf\xC3\xA9"), 3, u"Caf\u00E9"},
        {"UTF-8 reference", Latin1("(31)"), 3, u"Trance"},
        {"UTF-16 little-endian mark", Utf16("(17)", false, true), 1, u"Rock"},
        {"UTF-16 big-endian mark", Utf16("(9)", true, true), 1, u"Metal"},
        {"UTF-16 without mark", Utf16("Garage", false, false), 1, u"Garage"},
        {"UTF-16 escaped", Utf16("((Live)", false, true), 1, u"(Live)"},
        {"UTF-16BE", Utf16("(31)", true, false), 2, u"Trance"},
        {"UTF-16BE with a little-endian mark", Utf16("Dub", false, true), 2, u"Dub"},
        {"UTF-16BE without terminator", Bytes{0x00, '1', 0x00, '7'}, 2, u"Rock"},
        {"UTF-16 of an odd length", Bytes{'1', 0x00, '7'}, 1, u"Rock"},
        {"unknown encoding", Latin1("(17)"), 4, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(Show(Genre(c.raw, c.encoding)), Show(c.expected)) << c.name;
}

TEST(ID3V2GenreFormatter, EveryTagVersionReadsAlikeAndVersionZeroGivesNone) {
    for (uint32_t version : {0x0200u, 0x0300u, 0x0400u}) {
        EXPECT_EQ(Genre(Latin1("(17)"), 0, version), Text(u"Rock")) << std::hex << version;
        EXPECT_EQ(Genre(Latin1("((Remix)"), 0, version), Text(u"(Remix)")) << std::hex << version;
    }
    EXPECT_EQ(Genre(Latin1("(17)"), 0, 0), std::nullopt);
}

TEST(ID3V2GenreFormatter, NoTextWithoutOwnerOrBytes) {
    CID3Tag tag;
    const Bytes raw = Latin1("(17)");

    // This one has bytes but no owner, the next an owner but no bytes; either lack alone is enough
    // to give no text.
    CID3V2GenreFormatter orphan(nullptr, 0x0300);
    orphan.SetRawText(raw.data(), static_cast<int32_t>(raw.size()));
    EXPECT_EQ(orphan.GetGenreText(0), std::nullopt);

    CID3V2GenreFormatter empty(&tag, 0x0300);
    EXPECT_EQ(empty.GetGenreText(0), std::nullopt);
    // A null pointer, a zero length and a negative length are all ignored, so the raw pointer
    // stays null.
    empty.SetRawText(nullptr, 4);
    empty.SetRawText(raw.data(), 0);
    empty.SetRawText(raw.data(), -1);
    EXPECT_EQ(empty.GetRawText(), nullptr);
    EXPECT_EQ(empty.GetGenreText(0), std::nullopt);
}

TEST(ID3V2GenreFormatter, RawTextIsKeptWithAClosingZero) {
    CID3Tag tag;
    CID3V2GenreFormatter formatter(&tag, 0x0400);
    const Bytes open = Latin1("(17)");
    formatter.SetRawText(open.data(), 4);
    // The added zero is counted in the length, so four bytes become five.
    ASSERT_EQ(formatter.GetRawLength(), 5);
    EXPECT_EQ(Bytes(formatter.GetRawText(), formatter.GetRawText() + 5), Latin1(std::string("(17)\0", 5)));

    // A closed text is copied as it is, and replaces the earlier one.
    const Bytes closed = Utf16("Dub", false, false);
    // Three letters and a 16-bit zero make 8 bytes that already end in zero, so the length stays
    // 8. The raw pointer is fetched again below, as the text behind the earlier one has been
    // replaced.
    formatter.SetRawText(closed.data(), static_cast<int32_t>(closed.size()));
    ASSERT_EQ(formatter.GetRawLength(), static_cast<int32_t>(closed.size()));
    EXPECT_EQ(Bytes(formatter.GetRawText(), formatter.GetRawText() + closed.size()), closed);
    EXPECT_EQ(formatter.GetGenreText(1), Text(u"Dub"));

    // Bad input leaves the kept text alone.
    formatter.SetRawText(open.data(), 0);
    EXPECT_EQ(formatter.GetRawLength(), static_cast<int32_t>(closed.size()));
}

TEST(ID3V2GenreFormatter, EscapingDoublesEveryParenthesisAndUnescapingUndoesIt) {
    struct Case {
        std::u16string plain;
        std::u16string escaped;
    };
    // Only the opening parenthesis is doubled. Unescaped, a genre really called (17) would be read
    // back as Rock.
    const Case cases[] = {
        {u"", u""},
        {u"Rock", u"Rock"},
        {u"(Remix)", u"((Remix)"},
        {u"(17)", u"((17)"},
        {u"a(b(c", u"a((b((c"},
        {u"((", u"(((("},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CID3V2GenreFormatter::EscapeParentheses(c.plain), c.escaped);
        EXPECT_EQ(CID3V2GenreFormatter::UnescapeParentheses(c.escaped), c.plain);
    }
    // A lone "(" survives unescaping, every second one of a run does not.
    EXPECT_EQ(CID3V2GenreFormatter::UnescapeParentheses(u"(a(b"), u"(ab");
    // Of three in a row the first is kept, the second dropped and the third kept. Unescaping
    // therefore suits escaped text only, since a plain text with two parentheses loses one.
    EXPECT_EQ(CID3V2GenreFormatter::UnescapeParentheses(u"((("), u"((");
}

TEST(ID3V2GenreFormatter, GenreChangeIsJudgedWithoutRegardToCase) {
    CID3Tag tag;
    // The song deletes itself on its last release.
    const auto release = [](CGenreSong* held) { held->Release(); };
    std::unique_ptr<CGenreSong, decltype(release)> song(new CGenreSong, release);
    // This is the reference that the deleter's Release gives back.
    song->AddRef();

    auto formatter = [&](const std::string& tcon) {
        auto made = std::make_unique<CID3V2GenreFormatter>(&tag, 0x0300);
        // These bytes are gone when the lambda returns, so the formatter has to keep its own copy.
        const Bytes raw = Latin1(tcon);
        made->SetRawText(raw.data(), static_cast<int32_t>(raw.size()));
        return made;
    };
    struct Case {
        const char* songGenre;  // null: the song has none
        std::optional<std::string> tcon;  // none: the formatter has no text
        uint32_t version;
        bool changed;
    };
    // The song's genre is compared with the formatted one, so rock equals (17), but a trailing
    // blank is a difference. If only one side has a genre the result is changed; if neither has,
    // it is not. Version 0x0100 gives false although Pop and Rock differ; that argument is
    // separate from the formatter's own 0x0300.
    const Case cases[] = {
        {"rock", "(17)", 0x0300, false},
        {"ROCK", "17", 0x0400, false},
        {"Rock", "Rock", 0x0200, false},
        {"(remix)", "((Remix)", 0x0300, false},
        {"Pop", "(17)", 0x0300, true},
        {"Rock ", "(17)", 0x0300, true},
        {"Rock", std::nullopt, 0x0300, true},
        {nullptr, "(17)", 0x0300, true},
        {nullptr, std::nullopt, 0x0300, false},
        {"Pop", "(17)", 0x0100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.songGenre ? c.songGenre : "(no genre)") + " / " + c.tcon.value_or("(none)"));
        // One song serves all rows, so a row without a genre has to clear the field, or the
        // previous row's genre would be compared. Widening char by char is enough for these ASCII
        // names.
        if (c.songGenre)
            song->SetGenre(std::u16string(c.songGenre, c.songGenre + std::char_traits<char>::length(c.songGenre)));
        else
            song->SetFieldData(kFieldGenre, nullptr, false);
        const auto made = c.tcon ? formatter(*c.tcon) : std::make_unique<CID3V2GenreFormatter>(&tag, 0x0300);
        EXPECT_EQ(made->IsGenreChanged(song.get(), c.version, 0), c.changed);
        EXPECT_FALSE(made->IsGenreChanged(nullptr, c.version, 0));
    }
}

TEST(ID3v1Genre, GenreByteTexts) {
    struct Case {
        std::string text;
        Text expected;
    };
    // Looser than TCON: "(17" without its closing parenthesis is still Rock, and after (RX) or
    // (300) the remaining text is the genre. A lone (148) gives none, where TCON keeps the text as
    // it stands.
    const Case cases[] = {
        {"(0)", u"Blues"},
        {"(17)", u"Rock"},
        {"(141)", u"Christian Rock "},
        {"(147)", u"Synthpop"},
        {"(148)", std::nullopt},
        {"(200)", std::nullopt},
        {"(255)", std::nullopt},
        {"(RX)Garage", u"Garage"},
        {"(300)Garage", u"Garage"},
        {"(17", u"Rock"},
        {"(Garage", std::nullopt},
        {"Garage", u"Garage"},
        {"Caf\xE9", u"Caf\u00E9"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Show(FormatID3v1Genre(c.text)), Show(c.expected)) << c.text;
}

TEST(ID3v1Genre, EveryByteOfTheListHasItsName) {
    // Spot checks across the table, which must stay in step with the ID3v1 numbering.
    const std::pair<int, std::u16string> names[] = {
        {1, u"Classic Rock"}, {7, u"Hip-Hop"},    {29, u"Jazz+Funk"},  {40, u"AlternRock"},
        {62, u"Pop/Funk"},    {67, u"Psychadelic"}, {78, u"Rock & Roll"}, {85, u"Bebob"},
        {100, u"Humour"},     {123, u"A capella"}, {127, u"Drum & Bass"}, {132, u"BritPop"},
        {140, u"Contemporary Christian"}, {142, u"Merengue"}, {146, u"JPop"},
    };
    // Names are compared letter for letter, so spellings such as Psychadelic and Bebob are part of
    // what is expected.
    for (const auto& [number, name] : names)
        EXPECT_EQ(FormatID3v1Genre(Parenthesised(number)), Text(name)) << number;
    // The list ends at 147; 148 is the first number without a name.
    for (int number = 0; number < 148; ++number) {
        const Text name = FormatID3v1Genre(Parenthesised(number));
        ASSERT_TRUE(name && !name->empty()) << number;
        // The TCON reference of the same number names the same genre.
        EXPECT_EQ(Genre(Latin1(Parenthesised(number)), 0), name) << number;
    }
}
