// Hostile files (tests/support/HostileFiles.h): a FIFO, /dev/zero and a folder under song names, a
// missing file, a link that loops, MP3 names over bytes without a run of frames, WAV and AIFF headers
// rewritten to rates and channel counts no reader takes, and files built to exhaust a reader (atoms
// nested 100 000 deep, time scales of 0, a frame count of 4 G, 200 000 tag frames, 2 GB holes). Each
// one, read as the library reads a song and scanned and analysed as a deck load does, ends at once
// with its reason, nothing sized from its values, or plays what its bytes hold; and velmar-inspect,
// run on it as a child process, ends within the hang bound with a clear message and its exit status,
// under 100 MB more than it takes for nothing and without a sanitizer report.
#include "../support/HostileFiles.h"
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "media/BufferReader.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using hostile::HostileFile;
using hostile::Outcome;

struct ReleaseSong {
    void operator()(CSongInfo* song) const {
        song->Release();
        DiscardPostedMessages();
    }
};
using SongRef = std::unique_ptr<CSongInfo, ReleaseSong>;

SongRef MakeSong(const std::string& path) {
    CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
    if (song) song->AddRef();
    return SongRef(song);
}

// The stream scan as a reader's thread runs it before the song is ready, until it is or a step gets
// no further.
void ScanStream(CSongInfo& song) {
    for (int stalled = 0; !song.mStreamReady.load() && stalled < 2;) {
        const float progress = song.mScanProgress;
        song.Run();
        stalled = song.mScanProgress == progress ? stalled + 1 : 0;
    }
}

struct HeldOverview {
    explicit HeldOverview(CSongOverview* held) : overview(held) {}
    ~HeldOverview() {
        if (overview) overview->Release();
    }
    CSongOverview* overview;
};

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

const std::vector<HostileFile>& Files() {
    static const std::vector<HostileFile> files = hostile::MakeHostileFiles(media_test::ScratchFolder());
    return files;
}

// The length of the song of a file that plays, read and scanned as any song.
double LengthOf(const std::string& path) {
    SongRef song = MakeSong(path);
    song->ReadInfo();
    ScanStream(*song);
    return song->mLengthFrames;
}

bool HasStream(Outcome outcome) {
    return outcome == Outcome::Plays || outcome == Outcome::CutShort || outcome == Outcome::NotDecoded;
}

}  // namespace

TEST(HostileFiles, EachSongEndsAtOnceWithItsReason) {
    ASSERT_FALSE(Files().empty());
    for (const HostileFile& file : Files()) {
        SCOPED_TRACE(file.what);
        const auto start = std::chrono::steady_clock::now();
        SongRef song = MakeSong(file.path);
        ASSERT_TRUE(song);
        song->ReadInfo();
        // A deck refuses what cannot play as soon as the song's info is read, before any scan.
        const bool cannotPlay = !HasStream(file.outcome) && file.outcome != Outcome::Missing;
        EXPECT_EQ(song->CannotPlay(), cannotPlay);
        ScanStream(*song);

        // A link that loops leads nowhere: missing too, with the reason why it does not open.
        EXPECT_EQ(song->IsMissing(), file.outcome == Outcome::Missing || file.outcome == Outcome::Unreadable);
        EXPECT_EQ(Text(song->GetCorruptReason()), Text(file.reason));
        const bool refused = file.outcome == Outcome::NotAFile || file.outcome == Outcome::Refused;
        EXPECT_EQ(song->IsUnsupported(), refused);
        EXPECT_EQ(Text(song->GetUnsupportedReason()), refused ? Text(file.reason) : u"");
        if (!HasStream(file.outcome)) {
            // No stream property is kept of such a file.
            EXPECT_EQ(song->mSampleRate, 0.0);
            EXPECT_EQ(song->mLengthFrames, 0.0);
        } else if (file.outcome == Outcome::Plays) {
            // Its length is what its bytes hold, whatever its headers claim.
            EXPECT_EQ(song->mLengthFrames, LengthOf(file.sameLengthAs));
            EXPECT_GT(song->mLengthFrames, 0.0);
        }

        // The analysis a deck load starts: it stops at its first step on a song without a stream,
        // runs to its end on one that plays, and gives up on one that ends before its length.
        {
            // Held as a deck's overview strip holds it, so that the columns are filled.
            HeldOverview overview(song->GetOverview());
            const BlockGeometry geometry = COverviewFiller::MakeGeometry();
            COverviewFiller filler(&geometry);
            filler.mYieldToDecks = false;
            filler.SetSong(song.get());
            filler.SetEnabled(true);
            const int32_t steps = filler.RunToRest(5000);
            if (!HasStream(file.outcome)) {
                EXPECT_LE(steps, 2);
                EXPECT_NE(filler.GetState(), COverviewFiller::kDone);
            } else if (file.outcome == Outcome::CutShort) {
                EXPECT_LT(steps, 5000);
                EXPECT_EQ(filler.GetState(), COverviewFiller::kFailed);
                EXPECT_TRUE(song->mOverviewComplete) << "analysed again at every load";
            } else {
                EXPECT_EQ(filler.GetState(), COverviewFiller::kDone);
            }
            filler.SetSong(nullptr);
        }
        EXPECT_EQ(Text(song->GetCorruptReason()), Text(file.reason));
        EXPECT_EQ(song->mOpenFileCount.load(), 0);
        // Catches a hang only (a scan of 2 GB took 40 s): a loaded machine may take seconds over work
        // of a few milliseconds, and the analysis of a song that plays is bounded by its steps.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testfiles::TimeBound(std::chrono::seconds(10)));
    }

    // A song made for the device by its kind name, as a stored library record makes one.
    SongRef zero(CreateSongForKindName(u"mp3", 0, u"/dev/zero", false));
    zero->AddRef();
    zero->ReadInfo();
    ScanStream(*zero);
    EXPECT_EQ(Text(zero->GetCorruptReason()), CSongInfo::kNotAFileText);
    EXPECT_TRUE(zero->IsUnsupported());
}

