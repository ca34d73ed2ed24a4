#include "library/SongDatabaseJournal.h"

#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "library/LegacyDatabase.h"
#include "library/SongDatabase.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/BulkMemory.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <memory_resource>
#include <unordered_map>

namespace {

constexpr uint32_t kType = JournalTag("ttyp");
constexpr uint32_t kFile = JournalTag("pfil");
constexpr uint32_t kVideo = JournalTag("pvid");
constexpr uint32_t kCorruptText = JournalTag("tcor");
constexpr uint32_t kITunesId = JournalTag("tiid");
constexpr uint32_t kDateAddedText = JournalTag("tadd");
constexpr uint32_t kDateAdded = JournalTag("uadd");
constexpr uint32_t kTrackNumber = JournalTag("utkn");
constexpr uint32_t kColourLabel = JournalTag("ulbl");
constexpr uint32_t kFileTime = JournalTag("utme");
constexpr uint32_t kByteSize = JournalTag("ufsb");
constexpr uint32_t kDiscNumber = JournalTag("udsc");
constexpr uint32_t kAnalysisVersion = JournalTag("sbav");
constexpr uint32_t kTagsRead = JournalTag("bhrt");
constexpr uint32_t kMissing = JournalTag("bmis");
constexpr uint32_t kPlayed = JournalTag("bply");
constexpr uint32_t kLoopPlay = JournalTag("blop");
constexpr uint32_t kFromITunes = JournalTag("bitu");
constexpr uint32_t kOverviewComputed = JournalTag("bovc");
constexpr uint32_t kCorrupt = JournalTag("bcrt");
constexpr uint32_t kReadOnly = JournalTag("biro");
constexpr uint32_t kPromoTrack = JournalTag("bgmb");
constexpr uint32_t kUnsupported = JournalTag("buns");
constexpr uint32_t kGridLocked = JournalTag("bbgl");
constexpr uint32_t kFolder = JournalTag("pdir");
constexpr uint32_t kFolderCrate = JournalTag("tcrt");

// The text fields of a song record between "pvid" and "tadd", in the order written.
struct TextField {
    uint32_t tag;
    int32_t field;
};
constexpr TextField kTextFields[] = {
    {JournalTag("tsng"), kFieldTitle},   {JournalTag("tart"), kFieldArtist},     {JournalTag("talb"), kFieldAlbum},
    {JournalTag("tgen"), kFieldGenre},   {JournalTag("tlen"), kFieldLength},     {JournalTag("tsiz"), kFieldSize},
    {JournalTag("tbit"), kFieldBitrate}, {JournalTag("tsmp"), kFieldSampleRate}, {JournalTag("tbpm"), kFieldBpm},
    {JournalTag("tcom"), kFieldComment}, {JournalTag("tgrp"), kFieldGrouping},   {JournalTag("trmx"), kFieldRemixer},
    {JournalTag("tlbl"), kFieldLabel},   {JournalTag("tcmp"), kFieldComposer},   {JournalTag("ttyr"), kFieldYear},
};
constexpr TextField kLateTextFields[] = {{JournalTag("tvfx"), kFieldEffects}, {JournalTag("tkey"), kFieldKey}};

// The index of a replay is sized from the file's length by these: the bytes of a typical song record
// and a bound for a file of any length.
constexpr int64_t kTypicalTrackRecordBytes = 500;
constexpr int64_t kMaxExpectedSongs = 4'000'000;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The room made ahead for a load, per byte of the file: a loaded song holds more than twice its
// record's bytes (its object, path and fields, its place in the song table), so the room stays below
// what the songs take and none of it is left unused. At most 512 MB, for a file of many removals.
constexpr size_t kLoadRoomPerFileByte = 2;
constexpr size_t kMaxLoadRoomBytes = size_t{512} << 20;

// Room in the calling thread's heap for what a large load is about to allocate, made in large steps
// before the load and kept until it ends. The C library grows the heap of a thread other than the
// program's first only by what each allocation lacks, a system call for every page a load of many
// small blocks adds (some 50,000 for 100,000 songs). Blocks taken at once and given back make the
// room a block at a time instead; every so many of them stays taken until the load ends, so that no
// stretch of the room is ever wholly free, which the library would give back to the system. Each
// block is smaller than the size from which the library maps a block of its own. The room is then
// made of 2 MiB pages: the load fills it at once, and a page fault for every 4 KiB of it (some
// 40,000, each costing microseconds on a busy or virtual machine) took about half the load's time.
class HeapRoom {
public:
    explicit HeapRoom(size_t bytes) {
        std::vector<void*> blocks;
        blocks.reserve(bytes / kBlockBytes);
        for (size_t made = 0; made + kBlockBytes <= bytes; made += kBlockBytes)
            if (void* block = std::malloc(kBlockBytes)) blocks.push_back(block);
        mKept.reserve(blocks.size() / kKeptEvery + 1);
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % kKeptEvery == kKeptEvery - 1)
                mKept.push_back(blocks[i]);
            else
                std::free(blocks[i]);
        }
        // A small room is left as it is: its pages would mostly be larger than what it holds.
        if (bytes < kLargePagesFromBytes) return;
        // The blocks lie in a few runs, one for each stretch of memory the heap took from the system.
        std::sort(blocks.begin(), blocks.end(), std::less<>());
        for (size_t first = 0, i = 1; i <= blocks.size(); ++i) {
            const auto at = [&blocks](size_t n) { return reinterpret_cast<uintptr_t>(blocks[n]); };
            if (i < blocks.size() && at(i) - at(i - 1) <= kBlockBytes + kRunGapBytes) continue;
            platform::BackWithLargePages(blocks[first], at(i - 1) - at(first) + kBlockBytes);
            first = i;
        }
    }
    ~HeapRoom() {
        for (void* block : mKept) std::free(block);
    }
    HeapRoom(const HeapRoom&) = delete;
    HeapRoom& operator=(const HeapRoom&) = delete;

