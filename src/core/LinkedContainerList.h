// The doubly linked list of untyped item pointers that most collections of the program are made of:
// the message bus's receiver lists, the posted-message and status-bar queues, subscriber lists, the
// buckets of the named-item map and the hash table. The list owns its nodes, never its items. It
// carries a lock and one iteration cursor shared by everyone who walks it, but never locks by itself:
// a list that several threads touch (the bus's lists are used from the GUI thread and from worker
// threads) is used between Lock and Unlock, and a walk with the cursor is one such locked stretch.
#pragma once

#include "core/Lock.h"

#include <cstdint>

// A node's item holder. Destroying a node never touches its item.
class CContainer {
public:
    explicit CContainer(void* item) : mItem(item) {}
    virtual ~CContainer();
    CContainer(const CContainer&) = delete;
    CContainer& operator=(const CContainer&) = delete;

    virtual void* Get() const { return mItem; }

protected:
    void* mItem;
};

// A node of CLinkedContainerList.
class CContainerLinked final : public CContainer {
public:
    explicit CContainerLinked(void* item) : CContainer(item) {}

    CContainerLinked* mNext = nullptr;
    CContainerLinked* mPrevious = nullptr;
};

class CLinkedContainerList {
public:
    // A new list is what Init makes: empty, duplicates refused, cursor nowhere.
    CLinkedContainerList();
    // Frees the nodes still linked; the items are left alone.
    ~CLinkedContainerList();
    CLinkedContainerList(const CLinkedContainerList&) = delete;
    CLinkedContainerList& operator=(const CLinkedContainerList&) = delete;

    // Back to the state of a new list; nodes still linked are freed first.
    void Init();
    // Frees the nodes still linked (never the items) and leaves the list empty and usable.
    void Destroy();

    // The lock part. The list never takes it itself.
    void Lock() { mLock.Lock(); }
    bool TryLock() { return mLock.TryLock(); }
    void Unlock() { mLock.Unlock(); }
    bool IsHeld() const { return mLock.IsHeld(); }
    CLock& GetLock() { return mLock; }

    bool RefusesDuplicates() const { return mRefuseDuplicates; }
    void SetRefuseDuplicates(bool refuse) { mRefuseDuplicates = refuse; }
    int32_t Count() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    // Moves on with every link and unlink (cursor walks leave it alone): a copy of the items taken
    // while it had one value still matches the list while it has that value.
    uint32_t ChangeCount() const { return mChanges; }

    // Cursor walks. Each returns the item under the cursor after the move, or null.
    void* First();
    void* Last();
    void* Next();
    void* Previous();
    // Cursor on the head, then n steps on; null once the walk runs past the tail.
    void* At(int32_t n);

    // Lookups that leave the cursor alone.
    void* Contains(const void* item) const;
    void* PeekFirst() const { return mHead ? mHead->Get() : nullptr; }
    void* PeekLast() const { return mTail ? mTail->Get() : nullptr; }
    // The first item, from the head on, for which `matches(item)` is true; null when none is.
    template <class Predicate>
    void* FindItem(Predicate&& matches) const {
        for (CContainerLinked* node = mHead; node; node = node->mNext)
            if (matches(node->Get())) return node->Get();
        return nullptr;
    }

    // A null item is accepted and ignored (true). False when duplicates are refused and the item is
    // already held, or when no node could be allocated.
    bool PushFront(void* item);
    bool PushBack(void* item);
    // Moves the item behind the anchor: it is removed first, then linked after the first node holding
    // the anchor (a null anchor puts it at the head). False for a null item, for the item as its own
    // anchor, and when no node holds the anchor; the item then stays removed.
    bool InsertAfter(void* item, const void* anchor);
    // Unlinks and frees the first node holding the item; an absent item changes nothing.
    void Remove(const void* item);
    void RemoveAll();

private:
    CContainerLinked* FindNode(const void* item) const;
    void LinkFront(CContainerLinked* node);
    void LinkBack(CContainerLinked* node);
    void LinkAfter(CContainerLinked* anchor, CContainerLinked* node);
    void FreeNodes();
    void ResetCursor();

    CLock mLock;
    bool mRefuseDuplicates = true;
    int32_t mCount = 0;
    uint32_t mChanges = 0;
    CContainerLinked* mHead = nullptr;
    CContainerLinked* mCursor = nullptr;
    CContainerLinked* mTail = nullptr;
    // When the node under the cursor is removed, the cursor is left in the gap where that node was:
    // mCursor is null and the gap's neighbours say where Next and Previous go from there.
    bool mInGap = false;
    CContainerLinked* mGapPrevious = nullptr;
    CContainerLinked* mGapNext = nullptr;
};
