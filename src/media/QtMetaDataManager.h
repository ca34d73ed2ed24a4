// CQtMetaDataManager: the atom tree (media/QtAtom.h) of one MP4 or QuickTime file, read from the
// file and changed in memory: the text items of the metadata list ("moov" / "udta" / "meta" /
// "ilst"), the genre, the tempo, and the items of the program's own freeform atom. It answers where
// the metadata list and the cover are and reads the bytes of one of the program's items.
//
// Growth is taken from the "free" atom beside "ilst" so that "moov" keeps its size and the file can
// be rewritten in place. A change that must make "moov" larger is recorded instead: the pending
// resize (the "free" atom grown) or the pending structure (a "udta" / "meta" / "ilst" / "free" built
// where they were missing); writing those into the file is the file rewriter's. A new freeform atom
// of the program goes after every other top-level atom, but before zero padding that runs to the end
// of the file (which would otherwise hide it from the next read).
//
// Threads: the track-info readers and the tag writer's thread. Open holds the read lock while it
// reads; the file rewriter holds the write lock and then the read lock. The in-memory setters take no
// manager lock: their callers serialise them. The top-level list has its own lock.
#pragma once

#include "core/Lock.h"
#include "media/QtMetaAtoms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QTVPK {

// One of the program's items: its four-character type as a word, its bytes.
struct QtItem {
    uint32_t type = 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// "free" grown by `growth` bytes when "moov" ended at `moovEnd` and "free" was `oldFreeSize` long.
struct QtPendingResize {
    uint32_t growth = 0;
    uint32_t moovEnd = 0;
    uint32_t oldFreeSize = 0;
};

// The metadata structure recorded when "moov" ended at `moovEnd`; `toBuild` while it is still to be
// built in memory.
struct QtPendingStructure {
    uint32_t moovEnd = 0;
    bool toBuild = true;
};

class CQtMetaDataManager {
public:
    // The item index table: the types the track fields are written to.
    static constexpr int kIndexAlbum = 0;
    static constexpr int kIndexCover = 1;
    static constexpr int kIndexTempo = 3;
    static constexpr int kIndexComment = 4;
    static constexpr int kIndexYear = 6;
    static constexpr int kIndexGenreText = 7;
    static constexpr int kIndexComposer = 8;
    static constexpr int kIndexGenreNumber = 10;
    static constexpr int kIndexGrouping = 11;
    static constexpr int kIndexArtist = 16;
    static constexpr int kIndexTitle = 17;
    static constexpr int kIndexTrack = 18;
    // The genre list that "gnre" numbers: its first 126 names.
    static constexpr int kGenreCount = 126;

    CQtMetaDataManager();
    virtual ~CQtMetaDataManager();
    CQtMetaDataManager(const CQtMetaDataManager&) = delete;
    CQtMetaDataManager& operator=(const CQtMetaDataManager&) = delete;

    // Keeps the path and reads the tree of a file that begins with "ftyp"; false (and the path
    // forgotten when the file does not open) otherwise.
    virtual bool Open(const std::u16string& path);
    // Reads the tree again from the kept path (after a write).
    bool ReadFromFile();
    // Drops the pending resize and reads the top-level atoms, unless the tree is parsed already.
    bool ParseFile();

    // The type of an index of the item index table; 0 for one that names none.
    static uint32_t ItemTypeOfIndex(int index);

    CQtAtom* FindInTree(uint32_t type);
    // The first "meta" inside the top-level "moov" atoms.
    CQtAtom* FindMetaAtom();
    CQtMetaAtom* FindItemByIndex(int index, CQtAtom* under);
    // The last top-level atom that is the program's freeform atom.
    CQtAtom* FindVelmarAtom();

    // Copies at most `size` bytes of the payload of the program's item of the four-character type.
    bool ReadItem(const char* typeText, uint8_t* buffer, uint64_t size);
    // The payload length of the program's item of the type; -1 when there is none.
    int64_t GetItemLength(const char* typeText);
    // Sets one of the program's items in memory, building the freeform atom when there is none.
    bool SetItem(const QtItem& item);
    // SetItem, then the freeform atom's size is computed again.
    void UpdateItem(const QtItem& item);
    // Sets the text of the standard item of an index; `growth` is how many bytes the caller expects
    // the stored text to grow. Growth is taken from "free"; see the header comment for what is
    // recorded when it does not fit.
    bool SetText(const char16_t* text, int32_t growth, int index);
    // A name of the genre list is stored as "gnre" with its number, anything else as "©gen" text.
    bool SetGenreItem(const char16_t* text, int32_t growth);
    // Removes the item of the index and gives its bytes to "free"; true also when there was none.
    bool DeleteItemByIndex(int index);
    // The tempo rounded to a whole number in "tmpo".
    bool SetTempo(double bpm);
    // The file offset of the cover image, into an empty list.
    void GetArtworkOffsets(std::vector<int32_t>& list);
    void UpdateFreeSize();
    // Builds whatever of "udta" / "meta" / "ilst" / "free" is missing; 1024 bytes when all are.
    void CreateMetaStructure();

