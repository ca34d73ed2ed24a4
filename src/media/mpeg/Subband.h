// The sub-band objects of layers I and II: one per sub-band and frame, each reading its part of the
// frame in the stream's order (allocations, then for layer II the scale-factor selections, then
// scale factors, then the samples group by group) and handing its dequantised samples to the
// synthesis filters. The decoder keeps one object of each class per sub-band for the life of the
// stream and reuses them frame after frame.
#pragma once

#include <cstdint>

class Ibitstream;
class MpegFrameCrc;
class MpegFrameHeader;
class PolyphaseSynthesis;
struct MpegLayer12Tables;
struct MpegQuantClass;

class Subband {
public:
    Subband();
    virtual ~Subband() = default;

    // Reads the allocation (feeding the CRC when there is one) and starts the frame.
    virtual void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) = 0;
    virtual void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) = 0;
    // Reads the next group's samples; true when that was the frame's last group (the 12th).
    virtual bool ReadSamples(Ibitstream& stream) = 0;
    // Puts the next sample of the group into the filter of its channel (or both); true when the
    // group has been handed over. `filter1` is null when the stream has no second channel.
    virtual bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) = 0;

    void SetNumber(int32_t number) { mNumber = number; }

protected:
    static constexpr int32_t kGroups = 12;

    const MpegLayer12Tables& mTables;
    int32_t mNumber = 0;
    int32_t mGroup = 0;
};

class SubbandLayer1 : public Subband {
public:
    void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) override;
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool ReadSamples(Ibitstream& stream) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

protected:
    // Reads one 4-bit allocation: its quantisation class (null for none). Allocation a codes each
    // sample in a + 1 bits (never grouped, unlike layer II's classes of 3, 5 and 9 steps).
    const MpegQuantClass* ReadClass(Ibitstream& stream, MpegFrameCrc* crc, int32_t& bits);
    float ReadScaleFactor(Ibitstream& stream, const MpegQuantClass* cls);
    static uint32_t ReadCode(Ibitstream& stream, const MpegQuantClass* cls, int32_t bits);
    static float Dequantise(const MpegQuantClass* cls, uint32_t code);

    const MpegQuantClass* mClass = nullptr;
    int32_t mBits = 0;
    float mScaleFactor = 0.0f;
    uint32_t mCode = 0;
};

class SubbandLayer1Stereo : public SubbandLayer1 {
public:
    void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) override;
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool ReadSamples(Ibitstream& stream) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

private:
    const MpegQuantClass* mClass1 = nullptr;
    int32_t mBits1 = 0;
    float mScaleFactor1 = 0.0f;
    uint32_t mCode1 = 0;
};

// One allocation and one sample for both channels, each scaled by its channel's scale factor.
class SubbandLayer1IntensityStereo : public SubbandLayer1 {
public:
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

private:
    float mScaleFactor1 = 0.0f;
};

class SubbandLayer2 : public Subband {
public:
    void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) override;
    virtual void ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc);
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool ReadSamples(Ibitstream& stream) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

protected:
    // One channel's part of a layer II sub-band.
    struct Channel {
        const MpegQuantClass* cls = nullptr;
        int32_t selection = 0;
        float scaleFactors[3] = {};
        // The group's three samples before scaling.
        float samples[3] = {};
    };

    const MpegQuantClass* ReadClass(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc);
    void ReadSelection(Ibitstream& stream, MpegFrameCrc* crc, Channel& channel);
    void ReadChannelScaleFactors(Ibitstream& stream, Channel& channel);
    void ReadTriple(Ibitstream& stream, const MpegQuantClass* cls, float* samples);
    // The scale factor of the current group's third of the frame.
    float CurrentScale(const Channel& channel) const { return channel.scaleFactors[(mGroup - 1) / 4 % 3]; }

    Channel mChannel0;
    int32_t mPosition = 0;
};

class SubbandLayer2Stereo : public SubbandLayer2 {
public:
    void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) override;
    void ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc) override;
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool ReadSamples(Ibitstream& stream) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

private:
    Channel mChannel1;
};

// One allocation and one set of samples for both channels; selections and scale factors per channel.
class SubbandLayer2IntensityStereo : public SubbandLayer2 {
public:
    void ReadAllocation(Ibitstream& stream, const MpegFrameHeader& header, MpegFrameCrc* crc) override;
    void ReadScaleFactorSelection(Ibitstream& stream, MpegFrameCrc* crc) override;
    void ReadScaleFactors(Ibitstream& stream, const MpegFrameHeader& header) override;
    bool PutNextSample(PolyphaseSynthesis* filter0, PolyphaseSynthesis* filter1) override;

private:
    Channel mChannel1;
};
