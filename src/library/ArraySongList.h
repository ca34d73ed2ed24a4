// CArraySongList: the ordered song list behind every crate. Its entries sit in an array in display
// order (its capacity grows in steps of 1000), a path index finds the entries of a song's path
// (counting an entry registered twice twice), and each entry carries its position number (field
// 34, from 1). The index keeps no path of its own: it is keyed by an entry and reads the path of
// that entry's song, which never changes while a list holds the song (only a loader sets the path
// of a song nobody holds yet), so a library of 100 000 songs does not copy every path once more
// per list.
//
// While the crate manager's include-sub-crate-tracks setting is on, every list also holds the songs
// of its sub-lists as marked entries (from a sub-list), so that a parent crate shows its sub-crates'
// tracks; such an entry counts how many lists of the sub-tree hold its song (its holder count), and
// an own add of a marked song clears the mark and counts one more. Turning the setting off drops the
// marked entries and resets every count to 1; turning it on makes the top lists pull their
// sub-lists' songs in. Positions after such a change are renumbered (own entries first).
//
// Every removal is reported to the views through the removed log, once per entry taken out.
//
// Threads: callers Lock the list around iteration and every change (the lock of a list passes to
// the top of its tree: the top takes the sub-list locks of the whole tree, then the array locks of
// every list, sub-lists before their parent, tried so that no two lockers of a changing tree
// deadlock). Clear, RemoveSongsOfDrive and the setting's message lock by themselves; each operation
// also takes the list's own array lock, so a single call needs no outer Lock.
#pragma once

#include "core/Lock.h"
#include "library/SongList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct SongPathPieces;

class CArraySongList : public CSubSongList {
public:
    static constexpr int32_t kCapacityStep = 1000;

    CArraySongList();
    // Releases every entry; leaves the setting's message.
    ~CArraySongList() override;

    // Whether lists hold their sub-lists' songs (the crate manager's setting; off without one).
    static bool IncludesSubListSongs();

    // --- CSongList ---------------------------------------------------------------------------------
    CSongInfo* First() override;
    CSongInfo* Next() override;
    // The song at the index, the cursor on it; an index of 0 or below, or past the end, puts the
    // cursor past the end and gives null.
    CSongInfo* SeekTo(int32_t index) override;
    int32_t GetCount() override;
    // Moves the entry directly after the anchor (to the front without one that the list holds); an
    // entry of another list whose song this list lacks is taken over. A marked entry is not moved.
    bool MoveEntry(CSongEntry* entry, CSongEntry* anchor) override;
    // Puts the new song in the old one's place, in the sub-lists first.
    bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) override;
    // An own entry whose song's path the index knows.
    bool ContainsEntry(CSongEntry* entry) override;
    bool ContainsSong(CSongInfo* song) override;
    int32_t GetSongCount(CSongInfo* song) override;
    // The first entry registered under the song's path.
    CSongEntry* FindEntry(CSongInfo* song) override;
    // Reverses the order and numbers the entries 1 to count in the new order.
    void Reverse() override;
    bool Lock() override;
    // Lock without waiting: false, no lock held, when another thread holds one of the tree's locks.
    bool TryLock();
    void Unlock() override;
    bool IsLocked() override { return true; }
    void RenumberIfNeeded() override;

    // --- CSubSongList ------------------------------------------------------------------------------
    // Every entry of that very song.
    void RemoveSongHere(CSongInfo* song, bool journal) override;
    // The first entry of each song; the outermost call also takes the entries' counts off the
    // ancestors.
    void RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool outermost) override;
    // Every slot that holds the entry.
    void RemoveEntryHere(CSongEntry* entry, bool journal) override;
    // For each entry, the first entry of this list with the same song.
    void RemoveEntriesHere(CLinkedContainerList& entries, bool journal) override;
    // Refused for no song, and for a song the list holds while the setting is off.
    bool AddSongHere(CSongInfo* song, bool journal) override;
    // A new entry at the index (0 to the count); every entry renumbered. Refused for no song or an
    // index outside 0 to the count.
    bool InsertSongHere(CSongInfo* song, int32_t index) override;
    // With the setting on, the old parent loses this list's entries and the new one gains them.
    void SetParentPointer(CSubSongList* parent) override;
    // kParentCratesShowSubcrateContentsChanged; the rest as CSubSongList.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // --- Its own -----------------------------------------------------------------------------------
    CSongInfo* Previous();
    CSongInfo* Last();
    CSongInfo* Current();
    // A new entry per song of the list and, with the setting on, of its sub-lists (each song once),
    // numbered from 1, marked from a sub-list beyond the list's own count; one reference each, freed
    // with FreeSnapshot.
    std::vector<CSongEntry*> Snapshot();
    static void FreeSnapshot(std::vector<CSongEntry*>& entries);
    // Before the entry when the list holds it, else at the front.
    virtual bool InsertSongBefore(CSongInfo* song, CSongEntry* entry);
    void RemoveSongsOfDrive(uint16_t driveId);
    // The entry's index; 0 when absent.
    int32_t IndexOfEntry(CSongEntry* entry);
    // Makes room for n more entries (the capacity grows by one step when they do not fit).
    void Reserve(int32_t n);
    // Makes room in the entry array and the path index for n more songs, so that adding them never
    // regrows either (each at least doubles when it grows here).
    void ReserveSongs(int32_t n);
    // The same without waiting: false, nothing done, when another thread holds the list's entries.
    bool TryReserveSongs(int32_t n);
    int32_t GetCapacity();
    // The entry at the index; null outside 0 to count - 1.
    CSongEntry* EntryAt(int32_t index);

    // The tree's operations (the caller holds Lock).
    // An entry for the song: with the setting on, every ancestor gains the song first (marked), and
    // an entry of its path here counts one more holder instead of a new one.
    CSongEntry* AddEntryFor(CSongInfo* song, bool fromSubList);
    // Adds the entries' songs as marked entries with their holder counts (the ancestors first).
    void AddEntryArray(const std::vector<CSongEntry*>& entries);
    // Takes the entries' holder counts off the entries of their songs (the ancestors first); one at
    // 0 goes.
    void SubtractEntryArray(const std::vector<CSongEntry*>& entries);
    // The same for entries removed below: only marked entries go, when their count falls below 1.
    void SubtractEntries(const std::vector<CSongEntry*>& entries);
    void PullInSubLists();
    void DropSubListEntries();
    // Own entries 1 to n in array order, then the marked entries after them.
    void Renumber();
    // Empties the list; the views reload.
    void Clear();

