// CGUISyncClock: the watcher of one deck's sync mode. Whenever the deck enters or leaves running beat
// sync (mode 5), armed sync (4) or autotempo (2, 3), or the colour profile changes, it sends the
// matching button colour as kBeatSyncBackground for its deck, so that the deck's sync controls can
// take it as their background; it also asks for a redraw as the deck's bar phase moves. On screen it
// is a plain strip in its background colour. GUI thread; the engine is read without its lock.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUISyncClock : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    CGUISyncClock();
    ~CGUISyncClock() override;

    // The deck's attributes, the element's, then `background`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // kUpdateColors reads the theme's colours again (the background becomes kRGBInfoDisplay again)
    // and has the colour sent anew. Never consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool HitTest(int32_t x, int32_t y) override { return mTakesUpSpace && mRect.ContainsPoint(x, y); }
    void Tick() override;
    void Draw() override;

private:
    void ReadThemeColours();

    uint32_t mBackground = 0;
    uint32_t mAutoTempoButton = 0, mFullSyncButton = 0, mArmedSyncButton = 0;
    bool mBeatSync = false, mArmed = false, mAutoTempo = false;
    bool mColoursChanged = true;
    float mLastPhase = 0.0f;
};
