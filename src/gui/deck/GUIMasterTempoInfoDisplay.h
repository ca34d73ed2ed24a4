// CGUIMasterTempoInfoDisplay: one read-out of the master tempo, by its `display_type`: a deck's
// number on the autotempo colour while the deck follows the master clock, on the sync colour while
// it follows it locked (kMTInfoDisplayDeck); the master's sync state "SYNC" ON/OFF; "MASTER BPM";
// or a four-beat "CLOCK" whose lit square is the master's beat in the bar. A click asks for the
// master clock display. GUI thread; the master clock and the engines are read without locks.
#pragma once

#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>

class CGUIMasterTempoInfoDisplay : public CGUITaskElement, public CDeckComponent {
public:
    enum Type : int32_t { kDeck = 0, kSync = 1, kBpm = 2, kClock = 3 };
    // A deck's link to the master clock.
    enum Link : int32_t { kNotLinked = 0, kFollows = 2, kFollowsLocked = 3 };

    CGUIMasterTempoInfoDisplay();

    // The element's and the deck's attributes, then `display_type`, `background`, `autotempo_color`,
    // `sync_color`, `halign`, `font`, `header_font` and `min_height`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // Posts kDisplayMasterClock.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // Takes the shown value anew; a change asks for a redraw.
    void Tick() override;
    void Draw() override;

    int32_t GetType() const { return mType; }
    int32_t GetState() const { return mState; }
    int32_t GetBeat() const { return mBeat; }
    double GetMasterBpm() const { return mMasterBpm; }

private:
    int32_t mType = kDeck;
    int32_t mState = 0;
    uint32_t mBackground = 0, mAutotempo = 0, mSync = 0;
    uint32_t mAlignment = 0x824;
    int32_t mFont = 1, mHeaderFont = 1;
    int32_t mRowHeight = 0;
    double mMasterBpm = 0.0;
    int32_t mBeat = 0;
};
