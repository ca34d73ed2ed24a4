/*
 * Groups sessions by age into one of five bands, named once at construction from the age and the
 * local time of day. The manager creates a period for an age that no existing one covers, then
 * adds and removes sessions. The collapsed state is kept as an entry field, and each change of it
 * is posted.
 */
#include "library/SongReviewPeriod.h"

#include "core/MessageBus.h"
#include "library/SongReviewSession.h"

namespace {

constexpr int64_t kHalfDay = 43200;
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;
constexpr int64_t kYear = 31536000;
constexpr int64_t kForever = 2147483647;

}  // namespace

// Upper bounds belong to the younger band: an age of 43200 seconds falls in the first, 43201 in
// the second.
void CSongReviewPeriod::GetBand(int64_t age, int64_t& lower, int64_t& upper) {
    if (age <= kHalfDay) {
        lower = 0;
        upper = kHalfDay;
    } else if (age <= kDay) {
        lower = kHalfDay;
        upper = kDay;
    } else if (age <= kWeek) {
        lower = kDay;
        upper = kWeek;
    } else if (age <= kYear) {
        lower = kWeek;
        upper = kYear;
    } else {
        lower = kYear;
        upper = kForever;
    }
}

std::u16string CSongReviewPeriod::MakeName(int64_t age, int64_t now) {
    // The local clock decides: 06:00 to 18:00 is day, the rest night.
    const int64_t local = now + LocalUtcOffset(now);
    // Adding six hours puts the changes at 06:00 and 18:00. At 06:00, 21600 + 21600 gives half 1,
    // odd and so day; at 18:00, 64800 + 21600 gives 2, night.
    const int64_t halves = (local + 21600) / kHalfDay;
    // The extra + 2 keeps the remainder from being negative for times before 1970.
    const bool day = ((halves % 2) + 2) % 2 == 1;
    if (age <= kHalfDay) return day ? u"today" : u"tonight";
    if (age <= kDay) return day ? u"yesterday" : u"last night";
    if (age <= kWeek) return u"last 7 days";
    if (age <= kYear) return u"this year";
    return u"previous years";
}

CSongReviewPeriod::CSongReviewPeriod(int64_t age, int64_t now) {
    GetBand(age, mLower, mUpper);
    SetFieldText(kFieldPeriod, MakeName(age, now).c_str(), false);
}

CSongReviewPeriod::~CSongReviewPeriod() {
    mSessions.Lock();
    mSessions.RemoveAll();
    mSessions.Unlock();
}

void CSongReviewPeriod::SetCollapsed(bool collapsed) {
    SetEntryBool(this, kFieldSessionCollapsed, collapsed, true);
    const auto self = reinterpret_cast<intptr_t>(this);
    PostBusMessage(collapsed ? kSongReviewPeriodCollapsed : kSongReviewPeriodExpanded, self, self);
}

void CSongReviewPeriod::ToggleCollapsed() {
    SetCollapsed(!IsCollapsed());
    PostBusMessage(kUpdateSongReviewList);
}

bool CSongReviewPeriod::IsCollapsed() { return GetEntryBool(this, kFieldSessionCollapsed, false); }

// No reference is taken; the manager's keeps the session alive.
void CSongReviewPeriod::AddSession(CSongReviewSession* session) {
    mSessions.Lock();
    mSessions.PushBack(session);
    mSessions.Unlock();
}

void CSongReviewPeriod::RemoveSession(CSongReviewSession* session) {
    mSessions.Lock();
    mSessions.Remove(session);
    mSessions.Unlock();
}
