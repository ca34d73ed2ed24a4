// Folder scans: songs enter the library in bulk from a folder tree dropped on the library or on the
// "Add Crate Button", or from a scan that the end of the program cut short. CDirectoryReader lists
// one folder, one entry per step; CDirectoryReaderManager keeps the readers as a stack (a new
// reader goes to the front and only the front one runs), so a sub-folder is listed whole, its own
// sub-folders first, before its parent goes on. Names starting with "." are hidden and never
// visited; links to folders are not followed. A file is found when a song format takes its name.
//
// The disk is touched only by the manager's threads. Its worker runs reader steps until the stack
// is empty and finds or makes each file's song (a new one outside the library yet), making room in
// the library's table and its tag reader's queue ahead of what it found, so that the frame tick
// never rebuilds them; a new song's
// tags are read by the manager's tag readers, a few threads that read the songs found in parallel
// (nobody else holds such a song yet, so no deck can be reading it), the folder's listing standing
// for each read's own look for what dead writers left beside its file. The lister and the readers
// run below the ordinary threads' priority, so that the frame tick never waits for a core behind
// them. What is found waits in a queue
// that the GUI thread imports in the order it was found, as the background task it is, for at most
// kImportSliceMs of its own time (and kImportSliceWallMs on the clock) per frame tick, each new
// song once its read is done: each song enters the library (its record queued on its volume's
// database file) and the scan's crate; the threads the slice hands work to (the volumes' threads,
// the library's tag reader, the lister) are woken once each, when the slice is over (when the
// tick's background steps are, run by the background-task manager). The library's tag reader still
// takes each new song in turn (it tests the file and queues the song's record, with its messages),
// but reads no tags a scan read already. When the last file is in and a crate received songs,
// kChangedCrates and kReorderedCrates follow. The status bar shows "Scanning: " and
// the folder being listed whenever that folder changes.
//
// A recorded scan queues "odir" for every folder it will list on the folder's volume's database
// file (on the file before any crate record queued after it reaches its crate's file), and "ordr"
// once the files found in it have been imported; the folders still pending when the
// program ends are scanned again when the volume is next loaded.
//
// Threads: AddFolder from any thread; the worker lists; the tag readers read; Run, GetName and
// GetCurrentItem on the GUI thread. The reader stack, the found queue and the tag readers' queue
// each have their own lock, held only to take or put one item; the GUI thread only tries the stack's
// and the queue's, and those of the song table, the tag reader's queue, the database file's queue,
// the crate and its file's queue as it imports, and leaves what it would have done for the next tick when another thread holds
// one (a song stopped part way goes on from there, so nothing is done twice or out of turn). The GUI thread frees nothing of the queue: it counts the
// records it imported, and the lister drops them when it next finds a file or ends (woken by the
// tick that imported the last record). A found song's read flag is set by
// its tag reader last of all it does with it; the GUI thread imports it only after that. The owner
// stops the threads (StopScanning) before it deletes the manager; after that the songs whose tags
// were not read are imported unread (the library's tag reader reads them).
#pragma once

#include "core/BackgroundTask.h"
#include "core/ThreadedTask.h"
#include "library/DatabaseManager.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCrate;
class CSongInfo;

class CDirectoryReader {
public:
    // What a step hands on: a song file, or a sub-folder to list next.
    struct Sink {
        virtual ~Sink() = default;
        // `listed`: the folder's listing held no writer's temporary file, and the file is no link
        // (so its read need not look for them again).
        virtual void OnFileFound(const std::u16string& path, bool listed, const CDirectoryReader& reader) = 0;
        virtual void OnFolderFound(const std::u16string& path, const CDirectoryReader& reader) = 0;
    };

    CDirectoryReader(std::u16string folderPath, std::u16string crateName, bool recurse, bool recorded);

    // One entry of the folder; the first step lists it. A folder that cannot be listed finishes.
    void Run(Sink& sink);
    bool IsFinished() const { return mFinished; }
    const std::u16string& GetFolderPath() const { return mFolderPath; }
    const std::u16string& GetCrateName() const { return mCrateName; }
    bool IsRecorded() const { return mRecorded; }
    bool IsRecursive() const { return mRecurse; }

private:
    std::u16string mFolderPath;
    std::u16string mCrateName;
    bool mRecurse;
    bool mRecorded;
    bool mStarted = false;
    bool mFinished = false;
    std::vector<std::u16string> mNames;
    size_t mNext = 0;
    // Whether the listing held a name of a writer's temporary file.
    bool mHoldsRewrites = false;
};

class CDirectoryReaderManager : public CBackgroundTask, private CDirectoryReader::Sink {
public:
    // The longest time of its own one frame tick spends importing found files, and the longest time
    // on the clock, which a tick whose core other threads took reaches first.
    static constexpr double kImportSliceMs = 2.5;
    static constexpr double kImportSliceWallMs = 3.25;
    // The lister makes room in the library for the files it found every this many files.
    static constexpr size_t kRoomStep = 64;

    CDirectoryReaderManager();
    // Stops the worker; the readers and the files not imported are dropped.
    ~CDirectoryReaderManager() override;

