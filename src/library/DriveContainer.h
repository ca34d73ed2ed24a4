// CDriveContainer: the library folder of one volume and its drive thread. When the volume is added
// the thread loads the folder's files into the library (song database, crates, crate order, the
// crate tree's collapsed states), then appends every queued change to the volume's journal files
// (a queued change wakes it; at rest it sleeps until one does, looking every 5 ms only while the
// history journal has session work), and writes "collapsed.pref" and "neworder.pref" when asked
// (what was asked while its last pass ran is written as the thread ends).
// The container also writes the crate order, renames and deletes crate files, and at exit its
// volume is saved and backed up by the database manager.
//
// The library folder: the data folder on the home volume (the one that holds it); on any other
// volume "_Velmar_" at its root when it exists, else "_Plovastrind_" (core/Folders). Inside it:
// "database V2" (the song database), "Subcrates" (one ".crate" file per crate, "Videos" below it),
// "SmartCrates" (home volume only), "History", "neworder.pref" (the crate order) and
// "collapsed.pref" (collapsed crates), "Crates" (the older folder: the top-level crates, each with
// the songs of its whole tree, imported when "Subcrates" is missing and rewritten at exit when their
// tree changed), and, read only to import older libraries, "order.pref" and ".qxc" files. Beside it,
// the library folder's path with "Backup" appended holds the backup.
//
// An import of older crate files ("Crates", or ".qxc" files when there is no "Crates" either) ends
// with the crates' files whole on disk: they are made in "Subcrates (importing)", which becomes
// "Subcrates" in one rename. Until then the older files still count, so a program that dies during
// the import imports them again at its next start.
//
// A volume whose journal could not be appended to becomes unwritable: nothing of it is queued,
// appended, renamed, saved or backed up any more; the user is told once, on the status bar and in
// the journal log, naming the volume. What a load finds wrong with a file (damage, another version)
// is told on the status bar once the load's own texts are through. A load first clears away what
// writes killed before their end left beside the files: " (safe)" copies (or takes one in the place
// of its missing file), the crate order's and collapsed file's temporary files, a video crate's copy.
//
// On the home volume the container also keeps the play history (library/SongReviewJournal.h): its
// load reads it, the drive thread writes its changes, and the save at exit rewrites it.
//
// Threads: the drive thread loads, appends and writes "collapsed.pref" and the asked-for crate order
// (while it runs, every order asked for is written there, so the last one asked is the last written);
// the crate order written at once (WriteCrateOrder) comes from any thread, one write at a time; the
// bus handlers run on the GUI thread (posted messages) or the broadcasting thread; the close runs on
// the GUI thread after the drive thread has stopped. The crate journal list has its own lock, the
// innermost of the library's locks: a crate's change queues on its journal while the crate's tree is
// locked, so nothing takes the crate list's lock or a crate's lock while holding the journal list's
// (the whole order is in library/CrateManager.h). Containers are deleted on the GUI thread, which
// cancels the messages posted about them.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CCrate;
class CCrateJournal;
class CJournal;
class CProgressText;
class CSongInfo;
class CSongDatabaseJournal;
class CSongReviewJournal;

class CDriveContainer : public CThreadedTask, public CMessageReceiver {
public:
    // The longest crate name shown while it loads (shorter than this many characters).
    static constexpr size_t kMaxProgressCrateName = 239;
    // "Loading Smart Crates: " is longer by 6: the names it shows are shorter by as much.
    static constexpr size_t kMaxProgressSmartCrateName = 233;
    static constexpr uint32_t kLoadedWaitMs = 5;
    static constexpr uint32_t kLoadingWaitMs = 1000;
    // A backup older than this is due.
    static constexpr int64_t kBackupAgeSeconds = 604800;

    // Takes the root ("/media/stick/") and the display name; subscribes to its bus messages. The
    // thread is started by the database manager.
    CDriveContainer(uint16_t driveId, std::u16string rootPath, std::u16string displayName);
    // Removes an empty library folder it left, leaves the bus, appends and deletes the journals.
    ~CDriveContainer() override;

