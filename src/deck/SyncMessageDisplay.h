// CSyncMessageDisplay: tells the DJ how sync is meant to be used. When the first deck of an
// otherwise unsynced set goes into sync (tempo sync 3 or beat sync 5), the status bar shows "Sync
// mode activated and tempo set. Press sync on other decks to match" for 3 seconds; it shows again
// only after every deck has left sync. It listens to the decks' and sample slots' kDeckSyncState
// outputs, which the hub reports one deck at a time: the reports of one frame are judged together
// by its task, so that two decks going into sync at once (a sync press links a pair) show nothing.
// One global object (gSyncMessageDisplay), made after the plug-in manager. GUI thread (the hub's
// output poll and the task scheduler).
#pragma once

#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "deck/UserOutputMessageReceiver.h"

#include <cstdint>
#include <vector>

class CSyncMessageDisplay : public CUserOutputMessageReceiver, public CMessageReceiver, public CTask {
public:
    static constexpr const char16_t* kText = u"Sync mode activated and tempo set. Press sync on other decks to match";
    static constexpr float kTextMs = 3000.0f;

    CSyncMessageDisplay();
    ~CSyncMessageDisplay() override;
    CSyncMessageDisplay(const CSyncMessageDisplay&) = delete;
    CSyncMessageDisplay& operator=(const CSyncMessageDisplay&) = delete;

    // kDeckSyncState of a deck or slot: stored, to be judged by the next run.
    void OnOutputValue(UserIO_MessageData* message) override;
    // Due while reports wait; the run shows the text when ShouldShow says so.
    float GetUrgency(uint32_t now) override;
    void Run() override;
    // kChangeModeRequest disarms the display; nothing is consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Disarmed: arms itself once no deck is in sync (false). Armed: true, and disarmed, when exactly
    // one deck is in sync.
    bool ShouldShow();

private:
    std::vector<int32_t> mStates[2];
    bool mArmed = false;
    bool mReportsWaiting = false;
};

extern CSyncMessageDisplay* gSyncMessageDisplay;
