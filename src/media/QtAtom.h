// The MP4 atom tree: the in-memory picture of an MP4 or QuickTime file's boxes ("atoms"), read to
// find and change the metadata items and the program's own per-track data, to learn where the cover
// lies and to rewrite chunk offsets. It never decodes audio.
//
// CQtAtom is one atom: its header (size field, type, 64-bit size), the extra header bytes of "meta"
// and "stco", a payload either left in the file (known by its offset) or held in memory, and its
// children, which it owns. The subclasses are the zero padding that runs to the end of its range,
// the chunk-offset table ("stco"), the metadata items with their "data" value (QtMetaAtoms.h) and the
// program's own freeform atom. MakeAtomFromReader chooses the class for the header at a reader's
// position.
//
// Sizes and types read from a file are checked before anything is built on them: sizes 2 to 7 and
// 64-bit sizes in files are refused, an atom larger than its reader's range (the file, or the item
// it is read inside) is refused unless it is "mdat", and a type must be letters (its first byte may
// be 0xA9). A child that fails makes its parent fail; the parent writes "****ERROR xxxx ****" to the
// atom log in the data folder. Atoms nest at most kMaxDepth deep: a deeper one fails its parse (and
// with it the file) before anything below it is read, so that no file can take the parse (or the
// tree's recursive walks) deeper than that.
//
// Threads: a tree belongs to its CQtMetaDataManager, whose locks guard it; each atom's children are
// also guarded by the atom's own lock while they are walked or changed.
#pragma once

#include "core/FileReader.h"
#include "core/Lock.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace QTVPK {

