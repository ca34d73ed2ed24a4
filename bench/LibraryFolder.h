// A library of 100 000 songs as the program itself makes one, for the library benchmarks: small real
// MP3 files (a few frames that lame encoded, behind an ID3v2 tag made by our own tag writer with the
// fields a DJ's file carries: title, artist, album, genre, comment, composer, label, year, key, BPM,
// track number, some with a remixer or a grouping), scanned by the folder scanner into the library
// of their volume, their tags read by the library's tag reader, and the library saved as the
// program saves it at exit. The files and the library folder are made once, in the build folder's
// "bench-cache/library-100k"; later runs find them there ("complete" is written last).
#pragma once

#include "BenchVolume.h"
#include "core/MessageBus.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "metadata/ID3Writer.h"
#include "metadata/TagReaderManager.h"
#include "platform/FileNames.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMAR_BENCH_CACHE
#error "the benchmarks' cache folder is given by the build"
#endif

namespace benchlibrary {

inline constexpr int kSongs = 100000;

using Bytes = std::vector<uint8_t>;

// Words of several scripts that the texts are made of.
inline const std::u16string kWords[] = {u"Night",  u"Nacht",        u"\u591C\u306E\u6B4C", u"\uBC24\uC758", u"\u0644\u064A\u0644",
                                        u"Canci\u00F3n", u"Midnight", u"Dance", u"\u821E\u66F2", u"Blue \U0001F3B6",
                                        u"Deep",   u"Sunrise",      u"\u0416\u0430\u0440\u0430", u"Groove", u"Velvet",
                                        u"Echo",   u"Motion",       u"Caf\u00E9", u"Horizon", u"Static"};
inline constexpr int kWordCount = 20;
inline const char16_t* const kGenres[] = {u"House",     u"Deep House", u"Techno",  u"Tech House", u"Drum & Bass",
                                          u"Disco",     u"Funk",       u"Hip-Hop", u"Trance",     u"Progressive House",
                                          u"Breaks",    u"Electro",    u"Soul",    u"Afro House", u"Minimal",
                                          u"Garage"};
inline const char16_t* const kKeys[] = {u"Am", u"Em", u"Bm", u"F#m", u"C#m", u"G#m", u"D#m", u"A#m", u"Fm", u"Cm", u"Gm", u"Dm",
                                        u"C",  u"G",  u"D",  u"A",   u"E",   u"B",   u"F#",  u"C#",  u"G#", u"D#", u"A#", u"F"};

inline std::u16string Word(int n) { return kWords[n % kWordCount]; }
inline std::u16string Number(int n) {
    std::u16string out;
    for (char c : std::to_string(n)) out += static_cast<char16_t>(c);
    return out;
}

// Song n of the library: 2 000 artists of 5 albums of 10 tracks.
struct SongPlace {
    int artist, album, track;
    explicit SongPlace(int n) : artist(n / 50), album(n / 10), track(n % 10 + 1) {}
};
inline std::u16string ArtistName(int artist) { return Word(artist) + u" " + Word(artist / kWordCount + 3) + u" " + Number(artist); }
inline std::u16string AlbumName(int album) { return Word(album + 7) + u" " + Word(album / 3) + u" Vol. " + Number(album); }
inline std::u16string TitleOf(int n) {
    return Word(n) + u" " + Word(n / 7 + 1) + u" " + Word(n / 131 + 2) + u" " + Number(n) + (n % 4 == 0 ? u" (Extended Mix)" : u"");
}

// A song that only carries texts to the tag writer.
class TagSong : public CSongInfo {
public:
    explicit TagSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

inline void Be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Song n's tag: our tag writer's frames, then a track number frame (which the writer leaves to the
// file's own tag), the tag's size made to count it.
inline Bytes TagOf(int n, const std::u16string& path) {
    const SongPlace place(n);
    TagSong song(path);
    song.SetTitle(TitleOf(n));
    song.SetArtist(ArtistName(place.artist));
    song.SetAlbum(AlbumName(place.album));
    song.SetGenre(kGenres[(place.artist + n % 3) % 16]);
    song.SetComment(u"Energy " + Number(n % 10) + u" - " + Word(n / 11) + u" set, bought " + Number(2010 + n % 15));
    song.SetComposer(Word(n / 13 + 5) + u" " + Word(n / 17 + 9));
    song.SetLabel(Word(place.artist + 11) + u" Records");
    song.SetYear(Number(1985 + place.album % 40));
    song.SetKey(kKeys[n % 24]);
    if (n % 3 == 0) song.SetRemixer(Word(n / 3 + 4) + u" " + Number(n % 97));
    if (n % 5 == 0) song.SetGrouping(u"Peak time");
    song.SetTempo(90.0 + (n * 7) % 85);
    CID3Tag fresh;
    ID3v2TagImage image;
    if (!BuildID3v2Tag(fresh, nullptr, 0, song, 0, image)) return {};
    Bytes tag = std::move(image.bytes);
    const std::string track = std::to_string(place.track) + "/10";
    tag.insert(tag.end(), {'T', 'R', 'C', 'K'});
    Be32(tag, static_cast<uint32_t>(track.size() + 1));
    tag.insert(tag.end(), {0, 0, 0});
    tag.insert(tag.end(), track.begin(), track.end());
    const uint32_t size = static_cast<uint32_t>(tag.size() - 10);
    for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<uint8_t>((size >> (21 - 7 * i)) & 0x7F);
    return tag;
}

// A tenth of a second of a tone at 44.1 kHz in stereo, encoded by lame at 320 kbps (its info frame
// first, as lame writes it); made once in the folder.
inline Bytes Mp3Frames(const std::string& folder) {
    const std::string raw = folder + "/tone.raw", mp3 = folder + "/tone.mp3";
    if (!std::filesystem::exists(mp3)) {
        std::vector<int16_t> samples;
        for (int i = 0; i < 4410; ++i) {
            const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
            samples.push_back(value);
            samples.push_back(value);
        }
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 320 --cbr '" +
                                    raw + "' '" + mp3 + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return {};
    }
    std::ifstream in(mp3, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string SongFolder(const std::string& music, int n) {
    const SongPlace place(n);
    return music + "/" + platform::FileNameToUtf8(ArtistName(place.artist)) + "/" + platform::FileNameToUtf8(AlbumName(place.album));
}

// Songs [first, first + count) as tagged MP3 files under `music`; false when lame made nothing.
inline bool MakeTaggedMp3Files(const std::string& music, const std::string& scratch, int first, int count) {
    const Bytes frames = Mp3Frames(scratch);
    if (frames.empty()) return false;
    std::string made;
    for (int n = first; n < first + count; ++n) {
        const std::string folder = SongFolder(music, n);
        if (folder != made) std::filesystem::create_directories(folder);
        made = folder;
        const std::string path = folder + "/" + std::to_string(SongPlace(n).track) + " " + platform::FileNameToUtf8(TitleOf(n)) + ".mp3";
        const Bytes tag = TagOf(n, platform::FileNameFromUtf8(path));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
        out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
    }
    return true;
}

// The library's managers, without a volume.
inline void MakeManagers() {
    gCrateManager = new CCrateManager;
    gDatabaseManager = new CDatabaseManager;
}

// The managers deleted, after the program's exit work on the volumes (stopped, saved).
inline void CloseManagers() {
    gDatabaseManager->CloseAllDrives();
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    delete gCrateManager;
    gCrateManager = nullptr;
}

// The volume's library taken down without a save, then the managers deleted.
inline void UnloadLibrary(const std::string& volume) {
    gDatabaseManager->RemoveDriveContainer(CDatabaseManager::GetDriveIdForRoot(platform::FileNameFromUtf8(volume + "/")), false);
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    delete gCrateManager;
    gCrateManager = nullptr;
}

// The volume of the folder loaded into the library by its drive container.
inline CDriveContainer* LoadVolume(const std::string& volume) {
    const std::u16string root = platform::FileNameFromUtf8(volume + "/");
    CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"stick");
    while (!drive->IsLoaded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return drive;
}

// Whether the scan's files are all imported and their tags read.
inline bool ScanDone() {
    return !gDatabaseManager->GetFolderScanner()->IsBusy() && gDatabaseManager->GetSongDatabase()->GetTagReader()->GetQueuedCount() == 0;
}

// The cache folder with the whole library, made when it is not there yet (several minutes).
inline const std::string& LibraryBase() {
    static const std::string base = [] {
        const std::string folder = std::string(VELMAR_BENCH_CACHE) + "/library-100k";
        if (std::filesystem::exists(folder + "/complete")) return folder;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::fprintf(stderr, "making the 100 000-song library in %s (once)\n", folder.c_str());
        const auto start = std::chrono::steady_clock::now();
        BenchVolume volume(folder);
        if (!MakeTaggedMp3Files(volume.volume + "/Music", folder, 0, kSongs)) {
            std::fprintf(stderr, "lame made no MP3 frames\n");
            std::exit(1);
        }
        MakeManagers();
        LoadVolume(volume.volume);
        gDatabaseManager->AddFolderToLibraryNoCrate(platform::FileNameFromUtf8(volume.volume + "/Music"));
        // The import's slices back to back, its messages delivered after each.
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        do {
            scanner->Run();
            DispatchPostedMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!ScanDone());
        const int32_t count = gDatabaseManager->GetSongDatabase()->GetCount();
        CloseManagers();
        DispatchPostedMessages();
        if (count != kSongs) {
            std::fprintf(stderr, "the scan found %d songs of %d\n", count, kSongs);
            std::exit(1);
        }
        std::ofstream(folder + "/complete") << kSongs << "\n";
        std::fprintf(stderr, "made in %.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return folder;
    }();
    return base;
}

// Every file of the library folder written out and dropped from the page cache; the part of the
// database file's pages still cached afterwards.
inline double DropLibraryPages(const std::string& libraryFolder) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(libraryFolder)) {
        if (!item.is_regular_file()) continue;
        const int fd = ::open(item.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const std::string database = libraryFolder + "/database V2";
    const int fd = ::open(database.c_str(), O_RDONLY);
    if (fd < 0) return 1.0;
    struct stat info {};
    ::fstat(fd, &info);
    double cached = 1.0;
    const size_t length = static_cast<size_t>(info.st_size);
    void* map = length ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((length + page - 1) / page);
        if (::mincore(map, length, pages.data()) == 0) {
            size_t in = 0;
            for (unsigned char p : pages) in += p & 1;
            cached = static_cast<double>(in) / static_cast<double>(pages.size());
        }
        ::munmap(map, length);
    }
    ::close(fd);
    return cached;
}

// The column's title when it is plain ASCII, else a name of its field.
inline std::string ColumnName(int32_t id) {
    if (id == kFieldStatus) return "status";
    if (id == kFieldColour) return "colour";
    std::string name;
    for (const char16_t* c = GetEntryFieldDisplayName(id); c && *c; ++c) {
        if (*c >= 0x80) return "field_" + std::to_string(id);
        name += static_cast<char>(*c);
    }
    return name.empty() ? "field_" + std::to_string(id) : name;
}

// The library's volume, made once in the cache and named by this process's mount table.
struct Library : BenchVolume {
    Library() : BenchVolume(LibraryBase()) {}
};

// The volume's songs, loaded into fresh managers; its entries in the order the songs came.
inline std::vector<CSongEntry*> LoadLibrarySongs(const Library& library) {
    MakeManagers();
    LoadVolume(library.volume);
    return gDatabaseManager->GetSongDatabase()->Snapshot();
}

}  // namespace benchlibrary
