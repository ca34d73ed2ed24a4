/*
 * Builds and reads the item atoms of an MP4 metadata tree, and recognises the program's own "----"
 * atom. Parse takes an item's header, walks its children and remembers the last "data" child in
 * mData; LoadValue then copies that child's payload into mValue. Setters write the payload through
 * mData, so an item without a "data" child cannot be given a value. The freeform atom is matched
 * against a fixed byte template before its children are read.
 */
#include "media/QtMetaAtoms.h"

#include "metadata/TrackPayloads.h"

#include <algorithm>
#include <cstring>

namespace QTVPK {

using namespace atom_io;

namespace {

// The size bytes count header, version word and text: 0x22 is 8 + 4 + 22 for "mean", 0x17 is 8 + 4
// + 11 for "name". The pieces add up to 16 + 22 + 12 + 11 = 61, so a change to either text needs
// new sizes and a new array length.
constexpr std::array<uint8_t, 61> MakeTemplate() {
    std::array<uint8_t, 61> bytes{};
    const char head[] = "----\0\0\0\x22mean\0\0\0\0";
    const char name[] = "\0\0\0\x17name\0\0\0\0";
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i) bytes[at++] = static_cast<uint8_t>(head[i]);
    for (size_t i = 0; i < 22; ++i) bytes[at++] = static_cast<uint8_t>(kVelmarMean[i]);
    for (size_t i = 0; i < 12; ++i) bytes[at++] = static_cast<uint8_t>(name[i]);
    for (size_t i = 0; i < 11; ++i) bytes[at++] = static_cast<uint8_t>(kVelmarName[i]);
    return bytes;
}

}  // namespace

const std::array<uint8_t, 61> kVelmarTemplate = MakeTemplate();

// --- Items ------------------------------------------------------------------------------------------

CQtAtom* CQtMetaAtom::CreateChild(const char*, const uint8_t* bytes, uint64_t length) {
    auto* item = new CQtMetaAtom();
    item->mSizeField = 8;
    item->mParsed = true;
    CQtAtom* data = CQtAtom::CreateChild("data", bytes, length);
    item->AddChildAndResize(data);
    item->mData = data;
    return item;
}

// mData is set at once because SetItemText refuses an item without it; callers create the item
// first and fill it afterwards.
CQtMetaAtom* CQtMetaAtom::CreateItem(uint32_t type) {
    auto* item = new CQtMetaAtom(type);
    CQtAtom* data = new CQtAtom(kData);
    item->AddChildAndResize(data);
    item->mData = data;
    return item;
}

void CQtMetaAtom::FindDataChild() {
    mData = nullptr;
    CLockGuard guard(mLock);
    for (CQtAtom* child : mChildren)
        if (child->GetType() == kData) mData = child;
}

bool CQtMetaAtom::Parse(Velmar::CFileReader& reader, int) {
    uint64_t position = 0;
    if (!BeginParse(reader, position)) return false;
    const uint64_t size = GetAtomSize();
    const uint64_t end = position + size;
    bool parsed = true;
    // A body of 8 bytes or less has no room for a child with content; such an item counts as
    // parsed and has no value.
    if (size - GetHeaderLength() > 8) {
        std::FILE* file = reader.GetFile();
        uint64_t childOffset = mPayloadOffset;
        while (childOffset < end) {
            // Each child sees only the rest of the item's body.
            if (!SeekTo(reader, childOffset)) {
                parsed = false;
                break;
            }
            Velmar::CBoundedFileReader window(file, static_cast<int64_t>(childOffset), static_cast<int64_t>(end));
            auto* child = new CQtAtom();
            AddChild(child);
            child->SetOffset(childOffset);
            // A child of size 0 would leave childOffset unchanged and the loop would never end, so
            // it counts as a failure.
            if (!child->Parse(window, 2) || child->GetAtomSize() == 0) {
                ReportChildError(child);
                parsed = false;
                break;
            }
            if (child->GetType() == kData) mData = child;
            childOffset += child->GetAtomSize();
        }
    }
    // Must be set before LoadValue, which does nothing when the children failed to parse.
    mParsed = parsed;
    LoadValue(reader);
    SeekTo(reader, end);
    return parsed;
}

