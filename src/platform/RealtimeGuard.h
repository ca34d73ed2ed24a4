// Real-time guard: a thread that renders audio marks itself real-time; in debug builds any call
// that can block or allocate on such a thread aborts the process with the reason, so a test that
// drives the audio path fails at once instead of glitching one day on a user's machine.
// Release builds compile the checks away.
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

// Aborts when called on a real-time thread in a debug build. `what` names the forbidden call.
void RealtimeGuardViolation(const char* what);

inline void RealtimeGuardCheck(const char* what) {
#ifndef NDEBUG
    if (IsRealtimeThread()) RealtimeGuardViolation(what);
#else
    (void)what;
#endif
}

}  // namespace platform
