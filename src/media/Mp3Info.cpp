#include "media/Mp3Info.h"

#include "core/FileReader.h"
#include "core/MessageBus.h"
#include "core/ReferenceCounter.h"
#include "core/TextUtils.h"
#include "media/Mp3BufferReader.h"
#include "media/SongFrameIndex.h"
#include "media/mpeg/MpegStreamDecoder.h"
#include "media/mpeg/MpegTables.h"
#include "metadata/ID3TagWriters.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Every lock slot of every song is made and freed under this one lock.
CLock gLockSlotLock;

constexpr size_t kOffsetChunkSize = 4096;
// The stored index payload: two rate texts, the end offset and the frame count, then 2 bytes per
// frame and the five stream bytes.
constexpr uint32_t kRateTextSize = 20;
constexpr uint32_t kPayloadFixedSize = 2 * kRateTextSize + 4 + 4;
constexpr uint32_t kStreamBytes = 5;
// The shortest frame a valid header gives: layer III at 8 kbit/s and 24 kHz.
constexpr uint32_t kSmallestFrameBytes = 24;

uint32_t Syncsafe(const uint8_t* b) {
    return (b[0] & 0x7Fu) << 21 | (b[1] & 0x7Fu) << 14 | (b[2] & 0x7Fu) << 7 | (b[3] & 0x7Fu);
}

// The ASCII decimal number of a fixed-size text field (not necessarily ended by a zero).
double ParseRateText(const uint8_t* bytes) {
    char text[kRateTextSize + 1] = {};
    std::memcpy(text, bytes, kRateTextSize);
    return std::strtod(text, nullptr);
}

// The index with the highest count; the lower index on a tie.
template <size_t N>
int32_t Majority(const std::array<int32_t, N>& counts) {
    return static_cast<int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

bool SeekTo(std::FILE* file, uint32_t position) { return Velmar::SeekFileTo(file, position); }

bool Read4(std::FILE* file, uint8_t bytes[4]) { return std::fread(bytes, 1, 4, file) == 4; }

uint32_t HeaderWord(const uint8_t bytes[4]) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The bytes after the header of the frame of a valid header word, and its bit rate.
int32_t FrameLength(uint32_t word, int32_t* bitRate = nullptr) {
    return GetMpegFrameLength(static_cast<int32_t>((word >> 19) & 1), 4 - static_cast<int32_t>((word >> 17) & 3),
                              static_cast<int32_t>((word >> 12) & 15), static_cast<int32_t>((word >> 10) & 3),
                              static_cast<int32_t>((word >> 9) & 1), bitRate);
}

// What every frame of one stream shares: version, layer and sampling frequency, and whether it is
// single channel (stereo and joint stereo frames alternate in one stream).
uint32_t StreamFields(uint32_t word) { return (word & 0x001E0C00u) | (((word >> 6) & 3) == 3 ? 1u : 0u); }

// Whether the valid header `word` at `at` starts CMp3Info::kSequenceFrames frames, each right after
// the one before, that agree in their stream fields and lie whole inside the file. The file's
// position is left anywhere.
bool StartsFrameSequence(std::FILE* file, MpegHeaderValidator& validator, uint32_t at, uint32_t word,
                         uint32_t fileSize) {
    const uint32_t fields = StreamFields(word);
    uint64_t end = at;
    for (int32_t n = 1;; ++n) {
        const int32_t length = FrameLength(word);
        if (length < 0) return false;
        end += 4 + static_cast<uint64_t>(length);
        if (end > fileSize) return false;
        if (n == CMp3Info::kSequenceFrames) return true;
        uint8_t bytes[4];
        if (!SeekTo(file, static_cast<uint32_t>(end)) || !Read4(file, bytes) || !validator.CheckMpegHeader(bytes))
            return false;
        word = HeaderWord(bytes);
        if (StreamFields(word) != fields) return false;
    }
}

// The offset of the first byte 0xFF (the only byte a header starts with) from `from` on, looking at
// no more than `limit` bytes: `from` + `limit`, or the file's end, when there is none. Bytes are read
// a block at a time; the file's position is left anywhere.
uint32_t NextSyncByte(std::FILE* file, uint32_t from, uint32_t limit, uint32_t fileSize) {
    const uint64_t end = from + uint64_t{std::min(limit, fileSize > from ? fileSize - from : 0u)};
    uint64_t at = from;
    if (at >= end || !SeekTo(file, from)) return static_cast<uint32_t>(end);
    uint8_t block[4096];
    while (at < end) {
        const size_t got = std::fread(block, 1, static_cast<size_t>(std::min<uint64_t>(sizeof block, end - at)), file);
        if (got == 0) break;
        if (const void* found = std::memchr(block, 0xFF, got))
            return static_cast<uint32_t>(at + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - block));
        at += got;
    }
    return static_cast<uint32_t>(end);
}

