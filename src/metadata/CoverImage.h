// Cover images: the decoding of one song's cover picture (the ID3 picture frame of an MP3, WAV or
// AIFF song, the first cover item of an MP4 song, or the sidecar art file of such a song) into 32-bit
// pixels through libjpeg and libpng, and the fitting of a cover into the album-art cache's 300 x 300.
//
// `CCoverDecoder` is owned by one thread at a time: the image manager element decodes on the GUI
// thread, the album-art manager on its worker. Nothing here draws; the GUI copies the pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class CSongInfo;

// A decoded picture: rows from the top, each pixel 0x00RRGGBB.
struct CCoverImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    // Black pixels of the size (none for a size of 0).
    void Resize(int32_t w, int32_t h);
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Images with a side above this are refused before any buffer is sized for them.
inline constexpr int32_t kMaxCoverSide = 8192;
// The album-art cache's largest cover side.
inline constexpr int32_t kCachedCoverSide = 300;

// The size a w x h cover is cached at: proportions kept, neither side above 300.
void FitCoverSize(int32_t w, int32_t h, int32_t& fitWidth, int32_t& fitHeight);
// The image scaled (smoothly) or copied into a new image of the size.
CCoverImage ScaleCover(const CCoverImage& image, int32_t width, int32_t height);

class CCoverDecoder {
public:
    CCoverDecoder();

    // The song's cover into the image: an MP4 song, or a song of a kind with ID3 tags whose picture
    // was located. False when there is none to decode or it did not decode.
    bool LoadSongCover(CSongInfo* song);
    bool DecodeSongPicture(CSongInfo* song);
    // Decode the stream at the file's position into the image. 0 on success, -1 on failure. Neither
    // closes the file. A JPEG that libjpeg refuses is corrupt and leaves the black 64 x 64 error
    // image; a PNG that libpng refuses is not counted as corrupt and leaves the image as it was.
    int DecodeJpeg(std::FILE* file);
    int DecodePng(std::FILE* file);

    // Clears the outcome of the last decode and makes the image black of its own size.
    void ClearImage();
    const CCoverImage& Image() const { return mImage; }
    CCoverImage& Image() { return mImage; }
    bool IsCorrupt() const { return mCorrupt; }
    void MakeErrorImage();

private:
    bool DecodeQuickTimeCover(CSongInfo* song);
    bool DecodeId3Picture(CSongInfo* song);

    CCoverImage mImage;
    bool mCorrupt = false;
};
