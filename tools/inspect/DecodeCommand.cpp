// decode FILE OUT.wav: the song made and read as the library does it, its stream scanned as a deck
// load has it scanned, its buffer reader made through the song and driven block by block as the
// analysers drive one (without a deck buffer, so the samples are the decoder's own, unfiltered),
// every frame written to OUT.wav. A song the program refuses, and formats without a buffer reader
// (nothing decodes them yet), end the command with the reason (exit status 1).
#include "Commands.h"
#include "FloatWavWriter.h"
#include "InspectSong.h"

#include "core/TextUtils.h"
#include "deck/ScratchDynBuffer.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cstdio>
#include <memory>

int RunDecodeCommand(const InspectArguments& arguments) {
    const std::string& input = arguments[0];
    const std::string& output = arguments[1];
    CHeldSong song(MakeSongForFile(input));
    if (!song || ReportRefusedSong(song.get(), input)) return 1;
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    if (!reader) {
        std::fprintf(stderr, "velmar-inspect: the song of \"%s\" has no buffer reader\n", PrintableText(input).c_str());
        return 1;
    }
    // The stream scan a deck load runs before the reader decodes (it learns an MP3's frames).
    if (!ScanSongStream(song.get())) {
        ReportUnreadableSong(song.get(), input, "read");
        return 1;
    }
    if (song->IsCorrupt()) std::fprintf(stderr, "note: %s\n", PrintableText(song->GetCorruptReason()).c_str());
    // The format's preparation opens its decoder; without channels there is nothing to decode.
    reader->InitScratchBuffer();
    if (reader->GetChannelCount() == 0) {
        ReportUnreadableSong(song.get(), input, "decoded");
        return 1;
    }

    // Blocks of a deck's size, with a deck's analysis records.
    const BlockGeometry geometry;
    const int32_t blockFrames = geometry.framesPerBlock;
    reader->SetBlockFrames(blockFrames);
    BufferBlock block(BufferBlock::kEmpty, blockFrames, geometry.recordsPerBlock);

    const int64_t length = static_cast<int64_t>(song->mLengthFrames);
    const uint32_t rate = static_cast<uint32_t>(song->mSampleRate);
    CFloatWavWriter writer;
    if (!writer.Open(output, rate)) {
        std::fprintf(stderr, "velmar-inspect: cannot write \"%s\"\n", PrintableText(output).c_str());
        return 1;
    }
    int64_t delivered = 0;
    for (int64_t first = 0, index = 0; first < length; first += blockFrames, ++index) {
        if (!reader->ReadBlock(&block, static_cast<int32_t>(index))) {
            std::fprintf(stderr, "velmar-inspect: block %lld could not be read\n", static_cast<long long>(index));
            return 1;
        }
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(blockFrames, length - first));
        delivered += std::min(block.validFrames, frames);
        writer.Write(block.left.data(), block.right.data(), frames);
    }
    if (!writer.Finish()) {
        std::fprintf(stderr, "velmar-inspect: cannot write \"%s\"\n", PrintableText(output).c_str());
        return 1;
    }
    std::printf("frames %lld (delivered %lld), rate %u, %s, length %s, bit rate %s, sample rate %s, size %s\n",
                static_cast<long long>(length), static_cast<long long>(delivered), rate,
                song->mStereo ? "stereo" : "mono", FieldText(song.get(), kFieldLength).c_str(),
                FieldText(song.get(), kFieldBitrate).c_str(), FieldText(song.get(), kFieldSampleRate).c_str(),
                FieldText(song.get(), kFieldSize).c_str());
    return 0;
}
