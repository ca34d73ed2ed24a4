// The song writer manager on real files: its queues, busy songs, failures that leave the song as
// it was (a read-only file, a full disk, a write abandoned half-way), its worker thread, and writers
// killed at random moments.
#include "WriterFixtures.h"

#include "../support/ChildProcess.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace writer_test;

std::atomic<uint32_t> gFakeNow{1000};
uint32_t FakeClock() { return gFakeNow.load(); }

class SongWriterManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gSongWriterManager = new CSongWriterManager; }
    void TearDown() override {
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        platform::SetMillisecondClockForTesting(nullptr);
        DiscardPostedMessages();
    }
    CSongWriterManager& Writer() { return *gSongWriterManager; }
    bool Queued(CLinkedContainerList& queue, CSongInfo* song) {
        CLockGuard guard(queue.GetLock());
        return queue.Contains(song) != nullptr;
    }
    // A WAV long enough for several steps of a full rewrite, without a tag chunk (so that a write
    // cannot go in place).
    std::string LongWave(const std::string& name) { return ToneWav(name, 4.0); }
};

}  // namespace

TEST_F(SongWriterManagerTest, QueuesHoldASongOnceAndEachQueueWritesItsChange) {
    const std::string path = LameMp3("queued.mp3", "--id3v2-only --tt Old");
    HeldSong song(SongOf(path));
    const int32_t weight = Writer().mProgressWeight.load();
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    song->SetTitle(u"From the tags queue");
    song->SetCuePoint(12345, 0xFF0000, 0, 2);  // the markers queue
    EXPECT_EQ(Writer().CountPending(), 2);
    EXPECT_EQ(Writer().mProgressWeight.load(), weight + 2);
    EXPECT_TRUE(IsSongQueuedForWriting(song.get()));

    Writer().DoWork();
    EXPECT_EQ(Writer().CountPending(), 0);
    EXPECT_EQ(Writer().mProgressWeight.load(), weight);
    HeldSong reread(SongOf(path));
    EXPECT_EQ(Field(*reread, kFieldTitle), u"From the tags queue");
    EXPECT_EQ(reread->GetCueRecord(2)->mStart, 12345);
}

TEST_F(SongWriterManagerTest, BusySongWaitsWhileTheSongsBehindItAreWritten) {
    HeldSong first(SongOf(LameMp3("busy-first.mp3", "--id3v2-only --tt Old")));
    HeldSong second(SongOf(LameMp3("busy-second.mp3", "--id3v2-only --tt Old")));
    first->SetTitle(u"First");
    second->SetTitle(u"Second");
    AddToWriterQueue(Writer().mTagsQueue, first.get());
    AddToWriterQueue(Writer().mTagsQueue, second.get());
    ++first->mOpenFileCount;
    Writer().DoWork();
    Writer().DoWork();
    EXPECT_EQ(TitleOfFile(Utf8(first->GetPath())), u"Old");
    EXPECT_EQ(TitleOfFile(Utf8(second->GetPath())), u"Second");
    EXPECT_TRUE(Queued(Writer().mTagsQueue, first.get()));
    first->LowerOpenCount();
    Writer().DoWork();
    EXPECT_EQ(TitleOfFile(Utf8(first->GetPath())), u"First");
    EXPECT_EQ(Writer().CountPending(), 0);
}

TEST_F(SongWriterManagerTest, SongThatBecomesBusyMidRewriteIsLeftAsItWasAndWrittenLater) {
    const std::string path = LongWave("abandoned.wav");
    const Bytes before = ReadBytes(path);
    const std::string png = ScratchPath("abandoned-cover.png");
    WriteBytes(png, Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(64, 3)}));
    HeldSong song(SongOf(path));
    song->SetTitle(u"Written later");
    song->SetPendingCoverPath(platform::FileNameFromUtf8(png));
    int steps = 0;
    std::vector<float> progress;
    Writer().SetStepObserver([&](CSongInfo* writing) {
        progress.push_back(Writer().GetWriteProgress(writing));
        EXPECT_EQ(Writer().GetWriteProgress(nullptr), -1.0f);
        // A deck loads the song after three steps.
        if (++steps == 3) ++writing->mOpenFileCount;
    });
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_TRUE(TemporaryFilesOf(path).empty());
    EXPECT_TRUE(Queued(Writer().mTagsQueue, song.get()));
    EXPECT_FALSE(song->GetPendingCoverPath().empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0.0f);
    EXPECT_LT(progress.back(), 1.0f);

    song->LowerOpenCount();
    steps = -1000;
    Writer().DoWork();
    EXPECT_EQ(Writer().CountPending(), 0);
    EXPECT_TRUE(song->GetPendingCoverPath().empty());
    HeldSong reread(SongOf(path));
    EXPECT_EQ(Field(*reread, kFieldTitle), u"Written later");
    reread->ReadPicture();
    EXPECT_EQ(reread->GetPictureMimeType(), u"image/png");
    EXPECT_EQ(FindChunk(Chunks(ReadBytes(path), false), "data")->data, FindChunk(Chunks(before, false), "data")->data);
}

