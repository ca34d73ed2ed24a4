#include "library/iTunesThreadedTask.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/ProgressText.h"
#include "library/SongDatabase.h"
#include "library/WiniTunesImporter.h"

CiTunesThreadedTask* giTunesImporter = nullptr;

bool IsHomeLibraryLoaded() {
    if (!gDatabaseManager) return false;
    bool loaded = false;
    gDatabaseManager->LockDriveList();
    CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
    for (void* item = drives.First(); item; item = drives.Next()) {
        const auto* drive = static_cast<CDriveContainer*>(item);
        if (drive->IsHomeDrive() && drive->IsLoaded()) loaded = true;
    }
    gDatabaseManager->UnlockDriveList();
    return loaded;
}

CiTunesThreadedTask::CiTunesThreadedTask()
    : CThreadedTask(&CThreadedTask::StandardThreadProcedure), mImporter(std::make_unique<CWiniTunesImporter>()) {
    SetName(u"iTunes Import");
}

CiTunesThreadedTask::~CiTunesThreadedTask() {
    // The worker is stopped by now. The library browser outlives the task at teardown: its rows and
    // tables over the import's lists go before the lists do.
    CLockGuard held(mLock);
    ClearImporter();
    mListsView = nullptr;
    mImporter.reset();
}

void CiTunesThreadedTask::ClearImporter() {
    if (mListsView && !mImporter->containers.empty()) mListsView->DropiTunesLists();
    mImporter->Clear();
}

std::vector<CLibraryContainer*> CiTunesThreadedTask::CollectContainers() {
    CLockGuard held(mLock);
    return mImporter->containers;
}

float CiTunesThreadedTask::GetUrgency(uint32_t now) {
    return static_cast<float>(now - mLastRunTime.load(std::memory_order_relaxed)) * mPollRate.load(std::memory_order_relaxed);
}

void CiTunesThreadedTask::Run() {
    mPollRate.store(kIdle, std::memory_order_relaxed);
    Wake();
}

void CiTunesThreadedTask::SetProgressText(CProgressText* progressText) {
    CLockGuard held(mProgressLock);
    mProgressText = progressText;
}

void CiTunesThreadedTask::ShowProgress(const char16_t* text) {
    CLockGuard held(mProgressLock);
    if (mProgressText) mProgressText->SetText(text);
}

void CiTunesThreadedTask::DoWork() {
    // The merge needs the home library's songs: until they are in, ask again at every tick.
    if (!IsHomeLibraryLoaded()) {
        mPollRate.store(kWaitingForLibrary, std::memory_order_relaxed);
        return;
    }
    CLockGuard held(mLock);
    ShowProgress(u"Loading: iTunes Library");
    if (mImporter->LoadLibrary(GetiTunesLibraryPath()))
        PostBusMessage(kExchangeiTunesList, 0, 0);
    else
        PostStatusTextForMs(false, u"iTunes library not found", 3000);
}

void CiTunesThreadedTask::RequestiTunesLoad() {
    mPollRate.store(IsLoadPending() ? kIdle : kLoadAsked, std::memory_order_relaxed);
}

void CiTunesThreadedTask::ReimportiTunesLibrary() {
    {
        CLockGuard held(mLock);
        mImporter->MergeWithDatabase();
    }
    PostBusMessage(kFinishedImportingiTunes, 0, 0);
    ShowProgress(u"");
}

void CiTunesThreadedTask::UnloadiTunesLibrary() {
    {
        CLockGuard held(mLock);
        ClearImporter();
        if (gDatabaseManager) gDatabaseManager->GetSongDatabase()->ClearITunesSongs();
    }
    BroadcastMessage(kUpdateVisiblePlaylists, 0, 0);
    PostBusMessage(kFinishedImportingiTunes, 0, 0);
}

void CiTunesThreadedTask::ReloadiTunesLibrary() {
    if (IsLoadPending()) {
        mPollRate.store(kIdle, std::memory_order_relaxed);
        return;
    }
    UnloadiTunesLibrary();
    mPollRate.store(IsLoadPending() ? kIdle : kLoadAsked, std::memory_order_relaxed);
}

void CiTunesThreadedTask::DiscardiTunesLibrary() {
    CLockGuard held(mLock);
    mImporter->BuildLibraryContainers();
    ClearImporter();
}
