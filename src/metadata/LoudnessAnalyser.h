// CLoudnessAnalyser: measures how loud a song is, for its automatic gain. The song's owner of the
// background analysis feeds it every block of the song once, in order, as planar float left and right
// samples, then asks for the gain in dB and stores it in the song (StoreAutoGain).
//
// Measurement: both channels go through the equal-loudness filter of the ReplayGain proposal (a
// tenth-order Yule-Walker filter, then a second-order Butterworth high-pass), the mean power of every
// 50 ms window is kept, and the mean level of the windows between the 95th and the 96th percentile is
// brought to -18 dB. The filters exist for nine rates from 8000 to 48000 Hz; a song at a higher rate
// that halves down to one of them (88200, 96000, 176400, 192000 Hz) is low-pass filtered and halved
// first, so that it is measured like the same audio at 44100 or 48000 Hz.
//
// Threads: owned by one background analysis task and run only on its worker thread. Init sizes every
// buffer once per song; Feed and GetGain never allocate.
#pragma once

#include <cstdint>
#include <vector>

class CSongInfo;

class CLoudnessAnalyser {
public:
    // Samples of filter history kept in front of each filter buffer.
    static constexpr int32_t kHistory = 10;
    static constexpr int32_t kRateCount = 9;
    // Level that the gain brings the loud windows to, dB.
    static constexpr double kTargetLevel = -18.0;

    CLoudnessAnalyser();
    ~CLoudnessAnalyser();
    CLoudnessAnalyser(const CLoudnessAnalyser&) = delete;
    CLoudnessAnalyser& operator=(const CLoudnessAnalyser&) = delete;

    // Set-up for a song: ignored while initialised. Stays uninitialised for a length below 1 sample,
    // a largest feed below 1 or a rate without filters (after halving, see above).
    void Init(double sampleRate, double lengthSamples, int32_t largestFeed);
    // Filters `frames` frames; a feed above the largest feed switches the analyser off for the song.
    void Feed(const float* left, const float* right, int32_t frames);
    // Gain in dB that brings the loud windows to -18 dB; 0 when nothing was measured. Sorts the
    // window powers in place, so it belongs after the last feed.
    double GetGain();
    // Finalisation into the song: when the song has no automatic gain yet, stores the measured gain
    // (a result of exactly 0 as -0.001), clears the adjustment and marks the gain known. A song that
    // could not be measured (its rate has no filters) is stored the same way, as -0.001.
    void StoreAutoGain(CSongInfo& song);
    void FreeBuffers();

    // A new song: the next Init takes effect.
    void MarkUninitialised() { mInitialised = false; }
    bool IsInitialised() const { return mInitialised; }
    bool IsUnsupported() const { return mUnsupported; }
    int32_t GetRateIndex() const { return mRateIndex; }
    int32_t GetWindow() const { return mWindow; }
    // How many times the song's audio is halved before the filters.
    int32_t GetHalvings() const { return static_cast<int32_t>(mHalvers.size()); }
    int32_t GetWindowCount() const { return mWindowCount; }

private:
    // One stage of halving: a symmetric low-pass FIR below the new Nyquist frequency, keeping every
    // second output. Its buffers hold the FIR history followed by room for the largest input.
    struct SHalver {
        int32_t largestInput = 0;
        bool keepNext = true;
        std::vector<float> in[2];
        std::vector<float> out[2];
    };

    // Runs the filters and the window sums on audio at the filters' rate.
    void FeedFiltered(const float* left, const float* right, int32_t frames);
    int32_t Halve(SHalver& halver, const float* left, const float* right, int32_t frames);

    bool mInitialised = false;
    bool mUnsupported = false;
    int32_t mRateIndex = 0;
    int32_t mWindow = 2205;
    double mSum = 0.0;
    uint32_t mSampleCount = 0;
    std::vector<double> mWindowPowers;
    int32_t mWindowCount = 0;
    int32_t mCapacity = 0;
    uint32_t mFeedCount = 0;
    int32_t mLargestFeed = 1;
    // Largest feed that reaches the filters after halving.
    int32_t mFilterLargestFeed = 1;
    // The input, after the Yule-Walker filter, after the Butterworth filter: left and right
    // interleaved, each behind kHistory frames of history.
    std::vector<float> mBuffers[3];
    std::vector<SHalver> mHalvers;
};
