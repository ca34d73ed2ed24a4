// The tooltips: the markup of their lines, the help files they are read from (which file a locale
// chooses, what a file yields, what stands in when there is none), the box that resting the cursor
// on an element shows on the in-memory window and takes away again, and the built-in layout, each
// of whose controls and displays has a tooltip that the English help knows.
#include "CanvasFixture.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"
#include "../support/BareLayout.h"
#include "../support/TestFiles.h"

#include "core/BuiltInData.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/GUIContainer.h"
#include "gui/GUIImage.h"
#include "gui/HelpFile.h"
#include "gui/LayoutManager.h"
#include "gui/ToolTipManager.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;
using MarkupRun = CToolTipData::Run;

std::string Narrow(std::u16string_view text) { return Utf8FromWide(text); }

// A help file of the given tooltip dictionary's body.
std::string HelpText(const std::string& tips) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>Other</key><string>ignored</string><key>Tool Tips</key><dict>)" +
           tips + "</dict></dict></plist>";
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own under the run's scratch folder, empty at the start.
fs::path FreshFolder(const std::string& name) {
    const fs::path folder = fs::path(testfiles::ScratchFolder()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// --- Markup ----------------------------------------------------------------------------------------

TEST(ToolTipMarkup, TagsLeaveTheTextAndTheirRuns) {
    const struct {
        std::u16string_view input;
        std::u16string_view text;
        std::vector<MarkupRun> bold;
        std::vector<MarkupRun> italic;
    } cases[] = {
        {u"[b]Play[/b]|Space", u"Play|Space", {{0, 4}}, {}},
        {u"Keys[t/]Space", u"Keys\tSpace", {}, {}},
        {u"[T/]a[x/]b", u"ab", {}, {}},  // only a lower-case t is a tab
        {u"[i]slow[/i] down", u"slow down", {}, {{0, 4}}},
        {u"[u]under[/u] line", u"under line", {}, {}},
        {u"[b]never closed", u"never closed", {}, {}},
        {u"[b]one[/b] and [b]two[/b]", u"one and two", {{0, 3}, {8, 3}}, {}},
        // Tags inside a run come out after it was counted: the run is cut at the text's end.
        {u"[b]a[i]b[/i]c[/b]", u"abc", {{0, 3}}, {{1, 1}}},
        {u"x[b]a[i]b[/i]c[/b]", u"xabc", {{1, 3}}, {{2, 1}}},
        {u"[b][/b]end", u"end", {{0, 0}}, {}},
        {u"a[b]b[/i]c", u"ab[/i]c", {}, {}},  // the closing letter must match
        {u"[/b]stray [1]x [b/]", u"[/b]stray [1]x ", {}, {}},
        {u"", u"", {}, {}},
    };
    for (const auto& c : cases) {
        CToolTipData line;
        line.text = c.input;
        line.ParseMarkup();
        EXPECT_EQ(line.text, c.text) << Narrow(c.input);
        EXPECT_EQ(line.bold, c.bold) << Narrow(c.input);
        EXPECT_EQ(line.italic, c.italic) << Narrow(c.input);
        EXPECT_EQ(line.HasBold(), !c.bold.empty()) << Narrow(c.input);
    }
}

// --- Help files ------------------------------------------------------------------------------------

TEST(HelpFile, RunsGiveLinesAndWidthsAndStyledRunsNothing) {
    const std::string text = HelpText(R"(
        <array><dict><key>Line</key><string>before any key</string></dict></array>
        <key>Play</key>
        <array>
          <dict><key>Width</key><integer>320</integer><key>Line</key><string>not a line</string></dict>
          <dict><key>Style</key><string>Bold</string><key>Line</key><string>styled</string></dict>
          <dict><key>line</key><string>[b]Play[/b]|Space</string><key>Paragraph</key><string>1</string></dict>
          <dict><key>Line</key><real>1.5</real></dict>
          <dict><key>Line</key><string>Starts &amp; stops</string></dict>
        </array>
        <string>ignored</string>
        <key>Play</key>
        <array><dict><key>Line</key><string>second</string></dict></array>)");
    std::vector<std::unique_ptr<CToolTipInfo>> entries;
    ASSERT_TRUE(ReadTooltipPlist(text, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->name, u"");
    EXPECT_EQ(entries[0]->width, CToolTipInfo::kDefaultWidth);

    const CToolTipInfo& play = *entries[1];
    EXPECT_EQ(play.name, u"Play");
    EXPECT_EQ(play.width, 320);
    ASSERT_EQ(play.lines.size(), 3u);
    EXPECT_EQ(play.lines[0].text, u"Play|Space");
    EXPECT_TRUE(play.lines[0].HasBold());
    EXPECT_EQ(play.lines[1].text, u"");  // a value of another kind counts as empty
    EXPECT_EQ(play.lines[2].text, u"Starts & stops");
    // A name given twice makes two entries.
    EXPECT_EQ(entries[2]->name, u"Play");
    EXPECT_EQ(entries[2]->lines[0].text, u"second");
}

TEST(HelpFile, NamesOfTheStructureMatchWhateverTheirCase) {
    const std::string text = R"(<PLIST><Dict><KEY>tool tips</KEY><DICT><Key>Cue</Key>
        <Array><Dict><Key>LINE</Key><String>Back to the cue</String></Dict></Array></DICT></Dict></PLIST>)";
    std::vector<std::unique_ptr<CToolTipInfo>> entries;
    ASSERT_TRUE(ReadTooltipPlist(text, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name, u"Cue");
    ASSERT_EQ(entries[0]->lines.size(), 1u);
    EXPECT_EQ(entries[0]->lines[0].text, u"Back to the cue");
}

TEST(HelpFile, WhatIsNoHelpFileAddsNothing) {
    const std::string tips = R"(<key>Cue</key><array><dict><key>Line</key><string>x</string></dict></array>)";
    const std::string broken[] = {
        "",
        "not xml at all",
        HelpText(tips).substr(0, 120),
        "<dict><key>Tool Tips</key><dict>" + tips + "</dict></dict>",                   // no plist
        "<plist><array/><dict><key>Tool Tips</key><dict>" + tips + "</dict></dict></plist>",  // first child no dict
        "<plist><dict><key>Tips</key><dict>" + tips + "</dict></dict></plist>",           // no "Tool Tips"
        "<plist><dict><key>Tool Tips</key><array>" + tips + "</array></dict></plist>",     // its value no dict
    };
    for (const std::string& text : broken) {
        std::vector<std::unique_ptr<CToolTipInfo>> entries;
        entries.push_back(std::make_unique<CToolTipInfo>());
        EXPECT_FALSE(ReadTooltipPlist(text, entries)) << text;
        EXPECT_EQ(entries.size(), 1u) << text;
    }
}

TEST(HelpFile, WidthsAreReadDigitByDigitAndHeld) {
    const struct {
        std::string_view text;
        int32_t width;
    } cases[] = {{"320", 320},   {"3x0", 300},   {"x", 0},          {"-40", 40},
                 {"00000000000000000000000250", 250}, {"99999999999999999999", kMaxToolTipWidth}};
    for (const auto& c : cases) EXPECT_EQ(ParseToolTipWidth(c.text), c.width) << c.text;
}

// The language and country folder first, then the language's, then EN (not tried); a locale that
// names no language, or one that would lead out of the help folder, goes to EN at once.
TEST(HelpFile, TheLocaleChoosesTheFolder) {
    const struct {
        std::string_view locale;
        std::vector<std::string> present;
        std::string chosen;
    } cases[] = {
        {"de_DE.UTF-8", {"de_DE", "de", "EN"}, "de_DE"},
        {"de_DE.UTF-8", {"de", "EN"}, "de"},
        {"de_DE.UTF-8", {}, "EN"},
        {"de_AT@euro", {"de_DE", "de"}, "de"},
        {"de.UTF-8", {"de_DE", "de"}, "de"},
        {"pt_BR", {"pt_BR", "pt"}, "pt_BR"},
        {"C", {"C"}, "EN"},
        {"C.UTF-8", {"C"}, "EN"},
        {"POSIX", {"POSIX"}, "EN"},
        {"", {"de"}, "EN"},
        {"../de", {"de"}, "EN"},
        {"de_../../x", {"de"}, "de"},
    };
    for (const auto& c : cases) {
        const fs::path program = FreshFolder("locale");
        for (const std::string& folder : c.present) WriteFile(program / "help" / folder / "help.xml", "<plist/>");
        const std::u16string expected = WideFromUtf8((program / "help" / c.chosen / "help.xml").string());
        EXPECT_EQ(GetHelpFilePath(WideFromUtf8(program.string()), c.locale), expected) << c.locale;
    }
    // A folder where the file should be is no help file.
    const fs::path program = FreshFolder("locale");
    fs::create_directories(program / "help" / "de_DE" / "help.xml");
    WriteFile(program / "help" / "de" / "help.xml", "<plist/>");
    EXPECT_EQ(GetHelpFilePath(WideFromUtf8(program.string()), "de_DE"),
              WideFromUtf8((program / "help" / "de" / "help.xml").string()));
}

// Without a help file every element shows the default entry's line; with one, a name it lacks
// shows "No help available".
TEST(HelpFile, AMissingFileLeavesTheDefaultEntryForEveryName) {
    const fs::path program = FreshFolder("missing");
    CToolTipManager missing(WideFromUtf8((program / "help" / "de" / "help.xml").string()));
    EXPECT_EQ(missing.EntryCount(), 0u);
    for (std::u16string_view name : {u"Play and pause", u"", u"Help"}) {
        const CToolTipInfo* info = missing.FindToolTip(name);
        ASSERT_EQ(info, missing.GetDefaultEntry());
        ASSERT_EQ(info->lines.size(), 1u);
        EXPECT_EQ(info->lines[0].text, u"The help.xml file has not been found");
        EXPECT_EQ(info->width, 200);
    }

    const fs::path file = program / "help" / "de" / "help.xml";
    WriteFile(file, HelpText(R"(<key>Play and pause</key><array><dict><key>Line</key><string>Spielen</string></dict></array>)"));
    CToolTipManager german(WideFromUtf8(file.string()));
    EXPECT_EQ(german.FindToolTip(u"PLAY AND PAUSE")->lines[0].text, u"Spielen");
    const CToolTipInfo* unknown = german.FindToolTip(u"Cue");
    ASSERT_EQ(unknown, german.GetNoHelpEntry());
    EXPECT_EQ(unknown->lines[0].text, u"No help available");
    EXPECT_EQ(unknown->width, 100);
}

// The English help is built in: it stands in for a missing help/EN/help.xml, and a file there
// replaces it.
TEST(HelpFile, TheBuiltInEnglishStandsInForTheEnglishFile) {
    const fs::path program = FreshFolder("english");
    const std::u16string english = GetHelpFilePath(WideFromUtf8(program.string()), "fr_FR.UTF-8");
    EXPECT_EQ(english, WideFromUtf8((program / "help" / "EN" / "help.xml").string()));
    CToolTipManager builtIn(english);
    EXPECT_GT(builtIn.EntryCount(), 100u);
    const CToolTipInfo* help = builtIn.FindToolTip(u"Help");
    ASSERT_NE(help, builtIn.GetNoHelpEntry());
    EXPECT_FALSE(help->lines.empty());

    WriteFile(program / "help" / "EN" / "help.xml",
              HelpText(R"(<key>Help</key><array><dict><key>Line</key><string>From the file</string></dict></array>)"));
    CToolTipManager fromFile(english);
    EXPECT_EQ(fromFile.EntryCount(), 1u);
    EXPECT_EQ(fromFile.FindToolTip(u"Help")->lines[0].text, u"From the file");

    // Only the English file has the built-in one behind it.
    std::string text;
    EXPECT_FALSE(ReadHelpDocument(WideFromUtf8((program / "help" / "fr" / "help.xml").string()), text));
    EXPECT_FALSE(ReadHelpDocument(WideFromUtf8((program / "help" / "XEN" / "help.xml").string()), text));
    EXPECT_TRUE(ReadHelpDocument(u"EN/help.xml", text));
}

// --- The box on the window -------------------------------------------------------------------------

constexpr uint32_t kBackground = 0x204060, kBoxBorder = 0xE01010, kBoxFill = 0x10E010, kBoxText = 0xFFFFFF;

class ToolTipBoxTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        ControllerExists();
        gNow = 50000;
        platform::SetMillisecondClockForTesting(&FakeClock);
        const fs::path file = FreshFolder("box") / "help.xml";
        WriteFile(file, HelpText(R"(
            <key>Play</key><array><dict><key>Width</key><integer>120</integer></dict>
              <dict><key>Line</key><string>[b]Play[/b]|Space</string></dict>
              <dict><key>Line</key><string>Starts the deck</string></dict></array>
            <key>Columns</key><array><dict><key>Width</key><integer>120</integer></dict><dict><key>Line</key><string>[b]I[/b]|Mm</string></dict></array>)"));
        mTips = std::make_unique<CToolTipManager>(WideFromUtf8(file.string()));
        gToolTipManager = mTips.get();
        mTips->Activate();
        mLayout = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), R"(
            <CGUIVerticalFlowContainer id="Base Panel">
              <CGUIButton id="Play Button" min_width="40" min_height="20" tooltip="Play"/>
              <CGUIButton id="Quiet Button" min_width="40" min_height="20"/>
              <CGUIButton id="Columns Button" min_width="40" min_height="20" tooltip="Columns"/>
            </CGUIVerticalFlowContainer>)");
        DispatchPostedMessages();
        mLayout->SetBounds(CBigRect(0, kHeight, 0, kWidth));
        DispatchPostedMessages();
        FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), kBackground);
        FlushDirtyRects();
    }

    void TearDown() override {
        mTips->Deactivate();
        mLayout.reset();
        DiscardPostedMessages();
        gToolTipManager = nullptr;
        mTips.reset();
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    // The cursor rests at the point while the clock moves on; each scheduler tick is followed by the
    // frame's flush.
    void RestAt(int32_t x, int32_t y, uint32_t ms) {
        window.cursorX = x;
        window.cursorY = y;
        for (uint32_t waited = 0; waited < ms; waited += 20) {
            gNow += 20;
            gTaskScheduler.Tick();
            FlushDirtyRects();
        }
    }

    CBigRect ElementRect(std::u16string_view name) { return mLayout->FindElement(name)->GetRect(); }
    static int32_t CentreX(const CBigRect& r) { return (r.left + r.right) / 2; }
    static int32_t CentreY(const CBigRect& r) { return (r.top + r.bottom) / 2; }

    // How many pixels of the rectangle the window shows in the colour.
    int32_t ShownCount(const CBigRect& r, uint32_t colour) const {
        int32_t count = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) count += window.ShownPixel(x, y) == colour;
        return count;
    }
    bool ShownAll(const CBigRect& r, uint32_t colour) const {
        return ShownCount(r, colour) == (r.bottom - r.top) * (r.right - r.left);
    }

    ColorManagerState mColours;
    ThemeColorOverride mBorder{kRGBToolTipBorder, kBoxBorder, kBoxBorder};
    ThemeColorOverride mFill{kRGBToolTipBG, kBoxFill, kBoxFill};
    ThemeColorOverride mText{kRGBToolTipText, kBoxText, kBoxText};
    std::unique_ptr<CToolTipManager> mTips;
    std::unique_ptr<CGUILayoutManager> mLayout;
};

