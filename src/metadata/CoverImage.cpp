/*
 * Finds the cover picture of a song and decodes it from JPEG or PNG into pixels of the form
 * 0x00RRGGBB. LoadSongCover chooses the source by the kind of file, the QuickTime or ID3 method
 * opens the file and moves to the picture, and DecodeJpeg or DecodePng reads it from there. Both
 * decoders work in a local image and move it into mImage only when it is complete. A broken JPEG
 * leaves a black error image and sets mCorrupt, which stays set until ClearImage; a broken PNG
 * changes neither. FitCoverSize and ScaleCover work apart from the decoder on sizes and finished
 * images.
 */
#include "metadata/CoverImage.h"

#include "core/MessageBus.h"
#include "media/QtInfo.h"
#include "media/SongInfo.h"
#include "metadata/CoverImageFiles.h"
#include "platform/FileNames.h"
#include "platform/ImageScale.h"



#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

void CCoverImage::Resize(int32_t w, int32_t h) {
    // One side of 0 or less makes the whole image empty, so width, height and the pixel count
    // always agree.
    if (w <= 0 || h <= 0) w = h = 0;
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
}

// Shrinks the longer side to kCachedCoverSide and the other in proportion, rounded down; a cover
// twice as wide as high ends up half as high as that side. Covers that already fit keep their
// size.
void FitCoverSize(int32_t w, int32_t h, int32_t& fitWidth, int32_t& fitHeight) {
    fitWidth = w;
    fitHeight = h;
    if (w < h && h > kCachedCoverSide) {
        fitWidth = static_cast<int32_t>(static_cast<double>(w) / h * kCachedCoverSide);
        fitHeight = kCachedCoverSide;
    } else if (w == h && w > kCachedCoverSide) {
        fitWidth = fitHeight = kCachedCoverSide;
    } else if (w > h && w > kCachedCoverSide) {
        fitWidth = kCachedCoverSide;
        fitHeight = static_cast<int32_t>(static_cast<double>(h) / w * kCachedCoverSide);
    }
    // A very thin cover keeps at least one pixel a side.
    fitWidth = std::max(fitWidth, w > 0 ? 1 : 0);
    // A side of 0 stays 0, so an empty cover is not turned into a one-pixel one.
    fitHeight = std::max(fitHeight, h > 0 ? 1 : 0);
}

CCoverImage ScaleCover(const CCoverImage& image, int32_t width, int32_t height) {
    CCoverImage out;
    out.Resize(width, height);
    // With an empty source the result still has the size asked for, but all black.
    if (out.pixels.empty() || image.pixels.empty()) return out;
    if (width == image.width && height == image.height)
        out.pixels = image.pixels;
    else
        platform::ScalePixels(image.pixels.data(), image.width, image.height, out.pixels.data(), width, height);
    return out;
}

namespace {

// libjpeg's fatal errors come back here instead of ending the program; its messages are not shown.
struct JpegError {
    // Must stay the first member: JpegErrorExit gets a pointer to the manager and casts it to the
    // whole JpegError to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, so control leaves through the jump to the setjmp
// in DecodeJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr) {}

// Ends at the setjmp in DecodePng, which releases the libpng structures; libpng requires that its
// error handler does not return.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The channels are not masked, so each must be at most 255 or it spills into its neighbour.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// The colour c over the background bg at opacity a (0 to 255), per 8-bit channel.
uint32_t Blend(uint32_t bg, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // Adding 127 rounds to the nearest value. Opacity 255 gives exactly the colour and 0 exactly
    // the background; 200 over black at 128 gives 25727 / 255 = 100.
    auto mix = [a](uint32_t c, uint32_t under) { return (c * a + under * (255 - a) + 127) / 255; };
    return Rgb(mix(r, bg >> 16 & 0xFF), mix(g, bg >> 8 & 0xFF), mix(b, bg & 0xFF));
}

// The PNG's bKGD colour as 0x00RRGGBB, else black. Samples of any depth are brought to 8 bits.
uint32_t PngBackground(png_structp png, png_infop info) {
    png_color_16p background = nullptr;
    if (!png_get_bKGD(png, info, &background) || !background) return 0;
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        // An index past the end of the palette counts as no background, hence black.
        if (!png_get_PLTE(png, info, &palette, &count) || background->index >= count) return 0;
        const png_color& c = palette[background->index];
        return Rgb(c.red, c.green, c.blue);
    }
    // The largest sample of this depth, 15 for 4 bits, is mapped to 255: a sample of 8 becomes 8 *
    // 255 / 15 = 136. Larger values are cut to it first.
    const uint32_t top = (1u << depth) - 1;
    auto eight = [top](uint32_t v) { return std::min<uint32_t>(v, top) * 255 / top; };
    if (!(type & PNG_COLOR_MASK_COLOR)) {
        const uint32_t g = eight(background->gray);
        return Rgb(g, g, g);
    }
    return Rgb(eight(background->red), eight(background->green), eight(background->blue));
}

// The largest PNG chunk that is read whole (text and profiles); image data comes in many chunks.
constexpr png_alloc_size_t kPngChunkLimit = 8u << 20;

}  // namespace

