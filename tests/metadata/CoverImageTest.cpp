// Cover pictures: PNG and JPEG files made by ImageMagick at test time, decoded by the cover decoder
// and compared with ImageMagick's own decoding of the same file; pictures in ID3 frames of MP3 songs;
// the album-art cache's sizes, states and request queue; hostile pictures.
#include "TagFixtures.h"

#include "core/MessageReceiver.h"
#include "media/EntryData.h"
#include "media/QtInfo.h"
#include "metadata/AlbumArtManager.h"
#include "metadata/CoverImage.h"
#include "metadata/CoverImageFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tag_test;

// A picture made by ImageMagick: `draw` is what goes before the output name.
std::string MakePicture(const std::string& name, const std::string& draw) {
    const std::string path = ScratchPath(name);
    // The picture is made by a shell command, so the path is quoted and `draw` brings its own
    // quotes. A failed command is reported here with its arguments, but the path is returned all
    // the same.
    EXPECT_TRUE(Run("convert " + draw + " '" + path + "'")) << draw;
    return path;
}

// ImageMagick's reading of the file as 0x00RRGGBB pixels, alpha laid over the background colour
// (through a PPM).
CCoverImage ReferencePixels(const std::string& path, const std::string& background = "black") {
    // The PPM lies beside its source under a longer name, so the picture under test is not
    // overwritten. `-depth 8` gives one byte per channel, which the three-byte step of the pixel
    // loop relies on.
    const std::string ppm = path + ".ppm";
    EXPECT_TRUE(Run("convert '" + path + "' -background " + background + " -alpha remove -depth 8 ppm:'" + ppm + "'"));
    const Bytes bytes = ReadBytes(ppm);
    CCoverImage image;
    int w = 0, h = 0, top = 0, used = 0;
    // Only the first 64 bytes become text: enough for the header, and a string that ends in a zero
    // for sscanf, which the raw bytes do not promise.
    const std::string head(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<size_t>(bytes.size(), 64)));
    // `%n` stores the characters read so far and is not counted in the result, so 3 means that
    // width, height and top value were all read.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &top, &used) != 3) return image;
    image.Resize(w, h);
    // One whitespace byte separates the header from the pixels. For "P6 12 8 255" `used` is 11,
    // the line end is at 11 and the first red byte at 12.
    const size_t start = size_t(used) + 1;
    // A cut-off file gives an image of the right size without its pixels; the check keeps the loop
    // from reading past the end of `bytes`.
    if (bytes.size() < start + image.pixels.size() * 3) return image;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint8_t* p = &bytes[start + 3 * i];
        image.pixels[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    return image;
}

// Gives the largest difference of any single channel, not a sum: 0x204080 against 0x214380 gives
// 3. The loop runs over the pixels of `a`, so `b` must have at least as many. The channels are
// made int before the subtraction, as unsigned values would wrap below zero.
int MaxChannelDifference(const CCoverImage& a, const CCoverImage& b) {
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift : {16, 8, 0})
            worst = std::max(worst, std::abs(int(a.pixels[i] >> shift & 0xFF) - int(b.pixels[i] >> shift & 0xFF)));
    return worst;
}

// The decoder gets an open stream and must leave it open, because it is closed here. The tests
// expect 0 for a decoded picture and -1 for a refused one.
int DecodeFile(CCoverDecoder& decoder, const std::string& path, bool png) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    const int result = png ? decoder.DecodePng(file) : decoder.DecodeJpeg(file);
    std::fclose(file);
    return result;
}

// Four colour blocks (and a grey ramp) so that every channel and position is checked.
const std::string kScene = "-size 12x8 xc:black -fill '#FF0000' -draw 'rectangle 0,0 5,3' -fill '#00C040' "
                           "-draw 'rectangle 6,0 11,3' -fill '#3050FF' -draw 'rectangle 0,4 5,7' "
                           "-fill '#FFFFFF' -draw 'rectangle 6,4 11,7'";

