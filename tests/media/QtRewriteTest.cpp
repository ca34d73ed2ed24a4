// MP4 files rewritten through their atom tree, on files made with ffmpeg (the movie before or after
// the media data): a grown "moov" shifts every chunk offset by its growth exactly when the media data
// follows it, a new structure and a resize shift by both at once, a new cover by its size and its
// headers; the media data stays byte for byte, the result parses, plays and reads back in a
// reference tag reader. An unchanged copy is identical, a shorter tail leaves no stale bytes, a
// leftover temporary file is never taken in, and a writer killed at any moment leaves the old or the
// new file, complete, and nothing beside it after the next read.
#include "../support/ChildProcess.h"
#include "../support/FuzzRegression.h"
#include "AtomFixtures.h"
#include "media/QtAtomCopier.h"
#include "media/QtExtract.h"
#include "media/QtInfo.h"
#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using namespace QTVPK;

// An AAC movie made by ffmpeg with a title; `moovFirst` puts the movie before the media data.
std::string MakeMovie(const std::string& name, bool moovFirst, const std::string& metadata = "-metadata title=T") {
    const std::string path = ScratchPath(name);
    const std::string command = "ffmpeg -v error -y -f lavfi -i " +
                                Quote("aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*550*t):s=44100:d=2") +
                                " -c:a aac -b:a 96k " + metadata + (moovFirst ? " -movflags +faststart " : " ") + Quote(path);
    EXPECT_TRUE(media_test::Run(command)) << command;
    return path;
}

uint32_t GetBe(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The top-level atoms of the bytes: type and (offset, size).
struct TopAtom {
    std::string type;
    size_t offset = 0;
    size_t size = 0;
};
std::vector<TopAtom> TopAtoms(const Bytes& bytes) {
    std::vector<TopAtom> atoms;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const size_t size = GetBe(bytes, at);
        if (size < 8) break;
        atoms.push_back({std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8), at, size});
        at += size;
    }
    return atoms;
}

Bytes AtomBytes(const Bytes& bytes, const std::string& type) {
    for (const TopAtom& atom : TopAtoms(bytes))
        if (atom.type == type && atom.offset + atom.size <= bytes.size())
            return Bytes(bytes.begin() + long(atom.offset), bytes.begin() + long(atom.offset + atom.size));
    return {};
}

// Every chunk offset of the file, read from its "stco" tables by the bytes.
std::vector<uint32_t> ChunkOffsets(const Bytes& bytes) {
    std::vector<uint32_t> offsets;
    const Bytes moov = AtomBytes(bytes, "moov");
    for (size_t at = 4; at + 12 <= moov.size(); ++at) {
        if (std::memcmp(moov.data() + at, "stco", 4) != 0) continue;
        const uint32_t count = GetBe(moov, at + 8);
        for (uint32_t i = 0; i < count && at + 16 + 4 * size_t(i) <= moov.size(); ++i) offsets.push_back(GetBe(moov, at + 12 + 4 * size_t(i)));
    }
    return offsets;
}

// The first frames of the file as the extractor decodes them.
std::vector<float> DecodeStart(const std::string& path) {
    QtExtract extract;
    std::vector<float> left(8192), right(8192);
    if (!extract.Open(Utf16(path)) || extract.ReadFrames(left.data(), right.data(), 0, 8192) != 8192) return {};
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

std::string TagLibTitle(const std::string& path) {
    TagLib::MP4::File file(path.c_str());
    return file.isValid() && file.tag() ? file.tag()->title().to8Bit(true) : "<invalid>";
}

std::vector<std::string> LeftoversBeside(const std::string& path) {
    std::vector<std::string> names;
    const std::string name = std::filesystem::path(path).filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        const std::string other = entry.path().filename().string();
        if (other != name && other.rfind(name, 0) == 0 && other.find(".tmp") != std::string::npos) names.push_back(other);
    }
    return names;
}

// What every rewrite must keep: the media data byte for byte, a tree that parses whole, the same
// decoded audio, and no temporary file beside it.
void ExpectIntact(const std::string& path, const Bytes& mdatBefore, const std::vector<float>& audioBefore) {
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(AtomBytes(after, "mdat"), mdatBefore);
    CQtMetaDataManager manager;
    EXPECT_TRUE(manager.Open(Utf16(path)));
    EXPECT_TRUE(manager.AllFit());
    EXPECT_EQ(DecodeStart(path), audioBefore);
    EXPECT_TRUE(LeftoversBeside(path).empty());
}

