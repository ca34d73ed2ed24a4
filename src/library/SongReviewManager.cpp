/*
 * Bus messages drive the play history: OnMessage passes a played song to AddSongToReview, which
 * opens a live session when the newest one has ended, and sends submission requests past an
 * optional warning popup. A session enters through AddSession, which raises the number counter,
 * groups it by age and posts the news; RemoveSession broadcasts its departure first and releases
 * it last. Changes set atomic flags in the session and post one message, and WriteSession later
 * turns them into bytes for the journal. Until AttachJournal has supplied a journal, those changes
 * stay pending.
 */
#include "library/SongReviewManager.h"

#include "core/MessageBus.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewJournal.h"
#include "library/SongReviewPeriod.h"
#include "library/SongReviewSession.h"
#include "online/SubmitSpins.h"

#include <algorithm>
#include <array>
#include <atomic>

CSongReviewManager* gSongReviewManager = nullptr;

namespace {

std::atomic<ConnectedInterfaceName> gConnectedInterfaceName{nullptr};

// The constructor and the destructor both walk this table, so an id added here is unsubscribed as
// well. The size must match the list: with a count above the number of ids, the remaining elements
// would be zero and be subscribed as message 0.
constexpr std::array<int32_t, 13> kSubscribed = {
    kAddSongToReviewList,    kSubmitMySpins,         kLiveSession,     kFinishedSubmission,
    kSubmitMySpinsLivePopupYes, kSubmitMySpinsPopupYes, kSubmitMySpinsPopupNo, kEnablePlaylists,
    kEnableLivePlaylists,    kDisconnectedMode,      kLayoutManagerCleanUp,
    // A volume's load has finished (the home volume's has read the stored history); a session's
    // changes are to be written.
    kImportFinished,         kWriteSongReviewSessionUpdated};

// Lets go of a session or period: nothing posted about it reaches a receiver afterwards.
void DeleteHistoryObject(CEntry* object) {
    // Cancelling comes before the release, because a queued message carries the bare pointer and
    // Release may free the object.
    CancelPostedMessagesAbout(object);
    object->Release();
}

}  // namespace

// The release store pairs with the acquire load in NewSession, so whatever the installer set up
// before this call is visible when the function is run. After a null, new sessions store no
// hardware name.
void SetConnectedInterfaceName(ConnectedInterfaceName source) { gConnectedInterfaceName.store(source, std::memory_order_release); }

CSongReviewManager::CSongReviewManager() {
    // In a constructor the virtual calls resolve to this class, so a derived class's columns would
    // not be added here.
    ResetColumns();
    SetSortColumn(kFieldStartPlayTime);
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
}