TEST(CoverDecoder, EveryPngLayoutDecodesAsItsReferenceDoes) {
    // ImageMagick writes a white background chunk unless told not to; the decoder lays
    // translucent pixels over the chunk's colour, else over black.
    const std::string noBackground = " -define png:exclude-chunk=bKGD";
    struct Case {
        const char* name;
        std::string draw;
        // The colour the reference is flattened on must be the one the decoder uses. Only
        // rgba-white needs white, since its file keeps the background chunk; for opaque pictures
        // the colour makes no difference.
        std::string background = "black";
    } cases[] = {
        {"grey1.png", "-size 8x4 pattern:checkerboard -define png:bit-depth=1 -define png:color-type=0"},
        {"grey2.png", kScene + " -colorspace gray -define png:bit-depth=2 -define png:color-type=0"},
        {"palette4.png", kScene + " -define png:bit-depth=4 -define png:color-type=3"},
        {"palette8.png", kScene + " -define png:bit-depth=8 -define png:color-type=3"},
        {"grey8.png", kScene + " -colorspace gray -define png:color-type=0"},
        {"rgb8.png", kScene + " -define png:color-type=2"},
        {"rgb16.png", kScene + " -depth 16 -define png:color-type=2"},
        {"greyalpha.png", kScene + " -colorspace gray -alpha set -channel A -evaluate set 50% +channel "
                                   "-define png:color-type=4" + noBackground},
        {"rgba16.png", kScene + " -alpha set -channel A -evaluate set 25% +channel -depth 16 "
                                "-define png:color-type=6" + noBackground},
        {"rgba-white.png", kScene + " -alpha set -channel A -evaluate set 25% +channel -background white "
                                    "-define png:color-type=6", "white"},
        {"interlaced.png", kScene + " -interlace PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakePicture(c.name, c.draw);
        CCoverDecoder decoder;
        ASSERT_EQ(DecodeFile(decoder, path, true), 0);
        const CCoverImage reference = ReferencePixels(path, c.background);
        // The sizes are asserted, not just expected, because the pixel comparison below indexes
        // both images with one count.
        ASSERT_EQ(decoder.Image().width, reference.width);
        ASSERT_EQ(decoder.Image().height, reference.height);
        // A difference of 1 leaves room for rounding: half of 255 is 127.5, which two decoders may
        // take to either side.
        EXPECT_LE(MaxChannelDifference(decoder.Image(), reference), 1);
        EXPECT_FALSE(decoder.IsCorrupt());
    }
}

// The JFIF segment of an ImageMagick JPEG replaced by an Exif one, as cameras and most MP4 covers
// write them.
Bytes ExifJpeg(const Bytes& jfif) {
    // The segment length is big-endian and counts its own two bytes but not the marker, so the
    // segment that starts at byte 2 ends at 4 + length. With a length of 16 the rest of the
    // picture starts at byte 20. This holds only if the JFIF segment comes straight after the two
    // start bytes.
    const size_t app0 = 4 + (size_t(jfif[4]) << 8 | jfif[5]);
    // Start of image, then an APP1 marker whose length of 0x10 is the two length bytes plus the 14
    // bytes pushed next.
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10};
    // The length of 14 must be given, as the string would otherwise end at the first zero, after
    // "Exif". The bytes after the two zeros are a big-endian TIFF header; no directory follows it.
    for (char c : std::string("Exif\0\0MM\0*\0\0\0\x08", 14)) out.push_back(uint8_t(c));
    out.insert(out.end(), jfif.begin() + std::ptrdiff_t(app0), jfif.end());
    return out;
}

