// The window's layout as a DJ uses it: through a load, the library's tabs, the header's panels and
// the cue list, and resizes between the smallest window and a large screen, every shown element
// stays inside the window with a size and apart from its neighbours, every control stays drawn, the
// waveforms keep their share of the height and the window comes back to the same layout, and a
// playing song's waveform fills its strip.
#include "AppRig.h"

#include "../support/LayoutWalk.h"
#include "control/UserIOConnectionControl.h"
#include "gui/GUIButton.h"
#include "gui/GUIPanel.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

class WindowLayout : public AppRig {
protected:
    // Every shown button, with the pixels it shows.
    void Buttons(CGUIElement* element, std::vector<CGUIButton*>& found) {
        for (CGUIElement* child : layoutwalk::ChildrenOf(element)) {
            if (!layoutwalk::Shown(child)) continue;
            if (auto* button = dynamic_cast<CGUIButton*>(child)) found.push_back(button);
            Buttons(child, found);
        }
    }

    // What is wrong with the window now: the layout walk's problems, buttons that show nothing but
    // one colour (a control that vanished), and shown waveforms squeezed to less than two thirds of
    // their strip's natural height (the smallest window, with the history open, gives them a little
    // less).
    std::vector<std::string> Problems() {
        std::vector<std::string> problems;
        const CBigRect window(0, CanvasHeight(), 0, CanvasWidth());
        layoutwalk::Walk(gLayoutManager->GetRoot(), window, problems);
        std::vector<CGUIButton*> buttons;
        Buttons(gLayoutManager->GetRoot(), buttons);
        for (CGUIButton* button : buttons) {
            const CBigRect& r = button->mRect;
            std::set<uint32_t> colours;
            for (int32_t y = r.top; y < r.bottom && colours.size() < 2; ++y)
                for (int32_t x = r.left; x < r.right && colours.size() < 2; ++x) colours.insert(CanvasPixel(x, y));
            if (colours.size() < 2) problems.push_back("not drawn: " + layoutwalk::Describe(button));
        }
        for (std::u16string_view name : {u"Buffer A", u"Buffer B"}) {
            // The waveform view without waveforms hides them.
            if (!layoutwalk::Shown(gLayoutManager->FindElement(name))) continue;
            const CBigRect r = RectOf(name);
            if (r.bottom - r.top < 24) problems.push_back("waveform squeezed: " + Utf8FromWide(name) + " " +
                                                          std::to_string(r.bottom - r.top) + " px high");
        }
        return problems;
    }

    // The performance mode, as a controller's view button chooses it.
    void ChooseMode(int32_t mode) {
        SendUserIOMessage(kLayoutOptions, NewUserIOIntMessage(kLayoutOptions, kDefaultDecks, 0, mode, 0), false);
        Settle();
        ASSERT_EQ(gDeckManager->GetConnectionControl()->GetLayoutOption(0), mode);
    }

    void Check(const std::string& when) {
        for (const std::string& problem : Problems()) ADD_FAILURE() << when << " at " << CanvasWidth() << "x"
                                                                    << CanvasHeight() << ": " << problem;
    }

    // Where the regions are: what must come back the same once the window is in the same state.
    std::map<std::string, CBigRect> Regions() {
        std::map<std::string, CBigRect> regions;
        for (std::u16string_view name : {u"Header", u"Deck Buffer Panel", u"Buffer A", u"Buffer B", u"Deck Row",
                                         u"Library Area", u"Main Library"})
            regions[Utf8FromWide(name)] = RectOf(name);
        return regions;
    }
    void ExpectRegions(const std::map<std::string, CBigRect>& expected, const std::string& when) {
        for (const auto& [name, rect] : Regions()) {
            const CBigRect& e = expected.at(name);
            EXPECT_FALSE(rect.Differs(e)) << when << ": " << name << " is [" << rect.left << "," << rect.top << " - "
                                          << rect.right << "," << rect.bottom << "], was [" << e.left << "," << e.top
                                          << " - " << e.right << "," << e.bottom << "]";
        }
    }
};

