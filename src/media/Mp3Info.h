// CMp3Info: the track object of MPEG audio files (layers I to III, MPEG-1 and MPEG-2). Before a
// sample is decoded it establishes the stream properties (layer, version, sampling rate, channel
// mode, average bit rate, length) and the frame index, the byte offset of every frame, which the
// MP3 buffer reader seeks by. Two roads lead there:
// - the stored index of the file's own ID3v2 tag, parsed by ReadOffsetsPayload; then only the first
//   frame is searched for (FindFirstFrame);
// - a scan of the whole stream, a few hundred frames per step (ScanFrames), run by a buffer reader's
//   thread through Run while the song is not ready. The properties are decided by majority over the
//   frames counted; afterwards, when it found frames, the song is queued for a tag write so that the
//   next load finds the stored index. A step passes over at most kScanStepBytes without a frame;
//   a file that is refused or cannot be read ends the scan at once, with nothing found.
// Bytes are taken for a stream only where kSequenceFrames frames follow one another and agree in
// version, layer, sampling rate and channels: a header that happens to appear in other bytes (a
// picture, text, noise named .mp3) starts no stream. The frames of a run count from its first, and
// every frame that follows one of them where it ends; after bytes that are no frame a new run must
// start again.
// A scan gives up after kMaxBytesWithoutFrames bytes without such a run: the rest of the file holds
// nothing the song plays. ReadInfo looks for the first run as the scan will, and decodes its frames;
// a file without one is corrupt before anything is loaded.
// Problems found on the way stay with the song as its corrupt flag and first reason text.
//
// Threads: the tag file is guarded by the tag-file lock, the scan file and scan state by the scan
// lock; the decode-state lock lets one buffer reader at a time run the scan steps. The three locks
// are reference-counted lock objects made on first use (LockOnDemand and friends). The frame index
// has its own lock. Scan steps and the stored-index road run on buffer reader threads.
#pragma once

#include "core/MadeOnce.h"
#include "media/SongInfo.h"
#include "media/mpeg/MpegHeaderCheck.h"
#include "metadata/ID3Tag.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

class CReferenceLock;

class CMp3Info : public CSongInfo {
public:
    static constexpr const char16_t* kInvalidAudioDataText = u"Corrupt file: This file contains invalid audio data";
    static constexpr const char16_t* kNoValidFramesText = u"Corrupt file: This mp3 contains no valid frames";
    static constexpr const char16_t* kMultipleLayersText = u"Unsupported file: This mp3 contains multiple layers";

    // Frames per scan step while a reader holds the song, and while none does.
    static constexpr int32_t kScanStepFrames = 200;
    static constexpr int32_t kIdleScanStepFrames = 20;
    // Bytes without a frame header a scan step passes over at most.
    static constexpr uint32_t kScanStepBytes = 1u << 20;
    // Frames in a row that make a stream.
    static constexpr int32_t kSequenceFrames = 4;
    // Positions FindFirstFrame tries per call.
    static constexpr int32_t kFirstFramePositions = 256;

    enum LockSlot { kTagFileLock = 0, kScanLock = 1, kDecodeStateLock = 2 };

    CMp3Info(uint16_t driveId, std::u16string path, bool stampDateAdded);
    // Closes both files and frees the offsets collected.
    ~CMp3Info() override;

    // Missing flag, write time, the tags (ID3v1 then ID3v2), the search for the stream's first run
    // of frames (CheckStream); the title falls back to the file name.
    void ReadInfo() override;
    // True once CheckStream found a run of frames that decode, or a scan published a rate.
    bool HasPlayableStream() const override;
    // A new CMp3BufferReader.
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    // False: the class opens its files itself.
    bool OpenFile() override { return false; }
    // Closes the tag file and the scan file (each under its lock), lowering the open-file count.
    void CloseFile() override;
    void ReleaseFiles() override { CloseFile(); }
    bool StoresId3Tags() override { return true; }
    // A new CMp3TagWriter over the song's ID3 state.
    CTagWriter* CreateTagWriter() override;
    // Resets the picture fields; false when the tag file is busy (the lock is only tried).
    bool ReadPicture() override;
    void SetQueueIndexWrite(bool queue) override { mQueueIndexWrite = queue; }
    void ReadOverview() override;
    // Forgets the index and has the song scanned again by the reader's thread.
    void RestartScan() override;
    // Without waiting; true when this caller now holds the decode state.
    bool AcquireDecodeState() override { return TryLockOnDemand(kDecodeStateLock); }
    void ReleaseDecodeState() override { UnlockOnDemand(kDecodeStateLock); }
    // One scan step, or the publishing of a finished scan.
    void Run() override;

