#include "media/SongInfo.h"

#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/NamedItemMap.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "media/SongFrameIndex.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"
#include "platform/FileReplace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

CLock gSongFieldLock;

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t LowerCaseUnit(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return u'i';
        if (c == 0x178) return 0xFF;
        // Latin Extended-A pairs the cases: upper on even codes in these runs, on odd codes in the others.
        const bool evenUpper = (c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177);
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return static_cast<char16_t>(c + 1);
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 37);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 63);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    return c;
}

// The drive roots that songs name, one copy of each for the run: a volume's songs all share
// its root, and the roots of a run are few. Never freed, so a song's reference to its root stays
// good whatever else goes.
const std::u16string& SharedDriveRoot(const char16_t* root) {
    struct Roots {
        CLock lock;
        std::set<std::u16string, std::less<>> texts;
    };
    static auto* roots = new Roots;
    const std::u16string_view text = root ? root : u"";
    CLockGuard guard(roots->lock);
    const auto found = roots->texts.find(text);
    return found != roots->texts.end() ? *found : *roots->texts.emplace(text).first;
}

// The shared root of the drive with this id, the empty text while the library knows no such drive.
// A root keeps its id for the whole run (CDatabaseManager::GetDriveIdForRoot), so whenever the
// drive is there its root is the text found for the id before. A thread makes its songs a volume at
// a time (a library's load some 100 000 of one volume): the root it found last is taken again by
// the id, without comparing the text or the lock.
const std::u16string& DriveRoot(uint16_t driveId) {
    const char16_t* root = driveId != 0 && gDatabaseManager ? gDatabaseManager->GetDrivePath(driveId) : nullptr;
    if (!root) return SharedDriveRoot(nullptr);
    thread_local uint16_t lastId = 0;
    thread_local const std::u16string* last = nullptr;
    if (last && lastId == driveId) return *last;
    last = &SharedDriveRoot(root);
    lastId = driveId;
    return *last;
}

}  // namespace

// The folder texts that songs show as their location field, one per folder with songs: the songs of
// an album share it, and a library of 100 000 songs does not keep every song's folder once more
// beside its path. A text goes with the last song of its folder. A thread makes its songs a folder
// at a time (a scan, a library's load), so it keeps a hold of the last folder it asked for and asks
// for it again without the pool's lock; every hold that may be the last is let go of under the lock.
struct CSongInfo::SharedFolder {
    std::u16string text;
    std::atomic<int32_t> holders{0};
};

