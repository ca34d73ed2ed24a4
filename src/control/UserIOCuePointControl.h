// CUserIOCuePointControl: the cue-point buttons of one deck. It turns the hot cues of the deck's five
// cue slots (the UserIO property is the slot) into jumps of the deck's playback engine, stores a cue
// at the play position when an empty slot is pressed, deletes cues in a mode toggled or held by the
// mode button, stores instead of plays in a controller's record mode, starts and toggles cue loops (a
// loop that starts at a cue and is linked to its slot), and keeps the bank offset that controllers
// shift their pads by. It gives each slot's state back as outputs for pads, cue rows and LEDs. Each
// deck makes one with its index and the deck manager and deletes it before itself.
//
// What it changes lives elsewhere: the markers in the song (a change queues the song for the tag
// writer and announces itself), playback in the deck's engine. The control keeps only its buttons'
// states, each a single atomic.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread); the song is used
// through a reference taken under the deck's lock and its markers under the song's marker lock,
// which is left before the engine is called or anything is announced. The outputs are asked for on
// the GUI thread by the hub's poll. The bus message kGlobalSetCuePointMode may come on any thread.
#pragma once

#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CSongInfo;
class CTurntableDecoder;

// The colour (0x00RRGGBB) a cue made by the control gets: one per slot 0 to 7, the last one for
// every slot above.
inline constexpr int32_t kCueColourCount = 9;
extern const int32_t gCueColours[kCueColourCount];
int32_t CueColourOfSlot(int32_t slot);

// An on/off state with its blink, as the record mode shows it.
class CUserIOToggleControl {
public:
    virtual ~CUserIOToggleControl() = default;
    // On starts the blink with the period (ms) at half duty from now; off stops it.
    void Set(bool on, uint32_t periodMs);
    // Off without stopping the blink.
    void Clear() { mOn.store(false, std::memory_order_relaxed); }
    bool IsOn() const { return mOn.load(std::memory_order_relaxed); }
    // On and in the lit half of the blink.
    bool IsLit() const;

private:
    std::atomic<bool> mOn{false};
    std::atomic<bool> mBlinkEnabled{false};
    std::atomic<uint32_t> mPeriodMs{500};
    std::atomic<uint32_t> mStartMs{0};
};

class CUserIOCuePointControl : public CUserOutputController, public CUserIOMessageReceiver, public CMessageReceiver {
public:
    // Cue slots 0..4 take the hot-cue, delete and cue-loop actions.
    static constexpr int32_t kSlotCount = 5;
    static constexpr int32_t kMaxOffset = 3;
    static constexpr uint32_t kRecModeBlinkMs = 600;

    // Subscribes the inputs of the deck and registers its outputs (properties 0 to 4), and joins the
    // bus list of kGlobalSetCuePointMode.
    CUserIOCuePointControl(int32_t deck, CDeckManager* manager);
    // Undoes both; once it returns no sender is inside a call.
    ~CUserIOCuePointControl() override;
    CUserIOCuePointControl(const CUserIOCuePointControl&) = delete;
    CUserIOCuePointControl& operator=(const CUserIOCuePointControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck's song and the control.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // For kCuePointOffset, which only this control's steps change; null for the rest, which read the
    // deck's song.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;
    // kGlobalSetCuePointMode: the first argument turns the cue point mode on or off; while the mode
    // button is held the mode only ends when it is let go.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    bool TriggerCue(int32_t slot, bool pressed);
    // Stores a cue in the slot at the reader's play position; false without song or reader.
    bool SetCueHere(int32_t slot);
    bool DeleteCue(int32_t slot, bool numark);
    // Clears a cue's linked loop and, with `wholeCue`, the cue itself; a cue or linked loop that is
    // locked keeps everything. The song is queued for writing and the change posted in every case.
    void ClearCueLoop(int32_t slot, bool wholeCue);
    bool CueLoopIn(int32_t slot, bool pressed);
    bool CueLoopOut(int32_t slot, bool pressed);
    bool ModeButton(const UserIO_MessageData& message);
    void SetCuePointMode(bool on) { mCuePointMode.store(on, std::memory_order_relaxed); }
    bool IsCueSet(int32_t slot) const;
    // The output of a slot's loop buttons (kCuePointIn, kCuePointOut).
    int32_t CueLoopOutput(int32_t id, CSongInfo* song, int32_t slot) const;

    std::atomic<int32_t> mHeldCueSlot{-1};
    std::atomic<int32_t> mCuePointOffset{0};
    std::atomic<uint32_t> mOffsetChanges{0};  // moved after each step of the offset
    std::atomic<int32_t> mCueOutSlotHeld{-1};
    std::atomic<bool> mCuePointMode{false};
    std::atomic<bool> mLoopActionTaken{false};
    std::atomic<bool> mModeButtonHeld{false};
    std::atomic<bool> mEndModeOnRelease{false};
    CUserIOToggleControl mRecMode;
};
