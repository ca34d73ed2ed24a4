/*
 * Draws one row of the library tree and handles its selection, collapsing, renaming and move
 * checks. The container's kind picks the icon and the input a row accepts, while its song list,
 * reached through the track table, gives depth and collapsed state. Rows affect one another
 * through bus messages: a selected row gives way when another announces itself, and a row under a
 * collapsed list hides when that list's pointer is broadcast. The face is kept in a bitmap that
 * SetNeedsRedraw marks stale. Icons are shared by all rows and counted per name, so the
 * constructor's references and the destructor's releases must match.
 */
#include "gui/library/GUILibrarySelectorElement.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIImage.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUISongContainer.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/SongList.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Display time in milliseconds for the status texts that explain a refused rename or move.
constexpr uint32_t kRefusalMs = 3000;
// One line, vertically centred, no prefix characters, ended with an ellipsis when too long.
constexpr uint32_t kRowTextFormat = 0x8824;
// Windows does not allow these characters in file names, and the rename box is told to refuse
// them. The %% separator is not among them, so EndRename tests for it.
constexpr std::u16string_view kRefusedNameCharacters = u"\\/:*?\"<>|";

// The icons and buttons the rows draw, one shared image per name for the whole program; each row
// holds references to those it uses and tints them with its background before drawing.
constexpr const char16_t* kImageNames[] = {
    u"iAudioLibraryIcon.png", u"iVideoLibraryIcon.png", u"iLibrary.png",         u"iCrate.png",
    u"SubCrateUp_BIG.png",    u"SubCrateDown_BIG.png",  u"iSmartCrate.png",      u"bRefresh.png",
    u"bRefreshing.png",       u"iCD.png",               u"bTQ7_Eject.png",       u"iTunesLibrary.png",
    u"iTunesLibraryClosed.png", u"iTunesLibraryOpen.png", u"iPlaylist.png",      u"iSmartPlaylist.png",
    u"iPartyShuffle.png",     u"iTunesFolderClosed.png", u"iTunesFolderOpen.png"};
// Runs parallel to kImageNames: the index ImageSlot returns for a name is also its place here and
// in the user counts.
std::array<CGUIImage*, std::size(kImageNames)> gRowImages{};
// References held by rows, per image. The destructor releases only while the count is above zero.
std::array<int32_t, std::size(kImageNames)> gRowImageUsers{};

// An unknown name gives the array size, 19 for the present list, which callers treat as out of
// range.
size_t ImageSlot(const char16_t* name) {
    for (size_t i = 0; i < std::size(kImageNames); ++i)
        if (std::u16string_view(kImageNames[i]) == name) return i;
    return std::size(kImageNames);
}

// Takes one reference for the calling row. The skin is searched only while the slot is empty, and
// the user count rises only when an image came back, so a failed load is not counted as a user.
CGUIImage* UseImage(const char16_t* name) {
    const size_t slot = name ? ImageSlot(name) : std::size(kImageNames);
    if (slot >= gRowImages.size()) return nullptr;
    CGUIImage* image = CGUIImage::AcquireSharedImage(&gRowImages[slot], gRowImages[slot] ? nullptr : FindSkinImage(name),
                                                     GetThemeColor(kRGBUnselectedBG), nullptr);
    if (image) ++gRowImageUsers[slot];
    return image;
}

// Looks without taking a reference, so drawing leaves the user counts as they are.
CGUIImage* PeekImage(const char16_t* name) {
    const size_t slot = name ? ImageSlot(name) : std::size(kImageNames);
    return slot < gRowImages.size() ? gRowImages[slot] : nullptr;
}

// The tint is set before the bitmap is fetched, because the image is shared and another row may
// have tinted it for a different background. The blit is cut to the clip, so an icon can't spill
// into the neighbouring row.
void DrawImageAt(CGUIImage* image, uint32_t background, int32_t x, int32_t y, const CBigRect& clip) {
    if (!image) return;
    image->SetTintColor(background);
    CGUIBitmap* bitmap = image->GetBitmap();
    if (!bitmap) return;
    // CBigRect takes top, bottom, left, right, while BlitRect takes x before y.
    CBigRect target(y, y + bitmap->Height(), x, x + bitmap->Width());
    if (IntersectRects(target, clip, target)) bitmap->BlitRect(x, y, target);
}