std::vector<uint32_t> Shifted(std::vector<uint32_t> offsets, uint32_t by) {
    for (uint32_t& offset : offsets) offset += by;
    return offsets;
}

class QtRewriteTest : public FormatTest {};

// "moov" grown by 40 bytes (a title 8 bytes longer than its free space allows) shifts every chunk
// offset by 40 when the media data follows it, by 0 when it comes first; the file is 40 bytes
// longer either way and reads the new title.
TEST_F(QtRewriteTest, GrownMoovShiftsChunkOffsets) {
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst);
        const std::string path = MakeMovie(moovFirst ? "grow-first.m4a" : "grow-last.m4a", moovFirst);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(Utf16(path)));
        // ffmpeg writes no free space: the structure comes first, with its 1024 bytes of it.
        ASSERT_TRUE(manager.SetText(u"Tx", 1, CQtMetaDataManager::kIndexTitle));
        ASSERT_TRUE(manager.GetPendingStructure());
        ASSERT_TRUE(manager.WriteStructure());
        // The structure's 1024 bytes of free space, less the one byte the title grew by.
        const uint64_t free = manager.GetFreeSize();
        ASSERT_EQ(free, 1023u);

        const Bytes before = ReadBytes(path);
        const std::vector<float> audio = DecodeStart(path);
        ASSERT_FALSE(audio.empty());
        // Leaves 12 bytes of free space, then asks for 8 more than that holds.
        const std::u16string longer(2 + free - 12, u'a');
        ASSERT_TRUE(manager.SetText(longer.c_str(), int32_t(free - 12), CQtMetaDataManager::kIndexTitle));
        ASSERT_EQ(manager.GetFreeSize(), 12u);
        const std::u16string longest = longer + u"bbbbbbbb";
        ASSERT_TRUE(manager.SetText(longest.c_str(), 8, CQtMetaDataManager::kIndexTitle));
        ASSERT_TRUE(manager.GetPendingResize());
        ASSERT_EQ(manager.GetPendingResize()->growth, 40u);
        ASSERT_TRUE(manager.ApplyPendingChange());

        const Bytes after = ReadBytes(path);
        EXPECT_EQ(after.size(), before.size() + 40);
        EXPECT_EQ(ChunkOffsets(after), Shifted(ChunkOffsets(before), moovFirst ? 40 : 0));
        ExpectIntact(path, AtomBytes(before, "mdat"), audio);
        EXPECT_EQ(TagLibTitle(path), std::string(longest.begin(), longest.end()));
    }
}

// A file without any metadata structure: a title that does not fit even the new structure's free
// space records a resize of 100 bytes beside the 1024-byte structure; one rebuild shifts by 1124.
TEST_F(QtRewriteTest, StructureAndResizeShiftTogether) {
    const std::string path = MakeMovie("bare.m4a", true, "-fflags +bitexact -map_metadata -1");
    const Bytes before = ReadBytes(path);
    const std::vector<float> audio = DecodeStart(path);
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Utf16(path)));
    ASSERT_EQ(manager.FindItemByIndex(CQtMetaDataManager::kIndexTitle, manager.FindMetaAtom()), nullptr);
    // The first title builds the structure; the second leaves 70 bytes of its free space.
    ASSERT_TRUE(manager.SetText(u"t", 1, CQtMetaDataManager::kIndexTitle));
    ASSERT_TRUE(manager.GetPendingStructure());
    const std::u16string title(1 + manager.GetFreeSize() - 70, u't');
    ASSERT_TRUE(manager.SetText(title.c_str(), int32_t(title.size() - 1), CQtMetaDataManager::kIndexTitle));
    ASSERT_EQ(manager.GetFreeSize(), 70u);
    ASSERT_FALSE(manager.GetPendingResize());
    // 68 bytes more do not fit: "free" grows by them and 32 more.
    const std::u16string longer = title + std::u16string(68, u'u');
    ASSERT_TRUE(manager.SetText(longer.c_str(), 68, CQtMetaDataManager::kIndexTitle));
    ASSERT_TRUE(manager.GetPendingResize());
    ASSERT_EQ(manager.GetPendingResize()->growth, 100u);

    ASSERT_TRUE(manager.WriteStructure());
    // The read after the rebuild found both in the file: nothing is pending any more.
    EXPECT_FALSE(manager.GetPendingResize());
    EXPECT_FALSE(manager.ApplyPendingChange());
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), before.size() + 1124);
    EXPECT_EQ(ChunkOffsets(after), Shifted(ChunkOffsets(before), 1124));
    ExpectIntact(path, AtomBytes(before, "mdat"), audio);
    EXPECT_EQ(TagLibTitle(path), std::string(longer.begin(), longer.end()));
}