TEST_F(ToolTipBoxTest, RestingOnAButtonShowsTheBoxAndMovingAwayHidesIt) {
    EXPECT_FALSE(mTips->GetBounds().Differs(CBigRect(0, kHeight, 0, kWidth)));
    const CBigRect play = ElementRect(u"Play Button");
    const int32_t x = CentreX(play), y = CentreY(play);
    // The box's place below the cursor: text column 120 + 16 wide, two lines + 16 high.
    const CBigRect expectedLeftTop(y + 20, y + 20, x, x);

    // Tooltips are off until the help mode turns them on.
    RestAt(x, y, 300);
    EXPECT_FALSE(mTips->IsBoxOnScreen());
    // On: the first tick looks at once, here where no element is.
    mTips->SetToolTipsEnabled(true);
    RestAt(kWidth - 10, kHeight - 10, 20);

    // Onto the button: within the poll time nothing yet, then the box.
    RestAt(x, y, 80);
    EXPECT_FALSE(mTips->IsBoxOnScreen());
    RestAt(x, y, 40);
    ASSERT_TRUE(mTips->IsBoxOnScreen());
    EXPECT_EQ(mTips->GetShownElement(), mLayout->FindElement(u"Play Button"));
    const CBigRect box = mTips->GetBoxRect();
    EXPECT_EQ(box.left, expectedLeftTop.left);
    EXPECT_EQ(box.top, expectedLeftTop.top);
    EXPECT_EQ(box.right - box.left, 136);
    EXPECT_GT(box.bottom - box.top, 16 + 2 * 10);
    // The window shows the frame, the fill and text on it; around the box the background.
    EXPECT_EQ(window.ShownPixel(box.left, box.top), kBoxBorder);
    EXPECT_EQ(window.ShownPixel(box.right - 1, box.bottom - 1), kBoxBorder);
    EXPECT_EQ(window.ShownPixel(box.left + 2, box.bottom - 3), kBoxFill);
    EXPECT_GT(ShownCount(box, kBoxText), 20);
    EXPECT_EQ(window.ShownPixel(box.left - 1, box.top), kBackground);
    EXPECT_EQ(window.ShownPixel(box.right, box.bottom), kBackground);

    // What is drawn under the box later does not paint over it.
    FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), kBackground);
    FlushDirtyRects();
    EXPECT_EQ(window.ShownPixel(box.left + 2, box.bottom - 3), kBoxFill);

    // Resting on: drawn once, nothing more to flush.
    const int presents = window.presents;
    RestAt(x, y, 300);
    EXPECT_EQ(window.presents, presents);

    // Onto an element without a tooltip: at the next poll the back buffer shows again.
    const CBigRect quiet = ElementRect(u"Quiet Button");
    RestAt(CentreX(quiet), CentreY(quiet), 120);
    EXPECT_FALSE(mTips->IsBoxOnScreen());
    EXPECT_EQ(mTips->GetShownElement(), nullptr);
    EXPECT_TRUE(ShownAll(box, kBackground));
}