TEST(HostileFiles, InspectToolEndsEachWithAClearMessage) {
    ASSERT_FALSE(Files().empty());
    const std::string tool = VELMAR_INSPECT_PATH;
    // What the tool takes before it reads anything (a sanitizer build alone takes about 100 MB): a
    // hostile file may add no more than 100 MB to it.
    const long startKilobytes =
        testfiles::RunChild({tool, "tags", media_test::ScratchPath("no-such-file.wav")}, 10000).peakKilobytes;
    std::map<std::string, double> lengths;
    for (const HostileFile& file : Files())
        if (file.outcome == Outcome::Plays) lengths[file.path] = LengthOf(file.sameLengthAs);
    for (const HostileFile& file : Files()) {
        const std::string reason = file.reason ? Utf8FromWide(file.reason) : std::string();
        for (const std::string command : {"tags", "analyse", "decode"}) {
            SCOPED_TRACE(file.what + ", " + command);
            std::vector<std::string> arguments = {tool, command, file.path};
            if (command == "decode") arguments.push_back(media_test::ScratchPath("hostile-out.wav"));
            // Catches a hang only: a loaded machine may take seconds over a run of a few milliseconds.
            const auto bound = testfiles::TimeBound(std::chrono::seconds(10));
            const testfiles::ChildRun run = testfiles::RunChild(arguments, static_cast<int>(bound.count()));
            EXPECT_FALSE(run.timedOut);
            EXPECT_LT(run.seconds, bound.count() / 1000.0);
            EXPECT_LT(run.peakKilobytes, startKilobytes + 100 * 1024);
            EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;

            switch (file.outcome) {
                case Outcome::Missing:
                case Outcome::NotAFile:
                case Outcome::Unreadable: {
                    // Refused before anything is read or printed.
                    const std::string message = file.outcome == Outcome::Missing      ? std::string("no such file")
                                                : file.outcome == Outcome::Unreadable ? std::string("cannot be read")
                                                                                      : reason;
                    EXPECT_EQ(run.status, 1);
                    EXPECT_EQ(run.out, "");
                    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
                    break;
                }
                case Outcome::Refused:
                case Outcome::NoFrames:
                case Outcome::NoStream:
                case Outcome::NotDecoded:
                case Outcome::CutShort:
                    if (command == "tags") {
                        // The tags of such a file are read and its stream scanned; the reason is
                        // among them.
                        EXPECT_EQ(run.status, 0);
                        EXPECT_NE(run.out.find("corrupt: " + reason + "\n"), std::string::npos) << run.out;
                    } else if (file.outcome == Outcome::CutShort && command == "decode") {
                        // What it holds is decoded.
                        EXPECT_EQ(run.status, 0) << run.err;
                    } else {
                        // Nothing the program would refuse is decoded or analysed as if it played;
                        // an analysis that cannot read the song to its end says so.
                        EXPECT_EQ(run.status, 1);
                        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
                    }
                    break;
                case Outcome::Plays:
                    EXPECT_EQ(run.status, 0) << run.err;
                    if (command == "decode") {
                        const std::string frames = std::to_string(static_cast<long long>(lengths[file.path]));
                        EXPECT_EQ(run.out.rfind("frames " + frames + " ", 0), 0u) << run.out;
                    }
                    break;
            }
        }
    }
}
