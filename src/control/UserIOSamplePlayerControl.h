// CUserIOSamplePlayerControl: the sample player's side of the UserIO hub. Controller buttons,
// encoders and GUI controls that send the sample-player ids reach the slots and the sample player
// manager through it: the output selections, the routing of a slot to the master, the master gain
// (relative and absolute), a slot's play button and its eject. It answers the hub's polls with what
// lamps and displays show: the selected outputs, the master routing, whether a slot plays or holds a
// song. The sample player manager makes one in its Init and deletes it with its slots.
//
// Threads: the inputs arrive on the sender's thread (GUI, MIDI or hardware thread) and reach the
// slots through their thread-safe operations; the eject, which unloads a slot, belongs to the GUI
// thread's ids and waits for the GUI tick when sent elsewhere. The outputs are asked for on the GUI
// thread by the hub's poll.
#pragma once

#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <cstdint>

class CSamplePlayerManager;

class CUserIOSamplePlayerControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // The selectable outputs: a message's property is the position it selects or asks about.
    static constexpr int32_t kPositions = 6;
    // The master gain never leaves -24..24 dB by relative steps; a full encoder turn spans 48 dB.
    static constexpr double kGainSpanDb = 48.0;
    // The absolute gain at its bottom: silence.
    static constexpr double kSilenceDb = -10000.0;
    // kSamplePlayerSlotOutputSelect's value for a slot that plays to the master.
    static constexpr int32_t kRoutedToMaster = 4;

    // Subscribes the inputs and registers the outputs for every slot of the sample player's deck set.
    explicit CUserIOSamplePlayerControl(CSamplePlayerManager& manager);
    // Once it returns, no sender is inside a call.
    ~CUserIOSamplePlayerControl() override;
    CUserIOSamplePlayerControl(const CUserIOSamplePlayerControl&) = delete;
    CUserIOSamplePlayerControl& operator=(const CUserIOSamplePlayerControl&) = delete;

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the sample slots.
    bool OutputValueOnlyReads(int32_t) const override { return true; }

private:
    CSamplePlayerManager& mManager;
};
