// The performance mode in the whole program: a two-deck controller's connection as the MIDI manager
// announces it, the settings' deck-view buttons clicked where they show, the decks' pixels read from
// the in-memory window, and the program closed and started again.
#include "AppRig.h"
#include "MessageIds.h"
#include "control/UserIOConnectionControl.h"
#include "core/Settings.h"
#include "deck/DeckManager.h"
#include "gui/GUIButton.h"

namespace {

class DeckView : public AppRig {
protected:
    void TearDown() override {
        AppRig::TearDown();
        DeleteSettingValue(kSettingDeckView);
    }

    // Clicks a deck-view button of the settings and comes back to the decks.
    void ChooseView(std::u16string_view button) {
        OpenSetupTab(u"Display Setup Button");
        ClickOn(button);
        Tick();
        ClickOn(u"Rirurez Button");
        Tick();
        Tick();
        ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);
    }
    static int32_t Mode() { return gDeckManager->GetConnectionControl()->GetLayoutOption(0); }
    static bool Lit(const char16_t* name) {
        auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
        return button && button->IsOn();
    }
};

}  // namespace

TEST_F(DeckView, TheDeckViewButtonsSwitchTheDecksAndTheChoiceIsBackAfterARestart) {
    ConnectTwoDeckController();
    if (HasFatalFailure()) return;
    ChooseView(u"Horizontal View Button");
    ASSERT_EQ(Mode(), CUserIOConnectionControl::kHorizontal);
    const uint64_t horizontal = PixelsOf(u"Deck A");
    CGUIElement* fourDecks = gLayoutManager->FindElement(u"Four Deck View Button");
    EXPECT_TRUE(!fourDecks || !fourDecks->IsAttached()) << "no four-deck view with two decks";

    ChooseView(u"Vertical View Button");
    EXPECT_EQ(Mode(), CUserIOConnectionControl::kTwoDeckVertical);
    EXPECT_TRUE(Lit(u"Vertical View Button"));
    EXPECT_FALSE(Lit(u"Horizontal View Button"));
    const uint64_t vertical = PixelsOf(u"Deck A");
    EXPECT_NE(vertical, horizontal) << "the deck area shows the vertical mode";

    ChooseView(u"Horizontal View Button");
    EXPECT_NE(PixelsOf(u"Deck A"), vertical) << "and changes back";
    ChooseView(u"Vertical View Button");

    Restart();
    if (HasFatalFailure()) return;
    ConnectTwoDeckController();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Mode(), CUserIOConnectionControl::kTwoDeckVertical);
    EXPECT_TRUE(Lit(u"Vertical View Button"));
    EXPECT_NE(PixelsOf(u"Deck A"), horizontal) << "the deck area shows the vertical mode again";
}
