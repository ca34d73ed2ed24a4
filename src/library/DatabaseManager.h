// CDatabaseManager: the one owner of the library's songs and volumes (global gDatabaseManager, null
// until it is built). It keeps the song table, so that one path always gives the same song object,
// makes the right song class for a new file, keeps one drive container per volume (its library
// folder and the drive thread that loads and appends it), answers which volume a path or song lies
// on, and closes every volume at exit.
//
// Volumes stand where drive letters were: a volume's root is its mount point with a closing "/",
// and its drive id is a 16-bit number given to the root the first time it is seen (67 for the first,
// then 68 and on), kept for the whole run, so a volume mounted again gets its old id. 0 means no
// library volume.
//
// A song's key is its path with every run of "/" made one and its "." elements left out; nothing
// else changes (no case folding, no links followed, nothing looked up on disk), so a file that went
// missing keeps its song. A path entering the library through FindOrCreateSong also has its ".."
// elements taken back where the element before is a folder and not a link (platform::NormalPath),
// and the song made for it carries that path. Look-up and creation are one step under the table's
// lock: two threads asking for one new path get one song.
//
// The song table is the song database (CSongDatabase), whose songs each volume's database file
// holds; recordings enter the crate manager's crate "Recorded".
//
// Threads: any but the audio thread. The song table and the drive list each have their own lock,
// held only while they are looked up or changed; stopping drive threads and saving run outside them.
// The look-ups by id or path take no lock: they read the list's copy made at its last change (a
// reader switched out while it holds the list's lock would otherwise stall a frame tick that imports
// songs); a container leaves the copy before it is deleted, once no look-up still uses it.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CCrate;
class CDatabase;
class CDirectoryReaderManager;
class CDriveContainer;
class CProgressText;
class CSongDatabase;
class CSongInfo;

class CDatabaseManager {
public:
    // The first volume's drive id.
    static constexpr uint16_t kFirstDriveId = 67;

    CDatabaseManager();
    // Removes every drive container with a save, then releases every song.
    virtual ~CDatabaseManager();
    CDatabaseManager(const CDatabaseManager&) = delete;
    CDatabaseManager& operator=(const CDatabaseManager&) = delete;

    // The drive id of a volume root, given on first sight and kept for the run; 0 for an empty root
    // or when every id is taken.
    static uint16_t GetDriveIdForRoot(std::u16string_view root);
    // A song's key: the path up to any zero unit, with runs of "/" made one and "." elements left out.
    static std::u16string MakeSongKey(std::u16string_view path);

    // The song of the path's key (its ".." elements taken back where they name a folder's parent),
    // else a new song made by the first format whose name test takes it and added to the library
    // (with `import`, its record is queued on its volume's database file); null for an empty path
    // or a name no format takes. With `activate` the song's use count rises by one (its holder
    // lowers it). The table holds the reference.
    CSongInfo* FindOrCreateSong(std::u16string_view path, bool activate = false, bool import = false);
    // FindOrCreateSong (path, false, true) in two halves, for a folder scan. The first, on the
    // scanner's thread: the song of the path's key, else a new song of it outside the library
    // (`made` then set); with a reference for the caller; null as above. The second, on the GUI
    // thread: the song enters the library unless its key holds a song by then (a new one's tags are
    // read, unless `tagsRead` says the scan read them, and its record queued). The second half waits
    // on no other thread: a lock held elsewhere stops it (false), and the next call with the same
    // progress goes on from there. True once done, with the library's song of the key in
    // `progress.song` (the table holds the reference).
    struct ImportProgress {
        int32_t step = 0;
        CSongInfo* song = nullptr;
    };
    CSongInfo* PrepareImportedSong(std::u16string_view path, bool* made = nullptr);
    bool AddImportedSong(CSongInfo* song, bool tagsRead, ImportProgress& progress);
    // The song of exactly that path, without making one; null when none.
    CSongInfo* FindSong(const char16_t* path);
    // Adds a song made elsewhere under its path, with a reference; true when the table had no song
    // of that path.
    bool AddSong(CSongInfo* song);
    // Calls the function with every song of the library, holding the table's lock.
    void ForEachSong(const std::function<void(CSongInfo*)>& visit);
    // Takes the song out of the song database, its removal queued on its volume's database file.
    void RemoveSongAndRecord(CSongInfo* song);
    // The table's lock, for callers that walk or change it over several calls; recursive.
    void LockSongDatabase();
    void UnlockSongDatabase();
    // The song database of the whole library; lives as long as the manager.
    CDatabase* GetSongDatabase();
    // Adds the song to the crate manager's crate "Recorded" (made when missing), unless it is there.
    void AddToRecordedCrate(CSongInfo* song);
    bool IsInRecordedCrate(CSongInfo* song);

