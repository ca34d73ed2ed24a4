// The built-in layout description as the window shows it: at the smallest window and at the common
// larger screens every shown element lies inside the window with a size, no two neighbours overlap,
// every skin image it names exists in both colour profiles, both profiles fill every colour, and
// every element that the program looks up by name is there.
#include "../support/LayoutWalk.h"
#include "MessageIds.h"
#include "core/BuiltInData.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIContainer.h"
#include "gui/GUIElement.h"
#include "gui/GUILayoutContainer.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "ColorManagerState.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Test messages go through a narrow stream, which cannot print UTF-16 text as text, so names are
// converted to UTF-8 before they are streamed.
std::string Narrow(std::u16string_view text) { return Utf8FromWide(text); }

// The window built from the built-in description, laid out at one size.
class MainWindow {
public:
    // The rectangle takes the height second and the width fourth, while the root's SetBounds below
    // takes the width before the height. Swapping the two in either place would build a portrait
    // window from a landscape size.
    MainWindow(int32_t width, int32_t height) : mRect(0, height, 0, width) {
        mManager = std::make_unique<CGUILayoutManager>(mRect);
        // Containers that changed while the description was read lay themselves out on the next tick.
        DispatchPostedMessages();
        // The first dispatch has let the containers settle, so the root now gets its bounds
        // explicitly, and the second dispatch delivers whatever that resize posted. Rectangles
        // read before it could still be waiting for a layout. A missing root is passed over here,
        // so a test that walks the tree has to check Root() first.
        if (CGUIElement* root = mManager->GetRoot()) root->SetBounds(0, 0, width, height);
        DispatchPostedMessages();
    }
    // This body runs before mManager is destroyed, so queued messages are dropped while the
    // elements still exist. Left in the queue, they would be delivered by the dispatch in the next
    // window's constructor.
    ~MainWindow() { DiscardPostedMessages(); }

    CGUILayoutManager& Manager() { return *mManager; }
    CGUIElement* Root() { return mManager->GetRoot(); }
    const CBigRect& Rect() const { return mRect; }

    // Every shown element below the root (the root included), depth first.
    void Walk(CGUIElement* element, std::vector<std::string>& problems) { layoutwalk::Walk(element, mRect, problems); }

private:
    // Holds the size given at construction, and Walk measures against it. Resizing through
    // Manager().SetBounds does not update it, so a walk after such a resize would compare elements
    // with the old window.
    CBigRect mRect;
    std::unique_ptr<CGUILayoutManager> mManager;
};

class MainWindowLayout : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {
protected:
    // Built with the fixture, before the test body makes its MainWindow, and destroyed after that
    // window is gone. The colour state therefore spans the whole life of each window in these
    // tests.
    ColorManagerState mColours;
};

