/*
 * Starts desktop programs from argument vectors, and trashes, moves, deletes and unlocks files by
 * path. A request to open or reveal something checks its path or address first, then gives a list
 * of alternatives to Run, which passes it to the installed command runner or to RunFirstThatWorks.
 * There a detached thread waits for the started program and goes on to the next alternative when
 * it fails. The file operations turn UTF-16 paths into UTF-8 and work on those, answering with a
 * bool. The command runner is the only state kept between calls, and a mutex guards it.
 */
#include "platform/Shell.h"

#include "platform/FileNames.h"
#include "platform/Volumes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

namespace fs = std::filesystem;

// Held only while gRunner is copied or replaced, never while a runner is at work.
std::mutex gRunnerMutex;
CommandRunner gRunner;

// Starts one program with the given arguments: its own session, no blocked signals, standard input
// and output on /dev/null (error output stays for the user's diagnostics), no other descriptor of
// ours. -1 when it could not be started.
pid_t Spawn(const ArgumentVector& arguments) {
    // An empty vector counts as a program that cannot be started, so the caller moves on; argv[0]
    // below needs at least one entry.
    if (arguments.empty()) return -1;
    // The pointers borrow the strings of `arguments`, which outlive the spawn call. The cast only
    // meets its signature; the strings are not changed.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child carries out the file actions in the order they are added: descriptors 0 and 1 are
    // opened, then everything from 3 up is closed, which leaves 2 as inherited.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A child inherits the signal mask of the thread that starts it, so a signal blocked here
    // would stay blocked in the started program.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The mask set above counts only with its flag given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // Looks argv[0] up in PATH. The error comes back as the result, not in errno, and `pid` has no
    // defined value after a failure.
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for the process and reaps it. A program ended by a signal counts as failed, as does a wait
// that fails for any reason but an interruption, which is tried again.
bool ExitedWell(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// `index` ends on the alternative that started. When the first of three cannot be started and the
// second can, it is 1, and the waiter would go on with 2.
bool RunFirstThatWorks(std::vector<ArgumentVector> alternatives) {
    size_t index = 0;
    pid_t pid = -1;
    for (; index < alternatives.size(); ++index)
        if ((pid = Spawn(alternatives[index])) >= 0) break;
    if (pid < 0) return false;
    try {
        // The thread owns the list and copies of the numbers, because this call has usually
        // returned long before the program ends.
        std::thread([pid, index, alternatives = std::move(alternatives)] {
            pid_t running = pid;
            size_t next = index + 1;
            while (!ExitedWell(running)) {
                // Back to -1 so that the loop below runs; it passes over alternatives that cannot
                // be started and leaves -1 when the list is used up, which ends the thread.
                running = -1;
                while (next < alternatives.size() && running < 0) running = Spawn(alternatives[next++]);
                if (running < 0) return;
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a waiter the program still started; only its exit status goes unread.
    }
    return true;
}

namespace {

// The runner is copied under the lock and called after it, so a slow runner holds up nobody and
// one that calls SetCommandRunner does not deadlock.
bool Run(std::vector<ArgumentVector> alternatives) {
    CommandRunner runner;
    {
        std::lock_guard<std::mutex> hold(gRunnerMutex);
        runner = gRunner;
    }
    return runner ? runner(std::move(alternatives)) : RunFirstThatWorks(std::move(alternatives));
}

// Percent-escapes bytes, keeping the unreserved characters of URIs and "/".
std::string EscapePathBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 0x7F index the table within 0 to 15: "é" is C3 A9 in UTF-8 and
    // becomes "%C3%A9".
    for (unsigned char c : bytes) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Leaves a lone "/" in place: "/a//" becomes "/a", and "//" becomes "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Trailing slashes must be gone already, or
// "/a/b/" would give "/a/b".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder already there counts as made, also through a symbolic link, and keeps its own
// permissions.
bool MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return true;
    struct stat info {};
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A trash folder with its "files" and "info" folders, made when missing.
bool PrepareTrash(const std::string& trash) {
    return MakeFolder(trash, 0700) && MakeFolder(trash + "/files", 0700) && MakeFolder(trash + "/info", 0700);
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Moves `source` into the trash under its own name, or its name with ".2", ".3" ... when an entry of
// that name is there. The information file is made first, exclusively, so that two programs trashing
// at once never take the same name.
bool MoveIntoTrash(const std::string& source, const std::string& trash, const std::string& recordedPath) {
    // Never empty: MoveToTrash strips trailing slashes and refuses "/".
    const std::string name = source.substr(source.rfind('/') + 1);
    // Escaping also covers line breaks, so a file name cannot add lines of its own to the record.
    const std::string info = "[Trash Info]\nPath=" + EscapePathBytes(recordedPath) + "\nDeletionDate=" +
                             DeletionDate() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string entry = attempt == 1 ? name : name + "." + std::to_string(attempt);
        const std::string infoPath = trash + "/info/" + entry + ".trashinfo";
        const std::string target = trash + "/files/" + entry;
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name is worth another attempt; other errors, such as a missing
            // permission, would meet the next name too.
            if (errno == EEXIST) continue;
            return false;
        }
        // A short write or a failing close would leave a broken record, so either one gives up
        // before the item is moved.
        const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoPath.c_str());
            return false;
        }
        // rename would silently replace a file of that name, so the place is checked first; lstat
        // also sees a dangling link.
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {  // a stray entry without its information file
            ::unlink(infoPath.c_str());
            continue;
        }
        if (::rename(source.c_str(), target.c_str()) == 0) return true;
        const int error = errno;  // the caller tells the user why
        ::unlink(infoPath.c_str());
        errno = error;
        return false;
    }
    return false;
}

}  // namespace

void SetCommandRunner(CommandRunner runner) {
    std::lock_guard<std::mutex> hold(gRunnerMutex);
    gRunner = std::move(runner);
}

bool IsWebAddress(std::string_view address) {
    size_t schemeLength = 0;
    auto startsWith = [&](std::string_view scheme) {
        if (address.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            const char c = address[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != scheme[i]) return false;
        }
        schemeLength = scheme.size();
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) return false;
    if (address.size() == schemeLength || address[schemeLength] == '/') return false;  // no host
    // Unsigned, or UTF-8 bytes above 0x7F would be negative and refused as control characters.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string FileUri(std::u16string_view absolutePath) {
    return "file://" + EscapePathBytes(FileNameToUtf8(absolutePath));
}

// The escaped URI holds no quote and no comma ("'" is %27, "," is %2C), so a path can neither
// close the quoted text given to gdbus nor split the array given to dbus-send.
std::vector<ArgumentVector> RevealCommands(std::u16string_view absolutePath) {
    const std::string uri = FileUri(absolutePath);
    return {
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""},
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"},
        {"xdg-open", ParentFolder(WithoutTrailingSlashes(FileNameToUtf8(absolutePath)))},
    };
}

// True means that xdg-open was started, not that the page was shown.
bool OpenWebAddress(std::string_view address) {
    if (!IsWebAddress(address)) return false;
    return Run({{"xdg-open", std::string(address)}});
}

bool OpenPath(std::u16string_view path) {
    const std::u16string absolute = AbsolutePath(path);
    struct stat info {};
    if (absolute.empty() || !StatPath(absolute, info)) return false;
    // An absolute path starts with "/": xdg-open cannot take it for an option or an address.
    return Run({{"xdg-open", FileNameToUtf8(absolute)}});
}

bool RevealPath(std::u16string_view path) {
    const std::u16string absolute = AbsolutePath(path);
    struct stat info {};
    if (absolute.empty() || !StatPath(absolute, info, false)) return false;
    return Run(RevealCommands(absolute));
}

bool MoveToTrash(std::u16string_view path) {
    const std::u16string absolute = AbsolutePath(path);
    if (absolute.empty()) return false;
    // With a trailing slash lstat would follow a symbolic link to its folder; the link itself is
    // what gets trashed.
    const std::string source = WithoutTrailingSlashes(FileNameToUtf8(absolute));
    struct stat item {};
    if (source == "/" || ::lstat(source.c_str(), &item) != 0) return false;

    const VolumeSources sources = GetVolumeSources();
    std::string dataHome = sources.dataHome;
    // A relative data folder is ignored in favour of the default below the home folder. With no
    // home either, the home trash is skipped.
    if (dataHome.empty() || dataHome.front() != '/')
        dataHome = sources.home.empty() ? std::string() : WithoutTrailingSlashes(sources.home) + "/.local/share";
    if (!dataHome.empty()) {
        std::error_code ignored;
        fs::create_directories(fs::path(dataHome), ignored);
        const std::string trash = WithoutTrailingSlashes(dataHome) + "/Trash";
        // rename cannot cross file systems, so the device of "files", where the item will land, is
        // compared with the item's own.
        struct stat files {};
        if (PrepareTrash(trash) && ::stat((trash + "/files").c_str(), &files) == 0 && files.st_dev == item.st_dev)
            return MoveIntoTrash(source, trash, source);
    }
    // From here a refusal means that no trash of the file's own volume can take it.
    errno = EXDEV;

    // Another file system: the trash at the top of its volume, which must be our own real folder.
    const std::string top = FileNameToUtf8(GetVolumeRoot(absolute));
    if (top.empty()) return false;
    const std::string trash = top + ".Trash-" + std::to_string(::getuid());
    // lstat, so that a symbolic link in place of the trash folder is refused, as is a folder that
    // another user made under this name.
    struct stat own {};
    if (!PrepareTrash(trash) || ::lstat(trash.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) ||
        own.st_uid != ::getuid()) {
        // Set again because the calls above may have left another value.
        errno = EXDEV;
        return false;
    }
    struct stat files {};
    if (::stat((trash + "/files").c_str(), &files) != 0 || files.st_dev != item.st_dev) {
        errno = EXDEV;
        return false;
    }
    return MoveIntoTrash(source, trash, source.substr(top.size()));
}

// remove_all also answers without an error when it finds nothing, hence the count. A symbolic link
// is removed itself, not what it points to.
bool DeletePathTree(std::u16string_view path) {
    struct stat info {};
    if (!StatPath(path, info, false)) return false;
    std::error_code error;
    const auto removed = fs::remove_all(fs::path(FileNameToUtf8(path)), error);
    return !error && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

bool MovePath(std::u16string_view from, std::u16string_view to) {
    struct stat info {};
    if (to.empty() || !StatPath(from, info, false)) return false;
    const fs::path source(FileNameToUtf8(from));
    const fs::path target(WithoutTrailingSlashes(FileNameToUtf8(to)));
    std::error_code error;
    // A failure here needs no check of its own: the rename below then fails too.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    error.clear();
    // Links are copied as links and existing files replaced, as a rename would do. The source is
    // deleted only after a copy without error.
    fs::copy(source, target,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::remove_all(source, error);
    return !error;
}

// Other permission bits stay as they are: 0444 becomes 0644. A missing file is passed over
// silently.
void MakeWritableByOwner(std::u16string_view path) {
    const std::string native = FileNameToUtf8(path);
    struct stat info {};
    if (native.empty() || ::stat(native.c_str(), &info) != 0) return;
    // The permission bits, not access(): a file marked read-only stays so even for a user who could
    // write it anyway.
    if ((info.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) return;
    ::chmod(native.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR);
}

std::u16string OperatingSystemVersionText() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    const std::string text =
        std::string(names.sysname) + " (" + names.release + ", Build: " + names.version + " )";
    return Utf16FromUtf8(text, Utf8Errors::Replace);
}

}  // namespace platform
