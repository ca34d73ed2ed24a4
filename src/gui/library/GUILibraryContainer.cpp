#include "gui/library/GUILibraryContainer.h"

#include "MessageIds.h"

#include "core/MessageBus.h"

CGUILibraryContainer::~CGUILibraryContainer() {
    UnsubscribeInternalMessage(kLibraryChildSignal, this);
    UnsubscribeInternalMessage(kRequestHeight, this);
}

bool CGUILibraryContainer::OnMessage(int32_t, intptr_t, intptr_t) { return false; }
