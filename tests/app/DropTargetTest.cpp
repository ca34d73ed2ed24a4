// Files dropped from other programs: how each dropped path is classified, and drops through the
// in-memory window onto the deck areas of a small layout: a song, a folder and a playlist load on
// the deck under the pointer, a file name that is not UTF-8 loads, and a file that cannot play
// leaves the deck playing what it played.
#include "MessageIds.h"
#include "../control/ScratchRig.h"
#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "app/DropTarget.h"
#include "app/MainFrame.h"
#include "control/MouseRouting.h"
#include "gui/GUIDragonDrop.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "library/DatabaseManager.h"
#include "platform/FileNames.h"
#include "platform/MemoryWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using testfiles::Run;

// A valid PNG of one pixel, and the start of a JFIF and of an Exif JPEG.
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                              0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
const unsigned char kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00};
const unsigned char kExif[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0x00, 0x00, 0x01, 0x00};

void WriteBytes(const std::string& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, text.data(), text.size()); }

// A one-second stereo WAV made by sox.
void MakeWave(const std::string& path, int frequency = 440) {
    ASSERT_TRUE(Run("sox -q -n -r 44100 -c 2 -b 16 '" + path + "' synth 1 sine " + std::to_string(frequency)));
}

std::u16string Path(const std::string& bytes) { return platform::FileNameFromUtf8(bytes); }