void CQtMetaAtom::LoadValue(Velmar::CFileReader& reader) {
    if (!mData || !mParsed) return;
    const uint64_t length = mData->GetPayloadLength();
    // The extra zero ends a text value: 5 characters make a 13-byte payload and 14 bytes here.
    // SetItemText keeps its value without that zero, so the two lengths differ by one.
    mValue.assign(static_cast<size_t>(length) + 1, 0);
    if (!mData->ReadPayload(reader, mValue.data())) mValue.clear();
}

bool CQtMetaAtom::SetItemText(const uint8_t* bytes, uint64_t length) {
    if (!bytes || !mData) return false;
    std::vector<uint8_t> payload(8 + length, 0);
    WriteBigEndian32(payload.data(), mType == AtomType("gnre") ? 0 : 1);
    std::memcpy(payload.data() + 8, bytes, length);
    if (!mData->SetPayload(payload.data(), payload.size(), true)) return false;
    mValue = payload;
    // The item comes first, since the parent's size includes it. Atoms further up are not updated
    // here; CQtMetaDataManager::SetItemBytes balances the change with the "free" atom. A newly
    // created item has no parent yet.
    UpdateSize();
    if (mParent) mParent->UpdateSize();
    return true;
}

CQtUInt16MetaDataAtom* CQtUInt16MetaDataAtom::CreateTempo(uint16_t value) {
    auto* item = new CQtUInt16MetaDataAtom(AtomType("tmpo"));
    const std::array<uint8_t, 10> payload = TempoPayload(value);
    // The base version is named explicitly: the override in CQtMetaAtom would wrap the "data" atom
    // in another item.
    CQtAtom* data = item->CQtAtom::CreateChild("data", payload.data(), payload.size());
    item->AddChildAndResize(data);
    item->mData = data;
    item->mValue.assign(payload.begin(), payload.end());
    item->mTempo = value;
    return item;
}

// A tempo of 120 gives 00 00 00 15, 00 00 00 00, 00 78.
std::array<uint8_t, 10> CQtUInt16MetaDataAtom::TempoPayload(uint16_t value) {
    std::array<uint8_t, 10> payload{};
    WriteBigEndian32(payload.data(), 21);
    PutBigEndian16(payload.data() + 8, value);
    return payload;
}

// Changes only the cached copies; the "data" atom's payload is written separately, as
// CQtMetaDataManager::SetTempo does just before calling this.
void CQtUInt16MetaDataAtom::SetTempoValue(uint16_t value) {
    mTempo = value;
    if (mValue.size() == 10) PutBigEndian16(mValue.data() + 8, value);
}

void CQtUInt16MetaDataAtom::LoadValue(Velmar::CFileReader& reader) {
    if (!mData || !mParsed) return;
    mValue.assign(static_cast<size_t>(mData->GetPayloadLength()), 0);
    if (!mData->ReadPayload(reader, mValue.data())) {
        mValue.clear();
        return;
    }
    // A payload of another length stays in mValue but leaves mTempo as it was. Bytes 00 78 give
    // 120.
    if (mValue.size() == 10) mTempo = static_cast<uint16_t>(mValue[8] << 8 | mValue[9]);
}

