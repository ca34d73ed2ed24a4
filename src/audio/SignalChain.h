// CSignalChain: an ordered list of nodes with an optional source node, itself a node. A chain
// without a source processes the caller's block in place; with a source it first overwrites the
// caller's block with the source's output. Each node runs on what the node before it handed back.
//
// A chain owns its source and its nodes except sends, which several chains share and their creator
// deletes. Nodes are added while the graph is built (the list's PushBack / PushFront); the source
// may be swapped at run time by another thread.
#pragma once

#include "audio/AudioProcessingComponent.h"
#include "core/LinkedContainerList.h"

#include <atomic>

class CSignalChain : public CAudioProcessingComponent {
public:
    CSignalChain() = default;
    ~CSignalChain() override;

    // The block that holds the chain's output. A block longer than kMaxBlockFrames runs in
    // pieces of that length (source and nodes per piece) and the output is gathered in the
    // caller's block.
    float* Process(float* block, int32_t frames) override;

    std::atomic<CAudioProcessingComponent*> mSource{nullptr};
    CLinkedContainerList mNodes;  // CAudioProcessingComponent*, in processing order

private:
    float* ProcessPiece(float* block, int32_t frames);
};
