// CGUIDragonDrop: the payload of every drag in the main window: songs dragged from a list or a deck,
// library lists, and files dropped from other programs. It is an element (its rectangle sizes the
// drag image), a reference-counted object that the source and the drop targets share, and the list
// of the dragged items, of which it owns the tracks and files. While it lives it is the central
// controller's modal and pressed element, so that every mouse event goes to the drag until it ends;
// the element that was modal before is restored when the drop is handled or the payload is
// destroyed.
//
// A drag inside the window follows the mouse: StartDrag takes a reference of the drag's own and
// starts the hover tracking; each move of the held button tracks the element under the pointer, and
// the release drops the payload there and lets go of that reference. Meanwhile the drag image, a
// box of the size StartDrag gives it with the first item's title, follows the pointer on the popup
// layer. GUI thread.
#pragma once

#include "core/BigRect.h"
#include "core/ReferenceCounter.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <string>
#include <vector>

class CSongInfo;
class CTurntableDecoder;

// One file of a drop from another program: what the file is, and its path.
struct DragonDropFile {
    enum Kind : int32_t { kAudio = 0, kFolder = 1, kPlaylist = 2, kImage = 3 };
    int32_t kind = kAudio;
    std::u16string path;
};

// One dragged track: its song (the payload holds a reference) or, without one, its path; where it
// was dragged from.
struct DragonDropTrack {
    CSongInfo* song = nullptr;
    std::u16string path;
    const void* sourceList = nullptr;
    // The engine of the deck or slot the track was dragged from, or null.
    CTurntableDecoder* sourceEngine = nullptr;
};

class CGUIDragonDrop : public CGUIElement, public CReferenceCounter {
public:
    enum Kind : int32_t {
        kLibraryTracks = 0,  // DragonDropTrack items
        kMemoryBlocks = 1,   // plain memory blocks (std::malloc), freed with the payload
        kFiles = 2,          // DragonDropFile items
        kLibraryLists = 3,   // lists owned elsewhere
        // Passed by a deck target to the child under the pointer instead of loading the deck.
        kToDeckChildren = 4,
        kHistorySessions = 5,  // sessions of the play history (CSongReviewSession, owned by the history)
        kNothing = 6,        // the kind of a new payload
    };
    static constexpr int32_t kMaximumImageHeight = 500;

    // The source element may be null. While the central controller exists the payload becomes its
    // modal and pressed element, remembering the modal element before it.
    explicit CGUIDragonDrop(CGUIElement* source);
    // Hides the drag image, restores the remembered modal element (also as the pressed one) when that
    // is still pending, then releases the items: the tracks are deleted (releasing their songs), the
    // memory blocks freed and the files deleted; entries owned elsewhere are only unlinked.
    ~CGUIDragonDrop() override;

    // The items, in order.
    void AddFile(int32_t fileKind, std::u16string path);
    // Takes a reference to the song.
    void AddTrack(CSongInfo* song, std::u16string path, const void* sourceList, CTurntableDecoder* sourceEngine);
    // An item owned elsewhere (a library list).
    void AddEntry(const void* entry);
    // A plain memory block made with std::malloc; the payload frees it.
    void AddBlock(void* block);
    int32_t GetItemCount() const { return static_cast<int32_t>(mItems.size()); }
    // The item at the index when it is of that sort; null otherwise.
    const DragonDropFile* GetFile(int32_t index) const;
    const DragonDropTrack* GetTrack(int32_t index) const;
    const void* GetEntry(int32_t index) const;
    const void* GetBlock(int32_t index) const;
    // The title the drag image shows: the first track's song title (or its file name), the first
    // file's name; empty for other items.
    std::u16string GetFirstItemTitle() const;

    // The remembered modal element becomes the central controller's modal and pressed element again,
    // once: the drop does it before it looks for the receiver.
    void RestoreModalElement();
    bool IsRestorePending() const { return mRestorePending; }

    // Sizes the drag image (once) and, where the pointer can be read, starts the drag: the payload
    // takes a reference until the drop, and the element under the pointer is tracked. False when
    // the drag did not start.
    bool StartDrag();
    bool IsDragging() const { return mDragging; }
    const CBigRect& GetDragRect() const { return mDragRect; }
    // Where the drag image stands in the window while it is shown.
    bool IsImageShown() const { return mImageShown; }
    const CBigRect& GetImageRect() const { return mImageRect; }

    // While dragging: a move tracks the element under the point; the release drops the payload
    // there and ends the drag. Neither asks for the payload's default event.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;

    CGUIElement* mSource;  // not owned
    int32_t mKind = kNothing;
    // The drag image's width for list payloads, set by the source.
    int32_t mImageWidth = 0;

private:
    struct Item {
        enum Sort { kTrack, kFile, kEntry, kBlock } sort;
        void* pointer;
    };
    const Item* ItemAt(int32_t index, Item::Sort sort) const;
    // The drag image: shown with its top-left corner at the point plus the grab offset (the
    // payload's own rectangle's corner), or hidden; the back buffer is copied over where it stood.
    void ShowImageAt(int32_t x, int32_t y);
    void HideImage();

    std::vector<Item> mItems;
    CGUIElement* mPreviousModal = nullptr;  // not owned
    bool mRestorePending = false;
    bool mImageSized = false;
    bool mDragging = false;
    CBigRect mDragRect;
    bool mImageShown = false;
    CBigRect mImageRect;
};
