/*
 * Keeps the songs that are on the decks and carries out what spans several decks: loading, undo,
 * instant doubles, relay, linking cues to loops, and the external deck control. A load enters at
 * CDeckManager::LoadSong, which takes the undo record, lets CDeck::LoadSong exchange song, reader
 * and engine binding, then copies play state from a source deck and broadcasts the change. Song,
 * source list, overview and reader pointers change under the deck lock and then the reader lock,
 * taken in that order. Songs are reference counted, and a loaded deck holds two references that
 * Unload or the next load gives back. Bus and UserIO messages drive the rest, such as the relay to
 * the other deck and the played marks in the history.
 */
#include "deck/DeckManager.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "userio/UserIO.h"
#include "control/UserIOConnectionControl.h"
#include "control/UserIOCuePointControl.h"
#include "control/UserIOGridEditControl.h"
#include "control/UserIOInfoDisplayController.h"
#include "control/UserIOPlatterController.h"
#include "control/UserIOTwitchControl.h"
#include "control/UserIOSlicerControl.h"
#include "control/UserIODJExternalDeckControl.h"
#include "control/UserIOLoopingController.h"
#include "control/UserIOPitchControl.h"
#include "control/UserIOPlaybackControls.h"
#include "control/UserIOSongLoadController.h"
#include "control/UserIOLibraryControl.h"
#include "control/UserIOSyncControl.h"
#include "control/UserIOTapTempoControl.h"
#include "userio/UserIOMessageData.h"
#include "core/Folders.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/AutoLoopManager.h"
#include "deck/InstantDoublesManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/BufferReader.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

CDeckManager* gDeckManager = nullptr;

namespace {

// What a deck receives.
constexpr int32_t kDeckMessages[] = {kDynBufferInitialized, kRemoveLibraryContainer, kDynBufferSizeSlider,
                                     kConnectedMode,        kDisconnectedMode,       kPlayheadStartedMoving,
                                     kSongSimpleLoopMarkerChanged};

// What the manager receives.
constexpr int32_t kManagerMessages[] = {kChangedSongDeck, kRemoveLibraryContainer, kSetIsControllerPitchRelative,
                                        kSongApproachingFinish, kRelayMode, kRelayCrossfadeLength,
                                        kUnifiedCuesAndLoopsMode};

// Absolute platter mode: neither the software transport nor the relative mode.
bool IsAbsoluteMode(const CTurntableDecoder* decoder) {
    // A null engine counts as not absolute, so a caller that goes on to use the engine needs its
    // own null check.
    return decoder && !decoder->mInternalMode && !decoder->mRelativeMode;
}

// The range is fixed at 1 and the callers here pass 1 as the value. setAbsolute is turned into the
// message's 0 or 1 field.
void SendDeckValue(int32_t id, int32_t deck, int32_t value, bool setAbsolute) {
    auto* message = new UserIO_IntMessageData();
    message->userio_event = id;
    message->deck_id = deck;
    message->deck_set = kDefaultDecks;
    message->userio_property = 0;
    message->value = value;
    message->range = 1;
    message->set_absolute = setAbsolute ? 1 : 0;
    SendUserIOMessage(id, message, false);
}

// The overview as it is written: no byte 255 or 0 (the payload is updated in place and must hold
// no 0xFF), each column filled when a byte exceeds 1.
void NormaliseOverview(CSongOverview& overview) {
    for (int32_t c = 0; c < CSongOverview::kColumns; ++c) {
        uint8_t bytes[CSongOverview::kColumnBytes];
        const uint8_t* column = overview.GetColumn(c);
        // Works on a copy, which SetColumn then writes back. The bytes 0, 17 and 255 become 1, 17
        // and 254, so the result lies in 1 to 254 and a second pass changes nothing.
        for (int32_t i = 0; i < CSongOverview::kColumnBytes; ++i)
            bytes[i] = column[i] == 255 ? 254 : column[i] == 0 ? 1 : column[i];
        overview.SetColumn(bytes, c, CSongOverview::kColumnBytes);
    }
}

}  // namespace

// --- Deck --------------------------------------------------------------------------------------------

CDeck::CDeck(int32_t index, CDeckManager* manager) : mIndex(index), mManager(manager) {
    mLastRunTime.store(platform::MillisecondClock());
    mGeometry.blockCount = 128;
    mGeometry.timeWindowMs = 60000;
    mGeometry.maxSampleRate = 96000;
    mGeometry.recordsPerSecond = 240;
    // The geometry is completed from the four inputs above before the buffer is built from it and
    // before any zoom scale is computed with it.
    UpdateBlockGeometry(mGeometry);
    mBuffer = std::make_unique<CScratchDynBuffer>(mGeometry);
    mAutoLoopManager = std::make_unique<CAutoLoopManager>(index, manager);
    // The deck's UserIO controls (the sync control hears the bus before the deck does).
    mSyncControl = std::make_unique<CUserIOSyncControl>(kDefaultDecks, index, manager);
    for (int32_t id : kDeckMessages) SubscribeInternalMessage(id, this);
    SubscribeUserIOOutput(kFadersOpen, this, index, kDefaultDecks);
    // The controls get the index and the manager, not the deck itself. The manager stores the deck
    // when this constructor has returned and gives it its engine after that, so a control must
    // look both up when it acts and not while it is being built.
    mLoopingController = std::make_unique<CUserIOLoopingController>(index, manager);
    mCuePointControl = std::make_unique<CUserIOCuePointControl>(index, manager);
    // Pitch: it finds the deck's engine through the manager when it acts.
    mPitchControl = std::make_unique<CUserIOPitchControl>(kDefaultDecks, index, manager);
    mTapTempoControl = std::make_unique<CUserIOTapTempoControl>(index, manager);
    mGridEditControl = std::make_unique<CUserIOGridEditControl>(index, manager);
    mSlicerControl = std::make_unique<CUserIOSlicerControl>(index, manager);
    mPlatterController = std::make_unique<CUserIOPlatterController>(index, manager);
    mTwitchControl = std::make_unique<CUserIOTwitchControl>(index, manager);
    mInfoDisplayController = std::make_unique<CUserIOInfoDisplayController>(index, manager);
}

// Goes from the outside in: the controls, the subscriptions, the songs, and at the end the buffer,
// which Unload still needs for detaching its reader.
CDeck::~CDeck() {
    // No control input may reach the deck while it goes.
    mSyncControl.reset();
    mCuePointControl.reset();
    mLoopingController.reset();
    mPitchControl.reset();
    mTapTempoControl.reset();
    mGridEditControl.reset();
    mSlicerControl.reset();
    mPlatterController.reset();
    mTwitchControl.reset();
    mInfoDisplayController.reset();
    for (int32_t id : kDeckMessages) UnsubscribeInternalMessage(id, this);
    UnsubscribeUserIOOutput(kFadersOpen, this, mIndex, kDefaultDecks);
    Deactivate();
    // Does nothing when the manager's destructor has already unloaded the deck, because Unload
    // returns early without a song.
    Unload();
    // Gives back the reference that the deck holds on a pending song.
    SetPendingSong(nullptr);
    mBuffer.reset();
}

// The low value belongs to the state in which PlayedCheck has no work left: the song is marked
// played, its history entry is posted and no marking tries remain. Any of these still open gives
// 1.
float CDeck::GetUrgency(uint32_t) {
    return mPlayedMark && !mReviewPending.load(std::memory_order_relaxed) && mReviewMarkTries == 0 ? -10.0f : 1.0f;
}

