/*
 * Finds new files for songs whose own files are gone and moves the songs to them. Start stores
 * what to search and wakes the worker, whose Relocate gathers the lost songs, fills mCandidates
 * from the disk, scores each pair with FileNameSimilarity, settles which song gets a file and then
 * moves the winners. The worker looks at mRunning between steps, so clearing that flag makes it
 * return early. Both lists hold song references and are scored under their locks, so they are
 * emptied only once the scoring is over.
 */
#include "library/FileRelocator.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include <unordered_map>

CFileRelocator* gFileRelocator = nullptr;

namespace {

constexpr uint32_t kStatusMs = 3000;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

size_t LastSeparator(std::u16string_view path) {
    // The index runs one ahead of the character looked at, so the unsigned counter stops at 0
    // instead of wrapping; an empty path gives npos.
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return i - 1;
    return std::u16string_view::npos;
}

// The text after the last separator.
std::u16string_view FileName(std::u16string_view path) {
    const size_t at = LastSeparator(path);
    return at == std::u16string_view::npos ? path : path.substr(at + 1);
}

// The path up to, not including, its last separator.
std::u16string_view Location(std::u16string_view path) {
    const size_t at = LastSeparator(path);
    return at == std::u16string_view::npos ? std::u16string_view() : path.substr(0, at);
}

std::u16string Lower(std::u16string_view text) { return CSongInfo::LowerCase(std::u16string(text)); }

// The status bar's texts stop at 2048 characters.
std::u16string WithPath(std::u16string_view prefix, std::u16string_view path) {
    std::u16string text(prefix);
    // Only the path is cut. After the 28 characters of "searching for missing file: " it keeps at
    // most 2020.
    text.append(path.substr(0, 2048 - std::min<size_t>(prefix.size(), 2048)));
    return text;
}

void Log(std::u16string_view text) { AppendToDataFile(std::u16string(text).c_str(), kRelocateLostFilesLog, true); }

// Folders of the system's own: never the place of a user's music.
constexpr std::u16string_view kSystemFolders[] = {u"/proc", u"/sys",  u"/dev",  u"/run",   u"/usr",  u"/bin",
                                                  u"/sbin", u"/lib",  u"/lib32", u"/lib64", u"/etc",  u"/boot",
                                                  u"/var",  u"/snap", u"/lost+found"};
constexpr std::u16string_view kPackageEndings[] = {u".app", u".backupdb", u".pkg"};

}  // namespace

CFileRelocator::CFileRelocator() : CThreadedTask(&CFileRelocator::ThreadProcedure) {
    SetName(u"Relocate Lost Files");
    // Emptied here and not in Start, so the log gathers the searches of this object's whole life.
    TruncateDataFile(kRelocateLostFilesLog);
}

CFileRelocator::~CFileRelocator() {
    // The flag goes first so that a running search leaves at its next look; the lists are released
    // after the thread has stopped because the worker still uses them until then.
    mRunning.store(false, std::memory_order_release);
    StopThread();
    ReleaseCandidates();
    FreeMissingSongs();
}

bool CFileRelocator::StartRelocateLostFiles(const std::optional<std::u16string>& folder) {
    Start(folder, false);
    return true;
}

bool CFileRelocator::StartRelocateFile(const std::optional<std::u16string>& file) {
    Start(file, true);
    return true;
}

// The worker reads these members without a lock, so they are set before the thread starts.
// mRunning also has to be true by then, or the worker would take the search for a stopped one and
// return at its first look. Without a path, mAllDrives decides and singleFile has no effect.
void CFileRelocator::Start(const std::optional<std::u16string>& path, bool singleFile) {
    mSingleFile = singleFile;
    mSearchPath = path;
    mAllDrives = !path.has_value();
    if (mAllDrives) PostStatusTextForMs(false, u"Searching all drives.  This may take some time.", kStatusMs);
    mRunning.store(true, std::memory_order_release);
    StartThread();
}

void CFileRelocator::StopRelocateLostFiles() {
    // With neither a path nor all drives set, no search was ever started. Both stay set after a
    // stop, so a repeated call gets past this line, finds mRunning false and empty lists, and
    // posts nothing.
    if (!mSearchPath && !mAllDrives) return;
    const bool wasRunning = mRunning.exchange(false, std::memory_order_acq_rel);
    StopThread();
    ReleaseCandidates();
    FreeMissingSongs();
    // A search cut short leaves its "searching" texts behind; one that ended keeps its summary up.
    if (wasRunning) PostStatusTextForMs(false, u"", kStatusMs);
}

