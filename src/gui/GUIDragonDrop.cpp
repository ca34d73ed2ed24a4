/*
 * Carries dragged items and runs the drag itself, as an element that registers as modal and
 * pressed when constructed. The source adds items and sets the kind and rectangle, then StartDrag
 * fixes the image size, takes a reference and shows the image. Each mouse move redraws the image
 * at the pointer and updates the hover, and the release hides it, delivers the drop and gives the
 * reference back. The image is drawn into the popup layer, apart from the back buffer.
 */
#include "gui/GUIDragonDrop.h"

#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstdlib>

namespace {
// Single line, vertically centred, no prefix processing.
constexpr uint32_t kTitleFormat = 0x824;
}  // namespace

CGUIDragonDrop::CGUIDragonDrop(CGUIElement* source) : mSource(source) {
    if (!gScratch) return;
    // Must be read before the next line overwrites it; RestoreModalElement puts it back.
    mPreviousModal = gScratch->mModalElement;
    gScratch->mModalElement = this;
    gScratch->mPressedElement = this;
    mRestorePending = true;
}

CGUIDragonDrop::~CGUIDragonDrop() {
    HideImage();
    // Takes this payload out of gScratch's two slots before the object is gone.
    RestoreModalElement();
    // The records the payload made for its tracks and files are its own whatever its kind; entries
    // belong to their lists.
    for (const Item& item : mItems) {
        switch (item.sort) {
        case Item::kTrack: {
            auto* track = static_cast<DragonDropTrack*>(item.pointer);
            if (track->song) track->song->Release();
            delete track;
            break;
        }
        case Item::kFile: delete static_cast<DragonDropFile*>(item.pointer); break;
        case Item::kBlock: std::free(item.pointer); break;
        case Item::kEntry: break;
        }
    }
}

void CGUIDragonDrop::AddFile(int32_t fileKind, std::u16string path) {
    mItems.push_back({Item::kFile, new DragonDropFile{fileKind, std::move(path)}});
}

void CGUIDragonDrop::AddTrack(CSongInfo* song, std::u16string path, const void* sourceList,
                              CTurntableDecoder* sourceEngine) {
    // Balanced by the Release in the destructor, so the song stays alive as long as the payload
    // does, whatever the caller does with its own reference.
    if (song) song->AddRef();
    mItems.push_back({Item::kTrack, new DragonDropTrack{song, std::move(path), sourceList, sourceEngine}});
}

// The const is cast away just to fit the shared pointer field; GetEntry hands it out as const
// again. The entry is not copied, so it must outlive its use through the payload.
void CGUIDragonDrop::AddEntry(const void* entry) { mItems.push_back({Item::kEntry, const_cast<void*>(entry)}); }

void CGUIDragonDrop::AddBlock(void* block) {
    // The payload takes the block over and ends it with std::free, so it must come from malloc or
    // its relatives. A null block adds no item and uses up no index.
    if (block) mItems.push_back({Item::kBlock, block});
}

