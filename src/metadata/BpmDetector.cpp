/*
 * Estimates a song's tempo by counting distances between marked onset records and reading the most
 * telling one as a bar of four beats. Init arms the detector for one song, FeedRecords fills the
 * histogram and the onset list block by block, and ComputeBpm then works on both. The histogram
 * yields the peaks and the coarse tempo, while the onset list serves only RefineBpm. Init puts
 * mRangeIndex back to 0, so the range has to be set after it and before ComputeBpm.
 */
#include "metadata/BpmDetector.h"

#include "deck/ScratchDynBuffer.h"

#include <algorithm>
#include <cmath>

namespace {

// Peaks are looked for where a bar of four beats can lie, with room for the neighbourhood test.
constexpr int32_t kFirstCentre = 37;
constexpr int32_t kLastCentre = 822;
constexpr int32_t kPeakNeighbourhood = 30;
constexpr int32_t kAreaHalfWidth = 3;
constexpr int32_t kMaxExtent = 14;
constexpr float kPeakMergeDistance = 15.0f;
// A bar shorter than this many records (above 140 BPM at 240 records per second) is not a candidate.
constexpr float kShortestBar = 411.0f;

struct TempoRange {
    float low;
    float high;
};
// With the half BPM of margin that FoldToRange adds at both ends, each range spans a little more
// than an octave: 68 to 135 accepts 67.5 up to 135.5, and 135.5 halved is 67.75. A narrower range
// could have a halved tempo fall out at the bottom.
constexpr TempoRange kRanges[CBpmDetector::kRangeCount] = {{40, 185}, {58, 115}, {68, 135},
                                                           {78, 155}, {88, 175}, {98, 195}};

}  // namespace

CBpmDetector::CBpmDetector() : mHistogram(static_cast<size_t>(kHistogramBins), 0) {
    // Both lists are capped at these sizes where they are filled, so they do not grow while a song
    // is fed.
    mOnsets.reserve(static_cast<size_t>(kMaxOnsets));
    mPeaks.reserve(static_cast<size_t>(kMaxPeaks));
}

void CBpmDetector::Init(float recordsPerSecond, int32_t sampleRate, int64_t lengthSamples) {
    if (mInitialised) return;
    mRecordCounter = 0;
    mRecordsSinceOnset = 0;
    mFeedCount = 0;
    mIntervalCount = -1;
    mHistogramTotal = 0;
    mPeaks.clear();
    mOnsets.clear();
    mRangeIndex = 0;
    // Whole seconds, rounded down: a song of 900.9 seconds still counts as 900 and is accepted.
    const int64_t duration = sampleRate > 0 && lengthSamples > 0 ? lengthSamples / sampleRate : 0;
    if (duration < 1 || duration > kMaxDuration) return;
    mDuration = static_cast<int32_t>(duration);
    // Must come after mDuration is set, as the capacity is derived from it. A list of the right
    // size keeps its old entries, since only entries written for the current song are read.
    if (mIntervals.size() != static_cast<size_t>(IntervalCapacity()))
        mIntervals.assign(static_cast<size_t>(IntervalCapacity()), Interval{});
    std::fill(mHistogram.begin(), mHistogram.end(), 0);
    mRecordsPerSecond = recordsPerSecond;
    mInitialised = true;
}

