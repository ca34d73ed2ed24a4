#include "library/DatabaseManager.h"

CDatabaseManager* gDatabaseManager = nullptr;

CDatabaseManager::CDatabaseManager() = default;
CDatabaseManager::~CDatabaseManager() = default;

uint16_t CDatabaseManager::GetDriveIdForPath(const char16_t*) { return 0; }

const char16_t* CDatabaseManager::GetDrivePath(uint16_t) { return nullptr; }

void QueueSongDatabaseWrite(CSongInfo*) {}
