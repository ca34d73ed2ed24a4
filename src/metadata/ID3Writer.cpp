/*
 * Builds and rewrites the ID3 tags of a song: whole ID3v2 tags, patches of single frames inside an
 * existing tag, and the 128-byte ID3v1 block. A whole tag is made by MakeTag, which puts the
 * frames made from the song first and then the old tag's frames that Carries lets through. The
 * in-place updates walk the frames in the file with VisitFrames and overwrite bytes without
 * changing a length, so nothing after them moves. The CID3Tag state links reading and writing:
 * what was seen in the old tag decides how genre and tempo are written, and mUnsupportedContent
 * stops a rebuild.
 */
#include "metadata/ID3Writer.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "media/Mp3Info.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileReplace.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;
using Velmar::SeekFileTo;

constexpr uint32_t kHeaderSize = 10;
// Used with sizeof, so the closing 0 counts: the identification takes 11 bytes at the start of an
// RVA2 body, and the comparisons include the terminator.
constexpr char kGainIdentification[] = "VelmarGain";
constexpr char kArtDescription[] = "VelmarArt";
// A cover image larger than this is not put into a tag.
constexpr int64_t kMaxCoverBytes = 16 << 20;

// One frame's identifiers in versions 2.2, 2.3 and 2.4. An empty string means that the version has
// no such frame, so a writer must check the version before it uses that kind.
struct FrameIds {
    const char* v22;
    const char* v23;
    const char* v24;
};
// The kID3... kind is the index into this table, so a row added or moved here must be matched by
// the constants.
constexpr FrameIds kFrameIds[] = {
    {"TT2", "TIT2", "TIT2"}, {"TP1", "TPE1", "TPE1"}, {"TAL", "TALB", "TALB"}, {"TCO", "TCON", "TCON"},
    {"COM", "COMM", "COMM"}, {"TT1", "TIT1", "TIT1"}, {"TP4", "TPE4", "TPE4"}, {"TPB", "TPUB", "TPUB"},
    {"TCM", "TCOM", "TCOM"}, {"TYE", "TYER", "TDRC"}, {"TBP", "TBPM", "TBPM"}, {"", "TT22", "TT22"},
    {"RVA", "RVAD", "RVA2"}, {"GEO", "GEOB", "GEOB"}, {"TXX", "TXXX", "TXXX"}, {"sBP", "sBPM", "sBPM"},
    {"sAG", "sAGN", "sAGN"}, {"TKE", "TKEY", "TKEY"}, {"PIC", "APIC", "APIC"},
};

bool IsOld(uint32_t version) { return version < 0x0300; }
// Version 2.2 has a 3-letter identifier and a 3-byte size; later versions have 4 letters, a 4-byte
// size and 2 flag bytes.
size_t FrameHeaderSize(uint32_t version) { return IsOld(version) ? 6 : 10; }

void Append(Bytes& out, const void* bytes, size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), b, b + count);
}
void Append(Bytes& out, std::string_view text) { Append(out, text.data(), text.size()); }

// A frame body that starts with one byte (an encoding, a flag). Grown from an empty vector: GCC 12
// warns wrongly about a vector grown after it was made with a fixed size.
Bytes BodyStartingWith(uint8_t first) {
    Bytes body;
    body.reserve(64);
    body.push_back(first);
    return body;
}

