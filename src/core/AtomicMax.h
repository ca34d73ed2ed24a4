// Raising a value that another thread takes and resets: the audio thread keeps the largest peak
// since the last read, while the GUI thread takes it with one exchange. A plain load and store
// would put back an old peak over the reset, or lose one written in between; the compare-exchange
// loop does neither. Lock-free and allocation-free, for the audio thread.
#pragma once

#include <atomic>

template <class T>
inline void RaiseAtomicMax(std::atomic<T>& value, T candidate) {
    T seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}
