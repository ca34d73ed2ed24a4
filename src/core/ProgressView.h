// CTextView and CProgressView: a line of text in the window, and a bar with such a line over it, as
// the engine folders write them without knowing the elements that show them: the status bar, the
// exit's progress, the batch analysis's bars. The window's message box is a text view, its progress
// bar with text a progress view.
//
// Threads: the text, its colour and the fraction from any thread; the redraw on the GUI thread.
#pragma once

#include <cstdint>

class CTextView {
public:
    virtual ~CTextView() = default;

    // Shows a copy of the text; null or empty shows none.
    virtual void SetText(const char16_t* text) = 0;
    // The text's colour as red, green and blue bytes, drawn at the next redraw.
    virtual void SetTextColor(uint8_t red, uint8_t green, uint8_t blue) = 0;
    // Asks for the view to be drawn again at the next frame (GUI thread).
    virtual void RedrawView() = 0;
};

class CProgressView : public virtual CTextView {
public:
    // The filled fraction, held to 0..1 (not a number counts as 0).
    virtual void SetProgress(float fraction) = 0;
};