namespace {

struct FolderPool {
    CLock lock;
    // Keyed by a view of the folder's own text.
    std::unordered_map<std::u16string_view, std::unique_ptr<CSongInfo::SharedFolder>> folders;
};

FolderPool& Folders() {
    // Never freed: threads' last holds and dying songs let go of folders into it up to the process's end.
    static auto* pool = new FolderPool;
    return *pool;
}

// A hold let go of with the pool's lock held.
void LetGoLocked(FolderPool& pool, CSongInfo::SharedFolder* folder) {
    if (folder->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // By its place: the key is a view of the text that goes with it.
    pool.folders.erase(pool.folders.find(folder->text));
}

// The hold of the last folder a thread asked for.
struct LastFolder {
    CSongInfo::SharedFolder* folder = nullptr;
    ~LastFolder() {
        if (!folder) return;
        FolderPool& pool = Folders();
        CLockGuard guard(pool.lock);
        LetGoLocked(pool, folder);
    }
};

// "%.f" of a value, as printf writes it: a library's load rounds every song's tempo, and printf
// takes some thousand instructions for it.
std::u16string WholeNumberText(double value) {
    // Beyond 2^53 a double has no fraction left, and printf writes every digit of it.
    if (!(std::fabs(value) < 9007199254740992.0)) return FormatNumberText("%.f", value);
    // The default rounding, to the nearest and a half to the even one, is printf's; so is the sign of
    // a value that rounds to zero from below ("-0").
    const double whole = std::nearbyint(value);
    const auto magnitude = static_cast<uint64_t>(std::fabs(whole));
    char buffer[24];
    char* end = buffer;
    if (std::signbit(whole)) *end++ = '-';
    end = std::to_chars(end, buffer + sizeof buffer, magnitude).ptr;
    return std::u16string(buffer, end);
}

}  // namespace

CSongInfo::SharedFolder* CSongInfo::HoldFolder(std::u16string_view text) {
    thread_local LastFolder last;
    if (last.folder && last.folder->text == text) {
        // The thread's own hold keeps the folder from going meanwhile.
        last.folder->holders.fetch_add(1, std::memory_order_relaxed);
        return last.folder;
    }
    FolderPool& pool = Folders();
    CLockGuard guard(pool.lock);
    auto found = pool.folders.find(text);
    if (found == pool.folders.end()) {
        auto folder = std::make_unique<SharedFolder>();
        folder->text = text;
        const std::u16string_view key = folder->text;
        found = pool.folders.emplace(key, std::move(folder)).first;
    }
    SharedFolder* folder = found->second.get();
    // The song's hold and the thread's.
    folder->holders.fetch_add(2, std::memory_order_relaxed);
    if (last.folder) LetGoLocked(pool, last.folder);
    last.folder = folder;
    return folder;
}

const std::u16string& CSongInfo::FolderText(const SharedFolder* folder) { return folder->text; }

void CSongInfo::LetGoOfFolder(SharedFolder* folder) {
    if (!folder) return;
    FolderPool& pool = Folders();
    CLockGuard guard(pool.lock);
    LetGoLocked(pool, folder);
}

CSongInfo::CSongInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : mDriveId(driveId),
      mDriveRootPath(&DriveRoot(driveId)) {
    // A tagged, analysed song holds some 25 fields in about 1 KB.
    mFields.Reserve(32, 1024);
    SetCommentLanguage("eng");
    // Runs the base version here: format classes refresh their own path state in their constructors.
    SetPath(std::move(path));
    if (stampDateAdded) SetDateAdded(static_cast<int64_t>(std::time(nullptr)));
}

CSongInfo::~CSongInfo() {
    if (mRecycleOnDestroy && HasPath()) MoveToRecycleBin(GetPath().c_str());
    // The fields that show the path's text go before it does.
    {
        CLockGuard fields(mFields.GetLock());
        mFields.StoreField(kFieldPath, nullptr, 0);
        mFields.StoreField(kFieldFileName, nullptr, 0);
        mFields.StoreField(kFieldLocation, nullptr, 0);
    }
    LetGoOfFolder(mFolder);
    delete mMarkerRecords.load(std::memory_order_acquire);
    CSongFrameIndex* kept = nullptr;
    {
        CLockGuard guard(gReferenceLock);
        if (mOverview) mOverview->mSong = nullptr;
        if (mFrameIndex) {
            mFrameIndex->mSong = nullptr;
            if (mKeepsFrameIndex) kept = mFrameIndex;
        }
    }
    // The song's own reference: the index goes now, unless a reader still holds it.
    if (kept) kept->Release();
}

void CSongInfo::OnFinalRelease() { Deactivate(); }

const char16_t* CSongInfo::GetName() const {
    const char16_t* name = HasPath() ? GetFileNamePointer() : nullptr;
    return name && *name ? name : u"unknown song";
}

void CSongInfo::Run() {
    if (mUseCount > 0) --mUseCount;
    if (mUseCount == 0) Deactivate();
}

void CSongInfo::ReadInfo() {
    CLockGuard info(InfoLock());
    mTagsRead = true;
}

CBufferReader* CSongInfo::CreateBufferReader(CDecodedBlockBuffer*, bool) { return nullptr; }

CTagWriter* CSongInfo::CreateTagWriter() { return nullptr; }

std::u16string CSongInfo::CopyFieldText(int32_t id) {
    std::u16string text;
    CopyFieldText(id, text);
    return text;
}

bool CSongInfo::CopyFieldText(int32_t id, std::u16string& text) {
    // Every setter replaces a text under the field store's lock, the keyed ones under
    // gSongFieldLock as well (taken first): the copy is made before either lets go.
    CLockGuard guard(gSongFieldLock);
    CLockGuard fields(mFields.GetLock());
    const char16_t* field = id == kFieldPath ? PathFieldText() : CEntry::GetFieldText(id);
    text = field ? std::u16string(field) : std::u16string();
    return field != nullptr;
}

bool CSongInfo::OpenFile() { return true; }

void CSongInfo::CloseFile() {}

bool CSongInfo::ReadPicture() {
    mPictureDescriptor.fill(-1);
    if (RareParts* rare = FindRare()) rare->pictureMimeType.clear();
    return true;
}

std::u16string CSongInfo::GetPictureMimeType() const {
    const RareParts* rare = FindRare();
    return rare ? rare->pictureMimeType : std::u16string();
}

void CSongInfo::SetPictureMimeType(std::u16string mime) {
    if (mime.empty() && !FindRare()) return;
    Rare().pictureMimeType = std::move(mime);
}

// Unit by unit, so that a lower-case copy of a path has the same length and the file name can be
// found at the same offset in both.
std::u16string CSongInfo::LowerCase(const std::u16string& text) {
    std::u16string lower;
    AppendLowerCase(lower, text);
    return lower;
}

void CSongInfo::AppendLowerCase(std::u16string& out, std::u16string_view text) {
    const size_t at = out.size();
    out.append(text);
    for (size_t i = at; i < out.size(); ++i) out[i] = LowerCaseUnit(out[i]);
}

void CSongInfo::SetPath(std::u16string path) {
    if (RareParts* rare = FindRare()) {
        rare->iTunesId.reset();
        rare->corruptReason.reset();
        rare->unsupportedReason.reset();
        rare->unsupportedDetail.reset();
    }

    if (mDriveId == 0 && !path.empty()) {
        if (gDatabaseManager) {
            mDriveId = gDatabaseManager->GetDriveIdForPath(path.c_str());
            mDriveRootPath = &DriveRoot(mDriveId);
        }
    } else if (mDriveRootPath->empty() && gDatabaseManager) {
        mDriveRootPath = &DriveRoot(mDriveId);
    }

    // A text is stored up to its first zero unit: so are its fields, and so it hashes.
    const size_t units = std::char_traits<char16_t>::length(path.c_str());
    const uint32_t hash = HashPath(std::u16string_view(path.c_str(), units));
    const SongPathPieces pieces = SongPathPieces::Of(path);
    // The folder is a view of the text its folder's songs share.
    SharedFolder* folder = pieces.folder.empty() ? nullptr : HoldFolder(pieces.folder);
    std::u16string rest(pieces.rest);
    const size_t nameOffset = rest.empty() ? 0 : static_cast<size_t>(GetPathFileName(rest.c_str()) - rest.c_str());
    // The old rest's text lives until the fields no longer show it.
    std::u16string old;
    {
        CLockGuard fieldGuard(gSongFieldLock);
        {
            // Field 4 shows the file name from the rest's own text, and field 3 the folder's shared
            // text; field 2, the whole path, is made when asked for. The texts change only here,
            // under the field store's lock, with the fields.
            CLockGuard fields(mFields.GetLock());
            const bool hadPath = HasPath() || mFields.GetFieldPointer(kFieldPath);
            old.swap(mPathRest);
            mPathRest.swap(rest);
            mFileNameOffset = nameOffset;
            std::swap(folder, mFolder);
            if (hadPath || HasPath()) {
                mFields.StoreField(kFieldPath, nullptr, 0);
                NoteFieldStored(kFieldPath);
            }
            const char16_t* name = HasPath() ? GetFileNamePointer() : nullptr;
            // The name's units up to the path's first zero unit.
            const size_t nameUnits = name ? std::char_traits<char16_t>::length(name) : 0;
            StoreBorrowedField(kFieldFileName, name, nameUnits);
            StoreBorrowedField(kFieldLocation, mFolder ? mFolder->text.c_str() : nullptr, mFolder ? mFolder->text.size() : 0);
            if (mFolder)
                RenewSortKey(kFieldLocation);
            else
                RemoveSortKey(kFieldLocation);
            mLibraryCache[2] = -1;
            if (HasPath())
                RenewSortKey(kFieldFileName);
            else
                RemoveSortKey(kFieldFileName);
        }
        // The old folder's text lives until the field no longer shows it.
        LetGoOfFolder(folder);
    }
    mLibraryCache[0] = -1;
    mPathHash = hash;
}

std::u16string CSongInfo::GetPath() const {
    std::u16string path;
    if (mFolder) {
        path.reserve(mFolder->text.size() + mPathRest.size());
        path = mFolder->text;
    }
    path += mPathRest;
    return path;
}

SongPathPieces CSongInfo::GetPathPieces() const { return {GetFolder(), mPathRest}; }

const char16_t* CSongInfo::PathFieldText() {
    if (const void* stored = mFields.GetFieldPointer(kFieldPath)) return static_cast<const char16_t*>(stored);
    if (!HasPath()) return nullptr;
    CachedText& cache = CacheOf(MakeCaches().fieldTexts, kFieldPath);
    if (!cache.text) {
        cache.owned = GetPath();
        cache.text = cache.owned.c_str();
    }
    return cache.text;
}

const char16_t* CSongInfo::GetFieldText(int32_t id) {
    if (id != kFieldPath) return CEntry::GetFieldText(id);
    CLockGuard fields(mFields.GetLock());
    return PathFieldText();
}

const void* CSongInfo::GetFieldData(int32_t id) {
    if (id != kFieldPath) return CEntry::GetFieldData(id);
    CLockGuard fields(mFields.GetLock());
    return PathFieldText();
}

bool CSongInfo::Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) {
    CLockGuard fields(mFields.GetLock());
    if (!HasPath() || mFields.GetFieldPointer(kFieldPath)) return CEntry::Serialize(buffer, size, bigEndian);
    // The record of a store that holds the path as well: few ever ask for a song's record.
    CEntryData whole;
    const std::vector<uint8_t> own = mFields.Serialize(false);
    if (!own.empty()) whole.Deserialize(own.data(), static_cast<uint32_t>(own.size()), false);
    const std::u16string path = GetPath();
    whole.SetField(kFieldPath, path.c_str(), 0);
    return whole.Serialize(buffer, size, bigEndian);
}

