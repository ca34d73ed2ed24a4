#include "library/DriveContainer.h"

#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/FolderScan.h"
#include "library/LibraryBackup.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "library/SongReviewJournal.h"
#include "library/SongReviewManager.h"
#include "library/ProgressText.h"
#include "library/RecordFile.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateJournal.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ctime>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int32_t kDriveMessages[] = {kReadSongContainerProperties, kReadSongContainerPropertiesQXC, kWriteCrateOrder,
                                      kWriteCrateCollapsedStates,   kDeleteCrateJournal,             kImportedCratesFolder};

constexpr std::u16string_view kCrateExtension = u".crate";
constexpr std::u16string_view kTextCrateExtension = u".qxc";
constexpr std::u16string_view kDatabaseFileName = u"database";
constexpr std::u16string_view kOrderFileName = u"neworder.pref";
constexpr std::u16string_view kOldOrderFileName = u"order.pref";
constexpr std::u16string_view kCollapsedFileName = u"collapsed.pref";
constexpr std::u16string_view kSubcratesFolderName = u"Subcrates";
// Where an import of older crate files makes the crate files before they become "Subcrates".
constexpr std::u16string_view kImportFolderName = u"Subcrates (importing)";
constexpr uint32_t kNoticeMs = 3000;

// A crate's full name may hold "/" (a playlist imported from elsewhere); in its file name that would
// name a folder, so it is stored as the division slash and turned back when the file is read.
constexpr char16_t kFileNameSlash = u'\u2215';

std::u16string Joined(const std::u16string& folder, std::u16string_view name) {
    std::u16string path = folder;
    path += platform::kPathSeparator;
    return path.append(name);
}

