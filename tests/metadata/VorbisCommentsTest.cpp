// Ogg Vorbis comments on files made with sox and oggenc: a rewrite through the song writer keeps
// every audio page's serial and granule position and the decoded samples, keeps comments that are
// not the program's ("COMMENT" beside the new "DESCRIPTION"), writes the program's fields as
// vorbiscomment lists them, and reads back; the reading rules of the program's older and odd
// values; a stored overview the song did not load stays as it was; files that hold no Vorbis stream
// fail without touching the file.
#include "../support/FuzzRegression.h"
#include "VorbisCommentList.h"
#include "WriterFixtures.h"

#include "media/OggVorbisInfo.h"
#include "metadata/OggVorbisTagWriter.h"
#include "metadata/SongOverview.h"
#include "metadata/VorbisComments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace writer_test;

std::string MakeOgg(const std::string& name, double seconds, const std::vector<std::string>& comments) {
    const std::string wave = ToneWav(name + ".wav", seconds);
    std::string tags;
    for (const std::string& c : comments) tags += " -c " + Quote(c);
    const std::string path = ScratchPath(name);
    return tag_test::Run("oggenc -Q -b 128" + tags + " -o " + Quote(path) + " " + Quote(wave)) ? path : std::string();
}

struct Page {
    uint32_t serial = 0;
    int64_t granule = 0;
    uint8_t flags = 0;
};

// Every page of an Ogg file, by its capture pattern and header.
std::vector<Page> Pages(const Bytes& file) {
    std::vector<Page> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        Page page;
        page.flags = file[at + 5];
        for (int i = 7; i >= 0; --i) page.granule = page.granule << 8 | file[at + 6 + size_t(i)];
        for (int i = 3; i >= 0; --i) page.serial = page.serial << 8 | file[at + 14 + size_t(i)];
        const size_t segments = file[at + 26];
        size_t body = 0;
        for (size_t s = 0; s < segments && at + 27 + s < file.size(); ++s) body += file[at + 27 + s];
        pages.push_back(page);
        at += 27 + segments + body;
    }
    return pages;
}

