/*
 * Moves a song's tags between a Vorbis comment list of "NAME=value" entries and CSongInfo. Reading
 * walks the list once and hands each recognised value to a setter or a field parser; the overview
 * has its own reader. Writing copies the old entries the program doesn't replace, then appends the
 * current values. The program's own structured fields are plain text: a head of 8-digit
 * hexadecimal numbers, then decimal groups in parentheses or, for the overview, more hexadecimal
 * digits. Their readers and writers must agree on field order and digit case. Marker records are
 * read and written here under the song's marker lock.
 */
#include "metadata/VorbisComments.h"

#include "core/TextUtils.h"
#include "media/SongInfo.h"
#include "metadata/Markers2.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Five cue records followed by nine loop records, the entry count of version 2.5.
constexpr int32_t kMarkerEntriesWritten = 14;
constexpr uint32_t kOverviewMajor = 1, kOverviewMinor = 5;

// The program's fields the writer replaces; a comment of one of these names is dropped from the old
// list (only when it has a value).
constexpr const char* kReplacedFields[] = {
    "TITLE",    "ARTIST",  "ALBUM", "GENRE",    "DESCRIPTION", "BPM",  "GAIN", "VELMAR_ANALYSIS_VER",
    "VELMAR_MARKERS", "VELMAR_MARKERS2", "VELMAR_BEATGRID", "GROUPING", "REMIXER", "LABEL", "COMPOSER",
    "YEAR", "VELMAR_VIDEO_ASSOC", "VELMAR_VIDEO_FX"};
// Kept out of kReplacedFields because an old overview is dropped on a further condition: the song
// must have one to replace it.
constexpr const char* kOverviewField = "VELMAR_OVERVIEW";

// The length comes from comment_lengths, not from a terminating 0. A null entry or negative length
// gives an empty view, which ValueOf then rejects. The caller checks that both arrays exist and
// that `i` is in range.
std::string_view Entry(const vorbis_comment* comments, int i) {
    if (!comments->user_comments[i] || comments->comment_lengths[i] < 0) return {};
    return std::string_view(comments->user_comments[i], static_cast<size_t>(comments->comment_lengths[i]));
}

// Only `text` is folded, so `prefix` has to be given in upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// The value of a "NAME=value" entry when its name is `name` (ASCII, any case) and it has a value.
std::optional<std::string_view> ValueOf(std::string_view entry, std::string_view name) {
    // The size test comes first so that the index of the "=" is in range, and it turns away
    // "BPM=", which has no value. Requiring the "=" right after the name keeps VELMAR_MARKERS from
    // matching a VELMAR_MARKERS2 entry.
    if (entry.size() <= name.size() + 1 || entry[name.size()] != '=' || !StartsWithNoCase(entry, name))
        return std::nullopt;
    return entry.substr(name.size() + 1);
}

// Upper-case hexadecimal digits only; any other character counts as 0.
uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

// Reads a fixed number of digits, at most 8 for 32 bits. Positions past the end count as 0 but
// still shift, so two digits read from a lone "A" give 0xA0; callers check the length beforehand.
uint32_t Hex(std::string_view text, size_t at, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) value = value << 4 | (at + i < text.size() ? HexDigit(text[at + i]) : 0);
    return value;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
    char text[16];
    // Upper-case digits padded with zeros, because HexDigit takes lower-case letters as 0 and the
    // readers rely on fixed positions: 5 in 8 digits is "00000005".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    out += text;
}

