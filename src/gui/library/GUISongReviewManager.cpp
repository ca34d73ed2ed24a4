#include "gui/library/GUISongReviewManager.h"

#include "gui/library/GUIEntryData.h"
#include "media/Entry.h"

CGUISongReviewManager::CGUISongReviewManager(CEntryDataTable* model) : CGUIEntryDataTable(model) {}

CGUISongReviewManager::~CGUISongReviewManager() = default;

std::u16string CGUISongReviewManager::GetSelectedPath() const {
    if (GetSelection().empty()) return {};
    CEntry* entry = GetSelection().front()->GetEntry();
    const char16_t* path = entry ? entry->GetFieldText(2) : nullptr;
    return path ? path : u"";
}