TEST(DroppedPaths, EachPathIsAddedAsWhatItIsOrLeftOut) {
    const std::string dir = testfiles::ScratchPath("classify");
    ASSERT_TRUE(platform::MakeDirectory(Path(dir)));
    ASSERT_TRUE(platform::MakeDirectory(Path(dir + "/Album")));
    ASSERT_TRUE(platform::MakeDirectory(Path(dir + "/looks.wav")));
    WriteText(dir + "/song.mp3", "the name decides");
    WriteText(dir + "/song.WAV", "the name decides");
    WriteText(dir + "/set.m3u8", "#EXTM3U\n");
    WriteText(dir + "/.hidden.mp3", "hidden");
    WriteBytes(dir + "/cover.png", kPng, sizeof kPng);
    WriteBytes(dir + "/cover.jpg", kJfif, sizeof kJfif);
    WriteBytes(dir + "/photo.jpg", kExif, sizeof kExif);
    WriteBytes(dir + "/png-named.txt", kPng, sizeof kPng);
    WriteText(dir + "/notes.txt", "text");

    struct Case {
        std::string name;
        int32_t kind;  // -1: left out
        std::string added;
    } cases[] = {
        {"Album", DragonDropFile::kFolder, "Album"},
        {"Album/", DragonDropFile::kFolder, "Album"},  // looked up without the separator
        {"looks.wav", DragonDropFile::kFolder, "looks.wav"},
        {"song.mp3", DragonDropFile::kAudio, "song.mp3"},
        {"song.WAV", DragonDropFile::kAudio, "song.WAV"},
        {"set.m3u8", DragonDropFile::kPlaylist, "set.m3u8"},
        {"cover.png", DragonDropFile::kImage, "cover.png"},
        {"cover.jpg", DragonDropFile::kImage, "cover.jpg"},
        {"png-named.txt", DragonDropFile::kImage, "png-named.txt"},  // by its contents
        {"photo.jpg", DragonDropFile::kImage, "photo.jpg"},          // an Exif JPEG is one too
        {"notes.txt", -1, ""},
        {".hidden.mp3", -1, ""},
        {"gone.mp3", -1, ""},
        {"Album/.", -1, ""},
        {"Album/..", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGUIDragonDrop drag(nullptr);
        drag.mKind = CGUIDragonDrop::kFiles;
        AddDroppedPath(Path(dir + "/" + c.name), &drag);
        if (c.kind < 0) {
            EXPECT_EQ(drag.GetItemCount(), 0);
            continue;
        }
        ASSERT_EQ(drag.GetItemCount(), 1);
        EXPECT_EQ(drag.GetFile(0)->kind, c.kind);
        EXPECT_EQ(drag.GetFile(0)->path, Path(dir + "/" + c.added));
    }
}

class DeckDropTest : public ScratchRig {
protected:
    DeckDropTest()
        : ScratchRig(R"(
            <CGUIHorizontalFlowContainer id="Decks">
              <CGUIDeckTarget id="Deck A" deck_id="0">
                <CGUIInfoDisplay id="Title A" display_type="kSongTitle" deck_id="0" min_width="300" min_height="100"/>
                <CGUIInfoDisplay id="Artist A" display_type="kArtist" deck_id="0" min_width="300" min_height="100"/>
              </CGUIDeckTarget>
              <CGUIDeckTarget id="Deck B" deck_id="1">
                <CGUIInfoDisplay id="Title B" display_type="kSongTitle" deck_id="1" min_width="300" min_height="200"/>
              </CGUIDeckTarget>
            </CGUIHorizontalFlowContainer>)") {}

    void SetUp() override {
        ScratchRig::SetUp();
        gDatabaseManager = new CDatabaseManager;
        gLayoutManager->SetBounds(mRect);
        DispatchPostedMessages();
        dir = testfiles::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(platform::MakeDirectory(Path(dir)));
    }

    void TearDown() override {
        ScratchRig::TearDown();
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
    }

    // The middle of the named deck area.
    void Middle(std::u16string_view deck, int32_t& x, int32_t& y) {
        const CBigRect rect = Find(deck)->GetRect();
        ASSERT_GT(rect.right - rect.left, 0);
        ASSERT_GT(rect.bottom - rect.top, 0);
        x = (rect.left + rect.right) / 2;
        y = (rect.top + rect.bottom) / 2;
    }

    // Drops the paths through the window at the middle of the deck area.
    void DropOn(std::u16string_view deck, std::vector<std::u16string> paths) {
        int32_t x = 0, y = 0;
        Middle(deck, x, y);
        window.PushFileDrop(std::move(paths), x, y);
        platform::WindowEvent event;
        ASSERT_TRUE(window.WaitEvent(event));
        frame.Dispatch(event);
    }

    std::u16string SongPath(int32_t deck) {
        CSongInfo* song = gDeckManager->GetSong(deck);
        return song ? song->GetPath() : u"(none)";
    }

    platform::MemoryWindowSystem window;
    CMainFrame frame{window};
    std::string dir;
};

TEST_F(DeckDropTest, ASongAFolderAndAPlaylistDroppedOnADeckAreaLoadOnThatDeck) {
    MakeWave(dir + "/song.wav");
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/song.wav")}));
    EXPECT_EQ(SongPath(0), Path(dir + "/song.wav"));
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr);
    EXPECT_TRUE(gDeckManager->GetSong(0)->mInLibrary);
    EXPECT_EQ(gDatabaseManager->FindSong(Path(dir + "/song.wav").c_str()), gDeckManager->GetSong(0));

    // A folder: its first song file in natural order, before the songs of its subfolders.
    ASSERT_TRUE(platform::MakeDirectory(Path(dir + "/Album")));
    ASSERT_TRUE(platform::MakeDirectory(Path(dir + "/Album/Disc 1")));
    MakeWave(dir + "/Album/Disc 1/1 first.wav", 300);
    MakeWave(dir + "/Album/10 ten.wav", 400);
    MakeWave(dir + "/Album/2 two.wav", 500);
    WriteBytes(dir + "/Album/1 cover.png", kPng, sizeof kPng);
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck B", {Path(dir + "/Album")}));
    EXPECT_EQ(SongPath(1), Path(dir + "/Album/2 two.wav"));
    EXPECT_EQ(SongPath(0), Path(dir + "/song.wav"));

    // A playlist: its first entry that names a song file, relative to the playlist's folder.
    WriteText(dir + "/set.m3u", "#EXTM3U\n#EXTINF:1,gone\ngone.wav\r\nAlbum/1 cover.png\r\nAlbum/10 ten.wav\r\n");
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/set.m3u")}));
    EXPECT_EQ(SongPath(0), Path(dir + "/Album/10 ten.wav"));

    // Of several dropped files the first that gives a song loads.
    WriteText(dir + "/notes.txt", "text");
    EXPECT_NO_FATAL_FAILURE(
        DropOn(u"Deck B", {Path(dir + "/notes.txt"), Path(dir + "/song.wav"), Path(dir + "/set.m3u")}));
    EXPECT_EQ(SongPath(1), Path(dir + "/song.wav"));
}

TEST_F(DeckDropTest, AFileNameThatIsNotUtf8Loads) {
    MakeWave(dir + "/plain.wav");
    const std::string bytes = dir + "/\xE9t\xE9 \xFF.wav";
    ASSERT_EQ(std::rename((dir + "/plain.wav").c_str(), bytes.c_str()), 0);
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(bytes)}));
    CSongInfo* song = gDeckManager->GetSong(0);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(platform::FileNameToUtf8(song->GetPath()), bytes);
    // The song's file was read through that name.
    EXPECT_FALSE(song->IsMissing());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->mSampleRate, 44100.0);
}

