/*
 * Shows one tree level as a list of rows and turns mouse, keys and drags into selections in that
 * tree. The tree belongs to the browser; the column keeps a pointer to it, and the row under a
 * point follows from the scrolled position of mRect. After most selection changes it sends
 * kChildSignal, on which the browser trims and reopens the columns to the right. mAnchorIndex is
 * the row that Shift ranges and page keys start from, while the hover fields are shared with the
 * browser, whose Run reads them to open a folder.
 */
#include "gui/library/GUIFinderElement.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIImage.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "gui/library/FinderTree.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIFinder.h"
#include "library/DatabaseManager.h"
#include "library/SongFiles.h"
#include "media/SongInfo.h"
#include "platform/GdiBitmap.h"
#include "platform/Shell.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// kChildSignal's first argument: the column's selection changed, step back, step in.
constexpr intptr_t kSignalChanged = 0;
constexpr intptr_t kSignalLeft = 1;
constexpr intptr_t kSignalRight = 2;

constexpr uint16_t kCtrlBits = kModifierCtrl | kModifierCommand;
// Either of these modifiers turns Left and Right from moving between columns into loading a deck.
constexpr uint16_t kDeckLoadBits = kModifierCtrl | kModifierShift;
constexpr float kNotDue = -10.0f;
constexpr uint32_t kRowTextFormat = platform::TextFormat::kSingleLine | platform::TextFormat::kVCenter | platform::TextFormat::kNoPrefix;

// The position in this list is the icon's index in mIcons, so the order has to agree with the
// constants IconOf returns.
constexpr const char16_t* kIconNames[CGUIFinderElement::kIconCount] = {
    u"iFolder.png", u"iFile.png", u"iSoundFile.png", u"iLibrary.png",
    u"iDrive.png",  u"iMusicDir.png", u"iDocumentDir.png", u"iTriangle.png"};
// Indexed by the same background constants as the second dimension of mIcons, so a row and the
// icon on it use the same theme colour.
constexpr int32_t kBackgroundRows[CGUIFinderElement::kBackgroundCount] = {kRGBSongUnselectedBG, kRGBSongNonfocusSelectedBG,
                                                                          kRGBSongFocusSelectedBG};

// Counts the siblings before the node: the third in the chain gives 2, null gives -1. The walk is
// linear in the position.
int32_t PositionOf(const CFinderNode* node) {
    int32_t index = 0;
    for (const CFinderNode* n = node ? node->previous : nullptr; n; n = n->previous) ++index;
    return node ? index : -1;
}

}  // namespace

// Makes one image for each pair of icon and background, because an image is built against a fixed
// background colour and then follows that theme entry. An icon missing from the skin leaves its
// slots null, which DrawRow checks for.
CGUIFinderElement::CGUIFinderElement() {
    SubscribeInternalMessage(kIsFocusOnImportPanel, this);
    for (int32_t icon = 0; icon < kIconCount; ++icon) {
        const EmbeddedImage* image = FindSkinImage(kIconNames[icon]);
        if (!image) continue;
        for (int32_t background = 0; background < kBackgroundCount; ++background) {
            auto made = std::make_unique<CGUIImage>(image, GetThemeColor(kBackgroundRows[background]));
            made->FollowThemeColor(kBackgroundRows[background]);
            mIcons[static_cast<size_t>(icon)][static_cast<size_t>(background)] = std::move(made);
        }
    }
}

CGUIFinderElement::~CGUIFinderElement() { UnsubscribeInternalMessage(kIsFocusOnImportPanel, this); }

// --- Tree and geometry -----------------------------------------------------------------------------

void CGUIFinderElement::SetTree(CFinderTree* tree) {
    mTree = tree;
    mAnchorIndex = tree ? tree->GetCurrentIndex() : -1;
    GrowToRows();
}

// The content is as high as its rows but at least as high as the view: 10 rows in a view 6 rows
// high give 10 rows, 3 rows give 6. The thumb is updated even when the height stays, since the
// view itself may have changed.
void CGUIFinderElement::GrowToRows() {
    const int32_t viewHeight = mViewport.bottom - mViewport.top;
    const int32_t rows = mTree ? mTree->GetCount() : 0;
    const int32_t height = std::max(viewHeight, rows * kRowHeight);
    if (height != mRect.bottom - mRect.top) {
        mRect.bottom = mRect.top + height;
        SetRedrawFlag(true);
    }
    if (mVerticalBar) mVerticalBar->UpdateThumb();
}