// The audio pages: every page after the header pages (whose granule position is 0).
std::vector<std::pair<uint32_t, int64_t>> AudioPages(const std::string& path) {
    std::vector<std::pair<uint32_t, int64_t>> audio;
    bool headers = true;
    for (const Page& page : Pages(ReadBytes(path))) {
        if (headers && page.granule == 0) continue;
        headers = false;
        audio.emplace_back(page.serial, page.granule);
    }
    return audio;
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// The comments as vorbiscomment lists them (UTF-8, line feeds in values escaped).
std::vector<std::string> ListComments(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = Output("vorbiscomment -l -R -e " + Quote(path) + " 2>/dev/null");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string ValueIn(const std::vector<std::string>& comments, const std::string& name) {
    for (const std::string& c : comments)
        if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1);
    return "<none>";
}

std::string DecodedDigest(const std::string& path) {
    return Output("oggdec -Q -R -o - " + Quote(path) + " 2>/dev/null | md5sum");
}

void WriteWhole(CSongInfo& song) {
    std::unique_ptr<CTagWriter> writer(song.CreateTagWriter());
    ASSERT_TRUE(dynamic_cast<COggVorbisTagWriter*>(writer.get()));
    EXPECT_FALSE(writer->WriteInPlace());
    EXPECT_FALSE(writer->WriteGain());
    for (int steps = 0; !writer->IsFinished() && steps < 100000; ++steps) writer->WriteStep();
    EXPECT_TRUE(writer->Committed()) << writer->GetErrorText();
}

// A rewrite with new texts: the audio pages keep serial and granule positions, the samples decode
// the same, "COMMENT" stays beside the new "DESCRIPTION" (which reads as the comment), the program's
// fields are what vorbiscomment lists, and a new song reads everything back.
TEST(VorbisComments, RewriteKeepsTheAudioAndTheOtherComments) {
    const std::string path = MakeOgg("rewrite.ogg", 12.0, {"TITLE=Old", "COMMENT=Kept as it was", "ENCODER_NOTE=mine"});
    ASSERT_FALSE(path.empty());
    const auto pages = AudioPages(path);
    const std::string digest = DecodedDigest(path);
    ASSERT_GE(pages.size(), 8u);
    HeldSong song(SongOf(path));
    ASSERT_EQ(Field(*song, kFieldComment), u"Kept as it was");
    song->SetTitle(u"Tïtle Ωne");
    song->SetComment(u"A new description");
    song->SetLabel(u"The Label");
    song->SetTempo(124.5);
    song->mGain = {1.0, 1.0};
    song->mAnalysisVersion = 0x0201;
    song->SetTrackColour(0x12AB34);
    {
        CSongMarkerGuard records(song.get());
        CSongMarker* cue = song->GetCueRecord(1);
        cue->Reset();
        cue->mStart = 2500;
        cue->mKind = CSongMarker::kCue;
        cue->SetName(u"Break");
        CSongMarker* loop = song->GetLoopRecord(0);
        loop->Reset();
        loop->mStart = 100;
        loop->mEnd = 900;
        loop->mKind = CSongMarker::kSavedLoop;
        loop->mLoopEnabled = 1;
    }
    WriteWhole(*song);

    EXPECT_EQ(AudioPages(path), pages);
    EXPECT_EQ(DecodedDigest(path), digest);
    EXPECT_TRUE(TemporaryFilesOf(path).empty());
    const std::vector<std::string> comments = ListComments(path);
    EXPECT_EQ(ValueIn(comments, "COMMENT"), "Kept as it was");
    EXPECT_EQ(ValueIn(comments, "ENCODER_NOTE"), "mine");
    EXPECT_EQ(ValueIn(comments, "DESCRIPTION"), "A new description");
    EXPECT_EQ(ValueIn(comments, "TITLE"), "Tïtle Ωne");
    EXPECT_EQ(ValueIn(comments, "BPM"), "124.50");
    EXPECT_EQ(ValueIn(comments, "GAIN"), "0.000000");
    EXPECT_EQ(ValueIn(comments, "VELMAR_ANALYSIS_VER"), "2.1");
    EXPECT_EQ(ValueIn(comments, "VELMAR_BEATGRID"), "000000010000000000000000");
    EXPECT_EQ(ValueIn(comments, "VELMAR_OVERVIEW").size(), kVorbisOverviewValueLength);
    EXPECT_EQ(ValueIn(comments, "VELMAR_MARKERS").substr(0, 24), "000000020000000500" "12AB34");
    EXPECT_EQ(std::count_if(comments.begin(), comments.end(), [](const std::string& c) { return c.rfind("TITLE=", 0) == 0; }), 1);

    HeldSong back(SongOf(path));
    EXPECT_EQ(Field(*back, kFieldTitle), u"Tïtle Ωne");
    EXPECT_EQ(Field(*back, kFieldComment), u"A new description");
    EXPECT_EQ(Field(*back, kFieldLabel), u"The Label");
    EXPECT_DOUBLE_EQ(back->mTempo, 124.5);
    EXPECT_EQ(back->mAnalysisVersion, 0x0201);
    EXPECT_EQ(back->mColour, 0x12AB34);
    EXPECT_EQ(back->GetCueRecord(1)->mStart, 2500);
    ASSERT_TRUE(back->GetCueRecord(1)->mLabel);
    EXPECT_EQ(*back->GetCueRecord(1)->mLabel, u"Break");
    EXPECT_EQ(back->GetLoopRecord(0)->mEnd, 900);
    EXPECT_EQ(back->GetLoopRecord(0)->mLoopEnabled, 1);
}

// Values written by older versions and by other programs: markers 2.2 and 1.4, a grid, the analysis
// version, a gain factor above 16 (ignored), and an overview in lower-case digits (zeros).
TEST(VorbisComments, ReadingRules) {
    std::string overview = "0000000100000005";
    for (int i = 0; i < 3840; ++i) overview += i == 0 ? "ab" : "7F";
    const std::string path =
        MakeOgg("rules.ogg", 1.0, {"VELMAR_MARKERS=000000020000000200000000(1500,-1,0,255,1)(2500,3500,1,65280,3)",
                                   "VELMAR_BEATGRID=0000000100000000" "00000002(0.500000,16)(8.500000,128.000000)",
                                   "velmar_analysis_ver=2.1", "GAIN=30", "VELMAR_OVERVIEW=" + overview});
    ASSERT_FALSE(path.empty());
    HeldSong song(SongOf(path));
    EXPECT_EQ(song->mAnalysisVersion, 513);
    EXPECT_DOUBLE_EQ(song->mGain[0], 1.0);
    EXPECT_EQ(song->mColour, 0);
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 1500);
    EXPECT_EQ(song->GetCueRecord(0)->mColour, 255);
    EXPECT_EQ(song->GetCueRecord(1)->mStart, 2500);
    EXPECT_EQ(song->GetCueRecord(1)->mEnd, 3500);
    EXPECT_EQ(song->GetCueRecord(1)->mKind, 3);
    EXPECT_EQ(song->GetCueRecord(1)->mLoopEnabled, 1);
    const std::vector<CBeatGridRecord>& grid = song->GetBeatGridHolder().GetRawRecords();
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[0].position, 0.5f);
    EXPECT_EQ(grid[0].value, 16u);
    float bpm;
    std::memcpy(&bpm, &grid[1].value, sizeof bpm);
    EXPECT_EQ(bpm, 128.0f);
    CSongOverview* read = song->GetOverview();
    EXPECT_EQ(read->GetColumn(0)[0], 0);
    EXPECT_EQ(read->GetColumn(0)[1], 0x7F);
    read->Release();

    const std::string old = MakeOgg("old-markers.ogg", 1.0, {"VELMAR_MARKERS=000000010000000400FFFFFF(700,123,1)(900,0,1)"});
    HeldSong oldSong(SongOf(old));
    EXPECT_EQ(oldSong->GetCueRecord(0)->mStart, 700);
    EXPECT_EQ(oldSong->GetCueRecord(0)->mColour, 123);
    EXPECT_EQ(oldSong->GetCueRecord(1)->mStart, 900);
    EXPECT_EQ(oldSong->mColour, 0xFFFFFF);
}

