/*
 * Converts a song's cue points, loops, track colour and BPM lock to a list of named entries and
 * back. Writing runs from BuildMarkers2Data through EncodeMarkers2 to BuildMarkers2Payload, with
 * each step wrapping the result of the one before. Reading runs from DecodeMarkers2 into
 * ParseMarkers2Data, which picks a handler by entry name. Entries without a handler are kept on
 * the song as raw bytes, and the next build appends them again. Cue and loop records are read and
 * changed under the song's marker lock.
 */
#include "metadata/Markers2.h"

#include "core/Base64.h"
#include "core/TextUtils.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TrackPayloads.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxEntryLength = 32768;
constexpr int32_t kMarkers2CueSlots = 32;
constexpr int32_t kMarkers2Loops = 9;

// Kept per thread, so a tag read on one thread does not stop HandleColour on another from calling
// ReadInfo.
thread_local bool tReadingTags = false;

void AppendBytes(std::vector<uint8_t>& out, const void* bytes, size_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), b, b + length);
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t b[4];
    WriteBigEndian32(b, value);
    AppendBytes(out, b, 4);
}

void Append16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void AppendName(std::vector<uint8_t>& out, const char* name) { AppendBytes(out, name, std::strlen(name) + 1); }

std::string MarkerName(const CSongMarker& record) {
    return record.mLabel && !record.mLabel->empty() ? Utf8FromWide(*record.mLabel) : std::string();
}

// One CUE or LOOP entry, or nothing when it would exceed the entry limit.
void AppendMarkerEntry(std::vector<uint8_t>& out, const CSongMarker& record, int32_t index, bool loop) {
    const std::string name = MarkerName(record);
    // Bytes before the name: index 2, start 4, colour 4 and two flags make 12. A loop adds its end
    // and mValue1, 4 bytes each, for 20. HandleCue and HandleLoop look for the name at the same
    // offsets.
    const size_t fixed = loop ? 20 : 12;
    // The entry's own name and length field are not counted. A cue labelled "Drop" without data
    // has 12 + 4 + 1 = 17.
    const size_t length = fixed + name.size() + 1 + record.mData.size();
    if (length > kMaxEntryLength) return;
    AppendName(out, loop ? "LOOP" : "CUE");
    Append32(out, static_cast<uint32_t>(length));
    Append16(out, static_cast<uint16_t>(index));
    Append32(out, static_cast<uint32_t>(record.mStart));
    if (loop) {
        Append32(out, static_cast<uint32_t>(record.mEnd));
        Append32(out, static_cast<uint32_t>(record.mValue1));
    }
    Append32(out, static_cast<uint32_t>(record.mColour));
    out.push_back(record.mLoopEnabled);
    out.push_back(record.mLoopLocked);
    AppendBytes(out, name.c_str(), name.size() + 1);
    AppendBytes(out, record.mData.data(), record.mData.size());
}

// Reads the entry's name and data block from `at` to `end`.
void TakeNameAndData(CSongMarker& record, const uint8_t* at, const uint8_t* end) {
    // Without a 0 byte the search stops at `end`: everything left becomes the name and the data
    // block is empty.
    const uint8_t* zero = std::find(at, end, 0);
    record.SetName(WideFromUtf8(std::string_view(reinterpret_cast<const char*>(at), static_cast<size_t>(zero - at))).c_str());
    const uint8_t* data = zero < end ? zero + 1 : end;
    record.SetData(data, static_cast<int32_t>(end - data));
}

// Entries handled before the damaged one stay applied, and the markers still count as read.
void MarkCorrupt(CSongInfo& song) {
    song.SetCorrupt(true, nullptr);
    song.mMarkersRead = true;
}

void HandleColour(CSongInfo& song, const uint8_t* data, uint32_t length) {
    const int32_t colour = length >= 4 ? static_cast<int32_t>(ReadBigEndian32(data)) : 0xFFFFFF;
    // An unchanged colour ends here, so reading a tag that agrees with the song queues no write.
    if (colour == song.mColour) return;
    // The read has to come before SetTrackColour, so that the new colour is set after whatever the
    // read stores.
    if (!song.mMarkersRead && !CTagReadScope::IsActive()) song.ReadInfo();
    song.SetTrackColour(colour);
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, &song);
}

