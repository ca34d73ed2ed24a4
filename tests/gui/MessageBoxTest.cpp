// The message box and the progress bars as the layout description makes them: their attributes,
// what they draw into the back buffer when their tasks run, when a new text or fraction asks for a
// redraw, and a text set from another thread while the GUI thread draws.
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIProgressBar.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// The root's background behind every element of the tests.
constexpr uint32_t kRootColour = 0x203040;

// Each test goes through the same steps: Make builds and draws a layout, Find fetches an element
// by its id, setters change it, RunTask draws it, and the helpers count pixels in the back buffer.
// Expected colours are plain 0xRRGGBB values, compared exactly.
class MessageBoxTest : public ControlFixture {
protected:
    void TearDown() override {
        // The manager is a member, so left alone it would be destroyed only after TearDown had
        // returned. Resetting it here removes the elements before the base fixture takes its own
        // part down.
        mManager.reset();
        ControlFixture::TearDown();
    }

    // A root of the root colour holding the elements, laid out in the 300 x 200 canvas.
    void Make(const std::string& elements) {
        // CBigRect takes the vertical pair before the horizontal one, so 0, 200, 0, 300 is 300
        // wide and 200 high. SetBounds below names the width first.
        mManager = std::make_unique<CGUILayoutManager>(
            CBigRect(0, 200, 0, 300),
            R"(<CGUIVerticalFlowContainer id="Base Panel" background="203040" hpad="10" vpad="10">)" + elements +
                "</CGUIVerticalFlowContainer>");
        // Messages posted while the layout is built are delivered before the bounds are set, and
        // those posted by the sizing are delivered before the first draw.
        DispatchPostedMessages();
        mManager->GetRoot()->SetBounds(0, 0, 300, 200);
        DispatchPostedMessages();
        // This first full draw puts the elements into the back buffer, so tests can read pixels
        // right after Make and can start from a box with no redraw pending.
        mManager->DrawAll();
    }
    // The result is null when the element is not a T. EXPECT_NE only records the failure and goes
    // on, so a caller has to stop with its own ASSERT before using the pointer.
    template <class T>
    T* Find(std::u16string_view name) {
        auto* element = dynamic_cast<T*>(mManager->FindElement(name));
        EXPECT_NE(element, nullptr);
        return element;
    }
    // What the element's task does when it is due.
    static void RunTask(CGUITaskElement* element) { element->Run(); }
    // The pixels of a row of the element that have the colour.
    static int32_t CountInRow(const CGUIElement* element, int32_t y, uint32_t colour) {
        // The right edge is exclusive, so a full row counts right - left pixels. Each comparison
        // adds 0 or 1.
        int32_t count = 0;
        for (int32_t x = element->mRect.left; x < element->mRect.right; ++x) count += BackBufferPixel(x, y) == colour;
        return count;
    }
    // The pixels of the element that differ from the colour.
    static int32_t CountOther(const CGUIElement* element, uint32_t colour) {
        int32_t count = 0;
        for (int32_t y = element->mRect.top; y < element->mRect.bottom; ++y)
            for (int32_t x = element->mRect.left; x < element->mRect.right; ++x) count += BackBufferPixel(x, y) != colour;
        return count;
    }

    ColorManagerState mColours;
    // Null until Make has run. Find dereferences it, so Make comes first in every test.
    std::unique_ptr<CGUILayoutManager> mManager;
};

// --- Message box -----------------------------------------------------------------------------------

