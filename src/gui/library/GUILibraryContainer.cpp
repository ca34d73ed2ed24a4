/*
 * Lays out, draws and drives a library panel split by two draggable dividers: crate tree and album
 * art on the left, the track list on the right with at most one upper panel above it.
 * ClampDividers turns the wanted divider places into rectangles, and LayoutAreas places the child
 * elements from these, setting bits in mDirty for what moved. Run draws the parts whose bits are
 * set, and Draw clears them. A mouse press stores the part it hit in mPressedPart, which then gets
 * the drags and the release wherever the pointer is. After a change of mode, size or divider,
 * ClampDividers has to run before LayoutAreas.
 */
#include "gui/library/GUILibraryContainer.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIImageManager.h"
#include "gui/GUIPanel.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/ToolTipManager.h"
#include "gui/library/GUIBrowsePanel.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SongDatabase.h"
#include "library/SongReviewManager.h"
#include "metadata/AlbumArtManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdlib>
#include <string>

// Points to the main library's table without owning it. The constructor sets it, and the
// destructor sets it back to null before the panel's tables are destroyed, so users must allow for
// null.
CGUISongContainer* gMainLibraryTable = nullptr;

namespace {

constexpr std::u16string_view kDividerWidthSetting = u"Library_Divider_Width";
constexpr std::u16string_view kDividerHeightSetting = u"Library_Divider_Height";

// A missing setting gives the default. A stored value is not range-checked here: ClampDividers
// brings it within the panel once the panel is attached and has a size.
int32_t ReadDivider(std::u16string_view name) {
    uint32_t value = CGUILibraryContainer::kDefaultDivider;
    if (!ReadSettingDword(name, value)) return CGUILibraryContainer::kDefaultDivider;
    return static_cast<int32_t>(value);
}

// The name is set before the element is registered, since the layout manager finds elements by
// name, as SetButtonOn does below.
void Register(CGUIElement* element, const char16_t* name) {
    element->SetName(name);
    if (gLayoutManager) gLayoutManager->RegisterElement(element);
}

// Shows a mode button as pressed or released without going through a click. Without a layout
// manager, or when the layout has no such button, nothing happens.
void SetButtonOn(const char16_t* name, bool on) {
    CGUIElement* button = gLayoutManager ? gLayoutManager->FindElement(name) : nullptr;
    if (button) button->SetPressed(on);
}

// A null element gives a default rectangle, so hit tests can pass OpenUpperPanel() straight in
// without a check of their own.
CBigRect RectOf(CGUIElement* element) { return element ? element->GetRect() : CBigRect(); }

}  // namespace

// --- Construction and teardown ---------------------------------------------------------------------

CGUILibraryContainer::CGUILibraryContainer()
    : mSelector(std::make_unique<CGUILibrarySelector>(gCrateManager)), mSelectorPanel(std::make_unique<CGUIPanel>()),
      mTrackListPanel(std::make_unique<CGUIPanel>()), mTrackListContainer(std::make_unique<CGUIContainer>()),
      mFinder(std::make_unique<CGUIFinder>()), mFinderPanel(std::make_unique<CGUIPanel>()),
      mImportContainer(std::make_unique<CGUIContainer>()),
      mHistory(std::make_unique<CGUISongReviewManager>(gSongReviewManager)),
      mHistoryPanelPanel(std::make_unique<CGUIPanel>()), mReviewContainer(std::make_unique<CGUIContainer>()),
      mPrepareTable(std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate)),
      mPreparePanel(std::make_unique<CGUIPanel>()), mSecretElements(std::make_unique<CGUIContainer>()),
      mBrowse(std::make_unique<CGUIBrowsePanel>()), mAlbumArt(std::make_unique<CGUIImageManager>()), mCrateManager(gCrateManager) {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    mMidiAssignable = false;
    SetSearchFields(std::array<bool, 13>{true, true, true, true, true, true, true, true, true, true, false, true, true});
    mAlbumArt->SetFollowLibrary(true);

    // The main library's table.
    if (gDatabaseManager) {
        // The table of the song database is looked up first and made only when the lookup finds
        // none, so the list does not get a second table.
        CSongList* database = gDatabaseManager->GetSongDatabase();
        gMainLibraryTable = FindTrackListTable(database);
        if (!gMainLibraryTable) gMainLibraryTable = CreateTrackListTable(database);
    }

    // The areas.
    mTrackListPanel->AddVerticalScrollBar();
    mTrackListContainer->AddChild(mTrackListPanel.get());
    // The file browser's columns scroll up and down by themselves; the browser scrolls sideways.
    mFinderPanel->SetHorizontalScrollBar(true);
    mFinderPanel->SetContent(mFinder.get());
    mFinderPanel->SetVisible(false);
    mImportContainer->AddChild(mFinderPanel.get());
    mHistoryPanelPanel->AddVerticalScrollBar();
    mHistoryPanelPanel->SetContent(mHistory.get());
    mReviewContainer->AddChild(mHistoryPanelPanel.get());
    mPrepareTable->mFocusKey = 0;
    mPreparePanel->AddVerticalScrollBar();
    mPreparePanel->SetContent(mPrepareTable.get());
    if (mCrateManager) mPrepareTable->SetSongList(mCrateManager->GetTrackStack());
    mSelectorPanel->AddVerticalScrollBar();
    mSelectorPanel->SetContent(mSelector.get());
    Register(mReviewContainer.get(), u"Review Panel Container");
    Register(mImportContainer.get(), u"Import Panel Container");
    Register(mSecretElements.get(), u"Secret GUI Elements");
    mTrackListContainer->SetName(u"Main Track List Container");

    // mWantedDividerX keeps the place that was asked for, while mDividerX is the place after
    // clamping. ClampDividers starts again from the wanted one each time it clamps.
    mDividerX = mWantedDividerX = ReadDivider(kDividerWidthSetting);
    mDividerY = ReadDivider(kDividerHeightSetting);
    // mSavedDividerY is the height used while the QX57 band is closed. The band forces its own
    // mDividerY, and ClampDividers goes back to the saved one when the band is gone.
    mSavedDividerY = mDividerY;

    // The track list's place in the ring has the tables' key: the shown table takes it over.
    mTrackListPanel->mFocusKey = 2;
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->AddKeyboardFocusItem(mHistory.get(), true);
        gKeyboardFocusManager->AddKeyboardFocusItem(mPrepareTable.get(), true);
        gKeyboardFocusManager->AddKeyboardFocusItem(mSelector.get(), true);
        gKeyboardFocusManager->AddKeyboardFocusItem(mTrackListPanel.get(), true);
    }

    BuildLibraryContainers();
    LoadWindowPrefs();

    // Each mode opened and closed, so that each hides its areas and says so once.
    SetFilesPanelOpen(true);
    SetFilesPanelOpen(false);
    SetHistoryPanelOpen(true);
    SetHistoryPanelOpen(false);
    SetPreparePanelOpen(true);
    SetPreparePanelOpen(false);
    SetBrowsePanelOpen(true);
    SetBrowsePanelOpen(false);
    SetQX57PanelOpen(true);
    SetQX57PanelOpen(false);

    {
        mToolTip = FindToolTip(u"Dragable bars");
        mSelector->mToolTip = FindToolTip(u"Library panel");
        mHistory->mToolTip = FindToolTip(u"Review area");
        mPrepareTable->mToolTip = FindToolTip(u"Prepare area");
        mAlbumArt->mToolTip = FindToolTip(u"Album art display area");
    }
    // Subscribed last, when the areas and tables exist, because a message may act on any of them.
    // The destructor unsubscribes first for the same reason.
    for (int32_t id : PanelMessages()) SubscribeInternalMessage(id, this);
}

