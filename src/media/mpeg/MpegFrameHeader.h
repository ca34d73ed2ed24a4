// MpegFrameHeader: the header of the frame the decoder works on, read from the stream together with
// the frame's bytes.
#pragma once

#include "media/mpeg/MpegFrameCrc.h"

#include <cstdint>

class Ibitstream;

class MpegFrameHeader {
public:
    // Finds the next frame (from `start` when above 0, else from the stream's position), takes its
    // fields, reads its bytes and, for a protected frame, its check word. False when no further
    // frame is found or its bytes are cut short.
    bool ReadHeader(Ibitstream& stream, uint32_t start);

    // The frame's CRC, fed with the header's last 16 bits; null when the frame is unprotected.
    MpegFrameCrc* GetCrc() { return mCrcInUse ? &mCrc : nullptr; }

    bool IsMpeg1() const { return mVersionBit != 0; }
    bool HasCrc() const { return mProtectionBit == 0; }

    int32_t mLayer = 0;  // 1 to 3
    int32_t mProtectionBit = 1;
    int32_t mBitRateIndex = 0;
    int32_t mPaddingBit = 0;
    int32_t mModeExtension = 0;
    int32_t mVersionBit = 0;
    int32_t mChannelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t mSampleRateIndex = 0;
    // Layers I and II: the sub-bands coded, and the first intensity-stereo sub-band (joint stereo).
    int32_t mSubbands = 0;
    int32_t mIntensityBound = 0;
    // Bytes after the header, and the layer III main data among them.
    int32_t mFrameDataSize = 0;
    int32_t mMainDataSize = 0;
    uint16_t mCheckWord = 0;
    uint32_t mWord = 0;

private:
    MpegFrameCrc mCrc;
    bool mCrcInUse = false;
};
