#include "media/mpeg/Subband.h"

#include "media/mpeg/Ibitstream.h"
#include "media/mpeg/MpegFrameHeader.h"
#include "media/mpeg/MpegTables.h"
#include "media/mpeg/PolyphaseSynthesis.h"

Subband::Subband() : mTables(GetMpegLayer12Tables()) {}

// Layer I

const MpegQuantClass* SubbandLayer1::ReadClass(Ibitstream& stream, MpegFrameCrc* crc, int32_t& bits) {
    // The checksum takes the raw value before it is interpreted, so even the forbidden allocation
    // 15 is counted.
    const uint32_t allocation = stream.GetBits(4);
    if (crc) crc->Add(allocation, 4);
    const uint8_t cls = mTables.layer1Classes[allocation & 15];
    bits = cls ? static_cast<int32_t>(allocation) + 1 : 0;
    return cls ? &mTables.classes[cls] : nullptr;
}

// A silent sub-band has no scale factor in the stream; reading one anyway would shift every later
// field.
float SubbandLayer1::ReadScaleFactor(Ibitstream& stream, const MpegQuantClass* cls) {
    return cls ? mTables.scaleFactors[stream.GetBits(6) & 63] : 0.0f;
}

uint32_t SubbandLayer1::ReadCode(Ibitstream& stream, const MpegQuantClass* cls, int32_t bits) {
    return cls ? stream.GetBits(bits) : 0;
}

// With 3 steps the factor is 2/3 and the offset -2/3, so codes 0, 1 and 2 become -2/3, 0 and 2/3.
float SubbandLayer1::Dequantise(const MpegQuantClass* cls, uint32_t code) {
    return cls ? cls->factor * static_cast<float>(code) + cls->offset : 0.0f;
}

void SubbandLayer1::ReadAllocation(Ibitstream& stream, const MpegFrameHeader&, MpegFrameCrc* crc) {
    mGroup = 0;
    mClass = ReadClass(stream, crc, mBits);
}

void SubbandLayer1::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    mScaleFactor = ReadScaleFactor(stream, mClass);
}

// Returns true once the last group of the frame has been read; ReadAllocation restarts the count.
bool SubbandLayer1::ReadSamples(Ibitstream& stream) {
    mCode = ReadCode(stream, mClass, mBits);
    return ++mGroup >= kGroups;
}

// One code gives one sample, so the group is finished after a single call.
bool SubbandLayer1::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis*) {
    filter0->InputSample(mNumber, Dequantise(mClass, mCode) * mScaleFactor);
    return true;
}

// Both channels' allocations are adjacent in the stream, channel 0 first, and each channel may be
// silent independently.
void SubbandLayer1Stereo::ReadAllocation(Ibitstream& stream, const MpegFrameHeader&, MpegFrameCrc* crc) {
    mGroup = 0;
    mClass = ReadClass(stream, crc, mBits);
    mClass1 = ReadClass(stream, crc, mBits1);
}

void SubbandLayer1Stereo::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    mScaleFactor = ReadScaleFactor(stream, mClass);
    mScaleFactor1 = ReadScaleFactor(stream, mClass1);
}

bool SubbandLayer1Stereo::ReadSamples(Ibitstream& stream) {
    mCode = ReadCode(stream, mClass, mBits);
    mCode1 = ReadCode(stream, mClass1, mBits1);
    return ++mGroup >= kGroups;
}

bool SubbandLayer1Stereo::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) {
    filter0->InputSample(mNumber, Dequantise(mClass, mCode) * mScaleFactor);
    // Without a second filter channel 1 is dropped only here; its bits have already been consumed,
    // which keeps the stream aligned.
    if (filter1) filter1->InputSample(mNumber, Dequantise(mClass1, mCode1) * mScaleFactor1);
    return true;
}