uint32_t BigEndian32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// The length in seconds that the stream's first frame (the valid header `word` at `at`) gives before
// the scan has counted the frames: the frame count of the "Xing", "Info" or "VBRI" tag that encoders
// write into that frame (plus that frame itself, which the scan counts too), else the audio's bytes
// up to `audioEnd` at the first frame's bit rate, which a constant bit rate makes exact. 0 when it
// cannot be told. The file's position is left anywhere.
double FirstFrameSeconds(std::FILE* file, uint32_t at, uint32_t word, uint32_t audioEnd) {
    const bool mpeg1 = ((word >> 19) & 1) != 0;
    const int32_t layer = 4 - static_cast<int32_t>((word >> 17) & 3);
    const bool mono = ((word >> 6) & 3) == 3;
    const double rate = kMpegSampleRates[mpeg1 ? 1 : 0][(word >> 10) & 3];
    const int32_t samplesPerFrame = GetMpegSamplesPerFrame(layer, mpeg1);
    int32_t bitRate = 0;
    if (rate <= 1.0 || samplesPerFrame <= 0 || FrameLength(word, &bitRate) <= 0) return 0.0;
    // The tag follows the header and the layer III side information.
    const uint32_t sideInfo = mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u);
    uint8_t tag[18] = {};
    uint32_t frames = 0;
    if (SeekTo(file, at + 4 + sideInfo) && std::fread(tag, 1, 12, file) == 12 &&
        (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0) && (tag[7] & 1) != 0)
        frames = BigEndian32(tag + 8);
    if (frames == 0 && SeekTo(file, at + 4 + 32) && std::fread(tag, 1, 18, file) == 18 && std::memcmp(tag, "VBRI", 4) == 0)
        frames = BigEndian32(tag + 14);
    if (frames > 0) return (static_cast<double>(frames) + 1.0) * samplesPerFrame / rate;
    return audioEnd > at && bitRate > 0 ? static_cast<double>(audioEnd - at) * 8.0 / bitRate : 0.0;
}

uint32_t MeasureFile(std::FILE* file) {
    const long at = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return size > 0 ? static_cast<uint32_t>(std::min<long>(size, UINT32_MAX)) : 0;
}

}  // namespace

CMp3Info::CMp3Info(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindMp3;
    mKeepsFrameIndex = true;
}

