// CDatabase, CSongDatabase: the song list of the whole library - every song of every volume, each
// once, found by its key (the path with runs of "/" made one). The database manager owns the one
// instance and makes the songs; the drive containers' database files read into it and write it out,
// the track list shows it (one entry per song, in the order the songs came), and the library-wide
// removals (a volume, all songs, the songs only the iTunes import brought) run here.
//
// The database is changed only through its own operations; the list operations that change other
// lists (adding, removing or moving entries) do nothing here. A song that joins or leaves is queued
// on its volume's database file when the caller asks for it.
//
// Threads: any but the audio thread. One recursive lock guards the table, the entries and the cursor
// (Lock / Unlock around First / Next); it is let go before anything is broadcast, so that receivers
// may take it again, and it is never held while the crate locks are waited for except in
// ClearITunesSongs, which takes it first.
#pragma once

#include "core/Lock.h"
#include "library/SongList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CTagReaderManager;
struct SongPathPieces;

class CDatabase : public CSongList {
public:
    // Makes the background tag reader of new songs, registered with the background-task manager
    // when there is one.
    CDatabase();
    ~CDatabase() override;

    // --- The list interface ---------------------------------------------------------------------
    CSongInfo* First() override;
    CSongInfo* Next() override;
    // Null: the database has no positions.
    CSongInfo* SeekTo(int32_t) override { return nullptr; }
    int32_t GetCount() override;
    void RemoveSong(CSongInfo*, bool) override {}
    void RemoveSongs(CLinkedContainerList&, bool) override {}
    void RemoveEntry(CSongEntry*, bool) override {}
    void RemoveEntries(CLinkedContainerList&, bool) override {}
    bool AddSong(CSongInfo*, bool) override { return false; }
    bool MoveEntry(CSongEntry*, CSongEntry*) override { return false; }
    bool ReplaceSong(CSongInfo*, CSongInfo*) override { return false; }
    // Whether the entry's song is the very song the database holds under its key.
    bool ContainsEntry(CSongEntry* entry) override;
    bool ContainsSong(CSongInfo* song) override { return IsHeld(song); }
    int32_t GetSongCount(CSongInfo* song) override { return IsHeld(song) ? 1 : 0; }
    CSongEntry* FindEntry(CSongInfo*) override { return nullptr; }
    bool Lock() override;
    void Unlock() override;
    bool IsLocked() override;

    // --- The database's own -----------------------------------------------------------------------
    // Whether the song held under the song's key is this very song.
    bool IsHeld(CSongInfo* song);
    // The song held under the path's key; null when none. No reference is added.
    CSongInfo* FindSong(std::u16string_view path);
    // Adds the songs read from a database file, each whose key is not held yet, in their order. The
    // caller keeps its own references.
    void AddSongs(CSongInfo* const* songs, int32_t count);
    // Makes room for that many more songs, so that adding them never regrows the table: a folder
    // scan's lister asks ahead of what it found, and the window's import slices stay short. Without
    // `wait` the table's lock is only tried: false, and nothing done, when another thread holds it.
    // The tag reader's queue and the log of added songs make room for them too.
    bool ReserveSongs(int32_t count, bool wait = false);
    // Adds the song unless one of its key is held: that one is returned and nothing changes. Else
    // the song joins (null is returned): with `countOpenFile` its open-file count rises by one, with
    // `queueRecord` its record is queued on its volume's database file.
    CSongInfo* AddSong(CSongInfo* song, bool countOpenFile, bool queueRecord);
    // AddSong (song, false, false) without waiting: false, and nothing done, when another thread
    // holds the table; else true, with the song held under its key in `held` (null: it joined).
    bool TryAddSong(CSongInfo* song, CSongInfo*& held);
    // Under the lock: the song held under the key, else the one `make` makes (null: nothing), added.
    // `made` tells which. For a look-up and creation that two threads cannot split.
    CSongInfo* FindOrAddSong(const std::u16string& key, const std::function<CSongInfo*()>& make, bool& made);
    // Takes the song out (nothing when it is not held), and out of the tag reader's queue; with
    // `queueRecord` its removal is queued on its volume's database file first. The views are told.
    void RemoveDatabaseSong(CSongInfo* song, bool queueRecord);
    // Takes every song out, each one's removal queued on its volume's file; the views reload.
    void RemoveAllSongs();
    bool HasSongsOnDrive(uint16_t driveId);
    // Takes the songs of the volume out; kRemoveSongs (list, this) is broadcast first so that the
    // other lists drop them. A crate left empty by it, that was not empty before and that no volume
    // keeps a file for, is announced with kRemoveCrate (crate, this) and deleted.
    void RemoveSongsOfDrive(uint16_t driveId);
    // The same for every song (kRemoveAllSongs (0, this)), at the close of every volume.
    void RemoveAllSongsAndEmptyCrates();
    // Clears the iTunes mark of every song; the ones that no crate holds leave the library through
    // kRemoveSongs (list, this).
    void ClearITunesSongs();
    // Each song's played mark moves into its saved copy and is cleared.
    void ClearPlayedMarks();
    // Calls `visit` with every song, in the order they came, under the lock.
    void ForEachSong(const std::function<void(CSongInfo*)>& visit);
    // A new entry per song (position number 0), each with one reference the caller releases with
    // FreeSnapshot.
    std::vector<CSongEntry*> Snapshot();
    static void FreeSnapshot(std::vector<CSongEntry*>& entries);
    // The background tag reader of the songs new to the library.
    CTagReaderManager* GetTagReader() { return mTagReader; }

private:
    // Joins the song (lock held): one reference for the table, an entry logged for the views.
    void AddLocked(const SongPathPieces& key, CSongInfo* song);
    // The song held under the key, else null with the song joined (lock held).
    CSongInfo* AddUnlessHeldLocked(const SongPathPieces& key, CSongInfo* song);
    // The reference and the entry of a song the table has just taken.
    void AddEntryLocked(CSongInfo* song);
    // Takes the songs out (lock not held) after the removal message, then the crates that it left
    // empty (see RemoveSongsOfDrive); releases nothing of the caller.
    void RemoveCollected(const std::vector<CSongInfo*>& songs, int32_t message);
    // The message, then the songs out of the table.
    void RemoveSongsOfList(const std::vector<CSongInfo*>& songs, int32_t message);

