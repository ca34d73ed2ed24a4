/*
 * Tests header words and works out frame lengths from the bit-rate and sample-rate tables. The
 * validator filters on the sync bits, then answers a repeated word from its one-entry memory and
 * passes other words to the plain check.
 */
#include "media/mpeg/MpegHeaderCheck.h"

#include "media/mpeg/MpegTables.h"

bool IsValidMpegHeaderWord(uint32_t word) {
    if ((word & 0xFFE00000u) != 0xFFE00000u) return false;  // sync
    if ((word & 0x00100000u) == 0) return false;           // MPEG-2.5
    if ((word & 0x00060000u) == 0) return false;           // layer
    if ((word & 0x00000C00u) == 0x00000C00u) return false; // sampling frequency
    if ((word & 0x00000003u) == 2) return false;           // emphasis
    const uint32_t bitRate = (word >> 12) & 0xF;
    return bitRate != 0 && bitRate != 15;
}

bool MpegHeaderValidator::CheckMpegHeader(const uint8_t bytes[4]) {
    // Most bytes a search passes over are not even a sync word: no need to lock for those.
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return false;
    const uint32_t word = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                          (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    // Word and verdict belong together, so one lock spans both; otherwise a caller could pick up
    // the verdict on another thread's word.
    CLockGuard guard(mLock);
    if (word == mLastWord) return mLastVerdict;
    mLastWord = word;
    mLastVerdict = IsValidMpegHeaderWord(word);
    return mLastVerdict;
}

int32_t GetMpegFrameLength(int32_t versionBit, int32_t layer, int32_t bitRateIndex, int32_t sampleRateIndex,
                           int32_t paddingBit, int32_t* bitRate) {
    if (bitRate) *bitRate = 0;
    if (layer < 1 || layer > 3 || bitRateIndex < 0 || bitRateIndex > 15 || sampleRateIndex < 0 || sampleRateIndex > 3)
        return 0;
    const int32_t version = versionBit ? 1 : 0;
    const int32_t rate = kMpegBitRates[version][layer - 1][bitRateIndex];
    const int32_t sampleRate = kMpegSampleRates[version][sampleRateIndex];
    if (bitRate) *bitRate = rate;
    if (rate == 0) return 0;
    const int32_t padding = paddingBit ? 1 : 0;
    if (layer == 1) return (rate * 12 / sampleRate + padding) * 4 - 4;
    int32_t length = rate * 144 / sampleRate;
    // Halved before the padding byte is added: 64000 bit/s at 22050 Hz gives 417, then 208, and
    // with padding 208 + 1 - 4 = 205 bytes.
    if (layer == 3 && !version) length /= 2;
    return length + padding - 4;
}