    uint16_t GetDriveId() const { return mDriveId; }
    const std::u16string& GetRootPath() const { return mRootPath; }
    const std::u16string& GetDisplayName() const { return mDisplayName; }
    // Whether the volume holds the data folder.
    bool IsHomeDrive() const { return mHomeDrive; }
    // The volume's library folder (see above); empty without a root.
    std::u16string GetLibraryFolder() const;
    bool IsLoaded() const { return mLoaded.load(std::memory_order_acquire); }
    bool IsBackupDue() const { return mBackupDue.load(std::memory_order_acquire); }
    bool IsUnwritable() const { return mUnwritable.load(std::memory_order_acquire); }
    // Makes the volume unwritable; the first time, tells the user which volume and file failed.
    void MarkUnwritable(const std::u16string& fileName, int error);
    // Shows a text about the volume's library on the status bar and writes it to the journal log;
    // while the library loads, the texts are held and shown once its load has ended (the first, with
    // the number of the others).
    void TellUser(const std::u16string& text);
    // Set by the exit dialog for volumes whose backup is due and that are writable.
    std::atomic<bool> mBackupOnClose{false};
    // Set at save time: whether the song database holds a song of this volume.
    std::atomic<bool> mHasLibrarySongs{true};
    // Set by the history journal while it has session work queued: the thread looks sooner.
    std::atomic<bool> mHistoryWorkPending{false};

    // The volume has gone: nothing more is written to it, not even what is still queued (its mount
    // point may now be a folder of another volume). Before the thread is stopped.
    void Drop() { mDropped.store(true, std::memory_order_release); }
    bool IsDropped() const { return mDropped.load(std::memory_order_acquire); }

    // The progress display; null takes it away, waiting for a text being set meanwhile.
    void SetProgressText(CProgressText* progressText);

    // The drive thread.
    void OnThreadStart() override;
    void OnThreadEnd() override;
    void DoWork() override;
    uint32_t GetWaitTimeout() override;

    // The crate's journal on this volume, made when missing (in "Subcrates", for a smart crate in
    // the home volume's "SmartCrates"); null for no crate, an unwritable volume or a smart crate
    // elsewhere.
    CCrateJournal* FindOrCreateCrateJournal(CCrate* crate);
    CCrateJournal* FindCrateJournal(CCrate* crate);
    // Queue a crate's change on its file here (made when missing); nothing on an unwritable volume.
    void QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add);
    // QueueCrateTrack without waiting: false, nothing queued, when another thread holds the list of
    // the volume's crate files or the file's queue.
    bool TryQueueCrateTrack(CCrate* crate, CSongInfo* song, bool add);
    void QueueCrateColumn(CCrate* crate, const std::u16string& title, int32_t width, bool add);
    // Renames the crate's file to the new full name; false for no crate, an unwritable volume, a
    // crate without a file here or a failed rename.
    bool RenameCrateFile(CCrate* crate, const std::u16string& newFullName);
    // Appends and deletes the crate's journal and deletes its file.
    bool DeleteCrateFile(CCrate* crate);
    // Writes "neworder.pref": the crates that hold a song of this volume, or keep their file here, in
    // the crate manager's order; deletes it when there are none.
    void WriteCrateOrder();
    // Any thread: the drive thread writes the crate order once it wakes (at once, here, when the
    // thread does not run), so that the thread that sorted the crates never waits on the disk.
    void RequestCrateOrderWrite();
    // Writes "collapsed.pref": the collapsed crates whose tree holds a song of this volume; deletes
    // it when there are none.
    void WriteCollapsedStates();
    // The save at exit, after the thread stopped (nothing on an unwritable volume): the crate order is
    // written, the files of crates that hold no song of the volume any more (and do not keep their
    // file here) are deleted, the changed crates' files are rewritten (a copy in "Subcrates/Videos"
    // for a crate with a video of the volume; the smart crates' files are written whole), the
    // top-level crates' files in the older "Crates" folder are rewritten, "database V2" is
    // rewritten when the volume holds songs of the library and the file may be rewritten, and on the
    // home volume the history's last changes are written and "history.database" is rewritten. Every
    // rewrite goes through the file's " (safe)" copy: a failed one keeps the old file.
    void SaveAll();
    // The backup beside the library folder (BackupLibraryFolder), after SaveAll; nothing on an
    // unwritable or removed volume.
    bool Backup();
    // The volume's song database file; null when the container has another kind of journal there.
    CSongDatabaseJournal* GetSongDatabaseJournal();
    // The play history's files, on the home volume; null elsewhere.
    CSongReviewJournal* GetHistoryJournal();

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The journals' list lock and list (CCrateJournal*), for tests and the saving work.
    CLinkedContainerList& GetCrateJournals() { return mCrateJournals; }

