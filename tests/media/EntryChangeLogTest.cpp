// The log of field changes that tables mend their sorts and search texts from: a store into an entry
// that no other thread reaches yet never waits for a thread that holds the log, and what it does
// then leaves a reader of the log unable to miss the change.
#include "media/Entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Holds the log on its own thread, as a thread changing a field does, until let go or ten seconds
// have passed (so that a store that waits shows as a failure, not a hang).
class LogHolder {
public:
    LogHolder()
        : mThread([this] {
              const auto log = CEntry::HoldFieldChangeLog();
              mHeld = true;
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!mLetGo && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }) {
        while (!mHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LogHolder() {
        mLetGo = true;
        mThread.join();
    }

private:
    std::atomic<bool> mHeld{false}, mLetGo{false};
    std::thread mThread;
};

TEST(EntryChangeLogTest, AnUnsharedStoreNeverWaitsForTheLogAndIsNeverMissedByItsReaders) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "log held by another thread" : "log free");
        CEntry entry;
        const CEntry::FieldChangeMark mark = CEntry::GetFieldChangeMark(kFieldRowNumber);
        const int32_t position = 7;
        {
            std::unique_ptr<LogHolder> holder(held ? new LogHolder : nullptr);
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(entry.SetUnsharedFieldData(kFieldRowNumber, &position));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the store waited for the log";
        }
        const auto* stored = static_cast<const int32_t*>(entry.GetFieldData(kFieldRowNumber));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored, position);
        // Counted either way, so that kept ranks of the field are stale.
        EXPECT_EQ(CEntry::GetFieldChangeCount(kFieldRowNumber), mark.count + 1);
        // Logged when the log was free; else the changes since the mark are not all known, and the
        // reader reads the field of every row again.
        std::vector<CEntry::ChangedEntry> changed;
        const bool known = CEntry::GetFieldChangesSince(kFieldRowNumber, mark, changed);
        EXPECT_EQ(known, !held);
        if (known) {
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0].entry, &entry);
            EXPECT_EQ(changed[0].serialNumber, entry.GetSerialNumber());
        }
        // A later store is logged as any once the log is free, found from a mark taken after.
        const CEntry::FieldChangeMark after = CEntry::GetFieldChangeMark(kFieldRowNumber);
        const int32_t next = 8;
        ASSERT_TRUE(entry.SetFieldData(kFieldRowNumber, &next, false));
        ASSERT_TRUE(CEntry::GetFieldChangesSince(kFieldRowNumber, after, changed));
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].entry, &entry);
    }
}

}  // namespace
