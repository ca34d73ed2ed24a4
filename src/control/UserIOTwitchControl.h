// CUserIOTwitchControl: the performance and touch-strip modes of one deck on the Twitch controller
// (deck set 0, each deck makes one). The deck's eight pads play hot cues, slicer pads, auto loops of
// eight lengths, the saved-loop slots or loop rolls, by the four mode buttons; the touch strip above
// them nudges, scratches, drops the needle, seeks, sets the slicer up or adjusts loops, by the Swipe
// and Drop buttons and the pad mode. The pads become the ids the cue point, slicer and loop controls
// act on; the strip's ids and scales are written into the deck's touch strip, which this control
// owns; the slicer modes switch the deck's slicer. Its outputs light the mode buttons and the pads
// and give the pads' loop range.
//
// A pad's release is handled in the mode its press was: a hot cue pressed before a switch to auto
// loops still ends as a hot cue. Slicer pads held together keep a most-recent-first list: letting go
// of the most recent one plays the one held before it again, letting go of the last stops.
//
// Threads: the inputs arrive on the sender's thread (MIDI or GUI); the outputs and the auto-loop
// length it listens to come with the hub's poll on the GUI thread, kConnectedMode on the bus's
// thread. The modes are atomics; the held slicer pads are under the control's lock, which is never
// held while a message is sent.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"
#include "userio/UserOutputValueReceiver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CDeckManager;
class CUserIONovationTouchStrip;

class CUserIOTwitchControl : public CUserOutputController,
                             public CUserIOMessageReceiver,
                             public CUserOutputValueReceiver,
                             public CMessageReceiver {
public:
    enum PadMode : int32_t { kHotCues = 0, kSlicer = 1, kSlicerLoop = 2, kAutoLoop = 4, kSavedLoops = 5, kLoopRoll = 7 };
    enum StripMode : int32_t {
        kSlicerSettings = 0,
        kNudge = 1,
        kScratch = 2,
        kNeedleDrop = 3,
        kSeek = 4,
        kGrid = 5,
        kLoopAdjust = 6
    };
    static constexpr int32_t kPads = 8;

    CUserIOTwitchControl(int32_t deck, CDeckManager* manager);
    // Deletes the touch strip first, then leaves the hub and the bus.
    ~CUserIOTwitchControl() override;
    CUserIOTwitchControl(const CUserIOTwitchControl&) = delete;
    CUserIOTwitchControl& operator=(const CUserIOTwitchControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value (pads, modes, loop range) is read from the deck and the control.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // The deck's auto-loop length (kAutoLoopLength).
    void OnOutputValue(UserIO_MessageData* message) override;
    // kConnectedMode with the Twitch connected starts every mode afresh.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    int32_t GetPadMode() const { return mPadMode.load(); }
    int32_t GetStripMode() const { return mStripMode.load(); }
    // The loop offset the pads and the strip's light show: the roll offset in loop-roll mode.
    int32_t GetShownLoopOffset() const { return mPadMode.load() == kLoopRoll ? mRollOffset.load() : mLoopOffset.load(); }
    CUserIONovationTouchStrip& GetTouchStrip() const { return *mStrip; }

private:
    void SelectStripMode(bool swipe);
    void CycleDropMode();
    // Writes the strip's ids and scales for the strip mode (the grid's while a grid edit is on).
    void ApplyStripMode();
    void SetUpSlicer();
    void ModeChange();
    void ResetModes();
    void ChangeStripMode(int32_t mode);
    void LoopToSlicer();
    void PressSavedLoop(int32_t pad);
    void Pad(int32_t pad, bool pressed);
    void ShiftPad(int32_t pad, bool pressed);
    void AdjustLoopLength(float value);
    void Send(int32_t id, int32_t value, int32_t property) const;
    void ClearStrip() const;

    int32_t mDeck;
    CDeckManager* mManager;
    std::unique_ptr<CUserIONovationTouchStrip> mStrip;
    std::atomic<int32_t> mPadMode{kHotCues};
    std::array<std::atomic<int32_t>, kPads> mPadPressModes{};
    std::atomic<int32_t> mStripMode{kNudge};
    std::atomic<int32_t> mPreviousStripMode{kNudge};
    std::atomic<int32_t> mLoopLengthZone{0};
    std::atomic<int32_t> mAutoLoopExponent{-1};
    std::atomic<int32_t> mLoopOffset{2};
    std::atomic<int32_t> mRollOffset{-1};
    std::atomic<bool> mGridMode{false};
    std::atomic<bool> mReturnAfterDrop{false};
    std::array<std::atomic<int32_t>, kPads> mRollPressOffsets{};

    CLock mHeldLock;  // guards the held slicer pads
    std::array<int32_t, kPads> mHeldSlices{};  // kSlice1 + n, most recent first
    int32_t mHeldCount = 0;
};