private:
    static constexpr size_t kBlockBytes = 120 * 1024;
    static constexpr size_t kKeptEvery = 128;
    static constexpr size_t kLargePagesFromBytes = size_t{16} << 20;
    // More than the library's own bytes between two blocks it cuts one after the other.
    static constexpr uintptr_t kRunGapBytes = 4096;
    std::vector<void*> mKept;
};

// Sets a text field of a song read from the file, which no other thread can reach yet, as its setter
// stores it: the tempo as SetTempoText, the effects through their own setter.
void SetSongText(CSongInfo* song, int32_t field, const std::u16string& text) {
    switch (field) {
        case kFieldBpm: song->SetUnsharedTempoText(text.c_str()); break;
        case kFieldEffects: song->SetEffectsText(text.c_str()); break;
        default: song->SetUnsharedText(field, text); break;
    }
}

int32_t GetIntField(CSongInfo* song, int32_t field, bool& present) {
    int32_t value = 0;
    uint32_t size = sizeof value;
    present = song->GetFieldStore().GetField(field, &value, size);
    return present ? value : 0;
}

void Log(const std::u16string& line) { AppendToDataFile(line.c_str(), kSongDatabaseJournalLog, true); }

}  // namespace

// --- Queued changes -----------------------------------------------------------------------------

CJournalQueueObject_Track::CJournalQueueObject_Track(CSongInfo* song, bool add) : song(song), add(add) {
    if (song) song->AddRef();
}

CJournalQueueObject_Track::~CJournalQueueObject_Track() {
    if (song) song->Release();
}

CSongDatabaseJournal::CSongDatabaseJournal(uint16_t driveId, std::u16string rootPath)
    : CJournal(driveId, std::move(rootPath), kFolderLibrary) {
    StepOverZeroRuns();
}

std::u16string CSongDatabaseJournal::GetName() {
    const std::u16string path = GetPath();
    return path.empty() ? path : path + u" V2";
}

