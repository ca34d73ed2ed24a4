// The edit box and the password box: the editing keys, typing with refused characters, the length
// limit and the decimal mode, the clipboard, the mouse, what they draw, and how they end editing
// and join the focus ring.
#include "../support/BusSpy.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIPasswordBox.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "platform/MemoryWindow.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace keycode;
using namespace keycommand;

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) out += static_cast<char>(c);
        else out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return out;
}

class EditBoxTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        window.CreateMainWindow("edit", 300, 200);
        gGUIWindow = &window;
    }
    void TearDown() override {
        gGUIWindow = nullptr;
        ControlFixture::TearDown();
    }

    template <class Box = CGUIEditBox>
    static std::unique_ptr<Box> Make(const Attributes& attributes) {
        return std::make_unique<Box>(attributes.Count(), attributes.names.data(), attributes.values.data());
    }
    static void Type(CGUIEditBox& box, std::u16string_view text) {
        for (char16_t c : text) EXPECT_TRUE(box.OnChar(c, 0, nullptr));
    }
    static bool Key(CGUIEditBox& box, uint32_t key, uint16_t modifiers = 0) {
        return box.OnKeyDown(key, modifiers, nullptr);
    }
    // The box with its text and the caret at its end, nothing selected.
    static void SetTyped(CGUIEditBox& box, std::u16string_view text) {
        box.SetText(text);
        box.SetSelection(static_cast<int32_t>(text.size()), -1);
    }
    static void DrawIntoBackBuffer(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    static std::vector<uint32_t> PixelsOf(const CBigRect& r) {
        std::vector<uint32_t> pixels;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) pixels.push_back(BackBufferPixel(x, y));
        return pixels;
    }
    static int32_t WidthOf(std::u16string_view text) {
        BeginDrawToTarget();
        SelectFont(1);
        const int32_t width = GetTextWidth(std::u16string(text).c_str());
        EndDrawToTarget();
        return width;
    }

    ColorManagerState colours;
    platform::MemoryWindowSystem window;
};

}  // namespace

TEST_F(EditBoxTest, EditingKeysMoveTheCaretExtendTheSelectionAndDelete) {
    const std::u16string pair = u"a\U0001F3B5b";  // a, a note outside the basic plane, b
    struct Case {
        std::u16string text;
        int32_t caret, anchor;
        uint32_t key;
        uint16_t modifiers;
        std::u16string expected;
        int32_t expectedCaret, expectedAnchor;
    } cases[] = {
        {u"hello", 5, -1, kHome, 0, u"hello", 0, -1},
        {u"hello", 2, 4, kUp, 0, u"hello", 0, -1},  // Up is Home and drops the selection
        {u"hello", 2, -1, kHome, kModifierShift, u"hello", 0, 2},
        {u"hello", 1, -1, kEnd, kModifierShift, u"hello", 5, 1},
        {u"hello", 1, 3, kDown, kModifierShift, u"hello", 5, 3},  // the anchor stays
        {u"hello", 4, 1, kLeft, 0, u"hello", 1, -1},              // a selection collapses leftwards
        {u"hello", 1, 4, kRight, 0, u"hello", 4, -1},
        {u"hello", 0, -1, kLeft, 0, u"hello", 0, -1},
        {u"hello", 5, -1, kRight, 0, u"hello", 5, -1},
        {u"hello", 3, -1, kLeft, kModifierShift, u"hello", 2, 3},
        {u"hello", 3, 3, kLeft, 0, u"hello", 2, -1},  // an empty selection is none
        {u"hello", 3, -1, kBackspace, 0, u"helo", 2, -1},
        {u"hello", 0, -1, kBackspace, 0, u"hello", 0, -1},
        {u"hello", 3, -1, kDelete, 0, u"helo", 3, -1},
        {u"hello", 5, -1, kDelete, 0, u"hello", 5, -1},
        {u"hello", 1, 4, kDelete, 0, u"ho", 1, -1},
        {u"hello", 4, 1, kBackspace, 0, u"ho", 1, -1},
        {u"hello", 2, -1, kSelectAll, 0, u"hello", 5, 0},
        {u"hello", 2, -1, kPageUp, 0, u"hello", 2, -1},  // swallowed
        {u"hello", 2, -1, kF1, 0, u"hello", 2, -1},
        // A surrogate pair is one character.
        {pair, 3, -1, kLeft, 0, pair, 1, -1},
        {pair, 1, -1, kRight, kModifierShift, pair, 3, 1},
        {pair, 3, -1, kBackspace, 0, u"ab", 1, -1},
        {pair, 1, -1, kDelete, 0, u"ab", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text) + " key " + std::to_string(c.key) + " caret " + std::to_string(c.caret));
        CGUIEditBox box;
        box.SetText(c.text);
        box.SetSelection(c.caret, c.anchor);
        EXPECT_TRUE(Key(box, c.key, c.modifiers));
        EXPECT_EQ(box.Text(), c.expected);
        EXPECT_EQ(box.GetCaret(), c.expectedCaret);
        EXPECT_EQ(box.GetAnchor(), c.expectedAnchor);
    }
}

