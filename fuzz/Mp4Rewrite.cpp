// The MP4 track info and the file rewriting on any bytes: the track's info read through the media
// framework and its atom tree, its field edits mirrored into the tree, a few frames decoded, then
// every way of writing the tree back (the pending structure and resize, the whole-file copy, the
// program's own atom rewritten, a cover). Each must end, stay inside the file and the tree, and
// leave a file that is either the old one or a whole new one. A rewrite renames its new file over
// the old, which a /proc path cannot take, so the bytes are held in a file of a folder of its own
// (in memory under /dev/shm when there is one).
#include "core/MessageBus.h"
#include "media/BufferReader.h"
#include "media/QtAtomCopier.h"
#include "media/QtInfo.h"
#include "media/QtMetaDataManager.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A folder of this process's own, made once.
const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/velmar-mp4-XXXXXX");
        return mkdtemp(pattern.data()) ? pattern : std::string();
    }();
    return folder;
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Folder().empty()) return 0;
    const std::string name = Folder() + "/track.m4a";
    if (!WriteInput(name, data, size)) return 0;
    const std::u16string path = platform::FileNameFromUtf8(name);

    auto* song = new CQtInfo(0, path, false);
    song->AddRef();
    song->ReadInfo();
    song->SetTitle(u"A title of the track");
    song->SetArtist(u"");
    song->SetYear(u"2024");
    song->SetGenre(u"Techno");
    song->SetGenre(u"");
    if (CBufferReader* reader = song->CreateBufferReader(nullptr, false)) {
        std::vector<float> left(2048), right(2048);
        reader->ReadFrames(left.data(), right.data(), 0, 2048);
        reader->ReadFrames(left.data(), right.data(), 1 << 20, 2048);
        reader->ReadFrames(left.data(), right.data(), 100, 2048);
        delete reader;
    }
    if (QTVPK::CQtMetaDataManager* manager = song->GetManager(); manager && song->IsMetaLoaded()) {
        if (manager->GetPendingStructure()) manager->WriteStructure();
        if (manager->GetPendingResize()) manager->ApplyPendingChange();
        {
            QTVPK::CQtWholeFileCopy copy(*manager);
            while (copy.Step()) {
            }
            copy.Commit();
        }
        const uint8_t item[300] = {7, 7, 7};
        if (manager->IsParsed()) {
            manager->SetItem({QTVPK::AtomType("over"), item, sizeof item});
            if (QTVPK::CQtAtom* velmar = manager->FindVelmarAtom()) {
                velmar->UpdateSize();
                manager->RewriteToTempFile(velmar);
            }
        }
        if (manager->Open(path)) {
            const uint8_t cover[64] = {0, 0, 0, 13};
            manager->WriteArtwork(cover, sizeof cover);
            manager->Open(path);
        }
    }
    song->Release();
    std::remove(name.c_str());
    // Reason and status texts post bus messages that nobody dispatches here.
    DiscardPostedMessages();
    return 0;
}