// A frame of the tag's version around the body.
void AppendFrame(Bytes& out, std::string_view id, const Bytes& body, uint32_t version) {
    const uint32_t size = static_cast<uint32_t>(body.size());
    Append(out, id);
    if (IsOld(version)) {
        // Version 2.2 stores the size as three plain big-endian bytes: a body of 300 bytes gives
        // 00 01 2C.
        const uint8_t b[3] = {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        Append(out, b, 3);
    } else {
        // Four size bytes and two flag bytes; the flags stay 0. Version 2.3 takes a plain 32-bit
        // size, 2.4 one with 7 bits in each byte: 300 is 00 00 01 2C in the first and 00 00 02 2C
        // in the second.
        uint8_t b[6] = {};
        if (version == 0x0300)
            WriteBigEndian32(b, size);
        else
            WriteSyncsafe32(b, size);
        Append(out, b, 6);
    }
    Append(out, body.data(), body.size());
}

bool FitsLatin1(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
}

// UTF-16 text ends with a 16-bit zero, because a single 0 byte is a normal half of many of its
// characters; Latin-1 and UTF-8 end with one 0 byte.
Bytes Terminator(int encoding) { return encoding == 1 || encoding == 2 ? Bytes{0, 0} : Bytes{0}; }

// A text frame of text bytes in the encoding: the encoding byte, the text, and in version 2.2 a
// terminator.
void AppendRawTextFrame(Bytes& out, int kind, uint32_t version, int encoding, const Bytes& text) {
    Bytes body = BodyStartingWith(static_cast<uint8_t>(encoding));
    Append(body, text.data(), text.size());
    if (IsOld(version)) {
        const Bytes end = Terminator(encoding);
        Append(body, end.data(), end.size());
    }
    AppendFrame(out, GetID3FrameId(kind, version), body, version);
}

// A text frame of the text in the encoding that holds it. Nothing for an empty text unless forced.
void AppendTextFrame(Bytes& out, int kind, uint32_t version, std::u16string_view text, bool force) {
    // A missing frame stands for an empty field. Forcing is for the genre, where a frame that the
    // old tag had is kept as an empty one once the genre is cleared.
    if (text.empty() && !force) return;
    int encoding = 0;
    const Bytes bytes = EncodeID3Text(text, encoding);
    AppendRawTextFrame(out, kind, version, encoding, bytes);
}

void AppendGeob(Bytes& out, uint32_t version, const char* description, uint8_t major, uint8_t minor,
                const Bytes& payload) {
    // The body is the encoding byte 0, the fixed-size head with description and version, then the
    // payload. UpdateGeobPayload relies on this layout when it computes where the payload begins
    // in the file.
    Bytes body = BodyStartingWith(0);
    const Bytes head = BuildPayloadHead(description, major, minor);
    Append(body, head.data(), head.size());
    Append(body, payload.data(), payload.size());
    AppendFrame(out, GetID3FrameId(kID3Object, version), body, version);
}

// The song's genre frame: an unchanged genre goes back as the old frame's bytes, a changed one (or
// any genre when the old tag had no genre frame) as the song's text with "(" doubled.
void AppendGenre(Bytes& out, CID3Tag& state, CSongInfo& song, uint32_t version) {
    const CID3V2GenreFormatter* formatter = state.mGenreFormatter.get();
    const std::u16string genre = song.CopyFieldText(kFieldGenre);
    if (!formatter) {
        // Without a formatter the old tag gave no genre frame, so an empty genre adds none.
        if (!genre.empty())
            AppendTextFrame(out, kID3Genre, version, CID3V2GenreFormatter::EscapeParentheses(genre), false);
        return;
    }
    const int encoding = state.mGenreEncoding;
    // IsGenreChanged compares the shown texts, so a stored "(17)" counts as unchanged while the
    // song still shows that number's name, and it goes back as the number. A formatter without
    // kept bytes has nothing to give back and takes the text path as well.
    if (formatter->IsGenreChanged(&song, version, encoding) || !formatter->GetRawText()) {
        AppendTextFrame(out, kID3Genre, version, CID3V2GenreFormatter::EscapeParentheses(genre), true);
        return;
    }
    Bytes raw(formatter->GetRawText(), formatter->GetRawText() + formatter->GetRawLength());
    // The kept copy ends with terminators that the frame itself did not need.
    const bool wide = encoding == 1 || encoding == 2;
    // SetRawText may have added a single 0 that is only half a UTF-16 unit. Big-endian "A" is kept
    // as FE FF 00 41 00; dropping the odd byte gives whole units again, which the loop below needs
    // to find terminators.
    if (wide && raw.size() % 2 != 0 && raw.back() == 0) raw.pop_back();
    const size_t unit = wide ? 2 : 1;
    while (raw.size() >= unit && std::all_of(raw.end() - static_cast<long>(unit), raw.end(), [](uint8_t b) { return b == 0; }))
        raw.resize(raw.size() - unit);
    // Terminators are stripped before this call because AppendRawTextFrame adds one itself for
    // version 2.2; kept ones would be doubled there and would grow the frame.
    AppendRawTextFrame(out, kID3Genre, version, encoding, raw);
}

void AppendAsciiTextFrame(Bytes& out, int kind, uint32_t version, const char* text) {
    AppendRawTextFrame(out, kind, version, 0, Bytes(text, text + std::strlen(text)));
}

// Writes the tempo in the forms that the old tag used. A tempo of 127.25 gives "127" in TBPM,
// "12725" in TT22 and "127.250000" in the fBPM user text. Carries drops the old copies of these
// frames, so a form that is skipped here is gone from the new tag.
void AppendBpmFrames(Bytes& out, CID3Tag& state, CSongInfo& song, uint32_t version) {
    const double bpm = song.mTempo;
    char text[64];
    // A tag that had a TBPM frame gets one even for an unknown tempo, then with the text "0";
    // otherwise a tempo of 0 writes nothing.
    if (bpm != 0.0 || state.mTbpmSeen) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::trunc(bpm + 0.5)));
        AppendAsciiTextFrame(out, kID3Bpm, version, text);
    }
    // TT22 has no version 2.2 identifier in kFrameIds, so it would become a frame without a name
    // there.
    if (state.mTt22Seen && !IsOld(version)) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::trunc(bpm * 100.0 + 0.5)));
        AppendAsciiTextFrame(out, kID3HundredthsBpm, version, text);
    }
    if (state.mFbpmSeen) {
        // The user text frame holds the encoding byte, the description "fBPM" with its terminator,
        // and the value. Carries looks for exactly this description to drop the old frame.
        Bytes body = BodyStartingWith(0);
        Append(body, "fBPM");
        body.push_back(0);
        std::snprintf(text, sizeof text, "%f", bpm);
        Append(body, text, std::strlen(text));
        AppendFrame(out, GetID3FrameId(kID3UserText, version), body, version);
    }
}

