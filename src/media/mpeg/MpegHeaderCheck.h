// The MPEG audio frame header word and its validation, shared by the stream scan of MP3 songs and
// the decoder's byte stream. Header word (big-endian): sync (11 bits), MPEG-2.5 bit, version bit
// (1 = MPEG-1, 0 = MPEG-2 low sampling frequencies), layer (2 bits: 3 = I, 2 = II, 1 = III),
// protection bit (0 = a CRC follows), bit-rate index (4), sampling-frequency index (2), padding,
// private bit, channel mode (2), mode extension (2), copyright, original, emphasis (2).
#pragma once

#include "core/Lock.h"

#include <cstdint>

// The longest run of bytes without a frame that a search for frames passes over before it gives up:
// what follows is no audio of the stream (junk, or gigabytes of zeros named .mp3).
inline constexpr uint32_t kMaxBytesWithoutFrames = 4u << 20;

// True when the word is a header of a stream this system decodes: sync set, not MPEG-2.5, a layer,
// a sampling-frequency index other than 3, an emphasis other than 2 and a bit-rate index other
// than 0 (free format) and 15.
bool IsValidMpegHeaderWord(uint32_t word);

// The validator of one reader of headers: it remembers the last word tested and its verdict. Its
// own lock lets a scan and a decoder of the same song test headers at the same time.
class MpegHeaderValidator {
public:
    // The four bytes as a big-endian header word; true when valid.
    bool CheckMpegHeader(const uint8_t bytes[4]);

private:
    CLock mLock;
    uint32_t mLastWord = 0;
    bool mLastVerdict = false;
};

// The bytes of a frame after its 4-byte header, and (when `bitRate` is given) the frame's bit rate
// in bits per second. Layer I: (bit rate x 12 / sample rate + padding) x 4 - 4; layers II and III:
// bit rate x 144 / sample rate, halved for layer III without the version bit, plus padding, minus 4
// (integer divisions). `layer` is 1 to 3; out-of-range fields give 0.
int32_t GetMpegFrameLength(int32_t versionBit, int32_t layer, int32_t bitRateIndex, int32_t sampleRateIndex,
                           int32_t paddingBit, int32_t* bitRate = nullptr);
