#include "gui/Canvas.h"

#include "control/Scratch.h"
#include "control/ScratchWindow.h"
#include "core/LinkedContainerList.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "platform/GdiBitmap.h"
#include "platform/Window.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

CLock gCanvasLock;
platform::IWindowSystem* gWindowDC = nullptr;
CGUIBitmap* gBackBuffer = nullptr;
CGUIBitmap* gPopupLayerBuffer = nullptr;
CGUIBitmap* gDrawTarget = nullptr;
platform::GdiDc* gCurrentDC = nullptr;

namespace {

// An open popup: its rectangle in window coordinates, the popup that owns it, and its own clip stack
// (owned CBigRect, newest first).
struct CPopupRegion {
    CPopupRegion(const CBigRect& r, const void* o) : rect(r), owner(o) {}
    ~CPopupRegion();
    CBigRect rect;
    const void* owner;
    CLinkedContainerList clipStack;
};

void DeleteRects(CLinkedContainerList& list);

struct Canvas {
    // Rectangles added while no canvas existed (an exit progress box, say) go with the program.
    ~Canvas() {
        DeleteRects(mainDirty);
        DeleteRects(popupDirty);
    }

    // Owned CBigRect copies waiting to be copied from the back buffer and from the popup layer.
    CLinkedContainerList mainDirty;
    CLinkedContainerList popupDirty;
    // Made by InitCanvas: the main clip stack (owned CBigRect, newest first), the open popups in the
    // order they opened, and the popups being drawn, newest first (the regions are owned by the
    // first list only).
    std::unique_ptr<CLinkedContainerList> mainClip;
    std::unique_ptr<CLinkedContainerList> popupRegions;
    std::unique_ptr<CLinkedContainerList> activePopups;
    // What the window shows, with the window's clip region: the flush copies the layers into it and
    // presents the copied rectangles from it.
    std::unique_ptr<platform::GdiBitmap> windowImage;
    // Set while rectangles went to the window straight from the back buffer: the window image lags
    // behind it until it is next used.
    bool windowImageBehind = false;
    // Set while the back buffer's pixels are the window's own, lent by it: frames are drawn where the
    // window shows them, and the flush only tells it which rectangles changed. Only while no popup
    // is open or waiting: a popup is laid over a copy of the main layer, which the window then shows.
    bool onWindow = false;
    // The window lent no pixels of the back buffer's size; asked again once the buffers are made anew.
    bool lendRefused = false;
    bool reflushing = false;
};

Canvas gCanvas;

void DeleteRects(CLinkedContainerList& list) {
    for (void* item = list.First(); item; item = list.Next()) delete static_cast<CBigRect*>(item);
    list.RemoveAll();
}

CPopupRegion::~CPopupRegion() { DeleteRects(clipStack); }

platform::Rect ToRect(const CBigRect& r) { return platform::Rect{r.left, r.top, r.right, r.bottom}; }

platform::GdiDc* WindowImageDC() { return gCanvas.windowImage ? &gCanvas.windowImage->Dc() : nullptr; }

platform::GdiDc* PopupLayerDC() { return gPopupLayerBuffer ? gPopupLayerBuffer->mDC : nullptr; }

// The newest region of the owner, or null.
CPopupRegion* FindRegion(const void* owner) {
    if (!gCanvas.popupRegions) return nullptr;
    CPopupRegion* found = nullptr;
    gCanvas.popupRegions->FindItem([&](void* item) {
        auto* region = static_cast<CPopupRegion*>(item);
        if (region->owner == owner) found = region;
        return false;
    });
    return found;
}

// Copies every listed rectangle of the layer into the window image and moves it to `copied`.
void CopyListed(CLinkedContainerList& list, CGUIBitmap& layer, std::vector<platform::Rect>& copied) {
    for (void* item = list.First(); item; item = list.Next()) {
        auto* rect = static_cast<CBigRect*>(item);
        layer.BlitRect(0, 0, *rect);
        copied.push_back(ToRect(*rect));
        delete rect;
    }
    list.RemoveAll();
}

// The listed rectangles that lie wholly inside `area` become one, the smallest that holds them all:
// the waveforms draw every frame and mark each piece they copy, which would otherwise reach the window
// as many small copies. What else the back buffer holds inside it is current, so copying it too is
// harmless.
void MergeListedInside(CLinkedContainerList& list, const CBigRect& area) {
    if (area.right <= area.left || area.bottom <= area.top) return;
    CBigRect merged;
    int32_t count = 0;
    std::vector<CBigRect*> inside;
    for (void* item = list.First(); item; item = list.Next()) {
        auto* rect = static_cast<CBigRect*>(item);
        if (rect->left < area.left || rect->top < area.top || rect->right > area.right || rect->bottom > area.bottom)
            continue;
        merged = count++ == 0 ? *rect
                              : CBigRect(std::min(merged.top, rect->top), std::max(merged.bottom, rect->bottom),
                                         std::min(merged.left, rect->left), std::max(merged.right, rect->right));
        inside.push_back(rect);
    }
    if (count < 2) return;
    for (CBigRect* rect : inside) {
        list.Remove(rect);
        delete rect;
    }
    list.PushBack(new CBigRect(merged));
}

// Moves the back buffer off the window's pixels into memory of its own, its pixels kept.
void DrawOffWindow() {
    if (!gCanvas.onWindow) return;
    gCanvas.onWindow = false;
    // Without memory for it the buffer is made anew, blank, rather than left on pixels about to go.
    if (gBackBuffer && !gBackBuffer->MovePixels(nullptr, 0)) gBackBuffer->CreateSurface();
}

// The window lets go of the pixels it lent (it was resized, or goes): the back buffer leaves them
// before they do, and all of it is shown again once it is on the window's next pixels.
void WindowPixelsLost() {
    if (!gCanvas.onWindow) return;
    DrawOffWindow();
    if (!gBackBuffer) return;
    CLockGuard guard(gCanvasLock);
    gCanvas.mainDirty.PushBack(new CBigRect(0, gBackBuffer->Height(), 0, gBackBuffer->Width()));
}

// Moves the back buffer onto the window's own pixels when the window lends them at its size.
void DrawOnWindow() {
    if (gCanvas.onWindow || gCanvas.lendRefused || !gWindowDC || !gBackBuffer || !gBackBuffer->mPixels) return;
    int pitch = 0;
    uint32_t* pixels = gWindowDC->LendPixels(gBackBuffer->Width(), gBackBuffer->Height(), pitch, &WindowPixelsLost);
    gCanvas.onWindow = pixels && gBackBuffer->MovePixels(pixels, pitch);
    gCanvas.lendRefused = !gCanvas.onWindow;
}

}  // namespace

