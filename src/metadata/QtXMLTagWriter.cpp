/*
 * Puts a song's changes into sidecar files in a single step: WriteStep calls WriteInPlace once and
 * turns its answer into the final state. WriteInPlace places the cover, then sends two bus
 * messages whose handlers write the XML and the overview. A stage that fails keeps the later ones
 * from running.
 */
#include "metadata/QtXMLTagWriter.h"

#include "core/MessageBus.h"
#include "media/QtInfo.h"
#include "metadata/CoverImageFiles.h"
#include "metadata/MetadataManager.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// Copies the file into a replacement of the target; false (the target untouched) on any failure.
bool CopyInto(const std::u16string& from, const std::u16string& to) {
    std::FILE* source = platform::OpenFile(from, "rb");
    if (!source) return false;
    platform::ReplacementFile target;
    bool copied = target.Create(to);
    int64_t total = 0;
    char block[65536];
    size_t got;
    while (copied && (got = std::fread(block, 1, sizeof block, source)) > 0) {
        copied = std::fwrite(block, 1, got, target.File()) == got;
        total += static_cast<int64_t>(got);
    }
    // fread gives 0 at the end of the file and on a read error alike, so only ferror keeps a
    // half-read image from being committed; it has to be asked before fclose.
    copied = copied && !std::ferror(source);
    std::fclose(source);
    return copied && target.Commit(total);
}

}  // namespace

CQtXMLTagWriter::CQtXMLTagWriter(CQtInfo* song) : CTagWriter(song, false) {}

void CQtXMLTagWriter::WriteStep() {
    if (IsFinished()) return;
    if (WriteInPlace()) return FinishCommitted();
    Fail(EIO, "the song's sidecar files cannot be written");
}

bool CQtXMLTagWriter::WriteInPlace() {
    if (!mSong) return true;
    mSong->AddRef();
    const auto song = reinterpret_cast<intptr_t>(mSong);
    bool written = PlaceCover();
    written = written && BroadcastMessage(kWriteXMLMetadata, song, song);
    written = written && BroadcastMessage(kWriteXMLOverview, song, song);
    mSong->Release();
    SetProgress(1.0f);
    return written;
}

bool CQtXMLTagWriter::PlaceCover() {
    const std::u16string cover = mSong->GetPendingCoverPath();
    if (cover.empty()) return true;
    std::u16string xml;
    if (!PrepareSidecarXmlPath(*mSong, xml)) return false;
    // Cuts four characters, the length of ".xml": "Song.xml" gives "Song", and a PNG cover then
    // goes to "Song.png".
    const std::u16string base = xml.substr(0, xml.size() - 4);
    const std::u16string_view extension = CoverFileExtension(cover);
    if (!CopyInto(cover, base + std::u16string(extension))) return false;
    // Only once the new image is in place do the others go.
    for (const char16_t* other : {u".jpg", u".png"}) {
        // A cover without an extension matches neither name, so both files are removed.
        if (extension == other) continue;
        const std::string path = platform::FileNameToUtf8(base + other);
        ::unlink(path.c_str());
    }
    return true;
}
