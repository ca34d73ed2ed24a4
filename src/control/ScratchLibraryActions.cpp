// The central controller's library actions: songs leaving the library (removed, or recycled with
// their files going to the desktop's Trash), the search options, the crate and history buttons, the
// protect and filter questions the lists ask, drops on the library's buttons, the MIDI library
// navigation and the tag rescans. Every manager and element a step needs is looked up when the
// message arrives; a missing one skips that step.
#include "control/Scratch.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "control/ScratchWindow.h"
#include "core/Folders.h"
#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIEditBox.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/FileRelocator.h"
#include "library/SongDatabase.h"
#include "library/SongReviewManager.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TagReaderManager.h"
#include "platform/Threads.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The songs of a list the sender holds, each with a reference of our own: the handlers below hand
// the list to others, who walk it with its one cursor.
class HeldSongs {
public:
    explicit HeldSongs(intptr_t list) {
        auto* songs = reinterpret_cast<CLinkedContainerList*>(list);
        if (!songs) return;
        for (void* item = songs->First(); item; item = songs->Next()) {
            auto* song = static_cast<CSongInfo*>(item);
            song->AddRef();
            mSongs.push_back(song);
        }
    }
    ~HeldSongs() {
        for (CSongInfo* song : mSongs) song->Release();
    }
    HeldSongs(const HeldSongs&) = delete;
    HeldSongs& operator=(const HeldSongs&) = delete;
    const std::vector<CSongInfo*>& Songs() const { return mSongs; }

private:
    std::vector<CSongInfo*> mSongs;
};

CDatabase* SongDatabase() { return gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr; }

// Every deck and sample-player slot that holds the song lets it go.
void UnloadEverywhere(CSongInfo* song) {
    if (gDeckManager)
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck)
            if (gDeckManager->GetDeck(deck) && gDeckManager->GetSong(deck) == song)
                gDeckManager->LoadSong(deck, nullptr, nullptr, true, nullptr);
    if (gSamplePlayerManager && gSamplePlayerManager->IsReady())
        for (int32_t slot = 0; slot < gSamplePlayerManager->mSlotCount; ++slot)
            if (gSamplePlayerManager->GetSlot(slot) && gSamplePlayerManager->GetSong(slot) == song)
                gSamplePlayerManager->LoadSlot(nullptr, slot);
}

void CancelTagWrites(CSongInfo* song) {
    if (gSongWriterManager) RemoveSongFromWriterQueues(song);
}

// Why a file could not go to the Trash, from what the move left in errno.
std::u16string TrashRefusal(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return u"its folder may not be changed";
        case EROFS:
            return u"its drive is read-only";
        case EXDEV:
            return u"its drive has no Trash";
        default:
            return WideFromUtf8(std::strerror(error));
    }
}

std::u16string FileNameOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A popup menu's or button's redraw at once, when it is shown.
void TurnOff(std::u16string_view name) {
    if (gLayoutManager) gLayoutManager->SetButtonState(name, false);
}

void ReReadTags(CSongInfo* song) {
    if (song) QueueTagRead(song);
}

// The database's song of a dragged track: the one of its path (made when missing), else its own.
CSongInfo* LibrarySongOf(const DragonDropTrack& track) {
    CSongInfo* song = track.path.empty() ? nullptr : FindOrCreateSongByPath(track.path, false, true);
    return song ? song : track.song;
}

}  // namespace

void CScratch::RemoveSongs(intptr_t list, intptr_t sender) {
    CDatabase* database = SongDatabase();
    if (!list || !database) return;
    HeldSongs held(list);
    // The database announces the songs it takes out itself (a volume gone): those leave the other
    // lists without a journal line and are not removed a second time.
    const bool fromDatabase = sender == reinterpret_cast<intptr_t>(database);
    if (gCrateManager) gCrateManager->RemoveSongsEverywhere(*reinterpret_cast<CLinkedContainerList*>(list), !fromDatabase);
    for (CSongInfo* song : held.Songs()) {
        if (!database->ContainsSong(song) || mSongsLeaving.count(song)) continue;
        mSongsLeaving.insert(song);
        UnloadEverywhere(song);
        CancelTagWrites(song);
        if (!fromDatabase) gDatabaseManager->RemoveSongAndRecord(song);
        mSongsLeaving.erase(song);
    }
}

