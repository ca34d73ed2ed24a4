// The library's journal files: reading 100 000 track-sized records through the journal (the goal is
// at most 200 ms on one core, room for a 1 s load of a library of 100 000 songs), queueing a change
// (at most 2 us; the queueing thread touches no file), and how soon a drive thread has a queued
// change in the file (the goal is within 5 ms).
#include "core/ThreadedTask.h"
#include "library/DriveContainer.h"
#include "library/Journal.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// WriteAll writes this many records, the read benchmark rejects any other count, and its
// items-per-second figure is multiplied by it, so all three follow a change here.
constexpr int kTracks = 100000;

// A change carries only a number. WriteTrack builds the whole record from it when the change is
// taken from the queue, so queueing costs one small allocation and no text.
class TrackChange : public CJournalQueueObject {
public:
    explicit TrackChange(int n) : number(n) {}
    int number;
};

// A journal of song-database-like track records: the fields a track carries, each read by the
// reader of its kind.
class BenchJournal : public CJournal {
public:
    explicit BenchJournal(std::u16string path, uint16_t driveId = 0, std::u16string root = {})
        : CJournal(driveId, std::move(root), kFolderLibrary) {
        SetPath(std::move(path));
    }

    // Both totals restart at zero, so that a repeated call gives the figures of one pass. The
    // result is false when the file does not open, or when its header or records do not read
    // whole.
    bool Read() override {
        tracks = 0;
        checksum = 0;
        std::FILE* file = OpenForReading();
        if (!file) return false;
        bool whole = ReadHeader(file);
        if (whole) {
            whole = ReadRecords(file, [this](uint32_t, bool loaded) {
                // A record that did not load is left out of the count, so the benchmark's
                // comparison with kTracks notices it.
                if (!loaded) return;
                ++tracks;
                uint32_t tag = 0, length = 0;
                while (ReadNextField(tag, length)) {
                    const uint32_t start = GetReadPos();
                    // The top byte of a tag is its kind letter: 't' text, 'p' path, 'u' 32 bits,
                    // 's' 16 bits, 'b' bool. A field written under the wrong letter would go to
                    // the wrong reader here.
                    switch (tag >> 24) {
                        // Field lengths are in bytes and the text readers take UTF-16 units, so a
                        // length of 6 is read as 3 units.
                        case 'p': checksum += ReadPath(length / 2).size(); break;
                        case 't': checksum += ReadText(length / 2).size(); break;
                        case 'u': checksum += ReadU32(); break;
                        case 's': checksum += ReadU16(); break;
                        case 'b': checksum += ReadBool(); break;
                        default: break;
                    }
                    // Going to the field's stated end keeps the walk in step even when the kind is
                    // unknown and nothing was read, or when a reader took fewer bytes than the
                    // field holds.
                    SetReadPos(start + length);
                }
            });
        }
        CloseAfterReading(file);
        return whole;
    }

    // The first header or record that fails to write ends the lambda with false, which is how
    // ReplaceFile learns that the new content is incomplete.
    bool WriteAll() override {
        return ReplaceFile([this](int fd) {
            if (!WriteHeader(fd)) return false;
            for (int n = 0; n < kTracks; ++n) {
                WriteTrack(n);
                if (!WriteRecord(fd)) return false;
            }
            return true;
        });
    }

    // Takes one change per call and owns it from then on, so the change is deleted whether or not
    // a file is open for appending. The cast is unchecked and holds because the benchmarks queue
    // nothing but TrackChange objects.
    void AppendNextChange() override {
        auto* change = static_cast<TrackChange*>(TakeNextChange());
        if (!change) return;
        if (GetAppendFile() >= 0) {
            WriteTrack(change->number);
            WriteRecord(GetAppendFile());
        }
        delete change;
    }

    // Fills the current record only; the caller must send it with WriteRecord before starting
    // another. WriteAll and AppendNextChange share it, so bulk and appended records have the same
    // 16 fields.
    void WriteTrack(int n) {
        const std::string number = std::to_string(n);
        const std::u16string digits(number.begin(), number.end());
        BeginRecord(JournalTag("otrk"));
        WriteTextField(JournalTag("ttyp"), u"mp3");
        WritePathField(JournalTag("pfil"), u"Music/Artists/Some Artist/Some Album (Deluxe)/" + digits + u" Track Title.mp3");
        WriteTextField(JournalTag("ttit"), u"Track Title " + digits);
        WriteTextField(JournalTag("tart"), u"Some Artist");
        WriteTextField(JournalTag("talb"), u"Some Album (Deluxe)");
        WriteTextField(JournalTag("tgen"), u"Deep House");
        WriteTextField(JournalTag("tlen"), u"06:12.48");
        WriteTextField(JournalTag("tbpm"), u"124.00");
        WriteTextField(JournalTag("tkey"), u"8A");
        WriteTextField(JournalTag("tcom"), u"A comment of a few words");
        WriteU32Field(JournalTag("uadd"), 1700000000u + static_cast<uint32_t>(n));
        WriteU32Field(JournalTag("ulen"), 372480);
        WriteU16Field(JournalTag("sbpm"), 12400);
        WriteU16Field(JournalTag("srat"), 3);
        WriteBoolField(JournalTag("bovc"), true);
        WriteBoolField(JournalTag("bply"), false);
        EndRecord();
    }