// Works in two stages: the walk finds geometric problems anywhere in the tree, then named regions
// are compared with each other. The second stage is needed because a layout with two regions
// swapped could still fit the window without any overlap.
TEST_P(MainWindowLayout, EveryShownElementFitsAndNoneOverlap) {
    const auto [width, height] = GetParam();
    MainWindow window(width, height);
    ASSERT_NE(window.Root(), nullptr);
    // Fatal, because the walk would otherwise report problems against a window that the root does
    // not fill, hiding the real cause behind many others.
    ASSERT_FALSE(window.Root()->mRect.Differs(window.Rect()));
    std::vector<std::string> problems;
    window.Walk(window.Root(), problems);
    for (const std::string& problem : problems) ADD_FAILURE() << width << "x" << height << ": " << problem;

    // The regions a DJ looks for are on screen and in their order from the top.
    auto shownRect = [&](std::u16string_view name) {
        // Looks up one region, checks that it is on screen and returns a copy of its rectangle. It
        // uses EXPECT because the fatal ASSERT macros return without a value and cannot stand in a
        // lambda that returns one. A missing name therefore gives a default rectangle, and
        // comparisons made with it may fail as well; the failure that prints the name is the one
        // to read first.
        CGUIElement* element = window.Manager().FindElement(name);
        EXPECT_NE(element, nullptr) << Narrow(name);
        if (!element) return CBigRect();
        EXPECT_TRUE(element->IsVisible() && element->IsAttached()) << Narrow(name);
        return element->mRect;
    };
    const CBigRect header = shownRect(u"Header");
    const CBigRect waveformA = shownRect(u"Buffer A");
    const CBigRect waveformB = shownRect(u"Buffer B");
    const CBigRect deckA = shownRect(u"Deck A");
    const CBigRect mixer = shownRect(u"Mixer");
    const CBigRect deckB = shownRect(u"Deck B");
    const CBigRect library = shownRect(u"Main Library");
    // Equal edges pass, since a rectangle ends where its neighbour may begin: a header with bottom
    // 60 and a waveform with top 60 touch without overlapping. Together these lines fix the order
    // from top to bottom, with deck A, mixer and deck B from left to right.
    EXPECT_LE(header.bottom, waveformA.top);
    EXPECT_LE(waveformA.bottom, waveformB.top);
    EXPECT_LE(waveformB.bottom, deckA.top);
    EXPECT_LE(deckA.right, mixer.left);
    EXPECT_LE(mixer.right, deckB.left);
    EXPECT_LE(deckA.bottom, library.top);
    // The two waveforms share one time scale: the same width, one above the other.
    EXPECT_EQ(waveformA.left, waveformB.left);
    EXPECT_EQ(waveformA.right, waveformB.right);
    // Deck A mirrors deck B: the pitch sliders sit at the outer edges.
    EXPECT_LT(shownRect(u"Velocity Slider A").left, shownRect(u"Play A").left);
    EXPECT_GT(shownRect(u"Velocity Slider B").left, shownRect(u"Play B").right);
    // Nothing is smaller than a finger-sized target where the DJ presses.
    for (std::u16string_view control : {u"Play A", u"Cue A", u"Sync A", u"Play B", u"Cue B", u"Hot Cue 1 A"}) {
        const CBigRect r = shownRect(control);
        // Sizes are differences of edges, so a control from top 500 to bottom 524 is 24 high and
        // just passes. Both directions are checked, because a wide but flat button would be as
        // hard to press.
        EXPECT_GE(r.bottom - r.top, 24) << Narrow(control);
        EXPECT_GE(r.right - r.left, 24) << Narrow(control);
    }
}

TEST_P(MainWindowLayout, TheSetupScreensListsAreFramedListsThatFitTheirTabs) {
    const auto [width, height] = GetParam();
    MainWindow window(width, height);
    // The setup screen has to be open and laid out before a tab is chosen, so its message is
    // broadcast and the queue run first. Each pass of the loop below then selects a tab and
    // dispatches again before reading any rectangle.
    BroadcastMessage(kSetupScreen, 1);
    DispatchPostedMessages();
    struct Case {
        int32_t tab;
        std::u16string_view name;
        int32_t width, height;
    };
    for (const Case& c : {Case{kMidiTab, u"Midi Presets List Box", 240, 160},
                          Case{kPluginsTab, u"Avaliable Plugins List Box", 240, 120}}) {
        BroadcastMessage(c.tab);
        DispatchPostedMessages();
        // The cast gives null both for a name that is not registered and for an element of another
        // type, so one check covers the two. It is fatal because the lines after it use the panel.
        auto* panel = dynamic_cast<CGUIListBoxScrollable*>(window.Manager().FindElement(c.name));
        ASSERT_NE(panel, nullptr) << Narrow(c.name);
        EXPECT_TRUE(panel->IsAttached() && panel->GetListBox().IsVisible()) << Narrow(c.name);
        // The expected sizes are the same for all window sizes in the suite, so these frames must
        // neither stretch with a larger window nor shrink in the smallest one.
        EXPECT_EQ(panel->mRect.right - panel->mRect.left, c.width) << Narrow(c.name);
        EXPECT_EQ(panel->mRect.bottom - panel->mRect.top, c.height) << Narrow(c.name);
        // The rows fill the frame beside the bar.
        const CBigRect view = panel->GetListBox().GetViewRect();
        // The bar takes its thickness from the right side of the frame, so the rows must end
        // exactly where it starts. A smaller right edge would leave a gap, and a larger one would
        // run the rows under the bar.
        EXPECT_EQ(view.right, panel->mRect.right - CGUIPanel::kBarThickness) << Narrow(c.name);
        std::vector<std::string> problems;
        // Walked again for each tab, because changing the tab changes which elements are shown. A
        // fresh vector keeps the first tab's problems from being reported twice.
        window.Walk(window.Root(), problems);
        for (const std::string& problem : problems) ADD_FAILURE() << width << "x" << height << ": " << problem;
    }
}