// A new 5000-byte cover grows "moov" by its bytes and its two headers: 5016, and the tree read
// again finds the image where it was written.
TEST_F(QtRewriteTest, NewCoverShiftsByItsSize) {
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst);
        const std::string path = MakeMovie(moovFirst ? "cover-first.m4a" : "cover-last.m4a", moovFirst);
        const Bytes before = ReadBytes(path);
        const std::vector<float> audio = DecodeStart(path);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(Utf16(path)));
        Bytes payload(8 + 4992, 0);
        payload[3] = 13;  // JPEG
        for (size_t i = 8; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(manager.WriteArtwork(payload.data(), payload.size()));

        const Bytes after = ReadBytes(path);
        EXPECT_EQ(after.size(), before.size() + 5016);
        EXPECT_EQ(ChunkOffsets(after), Shifted(ChunkOffsets(before), moovFirst ? 5016 : 0));
        ExpectIntact(path, AtomBytes(before, "mdat"), audio);
        ASSERT_TRUE(manager.Open(Utf16(path)));
        std::vector<int32_t> offsets;
        manager.GetArtworkOffsets(offsets);
        ASSERT_EQ(offsets.size(), 1u);
        ASSERT_LE(size_t(offsets[0]) + 4992, after.size());
        EXPECT_TRUE(std::equal(payload.begin() + 8, payload.end(), after.begin() + offsets[0]));
        TagLib::MP4::File file(path.c_str());
        ASSERT_TRUE(file.isValid());
        EXPECT_EQ(file.tag()->item("covr").toCoverArtList().front().data().size(), 4992u);
    }
}

// Copying an unchanged tree gives the file byte for byte; a copy that is discarded leaves nothing.
TEST_F(QtRewriteTest, UnchangedWholeCopyIsIdentical) {
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst);
        const std::string path = MakeMovie(moovFirst ? "copy-first.m4a" : "copy-last.m4a", moovFirst);
        const Bytes before = ReadBytes(path);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(Utf16(path)));
        {
            CQtWholeFileCopy discarded(manager);
            discarded.Step();
        }
        EXPECT_TRUE(LeftoversBeside(path).empty());
        CQtWholeFileCopy copy(manager);
        int steps = 0;
        while (copy.Step()) ++steps;
        EXPECT_GE(steps, 0);
        ASSERT_FALSE(copy.HasError());
        ASSERT_TRUE(copy.Commit());
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_TRUE(manager.IsParsed());
    }
}

// A file whose media data was cut short: the track reads, marked corrupt with its reason, and cannot
// be copied whole: the copy fails, the file stays byte for byte as it was and nothing is left
// beside it.
TEST_F(QtRewriteTest, FailedCopyLeavesTheFileAsItWas) {
    const std::string path = MakeMovie("cut.m4a", true);
    Bytes bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 500u);
    // erase, not resize: GCC's size analysis at -O1 under the sanitizers cannot see the bound above.
    bytes.erase(bytes.end() - 500, bytes.end());
    WriteBytes(path, bytes);
    HeldSong song(new CQtInfo(0, Utf16(path), false));
    song->ReadInfo();
    EXPECT_TRUE(song->mStreamReady.load());
    EXPECT_EQ(CorruptReason(song.get()), CQtInfo::kTruncatedText);

    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Utf16(path)));
    EXPECT_FALSE(manager.AllFit());
    CQtWholeFileCopy copy(manager);
    while (copy.Step()) {
    }
    EXPECT_TRUE(copy.HasError());
    EXPECT_FALSE(copy.Commit());
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_TRUE(LeftoversBeside(path).empty());
}

