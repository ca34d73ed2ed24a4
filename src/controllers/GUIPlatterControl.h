// CGUIPlatterControl: the element through which a controller's jog wheel (its platter) reaches the
// playback engine of one deck. The layout places one per deck ("Platter Control Left" and
// "Right"); it has no look of its own. A MIDI preset binds the wheel's messages to it by name, and
// how it reads them depends on the program-wide platter type (gPlatterType):
//
//   0  touch notes only; with ctrl held a press toggles the scratch hold
//   1  touch notes, and the wheel as an absolute 7-bit position read ten times over
//   3  the wheel as 7-bit ticks, each followed by a pitch-wheel message with a 14-bit position and
//      a time stamp; a broken pair is a lost message (a dropout)
//   4  touch notes, and the wheel as relative steps
//
// It turns them into the engine's hold and release, scratching, nudging, the shifted wheel's bend,
// loop-point edits and library scrolling, all through PlatterInput; and it follows the RPM, scratch
// mode, shift, loop-adjust, send-rate and deck-active messages of the bus. A type 3 wheel fills the
// engine's platter speed ring and counts its dropouts in gMIDIDropouts (MIDIDropoutLog), which the
// "MIDI Dropout Indicator" watches.
//
// Threads: the MIDI values arrive on the MIDI input thread, the bus messages on the broadcasting
// thread (mostly the GUI thread) and the task runs on the GUI thread. The element keeps its deck id
// and asks the player manager for the engine at each message; everything that two of those threads
// share is atomic, and the type 3 wheel's sums are the MIDI input thread's alone. The element writes
// nothing in the engine but its atomic platter inputs.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "userio/UserIOMessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <string_view>

class CGUIScratchPad;

// Switched on by the next touch after kScrollMode with a non-zero argument; kScrollMode switches it
// off. One flag for every platter element.
extern std::atomic<bool> gPlatterScrollMode;

