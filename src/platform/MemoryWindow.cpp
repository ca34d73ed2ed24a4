/*
 * Plays the part of a window without a screen: scripted events come out of a queue, and requests
 * and presented pixels land in public fields. The mutex guards the events, the count of posted
 * closes and the dropping of text; the other fields have no lock. Pixels can be lent to a caller,
 * and the lend runs from LendPixels until a new lend, a present of other pixels, a stale present
 * or the window's end, each of which goes through EndLend.
 */
#include "platform/MemoryWindow.h"

#include <algorithm>

namespace platform {

void MemoryWindowSystem::Push(const WindowEvent& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
}

void MemoryWindowSystem::PushFileDrop(std::vector<std::u16string> paths, int32_t x, int32_t y) {
    WindowEvent e;
    e.type = WindowEventType::FileDrop;
    e.x = x;
    e.y = y;
    e.droppedPaths = std::move(paths);
    Push(e);
}

int MemoryWindowSystem::PostedCloses() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPostedCloses;
}

bool MemoryWindowSystem::CreateMainWindow(const std::string&, int width, int height) {
    windowCreated = true;
    clientWidth = width;
    clientHeight = height;
    return true;
}

void MemoryWindowSystem::DestroyMainWindow() {
    // Runs while windowCreated is still true, so the borrower hears of the loss before the window
    // is marked as gone.
    EndLend();
    windowCreated = false;
}

void MemoryWindowSystem::SetClientSize(int width, int height) {
    clientWidth = width;
    clientHeight = height;
    mLentStale = true;
}

uint32_t* MemoryWindowSystem::LendPixels(int width, int height, int& pitch, std::function<void()> lost) {
    // An earlier lend ends even when the new one is then refused.
    EndLend();
    if (!lendsPixels || !windowCreated || width != clientWidth || height != clientHeight || width <= 0 || height <= 0)
        return nullptr;
    constexpr int kRowPadding = 3;
    // Rows are longer than the window, so a borrower that steps by width instead of pitch draws
    // visibly skewed: at width 100 the pitch is 103.
    pitch = width + kRowPadding;
    // Not blank, as a window surface need not be.
    mLent.assign(size_t(pitch) * size_t(height), 0xFF5A5A5Au);
    mLentStale = false;
    mLost = std::move(lost);
    ++lends;
    return mLent.data();
}

void MemoryWindowSystem::EndLend() {
    if (mLent.empty()) return;
    ++lendsEnded;
    // The callback is moved out before the call, so it can't run twice, and it runs while the
    // pixels still exist. The swap then frees the memory, which clear() would keep.
    std::function<void()> lost = std::move(mLost);
    mLost = nullptr;
    if (lost) lost();
    std::vector<uint32_t>().swap(mLent);
}

void MemoryWindowSystem::ShowMessageBox(const std::string& title, const std::string& text) {
    (void)title;
    messageBoxes.push_back(text);
}

bool MemoryWindowSystem::WaitEvent(WindowEvent& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (;;) {
        // An empty queue ends the loop instead of waiting, since the whole script is queued in
        // advance.
        if (mEvents.empty()) return false;
        event = mEvents.front();
        mEvents.pop_front();
        // A key event ends the dropping before the text test. After a consumed KeyDown its
        // Character is skipped, and the KeyUp that follows lets later text through again.
        if (event.type == WindowEventType::KeyDown || event.type == WindowEventType::KeyUp) mDropText = false;
        const bool text = event.type == WindowEventType::Character || event.type == WindowEventType::TextInput;
        if (!(text && mDropText)) return true;
    }
}

void MemoryWindowSystem::DropCharactersOfLastKey() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++droppedCharacterKeys;
    mDropText = true;
}

void MemoryWindowSystem::PostClose() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPostedCloses;
    // Queued here and not through Push, which would lock the same non-recursive mutex again.
    WindowEvent e;
    e.type = WindowEventType::Close;
    mEvents.push_back(e);
}

bool MemoryWindowSystem::CursorPosition(int32_t& x, int32_t& y) {
    if (!cursorReadable) return false;
    x = cursorX;
    y = cursorY;
    return true;
}

void MemoryWindowSystem::Present(const uint32_t* pixels, int width, int height, int pitch,
                                 const std::vector<Rect>& rects) {
    if (!mLent.empty() && pixels == mLent.data()) {
        if (mLentStale) {
            EndLend();
            return;
        }
    } else {
        EndLend();
    }
    ++presents;
    presentedRects.push_back(rects);
    if (!pixels || clientWidth <= 0 || clientHeight <= 0) return;
    // With the size unchanged, resize keeps the earlier pixels, so areas outside the rectangles
    // still show what was presented before.
    shown.resize(size_t(clientWidth) * size_t(clientHeight), 0);
    for (const Rect& r : rects) {
        const int left = std::max(0, r.left), top = std::max(0, r.top);
        // Clipped to both the source and the window: a right edge of 300 with a width of 200 and a
        // client width of 150 becomes 150.
        const int right = std::min({r.right, width, clientWidth}), bottom = std::min({r.bottom, height, clientHeight});
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                shown[size_t(y) * size_t(clientWidth) + size_t(x)] = pixels[size_t(y) * size_t(pitch) + size_t(x)] & 0xFFFFFF;
    }
}

uint32_t MemoryWindowSystem::ShownPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= clientWidth || y >= clientHeight || shown.empty()) return 0;
    return shown[size_t(y) * size_t(clientWidth) + size_t(x)];
}

ClipboardResult MemoryWindowSystem::SetClipboardText(std::u16string_view text) {
    if (!clipboardOpens) return ClipboardResult::CannotOpen;
    if (!clipboardTakesText) return ClipboardResult::CannotSet;
    clipboard.assign(text);
    return ClipboardResult::Done;
}

bool MemoryWindowSystem::GetClipboardText(std::u16string& text) {
    if (!clipboardOpens) return false;
    text = clipboard;
    return true;
}

}  // namespace platform