std::u16string_view CSongDatabaseJournal::GetSongTypeName(int32_t kind) {
    switch (kind) {
        case kSongKindMp3: return u"mp3";
        case kSongKindWave: return u"wave";
        case kSongKindOggVorbis: return u"oggvorbis";
        case kSongKindAiff: return u"aiff";
        case kSongKindQuickTime: return u"quicktime";
        case kStreamingKind: return u"streaming";
        default: return u"unknown";
    }
}

void CSongDatabaseJournal::QueueTrack(CSongInfo* song, bool add) {
    if (TakesTrack(song)) QueueChange(new CJournalQueueObject_Track(song, add));
}

bool CSongDatabaseJournal::TryQueueTrack(CSongInfo* song, bool add) {
    if (!TakesTrack(song)) return true;
    return TryQueueChange(std::make_unique<CJournalQueueObject_Track>(song, add));
}

bool CSongDatabaseJournal::TakesTrack(const CSongInfo* song) {
    return song && song->GetDriveId() == GetDriveId() && !HasWriteFailed();
}

struct CJournalQueueObject_Directory::Released {
    CSongDatabaseJournal::PendingNodes nodes;
};

CJournalQueueObject_Directory::CJournalQueueObject_Directory(std::u16string folderPath, std::u16string crateName, bool add)
    : folder(std::move(folderPath)), crate(std::move(crateName)), add(add) {}

CJournalQueueObject_Directory::~CJournalQueueObject_Directory() = default;

bool CSongDatabaseJournal::TakesFolder(const std::u16string& folderPath) {
    return folderPath.size() > GetRootPath().size() && folderPath.compare(0, GetRootPath().size(), GetRootPath()) == 0 &&
           !HasWriteFailed();
}

void CSongDatabaseJournal::QueueDirectory(const std::u16string& folderPath, const std::u16string& crateName, bool add) {
    if (!TakesFolder(folderPath)) return;
    NotePendingFolder({folderPath, crateName}, add);
    QueueChange(new CJournalQueueObject_Directory(folderPath, crateName, add));
}

bool CSongDatabaseJournal::TryQueueDirectoryEnd(const std::u16string& folderPath, const std::u16string& crateName) {
    if (!TakesFolder(folderPath)) return true;
    auto change = std::make_unique<CJournalQueueObject_Directory>(folderPath, crateName, false);
    change->mReleased = std::make_unique<CJournalQueueObject_Directory::Released>();
    std::unique_lock<std::mutex> folders(mFoldersLock, std::try_to_lock);
    if (!folders.owns_lock()) return false;
    // The folder leaves the pending ones before its end is queued, as in QueueDirectory, its nodes
    // into the change, which the volume's thread frees once appended.
    PendingNodes& taken = change->mReleased->nodes;
    const auto found = mPendingByPath.find(folderPath);
    const auto next = found == mPendingByPath.end() ? mPendingFolders.end() : std::next(found->second);
    NotePendingFolderLocked(folderPath, nullptr, taken);
    if (TryQueueChange(change.get())) {
        change.release();
        return true;
    }
    // The queue is held: the folder goes back to its place (no node is made or freed) for the next
    // try, under the same hold, so that nobody saw it gone.
    if (!taken.folder.empty()) {
        mPendingFolders.splice(next, taken.folder);
        mPendingByPath.insert(std::move(taken.key));
    }
    return false;
}

CSongDatabaseJournal::PendingNodes CSongDatabaseJournal::PendingNodes::Of(PendingFolder folder) {
    PendingNodes nodes;
    nodes.folder.push_back(std::move(folder));
    // The key is the listed path itself, which stays where it is until its node is freed.
    PendingMap made;
    made.emplace(nodes.folder.back().path, nodes.folder.begin());
    nodes.key = made.extract(made.begin());
    return nodes;
}

