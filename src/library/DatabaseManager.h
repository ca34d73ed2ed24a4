// CDatabaseManager: the music library's manager, global gDatabaseManager (null until it is built).
// Only what the track object asks of it is here so far: the drives that hold library files and the
// AAC import setting.
#pragma once

#include <cstdint>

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

    // 0: files ending ".m4a" or ".aac" are not taken as QuickTime-read tracks.
    uint8_t mImportAac = 1;
};

extern CDatabaseManager* gDatabaseManager;

// Queues the song's library record for writing when its drive's library is open; nothing for no
// song.
void QueueSongDatabaseWrite(CSongInfo* song);
