/*
 * Serves requests for sample ranges by decoding whole frames and carrying the unused samples of
 * the last one over to the next request. OnThreadStart fills the song's frame index and sets
 * mStreamReady; PrepareScratch opens the decoder once that flag is true, and until both have
 * succeeded ReadFrames delivers zeros. mNextPosition, the leftover range and the decoder's place
 * describe one state and have to change together. When they no longer agree with the index,
 * CheckSynchronisation closes the stream, so PrepareScratch must succeed again before further
 * samples are decoded.
 */
#include "media/Mp3BufferReader.h"

#include "media/DecodedBlockBuffer.h"
#include "media/Mp3Info.h"
#include "media/SongFrameIndex.h"

#include <algorithm>
#include <thread>

namespace {

// Holds a reference on a song's frame index for a scope.
class HeldIndex {
public:
    explicit HeldIndex(CSongInfo* song) : mIndex(song ? song->GetFrameIndex() : nullptr) {}
    ~HeldIndex() {
        if (mIndex) mIndex->Release();
    }
    // A copy would release the same reference a second time.
    HeldIndex(const HeldIndex&) = delete;
    HeldIndex& operator=(const HeldIndex&) = delete;
    CSongFrameIndex* operator->() const { return mIndex; }
    CSongFrameIndex* get() const { return mIndex; }

private:
    CSongFrameIndex* mIndex;
};

constexpr uint32_t kTagLockWaitMs = 20;

}  // namespace

CMp3BufferReader::CMp3BufferReader(CMp3Info* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority), mDecoder(std::make_unique<MpegStreamDecoder>()) {
    mRawMode = false;
}

CMp3BufferReader::~CMp3BufferReader() { CloseStream(); }

CMp3Info* CMp3BufferReader::Mp3() const { return static_cast<CMp3Info*>(mSong); }

// mStreamValid makes this harmless to repeat: the destructor may follow a loss of synchronisation
// that has already closed the stream. The song's reference goes last, after the final use of the
// song here.
void CMp3BufferReader::CloseStream() {
    if (!mStreamValid) return;
    mDecoder->Close();
    mStreamValid = false;
    if (mSong) {
        mSong->LowerOpenCount();
        mSong->Release();
    }
}

void CMp3BufferReader::OnThreadStart() {
    CMp3Info* song = Mp3();
    if (!song) return;
    HeldIndex index(song);
    if (index->IsBuilt()) return;

    bool attempted = false;
    // The lock is tried rather than waited for, so a stop or a requested rescan is noticed between
    // tries. Once the lock is held there is a single attempt, whatever its outcome.
    while (!attempted && !index->IsBuilt() && !IsStopping() && !song->mRescanRequested) {
        if (!song->TryLockOnDemand(CMp3Info::kTagFileLock)) {
            WaitForWake(kTagLockWaitMs);
            continue;
        }
        attempted = true;
        // Checked again under the lock, because the index may have been built or the reader
        // stopped since the loop's own test.
        if (!index->IsBuilt() && !IsStopping() && !song->mRescanRequested) {
            index->Clear();
            // The flag goes down before the index is refilled, so that readers testing it do not
            // use a half-built index.
            song->mStreamReady.store(false, std::memory_order_release);
            if (std::FILE* file = song->OpenTagFile()) {
                uint32_t position = 0;
                if (ReadID3v2FrameIndex(song->GetId3State(), file, song, position)) {
                    std::fseek(file, 0, SEEK_SET);
                    uint32_t size = 0;
                    // FindFirstFrame runs before IsBuilt is tested, so at least one step is made
                    // even when the index is already complete.
                    while (song->FindFirstFrame(file, index.get(), size) && !IsStopping() && !index->IsBuilt())
                        std::this_thread::yield();
                }
                song->mStreamReady.store(index->IsBuilt(), std::memory_order_release);
                song->CloseTagFile();
            }
        }
        song->UnlockOnDemand(CMp3Info::kTagFileLock);
    }
    // A layer of 0 counts as failure too, since the decoder is opened with the song's layer.
    if ((!index->IsBuilt() || song->mLayer == 0) && !IsStopping()) song->RestartScan();
}

bool CMp3BufferReader::PrepareScratch() {
    if (mStreamValid) return true;
    CMp3Info* song = Mp3();
    // The acquire pairs with the release store in OnThreadStart: whoever sees true also sees the
    // index and the song fields written before it.
    if (!song || !song->mStreamReady.load(std::memory_order_acquire) || !mDecoder) return false;
    if (!mDecoder->Open(song->GetPath(), song->mLayer, song->GetSamplesPerFrame(), song->mChannelMode, song->mMpeg1,
                        song->mSampleRateIndex, song)) {
        song->SetCorrupt(true, kNotPlayableText);
        return false;
    }
    mStreamValid = true;
    mNextPosition = 0;
    mLeftoverCount = mLeftoverPosition = 0;
    if (mChannels == 0) mChannels = song->mStereo ? 2 : 1;
    if (mBuffer) mBlockFrames = mBuffer->GetFramesPerBlock();
    ResizeScratch();
    return true;
}

bool CMp3BufferReader::FollowIndex(int64_t frame) {
    HeldIndex index(Mp3());
    if (frame < 0 || !index->IsBuilt() || frame >= index->GetCount()) return true;
    const uint32_t offset = index->GetFrameOffset(static_cast<uint32_t>(frame));
    // In sequential reading the decoder already stands at the offset, and no seek is made.
    if (!mDecoder->IsInErrorState() && offset == mDecoder->GetHeaderPosition()) return true;
    return mDecoder->Seek(offset, static_cast<int32_t>(frame)) && mDecoder->GetHeaderPosition() == offset;
}

