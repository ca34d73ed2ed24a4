// The operations of CQtMetaDataManager that write its tree into the file, with the whole-file copy.
#include "core/TextUtils.h"
#include "media/QtAtomCopier.h"
#include "media/QtMetaDataManager.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace QTVPK {

namespace {

// Copies go through one buffer of this size, so memory use does not grow with the media file.
constexpr size_t kPieceBytes = 131072;
// A chunk-offset table larger than this is not rewritten.
constexpr uint64_t kMaxChunkTableBytes = 131072;
// The growth of a new metadata structure.
constexpr int64_t kStructureBytes = 1024;

// The offset is checked first because fseeko takes a signed one, and a larger value would turn
// negative.
bool SeekFile(std::FILE* file, uint64_t offset) {
    return offset <= static_cast<uint64_t>(INT64_MAX) && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Copies `count` bytes (all that is left when none is given) from the stream's position to `to`;
// false on a read or write error, or when the bytes run out before `count`.
bool CopyBytes(std::FILE* from, std::FILE* to, std::optional<uint64_t> count) {
    std::vector<uint8_t> piece(kPieceBytes);
    // Without a count the limit is the largest value, so the end of the file is what stops the
    // loop.
    uint64_t left = count.value_or(UINT64_MAX);
    while (left > 0) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        const size_t got = std::fread(piece.data(), 1, wanted, from);
        if (got > 0 && std::fwrite(piece.data(), 1, got, to) != got) return false;
        left -= got;
        // A short read means the end of the file or an error. It is a success only when no count
        // was asked for; the bytes that did arrive are already written.
        if (got < wanted) return !std::ferror(from) && !count;
    }
    return true;
}

void ShowFailure(const char16_t* text, const std::u16string& path) {
    const std::u16string line = text + path;
    PostStatusTextForMs(false, line.c_str(), 3000);
}

CQtAtom* TopLevelOfType(const std::vector<CQtAtom*>& atoms, uint32_t type) {
    for (CQtAtom* atom : atoms)
        if (atom->GetType() == type) return atom;
    return nullptr;
}

// Reads the whole chunk-offset atom from the file into the atom and shifts its entries.
bool ShiftChunkOffsets(std::FILE* file, CQtAtom* atom, int64_t delta) {
    // The cast gives null for an atom of another class, which the check below turns into a
    // failure.
    auto* table = dynamic_cast<CQtChunkOffsetDataAtom*>(atom);
    const uint64_t size = atom->GetAtomSize();
    // A table needs at least 16 bytes: its atom header of 8, the version word and the entry count.
    if (!table || size > kMaxChunkTableBytes || size < 16 || !SeekFile(file, atom->GetOffset())) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    if (!table->SetPayload(bytes.data(), bytes.size(), false)) return false;
    table->ShiftOffsets(delta);
    return true;
}

// Writes the subtree of "moov" through a copier into the open file.
bool WriteMoov(CQtMetaDataManager& manager, CQtAtom* moov, std::FILE* to) {
    // The copier reads from the manager's path, which still holds the old file, and takes the
    // changed atoms from the tree. FillStep leaves each piece in the copier's buffer for the
    // caller to write.
    CQtAtomCopier copier;
    if (!copier.SetSource(manager.GetPath())) return false;
    copier.SetManager(&manager);
    copier.SetStart(moov);
    copier.SetSubtree(moov);
    for (;;) {
        const int result = copier.FillStep();
        if (result == CQtAtomCopier::kStepError) return false;
        // The bytes are written before the done result is looked at, because the last step can
        // carry some too.
        const size_t bytes = copier.GetLastStepBytes();
        if (bytes > 0 && std::fwrite(copier.GetBuffer(), 1, bytes, to) != bytes) return false;
        if (result == CQtAtomCopier::kStepDone) return true;
    }
}

}  // namespace