    // The drive id of the container with the longest root that begins the path (case counts); 0
    // when none does.
    uint16_t GetDriveIdForPath(const char16_t* path);
    // The container's root path, or null; the text lives as long as the container.
    const char16_t* GetDrivePath(uint16_t driveId);
    CDriveContainer* GetDriveContainer(uint16_t driveId);
    // Calls `use` with the container of the id (not when there is none), which is not deleted before
    // `use` returns; `use` takes no drive list lock and adds or closes no container.
    template <class Use>
    void WithDriveContainer(uint16_t driveId, Use&& use) {
        DriveListUse list(*this);
        if (CDriveContainer* drive = list.Find(driveId)) use(drive);
    }
    // The container of the id, else a new one for the root (its thread started at once to load the
    // volume's library), broadcast with kAddDrive. Null for an id of 0 or an empty root.
    CDriveContainer* FindOrAddDriveContainer(uint16_t driveId, std::u16string rootPath, std::u16string displayName);
    // Stops the container's thread, saves it when asked, deletes it, and removes the volume's songs;
    // kRemoveDrive is broadcast before and after the stop.
    void RemoveDriveContainer(uint16_t driveId, bool save);
    // At exit, on the GUI thread: every container is stopped, saved and deleted; the count of songs
    // goes to the usage events; then every song leaves the library (kRemoveAllSongs) and the crates
    // left empty go (RemoveAllSongsAndEmptyCrates).
    void CloseAllDrives();
    // The drive list's lock, for a walk of GetDriveList; the caller lets it go.
    bool LockDriveList();
    void UnlockDriveList();
    // CDriveContainer*, in the order they were added. Under LockDriveList.
    CLinkedContainerList& GetDriveList() { return mDrives; }
    // Every container writes its crate order file; with `onTheirThreads` each container's thread
    // writes it, and the calling thread does not wait on the disk.
    void WriteAllCrateOrders(bool onTheirThreads = false);
    // Whether some volume keeps a file of the crate (has its journal). GUI thread, as the closes.
    bool KeepsCrateFile(CCrate* crate);

    // Queues a scan of the folder tree whose songs enter the library and, with a name, that crate;
    // with `record` the scan is resumed at the next start when the program ends before it does.
    void AddFolderToLibrary(const std::u16string& folder, const std::u16string& crateName, bool record);
    void AddFolderToLibraryNoCrate(const std::u16string& folder);
    // The folder scans, a background task of the window's (registered while the background task
    // manager exists); lives as long as the manager.
    CDirectoryReaderManager* GetFolderScanner() { return mFolderScanner; }

    // The progress display the GUI installs ("Task Status Bar"); handed to every container, those
    // made later too. Null takes it away from all of them, waiting for a text being set meanwhile.
    void SetProgressText(CProgressText* progressText);

    // 0: files ending ".m4a" or ".aac" are not taken as QuickTime-read tracks.
    uint8_t mImportAac = 1;

private:
    // The drive list's copy for the look-ups: each container with its id and root.
    struct DriveEntry {
        uint16_t id;
        std::u16string root;
        CDriveContainer* drive;
    };
    using DriveEntries = std::vector<DriveEntry>;
    // A look-up's hold on the copy it reads: while one is held, no copy it may read and no container
    // in it is deleted.
    class DriveListUse {
    public:
        explicit DriveListUse(CDatabaseManager& owner);
        ~DriveListUse();
        DriveListUse(const DriveListUse&) = delete;
        DriveListUse& operator=(const DriveListUse&) = delete;
        const DriveEntries& Entries() const { return *mEntries; }
        CDriveContainer* Find(uint16_t driveId) const;

    private:
        CDatabaseManager& mOwner;
        const DriveEntries* mEntries;
        uint32_t mSide;
    };
    // Under the drive list's lock, after each change: the look-ups read the new copy; the old one,
    // and what left the list, go once no look-up begun before still runs (the look-ups begun after
    // count on the other side, so a stream of them never keeps the wait going).
    void PublishDriveList();
    CDriveContainer* FindDriveLocked(uint16_t driveId);
    // Stops the container's thread, saves it when asked (else drops what it still has queued),
    // takes it out of the list and deletes it; kRemoveDrive before and after the stop.
    void CloseDrive(CDriveContainer* drive, bool save);
    CSongDatabase* const mSongDatabase;
    CDirectoryReaderManager* mFolderScanner = nullptr;
    CLinkedContainerList mDrives;  // CDriveContainer*, owned
    std::atomic<const DriveEntries*> mDriveEntries{nullptr};  // never null once built
    std::atomic<uint32_t> mDriveListSide{0};
    std::atomic<int32_t> mDriveListUses[2] = {0, 0};
    CProgressText* mProgressText = nullptr;
};

extern CDatabaseManager* gDatabaseManager;

// FindOrCreateSong on gDatabaseManager; null while it does not exist.
CSongInfo* FindOrCreateSongByPath(std::u16string_view path, bool activate, bool import);

// The song's removal from the library on gDatabaseManager; nothing while it does not exist.
void RemoveSongFromDatabase(CSongInfo* song, bool removeRecord);
// Adds a song made elsewhere to the library; a song new to it whose tags were not read is marked so
// that they are read again.
void AddSongToDatabase(CSongInfo* song, bool tagsRead, bool import);
// Marks the song's tags to be read again and queues it on the song database's background tag reader.
void QueueTagRead(CSongInfo* song);
// Moves the song's place in the library to another path: the song of the new path takes the old
// one's analysis, kReplaceSong (old, new) is broadcast and the old song leaves the library. False
// when no song can be made for the new path.
bool RelocateSong(CSongInfo* song, std::u16string_view newPath);

// Queues the song's library record (its current state) on its volume's database file when the
// library holds the song and the volume's library is open and writable; nothing for no song.
void QueueSongDatabaseWrite(CSongInfo* song);
