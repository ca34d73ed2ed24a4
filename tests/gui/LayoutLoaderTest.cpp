#include "MessageIds.h"

#include "controllers/GUICalibrator.h"
#include "controllers/GUICueHardwareControl.h"
#include "controllers/GUIDenonControls.h"
#include "controllers/GUIPlatterControl.h"
#include "controllers/GUIPlayPauseHardwareControl.h"
#include "controllers/GUITapTempoHardwareControl.h"
#include "core/NamedItemMap.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIPasswordBox.h"
#include "gui/LayoutLoader.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIDeckAlbumArtDisplay.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/deck/GUIEffectsInfoDisplay.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/deck/GUIMarker.h"
#include "gui/deck/GUIMasterTempoInfoDisplay.h"
#include "gui/deck/GUIPongGame.h"
#include "gui/deck/GUIProgressBar.h"
#include "gui/deck/GUIQualityIndicator.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUISyncClock.h"
#include "gui/deck/GUISyncControl.h"
#include "gui/deck/GUITapTempoControl.h"
#include "gui/deck/GUITempoDisplay.h"
#include "gui/deck/GUITracker.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUICPUMeter.h"
#include "gui/panels/GUIIndicator.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUIWarning.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "metadata/GUIImageManager.h"
#include "../support/BusSpy.h"
#include "ColorManagerState.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace {

const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

int32_t Width(const CGUIElement* element) { return element->mRect.right - element->mRect.left; }
int32_t Height(const CGUIElement* element) { return element->mRect.bottom - element->mRect.top; }

// The lines the loader logged.
std::vector<std::string> LayoutLogLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find("layout:") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// An element that the layout configures and describes to: it traces its attributes and child
// descriptions, and whether the registry held a given element at each description's start and end.
class DescribedProbe : public CGUIElement {
public:
    DescribedProbe(const char16_t* name, CNamedItemMap& registry, std::u16string watched)
        : mRegistry(registry), mWatched(std::move(watched)) {
        SetName(name);
    }
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override {
        mTrace.push_back("attributes " + std::to_string(count));
        CGUIElement::ApplyXmlAttributes(count, names, values);
    }
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override {
        std::string line = "begin ";
        line += Narrow(name);
        for (int32_t i = 0; i < count; ++i) {
            line += ' ';
            line += Narrow(names[i]);
            line += '=';
            line += Narrow(values[i]);
        }
        line += Watched();
        mTrace.push_back(line);
    }
    void OnXmlChildElementEnd(std::u16string_view name) override {
        std::string line = "end ";
        line += Narrow(name);
        line += Watched();
        mTrace.push_back(line);
    }

    std::vector<std::string> mTrace;

private:
    std::string Watched() const { return mRegistry.FindObject(mWatched) ? " (built)" : " (not built)"; }

    CNamedItemMap& mRegistry;
    std::u16string mWatched;
};

class LayoutLoaderTest : public ::testing::Test {
protected:
    LayoutLoaderTest() { mRegistry.SetNameFunction(&ElementName); }
    ~LayoutLoaderTest() override { DeleteUnplaced(mLoader); }

    // Deletes what the loader made and no container took; how many they were.
    static size_t DeleteUnplaced(CLayoutLoader& loader) {
        const std::vector<CGUIElement*> unplaced = loader.TakeUnplacedElements();
        for (CGUIElement* element : unplaced) delete element;
        return unplaced.size();
    }

    // Loads the text; the lines the loader logged.
    std::vector<std::string> Load(const std::string& text) {
        testing::internal::CaptureStderr();
        mLoader.LoadText(text);
        return LayoutLogLines(testing::internal::GetCapturedStderr());
    }
    CGUIElement* Find(std::u16string_view name) { return static_cast<CGUIElement*>(mRegistry.FindObject(name)); }

    ColorManagerState mColorState;
    CNamedItemMap mRegistry;
    CLayoutLoader mLoader{mRegistry};
};

