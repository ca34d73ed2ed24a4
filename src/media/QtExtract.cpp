/*
 * Probes the media framework into a status record and pulls sound out of a movie through
 * platform::MovieAudio. An extractor copies the readiness byte when it is made, opens the movie,
 * then starts the extraction; only after that does ReadFrames deliver anything. Closing ends the
 * extraction, and the same object can then be opened again.
 */
#include "media/QtExtract.h"

#include "core/TextUtils.h"
#include "media/QtInfo.h"

#include <algorithm>
#include <cstdio>

std::array<uint8_t, 4> gQuickTimeStatus{};

namespace {

// The probe runs during static initialisation, before anything opens a movie.
const bool gProbed = (ProbeQuickTime(), true);

}  // namespace

const std::array<uint8_t, 4>& ProbeQuickTime() {
    (void)gProbed;
    gQuickTimeStatus.fill(0);
    if (!platform::IsMovieFrameworkPresent()) return gQuickTimeStatus;
    // FFmpeg needs no start-up of its own: present, recent enough, initialised and ready.
    gQuickTimeStatus = {1, 1, 1, 1};
    return gQuickTimeStatus;
}

bool IsQuickTimePresent() { return gQuickTimeStatus[0] != 0 && gQuickTimeStatus[1] != 0; }

namespace QTVPK {

void CQtExtractor::ReadTags(CQtInfo* track) {
    if (!track) return;
    track->ReadTagsFromTree();
}

QtExtract::QtExtract() : mMoviesReady(gQuickTimeStatus[3] != 0) {}

QtExtract::~QtExtract() { Close(); }

bool QtExtract::OpenMovie(const std::u16string& path) {
    if (!IsQuickTimePresent()) return false;
    // A movie that is already open is kept whatever path is given, so Open after OpenMovie reuses
    // it. Another file needs Close first.
    if (mMovie.IsOpen()) return true;
    if (mMovie.Open(path)) mDurationSeconds = mMovie.GetDurationSeconds();
    else mDurationSeconds = 0.0;
    mOpened = true;
    return true;
}

bool QtExtract::Open(const std::u16string& path) {
    if (!mMoviesReady) return false;
    OpenMovie(path);
    if (!mMovie.IsOpen()) {
        Close();
        return false;
    }
    mOpened = true;
    mDurationSeconds = mMovie.GetDurationSeconds();
    mHasAudio = mMovie.HasAudio();
    // No sound track counts as success with nothing prepared, so callers have to ask IsPrepared as
    // well.
    if (!mHasAudio) {
        Close();
        return true;
    }
    mPrepared = PrepareExtraction();
    return mPrepared;
}

bool QtExtract::PrepareExtraction() {
    // A source with six channels is extracted as two, and a reported 0 is taken as one.
    mChannels = std::clamp(mMovie.GetSourceChannels(), 1, 2);
    if (!mMovie.BeginExtraction(mChannels)) {
        mLastResult = -1;
        mSampleRate = 0.0;
        return false;
    }
    mLastResult = 0;
    mSampleRate = mMovie.GetSampleRate();
    return true;
}

uint32_t QtExtract::ReadFrames(float* left, float* right, int64_t first, int64_t count) {
    if (!left || !right || first < 0 || count < 0) return 0;
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    if (!mPrepared || mChannels > 2) return 0;
    // A seek that fails reads on from where the extraction stands.
    if (first != mMovie.GetPosition()) mMovie.Seek(first);
    // A mono source passes no right array, which therefore keeps the zeros written above.
    const int64_t got = mMovie.Read(left, mChannels > 1 ? right : nullptr, count);
    // A short read, as at the end of the track, also counts as a failure here.
    mLastResult = got == count ? 0 : -1;
    return static_cast<uint32_t>(std::max<int64_t>(got, 0));
}

void QtExtract::Close() {
    mPrepared = false;
    mLastResult = 0;
    mSampleRate = 0.0;
    mHasAudio = false;
    mChannels = 0;
    // The duration is not cleared, so GetDurationSeconds still answers after closing.
    mMovie.Close();
}

double QtExtract::GetSampleRate() {
    if (mSampleRate > 0.0) return mSampleRate;
    // The default rate is returned without being stored, so a movie opened later still gives its
    // own.
    if (!mMovie.IsOpen() || !mMovie.HasAudio()) return kDefaultSampleRate;
    mSampleRate = mMovie.GetSampleRate();
    return mSampleRate;
}

double QtExtract::GetLengthInSamples() { return GetSampleRate() * mDurationSeconds; }

double QtExtract::GetDataSize() { return static_cast<double>(mMovie.GetFileBytes()); }

void QtExtract::ReadTags(CQtInfo* track) {
    CQtExtractor::ReadTags(track);
    if (!track || !mMovie.IsOpen() || track->IsCorrupt()) return;
    // The bit rate of the sound track: its coded bytes over its whole seconds.
    const auto seconds = static_cast<int64_t>(mMovie.GetSoundDurationSeconds());
    const int64_t bytes = mMovie.GetSoundDataBytes();
    // For example, 5,760,000 bytes over 180 seconds give 32,000 bytes a second, 256,000 bits, and
    // the text "256 kbps". A sound shorter than one second gives 0 and avoids the division.
    const int64_t bits = seconds > 0 ? bytes / seconds * 8 : 0;
    if (mLastResult != 0) {
        track->SetBitrateText(u"");
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%lld kbps", static_cast<long long>(bits / 1000));
    track->SetBitrateText(WideFromUtf8(text));
}

}  // namespace QTVPK