// Builds the new file in a temporary one: the old bytes before "moov", the "moov" of the tree,
// then the old bytes from moovEnd on. moovEnd is where "moov" ends in the old file, not in the
// changed tree. With "moov" at 32, an old end of 1032 and a growth of 100, the byte at 1032 lands
// at 1132 and a chunk offset of 5000 becomes 5100.
bool CQtMetaDataManager::ResizeFile(uint32_t moovEnd) {
    const std::vector<CQtAtom*> atoms = GetTopLevelAtoms();
    CQtAtom* moov = TopLevelOfType(atoms, kMoov);
    CQtAtom* mdat = FindInTree(kMdat);
    CQtAtom* list = FindInTree(kIlst);
    std::vector<CQtAtom*> tables;
    if (moov) moov->FindAll(kStco, tables);
    // Everything the rewrite needs is checked before a file is touched.
    if (!moov || !list || !mdat || tables.empty() || moovEnd < moov->GetOffset()) return false;
    const int64_t delta = (mPendingResize ? mPendingResize->growth : 0) + (mPendingStructure ? kStructureBytes : 0);

    std::FILE* file = platform::OpenFile(mPath, "rb");
    if (!file) return false;
    bool ok = true;
    // Chunk offsets count from the start of the file, so they change only when the media data lies
    // behind the growing list. Media data in front of it stays where it is, and its offsets with
    // it.
    for (CQtAtom* table : tables)
        if (mdat->GetOffset() >= list->GetOffset()) ok = ok && ShiftChunkOffsets(file, table, delta);
    platform::ReplacementFile temp;
    // Each step runs only if those before it succeeded, and the song's own file stays as it was
    // until Commit.
    ok = ok && temp.Create(mPath) && SeekFile(file, 0) && CopyBytes(file, temp.File(), moov->GetOffset());
    ok = ok && WriteMoov(*this, moov, temp.File());
    ok = ok && SeekFile(file, moovEnd) && CopyBytes(file, temp.File(), std::nullopt);
    std::fclose(file);
    if (!ok) return false;
    if (!temp.Commit()) {
        std::printf("***ERROR*** cannot rename temp file\n");
        return false;
    }
    return true;
}

bool CQtMetaDataManager::ResizeFileChecked(uint32_t moovEnd) {
    if (ResizeFile(moovEnd)) return true;
    std::printf("***ERROR*** Failed resizing the file\n");
    return false;
}

bool CQtMetaDataManager::ApplyPendingChange() { return WritePending(false); }

bool CQtMetaDataManager::WriteStructure() { return WritePending(true); }

// Both changes run through here: take the locks, rewrite the file, drop the pending record, and
// read the tree again. The result is true only when the rewrite and the new read both succeeded.
bool CQtMetaDataManager::WritePending(bool structure) {
    bool written = false;
    {
        // The write lock is taken before the read lock; code that needs both has to keep this
        // order or risk a deadlock.
        CLockGuard write(mWriteLock);
        CLockGuard read(mReadLock);
        if (structure ? !mPendingStructure : !mPendingResize) return false;
        // A read since the structure was recorded dropped it from the tree: it is built again.
        if (structure && mPendingStructure->toBuild) CreateMetaStructure();
        written = ResizeFileChecked(structure ? mPendingStructure->moovEnd : mPendingResize->moovEnd);
        // The record is dropped after a failure too, so a failed change is not tried again on the
        // next call.
        if (structure) mPendingStructure.reset();
        else mPendingResize.reset();
    }
    CLockGuard read(mReadLock);
    if (!written)
        ShowFailure(structure ? u"There was an error writing the meta data structure to the media file: "
                              : u"There was an error writing to the media file: ",
                    mPath);
    // The tree is read again even after a failure, so that it shows what the file holds and not
    // the change that was never written.
    const bool reread = ReadFromFile();
    return written && reread;
}

bool CQtMetaDataManager::WriteArtwork(const uint8_t* bytes, uint64_t length) {
    // The work sits in a lambda so that each way of failing ends in the one message below.
    const auto rebuild = [&]() -> bool {
        if (!bytes || length == 0 || mPath.empty()) return false;
        const std::vector<CQtAtom*> atoms = GetTopLevelAtoms();
        CQtAtom* moov = TopLevelOfType(atoms, kMoov);
        if (!moov) return false;
        CQtAtom* cover = FindInTree(AtomType("covr"));
        bool created = false;
        if (!cover) {
            CQtAtom* meta = FindMetaAtom();
            CQtAtom* ilst = meta ? meta->Find(kIlst) : nullptr;
            if (!ilst) return false;
            cover = CQtMetaAtom::CreateItem(AtomType("covr"));
            ilst->AddChildAndResize(cover);
            // The tree now holds an item the file does not, and RewriteToTempFile refuses a tree
            // in this state.
            mParsed = false;
            created = true;
        }
        CQtAtom* data = cover->Find(kData);
        if (!data || data == cover) return false;
        // The old payload size and the end of "moov" are taken here because SetPayload and
        // UpdateSizes below replace the sizes they come from.
        const uint64_t oldData = data->GetAtomSize();
        const int64_t oldPayload = oldData > 8 ? static_cast<int64_t>(oldData - 8) : 0;
        const uint64_t moovOffset = moov->GetOffset();
        const uint64_t moovEnd = moovOffset + moov->GetAtomSize();
        if (!data->SetPayload(bytes, length, true)) return false;
        moov->UpdateSizes();
        std::vector<CQtAtom*> tables;
        moov->FindAll(kStco, tables);
        if (tables.empty()) return false;
        // Replacing a picture payload of 50,000 bytes with one of 60,000 gives 10,000. A smaller
        // picture gives a negative value, which moves the offsets back.
        const int64_t delta = static_cast<int64_t>(length) - oldPayload + (created ? 16 : 0);
        CQtAtom* mdat = FindInTree(kMdat);

        std::FILE* file = platform::OpenFile(mPath, "rb");
        if (!file) return false;
        bool ok = true;
        for (CQtAtom* table : tables)
            if (mdat && mdat->GetOffset() >= moovOffset) ok = ok && ShiftChunkOffsets(file, table, delta);
        platform::ReplacementFile temp;
        ok = ok && temp.Create(mPath) && SeekFile(file, 0) && CopyBytes(file, temp.File(), moovOffset);
        ok = ok && WriteMoov(*this, moov, temp.File());
        ok = ok && SeekFile(file, moovEnd) && CopyBytes(file, temp.File(), std::nullopt);
        std::fclose(file);
        return ok && temp.Commit();
    };
    if (rebuild()) return true;
    ShowFailure(u"Can't write art to file ", mPath);
    return false;
}

