#include "library/FolderScan.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <thread>

namespace {

// The volume's database file, when its library may be written.
CSongDatabaseJournal* DatabaseJournalOf(const std::u16string& folder) {
    if (!gDatabaseManager) return nullptr;
    CDriveContainer* drive = gDatabaseManager->GetDriveContainer(gDatabaseManager->GetDriveIdForPath(folder.c_str()));
    return drive && !drive->IsUnwritable() && !drive->GetRootPath().empty() ? drive->GetSongDatabaseJournal() : nullptr;
}

}  // namespace

// --- One folder ----------------------------------------------------------------------------------

CDirectoryReader::CDirectoryReader(std::u16string folderPath, std::u16string crateName, bool recurse, bool recorded)
    : mFolderPath(std::move(folderPath)), mCrateName(std::move(crateName)), mRecurse(recurse), mRecorded(recorded) {}

void CDirectoryReader::Run(Sink& sink) {
    if (!mStarted) {
        mStarted = true;
        if (!platform::ListFolder(mFolderPath, mNames)) mNames.clear();
        // One look at the listing for what writers that died left, instead of a listing per file.
        mHoldsRewrites = std::any_of(mNames.begin(), mNames.end(), [](const std::u16string& name) { return platform::IsReplacementName(name); });
    }
    while (mNext < mNames.size()) {
        const std::u16string& name = mNames[mNext++];
        // Hidden entries are never visited.
        if (name.empty() || name[0] == u'.') continue;
        std::u16string path = mFolderPath;
        path += platform::kPathSeparator;
        path += name;
        struct stat info {};
        // A link is looked at as a link: one to a folder is not followed (it could loop).
        if (!platform::StatPath(path, info, false)) return;
        if (S_ISDIR(info.st_mode)) {
            if (mRecurse) sink.OnFolderFound(path, *this);
            return;
        }
        const bool link = S_ISLNK(info.st_mode);
        if (link && !(platform::StatPath(path, info, true) && S_ISREG(info.st_mode))) return;
        if (IsAudioFileName(path.c_str(), true, false)) sink.OnFileFound(path, !mHoldsRewrites && !link, *this);
        return;
    }
    mFinished = true;
}

// --- The manager ---------------------------------------------------------------------------------

void CDirectoryReaderManager::ScanThread::OnThreadStart() {
    platform::SetCurrentThreadName(mThreadName);
    // Batch-scheduled: the reads take whole cores while a scan runs, and a wake of these must not
    // take the processor from the frame tick that imports what they found.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Batch);
}

CDirectoryReaderManager::CDirectoryReaderManager()
    : mWorker(std::make_unique<ScanThread>(*this, u"Folder scan", "velmar-scan", &CDirectoryReaderManager::ScanUntilEmpty)) {
    // A read waits on the disk about as long as it decodes: half the cores keep the reads ahead of
    // the import without taking the machine.
    const unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned n = 0; n < count; ++n)
        mTagReaders.push_back(std::make_unique<ScanThread>(*this, u"Folder scan tags", "velmar-scantags", &CDirectoryReaderManager::ReadUntilEmpty));
}

CDirectoryReaderManager::~CDirectoryReaderManager() { StopScanning(); }

void CDirectoryReaderManager::StopScanning() {
    mStopped.store(true, std::memory_order_release);
    // The worker first: it queues the reads.
    if (mWorker) mWorker->StopThread();
    for (const std::unique_ptr<ScanThread>& reader : mTagReaders) reader->StopThread();
    {
        std::lock_guard<std::mutex> guard(mReadsLock);
        mReads.clear();
    }
    mReadersStopped.store(true, std::memory_order_release);
}

void CDirectoryReaderManager::PushReader(std::unique_ptr<CDirectoryReader> reader) {
    {
        std::lock_guard<std::mutex> guard(mReadersLock);
        mGivenFolder = reader->GetFolderPath();
        mReaders.push_front(std::move(reader));
        mWorking.store(true, std::memory_order_release);
    }
    // The thread starts with the first scan; none starts again once the scans were stopped.
    if (mStopped.load(std::memory_order_acquire)) return;
    for (const std::unique_ptr<ScanThread>& tagReader : mTagReaders) tagReader->StartThread();
    mWorker->StartThread();
    mWorker->Wake();
}

