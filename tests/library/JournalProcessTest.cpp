// Journal files shared by processes: writers in two processes take turns record by record, and a
// writer killed at any point of an append or a full rewrite loses at most the record it was writing.
#include "../support/ChildProcess.h"
#include "../support/DataFolderScope.h"
#include "TestJournal.h"

#include "core/TextUtils.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using JournalProcessTest = DataFolderScope;

std::u16string Numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return WideFromUtf8(text);
}

TEST_F(JournalProcessTest, TwoProcessesAppendingNeverMixTheirRecords) {
    const std::u16string path = platform::FileNameFromUtf8(folder + "/shared");
    constexpr int kNotes = 400;
    std::vector<pid_t> writers;
    for (const char* prefix : {"A", "B"}) {
        writers.push_back(testprocess::Fork([&] {
            CTestJournal journal(path);
            // Several changes per pass, as the drive thread finds them.
            for (int i = 0; i < kNotes; i += 4) {
                for (int j = i; j < i + 4; ++j) journal.QueueNote(Numbered(prefix, j));
                journal.FlushPendingChanges();
            }
            EXPECT_FALSE(journal.HasWriteFailed());
        }));
    }
    for (pid_t pid : writers) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testprocess::Wait(pid), 0);
    }
    CTestJournal reader(path);
    ASSERT_TRUE(reader.Read());
    ASSERT_EQ(reader.notes.size(), 2u * kNotes);
    int next[2] = {0, 0};
    for (const std::u16string& note : reader.notes) {
        const int writer = note[0] == u'A' ? 0 : 1;
        ASSERT_TRUE(note[0] == u'A' || note[0] == u'B');
        EXPECT_EQ(note, Numbered(writer == 0 ? "A" : "B", next[writer]));
        ++next[writer];
    }
}

TEST_F(JournalProcessTest, AWriterKilledAnywhereLosesAtMostItsLastRecord) {
    const std::u16string path = platform::FileNameFromUtf8(folder + "/killed");
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> pause(0, 25000);
    int longest = 0;
    int byWriters = 0;
    const std::string file = folder + "/killed";
    const auto sizeOf = [&file] {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? std::uintmax_t{0} : size;
    };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const std::uintmax_t sizeBefore = sizeOf();
        const pid_t pid = testprocess::Fork([&] {
            CTestJournal journal(path);
            journal.Read();
            // Appends, and every few notes a full rewrite of what the file holds.
            for (int n = static_cast<int>(journal.notes.size());; ++n) {
                journal.QueueNote(Numbered("n", n));
                journal.FlushPendingChanges();
                if (n % 5 == 0) {
                    journal.Read();
                    journal.WriteAll();
                }
            }
        });
        ASSERT_GT(pid, 0);
        // The pause counts from the writer's first append, which a busy machine can hold up longer
        // than the whole pause; the bound only catches a writer that never starts.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sizeOf() <= sizeBefore && std::chrono::steady_clock::now() < giveUp) ::usleep(200);
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(testprocess::Wait(pid), 128 + SIGKILL);

        // What the file holds is every note up to some point, in order, each whole.
        CTestJournal reader(path);
        reader.Read();
        for (size_t i = 0; i < reader.notes.size(); ++i) ASSERT_EQ(reader.notes[i], Numbered("n", static_cast<int>(i)));
        ASSERT_GE(static_cast<int>(reader.notes.size()), longest);
        byWriters += static_cast<int>(reader.notes.size()) - longest;
        // The next append reads back after them.
        reader.QueueNote(Numbered("n", static_cast<int>(reader.notes.size())));
        reader.FlushPendingChanges();
        const size_t kept = reader.notes.size();
        ASSERT_TRUE(reader.Read());
        ASSERT_EQ(reader.notes.size(), kept + 1);
        longest = static_cast<int>(reader.notes.size());
    }
    // The writers got somewhere: the rounds were not all killed before their first append.
    EXPECT_GT(byWriters, 0);
}

}  // namespace
