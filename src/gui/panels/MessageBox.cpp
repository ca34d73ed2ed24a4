#include "gui/panels/MessageBox.h"

#include "gui/Canvas.h"
#include "platform/Threads.h"

CGUIMessageBox::CGUIMessageBox() : CGUIMessageBox(std::u16string()) {}

CGUIMessageBox::CGUIMessageBox(std::u16string name) {
    if (!name.empty()) CGUIElement::SetName(name.c_str());
    CTask::SetName(u"CGUIMessageBox");
    mRect = CBigRect(0, 16, 0, 0);
}

CGUIMessageBox::CGUIMessageBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUIMessageBox() {
    ApplyXmlAttributes(count, names, values);
}

CGUIMessageBox::~CGUIMessageBox() = default;

void CGUIMessageBox::SetText(const char16_t* text) {
    std::u16string_view newText = text ? std::u16string_view(text) : std::u16string_view();
    CLockGuard guard(mLock);
    if (newText == mText) return;
    mText.assign(newText);
    RequestRedraw();
}

std::u16string CGUIMessageBox::GetText() const {
    CLockGuard guard(mLock);
    return mText;
}

void CGUIMessageBox::SetTextColor(uint8_t red, uint8_t green, uint8_t blue) {
    mTextColor.store((uint32_t(red) << 16) | (uint32_t(green) << 8) | blue, std::memory_order_relaxed);
}

void CGUIMessageBox::Tick() {
    if (mRedrawRequested.exchange(false, std::memory_order_acq_rel)) SetNeedsRedraw(true);
}

void CGUIMessageBox::Draw() {
    mRedrawRequested.store(false, std::memory_order_release);
    SetNeedsRedraw(false);
    if (HasCanvas()) AddDirtyRect(mRect);
}

float CGUIMessageBox::GetUrgency(uint32_t) { return IsRedrawPending() ? 1.0f : 0.0f; }

void CGUIMessageBox::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    Draw();
}
