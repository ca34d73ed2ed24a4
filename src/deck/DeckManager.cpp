#include "deck/DeckManager.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "core/Folders.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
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

// Absolute platter mode: neither the software transport nor the relative mode.
bool IsAbsoluteMode(const CTurntableDecoder* decoder) { return decoder && !decoder->mInternalMode; }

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
    UpdateBlockGeometry(mGeometry);
    mBuffer = std::make_unique<CScratchDynBuffer>(mGeometry);
    for (int32_t id : kDeckMessages) SubscribeInternalMessage(id, this);
}

CDeck::~CDeck() {
    for (int32_t id : kDeckMessages) UnsubscribeInternalMessage(id, this);
    Deactivate();
    Unload();
    mBuffer.reset();
}

float CDeck::GetUrgency(uint32_t) { return mPlayedMark ? -10.0f : 1.0f; }

bool CDeck::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kDynBufferInitialized: {
        CSongInfo* song = reinterpret_cast<CSongInfo*>(p);
        if (!song || song != mSong || reinterpret_cast<CScratchDynBuffer*>(q) != mBuffer.get()) return false;
        song->GetBeatGridHolder().BuildFromRawData(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
        return false;
    }
    case kRemoveLibraryContainer:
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
        CSongInfo* song = nullptr;
        {
            CLockGuard guard(mDeckLock);
            song = mSong;
            if (song) song->AddRef();
        }
        if (!song) return false;
        song->QueueTagWrite();
        BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song));
        song->Release();
        return true;
    }
    default:
        return false;
    }
}