TEST_F(MessageBoxTest, BackgroundAndBorderFollowTheAttributes) {
    Make(R"(
        <CGUIMessageBox id="Default" min_width="60" min_height="20"/>
        <CGUIMessageBox id="Hex" min_width="60" min_height="20" background="804020"/>
        <CGUIMessageBox id="Clear" min_width="60" min_height="20" background="804020" draw_background="no"/>
        <CGUIMessageBox id="Framed" min_width="60" min_height="20" background="804020" border="true"
                        border_color="00FF00" left_line="false"/>)");
    struct Case {
        const char16_t* name;
        int32_t dx, dy;  // from the top-left corner; negative from the right or bottom edge
        uint32_t colour;
    } cases[] = {
        {u"Default", 5, 5, 0x000000},       // no background attribute: black
        {u"Hex", 5, 5, 0x804020},           //
        {u"Clear", 5, 5, kRootColour},      // anything but "true" lets the parent show
        {u"Framed", 5, 0, 0x00FF00},        // top line
        {u"Framed", 5, -1, 0x00FF00},       // bottom line
        {u"Framed", -1, 5, 0x00FF00},       // right line
        {u"Framed", 0, 5, 0x804020},        // the left line is off
        {u"Framed", 5, 5, 0x804020},        // inside
    };
    for (const Case& c : cases) {
        auto* box = Find<CGUIMessageBox>(c.name);
        ASSERT_NE(box, nullptr);
        // Right and bottom are exclusive, so an offset of -1 lands on the last column or row
        // inside the box: with right at 70 it reads x = 69.
        const int32_t x = c.dx >= 0 ? box->mRect.left + c.dx : box->mRect.right + c.dx;
        const int32_t y = c.dy >= 0 ? box->mRect.top + c.dy : box->mRect.bottom + c.dy;
        EXPECT_EQ(BackBufferPixel(x, y), c.colour) << std::string(c.name, c.name + 6) << " at " << c.dx << "," << c.dy;
    }
}

TEST_F(MessageBoxTest, ANewTextRedrawsTheBoxTheSameTextDoesNotAndNullClearsIt) {
    Make(R"(<CGUIMessageBox id="Status" min_width="200" min_height="20" background="101010" message_color="FFFFFF"/>)");
    auto* box = Find<CGUIMessageBox>(u"Status");
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->IsRedrawPending());
    // An empty box is pure background. This zero is the baseline for the pixel counts below.
    EXPECT_EQ(CountOther(box, 0x101010), 0);

    box->SetText(u"Loading the library");
    EXPECT_TRUE(box->IsRedrawPending());
    // GetUrgency is asked about a moment 100 ms ahead of the clock. A value above zero means that
    // the task wants to run.
    EXPECT_GT(box->GetUrgency(platform::MillisecondClock() + 100), 0.0f) << "the task is due";
    RunTask(box);
    EXPECT_FALSE(box->IsRedrawPending());
    // A loose lower bound, since the exact number of pixels depends on how the font is rasterised.
    EXPECT_GT(CountOther(box, 0x101010), 20) << "the text is drawn";

    // The run above cleared the pending flag, so a flag set now could only come from this call.
    box->SetText(u"Loading the library");
    EXPECT_FALSE(box->IsRedrawPending()) << "the same text again";

    box->SetText(nullptr);
    EXPECT_TRUE(box->IsRedrawPending());
    EXPECT_EQ(box->GetText(), u"");
    RunTask(box);
    // The run has to repaint the background as well, or the glyphs of the old text would still be
    // in the buffer.
    EXPECT_EQ(CountOther(box, 0x101010), 0) << "only the background is left";
}

TEST_F(MessageBoxTest, ABoxWithoutWidthFollowsItsText) {
    // There is no min_width here, so the width has to come from the padding and the text.
    Make(R"(<CGUIMessageBox id="Grows" padding="6" message="Deck A"/>)");
    auto* box = Find<CGUIMessageBox>(u"Grows");
    ASSERT_NE(box, nullptr);
    // The expected widths are measured instead of written as numbers. Font 1 has to be the font
    // the box uses, or the comparisons below would not hold.
    BeginDrawToTarget();
    SelectFont(1);
    const int32_t shortWidth = GetTextWidth(u"Deck A");
    const int32_t longWidth = GetTextWidth(u"Deck A is playing");
    EndDrawToTarget();
    ASSERT_GT(shortWidth, 0);
    // The 12 is the padding of 6 on both sides: a text 40 pixels wide makes a box of 52.
    EXPECT_EQ(box->mRect.right - box->mRect.left, 12 + shortWidth);
    EXPECT_FALSE(box->HasFixedWidth());

    box->SetText(u"Deck A is playing");
    // The test looks at the new width only after a Tick, not straight after SetText.
    box->Tick();
    EXPECT_EQ(box->mRect.right - box->mRect.left, 12 + longWidth);
    EXPECT_TRUE(box->NeedsRedraw());

    // A container's size fixes it.
    box->SetSize(50, 16);
    box->SetText(u"B");
    box->Tick();
    // A box still following its text would now be 12 plus the width of "B". The 50 shows that the
    // set size wins.
    EXPECT_EQ(box->mRect.right - box->mRect.left, 50);
}