void CGUIFinderElement::SetViewRect(const CBigRect& rect) {
    CGUIScrolledWindow::SetViewRect(rect);
    // The content takes the view's left and right edges, so the rows fill the panel's width
    // exactly.
    mRect.left = rect.left;
    mRect.right = rect.right;
    GrowToRows();
}

CFinderNode* CGUIFinderElement::NodeAt(int32_t, int32_t y) const {
    // A point above the content must be refused before the division, which rounds towards zero and
    // would turn a few pixels above the top into row 0.
    if (!mTree || y < mRect.top) return nullptr;
    return mTree->NodeAt((y - mRect.top) / kRowHeight);
}

void CGUIFinderElement::ScrollToCurrent() {
    if (!mTree || !mVerticalBar) return;
    const int32_t top = mRect.top + std::max(0, mTree->GetCurrentIndex()) * kRowHeight;
    // Asks for two rows, so that the one after the current row comes into view with it. Without a
    // current row, index -1 is raised to 0.
    mVerticalBar->EnsureVisible(top, top + 2 * kRowHeight);
}

// One row less than fits, so a page step keeps one row of the old page: a view of 10 rows moves by
// 9. It is at least 1, so the keys still move in a tiny view.
int32_t CGUIFinderElement::PageRows() const {
    return std::max(1, (mViewport.bottom - mViewport.top) / kRowHeight - 1);
}

int32_t CGUIFinderElement::FirstSelectedIndex() const {
    CFinderNode* node = mTree ? mTree->NodeAt(0) : nullptr;
    for (int32_t i = 0; node; node = node->next, ++i)
        if (node->selected) return i;
    return -1;
}

int32_t CGUIFinderElement::LastSelectedIndex() const {
    int32_t last = -1;
    CFinderNode* node = mTree ? mTree->NodeAt(0) : nullptr;
    for (int32_t i = 0; node; node = node->next, ++i)
        if (node->selected) last = i;
    return last;
}

// --- Nodes -----------------------------------------------------------------------------------------

bool CGUIFinderElement::IsAudioFileNode(const CFinderNode* node) {
    if (!node) return false;
    const char16_t* name = node->DisplayName().c_str();
    return IsAudioFileName(name) && !IsM3UFileName(name);
}

// A null node and kinds without an icon give -1, for which DrawRow draws none.
int32_t CGUIFinderElement::IconOf(const CFinderNode* node) {
    switch (node ? node->kind : -1) {
    case CFinderNode::kFolder: return kIconFolder;
    case CFinderNode::kFile: return IsAudioFileNode(node) ? kIconSoundFile : kIconFile;
    case CFinderNode::kLibrary: return kIconLibrary;
    case CFinderNode::kDocuments: return kIconDocuments;
    case CFinderNode::kMusic: return kIconMusic;
    case CFinderNode::kDrive: return kIconDrive;
    default: return -1;
    }
}

// Decided by kind alone, so a folder without children gets its triangle too.
bool CGUIFinderElement::HasTriangle(const CFinderNode* node) {
    return node && node->kind != CFinderNode::kFile && node->kind != CFinderNode::kPlainA &&
           node->kind != CFinderNode::kPlainB;
}

// Works on the tree's current node, not on the whole selection. Anything but an audio file gives
// null, as does a missing database or deck manager. The song record is found or created by path
// before it is loaded.
CSongInfo* CGUIFinderElement::LoadSelectedOnDeck(int32_t deck) {
    CFinderNode* node = mTree ? mTree->GetCurrent() : nullptr;
    if (!node || node->kind != CFinderNode::kFile || !IsAudioFileNode(node)) return nullptr;
    if (!gDatabaseManager || !gDeckManager) return nullptr;
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(node->DisplayPath());
    if (song) gDeckManager->LoadSong(deck, song, nullptr, false, nullptr);
    return song;
}

void CGUIFinderElement::SelectAlone(CFinderNode* node) {
    if (mTree && node) mTree->Select(node, true, true);
}

void CGUIFinderElement::ReselectCurrent() {
    if (mTree && mTree->GetCurrent()) mTree->Select(mTree->GetCurrent(), true, true);
}

