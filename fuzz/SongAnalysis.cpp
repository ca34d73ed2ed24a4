// The background analysis on any bytes, as a deck load runs it: a WAV song (bytes that open with
// "RIFF") or an MP3 song (anything else) is read; an MP3 deck reader's start tries the frame index
// stored in the tag; the stream is scanned; then one overview filler runs over the song with tempo
// and grid on: overview columns, loudness, tempo detection and the beat-grid anchor on whatever the
// decoders make of the bytes. Nothing may read outside its buffers, convert out of range, divide by
// zero or loop, whatever rate, length and channel count the file or its stored index claims. The
// bytes are held in an in-memory file, opened again through its /proc path as any song's file is.
//
// The work per input is bounded: the scan by its own step limit, the analysis by kStepLimit filler
// steps (a step reads one block or fills one column). Three seconds of audio at 44.1 kHz take
// about 500; a file that claims far more audio than it holds fails at its first short block.
#include "InspectSong.h"
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "media/Mp3BufferReader.h"
#include "media/Mp3Info.h"
#include "media/WaveInfo.h"
#include "metadata/SongOverview.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kStepLimit = 3000;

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
        if (ScanSongStream(song.get())) AnalyseSong(song.get(), kStepLimit);
        overview->Release();
    }
    // The filler and the song post messages that nobody dispatches here.
    DiscardPostedMessages();
    return 0;
}
