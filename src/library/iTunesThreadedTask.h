// CiTunesThreadedTask: the iTunes import (global giTunesImporter, made at start-up with its thread
// running and its task registered). It owns the importer; its worker reads the iTunes library file
// when a load is asked for, and the central controller decides on the GUI thread, through the
// messages below, whether what was read joins the library or is thrown away.
//
// A load asked for makes the task due at the next tick, whose run wakes the worker. The worker waits
// for the home volume's library to be loaded first: until then it makes itself due again at every
// tick. A load that succeeds posts kExchangeiTunesList (0, 0); one that finds no library file, or a
// file that does not parse, says "iTunes library not found" on the status bar. While a load is asked
// for or runs, the threaded task's wake flag is set, so no second one is asked for meanwhile.
//
// The central controller's side: kiTunesButton asks for a load while the "Use iTunes Button" is on,
// else unloads; kExchangeiTunesList merges what was read into the library (button on) or discards
// it; kReImportiTunes unloads and asks for a fresh load.
//
// What shows the import's lists (the library panel's rows and tables over the containers and song
// lists the importer built) is told on the GUI thread before the importer deletes them: when what
// was read is discarded or unloaded (a reload unloads first) and when the task itself goes.
//
// Threads: the worker loads under the task's lock; merging, discarding and unloading run on the GUI
// thread under the same lock. The progress display is set from the worker under a lock of its own,
// so that it can be taken away while a load runs.
#pragma once

#include "core/Lock.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CiTunesImporter;
class CLibraryContainer;
class CProgressText;

// A view of the import's lists. GUI thread.
class CiTunesListsView {
public:
    // The importer is about to delete every container and song list it built: the view lets go of
    // each row and table that shows one.
    virtual void DropiTunesLists() = 0;

protected:
    ~CiTunesListsView() = default;
};

class CiTunesThreadedTask : public CThreadedTask {
public:
    CiTunesThreadedTask();
    // Owners deactivate the task first.
    ~CiTunesThreadedTask() override;

    // Due while a load is asked for (slowly) or waits for the home library (at every tick).
    float GetUrgency(uint32_t now) override;
    // GUI thread: wakes the worker for the load.
    void Run() override;
    // Worker: one load of the library file.
    void DoWork() override;

    // The "Task Status Bar" display; null takes it away, waiting for a text being set meanwhile.
    void SetProgressText(CProgressText* progressText);

    // The central controller's operations, on the GUI thread.
    void RequestiTunesLoad();
    // Joins what was read to the library; kFinishedImportingiTunes (0, 0) is posted.
    void ReimportiTunesLibrary();
    // Throws away what was read and every song only iTunes brought that no crate holds.
    void UnloadiTunesLibrary();
    // Unloads and asks for a fresh load, unless a load is asked for or runs already.
    void ReloadiTunesLibrary();
    // Throws away what was read without touching the library.
    void DiscardiTunesLibrary();

    // The view told before the lists go (null: none). GUI thread.
    void SetListsView(CiTunesListsView* view) { mListsView = view; }
    CiTunesListsView* GetListsView() const { return mListsView; }
    // The library containers the last merge built, in the importer's order (the all-tracks list
    // first, each folder before what it holds). They stay until the next discard or unload, which
    // runs on the GUI thread, so the caller (GUI thread) may use them without the lock.
    std::vector<CLibraryContainer*> CollectContainers();

    // A load is asked for or runs.
    bool IsLoadPending() const { return IsWakeFlagSet(); }
    // For the GUI thread and tests; use under GetLock.
    CiTunesImporter& GetImporter() { return *mImporter; }
    CLock& GetLock() { return mLock; }

    static constexpr float kIdle = 0.0f;
    static constexpr float kLoadAsked = 0.0001f;
    static constexpr float kWaitingForLibrary = 1.0f;

private:
    void ShowProgress(const char16_t* text);
    // Tells the view, then empties the importer's lists (the task's lock taken by the caller).
    void ClearImporter();

    std::atomic<float> mPollRate{kIdle};
    std::unique_ptr<CiTunesImporter> mImporter;
    CLock mLock;
    CLock mProgressLock;
    CProgressText* mProgressText = nullptr;
    CiTunesListsView* mListsView = nullptr;
};

extern CiTunesThreadedTask* giTunesImporter;

// Whether the home volume's library has been loaded (false without the database manager).
bool IsHomeLibraryLoaded();
