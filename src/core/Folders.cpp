/*
 * Works out where the program's data and each volume's library live, and puts null and length
 * checks in front of the platform layer's file and shell calls. InitAppDataFolder fixes the data
 * folder path once; GetLibraryFolder then chooses between that folder and one at the volume's
 * root, and the functions for subfolders build on its answer. They return a path even when the
 * folder could not be made, so such a failure shows when the path is used. Near the end come
 * percent-escaping for URLs and the test whether a song is in use.
 */
#include "core/Folders.h"

#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryBackup.h"
#include "media/AudioCD.h"
#include "metadata/SongWriterManager.h"
#include "platform/FileNames.h"
#include "platform/Shell.h"
#include "platform/Volumes.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// Written once at start-up, read afterwards.
std::u16string gAppDataFolder;

// False before InitAppDataFolder has run, as the path is then still empty.
bool HasDataFolder() { return gAppDataFolder.size() >= 2; }

// Adds the separator without looking for one already there, so it does not suit a volume root,
// which ends with "/".
std::u16string Joined(std::u16string folder, std::u16string_view name) {
    folder += platform::kPathSeparator;
    return folder.append(name);
}

// Counts the terminator: 2047 units still fit, 2048 do not.
bool IsLongerThanBuffer(const char16_t* path) {
    return std::char_traits<char16_t>::length(path) + 1 > kMaxPathUnits;
}

// A subfolder of the library folder, made with the create flag.
std::u16string LibrarySubfolder(const char16_t* root, bool create, std::u16string_view name) {
    // With create set this makes the parent first; the subfolder needs it, as only one level is
    // made at a time.
    const std::u16string library = GetLibraryFolder(root, create);
    if (library.empty()) return {};
    std::u16string folder = Joined(library, name);
    if (create) platform::MakeDirectory(folder);
    return folder;
}

}  // namespace

// --- Folders -------------------------------------------------------------------------------------

bool GetMyMusicFolder(std::u16string& folder) {
    std::u16string music;
    if (!platform::GetMusicFolder(music) || music.size() + 1 > kMaxPathUnits) return false;
    folder = std::move(music);
    return true;
}

void InitAppDataFolder() {
    std::u16string music;
    if (!GetMyMusicFolder(music)) {
        // Without a Music folder the data would land in whatever folder the program was started
        // from; the user's default Music folder is made instead.
        if (!platform::MakeMusicFolder(music) || music.size() + 1 > kMaxPathUnits) {
            gAppDataFolder = std::u16string(kOldDataFolderName);
            return;
        }
    }
    // The volume that holds the data folder is found from its path, so a linked Music folder counts
    // where it really lies.
    if (std::u16string real = platform::CanonicalPath(music); !real.empty()) music = std::move(real);
    const std::u16string old = Joined(music, kOldDataFolderName);
    // An existing folder under the old name stays in use; the new name applies only when there is
    // none.
    gAppDataFolder = PathExists(old.c_str()) ? old : Joined(music, kDataFolderName);
}

bool GetAppDataFolder(char16_t* buffer, uint32_t size) {
    if (!buffer || !HasDataFolder() || gAppDataFolder.size() + 1 > size) return false;
    std::memcpy(buffer, gAppDataFolder.c_str(), (gAppDataFolder.size() + 1) * sizeof(char16_t));
    platform::MakeDirectory(gAppDataFolder);
    return true;
}

bool GetAppDataFolder(std::u16string& folder) {
    if (!HasDataFolder()) return false;
    folder = gAppDataFolder;
    platform::MakeDirectory(gAppDataFolder);
    return true;
}

// The given path must be the shorter one: "/home/" matches a data folder of
// "/home/u/Music/_Velmar_" if both are on one volume, while a file inside the data folder has a
// longer path and gives false.
bool IsInAppDataFolder(const char16_t* path) {
    if (!path || !*path || !HasDataFolder()) return false;
    const std::u16string_view given(path);
    if (gAppDataFolder.compare(0, given.size(), given) != 0 || given.size() > gAppDataFolder.size()) return false;
    return platform::GetVolumeRoot(given) == platform::GetVolumeRoot(gAppDataFolder);
}

// The data folder goes before all names at the root. outName is written only when a name at the
// root was chosen; for an empty root or the data folder's volume it keeps its old value.
std::u16string GetLibraryFolder(const char16_t* root, bool create, std::u16string* outName) {
    if (!root || !*root) return {};
    std::u16string folder;
    if (HasDataFolder() && IsInAppDataFolder(root)) {
        folder = gAppDataFolder;
    } else {
        // The names are appended directly, so the root must bring its own "/": "/media/x/" gives
        // "/media/x/_Velmar_".
        const std::u16string base(root);
        const std::u16string current = base + std::u16string(kLibraryFolderName);
        const std::u16string old = base + std::u16string(kOldLibraryFolderName);
        const std::u16string hidden = base + std::u16string(kHiddenLibraryFolderName);
        std::u16string_view name;
        if (PathExists(current.c_str())) {
            folder = current;
            name = kLibraryFolderName;
        } else if (PathExists(old.c_str())) {
            folder = old;
            name = kOldLibraryFolderName;
        } else if (PathExists(hidden.c_str())) {
            // This copy is made even without create. Later calls find the copied folder in the
            // branch above and do not come here again.
            const bool copied = CopyLibraryFolder(hidden.c_str(), old.c_str());
            folder = copied ? old : hidden;
            name = copied ? kOldLibraryFolderName : kHiddenLibraryFolderName;
        } else {
            folder = old;
            name = kOldLibraryFolderName;
        }
        if (outName) *outName = std::u16string(name);
    }
    if (create) platform::MakeDirectory(folder);
    return folder;
}

