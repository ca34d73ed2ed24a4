/*
 * Builds, edits and sizes a tree of QuickTime atoms. MakeAtomFromReader peeks at the next header
 * and picks the class; Parse then reads the header and, for containers, makes and parses the
 * children in turn. A payload that is not in memory stays in the file, where CopyData fetches it
 * by offset through the reader. An edit corrects at most the size of the atom whose payload or
 * child list changes, so UpdateSizes must run from the root before headers are written.
 */
#include "media/QtAtom.h"

#include "core/TextUtils.h"
#include "media/QtMetaAtoms.h"
#include "metadata/TrackPayloads.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace QTVPK {

namespace atom_io {

namespace {

// Where the reader's offsets start: a window reader counts its seeks from its window's start.
int64_t WindowStart(Velmar::CFileReader& reader) {
    auto* bounded = dynamic_cast<Velmar::CBoundedFileReader*>(&reader);
    return bounded ? bounded->mStart : 0;
}

}  // namespace

// Offsets here count from the start of the file, while a window reader's Seek counts from its
// window. With a window that starts at 1000, target 1200 is sought as 200, and Tell must then
// report 1200.
bool SeekTo(Velmar::CFileReader& reader, uint64_t offset) {
    const int64_t start = WindowStart(reader);
    const auto target = static_cast<int64_t>(offset);
    if (target < start) return false;
    // A window reader refuses a target outside its window without an error: the position tells.
    return reader.Seek(target - start, 0) == 0 && reader.Tell() == target;
}

// An offset in the file, like SeekTo's: a window at 1000 that holds 500 bytes ends at 1500.
int64_t RangeEnd(Velmar::CFileReader& reader) { return WindowStart(reader) + reader.Size(); }

bool ReadExact(Velmar::CFileReader& reader, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t got = reader.Read(out + done, count - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

void PutBigEndian16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

}  // namespace atom_io

using namespace atom_io;

namespace {

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters only (the first byte may also be 0xA9); "----" and "xid " pass.
bool IsPlausibleType(uint32_t type) {
    if (type == kFreeform || type == AtomType("xid ")) return true;
    const uint8_t first = static_cast<uint8_t>(type >> 24);
    if (!IsLetter(first) && first != 0xA9) return false;
    for (int shift : {16, 8, 0})
        if (!IsLetter(static_cast<uint8_t>(type >> shift))) return false;
    return true;
}

uint64_t ExtraHeaderLength(uint32_t type) { return type == kMeta ? 4 : type == kStco ? 8 : 0; }

// Peeks `count` bytes at the reader's position and puts the position back; false when short.
bool Peek(Velmar::CFileReader& reader, uint8_t* out, size_t count) {
    const int64_t at = reader.Tell();
    if (at < 0) return false;
    const bool read = ReadExact(reader, out, count);
    SeekTo(reader, static_cast<uint64_t>(at));
    return read;
}

}  // namespace

bool IsContainerType(uint32_t type) {
    for (const char* text : {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta", "ilst", "aART", "----"})
        if (type == AtomType(text)) return true;
    return IsItemType(type);
}

bool IsItemType(uint32_t type) {
    // The literals are split after \xA9 because a hex escape takes in the hex digits that follow
    // it: the a of "alb" would become part of the number.
    for (const char* text : {"\xA9" "alb", "\xA9" "ART", "\xA9" "cmt", "\xA9" "day", "\xA9" "gen", "\xA9" "grp",
                             "\xA9" "nam", "\xA9" "wrt", "covr", "disk", "gnre", "purd", "rtng", "trkn", "aART"})
        if (type == AtomType(text)) return true;
    return false;
}

CQtAtom::CQtAtom() = default;

CQtAtom::CQtAtom(uint32_t type) : mSizeField(8), mType(type), mParsed(true) {}

// The children are owned and die with the atom. The parent's list is left alone, so an atom still
// in one must be taken out with RemoveChild before it is deleted.
CQtAtom::~CQtAtom() {
    for (CQtAtom* child : mChildren) {
        child->mParent = nullptr;
        delete child;
    }
    mChildren.clear();
    if (mPrevious) mPrevious->mNext = mNext;
    if (mNext) mNext->mPrevious = mPrevious;
}

// A size field of 0 stands for an atom that runs to the end of its range, 1 for a size kept in the
// 64-bit field; other values are the size itself, header included.
uint64_t CQtAtom::GetAtomSize() const {
    if (mSizeField == 0) return mRangeSize;
    if (mSizeField == 1) return mExtendedSize > 16 ? mExtendedSize : 0;
    return mSizeField;
}

void CQtAtom::StoreSize(uint64_t size) {
    if (size <= UINT32_MAX) {
        mSizeField = static_cast<uint32_t>(size);
        mExtendedSize = 0;
    } else {
        mSizeField = 1;
        mExtendedSize = mRangeSize = size;
    }
}

// Adds up the tree without storing anything: a header of 8, an mExtra of 4 and children of 20 and
// 30 give 62. An atom without children answers with its stored size, so that must be right
// already.
uint64_t CQtAtom::ComputeSize() {
    CLockGuard guard(mLock);
    if (!mHasChildren) return GetAtomSize();
    uint64_t size = GetHeaderLength() + mExtra.size();
    for (CQtAtom* child : mChildren) size += child->ComputeSize();
    return size;
}

void CQtAtom::UpdateSize() { StoreSize(ComputeSize()); }

void CQtAtom::UpdateSizes() {
    CLockGuard guard(mLock);
    for (CQtAtom* child : mChildren) child->UpdateSizes();
    if (mHasChildren) UpdateSize();
}

// Counts neither the header nor mExtra: a kStco atom of 32 bytes has 32 - 8 - 8 = 16, room for
// four offsets. A size smaller than both gives 0 instead of wrapping.
uint64_t CQtAtom::GetPayloadLength() {
    if (mPayloadInMemory) return mPayload.size();
    const uint64_t size = mHasChildren ? ComputeSize() : GetAtomSize();
    const uint64_t head = GetHeaderLength() + mExtra.size();
    return size > head ? size - head : 0;
}

uint64_t CQtAtom::GetEndOffset() const { return mParsed ? mOffset + GetAtomSize() : 0; }

void CQtAtom::SetOffset(uint64_t offset) {
    mOffset = offset;
    mPayloadOffset = offset + GetHeaderLength();
}

bool CQtAtom::SetPayload(const uint8_t* bytes, uint64_t length, bool updateSize) {
    if (!bytes || length == 0) return false;
    mPayload.assign(bytes, bytes + length);
    mPayloadInMemory = true;
    if (updateSize) StoreSize(GetHeaderLength() + mExtra.size() + length);
    if (mParsed) mModified = true;
    return true;
}

// Makes a detached atom, which the caller owns until it is added to a parent. With null bytes and
// a length of 100 the size says 108, but no payload is held.
CQtAtom* CQtAtom::CreateChild(const char* typeText, const uint8_t* bytes, uint64_t length) {
    if (!typeText || std::strlen(typeText) < 4) return nullptr;
    auto* child = new CQtAtom(AtomType(typeText));
    child->StoreSize(length + 8);
    if (bytes && length > 0) {
        child->mPayload.assign(bytes, bytes + length);
        child->mPayloadInMemory = true;
    }
    return child;
}

// Collects the direct children of the type, but just the first match below each other child: a
// search for mdia finds one per trak. An atom that has the type itself adds nothing.
void CQtAtom::FindAll(uint32_t type, std::vector<CQtAtom*>& out) {
    if (mType == type) return;
    CLockGuard guard(mLock);
    for (CQtAtom* child : mChildren) {
        if (child->mType == type) {
            out.push_back(child);
        } else if (child->mHasChildren) {
            if (CQtAtom* found = child->Find(type)) out.push_back(found);
        }
    }
}

CQtAtom* CQtAtom::Find(uint32_t type) {
    if (mType == type) return this;
    CLockGuard guard(mLock);
    for (CQtAtom* child : mChildren) {
        if (child->mType == type) return child;
        if (child->mHasChildren)
            if (CQtAtom* found = child->Find(type)) return found;
    }
    return nullptr;
}

CQtAtom* CQtAtom::FindByName(const char* typeText) {
    if (!typeText || std::strlen(typeText) < 4) return nullptr;
    return Find(AtomType(typeText));
}

// On success the reader stands behind the header. Once the first eight bytes are read, the size
// and type fields are overwritten even when the size is then refused.
bool CQtAtom::ReadHeader(Velmar::CFileReader& reader, uint64_t offset) {
    uint8_t header[8];
    if (!SeekTo(reader, offset)) return false;
    if (!ReadExact(reader, header, 8)) {
        SeekTo(reader, offset);
        return false;
    }
    mSizeField = ReadBigEndian32(header);
    mType = ReadBigEndian32(header + 4);
    if (mSizeField == 1) {
        uint8_t wide[8];
        if (!ReadExact(reader, wide, 8)) {
            SeekTo(reader, offset);
            return false;
        }
        mExtendedSize = static_cast<uint64_t>(ReadBigEndian32(wide)) << 32 | ReadBigEndian32(wide + 4);
        if (mExtendedSize < 16) {
            SeekTo(reader, offset);
            return false;
        }
        mRangeSize = mExtendedSize;
    } else if (mSizeField == 0) {
        // The atom runs to the end of its range.
        const int64_t end = RangeEnd(reader);
        if (end < static_cast<int64_t>(offset) + 8) {
            SeekTo(reader, offset);
            return false;
        }
        mRangeSize = static_cast<uint64_t>(end) - offset;
    } else if (mSizeField < 8) {
        SeekTo(reader, offset);
        return false;
    }
    return true;
}

bool CQtAtom::ParsePosition(Velmar::CFileReader& reader, uint64_t& position) const {
    if (mOffset != 0) {
        position = mOffset;
        return true;
    }
    const int64_t here = reader.Tell();
    position = here >= 0 ? static_cast<uint64_t>(here) : 0;
    return here >= 0;
}

// Counting the ancestors bounds the recursion of Parse on a deeply nested file. ReportChildError
// carries the flag upwards, so the atom where parsing began can tell this failure from others.
bool CQtAtom::CheckDepth() {
    int depth = 0;
    for (const CQtAtom* parent = mParent; parent; parent = parent->mParent) {
        if (++depth > kMaxDepth) {
            mNestedTooDeep = true;
            return false;
        }
    }
    return true;
}

bool CQtAtom::BeginParse(Velmar::CFileReader& reader, uint64_t& position) {
    if (!CheckDepth() || !ParsePosition(reader, position) || !ReadCheckedHeader(reader, position)) return false;
    SetOffset(position);
    return true;
}

bool CQtAtom::ReadCheckedHeader(Velmar::CFileReader& reader, uint64_t position) {
    if (!ReadHeader(reader, position)) return false;
    // Atoms read from a file use the 32-bit size form.
    if (mSizeField == 1) return false;
    // Only the media data may claim more than its reader holds (a file cut short).
    const int64_t available = reader.Size();
    // Compares with the reader's whole size, not with what is left at this position; a child that
    // overruns its parent is caught in Parse. A negative Size is tested first, as the cast would
    // make it huge.
    if (mType != kMdat && (available < 0 || GetAtomSize() > static_cast<uint64_t>(available))) return false;
    return IsPlausibleType(mType);
}

// Logs this atom's own type, not the child's. Parse then fails here too, so each ancestor being
// parsed adds a line of its own, from the inside out.
void CQtAtom::ReportChildError(const CQtAtom* child) {
    if (child && child->mNestedTooDeep) mNestedTooDeep = true;
    char16_t line[32];
    const char16_t prefix[] = u"****ERROR ";
    std::copy(prefix, prefix + 10, line);
    // The type's bytes as characters (0xA9 is the copyright sign).
    for (int i = 0; i < 4; ++i) line[10 + i] = static_cast<char16_t>(static_cast<uint8_t>(mType >> (24 - 8 * i)));
    const char16_t suffix[] = u" ****";
    std::copy(suffix, suffix + 6, line + 14);
    AppendToDataFile(line, kAtomLogName, true);
    mParseError = true;
    mParsed = false;
}

bool CQtAtom::ReadExtraHeader(Velmar::CFileReader& reader) {
    mExtra.assign(ExtraHeaderLength(mType), 0);
    if (mExtra.empty()) return true;
    return SeekTo(reader, mPayloadOffset) && ReadExact(reader, mExtra.data(), mExtra.size());
}

bool CQtAtom::Parse(Velmar::CFileReader& reader, int flags) {
    uint64_t position = 0;
    if (!BeginParse(reader, position)) return false;
    mInsideFreeform = mParent && mParent->mType == kFreeform;
    const uint64_t size = GetAtomSize();
    const uint64_t body = size - GetHeaderLength();
    // `flags` does not reach the children, which are parsed with 0 and go by their type. A body of
    // 8 bytes or less has no room for a child with content, so such a container is kept as a leaf.
    const bool children = ((flags & kParseChildren) != 0 || mType == kFreeform || IsContainerType(mType)) && body > 8;
    if (!children) {
        mParsed = true;
        if (mInsideFreeform && (mType == AtomType("mean") || mType == AtomType("name")) && mChildren.empty()) {
            mPayload.assign(body, 0);
            if (body > 0 && SeekTo(reader, mPayloadOffset) && ReadExact(reader, mPayload.data(), body)) {
                mPayloadInMemory = true;
            } else {
                mPayload.clear();
            }
        }
        SeekTo(reader, GetEndOffset());
        return true;
    }
    if (!ReadExtraHeader(reader) || body < mExtra.size()) return false;
    uint64_t remaining = body - mExtra.size();
    uint64_t childOffset = mPayloadOffset + mExtra.size();
    // The children must fill the body exactly: a kMeta body of 100 leaves 96 behind its 4 extra
    // bytes, and children of 40 and 56 bring that to 0.
    while (remaining != 0) {
        if (!SeekTo(reader, childOffset)) return false;
        CQtAtom* child = MakeAtomFromReader(reader);
        // Linked before it is parsed, because CheckDepth and mInsideFreeform look at the parent.
        // From here the tree owns the child, so the failing returns need not delete it.
        AddChild(child);
        child->SetOffset(childOffset);
        const bool parsed = child->Parse(reader, 0);
        const uint64_t childSize = child->GetAtomSize();
        if (!parsed) {
            ReportChildError(child);
            return false;
        }
        // Size 0 would keep the loop in place, and a size above `remaining` would wrap the
        // subtraction. Padding reaches to the end of the reader's range, so it passes only in a
        // parent that ends there.
        if (childSize == 0 || childSize > remaining) return false;
        remaining -= childSize;
        childOffset += childSize;
    }
    mParsed = true;
    SeekTo(reader, GetEndOffset());
    return true;
}

// Stops at the payload's end: with a length of 100, offset 90 and count 50 copy 10 bytes. A read
// from the file moves the reader; ReadPayload puts it back.
uint64_t CQtAtom::CopyData(Velmar::CFileReader& reader, uint8_t* destination, uint64_t offset, uint64_t count) {
    const uint64_t length = GetPayloadLength();
    if (!destination || offset >= length) return 0;
    const uint64_t n = std::min(count, length - offset);
    if (mPayloadInMemory) {
        std::memcpy(destination, mPayload.data() + offset, n);
        return n;
    }
    if (!SeekTo(reader, mPayloadOffset + mExtra.size() + offset)) return 0;
    uint64_t done = 0;
    while (done < n) {
        const size_t got = reader.Read(destination + done, static_cast<size_t>(n - done));
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool CQtAtom::ReadPayload(Velmar::CFileReader& reader, uint8_t* destination) {
    const uint64_t length = GetPayloadLength();
    if (length == 0) return true;
    if (!destination) return false;
    if (mPayloadInMemory) {
        std::memcpy(destination, mPayload.data(), length);
        return true;
    }
    const int64_t at = reader.Tell();
    const bool read = CopyData(reader, destination, 0, length) == length;
    if (at >= 0) SeekTo(reader, static_cast<uint64_t>(at));
    return read;
}

void CQtAtom::Relink() {
    for (size_t i = 0; i < mChildren.size(); ++i) {
        mChildren[i]->mPrevious = i > 0 ? mChildren[i - 1] : nullptr;
        mChildren[i]->mNext = i + 1 < mChildren.size() ? mChildren[i + 1] : nullptr;
    }
}

// Marks this atom, whose child list changed, not its parent. Parse sets mParsed after its children
// are in, so a first reading of the tree does not mark it as modified.
void CQtAtom::MarkParentModified() {
    if (mParsed) mModified = true;
}

// Takes ownership. The child must not be in another atom's list, as it is not taken out of one,
// and no size is updated.
void CQtAtom::AddChild(CQtAtom* child) {
    if (!child) return;
    CLockGuard guard(mLock);
    mChildren.push_back(child);
    mHasChildren = true;
    child->mParent = this;
    Relink();
    MarkParentModified();
}

void CQtAtom::RemoveChild(CQtAtom* child) {
    CLockGuard guard(mLock);
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end()) return;
    mChildren.erase(it);
    child->mParent = nullptr;
    // Otherwise the child's destructor would still write to its former neighbours.
    child->mNext = child->mPrevious = nullptr;
    Relink();
    MarkParentModified();
}

void CQtAtom::AddChildAndResize(CQtAtom* child) {
    if (!child) return;
    AddChild(child);
    UpdateSize();
    child->mParsed = true;
}

// Deletes `old` on success. False means that `old` is no child of this atom, and the replacement
// stays the caller's. A null `old` makes this an append.
bool CQtAtom::ReplaceChild(CQtAtom* old, CQtAtom* replacement) {
    if (!replacement) return true;
    if (!old) {
        AddChildAndResize(replacement);
        return true;
    }
    {
        CLockGuard guard(mLock);
        auto it = std::find(mChildren.begin(), mChildren.end(), old);
        if (it == mChildren.end()) return false;
        if (replacement->mParent && replacement->mParent != this) replacement->mParent->RemoveChild(replacement);
        auto already = std::find(mChildren.begin(), mChildren.end(), replacement);
        if (already != mChildren.end()) {
            // The erase moves elements and invalidates `it`, hence the second search. Replacing A
            // by C in A, B, C goes through A, B to C, B.
            mChildren.erase(already);
            it = std::find(mChildren.begin(), mChildren.end(), old);
        }
        *it = replacement;
        replacement->mParent = this;
        old->mParent = nullptr;
        old->mNext = old->mPrevious = nullptr;
        Relink();
        MarkParentModified();
    }
    delete old;
    UpdateSize();
    return true;
}

// The atom must come from new and is gone after the call. The parent is noted first, because no
// member can be read after the delete.
void CQtAtom::DeleteFromParent() {
    CQtAtom* parent = mParent;
    if (parent) parent->RemoveChild(this);
    delete this;
    if (parent) parent->UpdateSize();
}

// Does not keep the content: a payload of 100 with delta -20 becomes 80 zero bytes. Length 0 is
// handled apart because SetPayload refuses an empty payload.
bool CQtAtom::ResizePayload(int64_t delta) {
    if (delta == 0) return true;
    const int64_t length = static_cast<int64_t>(GetPayloadLength()) + delta;
    if (length < 0) return false;
    if (length == 0) {
        mPayload.clear();
        mPayloadInMemory = true;
        StoreSize(GetHeaderLength() + mExtra.size());
        if (mParsed) mModified = true;
        return true;
    }
    const std::vector<uint8_t> zeros(static_cast<size_t>(length), 0);
    return SetPayload(zeros.data(), zeros.size(), true);
}

int CQtAtom::ChildIndex(const CQtAtom* child) {
    CLockGuard guard(mLock);
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    return it == mChildren.end() ? -1 : static_cast<int>(it - mChildren.begin());
}

CQtAtom* CQtAtom::ChildAt(int index) {
    CLockGuard guard(mLock);
    return index >= 0 && index < static_cast<int>(mChildren.size()) ? mChildren[static_cast<size_t>(index)] : nullptr;
}

int CQtAtom::ChildCount() {
    CLockGuard guard(mLock);
    return static_cast<int>(mChildren.size());
}

// The destination needs 16 bytes for the long form. A size of 5000000000 is written as field 1,
// the type, then the halves 1 and 705032704. mExtra is not written here.
int CQtAtom::WriteHeader(uint8_t* destination) const {
    WriteBigEndian32(destination, mSizeField);
    WriteBigEndian32(destination + 4, mType);
    if (mSizeField != 1) return 8;
    WriteBigEndian32(destination + 8, static_cast<uint32_t>(mExtendedSize >> 32));
    WriteBigEndian32(destination + 12, static_cast<uint32_t>(mExtendedSize));
    return 16;
}

// --- Padding ----------------------------------------------------------------------------------------

bool CQtPaddingAtom::ReadHeader(Velmar::CFileReader& reader, uint64_t offset) {
    uint8_t header[8];
    if (!SeekTo(reader, offset) || !ReadExact(reader, header, 8)) {
        SeekTo(reader, offset);
        return false;
    }
    for (uint8_t b : header)
        if (b != 0) {
            SeekTo(reader, offset);
            return false;
        }
    const int64_t end = RangeEnd(reader);
    if (end < static_cast<int64_t>(offset) + 8) return false;
    // With a size field of 0 GetAtomSize returns mRangeSize: padding at 4200 in a range that ends
    // at 5000 spans 800 bytes.
    mSizeField = 0;
    mType = 0;
    mRangeSize = static_cast<uint64_t>(end) - offset;
    return true;
}

bool CQtPaddingAtom::Parse(Velmar::CFileReader& reader, int) {
    uint64_t position = 0;
    // Goes without BeginParse, whose type check would refuse type 0.
    if (!ParsePosition(reader, position) || !ReadHeader(reader, position)) return false;
    SetOffset(position);
    mParsed = true;
    SeekTo(reader, static_cast<uint64_t>(RangeEnd(reader)));
    return true;
}

// Returns the number of bytes read when all are zero. A result of 0 means either a byte that is
// not zero or that nothing could be read.
uint64_t CQtPaddingAtom::CheckPadding(Velmar::CFileReader& reader, uint8_t* buffer, uint64_t offset, uint64_t count) {
    const uint64_t got = CopyData(reader, buffer, offset, count);
    for (uint64_t i = 0; i < got; ++i)
        if (buffer[i] != 0) return 0;
    return got;
}

// --- Chunk offsets ----------------------------------------------------------------------------------

bool CQtChunkOffsetDataAtom::Parse(Velmar::CFileReader& reader, int) {
    uint64_t position = 0;
    if (!BeginParse(reader, position)) return false;
    // 16 is the 8-byte header plus the 8 bytes of mExtra. The offsets themselves are not read
    // here; SetPayload fills mOffsets.
    if (GetAtomSize() < 16 || !ReadExtraHeader(reader)) return false;
    mEntryCount = ReadBigEndian32(mExtra.data() + 4);
    mParsed = true;
    SeekTo(reader, GetEndOffset());
    return true;
}

// Unlike the base version this takes the whole atom, header included: mExtra from byte 8, the
// count at 12, the offsets from 16. A count of 3 needs exactly 28 bytes.
bool CQtChunkOffsetDataAtom::SetPayload(const uint8_t* bytes, uint64_t length, bool updateSize) {
    if (!bytes || length < 16) return false;
    const uint32_t count = ReadBigEndian32(bytes + 12);
    if (length - 16 != static_cast<uint64_t>(count) * 4) return false;
    mExtra.assign(bytes + 8, bytes + 16);
    mEntryCount = count;
    mOffsets.resize(count);
    for (uint32_t i = 0; i < count; ++i) mOffsets[i] = ReadBigEndian32(bytes + 16 + 4 * static_cast<size_t>(i));
    mPayload.assign(bytes + 16, bytes + length);
    mPayloadInMemory = true;
    if (updateSize) StoreSize(GetHeaderLength() + mExtra.size() + mPayload.size());
    mPayloadOffset = mOffset + 16;
    if (mParsed) mModified = true;
    return true;
}

// Changes the numbers and the payload bytes together, and does nothing until SetPayload has filled
// both. A negative delta works by 32-bit wrap-around: -100 becomes 4294967196, and 5000 plus that
// gives 4900.
void CQtChunkOffsetDataAtom::ShiftOffsets(int64_t delta) {
    const auto shift = static_cast<uint32_t>(delta);
    for (size_t i = 0; i < mOffsets.size() && 4 * i + 4 <= mPayload.size(); ++i) {
        mOffsets[i] += shift;
        WriteBigEndian32(mPayload.data() + 4 * i, mOffsets[i]);
    }
}

// --- The factory ------------------------------------------------------------------------------------

CQtAtom* MakeAtomFromReader(Velmar::CFileReader& reader) {
    // Chooses the class without parsing and hands the new atom to the caller. With fewer than
    // eight bytes left it is a plain CQtAtom, whose Parse then fails.
    uint8_t head[65];
    const bool haveHeader = Peek(reader, head, 8);
    if (haveHeader && std::all_of(head, head + 8, [](uint8_t b) { return b == 0; })) return new CQtPaddingAtom();
    const uint32_t type = haveHeader ? ReadBigEndian32(head + 4) : 0;
    // Tested before the item types, since IsItemType is true for covr as well.
    if (haveHeader && type == AtomType("covr")) return new CQtArtworkAtom();
    if (haveHeader && IsItemType(type)) return new CQtMetaAtom();
    if (haveHeader && CQtUInt16MetaDataAtom::IsOwnType(type)) return new CQtUInt16MetaDataAtom();
    // Compared from byte 4, the type, so the size field may differ. With fewer than 65 bytes to
    // peek at, the atom becomes a plain CQtAtom.
    if (haveHeader && type == kFreeform && Peek(reader, head, sizeof head) &&
        std::equal(kVelmarTemplate.begin(), kVelmarTemplate.end(), head + 4))
        return new CQtVelmarAtom();
    if (haveHeader && type == kStco) return new CQtChunkOffsetDataAtom();
    return new CQtAtom();
}

}  // namespace QTVPK
