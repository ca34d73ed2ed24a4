// The fuzz input as a file: the readers under test open files by name, so each input is written to
// an in-memory file that they open through /proc/self/fd. Fuzzer thread only.
#pragma once

#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzzing {

class MemoryFile {
public:
    explicit MemoryFile(const char* name) : mFd(memfd_create(name, 0)) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the file's content with the bytes; false when the file cannot hold them.
    bool Hold(const uint8_t* data, size_t size) const {
        if (mFd < 0 || ftruncate(mFd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t written = pwrite(mFd, data + done, size - done, static_cast<off_t>(done));
            if (written <= 0) return false;
            done += static_cast<size_t>(written);
        }
        return true;
    }
    // The name a reader opens it by.
    std::u16string Path() const { return platform::FileNameFromUtf8("/proc/self/fd/" + std::to_string(mFd)); }

private:
    int mFd;
};

}  // namespace fuzzing
