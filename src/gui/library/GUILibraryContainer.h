// CGUILibraryContainer: the library panel, the "Main Library" element of the main window, one for the
// program's life. It owns and places every part of the library's screen: a left column with the
// crate tree (CGUILibrarySelector) over an optional album-art area, and a right column whose lower
// part shows the track table of the container selected in the crate tree and whose upper part shows
// at most one mode panel: the file browser (Files), the play history (Recently Played), the Track
// Stack (Prepare), the browse columns of the shown table (Browse, while the "Browse Button" is on) or
// an empty band kept for a controller's panel (the QX57 band). Two draggable
// dividers (8 pixels thick) part the columns and the right column's two parts; their centre lines
// are the settings Library_Divider_Width and Library_Divider_Height, read when the panel is made
// and written when it goes.
//
// It draws only what changed (dirty bits per area, drawn from its own task), routes presses, drags,
// keys and drops to the area under the pointer, keeps the library containers and their tables
// (GUILibraryContainerTables.cpp: the tables survive a rebuild of the containers; the view state
// file "window.pref"), and moves the keyboard focus among its areas for keys, buttons, encoders,
// touch strips and held navigation controls (GUILibraryContainerNavigation.cpp).
//
// What the rest of the program calls:
//   - the central controller: the modes (SetFilesPanelOpen, SetHistoryPanelOpen,
//     SetPreparePanelOpen, SetBrowsePanelOpen, SetQX57PanelOpen, CloseOpenPanel, CycleLibraryArea), the album art
//     (SetAlbumArtShown), the focus moves (FocusTrackList, FocusLibrarySelector, FocusHistoryPanel,
//     FocusPreparePanel), navigation (NavigateSideways, SetNavigationRepeat), the tables
//     (GetCurrentTable, GetFocusedTable, GetMainLibraryTable, LocateTrack), the centre-on-selection
//     flag, the layout-mode manager and the view state (SaveWindowPrefs at exit, ApplyWindowPrefs
//     for the lists of an iTunes import);
//   - the load buttons: GetFocusedTable, GetFinderPage, IsHistoryFocused, GetHistorySelectedSong.
//
// GUI thread only: the frame tick, the panel's task, input and bus deliveries.
#pragma once

#include "MessageIds.h"
#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/library/GUILibraryLayoutModeManager.h"
#include "gui/library/GUISongContainer.h"
#include "library/iTunesThreadedTask.h"
#include "platform/Threads.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAudioCD;
class CCrate;
class CGUIBrowsePanel;
class CCrateManager;
class CGUIContainer;
class CGUIEditBox;
class CGUIEntryDataTable;
class CGUIFinder;
class CGUIFinderElement;
class CGUIImageManager;
class CGUILibrarySelector;
class CGUIPanel;
class CGUIPopupMenu;
class CGUISongContainer;
class CGUISongReviewManager;
class CLibraryContainer;
class CSongInfo;
class CSongList;
class CRecordManager;

// The library's main "Track list" table (the main library's); null before the panel exists.
extern CGUISongContainer* gMainLibraryTable;

class CGUILibraryContainer : public CGUIMIDIAssignableControl, public CMessageReceiver, public CiTunesListsView {
public:
    // Dirty bits of the areas.
    enum DirtyBits : int32_t {
        kDirtyAlbumArt = 0x04,
        kDirtyDividers = 0x08,
        kDirtyTrackList = 0x10,
        kDirtyCrateTree = 0x20,
        kDirtyFiles = 0x40,
        kDirtyHistory = 0x80,
        kDirtyPrepare = 0x100,
        kDirtyBrowse = 0x200,
        kDirtyAll = -1,
        // Everything but the crate tree and the album art.
        kDirtyRightSide = ~0x24,
    };
    // Which part took the last press.
    enum PressedPart : int32_t {
        kPressedNone = 0,
        kPressedVerticalDivider = 1,
        kPressedCrateTree = 2,
        kPressedTrackList = 3,
        kPressedUpperPanel = 4,
        kPressedHorizontalDivider = 5,
    };
    static constexpr int32_t kDividerThickness = 8;
    static constexpr int32_t kDefaultDivider = 200;
    static constexpr int32_t kAlbumArtHeight = 128;
    static constexpr uint32_t kSelectionRefreshDelayMs = 200;
    static constexpr uint32_t kRepeatDelayMs = 250;
    static constexpr uint32_t kRepeatIntervalMs = 25;