TEST_F(ToolTipBoxTest, TurningTheHelpModeOffRemovesTheBoxAtTheNextFlush) {
    const CBigRect play = ElementRect(u"Play Button");
    mTips->SetToolTipsEnabled(true);
    RestAt(CentreX(play), CentreY(play), 120);
    ASSERT_TRUE(mTips->IsBoxOnScreen());
    const CBigRect box = mTips->GetBoxRect();
    mTips->SetToolTipsEnabled(false);
    EXPECT_EQ(mTips->GetUrgency(gNow + 1000), -1.0f);
    FlushDirtyRects();
    EXPECT_TRUE(ShownAll(box, kBackground));

    // On again, the same resting point shows the box again: the point was forgotten.
    mTips->SetToolTipsEnabled(true);
    RestAt(CentreX(play), CentreY(play), 120);
    EXPECT_TRUE(mTips->IsBoxOnScreen());
    // A new layout of the window takes it away too.
    mLayout->SetBounds(CBigRect(0, kHeight, 0, kWidth));
    FlushDirtyRects();
    EXPECT_FALSE(mTips->IsBoxOnScreen());
    EXPECT_TRUE(ShownAll(box, kBackground));
}

// A line is split at each "|": the piece after the bar starts 48 pixels right of the text column's
// left edge, whatever the width of the piece before it.
TEST_F(ToolTipBoxTest, ABarStartsTheNextColumnFortyEightPixelsOn) {
    const CBigRect button = ElementRect(u"Columns Button");
    mTips->SetToolTipsEnabled(true);
    ASSERT_TRUE(mTips->ShowToolTip(CentreX(button), CentreY(button)));
    FlushDirtyRects();
    const CBigRect box = mTips->GetBoxRect();
    const int32_t column = box.left + CToolTipManager::kTextInsetLeft;
    // Ink: the pixels of the inside that text changed from the fill.
    auto inkIn = [&](int32_t left, int32_t right) {
        const CBigRect band(box.top + 1, box.bottom - 1, left, right);
        return (band.bottom - band.top) * (band.right - band.left) - ShownCount(band, kBoxFill);
    };
    EXPECT_GT(inkIn(column, column + 8), 0);             // "I"
    EXPECT_EQ(inkIn(column + 10, column + 47), 0);       // nothing up to the next column
    EXPECT_GT(inkIn(column + 48, column + 48 + 24), 0);  // "Mm"
    EXPECT_EQ(inkIn(column + 48 + 30, box.right - 1), 0);
}

