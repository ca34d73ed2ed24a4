// CScratch: the central controller. It is made after every other global manager, subscribes to
// every internal message before anybody else, and answers the application's own messages (task adds
// from other threads, the refresh rate, the exit). GUI thread, except where a message is broadcast
// from another thread.
//
// This is the part the application shell relies on; the controller's hardware, audio and GUI parts
// are added here as those subsystems arrive.
#pragma once

#include "core/MessageReceiver.h"
#include "core/BigRect.h"
#include "deck/ScratchDynBuffer.h"

#include <cstdint>
#include <memory>

class CHardwareIO;
class COverviewFiller;

class CScratch : public CMessageReceiver {
public:
    // The five shell callbacks, in this order: disable input, tear down, restore the frame,
    // minimise the frame, set the refresh rate (the argument).
    enum CallbackIndex { kCallbackDisableInput, kCallbackTearDown, kCallbackRestore, kCallbackMinimise,
                         kCallbackSetRefreshRate, kCallbackCount };
    struct Callback {
        void (*function)(void* context, intptr_t argument) = nullptr;
        void* context = nullptr;
    };

    explicit CScratch(const CBigRect& windowRect);
    ~CScratch() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    void SetCallback(CallbackIndex index, void (*function)(void*, intptr_t), void* context);

    // The four decks' background analysers are switched together (the "Auto Fill Overviews
    // Button"); they start enabled, as the button does.
    void SetOverviewFillersEnabled(bool enabled);
    COverviewFiller* GetDeckFiller(int32_t deck) const;
    // Stops the worker threads the controller made (the fillers'), waiting until each has ended:
    // the teardown calls it before it deletes anything they read (the layout, the status bar).
    void StopWorkers();

    Callback mCallbacks[kCallbackCount];
    bool mFullScreen = false;
    bool mExitConfirmed = false;
    void* mCurrentDragElement = nullptr;
    void* mHoverDropElement = nullptr;
    bool mOnBattery = false;
    // The marker readers sort the cue slots by position after reading while this is on.
    bool mSortCuesChronologically = false;
    // Set when MIDI moves a fine tempo slider, cleared when the mouse takes a fine or velocity slider.
    bool mFineByMidi = false;
    CHardwareIO* mHardwareIO = nullptr;

private:
    void Call(CallbackIndex index, intptr_t argument);
    void StartExiting();

    CBigRect mWindowRect;
    // One block geometry for every overview filler; the fillers keep a pointer to it.
    BlockGeometry mFillerGeometry;
    static constexpr int32_t kDeckFillers = 4;
    std::unique_ptr<COverviewFiller> mDeckFillers[kDeckFillers];
    bool mExitYesOn = false;  // the "Exit Yes" answer of the exit prompt
};

extern CScratch* gScratch;

class CSongInfo;

// The deck in beat-grid edit mode; -1 for none.
extern int32_t gGridEditDeck;

// True when the batch analyser's queue holds the song.
bool IsSongQueuedForAnalysis(CSongInfo* song);