TEST_F(EditBoxTest, TypingReplacesTheSelectionAndRefusesWhatTheBoxRefuses) {
    CGUIEditBox box;
    // A text that was set is selected whole: one typed letter replaces it.
    box.SetText(u"abc");
    EXPECT_EQ(box.GetAnchor(), 0);
    EXPECT_EQ(box.GetCaret(), 3);
    Type(box, u"x");
    EXPECT_EQ(box.Text(), u"x");
    Type(box, u"\t\x1b y");  // control characters are not typed
    EXPECT_EQ(box.Text(), u"x y");

    // The characters a file name cannot hold: typed they do nothing, pasted they become '-'.
    box.SetRefusedCharacters(CGUIEditBox::kFileNameCharactersRefused);
    SetTyped(box, u"");
    Type(box, u"\\/:*?\"<>|");
    EXPECT_EQ(box.Text(), u"");
    window.clipboard = u"a/b";
    EXPECT_TRUE(Key(box, kPaste));
    EXPECT_EQ(box.Text(), u"a-b");
    EXPECT_EQ(box.GetCaret(), 3);
    window.clipboard = u"<x|y>";
    box.SetSelection(1, 2);  // the '-'
    Key(box, kPaste);
    EXPECT_EQ(box.Text(), u"a-x-y-b");
    EXPECT_EQ(box.GetCaret(), 6);
    EXPECT_EQ(box.GetAnchor(), -1);
}

TEST_F(EditBoxTest, MaximumLengthHoldsForTypingAndPasting) {
    auto box = Make({{u"id", u"Short Box"}, {u"max_length", u"3"}});
    SetTyped(*box, u"ab");
    Type(*box, u"c");
    EXPECT_EQ(box->Text(), u"abc");
    Type(*box, u"d");
    EXPECT_EQ(box->Text(), u"abc");

    SetTyped(*box, u"ab");
    window.clipboard = u"xy";
    Key(*box, kPaste);
    EXPECT_EQ(box->Text(), u"ab");  // 2 + 2 is over the limit: dropped
    window.clipboard = u"x";
    Key(*box, kPaste);
    EXPECT_EQ(box->Text(), u"abx");

    // A character outside the basic plane needs both halves' room.
    SetTyped(*box, u"ab");
    Type(*box, u"\U0001F3B5");
    EXPECT_EQ(box->Text(), u"ab");
}

TEST_F(EditBoxTest, DecimalModeDoublesAndHalvesWithAltAndTakesOnlyNumbers) {
    struct Step {
        uint32_t key;
        const char16_t* expected;
    };
    struct Case {
        const char16_t* start;
        std::vector<Step> steps;
    } cases[] = {
        {u"120.00", {{kUp, u"240.00"}, {kUp, u"480.00"}, {kUp, u"480.00"}}},  // 480 is not below 300
        {u"40.00", {{kDown, u"20.00"}, {kDown, u"20.00"}}},                  // 20 is not above 30
        {u"100", {{kDown, u"50.00"}, {kUp, u"100.00"}}},
        {u"bpm", {{kUp, u"0.00"}}},  // no number: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.start));
        CGUIEditBox box;
        box.SetMode(CGUIEditBox::kModeDecimal);
        box.SetText(c.start);
        for (const Step& step : c.steps) {
            EXPECT_TRUE(Key(box, step.key, kModifierAlt));
            EXPECT_EQ(box.Text(), step.expected);
        }
    }

    CGUIEditBox box;
    box.SetMode(CGUIEditBox::kModeDecimal);
    // Without Alt, Up is Home.
    SetTyped(box, u"12");
    Key(box, kUp);
    EXPECT_EQ(box.GetCaret(), 0);
    EXPECT_EQ(box.Text(), u"12");
    // A letter typed over a selection deletes it and inserts nothing.
    box.SetText(u"12");
    Type(box, u"x");
    EXPECT_EQ(box.Text(), u"");
    Type(box, u"5.2a");
    EXPECT_EQ(box.Text(), u"5.2");
    // Only a paste of digits and points goes in.
    window.clipboard = u"1a";
    Key(box, kPaste);
    EXPECT_EQ(box.Text(), u"5.2");
    window.clipboard = u"25";
    Key(box, kPaste);
    EXPECT_EQ(box.Text(), u"5.225");
}

