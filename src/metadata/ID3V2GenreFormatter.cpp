/*
 * Turns the raw bytes of a genre frame into readable text, compares that text with the song's
 * genre, and looks up the fixed ID3v1 list by number and by name. A formatter keeps the frame's
 * bytes undecoded: SetRawText must come first, GetGenreText then decodes them on each call with
 * the encoding it is given, and IsGenreChanged compares its result. The two free functions at the
 * end need no formatter and share the same name table.
 */
#include "metadata/ID3V2GenreFormatter.h"

#include "core/TextUtils.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "metadata/ID3Tag.h"

#include <array>
#include <climits>

namespace {

// The ID3v1 genre list, 0 to 79 the original names, 80 to 147 the extension, in that table's
// spelling. 141 keeps the trailing blank that the stored tags of this program have always carried.
constexpr std::array<const char*, 148> kGenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock",
    // The extension.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock ", "Merengue",
    "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop"};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value of a run of digits, held at INT_MAX when it would exceed it.
int DigitValue(std::u16string_view digits) {
    // Expects digits only. The test inside the loop stops the value just above INT_MAX, long
    // before the wider type could overflow, so a very long number still ends up outside the genre
    // list.
    long long value = 0;
    for (char16_t c : digits) {
        value = value * 10 + (c - u'0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// The genre's name when the text is a reference to the list: "(" digits ")" (whatever follows is
// ignored) or digits only, of a number below 148.
std::optional<std::u16string> ReferencedName(std::u16string_view text) {
    // Both "(17)" and "17" give "Rock", while "(148)" and "(RX)" give no name and leave the text
    // to the caller.
    std::u16string_view digits = text;
    if (!text.empty() && text.front() == u'(') {
        const size_t close = text.find(u')');
        if (close == std::u16string_view::npos) return std::nullopt;
        digits = text.substr(1, close - 1);
    }
    // Catches "()" as well as empty text. Without it the value would be 0 and the result "Blues".
    if (digits.empty()) return std::nullopt;
    for (char16_t c : digits)
        if (!IsDigit(c)) return std::nullopt;
    const int number = DigitValue(digits);
    if (number >= static_cast<int>(kGenreNames.size())) return std::nullopt;
    return WideFromUtf8(kGenreNames[static_cast<size_t>(number)]);
}

}  // namespace

CID3V2GenreFormatter::CID3V2GenreFormatter(CID3Tag* owner, uint32_t tagVersion)
    : mOwner(owner), mTagVersion(tagVersion) {}

CID3V2GenreFormatter::~CID3V2GenreFormatter() = default;

void CID3V2GenreFormatter::SetRawText(const uint8_t* bytes, int32_t length) {
    // Null or empty input leaves the text set before in place.
    if (!bytes || length <= 0) return;
    mRawText.assign(bytes, bytes + length);
    if (mRawText.back() != 0) mRawText.push_back(0);
}

std::optional<std::u16string> CID3V2GenreFormatter::GetGenreText(int encoding) const {
    // Without an owner, raw text or a tag version there is no genre at all, which differs from an
    // empty text.
    if (!mOwner || mRawText.empty() || mTagVersion == 0) return std::nullopt;
    const std::u16string decoded = DecodeID3Text(encoding, mRawText.data(), mRawText.size());
    std::u16string unescaped = UnescapeParentheses(decoded);
    // Escaped text has to be recognised before the list lookup. "((17)" becomes the literal "(17)"
    // and is returned as it is, whereas "(17)" is not altered by unescaping and goes on to be read
    // as a reference to "Rock".
    if (unescaped != decoded) return unescaped;
    if (std::optional<std::u16string> name = ReferencedName(decoded)) return name;
    return decoded;
}

bool CID3V2GenreFormatter::IsGenreChanged(CSongInfo* song, uint32_t tagVersion, int encoding) const {
    // Without a song, or with a version word below 2.0, the genre is reported as unchanged.
    if (!song || tagVersion < 0x0200) return false;
    // A copy: the song's text may be replaced by another thread while it is compared.
    std::u16string field;
    const std::optional<std::u16string> genre =
        song->CopyFieldText(kFieldGenre, field) ? std::optional<std::u16string>(std::move(field)) : std::nullopt;
    // The comparison uses the resolved text, so a frame holding "(17)" matches a song whose genre
    // is "Rock".
    const std::optional<std::u16string> ours = GetGenreText(encoding);
    // Two missing genres count as equal, and one missing genre as a change. When both exist, a
    // difference in case alone is no change.
    if (!genre && !ours) return false;
    if (!genre || !ours) return true;
    return CSongInfo::LowerCase(*genre) != CSongInfo::LowerCase(*ours);
}

std::u16string CID3V2GenreFormatter::EscapeParentheses(std::u16string_view text) {
    std::u16string escaped;
    escaped.reserve(text.size());
    for (char16_t c : text) {
        escaped.push_back(c);
        // The closing parenthesis stays single: "(Live)" becomes "((Live)".
        if (c == u'(') escaped.push_back(c);
    }
    return escaped;
}

std::u16string CID3V2GenreFormatter::UnescapeParentheses(std::u16string_view text) {
    std::u16string unescaped;
    unescaped.reserve(text.size());
    // Of each two opening parentheses the first is kept and the second dropped, so text from
    // EscapeParentheses comes back exactly.
    bool toggle = false;
    for (char16_t c : text) {
        if (c == u'(') {
            if (!toggle) unescaped.push_back(c);
            toggle = !toggle;
        } else {
            unescaped.push_back(c);
        }
    }
    return unescaped;
}

int FindID3v1GenreNumber(std::u16string_view name, int count) {
    // Folds the letters A to Z alone; other characters must match exactly.
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    // The count limits the search to the start of the list: with 80, "Folk" at index 80 is not
    // found.
    for (int i = 0; i < count && i < static_cast<int>(kGenreNames.size()); ++i) {
        const std::string_view genre = kGenreNames[static_cast<size_t>(i)];
        // Equal lengths are required first, so one index can run over both strings without leaving
        // either.
        if (genre.size() != name.size()) continue;
        size_t at = 0;
        while (at < name.size() && lower(name[at]) == lower(static_cast<char16_t>(genre[at]))) ++at;
        // The result is one above the list index, which keeps 0 free for "not found": "Blues"
        // gives 1 and "Rock" gives 18.
        if (at == name.size()) return i + 1;
    }
    return 0;
}

std::optional<std::u16string> FormatID3v1Genre(std::string_view latin1) {
    const std::u16string text = WideFromLatin1(latin1);
    if (text.empty()) return std::nullopt;
    // Text that does not begin with a parenthesis is taken as the genre itself, even when it
    // consists of digits.
    if (text.front() != u'(') return text;
    // "(n": the number right after the "(" (a number needs at least one digit).
    size_t end = 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > 1) {
        const int number = DigitValue(std::u16string_view(text).substr(1, end - 1));
        // A number in the list wins over text behind it, and no closing parenthesis is needed:
        // "(17)Foo" and "(17" both give "Rock".
        if (number < static_cast<int>(kGenreNames.size())) return WideFromUtf8(kGenreNames[static_cast<size_t>(number)]);
    }
    // Reached without a usable number: "(200)Foo" gives "Foo" and "(RX)Remix" gives "Remix", while
    // "(200)" has nothing behind the parenthesis and gives no genre.
    const size_t close = text.find(u')');
    if (close == std::u16string::npos || close + 1 == text.size()) return std::nullopt;
    return text.substr(close + 1);
}
