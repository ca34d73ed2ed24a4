// MpegStreamDecoder: one open MPEG audio stream (MPEG-1 and MPEG-2 at 16 to 48 kHz, layers I, II
// and III) decoded frame by frame into planar 32-bit float samples, full scale +-1.0. It serves the
// MP3 buffer reader, which opens one decoder per stream, seeks it through the song's frame index and
// asks for one frame at a time:
//
//     MpegStreamDecoder decoder;
//     decoder.Open(path, layer, samplesPerFrame, channelMode, mpeg1, sampleRateIndex, song);
//     decoder.Seek(index->GetFrameOffset(n), n);       // when not reading on
//     int32_t written = decoder.DecodeFrame(left, right);  // samples over both channels
//     ...                                              // 0 once IsInErrorState()
//     decoder.Close();
//
// The arrays take samples-per-frame floats each; a mono stream writes only the left one. Problems of
// the data go to the song as its corrupt flag and first reason text; a frame that cannot be decoded
// is delivered as silence of the full frame length, so that positions stay aligned. The header and
// data of the next frame are always read ahead at the end of a decode.
//
// Open takes a reference on the song and raises its open-file count; Close leaves both to the owner,
// which lowers the count and drops the reference when it lets the stream go (the reader does so in
// its destructor and after a lost synchronisation). The song may be null (no texts are reported).
//
// One thread at a time (the reader's worker thread). Nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CSongInfo;
class Ibitstream;
class Layer3FrameDecoder;
class MpegFrameCrc;
class MpegFrameHeader;
class PolyphaseSynthesis;
class Subband;
class SubbandLayer1;
class SubbandLayer1Stereo;
class SubbandLayer1IntensityStereo;
class SubbandLayer2;
class SubbandLayer2Stereo;
class SubbandLayer2IntensityStereo;

inline constexpr const char16_t* kMpegTextInvalidFrames = u"Corrupt file: This mp3 contains invalid frames";
inline constexpr const char16_t* kMpegTextCorruptFrames =
    u"Corrupt file: This file contains corrupt frames that may result in audible glitches";
inline constexpr const char16_t* kMpegTextCorruptData = u"Corrupt file: This mp3 contains frames with corrupt data";

class MpegStreamDecoder {
public:
    MpegStreamDecoder();
    ~MpegStreamDecoder();
    MpegStreamDecoder(const MpegStreamDecoder&) = delete;
    MpegStreamDecoder& operator=(const MpegStreamDecoder&) = delete;

    // Opens the file and reads its first frame: from the song's frame index's first offset when the
    // index is complete and not empty, else from the start of the audio (past an ID3v2 tag).
    // `layer` 1-3 and `samplesPerFrame` must agree (384, 1152, or 1152 / 576 for layer III by the
    // MPEG-1 flag); `channelMode` 3 makes the stream mono. A sampling-frequency index outside 0-2
    // is taken from the first frame. False when the file is missing, the values disagree or no
    // valid first header is found (the stream is then closed and the song left as it was).
    bool Open(const std::u16string& path, int32_t layer, int32_t samplesPerFrame, int32_t channelMode, bool mpeg1,
              int32_t sampleRateIndex, CSongInfo* song);
    // The same over a descriptor of the file already open, which the decoder takes over (closed with
    // the stream, or at once when the open fails).
    bool Open(int fd, int32_t layer, int32_t samplesPerFrame, int32_t channelMode, bool mpeg1, int32_t sampleRateIndex,
              CSongInfo* song);
    void Close();
    bool IsOpen() const { return mStream != nullptr; }

    // Reads the frame at the byte offset as frame number `frame`; the layer III reservoir and the
    // transform overlap are emptied and the synthesis filters reset. True (and the error state
    // cleared) when a frame was found there or after it.
    bool Seek(uint32_t offset, int32_t frame);

    // Decodes the current frame and reads the next one's header: the samples written over both
    // channels (samples per frame x channels; a bad frame is written as silence), or 0 in the error
    // state.
    int32_t DecodeFrame(float* left, float* right);

    // Set when reading the next frame's header failed (end of stream or no further valid frame).
    bool IsInErrorState() const { return mErrorState; }
    // Whether the last DecodeFrame decoded its frame whole (not an information frame, a frame whose
    // data was missing or failed its check, delivered as silence).
    bool WasLastFrameDecoded() const { return mLastFrameDecoded; }
    // Whether a frame since the open held data no stream holds (a value that is not a number, more
    // spectral values than a granule has).
    bool HasDataError() const;
    // Set by the reader around the decodes of an analysis pass.
    void SetAnalysis(bool analysis) { mAnalysis = analysis; }
    int32_t GetFailedFrames() const { return mFailedFrames; }

    // The byte position of the header the stream has just read (0 when there is no stream).
    uint32_t GetHeaderPosition() const;
    // The stream's current frame number (-1 when there is no stream).
    int32_t GetFrameNumber() const;
    int32_t GetSamplesPerFrame() const { return mSamplesPerFrame; }
    bool IsMono() const { return mMono; }
    CSongInfo* GetSong() const { return mSong; }
    Ibitstream* GetStream() const { return mStream.get(); }

private:
    struct SubbandPool;

    bool OpenStream(std::unique_ptr<Ibitstream> stream, int32_t layer, int32_t samplesPerFrame, int32_t channelMode,
                    bool mpeg1, int32_t sampleRateIndex, CSongInfo* song);
    int32_t DecodeLayer12(float* left, float* right);
    void ReportCorrupt(const char16_t* text);

    bool mOwnsStream = false;
    MpegFrameCrc* mCrc = nullptr;
    std::unique_ptr<PolyphaseSynthesis> mFilters[2];
    std::unique_ptr<Layer3FrameDecoder> mLayer3;
    std::unique_ptr<SubbandPool> mSubbands;
    int32_t mChannelMode = 0;
    int32_t mLayer = 0;
    int32_t mSamplesPerFrame = 0;
    std::unique_ptr<Ibitstream> mStream;
    std::unique_ptr<MpegFrameHeader> mHeader;
    bool mMono = false;
    bool mErrorState = false;
    bool mLastFrameDecoded = false;
    CSongInfo* mSong = nullptr;
    int32_t mFailedFrames = 0;
    bool mAnalysis = false;
};
