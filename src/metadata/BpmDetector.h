// CBpmDetector: finds a song's tempo from the onset records of its decoded audio. The overview
// filler feeds it every block's onset records once, in song order, on the filler's worker thread;
// the detector keeps a histogram of the distances (in records) between onsets that share frequency
// bands, and at the end picks the histogram's peaks, chooses the one that best explains the others
// as multiples of an eighth note (a bar of four beats), folds the tempo into the user's range and
// refines it against the phase of each bar's strongest onset.
//
// Because the bar is chosen by eighth notes, music on a grid of thirds of a beat (hats swung to two
// thirds of the beat) is read at 3/4 of its tempo when no span of eight beats fits the histogram
// (below about 140 BPM): the span of 16/3 beats, whose eighths are two thirds of a beat, then
// explains more peaks than the four-beat bar.
//
// One detector per filler, never shared between threads. Feeding allocates nothing; Init allocates
// the interval list only when the song's duration changed, and ComputeBpm only the refinement's
// per-bar arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StepRecord;

class CBpmDetector {
public:
    static constexpr int32_t kHistogramBins = 832;
    static constexpr int32_t kMaxOnsets = 32000;
    static constexpr int32_t kMaxPeaks = 256;
    static constexpr int32_t kIntervalsPerSecond = 128;
    static constexpr int32_t kMaxDuration = 900;  // seconds; longer songs get no tempo
    static constexpr int32_t kRangeCount = 6;
    static constexpr int32_t kBands = 16;

    struct Peak {
        int32_t area = 0;
        int32_t height = 0;
        float centroid = 0.0f;  // records
    };

    CBpmDetector();

    // Ignored while initialised. Stays uninitialised for songs under 1 or over 900 seconds.
    void Init(float recordsPerSecond, int32_t sampleRate, int64_t lengthSamples);
    // Re-arms the detector for the next song; the interval list is kept.
    void MarkUninitialised() { mInitialised = false; }
    bool IsInitialised() const { return mInitialised; }

    // The onset records of one block, in order. Nothing while uninitialised.
    void FeedRecords(const StepRecord* records, int32_t count);
    // The tempo, folded into the range and refined; 0 when no tempo is found.
    double ComputeBpm();
    // Doubles or halves the tempo into the range of mRangeIndex; 0 for 0 or less or above 100000.
    float FoldToRange(float bpm) const;
    // Makes the distance between two bars of equal onset phase a whole number of bars.
    float RefineBpm(float bpm, float fraction);
    // Fills the peak list from the histogram; returns its size.
    int32_t PickPeaks();

    const std::vector<Peak>& GetPeaks() const { return mPeaks; }
    int32_t GetHistogramBin(int32_t distance) const { return Bin(distance); }
    int64_t GetHistogramTotal() const { return mHistogramTotal; }
    int32_t GetOnsetCount() const { return static_cast<int32_t>(mOnsets.size()); }
    int32_t GetFeedCount() const { return mFeedCount; }

    // The user's tempo range (0 to 5), written by the filler before ComputeBpm.
    int32_t mRangeIndex = 0;

private:
    struct Interval {
        int32_t interval = 0;  // records from the previous onset to this one
        uint8_t bands[kBands] = {};
    };
    struct Onset {
        int32_t position = 0;  // record index in the song
        float strength = 0.0f;
    };

    // Histogram bins outside the histogram count as empty.
    int32_t Bin(int32_t distance) const {
        return distance >= 0 && distance < kHistogramBins ? mHistogram[static_cast<size_t>(distance)] : 0;
    }
    int32_t IntervalCapacity() const { return mDuration * kIntervalsPerSecond; }

    bool mInitialised = false;
    int32_t mFeedCount = 0;
    int32_t mRecordsSinceOnset = 0;
    int32_t mRecordCounter = 0;
    std::vector<Interval> mIntervals;
    int32_t mIntervalCount = -1;  // -1 until the first onset
    std::vector<int32_t> mHistogram;
    int64_t mHistogramTotal = 0;
    std::vector<Onset> mOnsets;
    std::vector<Peak> mPeaks;
    float mRecordsPerSecond = 0.0f;
    int32_t mDuration = 0;
};
