#include "library/DatabaseManager.h"

CDatabaseManager* gDatabaseManager = nullptr;

#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <string_view>

CDatabaseManager::CDatabaseManager() = default;

CDatabaseManager::~CDatabaseManager() {
    for (CSongInfo* song : mRecordedCrate) song->Release();
    for (CSongInfo* song : mSongs) song->Release();
}

CSongInfo* CDatabaseManager::FindSong(const char16_t* path) {
    if (!path) return nullptr;
    std::lock_guard<std::mutex> guard(mListLock);
    for (CSongInfo* song : mSongs)
        if (song->GetPath() == std::u16string_view(path)) return song;
    return nullptr;
}

CSongInfo* CDatabaseManager::FindOrCreateSong(const std::u16string& path) {
    std::u16string canonical = platform::CanonicalPath(path);
    if (canonical.empty()) canonical = path;
    if (canonical.empty()) return nullptr;
    if (CSongInfo* song = FindSong(canonical.c_str())) return song;
    const uint16_t drive = GetDriveIdForPath(canonical.c_str());
    CSongInfo* song = CreateSongForPath(drive, std::move(canonical), false, false, true);
    if (song) AddSong(song);
    return song;
}

bool CDatabaseManager::AddSong(CSongInfo* song) {
    if (!song) return false;
    std::lock_guard<std::mutex> guard(mListLock);
    if (std::find(mSongs.begin(), mSongs.end(), song) != mSongs.end()) return false;
    song->AddRef();
    mSongs.push_back(song);
    return true;
}

void CDatabaseManager::ForEachSong(const std::function<void(CSongInfo*)>& visit) {
    std::lock_guard<std::mutex> guard(mListLock);
    for (CSongInfo* song : mSongs) visit(song);
}

void CDatabaseManager::AddToRecordedCrate(CSongInfo* song) {
    if (!song) return;
    std::lock_guard<std::mutex> guard(mListLock);
    if (std::find(mRecordedCrate.begin(), mRecordedCrate.end(), song) != mRecordedCrate.end()) return;
    song->AddRef();
    mRecordedCrate.push_back(song);
}

bool CDatabaseManager::IsInRecordedCrate(CSongInfo* song) {
    std::lock_guard<std::mutex> guard(mListLock);
    return std::find(mRecordedCrate.begin(), mRecordedCrate.end(), song) != mRecordedCrate.end();
}

uint16_t CDatabaseManager::GetDriveIdForPath(const char16_t*) { return 0; }

const char16_t* CDatabaseManager::GetDrivePath(uint16_t) { return nullptr; }

void QueueSongDatabaseWrite(CSongInfo*) {}
