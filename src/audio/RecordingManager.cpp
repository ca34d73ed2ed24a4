#include "audio/RecordingManager.h"

CRecordingManager* gRecordingManager = nullptr;