CGUILibraryContainer::~CGUILibraryContainer() {
    for (int32_t id : PanelMessages()) UnsubscribeInternalMessage(id, this);
    // The browse columns let go of the shown table before the tables go.
    mBrowse->SetTable(nullptr);
    UnsubscribeInternalMessage(kLibraryChildSignal, this);
    UnsubscribeInternalMessage(kRequestHeight, this);
    if (gKeyboardFocusManager)
        for (CGUIElement* element : {static_cast<CGUIElement*>(mHistory.get()), static_cast<CGUIElement*>(mPrepareTable.get()),
                                     static_cast<CGUIElement*>(mSelector.get()), static_cast<CGUIElement*>(mTrackListPanel.get())})
            gKeyboardFocusManager->ForgetElement(element);
    // The panel holds only a plain pointer to the shown table, so it lets go of it here, before
    // the tables are destroyed below.
    mTrackListPanel->SetContent(nullptr);
    while (!mDiscs.empty()) RemoveAudioCDContainer(mDiscs.back().disc);
    ClearLibraryContainers();
    // The import no longer tells this panel; the tables over its lists go (their rows went above).
    if (giTunesImporter && giTunesImporter->GetListsView() == this) giTunesImporter->SetListsView(nullptr);
    // The focus manager and the table bookkeeping drop each table while it still exists; the
    // clear() after the loop destroys them all.
    for (ITunesTable& list : mITunesTables) {
        if (gKeyboardFocusManager) gKeyboardFocusManager->ForgetElement(list.table.get());
        ForgetTable(list.table.get());
    }
    mITunesTables.clear();
    // Stored while both dividers still hold their last places. The vertical divider is written as
    // clamped, not as wanted.
    WriteSettingDword(kDividerHeightSetting, static_cast<uint32_t>(mDividerY));
    WriteSettingDword(kDividerWidthSetting, static_cast<uint32_t>(mDividerX));
    // The scroll panel lets go of its content before the selector is destroyed, and the panel
    // itself goes last.
    mSelectorPanel->SetContent(nullptr);
    mSelector.reset();
    mSelectorPanel.reset();
    // Each table is announced as going while its pointer is still valid, so that listeners can
    // drop it. They must not keep it, since clear() destroys the tables right after.
    for (auto& table : mTrackListTables) {
        if (gKeyboardFocusManager) gKeyboardFocusManager->ForgetElement(table.get());
        BroadcastMessage(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(table.get()), reinterpret_cast<intptr_t>(this));
    }
    // Has to come before clear(), because it reads the song list out of the table. The global is
    // reset only when this panel's own lookup leads back to the same table.
    if (gMainLibraryTable && FindTrackListTable(gMainLibraryTable->GetSongList()) == gMainLibraryTable)
        gMainLibraryTable = nullptr;
    mTrackListTables.clear();
    // Out of the focus ring first, all at once: removing a focused table one by one would hand the
    // focus to the next crate table, whose crate may already be gone at close.
    if (gKeyboardFocusManager)
        for (CrateTable& pair : mCrateTables) gKeyboardFocusManager->ForgetElement(pair.table.get());
    while (!mCrateTables.empty()) DeleteCrateTable(mCrateTables.back().crate);
}

// The base class sees all the attributes first; only window_share is read here. The text is
// narrowed character by character, which is enough for digits, sign and point. Text that is no
// number gives 0, and the result is held to 0 through 1.
void CGUILibraryContainer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                              const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] != u"window_share") continue;
        const std::string text(values[i].begin(), values[i].end());
        mWindowShare = std::clamp(std::strtof(text.c_str(), nullptr), 0.0f, 1.0f);
    }
}

// The height grows with the window: each pixel above 700 adds mWindowShare of a pixel to the least
// height, or to 100 when none is set. With a least height of 200, a share of 0.5 and a window 1000
// high, it is 200 + 300 * 0.5 = 350. At 700 or less it stays at the base.
int32_t CGUILibraryContainer::GetLayoutHeight() {
    const int32_t base = mMinHeight > 0 ? mMinHeight : 100;
    if (!gLayoutManager || mWindowShare <= 0.0f) return base;
    const CBigRect& window = gLayoutManager->GetBounds();
    const int32_t taller = window.bottom - window.top - 700;
    return taller > 0 ? base + static_cast<int32_t>(static_cast<float>(taller) * mWindowShare) : base;
}

// --- Geometry --------------------------------------------------------------------------------------

CBigRect CGUILibraryContainer::LeftColumn() const {
    // CBigRect takes its sides in the order top, bottom, left, right. The column runs over the
    // panel's full height, so it covers the album art too; code that must tell the two apart tests
    // for the art first or cuts it off the bottom.
    return CBigRect(mRect.top, mRect.bottom, mRect.left, mVerticalDivider.left);
}

CBigRect CGUILibraryContainer::AlbumArtRect() const {
    return CBigRect(mRect.bottom - kAlbumArtHeight, mRect.bottom, mRect.left, mVerticalDivider.left);
}

// Measured from the panel's top to the divider's upper edge. ClampDividers limits the divider's
// centre, which lies 4 pixels lower, so 94 here matches a centre of at least 98 there. 0 means
// that none of the four upper panels is open.
int32_t CGUILibraryContainer::MinimumUpperHeight() const {
    if (mPrepareOpen) return 70;
    if (mHistoryOpen || mBrowseOpen) return 94;
    if (mFilesOpen) return 75;
    return 0;
}

