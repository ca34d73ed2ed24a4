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

TEST_F(LibraryTabs, AClickInTheSearchFieldGivesItTheKeys) {
    auto* box = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(box, nullptr);
    ClickOn(u"Search Edit Box");
    Tick();
    // Each key as the window brings it: its press, the text it types, its release. Letters are deck
    // keys too; while the field has the keys they type.
    struct Key {
        uint32_t scanCode;
        const char16_t* text;
    };
    for (const Key& key : {Key{0x30, u"b"}, Key{0x18, u"o"}, Key{0x1E, u"a"}}) {
        WindowEvent e;
        e.type = WindowEventType::KeyDown;
        e.key.scanCode = key.scanCode;
        window.Push(e);
        WindowEvent text;
        text.type = WindowEventType::TextInput;
        text.text = key.text;
        window.Push(text);
        e.type = WindowEventType::KeyUp;
        window.Push(e);
    }
    for (WindowEvent e; window.WaitEvent(e);) Frame().Dispatch(e);
    Tick();
    EXPECT_EQ(std::u16string(box->GetText()), u"boa");
}

}  // namespace
