/*
 * Keeps a text that other threads may replace apart from the geometry, which the GUI thread alone
 * changes. Setting a text only stores it under the lock and asks for a redraw; the next tick
 * measures it, moves the right edge and has the parent lay out again. Drawing holds the same lock
 * from background to border. Colours come from attributes or theme rows, and the rows are read
 * again when the profile changes.
 */
#include "gui/panels/MessageBox.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

CGUIMessageBox::CGUIMessageBox() : CGUIMessageBox(std::u16string()) {}

CGUIMessageBox::CGUIMessageBox(std::u16string name) {
    if (!name.empty()) CGUIElement::SetName(name.c_str());
    CTask::SetName(u"CGUIMessageBox");
    // With the default padding of 0 the box starts with no width, which ApplyMessageBoxAttributes
    // takes as not sized yet.
    mRect = CBigRect(0, 16, 0, 2 * mPadding);
}

CGUIMessageBox::CGUIMessageBox(int32_t count, const std::u16string_view* names, const std::u16string_view* values)
    : CGUIMessageBox() {
    CGUIMessageBox::ApplyXmlAttributes(count, names, values);
}

CGUIMessageBox::~CGUIMessageBox() {
    // The bus was given a plain pointer to this box, so it must be withdrawn before the box goes.
    if (mColorsSubscribed) UnsubscribeInternalMessage(kUpdateColors, this);
}

void CGUIMessageBox::SubscribeColors() {
    if (mColorsSubscribed) return;
    SubscribeInternalMessage(kUpdateColors, this);
    mColorsSubscribed = true;
}

void CGUIMessageBox::SetText(const char16_t* text) {
    const std::u16string_view newText = text ? std::u16string_view(text) : std::u16string_view();
    CLockGuard guard(mLock);
    // Lines that are set over and over with the same text cost no redraw.
    if (newText == mText) return;
    mText.assign(newText);
    RequestRedraw();
}

std::u16string CGUIMessageBox::GetText() const {
    CLockGuard guard(mLock);
    // The copy is complete before the guard releases the lock, so the caller never shares the
    // buffer with a writer.
    return mText;
}

void CGUIMessageBox::SetTextColor(uint8_t red, uint8_t green, uint8_t blue) {
    // All three bytes go into one atomic value, so a reader never sees a mix of two colours. No
    // redraw is requested here.
    mTextColor.store((uint32_t(red) << 16) | (uint32_t(green) << 8) | blue, std::memory_order_relaxed);
}

bool CGUIMessageBox::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kUpdateColors) return false;
    if (mBackgroundRow >= 0) mBackgroundColor = GetThemeColor(mBackgroundRow) & 0xFFFFFF;
    if (mTextColorRow >= 0) mTextColor.store(GetThemeColor(mTextColorRow) & 0xFFFFFF, std::memory_order_relaxed);
    SetNeedsRedraw(true);
    return false;
}

void CGUIMessageBox::OnOutputValue(UserIO_MessageData* message) {
    // An unbound box has mMessageIo -1; the range check keeps an event numbered -1 from matching
    // it.
    if (message && mMessageIo >= 0 && message->userio_event == mMessageIo) SetText(message->GetText());
}

bool CGUIMessageBox::DrawTextOver(const CBigRect& rect) {
    if (mText.empty()) return false;
    uint8_t text[3];
    ColorToRgbBytes(GetTextColor(), text);
    SetTextColors(text, nullptr);
    // Padding narrows only the sides, as the format centres the line vertically: left 10, right
    // 110 and padding 4 leave 14 to 106.
    const CBigRect inner(rect.top, rect.bottom, rect.left + mPadding, rect.right - mPadding);
    DrawTextInRect(mText.c_str(), &inner, mTextFormat);
    return true;
}

void CGUIMessageBox::Draw() {
    // Cleared before the text is read, so that a request arriving during the drawing is not wiped
    // out at its end.
    SetNeedsRedraw(false);
    CLockGuard guard(mLock);
    if (mTransparent) {
        PaintParentBackground(&mRect);
    } else {
        uint8_t rgb[3];
        ColorToRgbBytes(mBackgroundColor, rgb);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        FillRectForeground(&mRect);
    }
    SelectFont(mFont);
    DrawTextOver(mRect);
    if (mBorder) {
        uint8_t rgb[3];
        ColorToRgbBytes(mBorderColor, rgb);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        // The right and bottom edges lie just outside the box: a width of 100 from 0 puts the
        // right line at x 99.
        const int32_t right = mRect.right - 1;
        const int32_t bottom = mRect.bottom - 1;
        if (mBorderLines & kTopLine) {
            MoveDrawPosition(right, mRect.top);
            DrawLineTo(mRect.left, mRect.top);
        }
        if (mBorderLines & kLeftLine) {
            MoveDrawPosition(mRect.left, mRect.top);
            DrawLineTo(mRect.left, bottom);
        }
        if (mBorderLines & kBottomLine) {
            MoveDrawPosition(mRect.left, bottom);
            DrawLineTo(right, bottom);
        }
        if (mBorderLines & kRightLine) {
            MoveDrawPosition(right, bottom);
            DrawLineTo(right, mRect.top);
        }
    }
}