TEST_F(ToolTipBoxTest, TheBoxStaysInsideTheWindowAtItsBottomRightCorner) {
    mTips->SetToolTipsEnabled(true);
    // The element under the corner: the test asks the manager to show there directly, as a run
    // over an element would.
    const CBigRect play = ElementRect(u"Play Button");
    mTips->HideToolTip(&play);  // bounds: the button's own rectangle, so that the cursor is at its corner
    ASSERT_TRUE(mTips->ShowToolTip(play.right - 1, play.bottom - 1));
    const CBigRect box = mTips->GetBoxRect();
    EXPECT_EQ(box.right, play.right);
    EXPECT_EQ(box.bottom, play.bottom);
    EXPECT_EQ(box.right - box.left, 136);

    // Disabled: nothing is shown, and the answer says so.
    mTips->SetToolTipsEnabled(false);
    EXPECT_FALSE(mTips->ShowToolTip(play.left + 1, play.top + 1));
    EXPECT_FALSE(mTips->IsBoxOnScreen());
}

// --- The built-in layout -------------------------------------------------------------------------

// Every control and display of the built-in layout names a tooltip the English help has: every
// element but the containers and the plain images, found by its name in the built tree. Every
// tooltip name the description uses is one the help knows.
TEST(BuiltInLayoutToolTips, EveryControlAndDisplayHasEnglishHelp) {
    ColorManagerState colours;
    const fs::path program = FreshFolder("layout");
    CToolTipManager english(WideFromUtf8((program / "help" / "EN" / "help.xml").string()));
    ASSERT_GT(english.EntryCount(), 0u);
    gToolTipManager = &english;
    {
        CGUILayoutManager layout(CBigRect(0, 700, 0, 1024));
        DispatchPostedMessages();
        tinyxml2::XMLDocument description;
        ASSERT_EQ(description.Parse(GetBuiltInLayoutText().c_str()), tinyxml2::XML_SUCCESS);

        auto known = [&](const CToolTipInfo* info) {
            return info && info != english.GetDefaultEntry() && info != english.GetNoHelpEntry();
        };
        int checked = 0;
        std::vector<const tinyxml2::XMLElement*> pending{description.RootElement()};
        while (!pending.empty()) {
            const tinyxml2::XMLElement* entry = pending.back();
            pending.pop_back();
            for (const tinyxml2::XMLElement* child = entry->FirstChildElement(); child; child = child->NextSiblingElement())
                pending.push_back(child);
            const std::string className = entry->Name();
            if (const char* tooltip = entry->Attribute("tooltip")) {
                EXPECT_TRUE(known(english.FindToolTip(WideFromUtf8(tooltip)))) << "no help for \"" << tooltip << "\"";
            }
            if (className.rfind("CGUI", 0) != 0) continue;
            const char* id = entry->Attribute("id");
            CGUIElement* element = id ? layout.FindElement(WideFromUtf8(id)) : nullptr;
            if (!element) {
                // Only images and containers go without a name.
                EXPECT_TRUE(className == "CGUIImage" || className.find("Container") != std::string::npos)
                    << className << " " << (id ? id : "without a name");
                continue;
            }
            if (dynamic_cast<CGUIContainer*>(element) || typeid(*element) == typeid(CGUIImage)) continue;
            ++checked;
            EXPECT_TRUE(known(element->GetToolTip())) << className << " \"" << id << "\" has no tooltip of the help";
        }
        EXPECT_GT(checked, 500);
    }
    DiscardPostedMessages();
    gToolTipManager = nullptr;
}

}  // namespace
