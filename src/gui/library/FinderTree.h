// The model behind the file browser of the library: CFinderNode, one node of the tree of roots,
// folders and files, and CFinderTree, the selection of one browser column over it. A folder's
// children are read from the disk when the folder is selected (synchronously, on the GUI thread):
// only the files the program can import (unless the central controller says every type shows),
// without hidden entries, sorted by their lower-case names in the natural text order.
//
// A node owns its child chain; a column tree only points at the nodes it lists and selects, and a
// node that goes clears the selection of the tree that last selected it, so no tree keeps a node
// that is gone. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFinderTree;
class CGUIElement;
class CSongInfo;

// What an owner may hang on a node; deleted with the node.
struct CFinderAttachment {
    virtual ~CFinderAttachment() = default;
};

struct CFinderNode {
    enum Kind : int32_t {
        kFolder = 0,
        kFile = 1,
        kComputer = 2,  // its children are drives or folders
        kLibrary = 3,
        kPlainA = 10,   // no open triangle
        kDocuments = 18,
        kMusic = 19,
        kPlainB = 20,   // no open triangle
        kDrive = 21,
        kClosed = 22,   // the Right key does not open it
    };

    // A node of the file kind under the parent (none for roots and drag items).
    explicit CFinderNode(CFinderNode* parent = nullptr) : parent(parent) {}
    // Reset.
    ~CFinderNode() { Reset(); }
    CFinderNode(const CFinderNode&) = delete;
    CFinderNode& operator=(const CFinderNode&) = delete;

    // Drops the attachment, clears the selection of the tree that last selected the node, frees the
    // texts, lets go of the song and deletes the children.
    void Reset();
    // Deletes every node of the chain that holds the node, from its first node on.
    static void DeleteSiblingChain(CFinderNode* node);
    // Takes the node out of its chain (its parent's first child moves on) and deletes it.
    void Unlink();
    // The new node becomes the next sibling, with this node's parent; answers the former next one.
    CFinderNode* LinkNext(CFinderNode* node);
    CFinderNode* GetLastSibling();
    CFinderNode* GetFirstSibling();
    // The name, or the path for a node without one; and the other way round.
    const std::u16string& DisplayName() const { return name.empty() ? path : name; }
    const std::u16string& DisplayPath() const { return path.empty() ? name : path; }
    // Folders, files and the roots are listed from the disk when selected.
    bool IsListable() const;

    bool selected = false;
    std::u16string name;
    std::u16string sortName;  // the lower-case name
    std::u16string path;
    bool expandable = false;
    int32_t kind = kFile;
    CSongInfo* song = nullptr;     // drag items only; one reference held
    CGUIElement* source = nullptr;  // drag items only; not owned
    CFinderNode* parent = nullptr;
    CFinderNode* firstChild = nullptr;
    CFinderNode* next = nullptr;
    CFinderNode* previous = nullptr;
    int32_t dragValue = 0;
    std::unique_ptr<CFinderAttachment> attachment;
    CFinderTree* owningTree = nullptr;
};

// The file names the folder listing keeps: MP3 (not hidden), WAV, Ogg, AIFF, the QuickTime-read
// kinds and M3U playlists.
bool IsAudioFileName(const char16_t* name);

class CFinderTree {
public:
    CFinderTree() = default;
    // Empties the selection.
    ~CFinderTree();
    CFinderTree(const CFinderTree&) = delete;
    CFinderTree& operator=(const CFinderTree&) = delete;

    // Makes the node (or none) current and selected, with the others dropped first when asked, and
    // updates the row counts (listing the node's folder again when asked). Answers whether the node
    // joined the selection (false when it was in it already).
    bool Select(CFinderNode* node, bool populate, bool clearOthers);
    // The current index and count of the node's chain; for folders, files and roots the children
    // are dropped and, when asked, read from the disk; for a computer node the children that hold
    // something become folders.
    void UpdateRowCounts(CFinderNode* node, bool populate);
    void MarkNonEmptyChildren();
    // With another node: the range from one to the other becomes the selection, the later one
    // current. Without: the node is toggled (the last selected node stays selected).
    void ExtendSelection(CFinderNode* node, CFinderNode* other = nullptr);
    // Out of the selection; a current node hands over to the first one left.
    void Deselect(CFinderNode* node);
    // The node at the position of the current node's chain; none past its end.
    CFinderNode* NodeAt(int32_t index) const;
    // Reads the node's folder from the disk as its new child chain.
    void Populate(CFinderNode* node);

    CFinderNode* GetCurrent() const { return mCurrent; }
    int32_t GetCurrentIndex() const { return mIndex; }
    int32_t GetCount() const { return mCount; }
    const std::vector<CFinderNode*>& GetSelection() const { return mSelection; }
    bool IsInSelection(const CFinderNode* node) const;

private:
    void ClearSelection();

    std::vector<CFinderNode*> mSelection;  // no duplicates
    CFinderNode* mCurrent = nullptr;
    int32_t mIndex = -1;
    int32_t mCount = 0;
};
