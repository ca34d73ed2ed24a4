#include "gui/GUIDragonDrop.h"

#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "media/SongInfo.h"

#include <algorithm>

CGUIDragonDrop::CGUIDragonDrop(CGUIElement* source) : mSource(source) {
    if (!gScratch) return;
    mPreviousModal = gScratch->mModalElement;
    gScratch->mModalElement = this;
    gScratch->mPressedElement = this;
    mRestorePending = true;
}

CGUIDragonDrop::~CGUIDragonDrop() {
    RestoreModalElement();
    for (const Item& item : mItems) {
        if (item.sort == Item::kTrack) {
            auto* track = static_cast<DragonDropTrack*>(item.pointer);
            if (track->song) track->song->Release();
            delete track;
        } else if (item.sort == Item::kFile) {
            delete static_cast<DragonDropFile*>(item.pointer);
        }
    }
}

void CGUIDragonDrop::AddFile(int32_t fileKind, std::u16string path) {
    mItems.push_back({Item::kFile, new DragonDropFile{fileKind, std::move(path)}});
}

void CGUIDragonDrop::AddTrack(CSongInfo* song, std::u16string path, const void* sourceList,
                              CTurntableDecoder* sourceEngine) {
    if (song) song->AddRef();
    mItems.push_back({Item::kTrack, new DragonDropTrack{song, std::move(path), sourceList, sourceEngine}});
}

void CGUIDragonDrop::AddEntry(const void* entry) { mItems.push_back({Item::kEntry, const_cast<void*>(entry)}); }

const CGUIDragonDrop::Item* CGUIDragonDrop::ItemAt(int32_t index, Item::Sort sort) const {
    if (index < 0 || index >= GetItemCount()) return nullptr;
    const Item& item = mItems[static_cast<size_t>(index)];
    return item.sort == sort ? &item : nullptr;
}

const DragonDropFile* CGUIDragonDrop::GetFile(int32_t index) const {
    const Item* item = ItemAt(index, Item::kFile);
    return item ? static_cast<const DragonDropFile*>(item->pointer) : nullptr;
}

const DragonDropTrack* CGUIDragonDrop::GetTrack(int32_t index) const {
    const Item* item = ItemAt(index, Item::kTrack);
    return item ? static_cast<const DragonDropTrack*>(item->pointer) : nullptr;
}

const void* CGUIDragonDrop::GetEntry(int32_t index) const {
    const Item* item = ItemAt(index, Item::kEntry);
    return item ? item->pointer : nullptr;
}

void CGUIDragonDrop::RestoreModalElement() {
    if (!mRestorePending) return;
    mRestorePending = false;
    if (!gScratch) return;
    gScratch->mModalElement = mPreviousModal;
    gScratch->mPressedElement = mPreviousModal;
}

bool CGUIDragonDrop::StartDrag() {
    if (!mImageSized) {
        const int32_t row = gLibraryText.rowHeight;
        const int32_t width = mKind == kToDeckChildren ? mRect.right - mRect.left : mImageWidth;
        const int32_t height =
            mKind == kToDeckChildren ? 16 : std::min(std::max(row, row * GetItemCount()), kMaximumImageHeight);
        mDragRect = CBigRect(0, height, 0, width);
        mImageSized = true;
    }
    int32_t x = 0, y = 0;
    if (mDragging || !gGUIWindow || !gGUIWindow->CursorPosition(x, y)) return false;
    mDragging = true;
    AddRef();
    if (gScratch) TrackMouseHover(this, x, y);
    return true;
}

bool CGUIDragonDrop::OnMouseDrag(int32_t x, int32_t y) {
    if (mDragging && gScratch) TrackMouseHover(this, x, y);
    return false;
}

bool CGUIDragonDrop::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!mDragging) return false;
    mDragging = false;
    if (gScratch) HandleDrop(this, x, y);
    // The drag's own reference: the payload may go here, so nothing of it is touched after.
    Release();
    return false;
}
