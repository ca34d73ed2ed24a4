// The calling thread's own CPU time, which a busy machine's other work does not stretch as it
// stretches the wall clock: benchmarks report it beside their wall times.
#pragma once

#include <time.h>

namespace bench {

inline double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace bench
