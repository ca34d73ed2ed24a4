// CCrate: a crate, a named ordered list of songs that the DJ builds by hand; crates nest, a
// sub-crate being a sub-list of its parent. Its full name joins the short names of its ancestors and
// its own with "%%" (the sub-crate House of Club is "Club%%House"), and names its crate file on every
// volume that holds some of its songs ("<full name>.crate", CCrateJournal).
//
// Its entries and their tree are CArraySongList's. The crate adds its names, its own columns and
// sort (what its files gave it, then what its track list set while keeping columns of its own), the
// volumes whose crate file it writes (`drives`), the volumes whose crate file it keeps although it
// holds no song of them, and its collapsed state in the crate tree. A journaled
// change (the journal flag of CSongList's operations) queues one record on the crate file of the
// song's volume through that volume's drive container; when the crate's last song of a volume
// leaves, kDeleteCrateJournal (container, crate) is posted instead and the container deletes the
// file. The dirty flag asks the save at exit to rewrite the crate's files.
//
// Threads: the songs as CArraySongList; callers Lock the crate around its song operations. The names
// are written on the GUI thread and read under the crate manager's locks. The volume list, the
// columns and the kept volumes each have their own lock, taken for every walk and change.
#pragma once

#include "library/ArraySongList.h"
#include "library/RecordFile.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CDriveContainer;

class CCrate : public CArraySongList {
public:
    // The separator of the names in a full name.
    static constexpr std::u16string_view kNameSeparator = u"%%";

    explicit CCrate(std::u16string fullName);
    ~CCrate() override;

    // The own name of a full name: the text after its last "%%" that has a character other than "%"
    // before it; the whole name when there is none or nothing follows it ("A%%B%%C" gives "C",
    // "A%%%B", "ABC%%" and "%%B" stay as they are).
    static std::u16string ShortNameOf(std::u16string_view fullName);

    std::u16string GetName() const;
    std::u16string GetShortName() const;
    // The full name followed by ".crate".
    std::u16string GetFileName() const;
    // The full name the crate has under the parent (its own parent unless `useGivenParent`): the
    // parent's full name, "%%" and the short name; the short name alone at the top.
    std::u16string MakeFullName(bool useGivenParent, CSubSongList* parent) const;
    // False for a plain crate; a smart crate's contents come from rules.
    virtual bool IsSmartCrate() const { return false; }

    // Gives the crate a new short name: its files on every volume and the names and files of its
    // sub-crates follow. False, nothing changed, without the crate or database manager or when
    // another crate has the new full name; true when the name is the one it has.
    virtual bool Rename(const std::u16string& newShortName);
    // Leaves its parent, has the crate manager delete its sub-crates, deletes its files and
    // broadcasts kRemoveCrate (crate, crate). The crate manager destroys it afterwards.
    virtual void Delete();
    // Asks the save at exit to rewrite its files, and wakes their drive threads.
    virtual void MarkChanged();
    void MarkForSaving() override { MarkChanged(); }
    bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
    void ClearDirty() { mDirty.store(false, std::memory_order_release); }
    // Whether the crate or a crate below it changed.
    bool TreeIsDirty();
    // Whether song changes are recorded in crate files (not for a smart crate or the "Track Stack").
    bool IsJournaled() const { return mJournaled; }
    void SetJournaled(bool journaled) { mJournaled = journaled; }

    // The crate's own columns (title, width text) in order, as its files give them: a column of a
    // title it has takes the new width in its place, another one goes at the end.
    void AddColumn(const std::u16string& title, const std::u16string& width);
    // Removes the first column of exactly that title.
    void RemoveColumn(const std::u16string& title);
    std::vector<CRecordItem> GetColumns();
    // The crate's own sort: a field id (0 for none) and its direction.
    void SetSort(int32_t fieldId, bool reversed);
    // The crate's own columns and sort as a table's view state ("sort" or "rsort" with the sort
    // field's title first, then title = width per column); empty while the crate has none.
    std::vector<CRecordItem> GetViewState();
    // Takes the columns and sort of view-state items (items whose key is no column title are left
    // out).
    void SetViewState(const std::vector<CRecordItem>& items);
    // Queues the column change on the crate file of every volume in `drives` and wakes their threads.
    void QueueColumn(const std::u16string& title, int32_t width, bool add);

