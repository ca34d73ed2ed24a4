/*
 * Keeps a beat grid as a row of markers and converts between seconds, analysis steps and beat
 * numbers. Each marker owns the segment up to its next one, so an edit sets positions and links
 * first, then derives tempo and beat lengths with Recompute, then renumbers beats where counts
 * changed. The holder turns waiting tag records into a page, lends it out under the grid lock and
 * keeps a spare copy, which sees edits only after SyncSparePage or SetGrid.
 */
#include "deck/BeatGridHolder.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "platform/Threads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

std::atomic<bool> gBeatGridsEnabled{false};

void SetBeatGridsEnabled(bool on) {
    // The exchange gives the old value in one step, so of two threads turning the option off only
    // one broadcasts; the flag is already off when listeners hear it.
    const bool was = gBeatGridsEnabled.exchange(on);
    if (was && !on) BroadcastMessage(kBeatGridModeToggled, 0, 0);
}

namespace {

// Zero, negative and NaN durations all fail the comparison, so a page never divides by a zero
// step.
double StepOr(double d) { return d > 0.0 ? d : CBeatGrid::kDefaultStepDuration; }

}  // namespace

// --- Markers -----------------------------------------------------------------------------------------

void CBeatGridMarker::Recompute() {
    const double d = mStepDuration;
    const CBeatGridMarker* n = Next();
    const double span = n ? n->mSteps - mSteps : 0.0;
    // A marker whose segment holds no beat or no length has nothing to derive a tempo from: it keeps
    // its tempo, as the last marker does.
    if (n && mBeatsToNext > 0 && span > 0.0) {
        // With 0.004 s steps, 2000 steps and 16 beats span 8 s: 125 steps a beat, 60 / 8 * 16 =
        // 120 BPM and 0.5 s a beat.
        mBeatSteps = span / mBeatsToNext;
        mTempo = 60.0 / (span * d) * mBeatsToNext;
    } else {
        mBeatSteps = mTempo > 0.0 ? 60.0 / d / mTempo : 0.0;
    }
    mBeatSeconds = mBeatSteps * d;
}

CBeatGridMarker* CBeatGridMarker::MoveTo(double a) {
    CBeatGridMarker* p = Previous();
    CBeatGridMarker* n = Next();
    if (p) a = std::max(a, p->mSteps);
    if (n) a = std::min(a, n->mSteps);
    if (p) {
        // The previous segment keeps its beat count, so moving this marker changes that segment's
        // tempo: 4 beats allow 0.5 s to 8 s between the two markers.
        const double g = p->mBeatsToNext;
        a = std::min(a, p->mSteps + g * 2.0 / mStepDuration);
        a = std::max(a, p->mSteps + g * 0.125 / mStepDuration);
    }
    mSteps = a;
    mSeconds = mStepDuration * a;
    if (p) p->Recompute();
    Recompute();
    return n;
}

void CBeatGridMarker::StretchTo(double a, double b) {
    if (CBeatGridMarker* n = Next()) {
        const double c = a - mSeconds;
        if (c == 0.0) return;
        // The whole segment stretches in proportion: moving a beat that lies 2 s into an 8 s
        // segment by 0.1 s asks the next marker to move by 0.4 s.
        n->MoveTo(n->mSteps + (n->mSeconds - mSeconds) / c * (b / n->mStepDuration));
        return;
    }
    const double length = mBeatSeconds;
    if (length <= 0.0) return;
    double c = a - mSeconds;
    // A beat nearer than four beats counts as four beats away, so a small drag near the marker
    // cannot swing the tempo. At 120 BPM, a beat 4 s in moved 1 s later gives 4 / 5 * 120 = 96
    // BPM.
    if (std::fabs(c) < 4.0 * length) c = 4.0 * length;
    SetBpm((c / length) / ((c + b) / length) * mTempo);
}

void CBeatGridMarker::SetBpm(double tempo) {
    // With a next marker the tempo follows from distance and beat count, so Recompute would
    // overwrite a tempo set here.
    if (Next()) return;
    mTempo = std::clamp(tempo, 30.0, 480.0);
    Recompute();
}

void CBeatGridMarker::SetBeatsToNext(int32_t beats) {
    mBeatsToNext = Next() ? beats : 0;
    Recompute();
}

void CBeatGridMarker::RenumberFrom(CBeatGridMarker* from) {
    for (CBeatGridMarker* m = from; m; m = m->Next())
        if (CBeatGridMarker* n = m->Next()) n->mBeatNumber = m->mBeatNumber + m->mBeatsToNext;
}

// --- Pages -------------------------------------------------------------------------------------------