// COMM: the language, the description and the text, both in the encoding that holds them both.
void AppendComment(Bytes& out, CSongInfo& song, uint32_t version) {
    const std::u16string text = song.CopyFieldText(kFieldComment);
    // With an empty text no comment is written, and Carries still drops the song's old comment
    // frame: this is how a cleared comment leaves the tag.
    if (text.empty()) return;
    const std::u16string language = song.CopyFieldText(kFieldCommentLanguage);
    const std::u16string description = song.CopyFieldText(kFieldCommentDescriptor);
    // The frame has one encoding byte for both strings, so one character above 0xFF in either of
    // them moves both to UTF-16.
    const int encoding = FitsLatin1(text) && FitsLatin1(description) ? 0 : 1;
    auto encode = [&](std::u16string_view value) {
        if (encoding == 0) {
            int unused = 0;
            return EncodeID3Text(value, unused);
        }
        // Both strings in UTF-16, each with its own byte-order mark, even when one alone would fit Latin-1.
        Bytes bytes = {0xFF, 0xFE};
        // The same cut as in EncodeID3Text: up to 254 units stay whole, a longer text keeps its
        // first 126.
        const size_t units = value.size() > 254 ? 126 : value.size();
        for (size_t i = 0; i < units; ++i) {
            bytes.push_back(static_cast<uint8_t>(value[i] & 0xFF));
            bytes.push_back(static_cast<uint8_t>(value[i] >> 8));
        }
        return bytes;
    };
    Bytes body = BodyStartingWith(static_cast<uint8_t>(encoding));
    // The language field is exactly three bytes without a terminator. Any other length would shift
    // the description and the text behind it, so "eng" stands in for a value that does not fit.
    if (language.size() == 3 && FitsLatin1(language)) {
        for (char16_t c : language) body.push_back(static_cast<uint8_t>(c));
    } else {
        Append(body, "eng");
    }
    if (!description.empty()) {
        const Bytes d = encode(description);
        Append(body, d.data(), d.size());
    }
    // The terminator is needed even for an empty description, since it is what separates it from
    // the text. With no description and the text U+0416 the body is 01, "eng", 00 00, FF FE 16 04.
    const Bytes end = Terminator(encoding);
    Append(body, end.data(), end.size());
    const Bytes t = encode(text);
    Append(body, t.data(), t.size());
    AppendFrame(out, GetID3FrameId(kID3Comment, version), body, version);
}

// The picture of the pending cover path: PNG or JPEG by its signature, else nothing.
void AppendPicture(Bytes& out, const std::u16string& path, uint32_t version) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return;
    Bytes image;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 8 && size <= kMaxCoverBytes && std::fseek(file, 0, SEEK_SET) == 0) {
            image.resize(static_cast<size_t>(size));
            // A short read clears the image, so the signature tests below fail and no half picture
            // is stored.
            if (std::fread(image.data(), 1, image.size(), file) != image.size()) image.clear();
        }
    }
    std::fclose(file);
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    const bool png = image.size() > 8 && std::memcmp(image.data(), kPng, 4) == 0;
    const bool jpeg = image.size() > 8 && std::memcmp(image.data(), kJpeg, 3) == 0;
    if (!png && !jpeg) return;
    Bytes body = BodyStartingWith(0);
    // Version 2.2 names the format with three letters and no terminator, later versions with a
    // MIME type that ends with a 0 byte. Carries finds the picture type by the same difference.
    if (IsOld(version))
        Append(body, png ? "PNG" : "JPG");
    else
        Append(body, png ? "image/png" : "image/jpeg"), body.push_back(0);
    // Picture type 3 is the front cover, the type that Carries removes from the old tag when a
    // cover is pending.
    body.push_back(3);
    Append(body, kArtDescription), body.push_back(0);
    Append(body, image.data(), image.size());
    AppendFrame(out, GetID3FrameId(kID3Picture, version), body, version);
}

// What the old tag's frames are checked against.
struct CarryContext {
    CID3Tag& state;
    CSongInfo& song;
    uint32_t version;
    bool hasOverview;
    bool writesOffsets;
    bool hasPendingCover;
    bool commentReplaced = false;
};