void CDirectoryReaderManager::AddFolder(std::u16string folder, std::u16string crateName, bool record) {
    while (folder.size() > 1 && folder.back() == platform::kPathSeparator) folder.pop_back();
    if (folder.empty()) return;
    if (record)
        if (CSongDatabaseJournal* journal = DatabaseJournalOf(folder)) journal->QueueDirectory(folder, crateName, true);
    PushReader(std::make_unique<CDirectoryReader>(std::move(folder), std::move(crateName), true, record));
}

void CDirectoryReaderManager::ResumeFolder(std::u16string folder, std::u16string crateName) {
    PushReader(std::make_unique<CDirectoryReader>(std::move(folder), std::move(crateName), true, true));
}

bool CDirectoryReaderManager::GetReaderAt(int32_t index, std::u16string& folder, std::u16string& crateName) {
    std::lock_guard<std::mutex> guard(mReadersLock);
    if (index < 0 || static_cast<size_t>(index) >= mReaders.size()) return false;
    folder = mReaders[static_cast<size_t>(index)]->GetFolderPath();
    crateName = mReaders[static_cast<size_t>(index)]->GetCrateName();
    return true;
}

bool CDirectoryReaderManager::IsBusy() {
    if (mWorking.load(std::memory_order_acquire)) return true;
    // Held by another thread, the queue is being filled: the scan is busy, and the frame tick that
    // asks does not wait for a lister switched out with the lock.
    std::unique_lock<std::mutex> guard(mFoundLock, std::try_to_lock);
    return !guard.owns_lock() || WaitingLocked() > 0;
}

size_t CDirectoryReaderManager::GetHeldRecordCount() {
    std::lock_guard<std::mutex> guard(mFoundLock);
    return mFound.size();
}

void CDirectoryReaderManager::DropImportedLocked() {
    // Sequentially consistent with the tick's count and look at mWorking: the lister that ends
    // either sees the last record counted or the tick sees the lister ended and wakes it.
    for (const uint64_t imported = mImported.load(); mDropped < imported; ++mDropped) mFound.pop_front();
}

void CDirectoryReaderManager::ReleaseSong::operator()(CSongInfo* song) const { song->Release(); }

void CDirectoryReaderManager::OnFileFound(const std::u16string& path, bool listed, const CDirectoryReader& reader) {
    // Made and read here, so that the GUI thread only puts it into the library.
    bool made = false;
    std::unique_ptr<CSongInfo, ReleaseSong> song(gDatabaseManager ? gDatabaseManager->PrepareImportedSong(path, &made) : nullptr);
    if (!song) return;
    const bool toRead = made && !mTagReaders.empty();
    TagRead job{song.get(), nullptr, listed};
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(mFoundLock);
        DropImportedLocked();
        mFound.emplace_back(std::move(song), reader.GetCrateName(), std::u16string(), toRead);
        if (toRead) job.done = &mFound.back().read;
        waiting = WaitingLocked();
    }
    // The library makes room here, ahead of what waits and the next files, so that the frame tick
    // that imports them never rebuilds its table (which takes longer than a frame at several
    // thousand songs).
    if (waiting % kRoomStep == 1) gDatabaseManager->GetSongDatabase()->ReserveSongs(static_cast<int32_t>(std::min<size_t>(waiting + kRoomStep, INT32_MAX)), true);
    // The record stays queued, and its song held, until the read's flag is set.
    if (!job.done) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mReadsLock);
        wake = mReads.empty();
        mReads.push_back(job);
    }
    // Each tag reader reads until the queue is empty: all of them are woken when it fills again.
    if (wake)
        for (const std::unique_ptr<ScanThread>& tagReader : mTagReaders) tagReader->Wake();
}

void CDirectoryReaderManager::ReadUntilEmpty(ScanThread& reader) {
    while (!reader.IsStopped()) {
        TagRead job{};
        {
            std::lock_guard<std::mutex> guard(mReadsLock);
            if (mReads.empty()) return;
            job = mReads.front();
            mReads.pop_front();
        }
        {
            const CSongInfo::FolderListedScope listed(job.listed);
            job.song->ReadInfo();
        }
        // The last touch: the GUI thread may import the song, and drop it, from here on.
        job.done->store(true, std::memory_order_release);
    }
}