// The program's own atom rewritten shorter: the file ends where the new atom ends. A stale
// "<file>.tmp" from elsewhere is neither read nor removed.
TEST_F(QtRewriteTest, ShorterTailLeavesNoStaleBytes) {
    const std::string path = MakeMovie("tail.m4a", false);
    const std::string stale = path + ".tmp";
    WriteBytes(stale, Bytes(777, 0xEE));
    const Bytes mdat = AtomBytes(ReadBytes(path), "mdat");
    const std::vector<float> audio = DecodeStart(path);
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(Utf16(path)));
    const Bytes big(3000, 0x11), small(100, 0x22);
    ASSERT_TRUE(manager.SetItem({AtomType("over"), big.data(), uint32_t(big.size())}));
    ASSERT_TRUE(manager.RewriteToTempFile(manager.FindVelmarAtom()));
    const size_t withBig = ReadBytes(path).size();
    ASSERT_TRUE(manager.SetItem({AtomType("over"), small.data(), uint32_t(small.size())}));
    manager.FindVelmarAtom()->UpdateSize();
    ASSERT_TRUE(manager.RewriteToTempFile(manager.FindVelmarAtom()));
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), withBig - 2900);
    const std::vector<TopAtom> atoms = TopAtoms(after);
    ASSERT_FALSE(atoms.empty());
    EXPECT_EQ(atoms.back().type, "----");
    EXPECT_EQ(atoms.back().offset + atoms.back().size, after.size());
    uint8_t read[100] = {};
    ASSERT_TRUE(manager.ReadItem("over", read, sizeof read));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), read));
    EXPECT_EQ(AtomBytes(after, "mdat"), mdat);
    EXPECT_EQ(DecodeStart(path), audio);
    EXPECT_EQ(ReadBytes(stale), Bytes(777, 0xEE));
    // The first top-level atom cannot be rewritten this way, nor anything while a resize waits.
    EXPECT_FALSE(manager.RewriteToTempFile(manager.GetTopLevelAtoms().front()));
}

// Field edits on the track go into its tree: a field set to no text removes the item, a year is
// written; the whole-file copy puts them into the file.
TEST_F(QtRewriteTest, ClearedFieldsAndYearReachTheFile) {
    const std::string path = MakeMovie("fields.m4a", true, "-metadata title=Old -metadata artist=Someone -metadata date=1999");
    HeldSong song(new CQtInfo(0, Utf16(path), false));
    song->ReadInfo();
    ASSERT_TRUE(song->mStreamReady.load());
    auto* qt = song.as<CQtInfo>();
    ASSERT_TRUE(qt->IsMetaLoaded());
    EXPECT_FALSE(qt->UsesSidecar());
    ASSERT_EQ(FieldText(song.get(), kFieldTitle), u"Old");
    song->SetTitle(u"");
    song->SetYear(u"2024");
    song->SetGenre(u"Techno");
    song->SetArtist(u"Somebody else");
    EXPECT_EQ(qt->GetManager()->FindItemByIndex(CQtMetaDataManager::kIndexTitle, qt->GetManager()->FindMetaAtom()), nullptr);
    // ffmpeg leaves no free space: the structure that gives the cleared title's bytes a place waits.
    ASSERT_TRUE(qt->GetManager()->GetPendingStructure());
    ASSERT_TRUE(qt->GetManager()->WriteStructure());
    if (qt->GetManager()->GetPendingResize()) {
        ASSERT_TRUE(qt->GetManager()->ApplyPendingChange());
    }
    CQtWholeFileCopy copy(*qt->GetManager());
    while (copy.Step()) {
    }
    ASSERT_TRUE(copy.Commit());

    TagLib::MP4::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    EXPECT_EQ(file.tag()->title().to8Bit(true), "");
    EXPECT_EQ(file.tag()->year(), 2024u);
    EXPECT_EQ(file.tag()->artist().to8Bit(true), "Somebody else");
    EXPECT_EQ(file.tag()->genre().to8Bit(true), "Techno");
    HeldSong again(new CQtInfo(0, Utf16(path), false));
    again->ReadInfo();
    EXPECT_EQ(FieldText(again.get(), kFieldYear), u"2024");
    EXPECT_EQ(FieldText(again.get(), kFieldGenre), u"Techno");
}

