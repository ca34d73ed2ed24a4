// CUserIOTapTempoControl: the tap-tempo buttons of one deck (deck set 0, made by each deck). The DJ
// taps along with the music; every tap interval is folded into one octave window chosen from the
// first interval, the last ten tempo values are averaged, and the mean, divided by the deck's stable
// speed, is the song's own tempo. It becomes the song's BPM when the DJ confirms (kTapTempoSet) or,
// once more than two intervals were tapped, by itself after five beats without a tap. Doubling and
// halving step the result by octaves; a reset steps back to armed, a cancel, a new song on the deck
// or a deck change ends the sequence. Which deck the keyboard's tap keys reach is the program-wide
// tap deck (gTapTempoDeck), the deck whose sequence runs.
//
// Outputs: kTapTempo (1 with an engine; the held flag in the Denon HC-X layout), kTapTempoBPM (the
// tapped tempo), kTapTempoState (0 idle, 1 armed, 2 first beat tapped, 3 measured, 4 measured and
// applying by itself) and kTapTempoRoland (1 while the button is held).
//
// Threads: the taps arrive on the sender's thread (GUI, MIDI or keyboard), which stamps them with its
// own clock reading; every field of the sequence is kept under the control's lock, which the task
// and the output poll on the GUI thread take too. Applying writes the song and broadcasts to the
// window, so it runs on the GUI thread only: kTapTempoSet is a GUI-thread id and the time-out is the
// task's. No hub send or broadcast is made while the lock is held.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"

#include <atomic>
#include <cstdint>

class CDeckManager;

class CUserIOTapTempoControl : public CUserOutputController,
                               public CUserIOMessageReceiver,
                               public CTask,
                               public CMessageReceiver {
public:
    enum State : int32_t { kIdle = 0, kArmed = 1, kFirstBeat = 2, kMeasured = 3, kApplying = 4 };
    // Beats of silence after which a measured tempo applies itself.
    static constexpr double kSilentBeats = 5.0;
    // Below this stable speed the deck is taken as standing: the taps are then the song's own tempo.
    static constexpr double kSlowestSpeed = 0.25;

    CUserIOTapTempoControl(int32_t deck, CDeckManager* manager);
    // Unsubscribes and unregisters (after it no sender is inside a call) and leaves the scheduler.
    ~CUserIOTapTempoControl() override;
    CUserIOTapTempoControl(const CUserIOTapTempoControl&) = delete;
    CUserIOTapTempoControl& operator=(const CUserIOTapTempoControl&) = delete;

    // The tap inputs; none reports handled.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the taps and the deck.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // For the state and the tapped tempo, which change only under the sequence's lock; null for the
    // buttons' lamps, which follow the deck's engine as well.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;
    // kChangedSongDeck for this deck ends the sequence (handled).
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Due on every tick while active.
    float GetUrgency(uint32_t now) override;
    // In the applying state, applies after five silent beats at the tapped tempo; then, or in any
    // other state, leaves the scheduler.
    void Run() override;

    int32_t GetState() const;
    double GetTappedTempo() const;

private:
    // One tap of the button at `now` (ms); true when the sequence now applies by itself.
    bool DeckTap(uint32_t now);
    // The song's BPM := the tapped tempo when there is one to apply; the sequence ends in every case.
    // GUI thread.
    void Apply();
    // Ends the sequence and frees the tap deck.
    void Cancel();
    void HalfOrDouble(bool twice);
    // The deck's stable speed as a divisor: 1 while the deck stands or has no engine.
    double SpeedDivisor() const;

    int32_t mDeck;
    CDeckManager* mManager;

    // Holds the sequence's lock for a change of it, and moves the count of its changes as it ends.
    class ChangeGuard {
    public:
        explicit ChangeGuard(CUserIOTapTempoControl& control) : mGuard(control.mLock), mChanges(control.mChanges) {}
        ~ChangeGuard() { mChanges.fetch_add(1, std::memory_order_release); }
        ChangeGuard(const ChangeGuard&) = delete;
        ChangeGuard& operator=(const ChangeGuard&) = delete;

    private:
        CLockGuard mGuard;
        std::atomic<uint32_t>& mChanges;
    };

    mutable CLock mLock;  // guards the sequence below
    // Moved by every change of the state or the tapped tempo (ChangeGuard): the poll asks for
    // them again only then.
    std::atomic<uint32_t> mChanges{0};
    int32_t mState = kIdle;
    int32_t mHistoryCount = 0;
    int32_t mRingIndex = 0;
    uint32_t mLastTap = 0;       // ms
    uint32_t mLastActivity = 0;  // ms
    float mHistory[10] = {};
    double mInterval = 0.0;  // ms, the last folded one
    double mTappedTempo = 0.0;
    double mHalfDoubleValue = 0.0;
    double mWindowUpper = 0.0;  // ms
    double mWindowLower = 0.0;  // ms
    int32_t mTaps = 0;
    bool mAutoApply = true;
    std::atomic<bool> mTapHeld{false};
};
