/*
 * Passes clipboard, caret and folder requests to the view's window or the platform layer, and
 * narrows wide text to Latin-1. The clipboard functions report failures through one message-box
 * helper that needs gGUIWindow itself, so without a window they just return false or an empty
 * string.
 */
#include "gui/CanvasSystem.h"

#include "core/TextUtils.h"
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
    // A null text goes on as an empty view, because a string view must not be built from a null
    // pointer.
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
    const std::string latin1 = Latin1FromWideText(text);
    // Sized from the converted text, which is shorter than the input when a surrogate pair became
    // one '?'; the extra byte holds the terminator.
    std::unique_ptr<char[]> out(new char[latin1.size() + 1]);
    std::memcpy(out.get(), latin1.data(), latin1.size());
    out[latin1.size()] = '\0';
    return out;
}

bool MakeDirectory(const char16_t* path) {
    if (!path) return false;
    bool made = false;
    platform::MakeDirectory(path, &made);
    return made;
}
