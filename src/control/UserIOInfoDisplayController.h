// CUserIOInfoDisplayController: the view switches of one deck's information display (deck set 0,
// made by each deck): the time display format (0 or 1), whether the deck panel is
// expanded and whether the offline video's panel is. Each press steps or flips its switch; the
// values go back out as outputs for the deck's read-outs and the controllers' displays. Nothing is
// stored: every switch starts at 0.
//
// Threads: presses arrive on the sender's thread (GUI, MIDI or keyboard); the switches are atomics
// that the output poll reads on the GUI thread.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>

class CDeckManager;

class CUserIOInfoDisplayController : public CUserOutputController, public CUserIOMessageReceiver {
public:
    CUserIOInfoDisplayController(int32_t deck, CDeckManager* manager);
    ~CUserIOInfoDisplayController() override;
    CUserIOInfoDisplayController(const CUserIOInfoDisplayController&) = delete;
    CUserIOInfoDisplayController& operator=(const CUserIOInfoDisplayController&) = delete;

    // kTimeDisplayFormat steps the format (an absolute value picks it, taken modulo 2 whatever its
    // sign); the two panel ids flip their flags. Releases change nothing; none reports handled.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the control.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // Every value is a switch of this control, which moves the count after each change.
    const std::atomic<uint32_t>* OutputChangeCount(int32_t, int32_t) const override { return &mChanges; }

    int32_t GetTimeDisplayFormat() const { return mTimeDisplayFormat.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> mTimeDisplayFormat{0};
    std::atomic<bool> mDeckPanelExpanded{false};
    std::atomic<bool> mOfflineVideoPanelExpanded{false};
    std::atomic<uint32_t> mChanges{0};
};
