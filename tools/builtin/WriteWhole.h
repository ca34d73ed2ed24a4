// The build-time tools write their generated files whole: under another name first, then renamed
// into place, so that a broken run never leaves half a file for the next build to compile.
#pragma once

#include <cstdio>
#include <string>

inline bool WriteWhole(const char* path, const std::string& text) {
    const std::string temporary = std::string(path) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
