// CGUIKnob: a rotary control. So far the binding of a deck's song gain knob to the loaded song,
// which every deck load and unload sets. GUI thread.
#pragma once

class CSongInfo;

class CGUIKnob {
public:
    // Binds the knob to the song's gain; null clears the binding. The deck that loaded the song
    // clears it before it lets the song go.
    void BindTrackGain(CSongInfo* song) { mTrack = song; }
    CSongInfo* GetBoundTrack() const { return mTrack; }

private:
    CSongInfo* mTrack = nullptr;
};
