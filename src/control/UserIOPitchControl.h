// CUserIOPitchControl: the pitch section of one deck or one sample-player slot. It turns the
// absolute pitch slider (with soft takeover after a layer switch), the relative pitch encoders
// (with acceleration), the pitch range (8, 16 and 50 %), the semitone key shift, pitch bend, key lock
// and quartz lock into calls on the player's playback engine, and gives the pitch read-outs back as
// outputs (percent text, pitched BPM, slider position, range, zero and direction lamps). Each deck
// makes one for itself, each sample-player slot one for its slot. A deck's key lock is kept in the
// setting "Playback_Keylock_<deck number>", which the hub restores at start and writes on change.
//
// The slider drives a pitch window: the pitch offset (rate - 1) of slider position 0 and of position
// 1 around a centre, half a window width (the range) each side. There are two windows: the normal
// one, and the relative one, which is used while the connected model's pitch control is relative
// (as the layout manager announces it): that window is re-anchored wherever the deck's pitch moves
// without the slider (sync, an instant double), so that the slider carries on from the pitch the
// deck has. The semitone key shift rides on both windows: re-centring a window keeps it, a pitch
// reset clears it.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread), the bus messages
// on the GUI thread or on the thread that engages sync, the outputs are asked for on the GUI thread
// by the hub's poll. The windows and counts are guarded by the control's own lock, which is held
// only around them and the engine's single-field operations: the broadcasts and sends that reach
// the other decks' pitch controls go out after it is released.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <cstdint>
#include <string>

class CTurntableDecoder;

// Starts a run's key-lock usage afresh: not used yet, not reported yet.
void ResetKeylockUsage();
class CVirtualPlayerManager;

class CUserIOPitchControl : public CUserOutputController, public CUserIOMessageReceiver, public CMessageReceiver {
public:
    static constexpr double kDefaultRange = 0.08;
    // Soft takeover ends once the slider's pitch is this close to the deck's.
    static constexpr double kPickupTolerance = 0.0025;
    // A pitch reset is refused this soon after a relative encoder moved the pitch.
    static constexpr uint32_t kResetQuietMs = 500;
    // kRolandPitchRange lights this long after a range change.
    static constexpr uint32_t kRangeFlashMs = 100;
    static constexpr int32_t kMaxSemitones = 12;

    // The pitch navigator, under the control's lock: -1 while the slider's offset is above the
    // pickup target, +1 while below, else 0 (the deck's info display shows it as an arrow).
    int32_t GetNavigatorDirection() const;

    // One slider window; every value is a pitch offset (rate - 1).
    struct Window {
        double low = -kDefaultRange;  // at slider position 0
        double high = kDefaultRange;  // at slider position 1
        double centre = 0.0;
        double range = kDefaultRange;  // half the width
        double position = 0.5;
        // Soft takeover: while pending, the deck keeps the target until the slider reaches it.
        double pickupTarget = 0.0;
        bool pickupPending = false;
        bool moved = false;  // the slider has moved this window

        // The offset at the slider's position, never below -100.
        double Offset() const;
        // The offset at the position becomes `offset`; position and range stay.
        void Reanchor(double offset);
        // Centred on `middle` with the half width `halfWidth`; the position stays.
        void CentreOn(double middle, double halfWidth);
    };

    // A deck (deck set kDefaultDecks) or a sample-player slot (kSamplePlayerDecks) and the player
    // manager that holds its engine. Subscribes the inputs and bus messages, registers the outputs;
    // a deck's stored key lock reaches the engine at the hub's next drain.
    CUserIOPitchControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* players);
    // Undoes all of it; once it returns no sender is inside a call.
    ~CUserIOPitchControl() override;
    CUserIOPitchControl(const CUserIOPitchControl&) = delete;
    CUserIOPitchControl& operator=(const CUserIOPitchControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // All but kPitchString and kPitchedBPM, which refresh the deck's kept song tempo that
    // other readers fall back on.
    bool OutputValueOnlyReads(int32_t id) const override;
    // kKeylock, whose engine counts its writes; null for the rest, which follow the deck's speed, the
    // song's tempo or a clock.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t id, int32_t deck) const override;
    // "Playback_Keylock_<deck + 1>" for a deck's kKeylock, persisted; nothing else.
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    // The controller's default range, the disconnection, sync's pitch hand-off and the re-anchoring
    // of the relative window. Never claims a message.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // What goes out once the lock is released.
    struct Followups {
        bool syncTempo = false;
        double tempo = 0.0;  // BPM, for the other decks' relative windows
        int32_t partner = -1;
        float partnerPosition = 0.0f;
        bool resetCueMode = false;
    };

    CTurntableDecoder* Engine() const;
    // The deck follows a controller whose pitch control is relative.
    bool InRelativePitch() const;
    Window& ActiveWindow() { return InRelativePitch() ? mRelative : mNormal; }
    const Window& ActiveWindow() const { return InRelativePitch() ? mRelative : mNormal; }
    // The rate the slider asks for: the active window's offset + 1, or the pickup target + 1 while
    // soft takeover holds (ended here once the slider is close enough).
    double CurrentRate();
    // 1 exactly for a rate within 0.00008 of it in a window of +-99 % or more.
    double Snapped(double rate) const;
    // The rate to the engine; a deck locked in sync tells the other decks' windows instead.
    void Apply(CTurntableDecoder& engine, double rate, Followups& followups);
    // Before a slider or encoder moves the pitch: quartz lock off (on the AHDX the windows then
    // centre on the key shift and the deck plays at rate 1).
    void QuartzOff(CTurntableDecoder& engine);
    // Both windows take the slider's position and are marked moved.
    void MoveSliders(double position);

    bool Slider(CTurntableDecoder& engine, double position, Followups& followups);
    bool ShiftedSlider(double position, Followups& followups);
    bool InactiveSlider(CTurntableDecoder& engine, double position, Followups& followups);
    bool Encoder(CTurntableDecoder& engine, int32_t id, const UserIO_MessageData& message, Followups& followups);
    void KeyShift(CTurntableDecoder& engine, bool up, Followups& followups);
    void CycleRange(CTurntableDecoder& engine, Followups& followups);
    void ResetPitch(CTurntableDecoder& engine);
    void Quartz(CTurntableDecoder& engine);
    void RunFollowups(const Followups& followups);
    // -1 while the slider's offset is above the pickup target, +1 while below, else 0.
    int32_t PickupDirection() const;

    CVirtualPlayerManager* mPlayers;
    mutable CLock mLock;
    Window mNormal;
    Window mRelative;
    uint32_t mLastEncoderMs = 0;
    bool mEncoderMoved = false;
    int32_t mSemitones = 0;
    double mSemitoneOffset = 0.0;  // what the key shift adds to the windows now
    bool mShiftDownHeld = false;
    bool mShiftUpHeld = false;
    // kPitchString's text and the tempo (or, without one, the speed) it was made from.
    std::u16string mPitchText;
    bool mPitchTextShowsBpm = false;
    double mPitchTextValue = 0.0;
    int32_t mShiftCount = 0;  // shift buttons held
    uint32_t mRangeChangeMs = 0;
    bool mRangeChanged = false;
    // The connected model's pitch control is relative (decks only).
    bool mRelativePitch = false;
};
