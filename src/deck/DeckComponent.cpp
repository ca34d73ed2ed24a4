#include "deck/DeckComponent.h"

#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"

#include <iterator>

CSongInfo* CDeckComponent::GetSong() { return mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr; }

void CDeckComponent::ParseLayoutAttributes(int32_t count, const std::u16string_view* names,
                                           const std::u16string_view* values) {
    static constexpr std::u16string_view kSets[] = {u"kDefaultDecks", u"kSamplePlayerDecks", u"kAbletonDecks",
                                                    u"kVQXDecks"};
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"virtual_player_manager") {
            if (values[i] == u"gDeckManager")
                mPlayerManager = gDeckManager;
            else if (values[i] == u"gSamplePlayerManager")
                mPlayerManager = gSamplePlayerManager;
        } else if (names[i] == u"deck_id") {
            SetDeckId(ParseDecimal(values[i]));
        } else if (names[i] == u"deck_set") {
            for (int32_t set = 0; set < static_cast<int32_t>(std::size(kSets)); ++set)
                if (values[i] == kSets[set]) SetDeckSet(set);
        }
    }
    if (!mPlayerManager) mPlayerManager = gDeckManager;
}

CTurntableDecoder* CDeckComponent::GetDecoder() {
    if (mPlayerManager) return mPlayerManager->GetDecoder(mDeckId);
    return gDeckManager ? gDeckManager->GetDecoder(mDeckId) : nullptr;
}

CBufferReader* CDeckComponent::GetBufferReader() {
    return mPlayerManager ? mPlayerManager->GetBufferReader(mDeckId) : nullptr;
}