void CGUIFinderElement::Signal(intptr_t what) {
    // The cast to CGUIElement comes first because the receiver reads the value back as that type;
    // the address of the full object could differ from it.
    BroadcastMessage(kChildSignal, what, reinterpret_cast<intptr_t>(static_cast<CGUIElement*>(this)));
}

// --- Mouse -----------------------------------------------------------------------------------------

void CGUIFinderElement::ClearDragState() {
    mHoverNode = mPreviousHoverNode = nullptr;
    mCanOpenHover = false;
    mDropHighlight = false;
}

// Ctrl or Command is tested before Shift and so wins when both are held, though Shift still keeps
// the anchor where it was. The focused look and the pressed state are set step by step, so an
// early return leaves them off.
bool CGUIFinderElement::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    ClearDragState();
    mDeferredClick = false;
    mFocusedLook = false;
    mPressX = x;
    mPressY = y;
    mPressed = false;
    if (!mTree || !mTree->GetCurrent()) return false;
    mFocusedLook = true;
    CFinderNode* node = NodeAt(x, y);
    if (!node) return false;
    mPressed = true;
    const bool shift = (modifiers & kModifierShift) != 0;
    if (!shift) mAnchorIndex = PositionOf(node);
    if (modifiers & kCtrlBits) {
        mTree->ExtendSelection(node);
    } else if (shift) {
        CFinderNode* anchor = mTree->NodeAt(mAnchorIndex);
        if (anchor) {
            // The range is rebuilt from the anchor every time, which lets it shrink: with the
            // anchor at row 2, a Shift click on 6 takes 2 to 6, and one on 4 then leaves 2 to 4.
            mTree->Select(anchor, true, true);
            mTree->ExtendSelection(anchor, node);
        } else {
            SelectAlone(node);
        }
    } else if (node->selected && mTree->GetSelection().size() >= 2) {
        // A plain press on one of several selected rows may begin a drag of them all, so reducing
        // the selection to that row waits for OnMouseUp.
        mDeferredClick = true;
    } else {
        SelectAlone(node);
    }
    SetRedrawFlag(true);
    Signal(kSignalChanged);
    return true;
}

bool CGUIFinderElement::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    mPressed = false;
    if (mFinder) mFinder->RevealColumn(mFinder->ColumnIndexOf(this));
    if (!mDeferredClick) return false;
    mDeferredClick = false;
    // A release over no row leaves the selection as it was.
    if (CFinderNode* node = NodeAt(x, y)) {
        SelectAlone(node);
        mAnchorIndex = PositionOf(node);
    }
    SetRedrawFlag(true);
    Signal(kSignalChanged);
    return true;
}

bool CGUIFinderElement::OnMouseDrag(int32_t x, int32_t y) {
    // The pointer has to move more than one pixel on either axis: 1 across and 1 down is still a
    // click, 2 across starts the drag.
    if (!mPressed || !mTree || (std::abs(x - mPressX) <= 1 && std::abs(y - mPressY) <= 1)) return false;
    // Clearing both lets one press start at most one drag, and keeps the release from reducing the
    // selection that was dragged.
    mPressed = false;
    mDeferredClick = false;
    // Files travel; a folder has no song to load or list.
    std::vector<const CFinderNode*> files;
    for (CFinderNode* node = mTree->NodeAt(0); node; node = node->next)
        if (node->selected && node->kind == CFinderNode::kFile) files.push_back(node);
    if (files.empty()) return false;
    auto* drag = new CGUIDragonDrop(this);
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    for (const CFinderNode* node : files) drag->AddTrack(node->song, node->DisplayPath(), nullptr, nullptr);
    drag->mImageWidth = mRect.right - mRect.left;
    // This reference keeps the payload alive throughout StartDrag; Release then gives it up.
    drag->AddRef();
    drag->StartDrag();
    drag->Release();
    return false;
}

// --- Keys ------------------------------------------------------------------------------------------

