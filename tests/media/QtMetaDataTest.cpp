// The MP4 metadata items: growth taken from "free" without changing "moov", the 1024-byte structure
// and the resize recorded when there is no room, the genre number, the tempo, the program's freeform
// atom byte for byte and its place before trailing padding, and the reading of its items. Files made
// by ffmpeg with the standard items are read the same as TagLib reads them.
#include "AtomFixtures.h"
#include "core/MessageBus.h"

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cstring>
#include <string>

namespace {

using namespace atom_test;
using namespace QTVPK;

// A movie with a title and an artist in its metadata list, then "free" of `freeBytes` (none when 0);
// the media data after it, or before it.
Bytes MovieWithItems(size_t freeBytes, const Bytes& extraItems = Bytes(), bool mediaFirst = false) {
    Bytes ilst = Atom("ilst", Cat({TextItem("\xA9" "nam", "Title"), TextItem("\xA9" "ART", "Artist"), extraItems}));
    Bytes meta = freeBytes ? Meta({Atom("hdlr", Bytes(25, 0)), ilst, Atom("free", Bytes(freeBytes - 8, 0))})
                           : Meta({Atom("hdlr", Bytes(25, 0)), ilst});
    const Bytes moov = Atom("moov", {Atom("mvhd", Bytes(100, 0)), Atom("udta", {meta})});
    const Bytes mdat = Atom("mdat", Bytes(64, 3));
    return mediaFirst ? Cat({Ftyp(), mdat, moov}) : Cat({Ftyp(), moov, mdat});
}

// The text of a standard item as the tree holds it.
std::string ItemText(CQtMetaDataManager& manager, int index) {
    CQtMetaAtom* item = manager.FindItemByIndex(index, manager.FindMetaAtom());
    if (!item || item->GetValue().size() < 8) return "<none>";
    const std::vector<uint8_t>& value = item->GetValue();
    std::string text(value.begin() + 8, value.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

uint64_t MoovSize(CQtMetaDataManager& manager) { return manager.FindInTree(AtomType("moov"))->ComputeSize(); }

// The tree written back and read again.
OpenedTree Reopen(const std::string& name, OpenedTree& tree) { return OpenTree(name, SerializeAll(*tree.manager, tree.bytes)); }

using QtMetaDataTest = media_test::FormatTest;

// ---------------------------------------------------------------------------------------------------

using MetaItems = QtMetaDataTest;

// A title 10 bytes longer takes its bytes from "free": "moov" keeps its size, no resize is recorded,
// and the file written back reads the new title.
TEST_F(MetaItems, GrowthIsTakenFromFree) {
    OpenedTree tree = OpenTree("free-100.m4a", MovieWithItems(100));
    ASSERT_TRUE(tree.opened);
    EXPECT_EQ(tree.manager->GetFreeSize(), 100u);
    const uint64_t moov = MoovSize(*tree.manager);
    ASSERT_TRUE(tree.manager->SetText(u"Title0123456789", 10, CQtMetaDataManager::kIndexTitle));
    EXPECT_EQ(tree.manager->GetFreeSize(), 90u);
    EXPECT_EQ(MoovSize(*tree.manager), moov);
    EXPECT_FALSE(tree.manager->GetPendingResize());
    EXPECT_FALSE(tree.manager->GetPendingStructure());
    // A growth miscounted by the caller still takes exactly what the text grew by.
    ASSERT_TRUE(tree.manager->SetText(u"Title0123456789ab", 1, CQtMetaDataManager::kIndexTitle));
    EXPECT_EQ(tree.manager->GetFreeSize(), 88u);

    // A new item takes its whole size, a shorter text gives bytes back, a deleted item all of its.
    ASSERT_TRUE(tree.manager->SetText(u"Album", 5, CQtMetaDataManager::kIndexAlbum));
    EXPECT_EQ(tree.manager->GetFreeSize(), 88u - 29u);
    ASSERT_TRUE(tree.manager->SetText(u"T", -16, CQtMetaDataManager::kIndexTitle));
    EXPECT_EQ(tree.manager->GetFreeSize(), 59u + 16u);
    ASSERT_TRUE(tree.manager->DeleteItemByIndex(CQtMetaDataManager::kIndexArtist));
    EXPECT_EQ(tree.manager->GetFreeSize(), 75u + 30u);
    EXPECT_EQ(MoovSize(*tree.manager), moov);

    OpenedTree again = Reopen("free-100-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(again.bytes.size(), tree.bytes.size());
    EXPECT_EQ(ItemText(*again.manager, CQtMetaDataManager::kIndexTitle), "T");
    EXPECT_EQ(ItemText(*again.manager, CQtMetaDataManager::kIndexAlbum), "Album");
    EXPECT_EQ(ItemText(*again.manager, CQtMetaDataManager::kIndexArtist), "<none>");
    EXPECT_EQ(again.manager->GetFreeSize(), 105u);
}

// Too little room: "free" grows by the growth and 32 bytes (24 more for a new item) and the resize
// is recorded with the old end of "moov" and the old size of "free".
TEST_F(MetaItems, GrowthBeyondFreeRecordsAResize) {
    OpenedTree tree = OpenTree("free-16.m4a", MovieWithItems(16));
    ASSERT_TRUE(tree.opened);
    CQtAtom* moov = tree.manager->FindInTree(AtomType("moov"));
    const uint64_t moovSize = moov->ComputeSize();
    const uint64_t moovEnd = moov->GetEndOffset();
    ASSERT_TRUE(tree.manager->SetText(u"A much longer title", 14, CQtMetaDataManager::kIndexTitle));
    ASSERT_TRUE(tree.manager->GetPendingResize());
    EXPECT_EQ(tree.manager->GetPendingResize()->growth, 14u + 32u);
    EXPECT_EQ(tree.manager->GetPendingResize()->moovEnd, moovEnd);
    EXPECT_EQ(tree.manager->GetPendingResize()->oldFreeSize, 16u);
    EXPECT_EQ(MoovSize(*tree.manager), moovSize + 46);
    EXPECT_EQ(tree.manager->GetFreeSize(), 16u + 32u);
    EXPECT_EQ(ItemText(*tree.manager, CQtMetaDataManager::kIndexTitle), "A much longer title");
    OpenedTree again = Reopen("free-16-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    EXPECT_EQ(ItemText(*again.manager, CQtMetaDataManager::kIndexTitle), "A much longer title");
}

// Without "free" (or without the whole metadata list) a structure of 1024 bytes is recorded and
// built, and the item is written into it; media data after "moov" is recorded 1024 bytes further on.
TEST_F(MetaItems, MissingFreeBuildsA1024ByteStructure) {
    const Bytes mdat = Atom("mdat", Bytes(64, 3));
    const Bytes mvhd = Atom("mvhd", Bytes(100, 0));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"no free", MovieWithItems(0, Bytes(), true)},
        {"no udta", Cat({Ftyp(), mdat, Atom("moov", {mvhd})})},
        {"empty udta", Cat({Ftyp(), mdat, Atom("moov", {mvhd, Atom("udta", {Atom("name", Bytes(4, 1))})})})},
        {"media last", MovieWithItems(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedTree tree = OpenTree("structure.m4a", c.bytes);
        ASSERT_TRUE(tree.opened);
        CQtAtom* moov = tree.manager->FindInTree(AtomType("moov"));
        CQtAtom* media = tree.manager->FindInTree(AtomType("mdat"));
        const uint64_t moovSize = moov->ComputeSize();
        const uint64_t moovEnd = moov->GetEndOffset();
        const uint64_t mediaOffset = media->GetOffset();
        ASSERT_TRUE(tree.manager->SetText(u"Album name", 10, CQtMetaDataManager::kIndexAlbum));
        ASSERT_TRUE(tree.manager->GetPendingStructure());
        EXPECT_EQ(tree.manager->GetPendingStructure()->moovEnd, moovEnd);
        EXPECT_FALSE(tree.manager->GetPendingStructure()->toBuild);
        EXPECT_FALSE(tree.manager->GetPendingResize());
        EXPECT_EQ(MoovSize(*tree.manager), moovSize + 1024);
        EXPECT_EQ(ItemText(*tree.manager, CQtMetaDataManager::kIndexAlbum), "Album name");
        EXPECT_EQ(media->GetOffset(), mediaOffset + (mediaOffset >= moovEnd ? 1024 : 0));
        if (mediaOffset >= moovEnd) continue;  // the copy of moved media data is the rewriter's
        OpenedTree again = Reopen("structure-again.m4a", tree);
        ASSERT_TRUE(again.opened);
        EXPECT_EQ(again.bytes.size(), c.bytes.size() + 1024);
        EXPECT_EQ(ItemText(*again.manager, CQtMetaDataManager::kIndexAlbum), "Album name");
        EXPECT_EQ(again.manager->GetFreeSize(), tree.manager->GetFreeSize());
    }
}

// A name of the genre list in any case becomes "gnre" with its number (the last one, 126, here);
// any other text "©gen", each replacing the other.
TEST_F(MetaItems, GenreNumberOrText) {
    OpenedTree tree = OpenTree("genre.m4a", MovieWithItems(200, TextItem("\xA9" "gen", "Old")));
    ASSERT_TRUE(tree.opened);
    ASSERT_TRUE(tree.manager->SetGenreItem(u"dance hall", 0));
    EXPECT_EQ(ItemText(*tree.manager, CQtMetaDataManager::kIndexGenreText), "<none>");
    CQtMetaAtom* gnre = tree.manager->FindItemByIndex(CQtMetaDataManager::kIndexGenreNumber, tree.manager->FindMetaAtom());
    ASSERT_NE(gnre, nullptr);
    EXPECT_EQ(gnre->GetValue(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 126}));
    ASSERT_TRUE(tree.manager->SetGenreItem(u"Blues", 0));
    EXPECT_EQ(gnre->GetValue().back(), 1);

    ASSERT_TRUE(tree.manager->SetGenreItem(u"Deep House", 10));
    EXPECT_EQ(tree.manager->FindItemByIndex(CQtMetaDataManager::kIndexGenreNumber, tree.manager->FindMetaAtom()), nullptr);
    EXPECT_EQ(ItemText(*tree.manager, CQtMetaDataManager::kIndexGenreText), "Deep House");
    // "Anime" is in the list, but beyond its first 126 names.
    ASSERT_TRUE(tree.manager->SetGenreItem(u"Anime", 0));
    EXPECT_EQ(ItemText(*tree.manager, CQtMetaDataManager::kIndexGenreText), "Anime");

    // Without free space the structure that holds some is built and recorded, as for any text.
    OpenedTree without = OpenTree("genre-no-free.m4a", MovieWithItems(0));
    EXPECT_TRUE(without.manager->SetGenreItem(u"Blues", 0));
    EXPECT_TRUE(without.manager->GetPendingStructure());
    CQtMetaAtom* blues = without.manager->FindItemByIndex(CQtMetaDataManager::kIndexGenreNumber, without.manager->FindMetaAtom());
    ASSERT_NE(blues, nullptr);
    EXPECT_EQ(blues->GetValue().back(), 1);
}

// 127.5 BPM is stored as 128: a new "tmpo" of 26 bytes out of "free", or the existing one changed in
// place (and that change reports success).
TEST_F(MetaItems, TempoRoundsAndReportsItsChange) {
    OpenedTree tree = OpenTree("tempo.m4a", MovieWithItems(100));
    ASSERT_TRUE(tree.opened);
    const uint64_t moov = MoovSize(*tree.manager);
    ASSERT_TRUE(tree.manager->SetTempo(127.5));
    EXPECT_EQ(tree.manager->GetFreeSize(), 100u - 26u);
    auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(tree.manager->FindInTree(AtomType("tmpo")));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->GetTempo(), 128);
    EXPECT_EQ(tempo->GetAtomSize(), 26u);
    EXPECT_EQ(MoovSize(*tree.manager), moov);

    OpenedTree again = Reopen("tempo-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(again.manager->FindInTree(AtomType("tmpo")));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->GetTempo(), 128);
    EXPECT_TRUE(again.manager->SetTempo(90.4));
    EXPECT_EQ(tempo->GetTempo(), 90);
    EXPECT_EQ(tempo->GetValue(), (std::vector<uint8_t>{0, 0, 0, 21, 0, 0, 0, 0, 0, 90}));
    OpenedTree third = Reopen("tempo-third.m4a", again);
    ASSERT_TRUE(third.opened);
    EXPECT_EQ(dynamic_cast<CQtUInt16MetaDataAtom*>(third.manager->FindInTree(AtomType("tmpo")))->GetTempo(), 90);

    OpenedTree full = OpenTree("tempo-full.m4a", MovieWithItems(30));
    EXPECT_FALSE(full.manager->SetTempo(120.0));
    EXPECT_EQ(full.manager->GetFreeSize(), 30u);
}

// ---------------------------------------------------------------------------------------------------

using VelmarAtom = QtMetaDataTest;

// The new freeform atom begins with its template, byte for byte, and holds the item; written back,
// it is found again and its item read; a second item and a replaced one keep the sizes right.
TEST_F(VelmarAtom, BuiltAtomIsItsTemplateAndReadsBack) {
    OpenedTree tree = OpenTree("velmar.m4a", MovieWithItems(100));
    ASSERT_TRUE(tree.opened);
    EXPECT_EQ(tree.manager->FindVelmarAtom(), nullptr);
    const Bytes over(40, 0x5A);
    ASSERT_TRUE(tree.manager->SetItem({AtomType("over"), over.data(), static_cast<uint32_t>(over.size())}));
    CQtAtom* velmar = tree.manager->FindVelmarAtom();
    ASSERT_NE(velmar, nullptr);
    EXPECT_EQ(tree.manager->GetTopLevelAtoms().back(), velmar);
    Bytes written;
    Serialize(velmar, tree.bytes, written);
    const std::string expected = std::string("----", 4) + std::string("\0\0\0\x22mean\0\0\0\0", 12) +
                                 "com.velmar.plovastrind" + std::string("\0\0\0\x17name\0\0\0\0", 12) + "velmar data";
    ASSERT_EQ(expected.size(), 61u);
    ASSERT_GE(written.size(), 65u);
    EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 65), expected);
    EXPECT_EQ(written.size(), 65u + 8u + 48u);
    EXPECT_EQ(velmar->GetAtomSize(), written.size());

    const Bytes mark(12, 0x11);
    ASSERT_TRUE(tree.manager->SetItem({AtomType("mark"), mark.data(), 12}));
    const Bytes shorter(10, 0x22);
    tree.manager->UpdateItem({AtomType("over"), shorter.data(), 10});
    EXPECT_EQ(velmar->GetAtomSize(), 65u + 8u + 18u + 20u);

    OpenedTree again = Reopen("velmar-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    ASSERT_NE(dynamic_cast<CQtVelmarAtom*>(again.manager->FindVelmarAtom()), nullptr);
    EXPECT_EQ(again.manager->GetItemLength("over"), 10);
    Bytes read(10);
    ASSERT_TRUE(again.manager->ReadItem("over", read.data(), read.size()));
    EXPECT_EQ(read, shorter);
    ASSERT_TRUE(again.manager->ReadItem("mark", read.data(), read.size()));
    EXPECT_EQ(read, Bytes(10, 0x11));
    EXPECT_FALSE(again.manager->ReadItem("grid", read.data(), read.size()));
    EXPECT_FALSE(again.manager->ReadItem("over5", read.data(), read.size()));
}

// ReadItem copies no more than the caller's buffer holds.
TEST_F(VelmarAtom, ReadItemStaysInsideTheBuffer) {
    OpenedTree tree = OpenTree("velmar-size.m4a", MovieWithItems(100));
    ASSERT_TRUE(tree.opened);
    const Bytes anal(300, 0x77);
    ASSERT_TRUE(tree.manager->SetItem({AtomType("anal"), anal.data(), 300}));
    OpenedTree again = Reopen("velmar-size-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    for (CQtMetaDataManager* manager : {tree.manager.get(), again.manager.get()}) {
        Bytes buffer(64, 0);
        ASSERT_TRUE(manager->ReadItem("anal", buffer.data(), 48));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 48), Bytes(48, 0x77));
        EXPECT_EQ(Bytes(buffer.begin() + 48, buffer.end()), Bytes(16, 0));
    }
}

// A file that ends in zero padding: the new atom goes before it, so that the next read still finds
// it (after the padding it would be taken for more padding).
TEST_F(VelmarAtom, NewAtomGoesBeforeTrailingPadding) {
    OpenedTree tree = OpenTree("padded.m4a", Cat({MovieWithItems(100), Bytes(64, 0)}));
    ASSERT_TRUE(tree.opened);
    const Bytes grid(24, 0x33);
    ASSERT_TRUE(tree.manager->SetItem({AtomType("grid"), grid.data(), 24}));
    const std::vector<CQtAtom*> atoms = tree.manager->GetTopLevelAtoms();
    ASSERT_GE(atoms.size(), 2u);
    EXPECT_NE(dynamic_cast<CQtPaddingAtom*>(atoms.back()), nullptr);
    EXPECT_EQ(atoms[atoms.size() - 2], tree.manager->FindVelmarAtom());
    OpenedTree again = Reopen("padded-again.m4a", tree);
    ASSERT_TRUE(again.opened);
    Bytes read(24);
    ASSERT_TRUE(again.manager->ReadItem("grid", read.data(), read.size()));
    EXPECT_EQ(read, grid);
}

// Of two freeform atoms of the program the later one counts; one under "ilst", or one with another
// "mean", is not the program's.
TEST_F(VelmarAtom, OnlyTheLastTopLevelAtomCounts) {
    const auto freeform = [](const std::string& mean, const Bytes& item) {
        return Atom("----", Cat({Atom("mean", Cat({Bytes(4, 0), Text(mean)})),
                                Atom("name", Cat({Bytes(4, 0), Text("velmar data")})), Atom("data", {item})}));
    };
    const Bytes first = freeform("com.velmar.plovastrind", Atom("over", Bytes(4, 1)));
    const Bytes second = freeform("com.velmar.plovastrind", Atom("over", Bytes(4, 2)));
    const Bytes other = freeform("com.other.program", Atom("over", Bytes(4, 3)));
    OpenedTree tree = OpenTree("two-velmar.m4a", Cat({MovieWithItems(50, freeform("com.velmar.plovastrind", Atom("over", Bytes(4, 4)))),
                                                      first, second, other}));
    ASSERT_TRUE(tree.opened);
    Bytes read(4);
    ASSERT_TRUE(tree.manager->ReadItem("over", read.data(), 4));
    EXPECT_EQ(read, Bytes(4, 2));

    OpenedTree inside = OpenTree("ilst-velmar.m4a", Cat({MovieWithItems(50, freeform("com.velmar.plovastrind", Atom("over", Bytes(4, 4)))), other}));
    ASSERT_TRUE(inside.opened);
    EXPECT_EQ(inside.manager->FindVelmarAtom(), nullptr);
}

// ---------------------------------------------------------------------------------------------------

using FfmpegFiles = QtMetaDataTest;

// An AAC file made by ffmpeg with the standard items and a cover: our tree reads what TagLib reads,
// and a title written into its free space after the structure is built reads back through TagLib.
TEST_F(FfmpegFiles, ItemsReadAsTagLibReadsThem) {
    const std::string wave = media_test::ScratchPath("ffmpeg-source.wav");
    const std::string cover = media_test::ScratchPath("ffmpeg-cover.png");
    const std::string path = media_test::ScratchPath("ffmpeg.m4a");
    ASSERT_TRUE(media_test::Run("sox -n -r 44100 -c 2 " + media_test::Quote(wave) + " synth 1 sine 440"));
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " + media_test::Quote(cover)));
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + media_test::Quote(wave) + " -i " + media_test::Quote(cover) +
                                " -map 0 -map 1 -c:a aac -b:a 64k -c:v copy -disposition:v attached_pic"
                                " -metadata title='Tïtle ☃' -metadata artist=Artist -metadata album=Album"
                                " -metadata genre=Techno -metadata date=2019 -metadata track=3/12 -metadata tmpo=124 " +
                                media_test::Quote(path)));
    const Bytes bytes = media_test::ReadBytes(path);

    TagLib::MP4::File reference(path.c_str());
    ASSERT_TRUE(reference.isValid());
    const TagLib::MP4::ItemMap& items = reference.tag()->itemMap();

    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(media_test::Utf16(path)));
    struct TextCase {
        int index;
        const char* key;
    };
    for (const TextCase& c : {TextCase{CQtMetaDataManager::kIndexTitle, "\xA9" "nam"},
                              TextCase{CQtMetaDataManager::kIndexArtist, "\xA9" "ART"},
                              TextCase{CQtMetaDataManager::kIndexAlbum, "\xA9" "alb"},
                              TextCase{CQtMetaDataManager::kIndexGenreText, "\xA9" "gen"},
                              TextCase{CQtMetaDataManager::kIndexYear, "\xA9" "day"}}) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(items.contains(c.key));
        EXPECT_EQ(ItemText(manager, c.index), items[c.key].toStringList().front().to8Bit(true));
    }
    CQtMetaAtom* track = manager.FindItemByIndex(CQtMetaDataManager::kIndexTrack, manager.FindMetaAtom());
    ASSERT_NE(track, nullptr);
    const std::vector<uint8_t>& trackValue = track->GetValue();
    ASSERT_GE(trackValue.size(), 14u);
    EXPECT_EQ(trackValue[11], items["trkn"].toIntPair().first);
    EXPECT_EQ(trackValue[13], items["trkn"].toIntPair().second);
    auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(manager.FindInTree(AtomType("tmpo")));
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->GetTempo(), items["tmpo"].toInt());
    EXPECT_EQ(tempo->GetTempo(), 124);
    std::vector<int32_t> offsets;
    manager.GetArtworkOffsets(offsets);
    ASSERT_EQ(offsets.size(), 1u);
    const TagLib::ByteVector image = items["covr"].toCoverArtList().front().data();
    ASSERT_LE(static_cast<size_t>(offsets[0]) + image.size(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + offsets[0], image.data(), image.size()), 0);

    // Written: a longer title (the structure's "free" is built first) and the program's atom.
    ASSERT_TRUE(manager.SetText(u"A new and longer title", 10, CQtMetaDataManager::kIndexTitle));
    ASSERT_TRUE(manager.GetPendingStructure());
    const Bytes over(16, 9);
    ASSERT_TRUE(manager.SetItem({AtomType("over"), over.data(), 16}));
    // Only the metadata grows here, and the media data comes first in these files.
    CQtAtom* mdat = manager.FindInTree(AtomType("mdat"));
    ASSERT_LT(mdat->GetOffset(), manager.FindInTree(AtomType("moov"))->GetOffset());
    const std::string rewritten = media_test::ScratchPath("ffmpeg-rewritten.m4a");
    media_test::WriteBytes(rewritten, SerializeAll(manager, bytes));
    TagLib::MP4::File again(rewritten.c_str());
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(again.tag()->itemMap()["\xA9" "nam"].toStringList().front().to8Bit(true), "A new and longer title");
    EXPECT_EQ(again.tag()->itemMap()["\xA9" "ART"].toStringList().front().to8Bit(true), "Artist");
    EXPECT_EQ(again.tag()->itemMap()["tmpo"].toInt(), 124);
    CQtMetaDataManager reread;
    ASSERT_TRUE(reread.Open(media_test::Utf16(rewritten)));
    Bytes read(16);
    ASSERT_TRUE(reread.ReadItem("over", read.data(), 16));
    EXPECT_EQ(read, over);
    EXPECT_TRUE(media_test::Run("ffmpeg -v error -i " + media_test::Quote(rewritten) + " -f null -"));
}

}  // namespace
