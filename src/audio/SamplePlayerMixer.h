// CSamplePlayerMixer: a source-less node that adds one output bus of the sample player (0-3 the
// deck buses, 5 the master bus) to the block, and with also-master the master bus as well. Audio
// thread; the bus index and flag are fixed when the graph is built.
#pragma once

#include "audio/AudioProcessingComponent.h"

class CSamplePlayerMixer : public CAudioProcessingComponent {
public:
    static constexpr int32_t kMasterBus = 5;

    CSamplePlayerMixer(int32_t bus, bool alsoMaster) : mBus(bus), mAlsoMaster(alsoMaster) {}

    float* Process(float* block, int32_t frames) override;

    const int32_t mBus;
    const bool mAlsoMaster;
};
