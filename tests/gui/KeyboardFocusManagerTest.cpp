// The keyboard focus ring: Tab order over the elements that can take the focus, the element
// focused by a click, and the focus each screen gives back when it is shown again.
#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "gui/GUIElement.h"
#include "gui/KeyboardFocusManager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace {

// An element that shows whether it has the focus.
class Focusable : public CGUIElement {
public:
    explicit Focusable(bool attached = true) {
        if (attached) AttachToContainer(nullptr);
    }
    void SetFocused(bool on) override { focused = on; }
    bool IsFocused() override { return focused; }
    bool focused = false;
};

class KeyboardFocusManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gKeyboardFocusManager = manager.get(); }
    void TearDown() override { gKeyboardFocusManager = nullptr; }

    CGUIElement* Focused() const { return manager->GetKeyboardFocusElement(); }
    // Only the focused element shows the focus.
    void ExpectOnlyFocused(const std::initializer_list<Focusable*>& all) const {
        for (Focusable* e : all) EXPECT_EQ(e->focused, e == Focused());
    }

    std::unique_ptr<CKeyboardFocusManager> manager = std::make_unique<CKeyboardFocusManager>();
};

}  // namespace

TEST_F(KeyboardFocusManagerTest, TabStopsOnlyAtTabbableVisibleAttachedElementsAndWraps) {
    Focusable a, notTabbable, hidden, detached(false), e;
    hidden.SetVisible(false);
    for (Focusable* element : {&a, &notTabbable, &hidden, &detached, &e})
        manager->AddKeyboardFocusItem(element, element != &notTabbable);
    const auto all = {&a, &notTabbable, &hidden, &detached, &e};
    BusSpy bus{kMidi_Library_Scroll_Stop};

    // With nothing focused, a backward move finds nothing and a forward one starts after the first.
    manager->MoveFocus(false);
    EXPECT_EQ(Focused(), nullptr);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), &e);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), &a);
    manager->MoveFocus(false);
    EXPECT_EQ(Focused(), &e);
    ExpectOnlyFocused(all);
    EXPECT_EQ(bus.Count(kMidi_Library_Scroll_Stop, 0), 4);

    // The only element left that can take the focus keeps it; once it is hidden nothing has it.
    manager->RemoveKeyboardFocusElement(&a);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), &e);
    EXPECT_TRUE(e.focused);
    e.SetVisible(false);
    manager->MoveFocus(true);
    EXPECT_EQ(Focused(), nullptr);
    EXPECT_FALSE(e.focused);
}

TEST_F(KeyboardFocusManagerTest, AClickFocusesOnlyAShownElementAndRemovingItMovesTheFocusOn) {
    Focusable a, b, hidden;
    hidden.SetVisible(false);
    manager->AddKeyboardFocusItem(&a, true);
    manager->AddKeyboardFocusItem(&b, false);
    manager->AddItem(&hidden, true);  // at the front
    const auto all = {&a, &b, &hidden};

    manager->FocusElement(&b);
    EXPECT_EQ(Focused(), &b);
    manager->FocusElement(&hidden);
    EXPECT_EQ(Focused(), &b);
    manager->FocusElement(nullptr);
    EXPECT_EQ(Focused(), &b);
    ExpectOnlyFocused(all);

    // The focused element leaves the ring: the focus goes on to the next that can take it.
    manager->RemoveKeyboardFocusElement(&b);
    EXPECT_EQ(Focused(), &a);
    manager->RemoveKeyboardFocusElement(&a);
    EXPECT_EQ(Focused(), nullptr);
    EXPECT_FALSE(a.focused);

    // Clearing focuses the first shown element of the ring, tabbable or not.
    manager->AddKeyboardFocusItem(&b, false);
    manager->ClearKeyboardFocus();
    EXPECT_EQ(Focused(), &b);
    ExpectOnlyFocused(all);
}

TEST_F(KeyboardFocusManagerTest, EachScreenGivesBackTheFocusItHadWhenItWasLeft) {
    Focusable library, search, midiList, setupList;
    for (Focusable* element : {&library, &search, &midiList, &setupList}) manager->AddKeyboardFocusItem(element, true);
    BroadcastMessage(kMainScreen, 1);
    manager->FocusElement(&search);
    BroadcastMessage(kSetupScreen, 1);  // nothing remembered there: Tab order from the search box
    EXPECT_EQ(Focused(), &midiList);
    manager->FocusElement(&setupList);

    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), &search);
    BroadcastMessage(kSetupScreen, 1);
    EXPECT_EQ(Focused(), &setupList);
    EXPECT_FALSE(search.focused);

    // An element that leaves the ring is forgotten by its screen.
    manager->RemoveKeyboardFocusElement(&search);
    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), &library);  // forward from the setup list, round the ring
    BroadcastMessage(kExitScreen, 1);
    manager->FocusElement(&midiList);
    BroadcastMessage(kMainScreen, 1);
    EXPECT_EQ(Focused(), &library);

    // A deleted manager hears no screen message any more.
    manager.reset();
    gKeyboardFocusManager = nullptr;
    BroadcastMessage(kMainScreen, 1);
}
