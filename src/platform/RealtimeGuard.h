// Real-time guard: a thread that renders audio marks itself real-time; in debug builds any call
// that can block or allocate on such a thread aborts the process with the reason, so a test that
// drives the audio path fails at once instead of glitching one day on a user's machine.
//
// What it catches on a marked thread: allocation and release (`new`, `delete`, `free`), a blocking
// lock (our critical section, `std::mutex`, `pthread_mutex_lock`; trying a lock stays allowed), an
// event wait, a sleep, and file I/O through the C library (opening, reading, writing, flushing and
// closing files and descriptors, stdio output included). The C library's calls are interposed in
// the program itself and handed on to the next definition, so the sanitizers' own interceptors keep
// working beneath the guard. Release builds compile all of it away.
#pragma once

namespace platform {

// Marks the calling thread real-time for the scope's life (nesting allowed).
class RealtimeThreadScope {
public:
    RealtimeThreadScope();
    ~RealtimeThreadScope();
    RealtimeThreadScope(const RealtimeThreadScope&) = delete;
    RealtimeThreadScope& operator=(const RealtimeThreadScope&) = delete;
};

bool IsRealtimeThread();

// Aborts with `what` (the forbidden call) named on standard error.
[[noreturn]] void RealtimeGuardViolation(const char* what);

// Aborts when called on a real-time thread in a debug build.
inline void RealtimeGuardCheck(const char* what) {
#ifndef NDEBUG
    if (IsRealtimeThread()) RealtimeGuardViolation(what);
#else
    (void)what;
#endif
}

}  // namespace platform