// Gives back the reference that MakeCandidate took on each song. Relocate holds this lock while it
// searches and scores, so a call made during that time would wait for it to return. Calling it
// again on an empty list does nothing.
void CFileRelocator::ReleaseCandidates() {
    CLockGuard held(mCandidatesLock);
    for (CSongInfo* song : mCandidates) song->Release();
    mCandidates.clear();
}

void CFileRelocator::FreeMissingSongs() {
    CLockGuard held(mMissingLock);
    for (MissingSong& record : mMissingSongs) record.song->Release();
    mMissingSongs.clear();
}

// DoWork has returned, and with it the guards in Relocate have let go of both locks, before
// OnThreadEnd takes them to empty the lists.
uint32_t CFileRelocator::ThreadProcedure(CThreadedTask* task) {
    task->OnThreadStart();
    task->DoWork();
    task->ClearWakeFlag();
    task->OnThreadEnd();
    return 0;
}

void CFileRelocator::OnThreadEnd() {
    // Cleared before the messages are posted: a receiver that answers with StopRelocateLostFiles
    // then finds the search ended and leaves its summary on the status bar.
    mRunning.store(false, std::memory_order_release);
    ReleaseCandidates();
    FreeMissingSongs();
    PostBusMessage(kRelocateLostFilesStop, 0, 0);
    PostBusMessage(kImportFinished, 0, 0);
}

void CFileRelocator::DoWork() { Relocate(); }

void CFileRelocator::CollectMissingSongs() {
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    CLockGuard held(mMissingLock);
    // Returning from the callback skips one song and does not end the walk, so after a stop the
    // remaining songs are merely passed over. The reference taken here keeps a song valid after
    // the walk; FreeMissingSongs gives it back.
    database->ForEachSong([this](CSongInfo* song) {
        if (!IsRunning()) return;
        if (!song->UpdateMissingFlag() || song->IsFromITunes()) return;
        song->AddRef();
        mMissingSongs.push_back(MissingSong{song, {}, 0.0f});
    });
}