const CGUIDragonDrop::Item* CGUIDragonDrop::ItemAt(int32_t index, Item::Sort sort) const {
    if (index < 0 || index >= GetItemCount()) return nullptr;
    const Item& item = mItems[static_cast<size_t>(index)];
    // The sort check keeps a getter from casting to the wrong record type. With a file at 0 and a
    // track at 1, GetTrack(0) is null and GetTrack(1) gives the track, so callers can try one
    // getter after another.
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

const void* CGUIDragonDrop::GetBlock(int32_t index) const {
    const Item* item = ItemAt(index, Item::kBlock);
    return item ? item->pointer : nullptr;
}

std::u16string CGUIDragonDrop::GetFirstItemTitle() const {
    const auto fileName = [](const std::u16string& path) {
        // With '/' as the separator, "sets/one.mp3" has its slash at 4 and yields "one.mp3". A
        // path without a separator is returned whole, and one that ends in a separator yields an
        // empty title.
        const size_t slash = path.rfind(platform::kPathSeparator);
        return slash == std::u16string::npos ? path : path.substr(slash + 1);
    };
    if (const DragonDropTrack* track = GetTrack(0)) {
        if (track->song) {
            const char16_t* title = track->song->GetTitle();
            if (title && *title) return title;
        }
        return fileName(track->path);
    }
    if (const DragonDropFile* file = GetFile(0)) return fileName(file->path);
    return {};
}

void CGUIDragonDrop::ShowImageAt(int32_t x, int32_t y) {
    // The old image must go first, because HideImage marks mImageRect dirty and that rectangle is
    // about to be overwritten.
    HideImage();
    const int32_t width = mDragRect.right - mDragRect.left, height = mDragRect.bottom - mDragRect.top;
    if (width <= 0 || height <= 0 || !gPopupLayerBuffer || !gBackBuffer) return;
    // mRect serves as an offset from the pointer, and the arguments run top, bottom, left, right.
    // With y 100, mRect.top -8 and height 16, the image spans 92 to 108.
    mImageRect = CBigRect(y + mRect.top, y + mRect.top + height, x + mRect.left, x + mRect.left + width);
    SetPopupRect(&mImageRect, this);
    mImageShown = true;

    // From here on, the global target and DC point at the popup layer, so no path may return
    // before the last two lines set them back. The DC returns to its saved value, the target to
    // gBackBuffer.
    platform::GdiDc* const saved = gCurrentDC;
    gDrawTarget = gPopupLayerBuffer;
    gCurrentDC = gPopupLayerBuffer->mDC;
    ActivatePopupClip(this);
    BeginDrawToTarget();
    FillRectWithColour(mImageRect, GetThemeColor(kRGBDropdownMenuBG));
    uint8_t rgb[3];
    ColorToRgbBytes(GetThemeColor(kRGBDropdownMenuBorder), rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    DrawRectFrame(mImageRect);
    const std::u16string title = GetFirstItemTitle();
    if (!title.empty()) {
        SelectFont(1);
        uint8_t text[3];
        ColorToRgbBytes(GetThemeColor(kRGBDropdownMenuText), text);
        SetTextColors(text, nullptr);
        const CBigRect line(mImageRect.top, mImageRect.top + std::min(height, 16), mImageRect.left + 4,
                            mImageRect.right - 4);
        DrawTextInRect(title.c_str(), &line, kTitleFormat);
    }
    EndDrawToTarget();
    ActivatePopupClip(nullptr);
    ApplyClipRegion();
    AddDirtyRect(mImageRect);
    gDrawTarget = gBackBuffer;
    gCurrentDC = saved;
}

void CGUIDragonDrop::HideImage() {
    // Makes repeated calls harmless: the release hides the image, and the destructor calls this
    // again.
    if (!mImageShown) return;
    mImageShown = false;
    SetPopupRect(nullptr, this);
    // The back buffer shows again where the image stood.
    AddDirtyRect(mImageRect);
}

void CGUIDragonDrop::RestoreModalElement() {
    if (!mRestorePending) return;
    mRestorePending = false;
    if (!gScratch) return;
    gScratch->mModalElement = mPreviousModal;
    // Both slots get the earlier modal element; what was pressed before the drag is not recorded.
    gScratch->mPressedElement = mPreviousModal;
}

bool CGUIDragonDrop::StartDrag() {
    if (!mImageSized) {
        const int32_t row = gLibraryText.rowHeight;
        const int32_t width = mKind == kToDeckChildren ? mRect.right - mRect.left : mImageWidth;
        // With a row height of 20, three items give 60 and an empty payload still gives 20, each
        // capped at kMaximumImageHeight. The size is computed once, so kind, rectangle and items
        // must be set before the first call.
        const int32_t height =
            mKind == kToDeckChildren ? 16 : std::min(std::max(row, row * GetItemCount()), kMaximumImageHeight);
        mDragRect = CBigRect(0, height, 0, width);
        mImageSized = true;
    }
    int32_t x = 0, y = 0;
    // Refusing a second start before AddRef keeps it to one reference per drag, matching the
    // single Release in OnMouseUp.
    if (mDragging || !gGUIWindow || !gGUIWindow->CursorPosition(x, y)) return false;
    mDragging = true;
    AddRef();
    ShowImageAt(x, y);
    if (gScratch) TrackMouseHover(this, x, y);
    return true;
}

bool CGUIDragonDrop::OnMouseDrag(int32_t x, int32_t y) {
    if (!mDragging) return false;
    ShowImageAt(x, y);
    if (gScratch) TrackMouseHover(this, x, y);
    return false;
}

bool CGUIDragonDrop::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!mDragging) return false;
    // Cleared before the drop is handled, so a further move or release arriving during HandleDrop
    // returns at once and cannot release the reference twice.
    mDragging = false;
    HideImage();
    if (gScratch) HandleDrop(this, x, y);
    // The drag's own reference: the payload may go here, so nothing of it is touched after.
    Release();
    return false;
}
