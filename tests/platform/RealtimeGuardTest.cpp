/*
 * Checks that a thread marked as real-time aborts the program when it allocates, blocks or does
 * file I/O, and that calls which cannot block still work there. A table pairs each forbidden call
 * with the reason the abort must name, and one death test runs the table with a child process per
 * entry. A second test makes the allowed calls under the same mark and checks their results
 * afterwards. The tests are built only without NDEBUG.
 */
#include "core/Lock.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

#ifndef NDEBUG
// Hides a pointer from the optimiser, which may otherwise drop an allocation and its release as a
// pair.
template <class T>
T* Opaque(T* p) {
    // The empty assembly claims to read and change p, so the compiler can assume nothing about the
    // pointer and has to keep the allocation or release behind it.
    asm volatile("" : "+r"(p));
    return p;
}

struct ForbiddenCall {
    const char* name;
    void (*call)();  // prepares what it needs, marks the thread, then makes the forbidden call
    // Becomes part of a regular expression, which is why the brackets in the entries below are
    // escaped.
    const char* reason;
};

// Each call as the audio path could reach it: from our code, through the C++ library's own code
// (a file stream), and through the C library.
const ForbiddenCall kForbiddenCalls[] = {
    {"new", [] {
         platform::RealtimeThreadScope realtime;
         Opaque(new int(1));
     }, "memory allocation"},
    {"delete", [] {
         int* p = Opaque(new int(1));
         // The mark comes after the allocation. Set earlier, it would abort with "memory
         // allocation" and the release would never be reached. The other entries prepare their
         // locks, descriptors and files first for the same reason.
         platform::RealtimeThreadScope realtime;
         delete p;
     }, "memory release"},
    {"free", [] {
         void* p = Opaque(std::malloc(16));
         platform::RealtimeThreadScope realtime;
         std::free(p);
     }, "memory release"},
    {"critical section", [] {
         CLock lock;
         platform::RealtimeThreadScope realtime;
         lock.Lock();
     }, "blocking lock"},
    {"std::mutex", [] {
         std::mutex mutex;
         platform::RealtimeThreadScope realtime;
         mutex.lock();
     }, "blocking lock"},
    {"pthread_mutex_lock", [] {
         pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
         platform::RealtimeThreadScope realtime;
         pthread_mutex_lock(&mutex);
     }, "blocking lock"},
    {"event wait", [] {
         platform::Event event(false);
         platform::RealtimeThreadScope realtime;
         // A wait with a timeout above zero may block and is forbidden, while Wait(0) merely polls
         // and is allowed in the last test.
         event.Wait(10);
     }, "event wait"},
    {"sleep", [] {
         platform::RealtimeThreadScope realtime;
         platform::SleepMs(1);
     }, "sleep"},
    {"open", [] {
         platform::RealtimeThreadScope realtime;
         ::open("/dev/null", O_RDONLY);
     }, "file I/O \\(open\\)"},
    {"fopen", [] {
         platform::RealtimeThreadScope realtime;
         std::fopen("/dev/null", "rb");
     }, "file I/O \\(open\\)"},
    {"file stream", [] {
         // Built before the mark, so that just the open inside the library's stream code is under
         // test.
         std::ifstream stream;
         platform::RealtimeThreadScope realtime;
         stream.open("/dev/null");
     }, "file I/O \\(open\\)"},
    {"read", [] {
         // Reading /dev/zero yields a byte, where /dev/null would give the end of the file.
         const int fd = ::open("/dev/zero", O_RDONLY);
         char byte;
         platform::RealtimeThreadScope realtime;
         (void)!::read(fd, &byte, 1);
     }, "file I/O \\(read\\)"},
    {"fread", [] {
         std::FILE* file = std::fopen("/dev/zero", "rb");
         char byte;
         platform::RealtimeThreadScope realtime;
         (void)!std::fread(&byte, 1, 1, file);
     }, "file I/O \\(read\\)"},
    {"write", [] {
         const int fd = ::open("/dev/null", O_WRONLY);
         platform::RealtimeThreadScope realtime;
         (void)!::write(fd, "x", 1);
     }, "file I/O \\(write\\)"},
    {"fwrite", [] {
         std::FILE* file = std::fopen("/dev/null", "wb");
         platform::RealtimeThreadScope realtime;
         // One byte would normally stay in the stream's buffer, so the call itself must be caught,
         // without waiting for a write to the descriptor.
         std::fwrite("x", 1, 1, file);
     }, "file I/O \\(write\\)"},
    {"fprintf (a log line)", [] {
         platform::RealtimeThreadScope realtime;
         std::fprintf(stderr, "level %d\n", 1);
     }, "file I/O \\(write\\)"},
    {"fflush", [] {
         platform::RealtimeThreadScope realtime;
         std::fflush(stdout);
     }, "file I/O \\(flush\\)"},
    {"close", [] {
         const int fd = ::open("/dev/null", O_RDONLY);
         platform::RealtimeThreadScope realtime;
         ::close(fd);
     }, "file I/O \\(close\\)"},
    {"fclose", [] {
         std::FILE* file = std::fopen("/dev/null", "rb");
         platform::RealtimeThreadScope realtime;
         std::fclose(file);
     }, "file I/O \\(close\\)"},
};

TEST(RealtimeGuardDeathTest, EveryForbiddenCallOnTheAudioThreadAbortsNamingIt) {
    // In this style the child starts the test program afresh up to the death check, instead of
    // going on from a fork that may have copied locks held by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ForbiddenCall& forbidden : kForbiddenCalls) {
        SCOPED_TRACE(forbidden.name);
        // Passes when the child dies and its error output matches, so an abort for another reason
        // than the listed one fails as well.
        EXPECT_DEATH(forbidden.call(), std::string("real-time guard: ") + forbidden.reason + " on the audio thread");
    }
}

TEST(RealtimeGuard, TryLocksPollingAndReleasingNothingAreAllowedOnTheAudioThread) {
    CLock lock;
    std::mutex mutex;
    pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
    platform::Event event(false);
    // Hidden from the optimiser, which could otherwise drop a delete or free of a pointer it knows
    // to be null.
    int* none = Opaque<int>(nullptr);
    void* nothing = Opaque<void>(nullptr);
    bool locked[3] = {};
    // Each flag starts at the opposite of what is expected, so a step that did not run would show.
    // The checks wait until the mark is gone, because a failing one may allocate and print.
    bool set = false, taken = false, polled = true;
    {
        platform::RealtimeThreadScope realtime;
        if ((locked[0] = lock.TryLock())) lock.Unlock();
        if ((locked[1] = mutex.try_lock())) mutex.unlock();
        if ((locked[2] = pthread_mutex_trylock(&plain) == 0)) pthread_mutex_unlock(&plain);
        polled = event.Wait(0);
        event.Set();  // signalling a worker never blocks
        set = event.IsSet();
        // The order matters: the poll before Set finds nothing, IsSet looks without using up the
        // signal, and this poll then succeeds at once.
        taken = event.Wait(0);
        delete none;
        std::free(nothing);
    }
    EXPECT_TRUE(locked[0] && locked[1] && locked[2]);
    EXPECT_FALSE(polled);
    EXPECT_TRUE(set);
    EXPECT_TRUE(taken);
}
#endif

}  // namespace
