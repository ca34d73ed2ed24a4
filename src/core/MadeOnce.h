// A part of an object that most objects never need, made on first use and kept until the owner
// dies. Any thread may ask for it: the first one to publish its copy wins with a compare-and-swap,
// a thread that lost the race deletes its own copy and takes the published one, so every caller
// sees the same object, whole (acquire on read, release on publish). Lock-free; making the part
// allocates, so the audio thread only reads it with Get().
#pragma once

#include <atomic>

template <class T>
class CMadeOnce {
public:
    CMadeOnce() = default;
    CMadeOnce(const CMadeOnce&) = delete;
    CMadeOnce& operator=(const CMadeOnce&) = delete;
    ~CMadeOnce() { delete mMade.load(std::memory_order_acquire); }

    // The part, or null while it was never made.
    T* Get() const { return mMade.load(std::memory_order_acquire); }

    // The part, made now when there is none yet.
    T& GetOrMake() {
        if (T* made = Get()) return *made;
        T* mine = new T();
        T* published = nullptr;
        if (mMade.compare_exchange_strong(published, mine, std::memory_order_acq_rel)) return *mine;
        delete mine;
        return *published;
    }

private:
    std::atomic<T*> mMade{nullptr};
};