void CSongDatabaseJournal::NotePendingFolder(const PendingFolder& folder, bool add) {
    // Made and freed outside the lock, which the frame tick takes as it imports a scan's end.
    PendingNodes added = add ? PendingNodes::Of(folder) : PendingNodes();
    PendingNodes taken;
    std::lock_guard<std::mutex> guard(mFoldersLock);
    NotePendingFolderLocked(folder.path, add ? &added : nullptr, taken);
}

void CSongDatabaseJournal::NotePendingFolderLocked(const std::u16string& path, PendingNodes* added, PendingNodes& taken) {
    // A folder is listed once: noted again, it moves to the end.
    if (const auto same = mPendingByPath.find(path); same != mPendingByPath.end()) {
        const auto at = same->second;
        taken.key = mPendingByPath.extract(same);
        taken.folder.splice(taken.folder.end(), mPendingFolders, at);
    }
    if (!added) return;
    // List nodes keep their places when moved, so the key's iterator and text stay good.
    mPendingFolders.splice(mPendingFolders.end(), added->folder);
    mPendingByPath.insert(std::move(added->key));
}

std::vector<CSongDatabaseJournal::PendingFolder> CSongDatabaseJournal::GetPendingFolders() {
    std::vector<PendingFolder> folders;
    VisitPendingFolders([&folders](const PendingFolder& folder) {
        folders.push_back(folder);
        return true;
    });
    return folders;
}

void CSongDatabaseJournal::VisitPendingFolders(const std::function<bool(const PendingFolder& folder)>& visit) {
    std::lock_guard<std::mutex> guard(mFoldersLock);
    for (const PendingFolder& folder : mPendingFolders)
        if (!visit(folder)) return;
}

// --- Records ------------------------------------------------------------------------------------

void CSongDatabaseJournal::WriteTrackRecord(CSongInfo* song, bool add) {
    if (!song) return;
    const std::u16string& root = song->GetDriveRootPath();
    if (root.empty()) return;
    const std::u16string& path = song->GetPath();
    const std::u16string_view stored = std::u16string_view(path).substr(std::min(root.size(), path.size()));
    if (!add) {
        BeginRecord(kRemovedTrackRecord);
        WritePathField(kFile, stored);
        EndRecord();
        return;
    }
    // The record is one read's view of the song: no read of its file runs meanwhile.
    CLockGuard info(song->InfoLock());
    BeginRecord(kTrackRecord);
    WriteTextField(kType, GetSongTypeName(song->mFileKind));
    WritePathField(kFile, stored);
    WritePathField(kVideo, song->CopyFieldText(kFieldVideoRelativePath));
    for (const TextField& text : kTextFields) WriteTextField(text.tag, song->CopyFieldText(text.field));
    WriteTextField(kDateAddedText, song->CopyFieldText(kFieldDateAdded));
    if (song->IsCorrupt()) {
        if (const char16_t* reason = song->GetCorruptReason()) WriteTextField(kCorruptText, reason);
    }
    for (const TextField& text : kLateTextFields) WriteTextField(text.tag, song->CopyFieldText(text.field));
    if (const char16_t* id = song->GetITunesId()) WriteTextField(kITunesId, id);
    int64_t added = 0;
    uint32_t size = sizeof added;
    if (!song->GetFieldStore().GetField(kFieldDateAdded, &added, size)) added = 0;
    WriteU32Field(kDateAdded, static_cast<uint32_t>(added));
    bool present = false;
    WriteU32Field(kTrackNumber, static_cast<uint32_t>(GetIntField(song, kFieldTrackNumber, present)));
    WriteU32Field(kColourLabel, static_cast<uint32_t>(song->mColour));
    WriteU32Field(kFileTime, static_cast<uint32_t>(song->mFileWriteTime));
    const int32_t byteSize = GetIntField(song, kFieldByteSize, present);
    if (present) WriteU32Field(kByteSize, static_cast<uint32_t>(byteSize));
    WriteU32Field(kDiscNumber, static_cast<uint32_t>(song->mDiscNumber));
    WriteU16Field(kAnalysisVersion, song->mAnalysisVersion);
    WriteBoolField(kTagsRead, song->mTagsRead);
    WriteBoolField(kMissing, song->IsMissing());
    WriteBoolField(kPlayed, song->mPlayed);
    WriteBoolField(kLoopPlay, song->mLoopOnLoad);
    WriteBoolField(kFromITunes, song->IsFromITunes());
    WriteBoolField(kOverviewComputed, song->mOverviewComputed);
    WriteBoolField(kCorrupt, song->IsCorrupt());
    WriteBoolField(kReadOnly, song->IsReadOnly());
    const auto* promo = static_cast<const uint8_t*>(song->GetFieldData(kFieldPromoTrack));
    WriteBoolField(kPromoTrack, promo && *promo != 0);
    WriteBoolField(kUnsupported, song->IsUnsupported());
    WriteBoolField(kGridLocked, song->IsGridLocked());
    EndRecord();
}