    // Builds the areas, the tables of the main library and the Track Stack, the containers and the
    // saved view; joins its bus messages. Registered areas go into the layout manager's registry
    // when there is one.
    CGUILibraryContainer();
    // Leaves the bus, stores the dividers, deletes its areas and tables.
    ~CGUILibraryContainer() override;

    // --- Element ------------------------------------------------------------------------------------
    // The attributes every element reads, and `window_share` (a decimal fraction).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    void Draw() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool HitTest(int32_t x, int32_t y) override;
    void SetNeedsRedraw(bool needsRedraw) override;
    bool NeedsRedraw() override { return mDirty != 0; }
    void Tick() override;
    // To the crate tree while the key part is the crate tree, else to the shown table.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    CGUIElement* ElementAt(int32_t x, int32_t y) override;
    bool IsEditing() override;
    void EndEditing() override;
    void EndEditingExcept(CGUIElement* element) override;
    void DetachFromContainer(CGUILayoutContainer* container) override;
    void AttachToContainer(CGUILayoutContainer* container) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // The height the panel asks of the window's layout: its min_height (else 100) on the least window
    // (700 pixels high), and `window_share` of every pixel the window is taller, so that the library
    // grows with the screen while the decks keep their room on a small one. It never asks for the
    // height it was last given: that would keep every size it ever had.
    int32_t GetLayoutHeight() override;
    // A touch strip's absolute value (0..1); the time is the panel's clock.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // An encoder's steps: direction 0 down the list, 1 up.
    bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2) override;
    void GetMidiRect(CBigRect& rect) override;

    // --- Task: draws what is dirty, runs the delayed selection, the repeat and the fling ----------
    float GetUrgency(uint32_t now) override;
    void Run() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // --- Areas and modes (GUILibraryContainer.cpp) ----------------------------------------------
    // Places every area from the dividers.
    void LayoutAreas();
    // Holds the dividers to their minimums and recomputes their rectangles; true when one moved.
    bool ClampDividers(bool clamp);
    void SetFilesPanelOpen(bool open);
    void SetHistoryPanelOpen(bool open);
    void SetPreparePanelOpen(bool open);
    void SetQX57PanelOpen(bool open);
    // The browse columns over the shown table; opening closes the other upper panels.
    void SetBrowsePanelOpen(bool open);
    // Closes the open one of files, history and prepare and switches its button off.
    void CloseOpenPanel();
    // Files → closed; prepare → history; history → closed; nothing → files.
    void CycleLibraryArea();
    void SetAlbumArtShown(bool shown);

    bool IsFilesOpen() const { return mFilesOpen; }
    bool IsHistoryOpen() const { return mHistoryOpen; }
    bool IsPrepareOpen() const { return mPrepareOpen; }
    bool IsQX57Open() const { return mQX57Open; }
    bool IsBrowsePanelOpen() const { return mBrowseOpen; }
    // The same under the names the central controller uses.
    bool IsFilesPanelOpen() const { return mFilesOpen; }
    bool IsHistoryPanelOpen() const { return mHistoryOpen; }
    bool IsPreparePanelOpen() const { return mPrepareOpen; }
    bool IsQX57PanelOpen() const { return mQX57Open; }
    bool IsUpperPanelOpen() const { return mFilesOpen || mHistoryOpen || mPrepareOpen || mBrowseOpen || mQX57Open; }
    bool IsAlbumArtShown() const { return mAlbumArtShown; }
    bool IsAlbumArtSqueezed() const { return mAlbumArtSqueezed; }
    int32_t GetDividerX() const { return mDividerX; }
    int32_t GetDividerY() const { return mDividerY; }
    // The divider centre lines relative to the panel's top-left corner, as a drag would put them.
    void SetDividers(int32_t x, int32_t y);
    CBigRect GetVerticalDividerRect() const { return mVerticalDivider; }
    CBigRect GetHorizontalDividerRect() const { return mHorizontalDivider; }
    int32_t GetDirtyAreas() const { return mDirty; }
    int32_t GetPressedPart() const { return mPressedPart; }
    int32_t GetKeyPart() const { return mKeyPart; }

    CGUILibrarySelector* GetLibrarySelector() const { return mSelector.get(); }
    CGUIPanel* GetSelectorPanel() const { return mSelectorPanel.get(); }
    CGUIPanel* GetTrackListPanel() const { return mTrackListPanel.get(); }
    CGUIFinder* GetFinder() const { return mFinder.get(); }
    CGUISongReviewManager* GetHistoryPanel() const { return mHistory.get(); }
    CGUISongContainer* GetPrepareTable() const { return mPrepareTable.get(); }
    CGUIPanel* GetPreparePanel() const { return mPreparePanel.get(); }
    CGUIBrowsePanel* GetBrowsePanel() const { return mBrowse.get(); }
    CGUIImageManager* GetAlbumArtArea() const { return mAlbumArt.get(); }
    CGUILibraryLayoutModeManager& GetLayoutModeManager() { return mLayoutModes; }

    // Wired in by the layout manager; not owned, null for none.
    void SetSearchMenu(CGUIPopupMenu* menu) { mSearchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return mSearchMenu; }
    void BindSearchEditBox(CGUIEditBox* box) { mSearchEditBox = box; }
    CGUIEditBox* GetSearchEditBox() const { return mSearchEditBox; }

    // --- Containers and tables (GUILibraryContainerTables.cpp) ----------------------------------
    void BuildLibraryContainers();
    void ClearLibraryContainers();
    void AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table);
    CGUISongContainer* CreateTrackListTable(CSongList* list);
    CGUISongContainer* FindTrackListTable(const CSongList* list);
    CGUISongContainer* CreateCrateTable(CCrate* crate);
    CGUISongContainer* FindCrateTable(const CCrate* crate);
    void DeleteCrateTable(CCrate* crate);
    // Deletes the tables of the crates that are not in the list (of CCrate pointers).
    void PruneCrateTables(CLinkedContainerList& crates);
    // Shows the crate tree's selected container's table in the track-list panel.
    void ShowSelectedContainer();
    void ScrollSelectorToSelection();
    // A row "Audio CD" for the disc, over a numbered table of its tracks; taken out with the disc.
    void AddAudioCDContainer(CAudioCD* disc);
    void RemoveAudioCDContainer(CAudioCD* disc);
    // The lists of the iTunes import's last merge join the crate tree, in the importer's order, each
    // over an "iTunes track list" table of its song list with its saved view state and the current
    // layout mode; the panel becomes the import's lists view, so that it lets go of them first when
    // they are discarded, unloaded or reloaded.
    void ShowiTunesLists();
    // The iTunes rows leave the crate tree and their tables are deleted.
    void DropiTunesLists() override;
    // 13 flags: file name, title, artist, album, genre, comment, label, remixer, grouping, composer,
    // video track (always stored off), year, key.
    static constexpr int32_t kSearchFieldCount = 13;
    void SetSearchFields(const std::array<bool, 13>& fields);
    // The same from 13 bytes (non-zero: searched), as the search menu gives them.
    void SetSearchFields(const uint8_t* flags);
    // The stored fields as 13 bytes of 0 and 1.
    const uint8_t* GetSearchFields() const { return mSearchFieldBytes; }
    // The Track Stack's table while it has the focus, else the selected container's table.
    CGUIEntryDataTable* GetCurrentTable();
    // The focused one of the Track Stack's table and the shown song table, else null.
    CGUISongContainer* GetFocusedTable() const;
    // The table of the first main-library container.
    CGUIEntryDataTable* GetMainLibraryTable() const;
    bool LocateTrack(CSongInfo* song);
    void LocateTrackInRecordings(CSongInfo* song);
    // The file browser's focused page; null while files are closed.
    CGUIFinderElement* GetFinderPage() const;
    bool IsHistoryFocused() const;
    bool IsPrepareFocused() const;
    bool IsFilesFocused() const;
    // The library's song of the history panel's first selected row, or null.
    CSongInfo* GetHistorySelectedSong() const;
    // Shows a table that belongs to no container in place of the selected container's (null: back to
    // the container's).
    void SetSelectedTable(CGUISongContainer* table) { mShownTableOverride = table; }
    // Gives the history panel's selection a path when its table has no rows (empty: none).
    void SetHistorySelection(const std::u16string& path) { mHistorySelectedPath = path; }

    // --- View state "window.pref" (GUILibraryContainerTables.cpp) -------------------------------
    static std::u16string GetWindowPrefsPath();
    void LoadWindowPrefs();
    void ApplyWindowPrefs(CLibraryContainer* container, CGUIEntryDataTable* table);
    // False when the file could not be written (the old one then stays whole).
    bool SaveWindowPrefs();
    // How many times the view state was saved in this run.
    int32_t GetWindowPrefsSaves() const { return mPrefsSaves; }
    static void WriteWindowPrefsRecord(const std::u16string& name, CGUIEntryDataTable* table, CRecordManager* records);

    // --- Focus and navigation (GUILibraryContainerNavigation.cpp) -------------------------------
    void FocusTrackList();
    void FocusLibrarySelector();
    void FocusHistoryPanel();
    void FocusPreparePanel();
    void NavigateSideways(bool forward);
    void SetNavigationRepeat(bool up, bool release);
    bool IsRepeatActive() const { return mRepeatActive; }
    int32_t GetFlingSpeed() const { return mFlingSpeed; }
    bool GetCenterOnSelectedSong() const { return mCenterOnSelectedSong; }
    void SetCenterOnSelectedSong(bool centre) { mCenterOnSelectedSong = centre; }
    // The touch strip with an explicit time (OnMidiValue uses the panel's clock).
    void OnStripValue(float value, uint32_t time);
    // A controller's strip or knob mapped onto the panel: a value of 0 (top) to 1 (bottom) with the
    // time in ms it came at (the panel's clock without one).
    void OnMIDIValue(float value, intptr_t, const uint32_t* time) {
        OnStripValue(value, time ? *time : platform::MillisecondClock());
    }