bool CGUIFinderElement::MoveByKey(uint32_t key, bool shift) {
    // The caller has checked that there is a tree.
    const int32_t count = mTree->GetCount();
    if (count <= 0) return false;
    // Both ends are taken before anything is selected, because the steps below change the
    // selection they are measured from.
    const int32_t first = FirstSelectedIndex();
    const int32_t last = LastSelectedIndex();
    const int32_t n = PageRows();
    auto add = [&](int32_t index) {
        if (CFinderNode* node = mTree->NodeAt(index); node && !node->selected) mTree->ExtendSelection(node);
    };
    auto alone = [&](int32_t index) {
        if (CFinderNode* node = mTree->NodeAt(index)) SelectAlone(node);
    };
    switch (key) {
    case keycode::kHome:
        if (shift) {
            // Shift grows the selection upwards from its first row and leaves the rows already in
            // it.
            for (int32_t i = first - 1; i >= 0; --i) add(i);
        } else {
            alone(0);
            mAnchorIndex = 0;
        }
        break;
    case keycode::kUp:
        if (shift) {
            if (first > 0) add(first - 1);
            mAnchorIndex = std::max(0, mAnchorIndex - 1);
        } else {
            // From row 4 this gives 3, from row 0 it stays at 0, and with nothing selected (-1) it
            // also gives 0.
            const int32_t index = first > 0 ? first - 1 : std::max(first, 0);
            alone(index);
            mAnchorIndex = index;
        }
        break;
    case keycode::kPageUp:
        if (shift) {
            // With the first selected row at 12 and a page of 5, rows 11 down to 7 are added.
            for (int32_t i = first - 1; i >= 0 && i >= first - n; --i) add(i);
        } else {
            // A plain page step counts from the anchor rather than from the selection's edge, and
            // stops at row 0.
            mAnchorIndex = std::max(0, mAnchorIndex - n);
            alone(mAnchorIndex);
        }
        break;
    case keycode::kEnd:
        if (shift) {
            for (int32_t i = last + 1; i < count; ++i) add(i);
        } else {
            alone(count - 1);
            mAnchorIndex = count - 1;
        }
        break;
    case keycode::kDown:
        if (shift) {
            if (last >= 0 && last + 1 < count) {
                add(last + 1);
                mAnchorIndex = last + 1;
            }
        } else {
            // Stays on the last row when already there, and starts at row 0 when nothing is
            // selected.
            const int32_t index = last >= 0 && last + 1 < count ? last + 1 : std::max(last, 0);
            alone(index);
            mAnchorIndex = index;
        }
        break;
    case keycode::kPageDown:
        if (shift) {
            for (int32_t i = last + 1; i < count && i <= last + n; ++i) add(i);
        } else {
            // An anchor of -1 counts as 0. With 10 rows, anchor 7 and a page of 5, the sum 12 is
            // cut to 9, the last row.
            mAnchorIndex = std::min(count - 1, std::max(mAnchorIndex, 0) + n);
            alone(mAnchorIndex);
        }
        break;
    default:
        return false;
    }
    // Also true when the selection was already at the edge, so OnKeyDown scrolls and signals in
    // that case too.
    return true;
}

bool CGUIFinderElement::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t*) {
    SetRedrawFlag(true);
    bool taken = false;
    if (mTree) {
        switch (key) {
        case keycode::kHome:
        case keycode::kUp:
        case keycode::kPageUp:
        case keycode::kEnd:
        case keycode::kDown:
        case keycode::kPageDown:
            if (MoveByKey(key, (modifiers & kModifierShift) != 0)) {
                ScrollToCurrent();
                Signal(kSignalChanged);
            }
            // Home, End and the page keys have done their work by now but go on to the browser,
            // which takes Left and Right alone, so they are reported as not taken.
            taken = key == keycode::kUp || key == keycode::kDown;
            break;
        case keycode::kLeft:
        case keycode::kRight: {
            const int32_t side = key == keycode::kLeft ? 0 : 1;
            if (modifiers & kDeckLoadBits) {
                LoadSelectedOnDeck(gDeckManager ? gDeckManager->GetActiveDeckOfSide(side) : side);
            } else {
                // The browser may remove this very column in response. It is retired rather than
                // deleted at once, so the code after the signal can still run.
                Signal(key == keycode::kLeft ? kSignalLeft : kSignalRight);
                if (key == keycode::kRight && mFinder) mFinder->RevealColumn(mFinder->GetCurrentColumn());
            }
            taken = true;
            break;
        }
        case keycommand::kSelectAll:
            if (CFinderNode* first = mTree->NodeAt(0)) mTree->ExtendSelection(first, first->GetLastSibling());
            break;
        case keycommand::kCtrlR: {
            // The node at the anchor is used here, which need not be the tree's current one. A
            // file is shown in its folder and a folder is opened; for other kinds the key is taken
            // without effect.
            const CFinderNode* node = mTree->NodeAt(mAnchorIndex);
            if (node && node->kind == CFinderNode::kFile)
                platform::RevealPath(node->DisplayPath());
            else if (node && node->kind == CFinderNode::kFolder)
                platform::OpenPath(node->DisplayPath());
            taken = true;
            break;
        }
        case keycommand::kCtrlO: {
            const CFinderNode* node = mTree->NodeAt(mAnchorIndex);
            if (node && node->kind == CFinderNode::kFile && IsAudioFileNode(node)) platform::OpenPath(node->DisplayPath());
            taken = true;
            break;
        }
        default:
            break;
        }
    }
    if (taken) return true;
    return mFinder && mFinder->OnColumnKeyNotTaken(key, modifiers);
}

