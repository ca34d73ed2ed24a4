// The MP4 atom tree and its metadata items on any bytes: the parse, the finders, every in-memory
// change of the items (texts, genre, tempo, deletion, the structure, the program's own items) and
// the payload reads must stay inside the file and the tree, and end. The bytes are held in an
// in-memory file, opened by its /proc path.
#include "MemoryFile.h"
#include "media/QtMetaDataManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads every payload of the tree in pieces, as the rewriter copies them.
void ReadPayloads(QTVPK::CQtAtom* atom, Velmar::CFileReader& reader, int depth) {
    if (!atom || depth > 64) return;
    atom->ComputeSize();
    if (atom->HasChildren()) {
        for (int i = 0; QTVPK::CQtAtom* child = atom->ChildAt(i); ++i) ReadPayloads(child, reader, depth + 1);
        return;
    }
    uint8_t piece[4096];
    const uint64_t length = atom->GetPayloadLength();
    for (uint64_t done = 0; done < length && done < (uint64_t{1} << 20);) {
        const uint64_t got = atom->CopyData(reader, piece, done, sizeof piece);
        if (got == 0) break;
        done += got;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("mp4-atoms");
    if (!memory.Hold(data, size)) return 0;
    const std::u16string path = memory.Path();

    QTVPK::CQtMetaDataManager manager;
    if (!manager.Open(path)) return 0;
    std::vector<int32_t> offsets;
    manager.GetArtworkOffsets(offsets);
    uint8_t buffer[64];
    manager.ReadItem("over", buffer, sizeof buffer);
    manager.ReadItem("mark", buffer, sizeof buffer);

    manager.SetText(u"Title of the track", 18, QTVPK::CQtMetaDataManager::kIndexTitle);
    manager.SetText(u"", -4, QTVPK::CQtMetaDataManager::kIndexArtist);
    manager.SetGenreItem(u"Techno", 6);
    manager.SetGenreItem(u"Deep", 4);
    manager.SetTempo(127.5);
    manager.SetTempo(90.0);
    manager.DeleteItemByIndex(QTVPK::CQtMetaDataManager::kIndexAlbum);
    const uint8_t item[40] = {1, 2, 3};
    manager.SetItem({QTVPK::AtomType("over"), item, sizeof item});
    manager.UpdateItem({QTVPK::AtomType("mark"), item, 12});
    manager.UpdateItem({QTVPK::AtomType("over"), item, 8});
    manager.ReadItem("over", buffer, sizeof buffer);
    manager.CreateMetaStructure();

    if (std::FILE* file = platform::OpenFile(path, "rb")) {
        Velmar::CFileReader reader(file);
        for (QTVPK::CQtAtom* atom : manager.GetTopLevelAtoms()) ReadPayloads(atom, reader, 0);
        std::fclose(file);
    }
    manager.ReadFromFile();
    return 0;
}