protected:
    // Loads the volume's library once, on the drive thread.
    void LoadLibrary();
    // Appends what the database and crate journals had queued when it was called (see the .cpp).
    void FlushVolumeJournals();

    // The song database's journal ("database V2"), made with the container; owned.
    CJournal* mDatabaseJournal = nullptr;
    // The home volume's history journal, made with the container; owned.
    CJournal* mHistoryJournal = nullptr;

private:
    // FindOrCreateCrateJournal under the list's lock, which the caller holds.
    CCrateJournal* FindOrCreateCrateJournalLocked(CCrate* crate);
    void ShowProgress(const char16_t* text);
    void PostHeldNotices();
    void LoadDatabase();
    void LoadCrates();
    // Scans again the folder scans the database file names as pending.
    void ResumeFolderScans();
    // Reads every "*.crate" file of the folder into the crate of its name; with `otherFolder` the
    // journal, named after its "Subcrates" file, reads the file there and is pointed back.
    void LoadCrateFolder(const std::u16string& folder, bool otherFolder, bool markForSaving);
    void ImportTextCrateFiles();
    // The crate's table (when the library browser has one) takes the crate's own columns and sort.
    void ShowCrateView(CCrate* crate);
    // The crate files of an import of older files: `fill` makes them in a folder beside "Subcrates",
    // which becomes "Subcrates" in one rename once they are all whole and synced. False, the folder
    // gone again, when `fill` answers false or anything failed.
    bool CommitImport(const std::function<bool(const std::u16string& folder)>& fill);
    void ReadCrateOrder();
    void ReadCollapsedStates();
    void CheckBackupDue();
    // The full names of the crates, in the crate manager's order, that `keep` keeps; under the crate
    // manager's locks.
    std::vector<std::u16string> CrateNamesWhere(const std::function<bool(CCrate*)>& keep);
    void RemoveEmptyLibraryFolder();
    // The crate files at exit (see SaveAll).
    void SaveCrates();
    // Rewrites, in the older "Crates" folder, the file of every top-level crate whose tree holds a
    // song of the volume and changed in this run (or that has no file there), with the songs of its
    // whole tree, so that an older library reader sees the crates as they are now.
    void SaveCratesToOldFolder();
    // Puts a copy of the crate's file in "Subcrates/Videos" when the crate holds a video of the
    // volume, else removes the copy there.
    void CopyVideoCrate(CCrate* crate, CCrateJournal* journal);
    void PostToSelf(int32_t id, intptr_t p);
    // The crate's file path under the full name: "<name>.crate" in "Subcrates", or for a smart
    // crate "<name>.scrate" in "SmartCrates".
    std::u16string CrateFilePath(const std::u16string& fullName, bool smart, bool createFolder) const;
    // Reads every "*.scrate" file of the home volume into the smart crate of its name.
    void LoadSmartCrates();
    // The status-bar notice of a crate file that could not be read whole.
    void NoticeUnreadCrate(const CCrateJournal& journal, const std::u16string& name);

    const uint16_t mDriveId;
    const std::u16string mRootPath;
    const std::u16string mDisplayName;
    const bool mHomeDrive;
    std::atomic<bool> mLoaded{false};
    std::atomic<bool> mUnwritable{false};
    std::atomic<bool> mDropped{false};
    std::atomic<bool> mBackupDue{false};
    std::atomic<bool> mCollapsedStatesRequested{false};
    std::atomic<bool> mCrateOrderRequested{false};
    // One crate order write at a time: the drive thread's, asked for, and one made at once.
    std::mutex mCrateOrderLock;
    CLinkedContainerList mCrateJournals;  // CCrateJournal*, owned
    // Held by the thread while it appends to the crate files, outside the list's lock (so that a
    // song queued meanwhile waits for no file), and by whoever deletes a crate journal.
    std::mutex mCrateFlushLock;
    std::mutex mProgressLock;
    CProgressText* mProgressText = nullptr;
    // The texts TellUser holds while the library loads; guards the change to loaded as well.
    std::mutex mNoticesLock;
    std::vector<std::u16string> mNotices;
};

// Tells the user that the library on the volume (its root or name) can no longer be written: one
// status-bar text and one line in the journal log, naming the file that failed and why.
void ReportUnwritableLibrary(const std::u16string& volume, const std::u16string& fileName, int error);