void CBpmDetector::FeedRecords(const StepRecord* records, int32_t count) {
    if (!mInitialised || !records) return;
    ++mFeedCount;
    for (int32_t r = 0; r < count; ++r) {
        const StepRecord& record = records[r];
        // Counted before the mark is looked at, so onsets on two neighbouring records are 1 apart,
        // not 0.
        ++mRecordsSinceOnset;
        if (record.marked) {
            if (mOnsets.size() < static_cast<size_t>(kMaxOnsets))
                mOnsets.push_back({mRecordCounter, static_cast<float>(record.strength)});
            // The first onset has no predecessor and therefore no interval; it only starts the
            // counting.
            if (mIntervalCount == -1) {
                mRecordsSinceOnset = 0;
                mIntervalCount = 0;
            } else {
                const int32_t n = mIntervalCount;
                if (n >= IntervalCapacity()) return;  // the list is full: the song's rest is not counted
                Interval& entry = mIntervals[static_cast<size_t>(n)];
                entry.interval = mRecordsSinceOnset;
                for (int k = 0; k < kBands; ++k) entry.bands[k] = record.bands[k] > 0.0f ? 1 : 0;
                // Every earlier onset within the histogram's reach, counted once per band that both
                // this onset and it rose in.
                int64_t distance = entry.interval;
                for (int32_t j = n; j >= 1 && distance < kHistogramBins; --j) {
                    const Interval& earlier = mIntervals[static_cast<size_t>(j)];
                    for (int k = 0; k < kBands; ++k) {
                        if (record.bands[k] > 0.0f && earlier.bands[k]) {
                            ++mHistogram[static_cast<size_t>(distance)];
                            ++mHistogramTotal;
                        }
                    }
                    distance += mIntervals[static_cast<size_t>(j - 1)].interval;
                }
                mIntervalCount = n + 1;
                mRecordsSinceOnset = 0;
            }
        }
        ++mRecordCounter;
    }
}

int32_t CBpmDetector::PickPeaks() {
    mPeaks.clear();
    for (int32_t c = kFirstCentre; c <= kLastCentre; ++c) {
        const int32_t value = Bin(c);
        if (value == 0) continue;
        bool highest = true;
        // Only a strictly higher bin disqualifies the centre, so equal bins close together all
        // pass here and are joined by the merge further down.
        for (int32_t b = c - kPeakNeighbourhood; b <= std::min(c + kPeakNeighbourhood, kHistogramBins - 1); ++b) {
            if (Bin(b) > value) {
                highest = false;
                break;
            }
        }
        if (!highest) continue;

        Peak peak;
        for (int32_t b = c - kAreaHalfWidth; b <= c + kAreaHalfWidth; ++b) peak.area += Bin(b);
        peak.height = value + std::max(Bin(c - 1), Bin(c + 1));
        // The extent grows until the histogram rises again on both sides.
        int32_t low = c;
        int32_t high = c;
        for (int32_t k = 1; k <= kMaxExtent; ++k) {
            if (Bin(c - k + 1) < Bin(c - k) && Bin(c + k - 1) < Bin(c + k)) break;
            low = c - k;
            high = c + k;
        }
        double weighted = 0.0;
        double sum = 0.0;
        // The centroid gives a fraction of a record: counts of 4 in bin 480 and 2 in bin 481 give
        // 2882 / 6 = 480.33. The sum cannot be 0, as the centre bin is in it and is not empty.
        for (int32_t b = low; b <= high; ++b) {
            weighted += static_cast<double>(b) * Bin(b);
            sum += Bin(b);
        }
        peak.centroid = static_cast<float>(weighted / sum);

        // Peaks this close stand for one distance; the larger area wins and on a tie the earlier
        // one stays.
        if (!mPeaks.empty() && std::fabs(peak.centroid - mPeaks.back().centroid) < kPeakMergeDistance) {
            if (peak.area > mPeaks.back().area) mPeaks.back() = peak;
        } else {
            mPeaks.push_back(peak);
        }
        if (mPeaks.size() >= static_cast<size_t>(kMaxPeaks)) break;
    }
    return static_cast<int32_t>(mPeaks.size());
}

