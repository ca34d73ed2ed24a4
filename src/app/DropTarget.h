// CDropTarget: the view's drop target for files that other programs drop on the window. A drop
// becomes a file payload (CGUIDragonDrop of the files kind) whose items are the dropped paths that
// AddDroppedPath classifies, handed to the mouse routing's drop at the pointer's place. Dragging
// songs out of the window to other programs is not offered. GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGUIDragonDrop;

class CDropTarget {
public:
    // Paths longer than this are left out, as the system's file lists cut them.
    static constexpr size_t kMaximumPathLength = 2080;

    // The dropped paths at the client point. False when there is no path; otherwise true, whether
    // or not an element took the drop.
    bool OnDrop(const std::vector<std::u16string>& paths, int32_t x, int32_t y);
};

// Classifies one dropped path and adds it to the payload: a trailing separator is cut; a path that
// does not exist, or names "." or "..", adds nothing; a folder is added as a folder, a file that a
// song format accepts by name as an audio file, an M3U playlist as a playlist, a PNG or JPEG file
// (by its contents) as an image; anything else adds nothing.
void AddDroppedPath(std::u16string path, CGUIDragonDrop* drag);