void CSongInfo::SetFieldTextWithKey(std::u16string text, int32_t id) {
    if (GetEntryFieldType(id) == kEntryTypeWideText) {
        SetFieldText(id, text.c_str(), false);
        CLockGuard keyGuard(mFields.GetLock());
        RenewSortKey(id);
        return;
    }
    // A number's key is parsed from the text as given, as the field is.
    const std::u16string lower = LowerCase(text);
    SetFieldText(id, text.c_str(), false);
    CLockGuard keyGuard(mFields.GetLock());
    SetSortKey(id, lower.c_str());
}

void CSongInfo::SetUnsharedText(int32_t id, const std::u16string& text) {
    if (GetEntryFieldType(id) != kEntryTypeWideText) {
        SetKeyedField(id, text);
        return;
    }
    // As SetFieldTextWithKey's steps, each without its lock. No change is counted: nothing derived
    // from many entries' values can include an entry that no other thread has seen.
    mFields.StoreField(id, text.c_str(), 0);
    if (mCaches) DropCacheOf(mCaches->fieldTexts, id);
    DropWidth(id);
    mKeyedTexts.set(static_cast<size_t>(id));
    if (FindSortKeyStore() && FindSortKeyStore()->GetFieldPointer(id)) CEntry::SetSortKey(id, nullptr);
}

void CSongInfo::SetUnsharedData(int32_t id, const void* bytes) {
    mFields.StoreField(id, bytes, 0);
    DropFieldText(id);
    DropWidth(id);
}

void CSongInfo::RenewSortKey(int32_t id) {
    CLockGuard fields(mFields.GetLock());
    mKeyedTexts.set(static_cast<size_t>(id));
    if (FindSortKeyStore() && FindSortKeyStore()->GetFieldPointer(id)) CEntry::SetSortKey(id, nullptr);
}

void CSongInfo::RemoveSortKey(int32_t id) {
    CLockGuard fields(mFields.GetLock());
    mKeyedTexts.reset(static_cast<size_t>(id));
    if (FindSortKeyStore() && FindSortKeyStore()->GetFieldPointer(id)) CEntry::SetSortKey(id, nullptr);
}

void CSongInfo::ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) {
    if (!IsFieldId(id)) {
        CEntry::ReadSortKey(id, allowUnmade, read);
        return;
    }
    CLockGuard fields(mFields.GetLock());
    if (mKeyedTexts.test(static_cast<size_t>(id)) && !(FindSortKeyStore() && FindSortKeyStore()->GetFieldPointer(id))) {
        if (const auto* text = static_cast<const char16_t*>(mFields.GetFieldPointer(id))) {
            if (allowUnmade) {
                read(text, true);
                return;
            }
            // Made from the text as it is now; the text's next setter drops it again. Making it is no
            // change of the song, so nothing is counted.
            SortKeyStore().SetFieldText(id, LowerCase(text).c_str());
        }
    }
    CEntry::ReadSortKey(id, allowUnmade, read);
}

void CSongInfo::SetKeyedField(int32_t id, std::u16string text) {
    CLockGuard guard(gSongFieldLock);
    SetFieldTextWithKey(std::move(text), id);
}

void CSongInfo::SetAlbum(std::u16string text) { SetKeyedField(kFieldAlbum, std::move(text)); }
void CSongInfo::SetArtist(std::u16string text) { SetKeyedField(kFieldArtist, std::move(text)); }
void CSongInfo::SetBitrateText(std::u16string text) { SetKeyedField(kFieldBitrate, std::move(text)); }
void CSongInfo::SetCommentDescriptor(std::u16string text) { SetKeyedField(kFieldCommentDescriptor, std::move(text)); }
void CSongInfo::SetComment(std::u16string text) { SetKeyedField(kFieldComment, std::move(text)); }
void CSongInfo::SetComposer(std::u16string text) { SetKeyedField(kFieldComposer, std::move(text)); }
void CSongInfo::SetGenre(std::u16string text) { SetKeyedField(kFieldGenre, std::move(text)); }
void CSongInfo::SetGrouping(std::u16string text) { SetKeyedField(kFieldGrouping, std::move(text)); }
void CSongInfo::SetLabel(std::u16string text) { SetKeyedField(kFieldLabel, std::move(text)); }
void CSongInfo::SetLengthText(std::u16string text) { SetKeyedField(kFieldLength, std::move(text)); }
void CSongInfo::SetRemixer(std::u16string text) { SetKeyedField(kFieldRemixer, std::move(text)); }
void CSongInfo::SetSampleRateText(std::u16string text) { SetKeyedField(kFieldSampleRate, std::move(text)); }
void CSongInfo::SetSizeText(std::u16string text) { SetKeyedField(kFieldSize, std::move(text)); }
void CSongInfo::SetTitle(std::u16string text) { SetKeyedField(kFieldTitle, std::move(text)); }
void CSongInfo::SetYear(std::u16string text) { SetKeyedField(kFieldYear, std::move(text)); }
void CSongInfo::SetKey(std::u16string text) { SetKeyedField(kFieldKey, std::move(text)); }

void CSongInfo::SetCommentLanguage(const char* language) {
    CLockGuard guard(gSongFieldLock);
    SetFieldData(kFieldCommentLanguage, language, false);
}

