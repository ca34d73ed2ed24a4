// CDeckManager: the four decks of the program, global gDeckManager, and their player manager. A
// deck (CDeck) ties one song to the deck's buffer, the buffer's reader, the deck's playback engine
// and the GUI elements bound to it, and makes the deck's cue-point control. Every way of putting a song on a deck ends in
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
//
// The manager's services, on the GUI thread: relay mode (when one of the decks nears its song's
// end, the other of decks A and B loads the next song of its list and fades over), the unified
// cues-and-loops mode (a song's cues 0 to 2 follow the saved loops they are linked to), the
// continuous-play flags, which deck of each controller side is active, the loop-slot stepping, the
// output gain of all decks and instant doubles: a deck loading the song another deck plays takes
// over that deck's state at once, and its position and speed on its next rendered block. The
// manager with decks also makes the decks' transport controls (CUserIOPlaybackControls), which
// take play, cue and the rest from the hub, their song-load control (CUserIOSongLoadController),
// the library control (CUserIOLibraryControl) and the control of the active decks and the
// performance mode (CUserIOConnectionControl); each deck makes its own sync control (CUserIOSyncControl), its tap-tempo
// control (CUserIOTapTempoControl), its beat-grid control (CUserIOGridEditControl), its slicer
// control (CUserIOSlicerControl), its jog wheel's control (CUserIOPlatterController) and its
// read-outs' view switches (CUserIOInfoDisplayController).
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/VirtualPlayerManager.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputValueReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CAutoLoopManager;
class CUserIOConnectionControl;
class CUserIOCuePointControl;
class CUserIODJExternalDeckControl;
class CUserIOLoopingController;
class CUserIOPitchControl;
class CUserIOPlatterController;
class CUserIOTwitchControl;
class CUserIOPlaybackControls;
class CUserIOSongLoadController;
class CUserIOLibraryControl;
class CUserIOSyncControl;
class CUserIOTapTempoControl;
class CUserIOGridEditControl;
class CUserIOInfoDisplayController;
class CUserIOSlicerControl;
class CDeckManager;
class CDeckTurntableDecoder;
class CSongFrameIndex;

class CDeck : public CMessageReceiver, public CTask, public CUserOutputValueReceiver {
public:
    // The loop-panel selection of a closed panel.
    static constexpr int32_t kLoopPanelClosed = 9;

    CDeck(int32_t index, CDeckManager* manager);
    ~CDeck() override;

    // kDynBufferInitialized builds the song's grid and arms the move to the first audible frame;
    // kRemoveLibraryContainer forgets a removed source list; the window-size messages apply the
    // buffer's window; kPlayheadStartedMoving runs the played check.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // 1 until the played mark is set and the play history has heard of the song, then never due
    // again.
    float GetUrgency(uint32_t now) override;
    void Run() override { PlayedCheck(); }

    // The deck's part of a load, under its two locks. A song found missing here leaves the deck as
    // it is; an unsupported one leaves it too (the manager passes such songs as null).
    void LoadSong(CSongInfo* song, const void* list);
    // Detaches the song without a reload and releases every reference the deck held on it.
    void Unload();
    // The played mark: set once the loaded song has been heard (faders open and the engine moving).
    // The first time the deck plays a newly loaded song, kAddSongToReviewList (song, deck number
    // from 1) is posted for the play history.
    void PlayedCheck();
    // Closes the deck's loop panel: the selection becomes 9 (the one before is kept), the engine's
    // loop hold is released and the panel is told; in every case the buffer's loop store follows the
    // selection. Always true.
    bool HideAutoLoopPanel();
    // The output value kFadersOpen of this deck, which the deck hears from the hub (the mixer's, while
    // connected) or from the stand-alone player that plays deck A without a controller.
    void SetFadersOpen(bool open);
    void OnOutputValue(UserIO_MessageData* message) override;
    // A list dropped onto the deck becomes its source list; the song stays.
    void SetSourceList(const void* list);

    CSongInfo* GetSong() const { return mSong.load(std::memory_order_acquire); }
    // Whether a load is bringing this song onto the deck (it has decided whether to read it).
    bool IsLoading(const CSongInfo* song) const { return song && mLoadingSong.load(std::memory_order_acquire) == song; }
    // The deck's song with a reference added for the caller (null without one), taken under the
    // deck lock so that a load cannot free it meanwhile.
    CSongInfo* AcquireSong();
    // The song a library key named for this deck without loading it (Alt with a deck-load key): the
    // deck holds a reference on it and lets the one before go. Null clears it.
    void SetPendingSong(CSongInfo* song);
    // The pending song with a reference added for the caller, or null.
    CSongInfo* AcquirePendingSong();
    const void* GetSourceList() const { return mSourceList; }
    CScratchDynBuffer* GetBuffer() { return mBuffer.get(); }
    CBufferReader* GetReader() const { return mReader; }
    const BlockGeometry& GetGeometry() const { return mGeometry; }
    int32_t GetIndex() const { return mIndex; }
    bool IsPlayedMarkSet() const { return mPlayedMark != 0; }
    CLock& GetDeckLock() { return mDeckLock; }
    CLock& GetReaderLock() { return mReaderLock; }

