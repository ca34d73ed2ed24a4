// The cover decoder on any bytes: the PNG and JPEG paths, and the sniffing that picks one, must stay
// inside their buffers, end, and never size a buffer for a picture above the side limit, whatever
// the headers claim. The first byte chooses the path; the rest is the picture.
#include "MemoryFile.h"
#include "metadata/CoverImage.h"
#include "metadata/CoverImageFiles.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const fuzzing::MemoryFile memory("cover-image");
    if (!memory.Hold(data + 1, size - 1)) return 0;
    std::FILE* file = platform::OpenFile(memory.Path(), "rb");
    if (!file) return 0;
    CCoverDecoder decoder;
    switch (data[0] % 3) {
        case 0:
            decoder.DecodePng(file);
            break;
        case 1:
            decoder.DecodeJpeg(file);
            break;
        default:
            if (IsPngStream(file))
                decoder.DecodePng(file);
            else if (IsJpegStream(file))
                decoder.DecodeJpeg(file);
            break;
    }
    std::fclose(file);
    const CCoverImage& image = decoder.Image();
    if (image.width > kMaxCoverSide || image.height > kMaxCoverSide) __builtin_trap();
    return 0;
}
