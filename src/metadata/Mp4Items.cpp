/*
 * Turns a song's tempo, gains, markers, beat grid, overview and video texts into byte items for
 * MP4 files and takes them back. Each builder starts from BuildPayloadHead and adds a body where
 * the item has one; the matching reader skips kPayloadHeadSize bytes and undoes that layout, so a
 * change to one side needs the same change to the other. Readers check the length before they
 * touch a field. Cue and loop records are shared with other threads, so the code that copies them
 * in and out of the "mark" item holds the song's marker lock.
 */
#include "metadata/Mp4Items.h"

#include "core/TextUtils.h"
#include "media/SongInfo.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Markers entries: start, end, set flag, alternate position, colour, type, locked flag.
constexpr size_t kEntryEnd = 4, kEntrySet = 8, kEntryAlternate = 9, kEntryColour = 13, kEntryType = 17,
                 kEntryLocked = 18;
// 5 cues and 9 loops, the same places that kCuesRead and kLoopsRead add up to. BuildMp4MarkersItem
// splits them at a literal 5 and kMp4MarkersItemSize counts 14 entries, so these have to change
// together.
constexpr uint32_t kMarkersWritten = 14;
constexpr int32_t kCuesRead = 5;
constexpr int32_t kLoopsRead = 9;

PayloadBytes MakeItem(const char* description, uint8_t major, uint8_t minor, const PayloadBytes& body) {
    PayloadBytes item = BuildPayloadHead(description, major, minor);
    item.insert(item.end(), body.begin(), body.end());
    return item;
}

// The text at `at` up to its 0 byte or the item's end; `at` moves past the 0 byte (or to the end).
std::string TakeText(const uint8_t* item, size_t length, size_t& at) {
    // After a text without a 0 byte `at` stands one past the length; clamped, it gives an empty
    // text instead of a pointer outside the item.
    const uint8_t* start = item + std::min(at, length);
    const uint8_t* end = std::find(start, item + length, 0);
    // A 0 byte in the last place leaves `at` equal to the length, a missing one leaves it at
    // length + 1. Callers test at < length to learn whether another text follows.
    at = static_cast<size_t>(end - item) + 1;
    return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
}

// The flags are reduced to 0 or 1 because TakeEntry takes only the exact value 1 as set.
void PutEntry(uint8_t* entry, const CSongMarker& record) {
    WriteBigEndian32(entry, static_cast<uint32_t>(record.mStart));
    WriteBigEndian32(entry + kEntryEnd, static_cast<uint32_t>(record.mEnd));
    entry[kEntrySet] = record.mLoopEnabled != 0 ? 1 : 0;
    WriteBigEndian32(entry + kEntryAlternate, static_cast<uint32_t>(record.mValue1));
    WriteBigEndian32(entry + kEntryColour, static_cast<uint32_t>(record.mColour));
    entry[kEntryType] = record.mKind;
    entry[kEntryLocked] = record.mLoopLocked != 0 ? 1 : 0;
}

// The reset comes first so that whatever the 19 bytes do not carry is not left over from the
// marker that held the slot before.
void TakeEntry(CSongMarker& record, const uint8_t* entry) {
    record.Reset();
    record.mStart = static_cast<int32_t>(ReadBigEndian32(entry));
    record.mEnd = static_cast<int32_t>(ReadBigEndian32(entry + kEntryEnd));
    record.mLoopEnabled = entry[kEntrySet] == 1 ? 1 : 0;
    // One stored number fills both values, as PutEntry writes mValue1 alone; a different mValue2
    // does not survive a write and a read.
    record.mValue1 = record.mValue2 = static_cast<int32_t>(ReadBigEndian32(entry + kEntryAlternate));
    record.mColour = static_cast<int32_t>(ReadBigEndian32(entry + kEntryColour));
    // The place decides between cue and loop; the type is kept as the file has it.
    record.mKind = entry[kEntryType];
    record.mLoopLocked = entry[kEntryLocked] == 1 ? 1 : 0;
}

}  // namespace

PayloadBytes BuildMp4OverviewItem(const CSongOverview& overview) {
    return MakeItem(kOverviewDescription, 1, 5, BuildOverviewPayload(overview));
}