    CDeckTurntableDecoder* mDecoder = nullptr;  // owned by the manager
    // Made with the deck and living as long as it.
    std::unique_ptr<CAutoLoopManager> mAutoLoopManager;
    // The deck's loop buttons (UserIO inputs and outputs): made with the deck, deleted first.
    std::unique_ptr<CUserIOLoopingController> mLoopingController;
    // The deck's cue-point buttons; deleted first when the deck goes.
    std::unique_ptr<CUserIOCuePointControl> mCuePointControl;
    // The deck's sync buttons: made with the deck, deleted first when it goes.
    std::unique_ptr<CUserIOSyncControl> mSyncControl;
    // The deck's pitch section (slider, encoders, range, key shift, bend, key lock, quartz): made
    // with the deck, deleted first.
    std::unique_ptr<CUserIOPitchControl> mPitchControl;
    // The deck's tap-tempo buttons: made with the deck, deleted first.
    std::unique_ptr<CUserIOTapTempoControl> mTapTempoControl;
    // The deck's beat-grid buttons: made with the deck, deleted first.
    std::unique_ptr<CUserIOGridEditControl> mGridEditControl;
    // The deck's slicer pads and settings: made with the deck, deleted first.
    std::unique_ptr<CUserIOSlicerControl> mSlicerControl;
    // The deck's jog wheel as controllers send it through the hub: made with the deck, deleted first.
    std::unique_ptr<CUserIOPlatterController> mPlatterController;
    // The deck's pads and touch strip on the Twitch: made with the deck, deleted first.
    std::unique_ptr<CUserIOTwitchControl> mTwitchControl;
    // The time format and panel switches of the deck's read-outs: made with the deck, deleted first.
    std::unique_ptr<CUserIOInfoDisplayController> mInfoDisplayController;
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
    // One try at marking the history's track of the song heard on this deck.
    void MarkReviewSong();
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
    CSongInfo* mPendingSong = nullptr;  // a counted reference, under the deck lock
    // The song a load on the GUI thread is bringing in, from its idle decision (under the song's
    // info lock) until the load ends.
    std::atomic<CSongInfo*> mLoadingSong{nullptr};
    const void* mSourceList = nullptr;
    CBufferReader* mReader = nullptr;
    // The references the load took besides the deck's own on the song.
    CSongOverview* mOverview = nullptr;
    CSongFrameIndex* mFrameIndex = nullptr;
    uint8_t mPlayedMark = 0;
    // Runs of the played check left to mark the play history's track of a song heard; the track
    // joins the history a tick or two after its message was posted.
    int32_t mReviewMarkTries = 0;
    // A newly loaded song has not yet been played: the play history hears of it when the deck
    // first plays it.
    std::atomic<bool> mReviewPending{false};
    CLock mDeckLock;
    CLock mReaderLock;
};

// What relay mode and the central controller's previous and next song ask of the library: the song
// after or before a song in a list, the list's first song and row count, and the list the library
// shows selected (for a deck without a source list). The library installs it; without it relay
// and the previous and next song load nothing. GUI thread.
class CSongListNavigator {
public:
    virtual ~CSongListNavigator() = default;
    // The song after `song` in the list; null at its end.
    virtual CSongInfo* GetNextSong(const void* list, CSongInfo* song) = 0;
    virtual const void* GetSelectedList() = 0;
    // The song before `song`; null at the top of the list (and from a navigator that cannot tell).
    virtual CSongInfo* GetPreviousSong(const void*, CSongInfo*) { return nullptr; }
    // The list's first song (what the next song wraps to at the end), null for an empty list; its
    // rows, read under the list's lock.
    virtual CSongInfo* GetFirstSong(const void*) { return nullptr; }
    virtual int32_t GetRowCount(const void*) { return 0; }
};

class CDeckManager : public CVirtualPlayerManager, public CMessageReceiver, public CUserIOMessageReceiver {
public:
    static constexpr int32_t kMaxDecks = 4;

