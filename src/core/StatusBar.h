// The status bar: the one line at the bottom of the main window where the system says what it is
// doing and what went wrong. Any thread posts a text with a duration; the manager shows it in the
// element "Task Status Bar" at the next frame tick (of several posted together the last one stays),
// fades it towards the skin's primary colour during its last second and clears it afterwards. A
// show-now text goes past the queue and is shown at once.
//
// The manager reaches the window only through the status bar window that the GUI installs (the
// layout manager, when it is made): the element and the theme's two colours.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/ProgressView.h"
#include "core/Task.h"

#include <cstdint>
#include <string>

// A posted text and how long it has been shown.
struct CStatusEntry {
    uint32_t creationTime = 0;
    uint32_t minimumDisplayTime = 0;  // ms
    uint32_t duration = 0;            // ms
    uint32_t elapsed = 0;             // ms shown so far
    std::u16string text;
};

// What the status bar needs of the window. GUI thread.
class CStatusBarWindow {
public:
    virtual ~CStatusBarWindow() = default;
    // The element "Task Status Bar", or null when the window has none.
    virtual CProgressView* FindStatusBarElement() = 0;
    // The status text's colour and the colour a text fades to, as red, green and blue bytes.
    virtual void GetStatusBarColors(uint8_t text[3], uint8_t fadeTo[3]) = 0;
};

// Installs the window the next status-bar manager finds its element in and every manager reads its
// colours from; null removes it (the bar then has no element, and keeps its colours).
void SetStatusBarWindow(CStatusBarWindow* window);
CStatusBarWindow* GetStatusBarWindow();

class CStatusBarManager : public CTask, public CMessageReceiver {
public:
    static constexpr uint32_t kFadeTimeMs = 1000;

    // Finds "Task Status Bar" through the installed status bar window (so it is made after the layout
    // manager), clears its text, gives it the status text colour, subscribes to kUpdateColors and
    // registers with the scheduler.
    CStatusBarManager();
    ~CStatusBarManager() override;

    // Any thread but the audio thread (it allocates). Null or empty asks to clear: queued texts then replace the shown one, otherwise the
    // shown text fades out within the fade time. Durations are in milliseconds.
    void PostStatusText(const char16_t* text, bool showNow, float durationMs, float minimumDisplayMs);

    // 1 while a text waits, runs or fades; else 0.
    float GetUrgency(uint32_t now) override;
    // One step per frame tick: advances the running text, shows the next queued one, fades.
    void Run() override;
    // kUpdateColors: both colours are read again and the text is recoloured.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    CProgressView* GetElement() const { return mElement; }

private:
    void ReadColors();
    void ApplyTextColor();
    void FadeStep(uint32_t now);
    CStatusEntry* RunningEntry() const { return mShowNowEntry ? mShowNowEntry : mShownEntry; }
    void DropShown();
    void DropShowNow();

    CLinkedContainerList mQueue;  // CStatusEntry*, oldest first
    CStatusEntry* mShownEntry = nullptr;
    CStatusEntry* mShowNowEntry = nullptr;
    CProgressView* mElement = nullptr;
    uint32_t mFadeTime = kFadeTimeMs;
    bool mFading = false;
    uint32_t mFadeStart = 0;
    uint8_t mTextColor[3] = {};
    uint8_t mFadeToColor[3] = {};
    bool mHasRun = false;
    uint32_t mPreviousRun = 0;
    CLock mLock;  // the queue, both entries, the fade and the colours
};

// Null until the global managers are made.
extern CStatusBarManager* gStatusBarManager;

// Posts a text on gStatusBarManager; nothing while it does not exist. Any thread but the audio thread.
void PostStatusText(const char16_t* text, bool showNow, float durationMs, float minimumDisplayMs);
