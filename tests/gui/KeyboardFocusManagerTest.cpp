// The keyboard focus ring: Tab order over the elements that can take the focus, the element
// focused by a click, lists that hand their focus to a rebuilt element, and the focus each screen
// gives back when it is shown again.
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "gui/GUIElement.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace {

// An element that shows whether it has the focus.
class Focusable : public CGUIElement {
public:
    explicit Focusable(const char16_t* name = nullptr, bool attached = true) {
        SetName(name);
        if (attached) AttachToContainer(nullptr);
    }
    void SetFocused(bool on) override { focused = on; }
    bool IsFocused() override { return focused; }
    bool focused = false;
};

std::string NameOf(CGUIElement* element) {
    if (!element) return "nothing";
    const std::u16string name = element->GetName() ? element->GetName() : u"?";
    return std::string(name.begin(), name.end());
}

class KeyboardFocusManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gKeyboardFocusManager = manager.get(); }
    void TearDown() override { gKeyboardFocusManager = nullptr; }

    std::string Focused() const { return NameOf(manager->GetKeyboardFocusElement()); }
    // Only the focused element shows the focus.
    void ExpectOnlyFocused(const std::initializer_list<Focusable*>& all) const {
        for (Focusable* e : all) EXPECT_EQ(e->focused, e == manager->GetKeyboardFocusElement()) << NameOf(e);
    }

    std::unique_ptr<CKeyboardFocusManager> manager = std::make_unique<CKeyboardFocusManager>();
};

}  // namespace

TEST_F(KeyboardFocusManagerTest, TabAndShiftTabStepThroughTheRingPastAnItemTabDoesNotStopAt) {
    // The ring A, B, C where Tab may not stop at B; B can still be focused by a click.
    struct Case {
        const char* focused;  // before the key; "nothing" for none
        bool forward;         // Tab, else Shift+Tab
        const char* expected;
    } cases[] = {
        {"nothing", true, "C"},  // with nothing focused Tab skips the first item
        {"nothing", false, "nothing"},
        {"A", true, "C"},
        {"C", true, "A"},
        {"A", false, "C"},
        {"C", false, "A"},
        {"B", true, "C"},
        {"B", false, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focused) + (c.forward ? " Tab" : " Shift+Tab"));
        CKeyboardFocusManager ring;
        Focusable a(u"A"), b(u"B"), cc(u"C");
        ring.AddKeyboardFocusItem(&a, true);
        ring.AddKeyboardFocusItem(&b, false);
        ring.AddKeyboardFocusItem(&cc, true);
        for (Focusable* e : {&a, &b, &cc})
            if (NameOf(e) == c.focused) ring.FocusElement(e);
        ring.MoveFocus(c.forward);
        EXPECT_EQ(NameOf(ring.GetKeyboardFocusElement()), c.expected);
        for (Focusable* e : {&a, &b, &cc}) EXPECT_EQ(e->focused, NameOf(e) == c.expected) << NameOf(e);
    }
}

TEST_F(KeyboardFocusManagerTest, TabStopsOnlyAtVisibleAttachedElementsAndKeepsTheOnlyOneLeft) {
    Focusable a(u"A"), hidden(u"hidden"), detached(u"detached", false), e(u"E");
    hidden.SetVisible(false);
    for (Focusable* element : {&a, &hidden, &detached, &e}) manager->AddKeyboardFocusItem(element, true);
    BusSpy bus{kMidi_Library_Scroll_Stop};

    manager->FocusElement(&a);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "E");
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "A");
    ExpectOnlyFocused({&a, &hidden, &detached, &e});
    // Every move stops a held library scroll first, naming the manager.
    EXPECT_EQ(bus.Count(kMidi_Library_Scroll_Stop, 0), 2);
    EXPECT_EQ(bus.Entries().back().q, reinterpret_cast<intptr_t>(manager.get()));

    // The only element left that can take the focus keeps it; once it is hidden nothing has it.
    manager->RemoveKeyboardFocusElement(&a);
    EXPECT_EQ(Focused(), "E");
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "E");
    EXPECT_TRUE(e.focused);
    e.SetVisible(false);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "nothing");
    EXPECT_FALSE(e.focused);
}

