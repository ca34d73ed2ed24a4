// CFileRelocator: the search for the library's lost files (global gFileRelocator, made at start-up;
// its thread runs only while a search does). A search collects the library's songs whose files are
// gone (not those the iTunes import brought), lists the audio files of a folder tree, of every
// volume of the library or one file the user names that the library does not hold (or holds as
// missing), scores each of them against each missing song by file name, folder names, title, length
// and size, and moves a missing song to its best file when the score is above 1.0. A file goes to
// the one missing song it scores best for, so two songs never land on one file.
//
// The search enters neither hidden folders, system folders (/proc, /sys, /dev and the system's own
// program folders), package folders (".app", ".backupdb", ".pkg"), folders on another mount than
// the folder searched, nor linked folders, so no link loop can hold it. Every candidate's tags are
// read once on the worker, those of MPEG-4 files too.
//
// What it does goes to the status bar and to "RelocateLostFiles.log" in the data folder, emptied
// when the relocator is made: "Scanning File: " for each file read and "Replacing: … With: …" for
// each move. At the end of a search kRelocateLostFilesStop (0, 0) and kImportFinished (0, 0) are
// posted; the central controller then stops the relocator, which lets it start again.
//
// Threads: starting and stopping on the GUI thread; the search on the relocator's worker, which
// holds the candidates' lock and then the missing songs' lock for the whole scoring. `running` is the
// one flag both threads write: clearing it stops the search at its next look, without a summary.
#pragma once

#include "core/Lock.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CSongInfo;

class CFileRelocator : public CThreadedTask {
public:
    CFileRelocator();
    ~CFileRelocator() override;

    // A search of the folder tree, or of every volume of the library without one. True.
    bool StartRelocateLostFiles(const std::optional<std::u16string>& folder);
    // A search of one file, or of every volume of the library without one. True.
    bool StartRelocateFile(const std::optional<std::u16string>& file);
    // Stops a search that was started (waiting for the worker) and forgets its lists; the status
    // bar is cleared when the search was still running. A new search may start afterwards.
    void StopRelocateLostFiles();

    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }

    // One search (the worker's whole work).
    void DoWork() override;

    // The score of a candidate for a missing song: 1.0 for an equal file name (0.75 when only the
    // letter case differs), then 0.5 (0.25 ignoring case) for each further folder of the song's
    // place, from the innermost outwards, that the candidate's place holds; twice 1.0 (0.75 ignoring
    // case) for an equal title; 1.0 each for an equal length and an equal size. Nothing but the
    // title, length and size counts without an equal name.
    static float FileNameSimilarity(CSongInfo* missing, CSongInfo* candidate);
    // Folders the search never enters: empty names, names beginning with ".", system folders and
    // package folders.
    static bool IsSkippedFolder(std::u16string_view path, std::u16string_view name);

protected:
    // A song of the audio file at the folder and name (its tags read, a reference held); null for a
    // file of another kind. The worker's one step per file found, so a test may stop the search there.
    virtual CSongInfo* MakeCandidate(const std::u16string& folder, const std::u16string& name);

private:
    struct MissingSong {
        CSongInfo* song = nullptr;  // a reference is held
        std::u16string bestPath;
        float bestScore = 0.0f;
    };

    static uint32_t ThreadProcedure(CThreadedTask* task);
    void OnThreadEnd() override;
    void Start(const std::optional<std::u16string>& path, bool singleFile);
    void Relocate();
    void CollectMissingSongs();
    void SearchFolder(std::u16string folder, uint64_t device);
    void ReleaseCandidates();
    void FreeMissingSongs();

    bool mAllDrives = false;
    bool mSingleFile = false;
    CLock mMissingLock;
    std::vector<MissingSong> mMissingSongs;
    CLock mCandidatesLock;
    std::vector<CSongInfo*> mCandidates;  // a reference held on each
    std::optional<std::u16string> mSearchPath;
    std::atomic<bool> mRunning{false};
};

extern CFileRelocator* gFileRelocator;
