// The layout container: attributes, backgrounds drawn on the canvas, the deferred relayout, colours
// that follow the profile, hits, and the pages with their animation.
#include "../support/BusSpy.h"
#include "CanvasFixture.h"
#include "ElementProbes.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/ColorManager.h"
#include "gui/GUIFlowContainer.h"
#include "gui/GUILayoutContainer.h"
#include "platform/Threads.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks layout and flow containers from their attributes through to their pixels, posted
// messages, pages and ticks. A typical test applies attributes, places the container, draws it
// into the back buffer and reads single pixels back. Page tests declare pages as the XML reader
// would, then switch them by message, by output value or directly. The message bus, colour table,
// tick walk and millisecond clock are shared by the whole process, so the tests put them back in
// order. Posted messages run here only when a test dispatches them, and time moves only when a
// test changes the fake clock.
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

// Milliseconds as the code under test sees them. Nothing advances this by itself, so an animation
// or a scheduler tick sees just the steps a test adds.
uint32_t gFakeNow = 0;
uint32_t FakeClock() { return gFakeNow; }

class LayoutContainerTest : public CanvasFixture {
protected:
    // The base fixture comes first. Messages posted earlier are dropped so that they cannot add to
    // this test's counts, and the time is set before the clock is installed, so its first reading
    // is already 10000.
    void SetUp() override {
        CanvasFixture::SetUp();
        DiscardPostedMessages();
        gFakeNow = 10000;
        platform::SetMillisecondClockForTesting(&FakeClock);
    }
    // A posted relayout carries the address of its container, which may be a local of the test
    // that has just ended, so pending messages are dropped rather than left for the next dispatch.
    // The real clock returns before the base fixture shuts down.
    void TearDown() override {
        DiscardPostedMessages();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // A template, so that attributes can be put on a container of whichever class a test builds.
    // The order of the list can matter, as the padding cases below show.
    template <class Element>
    static void Apply(Element& element, const Attributes& attributes) {
        attributes.ApplyTo(element);
    }

    // Clears the back buffer to black.
    static void ClearBackBuffer() { FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), 0); }

    // Draws the container into the back buffer.
    static void DrawNow(CGUILayoutContainer& container) {
        BeginDrawToTarget();
        container.Draw();
        EndDrawToTarget();
    }

    // An outer flow holding an inner flow that holds one leaf (both owned by the outer one).
    struct Nested {
        CGUIHorizontalFlowContainer outer;
        CGUIHorizontalFlowContainer* inner = new CGUIHorizontalFlowContainer;
        Probe* leaf = new Probe(0, 0, 10, 10);
        // The member initialisers have already created inner and leaf when this body runs. Only
        // outer is a value; deleting the other two by hand would delete them twice.
        Nested() {
            inner->AddChild(leaf);
            outer.AddChild(inner);
        }
    };

    // Declares one page bound to the attributes, holding the given children.
    static void AddPage(CGUILayoutContainer& container, const Attributes& action, std::vector<CGUIElement*> children) {
        // Opens the page. Children added between this call and the closing one belong to it, so
        // the three steps must keep this order. An empty list of children declares an empty page.
        container.OnXmlChildElement(u"ACTION", action.Count(), action.names.data(), action.values.data());
        for (CGUIElement* child : children) container.AddChild(child);
        container.OnXmlChildElementEnd(u"ACTION");
    }
};

}  // namespace

