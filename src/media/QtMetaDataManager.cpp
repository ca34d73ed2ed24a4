#include "media/QtMetaDataManager.h"

#include "core/TextUtils.h"
#include "metadata/ID3V2GenreFormatter.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QTVPK {

namespace {

// The header of a new item and of its "data" child.
constexpr int64_t kNewItemBytes = 24;

// A 32-bit record field of a file offset (the files the tree is written back to stay below 4 GB).
uint32_t Offset32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

// The four characters of a type word.
void TypeText(uint32_t type, char (&text)[5]) {
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(type >> (24 - 8 * i));
    text[4] = 0;
}

// The direct child of the type, or null.
CQtAtom* DirectChild(CQtAtom* atom, uint32_t type) {
    for (int i = 0; CQtAtom* child = atom->ChildAt(i); ++i)
        if (child->GetType() == type) return child;
    return nullptr;
}

// The program's item of the type inside its freeform atom's "data" atom.
CQtAtom* FindVelmarItem(CQtAtom* velmar, uint32_t type) {
    CQtAtom* data = velmar ? DirectChild(velmar, kData) : nullptr;
    return data ? DirectChild(data, type) : nullptr;
}

bool IsFourCharacters(const char* text) { return text && std::strlen(text) == 4; }

}  // namespace

CQtMetaDataManager::CQtMetaDataManager() = default;

CQtMetaDataManager::~CQtMetaDataManager() { DestroyAtoms(); }

void CQtMetaDataManager::DestroyAtoms() {
    CLockGuard guard(mListLock);
    for (CQtAtom* atom : mAtoms) delete atom;
    mAtoms.clear();
}

std::vector<CQtAtom*> CQtMetaDataManager::GetTopLevelAtoms() {
    CLockGuard guard(mListLock);
    return mAtoms;
}

uint32_t CQtMetaDataManager::ItemTypeOfIndex(int index) {
    static const char* const kTypes[] = {"\xA9" "alb", "covr", "aART", "tmpo", "\xA9" "cmt", nullptr, "\xA9" "day",
                                         "\xA9" "gen", "\xA9" "wrt", "disk", "gnre", "\xA9" "grp", nullptr, nullptr,
                                         "purd", "rtng", "\xA9" "ART", "\xA9" "nam", "trkn"};
    if (index < 0 || index >= static_cast<int>(std::size(kTypes)) || !kTypes[index]) return 0;
    return AtomType(kTypes[index]);
}

bool CQtMetaDataManager::Open(const std::u16string& path) {
    mPath = path;
    CLockGuard guard(mReadLock);
    // What a rewrite that died left beside the file goes before the file is read.
    platform::RemoveStaleReplacements(path);
    std::FILE* file = platform::OpenFile(mPath, "rb");
    if (!file) {
        mPath.clear();
        return false;
    }
    mParsed = mStartsWithFtyp = mAllFit = false;
    DestroyAtoms();
    mFreeSize = 0;
    uint8_t sizeBytes[4];
    if (std::fread(sizeBytes, 1, 4, file) == 4) {
        const size_t wanted = std::min<uint32_t>(ReadBigEndian32(sizeBytes), 28);
        uint8_t head[28];
        mStartsWithFtyp = wanted >= 4 && std::fread(head, 1, wanted, file) == wanted && std::memcmp(head, "ftyp", 4) == 0;
    }
    std::fclose(file);
    return mStartsWithFtyp && ParseFile();
}

bool CQtMetaDataManager::ReadFromFile() {
    mParsed = false;
    if (mPath.empty()) return false;
    return ParseFile();
}