bool CDeck::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kDynBufferInitialized: {
        CSongInfo* song = reinterpret_cast<CSongInfo*>(p);
        // Other decks' buffers announce themselves with the same message, so both the song and the
        // buffer must be this deck's own. Otherwise the beat grid would be built for a load that
        // this deck has already replaced.
        if (!song || song != mSong || reinterpret_cast<CScratchDynBuffer*>(q) != mBuffer.get()) return false;
        song->GetBeatGridHolder().BuildFromRawData(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
        return false;
    }
    case kRemoveLibraryContainer:
        // The list is held as a bare address without a reference. It is compared but not followed,
        // and forgetting it here keeps RelayFrom from asking the navigator about a list that is
        // gone.
        if (p && reinterpret_cast<const void*>(p) == mSourceList) mSourceList = nullptr;
        return true;
    case kDynBufferSizeSlider:
    case kConnectedMode:
    case kDisconnectedMode:
        return true;
    case kPlayheadStartedMoving:
        PlayedCheck();
        return false;
    case kSongSimpleLoopMarkerChanged: {
        // The engine wrote a loop record of the song it played; it names the deck, not the song, and
        // the deck names the song it holds now.
        if (p != mIndex || q != CTurntableDecoder::kDeckPlayer) return false;
        // The reference keeps the song alive through the cue move, the tag write and the
        // broadcast, even if another thread changes the deck's song meanwhile.
        CSongInfo* song = AcquireSong();
        if (!song) return false;
        // In unified mode the cues that follow the loop move with it; the tag write below covers them.
        if (mManager) mManager->FollowLoopsWithCues(song);
        song->QueueTagWrite();
        BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song));
        song->Release();
        return true;
    }
    default:
        return false;
    }
}