CBeatGrid::CBeatGrid(double stepDuration) : mStepDuration(StepOr(stepDuration)) {}

CBeatGrid::CBeatGrid(double stepDuration, double seconds, double tempo) : mStepDuration(StepOr(stepDuration)) {
    SetSingleMarker(seconds / mStepDuration, tempo);
}

CBeatGrid::CBeatGrid(double stepDuration, const CBeatGridRecord* records, int32_t count)
    : mStepDuration(StepOr(stepDuration)) {
    const int32_t n = records ? std::clamp(count, 0, kMaxMarkers) : 0;
    mCount = n;
    const double d = mStepDuration;
    for (int32_t i = 0; i < n; ++i) {
        CBeatGridMarker& m = mMarkers[i];
        m.mStepDuration = d;
        // Links are offsets from the marker itself, not addresses, so in a copied page they lead
        // to the copy's own markers.
        m.mPreviousLink = i > 0 ? -1 : 0;
        m.mNextLink = i + 1 < n ? 1 : 0;
        m.mBeatNumber = 0;
        m.mSeconds = records[i].position;
        m.mSteps = m.mSeconds / d;
        if (i + 1 < n) {
            m.mBeatsToNext = static_cast<int32_t>(records[i].value);
        } else {
            const double tempo = std::bit_cast<float>(records[i].value);
            m.mBeatsToNext = 0;
            m.mTempo = tempo > 30.0 && tempo < 480.0 ? tempo : 120.0;
        }
    }
    // Walk from the last marker back: each marker's tempo comes from its next one's position, which
    // is known; then number the beats from the first.
    for (int32_t i = n - 1; i >= 0; --i) mMarkers[i].Recompute();
    if (n > 0) CBeatGridMarker::RenumberFrom(&mMarkers[0]);
}

void CBeatGrid::ExportMarkers(std::vector<CBeatGridRecord>& out) const {
    for (int32_t i = 0; i < mCount; ++i) {
        const CBeatGridMarker& m = mMarkers[i];
        CBeatGridRecord record;
        record.position = static_cast<float>(m.mSeconds);
        record.value = i + 1 < mCount ? static_cast<uint32_t>(m.mBeatsToNext)
                                      : std::bit_cast<uint32_t>(static_cast<float>(m.mTempo));
        out.push_back(record);
    }
}

template <class T>
CBeatGridMarker* CBeatGrid::LastMarkerUpTo(T CBeatGridMarker::*field, double value) {
    if (mCount < 1) return nullptr;
    int32_t found = 0;
    // The scan stops at the first marker past the value, so the field must ascend. A value before
    // the first marker still gives the first one.
    for (int32_t i = 1; i < mCount && mMarkers[i].*field <= value; ++i) found = i;
    return &mMarkers[found];
}

CBeatGridMarker* CBeatGrid::FindMarkerBySample(double steps) { return LastMarkerUpTo(&CBeatGridMarker::mSteps, steps); }

CBeatGridMarker* CBeatGrid::FindMarkerAt(double seconds) { return LastMarkerUpTo(&CBeatGridMarker::mSeconds, seconds); }

CBeatGridMarker* CBeatGrid::FindMarkerAtBeat(double beat) {
    return LastMarkerUpTo(&CBeatGridMarker::mBeatNumber, beat);
}

CBeatGridMarker* CBeatGrid::FindNearestMarker(double seconds) {
    CBeatGridMarker* m = FindMarkerAt(seconds);
    if (!m) return nullptr;
    CBeatGridMarker* n = m->Next();
    if (n && std::fabs(n->mSeconds - seconds) < std::fabs(m->mSeconds - seconds)) return n;
    return m;
}

void CBeatGrid::SetSingleMarker(double a, double tempo) {
    // The tempo matters only for the first marker on an empty page. The negated test also catches
    // NaN.
    if (!(tempo > 0.0)) tempo = 120.0;
    tempo = std::clamp(tempo, 30.0, 480.0);
    const double d = mStepDuration;
    if (mCount == 0) {
        CBeatGridMarker& m = mMarkers[0];
        // The slot may still hold a removed marker, so it is reset to drop old links and numbers.
        m = CBeatGridMarker();
        m.mStepDuration = d;
        m.mTempo = tempo;
        m.mSteps = a;
        m.mSeconds = a * d;
        m.mBeatSteps = 60.0 / d / tempo;
        m.mBeatSeconds = m.mBeatSteps * d;
        mCount = 1;
        return;
    }
    CBeatGridMarker* r = FindMarkerBySample(a);
    CBeatGridMarker* q = r;
    if (CBeatGridMarker* n = r->Next(); n && std::fabs(n->mSteps - a) < std::fabs(r->mSteps - a)) q = n;
    // Beats from the nearest marker q to the new position. With r at 0 s, beat 0, and q at 8 s,
    // beat 16, a position of 7.5 s gives 15 - 16 = -1, so q moves; at 3 s r is nearest, 6 beats
    // away, and a marker is inserted.
    const double c = r->mBeatSeconds > 0.0
                         ? (a * d - r->mSeconds) / r->mBeatSeconds + r->mBeatNumber - q->mBeatNumber
                         : 0.0;
    // A position before the first marker moves that marker however far it is, as there is no
    // segment to split.
    if ((q == r && c < 0.0) || std::fabs(c) < 2.0) {
        q->MoveTo(a);
        return;
    }
    if (mCount >= kMaxMarkers) return;
    InsertAfter(IndexOf(r), a);
}

