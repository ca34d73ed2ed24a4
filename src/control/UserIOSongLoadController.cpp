/*
 * Carries out the deck loading buttons and reports their lamps. A message is sorted by id, and the
 * work goes to the deck manager, to the deck's decoder, or to gScratch for steps through the list.
 * The only state kept here is the time of the last load press or instant double per deck, which
 * the load lamp reads; the held buttons come from the hub's stored values, and the rest is asked
 * of the deck when polled.
 */
#include "control/UserIOSongLoadController.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

namespace {

constexpr int32_t kInputIds[] = {kLoadTrack,     kEjectTrack,        kPrevTrack,     kNextTrack,
                                 kInstantDouble, kInstantDouble2Go2, kContinuousMode};
// kLoadTrackAlwaysOn and kSongLoaded are only reported, never received. The instant-double ids are
// only received; a held kInstantDouble shows on the kLoadTrack lamp.
constexpr int32_t kOutputIds[] = {kLoadTrack,      kLoadTrackAlwaysOn, kSongLoaded, kContinuousMode,
                                  kEjectTrack,     kPrevTrack,         kNextTrack};

// Must match the length of mLoadTime, as it bounds each index into that array.
constexpr int32_t kLoadTimeDecks = 4;

bool IsAbsoluteMode(const CTurntableDecoder& engine) { return !engine.mInternalMode && !engine.mRelativeMode; }

// The button of the id is held on the deck: the hub's last value of it is a press.
bool IsHeld(int32_t id, int32_t deck) {
    // The shared pointer keeps the stored message alive while its value is read. With nothing
    // stored the button counts as released.
    const std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, deck, kDefaultDecks, 0);
    return stored && stored->GetBool();
}

}  // namespace

CUserIOSongLoadController::CUserIOSongLoadController(CDeckManager* manager) {
    AttachUserIOControl(*this, *this, manager, -1, kDefaultDecks, kInputIds, kOutputIds);
}

CUserIOSongLoadController::~CUserIOSongLoadController() {
    DetachUserIOControl(*this, *this, kInputIds, kOutputIds);
}

void CUserIOSongLoadController::StampLoadTime(int32_t deck) {
    // Relaxed order is enough, since the time stands alone and announces no other data.
    if (deck >= 0 && deck < kLoadTimeDecks) mLoadTime[deck].store(platform::MillisecondClock(), std::memory_order_relaxed);
}

bool CUserIOSongLoadController::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message || !mDeckManager) return false;
    const int32_t deck = message->deck_id;
    const bool pressed = message->GetBool();
    CTurntableDecoder* engine = mDeckManager->GetDecoder(deck);
    switch (id) {
        case kLoadTrack:
            return pressed && LoadSelected(deck);
        case kEjectTrack:
            // A button's release ejects too; an empty deck is left alone, so that the undo record
            // keeps the song the press ejected.
            if (mDeckManager->GetSong(deck)) mDeckManager->LoadSong(deck, nullptr, nullptr, false, nullptr);
            // Runs even when the deck was already empty, so eject also stops a deck without a
            // song.
            if (engine) engine->SetPlaying(false, false, true);
            return false;
        case kPrevTrack:
        case kNextTrack:
            if (!engine) return false;
            if (pressed && id == kPrevTrack) PreviousTrack(deck);
            if (pressed && id == kNextTrack) NextTrack(deck);
            return true;
        case kInstantDouble2Go2:
            if (!engine) return false;
            // Sent on press and release alike, and before the copy; only the copy below depends on
            // the press.
            SendUserIOIntMessage(kPlatterTouch2Go2, deck, 0, kDefaultDecks);
            [[fallthrough]];
        case kInstantDouble:
            if (pressed) InstantDouble(deck);
            return true;
        case kContinuousMode:
            if (pressed) mDeckManager->SetDeckEngaged(deck, !mDeckManager->IsDeckEngaged(deck));
            return false;
        default:
            return false;
    }
}

bool CUserIOSongLoadController::LoadSelected(int32_t deck) {
    // Stamped before the library is asked, so the lamp flashes even when there turns out to be
    // nothing to load.
    StampLoadTime(deck);
    CGUILibraryContainer* library = MainLibraryPanel();
    bool importFocused = false;
    // Listeners answer by writing through the address of this local, so they must do so during the
    // call and must not keep it. With no answer it stays false.
    BroadcastMessage(kIsFocusOnImportPanel, reinterpret_cast<intptr_t>(&importFocused), 0);
    // While the import panel has the focus the track table is not tried; if the page loads
    // nothing, only the history check remains.
    if (importFocused) {
        CGUIFinderElement* page = library ? library->GetFinderPage() : nullptr;
        if (page && page->LoadSelectedOnDeck(deck)) return true;
    } else if (CGUISongContainer* table = library ? library->GetFocusedTable() : nullptr) {
        if (CSongInfo* song = table->GetCurrentSongInfo()) {
            // Holds the song through LoadSong, whatever the load does to the table's own rows.
            song->AddRef();
            mDeckManager->LoadSong(deck, song, table, false, nullptr);
            song->Release();
            return true;
        }
    }
    if (!library || !library->IsHistoryFocused()) return false;
    CSongInfo* song = library->GetHistorySelectedSong();
    if (!song) return false;
    mDeckManager->LoadSong(deck, song, nullptr, false, nullptr);
    return true;
}