    // Under the tag-file lock: ID3v1 from the last 128 bytes, then ID3v2 from the start; true when
    // either was found.
    bool ReadTags();
    // One scan step of at most `count` new frames.
    void ScanFrames(int32_t count);
    // Under the tag-file lock: the first run of kSequenceFrames agreeing frames after the ID3v2 tag
    // (searched as the scan searches), and its frames decoded. Without a run the song becomes
    // corrupt with kNoValidFramesText; with a run none of whose frames decodes, with the reader's
    // "not playable" text. True when a run was found that decodes.
    bool CheckStream();
    // The search for the first frame after a stored index was read: from the audio start when the
    // file stands at 0 (`size` then becomes the file size), else from where the last call stopped;
    // at most kFirstFramePositions positions. When found, the stored offsets become the index with
    // the frame's position as base. True: call again.
    bool FindFirstFrame(std::FILE* file, CSongFrameIndex* index, uint32_t& size);
    // Parses a stored frame index of `length` bytes at the file's position. A payload whose frame
    // count does not fit its length, whose sampling-frequency index is outside the rate table, or
    // whose rate text no reader takes (CheckStreamProperties), is refused (false; nothing of the song
    // changes), so that the stream is scanned in full instead.
    bool ReadOffsetsPayload(std::FILE* file, uint32_t length);
    // The stored frame index in the layout ReadOffsetsPayload reads, from a complete index: the rate
    // texts, the audio's end (moved by `audioShift`, the change of the audio's start in the file
    // written), the frame count, the frame-to-frame distances and the stream bytes. Empty when the
    // index is not built, has no frames or holds a distance the layout cannot store.
    std::vector<uint8_t> BuildOffsetsPayload(CSongFrameIndex& index, int64_t audioShift);
    // 384 for layer I, 1152 for layer II and for layer III of MPEG-1, 576 for layer III of MPEG-2.
    int32_t GetSamplesPerFrame() const;

    // The tag file, opened "rb" and counted in the open-file count. The caller holds the tag-file lock.
    std::FILE* OpenTagFile();
    void CloseTagFile();
    CID3Tag& GetId3State() { return Scan().id3; }

    // Lock slots: made when first needed, freed with their last user.
    void LockOnDemand(LockSlot slot);
    bool TryLockOnDemand(LockSlot slot);
    void UnlockOnDemand(LockSlot slot);

    // Scan state and stream properties.
    bool mRescanRequested = false;
    bool mWriteAfterScan = false;
    bool mQueueIndexWrite = true;
    int32_t mFramesCounted = 0;
    bool mMpeg1 = false;
    int32_t mSampleRateIndex = 0;
    int32_t mLayer = 0;
    int32_t mChannelMode = 0;
    uint32_t mTotalSamples = 0;
    uint32_t mEndOffset = 0;
    double mBitRate = 0.0;
    double mStreamSampleRate = 0.0;

private:
    // Under the tag-file lock: ID3v1 then ID3v2 from the open tag file.
    bool ReadTagsFrom(std::FILE* file);
    // Where CheckStream's search ended in the open tag file (`opened` tells that it was searched).
    struct FirstRun {
        bool opened = false;
        bool found = false;
        uint32_t at = 0;
        uint32_t word = 0;
    };
    // Under the tag-file lock: CheckStream's search for the first run, and the length its first frame
    // tells.
    FirstRun FindFirstRun(std::FILE* file);
    // Outside the lock: the verdict on the run found, its frames decoded from `stream` (a descriptor
    // of the file that this takes over) or, when it is negative, from the file opened by path.
    bool CheckFirstRun(const FirstRun& run, int stream);
    // Sets the display texts of the stream properties that both roads publish.
    void PublishRateAndLengthTexts();
    // The start of a scan: nothing counted, the index cleared, the search at `audioStart`.
    void BeginScan(uint32_t audioStart, uint32_t fileSize);
    // The end of a scan: majorities, the index, the texts' values.
    void FinishScan();
    void CloseScanFile();

    std::FILE* mTagFile = nullptr;
    std::FILE* mScanFile = nullptr;
    std::array<CReferenceLock*, 3> mLockSlots{};
    // The ID3 state and what a scan of the file works with: some 500 bytes, which the songs of a
    // loaded library need only once their tags are read or their file is scanned, so they are made
    // then (Scan) and kept until the song dies. The members are guarded as the song's own were (the
    // tag-file and scan locks).
    struct ScanState {
        // Offsets collected by a running scan, in chunks of 4096.
        std::vector<std::vector<uint32_t>> offsetChunks;
        size_t offsetCount = 0;
        // Offsets of a stored index, relative to the first frame, until FindFirstFrame places them.
        std::vector<uint32_t> storedOffsets;
        uint32_t fileSize = 0;
        uint32_t scanOffset = 0;
        double bitRateSum = 0.0;
        CID3Tag id3;
        MpegHeaderValidator validator;
        bool havePreviousFrame = false;
        uint32_t previousFramePosition = 0;
        uint32_t previousFrameLength = 0;
        // The scan stands right after a frame of a run.
        bool inSequence = false;
        // Bytes the scan has passed over since the last frame it counted (or its start).
        uint32_t bytesWithoutFrames = 0;
        // The frames counted by each header property, from which the scan's end takes the majorities.
        std::array<int32_t, 2> framesPerVersion{};
        std::array<int32_t, 4> framesPerSampleRate{};
        std::array<int32_t, 3> framesPerLayer{};
        std::array<int32_t, 4> framesPerChannelMode{};
        int32_t monoFrames = 0;
        int32_t otherFrames = 0;
    };
    // The state, made now when there is none yet; it is published once, so any thread may ask.
    ScanState& Scan() { return mScanState.GetOrMake(); }
    CMadeOnce<ScanState> mScanState;
    std::atomic<bool> mStreamFound{false};
};

// True when the path is longer than four characters, ends in ".mp3" (any case) and is not hidden.
bool IsMp3File(const char16_t* path);