class CGUIPlatterControl : public CGUIMIDIAssignableControl,
                           public CDeckComponent,
                           public CMessageReceiver,
                           public CUserIOMessageReceiver {
public:
    // The relative steps of one revolution of a type 4 wheel.
    static constexpr double kStepsPerRevolution = 1480.0;
    // A type 3 wheel's ticks and its 14-bit position units per revolution, and the position units
    // of one ms of motion.
    static constexpr double kTicksPerRevolution = 900.0;
    static constexpr double kPositionPerRevolution = 1270080.0;
    static constexpr double kPositionPerMs = 2822.4;
    // A type 3 report that claims this much motion is thrown away.
    static constexpr int64_t kImplausiblePosition = 262144;

    CGUIPlatterControl();
    ~CGUIPlatterControl() override;
    CGUIPlatterControl(const CGUIPlatterControl&) = delete;
    CGUIPlatterControl& operator=(const CGUIPlatterControl&) = delete;

    // The deck component's attributes (deck_id, deck_set, virtual_player_manager), then the
    // element's and the MIDI control's.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The task stays in the scheduler while the element is not shown.
    void DetachFromContainer(CGUILayoutContainer* container) override;
    // Moves the loop-button subscriptions (kLoopIn, kLoopOut, kCuePointIn, kCuePointOut) to the deck.
    void SetDeckId(int32_t id) override;

    // MIDI input thread.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    // A wheel accepts every message kind under any modifier word.
    bool AcceptsMidiMessage(int32_t kind, uint16_t modifiers) override;
    // MIDI learn shows the wheel as its deck's platter in the window ("Pad A" for deck A, "Pad B"
    // for the others), and learns its touch (a note) and its turn (a control change, and a type 3
    // wheel's timing, a pitch wheel) one by one. GUI thread.
    CGUIElement* GetMidiLearnElement() override;
    bool LearnsEachMessageKind() override { return true; }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

    // The gesture's end: due once the wheel has been silent for 20 ms (1 ms in connected mode 8), while
    // a platter type (0 to 4) is set; with none the run has nothing to end.
    float GetUrgency(uint32_t now) override;
    // Once the wheel has been silent for ten send periods (three in connected mode 8), a wheel that
    // entered the hold by its motion hands the deck back.
    void Run() override;

    // The hold shown on the controller: lit while held.
    void RequestMIDIOutput(int32_t argument) override;
    uint8_t GetMIDIOutputValue(int32_t step, int32_t count) override;

    bool IsHeld() const { return mHeld.load(); }
    bool IsTouched() const { return mTouched.load(); }
    bool IsHeldByMotion() const { return mHeldByMotion.load(); }
    int32_t GetLoopAdjust() const { return mLoopAdjust.load(); }
    float GetRpm() const { return mRpm.load(); }
    float GetSendRate() const { return mSendRate.load(); }
    float GetScrollAccumulator() const { return mScrollAccumulator; }
    int32_t GetMissedMessages() const { return mTimed.missed; }

    // A type 3 wheel's state between its messages (MIDI input thread but for the loop nudge).
    struct TimedWheel {
        int32_t lastTicks = -1;
        int64_t tickSum = 0;
        // Position units of the report being summed.
        int64_t positionSum = 0;
        int32_t lastPosition = 0;
        uint32_t lastStamp = 0;
        bool haveStamp = false;
        // A tick message waits for its timing message.
        bool tickSeen = false;
        int64_t deltas[3] = {0, 0, 0};
        // Render-block time carried into the next report, and the speed of that part.
        double carried = 0.0;
        double partial = 0.0;
        // Set here; the loop buttons (bus and hub threads) disarm it.
        std::atomic<bool> loopNudgeArmed{false};
        int32_t missed = 0;
    };
    TimedWheel mTimed;

private:
    // The deck's scratch pad, its platter in the window; null when the layout has none.
    CGUIScratchPad* Pad();
    int32_t PlatterType() const;
    // The connected mode (the layout manager's controller mode), -1 without a layout manager.
    static int32_t ConnectedMode();
    uint32_t Now() const;
    bool RecentMovement() const;
    // The wheel's gestures; `decoder` is the deck's engine of this message.
    void Touch(CTurntableDecoder& decoder, bool pressed);
    void Movement(CTurntableDecoder& decoder, double revolutions);
    void ToggleHold(CTurntableDecoder& decoder);
    void WheelPosition(CTurntableDecoder& decoder, double x, double factor);
    void WheelTicks(CTurntableDecoder& decoder, int32_t value);
    void WheelTiming(CTurntableDecoder& decoder, uint32_t stamp, int32_t value);
    void SpreadOverBlocks(CTurntableDecoder& decoder, double speed, double ms);
    void AdjustLoopPoint(CTurntableDecoder& decoder, double revolutions);
    void Scroll(double revolutions);
    void ScratchMove(CTurntableDecoder& decoder, double revolutions);
    void Hold(bool on);
    void ScratchMode(bool on);
    void ApplyPendingToggle();
    void SetRpm(bool fortyFive);
    void SetShift(bool held);
    void SetDeckActive(bool active);
    void Subscribe(bool on);

    std::atomic<uint32_t> mLastMidiTime{0};
    std::atomic<uint32_t> mLastMovement{0};
    std::atomic<bool> mMoved{false};
    std::atomic<uint32_t> mTaskLastRun{0};
    std::atomic<uint32_t> mLastBendTime{0};
    std::atomic<bool> mTouched{false};
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mPendingToggle{false};
    std::atomic<bool> mHeldByMotion{false};
    std::atomic<int32_t> mLoopAdjust{0};
    std::atomic<bool> mLoopAdjustPending{false};
    std::atomic<double> mLastWheelPosition{-1.0};
    std::atomic<float> mRpm{33.333332f};
    std::atomic<bool> mShiftHeld{false};
    // The shifted wheel bends the deck while it is touched.
    std::atomic<bool> mBendFlag{false};
    double mBendAccumulator = 0.0;  // MIDI input thread
    float mScrollAccumulator = 0.0f;
    std::atomic<bool> mScrollPending{false};
    std::atomic<float> mSendRate{5.0f};
    std::atomic<bool> mJogBendAllowed{true};
    std::atomic<bool> mDeckActive{true};
    // The task ends gestures; a type 2 wheel's task rests after its release until the next one.
    std::atomic<bool> mTaskArmed{true};
    int32_t mDirection = 1;
    bool mSubscribed = false;
    int32_t mSubscribedDeck = -1;
};
