// Audio CDs on an in-memory disc of synthetic sectors: the sound tracks of a table of contents, a
// track's song, the raw reader's window of 55 sectors with its refills and its silence after a
// failed read, and the discs' registration with the manager.
#include "../support/TestFiles.h"
#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "library/ArraySongList.h"
#include "media/AudioCD.h"
#include "media/AudioCDInfo.h"
#include "platform/AudioCd.h"
#include "platform/DeviceWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

int32_t Msf(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f; }

platform::CdTableOfContents Toc(std::vector<platform::CdTrackEntry> tracks, int32_t leadOut) {
    platform::CdTableOfContents toc;
    toc.tracks = std::move(tracks);
    toc.leadOut = leadOut;
    return toc;
}

TEST(AudioCD, SoundTracksOfATableOfContents) {
    using Track = CAudioCD::Track;
    struct Case {
        const char* name;
        platform::CdTableOfContents toc;
        std::vector<Track> tracks;
    } cases[] = {
        {"two sound tracks",
         Toc({{1, false, Msf(0, 2, 0)}, {2, false, Msf(3, 2, 10)}}, Msf(5, 0, 0)),
         {{1, 150, 13510}, {2, 13660, Msf(5, 0, 0) - 13660}}},
        {"a data track first is not counted",
         Toc({{1, true, Msf(0, 2, 0)}, {2, false, Msf(10, 0, 0)}, {3, false, Msf(12, 0, 0)}}, Msf(14, 0, 0)),
         {{1, Msf(10, 0, 0), Msf(2, 0, 0)}, {2, Msf(12, 0, 0), Msf(2, 0, 0)}}},
        {"a track of no length and addresses out of order",
         Toc({{1, false, 150}, {2, false, 150}, {3, false, 9000}, {4, false, 4000}}, 20000),
         {{2, 150, 8850}, {4, 4000, 16000}}},
        {"no tracks", Toc({}, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Track> got = CAudioCD::SoundTracks(c.toc);
        ASSERT_EQ(got.size(), c.tracks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, c.tracks[i].number);
            EXPECT_EQ(got[i].start, c.tracks[i].start);
            EXPECT_EQ(got[i].length, c.tracks[i].length);
        }
    }
}

TEST(AudioCD, ATrackSongHasTheDiscsStreamProperties) {
    auto* song = new CAudioCDInfo(0x8001, "/dev/sr7", 150, 13510, 1);
    song->AddRef();
    EXPECT_EQ(song->GetPath(), u"/dev/sr7/Track 1");
    EXPECT_EQ(std::u16string(song->GetTitle()), u"Track 1");
    EXPECT_EQ(song->mLengthFrames, 7943880.0);
    EXPECT_EQ(song->mSampleRate, 44100.0);
    EXPECT_TRUE(song->mStereo);
    EXPECT_TRUE(song->mStreamReady.load());
    EXPECT_FALSE(song->IsFileBased());
    EXPECT_EQ(song->mFileKind, kSongKindAudioCd);
    song->Release();
}

// A disc in a drive of its own name for the length of a test.
class DiscInDrive {
public:
    DiscInDrive(std::string device, platform::CdTableOfContents toc)
        : device(std::move(device)), disc(std::make_shared<platform::MemoryDisc>()) {
        disc->toc = std::move(toc);
        platform::InsertMemoryDisc(this->device, disc);
    }
    ~DiscInDrive() { platform::InsertMemoryDisc(device, nullptr); }
    std::vector<int32_t> Reads() {
        std::lock_guard<std::mutex> guard(disc->lock);
        return disc->readSectors;
    }
    std::string device;
    std::shared_ptr<platform::MemoryDisc> disc;
};

float Expected(int64_t discFrame) { return platform::MemoryDisc::SyntheticSample(discFrame) / 32768.0f; }

TEST(AudioCD, TheReaderRefillsItsWindowOf55Sectors) {
    // Track 2 starts 1000 sectors into the disc.
    DiscInDrive drive("memory-cd-reader", Toc({{1, false, 150}, {2, false, 1150}}, 200000));
    auto* song = new CAudioCDInfo(0x8001, drive.device, 1150, 200000 - 1150, 2);
    song->AddRef();
    {
        std::unique_ptr<CBufferReader> made(song->CreateBufferReader(nullptr, false));
        auto* reader = static_cast<CAudioCDBufferReader*>(made.get());
        std::vector<float> left(1000, 9.0f), right(1000, 9.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 1000), 1000);
        EXPECT_EQ(drive.Reads(), std::vector<int32_t>{1000});
        const int64_t base = int64_t(1000) * 588;
        for (int i : {0, 1, 587, 588, 999}) {
            EXPECT_EQ(left[size_t(i)], Expected(base + i)) << i;
            EXPECT_EQ(right[size_t(i)], -Expected(base + i)) << i;
        }
        EXPECT_EQ(reader->GetWindowFirst(), 0);
        EXPECT_EQ(reader->GetWindowEnd(), 32340);

        // The window's last frame needs no read; the next one refills at sector 55.
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 32339, 1), 1);
        EXPECT_EQ(drive.Reads().size(), 1u);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 32340, 1), 1);
        EXPECT_EQ(drive.Reads(), (std::vector<int32_t>{1000, 1055}));
        EXPECT_EQ(left[0], Expected(base + 32340));

        // A read across the window's end goes on in the next window.
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 64670, 20), 20);
        EXPECT_EQ(left[19], Expected(base + 64689));

        // A failed read (a scratched or ejected disc) is silence, and so is the rest of the call.
        drive.disc->failReads = true;
        std::fill(left.begin(), left.end(), 9.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 100000, 1000), 1000);
        EXPECT_EQ(left, std::vector<float>(1000, 0.0f));
        EXPECT_EQ(reader->GetWindowEnd(), 0);
    }
    {
        // Without a drive the reader delivers silence too.
        platform::InsertMemoryDisc(drive.device, nullptr);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        std::vector<float> left(64, 9.0f), right(64, 9.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 64), 64);
        EXPECT_EQ(left, std::vector<float>(64, 0.0f));
        EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    }
    song->Release();
}

