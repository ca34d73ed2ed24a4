// CUserIOPlaybackControls: the transport of the four decks as UserIO inputs and outputs. It turns
// play, pause, cue (which sets the cue point when pressed on a stopped deck away from it), cue
// stutter, censor, reverse, repeat, rewind and fast forward, slip, jump to start and the touch strip's
// seek into calls on each deck's playback engine, and gives the transport state back as outputs for
// buttons, lamps and displays (playing, cue state, censor and reverse, slip away from its shadow,
// fader start, the song's last 30 seconds and its progress). The deck manager makes the one instance
// when it builds its decks and deletes it before them.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread; the touch seek
// only on the GUI thread, whose id the hub keeps there) and only call the engine's transport
// operations, which are safe from any of them; a song is used off the GUI thread only through a
// reference taken under its deck's lock. The few fields of the control itself (the touch position,
// the strip-jump state, the shift flags) are single atomics. Only on the VCI-300's layout does an
// input read GUI state (its option buttons and the keyboard's Shift), as single flags. The outputs
// are asked for on the GUI thread by the hub's poll.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CAlphabetJumpManager;
class CTurntableDecoder;

class CUserIOPlaybackControls : public CUserIOMessageReceiver, public CUserOutputController {
public:
    // How long a touch seek is refused after the strip last served the library's alphabet jump.
    static constexpr uint32_t kStripJumpQuietMs = 2000;
    // The cue counts as reached within this distance of the play position.
    static constexpr double kNearCueMs = 0.6;
    // Remaining time below which kSongEnding is 1.
    static constexpr double kSongEndingMs = 30000.0;

    // Subscribes the inputs and registers the outputs for every deck of the default decks.
    explicit CUserIOPlaybackControls(CDeckManager* manager);
    // Unsubscribes and unregisters them all; once it returns no sender is inside a call.
    ~CUserIOPlaybackControls() override;
    CUserIOPlaybackControls(const CUserIOPlaybackControls&) = delete;
    CUserIOPlaybackControls& operator=(const CUserIOPlaybackControls&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

    // The last touch-seek position (0..1 for a seek; other values are kept but do not seek).
    float GetTouchSeekPosition() const { return mTouchSeekPosition.load(std::memory_order_relaxed); }
    // The last kShift of the deck (0..3) was a press.
    bool IsShiftHeld(int32_t deck) const;
    CAlphabetJumpManager& GetAlphabetJump() { return *mAlphabetJump; }

private:
    CTurntableDecoder* Engine(int32_t deck) const;
    // Whether the deck holds a song: the pointer alone is read, never the song.
    bool HasSong(int32_t deck) const;
    // False when a VCI-300 set to play and cue with its shift sees neither shift held nor a held
    // cue: the press is refused and the status bar says why.
    bool PassesCueGuard(const CTurntableDecoder& engine) const;
    bool PlayPause(int32_t id, int32_t deck, bool pressed);
    bool Cue(int32_t deck, bool pressed);
    bool TouchSeek(const UserIO_MessageData& message, int32_t deck);
    // The strip with the shift held on a controller that uses it for the library's alphabet jump.
    bool StripJump(int32_t deck, int32_t deckSet);

    std::atomic<float> mTouchSeekPosition{0.0f};
    std::atomic<uint32_t> mStripJumpTime{0};  // ms
    std::atomic<bool> mStripJumpActive{false};
    std::atomic<bool> mStripJumpRecent{false};
    std::atomic<bool> mShiftHeld[4] = {};
    std::unique_ptr<CAlphabetJumpManager> mAlphabetJump;
};