void CScratch::RemoveAllSongs(intptr_t sender) {
    CDatabase* database = SongDatabase();
    if (!database) return;
    if (gDeckManager)
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck)
            if (gDeckManager->GetDeck(deck) && gDeckManager->GetSong(deck))
                gDeckManager->LoadSong(deck, nullptr, nullptr, true, nullptr);
    if (gSamplePlayerManager && gSamplePlayerManager->IsReady()) gSamplePlayerManager->UnloadAllSamplePlayerSlots();
    // The database empties itself when it closes every volume: the crates keep their songs then.
    if (sender == reinterpret_cast<intptr_t>(database)) return;
    if (gCrateManager) gCrateManager->ClearAllCrates();
    if (gSongWriterManager) ClearSongWriterQueues();
    database->RemoveAllSongs();
}

void CScratch::RecycleSongs(intptr_t list) {
    CDatabase* database = SongDatabase();
    if (!list || !database) return;
    HeldSongs held(list);
    for (CSongInfo* song : held.Songs()) {
        if (!database->ContainsSong(song) || mSongsLeaving.count(song)) continue;
        const std::u16string path = song->GetPath();
        // The file goes first: one that cannot go keeps its song, so that nothing vanishes from the
        // library while its file stays where it was. A file that is gone already has nothing to move.
        if (!path.empty() && PathExists(path.c_str()) && !MoveToRecycleBin(path.c_str())) {
            const std::u16string text = u"\"" + FileNameOf(path) + u"\" was not moved to the Trash: " +
                                        TrashRefusal(errno) + u". It stays in the library.";
            PostStatusTextForMs(true, text.c_str(), 5000);
            continue;
        }
        mSongsLeaving.insert(song);
        UnloadEverywhere(song);
        CancelTagWrites(song);
        if (gCrateManager) gCrateManager->RemoveSongEverywhere(song);
        gDatabaseManager->RemoveSongAndRecord(song);
        mSongsLeaving.erase(song);
    }
}

bool CScratch::OnLibraryButtonDrop(intptr_t payload, intptr_t button) {
    auto* drop = reinterpret_cast<CGUIDragonDrop*>(payload);
    auto* target = reinterpret_cast<CGUIElement*>(button);
    if (!drop) return false;
    if (!target) return true;
    const std::u16string_view name = target->GetName();
    const bool external = drop->mKind == CGUIDragonDrop::kFiles;
    const bool library = drop->mKind == CGUIDragonDrop::kLibraryTracks;
    if (name == u"Add Crate Button") {
        OnAddCrateDrop(payload, button);
        TurnOff(name);
    } else if (name == u"Prepare Button" && library && gCrateManager) {
        // Each track, as the library's song of its path, joins the Track Stack; a folder is scanned
        // into the library.
        CCrate* stack = gCrateManager->GetTrackStack();
        for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
            if (const DragonDropTrack* track = drop->GetTrack(i)) {
                CSongInfo* song = LibrarySongOf(*track);
                if (!song || !stack) continue;
                stack->Lock();
                stack->AddSong(song, false);
                stack->Unlock();
                stack->MarkChanged();
            } else if (const DragonDropFile* file = drop->GetFile(i); file && file->kind == DragonDropFile::kFolder) {
                if (gDatabaseManager) gDatabaseManager->AddFolderToLibraryNoCrate(file->path);
            }
        }
    } else if (name == u"Relocate Lost Files Button" && gFileRelocator) {
        // The first item: a folder searches there, a file (dropped from outside) is relocated alone.
        const DragonDropFile* file = drop->GetItemCount() > 0 ? drop->GetFile(0) : nullptr;
        if (file && (external || file->kind == DragonDropFile::kFolder)) {
            gFileRelocator->StopRelocateLostFiles();
            if (file->kind == DragonDropFile::kFolder)
                gFileRelocator->StartRelocateLostFiles(file->path);
            else
                gFileRelocator->StartRelocateFile(file->path);
            if (gLayoutManager) gLayoutManager->SetButtonState(name, true);
        }
    } else if (name == u"Rescan id3 Tags Button" && gDatabaseManager) {
        bool queued = false;
        if (external) {
            const DragonDropFile* file = drop->GetItemCount() > 0 ? drop->GetFile(0) : nullptr;
            CSongInfo* song = file && file->kind != DragonDropFile::kFolder ? gDatabaseManager->FindSong(file->path.c_str())
                                                                              : nullptr;
            if (song && SongDatabase()->ContainsSong(song)) {
                ReReadTags(song);
                queued = true;
            }
        } else if (library) {
            for (int32_t i = 0; i < drop->GetItemCount(); ++i)
                if (const DragonDropTrack* track = drop->GetTrack(i)) {
                    ReReadTags(LibrarySongOf(*track));
                    queued = true;
                }
        }
        if (queued && gLayoutManager) gLayoutManager->SetButtonState(name, true);
    }
    return true;
}

