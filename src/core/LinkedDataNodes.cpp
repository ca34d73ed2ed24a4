/*
 * Walks the chain, saving each link before deleting its node.
 */
#include "core/LinkedDataNodes.h"

void FreeLinkedDataNodes(LinkedDataNode*& first) {
    while (first) {
        LinkedDataNode* next = first->next;
        delete first;
        first = next;
    }
}