bool CBeatGrid::InsertAfter(int32_t ri, double a) {
    const double d = mStepDuration;
    CBeatGridMarker* r = &mMarkers[ri];
    const bool hasNext = r->Next() != nullptr;
    if (hasNext && a > r->Next()->mSteps) return false;
    // Make room: the markers after r move up one slot; their relative links stay valid.
    for (int32_t i = mCount; i > ri + 1; --i) mMarkers[i] = mMarkers[i - 1];
    ++mCount;
    CBeatGridMarker& n = mMarkers[ri + 1];
    n = CBeatGridMarker();
    n.mStepDuration = d;
    n.mSteps = a;
    n.mSeconds = a * d;
    n.mPreviousLink = -1;
    r->mNextLink = 1;
    if (hasNext) {
        n.mNextLink = 1;
        mMarkers[ri + 2].mPreviousLink = -1;
    }
    // Whole 4-beat bars from r, halves going away from zero.
    const int32_t oldBeats = r->mBeatsToNext;
    // A marker 10 beats after r is 2.5 bars away and rounds to 3, so r gets 12 beats and a faster
    // tempo.
    const double bars = r->mBeatSteps > 0.0 ? (n.mSteps - r->mSteps) / (r->mBeatSteps * 4.0) : 0.0;
    // Positions pass through seconds and steps, so a distance of exactly half a bar may come out a
    // hair below the half: a tolerance far below one step keeps it a half.
    r->mBeatsToNext = 4 * static_cast<int32_t>(std::round(bars + std::copysign(1e-9, bars)));
    r->Recompute();
    if (hasNext) {
        // The new marker takes the remaining beats, so later markers keep their numbers: 16 beats
        // split at 12 leave 4. Its next link must already be set.
        n.SetBeatsToNext(oldBeats - r->mBeatsToNext);
    } else {
        // The new last marker takes the mean tempo since the last change of tempo.
        CBeatGridMarker* q = r;
        // Tempos count as alike within a tenth of an octave: 128 against 120 is about 0.093 and
        // passes, 130 is about 0.115 and does not.
        while (q->Previous() && r->mTempo > 0.0 && q->mTempo > 0.0 &&
               std::fabs(std::log(q->mTempo / r->mTempo) / std::log(2.0)) <= 0.1)
            q = q->Previous();
        const double span = n.mSeconds - q->mSeconds;
        const double beats = r->mBeatNumber + r->mBeatsToNext - q->mBeatNumber;
        n.mTempo = span > 0.0 && beats > 0.0 ? 60.0 / span * beats : r->mTempo;
        n.mBeatsToNext = 0;
        n.Recompute();
    }
    n.mBeatNumber = r->mBeatNumber + r->mBeatsToNext;
    CBeatGridMarker::RenumberFrom(&n);
    return true;
}

void CBeatGrid::RemoveMarker(CBeatGridMarker* m) {
    if (!m || mCount < 1 || m < mMarkers || m >= mMarkers + mCount) return;
    const int32_t mi = IndexOf(m);
    const bool hasPrevious = m->Previous() != nullptr;
    const bool hasNext = m->Next() != nullptr;
    const int32_t removedBeats = m->mBeatsToNext;
    // The markers after m move down one slot; their relative links stay valid.
    for (int32_t i = mi; i + 1 < mCount; ++i) mMarkers[i] = mMarkers[i + 1];
    --mCount;
    if (hasPrevious) {
        CBeatGridMarker& p = mMarkers[mi - 1];
        p.mNextLink = hasNext ? 1 : 0;
        if (hasNext) {
            mMarkers[mi].mPreviousLink = -1;
            // Merging two segments of 8 beats gives 16, so the numbers of the later markers still
            // hold and only this tempo changes.
            p.SetBeatsToNext(p.mBeatsToNext + removedBeats);
        } else {
            // p becomes the last marker and keeps its tempo.
            p.mBeatsToNext = 0;
            p.Recompute();
        }
    } else if (hasNext) {
        CBeatGridMarker& n = mMarkers[mi];
        n.mPreviousLink = 0;
        // The new first marker becomes beat 0, so the numbers after it have to be renewed too.
        n.mBeatNumber = 0;
        CBeatGridMarker::RenumberFrom(&n);
    }
}

