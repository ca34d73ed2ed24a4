/*
 * Decodes an MPEG audio stream of one fixed layer, frame by frame, into float channel arrays.
 * Opening builds the stream, header, filters and either the layer III decoder or the sub-band
 * pool, and reads the first header. From then on the header is read ahead: a decode call works on
 * the one at hand and ends by fetching the next. A frame that cannot be decoded comes out as
 * silence of full length; once the stream has no further frame, decoding gives 0 until a seek
 * succeeds or a stream is opened anew.
 */
#include "media/mpeg/MpegStreamDecoder.h"

#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "media/mpeg/Ibitstream.h"
#include "media/mpeg/Layer3FrameDecoder.h"
#include "media/mpeg/MpegFrameHeader.h"
#include "media/mpeg/MpegTables.h"
#include "media/mpeg/PolyphaseSynthesis.h"
#include "media/mpeg/Subband.h"

#include <algorithm>

// One object of each sub-band class per sub-band, made with the stream and reused for every frame.
struct MpegStreamDecoder::SubbandPool {
    // The channel mode can change from frame to frame, so each kind is kept ready and a frame only
    // picks pointers from these arrays.
    SubbandLayer1 layer1[32];
    SubbandLayer1Stereo layer1Stereo[32];
    SubbandLayer1IntensityStereo layer1Intensity[32];
    SubbandLayer2 layer2[32];
    SubbandLayer2Stereo layer2Stereo[32];
    SubbandLayer2IntensityStereo layer2Intensity[32];

    SubbandPool() {
        for (int32_t sb = 0; sb < 32; ++sb) {
            layer1[sb].SetNumber(sb);
            layer1Stereo[sb].SetNumber(sb);
            layer1Intensity[sb].SetNumber(sb);
            layer2[sb].SetNumber(sb);
            layer2Stereo[sb].SetNumber(sb);
            layer2Intensity[sb].SetNumber(sb);
        }
    }
};

MpegStreamDecoder::MpegStreamDecoder() = default;

MpegStreamDecoder::~MpegStreamDecoder() { Close(); }

bool MpegStreamDecoder::Open(const std::u16string& path, int32_t layer, int32_t samplesPerFrame,
                             int32_t channelMode, bool mpeg1, int32_t sampleRateIndex, CSongInfo* song) {
    return OpenStream(std::make_unique<Ibitstream>(path), layer, samplesPerFrame, channelMode, mpeg1, sampleRateIndex, song);
}

bool MpegStreamDecoder::Open(int fd, int32_t layer, int32_t samplesPerFrame, int32_t channelMode, bool mpeg1,
                             int32_t sampleRateIndex, CSongInfo* song) {
    return OpenStream(std::make_unique<Ibitstream>(fd, true), layer, samplesPerFrame, channelMode, mpeg1, sampleRateIndex,
                      song);
}

