// In-memory window system for tests: events are scripted in advance, and what the program asks of
// the window (message boxes, timer periods, closes, presented rectangles, the caret place for input
// methods) is recorded. Like the real window, it drops the character and text-input events of a
// key-down the program consumed, up to that key's release or the next key-down.
#pragma once

#include "platform/Window.h"

#include <deque>
#include <mutex>

namespace platform {

class MemoryWindowSystem final : public IWindowSystem {
public:
    // Scripted state.
    Rect desktop{0, 0, 1920, 1080};
    ModifierState modifiers;
    // Whether the window lends its pixels to be drawn into in place (LendPixels), as a window surface
    // of the right layout does; its rows are then a few pixels longer than the window is wide.
    bool lendsPixels = false;
    bool cursorReadable = true;
    int32_t cursorX = 0;
    int32_t cursorY = 0;

    // Recorded state.
    std::vector<std::string> messageBoxes;
    uint32_t timerPeriod = 0;  // 0 while no timer runs
    int timerSets = 0;
    bool windowCreated = false;
    bool windowShown = false;
    bool fullScreen = false;
    bool minimised = false;
    bool captured = false;
    int clientWidth = 0;
    int clientHeight = 0;
    int presents = 0;
    // Lends begun and lends ended (each end tells the borrower).
    int lends = 0;
    int lendsEnded = 0;
    // Each Present's rectangles, in order, and the window's pixels (0xRRGGBB, rows of clientWidth)
    // as the presented rectangles left them; 0 where nothing was presented.
    std::vector<std::vector<Rect>> presentedRects;
    std::vector<uint32_t> shown;
    // The clipboard: its text, and whether it can be reached and written.
    std::u16string clipboard;
    bool clipboardOpens = true;
    bool clipboardTakesText = true;
    int droppedCharacterKeys = 0;
    Rect textInputArea;

    void Push(const WindowEvent& event);
    // Queues a FileDrop of the paths at the client point (x, y), as the SDL window reports one.
    void PushFileDrop(std::vector<std::u16string> paths, int32_t x, int32_t y);
    int PostedCloses() const;

    bool Open() override { return true; }
    Rect DesktopRect() override { return desktop; }
    bool CreateMainWindow(const std::string&, int width, int height) override;
    void DestroyMainWindow() override;
    bool HasMainWindow() const override { return windowCreated; }
    void ShowMainWindow() override { windowShown = true; }
    void SetFullScreen(bool on) override { fullScreen = on; minimised = false; }
    void Minimise() override { minimised = true; }
    bool IsMinimised() override { return minimised; }
    // A size set, even the same one (a real window may make its pixels anew for it), leaves lent
    // pixels stale: the next present of them shows nothing and ends the lend.
    void SetClientSize(int width, int height) override;
    void SetMinimumClientSize(int, int) override {}
    void ShowMessageBox(const std::string& title, const std::string& text) override;
    void SetTimer(uint32_t periodMs) override { timerPeriod = periodMs; ++timerSets; }
    void KillTimer() override { timerPeriod = 0; }
    // Hands out the scripted events in order; false when none is left.
    bool WaitEvent(WindowEvent& event) override;
    void PostClose() override;
    void DropCharactersOfLastKey() override;
    void SetTextInputArea(const Rect& caret) override { textInputArea = caret; }
    ModifierState Modifiers() override { return modifiers; }
    void CaptureMouse(bool on) override { captured = on; }
    bool CursorPosition(int32_t& x, int32_t& y) override;
    void Present(const uint32_t* pixels, int width, int height, int pitch, const std::vector<Rect>& rects) override;
    // Lent memory is freed when its lend ends, so that a borrower still drawing there is caught.
    uint32_t* LendPixels(int width, int height, int& pitch, std::function<void()> lost) override;
    uint32_t ShownPixel(int32_t x, int32_t y) const;
    ClipboardResult SetClipboardText(std::u16string_view text) override;
    bool GetClipboardText(std::u16string& text) override;

private:
    mutable std::mutex mMutex;
    std::deque<WindowEvent> mEvents;
    int mPostedCloses = 0;
    bool mDropText = false;
    void EndLend();
    std::vector<uint32_t> mLent;
    bool mLentStale = false;
    std::function<void()> mLost;
};

}  // namespace platform