TEST_F(LayoutContainerTest, AttributesSetAlignmentPaddingAndGradient) {
    struct AlignCase {
        std::u16string_view name, word;
        int32_t halign, valign;
    };
    // Both axes draw on one set of words but number them differently: CENTER is 2 for halign and 3
    // for valign, and a lower-case word is accepted. Each row also expects the other axis to stay
    // at 0.
    const AlignCase aligns[] = {
        {u"halign", u"LEFT", 0, 0},  {u"valign", u"LEFT", 0, 0},    {u"halign", u"BOTTOM", 1, 0},
        {u"valign", u"TOP", 0, 0},   {u"halign", u"CENTER", 2, 0},  {u"valign", u"RIGHT", 0, 1},
        {u"halign", u"JUSTIFY", 3, 0}, {u"valign", u"center", 0, 3},
    };
    for (const AlignCase& c : aligns) {
        CGUILayoutContainer container;
        Apply(container, Attributes({{c.name, c.word}}));
        EXPECT_EQ(container.mHAlign, c.halign) << std::string(c.word.begin(), c.word.end());
        EXPECT_EQ(container.mVAlign, c.valign) << std::string(c.word.begin(), c.word.end());
    }

    // The border width joins the padding whichever comes first; a later width replaces it.
    struct PadCase {
        Attributes attributes;
        int32_t pad;
    };
    // Padding and border are added, not overwritten: 5 + 2 = 7 in either order. A second width
    // takes the first one's place, so 5 + 3 = 8 and not 10, and a width of 0 brings the padding
    // back to 5.
    const PadCase pads[] = {
        {Attributes({{u"hpad", u"5"}, {u"vpad", u"5"}, {u"borderwidth", u"2"}}), 7},
        {Attributes({{u"borderwidth", u"2"}, {u"hpad", u"5"}, {u"vpad", u"5"}}), 7},
        {Attributes({{u"hpad", u"5"}, {u"vpad", u"5"}, {u"borderwidth", u"2"}, {u"borderwidth", u"3"}}), 8},
        {Attributes({{u"borderwidth", u"2"}, {u"hpad", u"5"}, {u"vpad", u"5"}, {u"borderwidth", u"0"}}), 5},
    };
    for (const PadCase& c : pads) {
        CGUILayoutContainer container;
        Apply(container, c.attributes);
        EXPECT_EQ(container.mHPad, c.pad);
        EXPECT_EQ(container.mVPad, c.pad);
    }

    struct GradientCase {
        Attributes attributes;
        std::vector<int32_t> positions;
    };
    // Without a spacing list the positions are spread evenly from 0 to 100 in whole numbers,
    // rounded down: four colours give 100 * 1 / 3 = 33 and 100 * 2 / 3 = 66. Twelve colours are
    // first cut to ten, so the step is 100 / 9 and the tenth still lands on 100.
    const GradientCase gradients[] = {
        {Attributes({{u"gradient", u"000000,111111,222222"}}), {0, 50, 100}},
        {Attributes({{u"gradient", u"000000,111111,222222,333333"}}), {0, 33, 66, 100}},
        {Attributes({{u"gradient", u"000000,111111,222222,333333"}, {u"gradient_spacing", u"0,10,90,100"}}),
         {0, 10, 90, 100}},
        // Colours beyond the record's ten are ignored.
        {Attributes({{u"gradient", u"1,2,3,4,5,6,7,8,9,A,B,C"}}), {0, 11, 22, 33, 44, 55, 66, 77, 88, 100}},
    };
    for (const GradientCase& c : gradients) {
        CGUILayoutContainer container;
        Apply(container, c.attributes);
        // This must stop the test on a mismatch, because the next statement copies as many
        // positions as the count says.
        ASSERT_EQ(container.mGradient.count, int32_t(c.positions.size()));
        const std::vector<int32_t> positions(container.mGradient.positions,
                                             container.mGradient.positions + container.mGradient.count);
        EXPECT_EQ(positions, c.positions);
        EXPECT_TRUE(container.mHasBackground && container.mHasGradient);
    }
    CGUILayoutContainer fourColours;
    Apply(fourColours, Attributes({{u"gradient", u"FF0000,00FF00,0000FF,FFFFFF"}}));
    EXPECT_EQ(fourColours.mGradient.colors[2], 0x0000FFu);

    // A stripe list needs two colours and two widths; a shorter one is refused.
    CGUILayoutContainer stripes;
    // Three entries leave the second width out. The same container then takes the full list, which
    // shows that a refused one does not block a later one.
    Apply(stripes, Attributes({{u"stripe", u"FF0000,3,00FF00"}}));
    EXPECT_FALSE(stripes.mHasStripe);
    Apply(stripes, Attributes({{u"stripe", u"FF0000,3,00FF00,5"}}));
    EXPECT_TRUE(stripes.mHasStripe && stripes.mHasBackground);
    EXPECT_EQ(stripes.mStripe.firstColor, int32_t(kRed));
    EXPECT_EQ(stripes.mStripe.firstWidth, 3);
    EXPECT_EQ(stripes.mStripe.secondColor, int32_t(kGreen));
    EXPECT_EQ(stripes.mStripe.secondWidth, 5);
}