void CMp3BufferReader::DecodeOneFrame(float* left, float* right) {
    const int32_t spf = Mp3()->GetSamplesPerFrame();
    // The frame the decoder reads next: the one whose header it holds, or after a header it could
    // not read, the one after the last it read.
    FollowIndex(mDecoder->GetFrameNumber() + (mDecoder->IsInErrorState() ? 1 : 0));
    int32_t written = 0;
    if (!mDecoder->IsInErrorState() && mChannels > 0) {
        const bool analysis = mAnalysisPass.load(std::memory_order_acquire);
        if (analysis) mDecoder->SetAnalysis(true);
        written = mDecoder->DecodeFrame(left, right);
        if (analysis) mDecoder->SetAnalysis(false);
    }
    // DecodeFrame's result counts the samples of all channels: 2304 for two channels is 1152 each.
    // A short frame becomes a full frame of silence, so later samples keep their positions.
    if (mChannels <= 0 || written / mChannels != spf) {
        std::fill_n(left, spf, 0.0f);
        std::fill_n(right, spf, 0.0f);
    }
}

bool CMp3BufferReader::CheckSynchronisation() {
    CMp3Info* song = Mp3();
    const int32_t spf = song->GetSamplesPerFrame();
    // The frame the decoder should read next: the end of the leftovers, divided by the frame size
    // and rounded up. With 1152 samples per frame, mNextPosition 3000 and 456 samples left over,
    // the end is 3456 and the frame is 3.
    const int64_t next =
        (static_cast<int64_t>(mLeftoverCount) - mLeftoverPosition - 1 + mNextPosition + spf) / spf;
    // Past bytes between two runs of frames the decoder may have found a header that the index does
    // not hold: moved to the indexed one, it is in step again. An index that no longer fits the
    // file puts it where no header is.
    if (FollowIndex(next)) return true;
    song->SetCorrupt(true, kLostSyncText);
    song->mStreamReady.store(false, std::memory_order_release);
    song->mOverviewComputed = true;
    CloseStream();
    song->RestartScan();
    // No request from sample 0 on matches -1, so the old position cannot pass for a continuation.
    mNextPosition = -1;
    return false;
}

int32_t CMp3BufferReader::ReadFrames(float* left, float* right, int32_t first, int32_t count) {
    if (!left || !right || count <= 0) return 0;
    CMp3Info* song = Mp3();
    HeldIndex index(song);
    if (!index.get() || !index->IsBuilt() || !song->mStreamReady.load(std::memory_order_acquire) || !mDecoder ||
        !mStreamValid) {
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return count;
    }
    const int32_t spf = song->GetSamplesPerFrame();
    // For example, first 3000 with 1152 samples per frame gives frame 2 and skip 696; that frame
    // is decoded into the leftovers, of which 456 samples remain to hand out.
    if (first != mNextPosition || mDecoder->IsInErrorState()) {
        int64_t frame = first / spf;
        int32_t skip = first - static_cast<int32_t>(frame) * spf;
        // Past the index's end there is no offset: the last indexed frame is the nearest place the
        // stream can stand, and the samples asked for after it are silence.
        const uint32_t frames = index->GetCount();
        if (frames > 0 && frame >= frames) {
            frame = frames - 1;
            skip = spf;
        }
        mDecoder->Seek(index->GetFrameOffset(frame), static_cast<int32_t>(frame));
        ++mSeekCount;
        mNextPosition = static_cast<int32_t>(frame) * spf;
        DecodeOneFrame(mLeftoverLeft.data(), mLeftoverRight.data());
        mLeftoverCount = spf;
        mLeftoverPosition = skip;
        mNextPosition = first;
        if (skip >= spf) {
            // The stream has run past its end: the decoder's error state makes the rest silence.
            mLeftoverCount = mLeftoverPosition = 0;
        }
    }
    // Runs after any seek and before anything is copied, so a result of 0 leaves the caller's
    // arrays untouched.
    if (!CheckSynchronisation()) return 0;

    int32_t done = 0;
    if (mLeftoverPosition < mLeftoverCount) {
        const int32_t n = std::min(mLeftoverCount - mLeftoverPosition, count);
        std::copy_n(mLeftoverLeft.data() + mLeftoverPosition, n, left);
        std::copy_n(mLeftoverRight.data() + mLeftoverPosition, n, right);
        mLeftoverPosition += n;
        done = n;
        if (mLeftoverPosition >= mLeftoverCount) mLeftoverCount = mLeftoverPosition = 0;
    }
    // Whole frames go straight into the caller's arrays, which have room for them by the loop's
    // condition. A count of 3000 with 456 leftovers takes two frames here, and the last 240
    // samples come from a third, leaving 912 for the next request.
    while (count - done >= spf) {
        DecodeOneFrame(left + done, right + done);
        done += spf;
    }
    if (done < count) {
        DecodeOneFrame(mLeftoverLeft.data(), mLeftoverRight.data());
        mLeftoverCount = spf;
        const int32_t n = count - done;
        std::copy_n(mLeftoverLeft.data(), n, left + done);
        std::copy_n(mLeftoverRight.data(), n, right + done);
        mLeftoverPosition = n;
    }
    mNextPosition += count;
    return count;
}
