/*
 * Keeps chains of heap nodes and, for each column, which of them are selected. Control starts at
 * Select: it sets the current node, then UpdateRowCounts counts the siblings and, for a listable
 * node, drops the children and lets Populate read, filter, sort and chain new ones. Deletion runs
 * the other way: a node's Reset calls back into the tree that last selected it, so that tree must
 * still exist when the node goes.
 */
#include "gui/library/FinderTree.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "library/NaturalText.h"
#include "library/SongFiles.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/FolderEntries.h"

#include <algorithm>
#include <string_view>

namespace {

// The one hidden name a volume's root still lists: the library folder of the volume.
constexpr std::u16string_view kLibraryFolderName = u".Plovastrind";

bool IsHiddenName(std::u16string_view name) { return !name.empty() && name.front() == u'.'; }

// In a volume's root a hidden entry is listed when its name is the start of the library folder's
// name. "." and ".." also start it, but they are the folder itself and its parent: listing them
// would make the root hold itself without end.
bool IsListedHiddenRootEntry(std::u16string_view name) {
    if (name == u"." || name == u".." || name.size() > kLibraryFolderName.size()) return false;
    return kLibraryFolderName.substr(0, name.size()) == name;
}

// The result ends in a slash so that an entry name can be appended directly: "/Music" gives
// "/Music/", while "/" stays as it is. An empty path stays empty rather than turning into the
// root.
std::u16string FolderPathOf(const CFinderNode& node) {
    std::u16string folder = node.DisplayPath();
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    return folder;
}

}  // namespace

// --- Nodes -----------------------------------------------------------------------------------------

bool CFinderNode::IsListable() const {
    return kind == kFolder || kind == kFile || kind == kDocuments || kind == kMusic || kind == kDrive;
}

void CFinderNode::Reset() {
    attachment.reset();
    // The whole selection goes, even when this node has since left it. This runs before anything
    // is freed, because Select still writes to the selected nodes.
    if (owningTree && owningTree->GetCurrent()) owningTree->Select(nullptr, true, true);
    owningTree = nullptr;
    name.clear();
    sortName.clear();
    path.clear();
    if (song) song->Release();
    song = nullptr;
    if (firstChild) DeleteSiblingChain(firstChild);
    firstChild = nullptr;
}

// Children go too, since each delete runs Reset, which calls this for the next level down. The
// parent's firstChild is not touched, so the callers here set it to null afterwards.
void CFinderNode::DeleteSiblingChain(CFinderNode* node) {
    if (!node) return;
    node = node->GetFirstSibling();
    while (node) {
        CFinderNode* following = node->next;
        delete node;
        node = following;
    }
}

void CFinderNode::Unlink() {
    if (firstChild) DeleteSiblingChain(firstChild);
    firstChild = nullptr;
    // Deleting alone would leave the neighbours pointing at a freed node. With A, B, C and B
    // unlinked, A and C now point at each other. The caller must not use the node after this call.
    if (previous) previous->next = next;
    if (next) next->previous = previous;
    if (parent && parent->firstChild == this) parent->firstChild = next;
    delete this;
}

// Neither the former next node's previous nor the new node's next is changed. To insert in the
// middle of a chain, the caller has to join the returned node on; at the end of a chain it is
// null.
CFinderNode* CFinderNode::LinkNext(CFinderNode* node) {
    CFinderNode* former = next;
    next = node;
    node->previous = this;
    node->parent = parent;
    return former;
}

CFinderNode* CFinderNode::GetLastSibling() {
    CFinderNode* node = this;
    while (node->next) node = node->next;
    return node;
}

CFinderNode* CFinderNode::GetFirstSibling() {
    CFinderNode* node = this;
    while (node->previous) node = node->previous;
    return node;
}

bool IsAudioFileName(const char16_t* name) {
    // The three-argument call is another overload, so this function does not call itself.
    return IsAudioFileName(name, false, false) || IsM3UFileName(name);
}

// --- Column trees ----------------------------------------------------------------------------------

CFinderTree::~CFinderTree() {
    // Writes to the selected nodes, so they must still be alive here.
    ClearSelection();
    mCurrent = nullptr;
}

bool CFinderTree::IsInSelection(const CFinderNode* node) const {
    return std::find(mSelection.begin(), mSelection.end(), node) != mSelection.end();
}

void CFinderTree::ClearSelection() {
    for (CFinderNode* node : mSelection) node->selected = false;
    mSelection.clear();
}

bool CFinderTree::Select(CFinderNode* node, bool populate, bool clearOthers) {
    if (clearOthers) ClearSelection();
    if (mCurrent && clearOthers) mCurrent->selected = false;
    mCurrent = node;
    if (node) {
        node->selected = true;
        node->owningTree = this;
    }
    // Comes after mCurrent is set, because MarkNonEmptyChildren reads the children of mCurrent,
    // not of an argument.
    UpdateRowCounts(node, populate);
    if (!node || IsInSelection(node)) return false;
    mSelection.push_back(node);
    return true;
}

void CFinderTree::UpdateRowCounts(CFinderNode* node, bool populate) {
    if (!node) {
        mIndex = -1;
        mCount = 0;
        return;
    }
    // The third of five siblings gets index 2; the count starts at 3 and the two nodes after it
    // make 5.
    int32_t index = 0;
    for (CFinderNode* n = node->previous; n; n = n->previous) ++index;
    int32_t count = index + 1;
    for (CFinderNode* n = node->next; n; n = n->next) ++count;
    mIndex = index;
    mCount = count;
    if (node->IsListable()) {
        // Through Reset, this also empties the selection of a column that last selected one of
        // these children. Without populate the node is left with no children.
        if (node->firstChild) CFinderNode::DeleteSiblingChain(node->firstChild);
        node->firstChild = nullptr;
        if (populate) Populate(node);
    } else if (node->kind == CFinderNode::kComputer) {
        MarkNonEmptyChildren();
    }
}