    CTagReaderManager* mTagReader;
    CLock mLock;
    int32_t mLockDepth = 0;
    // The songs of the table by key, one reference each (the database's to take and let go). A song's
    // key is its own path, which never changes while the song is held, or, for a path whose key
    // differs (a run of separators), the key kept beside the table: a library of 100 000 songs does not
    // hold each path twice. The slots are open, probed one after the other, in a power-of-two array
    // at most half full; each keeps 32 bits of its key's hash, so that a probe seldom reads a song it
    // passes and a bigger table is filled without reading any song (a rebuild in the middle of a
    // folder scan's import slice would otherwise read every path). From 24 to 48 bytes a song, where
    // a node and its bucket took 56.
    class SongTable {
    public:
        // The arrays of a table of that many slots, made (and their pages touched) before the
        // table's lock is taken.
        struct Slots {
            explicit Slots(size_t count) : songs(count, nullptr), hashes(count, 0) {}
            std::vector<CSongInfo*> songs;
            std::vector<uint32_t> hashes;
        };
        size_t Size() const { return mCount; }
        // The songs the table holds without growing.
        size_t Room() const { return mSongs.size() / 2; }
        // The slots of a table with room for `count` songs.
        static size_t SlotsFor(size_t count);
        // The song held under the key, or null.
        CSongInfo* Find(const SongPathPieces& key) const;
        // Adds the song under the key unless the key is held (false then).
        bool Insert(const SongPathPieces& key, CSongInfo* song);
        // Takes the song out when it is the one held under the key (false otherwise).
        bool Erase(const SongPathPieces& key, const CSongInfo* song);
        // Room for `count` songs in all; never shrinks.
        void Reserve(size_t count);
        // Moves every song into the empty slots given, which must hold more than the table does;
        // `slots` gets the old arrays.
        void MoveInto(Slots& slots);
        // Every song held, in no order; the table is empty after.
        std::vector<CSongInfo*> TakeAll();

    private:
        static constexpr size_t kNone = SIZE_MAX;
        // A song's key: its path's own pieces, which the table keeps no copy of, unless it was
        // given another key.
        SongPathPieces KeyOf(const CSongInfo* song) const;
        // The slot of the key, or kNone.
        size_t FindSlot(const SongPathPieces& key, uint32_t hash) const;
        // The hash a slot keeps: never 0, which marks a free slot.
        static uint32_t HashOf(const SongPathPieces& key);

        std::vector<CSongInfo*> mSongs;
        std::vector<uint32_t> mHashes;  // 0: the slot is free
        size_t mCount = 0;
        std::unordered_map<const CSongInfo*, std::u16string> mOwnKeys;
    };
    SongTable mTable;
    std::vector<CSongEntry*> mEntries;                       // one per song, in the order they came
    size_t mCursor = 0;
};

class CSongDatabase : public CDatabase {
public:
    CSongDatabase() = default;
    ~CSongDatabase() override = default;
};

// Queues the song's record on the database file of its volume (with `add` its state, else its
// removal) when the volume has a library folder and can be written.
void QueueDatabaseRecord(CSongInfo* song, bool add);
// As QueueDatabaseRecord, without waiting: false, and nothing queued, when another thread holds the
// file's queue.
bool TryQueueDatabaseRecord(CSongInfo* song, bool add);
