// CGUIProgressBar: a flat horizontal bar that fills from the left with a fraction from 0 to 1. Worker
// code on any thread reports progress through SetProgress (the closing wait, the batch analyser, the
// play-data submission, the firmware update dialogs, the sample player's buffer meters). Its colours
// follow the theme rows kRGBProgressBar and kRGBProgressBackground unless the layout gives plain ones.
//
// In pixel mode (`task="true"`) a new fraction redraws the bar only when the filled width in whole
// pixels changes; otherwise every different fraction does.
//
// Threads: SetProgress from any thread; the fraction and the filled width change only under the
// bar's lock, and drawing reads them under it. The redraw itself is made by the element's task on
// the GUI thread. Everything else is the GUI thread's.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIProgressBar : public CMessageReceiver, public virtual CGUITaskElement {
public:
    CGUIProgressBar();
    ~CGUIProgressBar() override;

    // kUpdateColors: the colours that follow theme rows take the current profile's. True for every
    // message.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Store the colour; the bar shows it at its next redraw.
    virtual void SetBackgroundColor(uint8_t red, uint8_t green, uint8_t blue);
    virtual void SetBarColor(uint8_t red, uint8_t green, uint8_t blue);
    // The theme row the bar colour follows; -1 for none.
    virtual void SetBarColorIndex(int32_t row);

    // Any thread. The fraction is clamped to 0..1 (not a number counts as 0).
    void SetProgress(float value);
    float GetProgress() const;
    // The filled width in pixels at the last change, in pixel mode.
    int32_t GetFilledWidth() const;
    bool IsPixelMode() const { return mPixelMode; }
    void SetPixelMode(bool pixelMode) { mPixelMode = pixelMode; }
    // 0xRRGGBB.
    uint32_t GetBarColor() const { return mBarColor; }
    uint32_t GetBackgroundColor() const { return mBackgroundColor; }

    // The filled part in the bar colour, the rest in the background colour.
    void Draw() override;
    bool HitTest(int32_t x, int32_t y) override;
    // The filled width starts again at the full width.
    void SetSize(int32_t width, int32_t height) override;
    // The bar's minimum size (`min_width`, `min_height`; 32 x 16).
    int32_t GetLayoutWidth() override { return mMinBarWidth; }
    int32_t GetLayoutHeight() override { return mMinBarHeight; }
    // The element's attributes, then the bar's: `task`, `progress`, `min_width`, `min_height`,
    // `bar_color`, `background`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

protected:
    void ApplyProgressBarAttributes(int32_t count, const std::u16string_view* names,
                                    const std::u16string_view* values);
    // The bar under the lock.
    void DrawBar();

private:
    float mValue = 0.0f;
    int32_t mFilledWidth = 0;
    bool mPixelMode = false;
    int32_t mMinBarWidth = 32;
    int32_t mMinBarHeight = 16;
    mutable CLock mProgressLock;  // the fraction, the filled width and the drawing
    uint32_t mBarColor = 0x666666;
    uint32_t mBackgroundColor = 0x000000;
    int32_t mBackgroundRow;
    int32_t mBarRow;
};
