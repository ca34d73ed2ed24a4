// The system's client of the media framework (platform/QuickTime): the status record probed once at
// start-up, and the extractor that opens a movie from a file path and pulls its sound out as 32-bit
// float samples, left and right in separate arrays (a mono source fills the left one only), from
// any frame.
//
// CQtExtractor is the extraction interface; QtExtract, its one implementation, follows the movie's
// first sound track and keeps the extraction's position, so that reads in order never seek. Its
// ReadTags fills a track's tag fields from the track's own atom tree (media/QtMetaDataManager.h).
//
// Threads: the status record is written by ProbeQuickTime (start-up, tests) and read by any thread.
// An extractor serves one thread at a time: a track's extractor the thread that reads the track's
// information, a buffer reader's its worker thread.
#pragma once

#include "platform/QuickTime.h"

#include <array>
#include <cstdint>
#include <string>

class CQtInfo;

// Byte 0: the framework is present; 1: its version is recent enough; 2: it initialised; 3: its
// movie support started.
extern std::array<uint8_t, 4> gQuickTimeStatus;

// Fills gQuickTimeStatus from the framework's back end; runs once at start-up, again when a test
// switches the back end.
const std::array<uint8_t, 4>& ProbeQuickTime();
// Bytes 0 and 1 of the status: files read through the framework can be opened.
bool IsQuickTimePresent();

namespace QTVPK {

class CQtExtractor {
public:
    virtual ~CQtExtractor() = default;
    // OpenMovie and a prepared extraction of the sound track.
    virtual bool Open(const std::u16string& path) = 0;
    // `count` frames from `first` into the arrays (both zeroed first); the frames delivered.
    virtual uint32_t ReadFrames(float* left, float* right, int64_t first, int64_t count) = 0;
    virtual void Close() = 0;
    virtual double GetSampleRate() = 0;
    virtual double GetLengthInSamples() = 0;
    virtual double GetDataSize() = 0;
    virtual bool IsMono() = 0;
    // Fills the track's tag fields from its atom tree, then the bit rate from the movie.
    virtual void ReadTags(CQtInfo* track);
    // Opens the movie (true also when the file held none: HasMovie tells); false while the framework
    // is not present.
    virtual bool OpenMovie(const std::u16string& path) = 0;
    virtual bool HasMovie() const = 0;
};

class QtExtract : public CQtExtractor {
public:
    // Without a sound track a movie opens but delivers nothing, at this rate.
    static constexpr double kDefaultSampleRate = 44100.0;

    QtExtract();
    ~QtExtract() override;

    bool Open(const std::u16string& path) override;
    // Reads in order continue where the last one ended; any other first frame seeks (a seek that
    // fails reads on from where the extraction stands).
    uint32_t ReadFrames(float* left, float* right, int64_t first, int64_t count) override;
    // Back to the state after construction, but the opened flag stays.
    void Close() override;
    double GetSampleRate() override;
    // The sample rate times the movie's duration.
    double GetLengthInSamples() override;
    double GetDataSize() override;
    bool IsMono() override { return mChannels == 1; }
    void ReadTags(CQtInfo* track) override;
    bool OpenMovie(const std::u16string& path) override;
    bool HasMovie() const override { return mMovie.IsOpen(); }

    // A movie was opened from a path at least once.
    bool WasOpened() const { return mOpened; }
    bool HasAudio() const { return mHasAudio; }
    bool IsPrepared() const { return mPrepared; }
    // The result of the last extraction call: 0 after success.
    int32_t GetLastResult() const { return mLastResult; }
    double GetDurationSeconds() const { return mDurationSeconds; }

private:
    // The decoder for the sound track, at most two channels; the result is whether it started.
    bool PrepareExtraction();

    platform::MovieAudio mMovie;
    bool mOpened = false;
    bool mMoviesReady = false;
    bool mPrepared = false;
    bool mHasAudio = false;
    double mDurationSeconds = 0.0;
    int32_t mLastResult = 0;
    double mSampleRate = 0.0;
    int32_t mChannels = 0;
};

}  // namespace QTVPK