    // Queues a scan of the folder tree (the folder without a closing "/"); its songs go to the crate
    // of that full name when one is given. With `record` the scan is recorded on the volume's
    // database file.
    void AddFolder(std::u16string folder, std::u16string crateName, bool record);
    void AddFolderNoCrate(std::u16string folder) { AddFolder(std::move(folder), {}, true); }
    // A scan resumed from the volume's database file: already recorded, its end is recorded.
    void ResumeFolder(std::u16string folder, std::u16string crateName);
    // The folder and crate of the reader at that place of the stack (0 the one listing); false when
    // there is none.
    bool GetReaderAt(int32_t index, std::u16string& folder, std::u16string& crateName);
    // Whether readers wait or files wait to be imported.
    bool IsBusy();
    // The found records the queue holds, those imported and not dropped yet included.
    size_t GetHeldRecordCount();
    // Ends the worker thread (at exit, before the database manager goes).
    void StopScanning();

    // --- The background task (GUI thread) -----------------------------------------------------------
    // Due while a scan runs or its files wait.
    float GetUrgency(uint32_t now) override;
    // Imports found files for at most kImportSliceMs of the thread's time, kImportSliceWallMs on
    // the clock.
    void Run() override;
    // "Scanning: " and the folder being listed; once the listing has ended, the folder last given
    // to scan, until its files are imported.
    const char16_t* GetName() const override;
    // Changes whenever another folder is listed.
    void* GetCurrentItem() override;

private:
    struct ReleaseSong {
        void operator()(CSongInfo* song) const;
    };
    // A found file, or the marker that a recorded folder's files are all queued. The lister makes
    // it and, once the GUI thread has imported it, drops it again: the tick reads it in its place and
    // only counts it imported, so that it frees nothing the lister allocated (a free into another
    // thread's heap waits for that heap's lock, which the lister takes for every file it finds).
    struct Found {
        Found(std::unique_ptr<CSongInfo, ReleaseSong> found, std::u16string crateName, std::u16string folderPath, bool toRead)
            : song(std::move(found)), crate(std::move(crateName)), folder(std::move(folderPath)), awaitsRead(toRead) {}

        // Null for the marker; the GUI thread lets its reference go once the song is in.
        std::unique_ptr<CSongInfo, ReleaseSong> song;
        std::u16string crate;
        std::u16string folder;  // for the marker
        // A song new to the library, read by a tag reader, which sets `read` once its tags are
        // read. The record stays in its place in the queue meanwhile (a deque's elements do not
        // move when others come and go).
        bool awaitsRead = false;
        std::atomic<bool> read{false};
        // The GUI thread's import of it, which a lock held by another thread may stop part way.
        CDatabaseManager::ImportProgress progress;
    };
    // A new song's read: the song (the found record holds its reference), the record's flag, and
    // whether the lister's listing of its folder stands for the read's own look for leftovers.
    struct TagRead {
        CSongInfo* song;
        std::atomic<bool>* done;
        bool listed;
    };
    // The scan's threads: the worker, which lists, and the tag readers; each runs one of the
    // manager's loops until its queue is empty.
    class ScanThread : public CThreadedTask {
    public:
        using Loop = void (CDirectoryReaderManager::*)(ScanThread& thread);
        ScanThread(CDirectoryReaderManager& owner, const char16_t* name, const char* threadName, Loop loop)
            : CThreadedTask(&CThreadedTask::StandardThreadProcedure), mOwner(owner), mThreadName(threadName), mLoop(loop) {
            SetName(name);
        }
        ~ScanThread() override { StopThread(); }
        void OnThreadStart() override;
        void DoWork() override { (mOwner.*mLoop)(*this); }

    private:
        CDirectoryReaderManager& mOwner;
        const char* mThreadName;
        Loop mLoop;
    };

    void OnFileFound(const std::u16string& path, bool listed, const CDirectoryReader& reader) override;
    void OnFolderFound(const std::u16string& path, const CDirectoryReader& reader) override;
    void PushReader(std::unique_ptr<CDirectoryReader> reader);
    void ScanUntilEmpty(ScanThread& worker);
    void ReadUntilEmpty(ScanThread& reader);
    // Whether the found song at the queue's front may be imported: a song with no read pending, or
    // any once the threads were stopped.
    bool IsReadyLocked(const Found& found) const;
    // The crate that a slice's records name, found once for a run of them.
    struct CrateOfRun {
        std::u16string name;
        CCrate* crate = nullptr;
    };
    // False when a lock held by another thread stopped it: the next tick goes on with the same record.
    bool Import(Found& found, CrateOfRun& run);
    // Drops the records the GUI thread has imported (under mFoundLock, on the lister's thread).
    void DropImportedLocked();
    // The records queued and not imported yet (under mFoundLock).
    size_t WaitingLocked() const { return mFound.size() - (mImported.load(std::memory_order_acquire) - mDropped); }

    std::mutex mReadersLock;
    std::deque<std::unique_ptr<CDirectoryReader>> mReaders;  // the front one lists
    uint64_t mListing = 0;  // counts the folders started, for GetCurrentItem
    std::u16string mGivenFolder;  // the folder last given to scan, under mReadersLock
    std::atomic<bool> mWorking{false};
    std::atomic<bool> mStopped{false};
    std::atomic<bool> mReadersStopped{false};
    std::mutex mFoundLock;
    // Records stay in the queue once imported until the lister drops them: the front
    // mImported - mDropped of them are imported.
    std::deque<Found> mFound;
    std::atomic<uint64_t> mImported{0};  // counted by the GUI thread
    uint64_t mDropped = 0;  // counted by the lister, under mFoundLock
    bool mCratesChanged = false;
    uint32_t mLastRun = 0;
    std::u16string mScanName = u"Scanning directories....";
    std::mutex mReadsLock;
    std::deque<TagRead> mReads;
    std::vector<std::unique_ptr<ScanThread>> mTagReaders;
    std::unique_ptr<ScanThread> mWorker;
};
