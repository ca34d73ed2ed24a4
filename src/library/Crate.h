// CCrate: a crate, a named ordered list of songs that the DJ builds by hand; crates nest, a
// sub-crate being a sub-list of its parent. Its full name joins the short names of its ancestors and
// its own with "%%" (the sub-crate House of Club is "Club%%House"), and names its crate file on every
// volume that holds some of its songs ("<full name>.crate").
//
// Its entries and their tree are CArraySongList's. So far the crate adds its names, the volumes whose
// crate file it keeps although it holds no song of them, and its collapsed state in the crate tree;
// its journaled changes, columns and renames come with the crate files.
//
// Threads: the songs as CArraySongList. The names are written on the GUI thread and read under the
// crate manager's locks.
#pragma once

#include "library/ArraySongList.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

    // Renames the crate as the crate manager's tree moves require; the files follow with the crate
    // work.
    void SetFullName(std::u16string fullName);

private:
    mutable std::mutex mNameLock;
    std::u16string mFullName;
    std::u16string mShortName;
    std::mutex mKeptLock;
    std::set<uint16_t> mKeptDrives;
    std::atomic<bool> mCollapsed{false};
};