intptr_t Arg(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

}  // namespace

namespace {

// Crates keep their collapsed state (the drives write it to "collapsed.pref"); other lists keep it
// here, one flag per list, for as long as a row shows them.
std::vector<const CSubSongList*> gCollapsedOtherLists;

// No list counts as expanded. Crates answer from their own flag, other lists from their presence
// in gCollapsedOtherLists.
bool IsListCollapsed(const CSubSongList* list) {
    if (!list) return false;
    if (auto* crate = dynamic_cast<const CCrate*>(list)) return crate->IsCollapsed();
    return std::find(gCollapsedOtherLists.begin(), gCollapsedOtherLists.end(), list) != gCollapsedOtherLists.end();
}

void SetListCollapsed(CSubSongList* list, bool collapsed) {
    if (auto* crate = dynamic_cast<CCrate*>(list)) {
        crate->SetCollapsed(collapsed);
        return;
    }
    // Erasing first keeps a list in the vector at most once, however often it is collapsed.
    std::erase(gCollapsedOtherLists, list);
    if (collapsed) gCollapsedOtherLists.push_back(list);
}

}  // namespace

// The listener answers by writing through the pointer to the local variable, so the query has to
// be a broadcast that finishes before this returns. With no answer the edit is allowed; an answer
// that leaves 0 in the byte forbids it.
bool AskLibraryEditAllowed(const void* asker) {
    uint8_t allowed = 1;
    const bool answered = BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), reinterpret_cast<intptr_t>(asker));
    return !answered || allowed != 0;
}

CGUILibrarySelectorElement::CGUILibrarySelectorElement(CLibraryContainer* container, CGUIEntryDataTable* table)
    : mContainer(container), mTable(table) {
    // References for all three icon variants are taken up front, because collapsing or gaining
    // sub-lists switches the variant later and drawing only peeks. An iTunes folder has the same
    // name for variants 0 and 1, so that image is counted twice here and released twice in the
    // destructor.
    for (int32_t variant = 0; variant < 3; ++variant) UseImage(IconName(variant));
    const int32_t kind = GetKind();
    if (kind == CLibraryContainer::kSmartCrate) {
        UseImage(u"bRefresh.png");
        UseImage(u"bRefreshing.png");
        Subscribe(kUpdateSmartCrateRefresh, true);
    }
    if (kind == CLibraryContainer::kAudioCD) UseImage(u"bTQ7_Eject.png");
    if (IsListKind() || kind == CLibraryContainer::kSmartCrate) {
        Subscribe(kSubSongListAdded, true);
        Subscribe(kSubSongListRemoved, true);
        if (CSubSongList* list = GetSongList()) {
            mHasChildren = list->CountSubListsInTree() > 0;
            // A list at depth 0 has no ancestor that could hide it, so only deeper rows listen for
            // collapse and expand messages.
            if (list->GetDepth() > 0) SetListening(true);
        }
    }
}

// The container and the table must still exist here, since the kind, the icon names and the song
// list are read from them again.
CGUILibrarySelectorElement::~CGUILibrarySelectorElement() {
    // An open rename goes without being applied: its crate may be going too.
    if (mRenameBox) {
        Subscribe(kEditBoxReturn, false);
        Subscribe(kEditBoxEscape, false);
        mRenameBox.reset();
    }
    if (mSelectionListening) Subscribe(kLibrarySelectorElementSelected, false);
    SetListening(false);
    for (int32_t id : {kUpdateSmartCrateRefresh, kSubSongListAdded, kSubSongListRemoved}) Subscribe(id, false);
    // SetCollapsed posts messages that carry this row's pointer; any still waiting would otherwise
    // arrive after the row is gone.
    CancelPostedMessagesAbout(this);
    // The vector holds bare list pointers. A stale entry would make a later list at the same
    // address appear collapsed.
    if (!dynamic_cast<CCrate*>(GetSongList())) std::erase(gCollapsedOtherLists, GetSongList());
    // Counterpart of UseImage: unknown names, empty slots and counts already at zero are passed
    // over.
    auto release = [](const char16_t* name) {
        const size_t slot = name ? ImageSlot(name) : std::size(kImageNames);
        if (slot >= gRowImages.size() || !gRowImages[slot] || gRowImageUsers[slot] <= 0) return;
        --gRowImageUsers[slot];
        gRowImages[slot]->Release();
    };
    for (int32_t variant = 0; variant < 3; ++variant) release(IconName(variant));
    const int32_t kind = GetKind();
    if (kind == CLibraryContainer::kSmartCrate) {
        release(u"bRefresh.png");
        release(u"bRefreshing.png");
    }
    if (kind == CLibraryContainer::kAudioCD) release(u"bTQ7_Eject.png");
}