TEST_F(KeyboardFocusManagerTest, AClickFocusesOnlyAShownElementAndRemovingItMovesTheFocusOn) {
    Focusable a(u"A"), b(u"B"), hidden(u"hidden");
    hidden.SetVisible(false);
    manager->AddKeyboardFocusItem(&a, true);
    manager->AddKeyboardFocusItem(&b, false);
    manager->AddItem(&hidden, true);  // at the front
    const auto all = {&a, &b, &hidden};

    manager->FocusElement(&b);
    EXPECT_EQ(Focused(), "B");
    manager->FocusElement(&hidden);
    EXPECT_EQ(Focused(), "B");
    manager->FocusElement(nullptr);
    EXPECT_EQ(Focused(), "B");
    ExpectOnlyFocused(all);

    // The focused element leaves the ring: the focus goes on to the next that can take it.
    manager->RemoveKeyboardFocusElement(&b);
    EXPECT_EQ(Focused(), "A");
    manager->RemoveKeyboardFocusElement(&a);
    EXPECT_EQ(Focused(), "nothing");
    EXPECT_FALSE(a.focused);

    // Clearing focuses the first shown element of the ring, tabbable or not; with none shown,
    // nothing.
    manager->AddKeyboardFocusItem(&b, false);
    manager->ClearKeyboardFocus();
    EXPECT_EQ(Focused(), "B");
    ExpectOnlyFocused(all);
    b.SetVisible(false);
    manager->ClearKeyboardFocus();
    EXPECT_EQ(Focused(), "nothing");
    ExpectOnlyFocused(all);
}

TEST_F(KeyboardFocusManagerTest, ValidatingMovesTheFocusOffAHiddenOrDetachedElement) {
    Focusable a(u"A"), b(u"B"), c(u"C");
    for (Focusable* e : {&a, &b, &c}) manager->AddKeyboardFocusItem(e, true);
    manager->ValidateKeyboardFocus();  // nothing focused: forward from the first
    EXPECT_EQ(Focused(), "B");
    manager->ValidateKeyboardFocus();
    EXPECT_EQ(Focused(), "B");
    b.SetVisible(false);
    manager->ValidateKeyboardFocus();
    EXPECT_EQ(Focused(), "C");
    c.DetachFromContainer(nullptr);
    manager->ValidateKeyboardFocus();
    EXPECT_EQ(Focused(), "A");
    ExpectOnlyFocused({&a, &b, &c});
}

TEST_F(KeyboardFocusManagerTest, InsertedItemsTakeTheirPlaceInTabOrder) {
    Focusable a(u"A"), b(u"B"), c(u"C"), d(u"D"), stranger(u"stranger");
    manager->AddKeyboardFocusItem(&a, true);
    manager->AddKeyboardFocusItem(&c, true);
    manager->InsertKeyboardFocusItemAfter(&b, &a);         // A B C
    manager->InsertKeyboardFocusItemAfter(&d, nullptr);    // D A B C: at the front
    manager->InsertKeyboardFocusItemAfter(&d, &stranger);  // no item of the stranger: nothing
    manager->InsertKeyboardFocusItemAfter(nullptr, &a);

    manager->FocusElement(&d);
    std::string order;
    for (int i = 0; i < 5; ++i) {
        manager->MoveFocus(true);
        order += Focused();
    }
    EXPECT_EQ(order, "ABCDA");
}

TEST_F(KeyboardFocusManagerTest, ARebuiltListTakesOverTheFocusOfItsKey) {
    Focusable oldList(u"old list"), newList(u"new list"), other(u"other");
    oldList.mFocusKey = 7;
    manager->AddKeyboardFocusItem(&oldList, true);
    manager->AddKeyboardFocusItem(&other, true);
    manager->FocusElement(&oldList);
    EXPECT_EQ(NameOf(manager->GetKeyboardFocusElementByKey(7)), "old list");
    EXPECT_EQ(manager->GetKeyboardFocusElementByKey(8), nullptr);

    manager->SetKeyboardFocusKey(7, &newList);
    EXPECT_EQ(newList.mFocusKey, 7);
    EXPECT_EQ(Focused(), "new list");
    EXPECT_TRUE(newList.focused);
    EXPECT_FALSE(oldList.focused);
    EXPECT_EQ(NameOf(manager->GetKeyboardFocusElementByKey(7)), "new list");

    // The old element may go now; Tab order keeps the list's place.
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "other");
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), "new list");

    // Key 0 only sets the element's key.
    manager->SetKeyboardFocusKey(0, &other);
    EXPECT_EQ(other.mFocusKey, 0);
    EXPECT_EQ(Focused(), "new list");
}