bool CQtMetaDataManager::ParseFile() {
    mPendingResize.reset();
    if (mPendingStructure) mPendingStructure->toBuild = true;
    if (mParsed) return true;
    DestroyAtoms();
    mNestedTooDeep = false;
    std::FILE* file = platform::OpenFile(mPath, "rb");
    if (!file) return false;
    bool ok = false;
    {
        Velmar::CFileReader reader(file);
        const int64_t size = reader.Size();
        ok = size >= 0 && reader.SeekSet(0);
        mAllFit = true;
        while (ok && reader.Tell() >= 0 && reader.Tell() < size) {
            const auto start = static_cast<uint64_t>(reader.Tell());
            CQtAtom* atom = MakeAtomFromReader(reader);
            if (!atom->Parse(reader, 0)) {
                mNestedTooDeep = atom->IsNestedTooDeep();
                delete atom;
                ok = false;
                break;
            }
            // A file cut short: the atom's end (not only its size) lies beyond the file's.
            if (atom->GetOffset() + atom->GetAtomSize() > static_cast<uint64_t>(size)) mAllFit = false;
            // Taken from the atom's own offset and size: a cover whose later child failed counts as
            // read, but not as parsed, and its end must still move the walk on.
            const uint64_t end = atom->GetOffset() + atom->GetAtomSize();
            {
                CLockGuard guard(mListLock);
                mAtoms.push_back(atom);
            }
            // An atom that reaches past the end of the file is the last one.
            if (end <= start || end >= static_cast<uint64_t>(size) || !atom_io::SeekTo(reader, end)) break;
        }
    }
    std::fclose(file);
    if (!ok) DestroyAtoms();
    UpdateFreeSize();
    mParsed = ok;
    return ok;
}

CQtAtom* CQtMetaDataManager::FindInTree(uint32_t type) {
    CLockGuard guard(mListLock);
    for (CQtAtom* atom : mAtoms)
        if (CQtAtom* found = atom->Find(type)) return found;
    return nullptr;
}

CQtAtom* CQtMetaDataManager::FindMetaAtom() {
    CLockGuard guard(mListLock);
    for (CQtAtom* atom : mAtoms)
        if (atom->GetType() == kMoov)
            if (CQtAtom* meta = atom->Find(kMeta)) return meta;
    return nullptr;
}

CQtMetaAtom* CQtMetaDataManager::FindItemByIndex(int index, CQtAtom* under) {
    const uint32_t type = ItemTypeOfIndex(index);
    if (!type || !under) return nullptr;
    return dynamic_cast<CQtMetaAtom*>(under->Find(type));
}

CQtAtom* CQtMetaDataManager::FindVelmarAtom() {
    CLockGuard guard(mListLock);
    for (auto it = mAtoms.rbegin(); it != mAtoms.rend(); ++it)
        if (IsVelmarAtom(*it)) return *it;
    return nullptr;
}

CQtAtom* CQtMetaDataManager::FindFreeAtom(CQtAtom* meta) {
    // Only the reserve beside "ilst": a "free" deeper down (inside an item) is no such reserve.
    return meta ? DirectChild(meta, kFree) : nullptr;
}

void CQtMetaDataManager::UpdateFreeSize() {
    CQtAtom* free = FindFreeAtom(FindMetaAtom());
    mFreeSize = free ? free->ComputeSize() : 0;
}

bool CQtMetaDataManager::HasZeroTimeScale() {
    std::vector<CQtAtom*> headers;
    {
        CLockGuard guard(mListLock);
        for (CQtAtom* atom : mAtoms) {
            if (atom->GetType() != kMoov) continue;
            if (CQtAtom* movie = atom->Find(AtomType("mvhd"))) headers.push_back(movie);
            atom->FindAll(AtomType("mdhd"), headers);
        }
    }
    if (headers.empty()) return false;
    std::FILE* file = platform::OpenFile(mPath, "rb");
    if (!file) return false;
    bool zero = false;
    {
        Velmar::CFileReader reader(file);
        for (CQtAtom* header : headers) {
            // Version and flags, then the creation and modification times: 32 bits each in version
            // 0, 64 bits in version 1; then the time scale.
            uint8_t bytes[24] = {};
            const uint64_t got = header->CopyData(reader, bytes, 0, sizeof bytes);
            const size_t at = bytes[0] == 1 ? 20 : 12;
            if (got >= at + 4 && ReadBigEndian32(bytes + at) == 0) zero = true;
        }
    }
    std::fclose(file);
    return zero;
}

int64_t CQtMetaDataManager::GetItemLength(const char* typeText) {
    if (!IsFourCharacters(typeText)) return -1;
    CQtAtom* item = FindVelmarItem(FindVelmarAtom(), AtomType(typeText));
    return item ? static_cast<int64_t>(item->GetPayloadLength()) : -1;
}

