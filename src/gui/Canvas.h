// The drawing canvas of the main window: the window-size back buffer every element draws into, the
// popup layer that popups draw into, the current draw target and drawing context, the dirty
// rectangles of both layers, and the flush that copies only those rectangles to the window; the clip
// state (a stack of clip rectangles, and the rectangles of open popups that the main layer must not
// paint over). Drawing, text and fills are in CanvasDraw.h and CanvasText.h.
//
// The canvas draws on the GUI thread. Only the dirty lists are guarded, by gCanvasLock, because
// rectangles may be added while the flush walks them.
#pragma once

#include "core/BigRect.h"
#include "core/Lock.h"

#include <cstdint>

namespace platform {
class GdiDc;
class IWindowSystem;
}  // namespace platform

class CGUIBitmap;
class CLinkedContainerList;

extern CLock gCanvasLock;
// The window the flush copies to; null until the first paint (set by the view).
extern platform::IWindowSystem* gWindowDC;
extern CGUIBitmap* gBackBuffer;
extern CGUIBitmap* gPopupLayerBuffer;
// The bitmap drawing goes to now: gBackBuffer, or gPopupLayerBuffer while a popup draws.
extern CGUIBitmap* gDrawTarget;
// The context every drawing function uses; null outside drawing.
extern platform::GdiDc* gCurrentDC;

// Creates the clip lists, empties the dirty lists, sets gModifierFlags and the drawing and background
// colours to 0, makes the sixteen font slots and the back buffers. A canvas made before is freed first.
void InitCanvas(const CBigRect& windowRect);
// (Re)makes gBackBuffer and gPopupLayerBuffer blank at the rectangle's size, emptying each one's dirty
// list; a draw target or context that was one of the old buffers moves to the new one.
void CreateBackBuffers(const CBigRect& windowRect);
// Frees the clip lists, the fonts, both buffers and every rectangle still listed.
void FreeCanvas();
bool HasCanvas();
// The back buffer's size; 0 without a canvas.
int32_t CanvasWidth();
int32_t CanvasHeight();
// The back buffer's pixel at (x, y) as 0xRRGGBB; 0 outside it or without a canvas.
uint32_t CanvasPixel(int32_t x, int32_t y);

// Makes gDrawTarget's context current (see CGUIBitmap::MakeDrawTarget) and returns it; null without
// a draw target.
platform::GdiDc* BeginDrawToTarget();
// Gives back the context that was current before BeginDrawToTarget.
void EndDrawToTarget();
// Moves on whenever the back buffer's pixels may have changed: its context made current or given
// back, its pixels handed to an element, the buffer made anew. Whoever checks pixels of the back
// buffer frame by frame can skip the check while the count stands still.
uint32_t BackBufferDrawCount();
void NoteBackBufferDrawn();

// Adds a copy of the rectangle to the dirty list of the layer being drawn (the popup layer's while
// gDrawTarget is not gBackBuffer) unless an equal one is listed already; null is ignored. The lists
// are guarded by gCanvasLock; the layer is chosen by gDrawTarget, which only the GUI thread changes.
void AddDirtyRect(const CBigRect* rect);
inline void AddDirtyRect(const CBigRect& rect) { AddDirtyRect(&rect); }
// Copies the dirty rectangles of the back buffer, then those of the popup layer, to the window and
// empties the lists. Nothing happens without a window, and nothing is copied before the central
// controller exists: the rectangles stay listed until then. The back buffer is copied under the
// window's clip (open popups are not painted over), the popup layer without it. While no popup is
// open or waiting, and the window lends pixels of the back buffer's size and layout, the back buffer
// is moved into them and drawn in place from then on: the flush then copies nothing, and only tells
// the window which rectangles changed. It moves back into memory of its own once a popup is to be
// shown over it, and when the window lets go of its pixels.
void FlushDirtyRects();
// The number of rectangles waiting in the back buffer's (false) or the popup layer's (true) list.
int32_t DirtyRectCount(bool popupLayer);

// Pushes a copy of the rectangle on the clip stack of the popup being drawn, or on the main stack
// when none is; null pops (and deletes) that stack's newest rectangle. Then ApplyClipRegion.
void PushClipRect(const CBigRect* rect);
// A rectangle registers an open popup under its owner (after those opened before it); null removes
// the owner's newest region. Then ApplyClipRegion.
void SetPopupRect(const CBigRect* rect, const void* owner);
// The number of popup regions registered now.
int32_t OpenPopupCount();
// Makes the owner's popup the one being drawn (on top of the active stack); null pops the top.
// Then ApplyClipRegion.
void ActivatePopupClip(const void* owner);
// Clips the current context (the window's when none is current): to the intersection of the clip
// stack of the popup being drawn, or of the main stack; the popups opened after the one being drawn
// (every open popup when none is) are cut out of the popup layer while it is clipped, else out of the
// window.
void ApplyClipRegion();
// The intersection of every rectangle of a stack of CBigRect; false for an empty stack.
bool IntersectClipStack(const CLinkedContainerList& stack, CBigRect& result);