void CSongDatabaseJournal::WriteDirectoryRecord(const std::u16string& folderPath, const std::u16string& crateName, bool add) {
    const std::u16string& root = GetRootPath();
    if (folderPath.size() <= root.size()) return;
    BeginRecord(add ? kFolderRecord : kFolderDoneRecord);
    WritePathField(kFolder, std::u16string_view(folderPath).substr(root.size()));
    if (add) WriteTextField(kFolderCrate, crateName);
    EndRecord();
}

std::u16string CSongDatabaseJournal::ReadFullPath(uint32_t count) {
    std::u16string path;
    if (count == 0 || BytesLeft() / 2 < count) return path;
    // A stored path that begins with a separator takes the root's own one.
    const std::u16string& root = GetRootPath();
    const uint8_t* in = GetBuffer() + GetReadPos();
    const uint32_t skip = !root.empty() && count >= 2 && IsSeparator(static_cast<char16_t>(in[0] << 8 | in[1])) ? 1 : 0;
    path.reserve(root.size() + count - skip);
    path.append(root);
    SkipValue(2 * skip);
    AppendPath(count - skip, path);
    return path;
}

std::u16string CSongDatabaseJournal::PeekTrackPath(uint32_t& at) {
    at = 0;
    std::u16string path;
    const uint32_t start = GetReadPos();
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length) && tag != kType) {
        if (tag == kFile) {
            const uint32_t value = GetReadPos();
            path = ReadFullPath(length / 2);
            if (!path.empty()) at = value;
            break;
        }
        SetReadPos(GetReadPos() + length);
    }
    SetReadPos(start);
    return path;
}

