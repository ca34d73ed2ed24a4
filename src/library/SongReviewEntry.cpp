/*
 * Reports field changes of a played track to the history manager and turns a field's stored value
 * into the text a history table shows.
 */
#include "library/SongReviewEntry.h"

#include "library/SongReviewManager.h"

void CSongReviewEntry::OnFieldChanged() {
    // A change made while there is no manager goes unreported.
    if (gSongReviewManager) gSongReviewManager->NoteEntryChanged(this);
}

std::u16string CSongReviewEntry::GetDisplayText(int32_t fieldId) {
    const auto text = [this](int32_t id) {
        const char16_t* own = GetFieldText(id);
        return own ? std::u16string(own) : std::u16string();
    };
    if (fieldId == kDeckField) {
        // The offline flag outranks the deck: flag 1 with deck 2 reads "offline".
        const auto* offline = static_cast<const uint8_t*>(GetFieldData(kOfflineField));
        if (offline && *offline != 0) return u"offline";
        const auto* deck = static_cast<const int32_t*>(GetFieldData(kDeckField));
        if (!deck) return {};
        if (*deck == 1) return u"left";
        if (*deck == 2) return u"right";
        return text(kDeckField);
    }
    if (fieldId == kWholeTempoField) {
        const auto* value = static_cast<const int32_t*>(GetFieldData(kWholeTempoField));
        return value && *value != 0 ? text(kWholeTempoField) : std::u16string();
    }
    return text(fieldId);
}
