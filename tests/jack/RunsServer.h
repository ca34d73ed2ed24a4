// Whether the run's JACK server answers a test's probe.
//
// scripts/test starts a server for these tests and, once it has answered, names it in
// VELMAR_TEST_JACK_SERVER. A probe of that server can still fail for a moment on a busy machine, and
// a test that then skipped would pass without having run: so with the server named, a failed probe
// is tried again until the hang bound, and a server that never answers fails the test. Without it
// (a run by hand with no server) the tests skip.
#pragma once

#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace jacktest {

inline bool ServerAnswers(const std::function<bool()>& probe) {
    if (probe()) return true;
    const char* expected = std::getenv("VELMAR_TEST_JACK_SERVER");
    if (!expected || !*expected) return false;
    if (testfiles::WaitUntil(probe, std::chrono::seconds(10), std::chrono::milliseconds(100))) return true;
    ADD_FAILURE() << "the JACK server \"" << expected << "\" that scripts/test started does not answer";
    return false;
}

}  // namespace jacktest
