// The background tag reader: each queued song read once on its worker thread, its file tested for
// being there and writable first; songs in use only tested; the progress messages.
#include "../support/BusSpy.h"
#include "../support/TestFiles.h"

#include "core/MessageBus.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TagReaderManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

namespace {

// A song whose tag reads are counted, with the thread they ran on.
class CountingSong : public CSongInfo {
public:
    explicit CountingSong(std::u16string path) : CSongInfo(0, std::move(path), false) { AddRef(); }
    void ReadInfo() override {
        readThread = std::this_thread::get_id();
        if (gate) gate->wait();
        ++reads;
        mTagsRead = true;
    }
    void ReadOverview() override {}
    std::atomic<int> reads{0};
    // The test polls it while the worker sets it.
    std::atomic<std::thread::id> readThread{};
    // A read waits for it while set.
    std::shared_future<void>* gate = nullptr;
};

class TagReaderManagerTest : public ::testing::Test {
protected:
    ~TagReaderManagerTest() override {
        reader.reset();
        for (CountingSong* song : songs) song->Release();
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        DiscardPostedMessages();
    }
    CountingSong* Song(const std::string& name, bool exists) {
        const std::string path = testfiles::ScratchPath(name);
        if (exists) std::ofstream(path) << "bytes";
        songs.push_back(new CountingSong(std::u16string(path.begin(), path.end())));
        return songs.back();
    }
    bool Drained() {
        return testfiles::WaitUntil([this] { return reader->GetQueuedCount() == 0; });
    }

    std::unique_ptr<CTagReaderManager> reader = std::make_unique<CTagReaderManager>();
    std::vector<CountingSong*> songs;
};

TEST_F(TagReaderManagerTest, EachSongIsReadOnceOffTheCallersThreadAfterItsFileIsTested) {
    BusSpy spy({kImportFinished, kFinishedRescanningTags});
    // The first song's read waits, so that the others are queued meanwhile.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    CountingSong* first = Song("first.mp3", true);
    first->gate = &gate;
    CountingSong* present = Song("present.mp3", true);
    CountingSong* gone = Song("gone.mp3", false);
    reader->AddSong(first);
    ASSERT_TRUE(testfiles::WaitUntil([first] { return first->readThread.load() != std::thread::id(); }));
    reader->AddSong(present);
    reader->AddSong(present);
    reader->AddSong(gone);
    EXPECT_EQ(reader->GetQueuedCount(), 3);
    EXPECT_EQ(present->GetReferenceCount(), 2);
    EXPECT_EQ(std::u16string(reader->GetName()), u"Reading Tags: " + first->GetPath());
    open.set_value();
    ASSERT_TRUE(Drained());
    EXPECT_EQ(present->reads.load(), 1);
    EXPECT_NE(present->readThread.load(), std::this_thread::get_id());
    EXPECT_FALSE(present->IsMissing());
    EXPECT_FALSE(present->IsReadOnly());
    // A file that is gone is missing and read-only, and its tags are still read.
    EXPECT_EQ(gone->reads.load(), 1);
    EXPECT_TRUE(gone->IsMissing());
    EXPECT_TRUE(gone->IsReadOnly());
    EXPECT_NE(gone->GetStatusWord() & kStatusReadOnly, 0u);
    // Only the test's reference is left: the queue held one reference per song.
    EXPECT_EQ(present->GetReferenceCount(), 1);
    EXPECT_TRUE(testfiles::WaitUntil([&spy] {
        DispatchPostedMessages();
        return spy.Count(kFinishedRescanningTags) > 0;
    }));
    EXPECT_GE(spy.Count(kImportFinished), 1);
}

TEST_F(TagReaderManagerTest, AFolderOrPipeIsThereAndNotMissing) {
    // Such a file is refused when it is read or dropped on a deck, with why; marked missing, a deck
    // dropped on meanwhile would say it is missing instead.
    CountingSong* pipe = Song("pipe.mp3", false);
    CountingSong* folder = Song("folder.mp3", false);
    const std::string pipePath = testfiles::ScratchPath("pipe.mp3");
    const std::string folderPath = testfiles::ScratchPath("folder.mp3");
    std::filesystem::remove_all(pipePath);
    std::filesystem::remove_all(folderPath);
    ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folderPath));
    reader->AddSong(pipe);
    reader->AddSong(folder);
    ASSERT_TRUE(Drained());
    for (CountingSong* song : {pipe, folder}) {
        EXPECT_FALSE(song->IsMissing()) << std::string(song->GetPath().begin(), song->GetPath().end());
        EXPECT_EQ(song->reads.load(), 1);
    }
}

TEST_F(TagReaderManagerTest, ASongInUseIsTestedButNotRead) {
    gSongWriterManager = new CSongWriterManager;
    CountingSong* busy = Song("busy.mp3", false);
    AddToWriterQueue(gSongWriterManager->mTagsQueue, busy);
    reader->AddSong(busy);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(busy->reads.load(), 0);
    EXPECT_TRUE(busy->IsMissing());
    EXPECT_TRUE(busy->IsReadOnly());
}

TEST_F(TagReaderManagerTest, ASongQueuedWithItsTagsJustReadIsTestedAndCountedButReadOnlyWhenAskedAgain) {
    struct Case {
        const char* name;
        bool tagsRead;
        bool askedAgain;  // queued once more, without the flag, while it waits
        int reads;
    };
    const Case cases[] = {{"scanned.mp3", true, false, 0}, {"rescanned.mp3", true, true, 1}, {"plain.mp3", false, false, 1}};
    // The first song's read waits, so that the others wait in the queue meanwhile.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    CountingSong* first = Song("blocker.mp3", true);
    first->gate = &gate;
    reader->AddSong(first);
    ASSERT_TRUE(testfiles::WaitUntil([first] { return first->readThread.load() != std::thread::id(); }));
    std::vector<CountingSong*> queued;
    for (const Case& c : cases) {
        queued.push_back(Song(c.name, false));
        reader->AddSong(queued.back(), c.tagsRead);
        if (c.askedAgain) reader->AddSong(queued.back());
    }
    open.set_value();
    ASSERT_TRUE(Drained());
    for (size_t i = 0; i < queued.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(queued[i]->reads.load(), cases[i].reads);
        // Tested either way: its file is gone.
        EXPECT_TRUE(queued[i]->IsMissing());
        EXPECT_TRUE(queued[i]->IsReadOnly());
        EXPECT_EQ(queued[i]->GetReferenceCount(), 1);
    }
    // Each counts as a read.
    EXPECT_EQ(reader->GetReadCount(), 4);
}

TEST_F(TagReaderManagerTest, EveryHundredSongsReadTheViewsAreToldAndCancellingEndsTheQueue) {
    BusSpy spy({kUpdateVisiblePlaylists, kImportFinished});
    for (int i = 0; i < 250; ++i) reader->AddSong(Song("many" + std::to_string(i) + ".mp3", false));
    ASSERT_TRUE(Drained());
    ASSERT_TRUE(testfiles::WaitUntil([&spy] {
        DispatchPostedMessages();
        return spy.Count(kImportFinished) > 0;
    }));
    EXPECT_EQ(spy.Count(kUpdateVisiblePlaylists), 2);
    EXPECT_EQ(reader->GetReadCount(), 250);

    // Cancelling an empty queue says nothing; a cancelled song counts as read.
    const int32_t finished = spy.Count(kImportFinished);
    reader->CancelAll();
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kImportFinished), finished);
    EXPECT_EQ(reader->GetUrgency(0), 0.0f);
    EXPECT_EQ(reader->GetReadCount(), 0);
}

}  // namespace