// The MIDI page's controller buttons: a panel beside the MIDI panel, deck B's row under deck A's,
// and the Denon loop section's room under them, each deck's row whole and apart inside the panel;
// the section shows with the Denon model, whether it connected before the page opened or while it
// is open, and hides when it is unplugged. Nothing overlaps or leaves the window.
TEST_P(MainWindowLayout, TheMidiPagesControllerButtonsStandInRowsOfTheirOwnPanel) {
    const auto [width, height] = GetParam();
    MainWindow window(width, height);
    // The model connects while the main screen shows; the page is laid out as it opens.
    BroadcastMessage(kChangeModeRequest, kDenonHCXMode);
    DispatchPostedMessages();
    BroadcastMessage(kSetupScreen, 1);
    BroadcastMessage(kMidiTab);
    DispatchPostedMessages();
    auto rectOf = [&](std::u16string_view name, bool shown = true) {
        // With shown set to false the element must be invisible but still attached and still
        // taking up space. That is how the test tells a hidden loop section that keeps its room
        // from one that has dropped out of the layout. The null test comes first in the chain, so
        // a missing name fails without being dereferenced.
        CGUIElement* element = window.Manager().FindElement(name);
        EXPECT_TRUE(element && element->IsVisible() == shown && element->IsAttached() && element->TakesUpSpace())
            << Narrow(name);
        return element ? element->mRect : CBigRect();
    };
    // Shared edges count as inside, but an empty or inverted inner rectangle does not. Without the
    // last two comparisons, a button squeezed to zero width within the panel would pass.
    auto inside = [](const CBigRect& inner, const CBigRect& outer) {
        return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
               inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
    };
    // The three passes are connected, unplugged and connected again, so the section has to come
    // back after being hidden. The first pass repeats the request made before the page opened, so
    // asking for the model already in use must leave the layout as it is. The casts give the
    // braced list one element type, which the loop needs.
    for (int32_t mode : {int32_t(kDenonHCXMode), int32_t(kDisconnectedMode), int32_t(kDenonHCXMode)}) {
        SCOPED_TRACE(mode);
        // Unplugging is a message of its own, while a model is the argument of a change request,
        // so the two cannot share one call.
        if (mode == kDisconnectedMode) BroadcastMessage(kDisconnectedMode, 1);
        else BroadcastMessage(kChangeModeRequest, mode);
        DispatchPostedMessages();
        // Unplugging hides the mixer page, which selects another.
        BroadcastMessage(kMidiTab);
        DispatchPostedMessages();
        // Passed as the shown argument below. The loop section and its buttons must be visible for
        // the Denon model and hidden otherwise, while the remaining buttons are expected to show
        // in every pass.
        const bool loops = mode == kDenonHCXMode;
        const CBigRect panel = rectOf(u"Controller Buttons Panel");
        // Only the horizontal order is compared: the panel starts at or after the right edge of
        // the preset list, which places the two side by side.
        EXPECT_GE(panel.left, rectOf(u"Midi Presets List Box").right);
        const CBigRect cueA = rectOf(u"Cue Hardware Button A"), cueB = rectOf(u"Cue Hardware Button B");
        EXPECT_GE(cueB.top, cueA.bottom);
        for (std::u16string_view name : {u"Cue Hardware Button A", u"Play Pause Hardware Button A",
                                         u"Tap Tempo Hardware Button A", u"Tap Tempo Hardware Button B"})
            EXPECT_TRUE(inside(rectOf(name), panel)) << Narrow(name);
        // Hidden with the section, a button draws nothing of its own.
        EXPECT_TRUE(inside(rectOf(u"Denon Loop Section", loops), panel));
        // The flip buttons stand for their rows: deck A's must begin at or below the bottom of
        // deck B's cue button, and deck B's below deck A's. Their rectangles are compared in the
        // unplugged pass too, so the hidden rows must keep their places.
        const CBigRect flipA = rectOf(u"Denon Flip Button A", loops), flipB = rectOf(u"Denon Flip Button B", loops);
        EXPECT_GE(flipA.top, cueB.bottom);
        EXPECT_GE(flipB.top, flipA.bottom);
        for (std::u16string_view name : {u"Denon Flip Button A", u"Denon Toggle Velocity Slider Range A",
                                         u"Denon Flip Button B", u"Denon Toggle Velocity Slider Range B"})
            EXPECT_TRUE(inside(rectOf(name, loops), panel)) << Narrow(name);
        std::vector<std::string> problems;
        window.Walk(window.Root(), problems);
        for (const std::string& problem : problems) ADD_FAILURE() << width << "x" << height << ": " << problem;
    }
    // Back on the main screen the page is out of the window, but the controller's lamps, taps and
    // loop section go on.
    BroadcastMessage(kMainScreen, 1);
    // Run before the checks so that leaving the setup screen has taken full effect. Attachment and
    // activity are then tested separately, since being out of the window must not stop the
    // element's work.
    DispatchPostedMessages();
    for (std::u16string_view name : {u"Cue Hardware Button A", u"Play Pause Hardware Button B",
                                     u"Tap Tempo Hardware Button A", u"Denon Loop Controls B"}) {
        CGUIElement* element = window.Manager().FindElement(name);
        EXPECT_FALSE(element->IsAttached()) << Narrow(name);
        // The lookup returns the element as a CGUIElement, while activity is asked of its CTask
        // side, hence the cast across to that type.
        EXPECT_TRUE(dynamic_cast<CTask*>(element)->IsActive()) << Narrow(name);
    }
}