CSongReviewManager::~CSongReviewManager() {
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
    // The sessions leave memory, not the stored history.
    mJournal = nullptr;
    // The submission works on this manager and its sessions, so it is stopped before they are
    // released.
    EndSubmission();
    const auto self = reinterpret_cast<intptr_t>(this);
    Lock();
    while (auto* session = static_cast<CSongReviewSession*>(mSessions.PeekFirst())) {
        mSessions.Lock();
        mSessions.Remove(session);
        mSessions.Unlock();
        // The removals are broadcast and not posted, since DeleteHistoryObject cancels what is
        // still queued about the session.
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

// Sessions are appended, so the last one is the newest. It may have ended already: callers that
// want the live session also test HasEndTime.
CSongReviewSession* CSongReviewManager::GetNewestSession() { return static_cast<CSongReviewSession*>(mSessions.PeekLast()); }

CSongReviewPeriod* CSongReviewManager::FindPeriod(const CSongReviewSession* session) {
    return static_cast<CSongReviewPeriod*>(
        mPeriods.FindItem([session](void* item) { return static_cast<CSongReviewPeriod*>(item)->HoldsSession(session); }));
}

// The number and the hardware name are set before AddSession, which derives the counter from the
// number and announces the session.
CSongReviewSession* CSongReviewManager::NewSession() {
    auto* session = new CSongReviewSession(this);
    SetEntryInt32(session, kFieldUniqueId, TakeNumber(), true);
    SetEntryInt64(session, kFieldLastEditExport, SongReviewNow(), true);
    // The pointer is loaded once into a local, so a source taken away between the test and the
    // call cannot turn it into a null call.
    if (const ConnectedInterfaceName source = gConnectedInterfaceName.load(std::memory_order_acquire))
        if (const char16_t* name = source()) session->SetFieldText(kFieldHardware, name, true);
    AddSession(session);
    return session;
}

void CSongReviewManager::AddSession(CSongReviewSession* session) {
    if (!session) return;
    session->SetManager(this);
    // This is the history's own reference, given back by DeleteHistoryObject when the session is
    // removed or the manager goes.
    session->AddRef();
    mSessions.Lock();
    mSessions.PushBack(session);
    mSessions.Unlock();
    const int32_t number = session->GetNumber();
    // Keeps the counter above the session's number. With the counter at 5, a session numbered 7
    // moves it to 8, and TakeNumber, which increments first, then gives 9. Numbers may have gaps
    // but do not repeat.
    if (number >= mCounter) mCounter = number + 1;
    // Grouping comes before the announcement, so a receiver of kSongReviewSessionAdded can already
    // find the period with FindPeriod.
    GroupIntoPeriod(session);
    const auto self = reinterpret_cast<intptr_t>(this);
    PostBusMessage(kSongReviewSessionAdded, reinterpret_cast<intptr_t>(session), self);
    for (void* item = session->GetEntries().First(); item; item = session->GetEntries().Next())
        PostBusMessage(kSongReviewEntryAdded, reinterpret_cast<intptr_t>(item), self);
}

// The age is measured once, when the session is added; nothing here moves a session to another
// period as time passes. A session without a start time counts as age 0, and so does one that
// starts in the future after a clock change.
void CSongReviewManager::GroupIntoPeriod(CSongReviewSession* session) {
    const int64_t now = SongReviewNow();
    int64_t start = 0;
    int64_t age = GetEntryInt64(session, kFieldSessionStart, start) ? now - start : 0;
    if (age < 0) age = 0;
    auto* period = static_cast<CSongReviewPeriod*>(
        mPeriods.FindItem([age](void* item) { return static_cast<CSongReviewPeriod*>(item)->Holds(age); }));
    if (!period) {
        // The new period covers the whole band around the age, not the age alone. An age of 100000
        // seconds gives the band from 86400 to 604800, which later sessions of that age range
        // share; its lower bound is above 0, so it starts collapsed.
        period = new CSongReviewPeriod(age, now);
        period->AddRef();
        // Only the newest band starts open.
        if (period->GetLower() > 0) SetEntryBool(period, kFieldSessionCollapsed, true, false);
        mPeriods.Lock();
        mPeriods.PushBack(period);
        mPeriods.Unlock();
        PostBusMessage(kSongReviewPeriodAdded, reinterpret_cast<intptr_t>(period), reinterpret_cast<intptr_t>(this));
    }
    period->AddSession(session);
}

// Call with the table lock held, as AddSongToReview does, because RequestEntries expects it.
// NewSession appends, so GetNewestSession returns the session just made.
void CSongReviewManager::StartLiveSession() {
    NewSession();
    CSongReviewSession* session = GetNewestSession();
    if (!session || session->HasEndTime()) return;
    session->Start();
    // The live session holds a use of its entries from the start; ClearAllRecentlyPlayed passes
    // over sessions whose use count is zero.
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

// The lock spans the test, the start and the adding, so no other holder of the lock can end the
// session or open a second one in between. The newest session is read again because
// StartLiveSession may have appended one.
void CSongReviewManager::AddSongToReview(CSongInfo* song, int32_t deck) {
    Lock();
    CSongReviewSession* session = GetNewestSession();
    if (!session || session->HasEndTime()) StartLiveSession();
    session = GetNewestSession();
    if (session && !session->HasEndTime()) session->AddSong(song, deck);
    Unlock();
}

void CSongReviewManager::RemoveSession(CSongReviewSession* session) {
    // A pointer that is not in the list is ignored, so removing the same session twice does no
    // harm.
    if (!session || !mSessions.Contains(session)) return;
    // The number is read while the session is still alive; it is what the journal knows the
    // session by.
    if (mJournal) mJournal->QueueSessionRemoval(session->GetNumber());
    const auto self = reinterpret_cast<intptr_t>(this);
    mSessions.Lock();
    mSessions.Remove(session);
    mSessions.Unlock();
    BroadcastMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), self);
    BroadcastMessage(kSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), self);
    // The period has its own list, so it can still be found after the session has left mSessions.
    // It must drop its pointer before the session is released.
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
    // The flag is cleared directly, because HideEntries would broadcast kRemoveSessionsEntries a
    // second time.
    session->mEntriesShown = false;
    session->ClearEntries();
    DeleteHistoryObject(session);
}

