/*
 * Turns the system's mount table into a list of volumes, finds the volume a path lies on by its
 * longest matching root, and chooses the user's music and documents folders. Settings come from
 * one shared VolumeSources, filled from the environment at first use and kept under a mutex until
 * replaced or reset. The mount table itself is read again at each listing, so a root lookup
 * follows drives as they come and go. System text is UTF-8 and turns into UTF-16 names on the way
 * out; volume roots end in a separator, which makes a plain prefix comparison respect folder
 * boundaries.
 */
#include "platform/Volumes.h"

#include "platform/FileNames.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex gSourcesMutex;
// Guarded by gSourcesMutex. Empty until first asked for and after a reset; once filled, later
// changes to the environment go unseen.
std::optional<VolumeSources> gSources;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True for the place itself and for what lies below it. The slash test keeps "/device" from
// counting as inside "/dev".
bool IsAt(std::string_view path, std::string_view place) {
    return path == place || (path.size() > place.size() && path.substr(0, place.size()) == place &&
                             path[place.size()] == '/');
}

// Kernel, memory and package-image file systems: none of them holds the user's music, and some are
// mounted by the dozen (cgroups, snaps, AppImages). fuseblk and the fuse file systems of real stores
// (sshfs, rclone and the like) are volumes; the desktop's own fuse mounts are not. overlay stays a
// volume: it is the root of containers and live systems; the container engines' own overlays are
// left out by their place below.
constexpr std::string_view kPseudoTypes[] = {
    "autofs",      "binfmt_misc", "bpf",        "cgroup",          "cgroup2",
    "configfs",    "cpuset",      "debugfs",    "devpts",          "devtmpfs",
    "efivarfs",    "erofs",       "fusectl",    "fuse.gvfsd-fuse", "fuse.lxcfs",
    "fuse.portal", "fuse.snapfuse", "fuse.xdg-document-portal", "hugetlbfs", "mqueue",
    "nfsd",        "nsfs",        "proc",       "pstore",
    "ramfs",       "rootfs",      "rpc_pipefs", "securityfs",      "selinuxfs",
    "smackfs",     "squashfs",    "sysfs",      "tmpfs",           "tracefs",
    "zonefs",
};

// Places of the system's own mounts. /run/media is where desktops mount removable drives.
constexpr std::string_view kSystemPlaces[] = {
    "/proc", "/sys",  "/dev",     "/run",           "/boot",                "/efi",
    "/etc",  "/snap", "/var/snap", "/var/lib/docker", "/var/lib/containers", "/var/lib/snapd",
};

// Undoes the mount table's octal escapes: "\040" becomes (0 << 6) | (4 << 3) | 0 = 32, a space.
// The first digit stops at 3 so that the value fits a byte; a backslash without three such digits
// after it is kept as it stands.
std::string UnescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// An empty path becomes "/", and a path that already ends in a separator is unchanged.
std::u16string WithTrailingSeparator(std::u16string path) {
    if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
    return path;
}

// Stops at one character so that "/" survives.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsFolder(const std::u16string& path) {
    struct stat info {};
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

}  // namespace

// Leaves mountsFile at the value the struct gives it.
VolumeSources VolumeSources::FromEnvironment() {
    VolumeSources sources;
    sources.home = Environment("HOME");
    if (sources.home.empty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        // The entry's strings live in this buffer, so the home path is copied out before the block
        // ends. An entry too large for it makes the call fail and leaves the home empty.
        std::array<char, 4096> buffer{};
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            sources.home = found->pw_dir;
    }
    sources.musicDir = Environment("XDG_MUSIC_DIR");
    sources.documentsDir = Environment("XDG_DOCUMENTS_DIR");
    sources.configHome = Environment("XDG_CONFIG_HOME");
    sources.dataHome = Environment("XDG_DATA_HOME");
    return sources;
}

void SetVolumeSources(VolumeSources sources) {
    std::lock_guard<std::mutex> hold(gSourcesMutex);
    gSources = std::move(sources);
}

void ResetVolumeSources() {
    std::lock_guard<std::mutex> hold(gSourcesMutex);
    gSources.reset();
}

