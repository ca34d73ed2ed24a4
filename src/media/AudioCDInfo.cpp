/*
 * Presents a CD track as a song that needs no scan: the constructor derives length and texts from
 * the CD frame count and marks the stream ready at once. The base reader's ReadBlock then calls
 * ReadFrames, which converts samples out of a byte window and has Refill replace that window when
 * a frame lies outside it. Positions are sample frames from the track's start until Refill turns
 * them into disc sectors.
 */
#include "media/AudioCDInfo.h"

#include "core/TextUtils.h"
#include "platform/AudioCd.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstdio>

namespace {

std::u16string TrackPath(const std::string& device, int32_t number) {
    return platform::FileNameFromUtf8(device + "/Track " + std::to_string(number));
}

}  // namespace

// The base class is initialised first, so TrackPath still sees the full device string before it is
// moved into mDevice.
CAudioCDInfo::CAudioCDInfo(uint16_t driveId, std::string device, int32_t start, int32_t length, int32_t number)
    : CSongInfo(driveId, TrackPath(device, number), true),
      mDevice(std::move(device)),
      mStart(start),
      mLength(length),
      mNumber(number) {
    mFileKind = kSongKindAudioCd;
    SetTitle(platform::FileNameFromUtf8("Track " + std::to_string(number)));
    mSampleRate = 44100.0;
    // A length of 13500 gives 7938000 sample frames, or 180 seconds.
    mLengthFrames = static_cast<double>(length) * kSampleFramesPerCdFrame;
    SetLengthText(FormatLengthText(length / 75.0));
    SetSampleRateText(FormatNumberText("%.1fk", 44.1));
    mStereo = true;
    mTagsRead = true;
    mMarkersRead = true;
    // Stored last with release order, so a thread that loads true with acquire also sees the
    // fields above.
    mStreamReady.store(true, std::memory_order_release);
}

CBufferReader* CAudioCDInfo::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    return new CAudioCDBufferReader(this, buffer, raisePriority);
}

CAudioCDBufferReader::CAudioCDBufferReader(CAudioCDInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority),
      mTrack(song),
      mDrive(platform::OpenAudioCd(song->GetDevice())) {
    // Planar: the window's frames go straight into the block's channels.
    mRawMode = false;
    // The window stays empty without a drive; ReadFrames tests that before it can reach Refill,
    // which uses mDrive unchecked.
    if (mDrive) mWindow.resize(static_cast<size_t>(kWindowFrames) * 4);
}

CAudioCDBufferReader::~CAudioCDBufferReader() = default;

void CAudioCDBufferReader::Refill(int32_t frame) {
    const int32_t sector = frame / CAudioCDInfo::kSampleFramesPerCdFrame;
    size_t bytes = 0;
    const bool read = mDrive->ReadSectors(mTrack->GetStart() - platform::kCdLeadInFrames + sector, kSectorsPerRead,
                                          mWindow.data(), mWindow.size(), bytes);
    if (!read) {
        // An empty range makes the next ReadFrames call try the drive again.
        mWindowFirst = mWindowEnd = 0;
        return;
    }
    // Rounded down to a sector start: frame 33000 is in sector 56, so the window begins at 32928.
    mWindowFirst = sector * CAudioCDInfo::kSampleFramesPerCdFrame;
    mWindowEnd = mWindowFirst + static_cast<int32_t>(bytes / 4);
}

int32_t CAudioCDBufferReader::ReadFrames(float* left, float* right, int32_t first, int32_t count) {
    if (count <= 0) return count;
    // Without a window (no drive) the frames are silence, never left as they were.
    if (mWindow.empty()) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return count;
    }
    if (first < mWindowFirst || first >= mWindowEnd) Refill(first);
    constexpr float kScale = 1.0f / 32768.0f;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t frame = first + i;
        if (frame < mWindowFirst || frame >= mWindowEnd) {
            Refill(frame);
            if (frame < mWindowFirst || frame >= mWindowEnd) {
                // The silence counts as delivered, so ReadBlock does not mark the block partial.
                std::fill(left + i, left + count, 0.0f);
                std::fill(right + i, right + count, 0.0f);
                return count;
            }
        }
        const uint8_t* p = mWindow.data() + static_cast<size_t>(frame - mWindowFirst) * 4;
        // The int16_t cast restores the sign: bytes 00 C0 give 49152, then -16384, then -0.5.
        left[i] = static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) * kScale;
        right[i] = static_cast<float>(static_cast<int16_t>(p[2] | p[3] << 8)) * kScale;
    }
    return count;
}
