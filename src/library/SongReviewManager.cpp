#include "library/SongReviewManager.h"

#include "core/MessageBus.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewPeriod.h"
#include "library/SongReviewSession.h"
#include "online/SubmitSpins.h"

#include <array>
#include <atomic>

CSongReviewManager* gSongReviewManager = nullptr;

namespace {

std::atomic<ConnectedInterfaceName> gConnectedInterfaceName{nullptr};

constexpr std::array<int32_t, 11> kSubscribed = {
    kAddSongToReviewList,    kSubmitMySpins,         kLiveSession,     kFinishedSubmission,
    kSubmitMySpinsLivePopupYes, kSubmitMySpinsPopupYes, kSubmitMySpinsPopupNo, kEnablePlaylists,
    kEnableLivePlaylists,    kDisconnectedMode,      kLayoutManagerCleanUp};

// Lets go of a session or period: nothing posted about it reaches a receiver afterwards.
void DeleteHistoryObject(CEntry* object) {
    CancelPostedMessagesAbout(object);
    object->Release();
}

}  // namespace

void SetConnectedInterfaceName(ConnectedInterfaceName source) { gConnectedInterfaceName.store(source, std::memory_order_release); }

CSongReviewManager::CSongReviewManager() {
    ResetColumns();
    SetSortColumn(kFieldStartPlayTime);
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
}

CSongReviewManager::~CSongReviewManager() {
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
    EndSubmission();
    const auto self = reinterpret_cast<intptr_t>(this);
    Lock();
    while (auto* session = static_cast<CSongReviewSession*>(mSessions.PeekFirst())) {
        mSessions.Lock();
        mSessions.Remove(session);
        mSessions.Unlock();
        BroadcastMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), self);
        BroadcastMessage(kSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), self);
        DeleteHistoryObject(session);
    }
    while (auto* period = static_cast<CSongReviewPeriod*>(mPeriods.PeekFirst())) {
        mPeriods.Lock();
        mPeriods.Remove(period);
        mPeriods.Unlock();
        BroadcastMessage(kSongReviewPeriodRemoved, reinterpret_cast<intptr_t>(period), self);
        DeleteHistoryObject(period);
    }
    Unlock();
}

void CSongReviewManager::AddDefaultColumns() {
    AddColumn(kFieldPeriod, 100, false);
    SetUserColumn(kFieldPeriod, false);
    AddColumn(kFieldSessionName, 250, false);
    SetUserColumn(kFieldSessionName, true);
}

void CSongReviewManager::ResetColumns() {
    AddDefaultColumns();
    AddColumn(kFieldStartPlayTime, 250, false);
    AddColumn(kFieldEndPlayTime, 250, false);
    AddColumn(kFieldSessionLength, 250, false);
    AddColumn(kFieldDeck, 100, false);
    AddColumn(kFieldNotes, 250, false);
}

CSongReviewSession* CSongReviewManager::GetNewestSession() { return static_cast<CSongReviewSession*>(mSessions.PeekLast()); }

CSongReviewPeriod* CSongReviewManager::FindPeriod(const CSongReviewSession* session) {
    return static_cast<CSongReviewPeriod*>(
        mPeriods.FindItem([session](void* item) { return static_cast<CSongReviewPeriod*>(item)->HoldsSession(session); }));
}

CSongReviewSession* CSongReviewManager::NewSession() {
    auto* session = new CSongReviewSession(this);
    SetEntryInt32(session, kFieldUniqueId, TakeNumber(), true);
    SetEntryInt64(session, kFieldLastEditExport, SongReviewNow(), true);
    if (const ConnectedInterfaceName source = gConnectedInterfaceName.load(std::memory_order_acquire))
        if (const char16_t* name = source()) session->SetFieldText(kFieldHardware, name, true);
    AddSession(session);
    return session;
}

void CSongReviewManager::AddSession(CSongReviewSession* session) {
    if (!session) return;
    session->SetManager(this);
    mSessions.Lock();
    mSessions.PushBack(session);
    mSessions.Unlock();
    const int32_t number = session->GetNumber();
    if (number >= mCounter) mCounter = number + 1;
    GroupIntoPeriod(session);
    const auto self = reinterpret_cast<intptr_t>(this);
    PostBusMessage(kSongReviewSessionAdded, reinterpret_cast<intptr_t>(session), self);
    for (void* item = session->GetEntries().First(); item; item = session->GetEntries().Next())
        PostBusMessage(kSongReviewEntryAdded, reinterpret_cast<intptr_t>(item), self);
}