    // A manager without decks, whose decoders the caller installs in mDecoders.
    CDeckManager();
    // The decks with their engines, and the sync pool; the manager's bus subscriptions.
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
    // With the instant-double option, a song that another deck's engine plays (the source, or
    // else the first of the other decks that holds it) is doubled from it. GUI thread. The last
    // argument is not read.
    void LoadSong(int32_t deck, CSongInfo* song, const void* list, bool force, CTurntableDecoder* source,
                  intptr_t unused = 0);
    void EjectAllDecks();
    // Detaches the song from every deck that holds it, without a reload.
    void UnloadSongFromDecks(CSongInfo* song);
    // Reloads the previous song of the last loaded deck at its position.
    void UndoLastLoad();
    bool IsSongLoadedOnAnyDeck(CSongInfo* song);
    // The play threshold passed on the deck (index from 0): the live history session's newest track
    // of that deck is marked played and recently played, and the history shows it again. False when
    // the history has no such track (yet).
    bool LookUpReviewSong(int32_t deck);
    bool IsDeckLockedWhilePlaying(int32_t deck);
    // The deck's reader position in ms (0 when the song's rate is not known), under the reader lock.
    // The second form is false, with 0, when the deck has no song or no reader.
    double GetDeckReaderPositionMs(int32_t deck);
    bool GetDeckReaderPositionMs(int32_t deck, double& ms);
    void SetRewindOnLoadAllDecks(bool on);
    void SetPlayFromFirstCueAllDecks(bool on);
    // Loads the source deck's song onto the target deck as an instant double, whatever the option;
    // false when the source has no song.
    bool CopyDeck(int32_t source, int32_t target);

    // The bus messages of relay mode, unified mode and the options (see the header's opening).
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The deck's continuous-play flag, while the central controller exists and the deck is not in
    // absolute platter mode. The flag is not changed in relay mode.
    bool IsDeckEngaged(int32_t deck);
    void SetDeckEngaged(int32_t deck, bool on);
    // A controller side's active deck (side 0: A, else C; side 1: B, else D) and the other one.
    // Other values come back unchanged.
    int32_t GetActiveDeckOfSide(int32_t side) const;
    int32_t GetInactiveDeckOfSide(int32_t side) const;
    // Step the deck's loop-panel selection to the next (previous) saved loop of its song, over 9
    // slots (10 with the flag), wrapping and passing over empty records, select it and close the
    // panel. False when the deck has no song; a song without a saved loop keeps the selection.
    bool SelectNextLoopSlot(int32_t deck, bool tenSlots);
    bool SelectPreviousLoopSlot(int32_t deck, bool tenSlots);
    // Makes the slot the deck's loop-panel selection when it differs: the one before is kept, the
    // engine's loop hold is released, the buffer's loop store follows and the deck's auto-loop
    // panel message is posted. False when nothing changed.
    bool SelectLoop(int32_t deck, int32_t slot);
    // Every deck's gain; a negative gain becomes 0.
    void SetDecksOutputGain(float gain);
    // After a loop moved: a deck beyond its loop end (or before its start when it moves backwards)
    // wraps on its next block.
    void MarkDecksLoopWrapPending();
    // The cues of the song that follow a loop record take its start; true when one moved. Unified
    // mode only.
    bool FollowLoopsWithCues(CSongInfo* song);
    // The song's cues 0 to 2 against its saved loops 0 to 8, under the song's marker lock. With
    // `relink`, each cue is linked afresh to the saved loops that start within 2 ms of it and end where
    // it ends (or it has no end; the last of them wins). Then each free cue (unset, or without start,
    // end and link) looks at the first saved loop that no cue took: one with both ends makes it a cue
    // at the loop's start, in colours[cue] when colours are given, linked to the loop. True when a
    // free cue found a loop to look at; the caller announces the change.
    static bool LinkCuesToSavedLoops(CSongInfo& song, bool relink, const int32_t* colours);

    // kConnectExternalDecks makes the external deck control unless one is held;
    // kDisconnectExternalDecks lets it go. Any thread that sends UserIO but the audio thread.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // A counted reference to the external deck control, empty when none is connected. Not on the
    // audio thread, which takes no reference: it holds a CExternalDeckBlock for the block instead.
    std::shared_ptr<CUserIODJExternalDeckControl> GetExternalDeckControlShared();
    // One audio block for the external deck's clock, when one is connected. Audio thread.
    void AdvanceExternalDeck(int32_t frames, double sampleRate);