// Until the first cover is decoded the image is a black square of this size.
CCoverDecoder::CCoverDecoder() { mImage.Resize(128, 128); }

// Blackens the pixels but keeps the size. The decoders do not reset mCorrupt themselves, so
// without this call the mark of an earlier cover stays on.
void CCoverDecoder::ClearImage() {
    mCorrupt = false;
    std::fill(mImage.pixels.begin(), mImage.pixels.end(), 0u);
}

void CCoverDecoder::MakeErrorImage() { mImage.Resize(64, 64); }

// Returns 0 on success and -1 on failure. The file must already stand at the first byte of the
// picture and is left open for the caller to close.
int CCoverDecoder::DecodeJpeg(std::FILE* file) {
    if (!file) return -1;
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegQuiet;
    // Made before the jump point, so that a jump back leaves nothing unreleased.
    CCoverImage decoded;
    std::vector<uint8_t> row;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        mCorrupt = true;
        MakeErrorImage();
        return -1;
    }
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Checked before any buffer is sized from the header. A picture that is empty or too large
    // takes the same way out as libjpeg's own errors, so it also ends as corrupt with the error
    // image.
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxCoverSide ||
        info.image_height > kMaxCoverSide)
        std::longjmp(error.jump, 1);
    // Every colour space comes out as grey, RGB or CMYK; CMYK and YCCK pictures (print covers) are
    // turned into RGB here, as libjpeg has no such conversion.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        info.out_color_space = JCS_CMYK;
    else if (info.jpeg_color_space != JCS_GRAYSCALE)
        info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int32_t width = static_cast<int32_t>(info.output_width);
    const int32_t height = static_cast<int32_t>(info.output_height);
    const int components = info.output_components;
    decoded.Resize(width, height);
    row.resize(static_cast<size_t>(width) * components);
    // Adobe's CMYK files store the inks inverted.
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next
        // row.
        const int32_t y = static_cast<int32_t>(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        uint32_t* out = decoded.pixels.data() + static_cast<size_t>(y) * width;
        const uint8_t* in = row.data();
        for (int32_t x = 0; x < width; ++x, in += components) {
            if (components == 1) {
                // Copies the grey value into all three channels: 0x80 becomes 0x808080.
                out[x] = in[0] * 0x010101u;
            } else if (components == 3) {
                out[x] = Rgb(in[0], in[1], in[2]);
            } else if (components == 4) {
                uint32_t c = in[0], m = in[1], yl = in[2], k = in[3];
                // From here on 255 means no ink. Plain inks of 0, 255, 255, 0 become 255, 0, 0,
                // 255, and the products with k give pure red.
                if (!inverted) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
                out[x] = Rgb(c * k / 255, m * k / 255, yl * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    mImage = std::move(decoded);
    return 0;
}

// Returns 0 on success and -1 on failure, in which case mImage keeps what it held before.
// Transparent pictures are flattened onto their background colour, so the result has no alpha.
int CCoverDecoder::DecodePng(std::FILE* file) {
    if (!file) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    CCoverImage decoded;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    // A header naming a larger picture is refused by libpng itself, before any row is sized.
    png_set_user_limits(png, kMaxCoverSide, kMaxCoverSide);
    png_set_chunk_malloc_max(png, kPngChunkLimit);
    png_init_io(png, file);
    png_read_info(png, info);
    // Has to be read before png_read_update_info, which changes the depth and colour type in info
    // to those of the output, while the background sample is still in the file's own depth.
    const uint32_t background = PngBackground(png, info);
    // Every colour type and depth comes out as 8-bit RGB, with an alpha channel where the picture
    // has one (or a transparency chunk).
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int32_t width = static_cast<int32_t>(png_get_image_width(png, info));
    const int32_t height = static_cast<int32_t>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The pixel loop reads at least three bytes per pixel, so a narrower layout is sent to the
    // error exit.
    if (channels < 3 || rowBytes < static_cast<size_t>(width) * channels) png_error(png, "layout");
    // The whole picture is buffered, as an interlaced PNG fills its rows over several passes. The
    // row pointers refer into this buffer, so it must not be resized once they are set.
    bytes.resize(rowBytes * static_cast<size_t>(height));
    rows.resize(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bytes.data() + rowBytes * y;
    png_read_image(png, rows.data());
    decoded.Resize(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rows[static_cast<size_t>(y)];
        uint32_t* out = decoded.pixels.data() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x, in += channels)
            out[x] = channels == 4 ? Blend(background, in[0], in[1], in[2], in[3]) : Rgb(in[0], in[1], in[2]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    mImage = std::move(decoded);
    return 0;
}

bool CCoverDecoder::LoadSongCover(CSongInfo* song) {
    if (!song) return false;
    // The song is held for the whole decoding; the single Release at the end requires that no path
    // returns in between.
    song->AddRef();
    bool decoded = false;
    if (song->mFileKind == kSongKindQuickTime) {
        decoded = DecodeSongPicture(song);
    } else if (song->StoresId3Tags() && song->ReadPicture()) {
        const auto& d = song->mPictureDescriptor;
        // A value of -1 in one of the first three descriptor entries means there is no picture to
        // decode.
        if (d[0] != -1 && d[1] != -1 && d[2] != -1) decoded = DecodeSongPicture(song);
    }
    song->Release();
    return decoded;
}

bool CCoverDecoder::DecodeSongPicture(CSongInfo* song) {
    if (!song) return false;
    if (song->mFileKind == kSongKindQuickTime) return DecodeQuickTimeCover(song);
    return DecodeId3Picture(song);
}

bool CCoverDecoder::DecodeQuickTimeCover(CSongInfo* song) {
    auto* qt = dynamic_cast<CQtInfo*>(song);
    if (!qt) return false;
    // The artwork offsets are asked for next, so the metadata must be loaded by then.
    if (!qt->IsMetaLoaded()) qt->LoadMetaData();
    const std::vector<int32_t> offsets = qt->GetArtworkOffsetsCopy();
    std::FILE* file = nullptr;
    // Artwork inside the file comes first, and only its first offset is used. Without it a
    // separate picture file is opened.
    if (offsets.empty()) {
        std::u16string art = song->GetPicturePath();
        if (art.empty()) {
            // The path is asked for again right after the broadcast, so an answer counts only if
            // it is there when the call returns.
            BroadcastMessage(kReadXMLMetadata, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(song));
            art = song->GetPicturePath();
        }
        if (art.empty()) return false;
        file = platform::OpenFile(art, "rb");
    } else {
        file = platform::OpenFile(song->GetPath(), "rb");
        // A failed seek is treated like a file that did not open, so the check below covers both.
        if (file && std::fseek(file, offsets.front(), SEEK_SET) != 0) {
            std::fclose(file);
            file = nullptr;
        }
    }
    if (!file) return false;
    bool decoded = false;
    if (IsPngStream(file))
        decoded = DecodePng(file) == 0;
    else if (IsJpegStream(file)) {
        // The result is ignored on purpose of the return value: a broken JPEG still returns true,
        // with the error image and mCorrupt set, whereas a broken PNG returns false.
        DecodeJpeg(file);
        decoded = true;
    }
    std::fclose(file);
    return decoded;
}

bool CCoverDecoder::DecodeId3Picture(CSongInfo* song) {
    const auto descriptor = song->mPictureDescriptor;
    const std::u16string mime = song->GetPictureMimeType();
    // Entry 0 is the position of the frame's id and entry 1 that of the picture data; both are
    // used as seek targets and cannot be negative.
    if (descriptor[0] < 0 || descriptor[1] < 0) return false;
    std::FILE* file = platform::OpenFile(song->GetPath(), "rb");
    if (!file) return false;
    bool decoded = false;
    char id[4] = {};
    if (std::fseek(file, descriptor[0], SEEK_SET) == 0 && std::fread(id, 1, 4, file) == 4) {
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The descriptor is followed only if a picture frame's id stands at its position. The
        // older id has three letters, so only three bytes are compared for it.
        const bool pictureFrame = std::memcmp(id, "apic", 4) == 0 || std::memcmp(id, "pic", 3) == 0;
        if (pictureFrame && std::fseek(file, descriptor[1], SEEK_SET) == 0) {
            std::u16string lower = mime;
            for (char16_t& c : lower)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            // The content decides for PNG, whatever the MIME type says, so a PNG labelled
            // image/jpeg is still read as PNG. JPEG goes by the MIME type alone, in any letter
            // case; other types give no cover.
            if (IsPngStream(file)) {
                decoded = DecodePng(file) == 0;
            } else if (lower == u"image/jpeg" || lower == u"image/jpg") {
                DecodeJpeg(file);
                decoded = true;
            }
        }
    }
    std::fclose(file);
    return decoded;
}