TEST_F(EditBoxTest, CutCopyAndPasteGoThroughTheClipboard) {
    CGUIEditBox box;
    box.SetText(u"hello world");
    box.SetSelection(11, 6);
    EXPECT_TRUE(Key(box, kCopy));
    EXPECT_EQ(window.clipboard, u"world");
    EXPECT_EQ(box.Text(), u"hello world");
    EXPECT_TRUE(Key(box, kCut));
    EXPECT_EQ(window.clipboard, u"world");
    EXPECT_EQ(box.Text(), u"hello ");
    EXPECT_EQ(box.GetCaret(), 6);

    // Pasting replaces the selection.
    window.clipboard = u"HELLO";
    box.SetSelection(0, 5);
    Key(box, kPaste);
    EXPECT_EQ(box.Text(), u"HELLO ");
    // A copy without a selection puts an empty text there.
    Key(box, kCopy);
    EXPECT_EQ(window.clipboard, u"");

    // A clipboard that cannot be read pastes nothing, after the system's message.
    window.clipboardOpens = false;
    box.SetSelection(6, -1);
    Key(box, kPaste);
    EXPECT_EQ(box.Text(), u"HELLO ");
    ASSERT_EQ(window.messageBoxes.size(), 1u);
    EXPECT_EQ(window.messageBoxes[0], "Cannot open the Clipboard");
}

TEST_F(EditBoxTest, PasswordBoxShowsCirclesAndKeepsItsTextOffTheClipboard) {
    const Attributes place{{u"min_width", u"120"}, {u"min_height", u"20"}, {u"border", u"none"}};
    auto password = Make<CGUIPasswordBox>(place);
    password->SetText(u"secret");
    EXPECT_EQ(password->GetDisplayText(password->Text()), std::u16string(6, u'\u25CF'));

    // It draws exactly what a plain box shows for six circles, and not the letters.
    auto circles = Make(place);
    circles->SetText(std::u16string(6, u'\u25CF'));
    auto letters = Make(place);
    letters->SetText(u"secret");
    for (CGUIEditBox* box : std::initializer_list<CGUIEditBox*>{password.get(), circles.get(), letters.get()}) {
        box->SetBounds(10, 10, 120, 20);
        box->SetSelection(6, -1);
    }
    DrawIntoBackBuffer(*password);
    const std::vector<uint32_t> shown = PixelsOf(password->GetRect());
    DrawIntoBackBuffer(*circles);
    EXPECT_EQ(PixelsOf(circles->GetRect()), shown);
    DrawIntoBackBuffer(*letters);
    EXPECT_NE(PixelsOf(letters->GetRect()), shown);

    // Copy and cut leave the clipboard and the text as they were; a paste goes in.
    window.clipboard = u"before";
    password->SetSelection(6, 0);
    EXPECT_TRUE(Key(*password, kCopy));
    EXPECT_TRUE(Key(*password, kCut));
    EXPECT_EQ(window.clipboard, u"before");
    EXPECT_EQ(password->Text(), u"secret");
    Key(*password, kPaste);
    EXPECT_EQ(password->Text(), u"before");
}