double CBpmDetector::ComputeBpm() {
    if (!mInitialised || mHistogramTotal <= 0 || PickPeaks() == 0) return 0.0;
    const int32_t peaks = static_cast<int32_t>(mPeaks.size());
    int32_t first = 0;
    while (first < peaks && mPeaks[static_cast<size_t>(first)].centroid < kShortestBar) ++first;

    int32_t best = -1;
    int64_t bestScore = 0;
    int32_t bestMatches = 0;
    int64_t bestHeights = 0;
    for (int32_t i = first; i < peaks; ++i) {
        // Each peak long enough is tried as a bar. With a bar of 480 the eighth is 60, so peaks at
        // 120, 240 and 360 support it as 2, 4 and 6 eighths, while one at 150 (2.5 eighths) does
        // not. The candidate matches itself as 8 eighths.
        const float eighth = mPeaks[static_cast<size_t>(i)].centroid * 0.125f;
        int64_t score = 0;
        int32_t matches = 0;
        int64_t heights = 0;
        for (int32_t j = 0; j <= i; ++j) {
            const Peak& peak = mPeaks[static_cast<size_t>(j)];
            const float ratio = peak.centroid / eighth;
            for (int32_t h = 1; h <= 15; ++h) {
                if (ratio > static_cast<float>(h) / 1.02f && ratio < static_cast<float>(h) * 1.02f) {
                    score += peak.area;
                    ++matches;
                    heights += peak.height;
                    break;
                }
            }
        }
        if (score <= 0) {
            score = 0;
            matches = 0;
        }
        // On equal scores the earlier candidate, found at the shorter distance, is kept.
        if (best < 0 || score > bestScore) {
            best = i;
            bestScore = score;
            bestMatches = matches;
            bestHeights = heights;
        }
    }
    if (best < 0) return 0.0;

    const float bar = mPeaks[static_cast<size_t>(best)].centroid;
    // Half the bar is two beats, hence 120 instead of 60: at 240 records per second a bar of 480
    // gives 240 * 120 / 240 = 120 BPM.
    float bpm = mRecordsPerSecond * 120.0f / (bar * 4.0f / 8.0f);
    bpm = FoldToRange(bpm);
    // Each pass lays the bars out anew with the tempo of the pass before and measures over a wider
    // stretch around the middle bar, up to all matching bars in the last one.
    bpm = RefineBpm(bpm, 0.25f);
    bpm = RefineBpm(bpm, 0.5f);
    bpm = RefineBpm(bpm, 1.0f);

    const double total = static_cast<double>(mHistogramTotal);
    // All three shares must be exceeded or the tempo is dropped. With 40 peaks, for example, 5
    // matches (0.125) are enough and 4 (0.1) are not.
    if (static_cast<double>(bestScore) / total > 0.03 && static_cast<double>(bestMatches) / peaks > 0.1 &&
        static_cast<double>(bestHeights) / total > 0.019)
        return bpm;
    return 0.0;
}

float CBpmDetector::FoldToRange(float bpm) const {
    // Zero would be doubled forever and infinity halved forever, so both are turned away before
    // the loops.
    if (bpm <= 0.0f || bpm > 100000.0f) return 0.0f;
    const TempoRange& range = kRanges[std::clamp(mRangeIndex, 0, kRangeCount - 1)];
    while (bpm < range.low - 0.5f) bpm *= 2.0f;
    while (bpm >= range.high + 0.5f) bpm *= 0.5f;
    return bpm;
}