// The decimal pieces of a text split at every "(", "," and ")".
std::vector<std::string_view> Pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text counts as a separator, so a last piece without ")" is kept.
        if (i == text.size() || text[i] == '(' || text[i] == ',' || text[i] == ')') {
            // Empty pieces are dropped, otherwise each ")(" between groups would add one:
            // "(0,16)(8,120)" gives 0, 16, 8 and 120.
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// from_chars skips no spaces, hence the loop. When it finds no number, or one outside 32 bits, it
// leaves `value` at 0; characters after the digits are ignored.
int32_t DecimalOf(std::string_view piece) {
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    int32_t value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return value;
}

// Works like DecimalOf. from_chars expects "." as the decimal point whatever the locale.
float FloatOf(std::string_view piece) {
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    float value = 0.0f;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return value;
}

// The fields of a markers entry, in the order of each version.
enum class MarkerField { kType, kPosition, kEnd, kEnabled, kColour, kLocked };
// VorbisMarkersValue writes its groups in this order, so the two must change together.
constexpr MarkerField kFields25[] = {MarkerField::kType,    MarkerField::kPosition, MarkerField::kEnd,
                                     MarkerField::kEnabled, MarkerField::kColour,   MarkerField::kLocked};
// The older layouts put the type last and lack some fields: this one has no lock flag, and 1.4 has
// neither end nor flags.
constexpr MarkerField kFields22[] = {MarkerField::kPosition, MarkerField::kEnd, MarkerField::kEnabled,
                                     MarkerField::kColour, MarkerField::kType};
constexpr MarkerField kFields14[] = {MarkerField::kPosition, MarkerField::kColour, MarkerField::kType};

void Store(CSongMarker& record, MarkerField field, int32_t value) {
    switch (field) {
        case MarkerField::kType: record.mKind = static_cast<uint8_t>(value); break;
        case MarkerField::kPosition: record.mStart = value; break;
        case MarkerField::kEnd: record.mEnd = value; break;
        // Just 1 switches the flag on; any other number is off.
        case MarkerField::kEnabled: record.mLoopEnabled = value == 1 ? 1 : 0; break;
        case MarkerField::kColour: record.mColour = value; break;
        case MarkerField::kLocked: record.mLoopLocked = value == 1 ? 1 : 0; break;
    }
}

// "VELMAR_MARKERS": the version, the track colour and the entries; false for a version not read.
bool ReadMarkers(CSongInfo& song, std::string_view value, bool keepRecords) {
    constexpr size_t kHead = 24;
    if (value.size() < kHead) return false;
    const uint32_t major = Hex(value, 0, 8), minor = Hex(value, 8, 8);
    const auto colour = static_cast<int32_t>(Hex(value, 16, 8));
    // The colour is taken before the version is judged, so it applies even when false is returned.
    if (colour != song.mColour) song.SetTrackColour(colour);
    const MarkerField* fields = nullptr;
    size_t fieldCount = 0;
    // The older versions are read into the five cue records alone; 2.5 raises this to 14 to reach
    // the loops.
    int32_t entries = 5;
    if (major == 2 && minor == 5) {
        fields = kFields25;
        fieldCount = std::size(kFields25);
        entries = kMarkerEntriesWritten;
    } else if (major == 2 && minor == 2) {
        fields = kFields22;
        fieldCount = std::size(kFields22);
    } else if (major == 1 && minor == 4) {
        fields = kFields14;
        fieldCount = std::size(kFields14);
    } else {
        return false;
    }
    const std::vector<std::string_view> pieces = Pieces(value.substr(kHead));
    size_t next = 0;
    // The text is already split, so the lock is held just while the records change.
    CLockGuard records(song.GetMarkerLock());
    for (int32_t entry = 0; entry < entries && next < pieces.size(); ++entry) {
        // Entries 0 to 4 are cues and 5 to 13 are loops 0 to 8.
        CSongMarker* record = entry < 5 ? song.GetCueRecord(entry) : song.GetLoopRecord(entry - 5);
        // The reset clears fields that the version doesn't store. With keepRecords they stay as
        // the named markers left them, while the stored fields are still overwritten. Records
        // beyond the last piece are not reset either, as the loop has ended by then.
        if (!keepRecords) record->Reset();
        // `next` runs on across entries, as the parentheses are gone by now: in version 2.5, entry
        // 6 begins at piece 36.
        for (size_t f = 0; f < fieldCount && next < pieces.size(); ++f) Store(*record, fields[f], DecimalOf(pieces[next++]));
    }
    return true;
}

// "VELMAR_BEATGRID" of version 1.0 into the grid holder's raw records.
void ReadBeatGrid(CSongInfo& song, std::string_view value) {
    constexpr size_t kHead = 24;
    // A short value or another version returns here with the holder's grid unchanged, whereas a
    // valid head with a count of 0 replaces it with an empty one.
    if (value.size() < kHead || Hex(value, 0, 8) != 1 || Hex(value, 8, 8) != 0) return;
    const uint32_t count = Hex(value, 16, 8);
    const std::vector<std::string_view> pieces = Pieces(value.substr(kHead));
    std::vector<CBeatGridRecord> records;
    // The stored count is only an upper limit. With a count of 3 and five pieces, two records are
    // made and the unpaired piece is ignored.
    for (size_t i = 0; i < count && 2 * i + 1 < pieces.size(); ++i) {
        CBeatGridRecord record;
        record.position = FloatOf(pieces[2 * i]);
        // The last record's value is a BPM kept as float bits, the others hold a whole number of
        // beats. For "(0.5,16)(8.25,128.0)" the first value is 16 and the second the bits of
        // 128.0f.
        if (i + 1 == count) {
            const float bpm = FloatOf(pieces[2 * i + 1]);
            std::memcpy(&record.value, &bpm, sizeof bpm);
        } else {
            record.value = static_cast<uint32_t>(DecimalOf(pieces[2 * i + 1]));
        }
        records.push_back(record);
    }
    song.GetBeatGridHolder().SetRawData(std::move(records));
}

void ReadAnalysisVersion(CSongInfo& song, std::string_view value) {
    const size_t dot = value.find('.');
    // Without a dot the song keeps the version it had.
    if (dot == std::string_view::npos) return;
    const int32_t major = DecimalOf(value.substr(0, dot));
    const int32_t minor = DecimalOf(value.substr(dot + 1));
    // Kept to 16 bits as the version is; a number beyond them wraps instead of overflowing.
    song.mAnalysisVersion = static_cast<uint16_t>(static_cast<uint32_t>(major) * 256u + static_cast<uint32_t>(minor & 0xFF));
}

std::string FormatDecimal(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void ReadVorbisComments(const vorbis_comment* comments, CSongInfo* song) {
    if (!song) return;
    // The texts are blanked before the list is checked, so a file without comments doesn't keep
    // those of an earlier read. Gain, colour, markers, grid and analysis version are not reset and
    // change only when a comment supplies them.
    for (auto setter : {&CSongInfo::SetTitle, &CSongInfo::SetArtist, &CSongInfo::SetAlbum, &CSongInfo::SetGenre,
                        &CSongInfo::SetComment, &CSongInfo::SetGrouping, &CSongInfo::SetComposer,
                        &CSongInfo::SetRemixer, &CSongInfo::SetLabel, &CSongInfo::SetYear})
        (song->*setter)(u"");
    song->SetTempoText(nullptr);
    if (!comments || comments->comments < 0 || !comments->user_comments || !comments->comment_lengths) return;
    using TextSetter = void (CSongInfo::*)(std::u16string);
    // DESCRIPTION and COMMENT share a setter. When a list has both, the setter runs for each in
    // list order, so the later entry is applied last.
    static constexpr std::pair<const char*, TextSetter> kTexts[] = {
        {"TITLE", &CSongInfo::SetTitle},       {"ARTIST", &CSongInfo::SetArtist},
        {"ALBUM", &CSongInfo::SetAlbum},       {"GENRE", &CSongInfo::SetGenre},
        {"DESCRIPTION", &CSongInfo::SetComment}, {"COMMENT", &CSongInfo::SetComment},
        {"GROUPING", &CSongInfo::SetGrouping}, {"REMIXER", &CSongInfo::SetRemixer},
        {"LABEL", &CSongInfo::SetLabel},       {"COMPOSER", &CSongInfo::SetComposer},
        {"YEAR", &CSongInfo::SetYear}};
    // The named markers add to the cue points and loops that "VELMAR_MARKERS" read before them, as
    // in the ID3 and MP4 tags; the markers comment keeps what the named markers read before it.
    bool markersRead = false;
    bool markers2Read = false;
    for (int i = 0; i < comments->comments; ++i) {
        const std::string_view entry = Entry(comments, i);
        bool taken = false;
        for (const auto& [name, setter] : kTexts) {
            if (const auto value = ValueOf(entry, name)) {
                (song->*setter)(WideFromUtf8(*value));
                taken = true;
                break;
            }
        }
        if (taken) continue;
        if (const auto value = ValueOf(entry, "BPM")) {
            song->SetTempoText(WideFromUtf8(*value).c_str());
        } else if (const auto gain = ValueOf(entry, "GAIN")) {
            // The comment holds decibels and the song a linear factor: -6.0206 dB gives
            // 10^(-0.30103), about 0.5, and 0 dB gives 1.
            const double factor = std::pow(10.0, ParseDecimalNumber(WideFromUtf8(*gain)) / 20.0);
            // 16 is about 24.08 dB. A larger factor or NaN fails the comparison and leaves mGain
            // as it was; an accepted one goes to both elements.
            if (factor <= 16.0) song->mGain = {factor, factor};
        } else if (const auto version = ValueOf(entry, "VELMAR_ANALYSIS_VER")) {
            ReadAnalysisVersion(*song, *version);
        } else if (const auto markers = ValueOf(entry, "VELMAR_MARKERS")) {
            // Set only when the version was read, so DecodeMarkers2 isn't told of records that
            // were never filled. Each of the two flags protects what the other comment read,
            // whichever comes first in the list.
            if (ReadMarkers(*song, *markers, markers2Read)) markersRead = true;
        } else if (const auto markers2 = ValueOf(entry, "VELMAR_MARKERS2")) {
            // Copied because the view has no terminating 0 of its own, while c_str() has one.
            const std::string text(*markers2);
            DecodeMarkers2(text.size(), *song, text.c_str(), markersRead);
            markers2Read = true;
        } else if (const auto grid = ValueOf(entry, "VELMAR_BEATGRID")) {
            ReadBeatGrid(*song, *grid);
        } else if (const auto video = ValueOf(entry, "VELMAR_VIDEO_ASSOC")) {
            song->SetVideoRelativePath(WideFromUtf8(*video).c_str());
        } else if (const auto effects = ValueOf(entry, "VELMAR_VIDEO_FX")) {
            song->SetEffectsText(WideFromUtf8(*effects).c_str());
        }
    }
}

// Apart from ReadVorbisComments, which passes over this field. False means that no column was set,
// true that all were set from the digits, whatever their values.
bool ReadVorbisOverview(const vorbis_comment* comments, CSongOverview& overview) {
    if (!comments || comments->comments < 0 || !comments->user_comments || !comments->comment_lengths) return false;
    for (int i = 0; i < comments->comments; ++i) {
        const std::optional<std::string_view> value = ValueOf(Entry(comments, i), kOverviewField);
        if (!value) continue;
        // The first overview comment is the one; a short or other version is not read.
        if (value->size() < kVorbisOverviewValueLength || Hex(*value, 0, 8) != kOverviewMajor ||
            Hex(*value, 8, 8) != kOverviewMinor)
            return false;
        // Two digits a byte after the 16-digit version: a column takes 32 digits, so column 1
        // starts at digit 48.
        for (int32_t c = 0; c < CSongOverview::kColumns; ++c) {
            uint8_t column[CSongOverview::kColumnBytes];
            for (int32_t b = 0; b < CSongOverview::kColumnBytes; ++b)
                column[b] = static_cast<uint8_t>(Hex(*value, 16 + 2 * static_cast<size_t>(c * 16 + b), 2));
            overview.SetColumn(column, c, CSongOverview::kColumnBytes);
        }
        return true;
    }
    return false;
}

// The bytes are written as they are, 0 and 255 included, unlike in BuildOverviewPayload.
std::string VorbisOverviewValue(const CSongOverview& overview) {
    std::string value;
    value.reserve(kVorbisOverviewValueLength);
    AppendHex(value, kOverviewMajor, 8);
    AppendHex(value, kOverviewMinor, 8);
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c)
        for (int32_t b = 0; b < CSongOverview::kColumnBytes; ++b) AppendHex(value, overview.GetColumn(c)[b], 2);
    return value;
}

// Writes version 2.5 with all 14 entries, used or not, since ReadMarkers tells a record by its
// place in the text.
std::string VorbisMarkersValue(CSongInfo& song) {
    std::string value;
    AppendHex(value, 2, 8);
    AppendHex(value, 5, 8);
    AppendHex(value, static_cast<uint32_t>(song.mColour), 8);
    CLockGuard records(song.GetMarkerLock());
    for (int32_t i = 0; i < kMarkerEntriesWritten; ++i) {
        const CSongMarker& r = i < 5 ? *song.GetCueRecord(i) : *song.GetLoopRecord(i - 5);
        char entry[96];
        // The flags are reduced to 0 or 1 because Store takes any other number as off.
        std::snprintf(entry, sizeof entry, "(%d,%d,%d,%d,%d,%d)", r.mKind, r.mStart, r.mEnd, r.mLoopEnabled != 0 ? 1 : 0,
                      r.mColour, r.mLoopLocked != 0 ? 1 : 0);
        value += entry;
    }
    return value;
}

std::string VorbisBeatGridValue(CSongInfo& song) {
    std::vector<CBeatGridRecord> records;
    CBeatGridHolder& grid = song.GetBeatGridHolder();
    // With neither an origin nor raw records the list stays empty, and the value is just the head
    // with a count of 0.
    if (grid.mGridOrigin != 0 || !grid.GetRawRecords().empty()) grid.ExportRecords(records);
    std::string value;
    AppendHex(value, 1, 8);
    AppendHex(value, 0, 8);
    AppendHex(value, static_cast<uint32_t>(records.size()), 8);
    for (size_t i = 0; i < records.size(); ++i) {
        char entry[96];
        // Mirrors ReadBeatGrid: the last record's value is float bits and must be printed as a
        // BPM, as "%d" would show the bit pattern. Two records give, for example,
        // "(0.500000,16)(8.250000,128.000000)".
        if (i + 1 < records.size()) {
            std::snprintf(entry, sizeof entry, "(%f,%d)", static_cast<double>(records[i].position),
                          static_cast<int32_t>(records[i].value));
        } else {
            float bpm;
            std::memcpy(&bpm, &records[i].value, sizeof bpm);
            std::snprintf(entry, sizeof entry, "(%f,%f)", static_cast<double>(records[i].position), static_cast<double>(bpm));
        }
        value += entry;
    }
    return value;
}

// The inverse of the GAIN branch in ReadVorbisComments: 0.5 becomes "-6.020600". Zero and negative
// gains have no logarithm to write and become 0 dB, which reads back as a factor of 1.
std::string VorbisGainValue(double gain) { return FormatDecimal("%f", gain > 0.0 ? 20.0 * std::log10(gain) : 0.0); }

// Returns the complete new list, not a set of changes. Kept entries come first and the program's
// own follow, so a kept COMMENT is read before the new DESCRIPTION.
std::vector<std::string> BuildVorbisComments(const vorbis_comment* old, CSongInfo& song) {
    // May be null. When it isn't, it is held until the Release at the end, so an early return
    // added in between would have to release it too.
    CSongOverview* overview = song.HoldOverview();
    std::vector<std::string> list;
    bool hadOverview = false;
    // A missing list counts as empty, and then the result holds the program's fields alone.
    const int count = old && old->user_comments && old->comment_lengths ? old->comments : 0;
    for (int i = 0; i < count; ++i) {
        const std::string_view entry = Entry(old, i);
        bool replaced = false;
        // ValueOf needs a value, so an old "TITLE=" is kept in the list.
        for (const char* name : kReplacedFields) replaced = replaced || ValueOf(entry, name).has_value();
        const bool isOverview = ValueOf(entry, kOverviewField).has_value();
        hadOverview = hadOverview || isOverview;
        // The stored overview goes only when the song has one to put in its place.
        if (!replaced && !(isOverview && overview)) list.emplace_back(entry);
    }
    // An empty value adds nothing. As the old entry was dropped above, clearing a field in the
    // song removes it from the file.
    auto add = [&list](const char* name, const std::string& value) {
        if (!value.empty()) list.push_back(std::string(name) + "=" + value);
    };
    auto field = [&song](int32_t id) { return Utf8FromWide(song.CopyFieldText(id)); };
    add("TITLE", field(kFieldTitle));
    add("ARTIST", field(kFieldArtist));
    add("ALBUM", field(kFieldAlbum));
    add("GENRE", field(kFieldGenre));
    add("DESCRIPTION", field(kFieldComment));
    add("BPM", field(kFieldBpm));
    add("GROUPING", field(kFieldGrouping));
    add("REMIXER", field(kFieldRemixer));
    add("LABEL", field(kFieldLabel));
    add("COMPOSER", field(kFieldComposer));
    add("YEAR", field(kFieldYear));
    add("VELMAR_VIDEO_ASSOC", field(kFieldVideoRelativePath));
    add("VELMAR_VIDEO_FX", field(kFieldEffects));
    add("GAIN", VorbisGainValue(song.mGain[0]));
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d", song.mAnalysisVersion >> 8, song.mAnalysisVersion & 0xFF);
    add("VELMAR_ANALYSIS_VER", version);
    // Three cases: the song's overview replaces the old one; without one, a stored overview has
    // been kept in the list above; with neither, one is made here.
    if (overview) {
        add(kOverviewField, VorbisOverviewValue(*overview));
    } else if (!hadOverview) {
        // Made (and read from the file, which holds none) so that the list always carries one.
        CSongOverview* made = song.GetOverview();
        add(kOverviewField, VorbisOverviewValue(*made));
        // GetOverview's result is released here, apart from the one held at the top, which is null
        // in this branch.
        made->Release();
    }
    // Written before the named markers, so that a reader going through the list in order fills the
    // records first and then lets VELMAR_MARKERS2 add to them.
    add("VELMAR_MARKERS", VorbisMarkersValue(song));
    std::string markers2;
    size_t length = 0;
    // When the encoder returns false the list gets no VELMAR_MARKERS2, the old one having been
    // dropped above.
    if (EncodeMarkers2(song, -1, markers2, length)) add("VELMAR_MARKERS2", markers2);
    add("VELMAR_BEATGRID", VorbisBeatGridValue(song));
    if (overview) overview->Release();
    return list;
}
