#include "deck/BeatGridHolder.h"

#include <utility>

void CBeatGridHolder::SetGrid(const CBeatGrid*) {}

double CBeatGridHolder::GetMainMarkerPosition(double) const { return -1.0; }

void CBeatGridHolder::SetRawData(std::vector<CBeatGridRecord> records) {
    mRawRecords = std::move(records);
    mGridOrigin = 3;
}
