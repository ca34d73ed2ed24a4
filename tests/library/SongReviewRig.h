// The play history for a test: the library's managers in a home of the test's own, the history
// manager as gSongReviewManager and the history's clock at a fixed time that the test moves.
#pragma once

#include "LibraryScope.h"

#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace songreview {

// 2026-01-15 00:00 UTC.
inline constexpr int64_t kMidnightUtc = 1768435200;
inline int64_t gNow = kMidnightUtc;
inline int64_t FakeNow() { return gNow; }

// The process's time zone for the scope.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) mOld = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (mOld)
            ::setenv("TZ", mOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> mOld;
};

inline std::optional<int64_t> Int64Field(CEntry* entry, int32_t id) {
    int64_t value = 0;
    if (!GetEntryInt64(entry, id, value)) return std::nullopt;
    return value;
}

// What the track list's workers do with the entries of the rows they read: a reference to each, let
// go of later.
inline void HoldAndLetGo(const std::vector<CReferenceCounter*>& objects) {
    CReferenceCounter::AddRefEach(objects.data(), objects.size());
    CReferenceCounter::ReleaseEach(objects.data(), objects.size());
}

class SongReviewRig : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = kMidnightUtc;
        SetSongReviewClockForTesting(&FakeNow);
        scope = std::make_unique<LibraryScope>(LibraryScope::TestFolder());
        manager = new CSongReviewManager;
        gSongReviewManager = manager;
    }
    void TearDown() override {
        delete manager;
        gSongReviewManager = nullptr;
        scope.reset();
        SetSongReviewClockForTesting(nullptr);
    }
    static CSongInfo* Song(const char16_t* path) { return gDatabaseManager->FindOrCreateSong(path); }
    CSongReviewSession* Live() { return manager->GetNewestSession(); }
    static CSongReviewEntry* LastEntry(CSongReviewSession* session) {
        return static_cast<CSongReviewEntry*>(session->GetEntries().PeekLast());
    }

    std::unique_ptr<LibraryScope> scope;
    CSongReviewManager* manager = nullptr;
};

}  // namespace songreview