// There is no body: the version travels in the head's own version bytes. 0x0201 becomes 2 and 1,
// which ReadMp4AnalysisItem joins again from bytes 42 and 43.
PayloadBytes BuildMp4AnalysisItem(uint16_t version) {
    return BuildPayloadHead(kAnalysisDescription, static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version & 0xFF));
}

PayloadBytes BuildMp4AutotagsItem(double bpm, double gain, double adjust) {
    return MakeItem(kAutotagsDescription, 1, 1, BuildAutotagsPayload(bpm, gain, adjust));
}

PayloadBytes BuildMp4MarkersItem(CSongInfo& song) {
    PayloadBytes item = BuildPayloadHead(kMarkersDescription, 2, 5);
    item.resize(kMp4MarkersItemSize, 0);
    // Taken after the resize, which may move the bytes.
    uint8_t* body = item.data() + kPayloadHeadSize;
    WriteBigEndian32(body, kMarkersWritten);
    {
        // The decks change the records while the writer copies them: under the song's marker lock.
        CLockGuard records(song.GetMarkerLock());
        for (uint32_t i = 0; i < kMarkersWritten; ++i) {
            const CSongMarker* record = i < 5 ? song.GetCueRecord(static_cast<int32_t>(i))
                                              : song.GetLoopRecord(static_cast<int32_t>(i - 5));
            // Entry 7, for example, is loop 2 and starts 4 + 19 x 7 = 137 bytes into the body.
            PutEntry(body + 4 + kMp4MarkerEntrySize * i, *record);
        }
    }
    WriteBigEndian32(body + 4 + kMp4MarkerEntrySize * kMarkersWritten, static_cast<uint32_t>(song.mColour));
    return item;
}

PayloadBytes BuildMp4Markers2Item(CSongInfo& song) {
    std::string text;
    size_t length = 0;
    EncodeMarkers2(song, -1, text, length);
    PayloadBytes item = BuildPayloadHead(kMarkers2Description, 1, 1);
    item.insert(item.end(), text.begin(), text.end());
    // The text's 0 byte, then the padding: counted on the text alone, never on the head.
    const size_t withZero = text.size() + 1;
    // A text of 100 characters takes 101 bytes with its 0 and gets 411 more, 512 in all; one of
    // 511 characters fills 512 already and grows to 1024.
    item.resize(kPayloadHeadSize + withZero + (kMp4Markers2Granule - withZero % kMp4Markers2Granule), 0);
    return item;
}

PayloadBytes BuildMp4BeatGridItem(const std::vector<CBeatGridRecord>& records) {
    return MakeItem(kBeatGridDescription, 1, 0, BuildBeatGridPayload(records, GridCount::kPlain));
}

PayloadBytes BuildMp4RelativeVolumeItem(double gain) {
    // A gain of 2.0 is about 6.02 dB, times 512 gives 3082.5, stored as 3082 (bytes 0x0C, 0x0A).
    // Zero and negative gains have no logarithm and are written as 0 dB.
    const double db = gain > 0.0 ? 20.0 * std::log10(gain) : 0.0;
    // The clamp must precede the cast, since converting a double outside the 16-bit range is
    // undefined. The limits are about 64 dB either way.
    const auto value = static_cast<int16_t>(std::trunc(std::clamp(db * 512.0, -32768.0, 32767.0)));
    const auto word = static_cast<uint16_t>(value);
    return MakeItem(kRelativeVolumeDescription, 1, 1, {1, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)});
}

PayloadBytes BuildMp4VideoItem(const std::u16string& video, const std::u16string& effects) {
    PayloadBytes body{1};
    for (const std::u16string* text : {&video, &effects}) {
        const std::string utf8 = Utf8FromWide(*text);
        body.insert(body.end(), utf8.begin(), utf8.end());
        // An empty text still leaves its 0 byte, so the reader finds the second text in its place.
        body.push_back(0);
    }
    return MakeItem(kVideoAssocDescription, 1, 1, body);
}

bool ReadMp4AnalysisItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length < kPayloadHeadSize) return false;
    song.mAnalysisVersion = static_cast<uint16_t>(item[42] << 8 | item[43]);
    return true;
}

