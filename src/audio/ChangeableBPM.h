// ChangeableBPM: a node that follows a tempo.
#pragma once

class ChangeableBPM {
public:
    virtual ~ChangeableBPM() = default;
    // Called after mBPM has been written.
    virtual void BPMChanged() = 0;

    float mBPM = 0.0f;
};