void CSongInfo::SetDateAdded(int64_t time) {
    CLockGuard guard(gSongFieldLock);
    SetFieldData(kFieldDateAdded, &time, false);
}

void CSongInfo::SetTempoText(const char16_t* text) {
    CLockGuard guard(gSongFieldLock);
    StoreTempoText(text, true);
}

void CSongInfo::SetUnsharedTempoText(const char16_t* text) { StoreTempoText(text, false); }

void CSongInfo::StoreTempoText(const char16_t* text, bool shared) {
    // Field 16 holds the text's value; the tempo member is that value.
    StoreFieldText(kFieldBpm, text, shared);
    double tempo = 0.0;
    uint32_t size = sizeof tempo;
    if (!text || !GetFieldStore().GetField(kFieldBpm, &tempo, size)) tempo = 0.0;
    mTempo = tempo;
    const std::u16string rounded = tempo != 0.0 ? WholeNumberText(tempo) : std::u16string();
    StoreFieldText(kFieldBpmRounded, rounded.c_str(), shared);
}

void CSongInfo::StoreFieldText(int32_t id, const char16_t* text, bool shared) {
    if (shared) {
        CEntry::SetFieldText(id, text, false);
        return;
    }
    // CEntry::SetFieldText's store, with nothing counted (SetUnsharedData).
    if (!text && GetEntryFieldType(id) == kEntryTypeWideText && !mFields.GetFieldPointer(id)) return;
    mFields.SetFieldText(id, text);
    DropFieldText(id);
    DropWidth(id);
}

void CSongInfo::SetTempo(double tempo) {
    const std::u16string text = tempo != 0.0 ? FormatNumberText("%.2f", tempo) : std::u16string();
    SetTempoText(text.c_str());
}

void CSongInfo::UpdateTempoFromGrid() {
    CBeatGridHolder* holder = FindBeatGridHolder();
    const double tempo = holder ? holder->GetMainTempo(GetLengthMs()) : -1.0;
    if (tempo != -1.0 && tempo != mTempo) SetTempo(tempo);
}

void CSongInfo::SetVideoSong(CSongInfo* video) {
    if (video) {
        const std::u16string& path = video->GetPath();
        CEntry::SetFieldText(kFieldVideoPath, path.c_str(), true);
        const std::u16string& root = video->GetDriveRootPath();
        const bool belowRoot = !root.empty() && path.compare(0, root.size(), root) == 0;
        CEntry::SetFieldText(kFieldVideoRelativePath, belowRoot ? path.c_str() + root.size() : path.c_str(), true);
        {
            CLockGuard guard(gSongFieldLock);
            CSongInfo::SetFieldTextWithKey(video->GetFileName(), kFieldVideoName);
        }
        SetStatusBit(kStatusVideoAssociated, true);
    } else {
        CEntry::SetFieldText(kFieldVideoPath, nullptr, true);
        CEntry::SetFieldText(kFieldVideoRelativePath, nullptr, true);
        {
            CLockGuard guard(gSongFieldLock);
            CEntry::SetFieldText(kFieldVideoName, nullptr, false);
            CLockGuard keyGuard(mFields.GetLock());
            RemoveSortKey(kFieldVideoName);
        }
        SetStatusBit(kStatusVideoAssociated, false);
    }
}

void CSongInfo::SetVideoRelativePath(const char16_t* relativePath) {
    if (!relativePath) {
        SetVideoSong(nullptr);
        return;
    }
    CEntry::SetFieldText(kFieldVideoRelativePath, relativePath, true);
    const std::u16string full = *mDriveRootPath + relativePath;
    CEntry::SetFieldText(kFieldVideoPath, full.c_str(), true);
    CLockGuard guard(gSongFieldLock);
    CSongInfo::SetFieldTextWithKey(GetPathFileName(relativePath), kFieldVideoName);
}

void CSongInfo::SetEffectsText(const char16_t* text) { CEntry::SetFieldText(kFieldEffects, text, true); }

void CSongInfo::SetBeatGrid(CBeatGrid* grid) {
    CLockGuard guard(gSongFieldLock);
    GetBeatGridHolder().SetGrid(grid);
}

void CSongInfo::SetGridLock(bool locked, bool queueWrite) {
    if (locked == IsGridLocked()) return;
    const bool queue = queueWrite && gSongWriterManager;
    // The write starts from the file's current tags, unless someone else has the file in hand.
    if (queue && IsSongIdle(this)) ReadInfo();
    GetBeatGridHolder().mLocked = locked ? 1 : 0;
    if (queue) AddToWriterQueue(gSongWriterManager->mTagsQueue, this);
    SetStatusBit(kStatusGridLocked, locked);
}

bool CSongInfo::IsGridLocked() {
    const CBeatGridHolder* holder = FindBeatGridHolder();
    return holder && holder->mLocked != 0;
}

std::u16string CSongInfo::GetFileName() { return HasPath() ? std::u16string(GetFileNamePointer()) : std::u16string(); }

void CSongInfo::SetUnsupportedUtf8(bool unsupported, const char* reason) {
    const std::u16string wide = reason ? WideFromUtf8(reason) : std::u16string();
    SetUnsupported(unsupported, reason && !wide.empty() ? wide.c_str() : nullptr, nullptr);
}

void CSongInfo::SetUnsupported(bool unsupported, const char16_t* reason, const char16_t* detail) {
    if (unsupported != mUnsupported) {
        mUnsupported = unsupported;
        SetStatusBit(kStatusUnsupported, unsupported);
        PostBusMessageHolding(kUpdateVisiblePlaylists, this, 0, reinterpret_cast<intptr_t>(this));
    }
    if (!mUnsupported) return;
    if (reason) Rare().unsupportedReason = std::u16string(reason);
    if (detail) Rare().unsupportedDetail = std::u16string(detail);
}

void CSongInfo::CopyAnalysisFrom(CSongInfo* other) {
    if (!other || other == this) return;
    mLibraryFlags[0] = other->mLibraryFlags[0];
    int64_t added = 0;
    uint32_t size = sizeof added;
    if (other->GetFieldStore().GetField(kFieldDateAdded, &added, size)) SetDateAdded(added);
    SetFromITunes(other->IsFromITunes());
    SetVideoFile(other->IsVideoFile());
    // Copies: the other song's tag reader may replace its texts meanwhile.
    if (std::u16string text = other->CopyFieldText(kFieldBitrate); !text.empty()) SetBitrateText(std::move(text));
    if (std::u16string text = other->CopyFieldText(kFieldLength); !text.empty()) SetLengthText(std::move(text));
    if (std::u16string text = other->CopyFieldText(kFieldSize); !text.empty()) SetSizeText(std::move(text));
    if (const std::u16string relative = other->CopyFieldText(kFieldVideoRelativePath); !relative.empty())
        SetVideoRelativePath(relative.c_str());
}