CSongInfo* CSongDatabaseJournal::ReadTrackRecord() {
    CSongInfo* song = nullptr;
    bool valid = true;
    // Where the value of the "pfil" field lies that the song was made with; 0: none.
    uint32_t madeWithPathAt = 0;
    uint32_t tag = 0, length = 0;
    while (valid && ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        if (tag == kType) {
            ReadText(length / 2, mFieldText);
            if (song) song->Release();
            song = nullptr;
            madeWithPathAt = 0;
            if (mFieldText != u"streaming") {
                // The song is made with the path its record gives, at its full length: a load of a
                // large library sets no path twice.
                SetReadPos(end);
                uint32_t pathAt = 0;
                std::u16string path = PeekTrackPath(pathAt);
                song = CreateSongForKindName(mFieldText, GetDriveId(), std::move(path), false);
                if (song) {
                    song->AddRef();
                    madeWithPathAt = pathAt;
                } else {
                    SetRewritable(false);  // a kind of song this version does not know
                }
            }
        } else if (song) {
            // Fields before the type have no song to go to.
            switch (tag) {
                case kFile: {
                    if (GetReadPos() == madeWithPathAt) {
                        madeWithPathAt = 0;
                        break;
                    }
                    std::u16string path = ReadFullPath(length / 2);
                    if (path.empty()) {
                        valid = false;
                        break;
                    }
                    song->SetPath(std::move(path));
                    break;
                }
                case kVideo: {
                    const std::u16string value = ReadPath(length / 2);
                    if (value.empty() || IsSeparator(value[0]))
                        valid = false;
                    else
                        song->SetVideoRelativePath(value.c_str());
                    break;
                }
                case kCorruptText: song->SetCorrupt(true, ReadText(length / 2).c_str()); break;
                case kITunesId: song->SetITunesId(ReadText(length / 2)); break;
                case kDateAddedText: break;  // "uadd" carries the value
                case kDateAdded: {
                    // 0 is what a song without a date writes: it stays without one.
                    const uint32_t added = ReadU32();
                    const auto time = static_cast<int64_t>(added);
                    if (added != 0) song->SetUnsharedData(kFieldDateAdded, &time);
                    break;
                }
                case kTrackNumber: {
                    // As SetTrackNumber: a number below 1 is none.
                    const auto number = static_cast<int32_t>(ReadU32());
                    if (number < 1) break;
                    song->mTrackNumber = number;
                    song->SetUnsharedData(kFieldTrackNumber, &number);
                    break;
                }
                case kColourLabel: song->SetUnsharedTrackColour(static_cast<int32_t>(ReadU32())); break;
                case kFileTime: song->mFileWriteTime = static_cast<int64_t>(ReadU32()); break;
                case kByteSize: {
                    const auto size = static_cast<int32_t>(ReadU32());
                    song->SetUnsharedData(kFieldByteSize, &size);
                    break;
                }
                case kDiscNumber: song->mDiscNumber = static_cast<int32_t>(ReadU32()); break;
                case kAnalysisVersion: song->mAnalysisVersion = ReadU16(); break;
                case kTagsRead: song->mTagsRead = ReadBool(); break;
                case kMissing: song->SetUnsharedFlag(kStatusMissing, ReadBool()); break;
                case kPlayed: song->mPlayed = ReadBool(); break;
                case kLoopPlay: song->mLoopOnLoad = ReadBool(); break;
                case kFromITunes: song->SetUnsharedFlag(kStatusFromITunes, ReadBool()); break;
                case kOverviewComputed:
                    if (ReadBool()) song->mOverviewComputed = true;
                    break;
                case kCorrupt: song->SetCorrupt(ReadBool(), nullptr); break;
                case kReadOnly: song->SetUnsharedFlag(kStatusReadOnly, ReadBool()); break;
                case kPromoTrack: {
                    const uint8_t promo = ReadBool() ? 1 : 0;
                    song->SetUnsharedData(kFieldPromoTrack, &promo);
                    break;
                }
                case kUnsupported:
                    if (ReadBool())
                        song->SetUnsupported(true, u"Unsupported file format", nullptr);
                    else
                        song->SetUnsupported(false, nullptr, nullptr);
                    break;
                case kGridLocked: song->SetGridLock(ReadBool(), false); break;
                default: {
                    const auto text = [tag](const TextField& field) { return field.tag == tag; };
                    const TextField* found = std::find_if(std::begin(kTextFields), std::end(kTextFields), text);
                    if (found == std::end(kTextFields)) {
                        found = std::find_if(std::begin(kLateTextFields), std::end(kLateTextFields), text);
                        if (found == std::end(kLateTextFields)) found = nullptr;
                    }
                    if (found) {
                        ReadText(length / 2, mFieldText);
                        SetSongText(song, found->field, mFieldText);
                    }
                    break;
                }
            }
        }
        // Each field ends where its length says, whatever its reader took.
        SetReadPos(end);
    }
    // A path the song was made with whose field the walk did not reach is not its record's.
    if (song && (!valid || madeWithPathAt != 0 || !song->HasPath())) {
        song->Release();
        song = nullptr;
    }
    // The song's fields came one by one into room made for a guess; no other thread has seen them.
    if (song) song->GetFieldStore().Compact();
    return song;
}

std::u16string CSongDatabaseJournal::ReadRemovedTrackPath() {
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        if (tag == kFile) return GetRootPath().empty() ? std::u16string() : GetRootPath() + ReadPath(length / 2);
        SetReadPos(end);
    }
    return {};
}

