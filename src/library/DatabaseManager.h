// CDatabaseManager: the music library's manager, global gDatabaseManager (null until it is built).
// Only what the track object, the recorder and the decks ask of it is here so far: the drives that
// hold library files, the AAC import setting, a song list with the crate "Recorded" that songs enter
// through, and the song of a path, made and listed when the list has none.
// GUI thread (the recorder saves there; a split saves from the recorder's writer thread, under the
// list's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CSongInfo;

class CDatabaseManager {
public:
    CDatabaseManager();
    ~CDatabaseManager();
    CDatabaseManager(const CDatabaseManager&) = delete;
    CDatabaseManager& operator=(const CDatabaseManager&) = delete;

    // The drive id of the drive whose root is a case-insensitive prefix of the path; 0 when none.
    uint16_t GetDriveIdForPath(const char16_t* path);
    // The root path of that drive, or null.
    const char16_t* GetDrivePath(uint16_t driveId);

    // The library's song of that path (compared exactly), or null.
    CSongInfo* FindSong(const char16_t* path);
    // The listed song of the path made canonical (the path as given when it does not exist), else a
    // new song made by the name tests of the formats and added to the list; null when no format
    // takes the name. The list holds the reference.
    CSongInfo* FindOrCreateSong(const std::u16string& path);
    // Adds the song with a reference; true when it was not in the list yet.
    bool AddSong(CSongInfo* song);
    // Calls the function with every song of the library, holding the list's lock.
    void ForEachSong(const std::function<void(CSongInfo*)>& visit);
    // Adds the song to the crate "Recorded" with a reference, unless it is there.
    void AddToRecordedCrate(CSongInfo* song);
    bool IsInRecordedCrate(CSongInfo* song);

    // 0: files ending ".m4a" or ".aac" are not taken as QuickTime-read tracks.
    uint8_t mImportAac = 1;

private:
    std::mutex mListLock;
    std::vector<CSongInfo*> mSongs;
    std::vector<CSongInfo*> mRecordedCrate;
};

extern CDatabaseManager* gDatabaseManager;

// Queues the song's library record for writing when its drive's library is open; nothing for no
// song.
void QueueSongDatabaseWrite(CSongInfo* song);