// Tells whether the element really moved, so that callers mark parts dirty only on a change. A
// null element counts as not moved.
bool CGUILibraryContainer::Place(CGUIElement* element, const CBigRect& rect) {
    if (!element || !element->GetRect().Differs(rect)) return false;
    element->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return true;
}

// Brings the divider places within their limits and rebuilds the divider rectangles from them.
// True means that a rectangle changed, and the caller then has to run LayoutAreas. With clamp
// false, or while the panel is detached or has no size, the limits are skipped and the rectangles
// just follow the current places.
bool CGUILibraryContainer::ClampDividers(bool clamp) {
    const int32_t w = Width();
    const int32_t h = Height();
    // With the band closed the height restarts from the saved value, so code that moves the
    // horizontal divider must write mSavedDividerY before it calls this, or its change is lost
    // here.
    if (!mQX57Open) mDividerY = mSavedDividerY;
    // The place the DJ gave the divider is held to the minimums of each size anew, so that a small
    // size on the way (the layout entry's least size, a smaller window) does not move it for good.
    if (clamp) mDividerX = mWantedDividerX;
    if (clamp && w > 0 && h > 0 && IsAttached()) {
        // The right side keeps at least this width. In a panel 1000 wide, a wanted place of 900
        // leaves 100 and becomes 1000 - 256 = 744; with the band open it becomes 1000 - 876 = 124.
        const int32_t rightMinimum = mQX57Open ? 876 : 256;
        if (mDividerX < 90)
            mDividerX = 90;
        else if (w - mDividerX < rightMinimum)
            mDividerX = w - rightMinimum;
        // For the band the two minimums meet: the upper one asks for a centre of at least 238, the
        // lower one for at most h - (h - 238) = 238, so the divider is fixed there and drags do
        // not move it. With the history open and a height of 600, a divider at 550 goes up to 600
        // - 106 = 494.
        const int32_t upperMinimum = mQX57Open ? 234 : (mHistoryOpen || mBrowseOpen) ? 94 : mFilesOpen ? 75 : 70;
        const int32_t lowerMinimum = mQX57Open ? h - 234 : 110;
        if (mDividerY < upperMinimum + 4)
            mDividerY = upperMinimum + 4;
        else if (h - mDividerY < lowerMinimum - 4)
            // A panel too short for both keeps the open upper panel whole: a divider above the
            // panel's top would leave it no height and draw it over the panel's own header.
            mDividerY = std::max(h - (lowerMinimum - 4), upperMinimum + 4);
        // A panel too short for both minimums still keeps its areas inside it: the upper panel takes
        // the room there is, rather than reaching over what lies around the panel.
        mDividerY = std::max(4, std::min(mDividerY, h - 4));
    }
    // Both dividers are 8 pixels thick, 4 on each side of their centre, and their rectangles are
    // in the same coordinates as mRect. The horizontal one begins at the right edge of the
    // vertical one, so a move of the vertical divider rebuilds both, while a move of the
    // horizontal one rebuilds only itself.
    if (mDividerX != mVerticalDivider.left + 4 - mRect.left) {
        mVerticalDivider = CBigRect(mRect.top, mRect.bottom, mRect.left + mDividerX - 4, mRect.left + mDividerX + 4);
    } else if (mDividerY == mHorizontalDivider.top + 4 - mRect.top) {
        return false;
    }
    mHorizontalDivider = CBigRect(mRect.top + mDividerY - 4, mRect.top + mDividerY + 4, mVerticalDivider.right, mRect.right);
    return true;
}

// The values are relative to the panel's top left corner. The saved height is written before
// ClampDividers, which would otherwise put the old one back; while the band is open it is left
// alone, so closing the band returns to it.
void CGUILibraryContainer::SetDividers(int32_t x, int32_t y) {
    mDividerX = mWantedDividerX = x;
    mDividerY = y;
    if (!mQX57Open) mSavedDividerY = y;
    if (ClampDividers(true)) {
        LayoutAreas();
        MarkDirty(kDirtyAll);
    }
}

void CGUILibraryContainer::LayoutAreas() {
    const int32_t w = Width();
    const int32_t h = Height();
    // The constructor opens and closes every mode before the panel has a size, and each of these
    // changes ends here without placing anything.
    if (w <= 0 || h <= 0) return;
    // 1. The album art.
    if (mAlbumArtShown) {
        // Less than 100 pixels left for the crate tree, after the art and the 8 pixel gap above
        // it, counts as squeezed. This is settled before the tree is placed, since the tree's
        // bottom depends on whether the art is seen.
        const bool squeezed = h - (kAlbumArtHeight + 8) < 100;
        if (squeezed != mAlbumArtSqueezed) {
            mAlbumArtSqueezed = squeezed;
            MarkDirty(kDirtyCrateTree | kDirtyAlbumArt);
        }
    }
    // 2. The crate tree.
    CBigRect left = LeftColumn();
    if (AlbumArtVisible()) left.bottom -= kAlbumArtHeight + 8;
    // The tree's rectangle changes with the vertical divider, the panel's size and the art, so a
    // move of it repaints the whole panel.
    if (Place(mSelectorPanel.get(), left)) MarkDirty(kDirtyAll);
    if (AlbumArtVisible()) Place(mAlbumArt.get(), AlbumArtRect());
    // 3. The track list.
    CBigRect right(mRect.top, mRect.bottom, mVerticalDivider.right, mRect.right);
    if (IsUpperPanelOpen()) {
        if (mHorizontalDivider.top - mRect.top < MinimumUpperHeight()) {
            // Too little room: said, and the areas are placed all the same, inside the panel.
            if (!ClampDividers(true)) BroadcastMessage(kTooLittleSpaceToDrawLibrary, 0, reinterpret_cast<intptr_t>(this));
        }
        // Read after the ClampDividers above, which may have moved the divider. With no upper
        // panel open, the track list keeps the full height.
        right.top = mHorizontalDivider.bottom;
    }
    // The container around the panel gets the same rectangle, because ElementAt asks the container
    // and not the panel whether it is hit.
    if (Place(mTrackListPanel.get(), right)) {
        mTrackListContainer->SetRect(right);
        MarkDirty(kDirtyRightSide);
    }
    // 4. The upper area, for each upper panel whether open or not.
    const CBigRect upper(mRect.top, mHorizontalDivider.top, mVerticalDivider.right, mRect.right);
    if (Place(mFinderPanel.get(), upper)) {
        mImportContainer->SetRect(upper);
        MarkDirty(kDirtyRightSide);
    }
    if (Place(mHistoryPanelPanel.get(), upper)) {
        mReviewContainer->SetRect(upper);
        MarkDirty(kDirtyRightSide);
    }
    if (Place(mPreparePanel.get(), upper)) MarkDirty(kDirtyRightSide);
    if (Place(mBrowse.get(), upper)) MarkDirty(kDirtyRightSide);
    // 5. and 6.
    if (h < 0 || w < 0) {
        mDirty = 0;
        return;
    }
    // Sent only when something has to be redrawn and the track list's height differs from the last
    // one announced, so sideways moves of the divider stay silent.
    if (mDirty != 0) {
        const int32_t height = mTrackListPanel->GetRect().bottom - mTrackListPanel->GetRect().top;
        if (height != mLastTrackListHeight) {
            mLastTrackListHeight = height;
            BroadcastMessage(kLibrarySongListResized, 1, reinterpret_cast<intptr_t>(this));
        }
    }
}