TEST_F(MessageBoxTest, ThemeColoursFollowAProfileChangeAndHexColoursStay) {
    Make(R"(
        <CGUIMessageBox id="Themed" min_width="40" min_height="16" background="kRGBPanelBackground"
                        message_color="kRGBText"/>
        <CGUIMessageBox id="Fixed" min_width="40" min_height="16" background="123456" message_color="ABCDEF"/>)");
    auto* themed = Find<CGUIMessageBox>(u"Themed");
    auto* fixed = Find<CGUIMessageBox>(u"Fixed");
    ASSERT_TRUE(themed && fixed);
    // The colour table is indexed by theme row and then by profile, so only the current profile's
    // entry is changed.
    gColorManager.mColors[kRGBPanelBackground][gColorManager.mCurrentProfile] = 0x445566;
    gColorManager.mColors[kRGBText][gColorManager.mCurrentProfile] = 0x778899;
    // No DispatchPostedMessages follows, so the new colours have to be in place when the broadcast
    // returns.
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(themed->GetBackgroundColor(), 0x445566u);
    EXPECT_EQ(themed->GetTextColor(), 0x778899u);
    EXPECT_EQ(fixed->GetBackgroundColor(), 0x123456u);
    EXPECT_EQ(fixed->GetTextColor(), 0xABCDEFu);
}

TEST_F(MessageBoxTest, AlignmentOutputTextAndClicks) {
    Make(R"(
        <CGUIMessageBox id="Right" min_width="40" min_height="16" halign="RIGHT"/>
        <CGUIMessageBox id="Odd" min_width="40" min_height="16" halign="middle" event="kExitYes"/>)");
    auto* right = Find<CGUIMessageBox>(u"Right");
    auto* odd = Find<CGUIMessageBox>(u"Odd");
    ASSERT_TRUE(right && odd);
    // The attribute is written in capitals and is still recognised.
    EXPECT_EQ(right->GetTextFormat(), CGUIMessageBox::kAlignRight);
    EXPECT_EQ(odd->GetTextFormat(), CGUIMessageBox::kAlignLeft) << "an unknown value leaves it";
    // A click passes on unless the box names an event.
    EXPECT_FALSE(right->OnMouseDown(right->mRect.left + 1, right->mRect.top + 1, 0));
    // The press is one pixel inside the box. This box has an event attribute, so it takes the
    // press.
    EXPECT_TRUE(odd->OnMouseDown(odd->mRect.left + 1, odd->mRect.top + 1, 0));
}

TEST_F(MessageBoxTest, TheMessageIoOutputSetsTheText) {
    Make(R"(<CGUIMessageBox id="Bound" min_width="40" min_height="16" message_io="kCurrentEffectName"/>)");
    auto* box = Find<CGUIMessageBox>(u"Bound");
    ASSERT_NE(box, nullptr);
    UserIO_StringMessageData other;
    // The id next to the bound one stands for a foreign output. The box has to compare ids, or
    // "no" would become its text.
    other.userio_event = GetMessageIdByName(u"kCurrentEffectName") + 1;
    other.SetText(u"no");
    // The message is handed to the box directly, so this covers the box's own filtering and not
    // the delivery of outputs.
    box->OnOutputValue(&other);
    EXPECT_EQ(box->GetText(), u"");
    UserIO_StringMessageData bound;
    bound.userio_event = GetMessageIdByName(u"kCurrentEffectName");
    bound.SetText(u"00:42");
    box->OnOutputValue(&bound);
    EXPECT_EQ(box->GetText(), u"00:42");
}