const char16_t* CSongInfo::GetTitle() {
    auto skipBlanks = [](const char16_t* text) {
        if (!text) return text;
        while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n') ++text;
        return text;
    };
    const char16_t* title = skipBlanks(GetFieldText(kFieldTitle));
    if (title && *title) return title;
    if (!HasPath()) return title;
    std::u16string name(GetFileNamePointer());
    const size_t length = name.size();
    if (length <= 4) return title;
    if (name[length - 4] == u'.')
        name.resize(length - 4);
    else if (name[length - 5] == u'.')
        name.resize(length - 5);
    SetTitle(std::move(name));
    return skipBlanks(GetFieldText(kFieldTitle));
}

void CSongInfo::SetTrackColour(int32_t colour) { StoreTrackColour(colour, true); }

void CSongInfo::SetUnsharedTrackColour(int32_t colour) { StoreTrackColour(colour, false); }

void CSongInfo::StoreTrackColour(int32_t colour, bool shared) {
    if (colour == mColour) return;
    mColour = colour;
    if (shared)
        SetFieldData(kFieldColour, &colour, false);
    else
        SetUnsharedData(kFieldColour, &colour);
}

void CSongInfo::SetTrackNumber(int32_t n) {
    if (n < 1) return;
    int32_t current = 0;
    uint32_t size = sizeof current;
    if (GetFieldStore().GetField(kFieldTrackNumber, &current, size) && current == n) return;
    mTrackNumber = n;
    SetFieldData(kFieldTrackNumber, &n, false);
}

double CSongInfo::SamplesToMs(double frames) const {
    if (mSampleRate == 0.0) return 0.0;
    return frames / mSampleRate * 1000.0;
}

int32_t CSongInfo::GetLengthFrameCount() const {
    // Written so that a length that is not a number gives 0.
    if (!(mLengthFrames >= 1.0)) return 0;
    return static_cast<int32_t>(std::min(mLengthFrames, 2147483647.0));
}

uint32_t CSongInfo::GetStatusWord() {
    uint32_t word = 0;
    uint32_t size = sizeof word;
    if (!GetFieldStore().GetField(kFieldStatus, &word, size)) word = 0;
    return word;
}

void CSongInfo::SetStatusBit(uint32_t bit, bool on) {
    CLockGuard guard(GetFieldStore().GetLock());
    StoreStatusBit(bit, on, true);
}

void CSongInfo::StoreStatusBit(uint32_t bit, bool on, bool shared) {
    const uint32_t old = GetStatusWord();
    const uint32_t word = on ? (old | bit) : (old & ~bit);
    // A stored word that stays as it is is no change: a song read from a library file sets each of
    // its flags once, most of them to what they are.
    if (word == old && GetFieldStore().GetFieldPointer(kFieldStatus)) return;
    if (shared)
        SetFieldData(kFieldStatus, &word, false);
    else
        SetUnsharedData(kFieldStatus, &word);
}

void CSongInfo::StoreFlag(EntryStatusBits bit, bool on, bool shared) {
    switch (bit) {
        case kStatusMissing: mMissing = on; break;
        case kStatusFromITunes: mFromITunes = on; break;
        case kStatusReadOnly: mReadOnly = on; break;
        case kStatusVideoFile: mVideoFile = on; break;
        default: return;
    }
    if (shared)
        SetStatusBit(bit, on);
    else
        StoreStatusBit(bit, on, false);
}

void CSongInfo::SetUnsharedFlag(EntryStatusBits bit, bool on) { StoreFlag(bit, on, false); }

const char16_t* CSongInfo::SetCorrupt(bool corrupt, const char16_t* reason) {
    if (corrupt != mCorrupt) {
        mCorrupt = corrupt;
        SetStatusBit(kStatusCorrupt, corrupt);
        PostBusMessageHolding(kUpdateVisiblePlaylists, this, 0, reinterpret_cast<intptr_t>(this));
    }
    if (!mCorrupt) {
        if (RareParts* rare = FindRare()) rare->corruptReason.reset();
    } else if (reason && !GetCorruptReason()) {
        Rare().corruptReason = std::u16string(reason);
    }
    return GetCorruptReason();
}

void CSongInfo::SetMissing(bool missing) { StoreFlag(kStatusMissing, missing, true); }

bool CSongInfo::UpdateMissingFlag() {
    if (IsFileBased()) SetMissing(!HasPath() || !PathExists(GetPath().c_str()));
    return mMissing;
}

void CSongInfo::SetFromITunes(bool fromITunes) { StoreFlag(kStatusFromITunes, fromITunes, true); }

void CSongInfo::SetReadOnly(bool readOnly) { StoreFlag(kStatusReadOnly, readOnly, true); }

void CSongInfo::SetVideoFile(bool video) { StoreFlag(kStatusVideoFile, video, true); }

CSongInfo::MarkerRecords::MarkerRecords() {
    spare.Reset();
    for (CSongMarker& loop : loops) loop.mKind = CSongMarker::kSavedLoop;
    for (int slot = 0; slot < kMainCueCount; ++slot) cues[slot] = &mainCues[slot];
}

CSongInfo::MarkerRecords& CSongInfo::Markers() {
    if (MarkerRecords* records = mMarkerRecords.load(std::memory_order_acquire)) return *records;
    CLockGuard guard(mMarkerLock);
    MarkerRecords* records = mMarkerRecords.load(std::memory_order_relaxed);
    if (!records) {
        records = new MarkerRecords;
        mMarkerRecords.store(records, std::memory_order_release);
    }
    return *records;
}

CSongMarker* CSongInfo::GetCueRecord(int32_t slot) {
    if (slot < 0 || slot >= kCueSlotCount) return nullptr;
    MarkerRecords& markers = Markers();
    if (!markers.cues[slot]) {
        markers.cueRecords[slot] = std::make_unique<CSongMarker>();
        markers.cues[slot] = markers.cueRecords[slot].get();
    }
    return markers.cues[slot];
}

CSongMarker* CSongInfo::GetMarker(int32_t index) {
    if (index < 0) return nullptr;
    if (index < kLoopCount) return &Markers().loops[index];
    return GetCueRecord(index - kLoopCount);
}

