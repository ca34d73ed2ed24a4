#include "library/SongFiles.h"

#include "core/TextUtils.h"
#include "library/NaturalText.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// A playlist line longer than this is still read to its end, as one line, but names nothing: no
// path the kernel opens comes near it.
constexpr size_t kMaxEntryBytes = 65536;
// Subfolders are searched this deep at most.
constexpr int kFolderDepth = 16;

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    if (path.empty() || path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
    path += name;
    return path;
}

bool IsSongFile(const std::u16string& path) {
    struct stat info {};
    return platform::StatPath(path, info) && S_ISREG(info.st_mode) && IsAudioFileName(path.c_str(), false, false);
}

std::u16string FirstSongFileBelow(std::u16string_view folder, int depth) {
    std::vector<std::u16string> names;
    if (!platform::ListFolder(folder, names)) return {};
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return CompareNaturalText(a.c_str(), b.c_str()) < 0;
    });
    std::vector<std::u16string> subfolders;
    for (const std::u16string& name : names) {
        const std::u16string path = JoinPath(folder, name);
        if (IsSongFile(path)) return path;
        struct stat info {};
        if (platform::StatPath(path, info, false) && S_ISDIR(info.st_mode)) subfolders.push_back(path);
    }
    if (depth >= kFolderDepth) return {};
    for (const std::u16string& subfolder : subfolders) {
        std::u16string found = FirstSongFileBelow(subfolder, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

// The next line of the file, whole, without its "\n"; `tooLong` when it held more than
// kMaxEntryBytes bytes, of which only those are kept. False at the end of the file.
bool ReadLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    // The file is this reader's alone: no other thread takes its lock.
    int c = getc_unlocked(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
        if (line.size() < kMaxEntryBytes)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    return true;
}

}  // namespace

bool IsM3UFileName(const char16_t* name) {
    if (!name) return false;
    const std::u16string_view text(name);
    for (std::u16string_view extension : {std::u16string_view(u".m3u"), std::u16string_view(u".m3u8")})
        if (text.size() > extension.size() && HasExtensionNoCase(name, extension)) return true;
    return false;
}

bool ReadM3UEntries(std::u16string_view playlist, const std::function<bool(const std::u16string&)>& take) {
    std::FILE* file = platform::OpenFile(playlist, "rb");
    if (!file) return false;
    const size_t slash = playlist.rfind(platform::kPathSeparator);
    const std::u16string_view folder =
        slash == std::u16string_view::npos ? std::u16string_view() : playlist.substr(0, slash + 1);
    std::string line;
    bool tooLong = false;
    while (ReadLine(file, line, tooLong)) {
        // A line with a zero byte names no file either.
        if (tooLong || line.empty() || line[0] == '#' || line.find('\0') != std::string::npos) continue;
        size_t length = line.size();
        while (length > 1 && line[length - 1] == '\r') --length;
        const std::string_view entry(line.data(), length);
        if (entry == "\r") continue;
        for (const std::u16string& text : {WideFromLatin1(entry), platform::FileNameFromUtf8(entry)}) {
            std::u16string path = text[0] == platform::kPathSeparator ? text : std::u16string(folder) + text;
            struct stat info {};
            if (!platform::StatPath(path, info) && text[0] != platform::kPathSeparator &&
                text.find(u'\\') != std::u16string::npos) {
                // A playlist written on Windows separates its relative entries with "\".
                std::replace(path.begin() + static_cast<ptrdiff_t>(folder.size()), path.end(), u'\\', platform::kPathSeparator);
            }
            if (!platform::StatPath(path, info)) continue;
            if (take(path)) {
                std::fclose(file);
                return true;
            }
            break;
        }
    }
    std::fclose(file);
    return true;
}

std::u16string FirstSongFileInFolder(std::u16string_view folder) { return FirstSongFileBelow(folder, 0); }

std::u16string FirstSongFileInPlaylist(std::u16string_view playlist) {
    std::u16string found;
    ReadM3UEntries(playlist, [&found](const std::u16string& path) {
        if (!IsSongFile(path)) return false;
        found = path;
        return true;
    });
    return found;
}