bool CUserIOSongLoadController::IsRefused(int32_t deck) {
    return mDeckManager->IsDeckLockedWhilePlaying(deck) && !LayoutModeIs(kDisconnectedMode);
}

// Tries the song before when the deck is reversed, absolute or within the first second, and
// otherwise rewinds: at 0.4 s, 400 is below 1000 and it loads; at 30 s it rewinds. If no song was
// loaded, a forward deck rewinds too, while a reversed one is left where it is.
void CUserIOSongLoadController::PreviousTrack(int32_t deck) {
    CTurntableDecoder* engine = mDeckManager->GetDecoder(deck);
    if (!engine || IsRefused(deck)) return;
    // Read before the load, so the tests after it use the direction the deck had at the press.
    const bool reversed = engine->GetSpeed() < 0.0;
    const bool absolute = IsAbsoluteMode(*engine);
    CSongInfo* loaded = nullptr;
    if ((reversed || absolute || engine->GetPositionSeconds() * 1000.0 < kTrackEdgeMs) && gScratch)
        loaded = gScratch->LoadPreviousSongOnDeck(deck);
    if (loaded) {
        // A deck moving backwards goes on backwards through the song before.
        if ((engine->mInternalMode && reversed) || (engine->mRelativeMode && engine->GetMeanVinylSpeed() < 0.0))
            engine->RequestReverseLoad();
    } else if (!reversed) {
        engine->RewindToStart();
    }
}

void CUserIOSongLoadController::NextTrack(int32_t deck) {
    CTurntableDecoder* engine = mDeckManager->GetDecoder(deck);
    if (!engine || IsRefused(deck)) return;
    const bool reversed = engine->GetSpeed() < 0.0;
    const bool absolute = IsAbsoluteMode(*engine);
    bool waitForEnd = false;
    // An absolute deck skips the wait and loads at once, even when reversed.
    if (reversed && !absolute) {
        if (CDeck* owner = mDeckManager->GetDeck(deck)) {
            if (CSongInfo* song = owner->AcquireSong()) {
                // For a song of 240000 ms the limit is 239000: at 100 s the deck waits and loads
                // nothing, at 239.5 s it loads the next song. Without a deck or song there is no
                // wait.
                waitForEnd = engine->GetPositionSeconds() * 1000.0 <= song->GetLengthMs() - kTrackEdgeMs;
                // AcquireSong handed over a reference, which has to be given back.
                song->Release();
            }
        }
    }
    if (!waitForEnd && gScratch) gScratch->LoadNextSongOnDeck(deck);
    // The reverse request is made with or without a load before it. An absolute deck moving
    // forwards gets neither this nor the rewind.
    if (reversed) {
        engine->RequestReverseLoad();
    } else if (!absolute && !(gLayoutManager && gLayoutManager->IsButtonOn(u"Play from First Marker Button"))) {
        // With the first-cue option the load itself has placed the song.
        engine->RewindToStart();
    }
}

void CUserIOSongLoadController::InstantDouble(int32_t deck) {
    // If deck 0 is pressed and is itself the active deck of side 0, the source becomes the active
    // deck of side 1.
    int32_t source = mDeckManager->GetActiveDeckOfSide(0);
    if (source == deck) source = mDeckManager->GetActiveDeckOfSide(1);
    mDeckManager->CopyDeck(source, deck);
    // Makes the load lamp flash for a copy just as for a load.
    StampLoadTime(deck);
}

UserIO_MessageData* CUserIOSongLoadController::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                              int32_t) {
    if (!mDeckManager) return nullptr;
    switch (id) {
        case kLoadTrack:
            return MakeBoolOutput(scratch, id, IsHeld(kInstantDouble, deck) || IsHeld(kLoadTrack, deck), deck);
        case kLoadTrackAlwaysOn: {
            // Unsigned subtraction stays right when the clock wraps: a stamp of 4294967200 and a
            // clock of 100 give 196 ms. A deck outside the array gets the full flash time, so it
            // reports 1.
            const uint32_t since = deck >= 0 && deck < kLoadTimeDecks
                                       ? platform::MillisecondClock() - mLoadTime[deck].load(std::memory_order_relaxed)
                                       : kLoadFlashMs;
            return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, since < kLoadFlashMs ? 2 : 1, 0);
        }
        case kSongLoaded: {
            CTurntableDecoder* engine = mDeckManager->GetDecoder(deck);
            return MakeBoolOutput(scratch, id, engine && engine->mSong.load(std::memory_order_acquire), deck);
        }
        case kContinuousMode:
            return MakeBoolOutput(scratch, id, mDeckManager->IsDeckEngaged(deck), deck);
        case kEjectTrack:
        case kPrevTrack:
        case kNextTrack:
            return MakeBoolOutput(scratch, id, IsHeld(id, deck), deck);
        default:
            return nullptr;
    }
}
