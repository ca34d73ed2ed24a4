// CSongOverview: the overview of a song, the columns of band levels that the displays draw.
// Only the part the track object relies on is here so far: it is reference counted, belongs to one
// song (not counted) and clears the song's pointer at its final release.
#pragma once

#include "core/ReferenceCounter.h"

class CSongInfo;

class CSongOverview : public CReferenceCounter {
public:
    explicit CSongOverview(CSongInfo* song);
    ~CSongOverview() override;

    void OnFinalRelease() override;

    // Null once the song is gone.
    CSongInfo* mSong;
};
