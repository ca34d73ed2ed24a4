// The beat grid model: CBeatGridMarker (one position where a run of evenly spaced beats starts),
// CBeatGrid (a page: up to 128 markers in position order, in a fixed array so that no edit ever
// allocates) and CBeatGridHolder (the grid of one song or velocity manager: an active page, a spare
// copy for the audio thread, the raw records read from a tag until a deck builds a page from them).
//
// Positions are kept in seconds and in analysis steps of the deck buffer at once; a page's step
// duration converts between them.
//
// Run-time use of a grid is gated by gBeatGridsEnabled, the "Beat grids" option, off at start: while
// it is off LockGridIfEnabled and TryLockGridIfEnabled answer null. The grid is still read from the
// tags, built, copied and written back.
//
// Threads: editors, the analysis and the tag readers and writers take the grid lock (GUI and worker
// threads); the audio thread only tries it (TryLockGrid) and reads the spare page when it is busy.
#pragma once

#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One stored grid record as a tag holds it, in machine order: the marker's position in seconds and,
// for every marker but the last, the beats to the next marker (a signed integer); for the last marker
// the BPM of its segment (the bits of a float).
struct CBeatGridRecord {
    float position = 0.0f;
    uint32_t value = 0;
};

// The system-wide switch of every run-time grid lookup; off at start. Read by the audio thread.
extern std::atomic<bool> gBeatGridsEnabled;

// Sets the switch (GUI thread); turning it off broadcasts kBeatGridModeToggled.
void SetBeatGridsEnabled(bool on);

class CBeatGridMarker {
public:
    CBeatGridMarker* Previous() { return mPreviousLink ? this + mPreviousLink : nullptr; }
    CBeatGridMarker* Next() { return mNextLink ? this + mNextLink : nullptr; }
    const CBeatGridMarker* Previous() const { return mPreviousLink ? this + mPreviousLink : nullptr; }
    const CBeatGridMarker* Next() const { return mNextLink ? this + mNextLink : nullptr; }

    // Sets the derived values: beat lengths and, for a marker with a next one, the tempo.
    void Recompute();
    // Moves the marker to a position in steps, kept between its neighbours and so that the segment
    // from the previous marker keeps a beat of 0.125 s to 2 s. Returns the next marker.
    CBeatGridMarker* MoveTo(double steps);
    // Makes the beat at `seconds` land `delta` seconds later.
    void StretchTo(double seconds, double delta);
    // The last marker only: tempo clamped to 30..480.
    void SetBpm(double tempo);
    void SetBeatsToNext(int32_t beats);
    // Each marker after `from` numbers its beat from its predecessor's.
    static void RenumberFrom(CBeatGridMarker* from);

    int32_t mPreviousLink = 0;
    int32_t mNextLink = 0;
    double mStepDuration = 0.0;
    int32_t mBeatsToNext = 0;
    double mTempo = 0.0;
    double mSeconds = 0.0;
    double mSteps = 0.0;
    double mBeatSeconds = 0.0;
    double mBeatSteps = 0.0;
    int32_t mBeatNumber = 0;
};

class CBeatGrid {
public:
    static constexpr int32_t kMaxMarkers = 128;
    // The step at 44100 Hz in a deck's default buffer geometry (184.25 frames).
    static constexpr double kDefaultStepDuration = 0.0041780045351473925;

    explicit CBeatGrid(double stepDuration);
    CBeatGrid(double stepDuration, double seconds, double tempo);
    // From exported records: the first 128; the last one kept carries the tempo, which becomes 120
    // unless strictly between 30 and 480.
    CBeatGrid(double stepDuration, const CBeatGridRecord* records, int32_t count);

    CBeatGrid* Clone() const { return new CBeatGrid(*this); }
    // The exported form of every marker (nothing for an empty page), appended.
    void ExportMarkers(std::vector<CBeatGridRecord>& out) const;

    // Places a marker: the first on an empty page; within 2 beats of a marker that marker moves
    // there; otherwise a new marker after the one before it, a whole number of 4-beat bars away.
    void SetSingleMarker(double steps, double tempo);
    void RemoveMarker(CBeatGridMarker* marker);
    CBeatGridMarker* FindMarkerBySample(double steps);
    CBeatGridMarker* FindMarkerAt(double seconds);
    CBeatGridMarker* FindMarkerAtBeat(double beat);
    CBeatGridMarker* FindNearestMarker(double seconds);
    void ShiftAllMarkers(double deltaSeconds);
    double PositionToBeat(double seconds);
    double BeatToPosition(double beat);
    void SnapToBeat(double steps, double& outSteps, int32_t& outBeat, bool& isMarker);

