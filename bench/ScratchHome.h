// Settings and the data folder of a benchmark that starts the program go to a folder of its own
// under the temporary folder, not to the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Points the home, the settings and the Music folder at that folder (made once) and answers it.
inline std::string UseScratchHome(const char* name) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path / "Music");
    const std::string home = path.string();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_MUSIC_DIR", (home + "/Music").c_str(), 1);
    return home;
}
