/*
 * Checks how a beat grid page turns records into markers, and how a holder shares pages between an
 * editor and the audio thread. A record pairs a time in seconds with 32 bits that are a beat
 * count, or a tempo for the last record kept. The page derives each earlier marker's tempo from
 * its beats and the time to the next marker, so edits are checked by their effect on neighbours.
 * The holder tests follow records from raw data through building to export, and then the locking:
 * an edit made under the lock reaches the spare page only when that page is synchronised.
 */
#include "deck/BeatGridHolder.h"
#include "metadata/TrackPayloads.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Markers report their place in seconds, but SetSingleMarker and MoveTo take it in steps, so the
// tests divide seconds by this duration.
constexpr double kStep = CBeatGrid::kDefaultStepDuration;

CBeatGridRecord Beats(float seconds, int32_t beats) { return {seconds, static_cast<uint32_t>(beats)}; }
// The tempo travels as the float's own bits in the field that otherwise holds the beat count;
// converting the value instead would store 128 rather than the bit pattern of 128.0f.
CBeatGridRecord Tempo(float seconds, float bpm) { return {seconds, std::bit_cast<uint32_t>(bpm)}; }

}  // namespace

TEST(BeatGridTest, BuildingKeepsTheFirst128RecordsAndReadsTheLastKeptOneAsTheTempo) {
    std::vector<CBeatGridRecord> records;
    for (int32_t i = 0; i < 200; ++i) records.push_back(Beats(static_cast<float>(i) * 2.0f, 4));
    // Index 127 is the last record kept, so it must carry tempo bits; the 72 records after it are
    // dropped.
    records[127] = Tempo(254.0f, 128.0f);
    CBeatGrid page(kStep, records.data(), static_cast<int32_t>(records.size()));
    ASSERT_EQ(page.GetCount(), 128);
    EXPECT_EQ(page.GetMarker(127)->Next(), nullptr);
    EXPECT_DOUBLE_EQ(page.GetMarker(127)->mTempo, 128.0);
    // 4 beats in 2 s: 120 BPM, beats numbered on.
    EXPECT_NEAR(page.GetMarker(0)->mTempo, 120.0, 1e-9);
    EXPECT_EQ(page.GetMarker(10)->mBeatNumber, 40);
}

TEST(BeatGridTest, AStoredTempoOutside30To480Becomes120) {
    // Both limits are themselves outside the accepted range: exactly 30 and exactly 480 also fall
    // back to 120, as does a value that is not a number.
    for (float bpm : {0.0f, 30.0f, 480.0f, 500.0f, std::nanf("")}) {
        SCOPED_TRACE(bpm);
        const CBeatGridRecord record = Tempo(1.0f, bpm);
        CBeatGrid page(kStep, &record, 1);
        EXPECT_DOUBLE_EQ(page.GetMarker(0)->mTempo, 120.0);
    }
    const CBeatGridRecord ok = Tempo(1.0f, 93.5f);
    EXPECT_DOUBLE_EQ(CBeatGrid(kStep, &ok, 1).GetMarker(0)->mTempo, 93.5);
}

TEST(BeatGridTest, InsertedMarkersLieWholeBarsAwayHalvesAwayFromZero) {
    // Despite its name, `bars` is counted in beats: 10 beats are 2.5 bars, which round to 3 bars,
    // so 12. Rounding halves to even would give 8.
    struct Case {
        double beats;
        int32_t bars;
    };
    // At 120 BPM a beat is 0.5 s.
    for (Case c : {Case{2.0, 4}, Case{5.0, 4}, Case{6.0, 8}, Case{10.0, 12}}) {
        SCOPED_TRACE(c.beats);
        CBeatGrid page(kStep, 1.0, 120.0);
        page.SetSingleMarker((1.0 + c.beats * 0.5) / kStep, 120.0);
        ASSERT_EQ(page.GetCount(), 2);
        EXPECT_EQ(page.GetMarker(0)->mBeatsToNext, c.bars);
        EXPECT_EQ(page.GetMarker(1)->mBeatNumber, c.bars);
        EXPECT_EQ(page.GetMarker(1)->mBeatsToNext, 0);
    }
}

