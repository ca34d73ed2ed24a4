// The drag payload: its drag image's size by its items, what it releases when it goes, and the drag
// image that follows the pointer.
#include "PopupRig.h"

#include "gui/GUIDragonDrop.h"
#include "gui/LibraryMetrics.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

TEST(DragonDrop, TheDragImageIsOneRowPerItemUpTo500Pixels) {
    const LibraryTextMetrics saved = gLibraryText;
    gLibraryText.rowHeight = 16;
    struct Case {
        int32_t kind, items, width, expectedWidth, expectedHeight;
    } cases[] = {
        {CGUIDragonDrop::kLibraryTracks, 1, 0, 240, 16},
        {CGUIDragonDrop::kLibraryTracks, 100, 0, 240, 500},  // not 1600
        {CGUIDragonDrop::kLibraryTracks, 0, 0, 240, 16},
        {CGUIDragonDrop::kFiles, 31, 0, 240, 496},
        {CGUIDragonDrop::kToDeckChildren, 100, 90, 90, 16},  // its own width, one strip high
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.items << " items");
        CGUIDragonDrop drag(nullptr);
        drag.mKind = c.kind;
        drag.mImageWidth = 240;
        drag.SetBounds(0, 0, c.width, 10);
        for (int32_t i = 0; i < c.items; ++i) {
            if (c.kind == CGUIDragonDrop::kFiles)
                drag.AddFile(DragonDropFile::kAudio, u"/a.wav");
            else
                drag.AddTrack(nullptr, u"/a.wav", nullptr, nullptr);
        }
        // Without a window the drag does not start; the image is sized all the same.
        EXPECT_FALSE(drag.StartDrag());
        EXPECT_EQ(drag.GetDragRect().right - drag.GetDragRect().left, c.expectedWidth);
        EXPECT_EQ(drag.GetDragRect().bottom - drag.GetDragRect().top, c.expectedHeight);
    }
    gLibraryText = saved;
}

TEST(DragonDrop, TheTracksAndFilesGoWithThePayloadAndListsStay) {
    CSongInfo* song = CreateSongForPath(0, u"/music/a.wav", false, false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    {
        auto* tracks = new CGUIDragonDrop(nullptr);
        tracks->AddRef();
        tracks->mKind = CGUIDragonDrop::kLibraryTracks;
        tracks->AddTrack(song, u"", nullptr, nullptr);
        EXPECT_EQ(song->GetReferenceCount(), 2);  // the payload holds the song
        EXPECT_EQ(tracks->GetTrack(0)->song, song);
        EXPECT_EQ(tracks->GetFile(0), nullptr);
        tracks->Release();
        EXPECT_EQ(song->GetReferenceCount(), 1);
    }
    // Lists are owned elsewhere: the payload only links them.
    const int list = 7;
    {
        CGUIDragonDrop lists(nullptr);
        lists.mKind = CGUIDragonDrop::kLibraryLists;
        lists.AddEntry(&list);
        EXPECT_EQ(lists.GetEntry(0), &list);
        EXPECT_EQ(lists.GetTrack(0), nullptr);
    }
    EXPECT_EQ(list, 7);
    // Plain memory blocks are freed with the payload (the leak check sees one that is not).
    {
        CGUIDragonDrop blocks(nullptr);
        blocks.mKind = CGUIDragonDrop::kMemoryBlocks;
        void* block = std::malloc(64);
        blocks.AddBlock(block);
        EXPECT_EQ(blocks.GetBlock(0), block);
        EXPECT_EQ(blocks.GetEntry(0), nullptr);
    }
    song->Release();
}

}  // namespace

// The drag image in a window: it follows the pointer on the popup layer with the first track's
// title and goes at the drop, the window showing what lies under it again.

namespace {

class DragImageTest : public PopupRig {
protected:
    DragImageTest() : PopupRig(R"(<CGUIButton id="Spot" min_width="40" min_height="20"/>)") {}
};

TEST_F(DragImageTest, TheImageFollowsThePointerWithTheFirstTitleAndGoesAtTheDrop) {
    const LibraryTextMetrics saved = gLibraryText;
    gLibraryText.rowHeight = 16;
    ThemeColorOverride theme[] = {{kRGBDropdownMenuBG, 0x808080, 0}, {kRGBDropdownMenuBorder, 0x999999, 0},
                                  {kRGBDropdownMenuText, 0x000000, 0}};
    CSongInfo* song = Song("Kick Drum.wav");
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    drag->mImageWidth = 200;
    drag->AddTrack(song, song->GetPath(), nullptr, nullptr);
    EXPECT_EQ(drag->GetFirstItemTitle(), u"Kick Drum");

    window.cursorX = 300;
    window.cursorY = 200;
    const uint32_t under = Shown(310, 208);
    ASSERT_TRUE(drag->StartDrag());
    ASSERT_TRUE(drag->IsImageShown());
    EXPECT_EQ(drag->GetImageRect().left, 300);
    EXPECT_EQ(drag->GetImageRect().top, 200);
    EXPECT_EQ(drag->GetImageRect().right - drag->GetImageRect().left, 200);
    EXPECT_EQ(drag->GetImageRect().bottom - drag->GetImageRect().top, 16);
    EXPECT_EQ(OpenPopupCount(), 1);
    // A box with the title's letters in it.
    std::set<uint32_t> colours;
    for (int32_t x = 302; x < 380; ++x) colours.insert(Shown(x, 208));
    EXPECT_GE(colours.size(), 3u) << "no title in the drag image";
    EXPECT_NE(Shown(310, 208), under);

    // It moves with the pointer while the button is held, and goes with the release.
    HandleMouseDrag(500, 400);
    EXPECT_EQ(drag->GetImageRect().left, 500);
    EXPECT_EQ(Shown(310, 208), under) << "the old place shows the window again";
    HandleMouseUp(500, 400);
    EXPECT_FALSE(drag->IsImageShown());
    EXPECT_EQ(OpenPopupCount(), 0);
    EXPECT_EQ(Shown(510, 408), Shown(510, 440));
    drag->Release();
    gLibraryText = saved;
}

}  // namespace