// Every class name of the factory makes its own class, which has read its attributes (named,
// sized) and is registered under its id.
TEST_F(LayoutLoaderTest, FactoryMakesEachClassByItsNameWithItsAttributes) {
    struct Entry {
        std::u16string_view name;
        std::type_index made;
    };
    const Entry entries[] = {
        {u"CGUIButton", typeid(CGUIButton)},
        {u"CGUIKnob", typeid(CGUIKnob)},
        {u"CGUIMessageBox", typeid(CGUIMessageBox)},
        {u"CGUICalibrator", typeid(CGUICalibrator)},
        {u"CGUIWarning", typeid(CGUIWarning)},
        {u"CGUIIndicator", typeid(CGUIIndicator)},
        {u"CGUIHoldIndicator", typeid(CGUIHoldIndicator)},
        {u"CGUIPopupMenu", typeid(CGUIPopupMenu)},
        {u"CGUIEditBox", typeid(CGUIEditBox)},
        {u"CGUIPasswordBox", typeid(CGUIPasswordBox)},
        {u"CGUIProgressBarWithText", typeid(CGUIProgressBarWithText)},
        {u"CGUIInfoDisplay", typeid(CGUIInfoDisplay)},
        {u"CGUITapTempoControl", typeid(CGUITapTempoControl)},
        {u"CGUIKeyInfoDisplay", typeid(CGUIKeyInfoDisplay)},
        {u"CGUIBufferOverview", typeid(CGUIBufferOverview)},
        {u"CGUITempoDisplay", typeid(CGUITempoDisplay)},
        {u"CGUIQualityIndicator", typeid(CGUIQualityIndicator)},
        {u"CGUITracker", typeid(CGUITracker)},
        {u"CGUICPUMeter", typeid(CGUICPUMeter)},
        {u"CGUIMarker", typeid(CGUIMarker)},
        {u"CGUIDisplayDigits", typeid(CGUIDisplayDigits)},
        {u"CGUILevelMeter", typeid(CGUILevelMeter)},
        {u"CGUIScratchPad", typeid(CGUIScratchPad)},
        {u"CGUIPlatterControl", typeid(CGUIPlatterControl)},
        {u"CGUIBuffer", typeid(CGUIBuffer)},
        {u"CGUIBeatBuffer", typeid(CGUIBeatBuffer)},
        {u"CGUIDisplayTime", typeid(CGUIDisplayTime)},
        {u"CGUIProgressBar", typeid(CGUIProgressBar)},
        {u"CGUIPongGame", typeid(CGUIPongGame)},
        {u"CGUILibraryContainer", typeid(CGUILibraryContainer)},
        {u"CGUIListBoxScrollable", typeid(CGUIListBoxScrollable)},
        {u"CGUITapTempoHardwareControl", typeid(CGUITapTempoHardwareControl)},
        {u"CGUICueHardwareControl", typeid(CGUICueHardwareControl)},
        {u"CGUIPlayPauseHardwareControl", typeid(CGUIPlayPauseHardwareControl)},
        {u"CGUIDenonLoopControls", typeid(CGUIDenonControls)},
        {u"CGUIImageManager", typeid(CGUIImageManager)},
        {u"CGUIDeckAlbumArtDisplay", typeid(CGUIDeckAlbumArtDisplay)},
        {u"CGUIEffectsInfoDisplay", typeid(CGUIEffectsInfoDisplay)},
        {u"CGUIMasterTempoInfoDisplay", typeid(CGUIMasterTempoInfoDisplay)},
        {u"CGUISyncControl", typeid(CGUISyncControl)},
        {u"CGUISyncClock", typeid(CGUISyncClock)},
        {u"CGUIAdvancedPopupMenu", typeid(CGUIAdvancedPopupMenu)},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(Narrow(entry.name));
        const std::u16string id = u"Made " + std::u16string(entry.name);
        const std::u16string_view names[] = {u"id", u"min_width", u"min_height", u"visible"};
        const std::u16string_view values[] = {id, u"7", u"9", u"false"};
        CGUIElement* element = mLoader.CreateElement(entry.name, &id, 4, names, values);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(std::type_index(typeid(*element)), entry.made);
        EXPECT_EQ(Find(id), element);
        EXPECT_EQ(Width(element), 7);
        EXPECT_EQ(Height(element), 9);
        EXPECT_FALSE(element->mVisible);
        mRegistry.Remove(element);
    }
    // The time display is made with the small digits.
    const std::u16string id = u"Time";
    CGUIElement* time = mLoader.CreateElement(u"CGUIDisplayTime", &id, 0, nullptr, nullptr);
    ASSERT_NE(dynamic_cast<CGUIDisplayTime*>(time), nullptr);
    EXPECT_EQ(static_cast<CGUIDisplayTime*>(time)->GetDigitImageName(), u"DigitsSml.png");
    // Without an id the element is made but not registered.
    const int32_t registered = mRegistry.Count();
    EXPECT_NE(mLoader.CreateElement(u"CGUIKnob", nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(mRegistry.Count(), registered);
}

// Names compare exactly; the class behind the one name that differs is no name of its own.
TEST_F(LayoutLoaderTest, FactoryMakesNothingForOtherNames) {
    for (std::u16string_view name : {u"CGUIDenonControls", u"cguiknob", u"CGUIKnob ", u"CGUIElement", u"ACTION", u""}) {
        SCOPED_TRACE(Narrow(name));
        const std::u16string id = u"Nothing";
        EXPECT_EQ(mLoader.CreateElement(name, &id, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(Find(id), nullptr);
    }
}

// The root and everything below it is registered by id; an element without one is made but cannot
// be found; MAC sections are skipped and WINDOWS sections built; only the first element of the
// document is built.
TEST_F(LayoutLoaderTest, RegistersIdsSkipsMacAndBuildsWindows) {
    const auto log = Load(R"(<?xml version="1.0" encoding="UTF-8"?>
        <!-- the window -->
        <CGUIKnob id="Base Panel">
          <CGUIKnob id="First"/>
          <CGUIKnob min_width="3" min_height="3"/>
          <MAC><CGUIKnob id="Mac Knob"/><WINDOWS><CGUIKnob id="Mac Windows Knob"/></WINDOWS></MAC>
          <WINDOWS visible="false"><CGUIKnob id="Windows Knob"/><MAC><CGUIKnob id="Nested Mac"/></MAC></WINDOWS>
          <CGUIButton id="Gr&#xfc;n &#x263A;"/>
        </CGUIKnob>
        <CGUIKnob id="Second Root"/>)");
    EXPECT_TRUE(log.empty());
    for (std::u16string_view name : {u"Base Panel", u"First", u"Windows Knob", u"Gr\u00fcn \u263A"})
        EXPECT_NE(Find(name), nullptr) << Narrow(name);
    for (std::u16string_view name : {u"Mac Knob", u"Mac Windows Knob", u"Nested Mac", u"Second Root"})
        EXPECT_EQ(Find(name), nullptr) << Narrow(name);
    EXPECT_EQ(mRegistry.Count(), 4);
    // No knob is a layout container, so every element made stays with the loader's caller: the root,
    // three knobs (one without id) and the button.
    EXPECT_EQ(DeleteUnplaced(mLoader), 5u);
}

// A second element under an id that this layout already gave is refused with one log line that names
// the id; the first keeps its attributes, nothing inside the second is built, and the rest loads.
TEST_F(LayoutLoaderTest, RefusesAnIdGivenTwice) {
    const auto log = Load(R"(
        <CGUIKnob id="Base Panel">
          <CGUIKnob id="Twice" min_width="5" min_height="5"/>
          <CGUIButton id="Twice" min_width="9" min_height="9"><CGUIKnob id="Inside Second"/></CGUIButton>
          <CGUIKnob id="After"/>
        </CGUIKnob>)");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"Twice\""), std::string::npos) << log[0];
    ASSERT_NE(dynamic_cast<CGUIKnob*>(Find(u"Twice")), nullptr);
    EXPECT_EQ(Width(Find(u"Twice")), 5);
    EXPECT_EQ(Find(u"Inside Second"), nullptr);
    EXPECT_NE(Find(u"After"), nullptr);
}

// An element with more than 30 attributes is refused with one log line, with what is inside it; 30
// attributes load. The rest of the document loads either way.
TEST_F(LayoutLoaderTest, RefusesMoreThanThirtyAttributes) {
    for (int attributes : {30, 31}) {
        SCOPED_TRACE(attributes);
        CNamedItemMap registry;
        registry.SetNameFunction(&ElementName);
        CLayoutLoader loader(registry);
        std::string many = R"(<CGUIKnob id="Many")";
        for (int i = 1; i < attributes; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        many += R"(><CGUIKnob id="Inside Many"/></CGUIKnob>)";
        const std::string text = R"(<CGUIKnob id="Base Panel">)" + many + R"(<CGUIKnob id="After"/></CGUIKnob>)";

        testing::internal::CaptureStderr();
        loader.LoadText(text);
        const auto log = LayoutLogLines(testing::internal::GetCapturedStderr());
        const bool refused = attributes > CLayoutLoader::kMaxAttributes;
        EXPECT_EQ(log.size(), refused ? 1u : 0u);
        EXPECT_EQ(registry.FindObject(u"Many") == nullptr, refused);
        EXPECT_EQ(registry.FindObject(u"Inside Many") == nullptr, refused);
        EXPECT_NE(registry.FindObject(u"After"), nullptr);
        DeleteUnplaced(loader);
    }
}

// Two colour tables fill profiles 0 and 1 in document order and name them, whatever their
// attributes are called; a colour outside them writes into the profile that was current before the
// load, which is current again afterwards. A third table is refused with one log line and changes
// nothing.
TEST_F(LayoutLoaderTest, ColourTablesFillTheTwoProfiles) {
    const auto log = Load(R"(
        <CGUIKnob id="Base Panel">
          <ColorTable label="Dark"><Color n="kRGBText" v="111111"/><Color n="kRGBBackground" v="0x010101"/></ColorTable>
          <ColorTable name="Light" other="x"><Color a="kRGBText" b="222222"/><Color a="kRGBNoSuchRow" b="FFFFFF"/></ColorTable>
          <ColorTable name="Third"><Color n="kRGBText" v="333333"/><CGUIKnob id="In Third"/></ColorTable>
          <Color first="kRGBPanelBorder" second="ABCDEF"/>
          <CGUIKnob id="After"/>
        </CGUIKnob>)");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("ColorTable"), std::string::npos) << log[0];
    EXPECT_EQ(gColorManager.mColors[kRGBText][0], 0x111111u);
    EXPECT_EQ(gColorManager.mColors[kRGBBackground][0], 0x010101u);
    EXPECT_EQ(gColorManager.mColors[kRGBText][1], 0x222222u);
    EXPECT_EQ(gColorManager.mColors[kRGBPanelBorder][1], 0xABCDEFu);
    EXPECT_EQ(gColorManager.mColors[kRGBPanelBorder][0], CColorManager().mColors[kRGBPanelBorder][0]);
    ASSERT_TRUE(gColorManager.mProfileNames[0].has_value());
    ASSERT_TRUE(gColorManager.mProfileNames[1].has_value());
    EXPECT_EQ(*gColorManager.mProfileNames[0], u"Dark");
    EXPECT_EQ(*gColorManager.mProfileNames[1], u"Light");
    EXPECT_EQ(gColorManager.mCurrentProfile, 1);
    EXPECT_EQ(Find(u"In Third"), nullptr);
    EXPECT_NE(Find(u"After"), nullptr);
}

// An id that the registry holds before the load configures that element whatever the layout
// element's name: its attributes are applied again, nothing new is made, and its child descriptions
// reach it around the building of their contents, which are made and registered but not added to
// it (it is no layout container).
TEST_F(LayoutLoaderTest, AnIdHeldBeforeTheLoadConfiguresThatElement) {
    for (const char* opening : {R"(<CGUILibraryContainer id="Main Library" min_width="300" min_height="200">)",
                                R"(<NoClassAtAll min_height="200" min_width="300" id="Main Library">)"}) {
        SCOPED_TRACE(opening);
        CNamedItemMap registry;
        registry.SetNameFunction(&ElementName);
        DescribedProbe library(u"Main Library", registry, u"Crates Knob");
        ASSERT_TRUE(registry.Add(&library));
        CLayoutLoader loader(registry);
        const std::string closing = std::string(opening).find("NoClass") != std::string::npos ? "</NoClassAtAll>"
                                                                                               : "</CGUILibraryContainer>";
        loader.LoadText(std::string(R"(<CGUIKnob id="Base Panel">)") + opening +
                        R"(<TAB name="Crates" key="1"><CGUIKnob id="Crates Knob"/></TAB>)" + closing + "</CGUIKnob>");

        EXPECT_EQ(registry.FindObject(u"Main Library"), &library);
        EXPECT_EQ(Width(&library), 300);
        EXPECT_EQ(Height(&library), 200);
        const std::vector<std::string> expected = {"attributes 3", "begin TAB name=Crates key=1 (not built)",
                                                   "end TAB (built)"};
        EXPECT_EQ(library.mTrace, expected);
        auto* knob = static_cast<CGUIElement*>(registry.FindObject(u"Crates Knob"));
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->GetParent(), nullptr);
        // The root and the knob were made; the library was not.
        EXPECT_EQ(DeleteUnplaced(loader), 2u);
    }
}

// A description with no parent is dropped and only its contents are built; a document without an
// element builds nothing.
TEST_F(LayoutLoaderTest, DescriptionsWithoutParentAndDocumentsWithoutElements) {
    EXPECT_TRUE(Load(R"(<?xml version="1.0"?><!-- nothing here -->)").empty());
    EXPECT_EQ(mRegistry.Count(), 0);
    EXPECT_EQ(DeleteUnplaced(mLoader), 0u);

    EXPECT_TRUE(Load(R"(<TAB name="x"><CGUIKnob id="In Dropped"/></TAB>)").empty());
    EXPECT_NE(Find(u"In Dropped"), nullptr);
}

// The layout manager takes "Base Panel" as the root and attaches it, announces colours and the end
// of the load, and at teardown deletes the elements of the description that no container took.
TEST(LayoutManagerLoad, TakesBasePanelAndOwnsWhatNobodyPlaced) {
    ColorManagerState colours;
    BusSpy spy({kUpdateColors, kFinishedLoadingLayoutXML});
    auto* manager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), R"(
        <CGUIKnob id="Base Panel"><CGUIBuffer id="Loose"/><CGUIDisplayDigits/></CGUIKnob>)");
    CGUIElement* root = manager->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, manager->FindElement(u"Base Panel"));
    EXPECT_TRUE(root->IsAttached());
    EXPECT_FALSE(root->mRect.Differs(CBigRect(0, 700, 0, 1024)));
    EXPECT_NE(manager->FindElement(u"Loose"), nullptr);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kUpdateColors, kFinishedLoadingLayoutXML}));
    // The leak check of the sanitizer build holds the teardown to deleting the two loose elements
    // (plain elements, which no bus list refers to).
    delete manager;

    // A description without elements gives no root.
    CGUILayoutManager empty(CBigRect(0, 700, 0, 1024), "<!-- -->");
    EXPECT_EQ(empty.GetRoot(), nullptr);
}

}  // namespace