CSongMarker* CSongInfo::GetLoopRecord(int32_t loopId) {
    return loopId >= 0 && loopId < kLoopCount ? &Markers().loops[loopId] : nullptr;
}

void CSongInfo::BroadcastMarkerChange() { BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(this), 0); }

void CSongInfo::QueueTagWrite() {
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mMarkersQueue, this);
}

void CSongInfo::SetCuePoint(int32_t position, int32_t colour, int32_t, int32_t slot) {
    {
        CLockGuard guard(mMarkerLock);
        CSongMarker* record = GetCueRecord(slot);
        if (!record) return;
        record->mStart = position;
        record->mColour = colour;
        record->mKind = CSongMarker::kCue;
        record->mLoopLocked = 0;
        mCuesSorted = false;
    }
    QueueTagWrite();
    BroadcastMarkerChange();
}

void CSongInfo::ResetCue(int32_t slot) {
    {
        CLockGuard guard(mMarkerLock);
        CSongMarker* record = GetCueRecord(slot);
        if (!record) return;
        record->Reset();
        mCuesSorted = false;
    }
    QueueTagWrite();
    BroadcastMarkerChange();
}

void CSongInfo::ClearCueLoop(int32_t slot) {
    {
        CLockGuard guard(mMarkerLock);
        CSongMarker* record = GetCueRecord(slot);
        if (!record) return;
        record->mLoopEnabled = 0;
        record->mEnd = -1;
    }
    QueueTagWrite();
    BroadcastMarkerChange();
}

int32_t CSongInfo::ResetLoop(int32_t loopId) {
    int32_t index = -1;
    {
        CLockGuard guard(mMarkerLock);
        CSongMarker* record = GetLoopRecord(loopId);
        if (!record) return kRecentLoopCount;
        record->Reset();
        index = FindLoopSlot(loopId);
        if (index >= 0) mRecentLoops[index] = -1;
    }
    QueueTagWrite();
    BroadcastMarkerChange();
    return index < 0 ? kRecentLoopCount : index;
}

int32_t CSongInfo::FindLoopSlot(int32_t loopId) const {
    CLockGuard guard(mMarkerLock);
    for (int32_t i = 0; i < kRecentLoopCount; ++i)
        if (mRecentLoops[i] == loopId) return i;
    return -1;
}

bool CSongInfo::AreCuesSorted() const {
    CLockGuard guard(mMarkerLock);
    return mCuesSorted;
}

void CSongInfo::SortCues() {
    {
        CLockGuard guard(mMarkerLock);
        MarkerRecords& markers = Markers();
        // The order before the first sort is kept until it is restored, so that sorting again (for a
        // display that refreshes) never loses the user's own slot order.
        if (!mSortCopyValid) {
            std::copy_n(markers.cues.begin(), kMainCueCount, markers.cuesBeforeSort.begin());
            mSortCopyValid = true;
            mCuesSorted = true;
        }
        std::stable_sort(markers.cues.begin(), markers.cues.begin() + kMainCueCount,
                         [](const CSongMarker* a, const CSongMarker* b) { return CompareMarkerPositions(a, b) < 0; });
    }
    BroadcastMarkerChange();
}

void CSongInfo::RestoreCueOrder() {
    bool restored = false;
    {
        CLockGuard guard(mMarkerLock);
        if (mCuesSorted) {
            MarkerRecords& markers = Markers();
            std::copy_n(markers.cuesBeforeSort.begin(), kMainCueCount, markers.cues.begin());
            mCuesSorted = false;
            restored = true;
        }
        mSortCopyValid = false;
    }
    if (restored) BroadcastMarkerChange();
}

CSongMarker* CSongInfo::FindNearestCue(int32_t position) {
    CLockGuard guard(mMarkerLock);
    MarkerRecords& markers = Markers();
    CSongMarker* nearest = nullptr;
    int64_t nearestDistance = 2147483647;
    for (int slot = 0; slot < kMainCueCount; ++slot) {
        CSongMarker* record = markers.cues[slot];
        if (!record || record->mStart == -1) continue;
        const int64_t distance = std::llabs(int64_t{record->mStart} - position);
        if (distance < nearestDistance) {
            nearest = record;
            nearestDistance = distance;
        }
    }
    return nearest ? nearest : &markers.spare;
}

void CSongInfo::ClearKeptMarkers2Entries() {
    CLockGuard guard(mMarkerLock);
    if (RareParts* rare = FindRare()) rare->keptMarkers2Entries.clear();
}

void CSongInfo::KeepMarkers2Entry(const uint8_t* bytes, size_t length) {
    CLockGuard guard(mMarkerLock);
    Rare().keptMarkers2Entries.emplace_back(bytes, bytes + length);
}

CSongOverview* CSongInfo::GetOverview() {
    CSongOverview* overview;
    bool made = false;
    {
        CLockGuard guard(gReferenceLock);
        if (!mOverview) {
            mOverview = new CSongOverview(this);
            made = true;
        }
        overview = mOverview;
        overview->AddRef();
    }
    if (made) ReadOverview();
    return overview;
}

CSongFrameIndex* CSongInfo::GetFrameIndex() {
    CLockGuard guard(gReferenceLock);
    if (!mFrameIndex) {
        mFrameIndex = new CSongFrameIndex(this);
        // From its first use on, a song that keeps its index holds it until the song dies.
        if (mKeepsFrameIndex) mFrameIndex->AddRef();
    }
    mFrameIndex->AddRef();
    return mFrameIndex;
}

CSongOverview* CSongInfo::HoldOverview() {
    CLockGuard guard(gReferenceLock);
    if (mOverview) mOverview->AddRef();
    return mOverview;
}

CSongFrameIndex* CSongInfo::HoldFrameIndex() {
    CLockGuard guard(gReferenceLock);
    if (mFrameIndex) mFrameIndex->AddRef();
    return mFrameIndex;
}

void CSongInfo::SetPendingCoverPath(std::u16string path) {
    CLockGuard guard(mFields.GetLock());
    Rare().pendingCoverPath = std::move(path);
}

std::u16string CSongInfo::GetPendingCoverPath() {
    CLockGuard guard(mFields.GetLock());
    const RareParts* rare = FindRare();
    return rare ? rare->pendingCoverPath : std::u16string();
}

void CSongInfo::ClearPendingCoverPath(const std::u16string& written) {
    CLockGuard guard(mFields.GetLock());
    if (RareParts* rare = FindRare(); rare && rare->pendingCoverPath == written) rare->pendingCoverPath.clear();
}

