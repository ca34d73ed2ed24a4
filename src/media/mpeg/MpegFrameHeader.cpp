/*
 * Moves the decoder on by one frame: the stream finds the next header word, its bits are split
 * into fields, and the sizes and sub-band limits that follow from them are worked out. The frame's
 * bytes are then loaded and, for a protected frame, the check word is taken and the CRC started.
 */
#include "media/mpeg/MpegFrameHeader.h"

#include "media/mpeg/Ibitstream.h"

#include <algorithm>

bool MpegFrameHeader::ReadHeader(Ibitstream& stream, uint32_t start) {
    uint32_t word = 0;
    if (!stream.SyncToHeader(word, start)) return false;
    mWord = word;
    mVersionBit = (word >> 19) & 1;
    mLayer = 4 - static_cast<int32_t>((word >> 17) & 3);
    mProtectionBit = (word >> 16) & 1;
    mBitRateIndex = (word >> 12) & 0xF;
    mSampleRateIndex = (word >> 10) & 3;
    mPaddingBit = (word >> 9) & 1;
    mChannelMode = (word >> 6) & 3;
    mModeExtension = (word >> 4) & 3;

    // Layer II codes fewer sub-bands at low bit rates per channel (ISO/IEC 11172-3 Annex B);
    // the low-sampling-frequency table always has 30.
    if (mLayer == 1) {
        mSubbands = 32;
    } else if (mLayer == 2) {
        if (!mVersionBit) {
            mSubbands = 30;
        } else {
            int32_t index = mBitRateIndex;
            // The limits go by the rate per channel, so a two-channel index is mapped to the
            // single-channel index of half the rate: 8 becomes 4, which gives 27 sub-bands.
            if (mChannelMode != 3) index = index == 4 ? 1 : index - 4;
            if (index == 1 || index == 2)
                mSubbands = mSampleRateIndex == 2 ? 12 : 8;
            else if ((index >= 3 && index <= 5) || mSampleRateIndex == 1)
                mSubbands = 27;
            else
                mSubbands = 30;
        }
    } else {
        mSubbands = 0;
    }
    mIntensityBound = mChannelMode == 1 ? std::min(mModeExtension * 4 + 4, mSubbands) : mSubbands;

    mFrameDataSize = GetMpegFrameLength(mVersionBit, mLayer, mBitRateIndex, mSampleRateIndex, mPaddingBit);
    const int32_t sideInfo = mVersionBit ? (mChannelMode == 3 ? 17 : 32) : (mChannelMode == 3 ? 9 : 17);
    mMainDataSize = std::max(0, mFrameDataSize - sideInfo - (HasCrc() ? 2 : 0));

    // Must come before GetBits, which takes the check word from the first two bytes loaded here.
    if (!stream.ReadFrameData(mFrameDataSize)) return false;

    mCrcInUse = false;
    if (HasCrc()) {
        mCheckWord = static_cast<uint16_t>(stream.GetBits(16));
        mCrc.Reset();
        mCrc.Add(word & 0xFFFF, 16);
        mCrcInUse = true;
    }
    return true;
}