// Each of the three parameterised tests runs once per size, which makes twelve runs. A new size
// added here is picked up by all of them, and must therefore satisfy the fixed list sizes and the
// smallest control size as well.
INSTANTIATE_TEST_SUITE_P(WindowSizes, MainWindowLayout,
                         ::testing::Values(std::make_pair(1024, 700), std::make_pair(1366, 768),
                                           std::make_pair(1920, 1080), std::make_pair(2560, 1440)),
                         [](const auto& info) {
                             // Gives names such as 1024x700, so a failing size can be read from
                             // the report or picked with a filter. GoogleTest accepts only
                             // letters, digits and underscores here, and the names must be unique,
                             // so two entries may not share a size.
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// The description as a document, for what it names.
class LayoutDocument : public ::testing::Test {
protected:
    void SetUp() override {
        mText = GetBuiltInLayoutText();
        // A fatal failure in SetUp keeps the test body from running, so the tests below never walk
        // a document that failed to parse. The parser's own error text is added to the message.
        ASSERT_EQ(mDocument.Parse(mText.c_str(), mText.size()), tinyxml2::XML_SUCCESS) << mDocument.ErrorStr();
    }
    template <class Visit>
    void ForEachElement(const tinyxml2::XMLElement* element, Visit visit) {
        // Visits an element, then its children, then its next sibling, so passing the first
        // top-level element covers the whole document. A null element ends the loop, which is also
        // how a childless element is handled. The visitor is copied at each level, so it must keep
        // its results behind references, as the lambdas below do; a count held inside it would be
        // lost.
        for (; element; element = element->NextSiblingElement()) {
            visit(element);
            ForEachElement(element->FirstChildElement(), visit);
        }
    }
    std::string mText;
    tinyxml2::XMLDocument mDocument;
};

TEST_F(LayoutDocument, EveryImageItNamesExistsInBothProfiles) {
    std::vector<std::u16string> profiles;
    ForEachElement(mDocument.FirstChildElement(), [&](const tinyxml2::XMLElement* element) {
        if (std::string(element->Name()) == "ColorTable" && element->FirstAttribute())
            profiles.push_back(WideFromUtf8(element->FirstAttribute()->Value()));
    });
    // Fatal, because with no profiles the inner loop below would check nothing and every image
    // would seem to exist. The names come from the first attribute of each ColorTable, so that
    // attribute must stay first in the description.
    ASSERT_EQ(profiles.size(), 2u);
    int32_t named = 0;
    ForEachElement(mDocument.FirstChildElement(), [&](const tinyxml2::XMLElement* element) {
        for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
            const std::string value = a->Value();
            // Any attribute on any element counts if its value ends in .png, so a new image
            // attribute is covered without a change here. For knob.png, eight characters long, the
            // comparison starts at position 4. The length test has to come first: for a
            // three-character value the unsigned subtraction would wrap and compare would throw.
            if (value.size() < 4 || value.compare(value.size() - 4, 4, ".png") != 0) continue;
            ++named;
            for (const std::u16string& profile : profiles)
                EXPECT_NE(FindSkinImage(WideFromUtf8(value), profile), nullptr) << value << " in " << Narrow(profile);
        }
    });
    // Guards against passing on nothing, for example if the suffix were written differently
    // throughout the description. It counts uses, so an image named twice adds two.
    EXPECT_GT(named, 100);
}

TEST_F(LayoutDocument, BothProfilesFillEveryColourOnce) {
    std::set<std::u16string> rows;
    for (int32_t row = 0; row < CColorManager::kNumThemeColors; ++row) rows.insert(CColorManager::kColorNames[row]);
    int32_t tables = 0;
    ForEachElement(mDocument.FirstChildElement(), [&](const tinyxml2::XMLElement* element) {
        if (std::string(element->Name()) != "ColorTable") return;
        ++tables;
        // A multiset keeps repeats, so a colour given twice is counted as 2 and fails; a plain set
        // would merge the two entries and hide the repeat.
        std::multiset<std::u16string> filled;
        for (const tinyxml2::XMLElement* colour = element->FirstChildElement("Color"); colour;
             colour = colour->NextSiblingElement("Color")) {
            const tinyxml2::XMLAttribute* first = colour->FirstAttribute();
            // The name is read from the first attribute, and a second one must follow it. A
            // failure here returns from this visit only, so the other table is still checked, but
            // the comparisons for this table are skipped.
            ASSERT_TRUE(first && first->Next());
            filled.insert(WideFromUtf8(first->Value()));
        }
        for (const std::u16string& row : rows) EXPECT_EQ(filled.count(row), 1u) << Narrow(row);
        // The counts above find missing and repeated colours, and this finds unknown ones. With
        // rows a and b and a table holding a, b and c, both counts are 1, but the sizes 3 and 2
        // differ.
        EXPECT_EQ(filled.size(), rows.size());
    });
    // The checks sit inside the visitor, so a description without colour tables would pass them
    // unseen; the count makes that fail.
    EXPECT_EQ(tables, 2);
}

// The names the program looks elements up by (the central controller, the layout manager and its
// adjustments, the deck, mixer, library and sample-player code). Elements the program makes and
// registers itself are not in the description and not in this list.
const char16_t* const kNamesLookedUp[] = {
    // The window and its screens.
    u"Base Panel", u"Main Library", u"Recording Manager", u"Tabbed Setup", u"Clock", u"Version", u"Power Warning",
    u"Task Status Bar", u"Deck Buffer Panel", u"Buffer Draw Task", u"Color Profiles Menu", u"Help Button",
    u"Config Button", u"Rirurez Button", u"Window Button", u"Minimize Button", u"Exit Button", u"Exit Yes",
    u"Exit No", u"Cancel", u"Try Button", u"Pong Exit Button", u"Firmware Update Yes", u"Firmware Update No",
    u"Firmware Update Message", u"Firmware Version", u"AutoBackup Yes", u"AutoBackup No", u"AutoBackup Checkbox",
    u"AutoBackup Message Box 1", u"USB Dropout Indicator", u"Callback Dropout Indicator", u"MIDI Dropout Indicator",
    // The side panels and their buttons.
    u"Record Panel Button", u"Effects Panel Button", u"Mic/Aux Panel Button", u"Sample Player Panel Button",
    u"Video Widget Button", u"Mic/Aux Button", u"Mic Routing Menu", u"Aux Routing Menu", u"Master Level Meter",
    u"Aux Input Level Meter", u"Mic Input Level Meter", u"Mic Level", u"Level Meter SA", u"Offline Master Gain Knob",
    u"Master Gain Knob", u"Auto Gain Target",
    // What the controller models' layouts change besides.
    u"Crossfader Options Popup",
    // Decks.
    u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D", u"Buffer Overview A", u"Buffer Overview B",
    u"Buffer Overview C", u"Buffer Overview D", u"Pad A", u"Pad B", u"Pad C", u"Pad D", u"Song Gain Knob A",
    u"Song Gain Knob B", u"Song Gain Knob C", u"Song Gain Knob D", u"Tempo Display", u"BPM Graph",
    u"Velocity Slider A", u"Velocity Slider B", u"Fine Slider A", u"Fine Slider B", u"Half Range Velocity Slider A",
    u"Half Range Velocity Slider B", u"Play Forward A", u"Play Forward B", u"Play Reverse A", u"Play Reverse B",
    u"Pitch Up A", u"Pitch Up B", u"Pitch Down A", u"Pitch Down B", u"Pitch Shift Up A", u"Pitch Shift Up B",
    u"Pitch Shift Down A", u"Pitch Shift Down B", u"Range Half A", u"Range 3345 A", u"Range One A",
    u"Range 4533 A", u"Range Two A", u"Range Half B", u"Range 3345 B", u"Range One B", u"Range 4533 B",
    u"Range Two B", u"Internal Mode Button A", u"Internal Mode Button B", u"Relative Mode Button A",
    u"Relative Mode Button B", u"Absolute Mode Button A", u"Absolute Mode Button B", u"Censor Button A",
    u"Censor Button B", u"Eject Button A", u"Eject Button B", u"Key Lock Button A", u"Key Lock Button B",
    u"Normal Button A", u"Normal Button B", u"Loop Button A", u"Loop Button B", u"Autoplay Button",
    u"Autoplay Button A", u"Autoplay Button B", u"Rirurez Button A", u"Rirurez Button B",
    u"Controller Reverse Toggle A", u"Controller Reverse Toggle B", u"Fader Start Button A",
    u"Fader Start Button B", u"Thru Mode A", u"Thru Mode B", u"Deck A Row 3", u"Deck B Row 3", u"Tap Tempo A",
    u"Shift A Modifier", u"Shift B Modifier", u"Track Search Slider A", u"Track Search Slider B",
    u"Marker Control A", u"Marker Control B", u"Calibrator A", u"Calibrator B", u"Noise Floor Slider A",
    u"Noise Floor Slider B", u"Estimate Button A", u"Estimate Button B", u"Zoom A Slider", u"Zoom B Slider",
    // The Denon loop section's buttons and what it changes.
    u"Denon Loop Section", u"Denon Flip Button A", u"Denon A1 Button A", u"Denon A2 Button A", u"Denon B Button A",
    u"Denon Exit Reloop Button A", u"Denon Toggle Velocity Slider Range A", u"Denon Flip Button B",
    u"Denon A1 Button B", u"Denon A2 Button B", u"Denon B Button B", u"Denon Exit Reloop Button B",
    u"Denon Toggle Velocity Slider Range B",
    // Loops.
    u"Current Loop Button A", u"Current Loop Button B", u"Reloop Button A", u"Reloop Button B",
    u"Loop In Adjust Button A", u"Loop In Adjust Button B", u"Loop Out Adjust Button A",
    u"Loop Out Adjust Button B", u"Lock Loop Button A", u"Lock Loop Button B", u"Save Loop Button A",
    u"Save Loop Button B", u"Loop Roll Button A", u"Loop Roll Button B", u"Auto Loop Button A",
    u"Auto Loop Button B", u"Auto Loop Left Button A", u"Auto Loop Left Button B", u"Auto Loop Right Button A",
    u"Auto Loop Right Button B", u"AutoLoopSelect Knob A", u"AutoLoopSelect Knob B",
    u"Auto Loop Value Indicator A", u"Auto Loop Value Indicator B", u"Auto Loop Save or Lock Container A",
    u"Auto Loop Save or Lock Container B", u"Deck A Row 8", u"Deck B Row 8", u"Auto Loop ThirtyTwoth Button A",
    u"Auto Loop Sixteenth Button A", u"Auto Loop Eighth Button A", u"Auto Loop Fourth Button A",
    u"Auto Loop Half Button A", u"Auto Loop One Button A", u"Auto Loop Two Button A", u"Auto Loop Four Button A",
    u"Auto Loop Eight Button A", u"Auto Loop Sixteen Button A", u"Auto Loop ThirtyTwo Button A",
    u"Auto Loop ThirtyTwoth Button B", u"Auto Loop Sixteenth Button B", u"Auto Loop Eighth Button B",
    u"Auto Loop Fourth Button B", u"Auto Loop Half Button B", u"Auto Loop One Button B", u"Auto Loop Two Button B",
    u"Auto Loop Four Button B", u"Auto Loop Eight Button B", u"Auto Loop Sixteen Button B",
    u"Auto Loop ThirtyTwo Button B",
    // Library.
    u"Search Menu", u"Search Edit Box", u"Browse Button", u"Import Button", u"Files Button",
    u"Browse Focus Button", u"Recently Played Button", u"Prepare Button", u"Prepare Button NS7", u"Crates Button",
    u"Crates Toggle Button", u"Hardware Button", u"Video Button", u"Sample Player Button", u"Add Crate Button",
    u"Add Smart Crate Button", u"Display Album Art Button", u"Display Deck Album Art Button",
    u"Library Font Size Slider", u"Library Album Art Size Slider", u"Scroll Library Knob",
    u"Review Panel Button Row", u"Live Session Button", u"Show Unplayed Tracks", u"Mark Played Button",
    u"Mark Unplayed Button", u"Spins Progress Bar", u"Live Spins Progress Bar", u"Export Review",
    u"Export Format Menu", u"Export Review Container", u"Batch Analyser Manager",
    // Setup.
    u"Playback Setup Button", u"Display Setup Button", u"Library Setup Button", u"USB Buffer Slider",
    u"USB Buffer Size Display", u"Buffer Size Slider", u"Refresh Rate Slider", u"Apply Latency Button",
    u"Line Input Level Button",
    u"Phono Input Level Button", u"Reverse Input Control", u"Horizontal Waveforms Button",
    u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button", u"Vertical Center Waveforms Button",
    u"Cue Keys Use Shift Button", u"VCI Play/Cue Use Shift Button", u"Instant Doubles Button",
    u"Lock Playing Deck Button", u"Jump to Start Button", u"Play from First Marker Button",
    u"Sort Cues Chronologically Button", u"Hi-Quality Resampler Button", u"Use Auto Gain Button", u"Drop to Abs",
    u"Drop to Cue", u"NS7 Instant Playback", u"Braking Knob", u"Coarse Offset Start", u"Fine Offset Start",
    u"Offset Message Box", u"Include Subcrate Tracks Button", u"Auto Fill Overviews Button",
    u"Import AAC Files Button", u"Custom Crate Columns Button", u"Protect Library Button", u"Track Warning Button",
    u"Use iTunes Button", u"Show All File Types Button", u"Rescan id3 Tags Button", u"Relocate Lost Files Button",
    u"Clear Recently Played Button", u"Center On Selected Song Button", u"Enable Analytics",
    u"Toggle Key Notation Type", u"KnobLRBalanceA", u"KnobLRBalanceB", u"KnobMSBalanceA", u"KnobMSBalanceB",
    u"Record Format", u"Record Bit Depth", u"Enable Vinyl Scroll", u"Vinyl Wheel Speed", u"Reverse Vinyl Scroll",
    u"Next Song on Vinyl Flip", u"Adjust Loops With Vinyl", u"Enable Vinyl Correction", u"Relay Button",
    u"Midi Presets List Box", u"Midi Assign Button", u"Midi Send Rate Knob", u"Midi Send Rate Display",
    u"Avaliable Plugins List Box", u"Enable Sample Player Plugin Button", u"Enable Effects Plugin Button",
    u"Enable Playlists Plugin Button", u"Enable Live Playlists Plugin Button",
    u"Enable QX3 Aux Deck Plugin Button", u"Enable Sixty-Eight Torvane Button",
    // Sample player: the panel, its master strip and slot 1 (the other slots carry their own numbers).
    u"SamplePlayer Window", u"Sample Player Master Strip", u"Sample Player Gain Knob", u"Sample Player Pan Knob",
    u"Sample Player Master Mute", u"Sample Player Bank A Button", u"Sample Player Bank B Button",
    u"Sample Player Bank C Button", u"Sample Player Bank D Button", u"Sample Player Auto Gain Button",
    u"Sample Player Customize Menu", u"Sample Player Banks Vertical Container", u"Sample Player Slot 1",
    u"Sample Player Play 1", u"Sample Player Info 1", u"Sample Player Overview 1", u"Sample Player Level 1",
    u"Sample Player Level Slider 1", u"Sample Player Gain Knob 1", u"Sample Player Pitch Slider 1",
    u"Sample Player Buffer Meter 1", u"Sample Player Progress Bar 1", u"Sample Player Mute 1",
    u"Sample Player OneShot 1", u"Sample Player Toggle 1", u"Sample Player Momentary 1",
    u"Sample Player Sync Mode 1", u"Sample Player Loop 1", u"Sample Player Start From Cue1 1",
    u"Sample Player Start From Cue5 1", u"Sample Player Pitch Minus 1", u"Sample Player Pitch Plus 1",
    u"Sample Player Keylock 1", u"TQ7 Play From Display 1", u"Sample Player Play From Row Horizontal 1",
    u"TQ7 Pitch Horizontal Row 1", u"Sample Player Slot 4", u"Sample Player Play 4", u"Sample Player Info 4",
};

// Checks registration only, so an element on a closed page or in a hidden panel still passes. The
// check is not fatal, so one run lists every missing name. An element renamed in the description
// needs the same change in the list and in the code that looks it up.
TEST(MainWindowNames, EveryElementLookedUpByNameIsRegistered) {
    ColorManagerState colours;
    MainWindow window(1024, 700);
    for (const char16_t* name : kNamesLookedUp)
        EXPECT_NE(window.Manager().FindElement(name), nullptr) << Narrow(name);
}

// The library takes about 40 % of a full-HD window, also when the window grew to that size from the
// least one, and the waveforms keep a height that shows their beats.
TEST(MainWindowLibrary, TheLibraryTakesAboutTwoFifthsOfAFullHdWindow) {
    ColorManagerState colours;
    // The first pass builds the window at full-HD size and the second enlarges it from 1024 by
    // 700. Both must meet the same limits, so space left over from growing has to be shared out as
    // it is in a window built large.
    for (bool grown : {false, true}) {
        SCOPED_TRACE(grown);
        MainWindow window(grown ? 1024 : 1920, grown ? 700 : 1080);
        if (grown) {
            // Resizes through the manager, as opposed to the constructor, which sets the root's
            // bounds directly. The dispatch after it lets posted layout work finish before the
            // rectangles are read.
            window.Manager().SetBounds(CBigRect(0, 1080, 0, 1920));
            DispatchPostedMessages();
        }
        const CBigRect area = window.Manager().FindElement(u"Library Area")->GetRect();
        const CBigRect panel = window.Manager().FindElement(u"Main Library")->GetRect();
        // The window is 1080 high in both passes, so one divisor serves. The cast avoids integer
        // division, which would give 0 for any area lower than the window. An area 432 high gives
        // 0.40, and the limits below admit whole heights from 389 to 475.
        const double share = double(area.bottom - area.top) / 1080.0;
        EXPECT_GT(share, 0.36);
        EXPECT_LT(share, 0.44);
        // The list may be smaller than its area, since other parts can share that space, but it
        // may not reach above or below it.
        EXPECT_GE(panel.top, area.top);
        EXPECT_LE(panel.bottom, area.bottom);
        const CBigRect waveform = window.Manager().FindElement(u"Buffer A")->GetRect();
        // Sets a floor under the waveform, so the library cannot reach its share by squeezing the
        // waveforms flat.
        EXPECT_GE(waveform.bottom - waveform.top, 70);
    }
}

}  // namespace
