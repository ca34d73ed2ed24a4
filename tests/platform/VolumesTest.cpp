/*
 * Checks how a mount table becomes a list of volumes, how a path is split into volume root and
 * remainder, and how the home, music and documents folders are found. The parsers take their text
 * directly, while the lookups read process-wide sources that a scope object points at a temporary
 * folder. A lookup test therefore builds the scope first, calls Use with a table and sources, and
 * only then asks. Paths are UTF-16 on the platform side and bytes on disk, so expectations pass
 * through the file name conversions.
 */
#include "platform/Volumes.h"

#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::VolumeSources;

// A desktop's mount table with the usual crowd of kernel, memory, snap and container mounts.
const char kDesktopMounts[] =
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "udev /dev devtmpfs rw,nosuid,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev 0 0\n"
    "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "/dev/loop3 /snap/core22/1380 squashfs ro,nodev,relatime 0 0\n"
    "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
    "/dev/nvme0n1p3 /home ext4 rw,relatime 0 0\n"
    "tmpfs /run/user/1000 tmpfs rw 0 0\n"
    "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
    "/dev/sdb1 /media/dj/MY\\040STICK vfat rw 0 0\n"
    "/dev/sdc1 /run/media/dj/Crates ntfs3 rw 0 0\n"
    "/dev/sdd1 /mnt/archive fuseblk rw 0 0\n"
    "/dev/sde1 /mnt/scratch ext4 rw 0 0\n"
    "tmpfs /mnt/scratch tmpfs rw 0 0\n"
    "overlay /var/lib/docker/overlay2/abc/merged overlay rw 0 0\n"
    "/dev/sdf1 /etc/hosts ext4 rw 0 0\n"
    "garbage\n";

// Owns a temporary folder and the redirected volume sources for one test. The sources are shared
// by the whole process, so two of these must not be alive at once.
class VolumeSourcesScope {
public:
    VolumeSourcesScope() {
        // mkdtemp replaces the six X in place, so it needs a writable string, and the pattern
        // holds the real folder name once it succeeds. On failure the folder stays empty.
        std::string pattern = (fs::temp_directory_path() / "velmar-volumes-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~VolumeSourcesScope() {
        // Reset comes before the removal, so the sources never name a mounts file that is already
        // gone.
        platform::ResetVolumeSources();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Can be called repeatedly in one test: each call rewrites the mounts file and replaces the
    // sources. Whatever mountsFile the caller set is overwritten.
    void Use(const std::string& mounts, VolumeSources sources = {}) {
        sources.mountsFile = folder + "/mounts";
        // The unnamed stream closes at the end of this statement, so the table is completely on
        // disk before the sources point to it.
        std::ofstream(sources.mountsFile) << mounts;
        platform::SetVolumeSources(sources);
    }
    std::string folder;
};

TEST(VolumeTable, OnlyMountsThatHoldUserFilesAreVolumes) {
    std::vector<std::u16string> roots, names;
    for (const platform::Volume& volume : platform::ParseMountTable(kDesktopMounts)) {
        roots.push_back(volume.root);
        names.push_back(volume.displayName);
    }
    // Sorted by root, not in table order: Crates stands before archive in the table but comes last
    // here. /mnt/scratch is absent because a later tmpfs line covers its ext4 mount, and \040 in
    // the table has become a space.
    const std::vector<std::u16string> expectedRoots = {
        u"/", u"/home/", u"/media/dj/MY STICK/", u"/mnt/archive/", u"/run/media/dj/Crates/",
    };
    EXPECT_EQ(roots, expectedRoots);
    const std::vector<std::u16string> expectedNames = {u"/", u"home", u"MY STICK", u"archive", u"Crates"};
    EXPECT_EQ(names, expectedNames);
}

TEST(VolumeTable, RootFileSystemIsAlwaysAVolume) {
    // A live system or a container whose root is a memory file system still has "/".
    const auto volumes = platform::ParseMountTable("tmpfs / tmpfs rw 0 0\n/dev/sdb1 /media/x ext4 rw 0 0\n");
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].root, u"/");
    EXPECT_EQ(volumes[1].root, u"/media/x/");
    // A container's overlay root is its real file system.
    EXPECT_EQ(platform::ParseMountTable("overlay / overlay rw 0 0\n")[0].type, "overlay");
}

TEST(VolumeTable, MountPointBytesThatAreNotUtf8SurviveTheTable) {
    const auto volumes = platform::ParseMountTable("/dev/sdb1 /media/Caf\xE9 vfat rw 0 0\n");
    // The table has one line but yields two volumes: "/" is added in front even when no line
    // mentions it.
    ASSERT_EQ(volumes.size(), 2u);
    // The byte E9 is not valid UTF-8 here, so it becomes the lone surrogate DC00 + E9 = DCE9,
    // which the conversion back turns into the same byte.
    EXPECT_EQ(volumes[1].root, u"/media/Caf\xDCE9/");
    EXPECT_EQ(platform::FileNameToUtf8(volumes[1].root), "/media/Caf\xE9/");
}