// Puts a song on the deck, or empties the deck when the song is null; both take the same steps.
// The first AddRef is the load's reference and the one under the locks is the deck's own. The
// overview and the frame index are held as well and go back through ReleaseOldSong, whether the
// song is refused now or replaced later.
void CDeck::LoadSong(CSongInfo* song, const void* list) {
    SendDeckValue(kSyncOff, mIndex, 1, false);
    CSongOverview* overview = nullptr;
    CSongFrameIndex* frameIndex = nullptr;
    // From the idle decision until the deck holds the song, the song counts as loaded here, so the
    // tag reader does not read it again while the load uses what this read found.
    struct LoadingMark {
        std::atomic<CSongInfo*>& mark;
        // Clears the mark on each way out, the early return of a refused song included, so no song
        // stays marked as loading.
        ~LoadingMark() { mark.store(nullptr, std::memory_order_release); }
    } loading{mLoadingSong};
    if (song) {
        song->AddRef();
        overview = song->GetOverview();
        frameIndex = song->GetFrameIndex();
        bool refused = false;
        {
            CLockGuard info(song->InfoLock());
            song->UpdateMissingFlag();
            refused = song->IsMissing();
            if (!refused) {
                // Asked before the mark is set, because from the store below onward the song
                // counts as loaded, through this very load.
                const bool idle = IsSongIdle(song);
                mLoadingSong.store(song, std::memory_order_release);
                if (idle) {
                    // The grid pages depend on the song's sample rate through the zoom scale, so
                    // the info is read first. A song that is in use elsewhere is not read again
                    // and keeps the info and pages it has.
                    song->ReadInfo();
                    song->GetBeatGridHolder().CreatePages(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
                }
                // A song that cannot play (refused, or corrupt without a stream: no run of MPEG
                // frames, no sound data) leaves the deck with what it has.
                refused = song->CannotPlay();
            }
        }
        if (refused) {
            // The deck's song, reader and buffer are untouched at this point, so giving back the
            // load's references is all the cleaning up there is.
            ReleaseOldSong(song, overview, frameIndex);
            return;
        }
        BroadcastMessage(kReadSongInfo, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    }

    // The deck changes in three steps. Under the deck's locks it lets go of the old song's reader
    // and engine binding; outside them the old reader stops (a thread join) and the buffer takes the
    // new song before the new reader starts; under the locks again the deck takes the new song and
    // reader. The filler and the broadcasts come after the locks, and the old song goes last.
    mPlayedMark = 0;
    mReviewMarkTries = 0;
    // A new song has its history entry still to come, which PlayedCheck posts once by exchanging
    // this flag. An empty deck has none.
    mReviewPending.store(song != nullptr, std::memory_order_relaxed);
    // PlayedCheck deactivates the deck when its marking is done, so a load, which resets the
    // marks, has to activate it again.
    Activate();
    // The filler lets go of the old song before the deck does.
    if (mOverviewFiller) mOverviewFiller->SetSong(nullptr);
    bool startedAtCue = false;
    {
        CLockGuard deckGuard(mDeckLock);
        CLockGuard readerGuard(mReaderLock);
        mReader = nullptr;
        if (mDecoder) {
            // The engine lets go of the song and reader here, under the locks, before the reader
            // is stopped further down. An engine still bound would go on using a reader that is
            // being taken apart.
            mDecoder->SetSong(nullptr, nullptr, nullptr);
            int32_t cueStart = -1;
            if (song) {
                // The cue records have their own lock, taken inside the deck and reader locks.
                // Only the start is copied out, and -1 stands for no cue.
                CLockGuard records(song->GetMarkerLock());
                if (const CSongMarker* cue = song->GetCueRecord(0)) cueStart = cue->mStart;
            }
            // The first cue wins over the rewind. With both switches on and a cue at 1500 ms the
            // engine jumps to 1500 and startedAtCue later suppresses the lead-in measurement.
            // Without a cue the rewind applies, and in absolute mode neither does.
            if (mStartAtFirstCue && cueStart != -1 && !IsAbsoluteMode(mDecoder)) {
                mDecoder->JumpToMs(cueStart);
                startedAtCue = true;
            } else if (mRewindOnLoad && !IsAbsoluteMode(mDecoder)) {
                mDecoder->RewindToStart();
            }
        }
    }

    mBuffer->SetReader(nullptr);
    // The order matters: with no reader attached nothing fills the blocks while they are cleared,
    // and the buffer knows its new song before the new reader begins to fill it.
    mBuffer->ResetBlocks();
    mBuffer->ApplyWindowLength();
    mBuffer->SetSong(song);
    CBufferReader* reader = song ? song->CreateBufferReader(mBuffer.get(), true) : nullptr;
    mBuffer->SetReader(reader);

    CSongInfo* oldSong = nullptr;
    CSongOverview* oldOverview = nullptr;
    CSongFrameIndex* oldFrameIndex = nullptr;
    {
        CLockGuard deckGuard(mDeckLock);
        CLockGuard readerGuard(mReaderLock);
        // The old pointers leave the deck under the locks but are released after the broadcast, so
        // the receivers can let go of the old song while it still exists.
        oldSong = mSong;
        oldOverview = mOverview;
        oldFrameIndex = mFrameIndex;
        // The deck's own reference, in addition to the one taken at the start of the load.
        if (song) song->AddRef();
        mSong = song;
        mSourceList = list;
        mOverview = overview;
        mFrameIndex = frameIndex;
        mReader = reader;
        if (mDecoder) {
            mDecoder->SetSong(song, song ? mBuffer.get() : nullptr, reader);
            // The engine moves to the song's first audible frame as soon as the reader has found it.
            // A deck that follows another deck's speed re-links to it with the new song's tempo.
            CVelocityManager& velocity = mDecoder->mVelocity;
            // A load ends the double link. DoubleFromSource runs after this method and can tie the
            // engine to a leader again.
            velocity.mDoubleLink = false;
            // A deck that has just jumped to its cue skips the lead-in measurement, which would
            // move it to the first audible frame instead. Without a reader there is nothing to
            // measure, so the relink is requested directly.
            if (mRewindOnLoad && !IsAbsoluteMode(mDecoder) && !startedAtCue) {
                if (reader)
                    reader->StartLeadInMeasurement();
                else
                    velocity.RequestRelink();
            } else if (velocity.FollowsAnother()) {
                velocity.mRelink = true;
            }
        }
    }

    // The receivers (the gain knob among them) let go of the old song here.
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    // A song without analysis is analysed in the background while it plays; an analysed one
    // comes to rest at once without being read.
    StartFiller(song);
    // When the same song is loaded again, its two new references were added before these two are
    // given back, so the song survives. ReleaseOldSong then also finds it still loaded and leaves
    // its overview unwritten.
    if (oldSong) {
        PassOnFiller(oldSong);
        // Both references of the deck on the song: the deck's own and the load's.
        oldSong->Release();
        ReleaseOldSong(oldSong, oldOverview, oldFrameIndex);
    }
}

// The overview belongs to the song, not to the deck, so two fillers on one song would both work on
// the same overview. StartFiller and PassOnFiller ask here first.
bool CDeck::IsInAnyFiller(const CSongInfo* song) const {
    for (int32_t i = 0; mManager && i < mManager->mDeckCount; ++i) {
        const CDeck* deck = mManager->GetDeck(i);
        if (deck && deck->mOverviewFiller && deck->mOverviewFiller->GetSong() == song) return true;
    }
    return false;
}

// Does nothing for a null song, for a deck without a filler, or when another deck's filler already
// has the song.
void CDeck::StartFiller(CSongInfo* song) {
    if (mOverviewFiller && song && !IsInAnyFiller(song)) mOverviewFiller->SetSong(song);
}

// Hands an unfinished overview to another deck that holds the same song. If decks 0 and 1 share a
// song and deck 0's filler works on it, a new load on deck 0 lets deck 1's idle filler take over.
// This deck's filler must have let go beforehand, or IsInAnyFiller finds it and nothing is handed
// on.
void CDeck::PassOnFiller(CSongInfo* song) {
    if (!song || IsInAnyFiller(song)) return;
    for (int32_t i = 0; mManager && i < mManager->mDeckCount; ++i) {
        CDeck* deck = mManager->GetDeck(i);
        if (deck && deck != this && deck->GetSong() == song && deck->mOverviewFiller &&
            !deck->mOverviewFiller->GetSong()) {
            deck->mOverviewFiller->SetSong(song);
            return;
        }
    }
}

// Gives back the load's share of a song: the overview, the frame index and one song reference. The
// song goes last because the overview may still have to be queued with it. The overview and the
// index may be null, the song may not.
void CDeck::ReleaseOldSong(CSongInfo* song, CSongOverview* overview, CSongFrameIndex* index) {
    if (overview) {
        // While another deck holds the song its filler may still be filling the overview: the
        // last deck to let go writes it.
        const bool shared = mManager && mManager->IsSongLoadedOnAnyDeck(song);
        // Unload and a completed load have already taken the old song off the deck, so what counts
        // as shared is another holder or the same song loaded again. An unchanged overview is not
        // written.
        if (!shared && overview->mChanged) {
            NormaliseOverview(*overview);
            if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mOverviewQueue, song);
        }
        overview->Release();
    }
    if (index) index->Release();
    song->Release();
}

void CDeck::Unload() {
    CSongInfo* song = nullptr;
    CSongOverview* overview = nullptr;
    CSongFrameIndex* index = nullptr;
    {
        CLockGuard deckGuard(mDeckLock);
        CLockGuard readerGuard(mReaderLock);
        // An empty deck ends here, which makes a second call harmless.
        if (!mSong) return;
        song = mSong;
        overview = mOverview;
        index = mFrameIndex;
        mSong = nullptr;
        mSourceList = nullptr;
        mReader = nullptr;
        mOverview = nullptr;
        mFrameIndex = nullptr;
        // As in LoadSong, the engine is unbound under the locks, and the reader is stopped below,
        // outside them.
        if (mDecoder) mDecoder->SetSong(nullptr, nullptr, nullptr);
    }
    // The filler and the reader stop before the song goes; the receivers let go of it first.
    if (mOverviewFiller) mOverviewFiller->SetSong(nullptr);
    mBuffer->SetReader(nullptr);
    mBuffer->SetSong(nullptr);
    BroadcastMessage(kChangedSongInfo, 0, reinterpret_cast<intptr_t>(this));
    // Must follow the filler's release above, since a filler that still holds the song prevents
    // the handover.
    PassOnFiller(song);
    // Both references of the deck on the song: the deck's own and the load's.
    song->Release();
    ReleaseOldSong(song, overview, index);
}

// Follows two separate marks. The history entry is posted as soon as the engine runs with a song;
// the played mark also needs both faders open and the engine moving. When both are settled and no
// marking tries remain, the deck deactivates itself.
void CDeck::PlayedCheck() {
    CSongInfo* const song = mSong;
    if (!song) mReviewPending.store(false, std::memory_order_relaxed);
    // The play history records the song once, when the deck first plays it after its load.
    if (song && mDecoder && !mDecoder->IsPaused() && mReviewPending.exchange(false))
        PostBusReference(kAddSongToReviewList, song, mIndex + 1);
    // Read after the exchange above, so a song posted in this very call no longer counts as
    // pending.
    const bool reviewPending = mReviewPending.load(std::memory_order_relaxed);
    if (!song) mReviewMarkTries = 0;
    // Until the faders and the engine agree, each call ends at the return below without
    // deactivating, so the deck keeps checking. Without an engine open faders are enough. In the
    // excluded layout the song gets no played mark and the code goes on to the last two lines.
    if (!mPlayedMark && song && !LayoutModeIs(kDenonHCXMode)) {
        const bool played = mFadersOpen[0] && mFadersOpen[1] && (!mDecoder || mDecoder->mMoving);
        mPlayedMark = played ? 1 : 0;
        if (played) {
            // The former state is kept before it is overwritten.
            song->mPreviousPlayed = song->mPlayed;
            song->mPlayed = true;
            // The history may have no entry for this deck yet, as it is created from a posted
            // message. One try is made now and up to two more on later calls: after a first
            // failure the count is 2, and at 0 the deck gives up.
            mReviewMarkTries = 3;
            MarkReviewSong();
            if (!reviewPending && mReviewMarkTries == 0) Deactivate();
            BroadcastMessage(kUpdateVisiblePlaylists, 0, reinterpret_cast<intptr_t>(this));
        }
        return;
    }
    MarkReviewSong();
    if (!reviewPending && mReviewMarkTries == 0) Deactivate();
}

// A song whose history entry is still pending uses up no try. Success sets the count to 0, which
// ends the tries in the same way as running out of them.
void CDeck::MarkReviewSong() {
    if (mReviewMarkTries <= 0 || mReviewPending.load(std::memory_order_relaxed)) return;
    --mReviewMarkTries;
    if (mManager && mManager->LookUpReviewSong(mIndex)) mReviewMarkTries = 0;
}

// Closes the loop panel and remembers its slot, from which StepLoopSlot can go on later. If the
// panel is already closed, the memory is left alone and just the buffer is told again. The result
// is true in both cases.
bool CDeck::HideAutoLoopPanel() {
    const int32_t selection = mLoopPanelSelection.load(std::memory_order_relaxed);
    if (selection != kLoopPanelClosed) {
        mPreviousLoopPanelSelection = selection;
        mLoopPanelSelection.store(kLoopPanelClosed, std::memory_order_relaxed);
        // The engine must not keep holding a loop whose panel has gone.
        if (mDecoder) mDecoder->SetLoopHold(false);
        // The panel messages are addressed by adding the deck index to the first one, so they have
        // to be consecutive. Deck 2 uses kAutoLoopPanelA + 2, and an index above 3 is held at 3.
        static_assert(kAutoLoopPanelB == kAutoLoopPanelA + 1 && kAutoLoopPanelD == kAutoLoopPanelA + 3);
        PostBusMessage(kAutoLoopPanelA + std::min(mIndex, 3), 1, reinterpret_cast<intptr_t>(this));
    }
    mBuffer->SelectLoopStore(mLoopPanelSelection.load(std::memory_order_relaxed));
    return true;
}

// The caller owns the returned reference and must release it. The deck lock makes reading the
// pointer and adding the reference one step, so a load cannot free the song in between.
CSongInfo* CDeck::AcquireSong() {
    CLockGuard guard(mDeckLock);
    CSongInfo* song = mSong;
    if (song) song->AddRef();
    return song;
}

// The new reference is taken before the old one is dropped, so passing the song that is already
// pending does no harm. Null clears the pending song.
void CDeck::SetPendingSong(CSongInfo* song) {
    if (song) song->AddRef();
    CSongInfo* previous;
    {
        CLockGuard guard(mDeckLock);
        previous = mPendingSong;
        mPendingSong = song;
    }
    // Released outside the lock: the last reference may delete the song.
    if (previous) previous->Release();
}

// As with AcquireSong, the caller must release what it gets; null means that nothing is pending.
CSongInfo* CDeck::AcquirePendingSong() {
    CLockGuard guard(mDeckLock);
    if (mPendingSong) mPendingSong->AddRef();
    return mPendingSong;
}

void CDeck::SetSourceList(const void* list) {
    CLockGuard guard(mDeckLock);
    mSourceList = list;
}

// One message value covers both flags. The check runs at once, so opening the faders on a deck
// that is already moving marks its song without waiting for another playhead message.
void CDeck::SetFadersOpen(bool open) {
    mFadersOpen[0] = mFadersOpen[1] = open ? 1 : 0;
    PlayedCheck();
}

void CDeck::OnOutputValue(UserIO_MessageData* message) {
    if (message && message->userio_event == kFadersOpen) SetFadersOpen(message->GetInt() != 0);
}

// --- Manager -----------------------------------------------------------------------------------------

bool CDeckManager::LookUpReviewSong(int32_t deck) {
    CSongReviewManager* history = gSongReviewManager;
    if (!history) return false;
    bool marked = false;
    history->Lock();
    CSongReviewSession* live = history->GetNewestSession();
    // The newest session is used while it has no end time, and the deck needs an entry with an id
    // in it. The history counts decks from 1, so deck 0 is entry 1, matching the index that
    // PlayedCheck posts.
    if (live && !live->HasEndTime() && live->GetDeckEntryField(deck + 1, kFieldUniqueId)) {
        const uint8_t yes = 1;
        live->SetDeckEntryField(deck + 1, kFieldReviewThreshold, &yes);
        live->SetDeckEntryField(deck + 1, kFieldRecentlyPlayed, &yes);
        marked = true;
    }
    // The update message goes out after the history's lock is given back.
    history->Unlock();
    // The deck's song is marked played by the deck itself; the history's view of it changed.
    if (marked) PostBusMessage(kUpdateSongReviewList);
    return marked;
}

CDeckManager::CDeckManager() = default;

// A count outside 0 to kMaxDecks is brought to the nearer end. The decks and engines are built
// before the subscriptions, so a message that arrives finds them complete.
CDeckManager::CDeckManager(int32_t deckCount) : mDeckCount(std::clamp(deckCount, 0, kMaxDecks)) {
    for (int32_t i = 0; i < mDeckCount; ++i) {
        mDecks[i] = std::make_unique<CDeck>(i, this);
        mDecks[i]->mDecoder = new CDeckTurntableDecoder(i);
        mDecks[i]->mDecoder->mPlayerManager = this;
        // The engine is published once it is set up. The release here pairs with the acquire in
        // GetDecoder, so another thread that gets the pointer also sees the finished engine.
        mDecoders[i].store(mDecks[i]->mDecoder, std::memory_order_release);
    }
    mSyncPool = std::make_unique<CDeckSyncPool>(mDeckCount);
    for (int32_t id : kManagerMessages) SubscribeInternalMessage(id, this);
    SubscribeUserIOInput(kConnectExternalDecks, this, -1, kExternalDecks);
    SubscribeUserIOInput(kDisconnectExternalDecks, this, -1, kExternalDecks);
    // A manager made by the default constructor subscribes to nothing; this flag tells the
    // destructor whether there is anything to undo.
    mSubscribed = true;
    mPlaybackControls = std::make_unique<CUserIOPlaybackControls>(this);
    // The song load control of every deck.
    mSongLoadController = std::make_unique<CUserIOSongLoadController>(this);
    mLibraryControl = std::make_unique<CUserIOLibraryControl>(this);
    // Which decks show and are active, and the performance mode.
    mConnectionControl = std::make_unique<CUserIOConnectionControl>(this);
}

CDeckManager::~CDeckManager() {
    // No transport input may reach a deck that goes.
    mPlaybackControls.reset();
    mSongLoadController.reset();
    mLibraryControl.reset();
    mConnectionControl.reset();
    if (mSubscribed) {
        for (int32_t id : kManagerMessages) UnsubscribeInternalMessage(id, this);
        UnsubscribeUserIOInput(kConnectExternalDecks, this, -1, kExternalDecks);
        UnsubscribeUserIOInput(kDisconnectExternalDecks, this, -1, kExternalDecks);
    }
    for (int32_t i = 0; i < kMaxDecks; ++i) {
        if (!mDecks[i]) continue;
        // Unload still calls the engine to unbind it, so it comes before the engine is withdrawn
        // and deleted.
        mDecks[i]->Unload();
        mDecoders[i].store(nullptr, std::memory_order_release);
        // The deck does not delete its engine. The pointer is saved before the deck goes, and the
        // engine is deleted after it.
        CDeckTurntableDecoder* decoder = mDecks[i]->mDecoder;
        mDecks[i].reset();
        delete decoder;
    }
    // The undo record holds a reference of its own.
    if (mPreviousSong) mPreviousSong->Release();
}

CTurntableDecoder* CDeckManager::GetDecoder(int32_t index) {
    if (index < 0 || index >= mDeckCount || index >= kMaxDecks) return nullptr;
    return mDecoders[index].load(std::memory_order_acquire);
}

int32_t CDeckManager::GetLoopPanelSelection(int32_t i) {
    const CDeck* deck = GetDeck(i);
    return deck ? deck->mLoopPanelSelection.load(std::memory_order_relaxed) : -1;
}

// The exchange returns the former slot, so the result is true if the slot really changed. Unlike
// SelectLoop, this neither tells the buffer nor posts a panel message.
bool CDeckManager::SelectLoopPanelSlot(int32_t i, int32_t slot) {
    CDeck* deck = GetDeck(i);
    return deck && deck->mLoopPanelSelection.exchange(slot, std::memory_order_relaxed) != slot;
}

bool CDeckManager::CloseLoopPanel(int32_t i, int32_t) {
    CDeck* deck = GetDeck(i);
    return deck ? deck->HideAutoLoopPanel() : false;
}

bool CDeckManager::IsDeckLockedWhilePlaying(int32_t deck) {
    CTurntableDecoder* decoder = GetDecoder(deck);
    return mLockPlayingDeck && decoder && decoder->mInternalMode && !decoder->IsPaused() &&
           std::fabs(decoder->GetSpeed()) > 0.5;
}

// Loads a song, or ejects with a null song, and keeps what UndoLastLoad needs. force skips the
// playing-deck lock, the scroll broadcast and the PFL message, as undo and relay want. source
// names the engine to double from; with null, a matching deck is searched for.
void CDeckManager::LoadSong(int32_t i, CSongInfo* song, const void* list, bool force, CTurntableDecoder* source,
                            intptr_t) {
    CDeck* deck = GetDeck(i);
    if (!deck) return;
    if (!force && !LayoutModeIs(kDisconnectedMode) && IsDeckLockedWhilePlaying(i)) return;
    // A song waiting for analysis is turned away even when force is set, and the undo record stays
    // as it was.
    if (song && IsSongQueuedForAnalysis(song)) return;

    CTurntableDecoder* decoder = deck->mDecoder;
    // The undo record, taken before the deck changes.
    if (decoder) {
        mPreviousPosition = decoder->GetPositionSeconds();
        mPreviousLoopActive = decoder->IsLoopActive() ? 1 : 0;
        mPreviousLoopSelection = deck->mLoopPanelSelection.load(std::memory_order_relaxed);
    } else {
        mPreviousPosition = 0.0;
    }
    // The former undo song is held until the deck has loaded. It may be the very song being
    // loaded, and its last reference must not go before that.
    CSongInfo* setAside = mPreviousSong;
    mPreviousSong = deck->GetSong();
    if (mPreviousSong) mPreviousSong->AddRef();
    mLastLoadedDeck = i;
    mUndoList = deck->GetSourceList();

    bool missing = false;
    if (song) {
        song->UpdateMissingFlag();
        missing = song->IsMissing();
        const bool unsupported = song->IsUnsupported();
        if (!force) {
            BroadcastMessage(kScrollMode);
            if (!LayoutModeIs(kNumarkNS7Mode) && !LayoutModeIs(kNS6Mode)) SendDeckValue(kDeckPFL, i, 1, true);
        }
        // An open grid edit on this deck is accepted before the song it belongs to leaves the
        // deck.
        if (gGridEditDeck == i) SendDeckValue(kGridEditAccept, i, 1, false);
        // A missing or unsupported song empties the deck here. A song that turns out unplayable
        // only inside CDeck::LoadSong leaves the deck with what it had.
        deck->LoadSong(missing || unsupported ? nullptr : song, list);
    } else {
        if (gGridEditDeck == i) SendDeckValue(kGridEditAccept, i, 1, false);
        deck->LoadSong(nullptr, list);
    }
    mUndoUsed = 0;
    if (setAside) setAside->Release();
    // Doubling needs the deck to have really taken the song, which fails when it was replaced by
    // null or refused.
    if (song && deck->GetSong() == song) DoubleFromSource(i, song, source);

    // The manager listens to this message itself and links cues to loops in unified mode.
    BroadcastMessage(kChangedSongDeck, i, reinterpret_cast<intptr_t>(this));
    if (song && !song->mRecycleOnDestroy)
        BroadcastMessage(kAddToRecentlyPlayedList, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    if (missing) BroadcastMessage(kMissingSongDeck, i, reinterpret_cast<intptr_t>(this));
    if (song && song->CannotPlay())
        BroadcastMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(decoder));
}

void CDeckManager::EjectAllDecks() {
    // Not forced, so a deck that is locked while playing keeps its song, except in the
    // disconnected layout.
    for (int32_t i = 0; i < mDeckCount; ++i) LoadSong(i, nullptr, nullptr, false, nullptr);
}

void CDeckManager::UnloadSongFromDecks(CSongInfo* song) {
    // Goes straight to the decks, with no lock test and no new undo record.
    if (!song) return;
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (mDecks[i] && mDecks[i]->GetSong() == song) mDecks[i]->Unload();
}

void CDeckManager::UndoLastLoad() {
    const int32_t d = mLastLoadedDeck;
    CDeck* deck = GetDeck(d);
    if (!deck) return;
    // LoadSong overwrites all of these fields with the state of the deck it is about to change, so
    // they are copied first. For the same reason undoing twice swaps back: after A was replaced by
    // B, the first undo brings A and records B.
    const uint8_t used = mUndoUsed;
    const double position = mPreviousPosition;
    const uint8_t loopActive = mPreviousLoopActive;
    const int32_t selection = mPreviousLoopSelection;
    CSongInfo* previous = mPreviousSong;
    // LoadSong drops the undo record's reference during the call, so this one keeps the song alive
    // until it is done.
    if (previous) previous->AddRef();
    LoadSong(d, previous, mUndoList, true, nullptr);
    if (previous) previous->Release();
    mUndoUsed = used;
    if (CTurntableDecoder* decoder = deck->mDecoder; decoder && decoder->mInternalMode) {
        CLockGuard guard(decoder->mLock);
        // The load may have rewound the engine or moved it to a cue, so the old position is
        // restored after it, under the engine's lock.
        decoder->SeekSeconds(position, true, false);
        decoder->mResync = true;
        decoder->mFilterRestart = true;
    }
    BroadcastMessage(d == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, selection);
    BroadcastMessage(d == 0 ? kSetLoopingDeckA : kSetLoopingDeckB, loopActive);
}

bool CDeckManager::IsSongLoadedOnAnyDeck(CSongInfo* song) {
    if (!song) return false;
    for (int32_t i = 0; i < mDeckCount; ++i) {
        if (!mDecks[i]) continue;
        // A song on its way to a deck counts as loaded. The mark is cleared after the deck has
        // taken the song, so asking for the mark first and the song second leaves no gap in
        // between.
        if (mDecks[i]->IsLoading(song)) return true;
        CLockGuard guard(mDecks[i]->GetDeckLock());
        if (mDecks[i]->GetSong() == song) return true;
    }
    return false;
}

double CDeckManager::GetDeckReaderPositionMs(int32_t i) {
    double ms = 0.0;
    GetDeckReaderPositionMs(i, ms);
    return ms;
}

bool CDeckManager::GetDeckReaderPositionMs(int32_t i, double& ms) {
    ms = 0.0;
    CDeck* deck = GetDeck(i);
    if (!deck) return false;
    // LoadSong and Unload clear the reader pointer under this lock before they stop the reader, so
    // a reader found here stays valid until the guard ends.
    CLockGuard guard(deck->GetReaderLock());
    CSongInfo* song = deck->GetSong();
    CBufferReader* reader = deck->GetReader();
    if (!reader || !song) return false;
    // The position counts samples: 88200 at a rate of 44100 gives 2000 ms. A rate of 0 leaves 0
    // ms, and the call still succeeds because a song and a reader are present.
    if (song->mSampleRate != 0.0) ms = reader->GetPlayPosition() / song->mSampleRate * 1000.0;
    return true;
}

void CDeckManager::SetRewindOnLoadAllDecks(bool on) {
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (mDecks[i]) mDecks[i]->mRewindOnLoad = on ? 1 : 0;
}

void CDeckManager::SetPlayFromFirstCueAllDecks(bool on) {
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (mDecks[i]) mDecks[i]->mStartAtFirstCue = on ? 1 : 0;
}

void CVirtualPlayerManager::SetSyncPoolEntry(int32_t i, int64_t a, int64_t b, uint8_t flag) {
    // An index outside the pool, or a manager without a pool, is ignored.
    if (!mSyncPool || i < 0 || i >= mSyncPool->count) return;
    mSyncPool->first[i] = a;
    mSyncPool->second[i] = b;
    mSyncPool->flags[i] = flag;
}

bool CVirtualPlayerManager::GetSyncPoolEntry(int32_t i, int64_t& a, int64_t& b, uint8_t& flag) const {
    // On failure the three outputs keep the values the caller gave them.
    if (!mSyncPool || i < 0 || i >= mSyncPool->count) return false;
    a = mSyncPool->first[i];
    b = mSyncPool->second[i];
    flag = mSyncPool->flags[i];
    return true;
}

// --- Bindings ----------------------------------------------------------------------------------------

void CDeckManager::SetBeatStripElement(int32_t i, CGUIBeatBuffer* e) {
    // A deck that does not exist is passed over here; the getters below answer null or 0 for it.
    if (CDeck* d = GetDeck(i)) d->mBeatStrip = e;
}
void CDeckManager::SetWaveformElement(int32_t i, CGUIBuffer* e) {
    if (CDeck* d = GetDeck(i)) d->mWaveform = e;
}
CGUIBuffer* CDeckManager::GetWaveformElement(int32_t i) { return GetDeck(i) ? GetDeck(i)->mWaveform : nullptr; }
void CDeckManager::SetSpareElement(int32_t i, CGUIElement* e) {
    if (CDeck* d = GetDeck(i)) d->mSpareElement = e;
}
CGUIElement* CDeckManager::GetSpareElement(int32_t i) { return GetDeck(i) ? GetDeck(i)->mSpareElement : nullptr; }
CGUIElement* CDeckManager::GetPadElement(int32_t i) { return GetDeck(i) ? GetDeck(i)->mPadElement : nullptr; }
CGUIElement* CDeckManager::GetBufferViewElement(int32_t i) { return GetDeck(i) ? GetDeck(i)->mBufferView : nullptr; }
CScratchDynBuffer* CDeckManager::GetBuffer(int32_t i) { return GetDeck(i) ? GetDeck(i)->GetBuffer() : nullptr; }
CGUIKnob* CDeckManager::GetGainKnob(int32_t i) { return GetDeck(i) ? GetDeck(i)->mGainKnob : nullptr; }
CGUIBeatBuffer* CDeckManager::GetBeatStripElement(int32_t i) { return GetDeck(i) ? GetDeck(i)->mBeatStrip : nullptr; }
COverviewFiller* CDeckManager::GetOverviewFiller(int32_t i) { return GetDeck(i) ? GetDeck(i)->mOverviewFiller : nullptr; }
CGUIElement* CDeckManager::GetTempoDisplay(int32_t i) { return GetDeck(i) ? GetDeck(i)->mTempoDisplay : nullptr; }
// No reference comes with the pointer. A caller that keeps the song across a possible load must
// use the deck's AcquireSong.
CSongInfo* CDeckManager::GetSong(int32_t i) { return GetDeck(i) ? GetDeck(i)->GetSong() : nullptr; }
CBufferReader* CDeckManager::GetBufferReader(int32_t i) { return GetDeck(i) ? GetDeck(i)->GetReader() : nullptr; }
CSongOverview* CDeckManager::GetOverview(int32_t i) {
    CSongInfo* song = GetSong(i);
    return song ? song->GetOverviewObject() : nullptr;
}
CAutoLoopManager* CDeckManager::GetAutoLoopManager(int32_t i) {
    return GetDeck(i) ? GetDeck(i)->mAutoLoopManager.get() : nullptr;
}
intptr_t CDeckManager::GetSpareValue(int32_t i) { return GetDeck(i) ? GetDeck(i)->mSpareValue : 0; }

// --- Services ----------------------------------------------------------------------------------------

bool CDeckManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kChangedSongDeck:
        if (mUnifiedCuesAndLoops) LinkCuesToLoops(static_cast<int32_t>(p));
        return false;
    case kRemoveLibraryContainer:
        // The undo list is a bare address like a deck's source list, so a removed list must be
        // forgotten here as well.
        if (p && reinterpret_cast<const void*>(p) == mUndoList) mUndoList = nullptr;
        return true;
    // The switches come as their value (0 off, 1 on): the layout manager, the controller models'
    // layouts and the relay button send them so.
    case kSetIsControllerPitchRelative:
        mControllerPitchRelative = p != 0 ? 1 : 0;
        return false;
    case kUnifiedCuesAndLoopsMode:
        mUnifiedCuesAndLoops = p != 0 ? 1 : 0;
        return false;
    case kRelayMode:
        if (p != 0) {
            // These go out before the flag is set, because SetDeckEngaged ignores calls while
            // relay mode is on.
            for (int32_t message : {kAutoButtonA, kAutoButtonB, kLoopA, kLoopB})
                BroadcastMessage(message, 0, reinterpret_cast<intptr_t>(this));
            mRelayMode = 1;
        } else {
            mRelayMode = 0;
        }
        SetRelayWarning();
        return false;
    case kRelayCrossfadeLength:
        if (p) {
            // Each press steps the length through 0, 5, 10 and back to 0. The engines get the new
            // value straight away.
            mRelayCrossfadeLength = mRelayCrossfadeLength >= 10 ? 0 : mRelayCrossfadeLength + 5;
            SetRelayWarning();
        }
        return false;
    case kSongApproachingFinish:
        // The engine posts its deck's index: the audio thread names no engine.
        if (mRelayMode && q == CTurntableDecoder::kDeckPlayer) RelayFrom(static_cast<int32_t>(p));
        return false;
    default:
        return false;
    }
}

