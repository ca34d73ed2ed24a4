// CAudioCDInfo: one sound track of an audio CD as a song: where the track starts on the disc (an
// absolute address in CD frames of 1/75 second, lead-in included), how long it is, its number among
// the disc's sound tracks. Its path is the drive's device path and "/Track n"; it is never stored
// in a library file and its existence is not checked. Made by the CD task only (media/AudioCD).
//
// CAudioCDBufferReader: the track's buffer reader. It owns its own handle of the drive and reads the
// track's raw sectors into a window of 32768 frames, 55 sectors at a time; frames it cannot read
// (a failed read, a disc taken out) are silence. Its buffer reader thread only.
#pragma once

#include "media/BufferReader.h"
#include "media/SongInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioCdDrive;
}

class CAudioCDInfo : public CSongInfo {
public:
    static constexpr int32_t kSampleFramesPerCdFrame = 588;

    CAudioCDInfo(uint16_t driveId, std::string device, int32_t start, int32_t length, int32_t number);

    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    bool IsFileBased() override { return false; }
    void ReadOverview() override {}

    const std::string& GetDevice() const { return mDevice; }
    int32_t GetStart() const { return mStart; }
    int32_t GetLength() const { return mLength; }
    int32_t GetTrackNumber() const { return mNumber; }

private:
    std::string mDevice;
    int32_t mStart;
    int32_t mLength;
    int32_t mNumber;
};

class CAudioCDBufferReader : public CBufferReader {
public:
    static constexpr int32_t kWindowFrames = 32768;
    static constexpr int32_t kSectorsPerRead = kWindowFrames / CAudioCDInfo::kSampleFramesPerCdFrame;  // 55

    // Opens the track's drive; a reader without one delivers silence.
    CAudioCDBufferReader(CAudioCDInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    ~CAudioCDBufferReader() override;

    // `count` planar frames from track frame `first`, each sample x 2^-15; always count.
    int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count) override;

    // The window in track frames, [first, end).
    int32_t GetWindowFirst() const { return mWindowFirst; }
    int32_t GetWindowEnd() const { return mWindowEnd; }

private:
    void Refill(int32_t frame);

    CAudioCDInfo* mTrack;
    std::unique_ptr<platform::AudioCdDrive> mDrive;
    std::vector<uint8_t> mWindow;  // 16-bit little-endian stereo frames
    int32_t mWindowFirst = 0;
    int32_t mWindowEnd = 0;
};
