// CSongReviewPeriod: a group of play-history sessions of about the same age ("today", "last 7
// days", ...). A period takes its age band and name from the age of the session that opened it and
// keeps both for the run; sessions are grouped once, when added, and do not move as they age.
//
// Threads: the GUI thread. The session list's own lock guards each single list operation; the
// sessions belong to the history manager.
#pragma once

#include "core/LinkedContainerList.h"
#include "media/Entry.h"

#include <cstdint>
#include <string>

class CSongReviewSession;

class CSongReviewPeriod : public CEntry {
public:
    // The period of sessions `age` seconds old, named by the local time of `now`.
    CSongReviewPeriod(int64_t age, int64_t now);
    // Empties the session list; the sessions stay with the manager.
    ~CSongReviewPeriod() override;

    // The band of ages in seconds that holds `age` (both inclusive).
    static void GetBand(int64_t age, int64_t& lower, int64_t& upper);
    // The period's name for sessions `age` seconds old at the given time: the first two bands say
    // day or night by the local clock (06:00 to 18:00 is day).
    static std::u16string MakeName(int64_t age, int64_t now);

    void OnFieldChanged() override {}

    // Sets the collapsed field and posts kSongReviewPeriodCollapsed or kSongReviewPeriodExpanded
    // (period, period).
    virtual void SetCollapsed(bool collapsed);
    // The inverse of IsCollapsed; posts kUpdateSongReviewList.
    virtual void ToggleCollapsed();
    virtual bool IsCollapsed();

    bool Holds(int64_t age) const { return age >= mLower && age <= mUpper; }
    int64_t GetLower() const { return mLower; }
    int64_t GetUpper() const { return mUpper; }

    void AddSession(CSongReviewSession* session);
    void RemoveSession(CSongReviewSession* session);
    bool HoldsSession(const CSongReviewSession* session) const { return mSessions.Contains(session) != nullptr; }
    bool IsEmpty() const { return mSessions.IsEmpty(); }
    CLinkedContainerList& GetSessions() { return mSessions; }

private:
    int64_t mUpper = 0;
    int64_t mLower = 0;
    CLinkedContainerList mSessions;
};