void CGUILibrarySelectorElement::Subscribe(int32_t id, bool on) {
    if (on)
        SubscribeInternalMessage(id, this);
    else
        UnsubscribeInternalMessage(id, this);
}

int32_t CGUILibrarySelectorElement::GetKind() const { return mContainer ? mContainer->mKind : CLibraryContainer::kNoKind; }

// Relies on the iTunes kinds being consecutive in the enum, from kITunesLibrary to kITunesFolder.
// Smart crates are left out, so GetDepth gives them 0 and IsCollapsed gives false.
bool CGUILibrarySelectorElement::IsListKind() const {
    const int32_t kind = GetKind();
    return kind == CLibraryContainer::kCrate || (kind >= CLibraryContainer::kITunesLibrary && kind <= CLibraryContainer::kITunesFolder);
}

bool CGUILibrarySelectorElement::IsCrateKind() const {
    return GetKind() == CLibraryContainer::kCrate || GetKind() == CLibraryContainer::kSmartCrate;
}

// Null when the table is not a CGUISongContainer or its list is not a CSubSongList, so callers
// test the result before using it.
CSubSongList* CGUILibrarySelectorElement::GetSongList() const {
    auto* table = dynamic_cast<CGUISongContainer*>(mTable);
    return table ? dynamic_cast<CSubSongList*>(table->GetSongList()) : nullptr;
}

int32_t CGUILibrarySelectorElement::GetDepth() const {
    CSubSongList* list = IsListKind() ? GetSongList() : nullptr;
    return list ? list->GetDepth() : 0;
}

int32_t CGUILibrarySelectorElement::GetIndent() const { return GetDepth() * kIndentStep; }

// The font is selected first because the measurement depends on it. A name 100 pixels wide at
// depth 0 gives 131, or 147 for an audio CD.
int32_t CGUILibrarySelectorElement::GetNaturalWidth() {
    SelectFont(kLibraryTextFont);
    const std::u16string name = mContainer ? mContainer->GetName() : std::u16string();
    const int32_t extra = GetKind() == CLibraryContainer::kAudioCD ? 47 : 31;
    return GetIndent() + GetTextWidth(name.c_str()) + extra;
}

// Variant 0 stands for a row without sub-lists, 1 for a collapsed one and 2 for an expanded one.
// Null means the kind has no such variant; UseImage, PeekImage and the destructor's release all
// accept it.
const char16_t* CGUILibrarySelectorElement::IconName(int32_t variant) const {
    switch (GetKind()) {
    case CLibraryContainer::kLibraryList: {
        if (variant != 0) return nullptr;
        const std::u16string name = mContainer->GetName();
        // Only these exact container names get the special icons; another spelling falls back to
        // the general library icon.
        if (name == u"All Audio...") return u"iAudioLibraryIcon.png";
        if (name == u"All Videos...") return u"iVideoLibraryIcon.png";
        return u"iLibrary.png";
    }
    case CLibraryContainer::kCrate: return variant == 0 ? u"iCrate.png" : variant == 1 ? u"SubCrateUp_BIG.png" : u"SubCrateDown_BIG.png";
    case CLibraryContainer::kSmartCrate: return variant == 0 ? u"iSmartCrate.png" : nullptr;
    case CLibraryContainer::kAudioCD: return variant == 0 ? u"iCD.png" : nullptr;
    case CLibraryContainer::kITunesLibrary:
        return variant == 0 ? u"iTunesLibrary.png" : variant == 1 ? u"iTunesLibraryClosed.png" : u"iTunesLibraryOpen.png";
    case CLibraryContainer::kITunesPlaylist: return variant == 0 ? u"iPlaylist.png" : nullptr;
    case CLibraryContainer::kITunesSmartPlaylist: return variant == 0 ? u"iSmartPlaylist.png" : nullptr;
    case CLibraryContainer::kITunesPartyShuffle: return variant == 0 ? u"iPartyShuffle.png" : nullptr;
    case CLibraryContainer::kITunesFolder: return variant == 2 ? u"iTunesFolderOpen.png" : u"iTunesFolderClosed.png";
    default: return nullptr;
    }
}

