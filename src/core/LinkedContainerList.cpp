#include "core/LinkedContainerList.h"

#include <new>

CContainer::~CContainer() { mItem = nullptr; }

CLinkedContainerList::CLinkedContainerList() = default;

CLinkedContainerList::~CLinkedContainerList() { FreeNodes(); }

void CLinkedContainerList::Init() {
    Destroy();
    mRefuseDuplicates = true;
}

void CLinkedContainerList::Destroy() {
    FreeNodes();
    ResetCursor();
}

void CLinkedContainerList::FreeNodes() {
    CContainerLinked* node = mHead;
    while (node) {
        CContainerLinked* next = node->mNext;
        delete node;
        node = next;
    }
    mHead = nullptr;
    mTail = nullptr;
    mCount = 0;
    ++mChanges;
}

void CLinkedContainerList::ResetCursor() {
    mCursor = nullptr;
    mInGap = false;
    mGapPrevious = nullptr;
    mGapNext = nullptr;
}

void* CLinkedContainerList::First() {
    ResetCursor();
    mCursor = mHead;
    return mCursor ? mCursor->Get() : nullptr;
}

void* CLinkedContainerList::Last() {
    ResetCursor();
    mCursor = mTail;
    return mCursor ? mCursor->Get() : nullptr;
}

void* CLinkedContainerList::Next() {
    if (mInGap) {
        CContainerLinked* next = mGapNext;
        ResetCursor();
        mCursor = next;
    } else if (mCursor) {
        mCursor = mCursor->mNext;
    }
    return mCursor ? mCursor->Get() : nullptr;
}

void* CLinkedContainerList::Previous() {
    if (mInGap) {
        CContainerLinked* previous = mGapPrevious;
        ResetCursor();
        mCursor = previous;
    } else if (mCursor) {
        mCursor = mCursor->mPrevious;
    }
    return mCursor ? mCursor->Get() : nullptr;
}

void* CLinkedContainerList::At(int32_t n) {
    ResetCursor();
    mCursor = mHead;
    for (; n > 0 && mCursor; --n) mCursor = mCursor->mNext;
    return mCursor ? mCursor->Get() : nullptr;
}

CContainerLinked* CLinkedContainerList::FindNode(const void* item) const {
    for (CContainerLinked* node = mHead; node; node = node->mNext)
        if (node->Get() == item) return node;
    return nullptr;
}

void* CLinkedContainerList::Contains(const void* item) const {
    if (!item) return nullptr;
    CContainerLinked* node = FindNode(item);
    return node ? node->Get() : nullptr;
}

// Linking keeps the cursor where it is. Only a list that was empty gets its cursor on the new node,
// and a cursor left in the gap at either end of the list follows the end: a node pushed at the tail
// is still ahead of a forward walk, one pushed at the head still behind it.
void CLinkedContainerList::LinkFront(CContainerLinked* node) {
    if (!mHead) {
        ResetCursor();
        mHead = mTail = mCursor = node;
    } else {
        node->mNext = mHead;
        mHead->mPrevious = node;
        mHead = node;
        if (mInGap && !mGapPrevious) mGapPrevious = node;
    }
    ++mCount;
    ++mChanges;
}

void CLinkedContainerList::LinkBack(CContainerLinked* node) {
    if (!mTail) {
        LinkFront(node);
        return;
    }
    node->mPrevious = mTail;
    mTail->mNext = node;
    mTail = node;
    if (mInGap && !mGapNext) mGapNext = node;
    ++mCount;
    ++mChanges;
}

void CLinkedContainerList::LinkAfter(CContainerLinked* anchor, CContainerLinked* node) {
    if (anchor == mTail) {
        LinkBack(node);
        return;
    }
    node->mPrevious = anchor;
    node->mNext = anchor->mNext;
    anchor->mNext->mPrevious = node;
    anchor->mNext = node;
    // A gap right behind the anchor now lies between the anchor and the new node, so a forward walk
    // from the gap meets the new node.
    if (mInGap && mGapPrevious == anchor) mGapNext = node;
    ++mCount;
    ++mChanges;
}

bool CLinkedContainerList::PushFront(void* item) {
    if (!item) return true;
    if (mRefuseDuplicates && FindNode(item)) return false;
    auto* node = new (std::nothrow) CContainerLinked(item);
    if (!node) return false;
    LinkFront(node);
    return true;
}

bool CLinkedContainerList::PushBack(void* item) {
    if (!item) return true;
    if (mRefuseDuplicates && FindNode(item)) return false;
    auto* node = new (std::nothrow) CContainerLinked(item);
    if (!node) return false;
    LinkBack(node);
    return true;
}

bool CLinkedContainerList::InsertAfter(void* item, const void* anchor) {
    if (!item || item == anchor) return false;
    Remove(item);
    if (!anchor) return PushFront(item);
    if (mTail && mTail->Get() == anchor) return PushBack(item);
    CContainerLinked* anchorNode = FindNode(anchor);
    if (!anchorNode) return false;
    auto* node = new (std::nothrow) CContainerLinked(item);
    if (!node) return false;
    LinkAfter(anchorNode, node);
    return true;
}

// Receivers and subscribers remove themselves, or are removed, while a walk over the list is under
// way. The walk must neither skip nor revisit anything because of that: removing the node under the
// cursor leaves the cursor in the gap, so the next Next gives the node that followed it and the next
// Previous the node before it; removing any other node leaves the cursor alone.
void CLinkedContainerList::Remove(const void* item) {
    CContainerLinked* node = FindNode(item);
    if (!node) return;
    CContainerLinked* previous = node->mPrevious;
    CContainerLinked* next = node->mNext;

    if (mInGap) {
        if (node == mGapPrevious) mGapPrevious = previous;
        if (node == mGapNext) mGapNext = next;
    } else if (node == mCursor) {
        mCursor = nullptr;
        mInGap = true;
        mGapPrevious = previous;
        mGapNext = next;
    }

    if (previous)
        previous->mNext = next;
    else
        mHead = next;
    if (next)
        next->mPrevious = previous;
    else
        mTail = previous;

    node->mNext = nullptr;
    node->mPrevious = nullptr;
    delete node;
    --mCount;
    ++mChanges;
}

void CLinkedContainerList::RemoveAll() {
    FreeNodes();
    ResetCursor();
}