void CDirectoryReaderManager::OnFolderFound(const std::u16string& path, const CDirectoryReader& reader) {
    // Pushed to the front: the sub-folder is listed whole before its parent goes on.
    if (reader.IsRecorded())
        if (CSongDatabaseJournal* journal = DatabaseJournalOf(path)) journal->QueueDirectory(path, reader.GetCrateName(), true);
    // Made before the lock is taken: the frame tick asks for the stack's front under it.
    auto subFolder = std::make_unique<CDirectoryReader>(path, reader.GetCrateName(), true, reader.IsRecorded());
    std::lock_guard<std::mutex> guard(mReadersLock);
    mReaders.push_front(std::move(subFolder));
}

void CDirectoryReaderManager::ScanUntilEmpty(ScanThread& worker) {
    while (!worker.IsStopped()) {
        CDirectoryReader* reader = nullptr;
        std::unique_ptr<CDirectoryReader> done;
        bool ended = false;
        {
            std::lock_guard<std::mutex> guard(mReadersLock);
            if (mReaders.empty()) {
                mWorking.store(false);
                ended = true;
            } else if (mReaders.front()->IsFinished()) {
                done = std::move(mReaders.front());
                mReaders.pop_front();
            } else {
                reader = mReaders.front().get();
            }
        }
        if (ended) {
            // What the GUI thread imported since the last file was found is dropped here, and
            // again when the tick that imports the last record wakes this thread.
            std::lock_guard<std::mutex> guard(mFoundLock);
            DropImportedLocked();
            return;
        }
        if (done) {
            // Its end is recorded once the files it found before it are in.
            if (done->IsRecorded()) {
                std::lock_guard<std::mutex> guard(mFoundLock);
                DropImportedLocked();
                mFound.emplace_back(nullptr, done->GetCrateName(), done->GetFolderPath(), false);
            }
            continue;
        }
        // Only this thread changes or removes a reader; the stack's front stays this one until
        // its step pushes a sub-folder, which is then listed first.
        reader->Run(*this);
    }
}

// --- The GUI thread's part -----------------------------------------------------------------------

float CDirectoryReaderManager::GetUrgency(uint32_t now) {
    if (!IsBusy() && !mCratesChanged) return 0.0f;
    return static_cast<float>(now - mLastRun) * 0.0001f + 0.0001f;
}

void* CDirectoryReaderManager::GetCurrentItem() {
    const bool busy = IsBusy();
    // The frame tick does not wait for the lister: while it holds the stack, the folder shown stays
    // for another tick.
    std::unique_lock<std::mutex> guard(mReadersLock, std::try_to_lock);
    if (!guard.owns_lock()) return busy ? reinterpret_cast<void*>(static_cast<uintptr_t>(mListing)) : nullptr;
    // A listing can end before the first frame tick comes; its files are still imported over many
    // ticks, and the status bar names the scan until they are in.
    if (mReaders.empty() && (!busy || mGivenFolder.empty())) return nullptr;
    const std::u16string& folder = mReaders.empty() ? mGivenFolder : mReaders.front()->GetFolderPath();
    if (mScanName.size() != 10 + folder.size() || mScanName.compare(10, std::u16string::npos, folder) != 0) {
        mScanName = u"Scanning: " + folder;
        ++mListing;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(mListing));
}

const char16_t* CDirectoryReaderManager::GetName() const { return mScanName.c_str(); }

bool CDirectoryReaderManager::IsReadyLocked(const Found& found) const {
    return !found.awaitsRead || found.read.load(std::memory_order_acquire) || mReadersStopped.load(std::memory_order_acquire);
}

