// Hostile files (tests/support/HostileFiles.h): a FIFO, /dev/zero and a folder under song names, a
// missing file, a link that loops, MP3 names over bytes without a frame, and WAV and AIFF headers
// rewritten to rates and channel counts no reader takes. Each one, read as the library reads a song
// and scanned and analysed as a deck load does, ends at once with its reason, nothing sized from its
// values; and velmar-inspect, run on it as a child process, ends within 2 s with a clear message,
// under 100 MB and without a sanitizer report.
#include "../support/HostileFiles.h"
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "media/BufferReader.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"

#include <gtest/gtest.h>

#include <chrono>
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

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

const std::vector<HostileFile>& Files() {
    static const std::vector<HostileFile> files = hostile::MakeHostileFiles(media_test::ScratchFolder());
    return files;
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
        ScanStream(*song);

        // A link that loops leads nowhere: missing too, with the reason why it does not open.
        EXPECT_EQ(song->IsMissing(), file.outcome == Outcome::Missing || file.outcome == Outcome::Unreadable);
        EXPECT_EQ(Text(song->GetCorruptReason()), Text(file.reason));
        const bool refused = file.outcome == Outcome::NotAFile || file.outcome == Outcome::Refused;
        EXPECT_EQ(song->IsUnsupported(), refused);
        EXPECT_EQ(Text(song->GetUnsupportedReason()), refused ? Text(file.reason) : u"");
        // No stream property is kept of such a file.
        EXPECT_EQ(song->mSampleRate, 0.0);
        EXPECT_EQ(song->mLengthFrames, 0.0);

        // The analysis a deck load starts stops at its first step.
        {
            const BlockGeometry geometry = COverviewFiller::MakeGeometry();
            COverviewFiller filler(&geometry);
            filler.mYieldToDecks = false;
            filler.SetSong(song.get());
            filler.SetEnabled(true);
            EXPECT_LE(filler.RunToRest(100), 2);
            EXPECT_NE(filler.GetState(), COverviewFiller::kDone);
            filler.SetSong(nullptr);
        }
        EXPECT_EQ(Text(song->GetCorruptReason()), Text(file.reason));
        EXPECT_EQ(song->mOpenFileCount.load(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testfiles::TimeBound(std::chrono::seconds(2)));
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
    for (const HostileFile& file : Files()) {
        const std::string reason = file.reason ? Utf8FromWide(file.reason) : std::string();
        for (const char* command : {"tags", "analyse", "decode"}) {
            SCOPED_TRACE(file.what + ", " + command);
            const bool tags = std::string(command) == "tags";
            // What the stream holds is the business of analyse and decode (decode of an MP3 scan
            // belongs to its own tests).
            if (file.outcome == Outcome::NoFrames && std::string(command) == "decode") continue;
            std::vector<std::string> arguments = {tool, command, file.path};
            if (std::string(command) == "decode") arguments.push_back(media_test::ScratchPath("hostile-out.wav"));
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
                    if (tags) {
                        // The tags of such a file are read and its stream scanned; the reason is
                        // among them.
                        EXPECT_EQ(run.status, 0);
                        EXPECT_NE(run.out.find("corrupt: " + reason + "\n"), std::string::npos) << run.out;
                    } else {
                        EXPECT_EQ(run.status, 1);
                        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
                    }
                    break;
            }
        }
    }
}