void CFinderTree::MarkNonEmptyChildren() {
    if (!mCurrent) return;
    for (CFinderNode* child = mCurrent->firstChild; child; child = child->next) {
        if (platform::PathOrPatternExists(FolderPathOf(*child) + u"*")) {
            child->kind = CFinderNode::kFolder;
            child->expandable = true;
        }
    }
}

void CFinderTree::Deselect(CFinderNode* node) {
    if (!node) return;
    const auto found = std::find(mSelection.begin(), mSelection.end(), node);
    if (found != mSelection.end()) mSelection.erase(found);
    node->selected = false;
    // The node is already erased, so front() cannot return it. With A, B, C selected in that order
    // and A current, B becomes current; its children are dropped and not read again.
    if (node == mCurrent) Select(mSelection.empty() ? nullptr : mSelection.front(), false, false);
}

void CFinderTree::ExtendSelection(CFinderNode* node, CFinderNode* other) {
    if (!node) return;
    if (other && other != node) {
        for (CFinderNode* n = node->GetFirstSibling(); n; n = n->next)
            if (n->selected && n != mCurrent) Deselect(n);
        // Put the two ends in chain order.
        CFinderNode* first = node;
        CFinderNode* last = other;
        // Looks for the other end backwards only. In the chain A, B, C, D with node D and other B,
        // the walk meets B, so the range runs from B to D.
        for (CFinderNode* n = node->previous; n; n = n->previous) {
            if (n == other) {
                first = other;
                last = node;
                break;
            }
        }
        // Both ends must be siblings: if the last one is never met, the range runs to the end of
        // the chain. Each step reads that node's folder from the disk.
        for (CFinderNode* n = first; n; n = n->next) {
            // Leaving first makes a node that was already selected join again at the back, so the
            // range is stored in chain order.
            if (n->selected) Deselect(n);
            Select(n, true, false);
            if (n == last) break;
        }
        return;
    }
    // More than one selected node means that one is left after the erase, so front() below is
    // valid. A sole selected node falls through to the last line and stays selected.
    if (mSelection.size() > 1 && node->selected) {
        const auto found = std::find(mSelection.begin(), mSelection.end(), node);
        if (found != mSelection.end()) mSelection.erase(found);
        node->selected = false;
        if (node != mCurrent) return;
        CFinderNode* first = mSelection.front();
        // Select appends the node again, so it moves to the back: with A, B, C selected and C
        // current, toggling C leaves B, A with A current.
        mSelection.erase(mSelection.begin());
        Select(first, true, false);
        return;
    }
    Select(node, true, false);
}

CFinderNode* CFinderTree::NodeAt(int32_t index) const {
    if (!mCurrent || index < 0 || index >= mCount) return nullptr;
    CFinderNode* node = mCurrent->GetFirstSibling();
    // mCount dates from the last UpdateRowCounts; the null test ends the walk if the chain has
    // become shorter since.
    for (int32_t i = 0; node && i < index; ++i) node = node->next;
    return node;
}

void CFinderTree::Populate(CFinderNode* node) {
    if (!node) return;
    const std::u16string folder = FolderPathOf(*node);
    // On unless the central controller says every file type shows.
    uint8_t filter = 1;
    // The answer comes back through the pointer to a local, so a receiver has to write it before
    // the broadcast returns.
    BroadcastMessage(kQueuryFilterImport, reinterpret_cast<intptr_t>(&filter), reinterpret_cast<intptr_t>(this));
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolderEntries(folder, entries) || entries.empty()) {
        if (node->firstChild) CFinderNode::DeleteSiblingChain(node->firstChild);
        node->firstChild = nullptr;
        return;
    }
    // A listing with entries shows that the node is a folder, even if the filter then drops them
    // all. The three root kinds keep their kind, which the drive test below relies on.
    if (node->kind != CFinderNode::kDocuments && node->kind != CFinderNode::kMusic && node->kind != CFinderNode::kDrive) {
        node->kind = CFinderNode::kFolder;
        node->expandable = true;
    }
    const bool driveRoot = node->kind == CFinderNode::kDrive;
    std::vector<CFinderNode*> made;
    made.reserve(entries.size());
    for (platform::FolderEntry& entry : entries) {
        if (IsHiddenName(entry.name) && !(driveRoot && IsListedHiddenRootEntry(entry.name))) continue;
        if (!entry.isFolder && filter != 0 && !IsAudioFileName(entry.name.c_str())) continue;
        auto* child = new CFinderNode(node);
        child->kind = entry.isFolder ? CFinderNode::kFolder : CFinderNode::kFile;
        child->expandable = entry.isFolder;
        child->path = folder + entry.name;
        child->sortName = CSongInfo::LowerCase(entry.name);
        // The move comes last because path and sortName are still built from the entry's name.
        child->name = std::move(entry.name);
        made.push_back(child);
    }
    // The old children go even when no entry passed the filter.
    if (node->firstChild) CFinderNode::DeleteSiblingChain(node->firstChild);
    node->firstChild = nullptr;
    if (made.empty()) return;
    std::sort(made.begin(), made.end(), [](const CFinderNode* a, const CFinderNode* b) {
        return CompareNaturalText(a->sortName.c_str(), b->sortName.c_str()) < 0;
    });
    node->firstChild = made.front();
    // LinkNext sets both directions; the last node's next stays null and ends the chain.
    for (size_t i = 1; i < made.size(); ++i) made[i - 1]->LinkNext(made[i]);
}
