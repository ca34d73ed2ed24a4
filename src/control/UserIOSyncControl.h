// CUserIOSyncControl: the sync buttons of one deck (deck set 0, made by each deck) or of one
// sample-player slot (deck set 1, made by each slot). Its sync button picks the deck to follow and
// engages tempo sync with it through the sync manager; its sync-off button takes the deck out of
// sync and resets its pitch. Either press ends the cue point mode, at once or, while the cue-mode
// button is held, when that button is let go. It lights the sync buttons and the controller's sync
// lamp, steady in tempo sync and blinking in beat sync.
//
// The partner of a sync press follows from the connected controller (the deck count of its row, one
// more with an external deck): with two decks, deck A follows deck B and every other deck follows
// deck A; with more, the decks of the other side and the deck's layer partner are ranked: a running
// synced deck first, then a stopped synced one, then a running one with a tempo, then a stopped one
// with a tempo. Without any, the deck is paired with itself, which the sync manager refuses with its
// status text.
//
// CUserIOSyncAllControl: the sample player's sync-all buttons (deck set 1, deck 0, made by the
// sample-player manager): every slot that took part in sync goes into beat sync, or out of sync,
// together; its output tells whether all slots are in sync and gives the sync-all button its colour.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread); the engage waits
// for the sync manager's locks there, and the deck's flags are single atomics. The outputs are asked
// for on the GUI thread by the hub's poll, where the sync-all control also sends its colour and
// tells the window whether to show its off button.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <span>

class CSyncableObject;

// Starts a run's sync usage afresh: not used yet, not reported yet.
void ResetSyncUsage();
class CVirtualPlayerManager;

// The partner among the candidates, by rank: a running synced deck, a stopped synced one, a running
// one with a tempo, a stopped one with a tempo; the list's order at equal rank. The fallback when
// none qualifies (a null candidate never does).
CSyncableObject* SelectSyncPartner(std::span<CSyncableObject* const> candidates, CSyncableObject* fallback);

class CUserIOSyncControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // The lamp blinks in beat sync with this period, lit for its first half.
    static constexpr uint32_t kBeatSyncBlinkMs = 500;

    // The player manager is the deck manager for a deck and the sample-player manager for a slot;
    // the partners of a sync press are always decks of the deck manager (gDeckManager).
    CUserIOSyncControl(int32_t deckSet, int32_t index, CVirtualPlayerManager* players);
    // Unsubscribes and unregisters; once it returns no sender is inside a call.
    ~CUserIOSyncControl() override;
    CUserIOSyncControl(const CUserIOSyncControl&) = delete;
    CUserIOSyncControl& operator=(const CUserIOSyncControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck's sync state.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

private:
    // The sync object of the control's own deck or slot; null without an engine.
    CSyncableObject* GetOwnSyncObject() const;
    // The partner a sync press follows now (the own sync object when none qualifies).
    CSyncableObject* FindSyncPartner() const;
    void PressSync();
    void PressSyncOff(bool pressed);
    // After a sync or sync-off press: ends the cue point mode now, or when the mode button is let go.
    void HandOffCueMode();
    void EndCueMode();

    int32_t mIndex;
    CVirtualPlayerManager* mPlayers;
    std::atomic<bool> mModeButtonHeld{false};
    std::atomic<bool> mSyncPressedWhileHeld{false};
    std::atomic<bool> mSyncOffHeld{false};
};

class CUserIOSyncAllControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // The sample-player manager whose slots it drives.
    explicit CUserIOSyncAllControl(CVirtualPlayerManager* slots);
    ~CUserIOSyncAllControl() override;
    CUserIOSyncAllControl(const CUserIOSyncAllControl&) = delete;
    CUserIOSyncAllControl& operator=(const CUserIOSyncAllControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // kBeatSyncAll: 1 while every slot is in sync and one at least joined. A change of the summary
    // (0 not all in sync, 1 all in tempo sync, 2 one at least in running beat sync) sends the
    // button's colour (kBeatSyncAllBackground) and broadcasts kShowTQ7AllOffButton.
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;

private:
    CVirtualPlayerManager* mSlots;
    int32_t mLastState = 0;  // GUI thread
};
