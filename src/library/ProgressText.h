// CProgressText: where the library shows what its background work is doing (a volume's drive
// thread naming the crate it loads). The GUI installs one that writes into the window's status line;
// the library itself draws nothing.
//
// SetText is called on the drive threads; an implementation takes it from any thread but the audio
// thread.
#pragma once

class CProgressText {
public:
    virtual ~CProgressText() = default;
    // Shows the text in place of the previous one; empty clears it.
    virtual void SetText(const char16_t* text) = 0;
};
