/*
 * Renders the sample player's slots into six stereo buses, which other nodes read through GetBus.
 * Process and ProcessSilence append at a shared write position, so a callback's steps lie one
 * after another from the start of each bus. Run must come between one callback's steps and the
 * next, because only it rewinds that position; without it the buses fill up and later steps do
 * nothing. The steps also count down the frames to the next reader wake-up, which Run checks and
 * tops up.
 */
#include "audio/SamplePlayerDecoderInput.h"

#include "deck/DeckManager.h"
#include "deck/InstantDoublesManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cstring>

CSamplePlayerDecoderInput gSamplePlayerInput;

CSamplePlayerDecoderInput::CSamplePlayerDecoderInput() : CDecoderInput(0) {
    // The spare buffers are what Run hands out; they hold as much as any chain asks for.
    for (auto& spare : mSpare) spare = std::make_unique<float[]>(2 * static_cast<size_t>(kMaxBlockFrames));
    for (auto& bus : mBuses) bus = std::make_unique<float[]>(2 * static_cast<size_t>(kBusFrames));
}

void CSamplePlayerDecoderInput::ProcessSilence(int32_t frames) {
    // Frames past the bus end are dropped: at position 1000, a request for 64 clears only 24.
    const int32_t n = std::min(frames, kBusFrames - mBusWritePosition);
    if (n <= 0) return;
    for (auto& bus : mBuses)
        std::memset(bus.get() + 2 * static_cast<ptrdiff_t>(mBusWritePosition), 0, sizeof(float) * 2 * static_cast<size_t>(n));
    mBusWritePosition += n;
    mBusFramesUntilWake -= n;
}

float* CSamplePlayerDecoderInput::Process(float* block, int32_t frames) {
    const int32_t n = std::min(frames, kBusFrames - mBusWritePosition);
    CSamplePlayerManager* manager = gSamplePlayerManager;
    if (n <= 0) return block;
    // ProcessSilence has already advanced both counters, hence the early return.
    if (!manager) {
        // Without a player the buses carry silence, never what an earlier callback left in them.
        ProcessSilence(n);
        return block;
    }

    if (gInstantDoublesManager) ApplyPendingInstantDoubles();
    manager->TakeMuteRequest();

    for (int32_t bus = 0; bus < kBusCount; ++bus) {
        float* destination = mBuses[bus].get() + 2 * static_cast<ptrdiff_t>(mBusWritePosition);
        std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        bool rendered = false;
        // A slot whose bus number is outside 0 to 5 matches no pass, so its decoder is not
        // rendered.
        for (int32_t s = 0; s < std::min(manager->mSlotCount, CSamplePlayerManager::kMaxSlots); ++s) {
            const CSamplePlayerSlot& slot = manager->mSlots[s];
            const int32_t slotBus = slot.useCommonBus.load(std::memory_order_relaxed)
                                        ? manager->mCommonBus.load(std::memory_order_relaxed)
                                        : slot.bus.load(std::memory_order_relaxed);
            if (slotBus != bus) continue;
            CTurntableDecoder* decoder = slot.decoder;
            if (!decoder || !(decoder->IsPlaying() || decoder->mTailFlag.load(std::memory_order_relaxed))) continue;
            for (int32_t done = 0; done < n;) {
                const int32_t chunk = std::min(kRenderStepFrames, n - done);
                float step[2 * kRenderStepFrames];
                decoder->Render(step, chunk);
                // fetch_sub returns the old count, so the chunk is subtracted again for the test:
                // with 100 frames left and chunks of 64, the first leaves 36 and the second
                // reaches -28 and clears the flag. The rest of the step is still rendered.
                if (decoder->mTailFlag.load(std::memory_order_relaxed) &&
                    decoder->mTailFrames.fetch_sub(chunk, std::memory_order_relaxed) - chunk <= 0)
                    decoder->mTailFlag.store(0, std::memory_order_relaxed);
                CSamplePlayerManager::MixInto(step, destination + 2 * static_cast<ptrdiff_t>(done), chunk);
                done += chunk;
            }
            rendered = true;
        }
        LevelStage(*manager, destination, n, rendered);
    }

    // The fade advances once per step, whatever the number of buses.
    if (manager->mFadeRunning.load(std::memory_order_relaxed)) {
        // Only the frames left move the gain: with 100 left and a step of 256, it advances by 100
        // increments.
        const int32_t counted = std::min(n, manager->mFadeFramesLeft);
        manager->mFadeFramesLeft -= counted;
        manager->mFadeGain += static_cast<float>(counted) * manager->mFadeStep;
        if (manager->mFadeFramesLeft <= 0) {
            manager->mFadeFramesLeft = 0;
            manager->mFadeRunning.store(0, std::memory_order_relaxed);
            // Setting the exact end value removes the rounding error summed up over the fade.
            manager->mFadeGain = manager->mMute.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
        }
    }

    mBusWritePosition += n;
    mBusFramesUntilWake -= n;
    return block;
}

void CSamplePlayerDecoderInput::LevelStage(CSamplePlayerManager& manager, float* destination, int32_t frames,
                                           bool rendered) {
    // A running fade takes precedence over the mute, so muting can fade out instead of cutting
    // off.
    if (manager.mFadeRunning.load(std::memory_order_relaxed)) {
        if (rendered) manager.ApplyOutputGain(destination, frames, manager.mFadeFramesLeft, manager.mFadeGain);
    } else if (manager.mMute.load(std::memory_order_relaxed)) {
        // Silence; the limiter has nothing to do.
        if (rendered) std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    } else if (rendered) {
        // The two gains multiply: 0.5 and 0.5 give 0.25.
        const float factors = manager.mGain[0].load(std::memory_order_relaxed) * manager.mGain[1].load(std::memory_order_relaxed);
        for (int32_t i = 0; i < 2 * frames; ++i) destination[i] *= factors;
    }
    if (rendered && manager.mLimiterOn.load(std::memory_order_relaxed)) manager.LimitOutput(destination, frames);
}

float* CSamplePlayerDecoderInput::Run(float* /*block*/, int32_t /*frames*/) {
    if (CSamplePlayerManager* manager = gSamplePlayerManager) {
        for (int32_t s = 0; s < std::min(manager->mSlotCount, CSamplePlayerManager::kMaxSlots); ++s) {
            CTurntableDecoder* decoder = manager->mSlots[s].decoder;
            if (!decoder) continue;
            if (decoder->GetReadAheadLevel() <= 0.0f) decoder->WakeBufferReader();
            // The counter is topped up only after the loop, so every slot sees the same due state.
            // Adding the interval rather than resetting keeps the overshoot: -10 becomes the
            // interval less 10.
            if (mBusFramesUntilWake < 1) decoder->WakeBufferReader();
        }
    }
    while (mBusFramesUntilWake <= 0) mBusFramesUntilWake += kWakeIntervalFrames;
    mBusWritePosition = 0;
    return mSpare[0].get();
}