void HandleCue(CSongInfo& song, const uint8_t* data, uint32_t length, bool merge) {
    // The caller has checked that two index bytes exist and that the slot is in range; nothing
    // here checks again.
    const int32_t index = static_cast<int16_t>(data[0] << 8 | data[1]);
    CLockGuard records(song.GetMarkerLock());
    CSongMarker* record = song.GetCueRecord(index);
    // When merging, the main cue slots already hold their position and colour, so they gain only
    // the name and data block, and an unset slot (-1) stays unset. Higher slots are filled from
    // this entry even then.
    if (merge && index < CSongInfo::kMainCueCount) {
        if (record->mStart == -1) return;
    } else {
        record->Reset();
        // The caller guarantees at least 2 bytes, so the unsigned subtraction cannot wrap. A
        // 12-byte entry just passes, and data[11] is its last byte. A shorter one leaves the
        // record as Reset made it.
        if (length - 2 >= 10) {
            record->mStart = static_cast<int32_t>(ReadBigEndian32(data + 2));
            record->mColour = static_cast<int32_t>(ReadBigEndian32(data + 6));
            record->mLoopEnabled = data[10] != 0;
            record->mLoopLocked = data[11] != 0;
        }
    }
    // The clamp keeps the start within a short entry: with length 7 it equals the end, giving an
    // empty name and no data.
    TakeNameAndData(*record, data + std::min<uint32_t>(length, 12), data + length);
    record->mKind = CSongMarker::kCue;
}

void HandleLoop(CSongInfo& song, const uint8_t* data, uint32_t length, bool merge) {
    const int32_t index = static_cast<int16_t>(data[0] << 8 | data[1]);
    CLockGuard records(song.GetMarkerLock());
    CSongMarker* record = song.GetLoopRecord(index);
    if (merge) {
        // A merged loop needs both ends set before it takes a name; here this holds for every loop
        // index.
        if (record->mStart == -1 || record->mEnd == -1) return;
    } else {
        record->Reset();
        if (length - 2 >= 18) {
            record->mStart = static_cast<int32_t>(ReadBigEndian32(data + 2));
            record->mEnd = static_cast<int32_t>(ReadBigEndian32(data + 6));
            record->mValue1 = record->mValue2 = static_cast<int32_t>(ReadBigEndian32(data + 10));
            record->mColour = static_cast<int32_t>(ReadBigEndian32(data + 14));
            record->mLoopEnabled = data[18] != 0;
            record->mLoopLocked = data[19] != 0;
        }
    }
    TakeNameAndData(*record, data + std::min<uint32_t>(length, 20), data + length);
    record->mKind = CSongMarker::kSavedLoop;
}

}  // namespace

// The previous flag is saved and put back, so a nested scope does not end the outer one.
CTagReadScope::CTagReadScope() : mOuter(tReadingTags) { tReadingTags = true; }
CTagReadScope::~CTagReadScope() { tReadingTags = mOuter; }
bool CTagReadScope::IsActive() { return tReadingTags; }

bool BuildMarkers2Data(CSongInfo& song, int64_t capacity, std::vector<uint8_t>& out) {
    out.clear();
    out.push_back(1);
    out.push_back(1);
    AppendName(out, "COLOR");
    Append32(out, 4);
    Append32(out, static_cast<uint32_t>(song.mColour));
    // The decks change the records while the writer copies them: under the song's marker lock.
    CLockGuard records(song.GetMarkerLock());
    for (int32_t slot = 0; slot < kMarkers2CueSlots; ++slot) {
        const CSongMarker* record = song.GetCueRecord(slot);
        // Unset records, whose start is -1, get no entry, so each entry carries its slot number.
        if (record->mStart >= 0) AppendMarkerEntry(out, *record, slot, false);
    }
    for (int32_t loop = 0; loop < kMarkers2Loops; ++loop) {
        const CSongMarker* record = song.GetLoopRecord(loop);
        if (record->mStart >= 0) AppendMarkerEntry(out, *record, loop, true);
    }
    AppendName(out, "BPMLOCK");
    Append32(out, 1);
    out.push_back(song.GetBpmLock() ? 1 : 0);
    // Kept entries include their name and length field, so they are copied unchanged, ahead of the
    // closing 0 byte.
    for (const std::vector<uint8_t>& kept : song.GetKeptMarkers2Entries()) AppendBytes(out, kept.data(), kept.size());
    if (capacity >= 0 && static_cast<int64_t>(out.size()) > capacity) {
        out.clear();
        return false;
    }
    out.push_back(0);
    return true;
}

