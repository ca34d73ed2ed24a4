#include "platform/JackClientOpen.h"

#include <jack/jack.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <dlfcn.h>
#include <glob.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Where the package manager lists the files of jackd2's client library package (one list per
// architecture it is installed for).
constexpr const char* kJackd2PackageLists[] = {"/var/lib/dpkg/info/libjack-jackd2-0.list",
                                               "/var/lib/dpkg/info/libjack-jackd2-0:*.list"};

using OpenFunction = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);

// The definition of jack_client_open after ours: the client library's.
OpenFunction LibraryOpen() {
    static const auto open = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "jack_client_open"));
    return open;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether opens may be refused at all: the library they go on to is jackd2's. Asked once.
bool LibraryIsJackd2() {
    static const bool jackd2 = IsJackd2ClientLibrary(JackClientLibraryPath());
    return jackd2;
}

bool MayStartServer(jack_options_t options) {
    return !(options & JackNoStartServer) && !std::getenv("JACK_NO_START_SERVER");
}

bool SocketExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::string Jackd2ServerSocket(const char* serverName) {
    if (::getuid() != ::geteuid()) return {};
    std::string name;
    if (serverName) {
        name = serverName;
    } else {
        const char* fromEnvironment = std::getenv("JACK_DEFAULT_SERVER");
        name = fromEnvironment ? fromEnvironment : "default";
    }
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    std::string path = "/dev/shm/jack_" + name + "_";
    if (!std::getenv("JACK_PROMISCUOUS_SERVER")) path += std::to_string(::getuid()) + "_";
    path += "0";
    // The library writes the address into the socket's path field, cut to fit with its end mark.
    const size_t room = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() > room) path.resize(room);
    return path;
}

bool IsJackd2ClientLibrary(const std::string& path) {
    struct stat library {};
    if (path.empty() || ::stat(path.c_str(), &library) != 0 || !S_ISREG(library.st_mode)) return false;
    for (const char* pattern : kJackd2PackageLists) {
        glob_t lists{};
        if (::glob(pattern, 0, nullptr, &lists) == 0) {
            for (size_t i = 0; i < lists.gl_pathc; ++i) {
                std::ifstream list(lists.gl_pathv[i]);
                for (std::string line; std::getline(list, line);) {
                    struct stat installed {};
                    if (::stat(line.c_str(), &installed) == 0 && S_ISREG(installed.st_mode) && SameFile(installed, library)) {
                        ::globfree(&lists);
                        return true;
                    }
                }
            }
        }
        ::globfree(&lists);
    }
    return false;
}

std::string JackClientLibraryPath() {
    Dl_info info{};
    const OpenFunction open = LibraryOpen();
    if (!open || ::dladdr(reinterpret_cast<void*>(open), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace platform

// The process's jack_client_open: see the header. The optional arguments are texts, one for each
// option that takes one, in the order of the options below; they go on to the library as given.
extern "C" jack_client_t* jack_client_open(const char* clientName, jack_options_t options, jack_status_t* status, ...) {
    const char* optional[4] = {};
    int count = 0;
    const char* serverName = nullptr;
    va_list arguments;
    va_start(arguments, status);
    for (const jack_options_t option : {JackServerName, JackLoadName, JackLoadInit, JackSessionID}) {
        if (!(options & option)) continue;
        optional[count] = va_arg(arguments, const char*);
        if (option == JackServerName) serverName = optional[count];
        ++count;
    }
    va_end(arguments);

    if (!platform::MayStartServer(options) && platform::LibraryIsJackd2()) {
        const std::string socket = platform::Jackd2ServerSocket(serverName);
        if (!socket.empty() && !platform::SocketExists(socket)) {
            if (status) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
            return nullptr;
        }
    }
    const platform::OpenFunction library = platform::LibraryOpen();
    if (!library) {
        if (status) *status = static_cast<jack_status_t>(JackFailure);
        return nullptr;
    }
    switch (count) {
        case 0: return library(clientName, options, status);
        case 1: return library(clientName, options, status, optional[0]);
        case 2: return library(clientName, options, status, optional[0], optional[1]);
        case 3: return library(clientName, options, status, optional[0], optional[1], optional[2]);
        default: return library(clientName, options, status, optional[0], optional[1], optional[2], optional[3]);
    }
}
