// The play history: numbering, the live session that the first played track starts, the closing of
// every deck's track when a session ends, the age bands and local-time names of the periods, the
// removal of an emptied period, the recently-played marks, the file-safe name and the warning that
// comes before a live submission, and the crates made from sessions dropped on the "Add Crate
// Button".
#include "SongReviewRig.h"
#include "../support/BusSpy.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/SongReviewPeriod.h"

#include <gtest/gtest.h>

namespace {

using namespace songreview;
using SongReviewTest = SongReviewRig;

TEST_F(SongReviewTest, TheFirstPlayedTrackStartsAnExpandedSessionAndTakesTheDeck) {
    BusSpy spy({kSongReviewSessionExpanded, kAddSessionsEntries, kSongReviewSessionAdded});
    CSongInfo* first = Song(u"/music/first.mp3");
    BroadcastMessage(kAddSongToReviewList, reinterpret_cast<intptr_t>(first), 2);
    DispatchPostedMessages();

    CSongReviewSession* session = Live();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetNumber(), 1);
    EXPECT_TRUE(session->IsLive());
    EXPECT_FALSE(session->HasEndTime());
    EXPECT_EQ(Int64Field(session, kFieldSessionStart), gNow);
    EXPECT_FALSE(GetEntryBool(session, kFieldSessionCollapsed, true));
    EXPECT_NE(session->GetFieldText(kFieldSessionName), nullptr);
    EXPECT_EQ(spy.Count(kSongReviewSessionExpanded, reinterpret_cast<intptr_t>(session)), 1);
    EXPECT_EQ(spy.Count(kAddSessionsEntries), 1);
    EXPECT_EQ(spy.Count(kSongReviewSessionAdded), 1);