// Both reads test the same class because the channels share one sample code and differ only in
// scale factor.
void SubbandLayer1IntensityStereo::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    mScaleFactor = ReadScaleFactor(stream, mClass);
    mScaleFactor1 = ReadScaleFactor(stream, mClass);
}

// A shared value of 2/3 with scale-factor indices 3 and 6 (factors 1 and 0.5) gives 2/3 and 1/3.
bool SubbandLayer1IntensityStereo::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) {
    const float value = Dequantise(mClass, mCode);
    filter0->InputSample(mNumber, value * mScaleFactor);
    if (filter1) filter1->InputSample(mNumber, value * mScaleFactor1);
    return true;
}

// Layer II

const MpegQuantClass* SubbandLayer2::ReadClass(Ibitstream& stream, const MpegFrameHeader& header,
                                               MpegFrameCrc* crc) {
    const Layer2AllocationTable& table = GetLayer2AllocationTable(header.IsMpeg1(), header.mSubbands);
    // The field width varies by sub-band, and so does the class that a given allocation value
    // selects.
    const int32_t bits = table.allocationBits[mNumber & 31];
    const uint32_t allocation = stream.GetBits(bits);
    if (crc) crc->Add(allocation, bits);
    const uint8_t cls = table.classes[mNumber & 31][allocation & 15];
    return cls ? &mTables.classes[cls] : nullptr;
}

void SubbandLayer2::ReadSelection(Ibitstream& stream, MpegFrameCrc* crc, Channel& channel) {
    // A stale selection may remain for a silent channel; it goes unused because
    // ReadChannelScaleFactors stops on the same test.
    if (!channel.cls) return;
    channel.selection = static_cast<int32_t>(stream.GetBits(2));
    if (crc) crc->Add(static_cast<uint32_t>(channel.selection), 2);
}

// Expands one to three transmitted indices into three factors, one per third of the frame. Indices
// 3 and 6 give 1, 1, 0.5 under selection 1, but 1, 0.5, 0.5 under selection 3.
void SubbandLayer2::ReadChannelScaleFactors(Ibitstream& stream, Channel& channel) {
    if (!channel.cls) return;
    const float* table = mTables.scaleFactors;
    float* sf = channel.scaleFactors;
    switch (channel.selection) {
        case 0:  // three scale factors
            sf[0] = table[stream.GetBits(6) & 63];
            sf[1] = table[stream.GetBits(6) & 63];
            sf[2] = table[stream.GetBits(6) & 63];
            break;
        case 1:  // the first serves the first two thirds
            sf[0] = sf[1] = table[stream.GetBits(6) & 63];
            sf[2] = table[stream.GetBits(6) & 63];
            break;
        case 2:  // one for the whole frame
            sf[0] = sf[1] = sf[2] = table[stream.GetBits(6) & 63];
            break;
        default:  // the second serves the last two thirds
            sf[0] = table[stream.GetBits(6) & 63];
            sf[1] = sf[2] = table[stream.GetBits(6) & 63];
            break;
    }
}

void SubbandLayer2::ReadTriple(Ibitstream& stream, const MpegQuantClass* cls, float* samples) {
    if (!cls) {
        samples[0] = samples[1] = samples[2] = 0.0f;
        return;
    }
    // Grouping saves bits: the 27 combinations of three 3-step samples fit in 5 bits instead of 6.
    // The masks match the lengths of the lookup tables.
    if (cls->grouped) {
        const uint32_t code = stream.GetBits(cls->bits);
        const float* values = cls->steps == 3   ? mTables.ungroup3[code & 31]
                              : cls->steps == 5 ? mTables.ungroup5[code & 127]
                                                : mTables.ungroup9[code & 1023];
        samples[0] = values[0];
        samples[1] = values[1];
        samples[2] = values[2];
        return;
    }
    for (int32_t i = 0; i < 3; ++i)
        samples[i] = cls->factor * static_cast<float>(stream.GetBits(cls->bits)) + cls->offset;
}

