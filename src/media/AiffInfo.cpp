#include "media/AiffInfo.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "metadata/TrackPayloads.h"

#include <cmath>
#include <cstring>

namespace {

using Velmar::SeekFileTo;

// The 80-bit extended float of the "COMM" chunk's sample rate.
double ExtendedToDouble(const uint8_t* b) {
    const int exponent = ((b[0] & 0x7F) << 8 | b[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | b[2 + i];
    const double value = std::ldexp(static_cast<double>(mantissa), exponent);
    return (b[0] & 0x80) ? -value : value;
}

std::u16string FormatText(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return WideFromUtf8(buffer);
}

}  // namespace

CAiffInfo::CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindAiff;
}

bool CAiffInfo::WalkChunks(std::FILE* file, bool stopAtTag) {
    uint8_t header[12];
    if (!SeekFileTo(file, 0) || std::fread(header, 1, 12, file) != 12 || std::memcmp(header, "FORM", 4) != 0 ||
        (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0))
        return false;
    const int64_t end = 8 + static_cast<int64_t>(ReadBigEndian32(header + 4));
    int64_t position = 12;
    while (position + 8 <= end) {
        uint8_t chunk[8];
        if (!SeekFileTo(file, position) || std::fread(chunk, 1, 8, file) != 8) return false;
        const uint32_t size = ReadBigEndian32(chunk + 4);
        if (std::memcmp(chunk, "ID3 ", 4) == 0 || std::memcmp(chunk, "id3 ", 4) == 0) {
            if (stopAtTag) return true;
        } else if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 18 && !stopAtTag) {
            uint8_t comm[18];
            if (std::fread(comm, 1, 18, file) == 18) {
                const int channels = static_cast<int16_t>(comm[0] << 8 | comm[1]);
                const double rate = ExtendedToDouble(comm + 8);
                if (const char16_t* refusal = CheckStreamProperties(rate, channels)) {
                    RefuseStream(refusal);
                } else {
                    mSampleRate = rate;
                    mLengthFrames = ReadBigEndian32(comm + 2);
                    mStereo = channels > 1;
                    const double bits = comm[6] << 8 | comm[7];
                    SetBitrateText(FormatText("%.1fkbps", rate * channels * bits / 1000.0));
                    SetSampleRateText(FormatText("%.1fk", rate / 1000.0));
                    SetLengthText(FormatLengthText(mLengthFrames / rate));
                }
            }
        }
        position += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return !stopAtTag;
}

void CAiffInfo::ReadInfo() {
    UpdateMissingFlag();
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    if (std::FILE* file = OpenSongFile()) {
        ++mOpenFileCount;
        WalkChunks(file, false);
        if (WalkChunks(file, true)) {
            uint32_t consumed = 0;
            ReadID3v2Tag(mId3, file, this, consumed);
        }
        std::fclose(file);
        LowerOpenCount();
    }
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

bool CAiffInfo::ReadPicture() {
    CSongInfo::ReadPicture();
    std::FILE* file = OpenSongFile();
    if (!file) return false;
    const bool found = WalkChunks(file, true);
    if (found) {
        uint32_t offset = 0;
        ReadID3v2Picture(mId3, file, this, offset);
    }
    std::fclose(file);
    return found;
}

void CAiffInfo::ReadOverview() {
    std::FILE* file = OpenSongFile();
    if (!file) return;
    if (WalkChunks(file, true)) {
        uint32_t offset = 0;
        ReadID3v2Overview(mId3, file, this, offset);
    }
    std::fclose(file);
}

bool IsAiffFile(const char16_t* path) {
    if (!IsNonHiddenFileName(path)) return false;
    const std::u16string_view name(path);
    for (std::u16string_view extension : {u".aif", u".aiff", u".aifc"})
        if (name.size() > extension.size() && HasExtensionNoCase(path, extension)) return true;
    return false;
}
