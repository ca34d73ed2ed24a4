// CUserIOSongLoadController: the load, eject, previous-track, next-track, instant-double and
// continuous-mode buttons of every deck. A load button loads what the library panel offers: the
// file browser's selected file while its page holds the keyboard focus, else the current row of the
// focused track table (which becomes the deck's list), else the history panel's selected entry while
// the history has the focus. Eject empties the deck and stops it.
//
// Previous and next walk the deck's list, with the timing a DJ expects: previous well into a song
// returns to its start and only within its first second loads the song before; next loads the next
// song and starts it from its beginning (unless the decks start from their first cue). A deck playing
// backwards turns this round: previous always loads the song before, next loads the next one only
// while the position is within the song's last second and otherwise sends the deck to the song's end,
// and a new song on a reversed deck is placed at its end to go on backwards. A deck locked while it
// plays refuses both while a controller is connected.
//
// Instant double copies the active deck of the left side onto the pressing deck (of the right side
// when the left's is the pressing deck itself), with its playback state. The outputs light the
// buttons while held, flash the load lamp for a second after each load press, and tell whether the
// deck holds a song and plays on continuously. The deck manager makes the one instance with its decks
// and deletes it before them.
//
// Threads: the loading ids belong to the GUI thread (the hub queues them there), where the library
// panel is asked; continuous mode only flips the deck's flag. The outputs are asked for on the GUI
// thread by the hub's poll.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CUserIOSongLoadController : public CUserIOMessageReceiver, public CUserOutputController {
public:
    // The load lamp shows 2 this long after each load press, else 1.
    static constexpr uint32_t kLoadFlashMs = 1000;
    // Previous loads the song before only this early in a song; next on a reversed deck loads only
    // this close to the song's end.
    static constexpr double kTrackEdgeMs = 1000.0;

    // Subscribes the inputs and registers the outputs for every deck of the default decks.
    explicit CUserIOSongLoadController(CDeckManager* manager);
    ~CUserIOSongLoadController() override;
    CUserIOSongLoadController(const CUserIOSongLoadController&) = delete;
    CUserIOSongLoadController& operator=(const CUserIOSongLoadController&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck and the held inputs.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

private:
    // True when a song was handed to the deck manager.
    bool LoadSelected(int32_t deck);
    void PreviousTrack(int32_t deck);
    void NextTrack(int32_t deck);
    void InstantDouble(int32_t deck);
    // Previous and next are refused on a deck locked while it plays, unless disconnected.
    bool IsRefused(int32_t deck);
    void StampLoadTime(int32_t deck);

    std::atomic<uint32_t> mLoadTime[4] = {};
};
