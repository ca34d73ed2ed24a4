// CGUIKnob: a rotary control. So far an element of the layout that reads the attributes every
// element reads, and the binding of a deck's song gain knob to the song its deck holds: the knob
// follows the decks' announcements of their songs itself (the deck only names its knob). GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>

class CSongInfo;

class CGUIKnob : public CGUIElement, public CMessageReceiver {
public:
    CGUIKnob();
    // The layout entry's attributes.
    CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIKnob() override;

    // kChangedSongInfo from the deck that names this knob its gain knob binds the knob to the
    // announced song, or clears the binding for none. A deck announces its new song before it lets
    // the old one go.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Binds the knob to the song's gain; null clears the binding.
    void BindTrackGain(CSongInfo* song) { mTrack = song; }
    CSongInfo* GetBoundTrack() const { return mTrack; }

private:
    CSongInfo* mTrack = nullptr;
};
