// CBeatGridAnchor: notes when a song's first onset comes and, once the song has a tempo, makes a
// beat grid that starts there. The overview filler owns it and feeds it the onset records of every
// block once, in song order, on the filler's worker thread.
#pragma once

#include <cstdint>
#include <memory>

class CBeatGrid;
class CSongInfo;
struct StepRecord;

class CBeatGridAnchor {
public:
    // Grid kinds: none yet, made from a guessed tempo, made from a tempo the song's analysis or the DJ
    // stored.
    static constexpr int32_t kNoGrid = 0;
    static constexpr int32_t kGuessedTempo = 1;
    static constexpr int32_t kKnownTempo = 2;

    // For the song's first column: counts 0, no first onset. The song is not held; the filler holds it.
    void Activate(CSongInfo* song, double recordsPerSecond);
    void Deactivate() { mActive = false; }
    bool IsActive() const { return mActive; }

    void Feed(const StepRecord* records, int32_t count);
    int32_t GetKind() const;
    // A grid from the first onset at the song's tempo; an empty grid while the song has no tempo;
    // nothing without a song or, with a tempo, before any onset.
    std::unique_ptr<CBeatGrid> BuildGrid() const;

    double GetFirstOnsetTime() const { return mFirstOnsetTime; }
    int32_t GetRecordCounter() const { return mRecordCounter; }

private:
    CSongInfo* mSong = nullptr;
    int32_t mRecordCounter = 0;
    int32_t mFeedCount = 0;
    bool mActive = false;
    double mRecordsPerSecond = 0.0;
    double mFirstOnsetTime = -1.0;  // seconds
};