class RemovedSongs : public CMessageReceiver {
public:
    RemovedSongs() {
        for (int32_t id : {kAddAudioCD, kRemoveAudioCD, kRemoveSongs}) SubscribeInternalMessage(id, this);
    }
    ~RemovedSongs() override {
        for (int32_t id : {kAddAudioCD, kRemoveAudioCD, kRemoveSongs}) UnsubscribeInternalMessage(id, this);
    }
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override {
        if (id == kAddAudioCD) ++added;
        if (id == kRemoveAudioCD && q == 0) ++removed;
        if (id == kRemoveSongs) songs += reinterpret_cast<CLinkedContainerList*>(p)->Count();
        return false;
    }
    int added = 0, removed = 0, songs = 0;
};

TEST(AudioCD, DiscsAreRegisteredReadAndUnregistered) {
    CAudioCDManager manager;
    gAudioCDManager = &manager;
    RemovedSongs seen;
    {
        DiscInDrive drive("memory-cd-register",
                          Toc({{1, true, 150}, {2, false, Msf(5, 0, 0)}, {3, false, Msf(9, 0, 0)}}, Msf(12, 0, 0)));
        RegisterPresentAudioCDs();
        RegisterPresentAudioCDs();  // a disc registered already is not registered again
        ASSERT_EQ(manager.GetCount(), 1);
        EXPECT_EQ(seen.added, 1);
        CAudioCD* cd = manager.Find(drive.device);
        ASSERT_NE(cd, nullptr);
        ASSERT_TRUE(testfiles::WaitUntil([&] { return cd->IsRead(); }));
        EXPECT_EQ(cd->GetTrackList()->GetCount(), 2);
        EXPECT_EQ(cd->GetTrackList()->EntryAt(0)->GetSongInfo()->GetPath(), u"memory-cd-register/Track 1");

        UnregisterAudioCD("no-such-drive");
        EXPECT_EQ(manager.GetCount(), 1);
        EXPECT_EQ(seen.removed, 0);
        UnregisterAudioCD(drive.device);
        EXPECT_EQ(manager.GetCount(), 0);
        EXPECT_EQ(seen.removed, 1);
        EXPECT_EQ(seen.songs, 2);
    }
    {
        // A drive whose table of contents cannot be read lists nothing.
        auto* cd = new CAudioCD("memory-cd-empty");
        RegisterAudioCD(cd);
        ASSERT_TRUE(testfiles::WaitUntil([&] { return cd->IsRead(); }));
        EXPECT_EQ(cd->GetTrackList()->GetCount(), 0);
        // Left to the manager's teardown.
    }
    gAudioCDManager = nullptr;
}

TEST(AudioCD, TheDeviceWatchReportsDiscsAsMediaVolumes) {
    platform::DeviceWatch watch("/nonexistent-usb-root");
    watch.Poll();
    std::vector<platform::DeviceChange> changes;
    {
        DiscInDrive drive("memory-cd-watch", Toc({{1, false, 150}}, 20000));
        changes = watch.Poll();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_TRUE(changes[0].arrival);
        EXPECT_TRUE(changes[0].media);
        EXPECT_EQ(changes[0].mountPoint, "memory-cd-watch");
        EXPECT_TRUE(watch.Poll().empty());
    }
    changes = watch.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].arrival);
    EXPECT_TRUE(changes[0].media);
}

}  // namespace