TEST_F(DeckDropTest, AFileThatCannotPlayLeavesTheDeckPlayingItsSong) {
    MakeWave(dir + "/good.wav");
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/good.wav")}));
    CSongInfo* playing = gDeckManager->GetSong(0);
    ASSERT_NE(playing, nullptr);
    Engine(0).Play();

    WriteText(dir + "/garbage.wav", "these bytes are no RIFF file at all, just text");
    ASSERT_EQ(::mkfifo((dir + "/pipe.wav").c_str(), 0600), 0);
    auto* title = Find<CGUIInfoDisplay>(u"Title A");
    auto* artist = Find<CGUIInfoDisplay>(u"Artist A");
    ASSERT_TRUE(title && artist);
    EXPECT_EQ(title->GetErrorText(), u"");
    const struct {
        const char* name;
        const char16_t* reason;
    } cases[] = {{"garbage.wav", u"Corrupt file: "}, {"pipe.wav", CSongInfo::kNotAFileText}};
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        BusSpy spy({kUnsupportedSongDeck, kChangedSongDeck});
        EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/" + name)}));
        EXPECT_EQ(gDeckManager->GetSong(0), playing);
        EXPECT_FALSE(Engine(0).IsPaused());
        // The deck's displays hear which song could not be loaded, and by which deck's engine.
        ASSERT_EQ(spy.Ids(), std::vector<int32_t>{kUnsupportedSongDeck});
        auto* refused = reinterpret_cast<CSongInfo*>(spy.Entries()[0].p);
        EXPECT_EQ(refused->GetPath(), Path(dir + "/" + name));
        EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(gDeckManager->GetDecoder(0)));
        // Deck A's title and artist read-outs show why; deck B's show nothing.
        EXPECT_EQ(title->GetSongState(), CGUIInfoDisplay::kUnsupportedFile);
        EXPECT_EQ(title->GetErrorText(), u"File Requires");
        EXPECT_EQ(artist->GetErrorText().rfind(reason, 0), 0u);
        EXPECT_EQ(Find<CGUIInfoDisplay>(u"Title B")->GetErrorText(), u"");
    }
    // A song that plays clears it.
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/good.wav")}));
    MakeWave(dir + "/other.wav", 600);
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/other.wav")}));
    EXPECT_EQ(SongPath(0), Path(dir + "/other.wav"));
    EXPECT_EQ(title->GetSongState(), CGUIInfoDisplay::kNormal);
    EXPECT_EQ(artist->GetErrorText(), u"");
}

// A deck's title read-out offers its song for dragging: dropped on the other deck's area the song
// loads there, dropped back on its own deck it changes nothing; a payload dropped on a read-out
// loads on the read-out's deck.
TEST_F(DeckDropTest, ASongDraggedFromADecksTitleLoadsOnTheDeckItIsDroppedOn) {
    MakeWave(dir + "/song.wav");
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck A", {Path(dir + "/song.wav")}));
    CSongInfo* song = gDeckManager->GetSong(0);
    ASSERT_NE(song, nullptr);
    gGUIWindow = &window;  // where the drag reads the pointer
    const CBigRect title = Find(u"Title A")->GetRect();
    const auto drag = [&](int32_t x, int32_t y) {
        window.cursorX = x;
        window.cursorY = y;
        HandleMouseDrag(x, y);
    };
    const auto dragTitleTo = [&](std::u16string_view deck) {
        const int32_t x0 = title.left + 10, y0 = (title.top + title.bottom) / 2;
        int32_t x = 0, y = 0;
        Middle(deck, x, y);
        HandleMouseDown(x0, y0, 0);
        drag(x0 + 4, y0);

        drag(x, y);
        HandleMouseUp(x, y);
    };
    dragTitleTo(u"Deck B");
    EXPECT_EQ(gDeckManager->GetSong(1), song);
    EXPECT_EQ(gDeckManager->GetSong(0), song);
    EXPECT_EQ(gScratch->mModalElement, nullptr) << "the drag is over";

    MakeWave(dir + "/other.wav", 600);
    EXPECT_NO_FATAL_FAILURE(DropOn(u"Deck B", {Path(dir + "/other.wav")}));
    dragTitleTo(u"Deck A");
    EXPECT_EQ(gDeckManager->GetSong(0), song);

    // A payload dropped on a read-out is announced and loads on the read-out's deck.
    BusSpy spy({kCGUIInfoDisplayDrop});
    auto* payload = new CGUIDragonDrop(nullptr);
    payload->AddRef();
    payload->mKind = CGUIDragonDrop::kLibraryTracks;
    payload->AddTrack(song, song->GetPath(), nullptr, nullptr);
    auto* titleB = Find<CGUIInfoDisplay>(u"Title B");
    EXPECT_TRUE(titleB->CanAcceptDrop(payload, 0, 0));
    EXPECT_FALSE(titleB->Drop(payload, 0, 0));
    EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kCGUIInfoDisplayDrop});
    EXPECT_EQ(gDeckManager->GetSong(1), song);
    payload->Release();
    gGUIWindow = nullptr;
}

}  // namespace
