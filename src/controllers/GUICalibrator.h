// CGUICalibrator: the read-out of the control-vinyl calibration view for one deck: a scope bitmap
// whose trace fades a step with each drawing over a 32-pixel grid, and text lines for the timecode's
// kind, its position, the record's speed in RPM, the signal's quality and the noise-floor threshold.
// The central controller binds "Calibrator A" and "Calibrator B" to decks 0 and 1 and writes their
// threshold as the noise-floor sliders move.
//
// The scope steps (fades and takes its bounds as drawn) only when its bounds moved or a redraw was
// asked for; a drawing of the window (the page shown again, say) paints the scope and its lines as
// they stand. Nothing in this system draws a trace: a feeder would write the bitmap, the bounds and
// the redraw flag under the element's lock.
//
// Threads: drawing, ticks, the task and the attributes run on the GUI thread; the drawing holds the
// element's lock, as a feeder on another thread would while it writes.
#pragma once

#include "core/Lock.h"
#include "deck/DeckComponent.h"
#include "gui/GUIBitmap.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUICalibrator : public CGUITaskElement, public CDeckComponent {
public:
    static constexpr int32_t kGridSpacing = 32;
    static constexpr int32_t kDefaultSide = 100;
    // A grid pixel gains this much green at each step; the fade keeps 15/16 of it.
    static constexpr uint32_t kGridGreen = 4;
    // The record's speed is a ratio to 33 1/3 RPM.
    static constexpr double kNominalRpm = 33.333332;

    CGUICalibrator(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    CGUICalibrator(const CGUICalibrator&) = delete;
    CGUICalibrator& operator=(const CGUICalibrator&) = delete;

    // The element's own attributes, then "key" (text), "width" and "height" (default 100): the element
    // takes that size at the origin and a blank scope of it.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // A new size takes a new blank scope; the same size keeps the scope.
    void SetSize(int32_t width, int32_t height) override;
    // Asks for a drawing when the scope moved since the last one.
    void Tick() override;
    // Due once 30 ms have passed since the last run while shown and asked to draw; otherwise -10.
    float GetUrgency(uint32_t now) override;
    void Draw() override;

    // The timecode kinds' names (kinds 0 to 3); empty for any other kind.
    static std::u16string_view KindName(int32_t kind);
    // The position line's text for the timecode position counter (ms) and sample offset.
    static std::u16string PositionText(int32_t counterMs, int32_t sampleOffset);

    // The scope as a feeder writes it, under mLock: the bitmap, its bounds and the redraw flag.
    CLock mLock;
    CGUIBitmap mScope{CBigRect(0, kDefaultSide, 0, kDefaultSide)};
    double mScopeBounds[2] = {0.0, 0.0};
    bool mRedraw = false;

    // The input's noise floor (dB) shown as the threshold line.
    float mThreshold = 0.0f;
    // The scope's zoom: 8 less the zoom slider's whole value.
    int32_t mZoom = 8;
    std::u16string mKey;

private:
    bool ScopeMoved() const;
    // One step of the trace: each pixel keeps 15/16 of its green, and the grid gains a little.
    void Fade();
    void DrawLines();

    double mDrawnBounds[2] = {0.0, 0.0};
    int32_t mDrawnPosition = 0;
};
