#include "platform/MemoryWindow.h"

namespace platform {

void MemoryWindowSystem::Push(const WindowEvent& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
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

void MemoryWindowSystem::ShowMessageBox(const std::string& title, const std::string& text) {
    (void)title;
    messageBoxes.push_back(text);
}

bool MemoryWindowSystem::WaitEvent(WindowEvent& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEvents.empty()) return false;
    event = mEvents.front();
    mEvents.pop_front();
    return true;
}

void MemoryWindowSystem::PostClose() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPostedCloses;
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

}  // namespace platform
