#include "platform/SystemTimes.h"

#include <array>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

MemorySystemTimes* gMemorySource = nullptr;

// The file last read stays open: the meter reads it several times a second, and reading the kernel's
// file again from its start makes its text anew, so only the open and close are saved.
struct OpenFile {
    std::string path;
    int fd = -1;

    ~OpenFile() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        path.clear();
    }
    bool Open(const std::string& name) {
        if (fd >= 0 && path == name) return true;
        Close();
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        path = name;
        return true;
    }
};
OpenFile gFile;

// The counts of the line, in the kernel's order: user, nice, system, idle, iowait, irq, softirq,
// steal (guest time is already counted in user and nice).
constexpr size_t kUsedCounts = 8;
constexpr size_t kRequiredCounts = 4;

}  // namespace

bool ParseSystemTimes(std::string_view text, SystemTimes& times) {
    const std::string_view line = text.substr(0, text.find('\n'));
    constexpr std::string_view kPrefix = "cpu";
    if (line.substr(0, kPrefix.size()) != kPrefix) return false;
    size_t at = kPrefix.size();
    // "cpu0" and the like are single processors, not the machine's total.
    if (at >= line.size() || (line[at] != ' ' && line[at] != '\t')) return false;

    std::array<uint64_t, kUsedCounts> counts{};
    size_t found = 0;
    while (found < kUsedCounts) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        const char* first = line.data() + at;
        const char* last = line.data() + line.size();
        const auto [end, error] = std::from_chars(first, last, counts[found]);
        if (error != std::errc() || (end != last && *end != ' ' && *end != '\t')) return false;
        at += static_cast<size_t>(end - first);
        ++found;
    }
    if (found < kRequiredCounts) return false;

    const auto [user, nice, system, idle, iowait, irq, softirq, steal] = counts;
    // Unsigned sums wrap rather than overflow; a meter taking differences of wrapped sums still
    // sees the right steps.
    times.idle = idle + iowait;
    times.user = user + nice;
    times.kernel = system + irq + softirq + steal + times.idle;
    return true;
}

bool ReadSystemTimes(SystemTimes& times, const std::string& path) {
    if (gMemorySource) {
        ++gMemorySource->reads;
        if (!gMemorySource->available) return false;
        times = gMemorySource->times;
        return true;
    }
    if (!gFile.Open(path)) return false;
    // The first line is short; the rest of the file (one line per processor, and more) is not read.
    std::array<char, 512> buffer{};
    ssize_t size = ::pread(gFile.fd, buffer.data(), buffer.size(), 0);
    if (size < 0) {
        // A descriptor that no longer reads is opened again once.
        gFile.Close();
        if (!gFile.Open(path)) return false;
        size = ::pread(gFile.fd, buffer.data(), buffer.size(), 0);
        if (size < 0) return false;
    }
    return ParseSystemTimes(std::string_view(buffer.data(), static_cast<size_t>(size)), times);
}

void SetSystemTimesForTesting(MemorySystemTimes* source) { gMemorySource = source; }

}  // namespace platform
