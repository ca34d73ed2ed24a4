// velmar-inspect analyse FILE: runs one overview filler over the file as a deck load does (the same
// reader, blocks and finalisation, with automatic tempo and grid on) without writing the file, and
// prints the overview's completeness, the automatic gain, the tempo and the first grid marker. A
// song the program refuses, or whose stream cannot be read, ends the command at once with the
// song's reason (exit status 1); an analysis that cannot read the song to its end prints what it
// found and the reason, with exit status 1.
#include "Commands.h"
#include "InspectSong.h"

#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"

#include <cstdint>
#include <cstdio>

int RunAnalyseCommand(const InspectArguments& arguments) {
    CHeldSong song(MakeSongForFile(arguments[0]));
    if (!song || ReportRefusedSong(song.get(), arguments[0])) return 1;
    CSongInfo* s = song.get();
    if (!ScanSongStream(s)) {
        ReportUnreadableSong(s, arguments[0], "read");
        return 1;
    }
    CSongOverview* overview = s->GetOverview();
    const int32_t state = AnalyseSong(s, INT32_MAX);
    std::printf("overview: %.1f%% complete\n", overview ? overview->GetFilledPercent() : 0.0f);
    if (s->mHasAutoGain)
        std::printf("automatic gain: %.3f dB\n", s->mAutoGain.load());
    else
        std::printf("automatic gain: none\n");
    std::printf("bpm: %.2f\n", s->mTempo.load());
    CBeatGridHolder& holder = s->GetBeatGridHolder();
    // A holder without grid pages hands out no grid and locks nothing.
    const CBeatGrid* grid = holder.LockGrid();
    const CBeatGridMarker* first = grid ? grid->GetMarker(0) : nullptr;
    if (first)
        std::printf("first grid marker: %.6f s, %.2f BPM\n", first->mSeconds, first->mTempo);
    else
        std::printf("first grid marker: none\n");
    if (grid) holder.Unlock();  // a song without grid pages gives null, and no lock is held then
    if (s->IsCorrupt() && s->GetCorruptReason())
        std::fprintf(stderr, "%s\n", PrintableText(s->GetCorruptReason()).c_str());
    if (overview) overview->Release();
    return state == COverviewFiller::kDone ? 0 : 1;
}
