/*
 * Paints a box in passes whose order matters: the flat fill, two shadow strips, then the black
 * outline over the shadow's first column and row. TargetPixels holds the pixel pointer and size
 * for one call, and both Fill and Darken go through its ForEach, so clipping happens in one place.
 * Darken works on the pixels already there, so whatever lies beneath has to be drawn first.
 */
#include "gui/library/ExitProgressPanel.h"

#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"

#include <algorithm>

namespace {

constexpr int32_t kTop = 100;
constexpr int32_t kBottom = 300;
constexpr int32_t kLeft = 100;
constexpr int32_t kShadow = 16;
constexpr uint32_t kPanel = 0x333333;

// The pixels of one target, every rectangle held inside it. Ranges include both ends.
class TargetPixels {
public:
    explicit TargetPixels(CGUIBitmap& target)
        : mPixels(target.mPixels), mStride(target.mStride), mWidth(target.Width()), mHeight(target.Height()) {}

    template <typename Change>
    void ForEach(int32_t left, int32_t right, int32_t top, int32_t bottom, Change change) {
        // A rectangle wholly outside the target ends with left above right or top above bottom, so
        // the loops run zero times.
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, mWidth - 1);
        bottom = std::min(bottom, mHeight - 1);
        for (int32_t y = top; y <= bottom; ++y) {
            uint32_t* row = mPixels + static_cast<intptr_t>(y) * mStride;
            for (int32_t x = left; x <= right; ++x) row[x] = change(row[x]);
        }
    }
    void Fill(int32_t left, int32_t right, int32_t top, int32_t bottom, uint32_t colour) {
        ForEach(left, right, top, bottom, [colour](uint32_t) { return colour; });
    }
    // Each colour byte halved, rounded down; the top byte 0.
    void Darken(int32_t left, int32_t right, int32_t top, int32_t bottom) {
        // The shift pushes each byte's lowest bit into the byte below, and the mask clears it:
        // 0x333333 shifts to 0x199999 and masks to 0x191919.
        ForEach(left, right, top, bottom, [](uint32_t pixel) { return (pixel >> 1) & 0x7F7F7Fu; });
    }

private:
    uint32_t* mPixels;
    int32_t mStride;
    int32_t mWidth;
    int32_t mHeight;
};

}  // namespace

void DrawExitProgressPanel(int32_t rightEdge) {
    if (!gDrawTarget || !gDrawTarget->mPixels) return;
    TargetPixels target(*gDrawTarget);
    target.Fill(kLeft, rightEdge - 1, kTop, kBottom - 1, kPanel);
    target.Darken(rightEdge, rightEdge + kShadow - 1, kTop + kShadow, kBottom + kShadow - 1);
    // Ends at rightEdge - 1 because the other strip starts at rightEdge; a shared column would be
    // halved twice.
    target.Darken(kLeft + kShadow, rightEdge - 1, kBottom, kBottom + kShadow - 1);
    target.Fill(kLeft, kLeft, kTop, kBottom - 1, 0);
    target.Fill(rightEdge, rightEdge, kTop, kBottom - 1, 0);
    if (rightEdge >= kLeft) {
        target.Fill(kLeft, rightEdge, kTop, kTop, 0);
        target.Fill(kLeft, rightEdge, kBottom, kBottom, 0);
    }
}