bool IdIn(std::string_view id, std::initializer_list<std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A terminated string of the encoding from `at`; the bytes taken with the terminator go to
// `consumed`; false when the body ends before the terminator.
bool TakeString(const uint8_t* body, size_t size, size_t at, int encoding, std::u16string& text, size_t& consumed) {
    const bool wide = encoding == 1 || encoding == 2;
    const size_t step = wide ? 2 : 1;
    // Steps in whole units from the start of the string. In little-endian UTF-16, "A" followed by
    // U+0100 is 41 00 00 01; a search byte by byte would take the two middle zeros for the
    // terminator.
    for (size_t i = at; i + step <= size; i += step) {
        if (body[i] == 0 && (!wide || body[i + 1] == 0)) {
            text = DecodeID3Text(encoding, body + at, i - at);
            consumed = i + step - at;
            return true;
        }
    }
    return false;
}

// Whether a frame of the old tag goes into the new one.
bool Carries(CarryContext& c, const ID3FrameHeader& frame, const uint8_t* body, size_t size) {
    const std::string_view id = frame.id;
    // One byte is at most an encoding byte or a flag with no content behind it, so such a frame is
    // not worth carrying.
    if (size <= 1) return false;
    // These frames are the song's to write, so the old ones go whether or not AppendSongFrames
    // makes a new one. Carrying them would give the tag two titles, or bring back a title that the
    // user cleared.
    if (IdIn(id, {"TIT2", "TPE1", "TALB", "TCON", "TIT1", "TPE4", "TPUB", "TCOM", "TYER", "TDRC", "TKEY", "TBPM", "TT22",
                  "sBPM", "sAGN", "RVAD", "TT2", "TP1", "TAL", "TCO", "TT1", "TP4", "TPB", "TCM", "TYE", "TKE", "TBP",
                  "sBP", "sAG", "RVA"}))
        return false;
    const int encoding = body[0];
    if (IdIn(id, {"TXXX", "TXX"})) {
        std::u16string description;
        size_t consumed = 0;
        // Only the fBPM text is replaced, and only if the reader saw one, because AppendBpmFrames
        // writes it under the same condition. Other user texts stay.
        if (encoding <= 3 && TakeString(body, size, 1, encoding, description, consumed) && description == u"fBPM" &&
            c.state.mFbpmSeen)
            return false;
        return true;
    }
    // RVA2 frames carry an identification, and several may stand in one tag. Just the one with
    // this program's identification is dropped, since AppendSongFrames writes that one anew; other
    // programs' volume frames stay.
    if (id == "RVA2") {
        const size_t n = std::min(size, sizeof kGainIdentification);
        return !(n == sizeof kGainIdentification && std::memcmp(body, kGainIdentification, n) == 0);
    }
    if (IdIn(id, {"COMM", "COM"})) {
        if (encoding > 3) return true;
        // The encoding byte and the three language bytes come before the description, which
        // therefore starts at offset 4.
        if (size < 4) return false;
        std::u16string description;
        size_t consumed = 0;
        if (!TakeString(body, size, 4, encoding, description, consumed)) return false;
        const int64_t textLength = static_cast<int64_t>(size) - 4 - static_cast<int64_t>(consumed);
        // UTF-16 text has an even number of bytes; a comment that breaks this is not carried.
        if (encoding == 1 && textLength % 2 != 0) return false;
        // The song holds one comment, so only the first ordinary comment frame is replaced by the
        // new one. With the old comments "a", "b" and an iTunes one in this order, "a" is dropped
        // and the other two are carried.
        if (IsITunesCommentDescription(description) || c.commentReplaced) return true;
        c.commentReplaced = true;
        return false;
    }
    if (IdIn(id, {"GEOB", "GEO ", "GEO"})) {
        PayloadHead head;
        // A GEOB too short for the head, or whose head does not parse, belongs to some other
        // program and is carried untouched.
        if (size < 1 + kPayloadHeadSize || !ParsePayloadHead(body + 1, head)) return true;
        const std::string& what = head.description;
        if (what == kOverviewDescription) {
            // The old overview survives only if the song has none to write. The state then records
            // that the new tag still contains an overview frame.
            if (c.hasOverview) return false;
            c.state.mOverviewFramePresent = true;
            return true;
        }
        // The old frame index stays unless a new one is written, so the tag does not get two of
        // them.
        if (what == kOffsetsDescription) return !c.writesOffsets;
        // Markers that were never read into the song cannot be written from it. Their frames are
        // carried then, as dropping them would lose the user's markers; AppendSongFrames tests the
        // same field, so exactly one side supplies them.
        if (what == kMarkersDescription || what == kMarkers2Description) return !c.song.mMarkersRead;
        if (what == kAnalysisDescription || what == kBeatGridDescription || what == kAutotagsDescription ||
            what == kVideoAssocDescription || what == kVideoEffectsDescription)
            return false;
        return true;
    }
    if (IdIn(id, {"APIC", "PIC"})) {
        // Without a new cover every old picture stays; with one, only the front cover makes room
        // and pictures of other types are kept.
        if (!c.hasPendingCover) return true;
        int type = -1;
        if (id == "PIC") {
            // In version 2.2 the type follows the encoding byte and the three format letters, so
            // its place is fixed.
            if (size > 4) type = body[4];
        } else {
            // From version 2.3 on the type follows the 0 byte that ends the MIME type. When that 0
            // or the type byte is missing, the type stays -1 and the frame is carried.
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(body + 1, 0, size - 1));
            if (end && end + 1 < body + size) type = end[1];
        }
        return type != 3;
    }
    // Frames marked to be discarded once the tag is altered.
    if (c.version == 0x0300 && (frame.flags[0] & 0x80)) return false;
    // Version 2.4 has this flag one bit lower than 2.3. Version 2.2 frames have no flags, so
    // neither test applies to them.
    if (c.version >= 0x0400 && (frame.flags[0] & 0x40)) return false;
    return true;
}

// The old frame area as it stands after the header, without the unsynchronisation of a tag below
// version 2.4 (whose frames are then written without it).
bool ReadFrameArea(std::FILE* source, int64_t tagStart, const ID3v2Header& header, Bytes& area) {
    Velmar::CUnsynchReader reader(source);
    // The header's offsets count from the start of the tag, the window's from the start of the
    // file.
    if (!reader.SetWindow(tagStart + header.firstFrame, tagStart + header.frameAreaEnd)) return false;
    // Below version 2.4 unsynchronisation covers the tag as a whole and has to be undone before
    // frame sizes can be followed. In 2.4 it is marked in the single frames, which are copied as
    // they stand together with their flags.
    reader.mUnsynch = header.version < 0x0400 && (header.flags & 0x80) != 0;
    const size_t want = header.frameAreaEnd - header.firstFrame;
    area.resize(want);
    size_t got = 0;
    while (got < want) {
        const size_t n = reader.Read(area.data() + got, want - got);
        if (n == 0) break;
        got += n;
    }
    // Unsynchronisation only ever removes bytes: a short area is the decoded one.
    if (got < want && !reader.mUnsynch) return false;
    area.resize(got);
    return true;
}

// The carried frames of the area, in their order.
void CarryFrames(CarryContext& context, Bytes& area, Bytes& out) {
    if (area.empty()) return;
    // A stream over the memory lets the same ReadID3FrameHeader serve the decoded area and a file.
    // It reads from the vector itself, so the area must not be resized until the stream is closed.
    std::FILE* memory = fmemopen(area.data(), area.size(), "rb");
    if (!memory) return;
    const int64_t end = static_cast<int64_t>(area.size());
    const size_t headerSize = FrameHeaderSize(context.version);
    int64_t at = 0;
    while (at < end) {
        ID3FrameHeader frame;
        const ID3FrameRead read = ReadID3FrameHeader(memory, context.version, at, end, frame);
        if (read == ID3FrameRead::kEnd) break;
        if (read == ID3FrameRead::kEmpty) {
            at += static_cast<int64_t>(headerSize);
            continue;
        }
        const uint8_t* body = area.data() + at + headerSize;
        // The frame is copied with its old header, which is valid only because the new tag keeps
        // the old tag's version: identifier, size coding and flags all depend on it.
        if (Carries(context, frame, body, frame.size))
            Append(out, area.data() + at, headerSize + frame.size);
        at += static_cast<int64_t>(headerSize + frame.size);
    }
    std::fclose(memory);
}