// The entry's session is found by asking each one in turn, not by the session id stored in the
// entry. An entry that no session contains changes nothing.
void CSongReviewManager::RemoveEntryFromHistory(CSongReviewEntry* entry) {
    auto* session = static_cast<CSongReviewSession*>(
        mSessions.FindItem([entry](void* item) { return static_cast<CSongReviewSession*>(item)->ContainsEntry(entry); }));
    if (session) session->RemoveEntry(entry);
}

void CSongReviewManager::RequestEntries(CSongReviewSession* session) {
    if (!session || session->mEntriesShown) return;
    // Set before the broadcast, so a receiver that asks again while handling it does not start
    // another round.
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
    // First and Next take no position from the caller, so the list keeps it: do not start another
    // such walk over mSessions inside this loop.
    for (void* item = mSessions.First(); item; item = mSessions.Next()) {
        auto* session = static_cast<CSongReviewSession*>(item);
        if (session->GetUseCount() <= 0) continue;
        for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
            const auto* mark = static_cast<const uint8_t*>(entry->GetFieldData(kFieldRecentlyPlayed));
            // Only marks that are set get cleared, which avoids touching entries that have no mark
            // or an already cleared one.
            if (mark && *mark == 1) SetEntryBool(entry, kFieldRecentlyPlayed, false, true);
        }
    }
    Unlock();
    PostBusMessage(kUpdateSongReviewList);
}

// The index counts from 0 and deck numbers from 1, so index 0 asks for deck 1. False means there
// is no live session, and path is then left as it was; a live session without a path for that deck
// gives true and an empty string. The text is copied under the lock.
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
    // Stored before it is started, so GetSubmission already answers and the kFinishedSubmission
    // handler can compare addresses.
    mSubmission = std::make_unique<CSubmitSpins>(this, live);
    if (live) {
        mSubmission->StartLiveSession();
    } else {
        mSubmission->StartSubmission(mSelectedSessions ? mSelectedSessions() : std::vector<CSongReviewSession*>());
    }
}

// Calling this with no run is harmless, which lets the destructor and the finished message both
// use it.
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
            // The answers are stored before the broadcast, because the popup reads them through
            // GetPopupYesMessage and GetPopupNoMessage. The live and the one-shot request share
            // the popup and its No answer and differ in the Yes message.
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
        // q names the run that finished. A late message from an earlier run does not match and
        // leaves the current one going, but the button message is sent either way.
        if (mSubmission && q == reinterpret_cast<intptr_t>(mSubmission.get())) EndSubmission();
        BroadcastMessage(kDisableSpinsButton, 0);
        return true;
    case kSubmitMySpinsLivePopupYes:
        // The answer carries the choice for next time: with p at 0, the next kLiveSession starts
        // without the popup. A No answer leaves the setting alone.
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
        // With playlists off, the setting is only remembered. Turning live playlists on first
        // sends nothing; kEnablePlaylists then finds both on and broadcasts 1.
        if (mPlaylistsEnabled) BroadcastMessage(kDisplayLivePlaylists, mLivePlaylistsEnabled ? 1 : 0);
        return true;
    case kImportFinished: {
        // Posted by a volume's drive container when its load is done.
        if (!q || !gDatabaseManager || !gDatabaseManager->LockDriveList()) return false;
        // q is only looked up in the drive list, not used as a drive until found there, so a
        // volume that has gone since the message was posted gives null.
        auto* drive = static_cast<CDriveContainer*>(gDatabaseManager->GetDriveList().Contains(reinterpret_cast<void*>(q)));
        CSongReviewJournal* journal = drive ? drive->GetHistoryJournal() : nullptr;
        gDatabaseManager->UnlockDriveList();
        // Called after the drive list is unlocked, so its lock is not held while AttachJournal
        // takes the table lock.
        if (journal) AttachJournal(journal);
        return false;
    }
    case kWriteSongReviewSessionUpdated: {
        if (q != reinterpret_cast<intptr_t>(this) || !p) return false;
        auto* session = reinterpret_cast<CSongReviewSession*>(p);
        // Cleared before the write: a change that arrives while the bytes are being made then
        // posts a new message instead of relying on this one.
        session->mWritePosted.store(false);
        WriteSession(session);
        return true;
    }
    case kDisconnectedMode:
    case kLayoutManagerCleanUp:
        // Both concern only a running submission.
        return false;
    default:
        return false;
    }
}