TEST_F(EditBoxTest, ClicksPutTheCaretBetweenCharactersAndDragsSelect) {
    CGUIEditBox box;
    box.SetBounds(10, 10, 150, 20);
    SetTyped(box, u"abcdef");
    const int32_t a = WidthOf(u"a"), ab = WidthOf(u"ab");
    ASSERT_GT(a, 2);
    struct Case {
        int32_t x;
        int32_t caret;
    } cases[] = {
        {10, 0},                      // the left edge
        {10 + a / 2 - 1, 0},          // left of the first character's middle
        {10 + (a + ab) / 2 - 1, 1},   // left of the second's
        {10 + (a + ab) / 2 + 2, 2},
        {159, 6},                     // beyond the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The press starts a selection there and leaves the focusing to the focus manager.
        EXPECT_FALSE(box.OnMouseDown(c.x, 15, 0));
        EXPECT_EQ(box.GetCaret(), c.caret);
        EXPECT_EQ(box.GetAnchor(), c.caret);
        EXPECT_FALSE(box.OnMouseUp(c.x, 15, 0));
    }

    box.OnMouseDown(10 + (a + ab) / 2 - 1, 15, 0);
    EXPECT_TRUE(box.OnMouseDrag(159, 15));
    EXPECT_FALSE(box.OnMouseUp(159, 15, 0));
    EXPECT_EQ(box.GetAnchor(), 1);
    EXPECT_EQ(box.GetCaret(), 6);
    EXPECT_FALSE(box.OnMouseDrag(10, 15));  // no longer dragging
    EXPECT_EQ(box.GetCaret(), 6);

    EXPECT_TRUE(box.OnDoubleClick(30, 15, 0));
    EXPECT_EQ(box.GetAnchor(), 0);
    EXPECT_EQ(box.GetCaret(), 6);
    // Outside the text area nothing happens; in an empty box there is no selection to start.
    EXPECT_FALSE(box.OnMouseDown(200, 15, 0));
    EXPECT_EQ(box.GetCaret(), 6);
    SetTyped(box, u"");
    box.OnMouseDown(40, 15, 0);
    EXPECT_EQ(box.GetAnchor(), -1);

    // The draw offset moves where the box is hit.
    box.SetDrawOffset(100, 0);
    EXPECT_FALSE(box.HitTest(15, 15));
    EXPECT_TRUE(box.HitTest(115, 15));
}

TEST_F(EditBoxTest, TheClearButtonShowsWhileFocusedAndClearsTheText) {
    SolidImage off(8, 8, 0x0000FF00, u"test_clear_off.png");
    SolidImage on(8, 8, 0x00FF0000, u"test_clear_on.png");
    auto box = Make({{u"min_width", u"100"}, {u"min_height", u"20"}, {u"text_width", u"80"}, {u"text_height", u"20"},
                     {u"button_off", u"test_clear_off.png"}, {u"button_on", u"test_clear_on.png"},
                     {u"button_gap", u"4"}});
    CGUIButton* button = box->GetClearButton();
    ASSERT_NE(button, nullptr);
    box->SetBounds(20, 30, 100, 20);
    // Beside the text area, at the box's vertical middle.
    EXPECT_EQ(button->GetRect().left, 20 + 80 + 4);
    EXPECT_EQ(button->GetRect().top, 30 + 10 - 4);
    box->SetText(u"search");

    DrawIntoBackBuffer(*box);
    EXPECT_NE(BackBufferPixel(108, 40), 0x00FF00u);
    EXPECT_FALSE(box->OnMouseDown(108, 40, 0));  // hidden: not hit
    EXPECT_EQ(box->Text(), u"search");

    box->SetFocused(true);
    DrawIntoBackBuffer(*box);
    EXPECT_EQ(BackBufferPixel(108, 40), 0x00FF00u);
    EXPECT_TRUE(box->OnMouseDown(108, 40, 0));
    EXPECT_EQ(box->Text(), u"");
    EXPECT_TRUE(box->OnMouseUp(108, 40, 0));
    box->SetText(u"again");
    EXPECT_TRUE(box->OnDoubleClick(108, 40, 0));
    EXPECT_EQ(box->Text(), u"");
}