TEST_F(SongWriterManagerTest, ReadOnlyFileIsNotWrittenAndIsMarkedReadOnly) {
    const std::string path = LameMp3("read-only.mp3", "--id3v2-only --tt Old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const Bytes before = ReadBytes(path);
    HeldSong song(SongOf(path));
    song->SetTitle(u"Never");
    song->SetCuePoint(500, 0, 0, 0);
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_NE(song->GetStatusWord() & kStatusReadOnly, 0u);
    EXPECT_TRUE(song->IsReadOnly());
    // Not tried again and again: the change leaves the queues.
    EXPECT_EQ(Writer().CountPending(), 0);
    EXPECT_TRUE(TemporaryFilesOf(path).empty());

    ::chmod(path.c_str(), 0644);
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    EXPECT_FALSE(song->IsReadOnly());
    EXPECT_EQ(TitleOfFile(path), u"Never");
}

// A WAV file with bytes after its RIFF body is not rebuilt (they belong to no chunk): the file stays
// as it is, and the change is not tried again and again.
TEST_F(SongWriterManagerTest, FileOfAShapeTheWriterDoesNotRewriteIsLeftAloneOnce) {
    const std::string path = ToneWav("trailing.wav", 0.5);
    Bytes bytes = ReadBytes(path);
    bytes.insert(bytes.end(), {1, 2, 3, 4});
    WriteBytes(path, bytes);
    HeldSong song(SongOf(path));
    song->SetTitle(u"Not written");
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(Writer().CountPending(), 0);
    EXPECT_TRUE(TemporaryFilesOf(path).empty());
}

// A full disk: the file-size limit of a child process makes every write past it fail (EFBIG), as
// a full file system does with ENOSPC, without needing a file system of its own.
TEST_F(SongWriterManagerTest, FailedWriteLeavesTheSongIntactAndStaysQueuedForARetry) {
    const std::string path = LongWave("full-disk.wav");
    const Bytes before = ReadBytes(path);
    HeldSong song(SongOf(path));
    song->SetTitle(u"After the disk has room");
    const int code = testprocess::Wait(testprocess::Fork([&] {
        platform::SetMillisecondClockForTesting(&FakeClock);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        rlimit small = limit;
        small.rlim_cur = before.size() / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        InitAppDataFolder();
        int attempts = 0;
        Writer().SetStepObserver([&](CSongInfo*) { ++attempts; });
        AddToWriterQueue(Writer().mTagsQueue, song.get());
        Writer().DoWork();
        EXPECT_GT(attempts, 0);
        EXPECT_EQ(ReadBytes(path), before);
        // Reported in the writer's log, with the song's path.
        std::u16string folder;
        ASSERT_TRUE(GetAppDataFolder(folder));
        const Bytes log = ReadBytes(Utf8(folder + u"/" + CSongWriterManager::kLogName));
        EXPECT_NE(std::string(log.begin(), log.end()).find(path + ": "), std::string::npos);
        EXPECT_TRUE(TemporaryFilesOf(path).empty());
        EXPECT_TRUE(Queued(Writer().mTagsQueue, song.get()));

        // Not again before the retry delay...
        attempts = 0;
        Writer().DoWork();
        EXPECT_EQ(attempts, 0);
        EXPECT_EQ(Writer().CountPending(), 1);
        // ...and written once there is room.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        gFakeNow += CSongWriterManager::kFirstRetryDelayMs;
        Writer().DoWork();
        EXPECT_GT(attempts, 0);
        EXPECT_EQ(Writer().CountPending(), 0);
        EXPECT_EQ(TitleOfFile(path), u"After the disk has room");
    }));
    EXPECT_EQ(code, 0);
}

TEST_F(SongWriterManagerTest, SongBehindALinkIsWrittenWhereTheLinkPoints) {
    const std::string target = LameMp3("link-target.mp3", "--id3v2-only --tt Old");
    std::filesystem::create_directories(ScratchPath("links"));
    const std::string link = ScratchPath("links/link.mp3");
    std::filesystem::create_symlink(target, link);
    HeldSong song(SongOf(link));
    song->SetTitle(std::u16string(600, u'x'));
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TitleOfFile(target), std::u16string(255, u'x'));
    EXPECT_TRUE(TemporaryFilesOf(link).empty());
    EXPECT_TRUE(TemporaryFilesOf(target).empty());
}