CSongDatabaseJournal::PendingFolder CSongDatabaseJournal::ReadDirectoryRecord() {
    PendingFolder folder;
    uint32_t tag = 0, length = 0;
    while (ReadNextField(tag, length)) {
        const uint32_t end = GetReadPos() + length;
        if (tag == kFolder && folder.path.empty()) {
            const std::u16string path = ReadPath(length / 2);
            if (!path.empty()) folder.path = GetRootPath() + path;
        } else if (tag == kFolderCrate && folder.crate.empty()) {
            folder.crate = ReadText(length / 2);
        }
        SetReadPos(end);
    }
    return folder;
}

// --- Reading ------------------------------------------------------------------------------------

void CSongDatabaseJournal::OnZeroRun(uint64_t zeros, bool atEnd) {
    // The count leaves out the eight bytes that were read as the field header that ended in zeros.
    Log(u"Zeroed database found - " + FormatDateTime(static_cast<int64_t>(std::time(nullptr))));
    Log(u"Path: " + GetName() + u"\nZeros Removed: " + WideFromUtf8(std::to_string(zeros > 8 ? zeros - 8 : 0)));
    if (atEnd) Log(u"End of file reached");
}

bool CSongDatabaseJournal::Replay(std::FILE* file) {
    // The songs by path in reading order; a later record of a path takes the earlier one's place.
    // The keys are the held songs' own path pieces, so a key goes when its song does. The index lives only
    // for this read: its nodes are cut from blocks that go all at once at its end.
    std::pmr::monotonic_buffer_resource indexMemory;
    std::pmr::unordered_map<SongPathPieces, size_t, SongPathPiecesHash> byPath(&indexMemory);
    std::vector<CSongInfo*> songs;
    std::vector<PendingFolder> folders;
    struct stat info {};
    const int64_t size = ::fstat(::fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    // Sized once from the file's length (a song's record takes some 500 bytes), so that the index
    // is not rebuilt again and again while a large library fills it.
    if (size > 0) {
        const auto expected = static_cast<size_t>(std::min<int64_t>(size / kTypicalTrackRecordBytes, kMaxExpectedSongs));
        byPath.reserve(expected);
        songs.reserve(expected);
    }
    const HeapRoom room(size > 0 ? std::min(static_cast<size_t>(size) * kLoadRoomPerFileByte, kMaxLoadRoomBytes) : 0);
    const bool whole = ReadRecords(file, [&](uint32_t tag, bool loaded) {
        if (!loaded) {
            // Longer than any record this version writes: what it holds cannot be kept.
            SetRewritable(false);
            return;
        }
        switch (tag) {
            case kTrackRecord: {
                CSongInfo* song = ReadTrackRecord();
                if (!song) break;
                song->mInLibrary = true;
                const auto found = byPath.find(song->GetPathPieces());
                if (found == byPath.end()) {
                    byPath.emplace(song->GetPathPieces(), songs.size());
                    songs.push_back(song);
                } else {
                    const size_t at = found->second;
                    byPath.erase(found);
                    if (songs[at]) songs[at]->Release();
                    songs[at] = song;
                    byPath.emplace(song->GetPathPieces(), at);
                }
                break;
            }
            case kRemovedTrackRecord: {
                const std::u16string path = ReadRemovedTrackPath();
                if (path.empty()) break;
                if (const auto it = byPath.find(SongPathPieces::Of(path)); it != byPath.end()) {
                    const size_t at = it->second;
                    byPath.erase(it);
                    if (songs[at]) songs[at]->Release();
                    songs[at] = nullptr;
                }
                break;
            }
            case kFolderRecord:
            case kFolderDoneRecord: {
                PendingFolder folder = ReadDirectoryRecord();
                if (folder.path.empty()) break;
                std::erase_if(folders, [&folder](const PendingFolder& pending) { return pending.path == folder.path; });
                if (tag == kFolderRecord) folders.push_back(std::move(folder));
                break;
            }
            default:
                // A kind of record this version does not know: kept by never rewriting the file.
                SetRewritable(false);
                break;
        }
    });
    std::erase(songs, nullptr);
    if (CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr)
        database->AddSongs(songs.data(), static_cast<int32_t>(songs.size()));
    for (CSongInfo* song : songs) song->Release();
    {
        std::vector<PendingNodes> added;
        added.reserve(folders.size());
        for (PendingFolder& folder : folders) added.push_back(PendingNodes::Of(std::move(folder)));
        std::vector<PendingNodes> taken(added.size());
        std::lock_guard<std::mutex> guard(mFoldersLock);
        for (size_t i = 0; i < added.size(); ++i) NotePendingFolderLocked(added[i].folder.front().path, &added[i], taken[i]);
    }
    return whole;
}

bool CSongDatabaseJournal::Read() {
    std::FILE* file = OpenForReading();
    bool read = false;
    if (file) {
        if (ReadHeader(file)) {
            read = true;
            // A file that breaks off keeps what lies beyond the break out of any rewrite.
            if (!Replay(file)) SetRewritable(false);
        } else {
            // A version this program does not read: its content is not ours to replace or extend.
            SetRewritable(false);
            mForeignFile.store(true, std::memory_order_release);
            ReportForeignFile();
        }
        CloseAfterReading(file);
    }
    SetDirty();
    if (read) return true;
    // The older database file of the volume, imported once and written out anew.
    if (GetPath().empty()) return false;
    const LegacyDatabaseResult legacy = ReadLegacyFile(GetPath(), GetDriveId(), GetRootPath());
    if (!legacy.read) return false;
    for (const auto& [folder, crate] : legacy.folders) NotePendingFolder({folder, crate}, true);
    if (CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr)
        database->AddSongs(legacy.songs.data(), static_cast<int32_t>(legacy.songs.size()));
    for (CSongInfo* song : legacy.songs) song->Release();
    if (IsRewritable()) WriteAll();
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

bool CSongDatabaseJournal::WriteAll() {
    if (mForeignFile.load(std::memory_order_acquire)) return false;
    CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr;
    if (!database) return false;
    return ReplaceFile([this, database](int fd) {
        if (!WriteHeader(fd)) return false;
        uint32_t records = 0;
        bool written = true;
        database->Lock();
        for (CSongInfo* song = database->First(); song && written; song = database->Next()) {
            if (song->GetDriveId() != GetDriveId()) continue;
            WriteTrackRecord(song, true);
            if (GetLength() == 0) continue;
            written = WriteRecord(fd);
            ++records;
        }
        database->Unlock();
        if (!written) return false;
        for (const PendingFolder& folder : GetPendingFolders()) {
            WriteDirectoryRecord(folder.path, folder.crate, true);
            if (GetLength() == 0) continue;
            if (!WriteRecord(fd)) return false;
            ++records;
        }
        // The copy replaces the file only when it reads back whole.
        return CheckWrittenCopy(fd, records);
    });
}

void CSongDatabaseJournal::FlushFirstChanges(int32_t count) {
    if (mForeignFile.load(std::memory_order_acquire)) {
        DeletePendingChanges();
        return;
    }
    CJournal::FlushFirstChanges(count);
}

void CSongDatabaseJournal::AppendNextChange() {
    CJournalQueueObject* change = TakeNextChange();
    if (!change) return;
    auto* track = dynamic_cast<CJournalQueueObject_Track*>(change);
    auto* folder = dynamic_cast<CJournalQueueObject_Directory*>(change);
    if (GetAppendFile() >= 0 && ((track && track->song) || folder)) {
        if (track)
            WriteTrackRecord(track->song, track->add);
        else
            WriteDirectoryRecord(folder->folder, folder->crate, folder->add);
        if (GetLength() > 0) WriteRecord(GetAppendFile());
    }
    delete change;
}
