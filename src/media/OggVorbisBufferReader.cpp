#include "media/OggVorbisBufferReader.h"

#include "media/OggVorbisInfo.h"

#include <algorithm>

COggVorbisBufferReader::COggVorbisBufferReader(COggVorbisInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority), mOgg(song), mState(std::make_unique<OggVorbis_File>()) {
    SetName(u"COggVorbisBufferReader");
    mRawMode = false;
    if (!mOgg) return;
    ++mOgg->mOpenFileCount;
    mOpen = mOgg->OpenStream(*mState);
    if (!mOpen) mOgg->LowerOpenCount();
}

COggVorbisBufferReader::~COggVorbisBufferReader() {
    if (!mOpen) return;
    ov_clear(mState.get());
    mOpen = false;
    mOgg->LowerOpenCount();
}

int32_t COggVorbisBufferReader::ReadFrames(float* left, float* right, int32_t first, int32_t count) {
    if (!left || !right || count <= 0) return 0;
    const bool stereo = mChannels >= 2;
    int32_t done = 0;
    // Reads in order need no seek; a seek beyond the stream fails and delivers nothing.
    if (mOpen && first >= 0 && (ov_pcm_tell(mState.get()) == first || ov_pcm_seek(mState.get(), first) == 0)) {
        while (done < count) {
            float** pcm = nullptr;
            int stream = 0;
            const long got = ov_read_float(mState.get(), &pcm, count - done, &stream);
            // 0 is the end of the stream; every negative code (a hole, a bad link, anything else)
            // ends the read as an error.
            if (got <= 0 || !pcm) break;
            const vorbis_info* info = ov_info(mState.get(), stream);
            const int32_t frames = static_cast<int32_t>(std::min<long>(got, count - done));
            std::copy_n(pcm[0], frames, left + done);
            if (stereo) std::copy_n(info && info->channels > 1 ? pcm[1] : pcm[0], frames, right + done);
            done += frames;
        }
    }
    if (done == count) return count;
    std::fill(left + done, left + count, 0.0f);
    std::fill(right + done, right + count, 0.0f);
    return 0;
}