// The single updates that an MP3 tag cannot take (no gain frame yet; a cover, which its writer only
// puts in with the whole tag) end as a full rewrite that carries the change.
TEST_F(SongWriterManagerTest, SingleUpdateTheTagCannotTakeBecomesAFullRewrite) {
    const std::string png = ScratchPath("queued-cover.png");
    WriteBytes(png, Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(64, 3)}));
    const double factor = std::pow(10.0, -4.5 / 20.0);
    for (const bool art : {false, true}) {
        SCOPED_TRACE(art ? "art" : "gain");
        const std::string path = LameMp3(art ? "art.mp3" : "gain.mp3", "--id3v2-only --tt Old");
        HeldSong song(SongOf(path));
        if (art)
            song->SetPendingCoverPath(platform::FileNameFromUtf8(png));
        else
            song->mGain = {factor, factor};
        AddToWriterQueue(art ? Writer().mArtQueue : Writer().mGainQueue, song.get());
        Writer().DoWork();
        EXPECT_EQ(Writer().CountPending(), 0);
        HeldSong reread(SongOf(path));
        if (art) {
            EXPECT_TRUE(song->GetPendingCoverPath().empty());
            reread->ReadPicture();
            EXPECT_EQ(reread->GetPictureMimeType(), u"image/png");
        } else {
            EXPECT_NEAR(reread->mGain[0], factor, 1e-3);
        }
    }
}

// The cue change a deck makes goes through the song's markers queue; the file holds it for the
// next start, whether the tag already had a markers frame (updated in place) or not (rewritten).
TEST_F(SongWriterManagerTest, HotCueSetOnASongIsInTheFileWhenItIsReadAgain) {
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged);
        const std::string path = LameMp3(tagged ? "cue-tagged.mp3" : "cue-plain.mp3", "--id3v2-only --tt Cue");
        if (tagged) {
            HeldSong song(SongOf(path));
            song->mMarkersRead = true;
            WriteSong(*song);
        }
        const size_t length = ReadBytes(path).size();
        {
            HeldSong song(SongOf(path));
            song->SetCuePoint(61234, 0x00FF00, 0, 3);
            EXPECT_TRUE(Queued(Writer().mMarkersQueue, song.get()));
            Writer().DoWork();
            EXPECT_EQ(Writer().CountPending(), 0);
        }
        if (tagged) {
            EXPECT_EQ(ReadBytes(path).size(), length);
        }
        HeldSong restarted(SongOf(path));
        EXPECT_EQ(restarted->GetCueRecord(3)->mStart, 61234);
        EXPECT_EQ(restarted->GetCueRecord(3)->mColour, 0x00FF00);
    }
}

TEST_F(SongWriterManagerTest, WorkerThreadRunsWhileSongsWaitAndEndsWhenTheQueuesAreEmpty) {
    const std::string path = LameMp3("threaded.mp3", "--id3v2-only --tt Old");
    HeldSong song(SongOf(path));
    const auto bound = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::milliseconds(5000));
    for (const char16_t* title : {u"One", u"Two"}) {
        song->SetTitle(title);
        AddToWriterQueue(Writer().mTagsQueue, song.get());
        Writer().Run();
        EXPECT_TRUE(Writer().HasThread());
        while (Writer().CountPending() > 0 && std::chrono::steady_clock::now() < bound) platform::SleepMs(5);
        // The worker asks to stop once it finds nothing; the next run stops it.
        while (Writer().HasThread() && std::chrono::steady_clock::now() < bound) {
            platform::SleepMs(5);
            Writer().Run();
        }
        EXPECT_FALSE(Writer().HasThread());
        EXPECT_EQ(TitleOfFile(path), title);
    }
}

