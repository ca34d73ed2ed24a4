#include "library/DatabaseManager.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "core/BackgroundTask.h"
#include "library/CrateManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "library/SongDatabase.h"
#include "metadata/TagReaderManager.h"
#include "online/Analytics.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <map>
#include <thread>

CDatabaseManager* gDatabaseManager = nullptr;

namespace {

// The drive ids of the roots seen in this run.
struct DriveIds {
    std::mutex lock;
    std::map<std::u16string, uint16_t, std::less<>> ids;
    uint32_t next = CDatabaseManager::kFirstDriveId;
};

DriveIds& TheDriveIds() {
    static DriveIds* ids = new DriveIds;  // never destroyed: drive threads may ask at exit
    return *ids;
}

// Visits every container of the list without its shared cursor (the caller holds the list's lock).
template <class Visit>
void ForEachDrive(const CLinkedContainerList& drives, Visit&& visit) {
    drives.FindItem([&visit](void* item) {
        visit(static_cast<CDriveContainer*>(item));
        return false;
    });
}

bool BeginsWith(std::u16string_view path, std::u16string_view root) {
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0;
}

}  // namespace

CDatabaseManager::CDatabaseManager() : mSongDatabase(new CSongDatabase), mFolderScanner(new CDirectoryReaderManager) {
    mDrives.SetRefuseDuplicates(true);
    mDriveEntries.store(new DriveEntries, std::memory_order_release);
    if (gBackgroundTaskManager) gBackgroundTaskManager->AddBackgroundTask(mFolderScanner);
}

CDatabaseManager::~CDatabaseManager() {
    // A scan still running ends here; its folders are scanned again at the next start.
    mFolderScanner->StopScanning();
    if (gBackgroundTaskManager) gBackgroundTaskManager->RemoveTask(mFolderScanner);
    CDriveContainer* previous = nullptr;
    while (true) {
        mDrives.Lock();
        auto* drive = static_cast<CDriveContainer*>(mDrives.PeekFirst());
        mDrives.Unlock();
        if (!drive) break;
        if (drive == previous) {
            // The same container twice in a row: it could not be removed by its id.
            mDrives.Lock();
            mDrives.Remove(drive);
            PublishDriveList();
            mDrives.Unlock();
            continue;
        }
        previous = drive;
        RemoveDriveContainer(drive->GetDriveId(), true);
    }
    delete mFolderScanner;
    delete mSongDatabase;
    delete mDriveEntries.exchange(nullptr, std::memory_order_acq_rel);
}

void CDatabaseManager::AddFolderToLibrary(const std::u16string& folder, const std::u16string& crateName, bool record) {
    mFolderScanner->AddFolder(folder, crateName, record);
}

void CDatabaseManager::AddFolderToLibraryNoCrate(const std::u16string& folder) { mFolderScanner->AddFolderNoCrate(folder); }

uint16_t CDatabaseManager::GetDriveIdForRoot(std::u16string_view root) {
    if (root.empty()) return 0;
    DriveIds& ids = TheDriveIds();
    std::lock_guard<std::mutex> guard(ids.lock);
    if (const auto it = ids.ids.find(root); it != ids.ids.end()) return it->second;
    if (ids.next > UINT16_MAX) return 0;
    const auto id = static_cast<uint16_t>(ids.next++);
    ids.ids.emplace(std::u16string(root), id);
    return id;
}

std::u16string CDatabaseManager::MakeSongKey(std::u16string_view path) {
    return platform::TidyPath(path.substr(0, path.find(u'\0')));
}

// --- Songs ---------------------------------------------------------------------------------------

namespace {

// Where a path enters the library its ".." elements are taken back too (never through a link), so
// that one file is one song however the path was spelt.
std::u16string EnteringKey(std::u16string_view path) {
    return path.empty() ? std::u16string() : platform::NormalPath(CDatabaseManager::MakeSongKey(path));
}

}  // namespace