TEST_F(LayoutContainerTest, BackgroundGradientAndBorderDrawWhereTheyShould) {
    ClearBackBuffer();
    CGUILayoutContainer framed;
    Apply(framed, Attributes({{u"background", u"FF0000"}, {u"border", u"00FF00"}, {u"borderwidth", u"2"}}));
    framed.SetBounds(10, 10, 100, 40);
    DrawNow(framed);
    // The bounds are left, top, width and height, so the frame covers columns 10 to 109 and rows
    // 10 to 49. With a border of 2, columns 10 and 11 are green and red starts at 12; (9, 9) and
    // (110, 50) lie just outside.
    EXPECT_EQ(BackBufferPixel(10, 10), kGreen);
    EXPECT_EQ(BackBufferPixel(11, 30), kGreen);
    EXPECT_EQ(BackBufferPixel(109, 49), kGreen);
    EXPECT_EQ(BackBufferPixel(12, 12), kRed);
    EXPECT_EQ(BackBufferPixel(60, 30), kRed);
    EXPECT_EQ(BackBufferPixel(9, 9), 0u);
    EXPECT_EQ(BackBufferPixel(110, 50), 0u);

    // A border alone draws nothing; with a background it does.
    CGUILayoutContainer borderOnly;
    Apply(borderOnly, Attributes({{u"border", u"00FF00"}, {u"borderwidth", u"2"}}));
    borderOnly.SetBounds(120, 10, 40, 40);
    DrawNow(borderOnly);
    EXPECT_EQ(BackBufferPixel(120, 10), 0u);
    // Only the background is added here. The border colour and width from the first call are still
    // held, and they show as soon as there is a background.
    Apply(borderOnly, Attributes({{u"background", u"0000FF"}}));
    DrawNow(borderOnly);
    EXPECT_EQ(BackBufferPixel(120, 10), kGreen);
    EXPECT_EQ(BackBufferPixel(140, 30), 0x0000FFu);

    // A gradient from black to white runs from the left edge to the right one.
    CGUILayoutContainer shaded;
    Apply(shaded, Attributes({{u"gradient", u"000000,FFFFFF"}}));
    shaded.SetBounds(10, 60, 101, 20);
    DrawNow(shaded);
    EXPECT_EQ(BackBufferPixel(10, 70), 0u);
    // The shift leaves the red channel, which stands for all three in a grey. The 101 columns end
    // at x = 110; the bound is a little under full white so that rounding in the gradient does not
    // matter.
    EXPECT_GE(BackBufferPixel(110, 70) >> 16, 0xF0u);
    uint32_t previous = 0;
    // Eleven samples from x = 10 to x = 110. Red may stay level between two of them but must not
    // fall.
    for (int32_t x = 10; x < 111; x += 10) {
        const uint32_t red = BackBufferPixel(x, 70) >> 16;
        EXPECT_GE(red, previous) << x;
        previous = red;
    }
    const uint32_t middle = BackBufferPixel(60, 70) >> 16;
    EXPECT_GT(middle, 0x60u);
    EXPECT_LT(middle, 0xA0u);
    EXPECT_EQ(BackBufferPixel(60, 59), 0u);
}

TEST_F(LayoutContainerTest, CornersAreRoundedFlatOrSquare) {
    struct Case {
        Attributes attributes;
        // Whether each corner pixel takes the background: top-left, top-right, bottom-left,
        // bottom-right.
        bool square[4];
    };
    // A pixel that stays black means the corner is cut away. The flat options square off the two
    // corners of one side, and VOSK rounds just the top-right and bottom-left ones.
    const Case cases[] = {
        {Attributes({{u"background", u"FF0000"}, {u"round", u""}, {u"round_radius", u"12"}}), {false, false, false, false}},
        {Attributes({{u"background", u"FF0000"}, {u"round", u""}, {u"round_radius", u"12"}, {u"flat_on_top", u""}}),
         {true, true, false, false}},
        {Attributes({{u"background", u"FF0000"}, {u"round", u""}, {u"round_radius", u"12"}, {u"flat_on_bottom", u""}}),
         {false, false, true, true}},
        {Attributes({{u"background", u"FF0000"}, {u"VOSK", u""}, {u"round_radius", u"12"}}), {true, false, false, true}},
        {Attributes({{u"background", u"FF0000"}}), {true, true, true, true}},
    };
    for (const Case& c : cases) {
        // Without this, red corners left by the previous case would count as drawn by this one,
        // since the containers share one place.
        ClearBackBuffer();
        CGUILayoutContainer container;
        Apply(container, c.attributes);
        container.SetBounds(20, 20, 60, 40);
        DrawNow(container);
        const uint32_t corners[4] = {BackBufferPixel(20, 20), BackBufferPixel(79, 20), BackBufferPixel(20, 59),
                                     BackBufferPixel(79, 59)};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(corners[k] == kRed, c.square[k]) << "corner " << k;
        // The middle must be red in each case. Otherwise a container that drew nothing would pass
        // the first row, where no corner is expected to be filled.
        EXPECT_EQ(BackBufferPixel(50, 40), kRed);
    }
}

