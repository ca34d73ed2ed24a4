// CUserIODJExternalDeckControl: the external deck (deck set kExternalDecks, its one deck 0), a beat
// clock without audio that takes part in beat sync like a deck and drives the MIDI clock the
// controllers receive. The deck manager makes it when an external deck connects and lets it go when
// it disconnects; the audio callback advances it once per block through the deck manager.
//
// Inputs: kPlay runs the clock (a press starts it from 0 at the next block, and starts the MIDI clock
// at the clock's tempo; a release stops both and keeps the position), kPitchedBPM sets its tempo (0
// takes its tempo away: it leaves sync and the MIDI clock stops with the next block), kBeatSync
// engages sync with the deck it should follow, kSyncOff takes it out of sync.
// Outputs (deck 0): kPitchedBPM (the clock's tempo, none without one), kBeatSync (1 in tempo or beat
// sync), kSyncPhase (the bar phase 0..1).
//
// Threads: the inputs arrive on the sender's thread (GUI or MIDI), the outputs are polled on the GUI
// thread, OnAudioBlock runs on the audio thread. What they share is the clock's atomics and the MIDI
// clock's. The clock's tempo callback runs inside the sync manager's tick, on the audio thread.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CMIDIClock;
class CSyncableObject;
class CVirtualPlayerManager;
class ExternalClock;

class CUserIODJExternalDeckControl : public CUserIOMessageReceiver, public CUserOutputController {
public:
    // The clock counts frames at this rate until the audio callback reports the device's.
    static constexpr double kDefaultSampleRate = 44100.0;
    // How far from the master deck's play position a transient is looked for when the clock aligns.
    static constexpr double kTransientWindow = 4.0;  // s

    // Drives the MIDI manager's shared clock when there is a MIDI manager.
    CUserIODJExternalDeckControl(int32_t deck, CVirtualPlayerManager* manager);
    // Drives the given MIDI clock (none when empty).
    CUserIODJExternalDeckControl(int32_t deck, CVirtualPlayerManager* manager, std::shared_ptr<CMIDIClock> midiClock);
    ~CUserIODJExternalDeckControl() override;
    // Leaves sync, unsubscribes and unregisters, stops the MIDI clock: the deck is gone for the
    // user, though an audio block may still be inside OnAudioBlock. Once only; never on the audio
    // thread.
    void Retire();
    CUserIODJExternalDeckControl(const CUserIODJExternalDeckControl&) = delete;
    CUserIODJExternalDeckControl& operator=(const CUserIODJExternalDeckControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the external clock.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

    // One audio block of `frames` at `sampleRate` (0: the rate stays): the clock advances, the MIDI
    // clock follows its tempo (stopping without one) and its beat in the bar. Audio thread.
    void OnAudioBlock(int32_t frames, double sampleRate);

    ExternalClock& GetClock() const { return *mClock; }
    // The deck a sync press follows: of the connected controller's decks, the first running synced
    // one, else a stopped synced one, a running one with a tempo, a stopped one with a tempo;
    // the clock itself when none qualifies (the sync manager then refuses the pair).
    CSyncableObject* FindSyncPartner() const;

    const int32_t mDeckId;
    CVirtualPlayerManager* const mManager;  // not owned

private:
    // The clock's resync: when a deck leads, the clock's position moves so that the beat nearest to
    // it lies as far ahead of the new position as the master deck's next transient lies ahead of the
    // master's play position, so that both come at once.
    void AlignToMaster(double& position);
    void Play(bool on);
    // A tempo of 0: the clock has none, so it cannot be in sync.
    void DropTempo();
    void LeaveSyncMaster();

    std::shared_ptr<ExternalClock> mClock;
    std::shared_ptr<CMIDIClock> mMIDIClock;
    std::atomic<bool> mRetired{false};
};
