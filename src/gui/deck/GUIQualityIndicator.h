// CGUIQualityIndicator: the thin bar that shows how strong and how clean the control signal of a
// deck's turntable (timecode) input is. Its length follows the signal's mean amplitude; the part of
// it that decodes cleanly is grey, the rest red, redder as the quality drops. Both values come from
// the deck's playback engine (its read-outs for any thread). Drawn by its task. GUI thread.
#pragma once

#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIQualityIndicator : public CGUITaskElement, public CDeckComponent {
public:
    // 8 x 4 pixels at (0, 0), resizable horizontally.
    CGUIQualityIndicator();

    // The deck's attributes, then the element's.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Asks for a redraw when the bar it would draw differs from the one drawn.
    void Tick() override;
    void Draw() override;

    // The two lengths along a bar `width` pixels long: the clean (grey) part and the whole bar.
    struct Bar {
        int32_t good = 0;
        int32_t total = 0;
        bool operator==(const Bar&) const = default;
    };
    static Bar BarOf(double amplitude, double quality, int32_t width);
    // The red of the unclean part: from 204 (clean) to 255 (no clean signal).
    static uint32_t RedOf(double quality);

    int32_t mBackgroundColour = 0;

private:
    struct Shown {
        bool decoder = false;
        Bar bar;
        uint32_t red = 0;
        bool operator==(const Shown&) const = default;
    };
    // What the deck's engine gives now, for a bar of the element's width.
    Shown Measure();
    Shown mShown;
    bool mDrawn = false;

};