TEST(CoverDecoder, JpegsOfEveryColourSpaceAndHeaderDecode) {
    const std::string rgb = MakePicture("rgb.jpg", kScene + " -quality 95");
    const std::string exif = ScratchPath("exif.jpg");
    // Only the header segment differs from rgb.jpg; the compressed data is the same, so the same
    // tolerance applies.
    WriteBytes(exif, ExifJpeg(ReadBytes(rgb)));
    struct Case {
        std::string path;
        int tolerance;
    } cases[] = {
        {rgb, 2},
        {exif, 2},
        {MakePicture("grey.jpg", kScene + " -colorspace gray"), 2},
        // Ink conversions differ between decoders; the colours must still be the picture's.
        {MakePicture("cmyk.jpg", kScene + " -colorspace CMYK -quality 95"), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The stream check has a handle of its own. DecodeFile opens the file anew, so it starts
        // at the first byte wherever the check stopped.
        std::FILE* file = std::fopen(c.path.c_str(), "rb");
        EXPECT_TRUE(IsJpegStream(file));
        std::fclose(file);
        CCoverDecoder decoder;
        ASSERT_EQ(DecodeFile(decoder, c.path, false), 0);
        // Every case is held against the RGB picture, not against its own file, so the CMYK case
        // shows that the inks come back as the scene's colours.
        const CCoverImage reference = ReferencePixels(rgb);
        ASSERT_EQ(reference.width, 12);
        ASSERT_EQ(decoder.Image().width, 12);
        ASSERT_EQ(decoder.Image().height, 8);
        // The grey picture has lost the scene's colours and cannot match the RGB reference; for it
        // the size is the whole check.
        if (c.path.find("grey") != std::string::npos) continue;
        EXPECT_LE(MaxChannelDifference(decoder.Image(), reference), c.tolerance);
    }
}

// The CRC-32 that PNG uses, bit by bit: it starts from all ones, shifts right with the reflected
// polynomial and inverts the result.
uint32_t Crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A PNG of the size whose header is whole and valid (its CRC right) and whose data is a few bytes.
Bytes PngHeaderOnly(uint32_t width, uint32_t height) {
    // The eight signature bytes, then the big-endian length of the header chunk: 13, for two sizes
    // of four bytes and five single bytes.
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    Bytes chunk = {'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) chunk.push_back(uint8_t(v >> shift));
    // Eight bits per channel, colour type 2 (RGB), then compression, filter and interlace methods
    // of 0.
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    // A PNG checksum covers the chunk's type and data but not its length, which is why the length
    // was put in `out` and not in `chunk`.
    const uint32_t crc = Crc32(chunk);
    out.insert(out.end(), chunk.begin(), chunk.end());
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(crc >> shift));
    // The data chunk holds four bytes and has zeros where its CRC belongs, and no end chunk
    // follows. A decoder that accepts the header still finds no whole picture.
    out.insert(out.end(), {0, 0, 0, 4, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00, 0, 0, 0, 0});
    return out;
}

TEST(CoverDecoder, HostilePicturesFailCleanly) {
    const Bytes png = ReadBytes(MakePicture("whole.png", kScene));
    const Bytes jpeg = ReadBytes(MakePicture("whole.jpg", kScene));
    // The 20 bytes of the header-only JPEG are the start marker and the JFIF segment (2 + 2 + 16),
    // so no tables and no image data are left. The two PNGs with made-up sizes have a valid
    // header, so the size itself gets as far as the decoder.
    struct Case {
        const char* name;
        Bytes bytes;
        bool asPng;
        bool corrupt;  // a JPEG that libjpeg refuses; PNG failures are not counted
    } cases[] = {
        {"truncated png", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), true, false},
        {"huge png", PngHeaderOnly(100000, 100000), true, false},
        {"wide png", PngHeaderOnly(8193, 1), true, false},
        {"jpeg read as png", jpeg, true, false},
        {"header-only jpeg", Bytes(jpeg.begin(), jpeg.begin() + 20), false, true},
        {"png read as jpeg", png, false, true},
        {"empty", Bytes(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ScratchPath("hostile.bin");
        WriteBytes(path, c.bytes);
        // A new decoder for each case, so the image size checked below cannot come from an earlier
        // one.
        CCoverDecoder decoder;
        EXPECT_EQ(DecodeFile(decoder, path, c.asPng), -1);
        EXPECT_EQ(decoder.IsCorrupt(), c.corrupt);
        // A refused PNG leaves the image as it was; a refused JPEG leaves the black error image.
        const int32_t side = c.corrupt ? 64 : 128;
        EXPECT_EQ(decoder.Image().width, side);
        EXPECT_EQ(decoder.Image().height, side);
    }
}

// An ID3v2.3 picture frame: text encoding 0, the MIME type and its closing zero, picture type 3
// (front cover), the description and its zero, then the picture's bytes. The pair {0, 3} is the
// end of the MIME type and the picture type together.
Bytes Apic(const std::string& mime, const Bytes& picture) {
    return Frame(3, "APIC", Cat({{0}, Text(mime), {0, 3}, Text("cover"), {0}, picture}));
}

TEST(CoverDecoder, Id3PicturesDecodeByTheirBytesAndMimeType) {
    const Bytes png = ReadBytes(MakePicture("id3.png", kScene));
    const Bytes jpeg = ReadBytes(MakePicture("id3.jpg", kScene));
    struct Case {
        const char* name;
        Bytes frame;
        bool decoded;
    } cases[] = {
        {"png as png", Apic("image/png", png), true},
        {"png under a jpeg type", Apic("image/jpeg", png), true},
        {"jpeg", Apic("image/jpeg", jpeg), true},
        {"jpeg as jpg, upper case", Apic("IMAGE/JPG", jpeg), true},
        {"exif jpeg", Apic("image/jpeg", ExifJpeg(jpeg)), true},
        {"jpeg under a png type", Apic("image/png", jpeg), false},
        {"no picture", TextFrame(3, "TIT2", "Plain"), false},
    };
    // The cases are not symmetric: PNG bytes decode even under a JPEG type, while JPEG bytes under
    // a PNG type are refused. A JPEG's type may be in upper case and may say JPG.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(Mp3Song("cover.mp3", Tag(3, c.frame)));
        CCoverDecoder decoder;
        EXPECT_EQ(decoder.LoadSongCover(song.get()), c.decoded);
        if (!c.decoded) continue;
        EXPECT_EQ(decoder.Image().width, 12);
        // The red block's middle.
        const uint32_t red = decoder.Image().At(2, 1);
        EXPECT_GE(red >> 16 & 0xFF, 0xF0u);
        EXPECT_LE(red >> 8 & 0xFF, 0x10u);
    }
}

TEST(CoverDecoder, AnMp4SongsExifCoverItemDecodes) {
    const std::string exif = ScratchPath("mp4-cover.jpg");
    WriteBytes(exif, ExifJpeg(ReadBytes(MakePicture("mp4-jfif.jpg", kScene + " -quality 95"))));
    const std::string wave = ScratchPath("mp4-source.wav");
    const std::string path = ScratchPath("cover.m4a");
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 '" + wave + "' synth 0.5 sine 440"));
    // `-c:v copy` puts the JPEG into the MP4 without encoding it again, so the Exif header is
    // still there for the decoder to meet.
    ASSERT_TRUE(testfiles::Run("ffmpeg -v error -y -i '" + wave + "' -i '" + exif +
                    "' -map 0 -map 1 -c:a aac -b:a 64k -c:v copy -disposition:v attached_pic '" + path + "'"));
    HeldSong song(new CQtInfo(0, platform::FileNameFromUtf8(path), false));
    CCoverDecoder decoder;
    ASSERT_TRUE(decoder.LoadSongCover(song.get()));
    EXPECT_FALSE(decoder.IsCorrupt());
    ASSERT_EQ(decoder.Image().width, 12);
    // The reference comes from the JPEG that was put in, so the comparison covers both the way out
    // of the MP4 and the decoding.
    EXPECT_LE(MaxChannelDifference(decoder.Image(), ReferencePixels(exif)), 2);
}

// Counts the album-art messages over its whole life and never resets. It unsubscribes when
// destroyed, so no message can reach a dead receiver.
class ReadyCounter : public CMessageReceiver {
public:
    ReadyCounter() { SubscribeInternalMessage(kAlbumArtReady, this); }
    ~ReadyCounter() override { UnsubscribeInternalMessage(kAlbumArtReady, this); }
    bool OnMessage(int32_t, intptr_t, intptr_t) override {
        ++count;
        return true;
    }
    int count = 0;
};

int32_t ArtState(CSongInfo& song) {
    // The state starts at 0, which no case expects, so a field that is never filled in fails the
    // test.
    int32_t state = 0;
    uint32_t size = sizeof state;
    song.GetFieldStore().GetField(kFieldArt, &state, size);
    return state;
}

TEST(AlbumArtManager, CachesCoversFittedInto300AndMarksTheSongs) {
    CAlbumArtManager manager;
    ReadyCounter ready;
    // The longer side is brought down to 300 and the ratio kept: 600x300 is halved to 300x150, and
    // 100x500 is scaled by 0.6 to 60x300. The 200x100 picture is not enlarged. A broken JPEG still
    // caches its 64x64 error image and counts as art, state 1, while a broken PNG caches nothing
    // and gives state 2.
    struct Case {
        const char* name;
        Bytes frame;
        int32_t width, height;  // cached size; 0: nothing cached
        int32_t state;
    } cases[] = {
        {"wide", Apic("image/png", ReadBytes(MakePicture("600x300.png", "-size 600x300 xc:'#204080'"))), 300, 150, 1},
        {"small", Apic("image/png", ReadBytes(MakePicture("200x100.png", "-size 200x100 xc:'#204080'"))), 200, 100, 1},
        {"square", Apic("image/jpeg", ReadBytes(MakePicture("400.jpg", "-size 400x400 xc:'#204080'"))), 300, 300, 1},
        {"tall", Apic("image/png", ReadBytes(MakePicture("100x500.png", "-size 100x500 xc:'#204080'"))), 60, 300, 1},
        {"broken jpeg", Apic("image/jpeg", Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, Text("JFIF"), Bytes(9, 0)})), 64, 64, 1},
        {"broken png", Apic("image/png", PngHeaderOnly(40, 40)), 0, 0, 2},
        {"no picture", TextFrame(3, "TIT2", "Plain"), 0, 0, 2},
    };
    int posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(Mp3Song(std::string(c.name) + ".mp3", Tag(3, c.frame)));
        {
            // The pointer belongs to the cache, so it is looked at only while the lock is held;
            // the inner block ends before the calls that follow.
            CLockGuard guard(manager.GetCacheLock());
            const CCoverImage* cover = manager.FindCover(song.get(), false);
            EXPECT_EQ(cover != nullptr, c.width > 0);
        }
        // Cleared for each song, so that a song without a cached cover must leave both at 0, the
        // size its case gives.
        int32_t w = 0, h = 0;
        EXPECT_EQ(manager.GetCachedSize(song.get(), w, h), c.width > 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(ArtState(*song), c.state);
        DispatchPostedMessages();
        // Both counts run over all cases, so a song without a cover must add no message, and a
        // cached one exactly one.
        if (c.width > 0) ++posted;
        EXPECT_EQ(ready.count, posted);
    }
}