// References on what a write reads of the song, released at its end.
struct HeldParts {
    // Either pointer may be null when the song has no such part. Holding both for the whole write
    // means that the two builds of BuildID3v2Tag see the same objects.
    explicit HeldParts(CSongInfo& song) : overview(song.HoldOverview()), index(song.HoldFrameIndex()) {}
    ~HeldParts() {
        if (overview) overview->Release();
        if (index) index->Release();
    }
    // A copy would release the same references a second time.
    HeldParts(const HeldParts&) = delete;
    HeldParts& operator=(const HeldParts&) = delete;
    CSongOverview* overview;
    CSongFrameIndex* index;
};

// The stored frame index of an MP3 song, when its index is complete; empty otherwise.
Bytes OffsetsPayload(CSongInfo& song, CSongFrameIndex* index, int64_t audioShift) {
    // The file kind is the proof that the song is a CMp3Info, so this test must come before the
    // cast.
    if (song.mFileKind != kSongKindMp3 || !index) return {};
    return static_cast<CMp3Info&>(song).BuildOffsetsPayload(*index, audioShift);
}

// Appends the frames made from the song. What is written here and what Carries drops are two
// halves of one rule: a frame kind added here also needs its test there, or the old frame stays
// beside the new one.
void AppendSongFrames(Bytes& out, CID3Tag& state, CSongInfo& song, uint32_t version, const HeldParts& held,
                      const Bytes& offsets, const std::u16string& cover) {
    AppendTextFrame(out, kID3Title, version, song.CopyFieldText(kFieldTitle), false);
    AppendTextFrame(out, kID3Artist, version, song.CopyFieldText(kFieldArtist), false);
    AppendTextFrame(out, kID3Album, version, song.CopyFieldText(kFieldAlbum), false);
    AppendGenre(out, state, song, version);
    AppendTextFrame(out, kID3Grouping, version, song.CopyFieldText(kFieldGrouping), false);
    AppendTextFrame(out, kID3Remixer, version, song.CopyFieldText(kFieldRemixer), false);
    AppendTextFrame(out, kID3Label, version, song.CopyFieldText(kFieldLabel), false);
    AppendTextFrame(out, kID3Composer, version, song.CopyFieldText(kFieldComposer), false);
    AppendTextFrame(out, kID3Year, version, song.CopyFieldText(kFieldYear), false);
    AppendTextFrame(out, kID3Key, version, song.CopyFieldText(kFieldKey), false);
    // The factor is turned into decibels, 0.5 giving about -6.02 dB. A factor of 0 or less has no
    // logarithm and is written as 0 dB.
    const double gain = song.mGain[0] > 0.0 ? 20.0 * std::log10(song.mGain[0]) : 0.0;
    AppendFrame(out, GetID3FrameId(kID3RelativeVolume, version), BuildRelativeVolumeBody(gain, version), version);
    AppendBpmFrames(out, state, song, version);
    AppendComment(out, song, version);
    if (held.overview) AppendGeob(out, version, kOverviewDescription, 1, 5, BuildOverviewPayload(*held.overview));
    // This frame has no payload; its information is the version in the head, 0x0201 giving major 2
    // and minor 1.
    AppendGeob(out, version, kAnalysisDescription, static_cast<uint8_t>(song.mAnalysisVersion >> 8),
               static_cast<uint8_t>(song.mAnalysisVersion & 0xFF), {});
    if (song.mBpmKnown && song.mHasAutoGain)
        AppendGeob(out, version, kAutotagsDescription, 1, 1,
                   BuildAutotagsPayload(song.mTempo, song.mAutoGain, song.mAutoGainAdjust));
    if (song.mMarkersRead) {
        AppendGeob(out, version, kMarkersDescription, 2, 5, BuildMarkersPayload(song));
        AppendGeob(out, version, kMarkers2Description, 1, 1, BuildMarkers2Payload(song));
    }
    const std::u16string video = song.CopyFieldText(kFieldVideoRelativePath);
    if (!video.empty()) AppendGeob(out, version, kVideoAssocDescription, 1, 0, BuildVideoAssocPayload(video));
    const std::u16string effects = song.CopyFieldText(kFieldEffects);
    if (!effects.empty()) AppendGeob(out, version, kVideoEffectsDescription, 1, 0, BuildVideoEffectsPayload(effects));
    std::vector<CBeatGridRecord> records;
    CBeatGridHolder& grid = song.GetBeatGridHolder();
    // Records are exported only if the grid has an origin or raw records. The frame itself is
    // written in either case, with the payload of an empty list if there are none.
    if (grid.mGridOrigin != 0 || !grid.GetRawRecords().empty()) grid.ExportRecords(records);
    AppendGeob(out, version, kBeatGridDescription, 1, 0, BuildBeatGridPayload(records));
    if (!offsets.empty()) AppendGeob(out, version, kOffsetsDescription, 1, 2, offsets);
    if (!cover.empty()) AppendPicture(out, cover, version);
}