bool EncodeMarkers2(CSongInfo& song, int64_t capacity, std::string& text, size_t& length) {
    std::vector<uint8_t> data;
    if (!BuildMarkers2Data(song, capacity, data)) return false;
    // Base64Encode writes through a raw pointer, so the room must be there beforehand. 108 bytes
    // get 162 + 2 + 8 = 172 characters, while plain base64 of them takes 144. The resize then cuts
    // the text to the returned length.
    std::string encoded(data.size() * 3 / 2 + data.size() / 54 + 8, '\0');
    CBase64State state;
    encoded.resize(Base64Encode(data.data(), data.size(), encoded.data(), state));
    if (capacity >= 0 && static_cast<int64_t>(encoded.size()) + 1 > capacity) return false;
    length = encoded.size() + 1;
    text = std::move(encoded);
    return true;
}

std::vector<uint8_t> BuildMarkers2Payload(CSongInfo& song) {
    std::string text;
    size_t length = 0;
    // A capacity of -1 switches off both size checks, the only ways this call can fail, so its
    // result needs no test.
    EncodeMarkers2(song, -1, text, length);
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    const size_t total = kPayloadHeadSize + payload.size();
    // With a total of 600 the remainder is 88, so 424 bytes are added to reach 1024.
    payload.resize(payload.size() + (512 - total % 512), 0);
    return payload;
}

bool DecodeMarkers2(size_t length, CSongInfo& song, const char* text, bool merge) {
    if (!text || length == 0) return false;
    std::vector<uint8_t> data(length / 4 * 3 + 3);
    CBase64State state;
    data.resize(Base64DecodeBlock(text, length, data.data(), state));
    if (data.empty()) return false;
    return ParseMarkers2Data(data.size(), song, data.data(), merge);
}

bool ParseMarkers2Data(size_t length, CSongInfo& song, const uint8_t* bytes, bool merge) {
    // Without this a second read would add the same entries again, and the next build would write
    // them twice.
    song.ClearKeptMarkers2Entries();
    size_t at = 0;
    if (length >= 2) {
        // Version 1.0 and later major versions are left alone.
        if (bytes[0] > 1 || (bytes[0] == 1 && bytes[1] == 0)) return false;
        at = 2;
    }
    while (true) {
        const uint8_t* name = bytes + at;
        const uint8_t* zero = std::find(name, bytes + length, 0);
        if (zero == bytes + length) {
            MarkCorrupt(song);
            return true;
        }
        const size_t nameLength = static_cast<size_t>(zero - name);
        // An empty name ends the list; bytes after it are not looked at.
        if (nameLength == 0) break;
        at += nameLength + 1;
        if (length - at < 4) {
            MarkCorrupt(song);
            return true;
        }
        const uint32_t entryLength = ReadBigEndian32(bytes + at);
        at += 4;
        // Comparing with the bytes left, instead of adding to `at`, keeps a huge length from
        // wrapping past the check.
        if (entryLength > length - at) {
            MarkCorrupt(song);
            return true;
        }
        const uint8_t* data = bytes + at;
        const std::string_view id(reinterpret_cast<const char*>(name), nameLength);
        const bool indexed = entryLength >= 2;
        const int32_t index = indexed ? static_cast<int16_t>(data[0] << 8 | data[1]) : -1;
        if (id == "COLOR") {
            // In a merge the colour has already come from the other payload, so this one is
            // ignored.
            if (!merge) HandleColour(song, data, entryLength);
        } else if (id == "CUE" && indexed && index >= 0 && index < kMarkers2CueSlots) {
            HandleCue(song, data, entryLength, merge);
        } else if (id == "LOOP" && indexed && index >= 0 && index < kMarkers2Loops) {
            HandleLoop(song, data, entryLength, merge);
        } else if (id == "BPMLOCK") {
            if (entryLength >= 1) song.SetBpmLock(data[0] != 0, false);
        } else {
            // CUE and LOOP entries with a missing or out-of-range index land here too. The size
            // spans the whole entry: a CUE with 12 data bytes is 3 + 1 + 4 + 12 = 20.
            song.KeepMarkers2Entry(name, nameLength + 1 + 4 + entryLength);
        }
        at += entryLength;
        // A list that stops exactly after an entry is accepted without its closing empty name.
        if (at == length) break;
    }
    song.mMarkersRead = true;
    return true;
}