// The order of the tests is the priority: drop target, then mark, then selection, then the
// stripes. An unselected row at visible index 3 gets the odd colour, but a drop highlight covers
// even a selected row.
uint32_t CGUILibrarySelectorElement::BackgroundColour() const {
    if (mDropTarget) return GetThemeColor(kRGBDropTargetHighlight);
    if (mMarked) return GetThemeColor(kRGBNonfocusSelectedBG);
    if (mSelected) return GetThemeColor(mFocused ? kRGBFocusSelectedBG : kRGBNonfocusSelectedBG);
    return GetThemeColor((mVisibleIndex & 1) ? kRGBUnselectedBGOdd : kRGBUnselectedBG);
}

void CGUILibrarySelectorElement::DrawFace(int32_t x, int32_t y, uint32_t background, uint32_t text,
                                          const std::u16string& name) {
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    const CBigRect row(y, y + height, x, x + width);
    FillRectRgb(row, background);
    const int32_t indent = GetIndent();
    SelectFont(kLibraryTextFont);
    uint8_t rgb[3];
    ColorToRgbBytes(text, rgb);
    SetTextColors(rgb, nullptr);
    // During a rename the edit box shows the name, so the old text is left out from beneath it.
    if (!mRenameBox) {
        CBigRect box(y, y + height, x + indent + kIndentStep, x + width);
        if (box.right > box.left) DrawTextInRect(name.c_str(), &box, kRowTextFormat);
    }
    const int32_t variant = !mHasChildren ? 0 : IsCollapsed() ? 1 : 2;
    // Moves the icon 5 pixels right on rows that have a song list but no sub-lists to expand, and
    // on smart crates. iTunes folders are excepted and keep their icon at the indent.
    const bool nudged = GetSongList() && GetKind() != CLibraryContainer::kITunesFolder && (!IsListKind() || !mHasChildren);
    // Half the height less 8 centres an image 16 pixels high: in a row 20 high it starts 2 pixels
    // down.
    DrawImageAt(PeekImage(IconName(variant)), background, x + indent + (nudged ? 5 : 0), y + height / 2 - 8, row);
}