void SubbandLayer2::ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) {
    mGroup = 0;
    mPosition = 0;
    mChannel0.cls = ReadClass(stream, header, crc);
}

void SubbandLayer2::ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc) {
    ReadSelection(stream, crc, mChannel0);
}

void SubbandLayer2::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    ReadChannelScaleFactors(stream, mChannel0);
}

// Each call replaces the whole triple and rewinds the position, so the previous three samples must
// have been output first.
bool SubbandLayer2::ReadSamples(Ibitstream& stream) {
    ReadTriple(stream, mChannel0.cls, mChannel0.samples);
    mPosition = 0;
    return ++mGroup >= kGroups;
}

// Returns true with the third sample of the triple. The caller must then read again, as ReadTriple
// fills only positions 0 to 2.
bool SubbandLayer2::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis*) {
    // The class is tested because a silent channel's scale factors are left over from earlier
    // reads.
    const float scale = mChannel0.cls ? CurrentScale(mChannel0) : 0.0f;
    filter0->InputSample(mNumber, mChannel0.samples[mPosition] * scale);
    return ++mPosition >= 3;
}

void SubbandLayer2Stereo::ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) {
    mGroup = 0;
    mPosition = 0;
    mChannel0.cls = ReadClass(stream, header, crc);
    mChannel1.cls = ReadClass(stream, header, crc);
}

void SubbandLayer2Stereo::ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc) {
    ReadSelection(stream, crc, mChannel0);
    ReadSelection(stream, crc, mChannel1);
}

void SubbandLayer2Stereo::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    ReadChannelScaleFactors(stream, mChannel0);
    ReadChannelScaleFactors(stream, mChannel1);
}

bool SubbandLayer2Stereo::ReadSamples(Ibitstream& stream) {
    ReadTriple(stream, mChannel0.cls, mChannel0.samples);
    ReadTriple(stream, mChannel1.cls, mChannel1.samples);
    mPosition = 0;
    return ++mGroup >= kGroups;
}

// The two channels advance through their triples together, sharing one position.
bool SubbandLayer2Stereo::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) {
    const float scale0 = mChannel0.cls ? CurrentScale(mChannel0) : 0.0f;
    filter0->InputSample(mNumber, mChannel0.samples[mPosition] * scale0);
    if (filter1) {
        const float scale1 = mChannel1.cls ? CurrentScale(mChannel1) : 0.0f;
        filter1->InputSample(mNumber, mChannel1.samples[mPosition] * scale1);
    }
    return ++mPosition >= 3;
}

void SubbandLayer2IntensityStereo::ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header,
                                                  MpegFrameCrc* crc) {
    mGroup = 0;
    mPosition = 0;
    mChannel0.cls = ReadClass(stream, header, crc);
    // Copying the class lets the selection and scale-factor readers treat channel 1 as active
    // exactly when channel 0 is, without a second allocation in the stream.
    mChannel1.cls = mChannel0.cls;
}

// Each channel has its own selection, so the balance between the two can change in different
// thirds of the frame.
void SubbandLayer2IntensityStereo::ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc) {
    ReadSelection(stream, crc, mChannel0);
    ReadSelection(stream, crc, mChannel1);
}

void SubbandLayer2IntensityStereo::ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader&) {
    ReadChannelScaleFactors(stream, mChannel0);
    ReadChannelScaleFactors(stream, mChannel1);
}

// Channel 0's triple feeds both outputs, each scaled by its own channel's current factor.
bool SubbandLayer2IntensityStereo::PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) {
    const float value = mChannel0.samples[mPosition];
    filter0->InputSample(mNumber, value * (mChannel0.cls ? CurrentScale(mChannel0) : 0.0f));
    if (filter1) filter1->InputSample(mNumber, value * (mChannel1.cls ? CurrentScale(mChannel1) : 0.0f));
    return ++mPosition >= 3;
}