void CSongInfo::SetPicturePath(std::u16string path) {
    CLockGuard guard(mFields.GetLock());
    Rare().picturePath = std::move(path);
}

std::u16string CSongInfo::GetPicturePath() {
    CLockGuard guard(mFields.GetLock());
    const RareParts* rare = FindRare();
    return rare ? rare->picturePath : std::u16string();
}

bool CSongInfo::CheckWritable() {
    struct stat info {};
    const std::u16string path = GetPath();
    const bool exists = platform::StatPath(path, info);
    const std::string native = platform::FileNameToUtf8(path);
    // Root may write any file, so the permission bits are asked as well as the access.
    const bool writable = exists && S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
                          ::access(native.c_str(), W_OK) == 0;
    if (writable == mReadOnly) SetReadOnly(!writable);
    return writable;
}

void CSongInfo::ForgetOverview(CSongOverview* overview) {
    CLockGuard guard(gReferenceLock);
    if (mOverview == overview) mOverview = nullptr;
}

void CSongInfo::ForgetFrameIndex(CSongFrameIndex* index) {
    CLockGuard guard(gReferenceLock);
    if (mFrameIndex == index) mFrameIndex = nullptr;
}

bool CSongInfo::RereadTagsAndCompare() {
    CSongEntryData snapshot;
    snapshot.CopyFromSongInfo(this);
    ReadInfo();
    static constexpr int32_t kComparedFields[] = {
        kFieldLocation, kFieldPath,    kFieldFileName, kFieldTitle,    kFieldArtist,     kFieldAlbum,
        kFieldGenre,    kFieldLength,  kFieldBitrate,  kFieldGrouping, kFieldRemixer,    kFieldLabel,
        kFieldComposer, kFieldComment, kFieldSampleRate, kFieldKey,    kFieldYear,       kFieldVideoName,
        kFieldSize,     kFieldSampleRate, kFieldBpmRounded, kFieldBpm};
    for (int32_t id : kComparedFields) {
        if (CompareFieldValues(id, &snapshot, this) != 0) {
            if (gDatabaseManager) QueueSongDatabaseWrite(this);
            return true;
        }
    }
    return false;
}

std::optional<std::u16string> CSongInfo::GetSortKeyCopy(int32_t id) {
    CLockGuard guard(mFields.GetLock());
    std::optional<std::u16string> copy;
    ReadSortKey(id, false, [&copy](const char16_t* key, bool) {
        if (key) copy.emplace(key);
    });
    return copy;
}

void CSongInfo::ParseAnalysisVersion(const char16_t* text) {
    if (!text) return;
    auto parsePart = [](const char16_t*& at, int32_t& value) {
        if (*at < u'0' || *at > u'9') return false;
        value = 0;
        for (; *at >= u'0' && *at <= u'9'; ++at) value = (value * 10 + (*at - u'0')) & 0xFFFF;
        return true;
    };
    int32_t major = 0, minor = 0;
    const char16_t* at = text;
    if (!parsePart(at, major) || *at != u'.') return;
    ++at;
    if (!parsePart(at, minor)) return;
    mAnalysisVersion = static_cast<uint16_t>(((major & 0xFF) << 8) | (minor & 0xFF));
}

void CSongInfo::SetCodecClass(const char16_t* codec) {
    if (codec && std::u16string_view(codec).find(u"Apple Lossless") != std::u16string_view::npos)
        mCodecClass = 0;
    else
        mCodecClass = mUnsupported ? 1 : 2;
}

void CSongInfo::AddRawDataBlock(const void* bytes, int32_t length) {
    if (!bytes || length <= 0) return;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    Rare().rawDataBlocks.emplace_back(begin, begin + length);
}

void CSongInfo::ClearRawDataBlocks() {
    if (RareParts* rare = FindRare()) rare->rawDataBlocks.clear();
}

void CSongInfo::SetITunesId(std::optional<std::u16string> id) {
    if (id)
        Rare().iTunesId = std::move(id);
    else if (RareParts* rare = FindRare())
        rare->iTunesId.reset();
}

const std::vector<std::vector<uint8_t>>& CSongInfo::BlocksOf(std::vector<std::vector<uint8_t>> RareParts::*blocks) const {
    static const std::vector<std::vector<uint8_t>> kNone;
    const RareParts* rare = FindRare();
    return rare ? rare->*blocks : kNone;
}

void CSongInfo::LowerOpenCount() {
    int32_t count = mOpenFileCount.load();
    while (count > 0 && !mOpenFileCount.compare_exchange_weak(count, count - 1)) {
    }
}

std::FILE* CSongInfo::OpenSongFile(platform::OpenFailure* failure) {
    platform::OpenFailure why = platform::OpenFailure::None;
    std::FILE* file = platform::OpenFile(GetPath(), "rb", &why);
    if (failure) *failure = why;
    switch (why) {
        case platform::OpenFailure::None:
            break;
        case platform::OpenFailure::Missing:
            if (IsFileBased()) SetMissing(true);
            break;
        case platform::OpenFailure::NotAFile:
            RefuseStream(kNotAFileText);
            break;
        case platform::OpenFailure::Unreadable:
            SetCorrupt(true, kUnreadableText);
            break;
    }
    return file;
}

namespace {
thread_local bool tFolderListed = false;
}  // namespace

CSongInfo::FolderListedScope::FolderListedScope(bool listed) : mOuter(tFolderListed) { tFolderListed = listed; }
CSongInfo::FolderListedScope::~FolderListedScope() { tFolderListed = mOuter; }

void CSongInfo::RemoveStaleRewrites() {
    if (!IsFileBased() || !HasPath() || tFolderListed) return;
    const std::u16string path = GetPath();
    // A writer builds its new file beside the file a link leads to.
    const std::u16string target = platform::CanonicalPath(path);
    platform::RemoveStaleReplacements(target.empty() ? path : target);
}

const char16_t* CSongInfo::CheckStreamProperties(double sampleRate, int64_t channels) {
    // Written so that a rate that is not a number fails too.
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return kSampleRateRefusedText;
    if (channels < 1 || channels > kMaxChannels) return kChannelsRefusedText;
    return nullptr;
}

void CSongInfo::RefuseStream(const char16_t* reason) {
    mLengthFrames = 0.0;
    mSampleRate = 0.0;
    mStereo = false;
    SetCorrupt(true, reason);
    SetUnsupported(true, reason, nullptr);
}