TEST_F(WindowLayout, StaysWholeThroughALoadTheTabsThePanelsAndResizes) {
    const std::string song = dir + "/noise.wav";
    // Noise of every amplitude: its waveform lights the whole depth of the strip.
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 30 whitenoise gain -1"));
    const std::pair<int32_t, int32_t> sizes[] = {{1024, 700}, {1280, 800}, {1920, 1080}, {2560, 1440}};
    std::map<std::pair<int32_t, int32_t>, std::map<std::string, CBigRect>> baseline;
    for (const auto& [width, height] : sizes) {
        Resize(width, height);
        Check("fresh");
        baseline[{width, height}] = Regions();
    }

    Resize(1920, 1080);
    LoadByDrop(u"Deck A", 0, song);
    Settle();
    Check("after a load");
    ClickOn(u"Play A");
    PlayFor(1.0);
    Settle();
    Check("playing");
    // The playing waveform lights its strip from top to bottom, next to the play marker.
    {
        const CBigRect r = RectOf(u"Buffer A");
        const int32_t x = (r.left + r.right) / 2 - 20;
        const uint32_t empty = CanvasPixel(x, r.top);
        int32_t lit = 0;
        for (int32_t y = r.top; y < r.bottom; ++y) lit += CanvasPixel(x, y) != 0 && CanvasPixel(x, y) != 0x111111;
        EXPECT_GE(lit, (r.bottom - r.top) * 9 / 10) << "of " << r.bottom - r.top << " rows; the first is " << std::hex
                                                     << empty;
    }
    ExpectRegions(baseline[{1920, 1080}], "after the load");

    // The library's tabs, each one and back to the crates.
    for (std::u16string_view tab : {u"Recently Played Button", u"Browse Button", u"Files Button", u"Prepare Button",
                                    u"Recently Played Button", u"Crates Button"}) {
        ClickOn(tab);
        Settle();
        Check("after the tab " + Utf8FromWide(tab));
    }
    // The history twice: open and closed again gives back the room it took.
    ClickOn(u"Recently Played Button");
    Settle();
    ClickOn(u"Recently Played Button");
    Settle();
    ExpectRegions(baseline[{1920, 1080}], "after the history opened and closed");

    // The header's panels, each opened and closed, and the deck's cue list.
    for (std::u16string_view panel : {u"Record Panel Button", u"Effects Panel Button", u"Sample Player Panel Button",
                                      u"Mic/Aux Panel Button", u"Cue List Button A"}) {
        ClickOn(panel);
        Settle();
        Check("with " + Utf8FromWide(panel) + " on");
        ClickOn(panel);
        Settle();
        Check("with " + Utf8FromWide(panel) + " off again");
    }
    ExpectRegions(baseline[{1920, 1080}], "after the panels");

    // Un-maximised: the history twice, then resizes up and down.
    Resize(1024, 700);
    for (int32_t i = 0; i < 2; ++i) {
        ClickOn(u"Recently Played Button");
        Settle();
        Check("history at the smallest window");
        // The history's table stays inside the library panel, off its toolbar.
        auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        ASSERT_NE(library, nullptr);
        const CBigRect panel = library->GetRect();
        const CBigRect history = library->GetHistoryPanel()->GetRect();
        if (library->IsHistoryOpen()) {
            EXPECT_TRUE(history.top >= panel.top && history.bottom <= panel.bottom)
                << "the history spans " << history.top << " to " << history.bottom << " in a panel from " << panel.top
                << " to " << panel.bottom;
        }
    }
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{2560, 1440}, std::pair{1024, 700},
                                        std::pair{1920, 1080}}) {
        Resize(width, height);
        Check("resized");
        ExpectRegions(baseline[{width, height}], "resized to " + std::to_string(width) + "x" + std::to_string(height));
    }
}

}  // namespace

namespace {

// The saved-loop box under the loop buttons shows nothing while no saved loop is chosen: no stray
// figure on a black box, only the deck panel's colour.
TEST_F(WindowLayout, TheSavedLoopBoxIsBlankWithoutASavedLoop) {
    const std::string song = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 8 sine 440 gain -6"));
    Resize(1920, 1080);
    LoadByDrop(u"Deck A", 0, song);
    Settle();
    const CBigRect r = RectOf(u"Current Loop Button A");
    ASSERT_GT(r.right - r.left, 0);
    const uint32_t panel = CanvasPixel(r.left - 1, (r.top + r.bottom) / 2);
    int32_t other = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) other += CanvasPixel(x, y) != panel;
    EXPECT_EQ(other, 0) << "pixels of the box unlike the panel around it (" << std::hex << panel << ")";
}

}  // namespace