void CDeckManager::SetRelayWarning() {
    // The value -1 means that relay is off, which keeps it apart from a crossfade length of 0
    // while relay is on.
    const double seconds = mRelayMode ? mRelayCrossfadeLength : -1.0;
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (CTurntableDecoder* decoder = GetDecoder(i))
            decoder->mFinishWarningSeconds.store(seconds, std::memory_order_relaxed);
}

void CDeckManager::RelayFrom(int32_t d) {
    CDeck* deck = GetDeck(d);
    CTurntableDecoder* finishing = GetDecoder(d);
    if (!deck || !finishing) return;
    // Deck 0 hands over to deck 1, and any other deck hands over to deck 0.
    const int32_t o = d == 0 ? 1 : 0;
    CDeck* other = GetDeck(o);
    if (!other || !mSongListNavigator) return;
    const void* list = deck->GetSourceList();
    // A deck loaded without a list continues in the list that is selected now.
    if (!list) list = mSongListNavigator->GetSelectedList();
    // Songs that do not load (missing, unsupported) are passed over.
    bool loaded = false;
    for (CSongInfo* next = mSongListNavigator->GetNextSong(list, deck->GetSong()); next && !loaded;
         next = mSongListNavigator->GetNextSong(list, next)) {
        // Forced, so the lock on a playing deck cannot stop the relay.
        LoadSong(o, next, list, true, nullptr);
        loaded = other->GetSong() != nullptr;
    }
    if (!loaded) return;
    BroadcastMessage(o == 0 ? kAutoFadeA : kAutoFadeB, reinterpret_cast<intptr_t>(&mRelayCrossfadeLength),
                     reinterpret_cast<intptr_t>(this));
    CTurntableDecoder* taking = GetDecoder(o);
    // The next deck is started if it stands still while the finishing one still runs. If both have
    // stopped, relay starts nothing.
    if (taking && taking->IsStopped() && !finishing->IsStopped()) {
        SendDeckValue(kPlayPause, o, 1, false);
        taking->MarkRingResyncB(false);
    }
}