// The file tests: audio kinds by extension in any case, videos only where allowed and never on
// import, hidden names never, and the shortest names.
TEST_F(QtRewriteTest, QuickTimeFileNames) {
    struct Case {
        const char16_t* path;
        bool importing, allowVideo, accepted;
    } const cases[] = {
        {u"/m/A.M4A", false, false, true},   {u"/m/a.aac", true, false, true},   {u"/m/a.mov", false, true, true},
        {u"/m/a.mov", false, false, false},  {u"/m/a.mov", true, true, false},   {u"/m/.a.m4a", false, false, false},
        {u".m4a", false, false, false},      {u"a.dv", false, true, false},      {u"ab.dv", false, true, true},
        {u"/m/a.MPEG", false, true, true},   {u"/m/a.m4a.txt", false, true, false}, {u".x/a.m4a", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(IsQuickTimeFile(c.path, c.importing, c.allowVideo), c.accepted);
    }
    EXPECT_FALSE(IsVideoFileName(u".dv\0x"));
    EXPECT_FALSE(IsVideoFileName(nullptr));
}

// The inputs that once failed the rewriting fuzz target, run through its steps.
TEST_F(QtRewriteTest, FuzzRegressionInputsEnd) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("Mp4Rewrite")) {
        SCOPED_TRACE(name);
        const std::string path = WriteTemp("fuzz-rewrite-" + name + ".m4a", bytes);
        HeldSong song(new CQtInfo(0, Utf16(path), false));
        song->ReadInfo();
        song->SetTitle(u"A title of the track");
        song->SetGenre(u"");
        CQtMetaDataManager* manager = song.as<CQtInfo>()->GetManager();
        if (!song.as<CQtInfo>()->IsMetaLoaded()) continue;
        if (manager->GetPendingStructure()) manager->WriteStructure();
        if (manager->GetPendingResize()) manager->ApplyPendingChange();
        CQtWholeFileCopy copy(*manager);
        while (copy.Step()) {
        }
        copy.Commit();
        const uint8_t cover[64] = {0, 0, 0, 13};
        if (manager->Open(Utf16(path))) manager->WriteArtwork(cover, sizeof cover);
    }
}

// A writer killed at random moments, 50 times, while it rewrites the file over and over (whole
// copies with a new title, and rewrites of the program's own atom): every time the file is the old
// or the new one, whole (its tree parses, its media data is unchanged, it decodes, its title is one
// that was written), and the next read of it leaves no temporary file beside it.
TEST_F(QtRewriteTest, KilledWriterLeavesOldOrNewFile) {
    const std::string path = MakeMovie("killed.m4a", true);
    const Bytes mdat = AtomBytes(ReadBytes(path), "mdat");
    const std::vector<float> audio = DecodeStart(path);
    ASSERT_FALSE(audio.empty());
    std::mt19937 random(11);
    std::uniform_int_distribution<int> killAfterUs(0, 30000);
    int leftovers = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const pid_t child = testprocess::Fork([&] {
            ::close(pipe[0]);
            for (uint32_t i = 0;; ++i) {
                CQtMetaDataManager writer;
                if (!writer.Open(Utf16(path))) ::_exit(2);
                bool ok;
                if (i % 2 == 0) {
                    const std::u16string title = u"Title " + std::u16string(i % 7 + 1, u'x');
                    writer.SetText(title.c_str(), 0, CQtMetaDataManager::kIndexTitle);
                    if (writer.GetPendingStructure()) writer.WriteStructure();
                    if (writer.GetPendingResize()) writer.ApplyPendingChange();
                    CQtWholeFileCopy copy(writer);
                    while (copy.Step()) {
                    }
                    ok = copy.Commit();
                } else {
                    const Bytes item(200 + 300 * (i % 5), static_cast<uint8_t>(i));
                    writer.SetItem({AtomType("over"), item.data(), uint32_t(item.size())});
                    writer.FindVelmarAtom()->UpdateSize();
                    ok = writer.RewriteToTempFile(writer.FindVelmarAtom());
                }
                if (!ok) ::_exit(3);
                if (::write(pipe[1], &i, sizeof i) != sizeof i) ::_exit(4);
            }
        });
        ::close(pipe[1]);
        ASSERT_GT(child, 0);
        uint32_t acknowledged = 0;
        ASSERT_EQ(::read(pipe[0], &acknowledged, sizeof acknowledged), ssize_t(sizeof acknowledged));
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
        ::kill(child, SIGKILL);
        EXPECT_EQ(testprocess::Wait(child), 128 + SIGKILL);
        ::close(pipe[0]);
        if (!LeftoversBeside(path).empty()) ++leftovers;

        const Bytes now = ReadBytes(path);
        EXPECT_EQ(AtomBytes(now, "mdat"), mdat);
        CQtMetaDataManager next;
        ASSERT_TRUE(next.Open(Utf16(path)));
        EXPECT_TRUE(next.AllFit());
        EXPECT_TRUE(LeftoversBeside(path).empty());
        const std::string title = TagLibTitle(path);
        EXPECT_TRUE(title == "T" || title.rfind("Title x", 0) == 0) << title;
        EXPECT_EQ(DecodeStart(path), audio);
    }
    std::printf("kills that left a temporary file: %d of 50\n", leftovers);
}

}  // namespace
