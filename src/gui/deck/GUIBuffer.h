// CGUIBuffer: the scrolling waveform of one deck: the strip that the DJ watches while playing. So
// far the least of it: an element that reads the attributes every element reads, so that a layout
// description naming it loads, the highlights of the loop point being edited and the arrangement
// flags that the controller models' layouts set (with the shared waveform settings below). GUI
// thread.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>

// The waveform arrangement shared by the decks' waveforms, set with each controller mode: whether
// four decks are shown, the deck mode (0 no controller, 1 two decks, 2 four decks) and the rows of
// waveforms (1 or 2) of the two sides. GUI thread.
inline int32_t gWaveformFourDecks = 0;
inline int32_t gWaveformDeckMode = 0;
inline int32_t gWaveformRowCount = 1;
inline int32_t gWaveformRowCount2 = 1;

class CGUIBuffer : public CGUIElement {
public:
    // The loop-in or loop-out point is highlighted while the jog wheel edits it.
    bool mLoopInEditHighlight = false;
    bool mLoopOutEditHighlight = false;
    // The waveform is one of four deck waveforms; it shows a second display.
    bool mFourDecks = false;
    bool mSecondDisplay = false;
};