TEST(AlbumArtManager, RequestsAreDecodedByTheWorkerAndBounded) {
    CAlbumArtManager manager;
    const Bytes frame = Apic("image/png", ReadBytes(MakePicture("queued.png", "-size 30x20 xc:'#FF8000'")));
    std::vector<std::unique_ptr<HeldSong>> songs;
    for (int i = 0; i < 3; ++i)
        songs.push_back(std::make_unique<HeldSong>(Mp3Song("queued" + std::to_string(i) + ".mp3", Tag(3, frame))));
    for (auto& song : songs) manager.RequestCover(song->get());
    // The covers arrive from the worker thread in their own time; the wait ends once a single pass
    // finds all three cached.
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        int32_t w = 0, h = 0;
        for (auto& song : songs)
            if (!manager.GetCachedSize(song->get(), w, h)) return false;
        return true;
    }));
    EXPECT_EQ(manager.GetWaitingCount(), 0);

    // With the worker stopped, 80 requests leave at most 76 waiting; a song asked for twice waits once.
    manager.StopThread();
    std::vector<std::unique_ptr<HeldSong>> many;
    for (int i = 0; i < 80; ++i) {
        many.push_back(std::make_unique<HeldSong>(Mp3Song("many" + std::to_string(i) + ".mp3", Tag(3, frame))));
        manager.QueueRequest(many.back()->get());
        // The second request for the same song must not use up a place; otherwise fewer than 76
        // different songs would be waiting and the fifth would not be the first in line.
        manager.QueueRequest(many.back()->get());
    }
    EXPECT_EQ(manager.GetWaitingCount(), 76);
    // The oldest were dropped: the first waiting song is the fifth asked for.
    manager.ProcessRequests(1);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(manager.GetCachedSize(many[3]->get(), w, h));
    EXPECT_TRUE(manager.GetCachedSize(many[4]->get(), w, h));
    manager.ClearRequests();
    EXPECT_EQ(manager.GetWaitingCount(), 0);
}

