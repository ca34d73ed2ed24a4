/*
 * Opens, lists, reads and ejects audio CDs behind one interface, with real drives reached through
 * libcdio and in-memory discs held in a map by device name. OpenAudioCd looks in the map first and
 * otherwise opens the device, so callers use either kind of drive alike. Disc addresses include
 * the 150 lead-in frames while reads count sectors without them, and both drive classes convert
 * between the two. The map and the drive listing have a lock each, and the two are not held
 * together.
 */
#include "platform/AudioCd.h"

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <linux/cdrom.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

// Guards the map that MemoryDiscs returns; MemoryDiscs takes no lock itself, so its callers must
// hold this one.
std::mutex gMemoryDiscLock;
// The library finds drives through the mount table with getmntent, whose entry is one buffer for
// the whole process: a listing on the device watch's thread and one at start-up would overwrite
// each other's entries. Every listing and opening of a drive holds this lock.
std::mutex gDriveListLock;
std::map<std::string, std::shared_ptr<MemoryDisc>>& MemoryDiscs() {
    static std::map<std::string, std::shared_ptr<MemoryDisc>> discs;
    return discs;
}

// Returns a shared reference, so a disc taken out of the map lives on while a handle still uses
// it. Null means no disc of that name.
std::shared_ptr<MemoryDisc> FindMemoryDisc(const std::string& device) {
    std::lock_guard<std::mutex> guard(gMemoryDiscLock);
    auto found = MemoryDiscs().find(device);
    return found == MemoryDiscs().end() ? nullptr : found->second;
}

class MemoryDrive : public AudioCdDrive {
public:
    MemoryDrive(std::string device, std::shared_ptr<MemoryDisc> disc) : mDevice(std::move(device)), mDisc(std::move(disc)) {}

    bool ReadTableOfContents(CdTableOfContents& toc) override {
        if (!Present()) return false;
        toc = mDisc->toc;
        return true;
    }

    bool ReadSectors(int32_t sector, int32_t count, uint8_t* out, size_t capacity, size_t& bytes) override {
        bytes = 0;
        // Counted and recorded before the checks below, so refused reads show up in the disc's log
        // too.
        mDisc->reads.fetch_add(1);
        {
            std::lock_guard<std::mutex> guard(mDisc->lock);
            mDisc->readSectors.push_back(sector);
        }
        // An ejected disc fails every read of a handle opened before.
        if (mDisc->failReads.load() || !Present() || sector < 0) return false;
        // leadOut includes the lead-in. With leadOut 1150 the disc ends at sector 1000, so 10
        // sectors asked from 995 become 5; room for 4704 bytes cuts that to 2.
        const int32_t end = mDisc->toc.leadOut - kCdLeadInFrames;
        count = std::min(count, std::max(0, end - sector));
        count = std::min<int32_t>(count, static_cast<int32_t>(capacity / kCdSectorBytes));
        for (int32_t s = 0; s < count; ++s) {
            uint8_t* bytesOut = out + static_cast<size_t>(s) * kCdSectorBytes;
            for (int32_t i = 0; i < kCdFramesPerSector; ++i) {
                // The sample depends on the position on the disc, not on the read. Sector 2 starts
                // at frame 1176: 1176 * 7 - 15000 = -6768, stored low byte first as 90 E5, and its
                // negation 6768 as 70 1A.
                const int16_t left = MemoryDisc::SyntheticSample(static_cast<int64_t>(sector + s) * kCdFramesPerSector + i);
                const int16_t right = static_cast<int16_t>(-left);
                uint8_t* p = bytesOut + i * 4;
                p[0] = static_cast<uint8_t>(left & 0xFF);
                p[1] = static_cast<uint8_t>((left >> 8) & 0xFF);
                p[2] = static_cast<uint8_t>(right & 0xFF);
                p[3] = static_cast<uint8_t>((right >> 8) & 0xFF);
            }
        }
        bytes = static_cast<size_t>(count) * kCdSectorBytes;
        return count > 0;
    }

private:
    // Compares the disc itself and not just the name, so a handle also fails once another disc was
    // put in under the same name.
    bool Present() const { return FindMemoryDisc(mDevice) == mDisc; }

    std::string mDevice;
    std::shared_ptr<MemoryDisc> mDisc;
};

// Owns the libcdio handle it is given. The paranoia reader is set up at the first ReadSectors, so
// a handle that just reads the table of contents does without it.
class CdioDrive : public AudioCdDrive {
public:
    explicit CdioDrive(CdIo_t* cdio) : mCdio(cdio) {}
    ~CdioDrive() override {
        // Released in the reverse order of their making: the reader uses the drive, and the drive
        // uses mCdio. The no_free variant leaves mCdio open, so it is destroyed exactly once.
        if (mParanoia) cdio_paranoia_free(mParanoia);
        if (mDrive) cdio_cddap_close_no_free_cdio(mDrive);
        cdio_destroy(mCdio);
    }