// Hands out a copy, so callers work without the lock and a later SetVolumeSources does not disturb
// them. FromEnvironment runs under the lock and must not take it itself.
VolumeSources GetVolumeSources() {
    std::lock_guard<std::mutex> hold(gSourcesMutex);
    if (!gSources) gSources = VolumeSources::FromEnvironment();
    return *gSources;
}

bool IsVolumeMount(std::string_view type, std::string_view mountPoint) {
    if (mountPoint.empty() || mountPoint.front() != '/') return false;
    if (std::find(std::begin(kPseudoTypes), std::end(kPseudoTypes), type) != std::end(kPseudoTypes)) return false;
    // Has to come before the loop, where "/run" would refuse it: "/run/media/user/USB" is a
    // volume, while "/run/media" itself falls through and is refused.
    if (IsAt(mountPoint, "/run/media") && mountPoint != "/run/media") return true;
    for (std::string_view place : kSystemPlaces)
        if (IsAt(mountPoint, place)) return false;
    return true;
}

// Keyed by root, so each place appears once and the list comes out sorted, a parent before what is
// mounted below it.
std::vector<Volume> ParseMountTable(std::string_view text) {
    std::map<std::u16string, Volume> byRoot;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // Splitting at white space works because spaces inside names are still escaped here;
        // unescaping has to wait until after it. Lines with fewer than three fields are skipped.
        if (!(fields >> device >> mountPoint >> type)) continue;
        mountPoint = UnescapeMountField(mountPoint);
        Volume volume;
        volume.root = WithTrailingSeparator(FileNameFromUtf8(mountPoint));
        // A later mount over the same place hides the earlier one, whatever it is.
        byRoot.erase(volume.root);
        if (!IsVolumeMount(type, mountPoint)) continue;
        volume.device = UnescapeMountField(device);
        volume.type = type;
        if (volume.root.size() == 1) {
            volume.displayName = volume.root;
        } else {
            // For "/mnt/My Disk/" the trimmed path is "/mnt/My Disk" and the name is what follows
            // its last separator, "My Disk".
            const std::u16string trimmed = volume.root.substr(0, volume.root.size() - 1);
            volume.displayName = trimmed.substr(trimmed.rfind(kPathSeparator) + 1);
        }
        byRoot[volume.root] = std::move(volume);
    }
    // The root file system is always a volume, so that every absolute path lies on one.
    if (!byRoot.count(u"/")) byRoot[u"/"] = Volume{u"/", u"/", "", ""};
    std::vector<Volume> volumes;
    volumes.reserve(byRoot.size());
    for (auto& entry : byRoot) volumes.push_back(std::move(entry.second));
    return volumes;
}

// A mount table that cannot be opened reads as empty text, which still yields the root volume.
std::vector<Volume> ListVolumes() {
    std::ifstream in(GetVolumeSources().mountsFile, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return ParseMountTable(text.str());
}

// Empty for an empty or relative path. The match is on text alone: links and ".." are not
// resolved, so callers wanting the real location must resolve them first.
std::u16string GetVolumeRoot(std::u16string_view path) {
    if (path.empty() || path.front() != kPathSeparator) return {};
    // The added separator lets a mount point match its own root: "/mnt/usb" becomes "/mnt/usb/",
    // while "/mnt/usb2/" does not match that root.
    const std::u16string inside = WithTrailingSeparator(std::u16string(path));
    std::u16string best = u"/";
    for (const Volume& volume : ListVolumes()) {
        if (volume.root.size() > best.size() && inside.compare(0, volume.root.size(), volume.root) == 0)
            best = volume.root;
    }
    return best;
}

std::u16string GetVolumeRelativePath(std::u16string_view path) {
    const std::u16string root = GetVolumeRoot(path);
    // A mount point given without its separator is one shorter than its root, and substr would
    // throw on it; it has no relative part, so the answer is empty.
    if (root.empty() || path.size() <= root.size()) return {};
    return std::u16string(path.substr(root.size()));
}

// Reverses GetVolumeRelativePath: "/mnt/usb/" and "a/b.mp3" give "/mnt/usb/a/b.mp3". The relative
// part is appended as it is, so it should not begin with a separator.
std::u16string PathFromVolumeRoot(std::u16string_view root, std::u16string_view relativePath) {
    if (root.empty()) return {};
    return WithTrailingSeparator(std::u16string(root)).append(relativePath);
}

std::u16string GetHomeFolder() {
    return FileNameFromUtf8(WithoutTrailingSlashes(GetVolumeSources().home));
}

// Empty when no line gives a usable value. A malformed line is passed over and does not cancel a
// valid one before it.
std::string ParseUserDir(std::string_view text, std::string_view key, std::string_view home) {
    std::istringstream lines{std::string(text)};
    std::string line, found;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest = std::string_view(line).substr(start);
        // The "=" must follow the key at once, so a longer name that begins with the key does not
        // match. The second substr cannot throw, since the first test has shown the text to be at
        // least as long as the key.
        if (rest.substr(0, key.size()) != key || rest.substr(key.size(), 1) != "=") continue;
        rest.remove_prefix(key.size() + 1);
        if (rest.empty() || rest.front() != '"') continue;
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed) continue;
        // The file allows two forms only: "$HOME/..." and an absolute path.
        constexpr std::string_view kHome = "$HOME";
        // With home "/home/user", "$HOME/Music" gives "/home/user/Music"; "$HOMEWORK/Music" fails
        // the slash test and is ignored.
        if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            // Without a home, "$HOME/Music" would turn into "/Music" at the root, so the line is
            // skipped.
            if (home.empty()) continue;
            found = std::string(home) + value.substr(kHome.size());
        } else if (!value.empty() && value.front() == '/') {
            found = value;
        }
        // The last valid line wins, as it does for the shell that sources the file.
    }
    return found;
}