bool CQtArtworkAtom::Parse(Velmar::CFileReader& reader, int) {
    uint64_t position = 0;
    if (!BeginParse(reader, position)) return false;
    const uint64_t end = position + GetAtomSize();
    bool parsed = true;
    if (GetAtomSize() - GetHeaderLength() > 8) {
        uint64_t childOffset = mPayloadOffset;
        while (childOffset < end) {
            auto* child = new CQtAtom();
            AddChild(child);
            child->SetOffset(childOffset);
            // The reader is not narrowed to the cover's body as in CQtMetaAtom::Parse, so a child
            // that runs past the end has to be caught here.
            if (!child->Parse(reader, 2) || child->GetAtomSize() == 0 || child->GetEndOffset() > end) {
                // The cover stays, without the child that could not be read.
                RemoveChild(child);
                ReportChildError(child);
                delete child;
                parsed = false;
                break;
            }
            if (child->GetType() == kData) {
                mData = child;
                // The image follows the type and locale words.
                mImageOffset = static_cast<int64_t>(child->GetPayloadOffset() + 8);
            }
            childOffset += child->GetAtomSize();
        }
    }
    mParsed = parsed;
    LoadValue(reader);
    SeekTo(reader, end);
    // The cover's place is known even when a later child failed.
    return true;
}

// --- The program's freeform atom --------------------------------------------------------------------

CQtVelmarAtom::CQtVelmarAtom() : CQtAtom(AtomType("----")) {}

bool CQtVelmarAtom::Parse(Velmar::CFileReader& reader, int) {
    if (!CheckDepth()) return false;
    const int64_t position = reader.Tell();
    uint8_t head[65];
    if (position < 0 || !ReadExact(reader, head, sizeof head)) return false;
    // Going back before the comparison leaves the reader at the atom's start when the template
    // does not match.
    SeekTo(reader, static_cast<uint64_t>(position));
    if (!std::equal(kVelmarTemplate.begin(), kVelmarTemplate.end(), head + 4)) return false;
    const uint32_t sizeField = ReadBigEndian32(head);
    if (sizeField == 0) {
        // Runs to the end of the range.
        mSizeField = 0;
        mRangeSize = static_cast<uint64_t>(RangeEnd(reader) - position);
    } else if (sizeField < 8) {
        // This also refuses a size field of 1, which in MP4 announces a 64-bit size.
        return false;
    } else {
        StoreSize(sizeField);
    }
    mType = AtomType("----");
    SetOffset(static_cast<uint64_t>(position));
    mParsed = false;
    int64_t remaining = static_cast<int64_t>(GetAtomSize()) - 8;
    uint64_t childOffset = static_cast<uint64_t>(position) + 8;
    bool items = false;
    while (remaining > 0) {
        uint8_t header[8];
        if (!SeekTo(reader, childOffset) || !ReadExact(reader, header, 8)) break;
        // The header was only peeked at for its type; the child reads it again from its own start.
        SeekTo(reader, childOffset);
        // From the first "data" on, the payloads hold the items.
        if (ReadBigEndian32(header + 4) == kData) items = true;
        auto* child = new CQtAtom();
        AddChild(child);
        child->SetOffset(childOffset);
        if (!child->Parse(reader, items ? kParseChildren : 0) || child->GetAtomSize() == 0) {
            RemoveChild(child);
            delete child;
            break;
        }
        // The count is signed, so a last child that claims more than is left makes it negative and
        // ends the loop.
        remaining -= static_cast<int64_t>(child->GetAtomSize());
        childOffset += child->GetAtomSize();
    }
    // Set even after an early break, so the items read before a bad child remain usable.
    mParsed = true;
    SeekTo(reader, GetEndOffset());
    return true;
}

// "mean" needs at least 4 + 22 = 26 payload bytes, and only those 22 text bytes are compared: a
// longer payload passes, and the text in "name" is not checked.
bool IsVelmarAtom(CQtAtom* atom) {
    if (!atom || atom->GetType() != AtomType("----")) return false;
    if (!atom->FindByName("name") || !atom->FindByName("data")) return false;
    CQtAtom* mean = atom->FindByName("mean");
    if (!mean || !mean->IsPayloadInMemory()) return false;
    const std::vector<uint8_t>& payload = mean->GetMemoryPayload();
    const size_t length = sizeof kVelmarMean - 1;
    return payload.size() >= 4 + length && std::memcmp(payload.data() + 4, kVelmarMean, length) == 0;
}

}  // namespace QTVPK
