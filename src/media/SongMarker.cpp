/*
 * Resets, copies and fills marker records and ranks two of them by start; label and data are held
 * as own copies, so callers may free their buffers afterwards.
 */
#include "media/SongMarker.h"

void CSongMarker::Reset() {
    mStart = mEnd = -1;
    mValue1 = mValue2 = -1;
    mColour = 0;
    mKind = kUnset;
    mFlag = mLoopEnabled = mLoopLocked = mLastFlag = 0;
    mLabel.reset();
    mData.clear();
}

void CSongMarker::Assign(const CSongMarker& other) {
    if (&other != this) *this = other;
}

void CSongMarker::SetName(const char16_t* name) {
    if (name)
        mLabel = std::u16string(name);
    else
        mLabel.reset();
}

void CSongMarker::SetData(const void* bytes, int32_t length) {
    mData.clear();
    if (!bytes || length <= 0) return;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    mData.assign(begin, begin + length);
}

int CompareMarkerPositions(const CSongMarker* a, const CSongMarker* b) {
    if (!a || !b) return 0;
    // As a plain number -1 would sort before 0, so unset is settled first: starts -1, 500, 20
    // order as 20, 500, -1.
    const bool unsetA = a->mStart == -1, unsetB = b->mStart == -1;
    if (unsetA) return unsetB ? 0 : 1;
    if (unsetB) return -1;
    // Comparing, unlike subtracting, cannot overflow.
    return a->mStart < b->mStart ? -1 : (a->mStart > b->mStart ? 1 : 0);
}