// ClampDividers leaves a rectangle alone when its divider has not moved, even if the panel grew.
// Here the dividers' ends are drawn out to the panel's new edges.
void CGUILibraryContainer::StretchDividers() {
    mVerticalDivider.top = mRect.top;
    mVerticalDivider.bottom = mRect.bottom;
    mHorizontalDivider.left = mVerticalDivider.right;
    mHorizontalDivider.right = mRect.right;
}

// A negative size is refused: the panel keeps its old size, says that the space is too small, and
// drops any pending redraw.
void CGUILibraryContainer::SetSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) {
        BroadcastMessage(kTooLittleSpaceToDrawLibrary, 0, reinterpret_cast<intptr_t>(this));
        mDirty = 0;
        return;
    }
    CGUIElement::SetSize(width, height);
    ClampDividers(true);
    LayoutAreas();
    StretchDividers();
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The old area is wiped before its size changes, since the new layout may not cover it.
    // mDrawnOnce goes back to false, so several size changes in a row wipe only once until the
    // next Draw.
    if (mDrawnOnce && IsAttached() && (width != Width() || height != Height())) {
        FillRectWithColour(mRect, GetThemeColor(kRGBBackground));
        AddDirtyRect(mRect);
        mDrawnOnce = false;
    }
    // The dividers keep their place in the panel.
    const int32_t dx = x - mRect.left;
    const int32_t dy = y - mRect.top;
    // The base class is named on purpose: this class's own MoveTo calls SetBounds and would
    // recurse without end. The offsets are taken beforehand because this call changes mRect.
    CGUIElement::MoveTo(x, y);
    // The rectangles move along, so that ClampDividers, which compares them relative to mRect,
    // sees no change from a mere move. With the panel at 100 and mDividerX at 300, the left edge
    // is 396; moved to 150 it is 446, and 446 + 4 - 150 is again 300.
    mVerticalDivider = CBigRect(mVerticalDivider.top + dy, mVerticalDivider.bottom + dy, mVerticalDivider.left + dx,
                                mVerticalDivider.right + dx);
    mHorizontalDivider = CBigRect(mHorizontalDivider.top + dy, mHorizontalDivider.bottom + dy,
                                  mHorizontalDivider.left + dx, mHorizontalDivider.right + dx);
    SetSize(width, height);
}

void CGUILibraryContainer::MoveTo(int32_t x, int32_t y) {
    SetBounds(x, y, Width(), Height());
}

// --- Drawing ---------------------------------------------------------------------------------------

void CGUILibraryContainer::SetNeedsRedraw(bool needsRedraw) {
    // Asking for a redraw marks every part. Passing false clears only the base class's flag and
    // leaves the bits in mDirty for Draw.
    CGUIElement::SetNeedsRedraw(needsRedraw);
    if (needsRedraw) mDirty = kDirtyAll;
}

// The element that gets the input and the drawing of the open upper panel. For files and history
// it is a container around the scroll panel, and OpenUpperPanel gives the scroll panel inside it;
// for the other two both methods give the same element.
CGUIElement* CGUILibraryContainer::OpenUpperArea() const {
    if (mFilesOpen) return mImportContainer.get();
    if (mHistoryOpen) return mReviewContainer.get();
    if (mPrepareOpen) return mPreparePanel.get();
    if (mBrowseOpen) return mBrowse.get();
    return nullptr;
}

CGUIElement* CGUILibraryContainer::OpenUpperPanel() const {
    if (mFilesOpen) return mFinderPanel.get();
    if (mHistoryOpen) return mHistoryPanelPanel.get();
    if (mPrepareOpen) return mPreparePanel.get();
    if (mBrowseOpen) return mBrowse.get();
    return nullptr;
}

void CGUILibraryContainer::Draw() {
    // mFullRedraw turns into all the bits once and is then reset. After that each part is drawn
    // only when its bit is set, and the area it covers is added to the dirty rectangles.
    if (mFullRedraw) mDirty = kDirtyAll;
    mFullRedraw = false;
    if (mDirty & kDirtyCrateTree) {
        mSelectorPanel->SetNeedsRedraw(true);
        mSelectorPanel->Draw();
        AddDirtyRect(mSelectorPanel->GetRect());
    }
    if ((mDirty & kDirtyAlbumArt) && AlbumArtVisible()) {
        const CBigRect art = AlbumArtRect();
        FillRectWithColour(CBigRect(art.top - 8, art.top, art.left, art.right), GetThemeColor(kRGBBackground));
        FillRectWithColour(art, 0x000000);
        mAlbumArt->Draw();
        AddDirtyRect(art);
        AddDirtyRect(CBigRect(art.top - 8, art.top, art.left, art.right));
    }
    // Done before the track list is drawn below; afterwards it would also throw away requests made
    // by that drawing.
    if ((mDirty & kDirtyTrackList) && gAlbumArtManager) gAlbumArtManager->ClearRequests();
    CGUIElement* upper = nullptr;
    // The file browser is drawn on every Draw while it is open, whatever bits are set. The other
    // three wait for their own bit.
    if (mFilesOpen)
        upper = mImportContainer.get();
    else if (mHistoryOpen && (mDirty & kDirtyHistory))
        upper = mReviewContainer.get();
    else if (mPrepareOpen && (mDirty & kDirtyPrepare))
        upper = mPreparePanel.get();
    else if (mBrowseOpen && (mDirty & kDirtyBrowse))
        upper = mBrowse.get();
    if (upper) {
        // The prepare panel gets no background fill here; the others are filled first, then made
        // to redraw themselves in full.
        const CBigRect r = RectOf(OpenUpperPanel());
        if (upper != mPreparePanel.get()) FillRectWithColour(r, GetThemeColor(kRGBPanelBackground));
        upper->SetNeedsRedraw(true);
        upper->Draw();
        AddDirtyRect(r);
    }
    if (mDirty & kDirtyTrackList) {
        mTrackListPanel->SetNeedsRedraw(true);
        mTrackListContainer->Draw();
        AddDirtyRect(mTrackListPanel->GetRect());
    }
    if (mDirty & kDirtyDividers) DrawDividers();
    AddDirtyRect(mRect);
    // Clears every bit, including any set while the parts were being drawn. Tick looks for changes
    // again only after this.
    mDirty = 0;
    SetRedrawFlag(false);
    mDrawnOnce = true;
}