protected:
    // A copy of the entry array, taken under the array lock.
    std::vector<CSongEntry*> CopyEntries();

private:
    // Takes one entry of a sub-list under the array's lock: a song already listed counts the entry's
    // holders, another is appended as an entry from the sub-list (numbered after the last when
    // `numbered`; a caller that renumbers afterwards passes false).
    void TakeSubListEntry(CSongEntry* given, bool numbered);
    // Tries the array locks of the locked tree, sub-lists before their parents, once: false, none
    // held, when one is busy.
    bool TryLockArrays();
    void ReserveSongsLocked(int32_t n);

    void Register(CSongEntry* entry);
    void Unregister(CSongEntry* entry);
    // Takes the entry at the index out: unregistered, reported, released; the later positions drop
    // by one.
    void TakeOut(int32_t index);
    int32_t FindIndex(const CSongEntry* entry) const;
    void SetPosition(CSongEntry* entry, int32_t position);
    int32_t FirstIndexOfSong(CSongInfo* song) const;
    CArraySongList* ArrayParent() const;

    CLock mArrayLock;
    // Per Lock of the tree still held, the array locks it took (at the top list only).
    std::vector<std::vector<CLock*>> mArrayHolds;
    std::vector<CSongEntry*> mEntries;  // each holds one reference of the list's; capacity in steps
    int32_t mCursor = 0;
    bool mRenumberPending = false;
    // The path of an entry's song (empty without one) as the index compares it, by the entry or by
    // the path's pieces, of which the index keeps no copy.
    struct PathOfEntry {
        using is_transparent = void;
        size_t operator()(const CSongEntry* entry) const;
        size_t operator()(const SongPathPieces& path) const;
        bool operator()(const CSongEntry* a, const CSongEntry* b) const;
        bool operator()(const CSongEntry* a, const SongPathPieces& b) const;
        bool operator()(const SongPathPieces& a, const CSongEntry* b) const;
    };
    // Per song path, the first entry registered under it (the key, whose song's path is the one
    // compared) -> the entries registered under it after that one, in the order they were
    // registered (almost always none, which costs no allocation).
    std::unordered_map<const CSongEntry*, std::vector<CSongEntry*>, PathOfEntry, PathOfEntry> mPathIndex;
};