void InitCanvas(const CBigRect& windowRect) {
    FreeCanvas();
    gCanvas.mainClip = std::make_unique<CLinkedContainerList>();
    gCanvas.popupRegions = std::make_unique<CLinkedContainerList>();
    gCanvas.activePopups = std::make_unique<CLinkedContainerList>();
    // A popup drawn again from inside its own drawing is activated, and popped, once per time.
    gCanvas.activePopups->SetRefuseDuplicates(false);
    {
        CLockGuard guard(gCanvasLock);
        DeleteRects(gCanvas.mainDirty);
        DeleteRects(gCanvas.popupDirty);
    }
    gModifierFlags = 0;
    SetDrawColor(0, 0, 0);
    SetBackgroundDrawColor(0, 0, 0);
    CreateCanvasFonts();
    CreateBackBuffers(windowRect);
}

void CreateBackBuffers(const CBigRect& windowRect) {
    // Contexts of the old buffers must not stay current or saved: they go with the buffers.
    platform::GdiDc* oldBackDC = gBackBuffer ? gBackBuffer->mDC : nullptr;
    platform::GdiDc* oldPopupDC = PopupLayerDC();
    const bool targetWasBack = gDrawTarget && gDrawTarget == gBackBuffer;
    const bool targetWasPopup = gDrawTarget && gDrawTarget == gPopupLayerBuffer;

    const CBigRect size(0, std::max(0, windowRect.bottom - windowRect.top), 0,
                        std::max(0, windowRect.right - windowRect.left));
    delete gBackBuffer;
    gBackBuffer = new CGUIBitmap(size);
    gCanvas.onWindow = false;
    gCanvas.lendRefused = false;
    NoteBackBufferDrawn();
    {
        CLockGuard guard(gCanvasLock);
        DeleteRects(gCanvas.mainDirty);
    }
    delete gPopupLayerBuffer;
    gPopupLayerBuffer = new CGUIBitmap(size);
    {
        CLockGuard guard(gCanvasLock);
        DeleteRects(gCanvas.popupDirty);
    }
    gCanvas.windowImage = std::make_unique<platform::GdiBitmap>(size.right, size.bottom);
    gCanvas.windowImageBehind = false;

    if (targetWasBack || !gDrawTarget) gDrawTarget = gBackBuffer;
    if (targetWasPopup) gDrawTarget = gPopupLayerBuffer;
    if (gCurrentDC && gCurrentDC == oldBackDC) gCurrentDC = gBackBuffer->mDC;
    if (gCurrentDC && gCurrentDC == oldPopupDC) gCurrentDC = PopupLayerDC();
    // The window image is new: it takes the clip of the open popups again.
    ApplyClipRegion();
}