TEST(AlbumArtManager, TheCacheIsReplacedRoundRobin) {
    CAlbumArtManager manager;
    manager.StopThread();
    // Two entries for three songs: the third has to take the entry of the first, the oldest one.
    manager.SetCapacity(2);
    const Bytes frame = Apic("image/png", ReadBytes(MakePicture("ring.png", "-size 4x4 xc:'#00FF00'")));
    std::vector<std::unique_ptr<HeldSong>> songs;
    for (int i = 0; i < 3; ++i) {
        songs.push_back(std::make_unique<HeldSong>(Mp3Song("ring" + std::to_string(i) + ".mp3", Tag(3, frame))));
        // With the worker stopped, the cover is decoded within this call, so the songs enter the
        // cache in a known order.
        EXPECT_TRUE(manager.LoadCover(songs.back()->get()));
    }
    int32_t w = 0, h = 0;
    EXPECT_FALSE(manager.GetCachedSize(songs[0]->get(), w, h));
    EXPECT_TRUE(manager.GetCachedSize(songs[1]->get(), w, h));
    EXPECT_TRUE(manager.GetCachedSize(songs[2]->get(), w, h));
    // A changed cover is decoded again into the entry that holds it.
    BroadcastMessage(kSongArtChanged, reinterpret_cast<intptr_t>(songs[1]->get()));
    EXPECT_TRUE(manager.GetCachedSize(songs[1]->get(), w, h));
    EXPECT_TRUE(manager.GetCachedSize(songs[2]->get(), w, h));
    // Messages still waiting are thrown away, so that they do not reach a receiver in a later
    // test.
    DiscardPostedMessages();
}

}  // namespace
