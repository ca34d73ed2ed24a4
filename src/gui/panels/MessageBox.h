// CGUIMessageBox: the one-line text element whose text any thread may change: status and progress
// lines, prompts, read-outs, texts of progress bars, messages of worker threads (the text view the
// engine folders write to). A layout can bind
// its text to a UserIO output carrying a string (`message_io`), give it fixed or theme colours that
// follow the colour profile, align the text, fill a background or let the parent's show through, and
// frame it with any of four border lines. A box that is not resizable across and was never given a
// width by a container follows its text's width.
//
// Threads: SetText, GetText and SetTextColor from any thread; the text is copied under the box's
// lock, and drawing and measuring read it under the same lock on the GUI thread. A text set from
// another thread asks the element's task for the redraw. Everything else is the GUI thread's.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/ProgressView.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIMessageBox : public CMessageReceiver,
                       public CUserOutputMessageReceiver,
                       public virtual CGUITaskElement,
                       public virtual CTextView {
public:
    // The text formats: single line, centred vertically, no prefix processing.
    static constexpr uint32_t kAlignLeft = 0x824;
    static constexpr uint32_t kAlignCenter = 0x825;
    static constexpr uint32_t kAlignRight = 0x826;
    // Border line bits.
    static constexpr uint32_t kLeftLine = 1;
    static constexpr uint32_t kRightLine = 2;
    static constexpr uint32_t kTopLine = 4;
    static constexpr uint32_t kBottomLine = 8;

    CGUIMessageBox();
    explicit CGUIMessageBox(std::u16string name);
    // The layout entry's attributes.
    CGUIMessageBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIMessageBox() override;

    // Any thread. Replaces the text with a copy (null or empty clears it) and asks for a redraw; the
    // same text again changes nothing.
    void SetText(const char16_t* text) override;
    // Any thread: a copy of the text.
    std::u16string GetText() const;

    // Any thread: the text colour as red, green and blue bytes. It is drawn at the next redraw.
    void SetTextColor(uint8_t red, uint8_t green, uint8_t blue) override;
    // GUI thread: the box is drawn again at the next frame.
    void RedrawView() override { SetNeedsRedraw(true); }
    // 0xRRGGBB.
    uint32_t GetTextColor() const { return mTextColor.load(std::memory_order_relaxed); }
    uint32_t GetBackgroundColor() const { return mBackgroundColor; }
    bool IsTransparent() const { return mTransparent; }
    bool HasFixedWidth() const { return mFixedWidth; }
    uint32_t GetTextFormat() const { return mTextFormat; }
    int32_t GetPadding() const { return mPadding; }

    // kUpdateColors: the colours that follow theme rows take the current profile's.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The `message_io` output's text becomes the box's.
    void OnOutputValue(UserIO_MessageData* message) override;

    // Under the lock: the background (or the parent's), the text, the border lines.
    void Draw() override;
    bool HitTest(int32_t x, int32_t y) override;
    // Handled exactly when the box names an event, which the click then broadcasts.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // A box that follows its text moves its right edge to the text's width, repaints what it leaves
    // and has its containers lay out again.
    void Tick() override;
    // A size given from outside fixes the width of a box that is not resizable across.
    void SetSize(int32_t width, int32_t height) override;
    // The fixed width, else 2 x padding + the text's width in the box's font, at least min_width.
    int32_t GetLayoutWidth() override;
    // The element's attributes, the output receiver's, then the box's own (see the .cpp).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

protected:
    // The box's own attributes only; the progress bar with text reads them after the element's.
    void ApplyMessageBoxAttributes(int32_t count, const std::u16string_view* names,
                                   const std::u16string_view* values);
    // The text drawn with the box's colour and format in the rectangle less the padding, over what
    // is there; false when there is no text. The caller holds mLock and has selected the font.
    bool DrawTextOver(const CBigRect& rect);
    // Joins kUpdateColors once.
    void SubscribeColors();

    mutable CLock mLock;  // the text and the drawing
    uint32_t mTextFormat = kAlignLeft;
    int32_t mPadding = 0;
    int32_t mFont = 1;
    // The theme row the text colour follows; -1 for none.
    int32_t mTextColorRow = -1;

private:
    std::u16string mText;
    uint32_t mBackgroundColor = 0;
    std::atomic<uint32_t> mTextColor{0xCCCCCC};
    bool mFixedWidth = false;
    int32_t mBackgroundRow = -1;
    uint32_t mBorderLines = kLeftLine | kRightLine | kTopLine | kBottomLine;
    bool mBorder = false;
    uint32_t mBorderColor = 0;
    bool mTransparent = false;
    int32_t mMessageIo = -1;
    bool mColorsSubscribed = false;
};
