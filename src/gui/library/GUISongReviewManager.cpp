#include "gui/library/GUISongReviewManager.h"

#include "gui/library/GUIEntryData.h"
#include "gui/library/GUISongContainer.h"
#include "library/DatabaseManager.h"
#include "media/Entry.h"
#include "media/SongInfo.h"

#include <vector>

CGUISongReviewManager::CGUISongReviewManager(CEntryDataTable* model) : CGUIEntryDataTable(model) {}

CGUISongReviewManager::~CGUISongReviewManager() = default;

std::u16string CGUISongReviewManager::GetSelectedPath() const {
    if (GetSelection().empty()) return {};
    CEntry* entry = GetSelection().front()->GetEntry();
    const char16_t* path = entry ? entry->GetFieldText(2) : nullptr;
    return path ? path : u"";
}

bool CGUISongReviewManager::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (key != kAddToTrackStackCommand) return CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
    std::vector<CSongInfo*> songs;
    for (CGUIEntryData* row : GetSelection()) {
        CEntry* entry = row->GetEntry();
        const char16_t* path = entry ? entry->GetFieldText(2) : nullptr;
        CSongInfo* song = path && gDatabaseManager ? gDatabaseManager->FindSong(path) : nullptr;
        if (!song) continue;
        song->AddRef();
        songs.push_back(song);
    }
    return AddSongsToTrackStack(songs);
}