TEST_F(KeyboardFocusManagerTest, ADeletedElementLeavesTheRingWithoutBeingTouchedAgain) {
    Focusable a(u"A");
    auto doomed = std::make_unique<Focusable>(u"doomed");
    manager->AddKeyboardFocusItem(&a, true);
    manager->AddKeyboardFocusItem(doomed.get(), true);
    manager->FocusElement(doomed.get());
    manager->RememberScreenFocus(2);
    doomed.reset();

    EXPECT_EQ(Focused(), "nothing");
    manager->MoveFocus(true);  // would read the deleted element if it were still in the ring
    EXPECT_EQ(Focused(), "nothing");  // with nothing focused the first item is skipped
    manager->SetKeyboardFocusByScreen(2);  // its screen forgot it: forward
    EXPECT_EQ(Focused(), "nothing");
    manager->ClearKeyboardFocus();
    EXPECT_EQ(Focused(), "A");
}

// The screens as the layout manager switches them: the manager hears them after the layout.
class ScreenFocusTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        gKeyboardFocusManager = focus.get();
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 200, 0, 300), kBareLayout);
        for (Focusable* element : {&library, &search, &midiList, &setupBox}) focus->AddKeyboardFocusItem(element, true);
    }
    void TearDown() override {
        layout.reset();
        focus.reset();
        gKeyboardFocusManager = nullptr;
        ControlFixture::TearDown();
    }
    std::string Focused() const { return NameOf(focus->GetKeyboardFocusElement()); }

    ColorManagerState colours;
    std::unique_ptr<CKeyboardFocusManager> focus = std::make_unique<CKeyboardFocusManager>();
    Focusable library{u"library"}, search{u"search"}, midiList{u"midi list"}, setupBox{u"setup box"};
    std::unique_ptr<CGUILayoutManager> layout;
};

TEST_F(ScreenFocusTest, EachScreenGivesBackTheFocusItHadWhenItWasLeft) {
    BroadcastMessage(kMainScreen, 1);
    focus->FocusElement(&search);
    BroadcastMessage(kSetupScreen, 1);  // nothing remembered there: Tab order from the search box
    EXPECT_EQ(Focused(), "midi list");
    focus->FocusElement(&setupBox);

    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), "search");
    // Leaving the setup screen with its edit box focused and coming back focuses it again.
    BroadcastMessage(kSetupScreen, 1);
    EXPECT_EQ(Focused(), "setup box");
    EXPECT_FALSE(search.focused);

    // A remembered element that is hidden meanwhile does not take the focus back.
    BroadcastMessage(kMainScreen, 1);
    setupBox.SetVisible(false);
    BroadcastMessage(kSetupScreen, 1);
    EXPECT_EQ(Focused(), "midi list");  // forward from the search box
    setupBox.SetVisible(true);
    focus->FocusElement(&setupBox);

    // An element that leaves the ring is forgotten by its screen.
    BroadcastMessage(kMainScreen, 1);
    BroadcastMessage(kSetupScreen, 1);
    focus->RemoveKeyboardFocusElement(&search);
    EXPECT_EQ(Focused(), "setup box");
    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), "library");  // forward from the setup box, round the ring

    // The seventh screen keeps its own.
    BroadcastMessage(kBetaWarningScreen, 1);
    focus->FocusElement(&setupBox);
    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), "library");
    BroadcastMessage(kBetaWarningScreen, 1);
    EXPECT_EQ(Focused(), "setup box");
    for (Focusable* e : {&library, &search, &midiList, &setupBox}) EXPECT_EQ(e->focused, e == &setupBox) << NameOf(e);

    // A deleted manager hears no screen message any more.
    focus.reset();
    gKeyboardFocusManager = nullptr;
    BroadcastMessage(kSetupScreen, 1);
}