std::u16string GetHistoryFolder(const char16_t* root, bool create) { return LibrarySubfolder(root, create, u"History"); }
std::u16string GetCratesFolder(const char16_t* root, bool create) { return LibrarySubfolder(root, create, u"Crates"); }
std::u16string GetSubcratesFolder(const char16_t* root, bool create) {
    return LibrarySubfolder(root, create, u"Subcrates");
}
std::u16string GetSmartCratesFolder(const char16_t* root, bool create) {
    return LibrarySubfolder(root, create, u"SmartCrates");
}

std::u16string GetSessionsFolder(const char16_t* root) {
    const std::u16string library = GetLibraryFolder(root, true);
    if (library.empty()) return {};
    // "History" itself is not made here; on a new volume GetHistoryFolder with create has to run
    // first.
    std::u16string folder = Joined(Joined(library, u"History"), u"Sessions");
    platform::MakeDirectory(folder);
    return folder;
}

std::u16string GetVideoSubcratesFolder(const char16_t* root, bool create) {
    const std::u16string library = GetLibraryFolder(root, create);
    if (library.empty()) return {};
    std::u16string folder = Joined(Joined(library, u"Subcrates"), u"Videos");
    if (create) platform::MakeDirectory(folder);
    return folder;
}

std::string AppendPathSeparator(std::string_view path) {
    return std::string(path) + static_cast<char>(platform::kPathSeparator);
}

// --- Drives --------------------------------------------------------------------------------------

void ScanDrives() {
    // Audio CDs are not volumes - a disc of audio tracks has no file system to mount - and are found
    // by the CD layer.
    RegisterPresentAudioCDs();
    // Only the volumes need the database manager; the audio CD call above runs without it as well.
    if (!gDatabaseManager) return;
    for (platform::Volume& volume : platform::ListVolumes()) {
        // Taken in its own statement because the next one moves volume.root away, and the order in
        // which arguments are evaluated is not fixed.
        const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(volume.root);
        gDatabaseManager->FindOrAddDriveContainer(driveId, std::move(volume.root), std::move(volume.displayName));
    }
}

// --- Files ---------------------------------------------------------------------------------------

bool FileExists(const char16_t* path) {
    if (!path || !*path) return false;
    // Opening is the test, so a file that exists but may not be read counts as missing.
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool PathExists(const char16_t* path) { return path && platform::PathOrPatternExists(path); }

uint64_t GetFileSize64(const char16_t* path) {
    if (!path || !*path) return 0;
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return 0;
    struct stat info {};
    // Measured through the open stream, so it has to come before fclose. An empty file and a
    // failure both give 0.
    const bool measured = ::fstat(fileno(file), &info) == 0;
    std::fclose(file);
    return measured ? static_cast<uint64_t>(info.st_size) : 0;
}

void MakeFileWritable(const char16_t* path) {
    if (path) platform::MakeWritableByOwner(path);
}

bool MoveToRecycleBin(const char16_t* path) { return path && platform::MoveToTrash(path); }

bool ShellDeleteFile(const char16_t* path) { return path && platform::DeletePathTree(path); }

bool ShellMoveFile(const char16_t* from, const char16_t* to) {
    if (!from || !to || IsLongerThanBuffer(from) || IsLongerThanBuffer(to)) return false;
    return platform::MovePath(from, to);
}

bool ShowInExplorer(const char16_t* path) { return path && platform::RevealPath(path); }

bool ShellOpenFile(const char16_t* path) { return path && platform::OpenPath(path); }

bool OpenUrl(const char* utf8Address) { return utf8Address && platform::OpenWebAddress(utf8Address); }

std::string EscapeUrlBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    // Unsigned, as a negative char would make c >> 4 a negative index into kHex.
    for (unsigned char c : bytes) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            escaped += static_cast<char>(c);
        } else {
            // One byte becomes three characters, the high four bits picking the first digit and
            // the low four the second: 0xC3 gives 12 and 3, so "%C3", and "a b" becomes "a%20b".
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

std::u16string EscapeUrl(std::u16string_view text) {
    // The escaped text is ASCII: each byte widens to one unit.
    const std::string escaped = EscapeUrlBytes(Utf8FromWide(text));
    return std::u16string(escaped.begin(), escaped.end());
}

// Only a leading quote is added; quotes inside the text stay as they are.
std::u16string PrependQuote(std::u16string_view text) {
    std::u16string quoted;
    quoted.reserve(text.size() + 1);
    quoted.push_back(u'"');
    quoted.append(text);
    return quoted;
}

// --- System and songs ------------------------------------------------------------------------------

std::u16string GetOsVersionText() { return platform::OperatingSystemVersionText(); }

// A manager that does not exist counts as holding no song. The answer describes the moment of the
// call and reserves nothing, so it belongs right before the file is touched.
bool IsSongIdle(CSongInfo* song) {
    if (gDeckManager && gDeckManager->IsSongLoadedOnAnyDeck(song)) return false;
    if (gSamplePlayerManager && gSamplePlayerManager->IsSongInSamplePlayer(song)) return false;
    if (gSongWriterManager && IsSongQueuedForWriting(song)) return false;
    return true;
}
