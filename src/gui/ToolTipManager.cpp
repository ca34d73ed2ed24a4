#include "gui/ToolTipManager.h"

#include <algorithm>

CToolTipManager* gToolTipManager = nullptr;

namespace {

char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace

CToolTipManager::CToolTipManager() = default;

void CToolTipManager::AddEntry(std::unique_ptr<CToolTipInfo> entry) {
    if (entry) mEntries.push_back(std::move(entry));
}

CToolTipInfo* CToolTipManager::FindToolTip(std::u16string_view name) {
    if (name.empty()) return &mDefault;
    for (const auto& entry : mEntries)
        if (EqualsNoCase(entry->name, name)) return entry.get();
    return &mDefault;
}

CToolTipInfo* FindToolTip(std::u16string_view name) {
    return gToolTipManager ? gToolTipManager->FindToolTip(name) : nullptr;
}
