#include "deck/BeatGridHolder.h"

void CBeatGridHolder::SetGrid(const CBeatGrid*) {}

double CBeatGridHolder::GetMainMarkerPosition(double) const { return -1.0; }
