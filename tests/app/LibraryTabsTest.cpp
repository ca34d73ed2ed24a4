// The library's toolbar as a DJ uses it with the mouse: the mode tabs are one choice, and a click in
// the search field gives it the keys.
#include "AppRig.h"

#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"

#include <vector>

namespace {

class LibraryTabs : public AppRig {
protected:
    // The names of the lit tabs.
    std::vector<std::string> Lit() {
        std::vector<std::string> lit;
        for (std::u16string_view tab :
             {u"Crates Button", u"Browse Button", u"Files Button", u"Recently Played Button", u"Prepare Button"})
            if (gLayoutManager->IsButtonOn(tab)) lit.push_back(Utf8FromWide(tab));
        return lit;
    }
};

TEST_F(LibraryTabs, OneTabIsLitAtATime) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(Lit(), Names{"Crates Button"});
    struct Case {
        std::u16string_view click;
        Names lit;
    };
    // The history and the prepare list open over the crates and close again at a second click; the
    // files take the crates' place.
    for (const Case& c : {Case{u"Recently Played Button", {"Recently Played Button"}},
                          Case{u"Files Button", {"Files Button"}},
                          Case{u"Prepare Button", {"Prepare Button"}},
                          Case{u"Recently Played Button", {"Recently Played Button"}},
                          Case{u"Recently Played Button", {"Crates Button"}},
                          Case{u"Files Button", {"Files Button"}},
                          Case{u"Crates Button", {"Crates Button"}},
                          Case{u"Crates Button", {"Crates Button"}}}) {
        ClickOn(c.click);
        Tick();
        EXPECT_EQ(Lit(), c.lit) << "after a click on " << Utf8FromWide(c.click);
    }
}

// The search field is the whole rounded box the user sees, not only the part its text takes: a
// click anywhere in it gives it the keys, and the letters typed then (deck keys elsewhere) land in it.
TEST_F(LibraryTabs, AClickAnywhereInTheSearchFieldGivesItTheKeys) {
    auto* box = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(box, nullptr);
    // A key as the window brings it: its press, the text it types (if any), its release.
    const auto press = [&](uint32_t scanCode, const char16_t* text) {
        WindowEvent e;
        e.type = WindowEventType::KeyDown;
        e.key.scanCode = scanCode;
        window.Push(e);
        if (text) {
            WindowEvent typed;
            typed.type = WindowEventType::TextInput;
            typed.text = text;
            window.Push(typed);
        }
        e.type = WindowEventType::KeyUp;
        window.Push(e);
        for (WindowEvent event; window.WaitEvent(event);) Frame().Dispatch(event);
        Tick();
    };
    const CBigRect field = RectOf(u"Search Field");
    const int32_t middle = (field.top + field.bottom) / 2;
    struct Point {
        const char* where;
        int32_t x;
    };
    for (const Point& point : {Point{"just after the field's menu", RectOf(u"Search Menu").right + 8},
                               Point{"in its middle", (field.left + field.right) / 2},
                               Point{"near its right end", field.right - 10}}) {
        ASSERT_FALSE(box->IsEditing()) << point.where;
        Mouse(WindowEventType::MouseDown, point.x, middle);
        Mouse(WindowEventType::MouseUp, point.x, middle);
        Tick();
        // S and W play a deck while the keys are the decks'.
        press(0x1F, u"s");
        press(0x11, u"w");
        press(0x1E, u"a");
        EXPECT_EQ(std::u16string(box->GetText()), u"swa") << "after a click " << point.where;
        // Escape clears the field and gives the keys back.
        press(0x01, nullptr);
    }
}

}  // namespace
