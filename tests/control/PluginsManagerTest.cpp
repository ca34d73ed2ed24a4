// The plug-ins page of the settings screen: the list of plug-ins with the sample player selected
// and its tab shown, the start states of the enable buttons, and what switching them does: the
// sample player's panel opens only while its plug-in is on, the effects and playlists hear their
// enable messages, and the aux deck's song goes with its plug-in.
#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "ScratchRig.h"
#include "gui/GUIListBox.h"
#include "gui/GUIPluginsManager.h"
#include "gui/panels/GUIListBoxScrollable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The ids here are the keys that the tests and the list lookup search by, so an id and its lookups
// must change together, odd spelling included. The Torvane button alone has no event, and only its
// start state is checked.
constexpr const char* kPage = R"(
    <CGUIListBoxScrollable id="Avaliable Plugins List Box" min_width="200" min_height="100"/>
    <CGUIButton id="Enable Sample Player Plugin Button" event="kEnableSamplePlayerPluginButton" min_width="20" min_height="20"/>
    <CGUIButton id="Enable Effects Plugin Button" event="kEnableEffectsPluginButton" min_width="20" min_height="20"/>
    <CGUIButton id="Enable Sixty-Eight Torvane Button" min_width="20" min_height="20"/>
    <CGUIButton id="Enable Playlists Plugin Button" event="kEnablePlaylistsPluginButton" min_width="20" min_height="20"/>
    <CGUIButton id="Enable Live Playlists Plugin Button" event="kEnableLivePlaylistsPluginButton" min_width="20" min_height="20"/>
    <CGUIButton id="Enable QX3 Aux Deck Plugin Button" event="kEnableQX3AuxDeckPluginButton" min_width="20" min_height="20"/>)";

class PluginsManagerTest : public ScratchRig {
protected:
    PluginsManagerTest() : ScratchRig(kPage) {}
    void SetUp() override {
        ScratchRig::SetUp();
        // The spy has to listen before the manager is built: the first test counts messages that
        // go out while the constructor runs, and a later spy would miss them.
        spy = std::make_unique<BusSpy>(std::initializer_list<int32_t>{
            kShowSamplePlayerPluginTab, kShowPlaylistsPluginTab, kEnableSamplePlayer, kEnablePlaylists, kEnableEffects,
            kEnableLivePlaylists, kEnableQX3AuxDeckPlugin});
        gPluginsManager = new CGUIPluginsManager;
    }
    void TearDown() override {
        // The manager goes first, the reverse of the set-up order. Its destructor clears the
        // global itself, which the next line checks; the fixture never assigns null.
        delete gPluginsManager;
        EXPECT_EQ(gPluginsManager, nullptr);
        spy.reset();
        ScratchRig::TearDown();
    }
    // The scrollable element only wraps the list, so this reaches through to the inner box that
    // holds rows and selection. The lookup is used unchecked, so the id must exist in the page.
    CGUIListBox& List() { return Find<CGUIListBoxScrollable>(u"Avaliable Plugins List Box")->GetListBox(); }
    // Clicks through the mouse handlers, so the button changes its own state and sends its own
    // event. A failed ASSERT here leaves only this helper, and the calling test runs on.
    void Toggle(std::u16string_view name) {
        CGUIButton* button = Button(name);
        ASSERT_NE(button, nullptr);
        button->OnMouseDown(1, 1, 0);
        button->OnMouseUp(1, 1, 0);
    }

    std::unique_ptr<BusSpy> spy;
};

