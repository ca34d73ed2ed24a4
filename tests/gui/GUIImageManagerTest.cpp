// The cover element on the in-memory window: a song's cover, carried by kChangeImage, decoded at the
// element's task run and drawn scaled into its rectangle with its frame; the follow-library
// placeholder of a song without a cover; image files dropped on it broadcast.
#include "CanvasFixture.h"
#include "ColorManagerState.h"
#include "ElementProbes.h"

#include "../support/TestFiles.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIImageManager.h"
#include "media/Mp3Info.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testfiles::Bytes;

// Appends the value most significant byte first, the order ID3 sizes use: 300 becomes 0, 0, 1, 44.
void Put32(Bytes& out, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(v >> shift));
}

// An MP3 file that is an ID3v2.3 tag holding one front-cover picture.
CMp3Info* SongWithCover(const std::string& name, const Bytes& picture) {
    // The picture frame's body starts with its text encoding byte; 0 is Latin-1.
    Bytes body = {0};
    for (char c : std::string("image/png")) body.push_back(uint8_t(c));
    // The first 0 ends the MIME type, 3 is the front-cover picture type, and the last 0 ends an
    // empty description. The image bytes must follow directly.
    body.insert(body.end(), {0, 3, 0});
    body.insert(body.end(), picture.begin(), picture.end());
    Bytes frame = {'A', 'P', 'I', 'C'};
    // The frame size counts the body only and, in version 2.3, uses all eight bits of each byte,
    // unlike the tag size below.
    Put32(frame, uint32_t(body.size()));
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), body.begin(), body.end());
    // The tag size leaves out the ten-byte header but includes the 16 bytes of padding appended
    // below, so the two 16s must stay equal.
    const uint32_t size = uint32_t(frame.size() + 16);
    // The tag size is stored with seven bits per byte, top bit clear: 300 is written as 0, 0, 2,
    // 44, since 2 * 128 + 44 = 300.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                 uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    tag.insert(tag.end(), frame.begin(), frame.end());
    tag.insert(tag.end(), 16, 0);
    const std::string path = testfiles::ScratchPath(name);
    testfiles::WriteBytes(path, tag);
    auto* song = new CMp3Info(0, platform::FileNameFromUtf8(path), false);
    // This reference belongs to the caller, so each test ends with a Release.
    song->AddRef();
    return song;
}

// Records the path of each kArtDrop broadcast, in order of arrival, for as long as the object
// lives.
class ArtDrops : public CMessageReceiver {
public:
    ArtDrops() { SubscribeInternalMessage(kArtDrop, this); }
    ~ArtDrops() override { UnsubscribeInternalMessage(kArtDrop, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        // The message carries a pointer to the string; the copy keeps the path for the checks made
        // after the broadcast.
        paths.push_back(*reinterpret_cast<const std::u16string*>(p));
        return true;
    }
    std::vector<std::u16string> paths;
};

class GUIImageManagerTest : public CanvasFixture {
protected:
    void Draw(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    ColorManagerState mColours;
};

TEST_F(GUIImageManagerTest, AChangedImageIsDecodedAndDrawnWithItsFrame) {
    const std::string png = testfiles::ScratchPath("halves.png");
    // Joining two 4x4 squares side by side gives an 8x4 picture, red on the left and blue on the
    // right.
    ASSERT_TRUE(testfiles::Run("convert -size 4x4 xc:'#E00000' -size 4x4 xc:'#0000E0' +append '" + png + "'"));
    CMp3Info* song = SongWithCover("halves.mp3", testfiles::ReadBytes(png));
    CGUIImageManager element;
    element.SetBounds(20, 10, 64, 32);
    BroadcastMessage(kChangeImage, reinterpret_cast<intptr_t>(song));
    EXPECT_EQ(element.GetSong(), song);
    element.Run();
    EXPECT_FALSE(element.HasNoArt());
    // The profile is used as an array index just below, so a negative one has to stop the test
    // here.
    ASSERT_GE(gColorManager.mCurrentProfile, 0);
    const uint32_t border = 0x5A6B7C;
    gColorManager.mColors[kRGBInfoDisplayBorder][gColorManager.mCurrentProfile] = border;
    EXPECT_EQ(element.GetImageWidth(), 8);
    EXPECT_EQ(element.GetImageHeight(), 4);
    Draw(element);
    // The frame just inside the rectangle, the picture's halves inside it.
    EXPECT_EQ(BackBufferPixel(20, 10), border);
    // The last pixel inside the bounds: 20 + 64 - 1 = 83 and 10 + 32 - 1 = 41.
    EXPECT_EQ(BackBufferPixel(83, 41), border);
    // The 8x4 picture has the rectangle's 2:1 shape, so its halves meet near x = 20 + 32 = 52; x =
    // 30 and x = 70 lie well to either side.
    EXPECT_EQ(BackBufferPixel(30, 25), 0xE00000u);
    EXPECT_EQ(BackBufferPixel(70, 25), 0x0000E0u);
    // The same song again changes nothing; a changed cover is read again.
    BroadcastMessage(kChangeImage, reinterpret_cast<intptr_t>(song));
    element.Run();
    EXPECT_EQ(element.GetImageWidth(), 8);
    song->Release();
}

TEST_F(GUIImageManagerTest, FollowingTheLibraryASongWithoutCoverShowsThePlaceholder) {
    // The picture has only the first four bytes of a PNG signature and then filler, so it cannot
    // be decoded.
    CMp3Info* song = SongWithCover("broken.mp3", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    CGUIImageManager element;
    element.SetFollowLibrary(true);
    element.SetBounds(20, 10, 64, 64);
    BroadcastMessage(kSongArtChanged, reinterpret_cast<intptr_t>(song));
    element.Run();
    EXPECT_TRUE(element.HasNoArt());
    EXPECT_FALSE(element.IsCorrupt());
    // The loops below read 128 columns per row, so another width must end the test first.
    ASSERT_EQ(element.GetImageWidth(), 128);
    // Light text in the band of the first line, black above it.
    const CGUIBitmap* image = element.GetImage();
    // Despite its name, the second counter takes lit pixels from all rows outside 48 to 63, those
    // below the band included.
    int lit = 0, above = 0;
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128; ++x) {
            // The stride is counted in pixels, and the mask drops the top byte so that only the
            // colour is compared with black.
            const uint32_t pixel = image->mPixels[size_t(y) * size_t(image->mStride) + size_t(x)] & 0xFFFFFF;
            if (pixel == 0) continue;
            (y >= 48 && y < 64 ? lit : above) += 1;
        }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(above, 0);
    song->Release();
}

TEST_F(GUIImageManagerTest, DroppedImageFilesAreBroadcastInOrder) {
    ArtDrops drops;
    CGUIImageManager element;
    CGUIDragonDrop drag(nullptr);
    drag.mKind = CGUIDragonDrop::kFiles;
    drag.AddFile(DragonDropFile::kImage, u"/a/front.jpg");
    // An audio file between the two images shows that it is skipped without disturbing their
    // order.
    drag.AddFile(DragonDropFile::kAudio, u"/a/song.mp3");
    drag.AddFile(DragonDropFile::kImage, u"/a/back.png");
    EXPECT_TRUE(element.Drop(&drag, 0, 0));
    EXPECT_EQ(drops.paths, (std::vector<std::u16string>{u"/a/front.jpg", u"/a/back.png"}));
    EXPECT_FALSE(element.Drop(nullptr, 0, 0));
}

}  // namespace