void CSongReviewManager::GroupIntoPeriod(CSongReviewSession* session) {
    const int64_t now = SongReviewNow();
    int64_t start = 0;
    int64_t age = GetEntryInt64(session, kFieldSessionStart, start) ? now - start : 0;
    if (age < 0) age = 0;
    auto* period = static_cast<CSongReviewPeriod*>(
        mPeriods.FindItem([age](void* item) { return static_cast<CSongReviewPeriod*>(item)->Holds(age); }));
    if (!period) {
        period = new CSongReviewPeriod(age, now);
        // Only the newest band starts open.
        if (period->GetLower() > 0) SetEntryBool(period, kFieldSessionCollapsed, true, false);
        mPeriods.Lock();
        mPeriods.PushBack(period);
        mPeriods.Unlock();
        PostBusMessage(kSongReviewPeriodAdded, reinterpret_cast<intptr_t>(period), reinterpret_cast<intptr_t>(this));
    }
    period->AddSession(session);
}

void CSongReviewManager::StartLiveSession() {
    NewSession();
    CSongReviewSession* session = GetNewestSession();
    if (!session || session->HasEndTime()) return;
    session->Start();
    session->AcquireEntries();
    RequestEntries(session);
    SetEntryBool(session, kFieldSessionCollapsed, false, true);
    const auto self = reinterpret_cast<intptr_t>(session);
    PostBusMessage(kSongReviewSessionExpanded, self, self);
}

void CSongReviewManager::EndLiveSession() {
    Lock();
    CSongReviewSession* session = GetNewestSession();
    if (session && !session->HasEndTime()) {
        session->End();
        PostBusMessage(kSessionEnding, 0, reinterpret_cast<intptr_t>(this));
    }
    Unlock();
}

void CSongReviewManager::AddSongToReview(CSongInfo* song, int32_t deck) {
    Lock();
    CSongReviewSession* session = GetNewestSession();
    if (!session || session->HasEndTime()) StartLiveSession();
    session = GetNewestSession();
    if (session && !session->HasEndTime()) session->AddSong(song, deck);
    Unlock();
}

void CSongReviewManager::RemoveSession(CSongReviewSession* session) {
    if (!session || !mSessions.Contains(session)) return;
    const auto self = reinterpret_cast<intptr_t>(this);
    mSessions.Lock();
    mSessions.Remove(session);
    mSessions.Unlock();
    BroadcastMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), self);
    BroadcastMessage(kSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), self);
    if (CSongReviewPeriod* period = FindPeriod(session)) {
        period->RemoveSession(session);
        if (period->IsEmpty()) {
            BroadcastMessage(kSongReviewPeriodRemoved, reinterpret_cast<intptr_t>(period), self);
            mPeriods.Lock();
            mPeriods.Remove(period);
            mPeriods.Unlock();
            DeleteHistoryObject(period);
        }
    }
    session->mEntriesShown = false;
    session->ClearEntries();
    DeleteHistoryObject(session);
}

void CSongReviewManager::RemoveEntryFromHistory(CSongReviewEntry* entry) {
    auto* session = static_cast<CSongReviewSession*>(
        mSessions.FindItem([entry](void* item) { return static_cast<CSongReviewSession*>(item)->ContainsEntry(entry); }));
    if (session) session->RemoveEntry(entry);
}

void CSongReviewManager::RequestEntries(CSongReviewSession* session) {
    if (!session || session->mEntriesShown) return;
    session->mEntriesShown = true;
    BroadcastMessage(kAddSessionsEntries, reinterpret_cast<intptr_t>(session), reinterpret_cast<intptr_t>(this));
}

void CSongReviewManager::RequestEntriesLocked(CSongReviewSession* session) {
    Lock();
    RequestEntries(session);
    Unlock();
}