// links[k] names the loop record that cue k follows. If the loop of cue 1 moves from 12000 to
// 12500 ms, the cue's start becomes 12500 too, while its end stays. The result tells whether a
// start changed; saving and broadcasting are left to the caller.
bool CDeckManager::FollowLoopsWithCues(CSongInfo* song) {
    if (!mUnifiedCuesAndLoops || !song) return false;
    bool moved = false;
    {
        CLockGuard records(song->GetMarkerLock());
        const CSongInfo::CueLoopLinks& links = song->GetCueLoopLinks();
        for (int32_t k = 0; k < 3; ++k) {
            CSongMarker* cue = song->GetCueRecord(k);
            const CSongMarker* loop = song->GetLoopRecord(links[k]);
            if (!cue || !loop || cue->mStart == loop->mStart) continue;
            cue->mStart = loop->mStart;
            moved = true;
        }
    }
    return moved;
}

// The marker lock is held inside LinkCuesToSavedLoops, so it is free again when the broadcast goes
// out.
void CDeckManager::LinkCuesToLoops(int32_t d) {
    CDeck* deck = GetDeck(d);
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return;
    if (LinkCuesToSavedLoops(*song, true, nullptr))
        BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    song->Release();
}

// Works in two passes under the marker lock: the first finds the loop each existing cue belongs
// to, the second fills free cues from loops that no cue has taken. relink turns on the first pass.
// colours may be null, and otherwise needs one entry for each of the three cues.
bool CDeckManager::LinkCuesToSavedLoops(CSongInfo& song, bool relink, const int32_t* colours) {
    constexpr int32_t kLinkedLoops = 9;
    bool changed = false;
    CLockGuard records(song.GetMarkerLock());
    CSongInfo::CueLoopLinks& links = song.GetCueLoopLinks();
    bool taken[kLinkedLoops] = {};
    // A cue follows the loop that starts within 2 ms of it and ends where it ends (or it has no end).
    for (int32_t j = 0; relink && j < 3; ++j) {
        const CSongMarker* cue = song.GetCueRecord(j);
        if (!cue) continue;
        // The old link is dropped before the search, so a cue that matches no loop any more ends
        // up without one.
        links[j] = -1;
        if (cue->mStart == -1 || cue->mKind == CSongMarker::kUnset) continue;
        for (int32_t k = 0; k < kLinkedLoops; ++k) {
            const CSongMarker* loop = song.GetLoopRecord(k);
            // The limit is exclusive: for a cue at 10000 ms a loop at 10001 matches and one at
            // 10002 does not. A loop that another cue has taken is out, so two cues do not share
            // one.
            if (taken[k] || loop->mStart == -1 || std::abs(loop->mStart - cue->mStart) >= 2) continue;
            if (loop->mEnd != cue->mEnd && cue->mEnd != -1) continue;
            taken[k] = true;
            links[j] = k;
        }
    }
    // An empty cue takes the first free loop record's start.
    for (int32_t h = 0; h < 3; ++h) {
        CSongMarker* cue = song.GetCueRecord(h);
        if (!cue) continue;
        // A cue is filled when its start, end and link are all -1, or when its kind is still
        // unset.
        const bool empty = cue->mStart == -1 && cue->mEnd == -1 && links[h] == -1;
        if (!empty && cue->mKind != CSongMarker::kUnset) continue;
        int32_t k = 0;
        while (k < kLinkedLoops && taken[k]) ++k;
        if (k == kLinkedLoops) continue;
        const CSongMarker* loop = song.GetLoopRecord(k);
        if (loop->mStart != -1 && loop->mEnd != -1) {
            const int32_t start = loop->mStart;
            // Reset clears what is left of the old cue. Only the loop's start is carried over, so
            // the new cue does not receive the loop's end.
            cue->Reset();
            cue->mStart = start;
            cue->mKind = CSongMarker::kCue;
            if (colours) cue->mColour = colours[h];
            // Marking the loop as taken sends the next free cue on to a later record.
            taken[k] = true;
            links[h] = k;
        }
        changed = true;
    }
    return changed;
}