void CGUILibrarySelectorElement::DrawRow(int32_t x, int32_t y) {
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    if (!mContainer || width <= 0 || height <= 0) return;
    const uint32_t background = BackgroundColour();
    mLastBackground = background;
    const uint32_t text = GetThemeColor(mSelected && mFocused ? kRGBFocusSelectedText
                                        : mSelected           ? kRGBNonfocusSelectedText
                                                              : kRGBUnselectedText);
    const std::u16string name = mContainer->GetName();
    // The row's face (background, name, icon) is drawn once into its bitmap and copied from it until
    // the row asks for a redraw; a bitmap that no longer matches the row's size, colours, name or
    // rename state is made anew all the same.
    const bool renaming = mRenameBox != nullptr;
    if (mCachedBitmap && (mCacheDirty || mCachedBitmap->Width() != width || mCachedBitmap->Height() != height ||
                          mCachedBackground != background || mCachedText != text || mCachedName != name ||
                          mCachedRenaming != renaming))
        mCachedBitmap.reset();
    // Cleared before drawing; by now a stale bitmap has already been dropped.
    mCacheDirty = false;
    if (!mCachedBitmap) {
        auto bitmap = std::make_unique<CGUIBitmap>(CBigRect(0, height, 0, width));
        // Without pixels the bitmap is discarded and the cache stays empty, so the next draw tries
        // again.
        if (bitmap->mPixels) {
            bitmap->MakeDrawTarget();
            DrawFace(0, 0, background, text, name);
            bitmap->ReleaseDrawTarget();
            mCachedBitmap = std::move(bitmap);
            mCachedBackground = background;
            mCachedText = text;
            mCachedName = name;
            mCachedRenaming = renaming;
        }
    }
    const CBigRect row(y, y + height, x, x + width);
    if (mCachedBitmap)
        mCachedBitmap->BlitAt(x, y);
    else
        DrawFace(x, y, background, text, name);  // no bitmap could be made: drawn in place
    // The rename box draws over the copied face at its place in the tree, where its caret is.
    if (mRenameBox) {
        // The offset of 25 past the indent must agree with the one BeginRename uses for the box's
        // bounds.
        mRenameBox->MoveTo(x + GetIndent() + 25, y);
        mRenameBox->Draw();
    }
    // The right-end button sits at the tree view's right edge.
    if (!mDropTarget) {
        const int32_t bx = x + (mViewPart.right - mRect.left) - kButtonStrip;
        const char16_t* button = nullptr;
        if (GetKind() == CLibraryContainer::kAudioCD)
            button = u"bTQ7_Eject.png";
        else if (GetKind() == CLibraryContainer::kSmartCrate && !mRenameBox && GetSongList())
            button = mRefreshing ? u"bRefreshing.png" : u"bRefresh.png";
        if (button) DrawImageAt(PeekImage(button), background, bx, y + height / 2 - 8, row);
    }
    SetRedrawFlag(false);
}

// The rename box takes its width from the visible part, so a changed view means a new box. The
// typed text is carried over, and the old box is closed without applying so that a half-typed name
// doesn't rename the crate.
void CGUILibrarySelectorElement::SetViewRect(const CBigRect& rect) {
    const bool moved = rect.Differs(mViewPart);
    mViewPart = rect;
    if (!mRenameBox || !moved) return;
    const std::u16string text = mRenameBox->Text();
    EndRename(false);
    BeginRename();
    // BeginRename asks for permission again and may be refused, leaving no box to fill.
    if (mRenameBox) mRenameBox->SetText(text);
}

// The position affects the look only through the stripe colour. Moving from 4 to 6 needs no
// redraw, from 4 to 5 it does; the result tells the caller which happened.
bool CGUILibrarySelectorElement::SetVisibleIndex(int32_t index) {
    const bool parity = (index & 1) != (mVisibleIndex & 1);
    mVisibleIndex = index;
    if (parity) SetNeedsRedraw(true);
    return parity;
}

// Passing false leaves the cache mark alone, so a pending change of the face isn't lost; DrawRow
// is what clears it.
void CGUILibrarySelectorElement::SetNeedsRedraw(bool needsRedraw) {
    SetRedrawFlag(needsRedraw);
    if (needsRedraw) mCacheDirty = true;
}

// The row listens for other rows' selection only while it is selected itself. Losing the selection
// applies an open rename, which can rename the crate and broadcast kChangedCrates.
void CGUILibrarySelectorElement::SetSelected(bool selected) {
    if (selected == mSelected) return;
    mSelected = selected;
    if (selected != mSelectionListening) {
        mSelectionListening = selected;
        Subscribe(kLibrarySelectorElementSelected, selected);
    }
    if (!selected) EndRename(true);
    SetNeedsRedraw(true);
}

void CGUILibrarySelectorElement::SetRowFocused(bool focused) {
    if (focused == mFocused) return;
    mFocused = focused;
    SetNeedsRedraw(true);
}

void CGUILibrarySelectorElement::SetMarked(bool marked) {
    mMarked = marked;
    SetNeedsRedraw(true);
}

void CGUILibrarySelectorElement::SetDropTarget(bool target) {
    if (target == mDropTarget) return;
    mDropTarget = target;
    SetNeedsRedraw(true);
}

// The early return keeps subscribing and unsubscribing in pairs, whoever calls.
void CGUILibrarySelectorElement::SetListening(bool listening) {
    if (listening == mListening) return;
    mListening = listening;
    Subscribe(kLibrarySelectorElementCollapsed, listening);
    Subscribe(kLibrarySelectorElementExpanded, listening);
}