TEST(BeatGridTest, NearMarkerMovesAFullPageRefusesAndTheLastAloneTakesATempo) {
    CBeatGrid page(kStep, 1.0, 120.0);
    // One beat is a quarter of a bar and rounds to no bars at all, so there is no room for a
    // second marker.
    page.SetSingleMarker(1.5 / kStep, 120.0);  // one beat away: the marker moves
    ASSERT_EQ(page.GetCount(), 1);
    EXPECT_NEAR(page.GetMarker(0)->mSeconds, 1.5, 1e-9);

    std::vector<CBeatGridRecord> records;
    for (int32_t i = 0; i < 127; ++i) records.push_back(Beats(static_cast<float>(i) * 2.0f, 4));
    records.push_back(Tempo(254.0f, 120.0f));
    CBeatGrid full(kStep, records.data(), 128);
    // 300 s lies 92 beats, or 23 bars, after the last marker, far enough for a new one; only the
    // full page prevents it.
    full.SetSingleMarker(300.0 / kStep, 120.0);
    EXPECT_EQ(full.GetCount(), 128);
    EXPECT_NEAR(full.GetMarker(127)->mSeconds, 254.0, 1e-4);

    // Only the last marker takes a tempo; it stays within 30..480.
    full.GetMarker(3)->SetBpm(90.0);
    EXPECT_NEAR(full.GetMarker(3)->mTempo, 120.0, 1e-6);
    // An edited tempo is clamped to the nearest limit, unlike a stored one, which is replaced by
    // 120.
    full.GetMarker(127)->SetBpm(1000.0);
    EXPECT_DOUBLE_EQ(full.GetMarker(127)->mTempo, 480.0);
}

TEST(BeatGridTest, MovingStopsAtTheNeighbourAndAt480Bpm) {
    const CBeatGridRecord records[] = {Beats(0.0f, 4), Beats(2.0f, 4), Tempo(4.0f, 120.0f)};
    CBeatGrid page(kStep, records, 3);
    // The next marker at 4 s is the limit, and the moved marker may land exactly on it.
    page.GetMarker(1)->MoveTo(10.0 / kStep);
    EXPECT_NEAR(page.GetMarker(1)->mSeconds, 4.0, 1e-9);
    page.GetMarker(1)->MoveTo(0.1 / kStep);  // 4 beats in 0.1 s would be 2400 BPM
    // Four beats at 480 BPM last 4 * 60 / 480 = 0.5 s, the closest the marker can come to the
    // previous one.
    EXPECT_NEAR(page.GetMarker(1)->mSeconds, 0.5, 1e-9);
    EXPECT_NEAR(page.GetMarker(0)->mTempo, 480.0, 1e-6);
}

TEST(BeatGridTest, RemovingAMarkerJoinsItsBeatsToThePreviousOne) {
    const CBeatGridRecord records[] = {Beats(0.0f, 4), Beats(2.0f, 8), Tempo(6.0f, 100.0f)};
    CBeatGrid page(kStep, records, 3);
    page.RemoveMarker(page.GetMarker(1));
    ASSERT_EQ(page.GetCount(), 2);
    // The joined span has 4 + 8 beats over 6 s, which is again 120 BPM; the last marker keeps its
    // own tempo.
    EXPECT_EQ(page.GetMarker(0)->mBeatsToNext, 12);
    EXPECT_NEAR(page.GetMarker(0)->mTempo, 120.0, 1e-9);
    EXPECT_EQ(page.GetMarker(1)->mBeatNumber, 12);
    EXPECT_DOUBLE_EQ(page.GetMarker(1)->mTempo, 100.0);
    // With no previous marker to take the beats, the remaining marker becomes the first and
    // numbering restarts at 0.
    page.RemoveMarker(page.GetMarker(0));
    ASSERT_EQ(page.GetCount(), 1);
    EXPECT_EQ(page.GetMarker(0)->mBeatNumber, 0);
    EXPECT_EQ(page.GetMarker(0)->Previous(), nullptr);
}

TEST(BeatGridTest, MainTempo) {
    CBeatGridHolder holder;
    EXPECT_EQ(holder.GetMainTempo(60000.0), -1.0);
    holder.SetGrid(new CBeatGrid(kStep, 0.2, 126.0));
    EXPECT_DOUBLE_EQ(holder.GetMainTempo(60000.0), 126.0);
    EXPECT_DOUBLE_EQ(holder.GetMainTempo(0.0), 126.0);

    // 64 beats at 128 BPM from 0 s, then 100 BPM from 30 s: the longer run wins.
    const CBeatGridRecord records[] = {Beats(0.0f, 64), Tempo(30.0f, 100.0f)};
    holder.SetGrid(new CBeatGrid(kStep, records, 2));
    // The argument is the song's length in milliseconds: at 40 s the runs last 30 s and 10 s, at
    // 600 s they last 30 s and 570 s.
    EXPECT_NEAR(holder.GetMainTempo(40000.0), 128.0, 1e-6);
    EXPECT_NEAR(holder.GetMainTempo(600000.0), 100.0, 1e-6);
}