void FreeCanvas() {
    if (gCanvas.popupRegions) {
        for (void* item = gCanvas.popupRegions->First(); item; item = gCanvas.popupRegions->Next())
            delete static_cast<CPopupRegion*>(item);
        gCanvas.popupRegions->RemoveAll();
    }
    if (gCanvas.mainClip) DeleteRects(*gCanvas.mainClip);
    gCanvas.mainClip.reset();
    gCanvas.popupRegions.reset();
    gCanvas.activePopups.reset();
    FreeCanvasFonts();
    const bool currentWasBuffer =
        gCurrentDC && ((gBackBuffer && gCurrentDC == gBackBuffer->mDC) || gCurrentDC == PopupLayerDC());
    if (currentWasBuffer) gCurrentDC = nullptr;
    delete gBackBuffer;
    gBackBuffer = nullptr;
    gCanvas.onWindow = false;
    gCanvas.lendRefused = false;
    delete gPopupLayerBuffer;
    gPopupLayerBuffer = nullptr;
    gDrawTarget = nullptr;
    gCanvas.windowImage.reset();
    CLockGuard guard(gCanvasLock);
    DeleteRects(gCanvas.mainDirty);
    DeleteRects(gCanvas.popupDirty);
}

bool HasCanvas() { return gBackBuffer != nullptr; }

int32_t CanvasWidth() { return gBackBuffer ? gBackBuffer->Width() : 0; }

int32_t CanvasHeight() { return gBackBuffer ? gBackBuffer->Height() : 0; }

uint32_t CanvasPixel(int32_t x, int32_t y) {
    if (!gBackBuffer || !gBackBuffer->mPixels || x < 0 || y < 0 || x >= gBackBuffer->Width() ||
        y >= gBackBuffer->Height())
        return 0;
    return gBackBuffer->mPixels[size_t(y) * size_t(gBackBuffer->mStride) + size_t(x)] & 0xFFFFFF;
}

namespace {
std::atomic<uint32_t> gBackBufferDrawCount{0};
}  // namespace

uint32_t BackBufferDrawCount() { return gBackBufferDrawCount.load(std::memory_order_acquire); }

void NoteBackBufferDrawn() { gBackBufferDrawCount.fetch_add(1, std::memory_order_acq_rel); }

platform::GdiDc* BeginDrawToTarget() {
    if (!gDrawTarget) return nullptr;
    gDrawTarget->MakeDrawTarget();
    return gDrawTarget->mDC;
}

void EndDrawToTarget() {
    if (gDrawTarget) gDrawTarget->ReleaseDrawTarget();
}

