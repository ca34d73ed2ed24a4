// The calling thread's own CPU time, which a busy machine's other work does not stretch as it
// stretches the wall clock: benchmarks report it beside their wall times.
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace bench {

inline double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The page faults the calling thread took without reading a file (first touches of fresh memory),
// each of which costs several microseconds of the thread's time on a loaded machine.
inline long ThreadMinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

}  // namespace bench
