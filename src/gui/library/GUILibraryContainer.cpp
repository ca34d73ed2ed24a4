#include "gui/library/GUILibraryContainer.h"

#include "MessageIds.h"

#include "core/MessageBus.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/library/GUISongContainer.h"
#include "library/DatabaseManager.h"

CGUILibraryContainer::~CGUILibraryContainer() {
    UnsubscribeInternalMessage(kLibraryChildSignal, this);
    UnsubscribeInternalMessage(kRequestHeight, this);
}

bool CGUILibraryContainer::OnMessage(int32_t, intptr_t, intptr_t) { return false; }

CGUISongContainer* CGUILibraryContainer::GetFocusedTable() const {
    return IsKeyboardFocusElement(mSelectedTable) ? mSelectedTable : nullptr;
}

bool CGUILibraryContainer::IsHistoryFocused() const { return IsKeyboardFocusElement(mHistoryPanel); }

CSongInfo* CGUILibraryContainer::GetHistorySelectedSong() const {
    if (!gDatabaseManager || mHistorySelectedPath.empty()) return nullptr;
    return gDatabaseManager->FindSong(mHistorySelectedPath.c_str());
}