// --- The stored history -------------------------------------------------------------------------

CSongReviewSession* CSongReviewManager::FindSession(int32_t number) {
    // The list lock covers the search only, and the pointer returned carries no reference.
    mSessions.Lock();
    void* found = mSessions.FindItem([number](void* item) { return static_cast<CSongReviewSession*>(item)->GetNumber() == number; });
    mSessions.Unlock();
    return static_cast<CSongReviewSession*>(found);
}

CSongReviewSession* CSongReviewManager::MakeStoredSession(std::vector<uint8_t>& fields, std::vector<CSongReviewEntry*>& entries) {
    // The session owns its entries from here on, whatever becomes of it.
    auto* session = new CSongReviewSession(this);
    CLinkedContainerList& list = session->GetEntries();
    list.Lock();
    for (CSongReviewEntry* entry : entries) list.PushBack(entry);
    list.Unlock();
    // Emptied so that the caller's vector no longer refers to entries the session now owns.
    entries.clear();
    // A session is refused when its fields do not read, its number is not positive, or the history
    // already holds that number, since numbers identify sessions in the journal and in their
    // entries.
    if (!session->Deserialize(fields.data(), static_cast<uint32_t>(fields.size()), true) || session->GetNumber() <= 0 ||
        FindSession(session->GetNumber())) {
        DeleteHistoryObject(session);
        return nullptr;
    }
    if (!session->HasEndTime()) {
        // Its run stopped without its exit: it ends with the last thing it noted.
        int64_t start = 0, time = 0;
        const bool started = GetEntryInt64(session, kFieldSessionStart, start);
        // Starting from the start time keeps the length from going negative. With a start of 1000,
        // a last edit at 1500 and an entry that ended at 1900, the end is 1900 and the length 900.
        // Without an end time, the session could pass for the live one and collect new songs.
        int64_t end = start;
        if (GetEntryInt64(session, kFieldLastEditExport, time)) end = std::max(end, time);
        for (void* item = list.First(); item; item = list.Next())
            for (int32_t id : {kFieldStartPlayTime, kFieldEndPlayTime})
                if (GetEntryInt64(static_cast<CEntry*>(item), id, time)) end = std::max(end, time);
        SetEntryInt64(session, kFieldSessionEnd, end, false);
        if (started) SetEntryInt64(session, kFieldSessionLength, end - start, false);
        NoteSessionChanged(session, false);
    }
    // An open session shows its entries and holds a use of them, as one opened in this run does.
    if (!GetEntryBool(session, kFieldSessionCollapsed, false)) {
        session->AcquireEntries();
        // Set without a broadcast, because AddSession posts each entry of the session itself.
        session->mEntriesShown = true;
    }
    return session;
}

