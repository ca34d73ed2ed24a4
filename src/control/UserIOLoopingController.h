// CUserIOLoopingController: the loop buttons of one deck as UserIO inputs and outputs. It turns loop
// in and out, reloop and exit, auto loops of the deck's auto-loop length, halving and doubling,
// shifting, the saved-loop slots with the auto-loop slot 9, the loop lock and the edit mode of the
// four multi-function loop buttons into calls on the deck's playback engine and on the deck
// manager's loop-slot selection, and gives the loop state back to buttons and controller lamps,
// blinking while a loop is being set or one of its points is being moved. After a loop is saved it
// lets the song's cues 0 to 2 follow the saved loops (in unified cues-and-loops mode it links them
// afresh first). It keeps the deck's auto-loop length (1 to 8 beats by halving and doubling, any
// power of two from 1/16 when chosen directly) for the life of the program. Each deck makes one.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread) and only call the
// engine's loop operations and the manager's selection, which are safe from any of them; the song
// is used only through a reference taken under its deck's lock. The control's own fields are single
// atomics. The bus message of the unified mode comes on the thread that broadcasts it. The outputs
// are asked for on the GUI thread by the hub's poll.
#pragma once

#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "core/CountedAtomic.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CTurntableDecoder;

class CUserIOLoopingController : public CUserOutputController, public CUserIOMessageReceiver, public CMessageReceiver {
public:
    // The auto-loop length that halving and doubling keep to, in beats.
    static constexpr double kMinAutoLoopLength = 1.0;
    static constexpr double kMaxAutoLoopLength = 8.0;
    static constexpr double kInitialAutoLoopLength = 4.0;
    // kLoopIn blinks this fast for this long after a loop-in point was set, then lights steadily.
    static constexpr uint32_t kLoopInBlinkPeriodMs = 600;
    static constexpr uint32_t kLoopInBlinkMs = 2000;
    // A loop point being moved blinks with this period.
    static constexpr uint32_t kEditBlinkPeriodMs = 500;

    // Subscribes the inputs and registers the outputs of the deck in the default decks and joins the
    // bus list of the unified mode.
    CUserIOLoopingController(int32_t deck, CDeckManager* manager);
    // Undoes all of it; once it returns no sender is inside a call.
    ~CUserIOLoopingController() override;
    CUserIOLoopingController(const CUserIOLoopingController&) = delete;
    CUserIOLoopingController& operator=(const CUserIOLoopingController&) = delete;

    // kUnifiedCuesAndLoopsMode: the mode follows its first argument. Never handled.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // Integer values of range 1, except kAutoLoopLength (a float, in beats).
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the deck and the held inputs.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // The loop's on/off, its beats (the length buttons) and the auto-loop length count their
    // writes; null for the rest, which follow held inputs, the selected slot or a blinking clock.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;

    double GetAutoLoopLength() const { return mAutoLoopLength.load(std::memory_order_relaxed); }
    bool IsLoopEditMode() const { return mLoopEditMode.load(std::memory_order_relaxed); }

private:
    CTurntableDecoder* Engine() const;
    bool HasSong() const;
    // The deck manager's current loop slot (-1 without a deck).
    int32_t CurrentSlot() const;
    void SelectSlot(int32_t slot);
    void LeaveEditModes(CTurntableDecoder& engine);
    void SaveLoop(CTurntableDecoder& engine);
    // Auto loop of the length, or off again when the active loop has that length already.
    void ToggleAutoLoop(CTurntableDecoder& engine);
    // Halving (factor 0.5) and doubling (2) of the two button kinds.
    void ScaleAutoLoop(CTurntableDecoder& engine, double factor);
    void ScaleLoop(CTurntableDecoder& engine, double factor);
    void StepAutoLoopLength(CTurntableDecoder& engine, int32_t steps);
    void SelectSlotByControl(const UserIO_MessageData& message);
    int32_t LoopInLamp(CTurntableDecoder* engine) const;
    int32_t LoopOutLamp(CTurntableDecoder* engine) const;
    // The multi-function buttons (kInOne .. kReloopEight, `index` 0..3).
    int32_t MultiFunctionLamp(CTurntableDecoder* engine, int32_t id, int32_t index) const;
    // The hub's last value of the id for the deck, property 0, is true (a button held).
    bool IsHeld(int32_t id) const;

    std::atomic<uint32_t> mLengthChanges{0};  // moved by every write of the auto-loop length
    CountedAtomic<double> mAutoLoopLength{mLengthChanges, kInitialAutoLoopLength};
    std::atomic<bool> mReloopHeld{false};
    std::atomic<bool> mExitHeld{false};
    std::atomic<bool> mLoopEditMode{false};
    std::atomic<bool> mUnifiedCuesAndLoops{false};
    std::atomic<uint32_t> mLoopInTime{0};  // ms
};