TEST_F(LayoutContainerTest, ColourNamesFollowTheProfile) {
    CGUILayoutContainer named;
    Apply(named, Attributes({{u"background", u"kRGBPanelBackground"}, {u"border", u"kRGBPanelBorder"}}));
    CGUILayoutContainer numbered;
    Apply(numbered, Attributes({{u"background", u"123456"}}));
    const int32_t profile = gColorManager.mCurrentProfile;
    // The colour table is global, so its entries are kept for putting back at the end. The checks
    // in between are of the kind that carries on after a failure, so the restoring lines are still
    // reached.
    const uint32_t savedBackground = gColorManager.mColors[kRGBPanelBackground][profile];
    const uint32_t savedBorder = gColorManager.mColors[kRGBPanelBorder][profile];
    EXPECT_EQ(named.mBackgroundColor, savedBackground);
    gColorManager.mColors[kRGBPanelBackground][profile] = 0xABCDEF;
    gColorManager.mColors[kRGBPanelBorder][profile] = 0x010203;
    // The container holds a resolved colour of its own, and this message makes it look its names
    // up again. A colour given as a number has no name to look up and stays 0x123456.
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(named.mBackgroundColor, 0xABCDEFu);
    EXPECT_EQ(named.mBorderColor, 0x010203u);
    EXPECT_EQ(numbered.mBackgroundColor, 0x123456u);
    gColorManager.mColors[kRGBPanelBackground][profile] = savedBackground;
    gColorManager.mColors[kRGBPanelBorder][profile] = savedBorder;
}

TEST_F(LayoutContainerTest, OverrideMidiDecidesWhoLearns) {
    struct Case {
        std::u16string_view value;
        bool containerLearns;
    };
    // Only the word "true" leaves learning to the child. With "false", and equally with an unknown
    // word such as "yes", the row answers for the whole area and registers itself.
    for (const Case& c : {Case{u"true", false}, Case{u"false", true}, Case{u"yes", true}}) {
        CGUIHorizontalFlowContainer row;
        auto* knob = new ProbeControl(5, 5, 20, 20);
        row.AddChild(knob);
        // Created after the knob and just before the attribute is applied, so the count covers the
        // row's registration alone.
        BusSpy spy({kRegisterGUIMIDIAssignableControl});
        Apply(row, Attributes({{u"overridemidi", c.value}}));
        CGUIMIDIAssignableControl* found = nullptr;
        EXPECT_TRUE(row.MidiControlAt(10, 10, found, false));
        const CGUIMIDIAssignableControl* expected = c.containerLearns ? static_cast<CGUIMIDIAssignableControl*>(&row) : knob;
        EXPECT_EQ(found, expected);
        EXPECT_EQ(row.mMidiAssignable, c.containerLearns);
        EXPECT_EQ(spy.Count(kRegisterGUIMIDIAssignableControl), c.containerLearns ? 1 : 0);
    }
}

TEST_F(LayoutContainerTest, ChangesBeforeTheNextTickRelayOutOnce) {
    BusSpy spy({kChildHasChanged});
    CGUIHorizontalFlowContainer row;
    row.SetHPad(4);
    row.SetBounds(10, 10, 100, 30);
    row.AttachToContainer(nullptr);
    auto* child = new Probe(50, 50, 10, 10);
    row.AddChild(child);
    // Two changes in a row share one pending relayout, which is why a single message is counted
    // after the dispatch.
    row.NotifyParent(true);
    row.NotifyParent(true);
    EXPECT_EQ(spy.Count(kChildHasChanged), 0);  // posted, not sent
    // Until the relayout runs, the container does not draw.
    ClearBackBuffer();
    row.mHasBackground = true;
    row.mBackgroundColor = kRed;
    DrawNow(row);
    EXPECT_EQ(BackBufferPixel(30, 20), 0u);

    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kChildHasChanged), 1);
    // The message names the container that changed by its address.
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(&row));
    // The relayout moves the child from 50 to the row's left edge plus the padding: 10 + 4 = 14.
    EXPECT_EQ(child->GetRect().left, 14);
    // Nothing has called the drawing helper since the pixel was found black, so the relayout
    // itself painted the row.
    EXPECT_EQ(BackBufferPixel(30, 20), kRed);
    EXPECT_FALSE(row.IsRelayoutPosted());

    // A relayout prepared by the parent's own layout pass in between is not run again.
    row.NotifyParent(true);
    child->MoveTo(70, 70);
    // This takes over the relayout that is still posted. Had the posted one run as well, the child
    // would have gone from 70 back to 14.
    row.MarkLayoutDirty(true);
    DispatchPostedMessages();
    EXPECT_EQ(child->GetRect().left, 70);
}

TEST_F(LayoutContainerTest, HitsGoToTheDeepestChildUnlessOverridden) {
    Nested nested;
    // Binds to the members in the order they are declared: outer is the container itself, the
    // other two are pointers.
    auto& [outer, inner, leaf] = nested;
    outer.SetBounds(1, 1, 50, 20);
    EXPECT_EQ(outer.ElementAtDeep(5, 5), leaf);
    // The point is inside the outer container but beyond the ten-pixel leaf. A flow container does
    // not report itself for its empty area.
    EXPECT_EQ(outer.ElementAtDeep(45, 5), nullptr);
    Apply(*inner, Attributes({{u"overridechildren", u""}}));
    EXPECT_EQ(outer.ElementAtDeep(5, 5), inner);
    EXPECT_EQ(inner->ElementAt(5, 5), inner);
}

