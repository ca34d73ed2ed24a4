/*
 * Turns a track's analysis data into container-independent bytes and back. A stored payload is a
 * 44-byte head followed by one body, and the two are built and parsed separately, so the caller
 * joins them and passes a body parser the bytes after the head. The body parsers clamp stored
 * counts and lengths to the length they are given; ParsePayloadHead takes no length and needs 44
 * readable bytes. No state is kept between calls.
 */
#include "metadata/TrackPayloads.h"

#include "core/TextUtils.h"
#include "metadata/SongOverview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kPayloadMime[] = "application/octet-stream";
// The length of the text without its final 0, so the comparison in ParsePayloadHead is a prefix
// test.
constexpr size_t kMimeSize = 24;

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void AppendText(PayloadBytes& out, const char* format, double value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, value);
    // snprintf returns the length the full text would have had, or a negative number on failure.
    // The clamp to 0..63 keeps the copy inside `text` when a huge value was cut short.
    out.insert(out.end(), text, text + std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
    out.push_back(0);
}

// The text from `at` up to its 0 byte (or the end), at most 257 bytes; `at` moves past the 0.
std::optional<std::string> TakeText(const uint8_t* payload, size_t length, size_t& at) {
    // Nothing left is reported apart from an empty text, which lets ParseAutotagsPayload tell a
    // missing adjustment from an empty one.
    if (at >= length) return std::nullopt;
    const size_t limit = std::min(length, at + 257);
    size_t end = at;
    while (end < limit && payload[end] != 0) ++end;
    std::string text(reinterpret_cast<const char*>(payload + at), end - at);
    // If the text ran to the end without a 0, this gives length + 1, and the next call then finds
    // nothing left.
    at = end + 1;
    return text;
}

}  // namespace