bool ReadMp4RelativeVolumeItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length < kPayloadHeadSize + 3) return false;
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(item[45] << 8 | item[46]));
    const double gain = std::pow(10.0, value / 512.0 / 20.0);
    // A larger factor (above about 24 dB) leaves mGain as it was, yet the item still counts as
    // read.
    if (gain <= 16.0) song.mGain = {gain, gain};
    return true;
}

bool ReadMp4MarkersItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length < kPayloadHeadSize + 4) return false;
    const uint32_t count = ReadBigEndian32(item + kPayloadHeadSize);
    const size_t first = kPayloadHeadSize + 4;
    // The count comes from the file, so the bytes present limit it: 318 bytes leave 270 after the
    // count, which is 14 whole entries and 4 bytes for the colour.
    const size_t whole = std::min<size_t>(count, (length - first) / kMp4MarkerEntrySize);
    {
        CLockGuard records(song.GetMarkerLock());
        // Entries past the fourteenth are skipped; slots for which the item has no entry keep
        // their markers.
        for (size_t i = 0; i < whole && i < static_cast<size_t>(kCuesRead + kLoopsRead); ++i) {
            const auto n = static_cast<int32_t>(i);
            CSongMarker* record = n < kCuesRead ? song.GetCueRecord(n) : song.GetLoopRecord(n - kCuesRead);
            TakeEntry(*record, item + first + kMp4MarkerEntrySize * i);
        }
    }
    if (SortsCuesChronologically()) song.SortCues();
    // The colour stands after every entry the count announces; a short item has none.
    const size_t colour = first + kMp4MarkerEntrySize * static_cast<size_t>(count);
    // Comparing whole with count first also keeps an oversized count from being used as an offset.
    if (whole == count && colour + 4 <= length) song.SetTrackColour(static_cast<int32_t>(ReadBigEndian32(item + colour)));
    return true;
}

bool ReadMp4Markers2Item(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length <= kPayloadHeadSize) return false;
    DecodeMarkers2(length - kPayloadHeadSize, song, reinterpret_cast<const char*>(item + kPayloadHeadSize), true);
    return true;
}

bool ReadMp4BeatGridItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length < kPayloadHeadSize + 4 || item[42] != 1 || item[43] != 0) return false;
    std::vector<CBeatGridRecord> records;
    // Parsed into a local list, so a failed parse leaves the song's grid untouched.
    if (!ParseBeatGridPayload(item + kPayloadHeadSize, length - kPayloadHeadSize, records, GridCount::kPlain))
        return false;
    song.GetBeatGridHolder().SetRawData(std::move(records));
    return true;
}

bool ReadMp4AutotagsItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length <= kPayloadHeadSize) return false;
    size_t at = kPayloadHeadSize;
    const std::string bpm = TakeText(item, length, at);
    song.SetTempo(ParseDecimalNumber(WideFromLatin1(bpm)));
    song.mBpmKnown = true;
    // A missing gain text is treated like a gain of 0.
    const double gain = at < length ? ParseDecimalNumber(WideFromLatin1(TakeText(item, length, at))) : 0.0;
    song.mAutoGain = gain == 0.0 ? -0.001 : gain;
    if (at < length) song.mAutoGainAdjust = ParseDecimalNumber(WideFromLatin1(TakeText(item, length, at)));
    song.mHasAutoGain = true;
    return true;
}

bool ReadMp4VideoItem(CSongInfo& song, const uint8_t* item, size_t length) {
    if (length <= kPayloadHeadSize + 1) return false;
    // Steps over the leading byte 1 without checking it.
    size_t at = kPayloadHeadSize + 1;
    const std::u16string video = WideFromUtf8(TakeText(item, length, at));
    song.SetVideoRelativePath(video.empty() ? nullptr : video.c_str());
    if (at < length) {
        const std::u16string effects = WideFromUtf8(TakeText(item, length, at));
        song.SetEffectsText(effects.empty() ? nullptr : effects.c_str());
    }
    return true;
}

bool ReadMp4OverviewItem(CSongOverview& overview, const uint8_t* item, size_t length) {
    // The version bytes are not compared here, and StoreOverviewPayload is given the body alone.
    if (length < kPayloadHeadSize) return false;
    return StoreOverviewPayload(overview, item + kPayloadHeadSize, length - kPayloadHeadSize);
}
