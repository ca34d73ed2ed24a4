#include "deck/DeckComponent.h"

#include "MessageIds.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "library/DatabaseManager.h"
#include "library/SongFiles.h"
#include "media/SongInfo.h"

#include <cstdio>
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

namespace {

// The song file a dropped file stands for: an audio file itself, a folder's or a playlist's first
// song file; empty for anything else.
std::u16string SongFileOfDroppedFile(const CDeckDropItem& item) {
    switch (item.type) {
        case CDeckDropItem::kAudioFile: return item.path;
        case CDeckDropItem::kFolder: return FirstSongFileInFolder(item.path);
        case CDeckDropItem::kPlaylist: return FirstSongFileInPlaylist(item.path);
        default: return {};
    }
}

// Whether a load would put a song on the deck that cannot play; the deck's displays then hear why.
// The file is opened once to tell a missing or unreadable file, and its stream properties are read
// as a load reads them (an MP3's first run of frames is looked for and decoded). A song marked
// corrupt that still has a stream (a few bad frames) plays.
bool RefuseDroppedSong(int32_t deck, CSongInfo* song) {
    song->UpdateMissingFlag();
    if (!song->IsMissing() && song->IsFileBased()) {
        if (std::FILE* file = song->OpenSongFile()) std::fclose(file);
    }
    if (song->IsMissing()) {
        BroadcastMessage(kMissingSongDeck, deck, reinterpret_cast<intptr_t>(gDeckManager));
        return true;
    }
    bool cannotPlay = false;
    {
        // What the read found is judged before another thread can read the song again.
        CLockGuard info(song->InfoLock());
        if (IsSongIdle(song)) song->ReadInfo();
        cannotPlay = song->CannotPlay();
    }
    if (cannotPlay) {
        BroadcastMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song),
                         reinterpret_cast<intptr_t>(gDeckManager->GetDecoder(deck)));
        return true;
    }
    return false;
}

// The dropped song goes on the deck unless it cannot play, in which case the deck keeps its own.
void LoadDroppedSong(int32_t deck, CSongInfo* song, const void* list, CTurntableDecoder* source) {
    song->mInLibrary = true;
    if (!RefuseDroppedSong(deck, song)) gDeckManager->LoadSong(deck, song, list, false, source);
}

}  // namespace

void CDeckComponent::OnDropToDeck(int32_t kind, const CDeckDropItem* items, int32_t count) {
    if (!items || count <= 0 || !gDeckManager) return;
    const int32_t d = mDeckId;
    if (kind == kDropLibraryLists) {
        if (CDeck* deck = gDeckManager->GetDeck(d)) deck->SetSourceList(items[0].sourceList);
        return;
    }
    if (kind == kDropFiles) {
        if (!gDatabaseManager) return;
        for (int32_t i = 0; i < count; ++i) {
            const std::u16string file = SongFileOfDroppedFile(items[i]);
            if (file.empty()) continue;
            if (CSongInfo* song = gDatabaseManager->FindOrCreateSong(file)) {
                LoadDroppedSong(d, song, nullptr, nullptr);
                return;
            }
        }
        return;
    }
    if (kind != kDropLibraryTracks) return;
    CTurntableDecoder* const own = gDeckManager->GetDecoder(d);
    for (int32_t i = 0; i < count; ++i) {
        const CDeckDropItem& item = items[i];
        // A deck's own song dropped back onto it changes nothing.
        if (item.type != CDeckDropItem::kTrack || (item.sourceEngine && item.sourceEngine == own)) continue;
        CSongInfo* song = item.song;
        if (!song && gDatabaseManager && !item.path.empty()) song = gDatabaseManager->FindOrCreateSong(item.path);
        if (!song) continue;
        LoadDroppedSong(d, song, item.sourceList, item.sourceEngine);
        return;
    }
}