// A song that never loaded its overview keeps the file's stored overview comment as it was.
TEST(VorbisComments, StoredOverviewKeptWhenTheSongHasNone) {
    std::string overview = "0000000100000005";
    for (int i = 0; i < 3840; ++i) overview += "3C";
    const std::string path = MakeOgg("kept-overview.ogg", 1.0, {"VELMAR_OVERVIEW=" + overview});
    HeldSong song(SongOf(path));
    ASSERT_EQ(song->HoldOverview(), nullptr);
    song->SetTitle(u"Retitled");
    WriteWhole(*song);
    const std::vector<std::string> comments = ListComments(path);
    EXPECT_EQ(ValueIn(comments, "VELMAR_OVERVIEW"), overview);
    EXPECT_EQ(ValueIn(comments, "TITLE"), "Retitled");
}

// Files that hold no Vorbis stream (not Ogg at all, an Ogg file cut inside its headers): the rewrite
// fails, the file stays byte for byte and no temporary file is left.
TEST(VorbisComments, NoVorbisStreamFailsWithoutTouchingTheFile) {
    const std::string good = MakeOgg("cut-source.ogg", 1.0, {});
    Bytes cut = ReadBytes(good);
    cut.resize(200);
    const std::string cutPath = ScratchPath("cut.ogg"), textPath = ScratchPath("text.ogg");
    WriteBytes(cutPath, cut);
    WriteBytes(textPath, Text(std::string(5000, 'x')));
    for (const std::string& path : {cutPath, textPath}) {
        SCOPED_TRACE(path);
        const Bytes before = ReadBytes(path);
        HeldSong song(new COggVorbisInfo(0, platform::FileNameFromUtf8(path), false));
        song->SetTitle(u"Never written");
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        for (int steps = 0; !writer->IsFinished() && steps < 100; ++steps) writer->WriteStep();
        EXPECT_TRUE(writer->Failed());
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_TRUE(TemporaryFilesOf(path).empty());
    }
}

// Every input that once failed the comment fuzzer, read again as the fuzzer reads it: the bytes
// split at each line feed are a comment list, read into a song, its overview and a rewrite's list.
TEST(VorbisCommentsFuzzRegression, SavedInputsAreReadWithinTheirText) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("VorbisComments")) {
        SCOPED_TRACE(name);
        const VorbisCommentList comments(bytes.data(), bytes.size());
        HeldSong song(new COggVorbisInfo(0, u"/nonexistent/replay.ogg", false));
        song->mMarkersRead = true;
        ReadVorbisComments(comments.Get(), song.get());
        CSongOverview* overview = song->GetOverview();
        ReadVorbisOverview(comments.Get(), *overview);
        EXPECT_FALSE(BuildVorbisComments(comments.Get(), *song).empty());
        overview->Release();
    }
}

}  // namespace