bool CGUILibrarySelectorElement::IsCollapsed() const { return IsListKind() && IsListCollapsed(GetSongList()); }

// Smart crates, playlists and rows without a list are left as they are, and nothing is announced.
void CGUILibrarySelectorElement::SetCollapsed(bool collapse) {
    const int32_t kind = GetKind();
    if (kind != CLibraryContainer::kCrate && kind != CLibraryContainer::kITunesLibrary && kind != CLibraryContainer::kITunesFolder)
        return;
    CSubSongList* list = GetSongList();
    if (!list) return;
    // A list without sub-lists is never collapsed.
    const bool wanted = collapse && list->CountSubListsInTree() > 0;
    if (IsListCollapsed(list) != wanted) {
        if (kind == CLibraryContainer::kITunesLibrary) WriteSettingDword(u"Library_iTunes_Collapsed", wanted ? 1 : 0);
        SetListCollapsed(list, wanted);
    }
    // The message follows the stored state, not the request: collapsing a list without sub-lists
    // announces an expansion. It goes out even when the state didn't change.
    const int32_t message = IsListCollapsed(list) ? kLibrarySelectorElementCollapsed : kLibrarySelectorElementExpanded;
    // This first broadcast, with the list's pointer, is the one that makes rows below hide or
    // show. Rows ignore the later ones with 0 as first argument.
    BroadcastMessage(message, Arg(list), Arg(this));
    SetNeedsRedraw(true);
    BroadcastMessage(message, 0, Arg(this));
    BroadcastMessage(kWriteCrateCollapsedStates, 0, Arg(this));
    PostBusMessage(message, Arg(list), Arg(this));
    PostBusMessage(message, 0, Arg(this));
    PostBusMessage(kWriteCrateCollapsedStates, 0, Arg(this));
    SetNeedsRedraw(true);
}

// For kinds outside IsListKind, such as smart crates, the call ends in SetCollapsed's kind test
// and changes nothing.
void CGUILibrarySelectorElement::ToggleCollapsed() {
    if (IsListKind() && GetSongList())
        SetCollapsed(!IsCollapsed());
    else
        SetCollapsed(true);
}

// Looks at the lists strictly between this row's list and the ancestor. With A holding B and B
// holding C, expanding A while B is collapsed shows B, whose parent is A itself, but C finds B
// collapsed and stays hidden.
bool CGUILibrarySelectorElement::CollapsedBelow(CSubSongList* ancestor) const {
    CSubSongList* list = GetSongList();
    for (CSubSongList* between = list ? list->GetParent() : nullptr; between && between != ancestor; between = between->GetParent())
        if (IsListCollapsed(between)) return true;
    return false;
}

void CGUILibrarySelectorElement::BeginRename() {
    if (!IsCrateKind() || !AskLibraryEditAllowed(this)) return;
    // An open box is dropped unapplied, so a second call starts again from the container's current
    // name.
    if (mRenameBox) EndRename(false);
    auto box = std::make_unique<CGUIEditBox>();
    box->SetFont(kLibraryTextFont);
    box->SetTextOffset(0, 0);
    box->SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    box->SetText(mContainer->GetName());
    box->SetRefusedCharacters(kRefusedNameCharacters);
    const int32_t indent = GetIndent();
    // The right edge is the view's, in row coordinates, but at least 36 past the indent. With no
    // indent and the view ending at 200 the box is 199 - 25 = 174 wide; in a very narrow view it
    // is still 10.
    const int32_t right = std::max(mViewPart.right - mRect.left, indent + 36) - 1;
    const int32_t height = mRect.bottom - mRect.top;
    box->SetBounds(mRect.left + indent + 25, mRect.top, std::max(1, right - (indent + 25)), std::max(1, height - 1));
    box->SetFocused(true);
    // Selects the whole name, so that typing replaces it.
    box->SetSelection(static_cast<int32_t>(mContainer->GetName().size()), 0);
    mRenameBox = std::move(box);
    Subscribe(kEditBoxReturn, true);
    Subscribe(kEditBoxEscape, true);
    SetNeedsRedraw(true);
}

