// CRecordSourceTap: a record-source tap of the mixer. It hands each block it runs on, unchanged, to
// the recorder it is bound to, when the recorder's record source is the tap's source: source 0 is
// the master (the master-tap chain, after the master gain, before the limiter), source 1 + j the
// device input j after its trim and EQ. The mixer's record gain scales what the recorder gets.
//
// Threads: bound, unbound and enabled on the GUI thread while the graph is built; run on the audio
// thread, where it only reads atomics and calls the recorder's producer, which takes no lock.
#pragma once

#include "audio/AudioProcessingComponent.h"

#include <atomic>
#include <cstdint>

class CRecordingManager;

class CRecordSourceTap : public CAudioProcessingComponent {
public:
    CRecordSourceTap(int32_t source, const std::atomic<float>* gain) : mSource(source), mGain(gain) {}

    float* Process(float* block, int32_t frames) override;

    void Bind(CRecordingManager* recorder) { mRecorder.store(recorder); }
    void SetEnabled(bool enabled) { mEnabled.store(enabled); }
    int32_t GetSource() const { return mSource; }
    CRecordingManager* GetRecorder() const { return mRecorder.load(); }

private:
    const int32_t mSource;
    const std::atomic<float>* mGain;  // the mixer's record gain, which outlives its graph
    std::atomic<CRecordingManager*> mRecorder{nullptr};
    std::atomic<bool> mEnabled{false};
};
