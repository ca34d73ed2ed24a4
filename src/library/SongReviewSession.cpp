/*
 * Keeps the tracks played in one session as a list of reference-counted entries and turns deck
 * events into changes of their fields. Start stamps the session and takes a use of its entries,
 * AddSong appends a numbered entry, the deck methods reach the newest entry of a deck through
 * FindDeckEntry, and End closes what is still open and gives the use back. The small typed helpers
 * at the top read and write numbers and flags as raw field bytes. Changes go out two ways: as
 * notes to the history manager, when the session has one, and as messages on the bus.
 */
#include "library/SongReviewSession.h"

#include "core/AppVersion.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "media/SongInfo.h"

#include <ctime>
#include <set>

namespace {

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Never null: SetSongReviewClockForTesting puts SystemNow back for a null argument, so
// SongReviewNow can call it unchecked.
int64_t (*gClock)() = &SystemNow;

constexpr const char16_t* kApplicationName = u"Velmar DJ nuvel";

}  // namespace

int64_t SongReviewNow() { return gClock(); }

void SetSongReviewClockForTesting(int64_t (*clock)()) { gClock = clock ? clock : &SystemNow; }

// The offset is the one in force at `time`, daylight saving included, so one zone can give two
// values: Berlin gives 7200 in summer and 3600 in winter. A time that cannot be converted counts
// as UTC.
int64_t LocalUtcOffset(int64_t time) {
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm fields{};
    if (!localtime_r(&value, &fields)) return 0;
    return static_cast<int64_t>(fields.tm_gmtoff);
}

// The stored bytes are read directly as an int64_t, so `id` must name a field of eight bytes. An
// absent field leaves `value` untouched; the callers here set it to 0 beforehand.
bool GetEntryInt64(CEntry* entry, int32_t id, int64_t& value) {
    const auto* stored = static_cast<const int64_t*>(entry->GetFieldData(id));
    if (!stored) return false;
    value = *stored;
    return true;
}

bool GetEntryInt32(CEntry* entry, int32_t id, int32_t& value) {
    const auto* stored = static_cast<const int32_t*>(entry->GetFieldData(id));
    if (!stored) return false;
    value = *stored;
    return true;
}

bool GetEntryBool(CEntry* entry, int32_t id, bool fallback) {
    const auto* stored = static_cast<const uint8_t*>(entry->GetFieldData(id));
    return stored ? *stored != 0 : fallback;
}

void SetEntryInt64(CEntry* entry, int32_t id, int64_t value, bool notify) { entry->SetFieldData(id, &value, notify); }

void SetEntryInt32(CEntry* entry, int32_t id, int32_t value, bool notify) { entry->SetFieldData(id, &value, notify); }

// A flag is stored as one byte of 0 or 1, because GetEntryBool reads a uint8_t back.
void SetEntryBool(CEntry* entry, int32_t id, bool value, bool notify) {
    const uint8_t byte = value ? 1 : 0;
    entry->SetFieldData(id, &byte, notify);
}

CSongReviewSession::CSongReviewSession(CSongReviewManager* manager) : mManager(manager) {}

CSongReviewSession::~CSongReviewSession() { ClearEntries(); }

void CSongReviewSession::OnFieldChanged() {
    if (mManager) mManager->NoteSessionChanged(this, false);
}

bool CSongReviewSession::HasEndTime() { return GetFieldData(kFieldSessionEnd) != nullptr; }

int32_t CSongReviewSession::GetNumber() {
    int32_t number = 0;
    GetEntryInt32(this, kFieldUniqueId, number);
    return number;
}

// The fields are stored silently up to the name, so the one notification comes when all the others
// are in place. The use taken here is the one End releases; the two calls belong in pairs.
void CSongReviewSession::Start() {
    mLive = true;
    const int64_t now = SongReviewNow();
    SetEntryInt64(this, kFieldSessionStart, now, false);
    SetEntryInt64(this, kFieldUtcOffset, LocalUtcOffset(now), false);
    SetEntryInt64(this, kFieldLastEditExport, now, false);
    SetFieldText(kFieldApplication, kApplicationName, false);
    SetEntryInt32(this, kFieldApplicationVersion, static_cast<int32_t>(gAppVersion.major), false);
    SetFieldText(kFieldSessionName, FormatDate(now).c_str(), true);
    AcquireEntries();
    PostBusMessage(kUpdateSongReviewList);
}