TEST_F(LayoutContainerTest, TreeNeedsRedrawLooksIntoNestedContainers) {
    Nested nested;
    auto& [outer, inner, leaf] = nested;
    EXPECT_FALSE(outer.TreeNeedsRedraw());
    leaf->SetNeedsRedraw(true);
    EXPECT_TRUE(outer.TreeNeedsRedraw());
    // The container's own flag alone, without looking at its children, once the forwarding is off.
    outer.mForward[CGUIContainer::kForwardNeedsRedraw] = false;
    // The leaf is still flagged here, so this result shows that outer no longer asks its children.
    EXPECT_FALSE(outer.TreeNeedsRedraw());
    outer.SetRedrawFlag(true);
    EXPECT_TRUE(outer.TreeNeedsRedraw());
}

TEST_F(LayoutContainerTest, ThreePagesShowTheLastAndMessagesSwitchThem) {
    CGUIHorizontalFlowContainer paged;
    std::vector<Probe*> children;
    for (int k = 0; k < 4; ++k) children.push_back(new Probe(1, 1, 10, 10));
    // One page may be bound to several messages, separated by commas.
    AddPage(paged, Attributes({{u"id", u"kShowAlbumArt,kToggleAlbumArt"}}), {children[0]});
    AddPage(paged, Attributes({{u"id", u"kDefaultAction"}}), {children[1]});
    AddPage(paged, Attributes({{u"id", u"kPlaybackTab"}}), {children[2]});
    EXPECT_EQ(paged.GetPageCount(), 3);
    // Declaring a page makes it current, so the last one declared is shown until something selects
    // another.
    EXPECT_EQ(paged.GetCurrentPage(), 2);
    EXPECT_TRUE(paged.HoldsChild(children[2]));
    EXPECT_FALSE(paged.HoldsChild(children[0]));
    // This page has a name and no message, so while it is current there is no page message to
    // report.
    AddPage(paged, Attributes({{u"name", u"unbound"}}), {children[3]});
    EXPECT_EQ(paged.GetPageMessage(), kUnknown);

    struct Case {
        int32_t id;
        intptr_t p;
        int32_t page;
    };
    const Case cases[] = {
        {kShowAlbumArt, 1, 0},
        {kPlaybackTab, 1, 2},
        // A null argument selects the default page, except for the tab messages.
        {kShowAlbumArt, 0, 1},
        {kPlaybackTab, 0, 2},
        {kToggleAlbumArt, 1, 0},
    };
    // The cases run in order on one container, each starting from the page the previous one left.
    // The last one ends on page 0, which the checks after the loop rely on.
    for (const Case& c : cases) {
        BroadcastMessage(c.id, c.p);
        EXPECT_EQ(paged.GetCurrentPage(), c.page) << c.id << "," << c.p;
        EXPECT_TRUE(paged.HoldsChild(children[size_t(c.page)]));
    }
    // The last switch came from kToggleAlbumArt, yet the answer is kShowAlbumArt: the page reports
    // the first message it is bound to, not the one that selected it.
    EXPECT_EQ(paged.GetPageMessage(), kShowAlbumArt);
    // No page is bound to kExit, so the call reports kUnknown and leaves the page alone. A
    // container without pages answers kDefaultAction instead, as checked below.
    EXPECT_EQ(paged.SelectPageForMessage(kExit, true, 0), kUnknown);
    EXPECT_EQ(paged.GetCurrentPage(), 0);

    CGUIHorizontalFlowContainer unpaged;
    EXPECT_EQ(unpaged.SelectPageForMessage(kShowAlbumArt, true, 0), kDefaultAction);
}

TEST_F(LayoutContainerTest, OutputStatesSelectPages) {
    CGUIHorizontalFlowContainer paged;
    AddPage(paged, Attributes({{u"userio_output", u"kLibraryArea"}, {u"userio_property", u"2"}, {u"state", u"off"}}),
            {new Probe(1, 1, 5, 5)});
    AddPage(paged, Attributes({{u"userio_output", u"kLibraryArea"}, {u"state", u"on"}}), {new Probe(1, 1, 5, 5)});
    AddPage(paged, Attributes({{u"userio_output", u"kLibraryArea"}, {u"state", u"12"}}), {new Probe(1, 1, 5, 5)});
    ASSERT_EQ(paged.GetBindings().size(), 2u);  // a state of 12 binds nothing
    EXPECT_EQ(paged.GetBindings()[1].value, 1);

    struct Case {
        int32_t value, property, page;
    };
    // The second page names no property and still answers to 2, but not to 0. The last two rows
    // expect no switch at all: a property of 0 and a value of 12 match no binding, so page 0 stays
    // from the row before.
    const Case cases[] = {{1, 2, 1}, {0, 2, 0}, {1, 0, 0}, {12, 2, 0}};
    for (const Case& c : cases) {
        UserIO_IntMessageData value;
        value.value = c.value;
        value.userio_property = c.property;
        value.deck_id = paged.mDeckId;
        paged.OnOutputValue(&value);
        EXPECT_EQ(paged.GetCurrentPage(), c.page) << c.value << "," << c.property;
    }
}

