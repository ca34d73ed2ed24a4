// MainDataReservoir: the layer III bit reservoir. A frame's main data may begin up to 511 bytes
// (255 for MPEG-2) before the frame in the bytes of earlier frames; the reservoir keeps the recent
// main data of the stream in one fixed block of 4096 bytes and says where each frame's data starts.
// Older bytes are moved out (the rest moved to the front) when a new frame would not fit; no frame
// can reach them any more. Nothing is allocated.
#pragma once

#include <cstdint>
#include <cstring>

class MainDataReservoir {
public:
    static constexpr int32_t kSize = 4096;
    // The farthest a frame can point back.
    static constexpr int32_t kMaxBackReference = 511;
    // Zero bytes kept after the held data, so that a reader may load whole words near the end.
    static constexpr int32_t kPadding = 16;

    void Reset() {
        mHeld = 0;
        mConsumedBits = 0;
        std::memset(mBytes + mHeld, 0, kPadding);
    }

    // Adds a frame's main data. The read position first moves to a byte boundary; the frame's data
    // starts `mainDataBegin` bytes before the bytes just added. When that is before the bytes not
    // yet consumed (or before the first byte held), the data is missing: false. Otherwise
    // `startBit` is the bit position of the frame's data and true.
    bool Append(const uint8_t* bytes, int32_t count, int32_t mainDataBegin, int32_t& startBit) {
        int32_t consumed = (mConsumedBits + 7) >> 3;
        if (count < 0) count = 0;
        if (count > kSize - kMaxBackReference) count = kSize - kMaxBackReference;
        if (mHeld + count > kSize) {
            const int32_t drop = mHeld - kMaxBackReference;
            std::memmove(mBytes, mBytes + drop, static_cast<size_t>(kMaxBackReference));
            mHeld -= drop;
            consumed = consumed > drop ? consumed - drop : 0;
        }
        const int32_t before = mHeld;
        std::memcpy(mBytes + mHeld, bytes, static_cast<size_t>(count));
        mHeld += count;
        std::memset(mBytes + mHeld, 0, kPadding);
        mConsumedBits = consumed * 8;
        if (before - mainDataBegin - consumed < 0) return false;
        startBit = (before - mainDataBegin) * 8;
        return true;
    }

    // The read position after the frame's granules.
    void SetConsumedBits(int32_t bits) { mConsumedBits = bits; }

    const uint8_t* GetBytes() const { return mBytes; }
    int32_t GetHeldBytes() const { return mHeld; }

private:
    uint8_t mBytes[kSize + kPadding] = {};
    int32_t mHeld = 0;
    int32_t mConsumedBits = 0;
};
