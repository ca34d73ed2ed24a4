// The update check: the page where the DJ finds the newest release of the program. So far the least
// of it: the page opened in the desktop's browser. GUI thread.
#pragma once

// The address of the update page.
inline constexpr const char* kUpdatePageAddress = "https://velmar-dj.example/update";

// Opens the update page in the desktop's browser; false when no browser took it.
bool OpenUpdatePage();