// A worker thread sets texts while the GUI thread draws the box; the sanitizer checks that both sides
// go through the box's lock.
TEST_F(MessageBoxTest, TextsFromAnotherThreadWhileTheGuiThreadDraws) {
    Make(R"(<CGUIMessageBox id="Status" min_width="200" min_height="20"/>)");
    auto* box = Find<CGUIMessageBox>(u"Status");
    ASSERT_NE(box, nullptr);
    std::atomic<bool> done{false};
    // The worker only sets texts. The test's own thread plays the GUI thread and does all the
    // drawing.
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            // The letter runs through A to Z, so neighbouring texts differ and each one is a real
            // change. The string is gone at the end of the pass, so a pointer kept beyond SetText
            // would dangle.
            const std::u16string text = u"Analysing track " + std::u16string(1, char16_t(u'A' + i % 26));
            box->SetText(text.c_str());
            // Every seventh pass, starting with the first, also clears the text, so null is mixed
            // in with the drawing.
            if (i % 7 == 0) box->SetText(nullptr);
        }
        // The last text is set before the flag. A loop that sees done as true therefore also sees
        // the redraw this text asked for.
        box->SetText(u"Done");
        done.store(true);
    });
    int draws = 0;
    // The order of the two conditions matters: done is read first and the pending flag after it.
    // The other way round, "Done" could arrive between the two reads and stay undrawn.
    while (!done.load() || box->IsRedrawPending()) {
        if (box->IsRedrawPending()) {
            RunTask(box);
            ++draws;
        }
        (void)box->GetLayoutWidth();
    }
    // The worker has to be joined before the thread object is destroyed, since destroying a
    // joinable std::thread ends the program.
    worker.join();
    EXPECT_EQ(box->GetText(), u"Done");
    // Even if the worker finishes before the loop begins, "Done" differs from the text before it
    // and leaves a redraw pending, so at least one draw happens.
    EXPECT_GT(draws, 0);
}

// --- Progress bars ---------------------------------------------------------------------------------

TEST_F(MessageBoxTest, TheBarFillsItsFractionAndRedrawsAsItsModeSays) {
    // The two bars differ only in task="true". Without it every different value asks for a redraw;
    // with it only a change in the number of whole filled pixels does.
    Make(R"(
        <CGUIProgressBar id="Value" min_width="200" min_height="8" bar_color="FF0000" background="0000FF"/>
        <CGUIProgressBar id="Pixel" min_width="200" min_height="8" bar_color="FF0000" background="0000FF" task="true"/>)");
    // The filled width is the clamped fraction times 200, cut down to whole pixels: 0.2549 gives
    // 50.98 and so 50, 1.7 is taken as 1 and fills 200, and -3 is taken as 0.
    struct Case {
        const char16_t* bar;
        float first, second;
        int32_t filled;  // red pixels after the second
        bool redrawn;    // the second asked for a redraw
    } cases[] = {
        {u"Value", 0.0f, 0.25f, 50, true},   {u"Pixel", 0.0f, 0.25f, 50, true},
        {u"Pixel", 0.25f, 0.2549f, 50, false},  // still 50 whole pixels
        {u"Value", 0.25f, 0.2549f, 50, true},   // every different value
        {u"Value", 0.25f, 0.25f, 50, false},    //
        {u"Value", 0.5f, 1.7f, 200, true},   {u"Pixel", 0.5f, -3.0f, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bar[0] == u'V' ? "value" : "pixel") << " " << c.first << " -> " << c.second);
        auto* bar = Find<CGUIProgressBar>(c.bar);
        ASSERT_NE(bar, nullptr);
        // The pixel counts in the table hold only for a bar exactly 200 wide.
        ASSERT_EQ(bar->mRect.right - bar->mRect.left, 200);
        bar->SetProgress(c.first);
        // Drawing the first value clears its pending flag. Without this run the check after the
        // second value could see the redraw asked for by the first.
        RunTask(bar);
        bar->SetProgress(c.second);
        EXPECT_EQ(bar->IsRedrawPending(), c.redrawn);
        RunTask(bar);
        const int32_t y = bar->mRect.top + 3;
        EXPECT_EQ(CountInRow(bar, y, 0xFF0000), c.filled);
        // Together with the red count this accounts for all 200 pixels, so the row holds no third
        // colour.
        EXPECT_EQ(CountInRow(bar, y, 0x0000FF), 200 - c.filled);
    }
    auto* bar = Find<CGUIProgressBar>(u"Value");
    bar->SetProgress(1.7f);
    // The value is clamped when it is stored or read, not just when it is drawn.
    EXPECT_EQ(bar->GetProgress(), 1.0f);
}