bool CDeckManager::IsDeckEngaged(int32_t d) {
    CDeck* deck = GetDeck(d);
    // In absolute mode the deck is not engaged, even with its switch on.
    return deck && deck->mContinuousPlay && gScratch && !IsAbsoluteMode(deck->mDecoder);
}

void CDeckManager::SetDeckEngaged(int32_t d, bool on) {
    if (mRelayMode) return;
    if (CDeck* deck = GetDeck(d)) deck->mContinuousPlay = on ? 1 : 0;
}

// Side 0 owns decks 0 and 2, side 1 owns decks 1 and 3, and a set flag picks the lower one. Any
// other value comes back unchanged. GetInactiveDeckOfSide gives the partner: with flag 1 set, deck
// 1 is active and deck 3 inactive.
int32_t CDeckManager::GetActiveDeckOfSide(int32_t side) const {
    if (side == 0) return mSideFlags[0].load(std::memory_order_relaxed) ? 0 : 2;
    if (side == 1) return mSideFlags[1].load(std::memory_order_relaxed) ? 1 : 3;
    return side;
}

int32_t CDeckManager::GetInactiveDeckOfSide(int32_t side) const {
    if (side == 0) return mSideFlags[0].load(std::memory_order_relaxed) ? 2 : 0;
    if (side == 1) return mSideFlags[1].load(std::memory_order_relaxed) ? 3 : 1;
    return side;
}