// Answers two questions. False means that there is a tag which must not be touched, because it
// cannot be parsed or has a version outside 2.x to 4.x of the format's numbering handled here;
// true with `found` false means that no tag is there, and a caller may start a fresh one.
bool ParseOldTag(CID3Tag& state, std::FILE* file, int64_t tagStart, ID3v2Header& header, bool& found) {
    found = false;
    if (!file || !SeekFileTo(file, tagStart)) return true;
    // The header is parsed into a scratch state so that a write does not disturb what the reader
    // stored in the song's own; only the mark for unsupported content is taken over.
    CID3Tag scratch;
    uint8_t magic[3] = {};
    const bool hasMagic = std::fread(magic, 1, 3, file) == 3 && std::memcmp(magic, "ID3", 3) == 0;
    if (!hasMagic) return true;
    if (!SeekFileTo(file, tagStart) || !ParseID3v2Header(scratch, file, header)) {
        state.mUnsupportedContent = state.mUnsupportedContent || scratch.mUnsupportedContent;
        return false;
    }
    // A version this program does not read is not rewritten either.
    if (header.version >= 0x0500 || header.version < 0x0200) return false;
    found = true;
    return true;
}

// Other header flags are kept: 0xA0 becomes 0x20. A new tag starts with none.
uint8_t NewFlags(const ID3v2Header& header, bool found) {
    if (!found) return 0;
    // No extended header, no footer, and no unsynchronisation (its frames were decoded).
    return static_cast<uint8_t>(header.flags & ~(0x40 | 0x10 | 0x80));
}

// The tag made from a source whose old tag starts at tagStart; padding as given.
bool MakeTag(CID3Tag& state, std::FILE* source, int64_t tagStart, CSongInfo& song, size_t padding, int64_t audioShift,
             const HeldParts& held, ID3v2TagImage& out) {
    if (state.mUnsupportedContent) return false;
    ID3v2Header header;
    bool found = false;
    if (!ParseOldTag(state, source, tagStart, header, found)) return false;
    // An old tag keeps its version, which CarryFrames depends on; a new tag is version 2.3.
    const uint32_t version = found ? header.version : 0x0300;
    Bytes area;
    if (found && !ReadFrameArea(source, tagStart, header, area)) return false;
    const std::u16string cover = song.GetPendingCoverPath();
    const Bytes offsets = OffsetsPayload(song, held.index, audioShift);
    CarryContext context{state, song, version, held.overview != nullptr, !offsets.empty(), !cover.empty()};

    Bytes tag = {'I', 'D', '3', static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version & 0xFF),
                 NewFlags(header, found), 0, 0, 0, 0};
    AppendSongFrames(tag, state, song, version, held, offsets, cover);
    CarryFrames(context, area, tag);
    // Measured before the padding, so that RewriteID3v2TagInPlace can tell whether the frames
    // alone fit into the old tag's room.
    out.contentLength = tag.size();
    tag.resize(tag.size() + padding, 0);
    // The size can be filled in only now that the frames and the padding are in place. It leaves
    // out the 10 header bytes: a tag of 4096 bytes in all stores 4086.
    WriteSyncsafe32(tag.data() + 6, static_cast<uint32_t>(tag.size() - kHeaderSize));
    out.bytes = std::move(tag);
    // A value of 0 tells the caller that there was no old tag.
    out.oldTotalLength = found ? header.totalLength : 0;
    return true;
}

// The walk of the single updates: the first frame for which `visit` answers true ends it.
template <class Visit>
bool VisitFrames(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, Visit&& visit) {
    ID3v2Header header;
    bool found = false;
    if (!ParseOldTag(state, file, tagStart, header, found) || !found) return false;
    // The whole old tag must lie within the room the caller allows, or an update could write past
    // it.
    if (static_cast<int64_t>(header.totalLength) > space) return false;
    // Offsets inside a tag unsynchronised as a whole are no file offsets.
    if (header.version < 0x0400 && (header.flags & 0x80)) return false;
    const int64_t end = tagStart + header.frameAreaEnd;
    const size_t headerSize = FrameHeaderSize(header.version);
    int64_t at = tagStart + header.firstFrame;
    while (at < end) {
        ID3FrameHeader frame;
        const ID3FrameRead read = ReadID3FrameHeader(file, header.version, at, end, frame);
        if (read == ID3FrameRead::kEnd) return false;
        if (read == ID3FrameRead::kEmpty) {
            at += static_cast<int64_t>(headerSize);
            continue;
        }
        const uint8_t f = frame.flags[1];
        // These flags mark frames that are compressed, encrypted, grouped, unsynchronised or
        // preceded by a data length. Their bodies have extra bytes or are coded, so the fixed
        // offsets that the visitors use would be wrong; the walk steps over them.
        const bool skipped = (header.version == 0x0300 && (f & (0x80 | 0x40 | 0x20))) ||
                             (header.version >= 0x0400 && (f & (0x40 | 0x08 | 0x04 | 0x02 | 0x01)));
        if (!skipped) {
            const int64_t body = at + static_cast<int64_t>(headerSize);
            if (visit(frame, body, header.version)) return true;
        }
        at += static_cast<int64_t>(headerSize + frame.size);
    }
    return false;
}

bool ReadAt(std::FILE* file, int64_t at, void* out, size_t count) {
    return SeekFileTo(file, at) && std::fread(out, 1, count, file) == count;
}