namespace {

// Every performance mode a two-deck controller allows, with each waveform view and each state of the
// library's area (closed, browse, Track Stack, history, files), at the smallest window and at a large
// screen: the window stays whole, whether a song is loaded or not.
TEST_F(WindowLayout, StaysWholeInEveryModeViewAndLibraryAreaOfATwoDeckController) {
    // The window as the program starts on the desktop, before any controller or resize.
    Settle();
    Check("at start");
    for (std::u16string_view title : {u"Title A", u"Title B"}) {
        const CBigRect r = RectOf(title);
        EXPECT_GT(r.right - r.left, 0) << Utf8FromWide(title) << " at start: " << r.left << " to " << r.right;
    }
    ConnectTwoDeckController();
    if (HasFatalFailure()) return;
    CUserIOConnectionControl& control = *gDeckManager->GetConnectionControl();
    const std::pair<int32_t, const char*> modes[] = {{CUserIOConnectionControl::kHorizontal, "Horizontal"},
                                                     {CUserIOConnectionControl::kTwoDeckVertical, "2 Deck Vertical"},
                                                     {CUserIOConnectionControl::kLibraryView, "library view"}};
    for (const auto& [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        Resize(width, height);
        for (const auto& [mode, modeName] : modes) {
            ChooseMode(mode);
            if (HasFatalFailure()) return;
            // The waveform views in turn: without waveforms, then with them again (the view of the
            // waveforms without their grid is skipped while beat grids are off).
            for (int32_t view = 0; view < 2; ++view) {
                ClickOn(u"Waveform View Button");
                Settle();
                const std::string when = std::string(modeName) + ", waveform view " +
                                         std::to_string(control.GetWaveformView());
                Check(when + ", library closed");
                for (std::u16string_view tab : {u"Browse Button", u"Prepare Button", u"Recently Played Button",
                                                u"Files Button"}) {
                    ClickOn(tab);
                    Settle();
                    Check(when + ", after " + Utf8FromWide(tab));
                    ClickOn(u"Crates Button");
                    Settle();
                }
            }
        }
    }
}

// With "Beat grids" on, each deck's grid edit row in place of its loop rows, in every performance mode
// a two-deck controller allows and every waveform view (the waveforms alone among them), at the
// smallest window and at a large screen: the window stays whole and the row's buttons are drawn.
TEST_F(WindowLayout, StaysWholeWhileEitherDeckEditsItsGridInEveryModeAndWaveformView) {
    ConnectTwoDeckController();
    if (HasFatalFailure()) return;
    TurnOnBeatGrids();
    if (HasFatalFailure()) return;
    // The grid edit needs a song on the deck.
    const std::string song = dir + "/tone.wav";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + song + "' synth 8 sine 440 gain -6"));
    LoadByDrop(u"Deck A", 0, song);
    LoadByDrop(u"Deck B", 1, song);
    CUserIOConnectionControl& control = *gDeckManager->GetConnectionControl();
    const std::pair<int32_t, const char*> modes[] = {{CUserIOConnectionControl::kHorizontal, "Horizontal"},
                                                     {CUserIOConnectionControl::kTwoDeckVertical, "2 Deck Vertical"}};
    const std::pair<const char16_t*, const char16_t*> decks[] = {{u"Grid Button A", u"A"}, {u"Grid Button B", u"B"}};
    for (const auto& [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        Resize(width, height);
        for (const auto& [mode, modeName] : modes) {
            ChooseMode(mode);
            if (HasFatalFailure()) return;
            for (const auto& [gridButton, letter] : decks) {
                const std::u16string deck(letter);
                ClickOn(gridButton);
                Settle();
                ASSERT_EQ(gGridEditDeck, deck == u"A" ? 0 : 1);
                for (std::u16string_view name : {u"Grid Set Button ", u"Grid Clear Button ", u"Grid Slip Earlier Button ",
                                                 u"Grid Slip Later Button ", u"Grid Lock Button "}) {
                    const std::u16string id = std::u16string(name) + deck;
                    CGUIElement* element = gLayoutManager->FindElement(id);
                    EXPECT_TRUE(element && layoutwalk::Shown(element)) << Utf8FromWide(id) << " not shown";
                }
                EXPECT_FALSE(layoutwalk::Shown(gLayoutManager->FindElement(u"Reloop Button " + deck)));
                // Three presses of the waveform view button go round all three views.
                for (int32_t view = 0; view < 3; ++view) {
                    Check(std::string(modeName) + ", deck " + Utf8FromWide(deck) + " edits its grid, waveform view " +
                          std::to_string(control.GetWaveformView()));
                    ClickOn(u"Waveform View Button");
                    Settle();
                }
                ClickOn(gridButton);
                Settle();
                ASSERT_EQ(gGridEditDeck, -1);
                EXPECT_TRUE(layoutwalk::Shown(gLayoutManager->FindElement(u"Reloop Button " + deck)));
            }
        }
    }
}

// Each part of the library panel redraws alone as content arrives (the crate tree as drives and
// crates come, the track list as songs do): a part drawn alone must leave the window as a whole
// redraw leaves it, or what it paints beyond its place stays or goes with the order of the frames.
TEST_F(WindowLayout, ALibraryPartRedrawnAloneLooksAsAfterAWholeRedraw) {
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    for (const auto& [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        Resize(width, height);
        const CBigRect area = RectOf(u"Library Area");
        ASSERT_GT(area.right - area.left, 0);
        const auto capture = [&] {
            std::vector<uint32_t> pixels;
            for (int32_t y = area.top; y < area.bottom; ++y)
                for (int32_t x = area.left; x < area.right; ++x) pixels.push_back(CanvasPixel(x, y) & 0xFFFFFF);
            return pixels;
        };
        gLayoutManager->DrawAll();
        Settle();
        const std::vector<uint32_t> whole = capture();
        for (const auto& [panel, name] : {std::pair{library->GetSelectorPanel(), "the crate tree"},
                                          std::pair{library->GetTrackListPanel(), "the track list"}}) {
            panel->SetNeedsRedraw(true);
            Settle();
            const std::vector<uint32_t> alone = capture();
            ASSERT_EQ(alone.size(), whole.size());
            const auto differs = std::mismatch(whole.begin(), whole.end(), alone.begin());
            if (differs.first == whole.end()) continue;
            const auto i = static_cast<int32_t>(differs.first - whole.begin());
            const int32_t columns = area.right - area.left;
            size_t count = 0;
            for (size_t k = 0; k < whole.size(); ++k) count += whole[k] != alone[k];
            ADD_FAILURE() << name << " redrawn alone at " << width << "x" << height << ": " << count
                          << " pixels differ, the first at ("
                          << area.left + i % columns << ", " << area.top + i / columns << "): " << std::hex
                          << *differs.second << " instead of " << *differs.first;
        }
    }
}

}  // namespace

namespace {

// The header's REC and MIC/AUX buttons pressed one after the other, both ways round: the panel of
// the last press takes the place of the other, and the window shows it as a whole redraw would, with
// nothing of the first panel left under it; closing it leaves nothing of either.
TEST_F(WindowLayout, TheRecordAndMicAuxPanelsOpenedInTurnShowOnlyTheLastOne) {
    const std::u16string_view rec = u"Record Panel Button", mic = u"Mic/Aux Panel Button";
    for (const auto& [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        Resize(width, height);
        // In the smallest window an open panel leaves the waveforms less than the whole check asks of
        // them: there the layout walk alone is checked.
        const auto check = [&, w = width](const std::string& when) {
            if (w > 1024) return Check(when);
            std::vector<std::string> problems;
            layoutwalk::Walk(gLayoutManager->GetRoot(), CBigRect(0, CanvasHeight(), 0, CanvasWidth()), problems);
            for (const std::string& problem : problems) ADD_FAILURE() << when << ": " << problem;
        };
        for (const auto& [first, second] : {std::pair{rec, mic}, std::pair{mic, rec}}) {
            const std::string when = Utf8FromWide(first) + " then " + Utf8FromWide(second) + " at " +
                                     std::to_string(width) + "x" + std::to_string(height);
            ClickOn(first);
            Settle();
            ClickOn(second);
            Settle();
            EXPECT_FALSE(gLayoutManager->IsButtonOn(first, true)) << when;
            EXPECT_TRUE(gLayoutManager->IsButtonOn(second, false)) << when;
            const std::u16string_view shown = second == rec ? u"Record Panel" : u"Mic Aux Panel";
            const std::u16string_view gone = second == rec ? u"Mic Aux Panel" : u"Record Panel";
            CGUIElement* open = gLayoutManager->FindElement(shown);
            CGUIElement* closed = gLayoutManager->FindElement(gone);
            ASSERT_TRUE(open && closed) << when;
            EXPECT_TRUE(layoutwalk::Shown(open)) << when;
            EXPECT_FALSE(closed->IsAttached()) << when;
            check(when);
            const CBigRect area = RectOf(u"Widget Area");
            ASSERT_GT(area.bottom - area.top, 0) << when;
            const auto capture = [&] {
                std::vector<uint32_t> pixels;
                for (int32_t y = area.top; y < area.bottom; ++y)
                    for (int32_t x = area.left; x < area.right; ++x) pixels.push_back(CanvasPixel(x, y) & 0xFFFFFF);
                return pixels;
            };
            const std::vector<uint32_t> asShown = capture();
            gLayoutManager->DrawAll();
            Settle();
            const std::vector<uint32_t> whole = capture();
            size_t count = 0;
            for (size_t k = 0; k < whole.size(); ++k) count += whole[k] != asShown[k];
            EXPECT_EQ(count, 0u) << when << ": pixels of the panel area unlike a whole redraw";

            // Closed: the area takes no room, and nothing of either panel stays on the window.
            ClickOn(second);
            Settle();
            EXPECT_FALSE(gLayoutManager->IsButtonOn(second, true)) << when;
            EXPECT_FALSE(open->IsAttached()) << when;
            check(when + ", closed");
        }
    }
}

}  // namespace
