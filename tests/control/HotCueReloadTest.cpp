// A hot cue set on the window's pad stays with the song through an eject and a reload in the same
// run: a WAV file made with sox is dropped onto deck A as the window drops files (the library keeps
// the song of the path), played, given a cue by the window's pad of deck A, ejected and dropped
// again, once while the tag writer still holds the change and once after it wrote the file.
#include "../deck/DeckEndToEnd.h"
#include "HotCuePads.h"
#include "MessageIds.h"
#include "control/UserIOCuePointControl.h"
#include "deck/DeckComponent.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/Canvas.h"
#include "library/DatabaseManager.h"
#include "media/SongFactory.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

std::atomic<uint32_t> gClock{80000};
uint32_t TestClock() { return gClock.load(); }

// The kCuePoint output of one slot of deck A.
class PadLamp : public CUserOutputMessageReceiver {
public:
    explicit PadLamp(int32_t slot) {
        mUserIOProperty = slot;
        mOutputId = kCuePoint;
        SubscribeUserIOOutput(kCuePoint, this, 0, kDefaultDecks);
    }
    void OnOutputValue(UserIO_MessageData* message) override { value = message->GetInt(); }
    int32_t value = -1;
};

class HotCueReloadTest : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        platform::SetMillisecondClockForTesting(&TestClock);
        gDatabaseManager = new CDatabaseManager;
        gSongWriterManager = new CSongWriterManager;
        InitCanvas(CBigRect(0, 200, 0, 300));
        std::string layout;
        for (const cuetest::HotCuePad& pad : cuetest::BuiltInHotCuePads(layout))
            if (pad.deck == 0 && pad.slot == kSlot) mPad = pad.name;
        ASSERT_FALSE(mPad.empty());
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 200, 0, 300), layout);
        mDrop.mPlayerManager = mManager;
        mDrop.mDeckId = 0;
    }
    void TearDown() override {
        delete gLayoutManager;
        gLayoutManager = nullptr;
        FreeCanvas();
        DeckEndToEnd::TearDown();
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        platform::SetMillisecondClockForTesting(nullptr);
    }
    // The file dropped onto deck A; its song on the deck.
    CSongInfo* Drop(const std::string& path) {
        CDeckDropItem item;
        item.type = CDeckDropItem::kAudioFile;
        item.path = WideFromUtf8(path);
        mDrop.OnDropToDeck(CDeckComponent::kDropFiles, &item, 1);
        EXPECT_TRUE(WaitForBlocks(0, 8));
        return mManager->GetSong(0);
    }

    static constexpr int32_t kSlot = 1;
    std::u16string mPad;
    CDeckComponent mDrop;
};

}  // namespace

TEST_F(HotCueReloadTest, AHotCueSetOnThePadSurvivesAnEjectAndAReload) {
    struct Case {
        const char* what;
        bool written;  // the tag writer wrote the file before the reload
    };
    for (const Case c : {Case{"reloaded while the write waits", false}, Case{"reloaded after the write", true}}) {
        SCOPED_TRACE(c.what);
        const std::string path = MakeWave(std::string(c.written ? "written" : "waiting") + ".wav", 6.0, "sine 440");
        CSongInfo* song = Drop(path);
        ASSERT_NE(song, nullptr);
        CTurntableDecoder& deck = *mManager->GetDecoder(0);
        deck.Play();
        Render(deck, 66150);  // 1.5 s
        const int32_t at = static_cast<int32_t>(deck.mPlayPosition.load() * 1000.0);
        cuetest::ClickPad(*gLayoutManager, mPad);
        {
            CSongMarkerGuard guard(song);
            ASSERT_EQ(song->GetCueRecord(kSlot)->mStart, at);
        }
        EXPECT_TRUE(IsSongQueuedForWriting(song));

        mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
        ASSERT_EQ(mManager->GetSong(0), nullptr);
        if (c.written) {
            // The writer's passes, as its thread runs them: the markers, then the whole tag when the
            // file has none to change in place.
            for (int pass = 0; pass < 5 && IsSongQueuedForWriting(song); ++pass) gSongWriterManager->DoWork();
            ASSERT_FALSE(IsSongQueuedForWriting(song));
            // The file itself holds the cue now.
            CSongInfo* fresh = CreateSongForPath(0, WideFromUtf8(path), false, false, false);
            ASSERT_NE(fresh, nullptr);
            fresh->AddRef();
            fresh->ReadInfo();
            {
                CSongMarkerGuard guard(fresh);
                EXPECT_EQ(fresh->GetCueRecord(kSlot)->mStart, at);
                EXPECT_EQ(fresh->GetCueRecord(kSlot)->mColour, gCueColours[kSlot]);
            }
            fresh->Release();
        }

        CSongInfo* again = Drop(path);
        ASSERT_NE(again, nullptr);
        {
            CSongMarkerGuard guard(again);
            EXPECT_EQ(again->GetCueRecord(kSlot)->mStart, at);
            EXPECT_EQ(again->GetCueRecord(kSlot)->mColour, gCueColours[kSlot]);
        }
        PadLamp lamp(kSlot);
        PollUserOutputBindings();
        EXPECT_EQ(lamp.value, 1);
        // The pad plays the cue: a paused deck jumps there.
        deck.SetPlaying(false, false, true);
        cuetest::ClickPad(*gLayoutManager, mPad);
        EXPECT_DOUBLE_EQ(deck.mPlayPosition.load(), at / 1000.0);
        mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    }
}