void CScratch::AddSelectedToPrepare() {
    if (!gLayoutManager || gLayoutManager->GetCurrentScreen() != kMainScreen - kAllScreens ||
        !gLayoutManager->FindElement(u"Main Library"))
        return;
    if (!SendKeyCommand(keycommand::kAddToPrepare, 0)) return;
    FlashButton(u"Prepare Button");
}

bool CScratch::OnLibraryActionMessage(int32_t id, intptr_t p, intptr_t q, bool& result) {
    // Every message the earlier handlers leave comes here: the panel is kept between lookups.
    CGUILibraryContainer* panel = MainLibraryPanel();
    const auto buttonOn = [](std::u16string_view name, bool missing) {
        return gLayoutManager ? gLayoutManager->IsButtonOn(name, missing) : missing;
    };
    const auto setFlag = [p](bool value) {
        if (p) *reinterpret_cast<uint8_t*>(p) = value ? 1 : 0;
    };
    result = false;
    switch (id) {
        case kRemoveSongs:
            RemoveSongs(p, q);
            result = true;
            return true;
        case kRemoveAllSongs:
            RemoveAllSongs(q);
            result = true;
            return true;
        case kRecycleSongs:
            RecycleSongs(p);
            result = true;
            return true;
        case kCGUIButtonDrop:
            result = OnLibraryButtonDrop(p, q);
            return true;
        case kFinishedRescanningTags:
            TurnOff(u"Rescan id3 Tags Button");
            result = true;
            return true;
        case kRefreshLibrary:
            // Every song of the library has its tags read again.
            if (gDatabaseManager) {
                std::vector<CSongInfo*> songs;
                gDatabaseManager->ForEachSong([&songs](CSongInfo* song) {
                    song->AddRef();
                    songs.push_back(song);
                });
                for (CSongInfo* song : songs) {
                    QueueTagRead(song);
                    song->Release();
                }
            }
            result = true;
            return true;
        case kRefreshLibraryButton:
            if (p != 0)
                BroadcastMessage(kRefreshLibrary, 0, 0);
            else if (CDatabase* database = SongDatabase(); database && database->GetTagReader())
                database->GetTagReader()->CancelAll();
            result = true;
            return true;
        case kQueryDeleteMode:
            // Deleting is allowed unless the library is protected.
            if (!p) return true;
            setFlag(!buttonOn(u"Protect Library Button", false));
            result = true;
            return true;
        case kShowCtrlDeleteMessage:
            PostStatusTextForMs(true, u"Press ctrl-delete to delete", 3000);
            result = true;
            return true;
        case kShowProtectLibraryMessage:
            PostStatusTextForMs(true, u"You cannot edit or delete while 'protect library' is on", 3000);
            result = true;
            return true;
        case kQueuryFilterImport:
            // The file browser shows only audio files unless asked to show every type.
            setFlag(!buttonOn(u"Show All File Types Button", true));
            result = true;
            return true;
        case kIsBrowsePanelOpen: {
            // Asked by the controllers' library bindings at every poll.
            static CNamedElement browse(u"Browse Button");
            CGUIButton* button = browse.GetAs<CGUIButton>();
            setFlag(button && button->IsOn());
            result = true;
            return true;
        }
        case kOpenBrowsePanel:
        case kCloseBrowsePanel:
            // The panel answers the browse focus by opening the browse panel: a request that comes
            // back while this one is handled ends here instead of going round again.
            result = true;
            if (mBrowseRequestActive) return true;
            mBrowseRequestActive = true;
            if (gLayoutManager) gLayoutManager->SetButtonState(u"Browse Button", id == kOpenBrowsePanel);
            BroadcastMessage(kBrowseToggle, 0, 0);
            mBrowseRequestActive = false;
            return true;
        case kSearchMenu:
            // Thirteen search fields from twelve items: the eleventh item (video) counts twice.
            if (auto* menu = FindNamed<CGUIPopupMenu>(u"Search Menu"); menu && panel) {
                std::vector<uint8_t> states;
                int32_t count = 0;
                if (menu->GetCheckedStates(states, count) && count >= 12 && states.size() >= 12) {
                    uint8_t fields[CGUILibraryContainer::kSearchFieldCount] = {};
                    for (int32_t i = 0; i < 10; ++i) fields[i] = states[static_cast<size_t>(i)];
                    fields[10] = states[10];
                    fields[11] = states[10];
                    fields[12] = states[11];
                    panel->SetSearchFields(fields);
                }
            }
            return true;
        case kAddCrate:
            // A second message of the same click finds the button off already.
            if (!buttonOn(u"Add Crate Button", false)) return true;
            TurnOff(u"Add Crate Button");
            if (gCrateManager) gCrateManager->NewCrate(true);
            PostBusMessage(kChangedCrates, 0, 0);
            return true;
        case kAddSmartCrate:
            if (!buttonOn(u"Add Smart Crate Button", false)) return true;
            TurnOff(u"Add Smart Crate Button");
            BroadcastMessage(kSmartCratePopup, 0, 0);
            return true;
        case kClearRecentlyPlayed:
            if (!buttonOn(u"Clear Recently Played Button", false)) return true;
            if (CDatabase* database = SongDatabase()) database->ClearPlayedMarks();
            if (gSongReviewManager) gSongReviewManager->ClearAllRecentlyPlayed();
            BroadcastMessage(kUpdateVisiblePlaylists, 0, 0);
            TurnOff(u"Clear Recently Played Button");
            return true;
        case kLocateTrack:
            result = true;
            if (p && panel && panel->IsVisible() && panel->IsAttached())
                panel->LocateTrack(reinterpret_cast<CSongInfo*>(p));
            return true;
        case kTrackScroll: {
            const auto steps = static_cast<int32_t>(p);
            if (panel) panel->FocusTrackList();
            for (int32_t i = 0; i < (steps < 0 ? -steps : steps); ++i)
                SendKeyCommand(steps > 0 ? keycode::kDown : keycode::kUp, 0);
            return true;
        }
        case kCenterOnSelectedSongButton:
            if (panel) panel->SetCenterOnSelectedSong(buttonOn(u"Center On Selected Song Button", false));
            return true;
        case kIncludeSubcrateTracksButton:
            if (auto* button = FindNamed<CGUIButton>(u"Include Subcrate Tracks Button"); button && gCrateManager) {
                // The manager announces a change to every crate itself.
                gCrateManager->SetShowingSubListSongs(button->IsOn());
                WriteSettingDword(kSettingLibraryShowSubcrateTracks, button->IsOn() ? 1 : 0);
            }
            return true;
        case kImportAACFiles:
            if (auto* button = FindNamed<CGUIButton>(u"Import AAC Files Button"); button && gDatabaseManager) {
                const uint8_t on = button->IsOn() ? 1 : 0;
                if (gDatabaseManager->mImportAac != on) {
                    gDatabaseManager->mImportAac = on;
                    PostBusMessage(kReImportiTunes, 0, 0);
                }
                WriteSettingDword(kSettingLibraryQuicktimeSupport, on);
            }
            return true;
        case kToggleAlbumArt:
            if (panel) panel->SetAlbumArtShown(buttonOn(u"Display Album Art Button", false));
            return true;
        case kDeleteMode:
        case kCustomCrateColumnsButton:
        case kFilterImportPanelButton:
            return true;
        case kMidi_Library_Up:
        case kMidi_Library_Down:
        case kMidi_Library_Left:
        case kMidi_Library_Right: {
            const uint32_t key = id == kMidi_Library_Up     ? keycode::kUp
                                 : id == kMidi_Library_Down ? keycode::kDown
                                 : id == kMidi_Library_Left ? keycode::kLeft
                                                            : keycode::kRight;
            if (p != 0)
                SendKeyCommand(key, 0);
            else
                SendKeyRelease(key, 0);
            return true;
        }
        case kMidi_Library_Scroll:
            if (auto* knob = FindNamed<CGUIKnob>(u"Scroll Library Knob"); knob && panel) {
                const uint32_t now = platform::MillisecondClock();
                panel->OnMIDIValue((knob->GetValue() + 1.0f) * 0.5f, 0, &now);
            }
            return true;
        case kMidi_Tab_Focus:
            if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
            return true;
        case kMidi_Add_To_Prepare:
            AddSelectedToPrepare();
            return true;
        default:
            return false;
    }
}
