// CBatchAnalyserManager: the batch analysis of library songs in the background (overview,
// automatic gain and, with auto BPM on, the BPM), each song written back to its file afterwards;
// global gBatchAnalyserManager, made by the central controller with the fillers' block geometry.
// It holds the queue of songs and one CBatchAnalyser worker per processor. Each worker owns an
// overview filler of its own (no element, its reader's own thread on) and walks one song at a time
// through its steps: pick (the next queued song that is not missing, not analysed and held by no
// other worker; decks holding it are emptied), wait until the song writer is done with it, prepare
// (the song re-read, its stream scanned again, its analysis cleared, "OverviewBuilder.log" told),
// wait for the stream, wait for the filler, wait for the tag write. A song whose beat grid is
// locked and whose overview is complete is not analysed ("Files with locked Beat Grids were
// encountered, ..."). While a worker holds a song, its open count is raised, which keeps the song
// writer away; the worker hands the song to the writer itself once the analysis is done.
//
// The manager is a task of the GUI thread's scheduler, due while a run is on; every step of the
// workers runs on the GUI thread, the analysis on the fillers' threads. The central controller keeps
// the task registered only while the program runs without a controller on the main or set-up
// screen. The batch-analysis panel gives the manager and the workers their progress elements and
// starts and stops the runs. Progress texts: "processing %d of %d", "finished analyzing %d files",
// "all files have been analyzed".
//
// Threads: the GUI thread; the queue has its own lock (a deck load asks IsQueued). What the workers
// read of a song that its filler writes, they read once the filler is done or let go of it.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/ProgressView.h"
#include "core/Task.h"
#include "deck/ScratchDynBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBatchAnalyserManager;
class COverviewFiller;
class CSongFrameIndex;
class CSongInfo;
class CSongOverview;

class CBatchAnalyser {
public:
    enum State : int32_t { kPick = 0, kFileFree = 1, kPrepare = 2, kStreamInfo = 3, kFiller = 4, kTagWrite = 5 };
    static constexpr const char16_t* kLockedGridText =
        u"Files with locked Beat Grids were encountered, these files have not been analyzed.";

    // Empties "OverviewBuilder.log" and makes the filler (no element, own reader thread on).
    CBatchAnalyser(CBatchAnalyserManager* manager, const BlockGeometry* geometry);
    // The filler stops before the song it holds is let go of.
    ~CBatchAnalyser();
    CBatchAnalyser(const CBatchAnalyser&) = delete;
    CBatchAnalyser& operator=(const CBatchAnalyser&) = delete;

    // On: the filler's thread starts, enabled and without a song. Off: the filler lets go of its
    // song and stops, the held song is let go of and the bars go to 0.
    void SetRunning(bool running);
    // One step of the song in hand.
    void Step();
    // Lets go of the held song: its references are released, its grid pages freed.
    void ReleaseSong();

    CSongInfo* GetSong() const { return mSong; }
    int32_t GetState() const { return mState; }
    bool IsRunning() const { return mRunning; }
    COverviewFiller& GetFiller() { return *mFiller; }

    // The progress bars the panel gives (none at first).
    CProgressView* mFileBar = nullptr;
    CProgressView* mOverviewBar = nullptr;
    CProgressView* mWriteBar = nullptr;

private:
    void Pick();
    void WaitForFile();
    void Prepare();
    void WaitForStream();
    void WaitForFiller();
    void WaitForWrite();
    // Lowers the song's open count (not below 0).
    void LowerOpenCount();
    void SetBars(float file, float overview, float write);

    CBatchAnalyserManager* mManager;
    std::unique_ptr<COverviewFiller> mFiller;
    CSongInfo* mSong = nullptr;
    // The song's overview and frame index, each with the reference taken in the prepare step.
    CSongOverview* mOverview = nullptr;
    CSongFrameIndex* mFrameIndex = nullptr;
    int32_t mState = kPick;
    bool mRunning = false;
    bool mWritten = false;
    bool mDecksEmptied = false;
    // The song's open count is raised by this worker (from the prepare step until the analysis ends).
    bool mOpenRaised = false;
};

class CBatchAnalyserManager : public CTask {
public:
    static constexpr const char16_t* kProcessingText = u"processing %d of %d";
    static constexpr const char16_t* kFinishedText = u"finished analyzing %d files";
    static constexpr const char16_t* kAllAnalysedText = u"all files have been analyzed";

    // On a geometry of its own (the fillers' one), one worker per processor.
    CBatchAnalyserManager();
    // The geometry is not owned and must outlive the manager; one worker per processor.
    explicit CBatchAnalyserManager(const BlockGeometry* geometry);
    // The same with a given number of workers (at least 1).
    CBatchAnalyserManager(const BlockGeometry* geometry, int32_t workers);
    // Stops the workers and releases the queued songs.
    ~CBatchAnalyserManager() override;
    CBatchAnalyserManager(const CBatchAnalyserManager&) = delete;
    CBatchAnalyserManager& operator=(const CBatchAnalyserManager&) = delete;

    // Task part: due on every tick while a run is on.
    float GetUrgency(uint32_t) override { return mRunning ? 1.0f : -1.0f; }
    // One step of every worker; the run ends once every queued song was handed out and no worker
    // holds one. The progress is shown.
    void Run() override;
    // Takes the task off the scheduler and stops every worker.
    void Stop();
    // Starts or ends a run (posting kBuildingOverviews when it starts).
    void SetRunning(bool running);
    bool IsRunning() const { return mRunning; }

    // Queues the song (a reference is kept; its overview-complete flag is cleared) unless it is
    // queued already; nothing for none or an unsupported song.
    void AddSong(CSongInfo* song);
    void ClearQueue();
    // The queue anew with every library song that is not analysed.
    void QueueUnanalysedSongs();
    bool IsQueued(const CSongInfo* song);
    int32_t GetQueueCount();
    // The first queued song that is not missing, not analysed and held by no worker; `processed`
    // becomes its place in the queue (or the count when there is none).
    CSongInfo* NextSong();
    int32_t GetProcessed() const { return mProcessed; }
    // The overall bar and its text (nothing without the bar).
    void UpdateProgress();

    const std::vector<std::unique_ptr<CBatchAnalyser>>& GetWorkers() const { return mWorkers; }

    // The overall progress bar the panel gives (none at first).
    CProgressView* mProgressBar = nullptr;

private:
    void MakeWorkers(int32_t count);
    bool IsHeldByWorker(const CSongInfo* song) const;
    void ShowFinalText(const char16_t* format);

    BlockGeometry mOwnGeometry{};
    const BlockGeometry* mGeometry;
    CLinkedContainerList mQueue;
    std::vector<std::unique_ptr<CBatchAnalyser>> mWorkers;
    int32_t mProcessed = 0;
    bool mRunning = false;
};

// Clears the overview-complete flag of every library song, so that the next run analyses them all.
void MarkAllSongsUnanalysed();
// Sets or clears the force-reanalysis flag of every library song: a song analysed while it is set
// has its BPM computed again even when its tags knew one; without it a known BPM is kept.
void SetForceReanalysis(bool force);

// Not null while the manager exists.
extern CBatchAnalyserManager* gBatchAnalyserManager;