bool EndsWith(std::u16string_view text, std::u16string_view end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsRegularFile(const std::u16string& path) {
    struct stat info {};
    return platform::StatPath(path, info) && S_ISREG(info.st_mode);
}

std::u16string CrateNameToFileName(std::u16string name) {
    for (char16_t& unit : name)
        if (unit == platform::kPathSeparator) unit = kFileNameSlash;
    return name;
}

std::u16string CrateNameFromFileName(std::u16string name) {
    for (char16_t& unit : name)
        if (unit == kFileNameSlash) unit = platform::kPathSeparator;
    return name;
}

// The files of a folder whose names end in the extension (hidden files left out), in the folder's
// own order.
std::vector<std::u16string> FilesWithExtension(const std::u16string& folder, std::u16string_view extension) {
    std::vector<std::u16string> names, files;
    if (!platform::ListFolder(folder, names)) return files;
    for (std::u16string& name : names)
        if (name[0] != u'.' && EndsWith(name, extension) && IsRegularFile(Joined(folder, name))) files.push_back(std::move(name));
    return files;
}

// Removes the folder's files and then the folder.
void RemoveFolderOfFiles(const std::u16string& folder) {
    std::vector<std::u16string> names;
    if (!platform::ListFolder(folder, names)) return;
    for (const std::u16string& name : names) platform::RemoveFile(Joined(folder, name));
    platform::RemoveEmptyFolder(folder);
}

// What writes that did not finish left in the folder: the " (safe)" copy of each journal file (its
// name ending in the extension) is removed, or taken in the place of a file that is missing.
void TidySafeCopies(const std::u16string& folder, std::u16string_view extension) {
    const std::u16string safe = std::u16string(extension) + u" (safe)";
    for (const std::u16string& name : FilesWithExtension(folder, safe))
        CJournal::TidySafeCopy(Joined(folder, name.substr(0, name.size() - safe.size() + extension.size())));
}

std::u16string FormatText(const char16_t* format, const std::u16string& value) {
    std::u16string text(format);
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

void ReportUnwritableLibrary(const std::u16string& volume, const std::u16string& fileName, int error) {
    PostStatusTextForMs(false, FormatText(u"Error: The library on %s cannot be written: its changes are not saved", volume).c_str(),
                        kNoticeMs);
    const std::u16string line = u"Cannot write " + fileName + u" (" + WideFromUtf8(std::strerror(error)) +
                                u"): the library on " + volume + u" is no longer written";
    AppendToDataFile(line.c_str(), kSongDatabaseJournalLog, true);
}

CDriveContainer::CDriveContainer(uint16_t driveId, std::u16string rootPath, std::u16string displayName)
    : CThreadedTask(&CThreadedTask::StandardThreadProcedure),
      mDriveId(driveId),
      mRootPath(std::move(rootPath)),
      mDisplayName(displayName.empty() ? mRootPath : std::move(displayName)),
      mHomeDrive(!mRootPath.empty() && IsInAppDataFolder(mRootPath.c_str())) {
    SetName(u"Library on " + mDisplayName);
    mDatabaseJournal = new CSongDatabaseJournal(mDriveId, mRootPath);
    if (mHomeDrive) mHistoryJournal = new CSongReviewJournal(mDriveId, mRootPath);
    for (int32_t id : kDriveMessages) SubscribeInternalMessage(id, this);
}

CDriveContainer::~CDriveContainer() {
    StopThread();
    RemoveEmptyLibraryFolder();
    for (int32_t id : kDriveMessages) UnsubscribeInternalMessage(id, this);
    // What was queued after the thread's last pass is appended before the journals go, unless the
    // volume has gone.
    const bool write = !IsUnwritable() && !IsDropped();
    if (write) FlushVolumeJournals();
    mCrateJournals.Lock();
    while (auto* journal = static_cast<CCrateJournal*>(mCrateJournals.PeekFirst())) {
        mCrateJournals.Remove(journal);
        if (write) journal->FlushPendingChanges();
        delete journal;
    }
    mCrateJournals.Unlock();
    if (gSongReviewManager) gSongReviewManager->DetachJournal(GetHistoryJournal());
    for (CJournal* journal : {mHistoryJournal, mDatabaseJournal}) {
        if (!journal) continue;
        if (write) journal->FlushPendingChanges();
        delete journal;
    }
    mHistoryJournal = mDatabaseJournal = nullptr;
    CancelPostedMessagesAbout(this);
}

std::u16string CDriveContainer::GetLibraryFolder() const {
    return mRootPath.empty() ? std::u16string() : ::GetLibraryFolder(mRootPath.c_str(), false);
}

void CDriveContainer::MarkUnwritable(const std::u16string& fileName, int error) {
    if (mUnwritable.exchange(true, std::memory_order_acq_rel)) return;
    ReportUnwritableLibrary(mDisplayName == mRootPath ? mRootPath : mDisplayName + u" (" + mRootPath + u")", fileName,
                            error);
}

void CDriveContainer::TellUser(const std::u16string& text) {
    AppendToDataFile(text.c_str(), kSongDatabaseJournalLog, true);
    {
        std::lock_guard<std::mutex> guard(mNoticesLock);
        if (!IsLoaded()) {
            mNotices.push_back(text);
            return;
        }
    }
    PostStatusTextForMs(false, text.c_str(), kNoticeMs);
}

void CDriveContainer::PostHeldNotices() {
    std::vector<std::u16string> notices;
    {
        std::lock_guard<std::mutex> guard(mNoticesLock);
        notices.swap(mNotices);
    }
    if (notices.empty()) return;
    // The bar shows the last text posted: one text tells of the first problem and counts the others.
    std::u16string text = notices.front();
    if (notices.size() > 1)
        text += u" (and " + WideFromUtf8(std::to_string(notices.size() - 1)) + u" more in " + std::u16string(kSongDatabaseJournalLog) + u")";
    PostStatusTextForMs(false, text.c_str(), kNoticeMs);
}

void CDriveContainer::SetProgressText(CProgressText* progressText) {
    std::lock_guard<std::mutex> guard(mProgressLock);
    mProgressText = progressText;
}

void CDriveContainer::ShowProgress(const char16_t* text) {
    std::lock_guard<std::mutex> guard(mProgressLock);
    if (mProgressText) mProgressText->SetText(text);
}

void CDriveContainer::PostToSelf(int32_t id, intptr_t p) { PostBusMessage(id, p, reinterpret_cast<intptr_t>(this)); }

std::u16string CDriveContainer::CrateFilePath(const std::u16string& fullName, bool smart, bool createFolder) const {
    const std::u16string folder = smart ? GetSmartCratesFolder(mRootPath.c_str(), createFolder)
                                        : GetSubcratesFolder(mRootPath.c_str(), createFolder);
    if (folder.empty()) return {};
    return Joined(folder, CrateNameToFileName(fullName) + std::u16string(smart ? CSmartCrateJournal::kExtension : kCrateExtension));
}

// --- The drive thread ----------------------------------------------------------------------------

void CDriveContainer::OnThreadStart() {
    platform::SetCurrentThreadName("velmar-drive");
    LoadLibrary();
    // Loaded, the thread appends what the window's thread queued, woken by it once per frame
    // tick of a folder scan: batch-scheduled, the woken thread does not take the processor from the tick.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Batch);
}

uint32_t CDriveContainer::GetWaitTimeout() {
    // Every queued change and every request wakes the thread, so once loaded it sleeps until one
    // does; only the history journal's session work is looked for every few milliseconds.
    if (mHistoryWorkPending.load(std::memory_order_acquire)) return kLoadedWaitMs;
    return IsLoaded() ? 0 : kLoadingWaitMs;
}

namespace {

// A folder scan's start ("odir").
bool IsFolderStart(const CJournalQueueObject& change) {
    const auto* folder = dynamic_cast<const CJournalQueueObject_Directory*>(&change);
    return folder && folder->add;
}

}  // namespace

void CDriveContainer::FlushVolumeJournals() {
    // The crate files take their changes before the database file, except across a folder scan's
    // start: a folder's end ("ordr") follows the crate records of its songs in the queues and must
    // not reach its file before them (a kill between would leave a folder done whose songs its crate
    // lacks), while a scan's start ("odir") must reach the database file before anything the scan
    // queued after it reaches a crate file (a kill between would leave the scan's crate, but no
    // record of a scan for the next load to resume). So the crate files take what was queued before
    // the first start still queued, the database file takes everything up to the last start queued
    // before the oldest crate change left, and so on. What is queued during the pass waits for the
    // next one, which its queueing wakes.
    const uint64_t passEnd = CJournal::NextQueueNumber();
    CJournal* database = mDatabaseJournal;
    for (;;) {
        uint64_t firstStart = passEnd;
        if (database)
            database->VisitPendingChanges([&firstStart, passEnd](const CJournalQueueObject& change) {
                if (change.GetQueueNumber() >= passEnd) return false;
                if (!IsFolderStart(change)) return true;
                firstStart = change.GetQueueNumber();
                return false;
            });
        uint64_t oldestCrateChange = passEnd;
        {
            std::lock_guard<std::mutex> flushing(mCrateFlushLock);
            std::vector<CCrateJournal*> journals;
            mCrateJournals.Lock();
            for (void* item = mCrateJournals.First(); item; item = mCrateJournals.Next()) journals.push_back(static_cast<CCrateJournal*>(item));
            mCrateJournals.Unlock();
            for (CCrateJournal* journal : journals) {
                journal->FlushFirstChanges(journal->CountChangesBefore(firstStart));
                // A journal that appends nothing now (read or renamed meanwhile) keeps older ones.
                journal->VisitPendingChanges([&oldestCrateChange, firstStart](const CJournalQueueObject& change) {
                    if (change.GetQueueNumber() < firstStart) return true;
                    oldestCrateChange = std::min(oldestCrateChange, change.GetQueueNumber());
                    return false;
                });
            }
        }
        if (!database) return;
        // Up to the last start before the oldest crate change left: every end among them follows
        // crate changes already written. With no start left, what the pass found queued.
        int32_t changes = 0, throughStart = 0;
        database->VisitPendingChanges([&](const CJournalQueueObject& change) {
            if (change.GetQueueNumber() >= passEnd) return false;
            if (firstStart != passEnd && change.GetQueueNumber() >= oldestCrateChange) return false;
            ++changes;
            if (IsFolderStart(change)) throughStart = changes;
            return true;
        });
        if (firstStart != passEnd) changes = throughStart;
        const int32_t before = database->CountPendingChanges();
        database->FlushFirstChanges(changes);
        // Done when no start was left; a file this thread holds already takes nothing this pass.
        if (firstStart == passEnd || changes == 0 || database->CountPendingChanges() == before) return;
    }
}

void CDriveContainer::DoWork() {
    if (IsDropped()) return;
    if (!IsUnwritable()) FlushVolumeJournals();
    if (mHistoryJournal) mHistoryJournal->FlushPendingChanges();
    if (mCollapsedStatesRequested.exchange(false, std::memory_order_acq_rel)) WriteCollapsedStates();
    if (mCrateOrderRequested.exchange(false, std::memory_order_acq_rel)) WriteCrateOrder();
}

void CDriveContainer::OnThreadEnd() {
    PostBusMessage(kResetHIDStickerSlip, 0, 0);
    if (IsDropped()) return;
    // A request that came while the last pass ran would otherwise be lost with the thread: the save
    // at exit rewrites the order, but nothing else writes the collapsed crates.
    if (mCrateOrderRequested.exchange(false, std::memory_order_acq_rel)) WriteCrateOrder();
    if (mCollapsedStatesRequested.exchange(false, std::memory_order_acq_rel)) WriteCollapsedStates();
    FlushVolumeJournals();
    if (mDatabaseJournal) mDatabaseJournal->FlushPendingChanges();
    if (mHistoryJournal) mHistoryJournal->FlushPendingChanges();
}

// --- Loading -------------------------------------------------------------------------------------

void CDriveContainer::LoadLibrary() {
    if (IsLoaded()) return;
    PostBusMessage(kResetHIDStickerSlip, 0, 0);
    if (gCrateManager) gCrateManager->BeginDriveLoad();
    LoadDatabase();
    LoadCrates();
    ResumeFolderScans();
    ReadCrateOrder();
    ReadCollapsedStates();
    if (CSongReviewJournal* history = mHomeDrive ? GetHistoryJournal() : nullptr) {
        ShowProgress(u"Loading: Review database");
        const std::u16string folder = GetHistoryFolder(mRootPath.c_str(), false);
        history->SetOwnerTask(this);
        history->SetPath(Joined(folder, CSongReviewJournal::kFileName));
        history->SetSessionsFolder(Joined(folder, u"Sessions"));
        history->Read();
        ShowProgress(u"");
    }
    // Whether a backup is due is known once the container counts as loaded.
    CheckBackupDue();
    {
        std::lock_guard<std::mutex> guard(mNoticesLock);
        mLoaded.store(true, std::memory_order_release);
    }
    // What the load found wrong is told after the load's own texts, which would hide it.
    PostHeldNotices();
    if (gCrateManager) gCrateManager->EndDriveLoad();
    PostToSelf(kChangedCrates, 0);
    PostToSelf(kImportFinished, 0);
}

void CDriveContainer::LoadDatabase() {
    if (!mDatabaseJournal) return;
    ShowProgress(u"Loading: Song Database");
    mDatabaseJournal->SetOwnerTask(this);
    mDatabaseJournal->SetPath(Joined(GetLibraryFolder(), kDatabaseFileName));
    mDatabaseJournal->Read();
    ShowProgress(u"");
}

void CDriveContainer::ResumeFolderScans() {
    CSongDatabaseJournal* journal = GetSongDatabaseJournal();
    CDirectoryReaderManager* scanner = gDatabaseManager ? gDatabaseManager->GetFolderScanner() : nullptr;
    if (!journal || !scanner) return;
    const std::vector<CSongDatabaseJournal::PendingFolder> pending = journal->GetPendingFolders();
    for (const CSongDatabaseJournal::PendingFolder& folder : pending) {
        // A folder below another pending one is scanned again with it.
        const bool below = std::any_of(pending.begin(), pending.end(), [&folder](const CSongDatabaseJournal::PendingFolder& other) {
            return folder.path.size() > other.path.size() && folder.path.compare(0, other.path.size(), other.path) == 0 &&
                   folder.path[other.path.size()] == platform::kPathSeparator;
        });
        if (!below) scanner->ResumeFolder(folder.path, folder.crate);
    }
}

void CDriveContainer::LoadCrates() {
    if (mRootPath.empty() || !gCrateManager) return;
    if (mHomeDrive) LoadSmartCrates();
    const std::u16string library = GetLibraryFolder();
    const std::u16string subcrates = Joined(library, kSubcratesFolderName);
    const std::u16string oldCrates = Joined(library, u"Crates");
    // An import that did not get as far as its folder's rename: the older files still count.
    RemoveFolderOfFiles(Joined(library, kImportFolderName));
    if (platform::PathOrPatternExists(subcrates)) {
        const std::u16string videos = GetVideoSubcratesFolder(mRootPath.c_str(), false);
        // The copies the save at exit makes there, and the older folder it writes, are not read:
        // what an unfinished save left in them goes here.
        for (const std::u16string& file : FilesWithExtension(videos, u".crate safe")) platform::RemoveFile(Joined(videos, file));
        TidySafeCopies(oldCrates, kCrateExtension);
        LoadCrateFolder(videos, true, false);
        LoadCrateFolder(subcrates, false, false);
    } else if (platform::PathOrPatternExists(oldCrates)) {
        LoadCrateFolder(oldCrates, true, true);
        // The files hold what the crates were read from, so copies of them are the crates' files.
        CommitImport([&oldCrates](const std::u16string& folder) {
            for (const std::u16string& file : FilesWithExtension(oldCrates, kCrateExtension))
                if (!CopyLibraryFile(Joined(oldCrates, file), Joined(folder, file))) return false;
            return true;
        });
    } else if (platform::PathOrPatternExists(library)) {
        ImportTextCrateFiles();
    }
}

void CDriveContainer::ShowCrateView(CCrate* crate) {
    if (!crate) return;
    const std::vector<CRecordItem> view = crate->GetViewState();
    CEntryDataTable* table = nullptr;
    if (!view.empty()) BroadcastMessage(kGetCrateSongContainer, reinterpret_cast<intptr_t>(crate), reinterpret_cast<intptr_t>(&table));
    // The table's own columns (the ones it shows while it keeps columns of its own) are the crate's;
    // a table made later takes them when it is made.
    if (table) table->LoadViewState(view);
}

bool CDriveContainer::CommitImport(const std::function<bool(const std::u16string& folder)>& fill) {
    const std::u16string library = GetLibraryFolder();
    const std::u16string folder = Joined(library, kImportFolderName);
    bool made = false;
    if (!platform::MakeDirectory(folder, &made) || !made) return false;
    // "Subcrates" appears, whole, in one step; a load that dies before it imports the older files
    // again.
    if (fill(folder) && platform::SyncFolder(folder) && platform::RenameNoReplace(folder, Joined(library, kSubcratesFolderName))) {
        platform::SyncFolder(library);
        return true;
    }
    // The crates are marked for saving: the save at exit writes them into "Subcrates".
    RemoveFolderOfFiles(folder);
    return false;
}

void CDriveContainer::LoadSmartCrates() {
    const std::u16string folder = GetSmartCratesFolder(mRootPath.c_str(), false);
    const size_t extension = CSmartCrateJournal::kExtension.size();
    TidySafeCopies(folder, CSmartCrateJournal::kExtension);
    bool failed = false;
    for (const std::u16string& file : FilesWithExtension(folder, CSmartCrateJournal::kExtension)) {
        const std::u16string name = CrateNameFromFileName(file.substr(0, file.size() - extension));
        CCrateJournal* journal = FindOrCreateCrateJournal(gCrateManager->FindOrCreateSmartCrate(name));
        if (!journal) continue;
        gCrateManager->CountCrateRead();
        if (!failed && name.size() < kMaxProgressSmartCrateName) ShowProgress((u"Loading Smart Crates: " + name).c_str());
        journal->Read();
        PostToSelf(kReadSongContainerProperties, reinterpret_cast<intptr_t>(journal->GetCrate()));
        if (!journal->WasReadWhole()) {
            failed = true;
            NoticeUnreadCrate(*journal, name);
        }
    }
    if (!failed) ShowProgress(u"");
}

void CDriveContainer::NoticeUnreadCrate(const CCrateJournal& journal, const std::u16string& name) {
    // A file of another version has been told of by its journal.
    if (!journal.IsForeignFile()) TellUser(FormatText(u"Warning: The crate \"%s\" could not be read whole", name));
}

void CDriveContainer::LoadCrateFolder(const std::u16string& folder, bool otherFolder, bool importing) {
    bool failed = false;
    int32_t read = 0;
    TidySafeCopies(folder, kCrateExtension);
    for (const std::u16string& file : FilesWithExtension(folder, kCrateExtension)) {
        if (importing) PostBusMessage(kResetHIDStickerSlip, 0, 0);
        const std::u16string name = CrateNameFromFileName(file.substr(0, file.size() - kCrateExtension.size()));
        CCrate* crate = gCrateManager->FindOrCreateCrate(name);
        CCrateJournal* journal = FindOrCreateCrateJournal(crate);
        if (!journal) continue;
        gCrateManager->CountCrateRead();
        if (!failed && name.size() < kMaxProgressCrateName) ShowProgress((u"Loading Crates: " + name).c_str());
        if (otherFolder) {
            journal->Suspend();
            journal->SetPath(Joined(folder, file));
        }
        // The journal takes the crate's lock itself, once the songs are found.
        journal->Read();
        const bool whole = journal->WasReadWhole();
        if (otherFolder) {
            journal->SetPath(CrateFilePath(crate->GetName(), false, false));
            journal->Resume();
        }
        // A file read past damage is rewritten at exit, its damage gone (the journal kept it as it was).
        if (importing || journal->GetDamage().Any()) crate->MarkForSaving();
        PostToSelf(kReadSongContainerProperties, reinterpret_cast<intptr_t>(crate));
        ++read;
        if (!whole) {
            failed = true;
            NoticeUnreadCrate(*journal, name);
        }
    }
    if (!failed) ShowProgress(u"");
    // Crates read from the older "Crates" folder are saved into "Subcrates".
    if (importing && read > 0) {
        PostBusMessage(kImportedCratesFolder, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
        PostBusMessage(kResetHIDStickerSlip, 0, 0);
    }
}

void CDriveContainer::ImportTextCrateFiles() {
    const std::u16string library = GetLibraryFolder();
    bool opened = false;
    std::vector<CCrate*> imported;
    for (const std::u16string& file : FilesWithExtension(library, kTextCrateExtension)) {
        const std::u16string name = file.substr(0, file.size() - kTextCrateExtension.size());
        CCrate* crate = gCrateManager->FindOrCreateCrate(name);
        if (!crate) continue;
        gCrateManager->CountCrateRead();
        if (name.size() < kMaxProgressCrateName) ShowProgress((u"Loading Crates: " + name).c_str());
        CRecordManager records;
        records.SetPath(Joined(library, file));
        if (!records.OpenForRead()) continue;
        opened = true;
        // The songs are found first and added under the crate's lock afterwards: making a song looks
        // its volume up, which must not wait while a crate is held. The items other than the songs
        // are the columns and sort of the crate's table.
        std::vector<CSongInfo*> songs;
        std::vector<CRecordItem> view;
        while (records.ReadRecord()) {
            records.ForEachItem([&](const CRecordItem& item) {
                if (item.Key() != u"file") {
                    view.push_back(item);
                    return;
                }
                CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(mRootPath + item.Value()) : nullptr;
                if (!song) return;
                song->mInLibrary = true;
                songs.push_back(song);
            });
        }
        records.Close();
        if (!view.empty()) crate->SetViewState(view);
        // Written whole below, not record by record.
        crate->Lock();
        for (CSongInfo* song : songs) crate->AddSong(song, false);
        crate->Unlock();
        crate->MarkForSaving();
        imported.push_back(crate);
        PostToSelf(kReadSongContainerPropertiesQXC, reinterpret_cast<intptr_t>(crate));
    }
    ShowProgress(u"");
    if (!opened) return;
    CommitImport([this, &imported](const std::u16string& folder) {
        for (CCrate* crate : imported) {
            crate->Lock();
            const bool holds = crate->HasSongOfDrive(mDriveId);
            crate->Unlock();
            CCrateJournal* journal = holds ? FindOrCreateCrateJournal(crate) : nullptr;
            if (!journal) continue;
            journal->Suspend();
            journal->SetPath(Joined(folder, CrateNameToFileName(crate->GetName()) + std::u16string(kCrateExtension)));
            const bool written = journal->Write(crate->GetViewState(), false);
            journal->SetPath(CrateFilePath(crate->GetName(), false, false));
            journal->Resume();
            if (!written) return false;
        }
        return true;
    });
    PostBusMessage(kImportedCratesFolder, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

void CDriveContainer::ReadCrateOrder() {
    const std::u16string library = GetLibraryFolder();
    bool older = false;
    // Files written whole and renamed into place: what a writer that died left beside them goes.
    platform::RemoveStaleReplacements(Joined(library, kOrderFileName));
    platform::RemoveStaleReplacements(Joined(library, kCollapsedFileName));
    CRecordManager records;
    records.SetPath(Joined(library, kOrderFileName));
    if (!records.OpenForRead()) {
        records.SetPath(Joined(library, kOldOrderFileName));
        older = records.OpenForRead();
    }
    if (records.IsOpen() && gCrateManager) {
        gCrateManager->LockCrates();
        CLinkedContainerList crates;
        gCrateManager->CollectCrates(crates);
        gCrateManager->UnlockCrates();
        auto* last = static_cast<CCrate*>(crates.PeekLast());
        // The crates the file names end up after every crate it does not name, in its order.
        while (records.ReadRecord()) {
            CCrate* anchor = last;
            for (bool found = records.FindItem(u"crate"); found; found = records.FindNextItem(u"crate")) {
                CCrate* crate = gCrateManager->FindCrateByName(records.GetCurrentValue());
                if (!crate || crate == anchor) continue;
                gCrateManager->MoveCrateAfter(crate, anchor);
                anchor = crate;
            }
        }
    }
    records.Close();
    PostToSelf(older ? kReorderedCrates : kSortCrates, 0);
}

void CDriveContainer::ReadCollapsedStates() {
    PostStatusTextForMs(false, u"Loading Crates", kNoticeMs);
    CRecordManager records;
    records.SetPath(Joined(GetLibraryFolder(), kCollapsedFileName));
    if (records.OpenForRead() && gCrateManager) {
        while (records.ReadRecord()) {
            for (bool found = records.FindItem(u"playlist"); found; found = records.FindNextItem(u"playlist")) {
                if (CCrate* crate = gCrateManager->FindCrateByName(records.GetCurrentValue())) {
                    crate->SetCollapsed(true);
                    PostToSelf(kCollapsePlaylistSelector, reinterpret_cast<intptr_t>(crate));
                }
            }
            PostToSelf(kLibrarySelectorElementCollapsed, 0);
        }
    }
    PostToSelf(kFinishedReadingSelectorCollapsedStates, 0);
}

void CDriveContainer::CheckBackupDue() {
    const std::u16string library = GetLibraryFolder();
    bool due = false;
    if (!library.empty() && platform::PathOrPatternExists(library)) {
        struct stat info {};
        due = !platform::StatPath(library + u"Backup", info) ||
              static_cast<int64_t>(info.st_mtime) + kBackupAgeSeconds <= static_cast<int64_t>(std::time(nullptr));
    }
    mBackupDue.store(due, std::memory_order_release);
}

// --- Crate journals and files --------------------------------------------------------------------

CCrateJournal* CDriveContainer::FindCrateJournal(CCrate* crate) {
    if (!crate) return nullptr;
    mCrateJournals.Lock();
    auto* journal = static_cast<CCrateJournal*>(mCrateJournals.FindItem([crate, this](void* item) {
        auto* candidate = static_cast<CCrateJournal*>(item);
        return candidate->GetCrate() == crate && candidate->GetDriveId() == mDriveId;
    }));
    mCrateJournals.Unlock();
    return journal;
}

CCrateJournal* CDriveContainer::FindOrCreateCrateJournal(CCrate* crate) {
    if (!crate) return nullptr;
    mCrateJournals.Lock();
    CCrateJournal* journal = FindOrCreateCrateJournalLocked(crate);
    mCrateJournals.Unlock();
    return journal;
}

CCrateJournal* CDriveContainer::FindOrCreateCrateJournalLocked(CCrate* crate) {
    CCrateJournal* journal = FindCrateJournal(crate);
    // Smart crates have their files on the home volume alone.
    const bool smart = crate->IsSmartCrate();
    if (!journal && !IsUnwritable() && (!smart || mHomeDrive)) {
        // The folder is made by the first write into it (an import makes "Subcrates" whole).
        const std::u16string path = CrateFilePath(crate->GetName(), smart, false);
        if (!path.empty()) {
            journal = smart ? new CSmartCrateJournal(mDriveId, mRootPath, static_cast<CSmartCrate*>(crate))
                            : new CCrateJournal(mDriveId, mRootPath, crate);
            journal->Suspend();
            journal->SetPath(path);
            journal->Resume();
            journal->SetOwnerTask(this);
            mCrateJournals.PushBack(journal);
        }
    }
    return journal;
}

void CDriveContainer::QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add) {
    if (!crate || !song || IsUnwritable() || IsDropped()) return;
    if (CCrateJournal* journal = FindOrCreateCrateJournal(crate)) journal->QueueTrack(song, add);
}

bool CDriveContainer::TryQueueCrateTrack(CCrate* crate, CSongInfo* song, bool add) {
    if (!crate || !song || IsUnwritable() || IsDropped()) return true;
    if (!mCrateJournals.TryLock()) return false;
    CCrateJournal* journal = FindOrCreateCrateJournalLocked(crate);
    mCrateJournals.Unlock();
    return !journal || journal->TryQueueTrack(song, add);
}

void CDriveContainer::QueueCrateColumn(CCrate* crate, const std::u16string& title, int32_t width, bool add) {
    if (!crate || IsUnwritable() || IsDropped()) return;
    if (CCrateJournal* journal = FindOrCreateCrateJournal(crate)) journal->QueueColumn(title, width, add);
}

bool CDriveContainer::RenameCrateFile(CCrate* crate, const std::u16string& newFullName) {
    if (!crate || IsUnwritable() || mRootPath.empty() || !gCrateManager) return false;
    const std::u16string oldPath = CrateFilePath(crate->GetName(), crate->IsSmartCrate(), false);
    const std::u16string newPath = CrateFilePath(newFullName, crate->IsSmartCrate(), false);
    if (CCrateJournal* journal = FindCrateJournal(crate)) {
        journal->Suspend();
        journal->SetPath(newPath);
        // Never over another file: a crate of the new name is refused before it comes here.
        const bool renamed = platform::RenameNoReplace(oldPath, newPath);
        journal->Resume();
        if (renamed) {
            PostBusMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
            return true;
        }
    }
    PostToSelf(kChangedCrates, 0);
    return false;
}

bool CDriveContainer::DeleteCrateFile(CCrate* crate) {
    if (!crate || mRootPath.empty() || !gCrateManager || !IsLoaded()) return false;
    const std::u16string path = CrateFilePath(crate->GetName(), crate->IsSmartCrate(), false);
    mCrateJournals.Lock();
    CCrateJournal* journal = FindCrateJournal(crate);
    if (journal) mCrateJournals.Remove(journal);
    mCrateJournals.Unlock();
    if (journal) {
        {
            std::lock_guard<std::mutex> flushing(mCrateFlushLock);
            journal->FlushPendingChanges();
            delete journal;
        }
        if (platform::RemoveFile(path))
            PostBusMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
    }
    gCrateManager->UncountCrateRead();
    return true;
}

std::vector<std::u16string> CDriveContainer::CrateNamesWhere(const std::function<bool(CCrate*)>& keep) {
    std::vector<std::u16string> names;
    gCrateManager->LockCrates();
    CLinkedContainerList crates;
    gCrateManager->CollectCrates(crates);
    for (void* item = crates.First(); item; item = crates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        if (keep(crate)) names.push_back(crate->GetName());
    }
    gCrateManager->UnlockCrates();
    return names;
}

void CDriveContainer::RequestCrateOrderWrite() {
    if (!HasThread()) return WriteCrateOrder();
    mCrateOrderRequested.store(true, std::memory_order_release);
    Wake();
}

void CDriveContainer::WriteCrateOrder() {
    if (mRootPath.empty() || !gCrateManager || !IsLoaded()) return;
    std::lock_guard<std::mutex> writing(mCrateOrderLock);
    const std::u16string library = GetLibraryFolder();
    if (!platform::PathOrPatternExists(library)) return;
    const std::vector<std::u16string> names = CrateNamesWhere([this](CCrate* crate) {
        return crate->IsSmartCrate() ? mHomeDrive : crate->HasSongOfDrive(mDriveId) || crate->IsKeptDrive(mDriveId);
    });
    const std::u16string path = Joined(library, kOrderFileName);
    if (names.empty()) {
        platform::RemoveFile(path);
        return;
    }
    CRecordManager records;
    records.SetPath(path);
    if (!records.OpenForWrite()) return;
    records.BeginRecord();
    for (const std::u16string& name : names) records.WriteItem(u"crate", name);
    records.EndRecord();
    records.Close();
}

void CDriveContainer::WriteCollapsedStates() {
    if (mRootPath.empty() || !gCrateManager || !IsLoaded()) return;
    const std::u16string path = Joined(GetLibraryFolder(), kCollapsedFileName);
    const std::vector<std::u16string> names =
        CrateNamesWhere([this](CCrate* crate) { return crate->IsCollapsed() && crate->TreeHasSongOfDrive(mDriveId); });
    if (names.empty()) {
        platform::RemoveFile(path);
        return;
    }
    CRecordManager records;
    records.SetPath(path);
    if (!records.OpenForWrite()) return;
    for (const std::u16string& name : names) {
        records.BeginRecord();
        records.WriteItem(u"playlist", name);
        records.EndRecord();
    }
    records.Close();
}

CSongDatabaseJournal* CDriveContainer::GetSongDatabaseJournal() {
    return dynamic_cast<CSongDatabaseJournal*>(mDatabaseJournal);
}

CSongReviewJournal* CDriveContainer::GetHistoryJournal() { return dynamic_cast<CSongReviewJournal*>(mHistoryJournal); }

void CDriveContainer::SaveAll() {
    CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr;
    const bool hasSongs = database && database->HasSongsOnDrive(mDriveId);
    mHasLibrarySongs.store(hasSongs, std::memory_order_release);
    if (!mDatabaseJournal || IsDropped() || IsUnwritable()) return;
    WriteCrateOrder();
    SaveCrates();
    SaveCratesToOldFolder();
    mDatabaseJournal->FlushPendingChanges();
    // A file that holds what this version cannot read back is only ever appended to.
    if (hasSongs && mDatabaseJournal->IsRewritable() && !IsUnwritable()) mDatabaseJournal->WriteAll();
    if (CSongReviewJournal* history = GetHistoryJournal()) {
        // What the history changed since the last frame tick (the end of the live session), then the
        // file without the records that later ones replaced.
        if (gSongReviewManager && gSongReviewManager->GetJournal() == history) gSongReviewManager->WriteChangedSessions();
        history->FlushPendingChanges();
        if (!IsUnwritable()) history->WriteAll();
    }
}

void CDriveContainer::SaveCrates() {
    // A smart crate made during the run has no file yet, and its changes wake no volume: the home
    // volume, which keeps every smart crate, gives each one its file here.
    if (mHomeDrive && gCrateManager) {
        gCrateManager->LockCrates();
        CLinkedContainerList crates;
        gCrateManager->CollectCrates(crates);
        for (void* item = crates.First(); item; item = crates.Next()) {
            auto* crate = static_cast<CCrate*>(item);
            if (crate->IsSmartCrate()) FindOrCreateCrateJournal(crate);
        }
        gCrateManager->UnlockCrates();
    }
    std::vector<CCrateJournal*> all, journals, gone;
    mCrateJournals.Lock();
    for (void* item = mCrateJournals.First(); item; item = mCrateJournals.Next()) all.push_back(static_cast<CCrateJournal*>(item));
    mCrateJournals.Unlock();
    // A crate's lock comes before the journal list's (see the header): the crates are asked once
    // the list is let go.
    for (CCrateJournal* journal : all) {
        CCrate* crate = journal->GetCrate();
        bool belongs = true;
        if (crate && !crate->IsSmartCrate()) {
            crate->Lock();
            belongs = crate->HasSongOfDrive(mDriveId) || crate->IsKeptDrive(mDriveId);
            crate->Unlock();
        }
        (belongs ? journals : gone).push_back(journal);
    }
    // A crate that lost every song of the volume loses its file here.
    for (CCrateJournal* journal : gone) DeleteCrateFile(journal->GetCrate());
    // A video copy whose crate file is gone (the crate deleted or renamed) goes; the copies of the
    // crates rewritten now are made again, the others stay as their files are.
    const std::u16string videos = GetVideoSubcratesFolder(mRootPath.c_str(), false);
    const std::u16string subcrates = GetSubcratesFolder(mRootPath.c_str(), false);
    for (const std::u16string& file : FilesWithExtension(videos, kCrateExtension))
        if (!IsRegularFile(Joined(subcrates, file))) platform::RemoveFile(Joined(videos, file));
    for (CCrateJournal* journal : journals) {
        journal->FlushPendingChanges();
        CCrate* crate = journal->GetCrate();
        // A smart crate's file is written whole, unless it keeps what this version cannot write.
        if (crate && crate->IsSmartCrate()) {
            if (journal->IsRewritable() && !IsUnwritable()) static_cast<CSmartCrateJournal*>(journal)->WriteAll(true);
            continue;
        }
        // A file that keeps what this version cannot write back is only appended to; the file of a
        // crate that did not change is left as it is.
        if (!crate || !crate->IsDirty() || !journal->IsRewritable() || IsUnwritable()) continue;
        if (!journal->WriteAll()) continue;
        journal->ClearDirty();
        CopyVideoCrate(crate, journal);
    }
}

void CDriveContainer::SaveCratesToOldFolder() {
    if (!gCrateManager || IsUnwritable()) return;
    gCrateManager->LockCrates();
    CLinkedContainerList crates;
    gCrateManager->CollectCrates(crates);
    // The top-level crates whose tree holds a song of the volume, and whether the tree changed.
    std::vector<std::pair<CCrate*, bool>> tops;
    for (void* item = crates.First(); item; item = crates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        if (crate->GetParent() || crate->IsSmartCrate()) continue;
        crate->Lock();
        if (crate->TreeHasSongOfDrive(mDriveId)) tops.emplace_back(crate, crate->TreeIsDirty());
        crate->Unlock();
    }
    const std::u16string folder = GetCratesFolder(mRootPath.c_str(), false);
    bool folderMade = false;
    for (const auto& [crate, changed] : tops) {
        const std::u16string path = Joined(folder, CrateNameToFileName(crate->GetName()) + std::u16string(kCrateExtension));
        // The file of a crate whose tree did not change stays as it is; a missing one is written.
        if (!changed && IsRegularFile(path)) continue;
        if (!folderMade && GetCratesFolder(mRootPath.c_str(), true).empty()) break;
        folderMade = true;
        CCrateJournal* journal = FindOrCreateCrateJournal(crate);
        if (!journal) continue;
        // The older folder holds one file per top-level crate, with the songs of its whole tree;
        // the journal writes it there through the same " (safe)" copy and is pointed back.
        const std::u16string own = journal->GetPath();
        journal->Suspend();
        journal->SetPath(path);
        journal->WriteAll(true);
        journal->SetPath(own);
        journal->Resume();
    }
    gCrateManager->UnlockCrates();
}

void CDriveContainer::CopyVideoCrate(CCrate* crate, CCrateJournal* journal) {
    const bool hasVideo = crate->HasVideoOfDrive(mDriveId);
    const std::u16string videos = GetVideoSubcratesFolder(mRootPath.c_str(), hasVideo);
    if (videos.empty()) return;
    const std::u16string& path = journal->GetPath();
    const std::u16string target = Joined(videos, path.substr(path.rfind(platform::kPathSeparator) + 1));
    if (!hasVideo) {
        platform::RemoveFile(target);
        return;
    }
    const std::u16string copy = target + u" safe";
    platform::RemoveFile(copy);
    if (CopyLibraryFile(path, copy) && (!IsRegularFile(target) || platform::RemoveFile(target)) &&
        platform::RenameNoReplace(copy, target))
        return;
    platform::RemoveFile(copy);
}

bool CDriveContainer::Backup() {
    if (IsUnwritable() || IsDropped() || mRootPath.empty()) return false;
    return BackupLibraryFolder(GetLibraryFolder());
}

void CDriveContainer::RemoveEmptyLibraryFolder() {
    if (mHomeDrive || IsDropped() || mHasLibrarySongs.load(std::memory_order_acquire)) return;
    const std::u16string library = GetLibraryFolder();
    std::vector<std::u16string> names;
    if (library.empty() || !platform::ListFolder(library, names)) return;
    const std::u16string database = std::u16string(kDatabaseFileName) + u" V2";
    for (const std::u16string& name : names)
        if (name != database && IsRegularFile(Joined(library, name))) return;
    platform::RemoveFile(Joined(library, database));
    // Fails, harmlessly, while folders remain in it.
    platform::RemoveEmptyFolder(library);
}

// --- Messages ------------------------------------------------------------------------------------

bool CDriveContainer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    const bool forThis = q == reinterpret_cast<intptr_t>(this);
    switch (id) {
        case kReadSongContainerProperties: {
            auto* crate = reinterpret_cast<CCrate*>(p);
            if (!forThis || !FindCrateJournal(crate)) return false;
            ShowCrateView(crate);
            return true;
        }
        case kReadSongContainerPropertiesQXC:
            // Heard by the other containers too.
            if (forThis) ShowCrateView(reinterpret_cast<CCrate*>(p));
            return false;
        case kImportedCratesFolder:
            // The import is in "Subcrates" already (CommitImport), else it is saved there at exit.
            return p == reinterpret_cast<intptr_t>(this);
        case kWriteCrateOrder:
            if (p != reinterpret_cast<intptr_t>(this)) return false;
            RequestCrateOrderWrite();
            return true;
        case kWriteCrateCollapsedStates:
            mCollapsedStatesRequested.store(true, std::memory_order_release);
            Wake();
            return true;
        case kDeleteCrateJournal: {
            auto* crate = reinterpret_cast<CCrate*>(q);
            if (p != reinterpret_cast<intptr_t>(this) || !crate || !IsLoaded()) return false;
            crate->Lock();
            if (!crate->HasSongOfDrive(mDriveId)) DeleteCrateFile(crate);
            crate->Unlock();
            return true;
        }
        default:
            return false;
    }
}