void CBeatGrid::ShiftAllMarkers(double delta) {
    if (delta == 0.0 || mCount < 1) return;
    for (int32_t i = 0; i < mCount; ++i) mMarkers[i].MoveTo(mMarkers[i].mSteps + delta / mStepDuration);
}

double CBeatGrid::PositionToBeat(double seconds) {
    CBeatGridMarker* m = FindMarkerAt(seconds);
    if (!m || m->mBeatSeconds <= 0.0) return 0.0;
    // Positions before the first marker give negative beats. With beat 16 at 8 s and 0.5 s a beat,
    // 9.25 s is beat 18.5.
    return m->mBeatNumber + (seconds - m->mSeconds) / m->mBeatSeconds;
}

double CBeatGrid::BeatToPosition(double beat) {
    CBeatGridMarker* m = FindMarkerAtBeat(beat);
    if (!m) return 0.0;
    return (beat - m->mBeatNumber) * m->mBeatSeconds + m->mSeconds;
}

void CBeatGrid::SnapToBeat(double steps, double& outSteps, int32_t& outBeat, bool& isMarker) {
    outSteps = 0.0;
    outBeat = 0;
    isMarker = false;
    CBeatGridMarker* m = FindMarkerBySample(steps);
    if (!m || m->mBeatSteps <= 0.0) return;
    const int32_t b = static_cast<int32_t>(std::lround(m->mBeatNumber + (steps - m->mSteps) / m->mBeatSteps));
    outBeat = b;
    // Rounding can reach the next marker's beat, so the marker is looked up again by number: 15.6
    // becomes 16, and the position is then that marker's own.
    CBeatGridMarker* s = FindMarkerAtBeat(b);
    outSteps = s->mSteps + (b - s->mBeatNumber) * s->mBeatSteps;
    for (int32_t i = 0; i < mCount; ++i)
        if (mMarkers[i].mBeatNumber == b) isMarker = true;
}

void DeleteBeatGrid(CBeatGrid* page) { delete page; }

// --- Holder ------------------------------------------------------------------------------------------

CBeatGridHolder::CBeatGridHolder() : mVersion(platform::MillisecondClock()) {}

CBeatGridHolder::~CBeatGridHolder() { delete mEditPage; }

void CBeatGridHolder::CreatePages(double stepDuration) {
    if (mActive && mSpare) return;
    CLockGuard guard(mGridLock);
    mActive = std::make_unique<CBeatGrid>(stepDuration);
    mSpare = std::make_unique<CBeatGrid>(stepDuration);
    mDirty = 0;
    mChanged = 0;
    mEmpty = 1;
}

void CBeatGridHolder::SetRawData(std::vector<CBeatGridRecord> records) {
    CLockGuard guard(mGridLock);
    mRawRecords = std::move(records);
    mGridOrigin = 3;
}

void CBeatGridHolder::BuildFromRawData(double stepDuration) {
    // The deck and the song's analysis may both build it: the first takes the records.
    CLockGuard guard(mGridLock);
    if (mRawRecords.empty()) return;
    // SetGrid takes the grid lock again on this thread, so the lock must let its holder enter it
    // twice.
    SetGrid(new CBeatGrid(stepDuration, mRawRecords.data(), static_cast<int32_t>(mRawRecords.size())));
    mRawRecords.clear();
    mRawRecords.shrink_to_fit();
}

void CBeatGridHolder::SetGrid(CBeatGrid* page) {
    // Resetting the owner to the page it already holds would delete that page and leave a dangling
    // pointer.
    if (page && page == mActive.get()) return;
    CLockGuard guard(mGridLock);
    mActive.reset(page);
    if (page) {
        if (!mSpare) mSpare = std::make_unique<CBeatGrid>(0.0);
        *mSpare = *page;
        mDirty = 0;
        mChanged = 1;
        mVersion = platform::MillisecondClock();
        mEmpty = page->GetCount() < 1;
    } else {
        mEmpty = 1;
    }
}