// Selects the first row whose name starts with the text, ignoring case: "ab" finds "Abba". The
// search begins at the top each time, not at the current row.
bool CGUIFinderElement::OnChar(uint32_t, uint16_t, const char16_t* text) {
    if (!mTree || !text || !*text) return false;
    const std::u16string typed = CSongInfo::LowerCase(text);
    int32_t index = 0;
    for (CFinderNode* node = mTree->NodeAt(0); node; node = node->next, ++index) {
        const std::u16string& name = node->DisplayName();
        if (name.size() < typed.size() || CSongInfo::LowerCase(name.substr(0, typed.size())) != typed) continue;
        // When the first match is already current nothing changes, and the character counts as not
        // taken.
        if (node == mTree->GetCurrent()) return false;
        mAnchorIndex = index;
        SelectAlone(node);
        SetRedrawFlag(true);
        // The tree has its new selection by now, so the browser can open the matching node's
        // children in the next column.
        if (mFinder) mFinder->TrimColumns(mFinder->ColumnIndexOf(this));
        ScrollToCurrent();
        return true;
    }
    return false;
}

void CGUIFinderElement::SetFocused(bool focused) {
    if (mFocusedLook != focused) SetRedrawFlag(true);
    mFocusedLook = focused;
}

// --- Drags over the column -------------------------------------------------------------------------

bool CGUIFinderElement::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return true; }

bool CGUIFinderElement::Drop(CGUIDragonDrop*, int32_t, int32_t) {
    ClearDragState();
    SetRedrawFlag(true);
    return true;
}

void CGUIFinderElement::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mCanOpenHover = true;
    OnDragOver(payload, x, y);
    // The browser answers by making this column current and rebuilding the one after it, so the
    // columns shown follow the drag.
    Signal(kSignalChanged);
}

void CGUIFinderElement::OnDragOver(CGUIDragonDrop*, int32_t x, int32_t y) {
    CFinderNode* node = NodeAt(x, y);
    // Over empty space the last hovered node is kept, but mCanOpenHover is cleared below and Run
    // opens nothing there. Moving within one row doesn't restart the wait.
    if (node && node != mHoverNode) {
        mPreviousHoverNode = mHoverNode;
        mHoverNode = node;
        if (mFinder) mFinder->NoteHoverChange();
        SetRedrawFlag(true);
    }
    if (node) {
        // A file can't open into a column, so it gets the drop highlight; nodes of other kinds may
        // open.
        mCanOpenHover = mFocusedLook = node->kind != CFinderNode::kFile;
        mDropHighlight = node->kind == CFinderNode::kFile;
    } else {
        mCanOpenHover = mFocusedLook = false;
        CFinderNode* current = mTree ? mTree->GetCurrent() : nullptr;
        // Empty space is highlighted when the listed nodes have a parent, which the roots in
        // column 0 lack.
        mDropHighlight = current && current->parent;
    }
}

void CGUIFinderElement::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {
    ClearDragState();
    mFocusedLook = false;
    SetRedrawFlag(true);
}

// --- Drawing ---------------------------------------------------------------------------------------

float CGUIFinderElement::GetUrgency(uint32_t) { return kNotDue; }

