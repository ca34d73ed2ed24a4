/*
 * Reads an Ogg Vorbis song's tags and stream properties through vorbisfile. ReadInfo and
 * ReadOverview both open through OpenStream, the first with the member stream, the second with a
 * local one. ReadInfo holds the info lock, then the file lock, from open to close, and sets the
 * tags-read flags at its end whether or not the stream opened.
 */
#include "media/OggVorbisInfo.h"

#include "core/TextUtils.h"
#include "media/OggVorbisBufferReader.h"
#include "metadata/Markers2.h"
#include "metadata/OggVorbisTagWriter.h"
#include "metadata/SongOverview.h"
#include "metadata/VorbisComments.h"

COggVorbisInfo::COggVorbisInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded), mState(std::make_unique<OggVorbis_File>()) {
    mFileKind = kSongKindOggVorbis;
}

COggVorbisInfo::~COggVorbisInfo() { CloseFile(); }

bool COggVorbisInfo::OpenStream(OggVorbis_File& state) {
    std::FILE* file = OpenSongFile();
    if (!file) return false;
    // On success the stream owns the file and ov_clear closes it; on failure it stays ours.
    if (ov_open(file, &state, nullptr, 0) != 0) {
        std::fclose(file);
        SetCorrupt(true, kNotVorbisText);
        return false;
    }
    if (!ov_seekable(&state)) {
        // ov_open succeeded, so the stream owns the file by now: ov_clear closes it, and an fclose
        // here would close it twice.
        ov_clear(&state);
        SetCorrupt(true, kNotVorbisText);
        return false;
    }
    return true;
}

bool COggVorbisInfo::OpenFile() {
    // ReadInfo already holds this lock when it calls here, and CloseFile takes it once more, so
    // its holder must be able to take it again.
    CLockGuard hold(FileLock());
    CloseFile();
    mOpen = OpenStream(*mState);
    return mOpen;
}

void COggVorbisInfo::CloseFile() {
    CLockGuard hold(FileLock());
    if (!mOpen) return;
    ov_clear(mState.get());
    mOpen = false;
}

void COggVorbisInfo::ReadComments() {
    // A Markers2 colour entry must not start this same read again.
    CTagReadScope reading;
    ReadVorbisComments(ov_comment(mState.get(), -1), this);
}

void COggVorbisInfo::ReadOverview() {
    CSongOverview* overview = GetOverviewObject();
    if (!overview) return;
    // A stream of its own: the overview may be asked for while another thread reads the info.
    OggVorbis_File state;
    if (!OpenStream(state)) return;
    if (ReadVorbisOverview(ov_comment(&state, -1), *overview) && overview->IsComplete()) mOverviewComplete = true;
    ov_clear(&state);
}

CTagWriter* COggVorbisInfo::CreateTagWriter() { return new COggVorbisTagWriter(this); }

void COggVorbisInfo::ReadInfo() {
    CLockGuard info(InfoLock());
    CLockGuard hold(FileLock());
    UpdateMissingFlag();
    RemoveStaleRewrites();
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    if (OpenFile()) {
        ReadComments();
        if (const vorbis_info* info = ov_info(mState.get(), -1)) {
            const double rate = static_cast<double>(info->rate);
            // Checked first, as the length text below divides by the rate. A refused stream skips
            // the properties, but its comments have been read by then.
            if (const char16_t* refusal = CheckStreamProperties(rate, info->channels)) {
                RefuseStream(refusal);
            } else {
                mSampleRate = rate;
                SetSampleRateText(FormatNumberText("%.1fk", rate / 1000.0));
                SetBitrateText(FormatNumberText("%.1fkbps", static_cast<double>(info->bitrate_nominal) / 1000.0));
                mStereo = info->channels > 1;
                const ogg_int64_t total = ov_pcm_total(mState.get(), -1);
                // An error code from ov_pcm_total is negative and becomes length 0. 441000 samples
                // at 44100 Hz give a length text for 10 seconds.
                mLengthFrames = total > 0 ? static_cast<double>(total) : 0.0;
                SetLengthText(FormatLengthText(mLengthFrames / rate));
                // Stored last, with release order: a thread that sees the flag through an acquire
                // load also sees the properties written above.
                mStreamReady.store(true, std::memory_order_release);
            }
        }
        CloseFile();
    }
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

CBufferReader* COggVorbisInfo::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    return new COggVorbisBufferReader(this, buffer, raisePriority);
}

bool IsOggFile(const char16_t* path) {
    return path && std::u16string_view(path).size() > 4 && HasExtensionNoCase(path, u".ogg") &&
           IsNonHiddenFileName(path);
}