void CSongReviewManager::HideEntries(CSongReviewSession* session) {
    Lock();
    if (session && session->mEntriesShown) {
        session->mEntriesShown = false;
        BroadcastMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), reinterpret_cast<intptr_t>(this));
    }
    Unlock();
}

void CSongReviewManager::ReleaseSessionEntries(CSongReviewSession* session) {
    if (!session) return;
    Lock();
    session->ReleaseEntries();
    Unlock();
}

void CSongReviewManager::ClearAllRecentlyPlayed() {
    Lock();
    for (void* item = mSessions.First(); item; item = mSessions.Next()) {
        auto* session = static_cast<CSongReviewSession*>(item);
        if (session->GetUseCount() <= 0) continue;
        for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
            const auto* mark = static_cast<const uint8_t*>(entry->GetFieldData(kFieldRecentlyPlayed));
            if (mark && *mark == 1) SetEntryBool(entry, kFieldRecentlyPlayed, false, true);
        }
    }
    Unlock();
    PostBusMessage(kUpdateSongReviewList);
}

bool CSongReviewManager::GetLiveDeckEntryPath(int32_t deckIndex, std::u16string& path) {
    Lock();
    bool found = false;
    CSongReviewSession* session = GetNewestSession();
    if (session && !session->HasEndTime()) {
        const auto* text = static_cast<const char16_t*>(session->GetDeckEntryField(deckIndex + 1, kFieldPath));
        path = text ? text : u"";
        found = true;
    }
    Unlock();
    return found;
}

void CSongReviewManager::StartSubmission(bool live) {
    // One run at a time: a second request while one runs changes nothing.
    if (mSubmission) return;
    mSubmission = std::make_unique<CSubmitSpins>(this, live);
    if (live) {
        mSubmission->StartLiveSession();
    } else {
        mSubmission->StartSubmission(mSelectedSessions ? mSelectedSessions() : std::vector<CSongReviewSession*>());
    }
}

void CSongReviewManager::EndSubmission() {
    if (!mSubmission) return;
    mSubmission->Stop();
    mSubmission.reset();
}

bool CSongReviewManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kAddSongToReviewList:
        if (p) AddSongToReview(reinterpret_cast<CSongInfo*>(p), static_cast<int32_t>(q));
        return true;
    case kSubmitMySpins:
        if (!mWarnBeforeSubmission) {
            StartSubmission(false);
        } else {
            mPopupYes = kSubmitMySpinsPopupYes;
            mPopupNo = kSubmitMySpinsPopupNo;
            BroadcastMessage(kSubmitMySpinsPopup, 0, reinterpret_cast<intptr_t>(this));
        }
        return true;
    case kLiveSession:
        if (mWarnBeforeLiveSubmission) {
            mPopupYes = kSubmitMySpinsLivePopupYes;
            mPopupNo = kSubmitMySpinsPopupNo;
            BroadcastMessage(kSubmitMySpinsPopup, 0, reinterpret_cast<intptr_t>(this));
        } else {
            StartSubmission(true);
        }
        return true;
    case kFinishedSubmission:
        if (mSubmission && q == reinterpret_cast<intptr_t>(mSubmission.get())) EndSubmission();
        BroadcastMessage(kDisableSpinsButton, 0);
        return true;
    case kSubmitMySpinsLivePopupYes:
        mWarnBeforeLiveSubmission = p != 0;
        StartSubmission(true);
        return true;
    case kSubmitMySpinsPopupYes:
        mWarnBeforeSubmission = p != 0;
        StartSubmission(false);
        return true;
    case kSubmitMySpinsPopupNo:
        BroadcastMessage(kDisableSpinsButton, 0);
        return true;
    case kEnablePlaylists:
        mPlaylistsEnabled = p != 0;
        BroadcastMessage(kDisplayLivePlaylists, mPlaylistsEnabled && mLivePlaylistsEnabled ? 1 : 0);
        return true;
    case kEnableLivePlaylists:
        mLivePlaylistsEnabled = p != 0;
        if (mPlaylistsEnabled) BroadcastMessage(kDisplayLivePlaylists, mLivePlaylistsEnabled ? 1 : 0);
        return true;
    case kDisconnectedMode:
    case kLayoutManagerCleanUp:
        // Both concern only a running submission.
        return false;
    default:
        return false;
    }
}