void AddDirtyRect(const CBigRect* rect) {
    if (!rect) return;
    CLockGuard guard(gCanvasLock);
    CLinkedContainerList& list = gDrawTarget == gBackBuffer ? gCanvas.mainDirty : gCanvas.popupDirty;
    const bool listed = list.FindItem([&](void* item) { return !static_cast<CBigRect*>(item)->Differs(*rect); });
    if (listed) return;
    auto* copy = new CBigRect(rect->top, rect->bottom, rect->left, rect->right);
    if (!list.PushBack(copy)) delete copy;
}

int32_t DirtyRectCount(bool popupLayer) {
    CLockGuard guard(gCanvasLock);
    return (popupLayer ? gCanvas.popupDirty : gCanvas.mainDirty).Count();
}

void FlushDirtyRects() {
    platform::GdiDc* windowDC = WindowImageDC();
    if (!gWindowDC || !windowDC || !gBackBuffer || !gPopupLayerBuffer) return;
    std::vector<platform::Rect> copied;
    bool direct = false;
    platform::GdiDc* const saved = gCurrentDC;
    const CBigRect waveforms = gScratch ? GetBufferDrawTaskRect() : CBigRect(-1, 0, -1, 0);
    {
        CLockGuard guard(gCanvasLock);
        // Before the central controller exists the rectangles stay listed for a later flush.
        if (!gScratch) return;
        MergeListedInside(gCanvas.mainDirty, waveforms);
        // With no popup open or waiting, the window shows the back buffer as it is: its rectangles go
        // to the window from there, saving a copy of each into the window image (only what is copied
        // there is ever presented from it).
        const platform::Rect whole{0, 0, gBackBuffer->Width(), gBackBuffer->Height()};
        const platform::Rect clip = windowDC->ClipBox();
        if (!gCanvas.mainDirty.IsEmpty() && gBackBuffer->mPixels && gCanvas.popupDirty.IsEmpty() &&
            gCanvas.popupRegions && gCanvas.popupRegions->IsEmpty() && clip.left <= 0 && clip.top <= 0 &&
            clip.right >= whole.right && clip.bottom >= whole.bottom) {
            for (void* item = gCanvas.mainDirty.First(); item; item = gCanvas.mainDirty.Next()) {
                auto* rect = static_cast<CBigRect*>(item);
                copied.push_back(ToRect(*rect));
                delete rect;
            }
            gCanvas.mainDirty.RemoveAll();
            direct = true;
            gCanvas.windowImageBehind = true;
        }
        // Whatever goes to the window through the window image is laid over a copy of the back buffer.
        if (!direct && (!gCanvas.mainDirty.IsEmpty() || !gCanvas.popupDirty.IsEmpty())) DrawOffWindow();
        if (gCanvas.windowImageBehind && !direct && (!gCanvas.mainDirty.IsEmpty() || !gCanvas.popupDirty.IsEmpty())) {
            // Caught up at once, so that nothing it presents is older than the back buffer.
            gCurrentDC = windowDC;
            windowDC->Save();
            windowDC->RemoveClip();
            gBackBuffer->BlitRect(0, 0, CBigRect(0, whole.bottom, 0, whole.right));
            windowDC->Restore();
            gCanvas.windowImageBehind = false;
        }
        if (!gCanvas.mainDirty.IsEmpty()) {
            gCurrentDC = windowDC;
            // Under the window's clip, so that open popups are not painted over.
            CopyListed(gCanvas.mainDirty, *gBackBuffer, copied);
        }
        if (!gCanvas.popupDirty.IsEmpty()) {
            gCurrentDC = windowDC;
            windowDC->Save();
            windowDC->RemoveClip();
            CopyListed(gCanvas.popupDirty, *gPopupLayerBuffer, copied);
            windowDC->Restore();
        }
        gCurrentDC = saved;
    }
    if (copied.empty()) return;
    if (direct) {
        DrawOnWindow();
        const bool onWindow = gCanvas.onWindow;
        gWindowDC->Present(gBackBuffer->mPixels, gBackBuffer->Width(), gBackBuffer->Height(), gBackBuffer->mStride,
                           copied);
        // The window was resized since it lent its pixels and showed nothing: the back buffer is off
        // them now, and all of it goes to the window's new ones (once).
        if (onWindow && !gCanvas.onWindow && !gCanvas.reflushing) {
            gCanvas.reflushing = true;
            FlushDirtyRects();
            gCanvas.reflushing = false;
        }
        return;
    }
    platform::GdiBitmap& image = *gCanvas.windowImage;
    gWindowDC->Present(image.Pixels(), image.Width(), image.Height(), image.Stride(), copied);
}

