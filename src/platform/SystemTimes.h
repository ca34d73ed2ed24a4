// The whole machine's processor times, from the first line of /proc/stat: idle, kernel and user
// time as monotonic counts of the kernel's clock ticks, for a load meter that only needs their
// differences. Tests put an in-memory source in place of the file. GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct SystemTimes {
    // Idle time, waits for I/O included.
    uint64_t idle = 0;
    // Time in the kernel, the idle time included.
    uint64_t kernel = 0;
    // Time in user programs, niced ones included.
    uint64_t user = 0;
};

// Reads the "cpu" line at the start of the text. False (and times untouched) when the text does
// not start with one or its first four counts are missing or not numbers.
bool ParseSystemTimes(std::string_view text, SystemTimes& times);

// The times now: from the in-memory source while a test has set one, else from the file. False
// when the file is missing or unreadable or its first line is not a cpu line. The file last read stays
// open and is read again from its start, which suits the kernel's file, made anew at each read (a
// file put in place of it under the same name is not seen).
bool ReadSystemTimes(SystemTimes& times, const std::string& path = "/proc/stat");

// What tests read instead of /proc/stat: the times they set, or a failed read while not available.
struct MemorySystemTimes {
    SystemTimes times;
    bool available = true;
    // How many times the times were asked for, failed reads included.
    uint64_t reads = 0;
};

// Null puts the file back.
void SetSystemTimesForTesting(MemorySystemTimes* source);

}  // namespace platform
