#include "gui/CanvasSystem.h"

#include "gui/InputState.h"
#include "platform/FileNames.h"
#include "platform/Window.h"

#include <cstring>
#include <string_view>

namespace {

void Tell(const char* text) {
    if (gGUIWindow) gGUIWindow->ShowMessageBox("Velmar DJ", text);
}

}  // namespace

bool SetClipboardText(const char16_t* text) {
    if (!gGUIWindow) {
        Tell("Cannot open the Clipboard");
        return false;
    }
    switch (gGUIWindow->SetClipboardText(text ? std::u16string_view(text) : std::u16string_view())) {
        case platform::ClipboardResult::Done: return true;
        case platform::ClipboardResult::CannotOpen: Tell("Cannot open the Clipboard"); return false;
        case platform::ClipboardResult::CannotSet: Tell("Unable to set Clipboard data"); return false;
    }
    return false;
}

std::u16string GetClipboardText() {
    std::u16string text;
    if (!gGUIWindow || !gGUIWindow->GetClipboardText(text)) {
        Tell("Cannot open the Clipboard");
        return {};
    }
    return text;
}

void SetTextInputCaret(const CBigRect& caret) {
    if (gGUIWindow) gGUIWindow->SetTextInputArea(platform::Rect{caret.left, caret.top, caret.right, caret.bottom});
}

std::unique_ptr<char[]> Latin1FromWide(const char16_t* text) {
    if (!text) return nullptr;
    std::u16string_view wide(text);
    std::unique_ptr<char[]> out(new char[wide.size() + 1]);
    size_t n = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        // A surrogate pair is one character, outside Latin-1.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) ++i;
        out[n++] = c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
    out[n] = '\0';
    return out;
}

bool MakeDirectory(const char16_t* path) {
    if (!path) return false;
    bool made = false;
    platform::MakeDirectory(path, &made);
    return made;
}
