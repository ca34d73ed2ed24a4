/*
 * Reads AIFF and AIFF-C songs: a walk over the file's chunks collects the sound format and the ID3
 * tag, from which ReadInfo fills the song's properties. ReadChunk handles one chunk and moves the
 * file to the next, until it returns false. Cover and overview are fetched later by separate
 * calls, which open the file again and go straight to the tag chunk. The open file is shared state
 * under FileLock, while the format has mFormatLock, so that buffer readers can copy it without
 * waiting for file work.
 */
#include "media/AiffInfo.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "media/AiffBufferReader.h"
#include "metadata/ID3TagWriters.h"
#include "metadata/TrackPayloads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Velmar::SeekFileTo;
using Velmar::TellFile;

bool IdIs(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

bool IsTagChunk(const uint8_t* id) { return IdIs(id, "ID3 ") || IdIs(id, "id3 "); }

uint16_t ReadBigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

// The mantissa has an explicit leading one, so its 64 bits are scaled as two plain integers. For
// 40 0E AC 44 and six zero bytes the exponent is 16398 and `high` is 44100 * 65536; scaling by
// 2^(16398 - 16383 - 31) = 2^-16 gives 44100. The largest exponent gives infinity whatever the
// mantissa holds, so NaN patterns come out as infinity too.
double ExtendedToDouble(const uint8_t* bytes) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    const uint32_t high = ReadBigEndian32(bytes + 2);
    const uint32_t low = ReadBigEndian32(bytes + 6);
    double value;
    if (exponent == 0 && high == 0 && low == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = std::numeric_limits<double>::infinity();
    else
        value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
                std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
    return negative ? -value : value;
}

CAiffInfo::CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindAiff;
}

CAiffInfo::~CAiffInfo() { CloseFile(); }

// FileLock has to be re-entrant: callers here already hold it, and CloseFile takes it once more.
// The count goes up only after a successful open, to match the one LowerOpenCount in CloseFile.
bool CAiffInfo::OpenFile() {
    CLockGuard hold(FileLock());
    CloseFile();
    mFile = OpenSongFile();
    if (!mFile) return false;
    ++mOpenFileCount;
    return true;
}

void CAiffInfo::CloseFile() {
    CLockGuard hold(FileLock());
    // Makes a second close harmless: the count is lowered once for each file opened.
    if (!mFile) return;
    std::fclose(mFile);
    mFile = nullptr;
    LowerOpenCount();
}

bool CAiffInfo::GetSoundFormat(AiffSoundFormat& format) const {
    CLockGuard guard(mFormatLock);
    // Both flags are needed, since "COMM" and "SSND" are separate chunks and either may be absent.
    // On false, `format` is left as the caller passed it.
    if (!mFormatValid || !mSoundFound) return false;
    format = mFormat;
    return true;
}

bool CAiffInfo::ReadFormHeader(int64_t& formEnd) {
    uint8_t header[12];
    if (!SeekFileTo(mFile, 0) || std::fread(header, 1, 12, mFile) != 12 || !IdIs(header, "FORM")) return false;
    mAifc = IdIs(header + 8, "AIFC");
    if (!mAifc && !IdIs(header + 8, "AIFF")) return false;
    // The size field does not count the 8 bytes of id and size before it, so a size of 1000 ends
    // the form at 1008. On success the file stands at 12, where the first chunk begins.
    formEnd = 8 + static_cast<int64_t>(ReadBigEndian32(header + 4));
    return true;
}

