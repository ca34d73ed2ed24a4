// What the display tests share: a real deck manager whose decks hold songs of a given length,
// title, artist and file name, each standing at a position the test sets, and an output manager
// that keeps what its display sends.
#pragma once

#include "MIDIRig.h"
#include "../support/DeckTestSupport.h"
#include "controllers/MIDIDisplayManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "media/BufferReader.h"
#include "media/EntryData.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserOutputValueReceiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace displayrig {

using midirig::Bytes;

// A song of a second of silence that says it lasts `lengthMs`: the displays read only its length,
// its tags and the deck's position.
class DisplaySong : public decktest::CLoadableMemorySong {
public:
    DisplaySong(double lengthMs, const char16_t* title, const char16_t* artist, const char16_t* path)
        : CLoadableMemorySong(std::vector<float>(2 * 8000, 0.0f), 8000.0) {
        mLengthFrames = lengthMs * 8.0;
        SetPath(path);
        if (title) SetFieldText(kFieldTitle, title, false);
        if (artist) SetFieldText(kFieldArtist, artist, false);
    }
};

class DisplayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        mDecks = new CDeckManager(2);
        gDeckManager = mDecks;
        mOutput = std::make_unique<midirig::Capturing<CMIDIOutputManager>>(1, u"Display");
    }
    void TearDown() override {
        mOutput.reset();
        gDeckManager = nullptr;
        delete mDecks;
        for (CSongInfo* song : mSongs) song->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
    }

    // The display, owned by the output manager.
    template <class Display, class... Args>
    Display& Attach(Args... args) {
        auto display = std::make_unique<Display>(*mOutput, args...);
        Display& made = *display;
        mOutput->SetDisplayManager(std::move(display));
        return made;
    }

    CSongInfo* Load(int32_t deck, double lengthMs, const char16_t* title = u"Title", const char16_t* artist = u"Artist",
                    const char16_t* path = u"/music/Night Drive.wav") {
        auto* song = new DisplaySong(lengthMs, title, artist, path);
        song->AddRef();
        mSongs.push_back(song);
        mDecks->LoadSong(deck, song, nullptr, true, nullptr);
        EXPECT_EQ(mDecks->GetSong(deck), song);
        DispatchPostedMessages();
        return song;
    }
    void Eject(int32_t deck) {
        mDecks->LoadSong(deck, nullptr, nullptr, true, nullptr);
        DispatchPostedMessages();
    }
    // The deck stands at the position.
    void StandAt(int32_t deck, double ms) {
        CBufferReader* reader = mDecks->GetBufferReader(deck);
        ASSERT_NE(reader, nullptr);
        reader->SetPlayPositionReport(ms / 1000.0, platform::MillisecondClock(), 0.0, true);
    }
    // A hub value as the poll hands it to the display.
    static void Value(CUserOutputValueReceiver& display, int32_t id, int32_t deck, float value,
                      int32_t deckSet = kDefaultDecks) {
        std::unique_ptr<UserIO_FloatMessageData> message(NewUserIOFloatMessage(id, deckSet, deck, value));
        display.OnOutputValue(message.get());
    }
    // Refresh and one flush of the display alone.
    Bytes Flush(CMIDIDisplayManager& display, int32_t budget = 1000) {
        display.Refresh();
        display.SendPending(budget, false);
        return mOutput->Take();
    }

    midirig::TestClock mClock;
    CDeckManager* mDecks = nullptr;
    std::unique_ptr<midirig::Capturing<CMIDIOutputManager>> mOutput;
    std::vector<CSongInfo*> mSongs;
};

inline bool Contains(const Bytes& sent, const std::vector<uint8_t>& message) {
    for (const auto& m : sent)
        if (m == message) return true;
    return false;
}

}  // namespace displayrig
