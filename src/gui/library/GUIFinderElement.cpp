#include "gui/library/GUIFinderElement.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/KeyboardFocusManager.h"
#include "library/DatabaseManager.h"

CGUIFinderElement::CGUIFinderElement() { SubscribeInternalMessage(kIsFocusOnImportPanel, this); }

CGUIFinderElement::~CGUIFinderElement() { UnsubscribeInternalMessage(kIsFocusOnImportPanel, this); }

void CGUIFinderElement::SelectEntry(const std::u16string& path, bool isFile) {
    mSelectedPath = path;
    mSelectedIsFile = isFile && !path.empty();
}

CSongInfo* CGUIFinderElement::LoadSelectedFile(int32_t deck) {
    if (!mSelectedIsFile || !gDatabaseManager || !gDeckManager) return nullptr;
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(mSelectedPath);
    if (song) gDeckManager->LoadSong(deck, song, nullptr, false, nullptr);
    return song;
}

bool CGUIFinderElement::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kIsFocusOnImportPanel || !p || !IsKeyboardFocusElement(this)) return false;
    *reinterpret_cast<bool*>(p) = true;
    return true;
}
