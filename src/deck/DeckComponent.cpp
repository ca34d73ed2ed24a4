#include "deck/DeckComponent.h"

#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "media/SongInfo.h"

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

CAutoLoopManager* CDeckComponent::GetAutoLoopManager() {
    return mPlayerManager ? mPlayerManager->GetAutoLoopManager(mDeckId) : nullptr;
}

void CDeckComponent::OnDropToDeck(int32_t kind, const CDeckDropItem* items, int32_t count) {
    if (!items || count <= 0 || !gDeckManager) return;
    const int32_t d = mDeckId;
    if (kind == kDropLibraryLists) {
        if (CDeck* deck = gDeckManager->GetDeck(d)) deck->SetSourceList(items[0].sourceList);
        return;
    }
    if (kind != kDropLibraryTracks) return;
    CTurntableDecoder* const own = gDeckManager->GetDecoder(d);
    for (int32_t i = 0; i < count; ++i) {
        const CDeckDropItem& item = items[i];
        // A deck's own song dropped back onto it changes nothing.
        if (item.type != CDeckDropItem::kTrack || (item.sourceEngine && item.sourceEngine == own)) continue;
        if (!item.song) continue;
        item.song->mInLibrary = true;
        gDeckManager->LoadSong(d, item.song, item.sourceList, false, item.sourceEngine);
        return;
    }
}