void CGUIFinderElement::DrawContent(const CBigRect& viewport) {
    const uint32_t unselected = GetThemeColor(kRGBSongUnselectedBG);
    const int32_t selectedBackground = mFocusedLook ? kFocusSelected : kNonfocusSelected;
    const uint32_t divider = GetThemeColor(kRGBTextDividingLine);
    const bool dragging = mHoverNode != nullptr;
    SelectFont(kLibraryTextFont);
    // Starts at the first row that reaches into the view: scrolled down by three and a half rows,
    // this gives row 3, whose top lies above the view.
    int32_t row = std::max(0, (viewport.top - mRect.top) / kRowHeight);
    CFinderNode* node = mTree ? mTree->NodeAt(row) : nullptr;
    int32_t top = mRect.top + row * kRowHeight;
    for (; node && top < viewport.bottom; node = node->next, top += kRowHeight) {
        const CBigRect box(top, top + kRowHeight, mRect.left, mRect.right);
        int32_t background = kUnselected;
        bool drawnSelected = false;
        // While a node is hovered, its row takes the focused look and the selected rows fall back
        // to the unfocused one. Without a drag, a selection shows just in columns with mOnPath
        // set.
        if (dragging) {
            if (node == mHoverNode) {
                background = kFocusSelected;
                drawnSelected = true;
            } else if (node->selected) {
                background = kNonfocusSelected;
            }
        } else if (mOnPath && node->selected) {
            background = selectedBackground;
            drawnSelected = true;
        }
        DrawRow(box, node, background, drawnSelected, node == mHoverNode);
        DrawLineRgb(box.left, box.bottom - 1, box.right - 1, box.bottom - 1, divider);
    }
    // Paints the rest of the view below the last row, which would otherwise keep old pixels.
    if (top < viewport.bottom) FillRectRgb(CBigRect(top, viewport.bottom, mRect.left, mRect.right), unselected);
    SetRedrawFlag(false);
}

void CGUIFinderElement::DrawRow(const CBigRect& row, const CFinderNode* node, int32_t background, bool drawnSelected,
                                bool isHover) {
    FillRectRgb(row, GetThemeColor(kBackgroundRows[background]));
    int32_t textRow = kRGBSongUnselectedText;
    if (drawnSelected && mOnPath) textRow = mFocusedLook ? kRGBSongFocusSelectedText : kRGBSongNonfocusSelectedText;
    uint8_t textRgb[3];
    ColorToRgbBytes(GetThemeColor(textRow), textRgb);
    SetTextColors(textRgb, nullptr);
    const int32_t indent = mShowIcons ? kTextIndentWithIcons : kTextIndent;
    // The name's rectangle ends before the triangle, so a long name can't run into it.
    const int32_t right = HasTriangle(node) ? row.right - kMargin - kArrowWidth : row.right;
    CBigRect text(row.top, row.bottom, row.left + indent, right);
    if (text.right > text.left) DrawTextInRect(node->DisplayName().c_str(), &text, kRowTextFormat);
    if (HasTriangle(node)) {
        int32_t triangleBackground = kUnselected;
        if (isHover || (drawnSelected && mFocusedLook && mOnPath))
            triangleBackground = kFocusSelected;
        else if (drawnSelected)
            triangleBackground = kNonfocusSelected;
        if (CGUIImage* image = mIcons[kIconTriangle][static_cast<size_t>(triangleBackground)].get()) {
            const CBigRect size = image->GetRect();
            // Centres the image by its own height: an image 8 high in a row of 20 would start 6
            // below the top.
            image->DrawAt(row.right - 13, row.top + (kRowHeight - (size.bottom - size.top)) / 2);
        }
    }
    const int32_t icon = IconOf(node);
    // The variant is picked by the row's background, so the icon's edges blend with the fill
    // behind it.
    if (mShowIcons && icon >= 0)
        if (CGUIImage* image = mIcons[static_cast<size_t>(icon)][static_cast<size_t>(background)].get())
            image->DrawAt(row.left + kMargin, row.top);
}

// Answers a question sent as a message: p points to the asker's bool, set to true when this column
// has the keyboard focus. Otherwise the bool is not touched, so the asker has to start it at
// false.
bool CGUIFinderElement::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kIsFocusOnImportPanel || !p || !IsKeyboardFocusElement(this)) return false;
    *reinterpret_cast<bool*>(p) = true;
    return true;
}