void CDeck::LoadSong(CSongInfo* song, const void* list) {
    SendDeckValue(kSyncOff, mIndex, 1, false);
    CSongOverview* overview = nullptr;
    CSongFrameIndex* frameIndex = nullptr;
    if (song) {
        song->AddRef();
        overview = song->GetOverview();
        frameIndex = song->GetFrameIndex();
        song->UpdateMissingFlag();
        if (song->IsMissing()) {
            ReleaseOldSong(song, overview, frameIndex);
            return;
        }
        if (IsSongIdle(song)) {
            song->ReadInfo();
            song->GetBeatGridHolder().CreatePages(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
        }
        if (song->IsUnsupported()) {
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
    Activate();
    // The filler lets go of the old song before the deck does.
    if (mOverviewFiller) mOverviewFiller->SetSong(nullptr);
    bool startedAtCue = false;
    {
        CLockGuard deckGuard(mDeckLock);
        CLockGuard readerGuard(mReaderLock);
        mReader = nullptr;
        if (mDecoder) {
            mDecoder->SetSong(nullptr, nullptr, nullptr);
            int32_t cueStart = -1;
            if (song) {
                CLockGuard records(song->GetMarkerLock());
                if (const CSongMarker* cue = song->GetCueRecord(0)) cueStart = cue->mStart;
            }
            if (mStartAtFirstCue && cueStart != -1 && !IsAbsoluteMode(mDecoder)) {
                mDecoder->JumpToMs(cueStart);
                startedAtCue = true;
            } else if (mRewindOnLoad && !IsAbsoluteMode(mDecoder)) {
                mDecoder->RewindToStart();
            }
        }
    }

    mBuffer->SetReader(nullptr);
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
        oldSong = mSong;
        oldOverview = mOverview;
        oldFrameIndex = mFrameIndex;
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
            velocity.mDoubleLink = false;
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
    if (oldSong) {
        PassOnFiller(oldSong);
        // Both references of the deck on the song: the deck's own and the load's.
        oldSong->Release();
        ReleaseOldSong(oldSong, oldOverview, oldFrameIndex);
    }
}

bool CDeck::IsInAnyFiller(const CSongInfo* song) const {
    for (int32_t i = 0; mManager && i < mManager->mDeckCount; ++i) {
        const CDeck* deck = mManager->GetDeck(i);
        if (deck && deck->mOverviewFiller && deck->mOverviewFiller->GetSong() == song) return true;
    }
    return false;
}

void CDeck::StartFiller(CSongInfo* song) {
    if (mOverviewFiller && song && !IsInAnyFiller(song)) mOverviewFiller->SetSong(song);
}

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

void CDeck::ReleaseOldSong(CSongInfo* song, CSongOverview* overview, CSongFrameIndex* index) {
    if (overview) {
        // While another deck holds the song its filler may still be filling the overview: the
        // last deck to let go writes it.
        const bool shared = mManager && mManager->IsSongLoadedOnAnyDeck(song);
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
        if (!mSong) return;
        song = mSong;
        overview = mOverview;
        index = mFrameIndex;
        mSong = nullptr;
        mSourceList = nullptr;
        mReader = nullptr;
        mOverview = nullptr;
        mFrameIndex = nullptr;
        if (mDecoder) mDecoder->SetSong(nullptr, nullptr, nullptr);
    }
    // The filler and the reader stop before the song goes; the receivers let go of it first.
    if (mOverviewFiller) mOverviewFiller->SetSong(nullptr);
    mBuffer->SetReader(nullptr);
    mBuffer->SetSong(nullptr);
    BroadcastMessage(kChangedSongInfo, 0, reinterpret_cast<intptr_t>(this));
    PassOnFiller(song);
    // Both references of the deck on the song: the deck's own and the load's.
    song->Release();
    ReleaseOldSong(song, overview, index);
}

void CDeck::PlayedCheck() {
    CSongInfo* const song = mSong;
    if (!mPlayedMark && song && !LayoutModeIs(kDenonHCXMode)) {
        const bool played = mFadersOpen[0] && mFadersOpen[1] && (!mDecoder || mDecoder->mMoving);
        mPlayedMark = played ? 1 : 0;
        if (played) {
            song->mPreviousPlayed = song->mPlayed;
            song->mPlayed = true;
            Deactivate();
            BroadcastMessage(kUpdateVisiblePlaylists, 0, reinterpret_cast<intptr_t>(this));
        }
        return;
    }
    Deactivate();
}

bool CDeck::HideAutoLoopPanel() {
    const int32_t selection = mLoopPanelSelection.load(std::memory_order_relaxed);
    if (selection != kLoopPanelClosed) {
        mPreviousLoopPanelSelection = selection;
        mLoopPanelSelection.store(kLoopPanelClosed, std::memory_order_relaxed);
        if (mDecoder) mDecoder->SetLoopHold(false);
        static_assert(kAutoLoopPanelB == kAutoLoopPanelA + 1 && kAutoLoopPanelD == kAutoLoopPanelA + 3);
        PostBusMessage(kAutoLoopPanelA + std::min(mIndex, 3), 1, reinterpret_cast<intptr_t>(this));
    }
    mBuffer->SelectLoopStore(mLoopPanelSelection.load(std::memory_order_relaxed));
    return true;
}

void CDeck::SetFadersOpen(bool open) {
    mFadersOpen[0] = mFadersOpen[1] = open ? 1 : 0;
    PlayedCheck();
}

// --- Manager -----------------------------------------------------------------------------------------

CDeckManager::CDeckManager(int32_t deckCount) : mDeckCount(std::clamp(deckCount, 0, kMaxDecks)) {
    for (int32_t i = 0; i < mDeckCount; ++i) {
        mDecks[i] = std::make_unique<CDeck>(i, this);
        mDecks[i]->mDecoder = new CDeckTurntableDecoder(i);
        mDecks[i]->mDecoder->mPlayerManager = this;
        mDecoders[i].store(mDecks[i]->mDecoder, std::memory_order_release);
    }
    mSyncPool = std::make_unique<CDeckSyncPool>(mDeckCount);
}

CDeckManager::~CDeckManager() {
    for (int32_t i = 0; i < kMaxDecks; ++i) {
        if (!mDecks[i]) continue;
        mDecks[i]->Unload();
        mDecoders[i].store(nullptr, std::memory_order_release);
        CDeckTurntableDecoder* decoder = mDecks[i]->mDecoder;
        mDecks[i].reset();
        delete decoder;
    }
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

void CDeckManager::LoadSong(int32_t i, CSongInfo* song, const void* list, bool force, CTurntableDecoder* source,
                            intptr_t) {
    CDeck* deck = GetDeck(i);
    if (!deck) return;
    if (!force && !LayoutModeIs(kDisconnectedMode) && IsDeckLockedWhilePlaying(i)) return;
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
        if (gGridEditDeck == i) SendDeckValue(kGridEditAccept, i, 1, false);
        deck->LoadSong(missing || unsupported ? nullptr : song, list);
    } else {
        if (gGridEditDeck == i) SendDeckValue(kGridEditAccept, i, 1, false);
        deck->LoadSong(nullptr, list);
    }
    mUndoUsed = 0;
    if (setAside) setAside->Release();
    (void)source;

    BroadcastMessage(kChangedSongDeck, i, reinterpret_cast<intptr_t>(this));
    if (song && !song->mRecycleOnDestroy)
        BroadcastMessage(kAddToRecentlyPlayedList, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    if (missing) BroadcastMessage(kMissingSongDeck, i, reinterpret_cast<intptr_t>(this));
    if (song && song->IsUnsupported())
        BroadcastMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(decoder));
}

void CDeckManager::EjectAllDecks() {
    for (int32_t i = 0; i < mDeckCount; ++i) LoadSong(i, nullptr, nullptr, false, nullptr);
}

void CDeckManager::UnloadSongFromDecks(CSongInfo* song) {
    if (!song) return;
    for (int32_t i = 0; i < mDeckCount; ++i)
        if (mDecks[i] && mDecks[i]->GetSong() == song) mDecks[i]->Unload();
}

void CDeckManager::UndoLastLoad() {
    const int32_t d = mLastLoadedDeck;
    CDeck* deck = GetDeck(d);
    if (!deck) return;
    const uint8_t used = mUndoUsed;
    const double position = mPreviousPosition;
    const uint8_t loopActive = mPreviousLoopActive;
    const int32_t selection = mPreviousLoopSelection;
    CSongInfo* previous = mPreviousSong;
    if (previous) previous->AddRef();
    LoadSong(d, previous, mUndoList, true, nullptr);
    if (previous) previous->Release();
    mUndoUsed = used;
    if (CTurntableDecoder* decoder = deck->mDecoder; decoder && decoder->mInternalMode) {
        CLockGuard guard(decoder->mLock);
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
        CLockGuard guard(mDecks[i]->GetDeckLock());
        if (mDecks[i]->GetSong() == song) return true;
    }
    return false;
}

double CDeckManager::GetDeckReaderPositionMs(int32_t i) {
    CDeck* deck = GetDeck(i);
    if (!deck) return 0.0;
    CLockGuard guard(deck->GetReaderLock());
    CSongInfo* song = deck->GetSong();
    CBufferReader* reader = deck->GetReader();
    if (!reader || !song || song->mSampleRate == 0.0) return 0.0;
    return reader->GetPlayPosition() / song->mSampleRate * 1000.0;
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
    if (!mSyncPool || i < 0 || i >= mSyncPool->count) return;
    mSyncPool->first[i] = a;
    mSyncPool->second[i] = b;
    mSyncPool->flags[i] = flag;
}

bool CVirtualPlayerManager::GetSyncPoolEntry(int32_t i, int64_t& a, int64_t& b, uint8_t& flag) const {
    if (!mSyncPool || i < 0 || i >= mSyncPool->count) return false;
    a = mSyncPool->first[i];
    b = mSyncPool->second[i];
    flag = mSyncPool->flags[i];
    return true;
}

// --- Bindings ----------------------------------------------------------------------------------------

void CDeckManager::SetBeatStripElement(int32_t i, CGUIBeatBuffer* e) {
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
CSongInfo* CDeckManager::GetSong(int32_t i) { return GetDeck(i) ? GetDeck(i)->GetSong() : nullptr; }
CBufferReader* CDeckManager::GetBufferReader(int32_t i) { return GetDeck(i) ? GetDeck(i)->GetReader() : nullptr; }
CSongOverview* CDeckManager::GetOverview(int32_t i) {
    CSongInfo* song = GetSong(i);
    return song ? song->GetOverviewObject() : nullptr;
}
CAutoLoopManager* CDeckManager::GetAutoLoopManager(int32_t i) {
    return GetDeck(i) ? GetDeck(i)->mAutoLoopManager : nullptr;
}
intptr_t CDeckManager::GetSpareValue(int32_t i) { return GetDeck(i) ? GetDeck(i)->mSpareValue : 0; }
