// CGUILibraryContainer: the library panel (the "Main Library" element): the browser of the
// library's lists, tables and columns. So far the least of it: an element that reads the attributes
// every element reads, so that a layout description naming it loads; a bus receiver, which the
// layout manager subscribes to kLibraryChildSignal and kRequestHeight (the panel's answers to them
// come with it); the search menu and search box it is given, which it binds to its search once
// that comes; and what the load buttons ask of it: the shown track table when it holds the keyboard
// focus, the file browser's current page, and the history panel's focus and selected entry. The
// panel's parts are given to it (not owned) until it builds them itself. GUI thread.
#pragma once

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/library/GUISongContainer.h"

#include <cstdint>
#include <string>

class CGUIEditBox;
class CGUIFinderElement;
class CGUIPopupMenu;
class CGUISongContainer;
class CSongInfo;

class CGUILibraryContainer : public CGUIElement, public CMessageReceiver {
public:
    CGUILibraryContainer() = default;
    // Leaves the two bus lists the layout manager put it on.
    ~CGUILibraryContainer() override;

    // Nothing yet: answers false.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The panel asks for a fixed height and takes what the window's layout gives it beyond: asking
    // for the height it was last given would keep every size it ever had, and a panel that grew once
    // (the history bar shown) would never give the room back.
    int32_t GetLayoutHeight() override { return 100; }

    // Not owned; null for none.
    void SetSearchMenu(CGUIPopupMenu* menu) { mSearchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return mSearchMenu; }
    void BindSearchEditBox(CGUIEditBox* box) { mSearchEditBox = box; }
    CGUIEditBox* GetSearchEditBox() const { return mSearchEditBox; }

    // The table of the selected container, the track list shown; null for none.
    void SetSelectedTable(CGUISongContainer* table) { mSelectedTable = table; }
    // That table while it holds the keyboard focus, else null.
    CGUISongContainer* GetFocusedTable() const;
    // The file browser's current page; null for none.
    void SetFinderPage(CGUIFinderElement* page) { mFinderPage = page; }
    CGUIFinderElement* GetFinderPage() const { return mFinderPage; }
    // The history panel and the file path of its first selected entry (empty for none).
    void SetHistoryPanel(CGUIElement* panel) { mHistoryPanel = panel; }
    void SetHistorySelection(const std::u16string& path) { mHistorySelectedPath = path; }
    // The history panel holds the keyboard focus; false without one.
    bool IsHistoryFocused() const;
    // The library's song of the selected entry's path, or null (also without the database).
    CSongInfo* GetHistorySelectedSong() const;

    // --- What the central controller asks of the panel. Until the panel's areas come, each keeps
    // what it is told, announces what the areas will announce and moves the focus it can.
    // The file browser, the history, the Track Stack and the hardware band, each opened or closed.
    void SetFilesPanelOpen(bool open) {
        BroadcastMessage(kFilesPanelAboutToOpenOrClose, open ? 1 : 0, 0);
        mFilesOpen = open;
    }
    void SetHistoryPanelOpen(bool open) {
        BroadcastMessage(kHistoryPanelAboutToOpenOrClose, open ? 1 : 0, reinterpret_cast<intptr_t>(this));
        mHistoryOpen = open;
    }
    void SetPreparePanelOpen(bool open) {
        BroadcastMessage(kPreparePanelAboutToOpenOrClose, open ? 1 : 0, reinterpret_cast<intptr_t>(this));
        mPrepareOpen = open;
    }
    void SetQX57PanelOpen(bool open) { mHardwareOpen = open; }
    bool IsFilesPanelOpen() const { return mFilesOpen; }
    bool IsHistoryPanelOpen() const { return mHistoryOpen; }
    bool IsPreparePanelOpen() const { return mPrepareOpen; }
    bool IsQX57PanelOpen() const { return mHardwareOpen; }
    // The keys go to the shown track table, or to the crate tree; each move is announced.
    void FocusTrackList() {
        if (gKeyboardFocusManager && mSelectedTable)
            gKeyboardFocusManager->FocusElement(mSelectedTable);
        PostBusMessage(kFocusedOnSongContainer, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
    }
    void FocusLibrarySelector() {
        PostBusMessage(kFocusedOnLibrarySelector, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
    }
    // The 13 search fields: file name, song, artist, album, genre, comment, label, remixer,
    // grouping, composer, video track (always off), year, key.
    void SetSearchFields(const uint8_t* flags) {
        for (int32_t i = 0; i < kSearchFieldCount; ++i) mSearchFields[i] = i == 10 ? 0 : flags[i];
    }
    const uint8_t* GetSearchFields() const { return mSearchFields; }
    void SetAlbumArtShown(bool shown) { mAlbumArtShown = shown; }
    bool IsAlbumArtShown() const { return mAlbumArtShown; }
    void SetCenterOnSelectedSong(bool centre) { mCenterOnSelectedSong = centre; }
    bool GetCenterOnSelectedSong() const { return mCenterOnSelectedSong; }
    // Selects the song in the shown list and gives it the keys; false when it is not found.
    bool LocateTrack(CSongInfo* song) {
        if (!song || !mSelectedTable || !mSelectedTable->SelectSong(song)) return false;
        FocusTrackList();
        return true;
    }
    // A controller's strip or knob at a place of the list, 0 (top) to 1 (bottom), at a time in ms.
    void OnMIDIValue(float value, intptr_t, const uint32_t* time) {
        mScrollPosition = value;
        mScrollTime = time ? *time : 0;
    }
    float GetScrollPosition() const { return mScrollPosition; }
    uint32_t GetScrollTime() const { return mScrollTime; }
    // Writes the lists' view state; nothing to write yet.
    void SaveWindowPrefs() { ++mPrefsSaves; }
    int32_t GetWindowPrefsSaves() const { return mPrefsSaves; }
    static constexpr int32_t kSearchFieldCount = 13;

private:
    bool mFilesOpen = false;
    bool mHistoryOpen = false;
    bool mPrepareOpen = false;
    bool mHardwareOpen = false;
    uint8_t mSearchFields[kSearchFieldCount] = {};
    bool mAlbumArtShown = false;
    bool mCenterOnSelectedSong = false;
    float mScrollPosition = 0.0f;
    uint32_t mScrollTime = 0;
    int32_t mPrefsSaves = 0;

    CGUIPopupMenu* mSearchMenu = nullptr;
    CGUIEditBox* mSearchEditBox = nullptr;
    CGUISongContainer* mSelectedTable = nullptr;
    CGUIFinderElement* mFinderPage = nullptr;
    CGUIElement* mHistoryPanel = nullptr;
    std::u16string mHistorySelectedPath;
};