TEST_F(MessageBoxTest, BarColoursFollowTheirThemeRowsUnlessGivenPlainly) {
    Make(R"(
        <CGUIProgressBar id="Themed" min_width="40" min_height="8"/>
        <CGUIProgressBar id="Plain" min_width="40" min_height="8" bar_color="112233"/>)");
    auto* themed = Find<CGUIProgressBar>(u"Themed");
    auto* plain = Find<CGUIProgressBar>(u"Plain");
    ASSERT_TRUE(themed && plain);
    // The starting colour is compared with the theme row itself, so the test does not depend on
    // the colours of the profile.
    EXPECT_EQ(themed->GetBarColor(), GetThemeColor(kRGBProgressBar));
    gColorManager.mColors[kRGBProgressBar][gColorManager.mCurrentProfile] = 0x00AA00;
    gColorManager.mColors[kRGBProgressBackground][gColorManager.mCurrentProfile] = 0x111111;
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(themed->GetBarColor(), 0x00AA00u);
    EXPECT_EQ(themed->GetBackgroundColor(), 0x111111u);
    // A plain bar_color replaces only the bar's own row, so the broadcast leaves it alone.
    EXPECT_EQ(plain->GetBarColor(), 0x112233u);
    EXPECT_EQ(plain->GetBackgroundColor(), 0x111111u) << "its background still follows its row";
}

TEST_F(MessageBoxTest, TheTextIsDrawnOverTheBar) {
    Make(R"(<CGUIProgressBarWithText id="Task Status Bar" min_width="200" min_height="16" resizable_h="true"
                                      bar_color="FF0000" background="0000FF" message_color="FFFFFF"/>)");
    auto* bar = Find<CGUIProgressBarWithText>(u"Task Status Bar");
    ASSERT_NE(bar, nullptr);
    // The bar may be stretched, so half is taken from its real width. The width has to be even,
    // because the last check expects the same count for the unfilled part.
    const int32_t half = (bar->mRect.right - bar->mRect.left) / 2;
    ASSERT_GE(half, 100);
    bar->SetProgress(0.5f);
    RunTask(bar);
    const int32_t y = bar->mRect.top + 2;  // above the text
    EXPECT_EQ(CountInRow(bar, y, 0xFF0000), half);
    int32_t textPixels = 0;
    for (int32_t row = bar->mRect.top; row < bar->mRect.bottom; ++row) textPixels += CountInRow(bar, row, 0xFFFFFF);
    // Nothing is white before a text is set. The sum is therefore still zero when the second loop
    // adds to it.
    EXPECT_EQ(textPixels, 0);

    bar->SetText(u"Writing tags");
    EXPECT_TRUE(bar->IsRedrawPending());
    RunTask(bar);
    for (int32_t row = bar->mRect.top; row < bar->mRect.bottom; ++row) textPixels += CountInRow(bar, row, 0xFFFFFF);
    // Only pixels of exactly the text colour count; blended glyph edges do not.
    EXPECT_GT(textPixels, 10);
    EXPECT_EQ(CountInRow(bar, y, 0xFF0000), half) << "the bar stays under the text";
    EXPECT_EQ(CountInRow(bar, y, 0x0000FF), half);
}