bool CDeckManager::SelectNextLoopSlot(int32_t d, bool tenSlots) { return StepLoopSlot(d, tenSlots, 1); }
bool CDeckManager::SelectPreviousLoopSlot(int32_t d, bool tenSlots) { return StepLoopSlot(d, tenSlots, -1); }

// Looks in the given direction for the next slot with a saved loop, going round at the ends, and
// opens the panel on it. Without any saved loop the panel ends up closed.
bool CDeckManager::StepLoopSlot(int32_t d, bool tenSlots, int32_t direction) {
    CDeck* deck = GetDeck(d);
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return false;
    const int32_t slots = tenSlots ? 10 : 9;
    // A closed panel steps from the slot it showed before it closed.
    int32_t from = deck->mLoopPanelSelection.load(std::memory_order_relaxed);
    if (from == CDeck::kLoopPanelClosed && !tenSlots) from = deck->mPreviousLoopPanelSelection;
    // Without a valid slot the search starts just outside the range, so going forward tries slot 0
    // first and going back tries the last one.
    if (from < 0 || from >= slots) from = direction > 0 ? -1 : slots;
    int32_t target = -1;
    {
        CLockGuard records(song->GetMarkerLock());
        for (int32_t step = 1; step <= slots && target < 0; ++step) {
            // The second modulo corrects negative remainders: from slot 0 backwards with 9 slots,
            // -1 % 9 is -1, which becomes 8. The slot the search began at is tried last.
            const int32_t slot = ((from + direction * step) % slots + slots) % slots;
            if (const CSongMarker* loop = song->GetLoopRecord(slot); loop && loop->mStart != -1) target = slot;
        }
    }
    song->Release();
    // Closing first stores the current slot as the previous one and ends the loop hold. The target
    // is set afterwards, as closing would otherwise wipe it out.
    const bool result = deck->HideAutoLoopPanel();
    if (target >= 0) {
        deck->mLoopPanelSelection.store(target, std::memory_order_relaxed);
        deck->GetBuffer()->SelectLoopStore(target);
        PostBusMessage(kUpdateLoopPanel, d, reinterpret_cast<intptr_t>(this));
    }
    return result;
}

bool CDeckManager::SelectLoop(int32_t d, int32_t slot) {
    CDeck* deck = GetDeck(d);
    if (!deck) return false;
    const int32_t current = deck->mLoopPanelSelection.load(std::memory_order_relaxed);
    // Selecting the slot that is already shown changes nothing and posts nothing.
    if (current == slot) return false;
    deck->mPreviousLoopPanelSelection = current;
    deck->mLoopPanelSelection.store(slot, std::memory_order_relaxed);
    if (deck->mDecoder) deck->mDecoder->SetLoopHold(false);
    deck->GetBuffer()->SelectLoopStore(slot);
    PostBusMessage(kAutoLoopPanelA + std::min(d, 3), 1, reinterpret_cast<intptr_t>(this));
    return true;
}

void CDeckManager::SetDecksOutputGain(float gain) {
    // Written as a negation so that NaN, for which the comparison fails, also becomes 0 and not
    // just negative gains.
    if (!(gain >= 0.0f)) gain = 0.0f;
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (CTurntableDecoder* decoder = GetDecoder(i)) decoder->mDeckGain.store(gain, std::memory_order_relaxed);
}

void CDeckManager::MarkDecksLoopWrapPending() {
    for (int32_t i = 0; i < mDeckCount; ++i) {
        CTurntableDecoder* decoder = GetDecoder(i);
        if (!decoder || decoder->IsPaused()) continue;
        const double speed = decoder->GetSpeed();
        // The previous position is in seconds and the loop points are in milliseconds. With a loop
        // out at 12000, a position of 12.5 becomes 12500 and marks a deck running forward. Running
        // backward is tested against the loop in, and at speed 0 nothing is marked.
        const double previousMs = decoder->mPreviousPosition.load(std::memory_order_relaxed) * 1000.0;
        if ((speed > 0.0 && previousMs > decoder->GetLoopOutMs()) || (speed < 0.0 && previousMs < decoder->GetLoopInMs()))
            decoder->mWrapPending.store(true, std::memory_order_relaxed);
    }
}

// --- Instant doubles ---------------------------------------------------------------------------------

bool CDeckManager::CopyDeck(int32_t source, int32_t target) {
    CDeck* from = GetDeck(source);
    if (!from) return false;
    CSongInfo* song = nullptr;
    const void* list = nullptr;
    {
        // Song and list are read under one lock so that they belong to the same load, and the
        // reference keeps the song until the copy is done.
        CLockGuard guard(from->GetDeckLock());
        song = from->GetSong();
        list = from->GetSourceList();
        if (song) song->AddRef();
    }
    if (!song) return false;
    const uint8_t option = mInstantDouble;
    // DoubleFromSource does nothing when this option is off, so it is switched on for this one
    // load and put back afterwards.
    mInstantDouble = 1;
    LoadSong(target, song, list, false, from->mDecoder);
    mInstantDouble = option;
    CDeck* to = GetDeck(target);
    const bool loaded = to && to->GetSong() == song;
    song->Release();
    return loaded;
}

