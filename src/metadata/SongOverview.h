// CSongOverview: the whole-track overview of one song, 240 columns of 16 bytes with a filled flag per
// column. Each byte is a colour index of a 6 x 6 x 6 cube (223 marks the centre cell of a dark
// column): from one amplitude extreme to the other, how often the song's samples fall at that
// amplitude in the column's stretch, tinted by the balance of low, middle and high bands. The
// overview filler and the deck's overview compute columns (FillColumn); the tag readers load stored
// columns (SetColumn); the tag writers store them.
//
// Reference counted; it belongs to one song (not counted) and clears the song's pointer at its final
// release. A deck's background filler computes columns on its worker thread while the deck's
// overview strip computes and draws them on the GUI thread: the columns and their filled flags are
// read and written under the overview's own lock. GetColumn hands out the column itself, for the
// holders that know no fill runs (the deck that lets the song go, the tag readers); everyone else
// copies the columns (CopyColumns).
#pragma once

#include "core/Lock.h"
#include "core/ReferenceCounter.h"

#include <array>
#include <cstdint>

class CSongInfo;

class CSongOverview : public CReferenceCounter {
public:
    static constexpr int32_t kColumns = 240;
    static constexpr int32_t kColumnBytes = 16;
    // The byte of the middle cell of a column that is dark there.
    static constexpr uint8_t kDarkCentre = 223;
    using Columns = std::array<std::array<uint8_t, kColumnBytes>, kColumns>;

    explicit CSongOverview(CSongInfo* song);
    ~CSongOverview() override;

    void OnFinalRelease() override;

    // Ignored for missing bytes, length above 16 or column above 239; the column counts as filled
    // when one of the given bytes is above 1.
    void SetColumn(const uint8_t* bytes, int32_t column, int32_t length);
    // True as soon as one byte differs from the held one by more than 2 either way.
    bool DiffersFrom(const uint8_t* bytes, int32_t column, int32_t length) const;
    void Clear();
    bool IsColumnFilled(int32_t column) const;
    bool IsComplete() const;
    float GetFilledPercent() const;
    // The 16 bytes of a column (0 <= column < 240), without the lock.
    const uint8_t* GetColumn(int32_t column) const { return mColumns[static_cast<size_t>(column)].data(); }
    // Every column as it is now, under the lock.
    void CopyColumns(Columns& out) const;

    // The analysis records of a column for a song of n frames in blocks of F frames with S records
    // each; a column of 240 or more becomes -1. Every column gets at least one record.
    static void GetColumnRange(int32_t& column, int32_t& first, int32_t& end, int32_t n, int32_t framesPerBlock,
                               int32_t recordsPerBlock);
    // Computes a column from `count` spectrum records (80 bytes each: 16 band floats first) and
    // histogram records (864 bytes each: two halves of 432 bytes starting with 72 16-bit counts).
    // True when the column changed by more than 2 in some byte; the column is stored and marked
    // filled in any case.
    bool FillColumn(const uint8_t* spectrumRecords, const uint8_t* histogramRecords, int32_t count, int32_t column,
                    void* element);

    // Null once the song is gone.
    CSongInfo* mSong;
    // Set when a computed column differed from the one held.
    bool mChanged = false;

private:
    mutable CLock mLock;
    Columns mColumns{};
    std::array<uint8_t, kColumns> mFilled{};
    std::array<int32_t, 72> mBinMap{};
};