bool CDirectoryReaderManager::Import(Found& found, CrateOfRun& run) {
    if (!found.song) {
        CSongDatabaseJournal* journal = DatabaseJournalOf(found.folder);
        return !journal || journal->TryQueueDirectoryEnd(found.folder, found.crate);
    }
    found.song->mInLibrary = true;
    const bool read = found.awaitsRead && found.read.load(std::memory_order_acquire);
    if (!gDatabaseManager->AddImportedSong(found.song.get(), read, found.progress)) return false;
    CSongInfo* song = found.progress.song;
    song->mInLibrary = true;
    if (found.crate.empty() || !gCrateManager) return true;
    // The records of one scan name one crate: it is looked up once a slice.
    if (!run.crate || run.name != found.crate) {
        run.name = found.crate;
        run.crate = gCrateManager->FindOrCreateCrate(found.crate);
    }
    CCrate* crate = run.crate;
    // A smart crate takes its songs from its rules.
    if (!crate || crate->IsSmartCrate()) return true;
    bool added = false;
    if (!crate->TryAddSong(song, added)) return false;
    if (added) mCratesChanged = true;
    return true;
}

void CDirectoryReaderManager::Run() {
    mLastRun = platform::MillisecondClock();
    if (!gDatabaseManager) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const double cpuStart = platform::ThreadCpuMicroseconds();
    const auto slice = std::chrono::duration<double, std::milli>(kImportSliceMs);
    const auto wallCap = std::chrono::duration<double, std::milli>(kImportSliceWallMs);
    // The slice is this thread's own time: a slice the machine's other threads took the core from
    // imports as much as one that ran alone, up to the frame's wall limit. The thread's time is read
    // only once the clock is past the slice, as it can be no longer than the time on the clock.
    const auto withinSlice = [&] {
        const Clock::duration elapsed = Clock::now() - start;
        if (elapsed < slice) return true;
        return elapsed < wallCap && platform::ThreadCpuMicroseconds() - cpuStart < kImportSliceMs * 1000.0;
    };
    // The scan lists faster than the slices import, so the library and the crate make room for
    // what is queued while they are still small: grown one song at a time, their tables would be
    // rebuilt whole in the middle of a slice, at several thousand songs, for longer than a frame.
    // The locks the scan's threads share with the tick are only tried: one of them switched out
    // while it holds one would hold the frame, which imports nothing more then and goes on at the
    // next tick.
    size_t queued = 0;
    std::u16string crateName;
    {
        std::unique_lock<std::mutex> guard(mFoundLock, std::try_to_lock);
        if (!guard.owns_lock()) return;
        queued = WaitingLocked();
        if (queued > 0) crateName = mFound[mFound.size() - queued].crate;
    }
    if (queued > 0) {
        const auto more = static_cast<int32_t>(std::min<size_t>(queued, INT32_MAX));
        if (!gDatabaseManager->GetSongDatabase()->ReserveSongs(more)) return;
        if (!crateName.empty() && gCrateManager)
            if (CCrate* crate = gCrateManager->FindCrateByName(crateName)) crate->TryReserveSongs(more);
    }
    bool empty = false;
    // The threads that take what the slice hands on (the volumes' threads, which append its records,
    // the tag reader, which tests its songs' files, and the lister, which drops the records) are
    // woken once each when it is over, not in the middle of it for every song.
    CThreadedTask::WakeBatch wakes;
    CrateOfRun run;
    // Set once this tick has seen the last waiting record imported.
    bool drained = false;
    while (withinSlice()) {
        Found* found = nullptr;
        {
            std::unique_lock<std::mutex> guard(mFoundLock, std::try_to_lock);
            if (!guard.owns_lock()) break;
            const size_t waiting = WaitingLocked();
            if (waiting == 0) {
                empty = true;
                drained = !mFound.empty();
                break;
            }
            // The songs enter the library in the order they were found: the next one waits for
            // its read.
            Found& next = mFound[mFound.size() - waiting];
            if (!IsReadyLocked(next)) break;
            // Stays in place while this thread imports it: the lister drops only records counted
            // imported, and a deque's elements do not move when others are added.
            found = &next;
            drained = waiting == 1;
        }
        if (!Import(*found, run)) break;
        found->song.reset();
        mImported.fetch_add(1);
    }
    // The lister, done listing, drops the records of the last files; none is freed here.
    if (drained && !mWorking.load() && !mStopped.load(std::memory_order_acquire)) mWorker->WakeInBatch();
    // The crate tree is told once, when the last file of the scans is in.
    if (empty && mCratesChanged && !mWorking.load(std::memory_order_acquire)) {
        mCratesChanged = false;
        PostBusMessage(kChangedCrates, 0, 0);
        PostBusMessage(kReorderedCrates, 0, 0);
    }
}
