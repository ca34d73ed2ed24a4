// One process of these tests at a time on the machine, whichever run it belongs to.
//
// The JACK client library names each client's notification socket in /dev/shm after the client and
// the user alone, not after the server the client opens on. Two runs of these tests at once, each
// with a server of its own, open clients of the same names (the program's MIDI ports client and port
// clients, PortAudio's, the stand-in controller): an open in one run unlinks and binds again the
// socket that an open in the other has just bound, or a close in one unlinks it, and the other
// open then fails although its server runs (the server cannot reach its new client). So every
// process of these tests holds a lock on a file beside those sockets for as long as it runs; the
// kernel lets go of it when the process ends, however it ends.
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Beside the client sockets, so that it is shared exactly where they are.
constexpr char kLockPath[] = "/dev/shm/velmar-jack-tests.lock";

class OneJackRunAtATime : public ::testing::Environment {
public:
    void SetUp() override {
        mFd = ::open(kLockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(mFd, 0) << "cannot open " << kLockPath << ": " << std::strerror(errno);
        if (::flock(mFd, LOCK_EX | LOCK_NB) == 0) return;
        std::printf("Another run's JACK test is running: waiting for its end\n");
        // Each process of another run holds the lock for its own test only (or for its few tests);
        // the bound only catches one that never lets go.
        ASSERT_TRUE(testfiles::WaitUntil([&] { return ::flock(mFd, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(10),
                                         std::chrono::milliseconds(20)))
            << "another process held " << kLockPath << " for the whole hang bound";
    }
    void TearDown() override {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

private:
    int mFd = -1;
};

[[maybe_unused]] ::testing::Environment* const gOneJackRunAtATime =
    ::testing::AddGlobalTestEnvironment(new OneJackRunAtATime);

}  // namespace