void CSongReviewManager::AttachJournal(CSongReviewJournal* journal) {
    // Repeated calls with the same journal stop here, as do calls for one that has not been read
    // yet.
    if (!journal || journal == mJournal || !journal->WasRead()) return;
    std::vector<CSongReviewJournal::StoredSession> stored = journal->TakeStoredSessions();
    Lock();
    mJournal = journal;
    // The sessions of this run so far were numbered without the stored ones and nothing of them was
    // written: they follow the stored sessions, numbered again above them.
    std::vector<CSongReviewSession*> run;
    // This run's sessions step out of the list so that the stored ones go in ahead of them and the
    // live session stays last. It also keeps FindSession from taking a run session with the same
    // number for a duplicate and refusing the stored one.
    mSessions.Lock();
    while (auto* session = static_cast<CSongReviewSession*>(mSessions.PeekFirst())) {
        mSessions.Remove(session);
        run.push_back(session);
    }
    mSessions.Unlock();
    const int32_t highest = journal->GetHighestNumber();
    // With 3 numbers used in this run and 40 the highest stored, the counter goes to 40. If no
    // stored session raises it further, a run session with two entries becomes 41 and its entries
    // 42 and 43.
    mCounter = std::max(mCounter, highest);
    for (CSongReviewJournal::StoredSession& session : stored)
        if (CSongReviewSession* made = MakeStoredSession(session.fields, session.entries)) AddSession(made);
    for (CSongReviewSession* session : run) {
        if (highest > 0) {
            const int32_t number = TakeNumber();
            SetEntryInt32(session, kFieldUniqueId, number, false);
            for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
                const int32_t entryNumber = TakeNumber();
                SetEntryInt32(entry, kFieldUniqueId, entryNumber, false);
                // The entries must follow the new number, because NoteEntryChanged finds the
                // session through this field.
                SetEntryInt32(entry, kFieldSessionId, number, false);
                SetEntryInt32(session, CSongReviewSession::kLastEntryNumberField, entryNumber, false);
            }
        }
        mSessions.Lock();
        // Put back directly, not through AddSession: the session still has its reference and its
        // period, and has been announced.
        mSessions.PushBack(session);
        mSessions.Unlock();
        NoteSessionChanged(session, true);
    }
    Unlock();
    PostBusMessage(kUpdateSongReviewList);
}

// Another volume's journal leaves the current one in place.
void CSongReviewManager::DetachJournal(const CSongReviewJournal* journal) {
    if (journal && journal == mJournal) mJournal = nullptr;
}

void CSongReviewManager::NoteSessionChanged(CSongReviewSession* session, bool entries) {
    if (!session) return;
    if (entries) session->mEntriesChanged.store(true);
    session->mWritePending.store(true);
    // Both flags are set before the message goes out, so its handler sees them. The exchange lets
    // one message stand for many changes: ten changes before the next tick post one write.
    if (!session->mWritePosted.exchange(true))
        PostBusMessage(kWriteSongReviewSessionUpdated, reinterpret_cast<intptr_t>(session), reinterpret_cast<intptr_t>(this));
}

void CSongReviewManager::NoteEntryChanged(CSongReviewEntry* entry) {
    int32_t number = 0;
    // An entry without a session id, or with the number of no known session, ends in a null
    // session, which is ignored.
    if (entry && GetEntryInt32(entry, kFieldSessionId, number)) NoteSessionChanged(FindSession(number), true);
}

void CSongReviewManager::WriteSession(CSongReviewSession* session) {
    // Without a history file the changes wait for one.
    if (!mJournal || !session || !session->mWritePending.exchange(false)) return;
    Lock();
    std::vector<uint8_t> fields = session->GetFieldStore().Serialize(true);
    // No value means the entries did not change; an empty vector means the session now has none.
    std::optional<std::vector<std::vector<uint8_t>>> entries;
    if (session->mEntriesChanged.exchange(false)) {
        entries.emplace();
        CLinkedContainerList& list = session->GetEntries();
        list.Lock();
        // The function returns false for each item, so the search never stops early and serves as
        // a walk over the whole list.
        list.FindItem([&entries](void* item) {
            entries->push_back(static_cast<CSongReviewEntry*>(item)->GetFieldStore().Serialize(true));
            return false;
        });
        list.Unlock();
    }
    const int32_t number = session->GetNumber();
    Unlock();
    // Queued after the unlock: the bytes are copies, so the journal needs nothing from the
    // session.
    mJournal->QueueSession(number, std::move(fields), std::move(entries));
}

void CSongReviewManager::WriteChangedSessions() {
    if (!mJournal) return;
    std::vector<CSongReviewSession*> changed;
    Lock();
    mSessions.Lock();
    mSessions.FindItem([&changed](void* item) {
        auto* session = static_cast<CSongReviewSession*>(item);
        if (session->mWritePending.load()) changed.push_back(session);
        return false;
    });
    mSessions.Unlock();
    // Writing waits until the list lock is released. WriteSession takes the table lock again,
    // which relies on the same thread being let back in. Messages still queued for these sessions
    // then find nothing pending.
    for (CSongReviewSession* session : changed) WriteSession(session);
    Unlock();
}
