// Volumes in place of drive letters, and the user's folders. A volume is a mounted file system that
// can hold music: its root is its mount point written with a trailing "/" (the root file system is
// "/"), and a library keeps its paths relative to the root of the volume that holds them. The mount
// table, the home folder and the XDG folder settings come from a process-wide set of sources that
// defaults to the real system (/proc/self/mounts and the environment); tests put in their own.
//
// Any thread. The sources are set at start-up or by a test before other threads use them; every
// query reads the mount table afresh, so mounts and unmounts show at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct VolumeSources {
    std::string mountsFile = "/proc/self/mounts";
    std::string home;        // the home folder
    std::string musicDir;    // the XDG_MUSIC_DIR variable; empty when unset
    std::string documentsDir;  // the XDG_DOCUMENTS_DIR variable; empty when unset
    std::string configHome;  // XDG_CONFIG_HOME; empty means home + "/.config"
    std::string dataHome;    // XDG_DATA_HOME; empty means home + "/.local/share"

    // The real system's: the variables, and HOME else the password database for the home folder.
    static VolumeSources FromEnvironment();
};

// Replaces the sources for the whole process; ResetVolumeSources goes back to the environment's.
void SetVolumeSources(VolumeSources sources);
void ResetVolumeSources();
VolumeSources GetVolumeSources();

struct Volume {
    std::u16string root;         // mount point with a trailing "/"
    std::u16string displayName;  // the mount point's last name, or the root itself for "/"
    std::string device;          // as the mount table names it
    std::string type;            // file system type
};

// True for a mount that is a volume: a file system that stores files (not a kernel or memory file
// system, nor a read-only package image) at a place where user data lives (not below /proc, /sys,
// /dev, /run except /run/media, /boot, /efi, /etc, /snap, nor a container engine's storage).
bool IsVolumeMount(std::string_view type, std::string_view mountPoint);

// The volumes of a mount table's text (the /proc/self/mounts format, with its octal escapes), sorted
// by root; a mount point that is mounted over counts once, with its last mount.
std::vector<Volume> ParseMountTable(std::string_view text);

// The volumes of the current mount table.
std::vector<Volume> ListVolumes();

// The root of the volume that holds an absolute path: the longest volume root that the path lies in,
// else "/". Decided by the text of the path (links are not followed). Empty for a relative path.
std::u16string GetVolumeRoot(std::u16string_view path);

// The path below its volume's root ("/media/stick/Music/a.mp3" gives "Music/a.mp3"), and back.
// Empty for a relative path.
std::u16string GetVolumeRelativePath(std::u16string_view path);
std::u16string PathFromVolumeRoot(std::u16string_view root, std::u16string_view relativePath);

// The home folder and the user's Music folder: XDG_MUSIC_DIR, else the XDG_MUSIC_DIR line of
// user-dirs.dirs in the configuration folder, else home + "/Music". The Music folder is given only
// when it exists as a folder (it is never created); false otherwise.
std::u16string GetHomeFolder();
bool GetMusicFolder(std::u16string& folder);
// The same, creating the folder when it is missing (a fresh account has none yet). False without a
// home folder or when it cannot be made.
bool MakeMusicFolder(std::u16string& folder);

// The user's documents folder, found the same way (XDG_DOCUMENTS_DIR, else home + "/Documents"),
// given only when it exists as a folder.
bool GetDocumentsFolder(std::u16string& folder);

// The value of a key (such as "XDG_MUSIC_DIR") in a user-dirs.dirs text with "$HOME" replaced; empty
// when it has none.
std::string ParseUserDir(std::string_view text, std::string_view key, std::string_view home);

}  // namespace platform