float CBpmDetector::RefineBpm(float bpm, float fraction) {
    if (bpm == 0.0f) return 0.0f;
    if (mOnsets.empty() || bpm < 0.0f) return bpm;
    // Records per bar: 240 * 60 / 120 * 4 = 480 at 120 BPM.
    const float barLength = static_cast<float>(static_cast<double>(mRecordsPerSecond) * 60.0 / bpm * 4.0);
    if (!(barLength > 0.0f)) return bpm;
    const double d = barLength;
    const int64_t lastBar = static_cast<int64_t>(std::trunc(mOnsets.back().position / d));
    const int64_t bars = lastBar + 2;
    // Also keeps lastBar at 2 or more, which the division for the threshold relies on.
    if (bars < 4) return bpm;

    struct Bar {
        int32_t strongest = -1;  // onset index
        double mean = -1.0;
        int32_t onsets = 0;
    };
    std::vector<Bar> perBar(static_cast<size_t>(bars));
    std::vector<double> phases(mOnsets.size());
    int64_t current = -1;
    for (size_t k = 0; k < mOnsets.size(); ++k) {
        const double where = mOnsets[k].position / d;
        const int64_t index = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(where)), 0, bars - 1);
        phases[k] = where - static_cast<double>(index);
        // Onsets are stored in song order, so a new index means the previous bar is complete and
        // its mean can be closed. The last bar has no successor and is closed after the loop.
        if (index != current) {
            if (current >= 0) perBar[static_cast<size_t>(current)].mean /= perBar[static_cast<size_t>(current)].onsets;
            current = index;
        }
        Bar& bar = perBar[static_cast<size_t>(index)];
        if (bar.strongest < 0 || mOnsets[k].strength >= mOnsets[static_cast<size_t>(bar.strongest)].strength)
            bar.strongest = static_cast<int32_t>(k);
        // Adds the strongest value so far, not the onset's own: strengths 2, 5, 3 add 2, 5 and 5.
        bar.mean += mOnsets[static_cast<size_t>(bar.strongest)].strength;
        ++bar.onsets;
    }
    if (current >= 0) perBar[static_cast<size_t>(current)].mean /= perBar[static_cast<size_t>(current)].onsets;

    double sum = 0.0;
    for (const Bar& bar : perBar) sum += bar.mean;
    const double threshold = 0.5 * sum / static_cast<double>(lastBar);
    // Bars weaker than half the average lose their strongest onset and so have no say in the
    // phase.
    for (Bar& bar : perBar)
        if (bar.mean < threshold) bar.strongest = -1;

    // Bars whose strongest onset falls at the same place in the bar.
    struct Group {
        double phase;
        int32_t count;
    };
    // A group's count starts at 0 for its first bar, so the minimum of 2 asked for below means
    // three bars. Among equally large groups the last one is chosen.
    std::vector<Group> groups;
    for (const Bar& bar : perBar) {
        if (bar.strongest < 0) continue;
        const double phase = phases[static_cast<size_t>(bar.strongest)];
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return std::fabs(g.phase - phase) < 0.01; });
        if (group != groups.end())
            ++group->count;
        else
            groups.push_back({phase, 0});
    }
    const Group* chosen = nullptr;
    for (const Group& group : groups)
        if (group.count >= 2 && (!chosen || group.count >= chosen->count)) chosen = &group;
    if (!chosen) return bpm;

    std::vector<double> positions;  // bar index plus phase of each bar of the chosen phase
    for (size_t b = 0; b < perBar.size(); ++b) {
        const int32_t strongest = perBar[b].strongest;
        if (strongest < 0) continue;
        const double phase = phases[static_cast<size_t>(strongest)];
        if (std::fabs(chosen->phase - phase) < 0.01) positions.push_back(static_cast<double>(b) + phase);
    }
    const int32_t count = static_cast<int32_t>(positions.size());
    const int32_t middle = count / 2;
    // With 20 positions the middle is 10: a fraction of 0.25 spans entries 8 to 12, a fraction of
    // 1 spans 0 to 19. With few positions the spread becomes 0 and the tempo stays as it is.
    const int32_t spread = static_cast<int32_t>(std::trunc(middle * fraction));
    const int32_t lower = std::max(0, middle - spread);
    const int32_t upper = std::min(middle + spread, count - 1);
    if (lower == upper || count == 0) return bpm;
    const double from = positions[static_cast<size_t>(lower)];
    const double to = positions[static_cast<size_t>(upper)];
    // Equal phases must lie a whole number of bars apart. If they measure 40.008 bars, the true
    // bar is slightly longer, and 120 BPM becomes 120 * 40 / 40.008 = 119.976.
    if (from >= 0.0 && to > 0.0 && from < to)
        bpm = static_cast<float>(bpm * std::round(to - from) / (to - from));  // halves away from zero
    return bpm;
}
