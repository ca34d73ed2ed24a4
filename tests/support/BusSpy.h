// A bus receiver for tests: subscribed to the given internal messages for its lifetime, it records
// every delivery (id and both arguments) and never consumes one. Deliveries may come from any
// thread; the record is guarded.
#pragma once

#include "core/MessageBus.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

class BusSpy : public CMessageReceiver {
public:
    struct Entry {
        int32_t id;
        intptr_t p, q;
    };

    BusSpy(std::initializer_list<int32_t> ids) : mIds(ids) {
        for (int32_t id : mIds) SubscribeInternalMessage(id, this);
    }
    ~BusSpy() override {
        for (int32_t id : mIds) UnsubscribeInternalMessage(id, this);
    }
    BusSpy(const BusSpy&) = delete;
    BusSpy& operator=(const BusSpy&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back({id, p, q});
        return false;
    }

    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    // The ids in the order they arrived.
    std::vector<int32_t> Ids() const {
        std::vector<int32_t> ids;
        for (const Entry& e : Entries()) ids.push_back(e.id);
        return ids;
    }
    int Count(int32_t id) const {
        int n = 0;
        for (const Entry& e : Entries()) n += e.id == id;
        return n;
    }
    int Count(int32_t id, intptr_t p) const {
        int n = 0;
        for (const Entry& e : Entries()) n += e.id == id && e.p == p;
        return n;
    }
    // The first argument of the last delivery of the id; 0 when there was none.
    intptr_t LastP(int32_t id) const {
        intptr_t p = 0;
        for (const Entry& e : Entries())
            if (e.id == id) p = e.p;
        return p;
    }

private:
    std::vector<int32_t> mIds;
    mutable std::mutex mMutex;
    std::vector<Entry> mEntries;
};
