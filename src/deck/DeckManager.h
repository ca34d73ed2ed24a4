// CDeckManager: the four decks of the program, global gDeckManager, and their player manager. A
// deck (CDeck) ties one song to the deck's buffer, the buffer's reader, the deck's playback engine
// and the GUI elements bound to it. Every way of putting a song on a deck ends in
// CDeckManager::LoadSong; a null song ejects the deck.
//
// Threads: loads, unloads, undo and the played check run on the GUI thread. The deck lock guards
// the deck's song, list, reader and engine attachment; the reader lock guards the reader pointer
// against GetDeckReaderPositionMs from other threads (a load takes the deck lock, then the reader
// lock). A load holds them only while it swaps that state: the old reader's stop (a join), the
// buffer's new song and reader, the fillers, the broadcasts and the old song's release come outside
// them. GetDecoder is read without a lock, by the audio thread too; the deck's song pointer may be
// compared by any thread. A deck turns kSongSimpleLoopMarkerChanged (posted by its engine with the
// deck's index) into kSongMarkerChanged for the song it holds.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CDeckManager;
class CDeckTurntableDecoder;
class CSongFrameIndex;

class CDeck : public CMessageReceiver, public CTask {
public:
    // The loop-panel selection of a closed panel.
    static constexpr int32_t kLoopPanelClosed = 9;

    CDeck(int32_t index, CDeckManager* manager);
    ~CDeck() override;

    // kDynBufferInitialized builds the song's grid and arms the move to the first audible frame;
    // kRemoveLibraryContainer forgets a removed source list; the window-size messages apply the
    // buffer's window; kPlayheadStartedMoving runs the played check.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // 1 until the played mark is set, then never due again.
    float GetUrgency(uint32_t now) override;
    void Run() override { PlayedCheck(); }

    // The deck's part of a load, under its two locks. A song found missing here leaves the deck as
    // it is; an unsupported one leaves it too (the manager passes such songs as null).
    void LoadSong(CSongInfo* song, const void* list);
    // Detaches the song without a reload and releases every reference the deck held on it.
    void Unload();
    // The played mark: set once the loaded song has been heard (faders open and the engine moving).
    void PlayedCheck();
    // Closes the deck's loop panel: the selection becomes 9 (the one before is kept), the engine's
    // loop hold is released and the panel is told; in every case the buffer's loop store follows the
    // selection. Always true.
    bool HideAutoLoopPanel();
    // The output value kFadersOpen of this deck.
    void SetFadersOpen(bool open);

    CSongInfo* GetSong() const { return mSong.load(std::memory_order_acquire); }
    const void* GetSourceList() const { return mSourceList; }
    CScratchDynBuffer* GetBuffer() { return mBuffer.get(); }
    CBufferReader* GetReader() const { return mReader; }
    const BlockGeometry& GetGeometry() const { return mGeometry; }
    int32_t GetIndex() const { return mIndex; }
    bool IsPlayedMarkSet() const { return mPlayedMark != 0; }
    CLock& GetDeckLock() { return mDeckLock; }
    CLock& GetReaderLock() { return mReaderLock; }

    CDeckTurntableDecoder* mDecoder = nullptr;  // owned by the manager
    CAutoLoopManager* mAutoLoopManager = nullptr;
    COverviewFiller* mOverviewFiller = nullptr;
    // Element bindings (not owned, null when absent).
    CGUIBuffer* mWaveform = nullptr;
    CGUIBeatBuffer* mBeatStrip = nullptr;
    CGUIElement* mSpareElement = nullptr;
    CGUIElement* mPadElement = nullptr;
    CGUIElement* mBufferView = nullptr;
    CGUIKnob* mGainKnob = nullptr;
    CGUIElement* mTempoDisplay = nullptr;
    intptr_t mSpareValue = 0;

    uint8_t mRewindOnLoad = 0;
    uint8_t mContinuousPlay = 0;
    uint8_t mStartAtFirstCue = 0;
    uint8_t mFadersOpen[2] = {0, 0};
    // The saved-loop slot selected on the deck's loop panel (read by the deck's engine on the audio
    // thread), and the one before the last close.
    std::atomic<int32_t> mLoopPanelSelection{kLoopPanelClosed};
    int32_t mPreviousLoopPanelSelection = kLoopPanelClosed;

private:
    // Of the decks that hold one song, one filler analyses it: two would fill one overview at once.
    bool IsInAnyFiller(const CSongInfo* song) const;
    // Hands the deck's song to its filler unless a filler has it already.
    void StartFiller(CSongInfo* song);
    // A song the deck's filler let go of goes on in the free filler of another deck that holds it.
    void PassOnFiller(CSongInfo* song);
    // Lets go of what the deck held on a song it no longer holds: the overview (normalised and
    // queued for writing when it changed and no other deck holds the song), the frame index and
    // the load reference.
    void ReleaseOldSong(CSongInfo* song, CSongOverview* overview, CSongFrameIndex* index);

