// Layer3FrameDecoder: decodes the layer III frames of one stream (ISO/IEC 11172-3, and 13818-3 for
// the low sampling frequencies): side information, the main data through the bit reservoir, scale
// factors, Huffman decoding, dequantisation, middle/side and intensity stereo, short-block
// reordering, anti-aliasing, the inverse transform with overlap and the synthesis of each granule.
// The stream, the header and the synthesis filters belong to the caller. Every table and buffer is
// made at construction; decoding a frame allocates nothing. One thread at a time.
#pragma once

#include "media/mpeg/MainDataReservoir.h"
#include "media/mpeg/MpegTables.h"

#include <cstdint>

class Ibitstream;
class MpegFrameHeader;
class PolyphaseSynthesis;

class Layer3FrameDecoder {
public:
    // `channelMode` is the stream's at open; stereo processing follows each frame's header. A mono
    // stream decodes channel 0 only, every frame with the channel count it was made with.
    Layer3FrameDecoder(Ibitstream* stream, MpegFrameHeader* header, PolyphaseSynthesis* filter0,
                       PolyphaseSynthesis* filter1, bool mono, int32_t channelMode, bool mpeg1,
                       int32_t sampleRateIndex);

    // Decodes the current frame into the channel arrays (granules x 576 samples each): the samples
    // written over all channels; 0 for an information frame or unreadable side information; -1 when
    // the main data the frame points back to is not in the reservoir (the frame is then silent).
    int32_t DecodeFrame(float* left, float* right);

    // Empties the reservoir and zeroes the transform overlap (after a seek).
    void Reset();

    // Set when a big-values region passed the 576 lines of a granule; stays set.
    bool HasError() const { return mError; }

    struct GranuleChannel {
        int32_t part23Length = 0;
        int32_t bigValues = 0;
        int32_t globalGain = 0;
        int32_t scalefacCompress = 0;
        int32_t windowSwitching = 0;
        int32_t blockType = 0;
        int32_t mixedBlock = 0;
        int32_t tableSelect[3] = {};
        int32_t subblockGain[3] = {};
        int32_t region0Count = 0;
        int32_t region1Count = 0;
        int32_t preflag = 0;
        int32_t scalefacScale = 0;
        int32_t count1TableSelect = 0;
    };

    struct SideInfo {
        int32_t mainDataBegin = 0;
        int32_t privateBits = 0;
        int32_t scfsi[2][4] = {};
        GranuleChannel granules[2][2];
    };

private:
    class BitReader;

    bool ReadSideInfo();
    // Scale factors of one granule and channel into mLong / mShort (and mIntensityMax for MPEG-2).
    void ReadScaleFactors(BitReader& reader, int32_t granule, int32_t channel);
    void ReadScaleFactorsLsf(BitReader& reader, int32_t channel);
    // Huffman decoding of the granule's spectrum (unscaled magnitudes with signs); returns the end of
    // the decoded region in lines.
    int32_t DecodeSpectrum(BitReader& reader, const GranuleChannel& gc, int32_t endBit, float* xr);
    void Dequantise(const GranuleChannel& gc, int32_t channel, int32_t lines, float* xr);
    void ProcessStereo(int32_t granule);
    void IntensityBand(int32_t channelScale, int32_t position, int32_t maxPosition, bool ms, float* left,
                       float* right, int32_t count);
    // Reorder, anti-alias, inverse transform, frequency inversion and synthesis of one channel.
    void Hybrid(const GranuleChannel& gc, int32_t channel, PolyphaseSynthesis* filter);

    Ibitstream* mStream;
    MpegFrameHeader* mHeader;
    PolyphaseSynthesis* mFilters[2];
    int32_t mGranules;
    int32_t mChannels;
    bool mMpeg1;
    const MpegScaleFactorBands* mBands;
    const MpegLayer3Tables* mTables;
    const MpegHuffmanTable* mHuffman;
    bool mError = false;

    SideInfo mSide;
    MainDataReservoir mReservoir;

    // Scale factors per channel: 22 long bands, 13 short bands x 3 windows; kept across the
    // granules of a frame for the scale-factor selection of granule 1.
    int32_t mLong[2][22] = {};
    int32_t mShort[2][13][3] = {};
    // MPEG-2 intensity stereo: the largest value of each band's scale factor (its illegal position).
    int32_t mIntensityMaxLong[22] = {};
    int32_t mIntensityMaxShort[13] = {};
    int32_t mIntensityScale = 0;

    // Spectrum of both channels for one granule, and the end of its non-zero region.
    alignas(16) float mSpectrum[2][576] = {};
    int32_t mNonZero[2] = {};
    // Second halves of the last inverse transforms, sample by sample (18 rows of 32 sub-bands, with
    // the frequency inversion applied), and the sub-bands in which they may be non-zero.
    alignas(16) float mOverlap[2][18][32] = {};
    int32_t mOverlapSubbands[2] = {};
    // The granule's hybrid output in time order: 18 sets of 32 sub-band samples.
    alignas(16) float mSubbandSamples[18][32] = {};

    // Short-block reordering: for each line in frequency-and-window order, its line in stream order
    // (non-mixed and mixed blocks).
    int16_t mReorderShort[576];
    int16_t mReorderMixed[576];
};