TEST(VolumeTable, PathsFindTheirVolumeRoot) {
    VolumeSourcesScope scope;
    scope.Use(kDesktopMounts);
    // /homework must not match /home/, which is why roots end in a slash; a mount point given
    // without that slash still finds its own root. A relative path has neither root nor remainder.
    struct Case {
        std::u16string path, root, relative;
    } cases[] = {
        {u"/home/dj/Music/a.mp3", u"/home/", u"dj/Music/a.mp3"},
        {u"/homework/a.mp3", u"/", u"homework/a.mp3"},
        {u"/media/dj/MY STICK/Set/b.mp3", u"/media/dj/MY STICK/", u"Set/b.mp3"},
        {u"/media/dj/MY STICK", u"/media/dj/MY STICK/", u""},
        {u"/mnt/scratch/c.wav", u"/", u"mnt/scratch/c.wav"},  // hidden under a memory file system
        {u"/", u"/", u""},
        {u"relative/d.mp3", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::FileNameToUtf8(c.path));
        EXPECT_EQ(platform::GetVolumeRoot(c.path), c.root);
        EXPECT_EQ(platform::GetVolumeRelativePath(c.path), c.relative);
        // An empty remainder is not joined back: the root ends in a slash that a path such as
        // "/media/dj/MY STICK" lacks.
        if (!c.relative.empty()) {
            EXPECT_EQ(platform::PathFromVolumeRoot(c.root, c.relative), c.path);
        }
    }
    EXPECT_EQ(platform::PathFromVolumeRoot(u"/media/x", u"a.mp3"), u"/media/x/a.mp3");
    EXPECT_EQ(platform::PathFromVolumeRoot(u"", u"a.mp3"), u"");
}

TEST(VolumeTable, UserDirsFileGivesTheMusicFolder) {
    // An empty music means that no usable entry was found.
    struct Case {
        const char* what;
        std::string text;
        std::string music;
    } cases[] = {
        {"home-relative", "# written by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         "/home/dj/Musik"},
        {"absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"escaped quote", "XDG_MUSIC_DIR=\"$HOME/My \\\"Best\\\" Music\"\n", "/home/dj/My \"Best\" Music"},
        {"indented, last line wins", "XDG_MUSIC_DIR=\"$HOME/Old\"\n  XDG_MUSIC_DIR=\"$HOME/New\"\n", "/home/dj/New"},
        {"relative value ignored", "XDG_MUSIC_DIR=\"Music\"\n", ""},
        {"commented out", "#XDG_MUSIC_DIR=\"$HOME/Musik\"\n", ""},
        {"unterminated", "XDG_MUSIC_DIR=\"$HOME/Musik\n", ""},
        {"$HOMEWORK is not $HOME", "XDG_MUSIC_DIR=\"$HOMEWORK\"\n", ""},
        {"no entry", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::ParseUserDir(c.text, "XDG_MUSIC_DIR", "/home/dj"), c.music);
    }
}

TEST(VolumeTable, MusicFolderComesFromTheVariableTheFileOrTheHome) {
    VolumeSourcesScope scope;
    // With an empty folder the paths below would start at the file system's root.
    ASSERT_FALSE(scope.folder.empty());
    const std::string home = scope.folder + "/home";
    fs::create_directories(home + "/Music");
    fs::create_directories(home + "/Musik");
    fs::create_directories(home + "/cfg");
    fs::create_directories(scope.folder + "/elsewhere");
    std::ofstream(home + "/cfg/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    std::ofstream(scope.folder + "/elsewhere/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Gone\"\n";

    // Both Music and Musik exist in home, so each result shows which source decided. A folder
    // named by the file but missing gives failure, with no fallback to Music.
    struct Case {
        const char* what;
        std::string musicDir, configHome;
        bool found;
        std::string folder;
    } cases[] = {
        {"variable first", scope.folder + "/elsewhere/", home + "/cfg", true, scope.folder + "/elsewhere"},
        {"relative variable ignored", "Musik", home + "/nothing", true, home + "/Music"},
        {"user-dirs file", "", home + "/cfg", true, home + "/Musik"},
        {"file names a missing folder", "", scope.folder + "/elsewhere", false, ""},
        {"no file: home's Music", "", home + "/nothing", true, home + "/Music"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeSources sources;
        sources.home = home;
        sources.musicDir = c.musicDir;
        sources.configHome = c.configHome;
        scope.Use("", sources);
        // A failed lookup must leave the caller's string untouched, which this marker reveals.
        std::u16string folder = u"unchanged";
        EXPECT_EQ(platform::GetMusicFolder(folder), c.found);
        EXPECT_EQ(folder, c.found ? platform::FileNameFromUtf8(c.folder) : u"unchanged");
    }

    // Without XDG_CONFIG_HOME the file is looked for in home's .config.
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    VolumeSources sources;
    // The trailing slash must not show up in GetHomeFolder's result.
    sources.home = home + "/";
    scope.Use("", sources);
    std::u16string folder;
    EXPECT_TRUE(platform::GetMusicFolder(folder));
    EXPECT_EQ(folder, platform::FileNameFromUtf8(home + "/Musik"));
    EXPECT_EQ(platform::GetHomeFolder(), platform::FileNameFromUtf8(home));

    // The documents folder is found the same way, by its own key and its own home folder name.
    EXPECT_FALSE(platform::GetDocumentsFolder(folder));
    // Both folders exist from here on, so Documents is chosen only because the file has no
    // documents key yet.
    fs::create_directories(home + "/Documents");
    fs::create_directories(home + "/Dokumente");
    EXPECT_TRUE(platform::GetDocumentsFolder(folder));
    EXPECT_EQ(folder, platform::FileNameFromUtf8(home + "/Documents"));
    // Appending keeps the music entry. The next lookup sees the new line without another Use, so
    // the file must be read afresh.
    std::ofstream(home + "/.config/user-dirs.dirs", std::ios::app) << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_TRUE(platform::GetDocumentsFolder(folder));
    EXPECT_EQ(folder, platform::FileNameFromUtf8(home + "/Dokumente"));
    EXPECT_TRUE(platform::GetMusicFolder(folder));
    EXPECT_EQ(folder, platform::FileNameFromUtf8(home + "/Musik"));

    // No home, no variable: no Music folder.
    scope.Use("", VolumeSources{});
    EXPECT_FALSE(platform::GetMusicFolder(folder));
}

}  // namespace