CTurntableDecoder* CDeckManager::FindDoubleSource(int32_t i, CSongInfo* song, CTurntableDecoder* source) {
    // A named source is used only if its engine has this very song and a valid deck number; there
    // is no search for a replacement.
    if (source) return source->mSong.load(std::memory_order_acquire) == song && source->mDeckId >= 0 ? source : nullptr;
    // The search begins on the other side if deck i is the active one of side 0, and on side 0
    // otherwise. With four decks and both flags set, deck 0 tries 1, 3 and 2. With two decks just
    // the first candidate is tried.
    const int32_t s = GetActiveDeckOfSide(0) == i ? 1 : 0;
    const int32_t inactiveOther = GetInactiveDeckOfSide(1 - s);
    const int32_t candidates[] = {GetActiveDeckOfSide(s), GetInactiveDeckOfSide(s),
                                  inactiveOther == i ? GetActiveDeckOfSide(1 - s) : inactiveOther};
    for (int32_t n = 0; n < std::min(mDeckCount - 1, 3); ++n) {
        const int32_t c = candidates[n];
        if (c == i) continue;
        CTurntableDecoder* decoder = GetDecoder(c);
        if (decoder && decoder->mSong.load(std::memory_order_acquire) == song) return decoder;
    }
    return nullptr;
}

// Makes deck i carry on like the source engine: key lock, loop, tempo leader, sync mode, direction
// and speed. It gives up without changes when the option is off, when the target is in absolute
// mode, or when no other engine has the song.
void CDeckManager::DoubleFromSource(int32_t i, CSongInfo* song, CTurntableDecoder* source) {
    CDeck* deck = GetDeck(i);
    CTurntableDecoder* T = GetDecoder(i);
    if (!mInstantDouble || !deck || !T || IsAbsoluteMode(T)) return;
    if (source && source->mPlayerKind != CTurntableDecoder::kDeckPlayer) return;
    CTurntableDecoder* S = FindDoubleSource(i, song, source);
    if (!S || S == T) return;

    T->SetLockOverride(true);
    T->SetKeyLock(S->mKeyLock.load(std::memory_order_relaxed));
    T->SetLoopActive(S->IsLoopActive(), false);
    deck->HideAutoLoopPanel();
    if (deck->mAutoLoopManager) deck->mAutoLoopManager->mLength = S->IsLoopActive() ? S->mCurrentBeats.load() : 0.0;
    T->CarryAutoLoop(*S);
    PostBusMessage(kUpdateLoopPanel, i, reinterpret_cast<intptr_t>(this));
    // If the source itself follows another engine, the target is tied to that same leader, so no
    // chain of followers arises.
    CVelocityManager& leader = S->mVelocity.FollowsAnother() ? *S->mVelocity.GetLeader() : S->mVelocity;
    T->mVelocity.FollowLeader(true, &leader);
    // Remembered before the play message goes out, because the choice of sync mode below depends
    // on whether the target stood still beforehand.
    const bool targetStopped = T->IsStopped();
    if (!S->IsStopped() && targetStopped) {
        SendDeckValue(kPlayWithoutBraking, i, 1, false);
        T->MarkRingResyncB(false);
    }
    int32_t mode = S->GetSyncMode();
    // A target that is already running cannot take over a mode meant for a stopped deck, so it
    // gets the running counterpart.
    if (!targetStopped) {
        if (mode == CSyncableObject::kBeatSyncStopped) mode = CSyncableObject::kBeatSync;
        if (mode == CSyncableObject::kTempoSyncStopped) mode = CSyncableObject::kTempoSync;
    }
    T->SetSyncMode(mode, true);
    T->SetRepickMultiple(S->GetRepickMultiple());
    if (S->IsLocked()) T->mTempoMultiple.store(S->mTempoMultiple.load(std::memory_order_relaxed), std::memory_order_relaxed);
    T->mVelocity.SetReverse(S->mVelocity.mReverse.load(std::memory_order_relaxed));
    T->SetPitch(S->GetSpeed());
    T->SetLockOverride(true);
    // The master tempo is read under the participants' locks; the broadcast comes after them, as no
    // broadcast runs under a deck lock.
    if (gSyncManager && S->IsLocked()) {
        double tempo = 0.0;
        {
            CLockGuard list(gSyncManager->GetActiveList());
            gSyncManager->LockAllSyncables();
            tempo = gSyncManager->GetMasterTempo();
            gSyncManager->UnlockAllSyncables();
        }
        // The tempo goes out as the address of a local variable, so receivers must read it during
        // the broadcast and not keep the address.
        BroadcastMessage(kUpdateRelativeSyncPitchSliderRanges, reinterpret_cast<intptr_t>(&tempo),
                         reinterpret_cast<intptr_t>(gSyncManager));
    } else {
        BroadcastMessage(kUpdateRelativePitchSliderRanges, 0, reinterpret_cast<intptr_t>(this));
    }
    PublishPendingCopy(S->mDeckId, i);
}

// --- The external deck -------------------------------------------------------------------------------

bool CDeckManager::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    CLockGuard guard(mExternalDeckLock);
    // A second connect while a control exists and a disconnect without one change nothing, but
    // both still reach the clean-up of retired controls.
    if (id == kConnectExternalDecks && !mExternalDeckOwner) {
        mExternalDeckOwner = std::make_shared<CUserIODJExternalDeckControl>(message ? message->deck_id : 0, this);
        mExternalDeck.store(mExternalDeckOwner.get(), std::memory_order_seq_cst);
    } else if (id == kDisconnectExternalDecks && mExternalDeckOwner) {
        // The pointer is withdrawn first, so audio blocks that begin now find no control. The
        // control is then retired and kept in the list, as a block that is already running may
        // still use it. Moving the owner out leaves it null for the next connect.
        mExternalDeck.store(nullptr, std::memory_order_seq_cst);
        mExternalDeckOwner->Retire();
        mRetiredExternalDecks.push_back(std::move(mExternalDeckOwner));
    }
    ReleaseRetiredExternalDecks();
    return false;
}

void CDeckManager::ReleaseRetiredExternalDecks() {
    // A block that begins after the swap finds the new pointer; one that began before it has left
    // once the count is 0. Until then the retired controls wait for the next connect or disconnect.
    if (mExternalDeckBlocks.load(std::memory_order_seq_cst) == 0) mRetiredExternalDecks.clear();
}

// The shared pointer keeps the control alive for the caller even if the deck is disconnected
// meanwhile.
std::shared_ptr<CUserIODJExternalDeckControl> CDeckManager::GetExternalDeckControlShared() {
    CLockGuard guard(mExternalDeckLock);
    return mExternalDeckOwner;
}

void CDeckManager::AdvanceExternalDeck(int32_t frames, double sampleRate) {
    // The guard counts this audio block for as long as the control is in use.
    CExternalDeckBlock block(*this);
    if (CUserIODJExternalDeckControl* control = block.get()) control->OnAudioBlock(frames, sampleRate);
}

CExternalDeckBlock::CExternalDeckBlock(CDeckManager& manager) : mManager(manager) {
    // The count has to rise before the pointer is read. In the reverse order a disconnect could
    // see 0 and delete the control between the two steps. As it stands, a disconnect during the
    // block sees at least 1 and leaves the control in the retired list.
    mManager.mExternalDeckBlocks.fetch_add(1, std::memory_order_seq_cst);
    mControl = mManager.mExternalDeck.load(std::memory_order_seq_cst);
}

// The release order makes the block's use of the control complete before another thread can see
// the lowered count.
CExternalDeckBlock::~CExternalDeckBlock() { mManager.mExternalDeckBlocks.fetch_sub(1, std::memory_order_release); }