// Writes `payload` over the payload of the first GEOB of the description and version whose payload
// holds at least `minimum` bytes; `make` gets the payload's length and returns the bytes (empty:
// they do not fit).
template <class Make>
bool UpdateGeobPayload(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, const char* description,
                       uint8_t major, uint8_t minor, Make&& make) {
    bool ok = false;
    VisitFrames(state, file, tagStart, space, [&](const ID3FrameHeader& frame, int64_t body, uint32_t) {
        if (!IdIn(frame.id, {"GEOB", "GEO ", "GEO"}) || frame.size < 1 + kPayloadHeadSize) return false;
        uint8_t head[kPayloadHeadSize];
        PayloadHead parsed;
        if (!ReadAt(file, body + 1, head, sizeof head) || !ParsePayloadHead(head, parsed)) return false;
        if (parsed.description != description || parsed.major != major || parsed.minor != minor) return false;
        // What remains after the encoding byte and the head is the fixed room for new bytes, as
        // the frame's size is not changed.
        const size_t length = frame.size - 1 - kPayloadHeadSize;
        const Bytes bytes = make(length);
        // A shorter result is written over the start of the payload and leaves the rest as it was;
        // a caller that needs the rest cleared must fill up to the length itself, as the Markers2
        // update does.
        if (!bytes.empty() && bytes.size() <= length)
            ok = platform::WriteAtAndSync(file, body + 1 + static_cast<int64_t>(kPayloadHeadSize), bytes.data(),
                                          bytes.size()) == 0;
        // The first frame with the right description and version ends the walk even if its room
        // was too small or the write failed; `ok` alone tells the outcome.
        return true;
    });
    return ok;
}

}  // namespace

std::string_view GetID3FrameId(int kind, uint32_t version) {
    // A kind outside the table gives an empty identifier.
    if (kind < 0 || kind >= static_cast<int>(std::size(kFrameIds))) return {};
    const FrameIds& ids = kFrameIds[kind];
    return IsOld(version) ? ids.v22 : version >= 0x0400 ? ids.v24 : ids.v23;
}

// Picks the encoding and reports it, since the caller must store it in front of the bytes. Text up
// to U+00FF becomes Latin-1, so "é" is E9 with encoding 0; anything beyond makes the whole text
// little-endian UTF-16 with a byte-order mark, U+0416 giving FF FE 16 04 with encoding 1.
std::vector<uint8_t> EncodeID3Text(std::u16string_view text, int& encoding) {
    Bytes bytes;
    if (FitsLatin1(text)) {
        encoding = 0;
        // Up to 256 characters stay whole; a longer text keeps its first 255.
        const size_t n = text.size() > 256 ? 255 : text.size();
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(text[i]));
        return bytes;
    }
    encoding = 1;
    const size_t n = text.size() > 254 ? 126 : text.size();
    bytes = {0xFF, 0xFE};
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    return bytes;
}

std::vector<uint8_t> BuildRelativeVolumeBody(double gainDb, uint32_t version) {
    // The unit is 1/512 dB, and the clamp holds the value in 16 signed bits, just under 64 dB
    // either way. Without it the conversion to int16_t below would be undefined for larger gains.
    const double scaled = std::clamp(gainDb * 512.0, -32768.0, 32767.0);
    if (version >= 0x0400) {
        Bytes body(kGainIdentification, kGainIdentification + sizeof kGainIdentification);
        const int16_t value = static_cast<int16_t>(std::trunc(scaled));
        // Channel type 1 is the master volume. The signed adjustment follows with its high byte
        // first, -6.02 dB being -3082 or F3 F6, and the last 0 says that no peak is given.
        body.push_back(1);
        body.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        body.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF));
        body.push_back(0);
        return body;
    }
    // The older layout has no signed value: the direction is in the first byte, 3 raising both
    // channels and 0 lowering them, and the size of the change follows. So -6.02 dB gives 00 10 0C
    // 0A 0C 0A and four zero bytes for the peaks.
    const uint16_t magnitude = static_cast<uint16_t>(std::trunc(std::fabs(scaled)));
    const uint8_t hi = static_cast<uint8_t>(magnitude >> 8), lo = static_cast<uint8_t>(magnitude & 0xFF);
    return {static_cast<uint8_t>(gainDb > 0.0 ? 3 : 0), 16, hi, lo, hi, lo, 0, 0, 0, 0};
}

bool BuildID3v2Tag(CID3Tag& state, std::FILE* source, int64_t tagStart, CSongInfo& song, size_t padding,
                   ID3v2TagImage& out) {
    const HeldParts held(song);
    // The stored frame index gives the audio's end in the new file: it moves with the tag's length,
    // which the first build measures (the index payload's length does not depend on the value).
    int64_t oldAudioStart = 0;
    if (source && song.mFileKind == kSongKindMp3) {
        CID3Tag scratch;
        if (SeekFileTo(source, tagStart)) oldAudioStart = tagStart + SkipID3v2Tag(scratch, source);
    }
    ID3v2TagImage first;
    if (!MakeTag(state, source, tagStart, song, padding, 0, held, first)) return false;
    // How far the audio moves: a tag at 0 that grows from 2000 to 3500 bytes gives 1500. The first
    // build assumed 0, so it can be used as it is when nothing moves or when the song is no MP3
    // and has no index payload.
    const int64_t shift = tagStart + static_cast<int64_t>(first.bytes.size()) - oldAudioStart;
    if (shift == 0 || song.mFileKind != kSongKindMp3) {
        out = std::move(first);
        return true;
    }
    // The same state, padding and held parts go in again, so the second tag has the length that
    // the shift was computed from.
    return MakeTag(state, source, tagStart, song, padding, shift, held, out);
}

// Writes a new tag at the file's current position. With a fresh state and no source nothing is
// carried over, and the tag is version 2.3 without padding. Returns the bytes written, or 0 for a
// null argument, a failed build or a short write.
uint32_t WriteID3v2Tag(std::FILE* file, CSongInfo* song) {
    if (!file || !song) return 0;
    CID3Tag fresh;
    ID3v2TagImage image;
    if (!BuildID3v2Tag(fresh, nullptr, 0, *song, 0, image)) return 0;
    const size_t written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), file);
    return written == image.bytes.size() ? static_cast<uint32_t>(written) : 0;
}