uint32_t ReadBigEndian32(const uint8_t* b) {
    // The casts come first because a byte promotes to signed int, where shifting 0x80 or more by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

void WriteBigEndian32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t ReadSyncsafe32(const uint8_t* b) {
    // The top bit of each byte is ignored, leaving 28 bits: 00 00 02 01 is 2 * 128 + 1 = 257.
    return (b[0] & 0x7Fu) << 21 | (b[1] & 0x7Fu) << 14 | (b[2] & 0x7Fu) << 7 | (b[3] & 0x7Fu);
}

void WriteSyncsafe32(uint8_t* out, uint32_t value) {
    // Bits above the 28th are dropped, so the largest number that survives is 268435455.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((value >> (21 - 7 * i)) & 0x7F);
}

bool ParsePayloadHead(const uint8_t* head, PayloadHead& out) {
    if (std::memcmp(head, kPayloadMime, kMimeSize) != 0) return false;
    // MIME type and its end (25 bytes), the file name as one byte, then the description.
    out.description.assign(reinterpret_cast<const char*>(head + 26), kPayloadDescriptionSize);
    // The description fills bytes 26 to 40 and byte 41 ends it, which puts the version at 42 and
    // 43.
    out.major = head[42];
    out.minor = head[43];
    return true;
}

PayloadBytes BuildPayloadHead(const char* description, uint8_t major, uint8_t minor) {
    // The zero fill supplies the end of the MIME type, the empty file name and the end of the
    // description; a description shorter than 15 characters is padded by it too.
    PayloadBytes head(kPayloadHeadSize, 0);
    std::memcpy(head.data(), kPayloadMime, kMimeSize);
    std::memcpy(head.data() + 26, description, std::min(std::strlen(description), kPayloadDescriptionSize));
    head[42] = major;
    head[43] = minor;
    return head;
}

PayloadBytes BuildOverviewPayload(const CSongOverview& overview) {
    PayloadBytes payload(kOverviewPayloadSize);
    // A copy: the writer's thread builds the payload while a deck may still be filling the overview.
    CSongOverview::Columns columns;
    overview.CopyColumns(columns);
    for (size_t c = 0; c < kOverviewColumns; ++c) {
        const auto& column = columns[c];
        for (size_t i = 0; i < kOverviewColumnBytes; ++i) {
            const uint8_t b = column[i];
            // Keeping 0 out of the payload is what lets IsOverviewPayloadComplete take any 0 as a
            // gap.
            payload[c * kOverviewColumnBytes + i] = b == 0 ? 1 : b == 255 ? 254 : b;
        }
    }
    return payload;
}

bool IsOverviewPayloadComplete(const uint8_t* payload, size_t length) {
    if (length < kOverviewPayloadSize) return false;
    // Bytes after the first 3840 are not looked at.
    return std::find(payload, payload + kOverviewPayloadSize, 0) == payload + kOverviewPayloadSize;
}

bool StoreOverviewPayload(CSongOverview& overview, const uint8_t* payload, size_t length) {
    // A partial column at the end is left out: 100 bytes give 6 columns and the last 4 bytes are
    // ignored.
    const size_t columns = std::min(length / kOverviewColumnBytes, kOverviewColumns);
    for (size_t c = 0; c < columns; ++c)
        overview.SetColumn(payload + c * kOverviewColumnBytes, static_cast<int32_t>(c), kOverviewColumnBytes);
    return overview.IsComplete();
}

PayloadBytes BuildBeatGridPayload(const std::vector<CBeatGridRecord>& records, GridCount count) {
    // Cleared: the byte after the records is 0 too.
    PayloadBytes payload(4 + 8 * records.size() + 1, 0);
    // The two forms agree up to 127 and then part: a plain 200 (00 00 00 C8) read as syncsafe
    // gives 72. Writer and reader must therefore use the same GridCount.
    if (count == GridCount::kSyncsafe)
        WriteSyncsafe32(payload.data(), static_cast<uint32_t>(records.size()));
    else
        WriteBigEndian32(payload.data(), static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        // Position and value are stored as bit patterns, so 1.0 becomes 3F 80 00 00 on any host,
        // and a BPM held as float bits in the last value passes through unchanged.
        WriteBigEndian32(payload.data() + 4 + 8 * i, FloatBits(records[i].position));
        WriteBigEndian32(payload.data() + 8 + 8 * i, records[i].value);
    }
    return payload;
}

bool ParseBeatGridPayload(const uint8_t* payload, size_t length, std::vector<CBeatGridRecord>& records,
                          GridCount kind) {
    // Cleared before the length test, so a failed parse leaves no old records behind.
    records.clear();
    if (length < 4) return false;
    const uint32_t stored = kind == GridCount::kSyncsafe ? ReadSyncsafe32(payload) : ReadBigEndian32(payload);
    // Capped before the resize, so a damaged count can't cause a huge allocation. A 21-byte
    // payload yields at most (21 - 4) / 8 = 2 records, which also leaves out the closing 0.
    const size_t count = std::min<size_t>(stored, (length - 4) / 8);
    records.resize(count);
    for (size_t i = 0; i < count; ++i) {
        records[i].position = BitsFloat(ReadBigEndian32(payload + 4 + 8 * i));
        records[i].value = ReadBigEndian32(payload + 8 + 8 * i);
    }
    return true;
}

// Three texts are written whatever the version, but ParseAutotagsPayload takes the third for minor
// version 1 alone, so the head should say 1.1.
PayloadBytes BuildAutotagsPayload(double bpm, double gain, double adjust) {
    PayloadBytes payload;
    AppendText(payload, "%.2f", bpm);
    AppendText(payload, "%.3f", gain);
    AppendText(payload, "%.3f", adjust);
    return payload;
}

bool ParseAutotagsPayload(const uint8_t* payload, size_t length, uint8_t minor, AutotagsTexts& out) {
    // Both failing returns come before the first write to `out`, so it is unchanged when the
    // result is false.
    if (minor > 1) return false;
    size_t at = 0;
    const std::optional<std::string> bpm = TakeText(payload, length, at);
    if (!bpm) return false;
    out.bpm = WideFromLatin1(*bpm);
    out.gain = WideFromLatin1(TakeText(payload, length, at).value_or(std::string()));
    out.adjust.reset();
    if (minor == 1) {
        if (std::optional<std::string> adjust = TakeText(payload, length, at)) out.adjust = WideFromLatin1(*adjust);
    }
    return true;
}

PayloadBytes BuildVideoAssocPayload(const std::u16string& text) {
    PayloadBytes payload(4, 0);
    // Latin-1 holds the text's units up to 255; others become "?".
    for (char16_t c : text) payload.push_back(c <= 0xFF ? static_cast<uint8_t>(c) : '?');
    payload.insert(payload.end(), {0, 0});
    // The length covers the text and its two 0 bytes but not itself: "ab" gives 4 here, and 6 in
    // BuildVideoEffectsPayload, where each unit takes two bytes.
    WriteBigEndian32(payload.data(), static_cast<uint32_t>(payload.size() - 4));
    return payload;
}

PayloadBytes BuildVideoEffectsPayload(const std::u16string& text) {
    PayloadBytes payload(4, 0);
    for (char16_t c : text) payload.insert(payload.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    payload.insert(payload.end(), {0, 0});
    WriteBigEndian32(payload.data(), static_cast<uint32_t>(payload.size() - 4));
    return payload;
}

std::u16string ParseVideoTextPayload(const uint8_t* payload, size_t length, bool utf16) {
    if (length < 4) return {};
    // The smallest of the stored length, the bytes present and the buffer size; 256 bytes are 256
    // Latin-1 characters or 128 UTF-16 units.
    const size_t count = std::min<size_t>({ReadBigEndian32(payload), length - 4, kPayloadTextBufferSize});
    const uint8_t* text = payload + 4;
    if (!utf16) {
        const size_t end = static_cast<size_t>(std::find(text, text + count, 0) - text);
        return WideFromLatin1(std::string_view(reinterpret_cast<const char*>(text), end));
    }
    std::u16string wide;
    // Testing i + 1 leaves out an odd last byte instead of reading past the end for its other
    // half.
    for (size_t i = 0; i + 1 < count; i += 2) {
        const char16_t unit = static_cast<char16_t>(text[i] | text[i + 1] << 8);
        if (unit == 0) break;
        wide.push_back(unit);
    }
    return wide;
}