    ASSERT_EQ(session->CountEntries(), 1);
    CSongReviewEntry* entry = LastEntry(session);
    int32_t number = 0, deck = 0, sessionId = 0;
    EXPECT_TRUE(GetEntryInt32(entry, kFieldUniqueId, number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(GetEntryInt32(entry, kFieldDeck, deck));
    EXPECT_EQ(deck, 2);
    EXPECT_EQ(entry->GetDisplayText(kFieldDeck), u"right");
    EXPECT_TRUE(GetEntryInt32(entry, kFieldSessionId, sessionId));
    EXPECT_EQ(sessionId, 1);
    EXPECT_EQ(std::u16string(entry->GetFieldText(kFieldPath)), u"/music/first.mp3");

    // The next track joins the same session with the next number; after the end a new session
    // takes the number after it.
    manager->AddSongToReview(Song(u"/music/second.mp3"), 1);
    GetEntryInt32(LastEntry(session), kFieldUniqueId, number);
    EXPECT_EQ(number, 4);
    manager->EndLiveSession();
    manager->AddSongToReview(Song(u"/music/third.mp3"), 1);
    ASSERT_NE(Live(), session);
    EXPECT_EQ(Live()->GetNumber(), 5);
    GetEntryInt32(LastEntry(Live()), kFieldUniqueId, number);
    EXPECT_EQ(number, 7);
}

const char16_t* FakeInterfaceName() { return u"QX3"; }
const char16_t* NoInterfaceName() { return nullptr; }

TEST_F(SongReviewTest, ANewSessionNotesTheConnectedInterface) {
    const struct {
        ConnectedInterfaceName source;
        const char16_t* stored;
    } cases[] = {{&FakeInterfaceName, u"QX3"}, {&NoInterfaceName, nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        SetConnectedInterfaceName(c.source);
        CSongReviewSession* session = manager->NewSession();
        const char16_t* name = session->GetFieldText(kFieldHardware);
        if (c.stored)
            EXPECT_EQ(std::u16string_view(name ? name : u""), std::u16string_view(c.stored));
        else
            EXPECT_EQ(name, nullptr);
    }
    SetConnectedInterfaceName(nullptr);
}

TEST_F(SongReviewTest, EndClosesTheNewestTrackOfEachDeckOnce) {
    CSongInfo* a = Song(u"/music/a.mp3");
    CSongInfo* c = Song(u"/music/c.mp3");
    manager->AddSongToReview(a, 1);
    CSongReviewSession* session = Live();
    CSongReviewEntry* entryA = LastEntry(session);
    gNow += 100;
    manager->AddSongToReview(Song(u"/music/b.mp3"), 2);
    CSongReviewEntry* entryB = LastEntry(session);
    const int64_t bEnd = gNow + 50;
    session->SetDeckEntryField(2, kFieldEndPlayTime, &bEnd);
    gNow += 100;
    manager->AddSongToReview(c, 1);
    CSongReviewEntry* entryC = LastEntry(session);
    const int32_t usesBefore = session->GetUseCount();
    const int64_t started = *Int64Field(session, kFieldSessionStart);
    c->mPlayed = false;

    gNow += 300;
    manager->EndLiveSession();
    EXPECT_FALSE(session->IsLive());
    EXPECT_EQ(Int64Field(session, kFieldSessionEnd), gNow);
    EXPECT_EQ(Int64Field(session, kFieldSessionLength), gNow - started);
    EXPECT_EQ(session->GetUseCount(), usesBefore - 1);
    // Deck 1's newest track counts to the end; its older one and deck 2's closed track stay.
    EXPECT_EQ(Int64Field(entryC, kFieldEndPlayTime), gNow);
    EXPECT_EQ(Int64Field(entryC, kFieldSessionLength), 300);
    EXPECT_TRUE(GetEntryBool(entryC, kFieldReviewThreshold, false));
    EXPECT_TRUE(GetEntryBool(entryC, kFieldRecentlyPlayed, false));
    EXPECT_TRUE(c->mPlayed);
    EXPECT_EQ(Int64Field(entryA, kFieldEndPlayTime), std::nullopt);
    EXPECT_EQ(Int64Field(entryB, kFieldEndPlayTime), bEnd);
    EXPECT_EQ(entryB->GetFieldData(kFieldReviewThreshold), nullptr);

    // A second end finds no live session and changes nothing.
    gNow += 10;
    manager->EndLiveSession();
    EXPECT_EQ(Int64Field(session, kFieldSessionEnd), gNow - 10);
}

TEST_F(SongReviewTest, AnEndBeforeTheStartGivesNoPlayTime) {
    manager->AddSongToReview(Song(u"/music/a.mp3"), 1);
    CSongReviewEntry* entry = LastEntry(Live());
    const int64_t before = gNow - 10;
    Live()->SetEntryField(entry, kFieldEndPlayTime, &before);
    EXPECT_EQ(Int64Field(entry, kFieldEndPlayTime), before);
    EXPECT_EQ(entry->GetFieldData(kFieldSessionLength), nullptr);
    const int64_t same = gNow;
    Live()->SetEntryField(entry, kFieldEndPlayTime, &same);
    EXPECT_EQ(Int64Field(entry, kFieldSessionLength), 0);
}

TEST_F(SongReviewTest, AgeBandsAndTheirBounds) {
    struct Case {
        int64_t age, lower, upper;
    };
    for (const Case& c : {Case{0, 0, 43200}, Case{43200, 0, 43200}, Case{43201, 43200, 86400}, Case{86400, 43200, 86400},
                          Case{86401, 86400, 604800}, Case{604800, 86400, 604800}, Case{604801, 604800, 31536000},
                          Case{31536000, 604800, 31536000}, Case{31536001, 31536000, 2147483647}}) {
        int64_t lower = -1, upper = -1;
        CSongReviewPeriod::GetBand(c.age, lower, upper);
        EXPECT_EQ(lower, c.lower) << c.age;
        EXPECT_EQ(upper, c.upper) << c.age;
    }
}

TEST_F(SongReviewTest, PeriodNamesFollowTheLocalClock) {
    struct Case {
        const char* zone;
        int64_t utcHour;  // on 15 January 2026
        int64_t age;
        const char16_t* name;
    };
    // EST5 is 5 hours behind UTC, JST-9 9 hours ahead: the same UTC hour is day in one, night in
    // the other.
    for (const Case& c : {Case{"EST5", 15, 100, u"today"},           // 10:00 local
                          Case{"EST5", 15, 50000, u"yesterday"},
                          Case{"EST5", 3, 100, u"tonight"},           // 22:00 local
                          Case{"EST5", 3, 50000, u"last night"},
                          Case{"JST-9", 3, 100, u"today"},            // 12:00 local
                          Case{"JST-9", 15, 100, u"tonight"},         // 00:00 local
                          Case{"JST-9", 21, 100, u"today"},           // 06:00 local
                          Case{"JST-9", 20, 100, u"tonight"},         // 05:00 local
                          Case{"UTC0", 12, 100000, u"last 7 days"},
                          Case{"UTC0", 12, 700000, u"this year"},
                          Case{"UTC0", 12, 40000000, u"previous years"}}) {
        TimeZoneScope zone(c.zone);
        EXPECT_EQ(CSongReviewPeriod::MakeName(c.age, kMidnightUtc + c.utcHour * 3600), c.name)
            << c.zone << " " << c.utcHour << "h age " << c.age;
    }
}

TEST_F(SongReviewTest, SessionsGroupByAgeAndTheLastOneOutTakesItsPeriod) {
    BusSpy spy({kSongReviewPeriodAdded, kSongReviewPeriodRemoved, kSongReviewSessionRemoved});
    TimeZoneScope zone("UTC0");
    gNow = kMidnightUtc + 12 * 3600;
    manager->StartLiveSession();
    CSongReviewSession* today = Live();
    manager->EndLiveSession();

    // A session started three days ago falls into a collapsed "last 7 days".
    auto* older = new CSongReviewSession;
    SetEntryInt32(older, kFieldUniqueId, 40, false);
    SetEntryInt64(older, kFieldSessionStart, gNow - 3 * 86400, false);
    manager->AddSession(older);
    EXPECT_EQ(manager->TakeNumber(), 42);
    ASSERT_EQ(manager->GetPeriods().Count(), 2);
    CSongReviewPeriod* first = manager->FindPeriod(today);
    CSongReviewPeriod* week = manager->FindPeriod(older);
    ASSERT_NE(first, week);
    EXPECT_EQ(std::u16string(first->GetFieldText(kFieldPeriod)), u"today");
    EXPECT_FALSE(first->IsCollapsed());
    EXPECT_EQ(std::u16string(week->GetFieldText(kFieldPeriod)), u"last 7 days");
    EXPECT_TRUE(week->IsCollapsed());

    // A later session of the same band joins the first period, even after the clock moved on.
    gNow += 6 * 3600;
    manager->StartLiveSession();
    CSongReviewSession* evening = Live();
    EXPECT_EQ(manager->FindPeriod(evening), first);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kSongReviewPeriodAdded), 2);

    manager->RemoveSession(today);
    EXPECT_EQ(manager->GetPeriods().Count(), 2);
    EXPECT_EQ(spy.Count(kSongReviewPeriodRemoved), 0);
    manager->RemoveSession(older);
    EXPECT_EQ(spy.Count(kSongReviewPeriodRemoved, reinterpret_cast<intptr_t>(week)), 1);
    EXPECT_EQ(manager->GetPeriods().Count(), 1);
    EXPECT_EQ(manager->GetSessions().Count(), 1);
    EXPECT_EQ(spy.Count(kSongReviewSessionRemoved), 2);
}

// The history's sessions, periods and tracks are the entries of the history table's rows, which the
// table's workers hold while they read them: a holder letting go leaves the history whole, and a
// session the history removes while it is held lives until the holder lets go.
TEST_F(SongReviewTest, WhatTheTableHoldsAndLetsGoOfStaysInTheHistory) {
    manager->AddSongToReview(Song(u"/music/first.mp3"), 1);
    CSongReviewSession* live = Live();
    ASSERT_NE(live, nullptr);
    auto* added = new CSongReviewSession;
    SetEntryInt32(added, kFieldUniqueId, 40, false);
    manager->AddSession(added);
    auto* inserted = new CSongReviewEntry;
    SetEntryInt32(inserted, kFieldUniqueId, manager->TakeNumber(), false);
    live->InsertEntry(inserted, nullptr);
    CSongReviewEntry* played = LastEntry(live);
    CSongReviewPeriod* period = manager->FindPeriod(live);
    ASSERT_NE(period, nullptr);
    const std::vector<CReferenceCounter*> objects = {live, added, played, inserted, period};
    for (CReferenceCounter* object : objects) EXPECT_EQ(object->GetReferenceCount(), 1);

    HoldAndLetGo(objects);
    EXPECT_EQ(manager->GetSessions().Count(), 2);
    EXPECT_EQ(manager->FindPeriod(live), period);
    EXPECT_EQ(live->CountEntries(), 2);
    EXPECT_EQ(added->GetNumber(), 40);
    EXPECT_EQ(std::u16string(played->GetFieldText(kFieldPath)), u"/music/first.mp3");
    EXPECT_EQ(inserted->GetUniqueId(), 42);
    // Moving a track within its session takes no second reference.
    live->InsertEntry(inserted, played);
    EXPECT_EQ(inserted->GetReferenceCount(), 1);

    added->AddRef();
    manager->RemoveSession(added);
    EXPECT_EQ(manager->GetSessions().Count(), 1);
    EXPECT_EQ(added->GetNumber(), 40);
    added->Release();
}

TEST_F(SongReviewTest, ClearingRecentlyPlayedLeavesCollapsedEndedSessions) {
    const uint8_t yes = 1;
    manager->AddSongToReview(Song(u"/music/a.mp3"), 1);
    CSongReviewSession* ended = Live();
    ended->SetEntryField(LastEntry(ended), kFieldRecentlyPlayed, &yes);
    manager->EndLiveSession();
    ended->SetCollapsed(true);
    ASSERT_EQ(ended->GetUseCount(), 0);

    manager->AddSongToReview(Song(u"/music/b.mp3"), 1);
    CSongReviewSession* live = Live();
    live->SetEntryField(LastEntry(live), kFieldRecentlyPlayed, &yes);

    manager->ClearAllRecentlyPlayed();
    EXPECT_TRUE(GetEntryBool(LastEntry(ended), kFieldRecentlyPlayed, false));
    EXPECT_FALSE(GetEntryBool(LastEntry(live), kFieldRecentlyPlayed, true));
}

TEST_F(SongReviewTest, FileSafeNames) {
    CSongReviewSession session;
    std::u16string name;
    EXPECT_FALSE(session.MakeFileSafeName(name));
    for (const auto& [given, safe] : {std::pair<std::u16string, std::u16string>{u"12/31/2014", u"12-31-2014"},
                                      {u"a\\b:c*d?e\"f<g>h|i", u"a-b-c-d-e-f-g-h-i"},
                                      {u"Friday 1.5.", u"Friday 1.5."}}) {
        session.SetFieldText(kFieldSessionName, given.c_str(), false);
        ASSERT_TRUE(session.MakeFileSafeName(name));
        EXPECT_EQ(name, safe);
    }
}

TEST_F(SongReviewTest, DroppedSessionsMakeCratesOfTheirPlayedTracks) {
    // Entries that passed the play threshold, that have no mark and that are marked unplayed.
    CSongInfo* played = Song(u"/music/played.mp3");
    CSongInfo* unmarked = Song(u"/music/unmarked.mp3");
    CSongInfo* skipped = Song(u"/music/skipped.mp3");
    manager->AddSongToReview(played, 1);
    CSongReviewSession* session = Live();
    const bool yes = true, no = false;
    session->SetEntryField(LastEntry(session), kFieldReviewThreshold, &yes);
    manager->AddSongToReview(unmarked, 2);
    manager->AddSongToReview(skipped, 1);
    session->SetEntryField(LastEntry(session), kFieldReviewThreshold, &no);
    session->SetFieldText(kFieldSessionName, u"12/31/2014", false);
    gCrateManager->FindOrCreateCrate(u"12-31-2014");
    const int32_t uses = session->GetUseCount();
    CSongReviewSession nameless;
    DiscardPostedMessages();
    BusSpy spy({kReorderedCrates, kChangedCrates});

    const auto drop = [&] {
        gCrateManager->CreateCratesFromDrop({{CrateDropItem::kHistorySession, u"", nullptr, session},
                                             {CrateDropItem::kHistorySession, u"", nullptr, &nameless}});
        DispatchPostedMessages();
    };
    // The history hides unplayed tracks: only the played one; the name is taken, so it is numbered.
    drop();
    CCrate* hidden = gCrateManager->FindCrateByName(u"12-31-2014 1");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->GetCount(), 1);
    EXPECT_TRUE(hidden->ContainsSong(played));
    EXPECT_TRUE(played->mInLibrary);
    EXPECT_EQ(spy.Count(kReorderedCrates, reinterpret_cast<intptr_t>(hidden)), 1);
    EXPECT_EQ(spy.Count(kChangedCrates), 1);
    EXPECT_EQ(session->GetUseCount(), uses);
    // The nameless session made no crate.
    EXPECT_EQ(spy.Count(kReorderedCrates), 1);

    // Shown unplayed: every track, in the order played.
    manager->mHideUnplayed = false;
    drop();
    CCrate* all = gCrateManager->FindCrateByName(u"12-31-2014 2");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetCount(), 3);
    all->Lock();
    EXPECT_EQ(all->First(), played);
    EXPECT_EQ(all->Next(), unmarked);
    EXPECT_EQ(all->Next(), skipped);
    all->Unlock();
}

TEST_F(SongReviewTest, ALiveSubmissionAsksFirstUntilTheWarningIsTurnedOff) {
    BusSpy spy({kSubmitMySpinsPopup});
    BroadcastMessage(kLiveSession);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kSubmitMySpinsPopup), 1);
    EXPECT_EQ(manager->GetSessions().Count(), 0);

    // Yes with "show again" off: the next request does not ask.
    BroadcastMessage(kSubmitMySpinsLivePopupYes, 0);
    EXPECT_FALSE(manager->mWarnBeforeLiveSubmission);
    BroadcastMessage(kLiveSession);
    EXPECT_EQ(spy.Count(kSubmitMySpinsPopup), 1);
}

}  // namespace