// Three dots of 2 by 2 pixels, 8 apart, around the middle of the divider. For a vertical divider
// from 100 to 500 the middle is 300, and the dots start at 292, 300 and 308.
void CGUILibraryContainer::DrawDividerDots(const CBigRect& divider, bool vertical) {
    const int32_t centre = vertical ? (divider.left + divider.right) / 2 : (divider.top + divider.bottom) / 2;
    const int32_t middle = vertical ? (divider.top + divider.bottom) / 2 : (divider.left + divider.right) / 2;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t from = middle - 8 + i * 8;
        const CBigRect dot = vertical ? CBigRect(from, from + 2, centre - 1, centre + 1)
                                      : CBigRect(centre - 1, centre + 1, from, from + 2);
        FillRectWithColour(dot, 0x000000);
    }
}

void CGUILibraryContainer::DrawDividers() {
    const uint32_t colour = GetThemeColor(kRGBDividerColor);
    FillRectWithColour(mVerticalDivider, colour);
    DrawDividerDots(mVerticalDivider, true);
    AddDirtyRect(mVerticalDivider);
    if (IsUpperPanelOpen()) {
        FillRectWithColour(mHorizontalDivider, colour);
        DrawDividerDots(mHorizontalDivider, false);
        AddDirtyRect(mHorizontalDivider);
    }
}

void CGUILibraryContainer::Tick() {
    // While a redraw is pending, the children are not ticked; they go on after the next Draw has
    // cleared the bits. Of the upper panels only the open one is ticked, so closed ones stand
    // still.
    if (mDirty != 0) return;
    mSelectorPanel->Tick();
    if (mSelectorPanel->NeedsRedraw()) MarkDirty(kDirtyCrateTree);
    mTrackListContainer->Tick();
    if (mTrackListContainer->NeedsRedraw() || mTrackListPanel->NeedsRedraw()) MarkDirty(kDirtyTrackList);
    if (mFilesOpen) {
        mImportContainer->Tick();
        if (mImportContainer->NeedsRedraw() || mFinder->NeedsRedraw()) MarkDirty(kDirtyFiles);
    } else if (mHistoryOpen) {
        mReviewContainer->Tick();
        if (mReviewContainer->NeedsRedraw()) MarkDirty(kDirtyHistory);
    } else if (mPrepareOpen) {
        mPreparePanel->Tick();
        if (mPreparePanel->NeedsRedraw()) MarkDirty(kDirtyPrepare);
    } else if (mBrowseOpen) {
        mBrowse->Tick();
        if (mBrowse->NeedsRedraw()) MarkDirty(kDirtyBrowse);
    }
    if (AlbumArtVisible()) {
        mAlbumArt->Tick();
        if (mAlbumArt->NeedsRedraw()) MarkDirty(kDirtyAlbumArt);
    }
}

// --- Task ------------------------------------------------------------------------------------------

float CGUILibraryContainer::GetUrgency(uint32_t now) {
    // A running repeat outranks the timed work below with a fixed high value.
    if (mRepeatActive) return 10.0f;
    // With work waiting, the value is the seconds since the last run less 0.01, so it turns
    // positive after 10 milliseconds: 5 ms give -0.005 and 25 ms give 0.015. With nothing to do it
    // stays at -10.
    if ((mVisible && mDirty != 0) || mSelectionRefreshPending || mFlingSpeed != 0 || !mPendingCrates.empty())
        return static_cast<float>(now - mLastRun) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUILibraryContainer::Run() {
    const uint32_t now = platform::MillisecondClock();
    mLastRun = now;
    // Stored with relaxed order: a reader on another thread can rely on the time alone, not on
    // having seen other changes of this run.
    mLastRunTime.store(now, std::memory_order_relaxed);
    // New crates, the delayed selection, the repeat and the fling come before the drawing at the
    // end, so what they change is painted in the same run.
    if (!mPendingCrates.empty()) CollectPendingCrates();
    // The newly selected list is shown only once kSelectionRefreshDelayMs have passed since
    // mSelectionSignalTime.
    if (mSelectionRefreshPending && now - mSelectionSignalTime > kSelectionRefreshDelayMs) {
        mSelectionRefreshPending = false;
        ShowSelectedContainer();
        LayoutAreas();
    }
    StepRepeat(now);
    StepFling(now);
    if (mVisible && IsAttached() && mDirty != 0) {
        BeginDrawToTarget();
        Draw();
        EndDrawToTarget();
        SetRedrawFlag(false);
    }
}

// --- Input -----------------------------------------------------------------------------------------

bool CGUILibraryContainer::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUILibraryContainer::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    mLastMouseX = x;
    mLastMouseY = y;
    mLastModifiers = modifiers;
    // Tested first, because the left column covers this zone as well. It includes the 8 pixel gap
    // above the art. A press here sets no active part, so the drag and the release that follow do
    // nothing.
    const CBigRect artZone(mRect.bottom - kAlbumArtHeight - 8, mRect.bottom, mRect.left, mVerticalDivider.left);
    if (AlbumArtVisible() && artZone.ContainsPoint(x, y)) {
        mPressedPart = kPressedNone;
        return false;
    }
    // A press on a divider changes mPressedPart but not mKeyPart, so keys keep going where they
    // went before.
    if (mVerticalDivider.ContainsPoint(x, y)) {
        mPressedPart = kPressedVerticalDivider;
        return false;
    }
    if (IsUpperPanelOpen() && mHorizontalDivider.ContainsPoint(x, y)) {
        mPressedPart = kPressedHorizontalDivider;
        return false;
    }
    if (LeftColumn().ContainsPoint(x, y)) {
        mKeyPart = mPressedPart = kPressedCrateTree;
        if (mSelectorPanel->OnMouseDown(x, y, modifiers)) {
            ShowSelectedContainer();
            LayoutAreas();
            MarkDirty(kDirtyCrateTree);
        }
        return false;
    }
    if (mTrackListPanel->GetRect().ContainsPoint(x, y)) {
        mKeyPart = mPressedPart = kPressedTrackList;
        mTrackListPanel->OnMouseDown(x, y, modifiers);
        return false;
    }
    if (CGUIElement* upper = OpenUpperArea(); upper && RectOf(OpenUpperPanel()).ContainsPoint(x, y)) {
        mKeyPart = mPressedPart = kPressedUpperPanel;
        upper->OnMouseDown(x, y, modifiers);
        return false;
    }
    return false;
}