TEST_F(PluginsManagerTest, TheListShowsTheSamplePlayerSelectedAndTheStartStatesAreGiven) {
    CGUIListBox& list = List();
    ASSERT_EQ(list.mItems.Count(), 2);
    EXPECT_EQ(list.ItemAt(0)->text, u"TQ-7 Sample Player");
    EXPECT_EQ(list.ItemAt(1)->text, u"Velmar Playlists");
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    // Once by the selection, once by the manager itself.
    EXPECT_EQ(spy->Count(kShowSamplePlayerPluginTab, 1), 2);
    EXPECT_EQ(spy->Count(kEnableSamplePlayer, 1), 1);
    EXPECT_EQ(spy->Count(kEnablePlaylists, 1), 1);
    // The two switches that start on are the same two whose enable messages were counted above
    // with state 1.
    const std::pair<std::u16string_view, bool> states[] = {
        {u"Enable Sample Player Plugin Button", true}, {u"Enable Effects Plugin Button", false},
        {u"Enable Sixty-Eight Torvane Button", false}, {u"Enable Playlists Plugin Button", true},
        {u"Enable Live Playlists Plugin Button", false}, {u"Enable QX3 Aux Deck Plugin Button", false}};
    for (const auto& [name, on] : states) EXPECT_EQ(On(name), on) << Utf8FromWide(std::u16string(name));

    // A layout loaded again keeps its rows once.
    BroadcastMessage(kFinishedLoadingLayoutXML, 0, 0);
    EXPECT_EQ(list.mItems.Count(), 2);

    // The second row shows the playlists' tab.
    list.SetSelectedIndex(1, true);
    // Counts run from the set-up, so exactly 1 also shows that this tab was not shown while the
    // manager started.
    EXPECT_EQ(spy->Count(kShowPlaylistsPluginTab, 1), 1);
}

TEST_F(PluginsManagerTest, TheSamplePlayerPanelOpensOnlyWhileItsPlugInIsOn) {
    BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    EXPECT_EQ(gLayoutManager->GetOpenPanel(), CGUILayoutManager::kSamplePlayerPanel) << "on from the start";
    // Closed again so that the -1 expected below cannot be confused with a panel left open by this
    // first request.
    BroadcastMessage(kOpenSamplePlayerWidget, 0, 0);

    Toggle(u"Enable Sample Player Plugin Button");
    // The button starts on, so the first click switches it off and announces 0.
    EXPECT_EQ(spy->LastP(kEnableSamplePlayer), 0);
    BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    EXPECT_EQ(gLayoutManager->GetOpenPanel(), -1);

    // The other switches announce their state.
    struct Case {
        // The rows depend on their order and on the start states. Effects starts off, so its two
        // clicks give 1 and then 0; playlists starts on, so its first click gives 0.
        std::u16string_view button;
        int32_t message;
        intptr_t state;
    } cases[] = {
        {u"Enable Effects Plugin Button", kEnableEffects, 1},
        {u"Enable Effects Plugin Button", kEnableEffects, 0},
        {u"Enable Playlists Plugin Button", kEnablePlaylists, 0},
        {u"Enable Live Playlists Plugin Button", kEnableLivePlaylists, 1},
    };
    for (const Case& c : cases) {
        // Compared with the count before the click, because the spy keeps adding up from the
        // set-up on.
        const int before = spy->Count(c.message, c.state);
        Toggle(c.button);
        EXPECT_EQ(spy->Count(c.message, c.state), before + 1) << Utf8FromWide(std::u16string(c.button));
    }
}

TEST_F(PluginsManagerTest, TheAuxDeckSongGoesWithItsPlugIn) {
    CSongInfo* song = Song("aux.wav");
    gDeckManager->LoadSong(2, song, nullptr, true, nullptr);
    ASSERT_EQ(gDeckManager->GetSong(2), song);
    // Sent straight over the bus, this leaves the button itself off, which is why the next click
    // switches it on. Enabling the plug-in must keep the song already loaded.
    BroadcastMessage(kEnableQX3AuxDeckPlugin, 1, 0);
    EXPECT_EQ(gDeckManager->GetSong(2), song);
    Toggle(u"Enable QX3 Aux Deck Plugin Button");  // on
    Toggle(u"Enable QX3 Aux Deck Plugin Button");  // off
    EXPECT_EQ(spy->LastP(kEnableQX3AuxDeckPlugin), 0);
    // Only the change to off empties the deck; the deck is read straight after the click, so the
    // song has to go within it.
    EXPECT_EQ(gDeckManager->GetSong(2), nullptr);
}

}  // namespace
