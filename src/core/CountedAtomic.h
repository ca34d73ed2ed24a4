// CountedAtomic: an atomic value that moves a count it is given at every store, after the store
// (release order), so that a reader which watches the count (the UserIO output poll) sees every
// write of the value, from whatever thread, without asking for it again while nothing was written.
// Several values may share one count. Every write goes through store, assignment or exchange, so no
// writer can leave the count behind. Lock-free and allocation-free: the audio thread writes these.
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
class CountedAtomic {
public:
    CountedAtomic(std::atomic<uint32_t>& changes, T value) : mValue(value), mChanges(changes) {}
    CountedAtomic(const CountedAtomic&) = delete;
    CountedAtomic& operator=(const CountedAtomic&) = delete;

    T load(std::memory_order order = std::memory_order_seq_cst) const { return mValue.load(order); }
    operator T() const { return mValue.load(); }

    void store(T value, std::memory_order order = std::memory_order_seq_cst) {
        mValue.store(value, order);
        mChanges.fetch_add(1, std::memory_order_release);
    }
    T operator=(T value) {
        store(value);
        return value;
    }
    T exchange(T value, std::memory_order order = std::memory_order_seq_cst) {
        const T previous = mValue.exchange(value, order);
        mChanges.fetch_add(1, std::memory_order_release);
        return previous;
    }

private:
    std::atomic<T> mValue;
    std::atomic<uint32_t>& mChanges;
};
