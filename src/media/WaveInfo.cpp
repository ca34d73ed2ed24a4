/*
 * Walks the RIFF chunks of a WAV file and turns them into stream properties, display texts, tags,
 * cue records and a gain. ReadInfo opens the file, ParseChunks calls ReadChunk until it returns
 * false, and HandleChunk acts on a chunk by its id. A format chunk's values wait in mPendingFormat
 * until a data chunk takes them; the first data record then supplies the length and rate texts.
 * FindWaveChunk is a separate walk without shared state, used to reach the ID3 tag again for the
 * picture and the overview.
 */
#include "media/WaveInfo.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "media/WaveBufferReader.h"
#include "metadata/ID3TagWriters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Velmar::SeekFileTo;
using Velmar::TellFile;

// Texts longer than this in an INFO or marker chunk are cut: no tag text comes near it, and a
// size from a damaged file must not make the reader allocate gigabytes.
constexpr uint32_t kMaxTextBytes = 65536;
// The digits of one legacy marker entry (start, colour, kind) and of a 32-bit value.
constexpr size_t kMarkerEntryDigits = 18;
constexpr size_t kValueDigits = 8;
// A larger gain than this (in linear factor) in an "IDPI" sub-chunk is ignored.
constexpr double kMaxGainFactor = 16.0;

uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
// Built from single bytes, so neither the host's byte order nor alignment matters: 24 08 00 00
// (hex) gives 0x0824, which is 2084.
uint32_t Le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

bool ReadBytes(std::FILE* file, void* out, size_t count) { return std::fread(out, 1, count, file) == count; }

bool ReadU32(std::FILE* file, uint32_t& value) {
    uint8_t bytes[4];
    if (!ReadBytes(file, bytes, 4)) return false;
    value = Le32(bytes);
    return true;
}