void CFileRelocator::Relocate() {
    if (!gDatabaseManager) return;
    CollectMissingSongs();
    if (!IsRunning()) return;
    bool none = false;
    {
        // The guard has its own scope so that the lock is free again when FreeMissingSongs takes
        // it below.
        CLockGuard held(mMissingLock);
        none = mMissingSongs.empty();
    }
    if (none) {
        PostStatusTextForMs(false, u"you have no missing files in your library", kStatusMs);
        mRunning.store(false, std::memory_order_release);
        FreeMissingSongs();
        PostBusMessage(kRelocateLostFilesStop, 0, 0);
        return;
    }

    // Held until the function returns, early returns included, so nothing can empty the lists or
    // release their songs during the search.
    CLockGuard candidatesHeld(mCandidatesLock);
    CLockGuard missingHeld(mMissingLock);
    if (mAllDrives) {
        // The root paths are copied under the drive list's lock and searched after it is released,
        // since walking whole volumes would hold the list for a long time. Device 0 lets each root
        // set its own mount.
        std::vector<std::u16string> roots;
        gDatabaseManager->LockDriveList();
        CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
        for (void* item = drives.First(); item; item = drives.Next()) {
            const std::u16string& root = static_cast<CDriveContainer*>(item)->GetRootPath();
            if (!root.empty()) roots.push_back(root);
        }
        gDatabaseManager->UnlockDriveList();
        for (const std::u16string& root : roots) SearchFolder(root, 0);
    } else if (mSingleFile && mSearchPath) {
        CSongInfo* held = gDatabaseManager->FindSong(mSearchPath->c_str());
        if (!held || held->IsMissing()) {
            const size_t at = LastSeparator(*mSearchPath);
            const std::u16string folder = at == std::u16string::npos ? std::u16string() : mSearchPath->substr(0, at);
            // The name keeps its leading separator: "/music/a.mp3" splits into "/music" and
            // "/a.mp3", which MakeCandidate joins without adding another. A file in the root,
            // "/a.mp3", has an empty folder and still keeps its slash.
            const std::u16string name = at == std::u16string::npos ? *mSearchPath : mSearchPath->substr(at);
            if (CSongInfo* candidate = MakeCandidate(folder, name)) mCandidates.push_back(candidate);
        }
    } else if (mSearchPath) {
        SearchFolder(*mSearchPath, 0);
    }
    if (!IsRunning()) return;

    // Each missing song's best file: the first of the highest score.
    std::vector<size_t> best(mMissingSongs.size(), SIZE_MAX);
    for (size_t m = 0; m < mMissingSongs.size(); ++m) {
        MissingSong& record = mMissingSongs[m];
        PostStatusTextForMs(false, WithPath(u"searching for missing file: ", record.song->GetPath()).c_str(), kStatusMs);
        for (size_t c = 0; c < mCandidates.size(); ++c) {
            if (!IsRunning()) return;
            const float score = FileNameSimilarity(record.song, mCandidates[c]);
            // bestScore starts at 0, so a song that matches nothing keeps SIZE_MAX as its best. A
            // later candidate with the same score does not replace an earlier one.
            if (score > record.bestScore) {
                record.bestScore = score;
                record.bestPath = mCandidates[c]->GetPath();
                best[m] = c;
            }
        }
    }
    // A file goes to the song it scores best for: a second song that chose it would take over the
    // first one's place and analysis.
    std::unordered_map<size_t, size_t> owner;  // candidate -> missing song
    for (size_t m = 0; m < mMissingSongs.size(); ++m) {
        // An equal file name alone scores exactly 1.0 and is not enough; with the innermost folder
        // also equal it is 1.5 and passes.
        if (best[m] == SIZE_MAX || mMissingSongs[m].bestScore <= 1.0f) continue;
        const auto [it, added] = owner.try_emplace(best[m], m);
        // If songs scoring 3.5 and 4.5 both chose the same file, the second gets it and the first
        // stays missing, as it is not offered its next best file. On a tie the song earlier in the
        // list keeps the file.
        if (!added && mMissingSongs[m].bestScore > mMissingSongs[it->second].bestScore) it->second = m;
    }
    int32_t found = 0;
    for (size_t m = 0; m < mMissingSongs.size(); ++m) {
        if (!IsRunning()) return;
        const MissingSong& record = mMissingSongs[m];
        // Songs without an acceptable file were never entered as owners, so they drop out here,
        // even when their weak best file belongs to another song.
        const auto it = owner.find(best[m]);
        if (it == owner.end() || it->second != m) continue;
        Log(u"Replacing: " + record.song->GetPath() + u" With: " + record.bestPath);
        if (RelocateSong(record.song, record.bestPath)) ++found;
    }
    PostStatusTextForMs(false,
                        (u"found " + WideFromUtf8(std::to_string(found)) + (found == 1 ? u" missing file" : u" missing files")).c_str(),
                        kStatusMs);
}

void CFileRelocator::SearchFolder(std::u16string folder, uint64_t device) {
    if (!gDatabaseManager || !IsRunning()) return;
    PostStatusTextForMs(false, WithPath(u"looking for replacement files in: ", folder).c_str(), kStatusMs);
    if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
    struct stat info {};
    // The folder itself may have vanished or be unreadable; it is then passed over and the search
    // goes on elsewhere.
    if (!platform::StatPath(folder, info)) return;
    // The folder searched fixes the mount: folders of other mounts are not entered.
    if (device == 0) device = static_cast<uint64_t>(info.st_dev);
    std::vector<std::u16string> names;
    if (!platform::ListFolder(folder, names)) return;
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    for (const std::u16string& name : names) {
        if (!IsRunning()) return;
        if (name.empty() || name.front() == u'.') continue;
        const std::u16string path = folder + name;
        struct stat entry {};
        // The first look describes the entry itself, so links can be told apart. For a link the
        // second look overwrites it with the target's data, which the tests below then use; a
        // broken link fails there and is skipped.
        if (!platform::StatPath(path, entry, false)) continue;
        if (S_ISLNK(entry.st_mode)) {
            // A linked file counts; a linked folder is never entered.
            if (!platform::StatPath(path, entry) || S_ISDIR(entry.st_mode)) continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            if (static_cast<uint64_t>(entry.st_dev) == device && !IsSkippedFolder(path, name)) SearchFolder(path, device);
            continue;
        }
        if (!S_ISREG(entry.st_mode)) continue;
        // No reference is taken on the song found, so its missing flag is read before the lock is
        // released. The slow reading of tags in MakeCandidate happens outside the lock.
        database->Lock();
        CSongInfo* held = database->FindSong(path);
        const bool wanted = !held || held->IsMissing();
        database->Unlock();
        if (!wanted) continue;
        if (CSongInfo* candidate = MakeCandidate(folder, name)) mCandidates.push_back(candidate);
    }
}