bool CQtMetaDataManager::ReadItem(const char* typeText, uint8_t* buffer, uint64_t size) {
    if (!buffer || !IsFourCharacters(typeText)) return false;
    CQtAtom* item = FindVelmarItem(FindVelmarAtom(), AtomType(typeText));
    if (!item) return false;
    std::vector<uint8_t> payload;
    if (item->IsPayloadInMemory()) {
        payload = item->GetMemoryPayload();
    } else {
        std::FILE* file = platform::OpenFile(mPath, "rb");
        if (!file) return false;
        payload.resize(static_cast<size_t>(item->GetPayloadLength()));
        Velmar::CFileReader reader(file);
        const bool read = item->ReadPayload(reader, payload.data());
        std::fclose(file);
        if (!read) return false;
    }
    // Never more than the caller's buffer holds.
    std::memcpy(buffer, payload.data(), static_cast<size_t>(std::min<uint64_t>(size, payload.size())));
    return true;
}

CQtVelmarAtom* CQtMetaDataManager::BuildVelmarAtom(const QtItem* items, int count) {
    auto* velmar = new CQtVelmarAtom();
    uint8_t mean[4 + sizeof kVelmarMean - 1] = {};
    std::memcpy(mean + 4, kVelmarMean, sizeof kVelmarMean - 1);
    uint8_t name[4 + sizeof kVelmarName - 1] = {};
    std::memcpy(name + 4, kVelmarName, sizeof kVelmarName - 1);
    CQtAtom* meanAtom = velmar->CreateChild("mean", mean, sizeof mean);
    CQtAtom* nameAtom = velmar->CreateChild("name", name, sizeof name);
    auto* data = new CQtAtom(kData);
    for (int i = 0; i < count; ++i) {
        if (!items[i].type) continue;
        char text[5];
        TypeText(items[i].type, text);
        data->AddChildAndResize(data->CreateChild(text, items[i].bytes, items[i].length));
    }
    velmar->AddChildAndResize(meanAtom);
    velmar->AddChildAndResize(nameAtom);
    velmar->AddChildAndResize(data);
    return velmar;
}

bool CQtMetaDataManager::ReplaceOrAddItem(const char* typeText, CQtAtom* atom) {
    if (!IsFourCharacters(typeText) || !atom) return false;
    CQtAtom* velmar = FindVelmarAtom();
    CQtAtom* data = velmar ? DirectChild(velmar, kData) : nullptr;
    if (!data) return false;
    atom->SetType(AtomType(typeText));
    if (CQtAtom* old = DirectChild(data, AtomType(typeText))) {
        if (!data->ReplaceChild(old, atom)) return false;
    } else {
        data->AddChildAndResize(atom);
    }
    velmar->UpdateSize();
    return true;
}

bool CQtMetaDataManager::SetItem(const QtItem& item) {
    char text[5];
    TypeText(item.type, text);
    if (CQtAtom* velmar = FindVelmarAtom()) {
        CQtAtom* atom = velmar->CreateChild(text, item.bytes, item.length);
        if (ReplaceOrAddItem(text, atom)) return true;
        delete atom;
        return false;
    }
    CQtVelmarAtom* velmar = BuildVelmarAtom(&item, 1);
    CLockGuard guard(mListLock);
    // After every other top-level atom, but before padding that runs to the end of the file: an atom
    // after it would be taken for padding by the next read.
    auto at = mAtoms.end();
    if (!mAtoms.empty() && dynamic_cast<CQtPaddingAtom*>(mAtoms.back())) --at;
    velmar->SetOffset(at != mAtoms.end() ? (*at)->GetOffset() : mAtoms.empty() ? 0 : mAtoms.back()->GetEndOffset());
    mAtoms.insert(at, velmar);
    return true;
}

void CQtMetaDataManager::UpdateItem(const QtItem& item) {
    SetItem(item);
    if (CQtAtom* velmar = FindVelmarAtom()) velmar->UpdateSize();
}