    bool ReadTableOfContents(CdTableOfContents& toc) override {
        toc = {};
        const track_t first = cdio_get_first_track_num(mCdio);
        const track_t count = cdio_get_num_tracks(mCdio);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return false;
        for (track_t t = first; t < first + count; ++t) {
            const lsn_t lsn = cdio_get_track_lsn(mCdio, t);
            // toc may already hold some tracks here; after false its contents must not be used.
            if (lsn == CDIO_INVALID_LSN) return false;
            CdTrackEntry entry;
            entry.number = t;
            entry.data = cdio_get_track_format(mCdio, t) != TRACK_FORMAT_AUDIO;
            // libcdio counts from the start of the program area, so a track at sector 0 gets the
            // address 150.
            entry.address = lsn + kCdLeadInFrames;
            toc.tracks.push_back(entry);
        }
        const lsn_t leadOut = cdio_get_track_lsn(mCdio, CDIO_CDROM_LEADOUT_TRACK);
        if (leadOut == CDIO_INVALID_LSN) return false;
        toc.leadOut = leadOut + kCdLeadInFrames;
        return true;
    }

    bool ReadSectors(int32_t sector, int32_t count, uint8_t* out, size_t capacity, size_t& bytes) override {
        bytes = 0;
        count = std::min<int32_t>(count, static_cast<int32_t>(capacity / kCdSectorBytes));
        // OpenParanoia comes last, so a request for nothing, or a buffer smaller than one sector,
        // does not set up the reader.
        if (count <= 0 || sector < 0 || !OpenParanoia()) return false;
        cdio_paranoia_seek(mParanoia, sector, SEEK_SET);
        for (int32_t s = 0; s < count; ++s) {
            // The returned buffer belongs to the reader and lasts until its next read, so each
            // sector is copied out at once.
            int16_t* read = cdio_paranoia_read_limited(mParanoia, nullptr, 3);
            // The sectors read before a failure are kept: if the third of five fails, bytes is
            // 4704 and the call still returns true.
            if (!read) break;
            std::memcpy(out + bytes, read, kCdSectorBytes);
            bytes += kCdSectorBytes;
        }
        return bytes > 0;
    }

private:
    bool OpenParanoia() {
        if (mParanoia) return true;
        mDrive = cdio_cddap_identify_cdio(mCdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (!mDrive || cdio_cddap_open(mDrive) != 0) return false;
        mParanoia = cdio_paranoia_init(mDrive);
        if (!mParanoia) return false;
        // Quick reads: a deck is waiting; a scratched sector comes back as it reads.
        cdio_paranoia_modeset(mParanoia, PARANOIA_MODE_DISABLE);
        return true;
    }

    CdIo_t* mCdio;
    cdrom_drive_t* mDrive = nullptr;
    cdrom_paranoia_t* mParanoia = nullptr;
};

}  // namespace

std::unique_ptr<AudioCdDrive> OpenAudioCd(const std::string& device) {
    // An in-memory disc comes first, even when its name is also the path of a real drive.
    if (std::shared_ptr<MemoryDisc> disc = FindMemoryDisc(device))
        return std::make_unique<MemoryDrive>(device, std::move(disc));
    if (device.rfind("/dev/", 0) != 0) return nullptr;
    std::lock_guard<std::mutex> guard(gDriveListLock);
    CdIo_t* cdio = cdio_open(device.c_str(), DRIVER_DEVICE);
    if (!cdio) return nullptr;
    return std::make_unique<CdioDrive>(cdio);
}

std::vector<std::string> ListAudioCdDiscs() {
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> guard(gMemoryDiscLock);
        for (const auto& [device, disc] : MemoryDiscs()) found.push_back(device);
    }
    std::lock_guard<std::mutex> guard(gDriveListLock);
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    if (!devices) return found;
    for (char** device = devices; *device; ++device) {
        CdIo_t* cdio = cdio_open(*device, DRIVER_DEVICE);
        if (!cdio) continue;
        const discmode_t mode = cdio_get_discmode(cdio);
        // Drives that are empty or hold a data disc are left out; a mixed disc counts because it
        // has sound tracks as well.
        if (mode == CDIO_DISC_MODE_CD_DA || mode == CDIO_DISC_MODE_CD_MIXED) found.push_back(*device);
        cdio_destroy(cdio);
    }
    cdio_free_device_list(devices);
    return found;
}

bool EjectAudioCd(const std::string& device, std::string& error) {
    {
        std::lock_guard<std::mutex> guard(gMemoryDiscLock);
        // Handles still open on this disc fail from now on, because MemoryDrive looks the disc up
        // again for each read.
        if (MemoryDiscs().erase(device) > 0) return true;
    }
    // Without O_NONBLOCK the open waits for a disc; an empty drive still opens its tray.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "Can't open the CD drive " + device + ": " + std::strerror(errno);
        return false;
    }
    const bool ejected = ::ioctl(fd, CDROMEJECT, 0) == 0;
    // errno is read before the close below, which may overwrite it.
    if (!ejected) error = "The CD drive " + device + " did not eject: " + std::strerror(errno);
    ::close(fd);
    return ejected;
}

void InsertMemoryDisc(const std::string& device, std::shared_ptr<MemoryDisc> disc) {
    std::lock_guard<std::mutex> guard(gMemoryDiscLock);
    // A null disc is erased and not stored, so FindMemoryDisc can use null for a missing entry.
    if (disc)
        MemoryDiscs()[device] = std::move(disc);
    else
        MemoryDiscs().erase(device);
}

}  // namespace platform
