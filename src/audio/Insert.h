// CInsert: the effect insert point that the effect units derive from. An insert belongs to one
// effect unit (its unit number, the property its assign messages carry) and is attached to one of
// its insert targets by the assign messages (a deck, the mix or the aux). It follows the tempo of
// a source deck, or a tempo tapped on its tap button; a tap sequence ends 1000 ms after the last
// tap, and 1000 ms later the next assign press only picks the tempo-source deck.
//
// Messages arrive on the sending thread; the task runs on the GUI thread.
#pragma once

#include "audio/AudioProcessingComponent.h"
#include "audio/ChangeableBPM.h"
#include "audio/TapTempoControl.h"
#include "core/LinkedContainerList.h"
#include "core/Task.h"
#include "userio/UserIOMessageReceiver.h"

#include <atomic>
#include <cstdint>

class CInsert;

// Something an insert can be attached to; the graph fills an insert's target list.
class CInsertTarget {
public:
    static constexpr int32_t kMaxUnits = 4;

    virtual ~CInsertTarget() = default;
    virtual void Attach(CInsert* insert) = 0;
    virtual void Detach(CInsert* insert) = 0;

    // Which assign message and deck select this target.
    int32_t mDescriptorId = -1;
    int32_t mDescriptorDeck = -1;
    // Per effect unit: that unit's insert is attached here.
    uint8_t mUnitFlags[kMaxUnits] = {};
};

class CInsert : public CAudioProcessingComponent, public CUserIOMessageReceiver, public ChangeableBPM, public CTask {
public:
    static constexpr uint32_t kTapEndMs = 1000;
    static constexpr float kDefaultTempo = 120.0f;
    enum AssignmentCode : int32_t { kAssignedMix = 0, kAssignedAux = 1, kAssignedDeck = 2, kAssignedDeckB = 3 };

    // Subscribes the assign ids and kInsertTask of decks 0-3 and replays the stored assignments of
    // this unit.
    explicit CInsert(int32_t unit);
    ~CInsert() override;

    // The effect unit processes.
    float* Process(float* block, int32_t frames) override = 0;
    void BPMChanged() override {}

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    // Delivers the hub's stored value of (id, deck set, deck, property) to OnUserIOMessage.
    virtual void ReplayUserIOValue(int32_t id, int32_t deck, int32_t deckSet, int32_t property);
    // Takes the chosen tempo; BPMChanged when it differs from the stored one.
    virtual void UpdateBPM();
    // Broadcasts kEffectAssignmentChanged with the code and the insert.
    virtual void NotifyAssignment(int32_t code);

    // The tapped tempo in tap mode (when not 0), else the tempo-source deck's, 120 when that is 0.
    float ChooseBPM() const;
    bool TargetMatches(const CInsertTarget* target, int32_t id, int32_t deck) const;
    void TapPressed(bool released);

    float GetUrgency(uint32_t now) override;
    // The tap sequence's end: tap mode ends 1000 ms after the last press, the task 1000 ms later.
    void Run() override;
    using CAudioProcessingComponent::Run;

    int32_t GetUnit() const { return mUnit; }
    CInsertTarget* GetCurrentTarget() const { return mCurrentTarget; }

    CLinkedContainerList mTargets;  // CInsertTarget*, filled by the owner; its own lock
    std::atomic<float> mDeckTempos[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::atomic<int32_t> mTempoSources[2] = {-1, -1};
    int32_t mTempoMode = 0;  // 1 tapped tempo, else deck tempo
    CTapTempoControl mTapTempo;
    uint32_t mLastTapPress = 0;
    bool mTapping = false;
    int32_t mSelectOnly = 0;
    bool mArmSelectOnly = true;
    bool mAuxAssigned = false;

private:
    bool Assign(int32_t id, int32_t deck);
    bool AssignMulti(int32_t deck);
    bool PickTempoSource(int32_t deck);
    void SendSelector(int32_t id, int32_t deck);
    float SourceDeckTempo() const;

    int32_t mUnit;
    CInsertTarget* mCurrentTarget = nullptr;
};
