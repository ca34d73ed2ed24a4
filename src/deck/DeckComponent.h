// CDeckComponent: the small base through which anything that belongs to one deck or one
// sample-player slot (display elements, the per-deck helpers) finds its player: the player manager
// (the deck manager, or the sample player's), the player index within it and the deck set. Elements
// take the three from their layout attributes. The base also loads what is dropped onto a deck
// element. GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CAutoLoopManager;
class CBufferReader;
class CSongInfo;
class CTurntableDecoder;
class CVirtualPlayerManager;

// One item of a drop onto a deck, as the GUI's drag object hands it over.
struct CDeckDropItem {
    enum : int32_t { kTrack = 1 };
    // What a dropped file is.
    enum : int32_t { kAudioFile = 0, kFolder = 1, kPlaylist = 2, kImageFile = 3 };
    // Library tracks: kTrack for a track; files from other programs: what the file is.
    int32_t type = kTrack;
    // The song of a library track (the drag holds a reference), or null.
    CSongInfo* song = nullptr;
    // The list the item was dragged from (for a dropped list: the list itself).
    const void* sourceList = nullptr;
    // The engine of the deck or slot the item was dragged from, or null.
    CTurntableDecoder* sourceEngine = nullptr;
    // A dropped file's path, or the path of a library track without a song.
    std::u16string path;
};

class CDeckComponent {
public:
    CDeckComponent() = default;
    virtual ~CDeckComponent() = default;

    virtual void SetDeckId(int32_t id) { mDeckId = id; }
    virtual void SetDeckSet(int32_t set) { mDeckSet = set; }
    // The player's song; null without a player manager.
    virtual CSongInfo* GetSong();
    // "virtual_player_manager" ("gDeckManager" or "gSamplePlayerManager"), "deck_id" (decimal) and
    // "deck_set" (the deck sets by name), compared exactly, later pairs winning; other names are
    // ignored. A component still without a player manager is then bound to the deck manager.
    virtual void ParseLayoutAttributes(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values);

    // The player's playback engine; without a player manager the deck manager's engine of the deck
    // id (null without a deck manager).
    CTurntableDecoder* GetDecoder();
    // The player's current reader; null without a player manager.
    CBufferReader* GetBufferReader();
    // The player's auto-loop manager; null without a player manager.
    CAutoLoopManager* GetAutoLoopManager();

    // What a drop carries.
    enum DropKind : int32_t { kDropLibraryTracks = 0, kDropFiles = 2, kDropLibraryLists = 3 };
    // Loads a dropped song onto the component's deck: the items are tried in order until one gives
    // a song. Library tracks count when they were not dragged from this very deck; their song, else
    // the library's song of their path. A dropped audio file is the library's song of its path; a
    // dropped folder or playlist stands for its first song file. A song that is missing, unreadable
    // or of a kind the deck cannot play is not loaded: the deck keeps what it plays and its displays
    // hear kMissingSongDeck (deck, manager) or kUnsupportedSongDeck (song, the deck's engine). A
    // dropped list becomes the deck's source list and loads nothing. Files need the database
    // manager. GUI thread.
    void OnDropToDeck(int32_t kind, const CDeckDropItem* items, int32_t count);

    int32_t mDeckId = -1;
    int32_t mDeckSet = 0;
    CVirtualPlayerManager* mPlayerManager = nullptr;  // not owned
};
