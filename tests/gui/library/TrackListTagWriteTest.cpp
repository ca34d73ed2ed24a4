// A title typed over three selected tracks reaches all three files once the edit is confirmed: the
// songs go through the song writer's queue, and TagLib, reading the MP3 files lame made, finds the
// new title in each and the old one in a track that was not selected.
#include "../../support/TestFiles.h"
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUISongContainer.h"
#include "library/ArraySongList.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The title TagLib, the reference reader, finds in the file.
std::string TagLibTitle(const std::string& path) {
    TagLib::FileRef file(path.c_str());
    if (file.isNull() || !file.tag()) return "(unreadable)";
    return file.tag()->title().to8Bit(true);
}

TEST(TrackListTagWrite, ATitleEditedOverThreeTracksIsInAllThreeFiles) {
    const std::string wave = testfiles::ScratchPath("tracklist-title.wav");
    ASSERT_TRUE(testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + wave + "' synth 1 sine 440"));
    std::vector<std::string> paths;
    for (const char* name : {"one", "two", "three", "kept"}) {
        paths.push_back(testfiles::ScratchPath(std::string("tracklist-") + name + ".mp3"));
        ASSERT_TRUE(testfiles::Run("lame --quiet -b 128 --tt 'Old " + std::string(name) + "' --ta Artist '" + wave +
                                   "' '" + paths.back() + "'"));
    }
    InitCanvas(CBigRect(0, 400, 0, 800));
    InitLibraryTextMetrics();
    ColorManagerState colours;
    CSongWriterManager writer;
    gSongWriterManager = &writer;
    CArraySongList list;
    std::vector<CSongInfo*> songs;
    for (const std::string& path : paths) {
        CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        song->ReadInfo();
        songs.push_back(song);
        list.AddSong(song, false);
    }
    {
        CGUISongContainer table(CGUISongContainer::kKindCrate);
        table.GetSongModel()->AddColumn(kFieldTitle, 200, true);
        table.GetSongModel()->SetSortColumn(kFieldTitle);
        table.SetBounds(0, 0, 600, 0);
        table.mViewport = CBigRect(0, 400, 0, 600);
        table.SetSongList(&list);
        table.Update();
        // Sorted by title, "Old kept" comes first: the other three are selected.
        ASSERT_EQ(table.GetSongAt(0), songs[3]);
        table.SelectRange(1, 3);
        table.StartEdit(table.FirstSelectedRow(), kFieldTitle, kFieldTitle, nullptr);
        ASSERT_NE(table.GetEditBox(), nullptr);
        table.GetEditBox()->SetText(u"New title");
        table.EndEdit(true, true);
        EXPECT_EQ(writer.CountPending(), 0) << "nothing is written before the answer";
        BroadcastMessage(kPopupLibraryEditConfirmationYes, 0, 0);
    }
    EXPECT_EQ(writer.CountPending(), 3);
    // The writer's passes, run here as its thread would run them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.CountPending() > 0 && std::chrono::steady_clock::now() < until) writer.DoWork();
    EXPECT_EQ(writer.CountPending(), 0);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(TagLibTitle(paths[i]), "New title") << paths[i];
    EXPECT_EQ(TagLibTitle(paths[3]), "Old kept");

    gSongWriterManager = nullptr;
    list.Clear();
    for (CSongInfo* song : songs) song->Release();
    DiscardPostedMessages();
    FreeCanvas();
}

}  // namespace
