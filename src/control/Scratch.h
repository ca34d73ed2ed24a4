// CScratch: the central controller. It is made after every other global manager and owns the
// hardware I/O object, the audio-engine parts (stand-alone player, recorder, native mixer), the
// overview fillers and the batch analyser's queue, the polling tasks that keep parts of the deck
// panel in step, the type-ahead text and the per-deck auto-loop panels. It subscribes to every
// internal message before anybody else and keeps the main window's named elements in step with the
// decks, the hardware and the application state.
//
// The class is spread over one source file per concern:
// - Scratch.cpp: construction, teardown and the message dispatch, task adds, the refresh rate, the exit
//   with its prompts and backups;
// - ScratchLibraryActions.cpp: removals, recycling, search options, crate buttons, library drops;
// - ScratchHardware.cpp: control modes, inputs, latency, gains, noise floor and vinyl settings;
// - ScratchDecks.cpp: song changes, loop selection, auto advance and the per-deck options;
// - ScratchTransport.cpp: the on-screen transport panel and its polling tasks;
// - ScratchWindow.cpp: the window handlers the others and the layout manager call;
// - KeyboardShortcuts.cpp: the keys handed to the modal or focused element;
// - MouseRouting.cpp: the mouse, wheel and drag events handed to the elements (its own header).
//
// GUI thread, except where a message is broadcast from another thread (the handler then runs on the
// broadcasting thread and touches only what it may there).
#pragma once

#include <atomic>

#include "core/BigRect.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "deck/ScratchDynBuffer.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

class CGUIAutoLoopManager;
class CGUIElement;
class CGUISlider;
class CHardwareIO;
class CProgressText;
class COverviewFiller;
class CSongInfo;
class CUserIOWebControl;

class CScratch : public CMessageReceiver {
public:
    // The five shell callbacks, in this order: the exit started (the view leaves its own state and
    // stops taking input), tear down, restore the frame, minimise the frame, set the refresh rate
    // (the argument).
    enum CallbackIndex { kCallbackDisableInput, kCallbackTearDown, kCallbackRestore, kCallbackMinimise,
                         kCallbackSetRefreshRate, kCallbackCount };
    struct Callback {
        void (*function)(void* context, intptr_t argument) = nullptr;
        void* context = nullptr;
    };
    static constexpr int32_t kDeckFillers = 4;

    explicit CScratch(const CBigRect& windowRect);
    ~CScratch() override;
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    // One switch over every id the controller handles; any other id answers false at once.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    void SetCallback(CallbackIndex index, void (*function)(void*, intptr_t), void* context);

    // The four decks' background analysers are switched together (the "Auto Fill Overviews
    // Button").
    void SetOverviewFillersEnabled(bool enabled);
    COverviewFiller* GetDeckFiller(int32_t deck) const;
    COverviewFiller* GetOfflineFiller() const { return mOfflineFiller.get(); }
    // Stops the worker threads the controller made (the fillers'), waiting until each has ended:
    // the application teardown calls it before it deletes anything they read.
    void StopWorkers();

    // --- Keys (KeyboardShortcuts.cpp) -------------------------------------------------------------
    // Hands a key or command code to the modal element, else to the visible focused element, with the
    // recent type-ahead text; false when neither takes it.
    bool SendKeyCommand(uint32_t key, uint16_t modifiers);
    bool SendKeyRelease(uint32_t key, uint16_t modifiers);

    // --- Decks (ScratchDecks.cpp) -----------------------------------------------------------------
    // Loads the previous / next available song of the deck's list (the one its song came from, else
    // the main library's selected table) onto the deck; the song tried last, or null.
    CSongInfo* LoadPreviousSongOnDeck(int32_t deck);
    CSongInfo* LoadNextSongOnDeck(int32_t deck);

    // --- Window handlers (ScratchWindow.cpp) ------------------------------------------------------
    // The named elements follow the deck's loop state (decks 0..3; others do nothing).
    void UpdateLoopPanel(int32_t deck);
    // "Firmware Version" shows the version, or for 0 the one the hardware I/O object holds.
    void ShowFirmwareVersion(uint32_t version);
    // Stores |value| as the side's fine centre and re-centres the fine slider's ±1 % range on it.
    void CentreFineSlider(float value, CGUISlider* slider, int32_t side);
    void SetDisplayOSButtons(bool show);
    // Turns the MIDI-assign mode off and shows the setup panel's MIDI tab, then lets the stand-alone
    // overview filler take deck A's song.
    void ResetSetupTabs();
    void StartStandaloneOverviewFiller();
    // On the main screen with the library shown: the library's selection joins the Track Stack
    // (the add-to-prepare command to the element with the keys) and the "Prepare Button" flashes.
    void AddSelectedToPrepare();