// Without apply the typed text is thrown away. With it, a refused name is reported in the status
// text and the box closes all the same.
void CGUILibrarySelectorElement::EndRename(bool apply) {
    if (!mRenameBox) return;
    Subscribe(kEditBoxReturn, false);
    Subscribe(kEditBoxEscape, false);
    auto* crate = dynamic_cast<CCrate*>(GetSongList());
    if (apply && IsCrateKind() && crate) {
        const std::u16string name = mRenameBox->Text();
        // An empty name, or one holding the separator of sub-crate names, would become other crates
        // when the library is read again.
        if (name.empty() || name.find(u"%%") != std::u16string::npos)
            PostStatusTextForMs(false, u"Error: A crate name can't be empty or contain %%", kRefusalMs);
        else if (name != crate->GetShortName() && !crate->Rename(name))
            PostStatusTextForMs(false, u"A crate with this name already exists", kRefusalMs);
        // Read back from the crate instead of the box, so the row shows the crate's actual name
        // after a refusal too.
        mContainer->SetName(crate->GetShortName());
        BroadcastMessage(kChangedCrates, 0, Arg(this));
    }
    mRenameBox.reset();
    SetNeedsRedraw(true);
}

void CGUILibrarySelectorElement::EndEditing() {
    if (mRenameBox) EndRename(true);
}

// A null target skips the target tests and reaches the crate manager as a null parent. Refusals
// made here post a status text, except for a row without a song list, which fails silently.
bool CGUILibrarySelectorElement::CanMoveUnder(CGUILibrarySelectorElement* target) {
    const int32_t kind = GetKind();
    auto refuse = [](const char16_t* text) {
        PostStatusTextForMs(false, text, kRefusalMs);
        return false;
    };
    auto movable = [](int32_t k) {
        return k == CLibraryContainer::kCrate || k == CLibraryContainer::kSmartCrate || k == CLibraryContainer::kITunesLibrary ||
               k == CLibraryContainer::kITunesFolder;
    };
    if (!movable(kind)) return refuse(u"You can't create a sub-playlist with this playlist type");
    if (target) {
        if (!movable(target->GetKind())) return refuse(u"You can't drop a crate onto this playlist type");
        // A plain crate may go only under another plain crate, although smart crates and iTunes
        // folders pass the general test above.
        if (kind == CLibraryContainer::kCrate && target->GetKind() != CLibraryContainer::kCrate)
            return refuse(u"You can't drop a crate onto this playlist type");
        if (target == this) return refuse(u"You can't drop a crate onto itself");
    }
    auto* crate = dynamic_cast<CCrate*>(GetSongList());
    if (!GetSongList()) return false;
    // Lists that are not crates, or a program without a crate manager, are accepted here without
    // further checks. For crates the manager decides.
    if (!gCrateManager || !crate) return true;
    return gCrateManager->CanMoveCrate(crate, target ? dynamic_cast<CCrate*>(target->GetSongList()) : nullptr);
}

// Both ends are excluded: with an indent of 0, a row position of 0 is outside the zone.
bool CGUILibrarySelectorElement::InExpanderZone(int32_t x) const {
    const int32_t rx = RowX(x);
    return rx > GetIndent() && rx < GetIndent() + kExpanderWidth;
}

// A press in the expander zone is used up there and never selects the row, even for kinds that
// can't expand.
bool CGUILibrarySelectorElement::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    const int32_t kind = GetKind();
    const bool expandable = kind == CLibraryContainer::kCrate || kind == CLibraryContainer::kSmartCrate ||
                            kind == CLibraryContainer::kITunesLibrary || kind == CLibraryContainer::kITunesFolder;
    if (InExpanderZone(x)) {
        if (expandable) ToggleCollapsed();
        return true;
    }
    if (!mSelected) {
        // Selected before the broadcast: the row previously selected reacts by dropping its
        // selection, while this one recognises its own pointer and stays.
        SetSelected(true);
        BroadcastMessage(kLibrarySelectorElementSelected, Arg(this), Arg(this));
    }
    SetRowFocused(true);
    if (mRenameBox && mRenameBox->HitTest(x, y)) mRenameBox->OnMouseDown(x, y, modifiers);
    return true;
}

