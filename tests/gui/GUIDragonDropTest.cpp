// The drag payload: its drag image's height by its items, and what it releases when it goes.
#include "gui/GUIDragonDrop.h"
#include "gui/LibraryMetrics.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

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
    song->Release();
}

}  // namespace