void CAiffInfo::ReadInfo() {
    // InfoLock is taken before FileLock; code that needs both must keep this order, or two threads
    // can block each other.
    CLockGuard info(InfoLock());
    CLockGuard hold(FileLock());
    UpdateMissingFlag();
    RemoveStaleRewrites();
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    if (OpenFile()) {
        {
            CLockGuard guard(mFormatLock);
            // Clears what an earlier read found, so that a file changed since then cannot pass
            // with its old format.
            mFormatValid = mSoundFound = false;
            mFormat = AiffSoundFormat();
        }
        int64_t formEnd = 0;
        if (ReadFormHeader(formEnd)) {
            while (ReadChunk()) {
            }
        }
        AiffSoundFormat format;
        if (!GetSoundFormat(format)) {
            SetCorrupt(true, kChunksMissingText);
        } else if (const char16_t* refusal = CheckStreamProperties(format.sampleRate, format.channels)) {
            // No channels among them: the frame size would be 0, and positions are divided by it.
            RefuseStream(refusal);
        } else if (format.sampleSize == 0) {
            SetCorrupt(true, kNoSampleSizeText);
        } else {
            const double rate = format.sampleRate;
            const int64_t fileSize = fseeko(mFile, 0, SEEK_END) == 0 ? TellFile(mFile) : 0;
            // The frame count of "COMM" is a claim: the song holds no more frames than its sound
            // data chunk has bytes for, nor than the file itself (one cut short).
            const int64_t frameBytes = static_cast<int64_t>(format.channels) * ((format.sampleSize + 7) / 8);
            // Zero when the sound data starts beyond its chunk or beyond the file. The division
            // below is by at least 1, as channels and sample size were both checked above. If
            // "COMM" claims 1000 frames of 16-bit stereo but 2000 bytes of sound remain, the song
            // gets 2000 / 4 = 500.
            const int64_t soundBytes = std::max<int64_t>(0, std::min(format.soundEnd, fileSize) - format.soundOffset);
            format.sampleFrames = static_cast<uint32_t>(std::min<int64_t>(format.sampleFrames, soundBytes / frameBytes));
            {
                // Stored back so that buffer readers, which copy mFormat, stop at the same frame
                // as mLengthFrames.
                CLockGuard guard(mFormatLock);
                mFormat.sampleFrames = format.sampleFrames;
            }
            mSampleRate = rate;
            mLengthFrames = format.sampleFrames;
            // More than two channels: the first two play, as a stereo song.
            mStereo = format.channels >= 2;
            // Uncompressed rate: 16 bits * 44100 * 2 channels / 1000 gives "1411.2kbps".
            SetBitrateText(FormatNumberText("%.1fkbps", format.sampleSize * rate * format.channels / 1000.0));
            SetLengthText(FormatLengthText(format.sampleFrames / rate));
            SetSizeText(FormatNumberText("%03.1fMB", static_cast<double>(fileSize) / 1048576.0));
            const int32_t byteSize = static_cast<int32_t>(std::min<int64_t>(fileSize, INT32_MAX));
            SetFieldData(kFieldByteSize, &byteSize, true);
            SetSampleRateText(FormatNumberText("%.1fk", rate / 1000.0));
            // Stored last, with release order: a thread that loads the flag with acquire order and
            // sees true also sees the rate, length and format set above.
            mStreamReady.store(true, std::memory_order_release);
        }
        CloseFile();
    }
    // Set even when the file did not open or was refused.
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

bool CAiffInfo::ReadChunk() {
    const int64_t position = TellFile(mFile);
    uint8_t header[8];
    if (position < 0 || std::fread(header, 1, 8, mFile) != 8) return false;
    const uint32_t size = ReadBigEndian32(header + 4);
    // Chunks start at even offsets, and the pad byte is not part of the size: a chunk at 12 with
    // size 19 is followed by one at 12 + 8 + 19 + 1 = 40. The sum is 64-bit, so a huge size cannot
    // wrap backwards.
    const int64_t next = position + 8 + static_cast<int64_t>(size) + (size & 1);
    if (IdIs(header, "COMM")) {
        if (!ReadCommonChunk(size)) return false;
    } else if (IsTagChunk(header)) {
        uint32_t consumed = 0;
        ReadID3v2Tag(mId3, mFile, this, consumed);
    } else if (IdIs(header, "SSND")) {
        uint8_t offsets[8];
        if (std::fread(offsets, 1, 8, mFile) != 8) return false;
        CLockGuard guard(mFormatLock);
        // Past the 8-byte chunk header and the two 4-byte fields, the first of which is the offset
        // added here. A chunk at 54 with offset 0 has its first frame at 70.
        mFormat.soundOffset = position + 16 + static_cast<int64_t>(ReadBigEndian32(offsets));
        mFormat.soundEnd = position + 8 + static_cast<int64_t>(size);
        mSoundFound = true;
    } else if (std::feof(mFile)) {
        return false;
    }
    // Whatever a chunk's reader consumed, the walk goes on after the chunk and its pad byte.
    return SeekFileTo(mFile, next);
}

bool CAiffInfo::ReadCommonChunk(uint32_t size) {
    uint8_t bytes[22];
    // AIFF-C adds the 4-byte compression type after the 18 bytes that both forms share.
    const size_t wanted = mAifc ? 22 : 18;
    if (size < wanted) {
        // Too short to hold the format: the song stays without one.
        CLockGuard guard(mFormatLock);
        mFormatValid = false;
        return true;
    }
    if (std::fread(bytes, 1, wanted, mFile) != wanted) return false;
    CLockGuard guard(mFormatLock);
    mFormat.channels = ReadBigEndian16(bytes);
    mFormat.sampleFrames = ReadBigEndian32(bytes + 2);
    mFormat.sampleSize = ReadBigEndian16(bytes + 6);
    mFormat.sampleRate = ExtendedToDouble(bytes + 8);
    mFormat.littleEndian = false;
    if (mAifc) {
        const uint8_t* type = bytes + 18;
        if (IdIs(type, "sowt")) {
            mFormat.littleEndian = true;
        } else if (!IdIs(type, "NONE") && !IdIs(type, "twos")) {
            // Compressed sound: the file cannot be read.
            mFormatValid = false;
            return false;
        }
    }
    mFormatValid = true;
    return true;
}

CBufferReader* CAiffInfo::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    return new CAiffBufferReader(this, buffer, raisePriority);
}

