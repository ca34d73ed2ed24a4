// CGUIMessageBox: the one-line text element whose text any thread may change (status and progress
// lines, prompts, texts of progress bars). The element is also a task: its task redraws it on the
// GUI thread whenever it is marked for redraw.
//
// So far the part the application core uses: the text with its lock, the text colour and the redraw
// task, and the attributes every element reads. The box's own layout attributes, colours that
// follow the profile, borders and the text drawing itself come with the panels' own work.
#pragma once

#include "core/Lock.h"
#include "core/Task.h"
#include "gui/GUIElement.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIMessageBox : public CGUIElement, public CTask {
public:
    CGUIMessageBox();
    explicit CGUIMessageBox(std::u16string name);
    // The layout entry's attributes.
    CGUIMessageBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIMessageBox() override;

    // Any thread. Replaces the text with a copy (null or empty clears it) and marks the box for
    // redraw; the same text again changes nothing.
    void SetText(const char16_t* text);
    // Any thread: a copy of the text.
    std::u16string GetText() const;

    // Any thread: the text colour as red, green and blue bytes. It is drawn at the next redraw.
    void SetTextColor(uint8_t red, uint8_t green, uint8_t blue);
    // 0xRRGGBB.
    uint32_t GetTextColor() const { return mTextColor.load(std::memory_order_relaxed); }

    // Marked for redraw, on the GUI thread or by another thread since the last draw.
    bool IsRedrawPending() const { return mNeedsRedraw || mRedrawRequested.load(std::memory_order_acquire); }

    // GUI thread: a redraw asked for by another thread becomes the element's redraw flag.
    void Tick() override;
    // GUI thread: draws the box and clears its redraw flag.
    void Draw() override;

    // The task part: due while a redraw is pending; a run draws the box.
    float GetUrgency(uint32_t now) override;
    void Run() override;

protected:
    // Any thread: marks the box for redraw by its task.
    void RequestRedraw() { mRedrawRequested.store(true, std::memory_order_release); }

    mutable CLock mLock;  // guards the text

private:
    std::u16string mText;
    std::atomic<uint32_t> mTextColor{0xCCCCCC};
    std::atomic<bool> mRedrawRequested{false};
};
