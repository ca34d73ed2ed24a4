// What the canvas offers beside drawing: the desktop's text clipboard and the place of the text
// caret for input methods (through the view's window), text to Latin-1, and making a folder.
// GUI thread (the clipboard belongs to the window).
#pragma once

#include "core/BigRect.h"

#include <memory>
#include <string>

// Puts the text on the clipboard; false, after a message box saying why, when it cannot.
bool SetClipboardText(const char16_t* text);
// The clipboard's text; empty when it holds none, and after a message box when it cannot be read.
std::u16string GetClipboardText();
// Where the caret of the text being edited is, in window coordinates: input methods show their
// composition and candidates there. Nothing without a window.
void SetTextInputCaret(const CBigRect& caret);
// The text in Latin-1, zero-terminated; every character outside it (a surrogate pair counts as one)
// becomes '?'. Null for a null text.
std::unique_ptr<char[]> Latin1FromWide(const char16_t* text);
// True when the folder was made now: false for a null path, an existing folder or a failure.
bool MakeDirectory(const char16_t* path);
