#include "library/CrateManager.h"

#include "core/MessageBus.h"
#include "library/Crate.h"

#include <vector>

CCrateManager* gCrateManager = nullptr;

namespace {

// Where the full names of the parents end: before each run of exactly two "%" that has a name before
// it and something after it.
std::vector<size_t> ParentNameEnds(std::u16string_view name) {
    std::vector<size_t> ends;
    size_t i = 0;
    while (i < name.size()) {
        if (name[i] != u'%') {
            ++i;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < name.size() && name[runEnd] == u'%') ++runEnd;
        if (runEnd - i == 2 && i > 0 && runEnd < name.size()) ends.push_back(i);
        i = runEnd;
    }
    return ends;
}

}  // namespace

CCrateManager::CCrateManager() {
    SubscribeInternalMessage(kSortCrates, this);
    SubscribeInternalMessage(kReorderedCrates, this);
}

CCrateManager::~CCrateManager() {
    UnsubscribeInternalMessage(kSortCrates, this);
    UnsubscribeInternalMessage(kReorderedCrates, this);
    std::vector<CCrate*> crates;
    LockCrates();
    for (void* item = mCrates.First(); item; item = mCrates.Next()) crates.push_back(static_cast<CCrate*>(item));
    mCrates.RemoveAll();
    UnlockCrates();
    // Sub-crates first, so that no crate outlives the parent it points at.
    for (auto it = crates.rbegin(); it != crates.rend(); ++it) (*it)->SetParent(nullptr);
    for (CCrate* crate : crates) delete crate;
}

void CCrateManager::LockCrates() {
    mCrates.Lock();
    mManagerLock.Lock();
}

void CCrateManager::UnlockCrates() {
    mCrates.Unlock();
    mManagerLock.Unlock();
}

void CCrateManager::CollectCrates(CLinkedContainerList& list) {
    const bool refuses = list.RefusesDuplicates();
    list.SetRefuseDuplicates(false);
    for (void* item = mCrates.First(); item; item = mCrates.Next()) list.PushBack(item);
    list.SetRefuseDuplicates(refuses);
}

CCrate* CCrateManager::FindLocked(std::u16string_view fullName) {
    auto* crate = static_cast<CCrate*>(
        mCrates.FindItem([fullName](void* item) { return static_cast<CCrate*>(item)->GetName() == fullName; }));
    return crate;
}

CCrate* CCrateManager::FindCrateByName(std::u16string_view fullName) {
    LockCrates();
    CCrate* crate = FindLocked(fullName);
    UnlockCrates();
    return crate;
}

CCrate* CCrateManager::FindOrCreateCrate(std::u16string_view fullName) {
    if (fullName.empty()) return nullptr;
    std::vector<size_t> ends = ParentNameEnds(fullName);
    ends.push_back(fullName.size());
    std::vector<CCrate*> made;
    CCrate* parent = nullptr;
    CCrate* crate = nullptr;
    LockCrates();
    for (const size_t end : ends) {
        const std::u16string_view name = fullName.substr(0, end);
        crate = FindLocked(name);
        if (!crate) {
            crate = new CCrate(std::u16string(name));
            mCrates.PushBack(crate);
            if (parent) crate->SetParent(parent);
            made.push_back(crate);
        }
        parent = crate;
    }
    UnlockCrates();
    for (CCrate* added : made) PostBusMessage(kAddedCrate, reinterpret_cast<intptr_t>(added), 0);
    return crate;
}

bool CCrateManager::MoveCrateAfter(CCrate* crate, CCrate* anchor) {
    if (!crate || crate == anchor) return false;
    LockCrates();
    bool moved = mCrates.Contains(crate) && (!anchor || mCrates.Contains(anchor));
    if (moved) moved = mCrates.InsertAfter(crate, anchor);
    UnlockCrates();
    return moved;
}

void CCrateManager::SortCrates() {
    LockCrates();
    std::vector<CCrate*> work;
    for (void* item = mCrates.First(); item; item = mCrates.Next()) work.push_back(static_cast<CCrate*>(item));
    mCrates.RemoveAll();
    // Depth by depth, each crate from the back of the work list goes to the front or directly after
    // its parent: siblings keep their order and each crate ends up followed by its sub-tree.
    for (int32_t depth = 0; !work.empty(); ++depth) {
        for (size_t i = work.size(); i > 0; --i) {
            CCrate* crate = work[i - 1];
            if (crate->GetDepth() != depth) continue;
            auto* parent = static_cast<CCrate*>(crate->GetParent());
            if (parent && mCrates.Contains(parent))
                mCrates.InsertAfter(crate, parent);
            else
                mCrates.PushFront(crate);
            work.erase(work.begin() + static_cast<ptrdiff_t>(i - 1));
        }
    }
    UnlockCrates();
}

void CCrateManager::EndDriveLoad() {
    int32_t count = mLoadingDrives.load(std::memory_order_acquire);
    while (count > 0 && !mLoadingDrives.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

void CCrateManager::UncountCrateRead() {
    int32_t count = mCratesRead.load(std::memory_order_acquire);
    while (count > 0 && !mCratesRead.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

bool CCrateManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    switch (id) {
        case kSortCrates:
            SortCrates();
            return true;
        case kReorderedCrates:
            mReorderLock.Lock();
            SortCrates();
            mReorderLock.Unlock();
            return true;
        default:
            return false;
    }
}

void CCrateManager::SetShowingSubListSongs(bool show) {
    if (mShowSubListSongs.exchange(show, std::memory_order_acq_rel) == show) return;
    BroadcastMessage(kParentCratesShowSubcrateContentsChanged, show ? 1 : 0, 0);
}