TEST_F(EditBoxTest, DrawsBackgroundSelectionCaretAndBorderInTheColoursOfItsState) {
    CGUIEditBox box;
    box.SetColors(0x000000, 0xFFFF00, 0x888888, 0x203040, 0x405060, 0xC00000);
    box.SetBounds(20, 20, 120, 24);
    box.SetTextAreaSize(20, 100);
    box.SetTextOffset(6, 2);  // the text area: x 26 .. 126, y 22 .. 42
    SetTyped(box, u"abc");
    box.SetSelection(1, -1);
    const int32_t caretX = 26 + WidthOf(u"a");
    auto caretColumnIsWhite = [&] {
        for (int32_t y = 24; y < 41; ++y)
            if (BackBufferPixel(caretX, y) != 0xFFFFFF) return false;
        return true;
    };

    DrawIntoBackBuffer(box);
    EXPECT_EQ(BackBufferPixel(20, 20), 0xFFFFFFu);  // the border
    EXPECT_EQ(BackBufferPixel(21, 21), 0x203040u);  // not focused
    EXPECT_EQ(BackBufferPixel(120, 30), 0x203040u);
    EXPECT_FALSE(caretColumnIsWhite());

    box.SetFocused(true);
    DrawIntoBackBuffer(box);
    EXPECT_EQ(BackBufferPixel(21, 21), 0x405060u);
    EXPECT_EQ(BackBufferPixel(120, 30), 0x405060u);
    EXPECT_TRUE(caretColumnIsWhite());

    // The selection runs on its own background.
    box.SetSelection(3, 0);
    DrawIntoBackBuffer(box);
    EXPECT_EQ(BackBufferPixel(27, 22), 0xC00000u);
    EXPECT_EQ(BackBufferPixel(26 + WidthOf(u"abc") + 4, 22), 0x405060u);

    // Without a border the frame shows the background; the draw offset moves the whole box.
    auto plain = Make({{u"border", u"none"}, {u"min_width", u"40"}, {u"min_height", u"10"},
                       {u"background", u"kRGBPanelBackground"}, {u"focus_background", u"102030"}});
    ThemeColorOverride panel(kRGBPanelBackground, 0x0A0B0C, 0x0D0E0F);
    plain->SetBounds(200, 100, 40, 10);
    plain->SetDrawOffset(10, 5);
    DrawIntoBackBuffer(*plain);
    EXPECT_EQ(BackBufferPixel(211, 106), 0x102030u);
    plain->SetFocused(true);
    DrawIntoBackBuffer(*plain);
    EXPECT_EQ(BackBufferPixel(211, 106), 0x0A0B0Cu);
    // A colour given by name follows the profile.
    gColorManager.mCurrentProfile = 1;
    DrawIntoBackBuffer(*plain);
    EXPECT_EQ(BackBufferPixel(211, 106), 0x0D0E0Fu);
}

TEST_F(EditBoxTest, BackgroundImagesShowBehindTheTextAndTakeTheNewProfilesPanelColour) {
    SolidImage active(40, 20, 0x000000FF, u"test_edit_active.png");
    SolidImage inactive(40, 20, 0x0000FF00, u"test_edit_inactive.png");
    inactive.Set(3, 3, 0xFF000000);  // transparent: the panel colour shows there
    ThemeColorOverride panel(kRGBPanelBackground, 0x112233, 0x445566);
    auto box = Make({{u"active_bg", u"test_edit_active.png"}, {u"inactive_bg", u"test_edit_inactive.png"},
                     {u"text_width", u"20"}, {u"text_height", u"10"}, {u"text_offset_h", u"10"},
                     {u"text_offset_v", u"5"}, {u"border", u"none"}});
    EXPECT_EQ(box->GetRect().right - box->GetRect().left, 40);  // the active image's size
    EXPECT_EQ(box->GetRect().bottom - box->GetRect().top, 20);
    box->SetBounds(50, 50, 40, 20);

    DrawIntoBackBuffer(*box);
    EXPECT_EQ(BackBufferPixel(52, 52), 0x00FF00u);
    EXPECT_EQ(BackBufferPixel(53, 53), 0x112233u);
    box->SetFocused(true);
    DrawIntoBackBuffer(*box);
    EXPECT_EQ(BackBufferPixel(52, 52), 0x0000FFu);

    box->SetFocused(false);
    gColorManager.mColors[kRGBPanelBackground][0] = 0x778899;
    BroadcastMessage(kUpdateColors);
    DrawIntoBackBuffer(*box);
    EXPECT_EQ(BackBufferPixel(53, 53), 0x778899u);
}

TEST_F(EditBoxTest, TheCaretScrollsIntoViewAlongALongText) {
    CGUIEditBox box;
    box.SetBounds(0, 0, 60, 20);
    const std::u16string text = u"the quick brown fox jumps over the lazy dog";
    SetTyped(box, text);
    box.ScrollToCaret();
    const int32_t end = WidthOf(text);
    ASSERT_GT(end, 60);
    EXPECT_GT(box.GetScroll(), 0);
    EXPECT_LE(end - box.GetScroll(), 60);
    EXPECT_GE(end - box.GetScroll(), 0);
    Key(box, kHome);
    EXPECT_EQ(box.GetScroll(), 0);
    Key(box, kEnd);
    EXPECT_EQ(box.GetScroll(), end - 60 + 4);
    SetTyped(box, u"fox");
    box.ScrollToCaret();
    EXPECT_EQ(box.GetScroll(), 0);
}

