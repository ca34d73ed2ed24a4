// CCrate: a crate, a named ordered list of songs that the DJ builds by hand; crates nest, a
// sub-crate being a sub-list of its parent. Its full name joins the short names of its ancestors and
// its own with "%%" (the sub-crate House of Club is "Club%%House"), and names its crate file on every
// volume that holds some of its songs ("<full name>.crate").
//
// So far the crate keeps its entries, its names, the volumes whose crate file it keeps although it
// holds no song of them, and its collapsed state in the crate tree; its journaled changes, columns
// and renames come with the crate files.
//
// Threads: every operation on the songs runs inside the crate's Lock, which a sub-crate passes to
// the root of its tree: the root takes the sub-list locks of the whole tree, then the entry locks of
// every list, sub-crates before their parent (tried, as the tree's locks are, so that no two
// lockers of a changing tree deadlock). Each crate's own entry operations take its entry lock
// alone. The names are written on the GUI thread and read under
// the crate manager's locks.
#pragma once

#include "core/Lock.h"
#include "library/SongList.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CCrate : public CSubSongList {
public:
    // The separator of the names in a full name.
    static constexpr std::u16string_view kNameSeparator = u"%%";

    explicit CCrate(std::u16string fullName);
    // Releases every entry.
    ~CCrate() override;

    // The own name of a full name: the text after its last "%%" that has a character other than "%"
    // before it; the whole name when there is none or nothing follows it ("A%%B%%C" gives "C",
    // "A%%%B", "ABC%%" and "%%B" stay as they are).
    static std::u16string ShortNameOf(std::u16string_view fullName);

    std::u16string GetName() const;
    std::u16string GetShortName() const;
    // The full name followed by ".crate".
    std::u16string GetFileName() const;
    virtual bool IsSmartCrate() const { return false; }

    // Whether the crate itself (HasSongOfDrive) or its whole tree (TreeHasSongOfDrive) holds a song
    // of the volume. Callers hold Lock.
    bool HasSongOfDrive(uint16_t driveId);
    bool TreeHasSongOfDrive(uint16_t driveId);
    // A volume whose crate file is kept although the crate holds no song of it. AddKeptDrive answers
    // whether it was kept already.
    bool AddKeptDrive(uint16_t driveId);
    bool IsKeptDrive(uint16_t driveId);
    // The crate tree shows the crate collapsed.
    bool IsCollapsed() const { return mCollapsed.load(std::memory_order_relaxed); }
    void SetCollapsed(bool collapsed) { mCollapsed.store(collapsed, std::memory_order_relaxed); }

    // CSongList.
    CSongInfo* First() override;
    CSongInfo* Next() override;
    // A position of 0 or below puts the cursor past the end.
    CSongInfo* SeekTo(int32_t position) override;
    int32_t GetCount() override;
    bool MoveEntry(CSongEntry* entry, CSongEntry* anchor) override;
    bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) override;
    bool ContainsEntry(CSongEntry* entry) override;
    bool ContainsSong(CSongInfo* song) override;
    int32_t GetSongCount(CSongInfo* song) override;
    CSongEntry* FindEntry(CSongInfo* song) override;
    void Reverse() override;
    bool Lock() override;
    void Unlock() override;
    bool IsLocked() override { return true; }

    // CSubSongList: this crate's own changes. A crate holds a song once.
    void RemoveSongHere(CSongInfo* song, bool journal) override;
    void RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool outermost) override;
    void RemoveEntryHere(CSongEntry* entry, bool journal) override;
    void RemoveEntriesHere(CLinkedContainerList& entries, bool journal) override;
    bool AddSongHere(CSongInfo* song, bool journal) override;
    bool InsertSongHere(CSongInfo* song, int32_t position) override;

    // Renames the crate as the crate manager's tree moves require; the files follow with the crate
    // work.
    void SetFullName(std::u16string fullName);

private:
    // Takes the entry out at its index, logged and released.
    void RemoveAt(size_t index);
    int32_t IndexOf(const CSongEntry* entry) const;

    mutable std::mutex mNameLock;
    std::u16string mFullName;
    std::u16string mShortName;
    CLock mEntryLock;
    // Per Lock of the tree still held, the entry locks it took (at the root only).
    std::vector<std::vector<CLock*>> mEntryHolds;
    std::vector<CSongEntry*> mEntries;  // each holds one reference of the crate's
    int32_t mCursor = 0;
    std::mutex mKeptLock;
    std::set<uint16_t> mKeptDrives;
    std::atomic<bool> mCollapsed{false};
};
