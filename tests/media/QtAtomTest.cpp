// The MP4 atom tree on atoms built in test code: the size rules, the letters-only type test and its
// error line in the atom log, the factory's classes, the cover offset, the finders, the size
// computations and the chunk-offset shift. The inputs that once crashed the atom fuzzer are replayed.
#include "../support/FuzzRegression.h"
#include "AtomFixtures.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace atom_test;
using namespace QTVPK;

// A small movie: one track whose sample table ends in the chunk offsets given, the metadata list,
// then the media data.
Bytes Track(std::initializer_list<uint32_t> offsets) {
    return Atom("trak", {Atom("tkhd", Bytes(84, 0)),
                         Atom("mdia", {Atom("mdhd", Bytes(24, 0)),
                                       Atom("minf", {Atom("stbl", {Atom("stsd", Bytes(16, 0)), Stco(offsets)})})})});
}

class QtAtomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(media_test::ScratchFolder().empty());
        // The atom log goes to the data folder of a home of the test's own.
        home = media_test::ScratchPath("atom-home");
        fs::create_directories(home + "/Music");
        std::ofstream(home + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n";
        platform::VolumeSources sources;
        sources.mountsFile = home + "/mounts";
        sources.home = home;
        sources.configHome = home + "/.config";
        platform::SetVolumeSources(sources);
        InitAppDataFolder();
        std::error_code ignored;
        fs::remove(LogPath(), ignored);
    }
    void TearDown() override {
        platform::ResetVolumeSources();
        InitAppDataFolder();
        DiscardPostedMessages();
    }
    std::string LogPath() const { return fs::canonical(home + "/Music").string() + "/_Velmar_/MP4Atoms.log"; }
    std::string Log() const {
        std::ifstream in(LogPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string home;
};

// ---------------------------------------------------------------------------------------------------

using AtomSizes = QtAtomTest;

// A last atom of size field 0 runs exactly to the end of the file, its header included; eight zero
// bytes at the end become one padding atom that runs to the end.
TEST_F(AtomSizes, SizeZeroRunsToTheEndOfTheFile) {
    const Bytes head = Cat({Ftyp(), Atom("moov", {Atom("mvhd", Bytes(100, 0))})});
    {
        const OpenedTree tree = OpenTree("size-zero.m4a", Cat({head, Atom("mdat", Bytes(100, 7), 0)}));
        ASSERT_TRUE(tree.opened);
        const std::vector<CQtAtom*> atoms = tree.manager->GetTopLevelAtoms();
        ASSERT_EQ(atoms.size(), 3u);
        EXPECT_EQ(atoms[2]->GetType(), AtomType("mdat"));
        EXPECT_EQ(atoms[2]->GetSizeField(), 0u);
        EXPECT_EQ(atoms[2]->GetAtomSize(), 108u);
        EXPECT_EQ(atoms[2]->GetEndOffset(), tree.bytes.size());
        EXPECT_TRUE(tree.manager->AllFit());
    }
    {
        const OpenedTree tree = OpenTree("padding.m4a", Cat({head, Atom("mdat", Bytes(20, 7)), Bytes(40, 0)}));
        ASSERT_TRUE(tree.opened);
        const std::vector<CQtAtom*> atoms = tree.manager->GetTopLevelAtoms();
        ASSERT_EQ(atoms.size(), 4u);
        ASSERT_NE(dynamic_cast<CQtPaddingAtom*>(atoms[3]), nullptr);
        EXPECT_EQ(atoms[3]->GetAtomSize(), 40u);
        EXPECT_EQ(atoms[3]->GetEndOffset(), tree.bytes.size());
    }
}

// Header forms a file may not use, and sizes beyond the file: only "mdat" may claim more than the
// file holds (a file cut short), which clears the all-fit flag.
TEST_F(AtomSizes, HeaderFormsAndSizesBeyondTheFile) {
    Bytes wide = Atom("mvhd", Bytes(8 + 20, 0), 1);
    for (int i = 0; i < 8; ++i) wide[8 + static_cast<size_t>(i)] = 0;
    wide[15] = 36;  // a valid 64-bit size: the whole atom
    struct Case {
        const char* name;
        Bytes moov;
        Bytes tail;
        bool opens;
        bool allFit;
    };
    const Case cases[] = {
        {"plain", Atom("moov", {Atom("mvhd", Bytes(20, 0))}), Atom("mdat", Bytes(10, 1)), true, true},
        {"64-bit size", Atom("moov", {wide}), Atom("mdat", Bytes(10, 1)), false, false},
        {"size 5", Atom("moov", {Atom("mvhd", Bytes(20, 0), 5)}), Atom("mdat", Bytes(10, 1)), false, false},
        {"child beyond its parent", Atom("moov", {Atom("mvhd", Bytes(20, 0), 40)}), Atom("mdat", Bytes(40, 1)), false,
         false},
        {"moov beyond the file", Atom("moov", Bytes(20, 0), 4000), Bytes(), false, false},
        {"mdat beyond the file", Atom("moov", {Atom("mvhd", Bytes(20, 0))}), Atom("mdat", Bytes(10, 1), 4000), true,
         false},
        // Smaller than the file, but ending after it.
        {"mdat cut short", Atom("moov", {Atom("mvhd", Bytes(20, 0))}), Atom("mdat", Bytes(10, 1), 30), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenedTree tree = OpenTree("forms.m4a", Cat({Ftyp(), c.moov, c.tail}));
        EXPECT_EQ(tree.opened, c.opens);
        EXPECT_EQ(tree.manager->IsParsed(), c.opens);
        if (c.opens) {
            EXPECT_EQ(tree.manager->AllFit(), c.allFit);
        } else {
            EXPECT_TRUE(tree.manager->GetTopLevelAtoms().empty());
        }
    }
}

// A type with a digit inside a parsed container (the 64-bit chunk offsets) makes the whole file
// unreadable; each parent on the way up writes its error line to the log, never to the output.
TEST_F(AtomSizes, DigitTypeFailsTheParseWithTheErrorLine) {
    const Bytes stbl = Atom("stbl", {Atom("stsd", Bytes(16, 0)), Atom("co64", Bytes(16, 0))});
    const Bytes moov = Atom("moov", {Atom("trak", {Atom("mdia", {Atom("minf", {stbl})})})});
    testing::internal::CaptureStdout();
    const OpenedTree tree = OpenTree("digit.m4a", Cat({Ftyp(), moov, Atom("mdat", Bytes(8, 0))}));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(tree.opened);
    EXPECT_TRUE(tree.manager->GetTopLevelAtoms().empty());
    EXPECT_EQ(Log(), "****ERROR stbl ****\n****ERROR minf ****\n****ERROR mdia ****\n****ERROR trak ****\n"
                     "****ERROR moov ****\n");
    EXPECT_EQ(printed, "");

    // Letters, "xid " and the copyright sign pass; spaces and other bytes do not.
    struct Case {
        std::string type;
        bool opens;
    };
    const Case cases[] = {{"abcD", true},  {"xid ", true},  {"\xA9" "nam", true}, {"ab d", false},
                          {"\xA9\xA9" "am", false}, {"a-cd", false}, {"1abc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const OpenedTree other =
            OpenTree("types.m4a", Cat({Ftyp(), Atom("moov", {Atom(c.type, Bytes(4, 0))}), Atom("mdat", Bytes(8, 0))}));
        EXPECT_EQ(other.opened, c.opens);
    }
}

// Containers nested kMaxDepth deep below the top level are read; one more level refuses the file,
// marked as nested too deep, with the error line of every parent on the way up, before anything
// deeper is read (100 000 levels once overflowed the stack).
TEST_F(AtomSizes, NestingDeeperThanTheBoundIsRefused) {
    auto nested = [](int levels) {
        Bytes atom = Atom("mvhd", Bytes(20, 0));
        for (int i = 0; i < levels; ++i) atom = Atom("moov", {atom});
        return Cat({Ftyp(), atom, Atom("mdat", Bytes(8, 0))});
    };
    // The top-level "moov" is at depth 0: kMaxDepth + 1 of them put "mvhd" at kMaxDepth + 1.
    const OpenedTree deepest = OpenTree("deepest.m4a", nested(CQtAtom::kMaxDepth));
    ASSERT_TRUE(deepest.opened);
    EXPECT_FALSE(deepest.manager->NestedTooDeep());
    EXPECT_NE(deepest.manager->FindInTree(AtomType("mvhd")), nullptr);

    const OpenedTree deeper = OpenTree("deeper.m4a", nested(CQtAtom::kMaxDepth + 1));
    EXPECT_FALSE(deeper.opened);
    EXPECT_TRUE(deeper.manager->NestedTooDeep());
    EXPECT_TRUE(deeper.manager->GetTopLevelAtoms().empty());
    std::string lines;
    for (int i = 0; i <= CQtAtom::kMaxDepth; ++i) lines += "****ERROR moov ****\n";
    EXPECT_EQ(Log(), lines);
}

// A container whose body is exactly 8 bytes stays a leaf; one of 9 bytes is parsed.
TEST_F(AtomSizes, ContainerOfEightBytesStaysALeaf) {
    const OpenedTree tree = OpenTree(
        "leaf.m4a", Cat({Ftyp(), Atom("moov", {Atom("udta", Bytes(8, 1))}), Atom("mdat", Bytes(8, 0))}));
    ASSERT_TRUE(tree.opened);
    CQtAtom* udta = tree.manager->FindInTree(AtomType("udta"));
    ASSERT_NE(udta, nullptr);
    EXPECT_FALSE(udta->HasChildren());
    EXPECT_EQ(udta->GetPayloadLength(), 8u);
    const OpenedTree bad = OpenTree("nine.m4a", Cat({Ftyp(), Atom("moov", {Atom("udta", Bytes(9, 1))})}));
    EXPECT_FALSE(bad.opened);
}

// Files whose first atom is not "ftyp" get no tree.
TEST_F(AtomSizes, OnlyFtypFilesAreRead) {
    CQtMetaDataManager manager;
    EXPECT_FALSE(manager.Open(media_test::Utf16(WriteFile("adts.aac", Bytes{0xFF, 0xF1, 0x50, 0x80, 0, 0, 0, 0}))));
    EXPECT_FALSE(manager.StartsWithFtyp());
    EXPECT_FALSE(manager.Open(media_test::Utf16(WriteFile("moov-first.m4a", Atom("moov", {Atom("mvhd", Bytes(8, 0))})))));
    EXPECT_FALSE(manager.Open(media_test::Utf16(media_test::ScratchPath("no-such.m4a"))));
    EXPECT_TRUE(manager.GetPath().empty());
}

// ---------------------------------------------------------------------------------------------------

using AtomClasses = QtAtomTest;

// "covr" with two "data" children: the image is the second one's, after its type and locale words.
TEST_F(AtomClasses, SecondCoverDataGivesTheImageOffset) {
    const Bytes first = Data(13, Bytes(30, 0xAA));
    const Bytes second = Data(14, Bytes(20, 0xBB));
    const Bytes head = Cat({Ftyp(), Atom("moov", {Atom("mvhd", Bytes(8, 0))})});
    const Bytes moovTail = Atom("udta", {Meta({Atom("ilst", {Atom("covr", {first, second})})})});
    Bytes file = Cat({Ftyp(), Atom("moov", {Atom("mvhd", Bytes(8, 0)), moovTail}), Atom("mdat", Bytes(8, 0))});
    const OpenedTree tree = OpenTree("covers.m4a", file);
    ASSERT_TRUE(tree.opened);
    std::vector<int32_t> offsets;
    tree.manager->GetArtworkOffsets(offsets);
    ASSERT_EQ(offsets.size(), 1u);
    // The second data atom's image: its bytes in the file.
    const size_t at = static_cast<size_t>(offsets[0]);
    ASSERT_LE(at + 20, file.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 20), Bytes(20, 0xBB));
    EXPECT_EQ(file[at - 1], 0);  // the locale word before it
    // Only into an empty list.
    tree.manager->GetArtworkOffsets(offsets);
    EXPECT_EQ(offsets.size(), 1u);
    (void)head;
}

// The factory's class for each kind of header, the position left where it was.
TEST_F(AtomClasses, FactoryChoosesTheClassByTheBytes) {
    Bytes velmar = Atom("----", Cat({Atom("mean", Cat({Bytes(4, 0), Text("com.velmar.plovastrind")})),
                                    Atom("name", Cat({Bytes(4, 0), Text("velmar data")})), Atom("data", Bytes())}));
    Bytes otherFreeform = Atom("----", Cat({Atom("mean", Cat({Bytes(4, 0), Text("com.apple.iTunes")})),
                                           Atom("name", Cat({Bytes(4, 0), Text("iTunNORM")}))}));
    struct Case {
        const char* name;
        Bytes bytes;
        bool (*is)(CQtAtom*);
    };
    const Case cases[] = {
        {"padding", Bytes(16, 0), [](CQtAtom* a) { return dynamic_cast<CQtPaddingAtom*>(a) != nullptr; }},
        {"covr", Atom("covr", Bytes(8, 0)), [](CQtAtom* a) { return dynamic_cast<CQtArtworkAtom*>(a) != nullptr; }},
        {"item", Atom("\xA9" "nam", Bytes(8, 0)),
         [](CQtAtom* a) { return typeid(*a) == typeid(CQtMetaAtom); }},
        {"aART", Atom("aART", Bytes(8, 0)), [](CQtAtom* a) { return typeid(*a) == typeid(CQtMetaAtom); }},
        {"tmpo", Atom("tmpo", Bytes(8, 0)),
         [](CQtAtom* a) { return dynamic_cast<CQtUInt16MetaDataAtom*>(a) != nullptr; }},
        {"ours", velmar, [](CQtAtom* a) { return dynamic_cast<CQtVelmarAtom*>(a) != nullptr; }},
        {"other freeform", otherFreeform, [](CQtAtom* a) { return typeid(*a) == typeid(CQtAtom); }},
        {"stco", Stco({1, 2}), [](CQtAtom* a) { return dynamic_cast<CQtChunkOffsetDataAtom*>(a) != nullptr; }},
        {"plain", Atom("moov", Bytes(8, 0)), [](CQtAtom* a) { return typeid(*a) == typeid(CQtAtom); }},
        {"short", Bytes{0, 0, 0}, [](CQtAtom* a) { return typeid(*a) == typeid(CQtAtom); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("factory.bin", Cat({Bytes(3, 9), c.bytes}));
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Velmar::CFileReader reader(file);
        ASSERT_TRUE(reader.SeekSet(3));
        std::unique_ptr<CQtAtom> atom(MakeAtomFromReader(reader));
        EXPECT_TRUE(c.is(atom.get()));
        EXPECT_EQ(reader.Tell(), 3);
        std::fclose(file);
    }
}

// FindAll: both tracks' tables from "moov", nothing from a table itself; Find is depth-first.
TEST_F(AtomClasses, FindersWalkTheTree) {
    const OpenedTree tree = OpenTree(
        "two-tracks.m4a", Cat({Ftyp(), Atom("moov", {Atom("mvhd", Bytes(8, 0)), Track({100}), Track({200, 300})}),
                               Atom("mdat", Bytes(8, 0))}));
    ASSERT_TRUE(tree.opened);
    CQtAtom* moov = tree.manager->FindInTree(AtomType("moov"));
    std::vector<CQtAtom*> tables;
    moov->FindAll(AtomType("stco"), tables);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(static_cast<CQtChunkOffsetDataAtom*>(tables[0])->GetEntryCount(), 1u);
    EXPECT_EQ(static_cast<CQtChunkOffsetDataAtom*>(tables[1])->GetEntryCount(), 2u);
    std::vector<CQtAtom*> none;
    tables[0]->FindAll(AtomType("stco"), none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(tree.manager->FindInTree(AtomType("stco")), tables[0]);
    EXPECT_EQ(moov->FindByName("trak")->GetNextSibling(), moov->ChildAt(2));
    EXPECT_EQ(moov->ChildIndex(moov->ChildAt(2)), 2);
    EXPECT_EQ(moov->ComputeSize(), moov->GetAtomSize());
}

// The chunk-offset table given as bytes and shifted; a table that does not match its count is
// refused and changes nothing.
TEST_F(AtomClasses, ChunkOffsetsShift) {
    CQtChunkOffsetDataAtom table;
    const Bytes bytes = Stco({100, 0xFFFFFFF0u, 7});
    ASSERT_TRUE(table.SetPayload(bytes.data(), bytes.size(), true));
    table.ShiftOffsets(40);
    EXPECT_EQ(table.GetOffsets(), (std::vector<uint32_t>{140, 0x18u, 47}));
    Bytes expected;
    for (uint32_t value : {140u, 0x18u, 47u}) PutBe(expected, value, 4);
    EXPECT_EQ(table.GetMemoryPayload(), expected);
    EXPECT_EQ(table.GetAtomSize(), bytes.size());

    Bytes wrong = Stco({1, 2});
    wrong[15] = 3;  // claims three entries
    EXPECT_FALSE(table.SetPayload(wrong.data(), wrong.size(), true));
    EXPECT_EQ(table.GetOffsets().size(), 3u);
}

// Building: an empty child is 8 bytes; sizes follow what is added and removed; large sizes take the
// 64-bit form.
TEST_F(AtomClasses, BuiltAtomsKeepTheirSizes) {
    CQtAtom root(AtomType("moov"));
    std::unique_ptr<CQtAtom> empty(root.CreateChild("data", nullptr, 0));
    EXPECT_EQ(empty->GetAtomSize(), 8u);
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    CQtAtom* child = root.CreateChild("abcd", payload, sizeof payload);
    root.AddChildAndResize(child);
    EXPECT_EQ(root.GetAtomSize(), 8u + 13u);
    root.AddChildAndResize(root.CreateChild("efgh", nullptr, 0));
    EXPECT_EQ(root.GetAtomSize(), 29u);
    EXPECT_TRUE(child->ResizePayload(10));
    root.UpdateSizes();
    EXPECT_EQ(root.GetAtomSize(), 39u);
    CQtAtom* replacement = root.CreateChild("wxyz", payload, 2);
    EXPECT_TRUE(root.ReplaceChild(child, replacement));
    EXPECT_EQ(root.ChildAt(0), replacement);
    EXPECT_EQ(root.GetAtomSize(), 8u + 10u + 8u);
    root.ChildAt(1)->DeleteFromParent();
    EXPECT_EQ(root.GetAtomSize(), 18u);

    CQtAtom big(AtomType("mdat"));
    big.StoreSize(uint64_t{5} << 32);
    EXPECT_EQ(big.GetSizeField(), 1u);
    EXPECT_EQ(big.GetAtomSize(), uint64_t{5} << 32);
    uint8_t header[16];
    EXPECT_EQ(big.WriteHeader(header), 16);
    EXPECT_EQ(header[3], 1);
    EXPECT_EQ(header[11], 5);
}

TEST_F(AtomClasses, FuzzRegressionInputsEnd) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("Mp4Atoms")) {
        SCOPED_TRACE(name);
        const OpenedTree tree = OpenTree("fuzz-" + name + ".m4a", bytes);
        tree.manager->SetText(u"A title of some length", 22, CQtMetaDataManager::kIndexTitle);
        tree.manager->SetTempo(120.0);
        const uint8_t item[3] = {1, 2, 3};
        tree.manager->SetItem({AtomType("over"), item, 3});
        (void)SerializeAll(*tree.manager, tree.bytes);
    }
}

}  // namespace
