// CCrossfader: not a node but the controller that sets the gains of the crossfader-side faders of
// its two sides from its position and curve: a linear curve of adjustable width (mode 2), a power
// curve (mode 1) or both sides open (mode 0, disabled). It can be reversed, and with fader start
// it starts and stops the decks of a side as the fader opens and closes that side.
//
// Messages arrive on the sending thread, which also sets the faders' gains.
#pragma once

#include "core/LinkedContainerList.h"
#include "userio/UserIOMessageReceiver.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <string>

class CFader;

class CCrossfader : public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum CurveMode : int32_t { kDisabled = 0, kPowerCurve = 1, kLinearCurve = 2 };
    static constexpr float kWidthAtZero = 1.0f;
    static constexpr float kWidthAtOne = 0.0012f;
    static constexpr float kPowerAtZero = 3.3333f;
    static constexpr float kPowerAtOne = 0.1f;
    static constexpr uint32_t kWarningIntervalMs = 5000;

    CCrossfader();
    ~CCrossfader() override;

    // Binds the position to the id (kCrossfader also brings reverse, disable, curve function and
    // curve power) and applies the stored values.
    void BindPosition(int32_t id);
    // Binds kCrossfaderCurve as the curve width.
    void BindCurve();
    // Side 0 is A, 1 is B; the fader leaves the other side and gets this side's gain at once.
    void AddFaderToSide(CFader* fader, int32_t side);
    void RemoveFader(CFader* fader);
    // 0 side A, 1 side B, -1 neither.
    int32_t SideOf(const CFader* fader);
    void SetFaderStart(bool on, bool replay);
    // Recomputes both gains, gives them to the sides' faders and runs fader start. The output
    // controller's Update (the hub's poll) stays visible beside it.
    using CUserOutputController::Update;
    void Update();

    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) override;
    // Every value is read from the crossfader.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t id) override;
    float GetDefaultValue(int32_t id) override;

    float GetGainA() const { return mGainA.load(); }
    float GetGainB() const { return mGainB.load(); }

    CLinkedContainerList mSideA;  // CFader*, not owned
    CLinkedContainerList mSideB;
    std::atomic<float> mPosition{0.5f};  // 0 fully side A, 1 fully side B
    std::atomic<float> mPreviousPosition{0.5f};
    std::atomic<float> mCurveWidth{0.5f};
    std::atomic<float> mCurvePower{0.5f};
    std::atomic<int32_t> mCurveMode{kLinearCurve};
    std::atomic<bool> mAssignmentLocked{false};
    std::atomic<bool> mReversed{false};
    // Set on the GUI thread while the handlers may already run on the MIDI thread.
    std::atomic<bool> mFaderStartOn{false};
    std::atomic<bool> mFaderStartReplay{false};
    std::atomic<uint8_t> mFaderStartSide[2] = {0, 0};
    int32_t mPositionId = -1;
    int32_t mCurveId = -1;

private:
    void ApplySide(CLinkedContainerList& side, int32_t sideIndex, float gain);
    void FaderStartSide(CLinkedContainerList& side, bool open);
    bool ReversedUnlocked() const { return mReversed.load() && !mAssignmentLocked.load(); }
    void Replay(int32_t id, int32_t deck);

    std::atomic<float> mGainA{1.0f};
    std::atomic<float> mGainB{1.0f};
    uint32_t mLastWarning = 0;
    bool mWarned = false;
};
