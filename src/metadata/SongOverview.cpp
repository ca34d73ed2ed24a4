#include "metadata/SongOverview.h"

#include "media/SongInfo.h"

CSongOverview::CSongOverview(CSongInfo* song) : mSong(song) {}

CSongOverview::~CSongOverview() = default;

void CSongOverview::OnFinalRelease() {
    if (mSong) mSong->ForgetOverview(this);
}