    int32_t GetCount() const { return mCount; }
    double GetStepDuration() const { return mStepDuration; }
    CBeatGridMarker* GetMarker(int32_t i) { return i >= 0 && i < mCount ? &mMarkers[i] : nullptr; }
    const CBeatGridMarker* GetMarker(int32_t i) const { return i >= 0 && i < mCount ? &mMarkers[i] : nullptr; }

private:
    // Fills the free slot after r with a marker at `steps` and links it; false (nothing changed)
    // when it would lie beyond r's next marker.
    bool InsertAfter(int32_t r, double steps);
    // The last marker whose field is at most the value (the markers are in order), else the first.
    template <class T>
    CBeatGridMarker* LastMarkerUpTo(T CBeatGridMarker::*field, double value);
    int32_t IndexOf(const CBeatGridMarker* marker) const { return static_cast<int32_t>(marker - mMarkers); }

    int32_t mCount = 0;
    double mStepDuration;
    CBeatGridMarker mMarkers[kMaxMarkers];
};

// Destroys the markers and frees the page.
void DeleteBeatGrid(CBeatGrid* page);

class CBeatGridHolder {
public:
    CBeatGridHolder();
    ~CBeatGridHolder();
    CBeatGridHolder(const CBeatGridHolder&) = delete;
    CBeatGridHolder& operator=(const CBeatGridHolder&) = delete;

    // Two empty pages when either is missing.
    void CreatePages(double stepDuration);
    // Keeps the records read from a tag in place of earlier ones; the grid origin becomes 3 (read).
    void SetRawData(std::vector<CBeatGridRecord> records);
    // The records kept from a tag and not yet built into a grid.
    const std::vector<CBeatGridRecord>& GetRawRecords() const { return mRawRecords; }
    // A page from the raw records, when there are any; the records are then dropped.
    void BuildFromRawData(double stepDuration);
    // Takes ownership of the page and makes it the active one (a copy goes to the spare page); null
    // leaves no active page.
    void SetGrid(CBeatGrid* page);
    // The active page with the grid lock held, or null (no lock) without pages.
    CBeatGrid* LockGrid();
    // Audio thread: the active page with `locked` true when the lock was free at once, else the
    // spare page with `locked` false; null without pages.
    CBeatGrid* TryLockGrid(bool& locked);
    CBeatGrid* LockGridIfEnabled();
    CBeatGrid* TryLockGridIfEnabled(bool& locked);
    void Unlock();
    // A copy of the active page, or null.
    CBeatGrid* CloneGrid();
    // The spare page takes the active one's markers. Called with the grid lock held.
    void SyncSparePage();
    void Clear();
    bool ClearMarkers();
    // The tempo of the segment that spans most of the song; -1 without pages or markers.
    double GetMainTempo(double lengthMs);
    // The raw records for a tag write when no grid was built from them.
    void CopyRawRecords(std::vector<CBeatGridRecord>& out) const;
    // What a tag write stores: the raw records while they wait, else the active page's markers.
    void ExportRecords(std::vector<CBeatGridRecord>& out);
    // The grid edit control's page; the old one is deleted.
    void ReplaceGridPointer(CBeatGrid* page);
    // A copy of the grid edit control's page, or null.
    CBeatGrid* CloneEditPage();

    bool HasPages() const { return mActive && mSpare; }
    bool IsDirty() const { return mDirty != 0; }
    bool IsChanged() const { return mChanged != 0; }
    bool IsEmpty() const { return mEmpty != 0; }
    void MarkEdited();
    uint32_t GetVersion() const { return mVersion; }

    // Tempo and grid are locked against edits (the song's BPM lock).
    uint8_t mLocked = 0;
    // 0 none, 1 and 2 made by the analysis (without and with a known BPM), 3 read or edited.
    int32_t mGridOrigin = 0;

private:
    void UpdateEmpty() { mEmpty = !mActive || mActive->GetCount() < 1; }

    std::unique_ptr<CBeatGrid> mActive;
    std::unique_ptr<CBeatGrid> mSpare;
    CBeatGrid* mEditPage = nullptr;
    CLock mGridLock;
    CLock mEditLock;
    uint8_t mDirty = 0;
    uint8_t mChanged = 0;
    uint8_t mEmpty = 0;
    std::vector<CBeatGridRecord> mRawRecords;
    uint32_t mVersion = 0;
};
