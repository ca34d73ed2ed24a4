/*
 * Turns the position of a song's first marked record into a time and builds the beat grid from
 * that time and the song's tempo. Activate resets the count, Feed then looks for the onset, and
 * GetKind and BuildGrid read the tempo from the song at the moment they are called.
 */
#include "metadata/BeatGridAnchor.h"

#include "deck/BeatGridHolder.h"
#include "deck/ScratchDynBuffer.h"
#include "media/SongInfo.h"

namespace {
// One record of 5159 frames in 28 records at 44100 Hz, when the rate is not known.
constexpr double kDefaultRecordDuration = 5159.0 / (44100.0 * 28.0);
}  // namespace

void CBeatGridAnchor::Activate(CSongInfo* song, double recordsPerSecond) {
    mSong = song;
    mRecordCounter = 0;
    mFeedCount = 0;
    mRecordsPerSecond = recordsPerSecond;
    mFirstOnsetTime = -1.0;
    mActive = true;
}

void CBeatGridAnchor::Feed(const StepRecord* records, int32_t count) {
    if (!mActive || !records) return;
    ++mFeedCount;
    for (int32_t r = 0; r < count; ++r) {
        // The index runs on over all blocks since Activate, so a mark on record 480 at 240 records
        // per second gives 2.0 seconds. Without a positive rate no onset is noted.
        const int32_t index = mRecordCounter++;
        if (records[r].marked && mFirstOnsetTime < 0.0 && mRecordsPerSecond > 0.0)
            mFirstOnsetTime = index / mRecordsPerSecond;
    }
}

int32_t CBeatGridAnchor::GetKind() const {
    if (!mSong || mFirstOnsetTime < 0.0 || !(mSong->mTempo > 0.0)) return kNoGrid;
    return mSong->mBpmKnown ? kKnownTempo : kGuessedTempo;
}

std::unique_ptr<CBeatGrid> CBeatGridAnchor::BuildGrid() const {
    if (!mSong) return nullptr;
    const double recordDuration = mRecordsPerSecond > 0.0 ? 1.0 / mRecordsPerSecond : kDefaultRecordDuration;
    const double tempo = mSong->mTempo;
    if (tempo == 0.0) return std::make_unique<CBeatGrid>(recordDuration);
    if (mFirstOnsetTime < 0.0) return nullptr;
    return std::make_unique<CBeatGrid>(recordDuration, mFirstOnsetTime, tempo);
}