TEST_F(LayoutContainerTest, SwitchWithoutAnimationReattachesWhenTheRelayoutRuns) {
    CGUIVerticalFlowContainer root;
    root.SetBounds(1, 1, 150, 100);
    auto* paged = new CGUIHorizontalFlowContainer;
    paged->SetHPad(3);
    auto* first = new Probe(1, 1, 10, 10);
    auto* second = new Probe(1, 1, 20, 10);
    AddPage(*paged, Attributes({{u"id", u"kShowAlbumArt"}}), {first});
    AddPage(*paged, Attributes({{u"id", u"kToggleAlbumArt"}}), {second});
    root.AddChild(paged);
    root.AttachToContainer(nullptr);
    root.SetBounds(1, 1, 150, 100);
    ASSERT_EQ(paged->GetCurrentPage(), 1);
    EXPECT_TRUE(second->IsAttached());

    // The switch takes effect in two steps. The current page changes and the container is detached
    // at once with its old child; the new page's child is attached and placed only when the posted
    // relayout runs.
    BroadcastMessage(kShowAlbumArt, 1);
    EXPECT_EQ(paged->GetCurrentPage(), 0);
    EXPECT_FALSE(paged->IsAttached());
    EXPECT_FALSE(second->IsAttached());
    DispatchPostedMessages();
    EXPECT_TRUE(paged->IsAttached());
    EXPECT_TRUE(first->IsAttached());
    EXPECT_EQ(first->GetRect().left, paged->GetRect().left + 3);
}

TEST_F(LayoutContainerTest, AnimatedSwitchToAnEmptyPageShrinksOverOneHundredMilliseconds) {
    CGUIVerticalFlowContainer root;
    root.SetBounds(1, 1, 150, 100);
    auto* paged = new CGUIVerticalFlowContainer;
    Apply(*paged, Attributes({{u"animate", u""}, {u"shrinkwrap", u""}, {u"resizable_v", u"false"}}));
    auto* tall = new Probe(1, 1, 30, 40);
    AddPage(*paged, Attributes({{u"id", u"kShowAlbumArt"}}), {tall});
    AddPage(*paged, Attributes({{u"id", u"kToggleAlbumArt"}}), {});
    // The empty page was declared last and would be current, so the tall one is chosen before the
    // container is attached. The animation then has a height of 40 to shrink from.
    paged->SelectPage(0);
    root.AddChild(paged);
    root.AttachToContainer(nullptr);
    DispatchPostedMessages();
    root.SetBounds(1, 1, 150, 100);
    ASSERT_EQ(paged->GetRect().bottom - paged->GetRect().top, 40);

    BroadcastMessage(kToggleAlbumArt, 1);
    ASSERT_TRUE(paged->IsAnimating());
    EXPECT_TRUE(paged->IsActive());
    // The tall page stays drawn while the height changes.
    EXPECT_EQ(paged->GetCurrentPage(), 0);
    EXPECT_EQ(paged->GetAnimatedRect().bottom - paged->GetAnimatedRect().top, 40);
    EXPECT_EQ(paged->GetLayoutHeight(), 40);

    // Half of the hundred milliseconds. The checks accept any height strictly between 0 and 40, so
    // they do not fix the curve; they do require the layout height to follow the animated one.
    gFakeNow += 50;
    paged->Run();
    const int32_t halfway = paged->GetAnimatedRect().bottom - paged->GetAnimatedRect().top;
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 40);
    EXPECT_EQ(paged->GetLayoutHeight(), halfway);

    gFakeNow += 50;
    // Two runs at the full time before the end is checked, so the test leaves open whether
    // reaching the final height and finishing the switch happen in the same run.
    paged->Run();
    paged->Run();
    EXPECT_FALSE(paged->IsAnimating());
    EXPECT_EQ(paged->GetCurrentPage(), 1);
    EXPECT_TRUE(paged->IsAttached());
    EXPECT_EQ(paged->GetLayoutHeight(), 0);
}

