#include "online/UpdateCheck.h"

#include "core/Folders.h"

bool OpenUpdatePage() { return OpenUrl(kUpdatePageAddress); }
