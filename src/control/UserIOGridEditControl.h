// CUserIOGridEditControl: the beat-grid buttons of one deck (deck set 0, made by each deck): grid
// edit mode, set and clear markers, tap, adjust, slip, accept, reject, the grid lock and the live
// adjust of the play position. A locked grid refuses every input but the lock toggle, with a status
// text; locking a grid ends a tap-tempo sequence of the deck, as its tempo is then fixed. The editing
// inputs act only while the "Beat grids" option is on: kGridEditMode makes the deck the one grid-edit
// deck (keeping a copy of its grid) and, pressed again, saves the edit; while the deck edits, kGridSet
// adds a marker at the play position, kGridClear removes the nearest one, kGridClearAll clears the
// grid, kGridSlipRelative moves it by its value in ms, kGridEditAccept saves and kGridEditReject
// restores the copy; both end the edit.
//
// Outputs: kGridSet and kGridClear (1 while their button is held), kGridEditMode (1 while the deck is
// the grid-edit deck), kGridLockToggle (1 while the deck's song has its grid locked, for the lock
// button's light).
//
// Threads: the lock toggle and the editing inputs write the song and tell the window, so they are
// GUI-thread ids; the live adjust runs on the sender's thread and only hands the engine a jog
// request, which its render takes.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CDeckManager;

class CUserIOGridEditControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // The status text of a refused edit.
    static constexpr const char16_t* kLockedText = u"Error: Cannot edit beat grid, beat grid is locked.";
    // One turn of the record, in seconds: the live adjust's unit.
    static constexpr double kRevolutionSeconds = 1.8;

    CUserIOGridEditControl(int32_t deck, CDeckManager* manager);
    // Unsubscribes and unregisters; once it returns no sender is inside a call.
    ~CUserIOGridEditControl() override;
    CUserIOGridEditControl(const CUserIOGridEditControl&) = delete;
    CUserIOGridEditControl& operator=(const CUserIOGridEditControl&) = delete;

    // A refused input (a locked grid) is handled; every other one is not.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck's song and the held inputs.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // The set and clear lamps show the hub's last value of their own button: its count. Null for the
    // rest, which follow the song's lock and the options.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;

private:
    // Whether the deck's song has its grid locked (false without a song).
    bool SongGridLocked() const;
    // Locks an unlocked grid (ending the deck's tap sequence first) or unlocks a locked one.
    void ToggleLock();
    // The editing inputs while grids are on.
    void OnEditInput(int32_t id, const UserIO_MessageData& message);
    // Ends this deck's edit: saved, or the copy restored.
    void EndEdit(bool save);

    int32_t mDeck;
    CDeckManager* mManager;
    std::atomic<bool> mAnchorHeld{false};
};