CSongInfo* CDatabaseManager::FindOrCreateSong(std::u16string_view path, bool activate, bool import) {
    const std::u16string key = EnteringKey(path);
    if (key.empty()) return nullptr;
    bool made = false;
    // One step under the database's lock: a second thread asking for the same new path waits and
    // finds this song.
    mSongDatabase->Lock();
    CSongInfo* song = mSongDatabase->FindOrAddSong(
        key, [this, &key, import] { return CreateSongForPath(GetDriveIdForPath(key.c_str()), key, import, false, true); },
        made);
    if (song && activate) {
        song->Activate();
        ++song->mUseCount;
    }
    mSongDatabase->Unlock();
    if (made) {
        QueueTagRead(song);
        if (import) QueueSongDatabaseWrite(song);
    }
    return song;
}

CSongInfo* CDatabaseManager::PrepareImportedSong(std::u16string_view path, bool* made) {
    if (made) *made = false;
    const std::u16string key = EnteringKey(path);
    if (key.empty()) return nullptr;
    mSongDatabase->Lock();
    CSongInfo* song = mSongDatabase->FindSong(key);
    if (song) song->AddRef();
    mSongDatabase->Unlock();
    if (song) return song;
    song = CreateSongForPath(GetDriveIdForPath(key.c_str()), key, true, false, true);
    if (song) song->AddRef();
    if (made) *made = song != nullptr;
    return song;
}

bool CDatabaseManager::AddImportedSong(CSongInfo* song, bool tagsRead, ImportProgress& progress) {
    enum Step : int32_t { kJoin, kRead, kRecord, kDone };
    switch (progress.step) {
        case kJoin: {
            if (!song) return true;
            CSongInfo* held = nullptr;
            if (!mSongDatabase->TryAddSong(song, held)) return false;
            progress.song = held ? held : song;
            progress.step = held ? kDone : kRead;
            if (held) return true;
            [[fallthrough]];
        }
        case kRead:
            // A song whose tags the scan did not read is read in full (QueueTagRead).
            if (!tagsRead) song->mTagsRead = false;
            if (!mSongDatabase->GetTagReader()->TryAddSong(song, tagsRead)) return false;
            progress.step = kRecord;
            [[fallthrough]];
        case kRecord:
            if (!TryQueueDatabaseRecord(song, true)) return false;
            progress.step = kDone;
            [[fallthrough]];
        default:
            return true;
    }
}

CSongInfo* CDatabaseManager::FindSong(const char16_t* path) { return path ? mSongDatabase->FindSong(path) : nullptr; }

bool CDatabaseManager::AddSong(CSongInfo* song) { return song && mSongDatabase->AddSong(song, false, false) == nullptr; }

void CDatabaseManager::ForEachSong(const std::function<void(CSongInfo*)>& visit) { mSongDatabase->ForEachSong(visit); }

void CDatabaseManager::RemoveSongAndRecord(CSongInfo* song) { mSongDatabase->RemoveDatabaseSong(song, true); }

void CDatabaseManager::LockSongDatabase() { mSongDatabase->Lock(); }

void CDatabaseManager::UnlockSongDatabase() { mSongDatabase->Unlock(); }

CDatabase* CDatabaseManager::GetSongDatabase() { return mSongDatabase; }

void CDatabaseManager::AddToRecordedCrate(CSongInfo* song) {
    if (song && gCrateManager) gCrateManager->AddToRecordedCrate(song);
}

bool CDatabaseManager::IsInRecordedCrate(CSongInfo* song) { return gCrateManager && gCrateManager->IsInRecordedCrate(song); }

// --- Volumes -------------------------------------------------------------------------------------

CDatabaseManager::DriveListUse::DriveListUse(CDatabaseManager& owner) : mOwner(owner) {
    // Counted on the current side before the copy is read; a publish that turned the side meanwhile
    // may not wait for this count, so it is made again on the new side.
    for (;;) {
        mSide = mOwner.mDriveListSide.load(std::memory_order_seq_cst) & 1u;
        mOwner.mDriveListUses[mSide].fetch_add(1, std::memory_order_seq_cst);
        if ((mOwner.mDriveListSide.load(std::memory_order_seq_cst) & 1u) == mSide) break;
        mOwner.mDriveListUses[mSide].fetch_sub(1, std::memory_order_release);
    }
    mEntries = mOwner.mDriveEntries.load(std::memory_order_seq_cst);
}

CDatabaseManager::DriveListUse::~DriveListUse() { mOwner.mDriveListUses[mSide].fetch_sub(1, std::memory_order_release); }