    // --- Fields -----------------------------------------------------------------------------------
    CHardwareIO* mHardwareIO = nullptr;
    // Receives all mouse and key input while set; not owned.
    CGUIElement* mModalElement = nullptr;
    Callback mCallbacks[kCallbackCount];
    // Geometry of the analysed audio blocks shared with the fillers and the batch analyser.
    BlockGeometry mBlockGeometry;
    CPollingTask mSlowPollTask;
    // Once a second: the header's clock shows the time of day.
    CPollingTask mClockTask;
    std::unique_ptr<COverviewFiller> mOfflineFiller;
    CGUIAutoLoopManager* mAutoLoopPanels[4] = {};
    CPollingTask mFineSliderTask[2];
    float mFineCentre[2] = {0.0f, 0.0f};
    CPollingTask mSparePollTask;
    CPollingTask mPlayButtonsTask[2];
    // The element that took the last press and that press's modifier word; not owned.
    CGUIElement* mPressedElement = nullptr;
    uint16_t mPressModifiers = 0;
    std::unique_ptr<CTypeAheadBuffer> mTypeAhead;
    // The library's progress display: the status line ("Task Status Bar"), handed to the database
    // manager at construction and taken back by StopWorkers, before the element goes away.
    std::unique_ptr<CProgressText> mLibraryProgress;
    CUserIOWebControl* mWebControl = nullptr;
    // The drag the frame tick ticks; not owned.
    void* mCurrentDragElement = nullptr;
    // The drop target under the pointer while something is dragged over the window; not owned.
    CGUIElement* mHoverDropElement = nullptr;
    bool mShowWindowButtons = false;
    bool mClosing = false;
    bool mWindowHasFocus = true;
    // The marker readers sort the cue slots by position after reading while this is on.
    bool mSortCuesChronologically = false;
    // The fine sliders drive the rate themselves instead of moving the velocity slider.
    bool mFineSlidersRelative = false;
    bool mExitConfirmed = false;
    bool mFullScreen = false;
    bool mOnBattery = false;
    // Set when MIDI moves a fine tempo slider, cleared when the mouse takes a fine or velocity slider.
    bool mFineByMidi = false;

private:
    void Call(CallbackIndex index, intptr_t argument);
    // The exit button and the prompt's "Don't quit"; the ordered exit once "Quit now" is answered.
    void OnExitButton();
    void OnExitNo();
    // The ordered exit, from the next frame tick; once.
    void QueueExit();
    void StartExiting();
    // "Clock" gets the current time when its minute has changed.
    void RefreshClock();
    // The setup screen's load options and instant doubles, taken from their buttons by the decks;
    // the deck album-art button's state passed on to the deck panels.
    void ApplyPlaybackOption(int32_t id);

    // Each answers whether the id is one of its own, and the handler's result in `result`.
    bool OnHardwareMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    bool OnDeckMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    bool OnTransportMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    bool OnLibraryModeMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    // The iTunes import's messages and the lost-file search's.
    bool OnLibraryImportMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    // A drop on the "Add Crate Button": its files, folders and playlists make crates.
    bool OnAddCrateDrop(intptr_t payload, intptr_t button);
    // The library's actions (ScratchLibraryActions.cpp): removals, recycling, the search options,
    // the crate and history buttons, drops on the library's buttons, the MIDI library navigation.
    bool OnLibraryActionMessage(int32_t id, intptr_t p, intptr_t q, bool& result);
    // A drop on one of the library's buttons (the Track Stack, the lost-file search, a new crate,
    // the tag rescan).
    bool OnLibraryButtonDrop(intptr_t payload, intptr_t button);
    // Songs leave the library (the list a CLinkedContainerList of songs; the sender, when it is the
    // song database, is taking them out itself): from every deck and slot, the song writer's
    // queues, the crates and the database.
    void RemoveSongs(intptr_t list, intptr_t sender);
    void RemoveAllSongs(intptr_t sender);
    // Each song's file goes to the desktop's Trash, then the song leaves the library; a file that
    // cannot be moved keeps its song, and the status bar says why.
    void RecycleSongs(intptr_t list);
    // The on-screen transport panel (ScratchTransport.cpp): the fine slider's poll, the velocity,
    // fine and half-range sliders and the range buttons of side 0 (A) or 1 (B).
    void PollFineSlider(int32_t side);
    void OnVelocitySlider(int32_t side);
    void OnFineSlider(int32_t side);
    void OnHalfVelocitySlider(int32_t side);
    // A range message (kRangeHalfA .. kRangeTwoB).
    void SelectRange(int32_t id);

    CBigRect mWindowRect;
    std::unique_ptr<COverviewFiller> mDeckFillers[kDeckFillers];
    bool mExitYesOn = false;  // the "Exit Yes" answer of the exit prompt
    bool mExitStarted = false;
    // The songs being taken out of the library now: a removal announced again meanwhile skips them.
    std::unordered_set<CSongInfo*> mSongsLeaving;
    // A browse panel request is being handled.
    bool mBrowseRequestActive = false;
};

extern CScratch* gScratch;

// The deck in beat-grid edit mode; -1 for none. Set on the GUI thread; the controllers' output
// threads read it.
extern std::atomic<int32_t> gGridEditDeck;

// True when the batch analyser's queue holds the song.
bool IsSongQueuedForAnalysis(CSongInfo* song);

// The exit screen's backup reminder: when library drives (writable ones) have a backup older than a
// week, "AutoBackup Message Box 1" names them, "AutoBackup Checkbox" takes the stored answer (on
// without one) and kShowAutoBackupPrompt is broadcast. Nothing when no backup is due.
void ShowBackupReminder();
// Every writable drive whose backup is due is backed up when it closes.
void MarkDrivesForBackup();