TEST_F(LayoutContainerTest, AnimatedSwitchBetweenEqualHeightsEndsAtTheNextRun) {
    CGUIVerticalFlowContainer root;
    auto* paged = new CGUIVerticalFlowContainer;
    Apply(*paged, Attributes({{u"animate", u""}, {u"shrinkwrap", u""}, {u"resizable_v", u"false"}}));
    auto* first = new Probe(1, 1, 30, 25);
    auto* second = new Probe(1, 1, 20, 25);
    AddPage(*paged, Attributes({{u"id", u"kShowAlbumArt"}}), {first});
    AddPage(*paged, Attributes({{u"id", u"kToggleAlbumArt"}}), {second});
    root.AddChild(paged);
    root.AttachToContainer(nullptr);
    DispatchPostedMessages();
    root.SetBounds(1, 1, 150, 100);
    const CBigRect before = paged->GetRect();

    BroadcastMessage(kShowAlbumArt, 1);
    ASSERT_TRUE(paged->IsAnimating());
    EXPECT_EQ(paged->GetCurrentPage(), 0);  // a page with children is shown at once
    // The clock has not moved since the switch. With 25 pixels before and after there is nothing
    // to animate, so one run ends it without waiting for the time to pass.
    paged->Run();
    EXPECT_FALSE(paged->IsAnimating());
    // Only the vertical edges are compared, as the two children differ in width.
    EXPECT_EQ(paged->GetRect().top, before.top);
    EXPECT_EQ(paged->GetRect().bottom, before.bottom);
    EXPECT_TRUE(first->IsAttached());
    EXPECT_FALSE(second->IsAttached());
}

TEST_F(LayoutContainerTest, ContainerDeletesTheChildrenOfEveryPage) {
    // Under the leak checker: children of pages not shown are deleted with the container too.
    auto* paged = new CGUIHorizontalFlowContainer;
    AddPage(*paged, Attributes({{u"id", u"kShowAlbumArt"}}), {new Probe(1, 1, 5, 5), new Probe(1, 1, 5, 5)});
    AddPage(*paged, Attributes({{u"id", u"kToggleAlbumArt"}}), {new Probe(1, 1, 5, 5)});
    auto* shared = new Probe(1, 1, 5, 5);
    AddPage(*paged, Attributes({{u"id", u"kExit"}}), {shared});
    // Page 0 is made current so that the next call lists the child there too, besides the third
    // page it was declared on.
    paged->SelectPage(0);
    paged->AddChild(shared);  // listed on two pages, deleted once
    delete paged;

    // RemoveAllChildren unlinks without deleting.
    CGUIHorizontalFlowContainer emptied;
    Probe kept(1, 1, 5, 5);
    AddPage(emptied, Attributes({{u"id", u"kShowAlbumArt"}}), {&kept});
    // The child is a local declared after the container, so it is destroyed first. It has to be
    // unlinked by then, or the container would try to delete it.
    emptied.RemoveAllChildren();
    EXPECT_EQ(emptied.GetPageCount(), 0);
    EXPECT_EQ(emptied.GetCurrentPage(), -1);
    EXPECT_EQ(kept.GetHolders().Count(), 0);
}

namespace {

// Counts its frame ticks; rests after each while told to.
class TickCounter : public Probe {
public:
    TickCounter() : Probe(1, 1, 5, 5) {}
    // The tick in which the element comes to rest is still counted, so a resting counter goes up
    // by one after a wake and then stands still.
    void Tick() override {
        ++ticks;
        if (rests) RestTick();
    }
    int ticks = 0;
    bool rests = false;
};

}  // namespace

// The tick keeps its copy of the children from tick to tick: each change of the list between two
// ticks, and each switch of page, must reach the next tick.
TEST_F(LayoutContainerTest, EveryTickReachesTheChildrenTheContainerShowsThen) {
    CGUIHorizontalFlowContainer container;
    TickCounter first, second, paged;
    container.AddChild(&first);
    auto ticks = [&] { return std::vector<int>{first.ticks, second.ticks, paged.ticks}; };
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{1, 0, 0}));
    container.AddChild(&second);
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{2, 1, 0}));
    container.RemoveChild(&first);
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{2, 2, 0}));

    // Emptied, then given pages anew: the first page takes the own list, the second a new one.
    container.RemoveAllChildren();
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{2, 2, 0}));
    AddPage(container, Attributes({{u"id", u"kShowAlbumArt"}}), {&first});
    AddPage(container, Attributes({{u"id", u"kToggleAlbumArt"}}), {&paged});
    // The page declared last is current, so only its child is ticked; the child on the hidden page
    // keeps its count.
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{2, 2, 1}));
    container.SelectPage(0);
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{3, 2, 1}));
    container.SelectPage(1);
    container.Tick();
    EXPECT_EQ(ticks(), (std::vector<int>{3, 2, 2}));
    // The counters are locals, so they are unlinked before the container's destructor could delete
    // them.
    container.RemoveAllChildren();
}