bool CGUILibraryContainer::OnMouseDrag(int32_t x, int32_t y) {
    switch (mPressedPart) {
    case kPressedVerticalDivider:
        // The wanted place follows the mouse without limits, and ClampDividers derives the shown
        // one from it. A drag past a limit therefore stops the divider there, and it moves again
        // as soon as the mouse is back in range.
        mDividerX = mWantedDividerX = x - mRect.left;
        if (ClampDividers(true)) {
            LayoutAreas();
            MarkDirty(kDirtyAll);
        }
        return true;
    case kPressedHorizontalDivider:
        mDividerY = y - mRect.top;
        // Must come before ClampDividers, which restarts from the saved height while the band is
        // closed and would undo the drag.
        if (!mQX57Open) mSavedDividerY = mDividerY;
        if (ClampDividers(true)) {
            LayoutAreas();
            MarkDirty(kDirtyRightSide);
        }
        return true;
    case kPressedCrateTree:
        mSelectorPanel->OnMouseDrag(x, y);
        MarkDirty(kDirtyCrateTree);
        return true;
    case kPressedTrackList:
        mTrackListPanel->OnMouseDrag(x, y);
        MarkDirty(kDirtyTrackList);
        return true;
    case kPressedUpperPanel:
        if (CGUIElement* upper = OpenUpperArea()) upper->OnMouseDrag(x, y);
        return true;
    default:
        return false;
    }
}

bool CGUILibraryContainer::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    switch (mPressedPart) {
    case kPressedVerticalDivider:
    case kPressedHorizontalDivider:
        // The release point is treated as a last drag step, so the divider ends, and is stored,
        // where the button was let go.
        OnMouseDrag(x, y);
        // Stored at once as well as at the end, so that a program that does not end cleanly keeps
        // the place the DJ gave the divider.
        WriteSettingDword(kDividerHeightSetting, static_cast<uint32_t>(mSavedDividerY));
        WriteSettingDword(kDividerWidthSetting, static_cast<uint32_t>(mDividerX));
        break;
    case kPressedCrateTree:
        mSelectorPanel->OnMouseUp(x, y, modifiers);
        MarkDirty(kDirtyCrateTree);
        break;
    case kPressedTrackList:
        mTrackListPanel->OnMouseUp(x, y, modifiers);
        MarkDirty(kDirtyTrackList);
        break;
    case kPressedUpperPanel:
        if (CGUIElement* upper = OpenUpperArea()) upper->OnMouseUp(x, y, modifiers);
        break;
    default:
        break;
    }
    return NeedsRedraw();
}

// The part that was hit is remembered for the track list and the upper panel, so that the release
// after the double click reaches the same element.
bool CGUILibraryContainer::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (mVerticalDivider.ContainsPoint(x, y)) return false;
    if (LeftColumn().ContainsPoint(x, y)) {
        if (mSelectorPanel->OnDoubleClick(x, y, modifiers)) {
            ShowSelectedContainer();
            LayoutAreas();
            MarkDirty(kDirtyCrateTree);
        }
        return false;
    }
    if (mTrackListPanel->GetRect().ContainsPoint(x, y)) {
        mPressedPart = kPressedTrackList;
        return mTrackListPanel->OnDoubleClick(x, y, modifiers);
    }
    if (CGUIElement* upper = OpenUpperArea(); upper && upper->GetRect().ContainsPoint(x, y)) {
        mPressedPart = kPressedUpperPanel;
        return upper->OnDoubleClick(x, y, modifiers);
    }
    return false;
}

// The wheel goes to the area under the pointer, regardless of which part was clicked last.
bool CGUILibraryContainer::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    if (LeftColumn().ContainsPoint(x, y)) return mSelectorPanel->OnVerticalScroll(x, y, amount);
    if (mTrackListPanel->GetRect().ContainsPoint(x, y)) return mTrackListPanel->OnVerticalScroll(x, y, amount);
    if (CGUIElement* upper = OpenUpperArea(); upper && upper->GetRect().ContainsPoint(x, y))
        return upper->OnVerticalScroll(x, y, amount);
    return false;
}

bool CGUILibraryContainer::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    // After a click in any part other than the crate tree, keys go to the track list's content.
    // With no table shown there, the key counts as not handled.
    if (mKeyPart == kPressedCrateTree) return mSelector->OnKeyDown(key, modifiers, text);
    return mTrackListPanel->GetContent() && mTrackListPanel->GetContent()->OnKeyDown(key, modifiers, text);
}

bool CGUILibraryContainer::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (mKeyPart == kPressedCrateTree) return mSelector->OnChar(character, modifiers, text);
    return mTrackListPanel->GetContent() && mTrackListPanel->GetContent()->OnChar(character, modifiers, text);
}

bool CGUILibraryContainer::IsEditing() {
    return mSelectorPanel->IsEditing() || mTrackListPanel->IsEditing();
}

void CGUILibraryContainer::EndEditing() {
    mSelectorPanel->EndEditing();
    mTrackListPanel->EndEditing();
}

void CGUILibraryContainer::EndEditingExcept(CGUIElement* element) {
    mSelectorPanel->EndEditingExcept(element);
    mTrackListPanel->EndEditingExcept(element);
}

// --- Drops -----------------------------------------------------------------------------------------

bool CGUILibraryContainer::CanAcceptDrop(CGUIDragonDrop*, int32_t x, int32_t y) {
    // The crate tree's zone ends 12 pixels before the divider and above the art with its gap. Drop
    // uses the same rectangle, so the two must be changed together.
    CBigRect left(mRect.top, mRect.bottom - (AlbumArtVisible() ? kAlbumArtHeight + 8 : 0), mRect.left,
                  mVerticalDivider.left - 12);
    if (left.ContainsPoint(x, y)) return true;
    if (CBigRect(mRect.top, mRect.bottom, mVerticalDivider.right, mRect.right).ContainsPoint(x, y)) return true;
    if (mHistoryOpen && mHistoryPanelPanel->GetRect().ContainsPoint(x, y)) return true;
    if (mPrepareOpen && mPreparePanel->GetRect().ContainsPoint(x, y)) return true;
    return AlbumArtVisible() && AlbumArtRect().ContainsPoint(x, y);
}