CSongInfo* CFileRelocator::MakeCandidate(const std::u16string& folder, const std::u16string& name) {
    std::u16string path = folder;
    // A separator is added only where neither side has one, so "/music" and "/music/" with "a.mp3"
    // give the same path.
    if (!name.empty() && !IsSeparator(name.front()) && !path.empty() && !IsSeparator(path.back())) path.push_back(u'/');
    path += name;
    if (!IsAudioFileName(path.c_str(), false, true)) return nullptr;
    Log(u"Scanning File: " + path);
    const uint16_t driveId = gDatabaseManager ? gDatabaseManager->GetDriveIdForPath(path.c_str()) : 0;
    CSongInfo* song = CreateSongForPath(driveId, path, false, true, false);
    if (!song) return nullptr;
    // This reference belongs to the caller, which puts the song in mCandidates; ReleaseCandidates
    // drops it.
    song->AddRef();
    song->ReadInfo();
    return song;
}

bool CFileRelocator::IsSkippedFolder(std::u16string_view path, std::u16string_view name) {
    if (name.empty() || name.front() == u'.') return true;
    if (path.size() < 2) return true;
    // Whole paths are compared, so "/usr" is skipped but "/home/usr" is not. SearchFolder asks
    // this only about subfolders, not about the folder a search starts from.
    for (std::u16string_view system : kSystemFolders)
        if (path == system) return true;
    for (std::u16string_view ending : kPackageEndings)
        if (path.size() > ending.size() && path.substr(path.size() - ending.size()) == ending) return true;
    return false;
}

float CFileRelocator::FileNameSimilarity(CSongInfo* missing, CSongInfo* candidate) {
    const std::u16string& missingPath = missing->GetPath();
    const std::u16string& candidatePath = candidate->GetPath();
    float score = 0.0f;
    const std::u16string_view missingName = FileName(missingPath), candidateName = FileName(candidatePath);
    if (missingName == candidateName) score = 1.0f;
    else if (Lower(missingName) == Lower(candidateName)) score = 0.75f;

    if (score > 0.0f) {
        // The song's folders from the innermost outwards, each with its leading separator, as long
        // as the candidate's place holds them.
        const std::u16string_view place = Location(missingPath), candidatePlace = Location(candidatePath);
        const std::u16string lowerPlace = Lower(candidatePlace);
        size_t from = LastSeparator(place);
        // Each round lengthens the tail by one folder and stops at the first that is not found.
        // For "/music/A/B/x.mp3" against "/new/A/B/x.mp3", "/B" and "/A/B" add 0.5 each and
        // "/music/A/B" ends the loop, which with the name makes 2.0. The tail may stand anywhere
        // in the candidate's place. Once the tail starts at position 0, the rest is empty and the
        // loop ends.
        while (from != std::u16string_view::npos) {
            const std::u16string_view tail = place.substr(from);
            if (candidatePlace.find(tail) != std::u16string_view::npos) score += 0.5f;
            else if (lowerPlace.find(Lower(tail)) != std::u16string::npos) score += 0.25f;
            else break;
            from = LastSeparator(place.substr(0, from));
        }
    }

    const std::u16string title = missing->CopyFieldText(kFieldTitle);
    float titleScore = 0.0f;
    if (!title.empty() && title == candidate->CopyFieldText(kFieldTitle)) {
        titleScore = 1.0f;
    } else {
        // The sort keys are compared only when the titles differ or the title is empty. Missing or
        // empty keys do not count as equal, so two untitled songs gain nothing.
        const std::optional<std::u16string> key = missing->GetSortKeyCopy(kFieldTitle);
        if (key && !key->empty() && key == candidate->GetSortKeyCopy(kFieldTitle)) titleScore = 0.75f;
    }
    score += 2.0f * titleScore;
    for (int32_t field : {kFieldLength, kFieldSize}) {
        const std::u16string text = missing->CopyFieldText(field);
        // Both fields are compared as text, and an empty one earns nothing. A file with another
        // name can thus still reach 4.0: 2.0 for the title and 1.0 each for length and size.
        if (!text.empty() && text == candidate->CopyFieldText(field)) score += 1.0f;
    }
    return score;
}