CBeatGrid* CBeatGridHolder::LockGrid() {
    // The pages are made and replaced under the lock (a song's analysis builds its grid while the
    // window draws it): whether there are any is only known holding it.
    mGridLock.Lock();
    if (!HasPages()) {
        mGridLock.Unlock();
        return nullptr;
    }
    return mActive.get();
}

CBeatGrid* CBeatGridHolder::TryLockGrid(bool& locked) {
    locked = false;
    if (mGridLock.TryLock()) {
        if (!HasPages()) {
            mGridLock.Unlock();
            return nullptr;
        }
        locked = true;
        return mActive.get();
    }
    // A busy lock gives the spare page, which shows the grid as last copied. The caller must not
    // unlock then, as `locked` stayed false.
    return HasPages() ? mSpare.get() : nullptr;
}

CBeatGrid* CBeatGridHolder::LockGridIfEnabled() { return gBeatGridsEnabled ? LockGrid() : nullptr; }

CBeatGrid* CBeatGridHolder::TryLockGridIfEnabled(bool& locked) {
    locked = false;
    return gBeatGridsEnabled ? TryLockGrid(locked) : nullptr;
}

void CBeatGridHolder::Unlock() {
    // The lock's holder may have added or removed markers, so the empty flag is renewed before
    // another thread can enter.
    UpdateEmpty();
    mGridLock.Unlock();
}

CBeatGrid* CBeatGridHolder::CloneGrid() {
    CLockGuard guard(mGridLock);
    UpdateEmpty();
    return HasPages() ? mActive->Clone() : nullptr;
}

void CBeatGridHolder::SyncSparePage() {
    if (!HasPages()) return;
    *mSpare = *mActive;
    // mDirty says that the spare page lags behind the active one; the copy above settles that.
    mDirty = 0;
}

void CBeatGridHolder::Clear() {
    if (!HasPages()) return;
    CLockGuard guard(mGridLock);
    mActive.reset();
    mSpare.reset();
    mEmpty = 1;
}

bool CBeatGridHolder::ClearMarkers() {
    if (!HasPages()) return false;
    {
        // Each pass removes one marker, so the loop ends. The spare page keeps its old markers
        // until the next sync.
        CLockGuard guard(mGridLock);
        while (mActive->GetCount() > 0) mActive->RemoveMarker(mActive->FindNearestMarker(0.0));
        ++mVersion;
        mDirty = 1;
        UpdateEmpty();
    }
    mGridOrigin = 0;
    return true;
}

double CBeatGridHolder::GetMainTempo(double lengthMs) {
    if (!HasPages()) return -1.0;
    CLockGuard guard(mGridLock);
    const int32_t count = mActive->GetCount();
    if (count < 1) return -1.0;
    const CBeatGridMarker* last = mActive->GetMarker(count - 1);
    const CBeatGridMarker* best = nullptr;
    int32_t beats = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const CBeatGridMarker* m = mActive->GetMarker(i);
        // Beat counts are compared, not seconds, and a tie keeps the earlier segment.
        if (!best || m->mBeatsToNext > beats) {
            best = m;
            beats = m->mBeatsToNext;
        }
    }
    const double lastBeats = last->mTempo != 0.0 ? (lengthMs - last->mSeconds * 1000.0) / last->mTempo * 0.25 : 0.0;
    if (!best || beats < std::lround(lastBeats)) best = last;
    return best->mTempo;
}

void CBeatGridHolder::CopyRawRecords(std::vector<CBeatGridRecord>& out) const {
    // Reading takes the lock as every change does; taking it changes nothing the caller sees.
    CLockGuard guard(const_cast<CLock&>(mGridLock));
    out.insert(out.end(), mRawRecords.begin(), mRawRecords.end());
}

void CBeatGridHolder::ExportRecords(std::vector<CBeatGridRecord>& out) {
    // One guard spans the test and the export, so no other thread can build the records into a
    // page in between.
    CLockGuard guard(mGridLock);
    if (!mRawRecords.empty()) {
        CopyRawRecords(out);
        return;
    }
    if (CBeatGrid* page = LockGrid()) {
        page->ExportMarkers(out);
        Unlock();
    }
}

void CBeatGridHolder::ReplaceGridPointer(CBeatGrid* page) {
    if (page == mEditPage) return;
    CLockGuard guard(mEditLock);
    delete mEditPage;
    mEditPage = page;
}

CBeatGrid* CBeatGridHolder::CloneEditPage() {
    // Copied under the edit lock, since ReplaceGridPointer may delete the page.
    CLockGuard guard(mEditLock);
    return mEditPage ? mEditPage->Clone() : nullptr;
}

void CBeatGridHolder::MarkEdited() {
    ++mVersion;
    mDirty = 1;
}