bool CQtMetaDataManager::SetText(const char16_t* text, int32_t growth, int index) {
    if (!text) return false;
    const std::string utf8 = Utf8FromWide(text);
    return SetItemBytes(std::vector<uint8_t>(utf8.begin(), utf8.end()), growth, index);
}

bool CQtMetaDataManager::SetItemBytes(const std::vector<uint8_t>& bytes, int32_t, int index) {
    const uint32_t type = ItemTypeOfIndex(index);
    if (!type) return false;
    bool structureBuilt = false;
    // At most: one growth of "free", or one structure and then one growth of its "free".
    for (int attempt = 0; attempt < 3; ++attempt) {
        CQtAtom* moov = FindInTree(kMoov);
        if (!moov) return false;
        CQtAtom* meta = FindMetaAtom();
        CQtAtom* free = FindFreeAtom(meta);
        if (!meta || !free) {
            if (structureBuilt) return false;
            mPendingStructure = QtPendingStructure{Offset32(moov->GetEndOffset()), true};
            CreateMetaStructure();
            structureBuilt = true;
            continue;
        }
        CQtMetaAtom* item = FindItemByIndex(index, meta);
        // The growth is measured on the item itself, so that a miscounted growth can never change
        // the size of "moov" behind the free space's back.
        int64_t growth = static_cast<int64_t>(bytes.size());
        if (item) {
            CQtAtom* data = item->GetDataAtom();
            const int64_t stored = data ? static_cast<int64_t>(data->GetPayloadLength()) - 8 : 0;
            growth -= std::max<int64_t>(stored, 0);
        }
        const int64_t freeSize = static_cast<int64_t>(mFreeSize);
        if ((growth > freeSize - 8 && growth > 0) || (!item && growth + kNewItemBytes > freeSize - 8)) {
            // Too little room: "free" grows, and "moov" with it; the rewrite is recorded.
            const int64_t amount = growth + 32 + (item ? 0 : kNewItemBytes);
            const uint64_t moovEnd = moov->GetEndOffset();
            const uint64_t oldFree = free->GetAtomSize();
            mPendingResize.reset();
            if (!free->ResizePayload(amount)) return false;
            mPendingResize = QtPendingResize{static_cast<uint32_t>(amount), Offset32(moovEnd), Offset32(oldFree)};
            moov->UpdateSizes();
            UpdateFreeSize();
            continue;
        }
        if (!mParsed || growth + 8 >= static_cast<int64_t>(free->GetAtomSize())) return false;
        if (item) {
            const uint64_t before = item->ComputeSize();
            if (!item->SetItemText(bytes.data(), bytes.size())) return false;
            free->ResizePayload(static_cast<int64_t>(before) - static_cast<int64_t>(item->ComputeSize()));
        } else {
            CQtMetaAtom* created = CQtMetaAtom::CreateItem(type);
            created->SetItemText(bytes.data(), bytes.size());
            return AddItemFromFree(meta, created);
        }
        UpdateFreeSize();
        return true;
    }
    return false;
}

void CQtMetaDataManager::CreateMetaStructure() {
    CQtAtom* moov = FindInTree(kMoov);
    if (!moov) return;
    CQtAtom* meta = FindMetaAtom();
    CQtAtom* ilst = meta ? meta->Find(kIlst) : nullptr;
    CQtAtom* free = FindFreeAtom(meta);
    CQtAtom* mdat = FindInTree(kMdat);
    std::vector<CQtAtom*> udtas;
    moov->FindAll(kUdta, udtas);
    CQtAtom* udta = nullptr;
    for (CQtAtom* atom : udtas)
        if (atom->GetParent() == moov) {
            udta = atom;
            break;
        }
    uint64_t added = 0;
    // Appends the new atom at the end of the parent's content, where it will lie in the file.
    const auto append = [&added](CQtAtom* parent, CQtAtom* atom) {
        const uint64_t at = parent->GetOffset() + parent->ComputeSize();
        parent->AddChildAndResize(atom);
        atom->SetOffset(at);
        added += atom->GetAtomSize();
        return atom;
    };
    if (!udta) udta = append(moov, new CQtAtom(kUdta));
    if (!meta) {
        meta = new CQtAtom(kMeta);
        meta->SetExtraHeader(std::vector<uint8_t>(4, 0));
        meta->StoreSize(12);
        append(udta, meta);
    }
    if (!ilst) ilst = append(meta, new CQtAtom(kIlst));
    if (!free) {
        free = new CQtAtom(kFree);
        free->ResizePayload(static_cast<int64_t>(1024 - added) - 8);
        append(meta, free);
    }
    // The media data after the insertion moves on by what was inserted.
    if (mdat && mdat->GetOffset() >= udta->GetOffset()) mdat->SetOffset(mdat->GetOffset() + added);
    moov->UpdateSizes();
    UpdateFreeSize();
    if (mPendingStructure) mPendingStructure->toBuild = false;
}

