/*
 * Turns a list of dropped paths into one reference-counted payload: OnDrop filters by length,
 * AddDroppedPath classifies each remaining path, and the mouse routing receives the result
 * synchronously.
 */
#include "app/DropTarget.h"

#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "gui/GUIDragonDrop.h"
#include "library/SongFiles.h"
#include "media/SongFactory.h"
#include "metadata/CoverImageFiles.h"
#include "platform/FileNames.h"

#include <sys/stat.h>

bool CDropTarget::OnDrop(const std::vector<std::u16string>& paths, int32_t x, int32_t y) {
    if (paths.empty()) return false;
    auto* drag = new CGUIDragonDrop(nullptr);
    // This reference keeps the payload alive through HandleDrop; the Release below gives it up,
    // also when gScratch is null.
    drag->AddRef();
    drag->mKind = CGUIDragonDrop::kFiles;
    for (const std::u16string& path : paths)
        if (path.size() <= kMaximumPathLength) AddDroppedPath(path, drag);
    // Handed on even if no path was accepted, so the payload can be empty.
    if (gScratch) HandleDrop(drag, x, y);
    drag->Release();
    return true;
}

void AddDroppedPath(std::u16string path, CGUIDragonDrop* drag) {
    if (!drag) return;
    // "/music/" becomes "/music", which leaves "music" as the name; the size check keeps the root
    // "/" from becoming empty.
    if (path.size() > 1 && path.back() == platform::kPathSeparator) path.pop_back();
    const size_t slash = path.rfind(platform::kPathSeparator);
    const std::u16string_view name = slash == std::u16string::npos ? std::u16string_view(path)
                                                                   : std::u16string_view(path).substr(slash + 1);
    if (name == u"." || name == u"..") return;
    struct stat info {};
    if (!platform::StatPath(path, info)) return;
    int32_t kind;
    // Tested first, so a folder named like a song stays a folder.
    if (S_ISDIR(info.st_mode))
        kind = DragonDropFile::kFolder;
    else if (IsAudioFileName(path.c_str(), false, false))
        kind = DragonDropFile::kAudio;
    else if (IsM3UFileName(path.c_str()))
        kind = DragonDropFile::kPlaylist;
    else if (IsPngFile(path) || IsJpegFile(path))
        kind = DragonDropFile::kImage;
    else
        return;
    // The move comes last because name is a view into path.
    drag->AddFile(kind, std::move(path));
}
