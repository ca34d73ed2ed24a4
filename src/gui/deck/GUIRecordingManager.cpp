#include "gui/deck/GUIRecordingManager.h"

#include "gui/LayoutManager.h"

CGUIRecordingManager::CGUIRecordingManager() {
    SetName(u"Recording Manager");
    if (gLayoutManager) gLayoutManager->RegisterElement(this);
}