    int32_t mIndex;
    CDeckManager* mManager;
    BlockGeometry mGeometry;
    std::unique_ptr<CScratchDynBuffer> mBuffer;
    // Changed under both locks on the GUI thread; other threads compare it without a lock.
    std::atomic<CSongInfo*> mSong{nullptr};
    const void* mSourceList = nullptr;
    CBufferReader* mReader = nullptr;
    // The references the load took besides the deck's own on the song.
    CSongOverview* mOverview = nullptr;
    CSongFrameIndex* mFrameIndex = nullptr;
    uint8_t mPlayedMark = 0;
    CLock mDeckLock;
    CLock mReaderLock;
};

class CDeckManager : public CVirtualPlayerManager {
public:
    static constexpr int32_t kMaxDecks = 4;

    // A manager without decks, whose decoders the caller installs in mDecoders.
    CDeckManager() = default;
    // The decks with their engines, and the sync pool.
    explicit CDeckManager(int32_t deckCount);
    ~CDeckManager() override;
    CDeckManager(const CDeckManager&) = delete;
    CDeckManager& operator=(const CDeckManager&) = delete;

    // Deck 0 is deck A; null for an index without a deck.
    CTurntableDecoder* GetDecoder(int32_t index) override;
    int32_t GetLoopPanelSelection(int32_t i) override;
    bool SelectLoopPanelSlot(int32_t i, int32_t slot) override;
    // The deck's HideAutoLoopPanel; the value is not read.
    bool CloseLoopPanel(int32_t i, int32_t value) override;

    // Loads (or, with a null song, ejects) a deck. Refused without any effect when force is off
    // and the deck plays locked (not while disconnected), or when the song waits for analysis.
    // GUI thread. The last argument is not read.
    void LoadSong(int32_t deck, CSongInfo* song, const void* list, bool force, CTurntableDecoder* source,
                  intptr_t unused = 0);
    void EjectAllDecks();
    // Detaches the song from every deck that holds it, without a reload.
    void UnloadSongFromDecks(CSongInfo* song);
    // Reloads the previous song of the last loaded deck at its position.
    void UndoLastLoad();
    bool IsSongLoadedOnAnyDeck(CSongInfo* song);
    bool IsDeckLockedWhilePlaying(int32_t deck);
    double GetDeckReaderPositionMs(int32_t deck);
    void SetRewindOnLoadAllDecks(bool on);
    void SetPlayFromFirstCueAllDecks(bool on);

    CDeck* GetDeck(int32_t index) const { return index >= 0 && index < mDeckCount ? mDecks[index].get() : nullptr; }

    void SetBeatStripElement(int32_t i, CGUIBeatBuffer* element) override;
    void SetWaveformElement(int32_t i, CGUIBuffer* element) override;
    CGUIBuffer* GetWaveformElement(int32_t i) override;
    void SetSpareElement(int32_t i, CGUIElement* element) override;
    CGUIElement* GetSpareElement(int32_t i) override;
    CGUIElement* GetPadElement(int32_t i) override;
    CGUIElement* GetBufferViewElement(int32_t i) override;
    CScratchDynBuffer* GetBuffer(int32_t i) override;
    CGUIKnob* GetGainKnob(int32_t i) override;
    CGUIBeatBuffer* GetBeatStripElement(int32_t i) override;
    COverviewFiller* GetOverviewFiller(int32_t i) override;
    CGUIElement* GetTempoDisplay(int32_t i) override;
    CSongInfo* GetSong(int32_t i) override;
    CBufferReader* GetBufferReader(int32_t i) override;
    CSongOverview* GetOverview(int32_t i) override;
    CAutoLoopManager* GetAutoLoopManager(int32_t i) override;
    intptr_t GetSpareValue(int32_t i);

    int32_t mDeckCount = kMaxDecks;
    std::atomic<CTurntableDecoder*> mDecoders[kMaxDecks] = {};

    // Options.
    uint8_t mLockPlayingDeck = 0;
    uint8_t mInstantDouble = 0;

    // The undo record of the last load.
    CSongInfo* mPreviousSong = nullptr;  // a counted reference
    double mPreviousPosition = 0.0;      // s
    uint8_t mPreviousLoopActive = 0;
    int32_t mPreviousLoopSelection = CDeck::kLoopPanelClosed;
    int32_t mLastLoadedDeck = 0;
    const void* mUndoList = nullptr;
    uint8_t mUndoUsed = 0;

private:
    std::unique_ptr<CDeck> mDecks[kMaxDecks];
};

// Not null while the deck manager exists.
extern CDeckManager* gDeckManager;