bool IntersectClipStack(const CLinkedContainerList& stack, CBigRect& result) {
    if (stack.IsEmpty()) return false;
    bool first = true;
    stack.FindItem([&](void* item) {
        const auto* rect = static_cast<const CBigRect*>(item);
        if (first)
            result = *rect;
        else
            IntersectRects(result, *rect, result);
        first = false;
        return false;
    });
    return true;
}

void PushClipRect(const CBigRect* rect) {
    if (!gCanvas.mainClip || !gCanvas.activePopups) return;
    auto* active = static_cast<CPopupRegion*>(gCanvas.activePopups->PeekFirst());
    CLinkedContainerList& stack = active ? active->clipStack : *gCanvas.mainClip;
    if (rect) {
        auto* copy = new CBigRect(rect->top, rect->bottom, rect->left, rect->right);
        if (!stack.PushFront(copy)) delete copy;
    } else if (auto* newest = static_cast<CBigRect*>(stack.PeekFirst())) {
        stack.Remove(newest);
        delete newest;
    }
    ApplyClipRegion();
}

void SetPopupRect(const CBigRect* rect, const void* owner) {
    if (!gCanvas.popupRegions || !gCanvas.activePopups) return;
    if (rect) {
        auto* region = new CPopupRegion(*rect, owner);
        if (!gCanvas.popupRegions->PushBack(region)) delete region;
    } else if (CPopupRegion* region = FindRegion(owner)) {
        // A closed popup is no longer drawn either.
        while (gCanvas.activePopups->Contains(region)) gCanvas.activePopups->Remove(region);
        gCanvas.popupRegions->Remove(region);
        delete region;
    }
    ApplyClipRegion();
}

int32_t OpenPopupCount() { return gCanvas.popupRegions ? gCanvas.popupRegions->Count() : 0; }

void ActivatePopupClip(const void* owner) {
    if (!gCanvas.activePopups) return;
    if (owner) {
        if (CPopupRegion* region = FindRegion(owner)) gCanvas.activePopups->PushFront(region);
    } else if (void* top = gCanvas.activePopups->PeekFirst()) {
        gCanvas.activePopups->Remove(top);
    }
    ApplyClipRegion();
}

void ApplyClipRegion() {
    platform::GdiDc* windowDC = WindowImageDC();
    if (!gWindowDC || !windowDC || !gCanvas.popupRegions || !gCanvas.activePopups || !gCanvas.mainClip) return;
    platform::GdiDc* dc = gCurrentDC ? gCurrentDC : windowDC;
    dc->RemoveClip();
    platform::GdiDc* exclusions = dc == PopupLayerDC() ? dc : windowDC;

    auto* active = static_cast<CPopupRegion*>(gCanvas.activePopups->PeekFirst());
    const CLinkedContainerList& stack = active ? active->clipStack : *gCanvas.mainClip;
    CBigRect clip;
    if (IntersectClipStack(stack, clip)) dc->IntersectClipRect(ToRect(clip));

    if (exclusions != dc) {
        // The window is not the context being clipped: its clip is rebuilt as every open popup cut
        // out, so that a popup closed meanwhile does not stay cut out of the window.
        exclusions->RemoveClip();
        gCanvas.popupRegions->FindItem([&](void* item) {
            exclusions->ExcludeClipRect(ToRect(static_cast<CPopupRegion*>(item)->rect));
            return false;
        });
        return;
    }
    // The popups opened after the one being drawn lie above it; without one being drawn, all do.
    bool above = active == nullptr;
    gCanvas.popupRegions->FindItem([&](void* item) {
        auto* region = static_cast<CPopupRegion*>(item);
        if (above) exclusions->ExcludeClipRect(ToRect(region->rect));
        if (region == active) above = true;
        return false;
    });
}