bool CGUILibraryContainer::Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    const CBigRect left(mRect.top, mRect.bottom - (AlbumArtVisible() ? kAlbumArtHeight + 8 : 0), mRect.left,
                        mVerticalDivider.left - 12);
    // A missing payload gets -1, which is compared only with kLibraryLists. Lists dropped on the
    // track list or the history find no target there; the drop still counts as taken, and nothing
    // is done with it.
    const int32_t kind = payload ? payload->mKind : -1;
    CGUIElement* target = nullptr;
    if (left.ContainsPoint(x, y))
        target = mSelectorPanel.get();
    else if (mTrackListPanel->GetRect().ContainsPoint(x, y) && kind != CGUIDragonDrop::kLibraryLists)
        target = mTrackListPanel.get();
    else if (mHistoryOpen && kind != CGUIDragonDrop::kLibraryLists && mHistoryPanelPanel->GetRect().ContainsPoint(x, y))
        target = mReviewContainer.get();
    else if (mFilesOpen && mFinderPanel->GetRect().ContainsPoint(x, y))
        target = mImportContainer.get();
    else if (mPrepareOpen && mPreparePanel->GetRect().ContainsPoint(x, y))
        target = mPreparePanel.get();
    else if (AlbumArtVisible() && AlbumArtRect().ContainsPoint(x, y))
        target = mAlbumArt.get();
    if (target) target->Drop(payload, x, y);
    // The drag ends with the drop, so the element is forgotten without an OnDragLeave.
    mDragTarget = nullptr;
    return true;
}

// The element that follows a drag, which is not always the one Drop uses: over the files it is the
// browser itself, while the drop goes to the container around it. Over the album art beside no
// other area, and over the browse panel, the answer differs from Drop's too.
CGUIElement* CGUILibraryContainer::DragTargetAt(int32_t x, int32_t y) {
    if (LeftColumn().ContainsPoint(x, y)) return mSelectorPanel.get();
    if (mTrackListPanel->GetRect().ContainsPoint(x, y)) return mTrackListPanel.get();
    if (mHistoryOpen && mHistoryPanelPanel->GetRect().ContainsPoint(x, y)) return mHistoryPanelPanel.get();
    if (mFilesOpen && mFinderPanel->GetRect().ContainsPoint(x, y)) return mFinder.get();
    if (mPrepareOpen && mPreparePanel->GetRect().ContainsPoint(x, y)) return mPreparePanel.get();
    return nullptr;
}

void CGUILibraryContainer::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mDragTarget = DragTargetAt(x, y);
    if (mDragTarget) mDragTarget->OnDragEnter(payload, x, y);
}

void CGUILibraryContainer::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    CGUIElement* target = DragTargetAt(x, y);
    // When the pointer crosses into another area, the old one is left before the new one is
    // entered, and the new one gets its OnDragOver in the same call. A null target, as over a
    // divider, only ends the visit to the old one.
    if (target != mDragTarget) {
        if (mDragTarget) mDragTarget->OnDragLeave(payload, x, y);
        if (target) target->OnDragEnter(payload, x, y);
        mDragTarget = target;
    }
    if (mDragTarget) mDragTarget->OnDragOver(payload, x, y);
}

void CGUILibraryContainer::OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (mDragTarget) mDragTarget->OnDragLeave(payload, x, y);
    mDragTarget = nullptr;
}

// Finds the innermost element under the point, with the panel itself as the answer wherever no
// child claims it. The art is tested before the left column that covers it, and the vertical
// divider belongs to the panel, whose tool tip is the one for the bars.
CGUIElement* CGUILibraryContainer::ElementAt(int32_t x, int32_t y) {
    if (AlbumArtVisible() && AlbumArtRect().ContainsPoint(x, y)) return mAlbumArt.get();
    if (mVerticalDivider.ContainsPoint(x, y)) return this;
    if (CGUIElement* upper = OpenUpperArea(); upper && upper->HitTest(x, y)) {
        CGUIElement* element = upper->ElementAt(x, y);
        if (element) return element;
    }
    if (LeftColumn().ContainsPoint(x, y)) {
        CGUIElement* element = mSelectorPanel->HitTest(x, y) ? mSelectorPanel->ElementAt(x, y) : nullptr;
        return element ? element : this;
    }
    if (mTrackListContainer->HitTest(x, y))
        if (CGUIElement* element = mTrackListContainer->ElementAt(x, y)) return element;
    return this;
}

// --- Attaching -------------------------------------------------------------------------------------

void CGUILibraryContainer::AttachToContainer(CGUILayoutContainer* container) {
    // Of the upper areas only the open one is attached; ShowArea attaches another when its mode
    // opens.
    mSelectorPanel->AttachToContainer(container);
    mTrackListContainer->AttachToContainer(container);
    if (mFilesOpen) mImportContainer->AttachToContainer(container);
    if (mHistoryOpen) mReviewContainer->AttachToContainer(container);
    if (mPrepareOpen) mPreparePanel->AttachToContainer(container);
    if (mBrowseOpen) mBrowse->AttachToContainer(container);
    if (AlbumArtVisible()) mAlbumArt->AttachToContainer(container);
    CGUIMIDIAssignableControl::AttachToContainer(container);
    Activate();
    // Has to come after the base class call, since ClampDividers applies its limits only while the
    // panel is attached.
    ClampDividers(true);
    LayoutAreas();
    MarkDirty(kDirtyAll);
}

void CGUILibraryContainer::DetachFromContainer(CGUILayoutContainer* container) {
    // All the areas are detached, open or not, so this does not depend on the current mode.
    mSelectorPanel->DetachFromContainer(container);
    mTrackListContainer->DetachFromContainer(container);
    mImportContainer->DetachFromContainer(container);
    mReviewContainer->DetachFromContainer(container);
    mPreparePanel->DetachFromContainer(container);
    mBrowse->DetachFromContainer(container);
    mAlbumArt->DetachFromContainer(container);
    CGUIMIDIAssignableControl::DetachFromContainer(container);
    Deactivate();
}

// --- Modes -----------------------------------------------------------------------------------------

void CGUILibraryContainer::ShowArea(CGUIElement* area, bool shown) {
    // A shown area is attached only if the panel is attached itself; otherwise AttachToContainer
    // does it later for the mode that is open then.
    area->mPaintDeferred = true;
    if (shown) {
        area->SetVisible(true);
        if (IsAttached()) area->AttachToContainer(GetParent());
    } else {
        area->SetVisible(false);
        area->DetachFromContainer(nullptr);
    }
}