bool CGUILibrarySelectorElement::OnDoubleClick(int32_t x, int32_t, uint16_t) {
    const int32_t kind = GetKind();
    if (InExpanderZone(x)) {
        // A double click on the expander abandons an open rename instead of applying it.
        EndRename(false);
        if (kind == CLibraryContainer::kCrate || kind == CLibraryContainer::kSmartCrate || kind == CLibraryContainer::kITunesLibrary ||
            kind == CLibraryContainer::kITunesFolder)
            ToggleCollapsed();
        return true;
    }
    if (!mRenameBox) BeginRename();
    return true;
}

bool CGUILibrarySelectorElement::OnMouseDrag(int32_t x, int32_t y) { return mRenameBox && mRenameBox->OnMouseDrag(x, y); }

bool CGUILibrarySelectorElement::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    return mRenameBox && mRenameBox->OnMouseUp(x, y, modifiers);
}

// While renaming, every key counts as handled, even one the box has no use for, so it doesn't also
// move the tree's selection. Enter then comes back as kEditBoxReturn and ends the rename in
// OnMessage.
bool CGUILibrarySelectorElement::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (mRenameBox) {
        mRenameBox->OnKeyDown(key, modifiers, text);
        SetNeedsRedraw(true);
        return true;
    }
    if (key == keycode::kEnter) {
        BeginRename();
        return true;
    }
    return false;
}

bool CGUILibrarySelectorElement::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (!mRenameBox) return false;
    mRenameBox->OnChar(character, modifiers, text);
    SetNeedsRedraw(true);
    return true;
}

// A hidden row can't be hit, whatever mRect still holds.
bool CGUILibrarySelectorElement::HitTest(int32_t x, int32_t y) { return !mHidden && mRect.ContainsPoint(x, y); }

bool CGUILibrarySelectorElement::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kEditBoxReturn:
    case kEditBoxEscape:
        // Other edit boxes send the same messages, so the sender has to be this row's own box.
        if (!mRenameBox || p != Arg(mRenameBox.get())) return false;
        EndRename(id == kEditBoxReturn);
        return true;
    case kLibrarySelectorElementSelected:
        if (p != Arg(this) && mSelected) SetSelected(false);
        return false;
    case kUpdateSmartCrateRefresh:
        // The second argument names the list, the first tells whether its refresh is running.
        if (q && q == Arg(GetSongList())) {
            const bool refreshing = p != 0;
            if (refreshing != mRefreshing) {
                mRefreshing = refreshing;
                SetNeedsRedraw(true);
            }
        }
        return false;
    case kSubSongListAdded:
    case kSubSongListRemoved: {
        CSubSongList* list = GetSongList();
        if (!list) return false;
        // The second argument is the list whose sub-lists changed, the first the list added or
        // removed. Going from 0 to 1 sub-lists changes the icon and redraws; going from 2 to 3
        // doesn't.
        if (q == Arg(list)) {
            const bool children = list->CountSubListsInTree() > 0;
            if (children != mHasChildren) {
                mHasChildren = children;
                SetNeedsRedraw(true);
            }
            return true;
        }
        if (p == Arg(list)) {
            // Once added under another list the row can be hidden by its ancestors and has to
            // listen; once removed it no longer does.
            SetListening(id == kSubSongListAdded);
            return true;
        }
        return false;
    }
    case kLibrarySelectorElementCollapsed:
    case kLibrarySelectorElementExpanded: {
        CSubSongList* list = GetSongList();
        // The list's own row stays visible when it collapses, and a message without a list
        // concerns no row.
        if (!p || !list || p == Arg(list)) return false;
        auto* ancestor = reinterpret_cast<CSubSongList*>(p);
        bool below = false;
        // The pointer from the message is only compared with this list's ancestors, not followed.
        for (CSubSongList* up = list->GetParent(); up; up = up->GetParent())
            if (up == ancestor) below = true;
        if (!below) return false;
        // Runs for both messages, before the visibility changes, so a row about to be hidden
        // doesn't keep the selection or an open rename box.
        SetSelected(false);
        // Collapsing hides every row below. Expanding shows a row only when no list between it and
        // the expanded one is collapsed.
        mHidden = id == kLibrarySelectorElementCollapsed || CollapsedBelow(ancestor);
        return true;
    }
    default: return false;
    }
}