// Works on the given file alone and touches no song state. The pad byte is made up for at the top
// of the loop: a chunk at 12 with size 19 leads to 39, which becomes 40. Each pass moves on by at
// least 8 bytes, so the search ends even when sizes are zero.
bool CAiffInfo::FindID3Chunk(std::FILE* file, int64_t position, int64_t formEnd, uint32_t& size) {
    while (position < formEnd) {
        if (position % 2 != 0) ++position;
        uint8_t header[8];
        if (!SeekFileTo(file, position) || std::fread(header, 1, 8, file) != 8) return false;
        const uint32_t chunkSize = ReadBigEndian32(header + 4);
        if (IsTagChunk(header)) {
            size = chunkSize;
            return true;
        }
        position += 8 + static_cast<int64_t>(chunkSize);
    }
    return false;
}

// On true the file stays open at the tag's first byte, and the caller must call CloseFile; on
// false it is closed already. Callers hold FileLock from before this call until after the close,
// so that no other thread moves or closes mFile in between.
bool CAiffInfo::OpenId3Chunk() {
    CLockGuard hold(FileLock());
    if (!OpenFile()) return false;
    int64_t formEnd = 0;
    uint32_t size = 0;
    if (ReadFormHeader(formEnd) && FindID3Chunk(mFile, 12, formEnd, size)) return true;
    CloseFile();
    return false;
}

bool CAiffInfo::ReadPicture() {
    CLockGuard hold(FileLock());
    CSongInfo::ReadPicture();
    if (!OpenId3Chunk()) return false;
    uint32_t offset = 0;
    ReadID3v2Picture(mId3, mFile, this, offset);
    CloseFile();
    return true;
}

void CAiffInfo::ReadOverview() {
    CLockGuard hold(FileLock());
    if (!OpenId3Chunk()) return;
    uint32_t offset = 0;
    ReadID3v2Overview(mId3, mFile, this, offset);
    CloseFile();
}

bool IsAiffFile(const char16_t* path) {
    if (!IsNonHiddenFileName(path)) return false;
    const std::u16string_view name(path);
    for (std::u16string_view extension : {u".aif", u".aiff", u".aifc"})
        if (name.size() > extension.size() && HasExtensionNoCase(path, extension)) return true;
    return false;
}

CTagWriter* CAiffInfo::CreateTagWriter() { return new CAiffTagWriter(this, mId3); }