CMp3Info::~CMp3Info() {
    CloseTagFile();
    CloseScanFile();
    CLockGuard guard(gLockSlotLock);
    for (CReferenceLock*& slot : mLockSlots) {
        // A slot still made here belongs to a holder that did not let go; the song ends anyway.
        if (slot) delete slot;
        slot = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------
// Locks

void CMp3Info::LockOnDemand(LockSlot slot) {
    CReferenceLock* lock;
    {
        CLockGuard guard(gLockSlotLock);
        CReferenceLock*& held = mLockSlots[slot];
        if (!held) held = new CReferenceLock();
        held->AddRef();
        lock = held;
    }
    lock->Lock();
}

bool CMp3Info::TryLockOnDemand(LockSlot slot) {
    CLockGuard guard(gLockSlotLock);
    CReferenceLock*& held = mLockSlots[slot];
    if (!held) held = new CReferenceLock();
    held->AddRef();
    if (held->TryLock()) return true;
    if (held->GetReferenceCount() == 1) {
        CReferenceLock* lock = held;
        held = nullptr;
        lock->Release();
    } else {
        held->Release();
    }
    return false;
}

void CMp3Info::UnlockOnDemand(LockSlot slot) {
    CLockGuard guard(gLockSlotLock);
    CReferenceLock*& held = mLockSlots[slot];
    if (!held) return;
    held->Unlock();
    if (held->GetReferenceCount() == 1) {
        CReferenceLock* lock = held;
        held = nullptr;
        lock->Release();
    } else {
        held->Release();
    }
}

// ---------------------------------------------------------------------------------------------------
// Files and tags

std::FILE* CMp3Info::OpenTagFile() {
    if (!mTagFile) {
        mTagFile = OpenSongFile();
        if (mTagFile) ++mOpenFileCount;
    }
    return mTagFile;
}

void CMp3Info::CloseTagFile() {
    if (!mTagFile) return;
    std::fclose(mTagFile);
    mTagFile = nullptr;
    LowerOpenCount();
}

void CMp3Info::CloseScanFile() {
    if (!mScanFile) return;
    std::fclose(mScanFile);
    mScanFile = nullptr;
    LowerOpenCount();
}

void CMp3Info::CloseFile() {
    LockOnDemand(kTagFileLock);
    CloseTagFile();
    UnlockOnDemand(kTagFileLock);
    LockOnDemand(kScanLock);
    CloseScanFile();
    UnlockOnDemand(kScanLock);
}

void CMp3Info::ReadInfo() {
    CLockGuard info(InfoLock());
    UpdateMissingFlag();
    RemoveStaleRewrites();
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    // The tags and the stream's search read one open of the file, and the stream's frames decode
    // from it: opening by path costs a bulk read of many small files more than reading them does.
    LockOnDemand(kTagFileLock);
    FirstRun run;
    int stream = -1;
    if (std::FILE* file = OpenTagFile()) {
        ReadTagsFrom(file);
        run = FindFirstRun(file);
        // The decoder's own descriptor of the open file, which outlives the tag file's close (it
        // reads by offset, so the two never share a position).
        if (run.found) stream = ::dup(::fileno(file));
        CloseTagFile();
    }
    UnlockOnDemand(kTagFileLock);
    // Missing, refused or unreadable when not opened: the open has said why.
    if (run.opened) CheckFirstRun(run, stream);
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

bool CMp3Info::ReadTags() {
    LockOnDemand(kTagFileLock);
    bool found = false;
    if (std::FILE* file = OpenTagFile()) {
        found = ReadTagsFrom(file);
        CloseTagFile();
    }
    UnlockOnDemand(kTagFileLock);
    return found;
}

bool CMp3Info::ReadTagsFrom(std::FILE* file) {
    bool found = false;
    if (std::fseek(file, -128, SEEK_END) == 0) found = ReadID3v1Tag(Scan().id3, file, this);
    uint32_t consumed = 0;
    if (SeekTo(file, 0) && ReadID3v2Tag(Scan().id3, file, this, consumed)) found = true;
    return found;
}

bool CMp3Info::ReadPicture() {
    CSongInfo::ReadPicture();
    if (!TryLockOnDemand(kTagFileLock)) return false;
    std::FILE* file = OpenTagFile();
    if (file && SeekTo(file, 0)) {
        uint32_t offset = 0;
        ReadID3v2Picture(Scan().id3, file, this, offset);
    }
    const bool opened = file != nullptr;
    CloseTagFile();
    UnlockOnDemand(kTagFileLock);
    return opened;
}

void CMp3Info::ReadOverview() {
    LockOnDemand(kTagFileLock);
    if (std::FILE* file = OpenTagFile()) {
        uint32_t offset = 0;
        if (SeekTo(file, 0)) ReadID3v2Overview(Scan().id3, file, this, offset);
        CloseTagFile();
    }
    UnlockOnDemand(kTagFileLock);
}

bool CMp3Info::HasPlayableStream() const {
    return mStreamFound.load(std::memory_order_acquire) || CSongInfo::HasPlayableStream();
}

bool CMp3Info::CheckStream() {
    LockOnDemand(kTagFileLock);
    std::FILE* file = OpenTagFile();
    if (!file) {
        // Missing, refused or unreadable: the open has said why.
        UnlockOnDemand(kTagFileLock);
        return false;
    }
    const FirstRun run = FindFirstRun(file);
    CloseTagFile();
    UnlockOnDemand(kTagFileLock);
    return CheckFirstRun(run, -1);
}

CMp3Info::FirstRun CMp3Info::FindFirstRun(std::FILE* file) {
    ScanState& scan = Scan();
    const uint32_t fileSize = MeasureFile(file);
    uint32_t at = SeekTo(file, 0) ? SkipID3v2Tag(scan.id3, file) : fileSize;
    uint32_t word = 0;
    bool found = false;
    // The scan's search: from the audio's start, over at most kMaxBytesWithoutFrames bytes.
    const uint32_t end = at + std::min(kMaxBytesWithoutFrames, fileSize > at ? fileSize - at : 0u);
    for (at = NextSyncByte(file, at, end - at, fileSize); at < end; at = NextSyncByte(file, at + 1, end - at - 1, fileSize)) {
        uint8_t bytes[4];
        if (!SeekTo(file, at) || !Read4(file, bytes)) break;
        if (!scan.validator.CheckMpegHeader(bytes)) continue;
        word = HeaderWord(bytes);
        if (StartsFrameSequence(file, scan.validator, at, word, fileSize)) {
            found = true;
            break;
        }
    }
    // Until the frame scan (which runs once the song is played or analysed) gives the exact length,
    // the list shows the one the first frame tells, unless a stored frame index has told it already.
    CSongFrameIndex* index = found ? HoldFrameIndex() : nullptr;
    if (found && !(index && index->IsBuilt())) {
        uint8_t last[3] = {};
        const bool id3v1 = fileSize >= 128 && SeekTo(file, fileSize - 128) && std::fread(last, 1, 3, file) == 3 &&
                           std::memcmp(last, "TAG", 3) == 0;
        const double seconds = FirstFrameSeconds(file, at, word, id3v1 ? fileSize - 128 : fileSize);
        if (seconds > 0.0) SetLengthText(FormatLengthText(seconds));
    }
    if (index) index->Release();
    return {true, found, at, word};
}

bool CMp3Info::CheckFirstRun(const FirstRun& run, int stream) {
    if (!run.found) {
        if (stream >= 0) ::close(stream);
        SetCorrupt(true, kNoValidFramesText);
        return false;
    }
    // The run's frames must also decode: at least one of them whole (the first may be an
    // information frame, or point back to data before a cut), and none with data no stream holds.
    const uint32_t at = run.at;
    const uint32_t word = run.word;
    const int32_t layer = 4 - static_cast<int32_t>((word >> 17) & 3);
    const bool mpeg1 = ((word >> 19) & 1) != 0;
    const int32_t samplesPerFrame = GetMpegSamplesPerFrame(layer, mpeg1);
    const int32_t channelMode = static_cast<int32_t>((word >> 6) & 3);
    const auto rateIndex = static_cast<int32_t>((word >> 10) & 3);
    MpegStreamDecoder decoder;
    bool decoded = false;
    bool bad = false;
    // By path when the caller has no descriptor of the file open.
    const bool opened = stream < 0 ? decoder.Open(GetPath(), layer, samplesPerFrame, channelMode, mpeg1, rateIndex, nullptr)
                                   : decoder.Open(stream, layer, samplesPerFrame, channelMode, mpeg1, rateIndex, nullptr);
    if (opened && decoder.Seek(at, 0)) {
        std::vector<float> left(static_cast<size_t>(samplesPerFrame)), right(static_cast<size_t>(samplesPerFrame));
        for (int32_t n = 0; n < kSequenceFrames && !decoder.IsInErrorState(); ++n) {
            decoder.DecodeFrame(left.data(), right.data());
            decoded = decoded || decoder.WasLastFrameDecoded();
        }
        bad = decoder.HasDataError();
    }
    if (!decoded || bad) {
        SetCorrupt(true, CMp3BufferReader::kNotPlayableText);
        return false;
    }
    mStreamFound.store(true, std::memory_order_release);
    return true;
}

CBufferReader* CMp3Info::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    return new CMp3BufferReader(this, buffer, raisePriority);
}

int32_t CMp3Info::GetSamplesPerFrame() const {
    if (mLayer == 1) return 384;
    if (mLayer == 2) return 1152;
    return mMpeg1 ? 1152 : 576;
}

// ---------------------------------------------------------------------------------------------------
// Scan

void CMp3Info::ScanFrames(int32_t count) {
    ScanState& scan = Scan();
    LockOnDemand(kScanLock);
    uint8_t bytes[4] = {};
    bool have = false;
    if (!mScanFile) {
        platform::OpenFailure failure = platform::OpenFailure::None;
        mScanFile = OpenSongFile(&failure);
        if (!mScanFile) {
            // A missing file may come back (its drive mounted again) and is tried again later; a
            // file that is refused or cannot be read ends the scan with nothing found.
            if (failure != platform::OpenFailure::Missing) {
                BeginScan(0, 0);
                FinishScan();
            }
            UnlockOnDemand(kScanLock);
            return;
        }
        ++mOpenFileCount;
        const uint32_t audioStart = SkipID3v2Tag(scan.id3, mScanFile);
        BeginScan(audioStart, MeasureFile(mScanFile));
    }
    // The four bytes ahead live only inside a step: read them again where the last step stopped.
    have = scan.scanOffset < scan.fileSize && SeekTo(mScanFile, scan.scanOffset) && Read4(mScanFile, bytes);

    bool atEnd = !have;
    int32_t counted = 0;
    // Bytes passed over in search of a header: a step ends after kScanStepBytes of them, so that a
    // long stretch without frames never holds the reader's thread for long.
    uint32_t searched = 0;
    while (have && counted < count && searched < kScanStepBytes) {
        const uint32_t word = HeaderWord(bytes);
        bool frame = scan.validator.CheckMpegHeader(bytes);
        if (frame && !scan.inSequence) {
            // A header that does not follow a frame of a run must start a run; within one, a
            // frame counts wherever the one before ends (a stray frame of another layer too).
            frame = StartsFrameSequence(mScanFile, scan.validator, scan.scanOffset, word, scan.fileSize);
            if (frame) {
                scan.inSequence = true;
            } else if (!SeekTo(mScanFile, scan.scanOffset + 4)) {
                atEnd = true;
                break;
            }
        }
        if (frame) {
            const int32_t versionBit = (word >> 19) & 1;
            const int32_t layer = 4 - static_cast<int32_t>((word >> 17) & 3);
            const int32_t sampleRateIndex = (word >> 10) & 3;
            const int32_t channelMode = (word >> 6) & 3;
            int32_t bitRate = 0;
            const int32_t length = FrameLength(word, &bitRate);
            // A frame must fit whole, header and body, or the decoder cannot read it.
            if (static_cast<uint64_t>(scan.scanOffset) + 4 + static_cast<uint64_t>(std::max(length, 0)) > scan.fileSize ||
                length < 0) {
                std::fseek(mScanFile, 0, SEEK_END);
                atEnd = true;
                break;
            }
            ++scan.framesPerLayer[static_cast<size_t>(layer - 1)];
            ++scan.framesPerSampleRate[static_cast<size_t>(sampleRateIndex)];
            ++scan.framesPerVersion[static_cast<size_t>(versionBit)];
            if (channelMode == 3)
                ++scan.monoFrames;
            else
                ++scan.otherFrames;
            ++scan.framesPerChannelMode[static_cast<size_t>(channelMode)];
            scan.bitRateSum += bitRate;
            const uint32_t position = scan.scanOffset + 4;
            if (scan.havePreviousFrame && position > scan.previousFramePosition + scan.previousFrameLength + 4)
                SetCorrupt(true, kInvalidAudioDataText);
            scan.havePreviousFrame = true;
            scan.previousFramePosition = position;
            scan.previousFrameLength = static_cast<uint32_t>(length);
            if (scan.offsetChunks.empty() || scan.offsetChunks.back().size() == kOffsetChunkSize) {
                scan.offsetChunks.emplace_back();
                scan.offsetChunks.back().reserve(kOffsetChunkSize);
            }
            scan.offsetChunks.back().push_back(scan.scanOffset);
            ++scan.offsetCount;
            scan.scanOffset += 4 + static_cast<uint32_t>(length);
            have = SeekTo(mScanFile, scan.scanOffset) && Read4(mScanFile, bytes);
            scan.bytesWithoutFrames = 0;
            ++mFramesCounted;
            ++counted;
        } else {
            // Not a frame: slide on to the next byte a header can start with. A run broken here
            // must start again.
            scan.inSequence = false;
            const uint32_t budget = std::min(kScanStepBytes - searched, kMaxBytesWithoutFrames - scan.bytesWithoutFrames);
            const uint32_t next = NextSyncByte(mScanFile, scan.scanOffset + 1, budget, scan.fileSize);
            searched += next - scan.scanOffset;
            scan.bytesWithoutFrames += next - scan.scanOffset;
            scan.scanOffset = next;
            have = static_cast<uint64_t>(scan.scanOffset) + 4 <= scan.fileSize && SeekTo(mScanFile, scan.scanOffset) &&
                   Read4(mScanFile, bytes);
            // The search ends where four bytes no longer fit before the file's end (the window stood
            // whole inside the file before, so the file holds at least four bytes).
            if (!have) scan.scanOffset = scan.fileSize - 3;
            // So far without a frame, the rest of the file is taken for what it is: no audio.
            if (scan.bytesWithoutFrames >= kMaxBytesWithoutFrames) {
                atEnd = true;
                break;
            }
        }
        if (!have) atEnd = true;
    }
    if (atEnd) FinishScan();
    if (scan.fileSize != 0) mScanProgress = static_cast<float>(static_cast<double>(scan.scanOffset) / scan.fileSize);
    UnlockOnDemand(kScanLock);
}

void CMp3Info::BeginScan(uint32_t audioStart, uint32_t fileSize) {
    ScanState& scan = Scan();
    mScanProgress = 0.0f;
    CSongFrameIndex* index = GetFrameIndex();
    index->Clear();
    index->Release();
    scan.fileSize = fileSize;
    scan.scanOffset = audioStart;
    scan.offsetChunks.clear();
    scan.offsetCount = 0;
    mEndOffset = 0;
    mTotalSamples = 0;
    scan.bitRateSum = 0.0;
    mStreamSampleRate = 0.0;
    mWriteAfterScan = false;
    mFramesCounted = 0;
    scan.framesPerVersion.fill(0);
    scan.framesPerSampleRate.fill(0);
    scan.framesPerLayer.fill(0);
    scan.framesPerChannelMode.fill(0);
    scan.monoFrames = scan.otherFrames = 0;
    scan.havePreviousFrame = false;
    scan.previousFramePosition = scan.previousFrameLength = 0;
    scan.inSequence = false;
    scan.bytesWithoutFrames = 0;
}

void CMp3Info::FinishScan() {
    ScanState& scan = Scan();
    if (mFramesCounted == 0) SetCorrupt(true, kNoValidFramesText);
    mSampleRateIndex = Majority(scan.framesPerSampleRate);
    mChannelMode = Majority(scan.framesPerChannelMode);
    mMpeg1 = scan.framesPerVersion[1] > scan.framesPerVersion[0];
    mStereo = scan.otherFrames > scan.monoFrames;
    mBitRate = scan.bitRateSum / static_cast<double>(scan.offsetCount ? scan.offsetCount : 1);
    // A stream without a frame has no rate.
    mStreamSampleRate = mFramesCounted > 0 ? kMpegSampleRates[mMpeg1 ? 1 : 0][mSampleRateIndex] : 0.0;
    mEndOffset = scan.scanOffset;
    CloseScanFile();

    std::vector<uint32_t> offsets;
    offsets.reserve(scan.offsetCount);
    for (const auto& chunk : scan.offsetChunks) offsets.insert(offsets.end(), chunk.begin(), chunk.end());
    scan.offsetChunks.clear();
    CSongFrameIndex* index = GetFrameIndex();
    index->SetOffsets(std::move(offsets), 0);
    index->Release();

    // An index without a frame is not worth storing (nor is a file that was refused written to).
    mWriteAfterScan = mQueueIndexWrite && mFramesCounted > 0;
    const int32_t layer1 = scan.framesPerLayer[0];
    const int32_t layer2 = scan.framesPerLayer[1];
    const int32_t layer3 = scan.framesPerLayer[2];
    if (layer1 > layer2)
        mLayer = layer3 < layer1 ? 1 : 3;
    else
        mLayer = layer3 < layer2 ? 2 : 3;
    mTotalSamples = static_cast<uint32_t>(GetSamplesPerFrame()) * static_cast<uint32_t>(scan.offsetCount);
    scan.offsetCount = 0;
    if ((layer1 > 0) + (layer2 > 0) + (layer3 > 0) > 1) SetCorrupt(true, kMultipleLayersText);
}

void CMp3Info::PublishRateAndLengthTexts() {
    SetBitrateText(FormatNumberText("%.1fkbps", mBitRate / 1000.0));
    SetSampleRateText(FormatNumberText("%.1fk", mStreamSampleRate / 1000.0));
    SetLengthText(FormatLengthText(mStreamSampleRate != 0.0 ? mTotalSamples / mStreamSampleRate : 0.0));
}

void CMp3Info::Run() {
    CSongFrameIndex* index = GetFrameIndex();
    if (!index->IsBuilt()) {
        ScanFrames(mBeingRead ? kScanStepFrames : kIdleScanStepFrames);
        index->Release();
        return;
    }

    SetSizeText(FormatNumberText("%03.1fMB", mEndOffset / 1048576.0));
    const int32_t byteSize = static_cast<int32_t>(mEndOffset);
    SetFieldData(kFieldByteSize, &byteSize, true);
    mLengthFrames = mTotalSamples;
    mSampleRate = mStreamSampleRate;
    PublishRateAndLengthTexts();
    mStreamReady.store(true, std::memory_order_release);
    mScanProgress = 1.0f;
    if (mWriteAfterScan) {
        if (mQueueIndexWrite && gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, this);
        mWriteAfterScan = false;
    }
    mRescanRequested = false;
    index->Release();
}

void CMp3Info::RestartScan() {
    mRescanRequested = true;
    CSongFrameIndex* index = GetFrameIndex();
    index->Clear();
    index->Release();
    mStreamReady.store(false, std::memory_order_release);
    PostBusReference(kSignalBufferReader, this, reinterpret_cast<intptr_t>(this));
    Activate();
    ++mUseCount;
}

// ---------------------------------------------------------------------------------------------------
// Stored index

bool CMp3Info::FindFirstFrame(std::FILE* file, CSongFrameIndex* index, uint32_t& size) {
    ScanState& scan = Scan();
    if (!file || !index) return false;
    uint32_t position;
    if (std::ftell(file) == 0) {
        position = SkipID3v2Tag(scan.id3, file);
        mScanProgress = 0.0f;
        size = MeasureFile(file);
    } else {
        // The last call stopped with the four bytes of the next position read but not tested.
        std::fseek(file, -3, SEEK_CUR);
        position = static_cast<uint32_t>(std::max<long>(std::ftell(file), 0));
    }
    for (int32_t tried = 0;;) {
        uint8_t bytes[4];
        if (!Read4(file, bytes) || position >= size) break;
        if (scan.validator.CheckMpegHeader(bytes)) {
            // Stored frames that would lie beyond the end of the file leave the index unused: the
            // stream is scanned instead.
            if (scan.storedOffsets.empty() || static_cast<uint64_t>(position) + scan.storedOffsets.back() < size)
                index->SetOffsets(std::move(scan.storedOffsets), position);
            scan.storedOffsets.clear();
            mScanProgress = 1.0f;
            return false;
        }
        ++position;
        if (++tried == kFirstFramePositions) {
            mScanProgress = static_cast<float>(std::fmod(mScanProgress - 0.00128 + 1.0, 1.0));
            return true;
        }
        std::fseek(file, -3, SEEK_CUR);
    }
    mScanProgress = 1.0f;
    return false;
}

bool CMp3Info::ReadOffsetsPayload(std::FILE* file, uint32_t length) {
    uint8_t head[kPayloadFixedSize];
    if (!file || length < kPayloadFixedSize || std::fread(head, 1, kPayloadFixedSize, file) != kPayloadFixedSize)
        return false;
    const uint32_t frames = Syncsafe(head + 2 * kRateTextSize + 4);
    // Two bytes per frame must fit the payload before any memory is given to them.
    if (frames > (length - kPayloadFixedSize) / 2) return false;
    std::vector<uint32_t> offsets;
    offsets.reserve(frames);
    uint32_t sum = 0;
    uint8_t pairs[2 * 1024];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, 1024);
        if (std::fread(pairs, 1, 2 * n, file) != 2 * n) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t delta = (pairs[2 * i] & 0x7Fu) << 7 | (pairs[2 * i + 1] & 0x7Fu);
            // No frame is shorter than the smallest a header can give: frames stored closer than
            // that would count the same bytes twice.
            if (done + i > 0 && delta < kSmallestFrameBytes) return false;
            sum += delta;
            offsets.push_back(sum);
        }
        done += n;
    }
    uint8_t stream[kStreamBytes] = {};
    const uint32_t remaining = length - kPayloadFixedSize - 2 * frames;
    const size_t streamBytes =
        remaining >= 4 ? std::fread(stream, 1, std::min<uint32_t>(remaining, kStreamBytes), file) : 0;
    // The decoder knows sampling-frequency indexes 0 to 2 only.
    if (streamBytes >= 2 && stream[1] > 2) return false;
    // The rate text is the song's rate: one that no reader takes is never published.
    const double sampleRate = ParseRateText(head + kRateTextSize);
    if (CheckStreamProperties(sampleRate, 1)) return false;

    if (streamBytes >= 4) {
        if (stream[0] >= 1 && stream[0] <= 3) mLayer = stream[0];
        if (stream[1] >= 1) mSampleRateIndex = stream[1];
        if (stream[2] == 1) mMpeg1 = true;
        mStereo = stream[3] != 0;
        if (streamBytes >= 5 && stream[4] >= 1 && stream[4] <= 3) mChannelMode = stream[4];
    }
    {
        CSongFrameIndex* index = GetFrameIndex();
        index->Clear();
        index->Release();
    }
    Scan().storedOffsets = std::move(offsets);
    mTotalSamples = static_cast<uint32_t>(GetSamplesPerFrame()) * frames;
    mBitRate = ParseRateText(head);
    mStreamSampleRate = sampleRate;
    mSampleRate = mStreamSampleRate;
    mEndOffset = Syncsafe(head + 2 * kRateTextSize);
    mLengthFrames = mTotalSamples;
    PublishRateAndLengthTexts();
    return true;
}