// Replaces the file from the given top-level atom to its end. The new tail goes to a temporary
// file first, and CopyFileInto then joins it to the old head. A pending change or an unparsed tree
// is refused.
bool CQtMetaDataManager::RewriteToTempFile(CQtAtom* atom) {
    if (mPendingResize || mPendingStructure || !atom || !mParsed) return false;
    const std::vector<CQtAtom*> atoms = GetTopLevelAtoms();
    const auto at = std::find(atoms.begin(), atoms.end(), atom);
    // The first atom has no atom before it to give the offset.
    if (at == atoms.end() || at == atoms.begin()) return false;
    // The tail starts where the atom before it ends.
    const uint64_t offset = (*(at - 1))->GetEndOffset();
    platform::ReplacementFile tail;
    if (!tail.Create(mPath)) return false;
    CQtAtomCopier copier;
    if (!copier.SetSource(mPath)) return false;
    copier.SetManager(this);
    // With a destination set, CopyStep writes the pieces itself, unlike the FillStep loop in
    // WriteMoov.
    copier.SetDestination(tail.File());
    copier.SetStart(atom);
    while (copier.CopyStep()) {
    }
    // The tail is opened again by name below, so bytes still in this stream's buffer would be
    // missing from it.
    if (copier.HasError() || std::fflush(tail.File()) != 0) return false;
    return CopyFileInto(tail.Path(), mPath, offset);
}

bool CQtMetaDataManager::CopyFileInto(const std::u16string& source, const std::u16string& destination, uint64_t offset) {
    std::FILE* from = platform::OpenFile(source, "rb");
    std::FILE* into = from ? platform::OpenFile(destination, "rb") : nullptr;
    if (!from || !into) {
        // The destination is opened only after the source, so at most the source is open here.
        if (from) std::fclose(from);
        return false;
    }
    platform::ReplacementFile temp;
    // The destination keeps its bytes before the offset; what follows is the source, and nothing
    // of the old tail stays after it.
    bool ok = temp.Create(destination) && CopyBytes(into, temp.File(), offset) && CopyBytes(from, temp.File(), std::nullopt);
    std::fclose(from);
    std::fclose(into);
    ok = ok && temp.Commit();
    if (!ok) return false;
    // The destination is already replaced at this point; a failure here means only that the source
    // file stayed behind.
    if (std::remove(platform::FileNameToUtf8(source).c_str()) != 0) {
        std::printf("***ERROR*** cannot remove temp file\n");
        return false;
    }
    return Open(mPath);
}

// --- The whole-file copy ----------------------------------------------------------------------------

CQtWholeFileCopy::CQtWholeFileCopy(CQtMetaDataManager& manager) : mManager(manager) {}

CQtWholeFileCopy::~CQtWholeFileCopy() { Discard(); }

// The first call sets up the temporary file and the copier, and each call copies one step. False
// means finished or failed, which Commit tells apart through mError.
bool CQtWholeFileCopy::Step() {
    if (mError) return false;
    if (!mStarted) {
        // Set before the preparation, so that a failed one is not repeated.
        mStarted = true;
        if (!mManager.IsParsed() || !mTemp.Create(mManager.GetPath()) || !mCopier.SetSource(mManager.GetPath())) {
            mError = true;
            return false;
        }
        mCopier.SetManager(&mManager);
        mCopier.SetDestination(mTemp.File());
    }
    const bool more = mCopier.CopyStep();
    mError = mCopier.HasError();
    return more;
}

// The caller runs Step until it returns false before calling this. Only the start, the error flag
// and the temporary file are checked here.
bool CQtWholeFileCopy::Commit() {
    if (!mStarted || mError || !mTemp.File()) {
        Discard();
        return false;
    }
    if (!mTemp.Commit()) return false;
    // The tree still describes the replaced file, so it is read again from the new one.
    return mManager.ReadFromFile();
}

void CQtWholeFileCopy::Discard() { mTemp.Discard(); }

}  // namespace QTVPK