// One `now` serves the session and every entry closed here, so their end times agree. The length
// needs a stored start: a session started at 1000 and ended at 4600 gets 3600. The use is released
// last, when the work on the entries is done.
void CSongReviewSession::End() {
    mLive = false;
    const int64_t now = SongReviewNow();
    SetEntryInt64(this, kFieldSessionEnd, now, false);
    SetEntryInt64(this, kFieldLastEditExport, now, false);
    int64_t start = 0;
    if (GetEntryInt64(this, kFieldSessionStart, start)) SetEntryInt64(this, kFieldSessionLength, now - start, true);

    // Every deck's track still counting when the session ends counts as played to its end.
    std::set<int32_t> decks;
    // The deck numbers are gathered before any entry is closed, since FindDeckEntry moves the
    // cursor this walk depends on. The set keeps each deck once, however many tracks it played.
    for (void* item = mEntries.First(); item; item = mEntries.Next()) {
        int32_t deck = 0;
        if (GetEntryInt32(static_cast<CSongReviewEntry*>(item), CSongReviewEntry::kDeckField, deck) && deck > 0)
            decks.insert(deck);
    }
    const uint8_t yes = 1;
    for (int32_t deck : decks) {
        CSongReviewEntry* entry = FindDeckEntry(deck);
        // An entry that already has an end time keeps it and its flags. Older entries of the same
        // deck are not looked at.
        if (!entry || entry->GetFieldData(kFieldEndPlayTime)) continue;
        // This goes through SetEntryField, so the entry gets its play time along with the end
        // time.
        SetDeckEntryField(deck, kFieldEndPlayTime, &now);
        SetDeckEntryField(deck, kFieldReviewThreshold, &yes);
        SetDeckEntryField(deck, kFieldRecentlyPlayed, &yes);
        const char16_t* path = entry->GetFieldText(kFieldPath);
        if (!path || !gDatabaseManager) continue;
        // The lock spans both the lookup and the change, so `song` is not used after it is given
        // up. The old flag is copied to mPreviousPlayed first, or it would be overwritten.
        gDatabaseManager->LockSongDatabase();
        if (CSongInfo* song = gDatabaseManager->FindSong(path)) {
            song->mPreviousPlayed = song->mPlayed;
            song->mPlayed = true;
        }
        gDatabaseManager->UnlockSongDatabase();
    }
    if (mManager) mManager->NoteSessionChanged(this, false);
    ReleaseEntries();
}

// The stored number only goes up: with 7 stored, 5 changes nothing and 9 replaces it. InsertEntry
// needs this, as it can bring in an entry with a lower number.
void CSongReviewSession::RaiseLastEntryNumber(int32_t number) {
    int32_t last = 0;
    if (!GetEntryInt32(this, kLastEntryNumberField, last) || last < number)
        SetEntryInt32(this, kLastEntryNumberField, number, false);
}

// The entry is filled in completely before it enters the list and is announced, so neither way
// leads to a half-made one. AddRef is the session's own reference, given back in DeleteEntry; the
// caller gets the pointer without one of its own. Without a manager the number is 0.
CSongReviewEntry* CSongReviewSession::AddSong(CSongInfo* song, int32_t deck) {
    if (!song) return nullptr;
    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    entry->CopyFromSongInfo(song);
    const int32_t number = mManager ? mManager->TakeNumber() : 0;
    SetEntryInt32(entry, kFieldUniqueId, number, false);
    SetEntryInt64(entry, kFieldStartPlayTime, SongReviewNow(), false);
    if (deck > 0) SetEntryInt32(entry, CSongReviewEntry::kDeckField, deck, false);
    SetEntryInt32(entry, kFieldSessionId, GetNumber(), true);
    RaiseLastEntryNumber(number);
    mEntries.Lock();
    mEntries.PushBack(entry);
    mEntries.Unlock();
    PostBusMessage(kSongReviewEntryAdded, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(this));
    return entry;
}

void CSongReviewSession::InsertEntry(CSongReviewEntry* entry, CSongReviewEntry* after) {
    if (!entry) return;
    SetEntryInt32(entry, kFieldSessionId, GetNumber(), true);
    int32_t number = 0;
    if (GetEntryInt32(entry, kFieldUniqueId, number)) RaiseLastEntryNumber(number);
    mEntries.Lock();
    // An entry that is only being moved already has the session's reference; a second one would
    // never be released.
    if (!mEntries.Contains(entry)) entry->AddRef();
    // If InsertAfter fails, the entry goes to the front as if no `after` were given. Removing it
    // first keeps a moved entry from being listed twice.
    if (!after || !mEntries.InsertAfter(entry, after)) {
        mEntries.Remove(entry);
        mEntries.PushFront(entry);
    }
    mEntries.Unlock();
    PostBusMessage(kSongReviewEntryAdded, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(this));
}

void CSongReviewSession::SetEntryField(CSongReviewEntry* entry, int32_t id, const void* value) {
    if (!entry) return;
    entry->SetFieldData(id, value, true);
    if (id != kFieldEndPlayTime) return;
    // An entry started at 1000 and ended at 1180 gets a play time of 180; equal times give 0.
    int64_t start = 0, end = 0;
    // An end before the start is a clock that went back: no play time comes of it.
    if (GetEntryInt64(entry, kFieldStartPlayTime, start) && start > 0 && GetEntryInt64(entry, kFieldEndPlayTime, end) &&
        end >= start)
        SetEntryInt64(entry, kFieldSessionLength, end - start, true);
}