bool RewriteID3v2TagInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song) {
    if (!file || state.mUnsupportedContent) return false;
    const HeldParts held(song);
    ID3v2TagImage image;
    // The tag will keep its total length, so the audio does not move and a shift of 0 is right for
    // the index. Without an old tag there is no room to write into.
    if (!MakeTag(state, file, tagStart, song, 0, 0, held, image) || image.oldTotalLength == 0) return false;
    // Checked before anything is written, so a tag that does not fit leaves the file as it was and
    // the caller can choose another way.
    if (image.contentLength > image.oldTotalLength || static_cast<int64_t>(image.oldTotalLength) > space) return false;
    // The room left over becomes zero padding: 3000 bytes of content in an old tag of 4096 are
    // followed by 1096 zeros, and the size is set to match.
    image.bytes.resize(image.oldTotalLength, 0);
    WriteSyncsafe32(image.bytes.data() + 6, image.oldTotalLength - kHeaderSize);
    return platform::WriteAtAndSync(file, tagStart, image.bytes.data(), image.bytes.size()) == 0;
}

// Changes the gain in the first volume frame that fits, without rebuilding the tag. False when
// there is no such frame or the write fails; other programs' RVA2 frames are passed over.
bool WriteID3v2GainInPlace(CID3Tag& state, double gainDb, std::FILE* file, int64_t tagStart, int64_t space) {
    if (!file) return false;
    bool ok = false;
    VisitFrames(state, file, tagStart, space, [&](const ID3FrameHeader& frame, int64_t body, uint32_t version) {
        if (IdIn(frame.id, {"RVAD", "RVA"})) {
            uint8_t bits = 0;
            // Nine to 16 bits per value take two bytes, the only width that matches the layout
            // built here. With another width the following fields lie elsewhere, so the walk goes
            // on.
            if (frame.size < 6 || !ReadAt(file, body + 1, &bits, 1) || (bits + 7) / 8 != 2) return false;
            Bytes bytes = BuildRelativeVolumeBody(gainDb, 0x0300);
            // A frame of 6 to 9 bytes gets only the flags, the width and the two changes; the
            // peaks are written only if there is room for all four of their bytes.
            bytes.resize(frame.size >= 10 ? 10 : 6);
            ok = platform::WriteAtAndSync(file, body, bytes.data(), bytes.size()) == 0;
            return true;
        }
        if (frame.id == "RVA2") {
            // The layout follows the frame's identifier, not the tag: an RVA2 frame found in a
            // version 2.3 tag still gets the 2.4 body.
            const Bytes bytes = BuildRelativeVolumeBody(gainDb, std::max<uint32_t>(version, 0x0400));
            const size_t identification = sizeof kGainIdentification;
            if (frame.size < identification + 3) return false;
            char text[sizeof kGainIdentification];
            if (!ReadAt(file, body, text, sizeof text) || std::memcmp(text, kGainIdentification, sizeof text) != 0)
                return false;
            // Channel type and adjustment; the peak byte stays as it is.
            ok = platform::WriteAtAndSync(file, body + static_cast<int64_t>(identification), bytes.data() + identification,
                                          3) == 0;
            return true;
        }
        return false;
    });
    return ok;
}

bool WriteID3v2OverviewInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song) {
    CSongOverview* overview = song.HoldOverview();
    if (!overview || !file) {
        // HoldOverview gives a reference that is released on each way out, this early one
        // included.
        if (overview) overview->Release();
        return false;
    }
    const bool ok = UpdateGeobPayload(state, file, tagStart, space, kOverviewDescription, 1, 5, [&](size_t length) {
        // An empty result tells UpdateGeobPayload that the room is too small, and nothing is
        // written.
        return length >= kOverviewPayloadSize ? BuildOverviewPayload(*overview) : Bytes();
    });
    overview->Release();
    if (ok) state.mOverviewFramePresent = true;
    return ok;
}

bool WriteID3v2MarkersInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song) {
    if (!file) return false;
    return UpdateGeobPayload(state, file, tagStart, space, kMarkersDescription, 2, 5, [&](size_t length) {
        return length >= kMarkersPayloadSize ? BuildMarkersPayload(song) : Bytes();
    });
}

bool WriteID3v2Markers2InPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song) {
    if (!file) return false;
    return UpdateGeobPayload(state, file, tagStart, space, kMarkers2Description, 1, 1, [&](size_t length) {
        std::string text;
        size_t textLength = 0;
        if (!EncodeMarkers2(song, static_cast<int64_t>(length), text, textLength)) return Bytes();
        Bytes bytes(text.begin(), text.end());
        // Filled with zeros to the full payload length, so that the end of a longer old text does
        // not remain behind the new one.
        bytes.resize(length, 0);
        return bytes;
    });
}

// Builds the fixed block from the song. Each text starts at its field's offset in a zeroed array,
// so whatever is not filled, such as the year at 93, stays 0.
std::array<uint8_t, 128> BuildID3v1Tag(CSongInfo& song) {
    std::array<uint8_t, 128> block{};
    std::memcpy(block.data(), "TAG", 3);
    auto put = [&](size_t at, int32_t id) {
        const std::u16string text = song.CopyFieldText(id);
        // The block has no place to name an encoding, so a text that Latin-1 cannot hold leaves
        // its field blank instead of being stored garbled.
        if (text.empty() || !FitsLatin1(text)) return;
        // The fields are 30 bytes long; stopping at 29 characters keeps a closing 0 in each.
        const size_t n = std::min<size_t>(text.size(), 29);
        for (size_t i = 0; i < n; ++i) block[at + i] = static_cast<uint8_t>(text[i]);
    };
    put(3, kFieldTitle);
    put(33, kFieldArtist);
    put(63, kFieldAlbum);
    put(97, kFieldComment);
    block[127] = 12;
    return block;
}
