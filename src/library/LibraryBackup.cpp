#include "library/LibraryBackup.h"

bool CopyLibraryFolder(const char16_t*, const char16_t*) { return false; }
