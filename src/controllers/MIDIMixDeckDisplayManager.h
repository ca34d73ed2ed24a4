// The MixDeck family's displays: two decks (A and B of the default decks) with note lamps,
// control-change read-outs (the pitch, the tempo, the time in minutes, seconds and frames of 75 a
// second, the position bar) and one system-exclusive text line per deck.
//
// CMIDIMixDeckStyleDisplayManager keeps what the family shares: the deck values it watches (hub
// outputs, written on the GUI thread), the text-changed flags (a new song on a deck, a changed tag of
// a shown song, the controller's text-mode button), the cached records and their flush.
// CMIDIMixDeckDisplayManager (the MixDeck, and the MIXDECK QUAD, whose line never scrolls) shows a
// 12-character line with the name of a new text mode for 2 s; CMIDIMixDeckExpressDisplayManager a
// 9-character line that scrolls once and rests on its start.
//
// Threads: as every display manager (MIDIDisplayManager.h). The text mode is cycled on the MIDI
// input thread; the shown texts and scroll state belong to the flushing thread.
#pragma once

#include "controllers/MIDIDisplayManager.h"
#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class CMIDIMixDeckStyleDisplayManager : public CMIDIDisplayManager,
                                        public CUserOutputMessageReceiver,
                                        public CMessageReceiver,
                                        public CUserIOMessageReceiver {
public:
    static constexpr int32_t kDecks = 2;

    CMIDIMixDeckStyleDisplayManager(CMIDIOutputManager& output, int32_t recordCount);
    ~CMIDIMixDeckStyleDisplayManager() override;

    void Refresh() override;
    void SendPending(int32_t budget, bool all) override;
    void OnOutputValue(UserIO_MessageData* message) override;
    // kChangedSongDeck and kChangedSongInfo mark the text of the deck (or decks) concerned changed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // kNumarkLCDTextMode steps the deck's text mode; kNumarkLCDRefresh resends everything.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

    virtual void UpdateDeck(int32_t deck) = 0;
    virtual void CycleTextMode(int32_t deck) = 0;

    CDisplayRecordCache& Records(int32_t deck) { return *mRecords[deck]; }

protected:
    struct Watched {
        std::atomic<float> pitch{0.0f};
        std::atomic<int32_t> pitchedBpm{0};
        std::atomic<bool> remaining{true};
        std::atomic<bool> songLoaded{false};
        std::atomic<bool> playing{false};
        std::atomic<bool> cue{false};
        std::atomic<bool> exitReloop{false};
        std::atomic<bool> loopOn{true};
        std::atomic<bool> continuous{false};
        std::atomic<bool> keylock{false};
    };

    // Leaves the hub and the bus; each model's destructor calls it first, so that no handler runs
    // on another thread while the model's part is destroyed.
    void Unsubscribe();

    // Whether the deck's text changed flag was set, clearing it.
    bool TakeTextChanged(int32_t deck) { return mTextChanged[deck].exchange(false); }
    bool IsTextChanged(int32_t deck) const { return mTextChanged[deck].load(); }
    void SetTextChanged(int32_t deck) { mTextChanged[deck].store(true); }

    CMIDIOutputManager& mOutput;
    Watched mWatched[kDecks];
    std::unique_ptr<CDisplayRecordCache> mRecords[kDecks];

private:
    std::atomic<bool> mTextChanged[kDecks];
    std::atomic<bool> mUnsubscribed{false};
    MIDIOutRecordList mBatch;
};

class CMIDIMixDeckDisplayManager : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int32_t kRecordCount = 34;
    static constexpr int32_t kTextRecord = 33;
    static constexpr int32_t kLineLength = 12;

    // Model 851 (MixDeck) or 852 (MIXDECK QUAD, which does not scroll).
    CMIDIMixDeckDisplayManager(CMIDIOutputManager& output, int32_t modelId);
    ~CMIDIMixDeckDisplayManager() override;

    void UpdateDeck(int32_t deck) override;
    void CycleTextMode(int32_t deck) override;

private:
    struct TextState {
        std::atomic<int32_t> mode{0};
        std::atomic<uint32_t> modeChangeTime{0};
        std::atomic<bool> modeChanged{false};
        std::optional<std::string> shown;
        int32_t offset = 0;
        int32_t left = 0;
        uint32_t lastStep = 0;
        bool previousRemaining = true;
    };
    void UpdateText(int32_t deck, uint32_t now);

    const int32_t mModelId;
    const bool mScrolls;
    TextState mText[kDecks];
};

class CMIDIMixDeckExpressDisplayManager : public CMIDIMixDeckStyleDisplayManager {
public:
    static constexpr int32_t kRecordCount = 44;
    static constexpr int32_t kTextRecord = 43;
    static constexpr int32_t kLineLength = 9;

    explicit CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager& output);
    ~CMIDIMixDeckExpressDisplayManager() override;

    void UpdateDeck(int32_t deck) override;
    void CycleTextMode(int32_t deck) override;
    void OnActivate() override;

private:
    struct TextState {
        std::atomic<int32_t> mode{0};
        std::optional<std::string> shown;
        int32_t offset = 0;
        int32_t left = 0;
        uint32_t lastStep = 0;
        bool finished = false;
    };
    void UpdateText(int32_t deck, uint32_t now);
    void Rebuild(int32_t deck);

    TextState mText[kDecks];
};