private:
    // The bus messages the panel joins itself.
    static const std::vector<int32_t>& PanelMessages();
    // Element geometry helpers.
    int32_t Width() const { return mRect.right - mRect.left; }
    int32_t Height() const { return mRect.bottom - mRect.top; }
    CBigRect LeftColumn() const;
    CBigRect AlbumArtRect() const;
    bool AlbumArtVisible() const { return mAlbumArtShown && !mAlbumArtSqueezed; }
    int32_t MinimumUpperHeight() const;
    // Places the element at the rectangle when it differs; true when it moved.
    static bool Place(CGUIElement* element, const CBigRect& rect);
    void StretchDividers();
    void DrawDividers();
    void DrawDividerDots(const CBigRect& divider, bool vertical);
    // The open upper panel's area element (the container for files and history, the prepare panel).
    CGUIElement* OpenUpperArea() const;
    // The panel that holds the open upper area, whose place the area fills.
    CGUIElement* OpenUpperPanel() const;
    // The target of a drag at the point, as OnDragEnter chooses it.
    CGUIElement* DragTargetAt(int32_t x, int32_t y);
    void ShowArea(CGUIElement* area, bool shown);
    void FinishModeChange();
    void CloseQX57Band();
    void MarkDirty(int32_t bits) { mDirty |= bits; }
    // Navigation helpers.
    bool AskFocus(int32_t message);
    void SendKey(uint32_t key);
    void MoveFocus(bool forward);
    void ScrollFocusedContainer(int32_t steps);
    void FocusOpenPanelOr(int32_t otherwise);
    void LibraryBack();
    void LibraryForward();
    void SuperTab(int32_t message, bool flag);
    void StepRepeat(uint32_t now);
    void StepFling(uint32_t now);
    // Container messages.
    void AddCrateContainer(CCrate* crate, int32_t kind);
    void RemoveCrateContainers(CCrate* crate);
    void CollectPendingCrates();
    // A crate-tree row shows the crate's table.
    bool IsCrateShown(const CCrate* crate) const;
    // "All Audio..." or "All Videos...": lists of the crate manager outside its crate list.
    bool IsBuiltInList(const CCrate* crate) const;
    // A table about to be deleted leaves the track-list panel, the focus ring and the decks that
    // loaded from it.
    void ForgetTable(CGUISongContainer* table);
    bool OnContainerMessage(int32_t id, intptr_t p, intptr_t q, bool& handled);
    bool OnNavigationMessage(int32_t id, intptr_t p, intptr_t q, bool& handled);

    int32_t mDividerX = kDefaultDivider;
    // The divider x the DJ set (or stored), before the minimums of the current size.
    int32_t mWantedDividerX = kDefaultDivider;
    CBigRect mVerticalDivider;
    int32_t mDividerY = kDefaultDivider;
    CBigRect mHorizontalDivider;
    int32_t mSavedDividerY = kDefaultDivider;
    int32_t mPressedPart = kPressedNone;
    int32_t mKeyPart = kPressedCrateTree;
    int32_t mLastMouseX = 0;
    int32_t mLastMouseY = 0;
    uint16_t mLastModifiers = 0;

    std::unique_ptr<CGUILibrarySelector> mSelector;
    std::unique_ptr<CGUIPanel> mSelectorPanel;
    std::unique_ptr<CGUIPanel> mTrackListPanel;
    std::unique_ptr<CGUIContainer> mTrackListContainer;  // "Main Track List Container"
    std::unique_ptr<CGUIFinder> mFinder;
    std::unique_ptr<CGUIPanel> mFinderPanel;
    std::unique_ptr<CGUIContainer> mImportContainer;  // "Import Panel Container"
    std::unique_ptr<CGUISongReviewManager> mHistory;
    std::unique_ptr<CGUIPanel> mHistoryPanelPanel;
    std::unique_ptr<CGUIContainer> mReviewContainer;  // "Review Panel Container"
    std::unique_ptr<CGUISongContainer> mPrepareTable;
    std::unique_ptr<CGUIPanel> mPreparePanel;
    std::unique_ptr<CGUIContainer> mSecretElements;  // "Secret GUI Elements"
    std::unique_ptr<CGUIBrowsePanel> mBrowse;
    std::unique_ptr<CGUIImageManager> mAlbumArt;
    CGUIElement* mDragTarget = nullptr;
    CCrateManager* mCrateManager = nullptr;
    CGUIPopupMenu* mSearchMenu = nullptr;
    CGUIEditBox* mSearchEditBox = nullptr;
    std::array<bool, 13> mSearchFields{};
    uint8_t mSearchFieldBytes[13] = {};
    int32_t mPrefsSaves = 0;

    bool mFilesOpen = false;
    bool mHistoryOpen = false;
    bool mPrepareOpen = false;
    bool mQX57Open = false;
    bool mBrowseOpen = false;
    bool mAlbumArtShown = false;
    bool mAlbumArtSqueezed = false;
    int32_t mDirty = kDirtyAll;
    bool mDrawnOnce = false;
    int32_t mLastTrackListHeight = 0;

    // Tables created by the panel: the main library's, keyed by their song list, and the crates'.
    std::vector<std::unique_ptr<CGUISongContainer>> mTrackListTables;
    struct CrateTable {
        CCrate* crate;
        std::unique_ptr<CGUISongContainer> table;
    };
    std::vector<CrateTable> mCrateTables;
    std::vector<std::unique_ptr<CLibraryContainer>> mContainers;
    struct DiscTable {
        CAudioCD* disc;
        std::unique_ptr<CLibraryContainer> container;
        std::unique_ptr<CGUISongContainer> table;
    };
    std::vector<DiscTable> mDiscs;
    // The tables made for the iTunes import's containers (the import owns the containers).
    struct ITunesTable {
        CLibraryContainer* container;
        std::unique_ptr<CGUISongContainer> table;
    };
    std::vector<ITunesTable> mITunesTables;
    // Crates whose kAddedCrate came while the crate manager was busy: collected at the next run.
    std::vector<CCrate*> mPendingCrates;
    CGUISongContainer* mShownTableOverride = nullptr;
    std::u16string mHistorySelectedPath;

    CGUILibraryLayoutModeManager mLayoutModes;

    // Delayed selection refresh and the task's clock.
    bool mSelectionRefreshPending = false;
    uint32_t mSelectionSignalTime = 0;
    uint32_t mLastRun = 0;
    // Navigation.
    bool mCenterOnSelectedSong = false;
    bool mRepeatActive = false;
    bool mRepeatUp = false;
    uint32_t mRepeatStart = 0;
    uint32_t mLastStepTime = 0;
    bool mHaveStepTime = false;
    float mStripReferenceValue = -1.0f;
    int64_t mStripReferenceTime = -1;
    float mStripLastValue = -1.0f;
    int64_t mStripLastTime = -1;
    int32_t mFlingSpeed = 0;
    int32_t mInitialFlingSpeed = 0;
    int64_t mLastFlingStep = -1;
    // A focus request is being answered: one arriving meanwhile is not passed on.
    bool mInFocusRequest = false;
    bool mInImportRequest = false;
    // The part of each window pixel above 700 that the panel asks for.
    float mWindowShare = 0.0f;
};