// --- In the built-in window ------------------------------------------------------------------------

class BuiltInWindowTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        // The canvas is enlarged before the manager is created with the same rectangle.
        InitCanvas(CBigRect(0, 700, 0, 1024));
        // No description is passed here, so the manager uses the built-in layout.
        mManager = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024));
        // The broadcasts come after the manager exists, so that its elements can receive them. The
        // sample player is enabled first and its widget opened second; the sample bar test needs
        // those bars attached and visible.
        BroadcastMessage(kEnableSamplePlayer, 1);
        BroadcastMessage(kOpenSamplePlayerWidget, 1);
        DispatchPostedMessages();
        mManager->GetRoot()->SetBounds(0, 0, 1024, 700);
        DispatchPostedMessages();
        mManager->DrawAll();
    }
    void TearDown() override {
        mManager.reset();
        // Messages still queued are dropped once the elements are gone, so none is delivered in a
        // later test.
        DiscardPostedMessages();
        ControlFixture::TearDown();
    }

    ColorManagerState mColours;
    std::unique_ptr<CGUILayoutManager> mManager;
};

TEST_F(BuiltInWindowTest, TheStatusLineShowsItsTextOverTheBar) {
    auto* status = dynamic_cast<CGUIProgressBarWithText*>(mManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(status, nullptr);
    // Finding an element by its id is not enough: it also has to be attached and visible to appear
    // in the window.
    ASSERT_TRUE(status->IsAttached() && status->IsVisible());
    EXPECT_GE(status->mRect.bottom - status->mRect.top, 20) << "room for a 14-pixel line";
    EXPECT_GE(status->mRect.right - status->mRect.left, 600);
    status->SetText(u"Loaded 1,204 tracks");
    status->Run();
    int32_t text = 0;
    for (int32_t y = status->mRect.top; y < status->mRect.bottom; ++y)
        for (int32_t x = status->mRect.left; x < status->mRect.left + 200; ++x)
            text += BackBufferPixel(x, y) != status->GetBackgroundColor();
    EXPECT_GT(text, 50);
    // The line starts clear of the bar's left edge.
    for (int32_t y = status->mRect.top; y < status->mRect.bottom; ++y)
        EXPECT_EQ(BackBufferPixel(status->mRect.left + 2, y), status->GetBackgroundColor());
}

TEST_F(BuiltInWindowTest, TheSampleSlotsBarsDrawTheirFraction) {
    for (const char16_t* name : {u"Sample Player Buffer Meter 1", u"Sample Player Progress Bar 4"}) {
        auto* bar = dynamic_cast<CGUIProgressBar*>(mManager->FindElement(name));
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(bar->IsAttached() && bar->IsVisible());
        const int32_t width = bar->mRect.right - bar->mRect.left;
        ASSERT_GE(width, 40);
        ASSERT_GE(bar->mRect.bottom - bar->mRect.top, 4);
        bar->SetProgress(0.5f);
        // The urgency is read before Run, while the new fraction is still waiting to be drawn.
        ASSERT_GT(bar->GetUrgency(platform::MillisecondClock() + 100), 0.0f) << "its task draws it";
        bar->Run();
        int32_t filled = 0;
        for (int32_t x = bar->mRect.left; x < bar->mRect.right; ++x) filled += BackBufferPixel(x, bar->mRect.top + 1) == bar->GetBarColor();
        // Both sides cut down to whole pixels: a bar 41 wide has 20 filled at one half.
        EXPECT_EQ(filled, width / 2);
        EXPECT_NE(bar->GetBarColor(), bar->GetBackgroundColor());
    }
}

}  // namespace
