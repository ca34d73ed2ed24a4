/*
 * Replays the add and remove records of a binary library file and returns the songs and folder
 * scans that remain. ReadLegacyFile checks the two header integers, then loops over the records,
 * handing song kinds to ReadSong and reading folder kinds itself. Both draw on one LegacyReader,
 * which has no way to go back, so the order of the reads is the file format: a field left out or
 * read twice shifts whatever follows. One reference for each remaining song passes to the caller.
 */
#include "library/LegacyDatabase.h"

#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>

namespace {

constexpr uint32_t kFolderKind = 0x00646972;  // "\0dir"
constexpr uint32_t kAbsentBit = 0x80000000u;

// Indexed by kind - 1, so the order is part of the file format: kind 3 takes index 2, "oggvorbis".
const char16_t* const kKindNames[] = {u"mp3", u"wave", u"oggvorbis", u"aiff", u"quicktime"};

// The file's bytes through a cursor that knows how much is left.
class LegacyReader {
public:
    explicit LegacyReader(std::FILE* file) : mFile(file) {
        // The size is taken once. When fstat fails it is 0, so Left() gives 0 and Text() refuses
        // any text that has units to read.
        struct stat info {};
        mSize = ::fstat(::fileno(file), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    uint64_t Left() const { return mSize > mPosition ? mSize - mPosition : 0; }

    std::optional<uint32_t> U32() {
        uint8_t bytes[4];
        if (!Bytes(bytes, 4)) return std::nullopt;
        return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    }
    std::optional<bool> Byte() {
        uint8_t byte = 0;
        if (!Bytes(&byte, 1)) return std::nullopt;
        return byte != 0;
    }
    // A counted text; empty for an absent one. Nullopt when the file ends inside it.
    std::optional<std::u16string> Text() {
        const std::optional<uint32_t> count = U32();
        if (!count) return std::nullopt;
        // Tested before the size check, because a count such as 0xFFFFFFFF marks an absent text
        // and has no units after it.
        if (*count == 0 || (*count & kAbsentBit) != 0) return std::u16string();
        if (static_cast<uint64_t>(*count) * 2 > Left()) return std::nullopt;
        std::u16string text;
        bool ended = false;
        for (uint32_t i = 0; i < *count; ++i) {
            uint8_t unit[2];
            if (!Bytes(unit, 2)) return std::nullopt;
            const auto c = static_cast<char16_t>(unit[0] << 8 | unit[1]);
            if (ended) continue;  // the rest of the count is passed over
            if (c == 0) {
                ended = true;
                continue;
            }
            text += c;
            // The line feed itself is kept, unlike the 0: a count of 5 holding a, b, line feed, c,
            // d gives "ab" plus the line feed and still uses up 10 bytes.
            if (c == u'\n') ended = true;
        }
        return text;
    }

private:
    bool Bytes(uint8_t* out, size_t count) {
        if (std::fread(out, 1, count, mFile) != count) {
            mPosition = mSize;
            return false;
        }
        mPosition += count;
        return true;
    }

    std::FILE* mFile;
    uint64_t mSize = 0;
    uint64_t mPosition = 0;
};

// The index is the text's place in the song record, so the cases must stay in the order in which
// ReadSong meets the texts.
void SetText(CSongInfo* song, int index, std::u16string text) {
    switch (index) {
        case 0: song->SetTitle(std::move(text)); break;
        case 1: song->SetArtist(std::move(text)); break;
        case 2: song->SetAlbum(std::move(text)); break;
        case 3: song->SetGenre(std::move(text)); break;
        case 4: song->SetLengthText(std::move(text)); break;
        case 5: song->SetSizeText(std::move(text)); break;
        case 6: song->SetBitrateText(std::move(text)); break;
        case 7: song->SetSampleRateText(std::move(text)); break;
        case 8: song->SetTempoText(text.c_str()); break;
        case 9: song->SetComment(std::move(text)); break;
        default: {
            int32_t number = 0;
            for (char16_t c : text) {
                // Stops at the first non-digit, so "12/20" gives 12 and a text with no leading
                // digit gives 0. The bound is tested before the multiplication: the largest result
                // is 1000000009, which fits in int32_t.
                if (c < u'0' || c > u'9' || number > 100000000) break;
                number = number * 10 + (c - u'0');
            }
            song->SetTrackNumber(number);
            break;
        }
    }
}

// The rest of a song record after its kind and flag; null (nothing kept) when the file ends in it.
CSongInfo* ReadSong(LegacyReader& reader, uint32_t kind, uint16_t driveId, const std::u16string& root) {
    const std::optional<std::u16string> path = reader.Text();
    if (!path) return nullptr;
    CSongInfo* song = CreateSongForKindName(kKindNames[kind - 1], driveId, u"", false);
    if (!song) return nullptr;
    // This is the reference the caller receives; a record that fails below gives it back.
    song->AddRef();
    bool whole = !path->empty();
    if (whole) song->SetPath(root + *path);
    for (int i = 0; i < 11 && whole; ++i) {
        std::optional<std::u16string> text = reader.Text();
        if (!text)
            whole = false;
        else if (!text->empty())
            SetText(song, i, std::move(*text));
    }
    // Each read runs only if the one before it succeeded, so testing loopPlay alone covers the
    // whole chain, and these fields are set only from a complete record.
    const std::optional<bool> tagsRead = whole ? reader.Byte() : std::nullopt;
    const std::optional<bool> missing = tagsRead ? reader.Byte() : std::nullopt;
    const std::optional<uint32_t> colour = missing ? reader.U32() : std::nullopt;
    const std::optional<bool> played = colour ? reader.Byte() : std::nullopt;
    const std::optional<bool> loopPlay = played ? reader.Byte() : std::nullopt;
    if (!loopPlay) {
        song->Release();
        return nullptr;
    }
    song->mTagsRead = *tagsRead;
    song->SetMissing(*missing);
    song->SetTrackColour(static_cast<int32_t>(*colour));
    song->mPlayed = *played;
    song->mLoopOnLoad = *loopPlay;
    song->mInLibrary = true;
    return song;
}

}  // namespace

LegacyDatabaseResult ReadLegacyFile(const std::u16string& path, uint16_t driveId, const std::u16string& rootPath) {
    LegacyDatabaseResult result;
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return result;
    LegacyReader reader(file);
    const std::optional<uint32_t> first = reader.U32();
    const std::optional<uint32_t> second = first ? reader.U32() : std::nullopt;
    if (!second || *first != 1 || *second != 17) {
        std::fclose(file);
        return result;
    }
    std::unordered_map<std::u16string, size_t> byPath;
    std::vector<CSongInfo*> songs;
    // The slot is set to null, not erased, so the indexes held in byPath stay right. Adding A, B,
    // then A again leaves null, B, A: the later record wins and takes the later place.
    auto drop = [&](const std::u16string& songPath) {
        if (const auto it = byPath.find(songPath); it != byPath.end()) {
            songs[it->second]->Release();
            songs[it->second] = nullptr;
            byPath.erase(it);
        }
    };
    while (true) {
        const std::optional<uint32_t> kind = reader.U32();
        const std::optional<uint32_t> flag = kind ? reader.U32() : std::nullopt;
        if (!flag) break;
        if (*kind >= 1 && *kind <= 5) {
            CSongInfo* song = ReadSong(reader, *kind, driveId, rootPath);
            if (!song) continue;
            const std::u16string songPath = song->GetPath();
            // Must come before the emplace, which would keep the old index for a path already in
            // the map.
            drop(songPath);
            if (*flag != 0) {
                byPath.emplace(songPath, songs.size());
                songs.push_back(song);
            } else {
                song->Release();  // made only to name the song removed
            }
        } else if (*kind == kFolderKind) {
            const std::optional<std::u16string> folder = reader.Text();
            const std::optional<std::u16string> crate = folder ? reader.Text() : std::nullopt;
            if (!crate) continue;
            const std::u16string full = rootPath + *folder;
            // An earlier entry for the folder goes whatever the flag is, so a repeated add leaves
            // one entry with the latest crate name.
            std::erase_if(result.folders, [&full](const auto& entry) { return entry.first == full; });
            if (*flag != 0 && !folder->empty()) result.folders.emplace_back(full, *crate);
        }
        // Any other kind is its 8 bytes alone.
    }
    std::fclose(file);
    for (CSongInfo* song : songs)
        if (song) result.songs.push_back(song);
    // Set once the header has passed, even if the last record was cut short. A file of the 8
    // header bytes alone gives true with empty lists.
    result.read = true;
    return result;
}