TEST(BeatGridTest, StoredRecordsComeBackUnchangedBeforeAndAfterBuilding) {
    const std::vector<CBeatGridRecord> records = {Beats(0.25f, 16), Beats(10.0f, 32), Tempo(25.5f, 127.5f)};
    const PayloadBytes stored = BuildBeatGridPayload(records);
    std::vector<CBeatGridRecord> read;
    ASSERT_TRUE(ParseBeatGridPayload(stored.data(), stored.size(), read));

    CBeatGridHolder holder;
    holder.SetRawData(read);
    EXPECT_EQ(holder.mGridOrigin, 3);
    std::vector<CBeatGridRecord> out;
    holder.ExportRecords(out);
    EXPECT_EQ(BuildBeatGridPayload(out), stored);

    holder.CreatePages(kStep);
    // Building empties the raw records, so the second export has to come from the markers and
    // still match the stored bytes.
    holder.BuildFromRawData(kStep);
    EXPECT_TRUE(holder.GetRawRecords().empty());
    EXPECT_TRUE(holder.IsChanged());
    out.clear();
    holder.ExportRecords(out);
    EXPECT_EQ(BuildBeatGridPayload(out), stored);

    CBeatGrid* copy = holder.CloneGrid();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetCount(), 3);
    EXPECT_NEAR(copy->GetMarker(1)->mTempo, 60.0 / 15.5 * 32, 1e-3);
    DeleteBeatGrid(copy);
}

TEST(BeatGridTest, TheAudioThreadReadsTheSparePageWhileAnEditorHoldsTheGrid) {
    CBeatGridHolder holder;
    bool locked = true;
    const CBeatGrid* pageless = nullptr;
    {
        platform::RealtimeThreadScope realtime;
        pageless = holder.TryLockGrid(locked);
    }
    EXPECT_EQ(pageless, nullptr);
    holder.CreatePages(kStep);
    EXPECT_TRUE(holder.IsEmpty());

    // The switch is off: no run-time lookup gets a page.
    EXPECT_EQ(holder.LockGridIfEnabled(), nullptr);
    const CBeatGrid* switchedOff = nullptr;
    {
        platform::RealtimeThreadScope realtime;
        switchedOff = holder.TryLockGridIfEnabled(locked);
    }
    EXPECT_EQ(switchedOff, nullptr);
    EXPECT_FALSE(locked);

    CBeatGrid* page = holder.LockGrid();
    ASSERT_NE(page, nullptr);
    page->SetSingleMarker(1.0 / kStep, 120.0);
    holder.MarkEdited();
    holder.Unlock();
    EXPECT_FALSE(holder.IsEmpty());

    CBeatGrid* seen = nullptr;
    int32_t seenCount = -1;
    // Starts as true, and the count as -1, so the checks below can tell a failed lock from an
    // untouched flag and an empty page from no page.
    bool seenLocked = true;
    std::atomic<bool> held{false}, done{false};
    // The editor raises `held` once it has the lock and keeps it until `done`; without that
    // handshake the try-lock could run first and succeed.
    std::thread editor([&] {
        holder.LockGrid();
        held = true;
        while (!done) std::this_thread::yield();
        holder.Unlock();
    });
    while (!held) std::this_thread::yield();
    {
        platform::RealtimeThreadScope realtime;
        seen = holder.TryLockGrid(seenLocked);
        seenCount = seen ? seen->GetCount() : -1;
    }
    // Must come before the join, as the editor spins until it is set.
    done = true;
    editor.join();
    EXPECT_FALSE(seenLocked);
    EXPECT_NE(seen, page);
    EXPECT_EQ(seenCount, 0);  // the spare page has not been synchronised yet

    {
        platform::RealtimeThreadScope realtime;
        seen = holder.TryLockGrid(seenLocked);
        ASSERT_TRUE(seenLocked);
        // The spare page is brought up to date while the lock is held, and only then is the lock
        // released.
        if (holder.IsDirty()) holder.SyncSparePage();
        holder.Unlock();
    }
    EXPECT_EQ(seen, page);
    EXPECT_FALSE(holder.IsDirty());
    EXPECT_TRUE(holder.ClearMarkers());
    EXPECT_EQ(holder.mGridOrigin, 0);
    EXPECT_TRUE(holder.IsEmpty());
}
