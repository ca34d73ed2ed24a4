// Effect slots on their own, as the mixer builds them: the program's own list installed, a data
// folder and settings of the test's own, the hub and the bus emptied around each test, a clock the
// test moves and the scheduler's tasks (the slots' timers) run on this thread. Blocks are rendered
// under the real-time guard.
#pragma once

#include "../support/DataFolderScope.h"
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/Task.h"
#include "effects/EffectTypes.h"
#include "effects/FXProcessorOutputController.h"
#include "effects/SineTables.h"
#include "effects/UserPresets.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace slotrig {

inline std::atomic<uint32_t> gNow{1000000};
inline uint32_t Clock() { return gNow.load(); }

// An effect that scales its input (0 mutes it), of the type given; it records the wet-only switch.
class scale_effect : public CEffect {
public:
    scale_effect(float factor, int32_t type) : mFactor(factor) { effect_type = type; }
    void ProcessSamples(float* buffer, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) buffer[i] *= mFactor;
    }
    void SetSpec(const processor_spec*) override {}
    void SetWetOnly(bool wetOnly) override { mWetOnly = wetOnly; }
    float mFactor;
    bool mWetOnly = false;
};

// A slot with the guard of its effect table in the test's hands.
class TestSlot : public CFXProcessorOutputController {
public:
    using CFXProcessorOutputController::CFXProcessorOutputController;
    void HoldSwitching(bool on) { mSwitching.store(on); }
};

inline std::vector<float> Noise(int32_t frames, uint32_t seed = 1, float amplitude = 0.25f) {
    std::vector<float> block(2 * static_cast<size_t>(frames));
    for (float& v : block) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f);
    }
    return block;
}

inline double Rms(const std::vector<float>& block, size_t fromFrame, size_t frames) {
    double sum = 0.0;
    for (size_t i = 2 * fromFrame; i < 2 * (fromFrame + frames); ++i) sum += static_cast<double>(block[i]) * block[i];
    return std::sqrt(sum / (2.0 * static_cast<double>(frames)));
}

class SlotRig : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        DestroyUserIOHub();
        DiscardPostedMessages();
        InitThreadStamp(gTaskScheduler);
        platform::SetMillisecondClockForTesting(&Clock);
        RebuildEffectSineTables(44100);
        ResetCurrentEffectTypes();
        ClearSlotSettings();
    }
    void TearDown() override {
        mSlots.clear();
        ClearSlotSettings();
        DestroyUserIOHub();
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        DataFolderScope::TearDown();
    }
    static void ClearSlotSettings() {
        for (int32_t unit = 0; unit < 2; ++unit) {
            DeleteSettingValue(DJFXBeatsSettingName(unit));
            for (int32_t slot = 0; slot < 3; ++slot) DeleteSettingValue(DJFXSelectedEffectSettingName(unit, slot));
        }
    }

    // A slot of the unit; with the list, the program's own list is installed (as the mixer's build
    // does for all slots at once).
    TestSlot& MakeSlot(int32_t unit, int32_t index, bool withList = true) {
        mSlots.push_back(std::make_unique<TestSlot>(unit, index));
        TestSlot& slot = *mSlots.back();
        slot.mTempoSources[0].store(unit);
        slot.mTempoSources[1].store(unit);
        slot.UpdateBPM();
        if (withList) BroadcastMessage(kNuvelFXConnected, 0, 0);
        return slot;
    }

    static void Render(CFXProcessor& slot, std::vector<float>& block, int32_t blockFrames) {
        platform::RealtimeThreadScope realtime;
        const int32_t frames = static_cast<int32_t>(block.size() / 2);
        for (int32_t done = 0; done < frames; done += blockFrames)
            slot.Process(block.data() + 2 * static_cast<ptrdiff_t>(done), std::min(blockFrames, frames - done));
    }
    // The blocks after a list's installation in which the effect hears silence.
    static void WarmUp(CFXProcessor& slot, int32_t blockFrames = 64) {
        std::vector<float> block(2 * static_cast<size_t>(blockFrames) * CFXProcessor::kWarmUpBlocks, 0.0f);
        Render(slot, block, blockFrames);
    }

    static bool Press(int32_t id, int32_t deck, int32_t property, int32_t value = 1) {
        return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property), true);
    }
    static bool SendFloat(int32_t id, int32_t deck, int32_t property, float value) {
        UserIO_FloatMessageData* message = NewUserIOFloatMessage(id, kDefaultDecks, deck, value);
        message->userio_property = property;
        return SendUserIOMessage(id, message, true);
    }
    // A relative control's step (+1 or -1 on a 0..127 encoder).
    static bool Step(int32_t id, int32_t deck, int32_t property, int32_t delta) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, delta >= 0 ? delta : 128 + delta, property);
        message->range = 127;
        return SendUserIOMessage(id, message, true);
    }
    // The menu's choice: the row id (entry + 1) as a pointer value.
    static bool Choose(int32_t deck, int32_t property, intptr_t row) {
        UserIO_MessageData* message = InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, kDefaultDecks, deck,
                                                               reinterpret_cast<void*>(row), property);
        return SendUserIOMessage(kEffectMenuSelect, message, true);
    }
    // A value the slot gives the hub now (null for none).
    static std::unique_ptr<UserIO_MessageData> Output(CFXProcessorOutputController& slot, int32_t id, int32_t deck) {
        return std::unique_ptr<UserIO_MessageData>(slot.GetOutputValue(nullptr, id, deck, 0));
    }
    // Moves the clock on and runs the scheduler's due tasks.
    static void Advance(uint32_t ms) {
        for (uint32_t step = 0; step < ms; step += 10) {
            gNow += 10;
            gTaskScheduler.Tick();
        }
    }

    std::vector<std::unique_ptr<TestSlot>> mSlots;
};

}  // namespace slotrig