    // Whether the crate itself (HasSongOfDrive) or its whole tree (TreeHasSongOfDrive) holds a song
    // of the volume. Callers hold Lock.
    bool HasSongOfDrive(uint16_t driveId);
    bool TreeHasSongOfDrive(uint16_t driveId);
    bool HasVideoOfDrive(uint16_t driveId);
    // Appends, each once and with one reference for the caller, the songs of the volume that the
    // crate's own entries hold, in order; with `includeSubCrates` then those of every sub-crate,
    // recursively.
    void CollectSongsOfDrive(std::vector<CSongInfo*>& songs, uint16_t driveId, bool includeSubCrates);
    // A volume whose crate file is kept although the crate holds no song of it. AddKeptDrive answers
    // whether it was kept already.
    bool AddKeptDrive(uint16_t driveId);
    bool IsKeptDrive(uint16_t driveId);
    // The volumes whose crate file follows the crate's changes.
    std::vector<CDriveContainer*> GetDrives();
    // The crate tree shows the crate collapsed.
    bool IsCollapsed() const { return mCollapsed.load(std::memory_order_relaxed); }
    void SetCollapsed(bool collapsed) { mCollapsed.store(collapsed, std::memory_order_relaxed); }

    // Sets the names alone, with no file following (a crate not yet in any file).
    void SetFullName(std::u16string fullName);

    // --- Journaled song changes --------------------------------------------------------------------
    // AddSong (song, true) for the frame tick of a folder scan, which waits on no other thread: the
    // crate's locks, the list of the volume's crate files and the file's queue are only tried, and
    // when another thread holds one nothing is done (false) and the caller tries again later. The
    // song's record is queued in the same hold of the crate's locks as its entry is added, so that
    // the file hears of the crate's songs in their order. `added` is what AddSong answers.
    bool TryAddSong(CSongInfo* song, bool& added);
    bool AddSongHere(CSongInfo* song, bool journal) override;
    bool InsertSongHere(CSongInfo* song, int32_t index) override;
    bool InsertSongBefore(CSongInfo* song, CSongEntry* entry) override;
    bool MoveEntry(CSongEntry* entry, CSongEntry* anchor) override;
    void RemoveSongHere(CSongInfo* song, bool journal) override;
    void RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool outermost) override;
    void RemoveEntryHere(CSongEntry* entry, bool journal) override;
    void RemoveEntriesHere(CLinkedContainerList& entries, bool journal) override;

    // kWriteCrateProperties, kSaveWindowPreferences (this crate): what the crate's table shows
    // becomes the crate's own columns and sort; a change of columns is queued on the crate's files
    // (its old columns taken back, the new ones written in the table's order), and any change asks
    // the save at exit to rewrite them. kRemoveDrive (container): the volume leaves `drives`.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // The song's volume's container, null when there is none (or no database manager).
    static CDriveContainer* DriveOf(CSongInfo* song);
    // Appends the container to `drives` when missing; true when it was missing.
    bool AddDrive(CDriveContainer* drive);
    void RemoveDrive(CDriveContainer* drive);
    // After an add: the volume joins `drives` (the track view told to refresh its lengths), and with
    // the journal flag the add is queued.
    void NoteAdded(CSongInfo* song, bool journal);
    // After a move or an insert: the add is queued whatever the journal flag, and the first song of
    // its volume in a sub-crate enters the parent crate too.
    void NotePlaced(CSongInfo* song);
    // After a removal of these songs with the journal flag: queued on every volume that still has
    // songs in the crate, the file deleted on the others.
    void NoteRemoved(const std::vector<CSongInfo*>& songs);
    void QueueTableColumns();

    bool mJournaled = true;
    mutable std::mutex mNameLock;
    std::u16string mFullName;
    std::u16string mShortName;
    std::atomic<bool> mDirty{false};
    std::mutex mColumnsLock;
    std::vector<CRecordItem> mColumns;
    int32_t mSortField = 0;
    bool mSortReversed = false;
    std::mutex mDrivesLock;
    std::vector<CDriveContainer*> mDrives;
    std::mutex mKeptLock;
    std::set<uint16_t> mKeptDrives;
    std::atomic<bool> mCollapsed{false};
};