// The frame's walk passes by elements whose tick said it has nothing to do, and containers whose
// children all rest; whatever gives one of them work wakes the ticks, and the walk reaches it again,
// however deep it sits and whichever thread woke it.
TEST_F(LayoutContainerTest, TheWalkPassesRestingElementsByUntilSomethingWakesTheTicks) {
    CGUIHorizontalFlowContainer root;
    auto* resting = new CGUIHorizontalFlowContainer;
    auto* busy = new CGUIHorizontalFlowContainer;
    TickCounter quiet, active, later, paged;
    quiet.rests = true;
    resting->AddChild(&quiet);
    busy->AddChild(&active);
    root.AddChild(resting);
    root.AddChild(busy);
    // One frame: the walk is begun once for all elements, then the tree is ticked from its root.
    auto walk = [&root] {
        CGUIElement::BeginTickWalk();
        root.Tick();
    };
    auto ticks = [&] { return std::vector<int>{quiet.ticks, active.ticks, later.ticks, paged.ticks}; };
    walk();
    walk();
    // The quiet child was reached in the first walk, rested, and was passed by in the second; the
    // active one was reached in both.
    EXPECT_EQ(ticks(), (std::vector<int>{1, 2, 0, 0}));

    // A child that comes to a resting container.
    resting->AddChild(&later);
    walk();
    walk();
    // The wake is not limited to the new child. The quiet one is ticked once more as well and
    // rests again, hence 2, while the other two gain a tick in each walk.
    EXPECT_EQ(ticks(), (std::vector<int>{2, 4, 2, 0}));

    // Once its last busy child rests, the container rests; a wake from another thread.
    later.rests = true;
    walk();
    walk();
    EXPECT_EQ(ticks(), (std::vector<int>{2, 6, 3, 0}));
    // Joining before the next walk makes sure the wake has happened by then. After it both resting
    // children are ticked once.
    std::thread([] { CGUIElement::WakeTicks(); }).join();
    walk();
    walk();
    EXPECT_EQ(ticks(), (std::vector<int>{3, 8, 4, 0}));

    // The page a resting container switches to.
    resting->RemoveAllChildren();
    AddPage(*resting, Attributes({{u"id", u"kShowAlbumArt"}}), {&quiet});
    AddPage(*resting, Attributes({{u"id", u"kToggleAlbumArt"}}), {&paged});
    resting->SelectPage(0);
    walk();
    walk();
    EXPECT_EQ(ticks(), (std::vector<int>{4, 10, 4, 0}));
    // One walk is enough for the new page's child to be reached, although its container was
    // resting a moment ago.
    resting->SelectPage(1);
    walk();
    EXPECT_EQ(ticks(), (std::vector<int>{4, 11, 4, 1}));
    // Unlinks the local counters. The two inner containers stay with the root, which deletes them.
    resting->RemoveAllChildren();
    busy->RemoveAllChildren();
    // Later walks of other tests tick every element, as before the first frame.
    CGUIElement::WakeTicks();
    // Whether elements may be passed by is state shared by the class, not held by this root, so it
    // would outlast the test.
    CGUIElement::BeginTickWalk();
}

TEST_F(LayoutContainerTest, AContainerWaitingForItsPlaceRestsAndRunsAtTheTickAfterItIsPlaced) {
    struct PlaceCase {
        const char* how;
        void (*place)(CGUILayoutContainer&);
    };
    // Three ways of being placed. The rectangle lists top, bottom, left and right, so it equals
    // the first case's bounds; the last case gives a position and no size, and that is enough.
    const PlaceCase cases[] = {
        {"SetBounds", [](CGUILayoutContainer& c) { c.SetBounds(5, 5, 20, 10); }},
        {"SetRect", [](CGUILayoutContainer& c) { c.SetRect(CBigRect(5, 15, 5, 25)); }},
        {"MoveTo", [](CGUILayoutContainer& c) { c.MoveTo(5, 5); }},
    };
    for (const PlaceCase& placing : cases) {
        SCOPED_TRACE(placing.how);
        CGUIHorizontalFlowContainer container;
        container.SetVisible(true);
        container.SetNeedsRedraw(true);
        // A task that is not kept running leaves the scheduler after its run.
        container.CTask::Activate();
        for (int tick = 0; tick < 3; ++tick) {
            gFakeNow += 20;
            gTaskScheduler.Tick();
        }
        EXPECT_TRUE(container.IsActive()) << "not placed, it does not run";
        EXPECT_TRUE(container.IsResting()) << "and is not asked at every tick";

        placing.place(container);
        // The placing itself ends the rest, before the scheduler has ticked again.
        EXPECT_FALSE(container.IsResting());
        gFakeNow += 20;
        gTaskScheduler.Tick();
        // Leaving the scheduler is the sign that the task has run, because it was not asked to be
        // kept running.
        EXPECT_FALSE(container.IsActive()) << "placed, it runs at the next tick";
    }
}
