// Audio CD drives: a disc's table of contents and raw reads of its CD-DA sectors (2352 bytes: 588
// stereo frames of 16-bit little-endian samples). Real drives are reached through libcdio, with
// cdio_paranoia for the reads; an in-memory disc of synthetic sectors (with reads failing on demand)
// stands in for a drive where none exists, as on build machines.
//
// A drive object belongs to one thread at a time (the CD task reads the table of contents, a
// buffer reader owns its own handle). The in-memory discs are kept under a lock of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr int32_t kCdSectorBytes = 2352;
inline constexpr int32_t kCdFramesPerSector = 588;
// The lead-in every absolute CD address includes (2 seconds of 75 frames).
inline constexpr int32_t kCdLeadInFrames = 150;

struct CdTrackEntry {
    int32_t number = 0;
    bool data = false;     // a data track (control bit 0x04), not sound
    int32_t address = 0;   // absolute address in CD frames: M x 4500 + S x 75 + F, lead-in included
};

struct CdTableOfContents {
    std::vector<CdTrackEntry> tracks;  // first to last track
    int32_t leadOut = 0;               // the address after the last track
};

class AudioCdDrive {
public:
    virtual ~AudioCdDrive() = default;
    // False when the drive holds no readable disc.
    virtual bool ReadTableOfContents(CdTableOfContents& toc) = 0;
    // `count` sectors from logical sector `sector` (address - 150) into `out` (room for `capacity`
    // bytes); `bytes` is what was read. False when the read failed.
    virtual bool ReadSectors(int32_t sector, int32_t count, uint8_t* out, size_t capacity, size_t& bytes) = 0;
};

// The drive of the device path ("/dev/sr0", or the name of an in-memory disc); null when it cannot
// be opened.
std::unique_ptr<AudioCdDrive> OpenAudioCd(const std::string& device);
// The device paths of the drives that hold an audio disc now: the in-memory discs, then the real
// drives libcdio finds.
std::vector<std::string> ListAudioCdDiscs();

// Opens the tray of the drive of the device path through the CD-ROM eject request; an in-memory
// disc is taken out of its drive. False, with a sentence saying why in `error`, when it could not
// (no such device, no drive there, the drive refused).
bool EjectAudioCd(const std::string& device, std::string& error);

// An in-memory disc: its table of contents and, for sector s, 588 frames whose left sample is
// SyntheticSample(s x 588 + i) and right sample its negation. Reads fail while failReads is set.
struct MemoryDisc {
    CdTableOfContents toc;
    std::atomic<bool> failReads{false};
    std::atomic<int32_t> reads{0};
    std::mutex lock;
    std::vector<int32_t> readSectors;  // the first sector of every read, in order

    static int16_t SyntheticSample(int64_t frame) { return static_cast<int16_t>((frame * 7) % 30000 - 15000); }
};
// Puts the disc in a drive of that name (replacing one there); a null disc takes it out.
void InsertMemoryDisc(const std::string& device, std::shared_ptr<MemoryDisc> disc);

}  // namespace platform