// A four-character type as the 32-bit word of its bytes in file order ("moov" is 0x6D6F6F76).
constexpr uint32_t AtomType(const char* text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// The types the tree's code looks for.
inline constexpr uint32_t kMoov = AtomType("moov");
inline constexpr uint32_t kUdta = AtomType("udta");
inline constexpr uint32_t kMeta = AtomType("meta");
inline constexpr uint32_t kIlst = AtomType("ilst");
inline constexpr uint32_t kFree = AtomType("free");
inline constexpr uint32_t kMdat = AtomType("mdat");
inline constexpr uint32_t kData = AtomType("data");
inline constexpr uint32_t kStco = AtomType("stco");
inline constexpr uint32_t kFreeform = AtomType("----");

// The atom log in the data folder.
inline constexpr std::u16string_view kAtomLogName = u"MP4Atoms.log";

class CQtAtom {
public:
    // Parse flag: parse the payload as children whatever the type.
    static constexpr int kParseChildren = 1;
    // The deepest an atom may sit below a top-level atom (which is at depth 0). Real files nest a
    // metadata item's value at depth 5 and a sample table at depth 4.
    static constexpr int kMaxDepth = 32;

    CQtAtom();
    // An atom of the type with an 8-byte header and that size, parsed, without payload.
    explicit CQtAtom(uint32_t type);
    // Destroys the children and unlinks the atom from its siblings.
    virtual ~CQtAtom();
    CQtAtom(const CQtAtom&) = delete;
    CQtAtom& operator=(const CQtAtom&) = delete;

    // Replaces the in-memory payload with a copy of the bytes (false for none); with `updateSize`
    // the size becomes header + extra header + length.
    virtual bool SetPayload(const uint8_t* bytes, uint64_t length, bool updateSize);
    // A new detached atom of the first four bytes of `typeText` with an 8-byte header, the bytes
    // (when given) as its in-memory payload, marked parsed.
    virtual CQtAtom* CreateChild(const char* typeText, const uint8_t* bytes, uint64_t length);
    // Below an atom of another type: each child of the type, and of each child of another type with
    // children the first atom of the type it holds.
    virtual void FindAll(uint32_t type, std::vector<CQtAtom*>& out);
    // Depth-first, first match wins, the atom itself first.
    virtual CQtAtom* Find(uint32_t type);
    virtual CQtAtom* FindByName(const char* typeText);
    // Reads the atom at its stored file offset (the reader's position when 0) with its subtree; the
    // reader is left at the atom's end.
    virtual bool Parse(Velmar::CFileReader& reader, int flags);
    // Up to `count` payload bytes from `offset` on, from memory or the file; the bytes copied.
    virtual uint64_t CopyData(Velmar::CFileReader& reader, uint8_t* destination, uint64_t offset, uint64_t count);
    // Reads and checks the header at the file offset; the reader is left after the header.
    virtual bool ReadHeader(Velmar::CFileReader& reader, uint64_t offset);

    uint32_t GetType() const { return mType; }
    void SetType(uint32_t type) { mType = type; }
    uint32_t GetSizeField() const { return mSizeField; }
    // The atom's length: the range size for size field 0, the 64-bit size for size field 1, else the
    // size field.
    uint64_t GetAtomSize() const;
    uint32_t GetHeaderLength() const { return mSizeField == 1 ? 16 : 8; }
    uint64_t GetExtraLength() const { return mExtra.size(); }
    const std::vector<uint8_t>& GetExtraHeader() const { return mExtra; }
    // Replaces the extra header bytes (the size is not changed).
    void SetExtraHeader(std::vector<uint8_t> bytes) { mExtra = std::move(bytes); }
    // The size an atom with children has from them; otherwise GetAtomSize.
    uint64_t ComputeSize();
    // Stores ComputeSize; UpdateSizes does it bottom-up over the whole subtree.
    void UpdateSize();
    void UpdateSizes();
    // Stores a size: in the size field when it fits 32 bits, else as the 64-bit form.
    void StoreSize(uint64_t size);
    uint64_t GetPayloadLength();
    // File offset + atom size; 0 while the atom is not parsed.
    uint64_t GetEndOffset() const;
    uint64_t GetOffset() const { return mOffset; }
    uint64_t GetPayloadOffset() const { return mPayloadOffset; }
    void SetOffset(uint64_t offset);
    bool IsPayloadInMemory() const { return mPayloadInMemory; }
    const std::vector<uint8_t>& GetMemoryPayload() const { return mPayload; }
    bool IsParsed() const { return mParsed; }
    void SetParsed(bool parsed) { mParsed = parsed; }
    bool HasParseError() const { return mParseError; }
    // Set when the parse failed because an atom at or below this one sat deeper than kMaxDepth.
    bool IsNestedTooDeep() const { return mNestedTooDeep; }
    bool IsModified() const { return mModified; }
    bool HasChildren() const { return mHasChildren; }
    bool IsInsideFreeform() const { return mInsideFreeform; }
    CQtAtom* GetParent() const { return mParent; }
    CQtAtom* GetNextSibling() const { return mNext; }
    CQtAtom* GetPreviousSibling() const { return mPrevious; }

    // Children. The atom owns them; each change keeps the sibling links.
    void AddChild(CQtAtom* child);
    // Detaches the child (not destroyed).
    void RemoveChild(CQtAtom* child);
    // AddChild, the size recomputed and stored, the child marked parsed.
    void AddChildAndResize(CQtAtom* child);
    // Puts `replacement` in the old child's place and destroys the old one, then UpdateSize. A null
    // replacement changes nothing (true); a null old child appends. False when the old one is not a
    // child.
    bool ReplaceChild(CQtAtom* old, CQtAtom* replacement);
    // Removes the atom from its parent, recomputes the parent's size and destroys the atom.
    void DeleteFromParent();
    // A zero-filled payload of payload length + delta bytes, with the size updated. False when the
    // payload would become negative.
    bool ResizePayload(int64_t delta);
    // The whole payload into `destination` (room for GetPayloadLength bytes); the reader's position
    // is restored.
    bool ReadPayload(Velmar::CFileReader& reader, uint8_t* destination);
    int ChildIndex(const CQtAtom* child);
    CQtAtom* ChildAt(int index);
    int ChildCount();
    // The size field big-endian and the type, then the 64-bit size for size field 1; 8 or 16.
    int WriteHeader(uint8_t* destination) const;

protected:
    // Where a parse starts: the stored file offset, else the reader's position; false when unknown.
    bool ParsePosition(Velmar::CFileReader& reader, uint64_t& position) const;
    // The header at that position checked for plausibility, and the offset stored: the common start
    // of a parse.
    bool BeginParse(Velmar::CFileReader& reader, uint64_t& position);
    // The bytes of the header and the plausibility test.
    bool ReadCheckedHeader(Velmar::CFileReader& reader, uint64_t position);
    // False, with the atom marked, when it sits deeper than kMaxDepth below its top-level atom.
    bool CheckDepth();
    // Writes the error line for a child that failed and marks this atom (also as nested too deep
    // when the child was).
    void ReportChildError(const CQtAtom* child);
    // Reads the extra header bytes at the payload offset.
    bool ReadExtraHeader(Velmar::CFileReader& reader);
    void Relink();
    void MarkParentModified();

    std::vector<uint8_t> mPayload;
    std::vector<uint8_t> mExtra;
    uint64_t mRangeSize = 0;
    uint32_t mSizeField = 0;
    uint32_t mType = 0;
    uint64_t mExtendedSize = 0;
    std::vector<CQtAtom*> mChildren;
    CLock mLock;
    bool mParseError = false;
    bool mNestedTooDeep = false;
    bool mParsed = false;
    bool mHasChildren = false;
    bool mModified = false;
    bool mPayloadInMemory = false;
    bool mInsideFreeform = false;
    CQtAtom* mParent = nullptr;
    CQtAtom* mNext = nullptr;
    CQtAtom* mPrevious = nullptr;
    uint64_t mOffset = 0;
    uint64_t mPayloadOffset = 0;
};

// Eight zero bytes: padding that runs to the end of its range.
class CQtPaddingAtom : public CQtAtom {
public:
    bool Parse(Velmar::CFileReader& reader, int flags) override;
    // Accepts only a header of eight zero bytes; the size runs to the end of the range.
    bool ReadHeader(Velmar::CFileReader& reader, uint64_t offset) override;
    // `count` payload bytes (clamped to the payload) from `offset` on into the buffer: their number
    // when they are all zero, else 0.
    uint64_t CheckPadding(Velmar::CFileReader& reader, uint8_t* buffer, uint64_t offset, uint64_t count);
};

// "stco": the chunk offsets of a track. The table is read only when the offsets are to be shifted.
class CQtChunkOffsetDataAtom : public CQtAtom {
public:
    // Takes the whole atom as bytes: 8-byte header, version and flags, the entry count, the table,
    // which must hold exactly that many entries (false otherwise, nothing changed).
    bool SetPayload(const uint8_t* bytes, uint64_t length, bool updateSize) override;
    bool Parse(Velmar::CFileReader& reader, int flags) override;
    // Adds the delta to every entry (32-bit wrap-around) and rewrites the in-memory table.
    void ShiftOffsets(int64_t delta);
    uint32_t GetEntryCount() const { return mEntryCount; }
    const std::vector<uint32_t>& GetOffsets() const { return mOffsets; }

private:
    uint32_t mEntryCount = 0;
    std::vector<uint32_t> mOffsets;
};

// The atom whose header is at the reader's position, of the class its bytes call for (padding,
// artwork, item, tempo item, the program's freeform atom, chunk offsets, else a plain atom); the
// position is left as it was. Never null.
CQtAtom* MakeAtomFromReader(Velmar::CFileReader& reader);

// Whether the type is a container whose payload is parsed into children.
bool IsContainerType(uint32_t type);
// Whether the type is one of the metadata item types ("aART" included, "tmpo" not).
bool IsItemType(uint32_t type);

// Reader helpers shared by the atom classes: positions are absolute file offsets, also through a
// reader held to a window.
namespace atom_io {
// Seeks to the absolute offset; false when the reader cannot stand there.
bool SeekTo(Velmar::CFileReader& reader, uint64_t offset);
// The absolute end of the reader's range (the file's end, or its window's).
int64_t RangeEnd(Velmar::CFileReader& reader);
// Reads exactly `count` bytes; false on a short read.
bool ReadExact(Velmar::CFileReader& reader, uint8_t* out, size_t count);
void PutBigEndian16(uint8_t* out, uint16_t value);
}  // namespace atom_io

}  // namespace QTVPK