std::vector<uint8_t> CMp3Info::BuildOffsetsPayload(CSongFrameIndex& index, int64_t audioShift) {
    std::vector<uint8_t> payload;
    CLockGuard guard(index.GetLock());
    const uint32_t frames = index.IsBuilt() ? index.GetCount() : 0;
    const int64_t end = static_cast<int64_t>(mEndOffset) + audioShift;
    if (frames == 0 || end <= 0 || end >= (int64_t{1} << 28)) return payload;
    payload.resize(kPayloadFixedSize + 2 * size_t{frames} + kStreamBytes, 0);
    char text[kRateTextSize + 8];
    std::snprintf(text, sizeof text, "%019f", mBitRate);
    std::memcpy(payload.data(), text, kRateTextSize - 1);
    std::snprintf(text, sizeof text, "%019f", mStreamSampleRate);
    std::memcpy(payload.data() + kRateTextSize, text, kRateTextSize - 1);
    WriteSyncsafe32(payload.data() + 2 * kRateTextSize, static_cast<uint32_t>(end));
    WriteSyncsafe32(payload.data() + 2 * kRateTextSize + 4, frames);
    uint32_t previous = index.GetFrameOffset(0);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t offset = index.GetFrameOffset(i);
        const uint32_t delta = offset - previous;
        if (offset < previous || delta > 0x3FFF) return {};
        payload[kPayloadFixedSize + 2 * size_t{i}] = static_cast<uint8_t>(delta >> 7);
        payload[kPayloadFixedSize + 2 * size_t{i} + 1] = static_cast<uint8_t>(delta & 0x7F);
        previous = offset;
    }
    uint8_t* stream = payload.data() + kPayloadFixedSize + 2 * size_t{frames};
    stream[0] = static_cast<uint8_t>(mLayer & 0x7F);
    stream[1] = static_cast<uint8_t>(mSampleRateIndex & 0x7F);
    stream[2] = mMpeg1 ? 1 : 0;
    stream[3] = mStereo ? 1 : 0;
    stream[4] = static_cast<uint8_t>(mChannelMode & 0x7F);
    return payload;
}

bool IsMp3File(const char16_t* path) {
    return path && std::u16string_view(path).size() > 4 && HasExtensionNoCase(path, u".mp3") &&
           IsNonHiddenFileName(path);
}

CTagWriter* CMp3Info::CreateTagWriter() { return new CMp3TagWriter(this, Scan().id3); }
