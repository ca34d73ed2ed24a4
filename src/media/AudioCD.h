// Audio CDs in the library: `CAudioCD` is one disc present in a drive, a threaded task that reads
// the disc's table of contents once on its own thread and fills its track list with one
// `CAudioCDInfo` per sound track (data tracks are passed over and not numbered). `CAudioCDManager`
// (one, gAudioCDManager) keeps the discs present. The drive scan at start and the device watch's
// volume records with the media flag register a disc when it is found and unregister it when it
// leaves; kAddAudioCD (cd) and kRemoveAudioCD (cd) tell the library browser.
//
// Threads: register and unregister on the GUI thread; the table of contents on the CD's thread,
// the track list filled under its lock; the manager's list has its own lock.
#pragma once

#include "core/Lock.h"
#include "core/ThreadedTask.h"
#include "platform/AudioCd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArraySongList;
class CAudioCDInfo;

class CAudioCD : public CThreadedTask {
public:
    // The disc in the drive of the device path.
    explicit CAudioCD(std::string device);
    // The songs leave every list (kRemoveSongs with them and this CD), then the track list goes.
    ~CAudioCD() override;

    // Reads the table of contents (once).
    void DoWork() override;
    void ReadTableOfContents();
    // The sound tracks of a table of contents: number (counting sound tracks only), start, length.
    // Tracks of no length, or whose next address does not follow them, are left out.
    struct Track {
        int32_t number;
        int32_t start;
        int32_t length;
    };
    static std::vector<Track> SoundTracks(const platform::CdTableOfContents& toc);

    const std::string& GetDevice() const { return mDevice; }
    uint16_t GetDriveId() const { return mDriveId; }
    CArraySongList* GetTrackList() { return mTrackList.get(); }
    // Whether the table of contents has been read (or found unreadable).
    bool IsRead() const { return mRead.load(std::memory_order_acquire); }

private:
    std::string mDevice;
    uint16_t mDriveId;
    std::unique_ptr<CArraySongList> mTrackList;
    std::atomic<bool> mRead{false};
};

class CAudioCDManager {
public:
    CAudioCDManager() = default;
    // Every CD present is taken out (kRemoveAudioCD first lets a receiver deal with it), its thread
    // stopped and the CD deleted.
    virtual ~CAudioCDManager();

    void Add(CAudioCD* cd);
    // The first registered CD of the device path, taken out of the list; null when none is.
    CAudioCD* Take(const std::string& device);
    CAudioCD* Find(const std::string& device);
    // The device path of the registered CD of the drive id; empty when none is.
    std::string DeviceOfDrive(uint16_t driveId);
    int32_t GetCount();
    // Takes a CD out of the list (a receiver of kRemoveAudioCD at teardown that dealt with it).
    bool Remove(CAudioCD* cd);

private:
    CLock mLock;
    std::vector<CAudioCD*> mDiscs;
};

extern CAudioCDManager* gAudioCDManager;

// Registers the CD: kAddAudioCD (cd), its thread started, added to gAudioCDManager.
void RegisterAudioCD(CAudioCD* cd);
// The CD of the device path: kRemoveAudioCD (cd), taken out, its thread stopped, deleted. Nothing
// when no CD of that path is registered.
void UnregisterAudioCD(const std::string& device);
// The drive scan's part: every drive that holds an audio disc and is not registered yet.
void RegisterPresentAudioCDs();
