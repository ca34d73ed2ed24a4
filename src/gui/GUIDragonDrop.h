// CGUIDragonDrop: the object of a drag and drop inside the window: what kind of thing is dragged
// (library tracks, files from other programs, library lists, or a drag that a deck target passes on
// to its children) and how many items it carries. So far the kind and the count; the items come
// with the library's drags. GUI thread.
#pragma once

#include <cstdint>

class CGUIDragonDrop {
public:
    enum Kind : int32_t {
        kLibraryTracks = 0,
        kFiles = 2,
        kLibraryLists = 3,
        // Passed by a deck target to the child under the pointer instead of loading the deck.
        kToDeckChildren = 4,
    };

    explicit CGUIDragonDrop(int32_t kind, int32_t itemCount = 0) : mKind(kind), mItemCount(itemCount) {}

    int32_t mKind;
    int32_t mItemCount;
};