    // Writing the tree into the file (media/QtFileRewrite.cpp). Every rewrite builds the new file
    // beside the old one and renames it over it in one step (platform/FileReplace.h): the old file
    // or the new one is there at every moment, and the file ends where the new content ends.
    // Writes a pending resize (under the write lock, then the read lock) and reads the tree again;
    // false without one or when the write failed (with a status text).
    bool ApplyPendingChange();
    // The same for a pending structure (building it again first when a read came in between).
    bool WriteStructure();
    // The rebuild of both: the bytes before "moov", the new "moov", the bytes after the old one
    // (which ended at `moovEnd`), every chunk offset shifted by the growth when the media data
    // follows "moov".
    bool ResizeFile(uint32_t moovEnd);
    // ResizeFile, with a failure line on standard output.
    bool ResizeFileChecked(uint32_t moovEnd);
    // Puts the bytes (type and locale words, then the image) into the cover item, made when there
    // is none, and rebuilds the file around the grown "moov". The tree is not read again.
    bool WriteArtwork(const uint8_t* bytes, uint64_t length);
    // Rewrites a top-level atom (not the first) and everything after it; no resize or structure may
    // be pending. The tree is read again.
    bool RewriteToTempFile(CQtAtom* atom);
    // The destination's first `offset` bytes followed by the source's, in the destination's place;
    // the source is removed and the tree read again.
    bool CopyFileInto(const std::u16string& source, const std::u16string& destination, uint64_t offset);

    bool IsParsed() const { return mParsed; }
    bool StartsWithFtyp() const { return mStartsWithFtyp; }
    bool AllFit() const { return mAllFit; }
    // The last read failed because its atoms nested deeper than CQtAtom::kMaxDepth.
    bool NestedTooDeep() const { return mNestedTooDeep; }
    // Whether the movie header or a track's media header of the tree read gives a time scale of 0,
    // a unit of time that no length or position can be counted in.
    bool HasZeroTimeScale();
    uint64_t GetFreeSize() const { return mFreeSize; }
    const std::u16string& GetPath() const { return mPath; }
    const std::optional<QtPendingResize>& GetPendingResize() const { return mPendingResize; }
    const std::optional<QtPendingStructure>& GetPendingStructure() const { return mPendingStructure; }
    // The top-level atoms in file order (a copy of the list, taken under its lock).
    std::vector<CQtAtom*> GetTopLevelAtoms();
    CLock& GetWriteLock() { return mWriteLock; }
    CLock& GetReadLock() { return mReadLock; }

private:
    void DestroyAtoms();
    // The "free" atom of the metadata list (its direct child), or null.
    CQtAtom* FindFreeAtom(CQtAtom* meta);
    // SetText's work on the raw value bytes.
    bool SetItemBytes(const std::vector<uint8_t>& bytes, int32_t growth, int index);
    bool ReplaceOrAddItem(const char* typeText, CQtAtom* atom);
    // Appends a new item (owned from here on) to "ilst" with its bytes taken from "free"; false (the
    // item destroyed) when either is missing or the item does not fit the free payload.
    bool AddItemFromFree(CQtAtom* meta, CQtAtom* item);
    static CQtVelmarAtom* BuildVelmarAtom(const QtItem* items, int count);
    // ApplyPendingChange's and WriteStructure's work for the record of the kind.
    bool WritePending(bool structure);

    std::vector<CQtAtom*> mAtoms;
    CLock mListLock;
    bool mParsed = false;
    bool mStartsWithFtyp = false;
    bool mAllFit = false;
    bool mNestedTooDeep = false;
    std::u16string mPath;
    uint64_t mFreeSize = 0;
    CLock mWriteLock;
    CLock mReadLock;
    std::optional<QtPendingResize> mPendingResize;
    std::optional<QtPendingStructure> mPendingStructure;
};

}  // namespace QTVPK
