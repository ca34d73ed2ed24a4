// band_splitter: the three-band splitter of the equaliser (the reverb uses it too). Six
// second-order Linkwitz-Riley sections split the signal at fa and fb into low, mid and high bands
// and sum them again with a gain each; at unity gains the output is the input through two all-pass
// stages, so its magnitude is flat. Gain changes become straight lines over 64 steps of 32 frames.
//
// The sections are designed for the output rate the effect tables were last built for. When a
// stream opens at another rate, the audio thread designs them again at its next block (six
// tangents, no allocation), so the crossovers stay at fa and fb Hz at every rate.
//
// The owner sets new target gains from any thread (SetTargets); the audio thread steps towards
// them.
#pragma once

#include <atomic>
#include <cstdint>

class band_splitter {
public:
    static constexpr int32_t kSampleRate = 44100;
    static constexpr int32_t kStepCount = 64;
    static constexpr int32_t kStepFrames = 32;

    struct Section {
        double a0, a1, a2, b1, b2;
    };
    struct SectionState {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };
    // The six sections' states of one channel.
    struct StateSet {
        SectionState s[6];
    };

    band_splitter(int32_t fa, int32_t fb);

    // The six sections for the rate; each crossover is held below half of it. Audio thread, or
    // before the splitter runs.
    void Design(int32_t sampleRate);

    // Frame by frame, left then right with their own states; the gains step after frames
    // 0, 32, 64, ... of the block. The sections are designed again first when the output rate has
    // changed.
    void ProcessStereo(float* block, int32_t frames);
    // The same over single samples with the left states.
    void ProcessMono(float* samples, int32_t count);
    // Two splitters' ProcessMono in one pass, each on its own samples with its own states and
    // gains, giving the same floats as the two calls one after the other: one splitter's wait on
    // its last output overlaps the other's.
    static void ProcessMonoPair(band_splitter& first, float* firstSamples, band_splitter& second, float* secondSamples,
                                int32_t count);
    float ProcessSample(StateSet& states, float sample);
    // One step of the gains towards their targets.
    void StepGains();
    // Zeroes every section state of both channels.
    void Reset();
    // New target gains; the ramp towards them restarts (64 steps).
    void SetTargets(double low, double mid, double high);

    Section mSections[6];
    StateSet mStates[2];
    double mLow = 1.0, mMid = 1.0, mHigh = 1.0;  // current gains (audio thread)
    std::atomic<double> mTargetLow{1.0}, mTargetMid{1.0}, mTargetHigh{1.0};
    int32_t fa;
    int32_t fb;
    int32_t mSampleRate = kSampleRate;  // the rate the sections are designed for
    int32_t mStepCount = kStepCount;
    std::atomic<int32_t> mCountdown{0};

private:
    class Channel;
    void FollowOutputRate();
};