// Writers killed at random moments (kill -9) leave every song (MP3, WAV, AIFF, MP4) whole, with its
// old or its new tags, and at most a temporary file beside it, which the next read of the song
// removes.
TEST_F(SongWriterManagerTest, WriterKilledAtRandomLeavesEverySongWhole) {
    struct Song {
        std::string path;
        Bytes audio;
        bool bigEndian;
    };
    auto audioOf = [](const std::string& path) {
        const Bytes bytes = ReadBytes(path);
        if (path.ends_with(".mp3")) return Mp3Audio(bytes);
        if (path.ends_with(".m4a")) return TopAtom(bytes, "mdat");
        const bool aiff = path.ends_with(".aiff");
        const std::vector<Chunk> chunks = Chunks(bytes, aiff);
        const Chunk* chunk = FindChunk(chunks, aiff ? "SSND" : "data");
        return chunk ? chunk->data : Bytes();
    };
    std::vector<Song> songs;
    for (const std::string& path : {LameMp3("killed.mp3", "--id3v2-only --tt Original"), ToneWav("killed.wav", 3.0)}) {
        songs.push_back({path, audioOf(path), false});
    }
    const std::string aiff = ScratchPath("killed.aiff");
    ASSERT_TRUE(tag_test::Run("sox -n -r 44100 -c 2 -b 16 " + Quote(aiff) + " synth 3 sine 440"));
    songs.push_back({aiff, audioOf(aiff), true});
    const std::string m4a = AacMovie("killed.m4a", true, 2.0, "-metadata title='Short title'");
    songs.push_back({m4a, audioOf(m4a), false});
    // Short texts that fit in place after the long ones, and long ones (title, artist and album)
    // that do not fit after the short ones.
    const std::u16string titles[2] = {u"Short title", std::u16string(250, u'L')};

    std::mt19937 random(12345);
    int interrupted = 0;
    // Rounds that found a song with the long title: the writes did reach every kind of file.
    std::vector<int> longTitles(songs.size(), 0);
    // Fifty rounds, and then more until six rewrites have been stopped half-way: on a busy machine
    // more of the kills land between two rewrites. The rounds after the fiftieth end at the hang
    // bound.
    std::chrono::steady_clock::time_point moreRoundsEnd;
    int round = 0;
    for (;; ++round) {
        if (round == 50)
            moreRoundsEnd = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(20));
        if (round >= 50 && (interrupted > 5 || std::chrono::steady_clock::now() >= moreRoundsEnd)) break;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = testprocess::Fork([&] {
            ::close(ready[0]);
            std::vector<CSongInfo*> held;
            for (const Song& s : songs) held.push_back(SongOf(s.path));
            // Half the rounds are told to go once the long texts are being written, half once they
            // have been written, so that a slow machine, on which a kill lands before the long
            // texts reach the files, still leaves them in some files.
            const uint32_t signalAt = 1 + static_cast<uint32_t>(round % 2);
            for (uint32_t i = 0;; ++i) {
                if (i == signalAt) ::close(ready[1]);
                for (CSongInfo* song : held) {
                    song->SetTitle(titles[i % 2]);
                    song->SetArtist(titles[i % 2]);
                    song->SetAlbum(titles[i % 2]);
                    song->mMarkersRead = true;
                    // Every other round the whole file is rewritten even when the tag would fit.
                    if (i % 4 == 1) {
                        WriteSong(*song, false);
                        continue;
                    }
                    CLockGuard guard(Writer().mTagsQueue.GetLock());
                    Writer().AddToQueue(Writer().mTagsQueue, song);
                }
                for (size_t n = 0; n < held.size(); ++n) Writer().DoWork();
            }
        });
        ASSERT_GT(pid, 0);
        ::close(ready[1]);
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(pid, SIGKILL);
        testprocess::Wait(pid);
        for (size_t n = 0; n < songs.size(); ++n) {
            const Song& s = songs[n];
            SCOPED_TRACE(s.path + " round " + std::to_string(round));
            // A killed writer leaves its temporary file behind, never in place of a song.
            const size_t left = TemporaryFilesOf(s.path).size();
            EXPECT_LE(left, 1u);
            interrupted += static_cast<int>(left);
            EXPECT_EQ(audioOf(s.path), s.audio);
            const std::u16string title = TitleOfFile(s.path);
            EXPECT_TRUE(title == titles[0] || title == titles[1]) << Utf8(title);
            if (title == titles[1]) ++longTitles[n];
            // Reading the song removed the temporary file: a full-size copy does not wait beside it
            // until the song is written again.
            EXPECT_TRUE(TemporaryFilesOf(s.path).empty());
            const std::string theirs = ReadWithTagLib(s.path).title;
            EXPECT_TRUE(theirs == Utf8(titles[0]) || theirs == Utf8(titles[1])) << theirs;
        }
    }
    // The kills did land in the middle of rewrites.
    EXPECT_GT(interrupted, 5);
    for (size_t n = 0; n < songs.size(); ++n) EXPECT_GT(longTitles[n], 0) << songs[n].path;
    for (const Song& s : songs) {
        HeldSong song(SongOf(s.path));
        WriteSong(*song, false);
        EXPECT_TRUE(TemporaryFilesOf(s.path).empty());
    }
    std::printf("rewrites stopped half-way: %d in %d rounds\n", interrupted, round);
}
