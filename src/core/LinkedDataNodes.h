// The chain of folders still to be scanned by the library's folder walk: a plain singly linked chain
// of owned paths. It belongs to the walking thread (a worker) alone.
#pragma once

#include <string>

struct LinkedDataNode {
    std::u16string path;
    LinkedDataNode* next = nullptr;
};

// Deletes every node from `first` on, with its path, and leaves the chain empty (first is null).
void FreeLinkedDataNodes(LinkedDataNode*& first);