CSongReviewEntry* CSongReviewSession::FindDeckEntry(int32_t deck) {
    // The walk has its own cursor position: a caller's walk of the entries goes on unharmed only
    // when it does not call this in between, which no caller does.
    mEntries.Lock();
    CSongReviewEntry* found = nullptr;
    // AddSong appends, so searching from the back meets the newest first: with entries on decks 1,
    // 2, 1 a search for deck 1 gives the third.
    for (void* item = mEntries.Last(); item; item = mEntries.Previous()) {
        int32_t entryDeck = 0;
        if (GetEntryInt32(static_cast<CSongReviewEntry*>(item), CSongReviewEntry::kDeckField, entryDeck) && entryDeck == deck) {
            found = static_cast<CSongReviewEntry*>(item);
            break;
        }
    }
    mEntries.Unlock();
    return found;
}

void CSongReviewSession::SetDeckEntryField(int32_t deck, int32_t id, const void* value) {
    CSongReviewEntry* entry = FindDeckEntry(deck);
    if (!entry) return;
    SetEntryField(entry, id, value);
    entry->OnFieldChanged();
}

const void* CSongReviewSession::GetDeckEntryField(int32_t deck, int32_t id) {
    CSongReviewEntry* entry = FindDeckEntry(deck);
    return entry ? entry->GetFieldData(id) : nullptr;
}

// Messages are cancelled before the release, because the release may destroy the entry they point
// to.
void CSongReviewSession::DeleteEntry(CSongReviewEntry* entry) {
    CancelPostedMessagesAbout(entry);
    entry->Release();
}

// The entry is unlinked, then announced, then let go, so receivers of the broadcast still get a
// live entry that is no longer in the list. An entry the session does not hold is ignored;
// otherwise a reference that is not the session's would be released.
void CSongReviewSession::RemoveEntry(CSongReviewEntry* entry) {
    if (!entry || !ContainsEntry(entry)) return;
    mEntries.Lock();
    mEntries.Remove(entry);
    mEntries.Unlock();
    BroadcastMessage(kSongReviewEntryRemoved, reinterpret_cast<intptr_t>(entry), reinterpret_cast<intptr_t>(this));
    SetEntryInt64(this, kFieldLastEditExport, SongReviewNow(), false);
    if (mManager) mManager->NoteSessionChanged(this, true);
    DeleteEntry(entry);
}

// Each entry leaves the list before it is let go, so the list never holds a released pointer.
// Unlike RemoveEntry, this neither broadcasts nor notes a change with the manager.
void CSongReviewSession::ClearEntries() {
    mEntries.Lock();
    while (void* item = mEntries.PeekFirst()) {
        mEntries.Remove(item);
        DeleteEntry(static_cast<CSongReviewEntry*>(item));
    }
    mEntries.Unlock();
}

CSongReviewEntry* CSongReviewSession::FirstEntry() { return static_cast<CSongReviewEntry*>(mEntries.First()); }

CSongReviewEntry* CSongReviewSession::NextEntry() { return static_cast<CSongReviewEntry*>(mEntries.Next()); }

bool CSongReviewSession::ContainsEntry(const CSongReviewEntry* entry) const { return entry && mEntries.Contains(entry); }

void CSongReviewSession::AcquireEntries() { ++mUseCount; }

void CSongReviewSession::ReleaseEntries() {
    if (mUseCount > 0) --mUseCount;
}

void CSongReviewSession::SetCollapsed(bool collapsed) {
    if (collapsed) {
        ReleaseEntries();
        if (mManager) mManager->HideEntries(this);
    } else if (mManager) {
        // The manager's lock covers the count and the request together, so nobody else holding it
        // finds one done without the other.
        mManager->Lock();
        AcquireEntries();
        mManager->RequestEntries(this);
        mManager->Unlock();
    } else {
        AcquireEntries();
    }
    SetEntryBool(this, kFieldSessionCollapsed, collapsed, true);
    const auto self = reinterpret_cast<intptr_t>(this);
    PostBusMessage(collapsed ? kSongReviewSessionCollapsed : kSongReviewSessionExpanded, self, self);
}

void CSongReviewSession::ToggleCollapsed() {
    // A session without the field counts as expanded, so its first toggle collapses it.
    SetCollapsed(!GetEntryBool(this, kFieldSessionCollapsed, false));
    PostBusMessage(kUpdateSongReviewList);
}

// Each forbidden character is replaced one for one, so the length stays: "Mix: A/B" becomes "Mix-
// A-B". Without a session name, `name` is left as it was.
bool CSongReviewSession::MakeFileSafeName(std::u16string& name) {
    const char16_t* own = GetFieldText(kFieldSessionName);
    if (!own || !*own) return false;
    name = own;
    for (char16_t& unit : name) {
        switch (unit) {
        case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
            unit = u'-';
            break;
        default:
            break;
        }
    }
    return true;
}