    // When non-zero, the MIDI clock goes to every controller output. Any thread.
    std::atomic<int32_t> mMIDIClockOutput{0};
    // The jog wheels of platters without a touch sensor scratch (set) or nudge. Any thread.
    std::atomic<bool> mScratchNudgeToggle{false};
    // Null for a manager without decks.
    CUserIOConnectionControl* GetConnectionControl() const { return mConnectionControl.get(); }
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
    uint8_t mUnifiedCuesAndLoops = 0;
    uint8_t mControllerPitchRelative = 0;
    uint8_t mRelayMode = 0;
    // The vinyl-scroll option of the setup screen: the platters may scroll the library.
    uint8_t mVinylScroll = 0;
    // Seconds, 0, 5 or 10; while relay runs the engines also warn this long before a song's end.
    int32_t mRelayCrossfadeLength = 0;
    CSongListNavigator* mSongListNavigator = nullptr;  // not owned
    // The connection control's side flags: deck A (B) is the active deck of the left (right) side,
    // else deck C (D).
    std::atomic<uint8_t> mSideFlags[2] = {1, 1};

    // The undo record of the last load.
    CSongInfo* mPreviousSong = nullptr;  // a counted reference
    double mPreviousPosition = 0.0;      // s
    uint8_t mPreviousLoopActive = 0;
    int32_t mPreviousLoopSelection = CDeck::kLoopPanelClosed;
    int32_t mLastLoadedDeck = 0;
    const void* mUndoList = nullptr;
    uint8_t mUndoUsed = 0;

private:
    // The instant double of a load onto deck i (step by step as the header says).
    void DoubleFromSource(int32_t i, CSongInfo* song, CTurntableDecoder* source);
    CTurntableDecoder* FindDoubleSource(int32_t i, CSongInfo* song, CTurntableDecoder* source);
    // kChangedSongDeck in unified mode: links the song's cues to its loop records and fills empty
    // cues from free ones.
    void LinkCuesToLoops(int32_t deck);
    // kSongApproachingFinish in relay mode.
    void RelayFrom(int32_t deck);
    void SetRelayWarning();
    bool StepLoopSlot(int32_t deck, bool tenSlots, int32_t direction);

    std::unique_ptr<CDeck> mDecks[kMaxDecks];
    // The transport controls of the decks (play, cue, censor, touch seek ... as UserIO inputs and
    // outputs): made after the decks, deleted before them.
    std::unique_ptr<CUserIOPlaybackControls> mPlaybackControls;
    // The load, eject, previous and next, instant-double and continuous-mode buttons of every deck:
    // made after the decks, deleted before them.
    std::unique_ptr<CUserIOSongLoadController> mSongLoadController;
    // The controllers' library buttons and knobs: made after the decks, deleted before them.
    std::unique_ptr<CUserIOLibraryControl> mLibraryControl;
    // The active decks, the waveform view and the performance mode (CUserIOConnectionControl): made
    // after the decks, deleted before them.
    std::unique_ptr<CUserIOConnectionControl> mConnectionControl;
    bool mSubscribed = false;
    friend class CExternalDeckBlock;
    // Frees the retired controls once no audio block is inside one. Under mExternalDeckLock.
    void ReleaseRetiredExternalDecks();

    // The counted owner of the external deck control, and the same control published for the audio
    // thread: connect and disconnect swap both under the lock, the published pointer in one atomic
    // store. A disconnected control is retired and freed only when no block is in use
    // (mExternalDeckBlocks is 0 after the swap), so a block never sees it freed and the audio
    // thread never frees it.
    std::shared_ptr<CUserIODJExternalDeckControl> mExternalDeckOwner;
    std::atomic<CUserIODJExternalDeckControl*> mExternalDeck{nullptr};
    std::atomic<int32_t> mExternalDeckBlocks{0};
    std::vector<std::shared_ptr<CUserIODJExternalDeckControl>> mRetiredExternalDecks;
    CLock mExternalDeckLock;
};

// The external deck control for one audio block: while the object lives, a disconnect on another
// thread does not free the control. Lock-free, takes no reference; audio thread.
class CExternalDeckBlock {
public:
    explicit CExternalDeckBlock(CDeckManager& manager);
    ~CExternalDeckBlock();
    CExternalDeckBlock(const CExternalDeckBlock&) = delete;
    CExternalDeckBlock& operator=(const CExternalDeckBlock&) = delete;
    // Null when no external deck is connected.
    CUserIODJExternalDeckControl* get() const { return mControl; }

private:
    CDeckManager& mManager;
    CUserIODJExternalDeckControl* mControl;
};

// Not null while the deck manager exists.
extern CDeckManager* gDeckManager;