bool IdIs(const char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// The bytes of a text chunk up to its first zero byte (at most kMaxTextBytes are read).
std::string ReadChunkText(std::FILE* file, uint32_t size) {
    std::string text(std::min(size, kMaxTextBytes), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

// A hexadecimal digit of the marker text; lower-case letters and anything else count as 0.
uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

// `digits` characters from `pos` on as one value, most significant digit first.
uint32_t HexValue(const std::string& text, size_t& pos, size_t digits) {
    uint32_t value = 0;
    // The text must still hold `digits` characters from `pos` on; ReadLegacyMarkers tests that
    // before it calls. "1A" gives 1, then 1 << 4 | 10 = 26.
    for (size_t i = 0; i < digits; ++i) value = value << 4 | HexDigit(text[pos + i]);
    pos += digits;
    return value;
}

// A decimal number at the start of the text after blanks and a plus sign; 0 when there is none.
double ParseDecimal(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    // from_chars takes a minus sign but no plus sign, hence the skip. It stops at the first
    // character that does not fit, so "+2.5 dB" gives 2.5.
    if (begin < end && *begin == '+') ++begin;
    double value = 0.0;
    if (std::from_chars(begin, end, value).ec != std::errc()) return 0.0;
    return value;
}

}  // namespace

CWaveInfo::CWaveInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindWave;
}

CWaveInfo::~CWaveInfo() { CloseFile(); }

bool CWaveInfo::OpenFile() {
    CLockGuard hold(FileLock());
    CloseFile();
    mFile = OpenSongFile();
    if (!mFile) return false;
    // Raised as soon as there is a handle, so that the CloseFile calls on the failure paths below
    // lower a count that was raised.
    ++mOpenFileCount;
    mFileLength = fseeko(mFile, 0, SEEK_END) == 0 ? TellFile(mFile) : -1;
    // A length of 2147483647 still passes; this bound lets ReadInfo store the length as an
    // int32_t.
    if (mFileLength > std::numeric_limits<int32_t>::max()) {
        SetCorrupt(true, kFileOver2GbText);
        CloseFile();
        return false;
    }
    if (mFileLength < 0 || !SeekFileTo(mFile, 0)) {
        CloseFile();
        return false;
    }
    return true;
}

void CWaveInfo::CloseFile() {
    CLockGuard hold(FileLock());
    // The early return keeps a second call from lowering the count twice. ParseChunks relies on it
    // when it closes the file before ReadInfo does.
    if (!mFile) return;
    std::fclose(mFile);
    mFile = nullptr;
    LowerOpenCount();
}

void CWaveInfo::ReadInfo() {
    // InfoLock is taken first, then FileLock. OpenFile and CloseFile take FileLock again on this
    // thread, so that lock has to be re-entrant.
    CLockGuard info(InfoLock());
    CLockGuard hold(FileLock());
    UpdateMissingFlag();
    RemoveStaleRewrites();
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    if (OpenFile()) {
        ParseChunks();
        WaveDataChunk audio;
        if (!GetAudioChunk(audio)) {
            SetCorrupt(true, kNoValidChunksText);
        } else {
            // The integer division drops an incomplete last frame: 4410 bytes at a block align of
            // 4 give 1102 frames. A block align of 0 gives 0 frames instead of a division by zero.
            const double frames = audio.blockAlign ? static_cast<double>(audio.size / audio.blockAlign) : 0.0;
            mLengthFrames = frames;
            mSampleRate = audio.sampleRate;
            // Taken from the audio's own chunk, not from whichever "data" chunk came last, so that a
            // reader's channel count always matches the audio it converts.
            mStereo = audio.channels > 1;
            SetBitrateText(FormatNumberText("%.1fkbps", audio.byteRate * 8 / 1000.0));
            SetLengthText(FormatLengthText(audio.sampleRate ? frames / audio.sampleRate : 0.0));
            SetSizeText(FormatNumberText("%03.1fMB", static_cast<double>(mFileLength) / 1048576.0));
            const int32_t byteSize = static_cast<int32_t>(mFileLength);
            SetFieldData(kFieldByteSize, &byteSize, true);
            SetSampleRateText(FormatNumberText("%.1fk", audio.sampleRate / 1000.0));
        }
        // Also set when no audio chunk was found. The release order makes the values written above
        // visible to a thread that loads the flag with acquire order.
        mStreamReady.store(true, std::memory_order_release);
        CloseFile();
    }
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

CBufferReader* CWaveInfo::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    return new CWaveBufferReader(this, buffer, raisePriority);
}

// On success the file stays open at the tag's first byte and the caller has to close it, holding
// FileLock all the while; on failure it is closed here.
bool CWaveInfo::OpenId3Chunk() {
    CLockGuard hold(FileLock());
    if (!OpenFile()) return false;
    uint8_t header[12];
    uint32_t size = 0;
    // The RIFF size counts from offset 8 and the file now stands at 12, so 4 of its bytes are used
    // up. In 64 bits a size below 4 turns negative and the search ends at once.
    if (ReadBytes(mFile, header, 12) && IdIs(reinterpret_cast<char*>(header), "RIFF") &&
        IdIs(reinterpret_cast<char*>(header + 8), "WAVE") &&
        FindWaveChunk(mFile, static_cast<int64_t>(Le32(header + 4)) - 4, "id3 ", size))
        return true;
    CloseFile();
    return false;
}

bool CWaveInfo::ReadPicture() {
    CLockGuard hold(FileLock());
    CSongInfo::ReadPicture();
    if (!OpenId3Chunk()) return false;
    uint32_t offset = 0;
    ReadID3v2Picture(mId3, mFile, this, offset);
    CloseFile();
    return true;
}

void CWaveInfo::ReadOverview() {
    CLockGuard hold(FileLock());
    if (!OpenId3Chunk()) return;
    uint32_t offset = 0;
    ReadID3v2Overview(mId3, mFile, this, offset);
    CloseFile();
}

bool CWaveInfo::GetAudioChunk(WaveDataChunk& chunk) const {
    CLockGuard guard(mChunkLock);
    if (mDataChunks.empty()) return false;
    chunk = mDataChunks.front();
    return true;
}

std::vector<WaveDataChunk> CWaveInfo::GetDataChunks() const {
    CLockGuard guard(mChunkLock);
    return mDataChunks;
}

void CWaveInfo::ParseChunks() {
    {
        // Held for the clearing alone, not for the walk, so a reader asking meanwhile does not
        // wait for file access; it finds no audio until the first record is added.
        CLockGuard guard(mChunkLock);
        mDataChunks.clear();
    }
    mPendingFormat.reset();
    mInsideInfo = false;
    mFormatRefused = false;
    uint8_t header[12];
    if (!SeekFileTo(mFile, 0) || !ReadBytes(mFile, header, 12) || !IdIs(reinterpret_cast<char*>(header), "RIFF") ||
        !IdIs(reinterpret_cast<char*>(header + 8), "WAVE"))
        return;
    // The stored size leaves out the 8 bytes of id and size: 1036 puts the end at offset 1044.
    mRiffEnd = static_cast<int64_t>(Le32(header + 4)) + 8;
    if (mRiffEnd > std::numeric_limits<int32_t>::max()) {
        SetCorrupt(true, kDataOver2GbText);
        CloseFile();
        return;
    }
    while (ReadChunk()) {
    }
    // Cleared so that the next walk reads the tag afresh. During a walk the flag makes INFO texts
    // and the gain that come after an ID3 tag in the file be ignored.
    mId3Read = false;
    mInsideInfo = false;
    // A refused rate or channel count does not stop the walk, so tags further on still load. The
    // audio records are dropped here, and ReadInfo then finds no audio chunk.
    if (mFormatRefused) {
        CLockGuard guard(mChunkLock);
        mDataChunks.clear();
    }
}

bool CWaveInfo::ReadChunk() {
    int64_t position = TellFile(mFile);
    if (position < 0) return false;
    // Chunks outside an INFO list start at even offsets: after one that ends at 105 the walk goes
    // on at 106.
    if (!mInsideInfo && position % 2 != 0 && !SeekFileTo(mFile, ++position)) return false;
    if (!mInsideInfo && position >= mRiffEnd) {
        ReadTrailingChunk();
        return false;
    }
    char id[4];
    if (!ReadBytes(mFile, id, 4)) return false;
    if (IdIs(id, "WAVE")) return true;
    uint32_t size = 0;
    if (!ReadU32(mFile, size)) return false;
    return HandleChunk(id, size);
}

bool CWaveInfo::HandleChunk(const char* id, uint32_t size) {
    const int64_t data = TellFile(mFile);
    if (data < 0) return false;
    // Inside an INFO list the pad byte of an odd size belongs to the chunk.
    const int64_t length = static_cast<int64_t>(size) + (mInsideInfo && size % 2 != 0 ? 1 : 0);
    // Inside a list ReadChunk does no aligning, so a 5-byte text at 100 has to end at 106 here;
    // outside, `next` is 105 and ReadChunk adds the one.
    const int64_t next = data + length;

    if (IdIs(id, "fmt ")) {
        // Shorter than its values: reading them would take bytes of the next chunk.
        if (size < 16) {
            mFormatRefused = true;
            return false;
        }
        uint8_t bytes[16];
        if (!ReadBytes(mFile, bytes, 16)) return false;
        WaveFormat format;
        format.formatTag = Le16(bytes);
        format.channels = Le16(bytes + 2);
        format.sampleRate = Le32(bytes + 4);
        format.byteRate = Le32(bytes + 8);
        format.blockAlign = Le16(bytes + 12);
        format.bitsPerSample = Le16(bytes + 14);
        // Nothing may be sized from a rate or channel count no reader takes: the file is refused.
        if (const char16_t* refusal = CheckStreamProperties(format.sampleRate, format.channels)) {
            RefuseStream(refusal);
            mFormatRefused = true;
        }
        // These three checks mark the song but keep the format, so unless the stream was refused
        // its data chunk is still recorded and the length and rate texts are still set.
        if (format.formatTag != 1) SetCorrupt(true, kNotPcmText);
        if (format.sampleRate > 96000) SetCorrupt(true, kRateOver96kText);
        if (format.bitsPerSample > 24) SetCorrupt(true, kOver24BitsText);
        mPendingFormat = format;
        return SeekFileTo(mFile, next);
    }
    if (IdIs(id, "data")) {
        if (mPendingFormat) {
            WaveDataChunk chunk;
            chunk.channels = mPendingFormat->channels;
            chunk.sampleRate = mPendingFormat->sampleRate;
            chunk.byteRate = mPendingFormat->byteRate;
            chunk.blockAlign = mPendingFormat->blockAlign;
            chunk.bitsPerSample = mPendingFormat->bitsPerSample;
            chunk.offset = data;
            // A file cut short (or still being written) holds less audio than its chunk claims.
            chunk.size = std::clamp<int64_t>(mFileLength - data, 0, length);
            CLockGuard guard(mChunkLock);
            mDataChunks.push_back(chunk);
            mPendingFormat.reset();
        }
        return SeekFileTo(mFile, next);
    }
    if (IdIs(id, "id3 ")) {
        // The first tag that is read successfully wins; after a failed one, a later "id3 " chunk
        // gets its try. The seek below goes by the chunk's size, wherever the tag reader stopped.
        if (!mId3Read) mId3Read = ReadId3Chunk(size);
        return SeekFileTo(mFile, next);
    }
    if (IdIs(id, "LIST")) {
        // Lists do not nest inside INFO.
        if (mInsideInfo) return SeekFileTo(mFile, next);
        char type[4];
        if (!ReadBytes(mFile, type, 4)) return false;
        if (!IdIs(type, "INFO")) return SeekFileTo(mFile, next);
        mInsideInfo = true;
        const bool goOn = ReadInfoList(next);
        mInsideInfo = false;
        if (!goOn) return false;
        // Never back: a sub-chunk may have run past the list's end.
        return TellFile(mFile) >= next || SeekFileTo(mFile, next);
    }
    for (const char* text : {"INAM", "IART", "IPRD", "IGNR", "ICMT", "ISBJ", "ISRC", "ITCH", "IDIM"}) {
        if (IdIs(id, text)) {
            if (!mId3Read) ReadInfoText(id, size);
            return SeekFileTo(mFile, next);
        }
    }
    if (IdIs(id, "IDPI")) {
        if (!mId3Read && size == 12) ReadGain(size);
        return SeekFileTo(mFile, next);
    }
    if (IdIs(id, "VLMK")) {
        ReadLegacyMarkers(size);
        return SeekFileTo(mFile, next);
    }
    // Has a branch of its own, so an empty one is passed over; the general case below would end
    // the walk at size 0.
    if (IdIs(id, "VLOV")) return SeekFileTo(mFile, next);

    // Any other chunk: skipped, but never past the RIFF end; an empty one ends the walk.
    if (size == 0) return false;
    // With the RIFF end at 1044, a chunk whose data starts at 900 and claims to reach 5000 leads
    // to 1044, where ReadChunk looks for a trailing tag. The max keeps the walk from going
    // backwards when the data already lies past the end.
    return SeekFileTo(mFile, std::max(data, std::min(next, mRiffEnd)));
}

bool CWaveInfo::ReadInfoList(int64_t end) {
    for (;;) {
        const int64_t position = TellFile(mFile);
        // A remainder too short for a sub-chunk header is the list's padding.
        if (position < 0 || end - position < 8) return position >= 0;
        // The loop ends because a ReadChunk that returns true has consumed at least the four bytes
        // of an id.
        if (!ReadChunk()) return false;
    }
}

void CWaveInfo::ReadInfoText(const char* id, uint32_t size) {
    std::u16string text = WideFromUtf8(ReadChunkText(mFile, size));
    if (IdIs(id, "INAM"))
        SetTitle(std::move(text));
    else if (IdIs(id, "IART"))
        SetArtist(std::move(text));
    else if (IdIs(id, "IPRD"))
        SetAlbum(std::move(text));
    else if (IdIs(id, "IGNR"))
        SetGenre(std::move(text));
    else if (IdIs(id, "ICMT"))
        SetComment(std::move(text));
    else if (IdIs(id, "ISBJ"))
        SetGrouping(std::move(text));
    else if (IdIs(id, "ISRC"))
        SetLabel(std::move(text));
    else if (IdIs(id, "ITCH"))
        SetRemixer(std::move(text));
    else if (IdIs(id, "IDIM"))
        SetTempoText(text.c_str());
}

void CWaveInfo::ReadGain(uint32_t size) {
    const double decibels = ParseDecimal(ReadChunkText(mFile, size));
    const double factor = std::pow(10.0, decibels / 20.0);
    // 6 dB gives about 1.995, text without a number gives 0 dB and so 1, and the limit of 16 lies
    // near 24.08 dB. A NaN, which from_chars accepts as text, fails the comparison and leaves
    // mGain as it was.
    if (factor <= kMaxGainFactor) mGain = {factor, factor};
}

void CWaveInfo::ReadLegacyMarkers(uint32_t size) {
    const std::string text = ReadChunkText(mFile, size);
    size_t pos = 0;
    if (text.size() < 3 * kValueDigits) return;
    const uint32_t major = HexValue(text, pos, kValueDigits);
    const uint32_t minor = HexValue(text, pos, kValueDigits);
    const uint32_t count = HexValue(text, pos, kValueDigits);
    if ((major & 0xFF) != 1 || (minor & 0xFF) != 4 || pos >= text.size()) return;
    // The count comes from the file, so the remaining text bounds the loop as well. With two
    // entries it runs from position 24 to 60, where the track colour follows.
    for (uint32_t i = 0; i < count && text.size() - pos >= kMarkerEntryDigits; ++i) {
        const uint32_t start = HexValue(text, pos, kValueDigits);
        const uint32_t colour = HexValue(text, pos, kValueDigits);
        const uint32_t kind = HexValue(text, pos, 2);
        // Entries beyond the last cue slot are passed over. A deck may hold the song meanwhile.
        CLockGuard records(GetMarkerLock());
        // The digits are consumed before this test, since the position has to pass surplus entries
        // too to reach the track colour.
        if (CSongMarker* cue = i < kCueSlotCount ? GetCueRecord(static_cast<int32_t>(i)) : nullptr) {
            cue->Reset();
            cue->mStart = static_cast<int32_t>(start);
            cue->mColour = static_cast<int32_t>(colour);
            cue->mKind = static_cast<uint8_t>(kind);
        }
    }
    if (text.size() - pos < kValueDigits) return;
    SetTrackColour(static_cast<int32_t>(HexValue(text, pos, kValueDigits)));
}

void CWaveInfo::ReadTrailingChunk() {
    char id[4];
    uint32_t size = 0;
    if (!ReadBytes(mFile, id, 4) || !IdIs(id, "id3 ") || !ReadU32(mFile, size)) return;
    if (!mId3Read) mId3Read = ReadId3Chunk(size);
}

// The chunk size is not used; the file must already stand at the tag's first byte.
bool CWaveInfo::ReadId3Chunk(uint32_t) {
    uint32_t consumed = 0;
    return ReadID3v2Tag(mId3, mFile, this, consumed);
}

bool IsWaveFile(const char16_t* path) {
    return path && std::u16string_view(path).size() > 4 && HasExtensionNoCase(path, u".wav") &&
           IsNonHiddenFileName(path);
}

bool FixRiffSize(std::FILE* file) {
    if (!file) return false;
    const int64_t previous = TellFile(file);
    if (previous < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
    int64_t length = TellFile(file);
    if (length < 0) return false;
    // The file stands at its end here, so the zero byte is appended. A length of 1043 becomes
    // 1044, and 1036 is stored.
    if (length % 2 != 0) {
        if (std::fputc(0, file) == EOF) return false;
        ++length;
    }
    const uint32_t riffSize = static_cast<uint32_t>(length - 8);
    const uint8_t bytes[4] = {static_cast<uint8_t>(riffSize), static_cast<uint8_t>(riffSize >> 8),
                              static_cast<uint8_t>(riffSize >> 16), static_cast<uint8_t>(riffSize >> 24)};
    if (SeekFileTo(file, 4)) std::fwrite(bytes, 1, 4, file);
    return SeekFileTo(file, previous);
}

bool FindWaveChunk(std::FILE* file, int64_t remaining, const char* id, uint32_t& size) {
    if (!file || !id) return false;
    int64_t position = TellFile(file);
    if (position < 0) return false;
    // `remaining` counts from the current position, so at offset 12 a value of 1032 puts the end
    // at 1044.
    const int64_t end = position + remaining;
    int64_t listEnd = -1;
    while (position < end) {
        const bool insideInfo = position < listEnd;
        if (!insideInfo && position % 2 != 0) ++position;
        if (end - position < 8 || !SeekFileTo(file, position)) return false;
        uint8_t header[8];
        if (!ReadBytes(file, header, 8)) return false;
        const char* chunkId = reinterpret_cast<const char*>(header);
        const uint32_t chunkSize = Le32(header + 4);
        const int64_t data = position + 8;
        if (IdIs(chunkId, id)) {
            size = chunkSize;
            return true;
        }
        // Each round moves on by at least 8 bytes, so the walk ends even with sizes of 0. An empty
        // chunk does not stop it, unlike an empty unknown one in HandleChunk.
        position = data + chunkSize + (insideInfo && chunkSize % 2 != 0 ? 1 : 0);
        if (!insideInfo && IdIs(chunkId, "LIST")) {
            char type[4];
            if (!ReadBytes(file, type, 4)) return false;
            if (IdIs(type, "INFO")) {
                // `position` already points behind the list, so it becomes the list's end before
                // the walk steps inside: a list at 36 with size 26 gives listEnd 70 and position
                // 48.
                listEnd = position;
                position = data + 4;
            }
        }
    }
    return false;
}

CTagWriter* CWaveInfo::CreateTagWriter() { return new CWaveTagWriter(this, mId3); }