// CSongEntry

CSongEntry::CSongEntry(CSongInfo* song) {
    // A row with a song keeps only its own two fields (1 and 34), a library's row only its number,
    // which the store keeps in itself: room for the other one's record (its header and a 32-bit
    // value with the two zero bytes after it), made only when it comes.
    mFields.Reserve(1, 16);
    SetSongInfo(song);
}

std::u16string CSongEntry::GetIdentityText() const {
    const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(this));
    return std::u16string(digits.begin(), digits.end());
}

CSongEntry::~CSongEntry() {
    if (mSong) mSong->Release();
}

void CSongEntry::SetSongInfo(CSongInfo* song) {
    if (song) song->AddRef();
    if (mSong) mSong->Release();
    mSong = song;
}

CSongInfo* CSongEntry::SongFor(int32_t id) const {
    return id == kFieldUniqueId || id == kFieldRowNumber ? nullptr : mSong;
}

const CEntry* CSongEntry::GetFieldOwner(int32_t id) const {
    if (const CSongInfo* song = SongFor(id)) return song;
    return this;
}

const char16_t* CSongEntry::GetFieldText(int32_t id) {
    if (CSongInfo* song = SongFor(id)) return song->GetFieldText(id);
    return CEntry::GetFieldText(id);
}

const void* CSongEntry::GetFieldData(int32_t id) {
    if (CSongInfo* song = SongFor(id)) return song->GetFieldData(id);
    return CEntry::GetFieldData(id);
}

bool CSongEntry::ReadFieldValue(int32_t id, uint64_t& value) {
    if (CSongInfo* song = SongFor(id)) return song->ReadFieldValue(id, value);
    return CEntry::ReadFieldValue(id, value);
}

bool CSongEntry::SetFieldData(int32_t id, const void* bytes, bool notify) {
    if (CSongInfo* song = SongFor(id)) song->SetFieldData(id, bytes, notify);
    return CEntry::SetFieldData(id, bytes, notify);
}

bool CSongEntry::SetFieldText(int32_t id, const char16_t* text, bool notify) {
    if (CSongInfo* song = SongFor(id)) song->SetFieldText(id, text, notify);
    return CEntry::SetFieldText(id, text, notify);
}

void CSongEntry::ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) {
    if (CSongInfo* song = SongFor(id))
        song->ReadSortKey(id, allowUnmade, read);
    else
        CEntry::ReadSortKey(id, allowUnmade, read);
}

void CSongEntry::SetSortKey(int32_t id, const char16_t* text) {
    if (CSongInfo* song = SongFor(id)) song->SetSortKey(id, text);
    CEntry::SetSortKey(id, text);
}

int32_t CSongEntry::GetFieldTextWidth(int32_t id) {
    if (CSongInfo* song = SongFor(id)) return song->GetFieldTextWidth(id);
    return CEntry::GetFieldTextWidth(id);
}

int32_t CSongEntry::InvalidateFieldWidth(int32_t id) {
    if (CSongInfo* song = SongFor(id)) song->InvalidateFieldWidth(id);
    return CEntry::InvalidateFieldWidth(id);
}

const char16_t* GetEntrySongPath(CEntry* entry) {
    CSongInfo* song = entry ? entry->GetSongInfo() : nullptr;
    if (!song || !song->HasPath()) return nullptr;
    return song->GetFieldText(kFieldPath);
}

SongPathPieces SongPathPieces::Of(std::u16string_view path) {
    // The last separator before the first zero unit.
    size_t separator = std::u16string_view::npos;
    for (size_t i = 0; i < path.size() && path[i] != 0; ++i)
        if (IsSeparator(path[i])) separator = i;
    if (separator == std::u16string_view::npos || separator == 0) return {{}, path};
    return {path.substr(0, separator), path.substr(separator)};
}

std::u16string SongPathPieces::Text() const {
    std::u16string text;
    text.reserve(size());
    text.append(folder).append(rest);
    return text;
}

size_t SongPathPieces::Hash() const {
    const std::hash<std::u16string_view> hash;
    const size_t folderHash = hash(folder);
    // The folder's hash spread before the rest's is added, so that folders and names do not cancel.
    return (folderHash ^ (folderHash >> 29)) * 0x9E3779B97F4A7C15ull + hash(rest);
}

// Path helpers

const char16_t* GetPathFileName(const char16_t* path) {
    if (!path) return nullptr;
    const char16_t* name = path;
    for (const char16_t* at = path; *at; ++at)
        if (IsSeparator(*at)) name = at + 1;
    return name;
}

std::optional<std::u16string> GetPathFolder(const char16_t* path) {
    if (!path) return std::nullopt;
    const char16_t* name = GetPathFileName(path);
    if (name == path || name - 1 == path) return std::nullopt;
    return std::u16string(path, static_cast<size_t>(name - 1 - path));
}

uint32_t HashPath(const char16_t* path) { return CNamedItemMap::HashName(path); }
uint32_t HashPath(std::u16string_view path) { return CNamedItemMap::HashName(path); }

std::u16string FormatNumberText(const char* format, double value) {
    // Room for "%f" of the largest double.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::u16string(buffer, buffer + std::strlen(buffer));
}

std::u16string FormatLengthText(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    seconds = std::min(seconds, 1e9);
    const double minutes = std::floor(seconds / 60.0);
    char text[64];
    std::snprintf(text, sizeof text, "%02.0f:%05.2f", minutes, seconds - minutes * 60.0);
    return std::u16string(text, text + std::strlen(text));
}

void NormalizeTempoText(std::u16string& text) {
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    std::u16string kept;
    while (at < text.size() && isDigit(text[at])) kept += text[at++];
    if (!kept.empty() && at < text.size() && text[at] == u'.') {
        kept += text[at++];
        for (int decimals = 0; decimals < 2 && at < text.size() && isDigit(text[at]); ++decimals) kept += text[at++];
    }
    text = std::move(kept);
}

bool IsNonHiddenFileName(const char16_t* path) {
    // A dot is the same unit in UTF-16 and UTF-8, so the test needs no conversion.
    if (!path) return false;
    return path[0] != u'.' && GetPathFileName(path)[0] != u'.';
}

bool HasExtensionNoCase(const char16_t* path, std::u16string_view extension) {
    if (!path) return false;
    const std::u16string_view text(path);
    if (text.size() < extension.size()) return false;
    const std::u16string_view tail = text.substr(text.size() - extension.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        char16_t c = tail[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != extension[i]) return false;
    }
    return true;
}