    int tracks = 0;
    // Summing every decoded value gives the reads a result that is used, so the decoding cannot be
    // optimised away.
    uint64_t checksum = 0;

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Bench Tracks"; }
};

// A folder of this run, removed at its end.
const std::string& BenchFolder() {
    struct Folder {
        std::string path;
        Folder() {
            std::string pattern = (fs::temp_directory_path() / "velmar-journal-bench-XXXXXX").string();
            // mkdtemp replaces the X's in place, hence the writable string. If it fails, path
            // stays empty and the destructor removes nothing.
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            // With an error code remove_all reports failure without throwing, which matters in a
            // destructor that runs at program exit.
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

void BM_ReadTrackRecords(benchmark::State& state) {
    BenchJournal journal(platform::FileNameFromUtf8(BenchFolder() + "/tracks"));
    // The file is written once, before the timed loop, so only reading is measured.
    if (!journal.WriteAll()) {
        state.SkipWithError("the track file could not be written");
        return;
    }
    for (auto _ : state) {
        if (!journal.Read() || journal.tracks != kTracks) {
            state.SkipWithError("the track file did not read back");
            return;
        }
        benchmark::DoNotOptimize(journal.checksum);
    }
    struct stat info {};
    ::stat((BenchFolder() + "/tracks").c_str(), &info);
    state.counters["MB"] = static_cast<double>(info.st_size) / 1e6;
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_ReadTrackRecords)->Unit(benchmark::kMillisecond);

void BM_QueueChange(benchmark::State& state) {
    BenchJournal journal(platform::FileNameFromUtf8(BenchFolder() + "/queued"));
    int n = 0;
    for (auto _ : state) {
        journal.QueueChange(new TrackChange(n));
        // Every 10000 changes the queue is emptied with the clock stopped. This bounds the memory
        // held and keeps the deletions out of the time per change.
        if (++n % 10000 == 0) {
            state.PauseTiming();
            journal.DeletePendingChanges();
            state.ResumeTiming();
        }
    }
    // Up to 9999 changes can be left over when the loop ends between two clearings.
    journal.DeletePendingChanges();
    // The queue is in memory only: not even the file's folder was looked at.
    if (fs::exists(BenchFolder() + "/queued")) state.SkipWithError("queueing touched the file");
}
BENCHMARK(BM_QueueChange);

// A volume whose song database journal is the bench journal.
class BenchDrive : public CDriveContainer {
public:
    BenchDrive(std::u16string root) : CDriveContainer(67, root, u"bench") {
        // Both pointers name the same journal: the base class works through its own, and the
        // benchmark reaches the BenchJournal through the other.
        mDatabaseJournal = journal = new BenchJournal(u"", 67, root);
    }
    // The thread must end before the derived part of the object is gone, since the base destructor
    // runs only after this one.
    ~BenchDrive() override { StopThread(); }
    BenchJournal* journal;
};

void BM_QueuedChangeReachesTheFile(benchmark::State& state) {
    const std::string root = BenchFolder() + "/volume/";
    // The volume's library folder exists: no folder is made on what is no volume of the mount table.
    fs::create_directories(root + "_Velmar_");
    BenchDrive drive(platform::FileNameFromUtf8(root));
    // The thread is started, woken and waited for before any timing, so loading the volume is not
    // part of the first sample.
    drive.StartThread();
    drive.Wake();
    while (!drive.IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string file = platform::FileNameToUtf8(drive.journal->GetName());
    int n = 0;
    double longest = 0;
    for (auto _ : state) {
        // The old size has to be taken before queueing; otherwise the drive thread might append
        // first and the loop below would wait for a growth already past.
        struct stat before {};
        ::stat(file.c_str(), &before);
        const auto start = std::chrono::steady_clock::now();
        drive.journal->QueueChange(new TrackChange(n++));
        struct stat now {};
        // Polls without sleeping, because a sleep would add its own length to a delay of a few
        // milliseconds.
        do {
            ::stat(file.c_str(), &now);
        } while (now.st_size == before.st_size);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The reported time is an average, which would hide one slow append; the longest is kept
        // beside it.
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["longest_ms"] = longest * 1e3;
    drive.StopThread();
}
// Manual time makes the measured delay the result, and the fixed count makes the longest one a
// maximum over 200 samples.
BENCHMARK(BM_QueuedChangeReachesTheFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
