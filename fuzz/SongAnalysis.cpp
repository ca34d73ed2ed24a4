// The background analysis on any bytes, as a deck load runs it: a WAV song (bytes that open with
// "RIFF") or an MP3 song (anything else) is read; an MP3 deck reader's start tries the frame index
// stored in the tag; the stream is scanned; then one overview filler runs over the song with tempo
// and grid on: overview columns, loudness, tempo detection and the beat-grid anchor on whatever the
// decoders make of the bytes. Nothing may read outside its buffers, convert out of range, divide by
// zero or loop, whatever rate, length and channel count the file or its stored index claims. The
// bytes are held in an in-memory file, opened again through its /proc path as any song's file is.
//
// The work per input is bounded: the scan by its own step limit, the analysis by a number of filler
// steps (a step reads one block or fills one column) far above what the song's length needs: three
// seconds of audio at 44.1 kHz take about 500, each further block of 117 ms at most a few. An
// analysis still running at that bound loops, and the target stops there as on a crash.
#include "InspectSong.h"
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "media/Mp3BufferReader.h"
#include "media/Mp3Info.h"
#include "media/WaveInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The steps an analysis of the song may take: 3000, and four more for every block of its length.
int32_t StepLimit(const CSongInfo& song) {
    const double blocks = song.mSampleRate > 0.0 ? song.mLengthFrames / (0.117 * song.mSampleRate) : 0.0;
    return static_cast<int32_t>(std::min(3000.0 + 4.0 * blocks, 1e9));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("song-analysis");
    if (!memory.Hold(data, size)) return 0;

    const bool wave = size >= 4 && std::memcmp(data, "RIFF", 4) == 0;
    {
        CHeldSong song(wave ? static_cast<CSongInfo*>(new CWaveInfo(0, memory.Path(), false))
                            : static_cast<CSongInfo*>(new CMp3Info(0, memory.Path(), false)));
        song->ReadInfo();
        if (!wave) {
            CMp3BufferReader reader(static_cast<CMp3Info*>(song.get()), nullptr, false);
            reader.OnThreadStart();
        }
        // Held as the deck's display holds it, so that the columns are filled.
        CSongOverview* overview = song->GetOverview();
        if (ScanSongStream(song.get())) {
            const int32_t limit = StepLimit(*song.get());
            int32_t steps = 0;
            const int32_t state = AnalyseSong(song.get(), limit, &steps);
            if (steps >= limit && state != COverviewFiller::kDone && state != COverviewFiller::kFailed) {
                std::fprintf(stderr, "the analysis was still running after %d steps\n", steps);
                std::abort();
            }
        }
        overview->Release();
    }
    // The filler and the song post messages that nobody dispatches here.
    DiscardPostedMessages();
    return 0;
}