CDriveContainer* CDatabaseManager::DriveListUse::Find(uint16_t driveId) const {
    for (const DriveEntry& entry : *mEntries)
        if (entry.id == driveId) return entry.drive;
    return nullptr;
}

void CDatabaseManager::PublishDriveList() {
    auto* entries = new DriveEntries;
    ForEachDrive(mDrives, [entries](CDriveContainer* drive) { entries->push_back({drive->GetDriveId(), drive->GetRootPath(), drive}); });
    const DriveEntries* old = mDriveEntries.exchange(entries, std::memory_order_seq_cst);
    // A look-up counted on the old side may hold the old copy; one counted on the new side reads the
    // new copy. A use lasts a look-up or one queued record.
    const uint32_t side = mDriveListSide.fetch_add(1, std::memory_order_seq_cst) & 1u;
    while (mDriveListUses[side].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    delete old;
}

CDriveContainer* CDatabaseManager::FindDriveLocked(uint16_t driveId) {
    return static_cast<CDriveContainer*>(
        mDrives.FindItem([driveId](void* item) { return static_cast<CDriveContainer*>(item)->GetDriveId() == driveId; }));
}

uint16_t CDatabaseManager::GetDriveIdForPath(const char16_t* path) {
    if (!path) return 0;
    const std::u16string_view text(path);
    uint16_t id = 0;
    size_t longest = 0;
    const DriveListUse list(*this);
    for (const DriveEntry& entry : list.Entries()) {
        if (entry.root.size() > longest && BeginsWith(text, entry.root)) {
            longest = entry.root.size();
            id = entry.id;
        }
    }
    return id;
}

const char16_t* CDatabaseManager::GetDrivePath(uint16_t driveId) {
    CDriveContainer* drive = GetDriveContainer(driveId);
    return drive ? drive->GetRootPath().c_str() : nullptr;
}

CDriveContainer* CDatabaseManager::GetDriveContainer(uint16_t driveId) {
    if (driveId == 0) return nullptr;
    return DriveListUse(*this).Find(driveId);
}

CDriveContainer* CDatabaseManager::FindOrAddDriveContainer(uint16_t driveId, std::u16string rootPath,
                                                           std::u16string displayName) {
    if (driveId == 0 || rootPath.empty()) return nullptr;
    mDrives.Lock();
    CDriveContainer* drive = FindDriveLocked(driveId);
    mDrives.Unlock();
    if (drive) return drive;
    PostBusMessage(kResetHIDStickerSlip, 0, 0);
    drive = new CDriveContainer(driveId, std::move(rootPath), std::move(displayName));
    mDrives.Lock();
    // Two threads adding the same volume at once keep the first container.
    if (CDriveContainer* first = FindDriveLocked(driveId)) {
        mDrives.Unlock();
        delete drive;
        return first;
    }
    mDrives.PushBack(drive);
    PublishDriveList();
    drive->SetProgressText(mProgressText);
    mDrives.Unlock();
    drive->StartThread();
    drive->Wake();
    BroadcastMessage(kAddDrive, reinterpret_cast<intptr_t>(drive), reinterpret_cast<intptr_t>(this));
    return drive;
}

void CDatabaseManager::CloseDrive(CDriveContainer* drive, bool save) {
    BroadcastMessage(kRemoveDrive, reinterpret_cast<intptr_t>(drive), reinterpret_cast<intptr_t>(this));
    if (!save) drive->Drop();
    drive->StopThread();
    if (save && !drive->IsUnwritable()) {
        drive->SaveAll();
        if (drive->mBackupOnClose.load()) drive->Backup();
    }
    BroadcastMessage(kRemoveDrive, reinterpret_cast<intptr_t>(drive), reinterpret_cast<intptr_t>(this));
    mDrives.Lock();
    mDrives.Remove(drive);
    // Out of the look-ups' copy, and no look-up still using it, before it goes.
    PublishDriveList();
    mDrives.Unlock();
    delete drive;
}

void CDatabaseManager::RemoveDriveContainer(uint16_t driveId, bool save) {
    if (CDriveContainer* drive = GetDriveContainer(driveId)) CloseDrive(drive, save);
    if (driveId != 0) mSongDatabase->RemoveSongsOfDrive(driveId);
}

void CDatabaseManager::CloseAllDrives() {
    mFolderScanner->StopScanning();
    while (true) {
        mDrives.Lock();
        auto* drive = static_cast<CDriveContainer*>(mDrives.PeekFirst());
        mDrives.Unlock();
        if (!drive) break;
        CloseDrive(drive, true);
    }
    SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", mSongDatabase ? mSongDatabase->GetCount() : 0);
    // The songs leave every list with their volumes gone, and so do the crates that kept only them.
    if (mSongDatabase) mSongDatabase->RemoveAllSongsAndEmptyCrates();
}

bool CDatabaseManager::LockDriveList() {
    mDrives.Lock();
    return true;
}

void CDatabaseManager::UnlockDriveList() { mDrives.Unlock(); }

void CDatabaseManager::WriteAllCrateOrders(bool onTheirThreads) {
    // Written outside the drive list's lock, which comes after the crates' (library/CrateManager.h).
    // Drives close on the GUI thread only, this one, so none goes meanwhile.
    std::vector<CDriveContainer*> drives;
    mDrives.Lock();
    ForEachDrive(mDrives, [&drives](CDriveContainer* drive) { drives.push_back(drive); });
    mDrives.Unlock();
    for (CDriveContainer* drive : drives) {
        if (onTheirThreads)
            drive->RequestCrateOrderWrite();
        else
            drive->WriteCrateOrder();
    }
}

bool CDatabaseManager::KeepsCrateFile(CCrate* crate) {
    // Asked outside the drive list's lock, as WriteAllCrateOrders does.
    std::vector<CDriveContainer*> drives;
    mDrives.Lock();
    ForEachDrive(mDrives, [&drives](CDriveContainer* drive) { drives.push_back(drive); });
    mDrives.Unlock();
    return std::any_of(drives.begin(), drives.end(), [crate](CDriveContainer* drive) { return drive->FindCrateJournal(crate) != nullptr; });
}

void CDatabaseManager::SetProgressText(CProgressText* progressText) {
    mDrives.Lock();
    mProgressText = progressText;
    ForEachDrive(mDrives, [progressText](CDriveContainer* drive) { drive->SetProgressText(progressText); });
    mDrives.Unlock();
}

CSongInfo* FindOrCreateSongByPath(std::u16string_view path, bool activate, bool import) {
    return gDatabaseManager ? gDatabaseManager->FindOrCreateSong(path, activate, import) : nullptr;
}

void RemoveSongFromDatabase(CSongInfo* song, bool removeRecord) {
    if (gDatabaseManager) gDatabaseManager->GetSongDatabase()->RemoveDatabaseSong(song, removeRecord);
}

void AddSongToDatabase(CSongInfo* song, bool tagsRead, bool import) {
    if (!song || !gDatabaseManager) return;
    if (gDatabaseManager->AddSong(song)) {
        if (!tagsRead) QueueTagRead(song);
        if (import) QueueSongDatabaseWrite(song);
    }
}

void QueueTagRead(CSongInfo* song) {
    if (!song) return;
    song->mTagsRead = false;
    if (gDatabaseManager) gDatabaseManager->GetSongDatabase()->GetTagReader()->AddSong(song);
}

bool RelocateSong(CSongInfo* song, std::u16string_view newPath) {
    if (!song || !gDatabaseManager) return false;
    song->AddRef();
    // The song only changes its place in the library: nobody plays it through this call, so no use
    // is counted that nobody would end.
    CSongInfo* moved = gDatabaseManager->FindOrCreateSong(newPath, false, true);
    if (!moved || moved == song) {
        song->Release();
        return moved == song;
    }
    moved->CopyAnalysisFrom(song);
    BroadcastMessage(kReplaceSong, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(moved));
    gDatabaseManager->RemoveSongAndRecord(song);
    song->Release();
    return true;
}

void QueueSongDatabaseWrite(CSongInfo* song) {
    // A song that has left the library (a read of it may end after it left) is written nowhere.
    if (gDatabaseManager && gDatabaseManager->GetSongDatabase()->IsHeld(song)) QueueDatabaseRecord(song, true);
}
