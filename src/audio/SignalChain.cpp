/*
 * Fills the block from the optional source, then passes it through the nodes in list order, each
 * receiving the pointer the previous one returned. Process cuts long blocks into pieces for
 * ProcessPiece. The destructor empties the list before deleting the source.
 */
#include "audio/SignalChain.h"

#include "audio/Send.h"

#include <algorithm>
#include <cstring>

CSignalChain::~CSignalChain() {
    while (void* item = mNodes.PeekFirst()) {
        mNodes.Remove(item);
        auto* node = static_cast<CAudioProcessingComponent*>(item);
        if (!dynamic_cast<CSend*>(node)) delete node;
    }
    mNodes.RemoveAll();
    delete mSource.exchange(nullptr);
}

float* CSignalChain::Process(float* block, int32_t frames) {
    if (frames <= kMaxBlockFrames) return ProcessPiece(block, frames);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kMaxBlockFrames, frames - done);
        float* piece = block + 2 * static_cast<ptrdiff_t>(done);
        float* output = ProcessPiece(piece, n);
        // A node may hand back another buffer, and the pieces must end up contiguous in block.
        if (output != piece) std::memcpy(piece, output, sizeof(float) * 2 * static_cast<size_t>(n));
        done += n;
    }
    return block;
}

float* CSignalChain::ProcessPiece(float* block, int32_t frames) {
    if (CAudioProcessingComponent* source = mSource.load(std::memory_order_acquire)) {
        const float* produced = source->Run(block, frames);
        // A null result, as a send gives before its first Process, leaves the caller's block as
        // the input.
        if (produced && produced != block && frames > 0)
            std::memcpy(block, produced, sizeof(float) * 2 * static_cast<size_t>(frames));
    }
    // The list is walked with its cursor and without its lock: only the audio thread walks it.
    for (void* item = mNodes.First(); item; item = mNodes.Next())
        block = static_cast<CAudioProcessingComponent*>(item)->RunAndMeter(block, frames);
    return block;
}