bool MpegStreamDecoder::OpenStream(std::unique_ptr<Ibitstream> stream, int32_t layer, int32_t samplesPerFrame,
                                   int32_t channelMode, bool mpeg1, int32_t sampleRateIndex, CSongInfo* song) {
    Close();
    mSong = song;
    if (mSong) {
        mSong->AddRef();
        mSong->mOpenFileCount.fetch_add(1);
    }
    mLayer = layer;
    mSamplesPerFrame = samplesPerFrame;
    // Set before the first check so that Close, when called by fail, frees the stream and header.
    mOwnsStream = true;
    mErrorState = false;
    mFailedFrames = 0;

    // Gives back the open count and the reference taken above, so a failing exit below has to go
    // through it.
    auto fail = [this]() {
        Close();
        if (mSong) {
            mSong->LowerOpenCount();
            CSongInfo* song = mSong;
            mSong = nullptr;
            song->Release();
        }
        return false;
    };

    // The frame arrays are sized by the samples per frame; a value that disagrees with the layer
    // would let a frame write past them.
    if (layer < 1 || layer > 3 || samplesPerFrame != GetMpegSamplesPerFrame(layer, mpeg1)) return fail();

    mStream = std::move(stream);
    if (!mStream->IsOpen()) return fail();

    mHeader = std::make_unique<MpegFrameHeader>();
    uint32_t start = 0;
    if (mSong) {
        CSongFrameIndex* index = mSong->GetFrameIndex();
        if (index->IsBuilt() && index->GetCount() > 0) start = index->GetFrameOffset(0);
        index->Release();
    }
    if (!mHeader->ReadHeader(*mStream, start)) return fail();
    mCrc = mHeader->GetCrc();
    // An index outside 0 to 2 is replaced by the first frame's own, so the header has to be read
    // before this point.
    if (sampleRateIndex < 0 || sampleRateIndex > 2) sampleRateIndex = mHeader->mSampleRateIndex;

    mMono = channelMode == 3;
    mChannelMode = channelMode;
    mFilters[0] = std::make_unique<PolyphaseSynthesis>(0);
    if (!mMono) mFilters[1] = std::make_unique<PolyphaseSynthesis>(1);
    // The layer III decoder keeps raw pointers to the stream, header and filters, so those are
    // made first and must not be replaced while it is in use.
    if (layer == 3)
        mLayer3 = std::make_unique<Layer3FrameDecoder>(mStream.get(), mHeader.get(), mFilters[0].get(),
                                                       mFilters[1].get(), mMono, channelMode, mpeg1, sampleRateIndex);
    else
        mSubbands = std::make_unique<SubbandPool>();
    return true;
}

void MpegStreamDecoder::Close() {
    mFilters[0].reset();
    mFilters[1].reset();
    mLayer3.reset();
    mSubbands.reset();
    // Points into mHeader, so it must not outlive it.
    mCrc = nullptr;
    if (mOwnsStream) {
        mStream.reset();
        mHeader.reset();
    }
    mOwnsStream = false;
}

bool MpegStreamDecoder::Seek(uint32_t offset, int32_t frame) {
    if (!mStream || !mHeader) return false;
    if (!mStream->SeekToFrame(offset, frame, *mHeader)) {
        mErrorState = true;
        return false;
    }
    mCrc = mHeader->GetCrc();
    // Reservoir and overlap hold data from before the jump. With the reservoir empty, a frame
    // whose main data begins in earlier frames gives -1 and plays as silence until enough bytes
    // are held again.
    if (mLayer3) mLayer3->Reset();
    for (auto& filter : mFilters)
        if (filter) filter->Reset();
    mErrorState = false;
    return true;
}

uint32_t MpegStreamDecoder::GetHeaderPosition() const { return mStream ? mStream->GetHeaderPosition() : 0; }

int32_t MpegStreamDecoder::GetFrameNumber() const { return mStream ? mStream->GetFrameNumber() : -1; }

void MpegStreamDecoder::ReportCorrupt(const char16_t* text) {
    if (mSong) mSong->SetCorrupt(true, text);
}

int32_t MpegStreamDecoder::DecodeFrame(float* left, float* right) {
    mLastFrameDecoded = false;
    if (mErrorState || !mStream || !mHeader) return 0;

    int32_t result = 0;
    if (mHeader->mLayer != mLayer) {
        if (!mStream->IsInfoFrame()) ReportCorrupt(kMpegTextInvalidFrames);
    } else if (mLayer3) {
        result = mLayer3->DecodeFrame(left, right);
    } else {
        result = DecodeLayer12(left, right);
    }

    const int32_t expected = mSamplesPerFrame * (mMono ? 1 : 2);
    mLastFrameDecoded = result == expected;
    if (result == expected) {
        mFailedFrames = 0;
    } else {
        // Only missing main data is counted, and only while mAnalysis is set; other failures leave
        // the count alone. A complete frame clears it, so the report needs a second such failure
        // with no good frame between.
        if (result == -1 && mAnalysis) ++mFailedFrames;
        if (!mStream->IsInfoFrame() && mFailedFrames > 1) ReportCorrupt(kMpegTextCorruptFrames);
        std::fill(left, left + mSamplesPerFrame, 0.0f);
        if (right) std::fill(right, right + mSamplesPerFrame, 0.0f);
        // The silent frame is returned at full length, so the caller's sample count keeps pace
        // with the stream; mLastFrameDecoded tells the two cases apart.
        result = expected;
    }

    if ((mSong && mSong->IsCorrupt()) || HasDataError()) ReportCorrupt(kMpegTextCorruptData);

    // A failure here does not affect the frame just decoded: its result is still returned, and the
    // next call gives 0.
    if (!mHeader->ReadHeader(*mStream, 0))
        mErrorState = true;
    else
        mCrc = mHeader->GetCrc();
    return result;
}