namespace {

// The path of one of the user's folders, whether or not it exists: the variable's value, else the
// key's line in user-dirs.dirs, else the folder of that name in the home folder; empty when there is
// no home.
std::u16string ChooseUserFolder(const std::string& variable, std::string_view key, const char* homeFolderName) {
    const VolumeSources sources = GetVolumeSources();
    std::string chosen;
    // An absolute variable settles the matter without opening the file; a relative one is treated
    // as unset.
    if (!variable.empty() && variable.front() == '/') {
        chosen = variable;
    } else {
        std::string config = sources.configHome;
        if (config.empty() || config.front() != '/')
            config = sources.home.empty() ? std::string() : sources.home + "/.config";
        if (!config.empty()) {
            std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
            std::ostringstream text;
            if (in) text << in.rdbuf();
            chosen = ParseUserDir(text.str(), key, WithoutTrailingSlashes(sources.home));
        }
        // Reached when the file is missing, has no usable line for the key, or there was no config
        // folder to look in.
        if (chosen.empty() && !sources.home.empty())
            chosen = WithoutTrailingSlashes(sources.home) + "/" + homeFolderName;
    }
    if (chosen.empty()) return std::u16string();
    return FileNameFromUtf8(WithoutTrailingSlashes(chosen));
}

// Shared by GetMusicFolder and MakeMusicFolder, so that the folder made is the one looked up
// afterwards.
std::u16string ChooseMusicFolder() { return ChooseUserFolder(GetVolumeSources().musicDir, "XDG_MUSIC_DIR", "Music"); }

// Writes `folder` only on success; on failure the caller's value stays.
bool ExistingFolder(const std::u16string& path, std::u16string& folder) {
    if (path.empty() || !IsFolder(path)) return false;
    folder = path;
    return true;
}

}  // namespace

// False when the chosen folder does not exist, even if a lower-ranked candidate does: the choice
// is made before the disk is checked.
bool GetMusicFolder(std::u16string& folder) { return ExistingFolder(ChooseMusicFolder(), folder); }

bool GetDocumentsFolder(std::u16string& folder) {
    return ExistingFolder(ChooseUserFolder(GetVolumeSources().documentsDir, "XDG_DOCUMENTS_DIR", "Documents"), folder);
}

bool MakeMusicFolder(std::u16string& folder) {
    const std::u16string path = ChooseMusicFolder();
    if (path.empty()) return false;
    std::error_code ec;
    // Creates missing parents too. The result is judged by IsFolder below, because
    // create_directories also returns false when the folder was already there; passing `ec` keeps
    // file system errors from throwing.
    std::filesystem::create_directories(std::filesystem::path(FileNameToUtf8(path)), ec);
    if (!IsFolder(path)) return false;
    folder = path;
    return true;
}

}  // namespace platform
