// Work shared out over threads for a moment: the parts of one task, each run on whichever thread
// takes it first.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs `work(n)` for each n below `count`, on the calling thread and on up to `helpers` threads of
// their own named `name`, each n on whichever thread takes it first; returns once every n is done.
// The caller never waits for a helper to start (a busy system may run one late, when nothing is
// left to take), only for the parts under way on one; a helper that finds nothing left ends without
// touching `work`. `work` must not throw.
void ShareWork(size_t count, size_t helpers, const char* name, const std::function<void(size_t)>& work);

}  // namespace platform
