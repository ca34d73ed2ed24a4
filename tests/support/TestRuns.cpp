// Counts the tests this process has started, so that a test's folders can be new for every run of
// it: --gtest_repeat runs each test again in the same process, and a run must not find the files
// that the run before it left in a folder of the same name.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> gTestRuns{0};

class RunCounter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { gTestRuns.fetch_add(1); }
};

const bool gInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunCounter);
    return true;
}();

}  // namespace

int testfiles::TestRunNumber() { return gTestRuns.load(); }