bool CGUIMessageBox::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIMessageBox::OnMouseDown(int32_t, int32_t, uint16_t) { return mDefaultEvent != kUnknown; }

// Polls the text's width instead of being told of changes, so SetText never touches the rectangle
// from another thread.
void CGUIMessageBox::Tick() {
    // A box a container sizes across keeps the width it is given.
    if (mFixedWidth || IsResizable(true)) return;
    const int32_t width = GetLayoutWidth();
    if (width == mRect.right - mRect.left) return;
    // Repaint the whole old and new extent, so that a narrower text leaves nothing behind.
    CBigRect old = mRect;
    mRect.right = mRect.left + width;
    // Shrinking from 100 to 60 wide at left 10 repaints 10 to 110, and so does growing from 60 to
    // 100.
    old.right = std::max(old.right, mRect.right);
    PaintParentBackground(&old);
    NotifyParent(true);
    SetNeedsRedraw(true);
}

// Calls through this override count as a width given from outside, and nothing here clears the
// flag again. Code that sizes the box to its text must therefore call CGUIElement::SetSize or
// write mRect directly.
void CGUIMessageBox::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    if (!IsResizable(true)) mFixedWidth = true;
}

int32_t CGUIMessageBox::GetLayoutWidth() {
    if (mFixedWidth) return mRect.right - mRect.left;
    int32_t textWidth = 0;
    {
        CLockGuard guard(mLock);
        // Measuring needs a draw target, as a tick or a layout runs outside Draw. If none can be
        // had the text counts as 0 wide.
        if (!mText.empty() && BeginDrawToTarget()) {
            SelectFont(mFont);
            textWidth = GetTextWidth(mText.c_str());
            EndDrawToTarget();
        }
    }
    // Padding 4 and a 50 wide text need 58; a minimum of 80 makes it 80.
    return std::max(2 * mPadding + textWidth, mMinWidth);
}

void CGUIMessageBox::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    ApplyMessageBoxAttributes(count, names, values);
}

// Attributes apply in the order given, so of `background` and `draw_background` the later one
// decides transparency. Sizing waits until after the loop because it depends on the padding, the
// font and the message, which may come in any order.
void CGUIMessageBox::ApplyMessageBoxAttributes(int32_t count, const std::u16string_view* names,
                                               const std::u16string_view* values) {
    mMessageIo = BindExtraOutput(u"message_io", count, names, values);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"background") {
            const uint32_t color = ParseColor(value);
            if (color == kNoColor) {
                mTransparent = true;
            } else {
                mBackgroundColor = color & 0xFFFFFF;
                mBackgroundRow = FindThemeColorIndex(value);
            }
        } else if (name == u"draw_background") {
            mTransparent = !IsTrueAttribute(value);
        } else if (name == u"padding") {
            mPadding = ParseDecimal(value);
        } else if (name == u"font") {
            mFont = GetFontIndex(value);
        } else if (name == u"message") {
            // SetText wants a terminated string, which a view does not promise; the temporary
            // lives until the text is copied.
            SetText(std::u16string(value).c_str());
        } else if (name == u"message_color") {
            mTextColor.store(ParseColor(value) & 0xFFFFFF, std::memory_order_relaxed);
            mTextColorRow = FindThemeColorIndex(value);
        } else if (name == u"halign") {
            if (value == u"LEFT") mTextFormat = kAlignLeft;
            else if (value == u"CENTER") mTextFormat = kAlignCenter;
            else if (value == u"RIGHT") mTextFormat = kAlignRight;
        } else if (name == u"border") {
            mBorder = IsTrueAttribute(value);
        } else if (name == u"border_color") {
            mBorderColor = ParseColor(value) & 0xFFFFFF;
        } else if (name == u"left_line" || name == u"right_line" || name == u"top_line" || name == u"bottom_line") {
            // All four bits start set, so a frame with only `left_line` false goes from 15 to 14
            // and keeps the other three. The bits show only when `border` is true.
            const uint32_t bit = name == u"left_line" ? kLeftLine
                                 : name == u"right_line" ? kRightLine
                                 : name == u"top_line"   ? kTopLine
                                                         : kBottomLine;
            if (IsTrueAttribute(value)) mBorderLines |= bit;
            else mBorderLines &= ~bit;
        }
    }
    // Checked once after the loop, so a theme name later replaced by a fixed colour does not
    // subscribe the box.
    if (mBackgroundRow >= 0 || mTextColorRow >= 0) SubscribeColors();
    if (!IsResizable(true) && mRect.right == mRect.left) {
        bool hasText;
        {
            // The lock is released before GetLayoutWidth below takes it itself.
            CLockGuard guard(mLock);
            hasText = !mText.empty();
        }
        // Sized to its text without fixing the width: the box goes on following its text.
        if (hasText) CGUIElement::SetSize(GetLayoutWidth(), GetLayoutHeight());
    }
}