bool CQtMetaDataManager::SetGenreItem(const char16_t* text, int32_t growth) {
    if (!text) return false;
    const int number = FindID3v1GenreNumber(text, kGenreCount);
    if (number > 0) {
        if (!DeleteItemByIndex(kIndexGenreText)) return false;
        return SetItemBytes({0, static_cast<uint8_t>(number)}, 2, kIndexGenreNumber);
    }
    if (!DeleteItemByIndex(kIndexGenreNumber)) return false;
    return SetText(text, growth, kIndexGenreText);
}

bool CQtMetaDataManager::DeleteItemByIndex(int index) {
    CQtAtom* meta = FindMetaAtom();
    if (!meta) return false;
    CQtMetaAtom* item = FindItemByIndex(index, meta);
    CQtAtom* free = FindFreeAtom(meta);
    if (item && !free) {
        // The item's bytes need a "free" to go to, so that "moov" keeps its size: the structure
        // that holds one is built first and recorded for the rewrite.
        CQtAtom* moov = FindInTree(kMoov);
        if (!moov) return false;
        if (!mPendingStructure) mPendingStructure = QtPendingStructure{Offset32(moov->GetEndOffset()), true};
        CreateMetaStructure();
        meta = FindMetaAtom();
        item = meta ? FindItemByIndex(index, meta) : nullptr;
        free = FindFreeAtom(meta);
        if (!free) return false;
    }
    if (item) {
        const uint64_t size = item->ComputeSize();
        item->DeleteFromParent();
        free->ResizePayload(static_cast<int64_t>(size));
    }
    UpdateFreeSize();
    return true;
}

bool CQtMetaDataManager::SetTempo(double bpm) {
    CQtAtom* meta = FindMetaAtom();
    if (!meta) return false;
    const float rounded = std::round(static_cast<float>(bpm));
    const auto value = static_cast<uint16_t>(std::clamp(rounded, 0.0f, 65535.0f));
    if (auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(meta->Find(AtomType("tmpo")))) {
        CQtAtom* data = tempo->GetDataAtom();
        // Changed in place: the payload keeps its 10 bytes, so no size changes.
        if (!data || data->GetPayloadLength() != 10) return false;
        const std::array<uint8_t, 10> payload = CQtUInt16MetaDataAtom::TempoPayload(value);
        data->SetPayload(payload.data(), payload.size(), false);
        tempo->SetTempoValue(value);
        return true;
    }
    return AddItemFromFree(meta, CQtUInt16MetaDataAtom::CreateTempo(value));
}

bool CQtMetaDataManager::AddItemFromFree(CQtAtom* meta, CQtAtom* item) {
    CQtAtom* ilst = meta->Find(kIlst);
    CQtAtom* free = FindFreeAtom(meta);
    const uint64_t size = item->ComputeSize();
    if (!ilst || !free || size > free->GetPayloadLength()) {
        delete item;
        return false;
    }
    free->ResizePayload(-static_cast<int64_t>(size));
    ilst->AddChildAndResize(item);
    UpdateFreeSize();
    return true;
}

void CQtMetaDataManager::GetArtworkOffsets(std::vector<int32_t>& list) {
    if (!mParsed || !list.empty()) return;
    auto* cover = dynamic_cast<CQtArtworkAtom*>(FindInTree(AtomType("covr")));
    if (cover && cover->GetImageOffset() >= 0 && cover->GetImageOffset() < (int64_t{1} << 31))
        list.push_back(static_cast<int32_t>(cover->GetImageOffset()));
}

}  // namespace QTVPK
