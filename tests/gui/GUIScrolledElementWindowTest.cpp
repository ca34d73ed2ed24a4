// The scrolled element window: rows stacked with their gap, the height following them, Tab moving the
// focus and bringing the row into view, keys for the editing row, and the wheel through its bar.
#include "CanvasFixture.h"
#include "control/KeyboardShortcuts.h"
#include "gui/GUIScrollBar.h"
#include "gui/GUIScrolledElementWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A row that remembers its focus and the keys and characters it was given.
class Row : public CGUIElement {
public:
    explicit Row(int32_t height) { mRect = CBigRect(0, height, 0, 80); }
    void SetFocused(bool focused) override { mFocused = focused; }
    bool IsFocused() override { return mFocused; }
    bool IsEditing() override { return mEditing; }
    bool HitTest(int32_t x, int32_t y) override { return mRect.ContainsPoint(x, y); }
    bool OnKeyDown(uint32_t key, uint16_t, const char16_t*) override {
        mKeys.push_back(key);
        return true;
    }
    bool OnChar(uint32_t character, uint16_t, const char16_t*) override {
        mKeys.push_back(character);
        return true;
    }
    bool mFocused = false;
    bool mEditing = false;
    std::vector<uint32_t> mKeys;
};

class ScrolledElementWindowTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        window.SetBounds(0, 0, 100, 0);
        window.mViewport = CBigRect(0, 50, 0, 100);
    }
    Row& Add(int32_t height) {
        rows.push_back(std::make_unique<Row>(height));
        window.AddChild(rows.back().get());
        return *rows.back();
    }
    int32_t Top(size_t i) const { return rows[i]->GetRect().top; }

    CGUIScrolledElementWindow window;
    std::vector<std::unique_ptr<Row>> rows;
};

}  // namespace

TEST_F(ScrolledElementWindowTest, StacksRowsWithTheGapAndFollowsTheirHeight) {
    for (int32_t height : {20, 30, 20}) Add(height);
    EXPECT_EQ(Top(0), 0);
    EXPECT_EQ(Top(1), 21);
    EXPECT_EQ(Top(2), 52);
    EXPECT_EQ(window.GetRect().bottom, 73);

    // A larger minimum height wins; whatever height is asked for, the rows decide.
    window.SetMinimumHeight(120);
    window.SetSize(100, 10);
    EXPECT_EQ(window.GetRect().bottom, 120);
    window.SetMinimumHeight(0);
    window.SetSize(100, 500);
    EXPECT_EQ(window.GetRect().bottom, 73);

    // A row that takes up no space sits at the current y without pushing the next ones down.
    rows[1]->SetTakesUpSpace(false);
    window.SetSize(100, 73);
    EXPECT_EQ(Top(1), 21);
    EXPECT_EQ(Top(2), 21);
    EXPECT_EQ(window.GetRect().bottom, 42);

    window.RemoveChild(rows[0].get());
    EXPECT_EQ(Top(1), 0);
    EXPECT_EQ(window.GetRect().bottom, 21);
}

TEST_F(ScrolledElementWindowTest, TabMovesTheFocusAndBringsTheRowIntoView) {
    for (int32_t height : {20, 30, 20}) Add(height);  // 0..20, 21..51, 52..72 under a 50-pixel view
    CGUIScrollBar bar(CBigRect(0, 100, 100, 112), CGUIScrollBar::kVertical);
    bar.mTarget = &window;
    window.mVerticalBar = &bar;
    struct Step {
        size_t focused;
        int32_t windowTop;
    };
    // No focus: the first row. The second row's bottom (51) passes the view's (50): it moves up to
    // it; the third likewise; after the last the first comes back down to the view's top.
    for (const Step& s : {Step{0, 0}, Step{1, -1}, Step{2, -22}, Step{0, 0}}) {
        EXPECT_TRUE(window.OnKeyDown(keycode::kTab, 0, nullptr));
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->mFocused, i == s.focused) << s.focused;
        EXPECT_EQ(window.GetRect().top, s.windowTop) << s.focused;
        EXPECT_EQ(Top(0), s.windowTop) << "rows move with the window";
    }
}

TEST_F(ScrolledElementWindowTest, KeysGoToTheEditingRowExceptArrowsAndPages) {
    Row& first = Add(20);
    Row& second = Add(20);
    EXPECT_FALSE(window.OnKeyDown(keycode::kA, 0, u"a"));
    second.mEditing = true;
    for (uint32_t key : {keycode::kUp, keycode::kDown, keycode::kPageUp, keycode::kPageDown})
        EXPECT_TRUE(window.OnKeyDown(key, 0, nullptr));
    EXPECT_TRUE(window.OnKeyDown(keycode::kA, 0, u"a"));
    EXPECT_TRUE(window.OnChar(u'a', 0, u"a"));
    EXPECT_TRUE(first.mKeys.empty());
    EXPECT_EQ(second.mKeys, (std::vector<uint32_t>{keycode::kA, u'a'}));
}

TEST_F(ScrolledElementWindowTest, WheelScrollsThroughTheBar) {
    for (int i = 0; i < 5; ++i) Add(20);  // 105 pixels (gaps included) under a 50-pixel view
    CGUIScrollBar bar(CBigRect(0, 100, 100, 112), CGUIScrollBar::kVertical);
    bar.mTarget = &window;
    window.mVerticalBar = &bar;
    EXPECT_TRUE(window.OnVerticalScroll(10, 10, -32));
    EXPECT_EQ(window.GetRect().top, -32);
    EXPECT_EQ(Top(0), -32);
    EXPECT_TRUE(window.OnVerticalScroll(10, 10, -32));
    EXPECT_EQ(window.GetRect().top, 50 - 105);
    EXPECT_EQ(window.FindChildAt(10, 10), rows[3].get());
    EXPECT_EQ(window.FindChildAt(90, 10), &window);
}
