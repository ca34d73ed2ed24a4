// CSongReviewSession: one session of the play history - the tracks played between its start and its
// end, in the order played, with the session's own fields (number, name, times, play time, the
// program and the audio interface it ran with). Each change is noted with the history manager, which
// writes it to the stored history.
//
// Also here: the history's clock (seconds since 1970 UTC), which tests replace.
//
// Threads: the GUI thread changes sessions; the history manager's table lock guards a session's
// entries for walks (other users take it around theirs), the entry list's own lock each single list
// operation. Sessions and entries are deleted on the GUI thread, and the messages posted about them
// are cancelled first.
#pragma once

#include "core/LinkedContainerList.h"
#include "media/Entry.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSongInfo;
class CSongReviewEntry;
class CSongReviewManager;

// Now, in seconds since 1970 UTC.
int64_t SongReviewNow();
// Replaces the clock; null restores the system's.
void SetSongReviewClockForTesting(int64_t (*clock)());
// The local time zone's offset from UTC at the given time, in seconds (east positive).
int64_t LocalUtcOffset(int64_t time);

// Small typed readers and writers of the history's fields.
bool GetEntryInt64(CEntry* entry, int32_t id, int64_t& value);
bool GetEntryInt32(CEntry* entry, int32_t id, int32_t& value);
// The bool field's value; `fallback` when it is absent.
bool GetEntryBool(CEntry* entry, int32_t id, bool fallback);
void SetEntryInt64(CEntry* entry, int32_t id, int64_t value, bool notify);
void SetEntryInt32(CEntry* entry, int32_t id, int32_t value, bool notify);
void SetEntryBool(CEntry* entry, int32_t id, bool value, bool notify);

class CSongReviewSession : public CEntry {
public:
    // The fields a session uses beyond those the entry table names.
    static constexpr int32_t kLastEntryNumberField = 61;

    explicit CSongReviewSession(CSongReviewManager* manager = nullptr);
    // Deletes every entry.
    ~CSongReviewSession() override;

    // A changed field is written with the session.
    void OnFieldChanged() override;

    // Makes it the live session: start time, UTC offset, the program's name and version, the local
    // date as its name; holds one use of its entries. Posts kUpdateSongReviewList.
    void Start();
    // Ends the live session: end time and play time; the newest entry of every deck that has no end
    // time yet is closed and marked played (its library song too); releases one use.
    void End();

    // Appends an entry for the song played on the deck (1 left, 2 right; 0 when not known), numbered
    // from the manager's counter; the session keeps a reference to each of its entries. Posts
    // kSongReviewEntryAdded (entry, session). Null without a song.
    CSongReviewEntry* AddSong(CSongInfo* song, int32_t deck);
    // Moves an entry in after `after` (to the front for null); a new one gets the session's reference.
    // Posts kSongReviewEntryAdded.
    void InsertEntry(CSongReviewEntry* entry, CSongReviewEntry* after);
    // Sets a field with notification; an end time at or after a start time above 0 also sets the
    // play time.
    void SetEntryField(CSongReviewEntry* entry, int32_t id, const void* value);
    // SetEntryField on the newest entry of the deck; nothing when the deck has none.
    void SetDeckEntryField(int32_t deck, int32_t id, const void* value);
    // The stored bytes of the field of the deck's newest entry, or null.
    const void* GetDeckEntryField(int32_t deck, int32_t id);
    // Unlinks and deletes the entry; broadcasts kSongReviewEntryRemoved (entry, session) first.
    void RemoveEntry(CSongReviewEntry* entry);
    void ClearEntries();

    // Walks the entries with the session's cursor (the caller holds the manager's table lock).
    CSongReviewEntry* FirstEntry();
    CSongReviewEntry* NextEntry();
    bool ContainsEntry(const CSongReviewEntry* entry) const;
    int32_t CountEntries() const { return mEntries.Count(); }
    CLinkedContainerList& GetEntries() { return mEntries; }

    void AcquireEntries();
    void ReleaseEntries();
    int32_t GetUseCount() const { return mUseCount; }

    // Collapsing releases a use and hides the entries; expanding takes a use and shows them. Posts
    // kSongReviewSessionCollapsed or kSongReviewSessionExpanded (session, session).
    void SetCollapsed(bool collapsed);
    // The inverse of the collapsed field; posts kUpdateSongReviewList.
    void ToggleCollapsed();

    // The name with \ / : * ? " < > | each made "-"; false when the session has no name.
    bool MakeFileSafeName(std::u16string& name);

    bool IsLive() const { return mLive; }
    // A session without an end time is the live one.
    bool HasEndTime();
    int32_t GetNumber();

    void SetManager(CSongReviewManager* manager) { mManager = manager; }
    // The history panel shows the entries.
    bool mEntriesShown = false;
    // Changes the history manager has not yet handed to the history file: the session's, its
    // entries', and whether a write is posted.
    std::atomic<bool> mWritePending{false};
    std::atomic<bool> mEntriesChanged{false};
    std::atomic<bool> mWritePosted{false};

private:
    // The newest entry of the deck, or null; the caller holds the manager's table lock.
    CSongReviewEntry* FindDeckEntry(int32_t deck);
    void RaiseLastEntryNumber(int32_t number);
    // Cancels what was posted about the entry and lets it go.
    static void DeleteEntry(CSongReviewEntry* entry);

    CSongReviewManager* mManager;
    CLinkedContainerList mEntries;
    int32_t mUseCount = 0;
    bool mLive = false;
};