// The last step of each mode change, after the flags and the visibility are set: the focus is
// checked again, as its element may just have been hidden, and the areas are placed for the new
// mode.
void CGUILibraryContainer::FinishModeChange() {
    MarkDirty(kDirtyRightSide);
    if (gKeyboardFocusManager) gKeyboardFocusManager->ValidateKeyboardFocus();
    LayoutAreas();
}

void CGUILibraryContainer::CloseQX57Band() {
    if (!mQX57Open) return;
    // Cleared before ClampDividers, which puts the saved divider height back only when the band is
    // closed.
    mQX57Open = false;
    if (Width() > 0) ClampDividers(true);
    FinishModeChange();
}

void CGUILibraryContainer::SetFilesPanelOpen(bool open) {
    // Asking for the current state does nothing. The setters below rely on this when each one
    // closes all the other modes without asking which is open.
    if (mFilesOpen == open) return;
    // Sent before anything changes, so listeners still find the old mode in place.
    BroadcastMessage(kFilesPanelAboutToOpenOrClose, open ? 1 : 0, 0);
    if (open) {
        SetPreparePanelOpen(false);
        SetHistoryPanelOpen(false);
        SetBrowsePanelOpen(false);
        CloseQX57Band();
        // Set before ClampDividers, which picks the least height of the upper panel from the open
        // mode. The others are closed by now, so no two modes are open at once.
        mFilesOpen = true;
        ShowArea(mFinderPanel.get(), true);
        ShowArea(mImportContainer.get(), true);
        if (Width() > 0) ClampDividers(true);
    } else {
        mFilesOpen = false;
        ShowArea(mFinderPanel.get(), false);
        ShowArea(mImportContainer.get(), false);
    }
    FinishModeChange();
}

void CGUILibraryContainer::SetHistoryPanelOpen(bool open) {
    if (mHistoryOpen == open) return;
    BroadcastMessage(kHistoryPanelAboutToOpenOrClose, open ? 1 : 0, reinterpret_cast<intptr_t>(this));
    if (open) {
        SetPreparePanelOpen(false);
        SetFilesPanelOpen(false);
        SetBrowsePanelOpen(false);
        CloseQX57Band();
        mHistoryOpen = true;
        ShowArea(mReviewContainer.get(), true);
        ShowArea(mHistoryPanelPanel.get(), true);
        if (Width() > 0) ClampDividers(true);
    } else {
        mHistoryOpen = false;
        ShowArea(mHistoryPanelPanel.get(), false);
        ShowArea(mReviewContainer.get(), false);
    }
    FinishModeChange();
}

void CGUILibraryContainer::SetPreparePanelOpen(bool open) {
    if (mPrepareOpen == open) return;
    BroadcastMessage(kPreparePanelAboutToOpenOrClose, open ? 1 : 0, reinterpret_cast<intptr_t>(this));
    if (open) {
        SetFilesPanelOpen(false);
        SetHistoryPanelOpen(false);
        SetBrowsePanelOpen(false);
        CloseQX57Band();
        mPrepareOpen = true;
        ShowArea(mPreparePanel.get(), true);
        CCrate* stack = mCrateManager ? mCrateManager->GetTrackStack() : nullptr;
        // The focus moves to the prepare table only when there are tracks in the list. The panel
        // is already visible here, and the lock is held just for the count, not while the focus
        // changes.
        if (stack && gKeyboardFocusManager) {
            stack->Lock();
            const int32_t count = stack->GetCount();
            stack->Unlock();
            if (count > 0) gKeyboardFocusManager->FocusElement(mPrepareTable.get());
        }
        if (Width() > 0) ClampDividers(true);
    } else {
        mPrepareOpen = false;
        ShowArea(mPreparePanel.get(), false);
    }
    FinishModeChange();
}

void CGUILibraryContainer::SetQX57PanelOpen(bool open) {
    if (mQX57Open == open) return;
    if (open) {
        SetFilesPanelOpen(false);
        SetHistoryPanelOpen(false);
        SetPreparePanelOpen(false);
        SetBrowsePanelOpen(false);
    }
    // The band has no area of its own to show here; the flag alone makes ClampDividers fix the
    // divider at 238, or return it to the saved height on closing.
    mQX57Open = open;
    if (Width() > 0) ClampDividers(true);
    FinishModeChange();
}

void CGUILibraryContainer::SetBrowsePanelOpen(bool open) {
    if (mBrowseOpen == open) return;
    if (open) {
        SetFilesPanelOpen(false);
        SetHistoryPanelOpen(false);
        SetPreparePanelOpen(false);
        CloseQX57Band();
        mBrowseOpen = true;
        ShowArea(mBrowse.get(), true);
        // The columns work on the table selected in the crate tree. When the selection has none,
        // or one that is no song table, the cast gives null and they get no table.
        mBrowse->SetTable(dynamic_cast<CGUISongContainer*>(mSelector ? mSelector->GetSelectedTable() : nullptr));
        if (Width() > 0) ClampDividers(true);
    } else {
        mBrowseOpen = false;
        ShowArea(mBrowse.get(), false);
        // The shown table lists all its rows again.
        mBrowse->SetTable(nullptr);
    }
    FinishModeChange();
}

// Closes the open files, history or prepare panel and releases its button, which the setters leave
// as it is. The browse panel and the QX57 band are not touched.
void CGUILibraryContainer::CloseOpenPanel() {
    if (mFilesOpen) {
        SetFilesPanelOpen(false);
        SetButtonOn(u"Import Button", false);
    } else if (mHistoryOpen) {
        SetHistoryPanelOpen(false);
        SetButtonOn(u"Recently Played Button", false);
    } else if (mPrepareOpen) {
        SetPreparePanelOpen(false);
        SetButtonOn(u"Prepare Button", false);
    }
}

void CGUILibraryContainer::CycleLibraryArea() {
    if (mFilesOpen) {
        SetFilesPanelOpen(false);
    } else if (mPrepareOpen) {
        SetPreparePanelOpen(false);
        SetHistoryPanelOpen(true);
    } else if (mHistoryOpen) {
        SetHistoryPanelOpen(false);
    } else {
        SetFilesPanelOpen(true);
    }
}

void CGUILibraryContainer::SetAlbumArtShown(bool shown) {
    if (mAlbumArtShown == shown) return;
    // When visible art is hidden, its place and the tree are marked here, while the old state
    // still holds. When art appears, the tree gets shorter, and LayoutAreas marks everything
    // because of that.
    if (!shown && !mAlbumArtSqueezed) MarkDirty(kDirtyCrateTree | kDirtyAlbumArt);
    mAlbumArtShown = shown;
    ShowArea(mAlbumArt.get(), shown);
    LayoutAreas();
}