TEST_F(EditBoxTest, ReturnEscapeAndEndingTheEditReportOnTheBus) {
    BusSpy bus{kEditBoxReturn, kEditBoxEscape};
    auto box = Make({{u"id", u"Name Box"}});
    const auto self = reinterpret_cast<intptr_t>(box.get());
    EXPECT_FALSE(Key(*box, kEnter));
    EXPECT_FALSE(Key(*box, kTab));
    EXPECT_FALSE(Key(*box, kEscape));  // nobody took it
    box->EndEditing();
    ASSERT_EQ(bus.Ids(), (std::vector<int32_t>{kEditBoxReturn, kEditBoxEscape, kEditBoxReturn}));
    for (const BusSpy::Entry& e : bus.Entries()) {
        EXPECT_EQ(e.p, self);
        EXPECT_EQ(e.q, self);
    }

    // A receiver that takes the escape makes the key handled.
    struct Taker : CMessageReceiver {
        bool OnMessage(int32_t, intptr_t, intptr_t) override { return true; }
    } taker;
    SubscribeInternalMessage(kEditBoxEscape, &taker);
    EXPECT_TRUE(Key(*box, kEscape));
    UnsubscribeInternalMessage(kEditBoxEscape, &taker);

    // A box that does not save on exit ends with an escape.
    auto cancelling = Make({{u"save_on_exit", u"false"}});
    cancelling->EndEditing();
    EXPECT_EQ(bus.Ids().back(), kEditBoxEscape);
}

TEST_F(EditBoxTest, FocusSelectsWhenAskedAndTheBoxJoinsAndLeavesTheRing) {
    CKeyboardFocusManager focus;
    gKeyboardFocusManager = &focus;
    BusSpy bus{kChangedFocus};
    {
        auto first = Make({{u"keyboard_tab_focus_item", u""}, {u"select_all_on_focus", u""}});
        auto skipped = Make({{u"keyboard_focus_item", u""}});
        auto last = Make({{u"keyboard_tab_focus_item", u""}});
        for (auto* box : {first.get(), skipped.get(), last.get()}) box->AttachToContainer(nullptr);
        SetTyped(*first, u"abc");

        focus.MoveFocus(false);
        EXPECT_EQ(focus.GetKeyboardFocusElement(), nullptr);
        focus.FocusElement(last.get());
        EXPECT_TRUE(last->IsEditing());
        focus.MoveFocus(true);  // past the box Tab does not stop at
        EXPECT_EQ(focus.GetKeyboardFocusElement(), first.get());
        EXPECT_TRUE(first->IsFocused());
        EXPECT_FALSE(last->IsEditing());
        EXPECT_EQ(first->GetAnchor(), 0);  // it selected its whole text
        EXPECT_EQ(first->GetCaret(), 3);
        // One notice per change, naming the box.
        EXPECT_EQ(bus.Count(kChangedFocus), 3);
        EXPECT_EQ(bus.LastP(kChangedFocus), reinterpret_cast<intptr_t>(first.get()));
        first->SetFocused(true);
        EXPECT_EQ(bus.Count(kChangedFocus), 3);

        // A box that joined the ring leaves it when deleted, handing the focus on.
        first.reset();
        EXPECT_EQ(focus.GetKeyboardFocusElement(), last.get());
        EXPECT_TRUE(last->IsFocused());
    }
    EXPECT_EQ(focus.GetKeyboardFocusElement(), nullptr);
    gKeyboardFocusManager = nullptr;
}

TEST_F(EditBoxTest, AHiddenBoxLeavesTheWindowBackgroundBehind) {
    ThemeColorOverride background(kRGBBackground, 0x123456, 0x123456);
    CGUIEditBox box;
    box.SetBounds(30, 30, 50, 15);
    box.AttachToContainer(nullptr);
    SetTyped(box, u"text");
    DrawIntoBackBuffer(box);
    EXPECT_NE(BackBufferPixel(40, 37), 0x123456u);
    BeginDrawToTarget();
    box.Hide();
    EndDrawToTarget();
    EXPECT_FALSE(box.IsVisible());
    for (const uint32_t pixel : PixelsOf(box.GetRect())) ASSERT_EQ(pixel, 0x123456u);
}
