// CGUIFinderElement: one column of the library's file browser, a scrolled list of the nodes of its
// column tree (one sibling chain) with their icons and open triangles. It selects with the mouse
// and the keys (Shift for ranges, Ctrl to toggle), jumps to typed names, drags the selected files
// out, opens a folder a drag rests on (with its browser), shows a file or folder in the file
// manager (Ctrl+R), opens a file with its application (Ctrl+O) and loads the current file on a deck
// (Shift or Ctrl with Left or Right). It tells its browser of every change of its selection with
// kChildSignal. Keys it does not take go on to its browser.
//
// It also answers kIsFocusOnImportPanel (the first argument points to a bool) while it holds the
// keyboard focus. The column is drawn by its browser, which clips it to the browser's view.
// GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIScrolledWindow.h"

#include <array>
#include <cstdint>
#include <memory>

class CFinderTree;
class CGUIFinder;
class CGUIImage;
class CSongInfo;
struct CFinderNode;

class CGUIFinderElement : public CGUIScrolledWindow, public CMessageReceiver {
public:
    // Every row of the browser is as high as the library's rows are at start.
    static constexpr int32_t kRowHeight = 17;
    static constexpr int32_t kMargin = 5;
    static constexpr int32_t kArrowWidth = 8;
    // The left edge of a row's text with and without icons.
    static constexpr int32_t kTextIndentWithIcons = 26;
    static constexpr int32_t kTextIndent = 5;

    // The icons by node: folder, file, sound file, library, drive, music folder, documents folder,
    // and the open triangle; each made for three row backgrounds.
    enum Icon { kIconFolder, kIconFile, kIconSoundFile, kIconLibrary, kIconDrive, kIconMusic, kIconDocuments, kIconTriangle, kIconCount };
    enum Background { kUnselected, kNonfocusSelected, kFocusSelected, kBackgroundCount };

    // Joins kIsFocusOnImportPanel; makes the icons.
    CGUIFinderElement();
    ~CGUIFinderElement() override;

    // The column's tree: the anchor goes to its current node, and the content grows to hold its rows.
    void SetTree(CFinderTree* tree);
    CFinderTree* GetTree() const { return mTree; }
    void SetFinder(CGUIFinder* finder) { mFinder = finder; }
    CGUIFinder* GetFinder() const { return mFinder; }

    // The node of the row under the point; none below the last row.
    CFinderNode* NodeAt(int32_t x, int32_t y) const;
    // Brings the current row and the one after it into view.
    void ScrollToCurrent();
    // When the current node is a file the program plays: its song, found in the library or added
    // to it, is loaded on the deck. The song handed to the deck manager, else null.
    CSongInfo* LoadSelectedOnDeck(int32_t deck);
    // A file the program plays (M3U playlists are not).
    static bool IsAudioFileNode(const CFinderNode* node);
    // The icon drawn for the node, or -1 for none; whether it gets the open triangle.
    static int32_t IconOf(const CFinderNode* node);
    static bool HasTriangle(const CFinderNode* node);

    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocused(bool focused) override;
    bool IsFocused() override { return mFocusedLook; }
    // Drops are taken, so that folders open while files are dragged over them, and do nothing.
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // The content is never shorter than the view.
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& viewport) override;
    // Drawn by the browser only.
    float GetUrgency(uint32_t now) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The tree's current node selected again, its folder read anew.
    void ReselectCurrent();

    bool mOnPath = false;
    // The drag resting over a row that is no file: the browser opens it once the rest is long enough.
    bool mCanOpenHover = false;
    CFinderNode* mHoverNode = nullptr;          // during a drag only
    CFinderNode* mPreviousHoverNode = nullptr;  // during a drag only
    int32_t mAnchorIndex = -1;
    bool mShowIcons = true;

private:
    void DrawRow(const CBigRect& row, const CFinderNode* node, int32_t background, bool drawnSelected, bool isHover);
    // The node alone in the selection, its folder read.
    void SelectAlone(CFinderNode* node);
    void Signal(intptr_t what);
    // The rows the view shows, less one: the page keys' step.
    int32_t PageRows() const;
    // The positions of the first and last selected nodes of the chain; -1 when none.
    int32_t FirstSelectedIndex() const;
    int32_t LastSelectedIndex() const;
    bool MoveByKey(uint32_t key, bool shift);
    void ClearDragState();
    void GrowToRows();

    CFinderTree* mTree = nullptr;    // one of the browser's column trees
    CGUIFinder* mFinder = nullptr;   // the owning browser
    bool mFocusedLook = false;
    bool mDeferredClick = false;
    bool mPressed = false;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
    std::array<std::array<std::unique_ptr<CGUIImage>, kBackgroundCount>, kIconCount> mIcons;
};
