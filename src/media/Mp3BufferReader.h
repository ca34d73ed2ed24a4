// CMp3BufferReader: the buffer reader of MP3 songs, in planar mode. On its thread it first makes the
// song's frame index usable (the stored index of the file's tag, else a scan of the stream by the
// song's own steps), then opens the MPEG decoder and answers requests for frames: it seeks through
// the frame index to the frame holding the first wanted sample, decodes whole frames, hands out
// exactly the samples asked for and keeps the rest of the last frame for the next request. Before
// each frame the decoder is put where the index has that frame, so that bytes between two runs of
// frames (which the scan leaves out) are never decoded. On every request it checks that the decoder
// stands where the index says; when it cannot be put there, it lets the stream go and has the song
// scanned again.
//
// Threads: the reader's worker thread (or an analyser driving it). The frame index is read under
// its own lock with a reference held; the stored-index attempt only tries the song's tag-file lock.
#pragma once

#include "media/BufferReader.h"
#include "media/mpeg/MpegStreamDecoder.h"

#include <array>
#include <cstdint>
#include <memory>

class CMp3Info;

class CMp3BufferReader : public CBufferReader {
public:
    // The most samples per frame and channel (layers II and III of MPEG-1).
    static constexpr int32_t kMaxFrameSamples = 1152;
    static constexpr const char16_t* kNotPlayableText = u"Corrupt file: This mp3 is completely invalid and is not playable";
    static constexpr const char16_t* kLostSyncText =
        u"Corrupt file: This mp3 lost synchronization between the frame index and the frames";

    CMp3BufferReader(CMp3Info* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    // Lets the decoder's stream go (open-file count and reference on the song) when it is open.
    ~CMp3BufferReader() override;

    // The stored frame index, when the song has none yet; otherwise the song is scanned.
    void OnThreadStart() override;
    // Opens the decoder once the song is ready and sizes the scratch buffer.
    bool PrepareScratch() override;
    // `count` samples from song sample `first`; count zeros while the song or stream is not
    // ready, 0 when the decoder lost the frame index.
    int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count) override;

    bool IsStreamValid() const { return mStreamValid; }
    const MpegStreamDecoder& GetDecoder() const { return *mDecoder; }
    // How many seeks the reader has made (a request that follows the last one needs none).
    int32_t GetSeekCount() const { return mSeekCount; }

private:
    CMp3Info* Mp3() const;
    // Whether the reader's thread is ending; a reader used without a thread (an analyser) never is.
    bool IsStopping() const { return HasThread() && IsStopped(); }
    // One frame into the arrays: decoded, or silence of a whole frame when it cannot be.
    void DecodeOneFrame(float* left, float* right);
    // False (and the stream let go, the song rescanned) when the decoder left the frame index.
    bool CheckSynchronisation();
    // Puts the decoder at the indexed offset of `frame` when it stands elsewhere (or stopped); false
    // when no header is at that offset. A frame beyond the index needs nothing.
    bool FollowIndex(int64_t frame);
    void CloseStream();

    std::unique_ptr<MpegStreamDecoder> mDecoder;
    bool mStreamValid = false;
    int32_t mNextPosition = 0;
    std::array<float, kMaxFrameSamples> mLeftoverLeft{};
    std::array<float, kMaxFrameSamples> mLeftoverRight{};
    int32_t mLeftoverCount = 0;
    int32_t mLeftoverPosition = 0;
    int32_t mSeekCount = 0;
};
