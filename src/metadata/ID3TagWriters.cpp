/*
 * Updates ID3v2 tags inside MP3, WAV and AIFF files and plans the new file when a full rewrite is
 * needed. An in-place update opens the song's file, asks the format class where the tag starts and
 * how many bytes it may use, and passes both to the ID3 writer functions. A full rewrite is laid
 * out as an ordered list of pieces, which are either new bytes or ranges of the source. For the
 * chunk formats the container header must be piece 0, because its size field is set after the last
 * piece has been added.
 */
#include "metadata/ID3TagWriters.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "media/AiffInfo.h"
#include "media/SongInfo.h"
#include "media/WaveInfo.h"
#include "metadata/ID3Writer.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileReplace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;
using Velmar::SeekFileTo;

constexpr char kWaveIncompleteText[] = "Corrupt file: This wav is incomplete";
// An INFO list larger than this is copied as it stands rather than rebuilt.
constexpr uint32_t kMaxInfoListBytes = 1 << 20;

bool IdIs(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

uint32_t Le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A short read counts as failure, so a caller does not go on to parse a partly filled buffer.
bool ReadAt(std::FILE* file, int64_t at, void* out, size_t count) {
    return SeekFileTo(file, at) && std::fread(out, 1, count, file) == count;
}

// Moves the file position to the end, so a caller that needs its current position must take it
// first. Gives -1 when the seek fails.
int64_t FileLength(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

// A factor of 2.0 gives about 6.02 dB and 0.5 about -6.02 dB. Zero and negative factors have no
// usable logarithm and count as 0 dB.
double GainDb(CSongInfo& song) { return song.mGain[0] > 0.0 ? 20.0 * std::log10(song.mGain[0]) : 0.0; }

// A chunk header and its data as new bytes, with a pad byte after odd data.
Bytes ChunkBytes(const char* id, const Bytes& data, bool bigEndian) {
    Bytes chunk(id, id + 4);
    // The stored size leaves out the pad byte: 5 data bytes make a 14-byte chunk whose size field
    // says 5.
    const uint32_t size = static_cast<uint32_t>(data.size());
    uint8_t length[4];
    if (bigEndian)
        WriteBigEndian32(length, size);
    else
        PutLe32(length, size);
    chunk.insert(chunk.end(), length, length + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    if (size % 2 != 0) chunk.push_back(0);
    return chunk;
}

// The RIFF INFO items whose content the ID3 tag carries.
bool IsDroppedInfoItem(const uint8_t* id, bool hasOverview) {
    // The WAV rewrite tests top-level chunk ids with this as well as the items inside an INFO
    // list.
    for (const char* name : {"IART", "ISRC", "IPRD", "ITCH", "IDPI", "ISBJ", "INAM", "IDIM", "IGNR", "ICMT", "VLMK"})
        if (IdIs(id, name)) return true;
    return hasOverview && IdIs(id, "VLOV");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Shared in-place updates

bool CID3TagWriter::WriteInPlace() {
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    int64_t start = 0, space = 0;
    // Finding no tag and failing to rewrite it both give false, and the follow-up step runs only
    // after success, while the file is still open.
    bool ok = LocateTag(file, start, space) && RewriteID3v2TagInPlace(mState, file, start, space, *mSong);
    if (ok) AfterInPlace(file);
    // Closing flushes buffered writes, so an error that shows up only here must also turn the
    // result to false.
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

bool CID3TagWriter::WriteGain() {
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    int64_t start = 0, space = 0;
    const bool ok = LocateTag(file, start, space) && WriteID3v2GainInPlace(mState, GainDb(*mSong), file, start, space);
    // The close stands first in the condition so that the file is closed even when the update
    // failed.
    return std::fclose(file) == 0 && ok;
}

bool CID3TagWriter::WriteOverview() {
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    int64_t start = 0, space = 0;
    const bool ok = LocateTag(file, start, space) && WriteID3v2OverviewInPlace(mState, file, start, space, *mSong);
    return std::fclose(file) == 0 && ok;
}

bool CID3TagWriter::WriteMarkers() {
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    int64_t start = 0, space = 0;
    bool ok = LocateTag(file, start, space);
    // Both payloads are tried: the one that fits is then already up to date for the full rewrite.
    const bool markers = ok && WriteID3v2MarkersInPlace(mState, file, start, space, *mSong);
    const bool markers2 = ok && WriteID3v2Markers2InPlace(mState, file, start, space, *mSong);
    ok = std::fclose(file) == 0 && markers && markers2;
    return ok;
}

CTagWriter::Plan CID3TagWriter::BuildTag(std::FILE* source, int64_t tagStart, ID3v2TagImage& tag) {
    if (BuildID3v2Tag(mState, source, tagStart, *mSong, kID3PaddingBytes, tag)) return Plan::kPlanned;
    // A read error is told apart from content that cannot be rewritten: the first is a failure,
    // the second a refusal with a reason. Without a source there is no read to fail, so only the
    // refusal remains.
    if (source && std::ferror(source)) return Plan::kFailed;
    Refuse("the tag holds content this program does not rewrite");
    return Plan::kRefused;
}

// ---------------------------------------------------------------------------------------------------
// MP3

bool CMp3TagWriter::LocateTag(std::FILE* file, int64_t& start, int64_t& space) {
    // The tag of an MP3 file starts at byte 0, and the whole file length is offered as space. An
    // empty file, or one whose length cannot be read, gives false.
    start = 0;
    space = FileLength(file);
    return space > 0;
}

void CMp3TagWriter::AfterInPlace(std::FILE* file) {
    const int64_t length = FileLength(file);
    uint8_t magic[3];
    // The block is refreshed where one exists and is not added to a file without it. The length
    // test keeps the offset from going negative.
    if (length < 128 || !ReadAt(file, length - 128, magic, 3) || std::memcmp(magic, "TAG", 3) != 0) return;
    const std::array<uint8_t, 128> block = BuildID3v1Tag(*mSong);
    platform::WriteAtAndSync(file, length - 128, block.data(), block.size());
}

CTagWriter::Plan CMp3TagWriter::PlanRewrite(std::FILE* source, int64_t length) {
    int64_t audioEnd = length;
    bool hasV1 = false;
    uint8_t magic[3];
    if (length >= 128 && ReadAt(source, length - 128, magic, 3) && std::memcmp(magic, "TAG", 3) == 0) {
        audioEnd = length - 128;
        hasV1 = true;
    }
    ID3v2TagImage tag;
    if (const Plan plan = BuildTag(source, 0, tag); plan != Plan::kPlanned) return plan;
    // The clamp keeps the audio range from getting a negative length when the old tag claims more
    // than the file holds. With 1000 bytes and an ID3v1 block, audioEnd is 872: an old tag of 300
    // bytes leaves 572 bytes of audio from offset 300, and one of 900 leaves an empty range.
    const int64_t audioStart = std::min<int64_t>(tag.oldTotalLength, audioEnd);
    AddBytes(std::move(tag.bytes));
    AddRange(audioStart, audioEnd - audioStart);
    if (hasV1) {
        const std::array<uint8_t, 128> block = BuildID3v1Tag(*mSong);
        AddBytes(Bytes(block.begin(), block.end()));
    }
    return Plan::kPlanned;
}

// ---------------------------------------------------------------------------------------------------
// WAV

bool CWaveTagWriter::LocateTag(std::FILE* file, int64_t& start, int64_t& space) {
    uint8_t header[12];
    uint32_t size = 0;
    // The RIFF size counts the four bytes of "WAVE", so the chunks take up that size minus 4.
    if (!ReadAt(file, 0, header, 12) || !IdIs(header, "RIFF") || !IdIs(header + 8, "WAVE") ||
        !FindWaveChunk(file, static_cast<int64_t>(Le32(header + 4)) - 4, "id3 ", size))
        return false;
    // The search leaves the file at the chunk's data. The position must be read before FileLength
    // moves it.
    start = ftello(file);
    const int64_t length = FileLength(file);
    // A chunk size that reaches past the end of the file is cut to the bytes really there.
    space = std::min<int64_t>(size, length - start);
    return start > 0 && space > 0;
}

CTagWriter::Plan CWaveTagWriter::PlanRewrite(std::FILE* source, int64_t length) {
    uint8_t header[12];
    if (!ReadAt(source, 0, header, 12)) return Plan::kFailed;
    if (!IdIs(header, "RIFF") || !IdIs(header + 8, "WAVE")) {
        Refuse("not a RIFF WAVE file");
        return Plan::kRefused;
    }
    // The stored size leaves out the id and the size field, so a 1000-byte file must store 992.
    // With the two equal, the walk below has no bytes behind the RIFF end to lose.
    const int64_t riffEnd = static_cast<int64_t>(Le32(header + 4)) + 8;
    if (riffEnd != length) {
        Refuse("the RIFF size is not the file's length");
        return Plan::kRefused;
    }
    // Only the existence of the overview matters here, so the hold is given back at once.
    CSongOverview* overview = mSong->HoldOverview();
    const bool hasOverview = overview != nullptr;
    if (overview) overview->Release();

    // Must be the first piece added: its size field is patched through BytesOfPiece(0) at the end.
    AddBytes(Bytes(header, header + 12));
    int64_t tagStart = -1;
    int64_t at = 12;
    while (at < riffEnd) {
        // Chunks start at even offsets. A chunk with data at 20 and size 5 ends at 25, and the
        // next header is read at 26.
        if (at % 2 != 0) ++at;
        if (riffEnd - at < 8) break;
        // Eight bytes for the header and four more for the list type, which is read behind it for
        // a LIST chunk.
        uint8_t chunk[12];
        if (!ReadAt(source, at, chunk, 8)) return Plan::kFailed;
        const uint32_t size = Le32(chunk + 4);
        const int64_t data = at + 8;
        // Computed in 64 bits, so a size near 4 GiB cannot wrap around and pass the test against
        // the RIFF end.
        const int64_t next = data + size;
        if (next > riffEnd) {
            mSong->SetCorrupt(true, WideFromUtf8(kWaveIncompleteText).c_str());
            Refuse(kWaveIncompleteText);
            return Plan::kRefused;
        }
        if (IdIs(chunk, "id3 ")) {
            // The first tag chunk becomes the source of the new tag. Later ones are left out too,
            // since this branch adds no piece.
            if (tagStart < 0) tagStart = data;
        } else if (IsDroppedInfoItem(chunk, hasOverview)) {
        } else if (IdIs(chunk, "LIST") && size >= 4 && size <= kMaxInfoListBytes && ReadAt(source, data, chunk + 8, 4) &&
                   IdIs(chunk + 8, "INFO")) {
            Bytes list(size);
            if (!ReadAt(source, data, list.data(), size)) return Plan::kFailed;
            Bytes kept(list.begin(), list.begin() + 4);
            size_t item = 4;
            // itemEnd is capped at the list's size, so this unsigned subtraction cannot wrap.
            while (list.size() - item >= 8) {
                const uint32_t itemSize = Le32(list.data() + item + 4);
                const size_t itemData = item + 8;
                if (itemSize > list.size() - itemData) {
                    mSong->SetCorrupt(true, WideFromUtf8(kWaveIncompleteText).c_str());
                    Refuse(kWaveIncompleteText);
                    return Plan::kRefused;
                }
                // The last item may lack its pad byte. In a 17-byte list with one 5-byte item, the
                // item's data starts at 12 and its end is capped at 17; the odd length then gets
                // its pad byte below.
                const size_t itemEnd = std::min(list.size(), itemData + itemSize + (itemSize % 2));
                if (!IsDroppedInfoItem(list.data() + item, true)) {
                    kept.insert(kept.end(), list.begin() + static_cast<long>(item), list.begin() + static_cast<long>(itemEnd));
                    if ((itemEnd - itemData) % 2 != 0) kept.push_back(0);
                }
                item = itemEnd;
            }
            // A list left with nothing the tag does not carry goes altogether.
            if (kept.size() > 4) AddBytes(ChunkBytes("LIST", kept, false));
        } else {
            AddBytes(Bytes(chunk, chunk + 8));
            // The range covers the data alone, so the pad byte after odd data is added as a piece
            // of its own.
            AddRange(data, size);
            if (size % 2 != 0) AddBytes(Bytes{0});
        }
        at = next;
    }
    ID3v2TagImage tag;
    // Without an old tag chunk the source is null, and the tag is built without an old one.
    const Plan plan = BuildTag(tagStart >= 0 ? source : nullptr, tagStart, tag);
    if (plan != Plan::kPlanned) return plan;
    AddBytes(ChunkBytes("id3 ", tag.bytes, false));
    // The total length is known only now that the tag chunk is in the plan.
    PutLe32(BytesOfPiece(0).data() + 4, static_cast<uint32_t>(PlannedLength() - 8));
    return Plan::kPlanned;
}

// ---------------------------------------------------------------------------------------------------
// AIFF

bool CAiffTagWriter::LocateTag(std::FILE* file, int64_t& start, int64_t& space) {
    uint8_t header[12];
    uint32_t size = 0;
    if (!ReadAt(file, 0, header, 12) || !IdIs(header, "FORM") || !(IdIs(header + 8, "AIFF") || IdIs(header + 8, "AIFC")))
        return false;
    const int64_t formEnd = 8 + static_cast<int64_t>(ReadBigEndian32(header + 4));
    if (!CAiffInfo::FindID3Chunk(file, 12, formEnd, size)) return false;
    start = ftello(file);
    const int64_t length = FileLength(file);
    space = std::min<int64_t>(size, length - start);
    return start > 0 && space > 0;
}

CTagWriter::Plan CAiffTagWriter::PlanRewrite(std::FILE* source, int64_t length) {
    uint8_t header[12];
    if (!ReadAt(source, 0, header, 12)) return Plan::kFailed;
    if (!IdIs(header, "FORM") || !(IdIs(header + 8, "AIFF") || IdIs(header + 8, "AIFC"))) {
        Refuse("not an AIFF file");
        return Plan::kRefused;
    }
    // Unlike the WAV rewrite, a form size that disagrees with the file is accepted: size 5000 in a
    // 4000-byte file makes the walk end at 4000.
    const int64_t formEnd = std::min<int64_t>(8 + static_cast<int64_t>(ReadBigEndian32(header + 4)), length);
    AddBytes(Bytes(header, header + 12));
    int64_t tagStart = -1;
    int64_t at = 12;
    while (at < formEnd) {
        if (at % 2 != 0) ++at;
        if (formEnd - at < 8) break;
        uint8_t chunk[8];
        if (!ReadAt(source, at, chunk, 8)) return Plan::kFailed;
        const uint32_t size = ReadBigEndian32(chunk + 4);
        const int64_t data = at + 8;
        // A chunk cut short by the end of the file keeps what it holds, and says so in its length.
        const int64_t held = std::clamp<int64_t>(length - data, 0, size);
        if (IdIs(chunk, "ID3 ") || IdIs(chunk, "id3 ")) {
            if (tagStart < 0) tagStart = data;
        } else {
            WriteBigEndian32(chunk + 4, static_cast<uint32_t>(held));
            AddBytes(Bytes(chunk, chunk + 8));
            AddRange(data, held);
            if (held % 2 != 0) AddBytes(Bytes{0});
        }
        // Steps by the stored size, not by the held one, so a chunk cut short ends the walk.
        at = data + size;
    }
    ID3v2TagImage tag;
    const Plan plan = BuildTag(tagStart >= 0 ? source : nullptr, tagStart, tag);
    if (plan != Plan::kPlanned) return plan;
    AddBytes(ChunkBytes("ID3 ", tag.bytes, true));
    WriteBigEndian32(BytesOfPiece(0).data() + 4, static_cast<uint32_t>(PlannedLength() - 8));
    return Plan::kPlanned;
}
