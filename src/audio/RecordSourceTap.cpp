/*
 * Offers a block to the recorder, then passes it on; unbound, disabled or unselected taps skip the
 * offer. A missing gain counts as 1.0.
 */
#include "audio/RecordSourceTap.h"

#include "audio/RecordingManager.h"

float* CRecordSourceTap::Process(float* block, int32_t frames) {
    CRecordingManager* recorder = mRecorder.load(std::memory_order_acquire);
    if (!recorder || !mEnabled.load(std::memory_order_relaxed) || recorder->GetRecordSource() != mSource) return block;
    recorder->ProduceFrames(block, frames, mGain ? mGain->load(std::memory_order_relaxed) : 1.0f);
    return block;
}