bool MpegStreamDecoder::HasDataError() const {
    for (const auto& filter : mFilters)
        if (filter && filter->HasError()) return true;
    return mLayer3 && mLayer3->HasError();
}

int32_t MpegStreamDecoder::DecodeLayer12(float* left, float* right) {
    MpegFrameHeader& header = *mHeader;
    Ibitstream& stream = *mStream;
    mChannelMode = header.mChannelMode;
    const bool monoFrame = mChannelMode == 3;
    const int32_t subbands = std::clamp(header.mSubbands, 0, 32);

    Subband* objects[32];
    SubbandPool& pool = *mSubbands;
    for (int32_t sb = 0; sb < subbands; ++sb) {
        if (mLayer == 1) {
            if (monoFrame)
                objects[sb] = &pool.layer1[sb];
            else if (mChannelMode == 1 && sb >= header.mIntensityBound)
                objects[sb] = &pool.layer1Intensity[sb];
            else
                objects[sb] = &pool.layer1Stereo[sb];
        } else {
            if (monoFrame)
                objects[sb] = &pool.layer2[sb];
            else if (mChannelMode == 1 && sb >= header.mIntensityBound)
                objects[sb] = &pool.layer2Intensity[sb];
            else
                objects[sb] = &pool.layer2Stereo[sb];
        }
    }

    // The frame holds the allocations of all sub-bands, then the layer II selections, then the
    // scale factors, then the samples, so these loops cannot be merged or reordered.
    for (int32_t sb = 0; sb < subbands; ++sb) objects[sb]->ReadAllocation(stream, header, mCrc);
    if (mLayer == 2)
        for (int32_t sb = 0; sb < subbands; ++sb)
            static_cast<SubbandLayer2*>(objects[sb])->ReadScaleFactorSelection(stream, mCrc);
    // The register was started on the header and handed to the reads above, so it is compared
    // before any scale factor is read. On a mismatch the 0 makes DecodeFrame put out silence.
    if (mCrc) {
        const bool match = mCrc->GetValue() == header.mCheckWord;
        mCrc->Reset();
        if (!match) return 0;
    }
    for (int32_t sb = 0; sb < subbands; ++sb) objects[sb]->ReadScaleFactors(stream, header);

    PolyphaseSynthesis* filter0 = mFilters[0].get();
    // A mono stream has no second filter; a single-channel frame in a stereo stream feeds none.
    PolyphaseSynthesis* filter1 = monoFrame ? nullptr : mFilters[1].get();
    filter0->SetOutput(left);
    filter0->ClearInputs();
    if (filter1) {
        filter1->SetOutput(right);
        filter1->ClearInputs();
    }
    int32_t written = 0;
    bool last = subbands == 0;
    while (!last) {
        // Each sub-band overwrites the flag and the last one's answer ends the loop, which relies
        // on all of them advancing in step.
        for (int32_t sb = 0; sb < subbands; ++sb) last = objects[sb]->ReadSamples(stream);
        bool handedOver = false;
        while (!handedOver) {
            // One sample from each sub-band makes 32 output samples per channel. A layer II stereo
            // frame takes 36 such turns: 36 x 32 x 2 = 2304, the count DecodeFrame expects.
            for (int32_t sb = 0; sb < subbands; ++sb) handedOver = objects[sb]->PutNextSample(filter0, filter1);
            filter0->ComputeOutput();
            written += 32;
            if (filter1) {
                filter1->ComputeOutput();
                written += 32;
            }
        }
    }
    return written;
}
