#include "MessageIds.h"

#include "controllers/GUICalibrator.h"
#include "controllers/GUICueHardwareControl.h"
#include "controllers/GUIDenonControls.h"
#include "controllers/GUIPlatterControl.h"
#include "controllers/GUIPlayPauseHardwareControl.h"
#include "controllers/GUITapTempoHardwareControl.h"
#include "core/AppVersion.h"
#include "core/BuiltInData.h"
#include "core/NamedItemMap.h"
#include "gui/ColorManager.h"
#include "core/TextUtils.h"
#include "gui/GUIButton.h"
#include "gui/GUIDeckTarget.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIFlowContainer.h"
#include "gui/GUIGridContainer.h"
#include "gui/GUIImage.h"
#include "gui/GUIPasswordBox.h"
#include "gui/GUILink.h"
#include "gui/GUISlider.h"
#include "gui/GUITextButton.h"
#include "gui/LayoutLoader.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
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
#include "gui/panels/GUIProgressBar.h"
#include "gui/deck/GUIQualityIndicator.h"
#include "gui/deck/GUISamplePlayerTarget.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUISyncClock.h"
#include "gui/deck/GUISyncControl.h"
#include "gui/deck/GUITapTempoControl.h"
#include "gui/deck/GUITempoDisplay.h"
#include "gui/deck/GUITracker.h"
#include "gui/library/GUIBatchAnalyserManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUICPUMeter.h"
#include "gui/panels/GUIIndicator.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "gui/panels/GUIOptionPanel.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUITabbedPanel.h"
#include "gui/panels/GUIWarning.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "gui/GUIImageManager.h"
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

// One load with a registry of its own; what the loader made and no container took is deleted with
// it (containers delete their children).
class LayoutLoad {
public:
    LayoutLoad() { mRegistry.SetNameFunction(&ElementName); }
    explicit LayoutLoad(const std::string& text) : LayoutLoad() { Load(text); }
    ~LayoutLoad() { DeleteUnplaced(); }
    LayoutLoad(const LayoutLoad&) = delete;
    LayoutLoad& operator=(const LayoutLoad&) = delete;

    // Loads the text; the lines the loader logged.
    const std::vector<std::string>& Load(const std::string& text) {
        testing::internal::CaptureStderr();
        mLoader.LoadText(text);
        mLog = LayoutLogLines(testing::internal::GetCapturedStderr());
        return mLog;
    }
    // Loads an enciphered document; the lines the loader logged.
    const std::vector<std::string>& LoadBuiltIn(const CBuiltInBlob& blob) {
        testing::internal::CaptureStderr();
        mLoader.LoadBuiltIn(blob);
        mLog = LayoutLogLines(testing::internal::GetCapturedStderr());
        return mLog;
    }
    // How many elements were left to delete.
    size_t DeleteUnplaced() {
        const std::vector<CGUIElement*> unplaced = mLoader.TakeUnplacedElements();
        for (CGUIElement* element : unplaced) delete element;
        return unplaced.size();
    }
    CGUIElement* Find(std::u16string_view name) { return static_cast<CGUIElement*>(mRegistry.FindObject(name)); }

    CNamedItemMap mRegistry;
    CLayoutLoader mLoader{mRegistry};
    std::vector<std::string> mLog;
};

// The names of a container's current children in list order, in UTF-8 ("-" for none).
std::vector<std::string> ChildNames(CGUIElement* element) {
    std::vector<std::string> names;
    auto* container = dynamic_cast<CGUIContainer*>(element);
    if (!container) return names;
    for (void* item = container->GetChildren().First(); item; item = container->GetChildren().Next()) {
        const char16_t* name = static_cast<CGUIElement*>(item)->GetName();
        names.push_back(name ? Utf8FromWide(name) : "-");
    }
    return names;
}

class LayoutLoaderTest : public ::testing::Test {
protected:
    ColorManagerState mColorState;
    LayoutLoad mLoad;
};

// Every class name of the factory makes its own class, which has read its attributes (named,
// sized) and is registered under its id.
TEST_F(LayoutLoaderTest, FactoryMakesEachClassByItsNameWithItsAttributes) {
    struct Entry {
        std::u16string_view name;
        std::type_index made;
    };
    const Entry entries[] = {
        {u"CGUIHorizontalFlowContainer", typeid(CGUIHorizontalFlowContainer)},
        {u"CGUIHorizontalArrayContainer", typeid(CGUIHorizontalArrayContainer)},
        {u"CGUIVerticalFlowContainer", typeid(CGUIVerticalFlowContainer)},
        {u"CGUIPopupFlowContainer", typeid(CGUIPopupFlowContainer)},
        {u"CGUIOptionPanel", typeid(CGUIOptionPanel)},
        {u"CGUITabbedPanel", typeid(CGUITabbedPanel)},
        {u"CGUIGridContainer", typeid(CGUIGridContainer)},
        {u"CGUIImage", typeid(CGUIImage)},
        {u"CGUILink", typeid(CGUILink)},
        {u"CGUIButton", typeid(CGUIButton)},
        {u"CGUITextButton", typeid(CGUITextButton)},
        {u"CGUIKnob", typeid(CGUIKnob)},
        {u"CGUIMessageBox", typeid(CGUIMessageBox)},
        {u"CGUISlider", typeid(CGUISlider)},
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
        {u"CGUIDeckTarget", typeid(CGUIDeckTarget)},
        {u"CGUISamplePlayerTarget", typeid(CGUISamplePlayerTarget)},
        {u"CGUIBufferDrawTask", typeid(CGUIBufferDrawTask)},
        {u"CGUIBuffer", typeid(CGUIBuffer)},
        {u"CGUIBeatBuffer", typeid(CGUIBeatBuffer)},
        {u"CGUIDisplayTime", typeid(CGUIDisplayTime)},
        {u"CGUIProgressBar", typeid(CGUIProgressBar)},
        {u"CGUIPongGame", typeid(CGUIPongGame)},
        {u"CGUILibraryContainer", typeid(CGUILibraryContainer)},
        {u"CGUIBatchAnalyserManager", typeid(CGUIBatchAnalyserManager)},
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
        CGUIElement* element = mLoad.mLoader.CreateElement(entry.name, &id, 4, names, values);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(std::type_index(typeid(*element)), entry.made);
        EXPECT_EQ(mLoad.Find(id), element);
        // A text button sizes itself to its text instead, a level meter to its LED images, the
        // calibration scope to its own width and height (100 without them); a key read-out takes no
        // room until a key comes.
        if (entry.made == typeid(CGUICalibrator)) {
            EXPECT_EQ(Width(element), 100);
            EXPECT_EQ(Height(element), 100);
        } else if (entry.made != typeid(CGUITextButton) && entry.made != typeid(CGUILevelMeter) &&
                   entry.made != typeid(CGUIKeyInfoDisplay)) {
            EXPECT_EQ(Width(element), 7);
            EXPECT_EQ(Height(element), 9);
        }
        EXPECT_FALSE(element->mVisible);
        mLoad.mRegistry.Remove(element);
    }
    // The time display is made with the small digits.
    const std::u16string id = u"Time";
    CGUIElement* time = mLoad.mLoader.CreateElement(u"CGUIDisplayTime", &id, 0, nullptr, nullptr);
    ASSERT_NE(dynamic_cast<CGUIDisplayTime*>(time), nullptr);
    EXPECT_EQ(static_cast<CGUIDisplayTime*>(time)->GetDigitImageName(), u"DigitsSml.png");
    // Without an id the element is made but not registered.
    const int32_t registered = mLoad.mRegistry.Count();
    EXPECT_NE(mLoad.mLoader.CreateElement(u"CGUIKnob", nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(mLoad.mRegistry.Count(), registered);
}

// Names compare exactly; the class behind the one name that differs is no name of its own.
TEST_F(LayoutLoaderTest, FactoryMakesNothingForOtherNames) {
    for (std::u16string_view name : {u"CGUIDenonControls", u"cguiknob", u"CGUIKnob ", u"CGUIElement", u"ACTION", u""}) {
        SCOPED_TRACE(Narrow(name));
        const std::u16string id = u"Nothing";
        EXPECT_EQ(mLoad.mLoader.CreateElement(name, &id, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(mLoad.Find(id), nullptr);
    }
}

// The root and everything below it is registered by id and placed in its layout container in
// document order; an element without id is placed but cannot be found; a WINDOWS section's
// contents land in the section's parent exactly as if the section were not there; a MAC section
// builds nothing; only the first element of the document is built.
TEST_F(LayoutLoaderTest, RegistersIdsBuildsWindowsInPlaceAndSkipsMac) {
    const std::string sections = R"(<?xml version="1.0" encoding="UTF-8"?>
        <!-- the window -->
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIKnob id="A"/>
          <MAC><CGUIKnob id="Mac Knob"/><WINDOWS><CGUIKnob id="Mac Windows Knob"/></WINDOWS></MAC>
          <WINDOWS visible="false"><CGUIKnob id="B"/><MAC><CGUIKnob id="Nested Mac"/></MAC><CGUIButton id="Gr&#xfc;n &#x263A;"/></WINDOWS>
          <CGUIKnob min_width="3" min_height="3"/>
          <CGUIHorizontalFlowContainer id="Row"><WINDOWS><WINDOWS><CGUIKnob id="Deep"/></WINDOWS></WINDOWS></CGUIHorizontalFlowContainer>
        </CGUIVerticalFlowContainer>
        <CGUIKnob id="Second Root"/>)";
    const std::string plain = R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIKnob id="A"/><CGUIKnob id="B"/><CGUIButton id="Gr&#xfc;n &#x263A;"/>
          <CGUIKnob min_width="3" min_height="3"/>
          <CGUIHorizontalFlowContainer id="Row"><CGUIKnob id="Deep"/></CGUIHorizontalFlowContainer>
        </CGUIVerticalFlowContainer>)";
    for (const std::string& text : {sections, plain}) {
        LayoutLoad load(text);
        EXPECT_TRUE(load.mLog.empty());
        CGUIElement* root = load.Find(u"Base Panel");
        ASSERT_NE(root, nullptr);
        const std::vector<std::string> expected = {"A", "B", "Gr\xC3\xBCn \xE2\x98\xBA", "-", "Row"};
        EXPECT_EQ(ChildNames(root), expected);
        EXPECT_EQ(ChildNames(load.Find(u"Row")), std::vector<std::string>{"Deep"});
        EXPECT_EQ(load.mRegistry.Count(), 6);
        for (std::u16string_view name : {u"Mac Knob", u"Mac Windows Knob", u"Nested Mac", u"Second Root"})
            EXPECT_EQ(load.Find(name), nullptr) << Narrow(name);
        // Everything hangs below the root.
        EXPECT_EQ(load.DeleteUnplaced(), 1u);
    }
}

// A layout element ACTION inside a layout container makes no element: it declares a page of that
// container, which holds what the ACTION holds.
TEST_F(LayoutLoaderTest, ActionsBecomePagesOfTheirContainer) {
    mLoad.Load(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <ACTION id="kMainScreen"><CGUIKnob id="Main Knob"/><CGUIKnob id="Main Knob 2"/></ACTION>
          <ACTION id="kSetupScreen"><CGUIHorizontalFlowContainer id="Setup Row"/></ACTION>
        </CGUIVerticalFlowContainer>)");
    auto* root = dynamic_cast<CGUILayoutContainer*>(mLoad.Find(u"Base Panel"));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetPageCount(), 2);
    EXPECT_EQ(root->PageChildren(0), (std::vector<CGUIElement*>{mLoad.Find(u"Main Knob"), mLoad.Find(u"Main Knob 2")}));
    EXPECT_EQ(root->PageChildren(1), std::vector<CGUIElement*>{mLoad.Find(u"Setup Row")});
    ASSERT_EQ(root->GetBindings().size(), 2u);
    EXPECT_EQ(root->GetBindings()[0].value, kMainScreen);
    EXPECT_EQ(root->GetBindings()[1].value, kSetupScreen);
    EXPECT_EQ(mLoad.Find(u"kMainScreen"), nullptr);
    EXPECT_EQ(mLoad.mRegistry.Count(), 4);
}

// A second element under an id that this layout already gave is refused with one log line that names
// the id: the first keeps its place and its attributes, the second's parent adopts nothing, nothing
// inside the second is built, and the rest loads. Teardown deletes every element once.
TEST_F(LayoutLoaderTest, RefusesAnIdGivenTwice) {
    const auto& log = mLoad.Load(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIHorizontalFlowContainer id="Row 1"><CGUIKnob id="Twice" min_width="5" min_height="5"/></CGUIHorizontalFlowContainer>
          <CGUIHorizontalFlowContainer id="Row 2">
            <CGUIButton id="Twice" min_width="9" min_height="9"><CGUIKnob id="Inside Second"/></CGUIButton>
            <CGUIKnob id="After"/>
          </CGUIHorizontalFlowContainer>
        </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"Twice\""), std::string::npos) << log[0];
    CGUIElement* twice = mLoad.Find(u"Twice");
    ASSERT_NE(dynamic_cast<CGUIKnob*>(twice), nullptr);
    EXPECT_EQ(Width(twice), 5);
    EXPECT_EQ(ChildNames(mLoad.Find(u"Row 1")), std::vector<std::string>{"Twice"});
    EXPECT_EQ(ChildNames(mLoad.Find(u"Row 2")), std::vector<std::string>{"After"});
    EXPECT_EQ(twice->GetHolders().Count(), 1);
    EXPECT_EQ(mLoad.Find(u"Inside Second"), nullptr);
}

// An element with more than 30 attributes is refused with one log line, with what is inside it; 30
// attributes load. The rest of the document loads either way.
TEST_F(LayoutLoaderTest, RefusesMoreThanThirtyAttributes) {
    for (int attributes : {30, 31}) {
        SCOPED_TRACE(attributes);
        std::string many = R"(<CGUIHorizontalFlowContainer id="Many")";
        for (int i = 1; i < attributes; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        many += R"(><CGUIKnob id="Inside Many"/></CGUIHorizontalFlowContainer>)";
        LayoutLoad load(R"(<CGUIVerticalFlowContainer id="Base Panel">)" + many +
                        R"(<CGUIKnob id="After"/></CGUIVerticalFlowContainer>)");
        const bool refused = attributes > CLayoutLoader::kMaxAttributes;
        EXPECT_EQ(load.mLog.size(), refused ? 1u : 0u);
        EXPECT_EQ(load.Find(u"Many") == nullptr, refused);
        EXPECT_EQ(load.Find(u"Inside Many") == nullptr, refused);
        const std::vector<std::string> placed =
            refused ? std::vector<std::string>{"After"} : std::vector<std::string>{"Many", "After"};
        EXPECT_EQ(ChildNames(load.Find(u"Base Panel")), placed);
    }
}

// Two colour tables fill profiles 0 and 1 in document order and name them, whatever their
// attributes are called; a colour outside them writes into the profile that was current before the
// load, which is current again afterwards. A third table is refused with one log line and changes
// nothing.
TEST_F(LayoutLoaderTest, ColourTablesFillTheTwoProfiles) {
    const auto& log = mLoad.Load(R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <ColorTable label="Dark"><Color n="kRGBText" v="111111"/><Color n="kRGBBackground" v="0x010101"/></ColorTable>
          <ColorTable name="Light" other="x"><Color a="kRGBText" b="222222"/><Color a="kRGBNoSuchRow" b="FFFFFF"/></ColorTable>
          <ColorTable name="Third"><Color n="kRGBText" v="333333"/><CGUIKnob id="In Third"/></ColorTable>
          <Color first="kRGBPanelBorder" second="ABCDEF"/>
          <CGUIKnob id="After"/>
        </CGUIVerticalFlowContainer>)");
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
    EXPECT_EQ(mLoad.Find(u"In Third"), nullptr);
    EXPECT_EQ(ChildNames(mLoad.Find(u"Base Panel")), std::vector<std::string>{"After"});
}

// An id that the registry holds before the load configures that element whatever the layout
// element's name: its attributes are applied again, nothing new is made, and its child descriptions
// reach it around the building of their contents, which are made and registered but not added to
// it (it is no layout container). Its layout-container parent adopts it.
TEST_F(LayoutLoaderTest, AnIdHeldBeforeTheLoadConfiguresThatElement) {
    for (const std::string name : {"CGUILibraryContainer", "NoClassAtAll"}) {
        SCOPED_TRACE(name);
        LayoutLoad load;
        auto* library = new DescribedProbe(u"Main Library", load.mRegistry, u"Crates Knob");
        ASSERT_TRUE(load.mRegistry.Add(library));
        load.Load(R"(<CGUIVerticalFlowContainer id="Base Panel"><)" + name +
                  R"( min_width="300" id="Main Library" min_height="200"><TAB name="Crates" key="1"><CGUIKnob id="Crates Knob"/></TAB></)" +
                  name + "></CGUIVerticalFlowContainer>");

        EXPECT_EQ(load.Find(u"Main Library"), library);
        EXPECT_EQ(Width(library), 300);
        EXPECT_EQ(Height(library), 200);
        const std::vector<std::string> expected = {"attributes 3", "begin TAB name=Crates key=1 (not built)",
                                                   "end TAB (built)"};
        EXPECT_EQ(library->mTrace, expected);
        EXPECT_EQ(ChildNames(load.Find(u"Base Panel")), std::vector<std::string>{"Main Library"});
        CGUIElement* knob = load.Find(u"Crates Knob");
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->GetHolders().Count(), 0);
        // The root deletes the library it adopted; the knob waits for the code that places it.
        EXPECT_EQ(load.DeleteUnplaced(), 2u);
    }
}

// A container held before the load that already holds pages or took part in a layout keeps what it
// holds: the layout changes its attributes only. One that holds nothing yet is filled.
TEST_F(LayoutLoaderTest, AConfiguredContainerThatHoldsSomethingKeepsIt) {
    for (const bool measured : {true, false}) {
        SCOPED_TRACE(measured);
        LayoutLoad load;
        auto* panel = new CGUIVerticalFlowContainer();
        panel->SetName(u"Setup Panel");
        ASSERT_TRUE(load.mRegistry.Add(panel));
        if (measured) {
            panel->AddChild(new CGUIKnob(0, nullptr, nullptr));
            panel->Relayout();
            ASSERT_GT(panel->GetParticipatingCount(), 0);
        }
        load.Load(R"(
            <CGUIVerticalFlowContainer id="Base Panel">
              <CGUIVerticalFlowContainer id="Setup Panel" vgap="7"><CGUIKnob id="From Layout"/></CGUIVerticalFlowContainer>
            </CGUIVerticalFlowContainer>)");
        EXPECT_EQ(panel->mVGap, 7);
        EXPECT_EQ(load.Find(u"From Layout") == nullptr, measured);
        EXPECT_EQ(ChildNames(panel).size(), 1u);
        EXPECT_EQ(ChildNames(load.Find(u"Base Panel")), std::vector<std::string>{"Setup Panel"});
    }
}

// A document that does not parse gives the error panel and nothing else: "Base Panel", a vertical
// flow centred down and filling across, holding a message box with the parser's error and the
// "Exit Yes" button that sends kExitYes. Only the panel and the button are registered.
TEST_F(LayoutLoaderTest, ADocumentThatDoesNotParseGivesTheErrorPanel) {
    for (const char* text : {R"(<CGUIVerticalFlowContainer id="Base Panel"><CGUIKnob id="Open"></CGUIVerticalFlowContainer>)",
                             "", "<CGUIKnob id=\"Base Panel\" id=\"Again\"/>", "<a><b></a>"}) {
        SCOPED_TRACE(text);
        LayoutLoad load(text);
        EXPECT_TRUE(load.mLog.empty());
        EXPECT_EQ(load.mRegistry.Count(), 2);
        auto* panel = dynamic_cast<CGUIVerticalFlowContainer*>(load.Find(u"Base Panel"));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->mVAlign, CGUILayoutContainer::kAlignCenter);
        EXPECT_EQ(panel->mHAlign, CGUILayoutContainer::kAlignFill);
        auto* exit = dynamic_cast<CGUIButton*>(load.Find(u"Exit Yes"));
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->mDefaultEvent, kExitYes);
        std::vector<CGUIElement*> children;
        for (void* item = panel->GetChildren().First(); item; item = panel->GetChildren().Next())
            children.push_back(static_cast<CGUIElement*>(item));
        ASSERT_EQ(children.size(), 2u);
        auto* message = dynamic_cast<CGUIMessageBox*>(children[0]);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->CGUIElement::GetName(), nullptr);
        EXPECT_NE(Utf8FromWide(message->GetText()).find("XML_ERROR"), std::string::npos);
        EXPECT_EQ(children[1], exit);
        EXPECT_EQ(load.Find(u"Open"), nullptr);
        EXPECT_EQ(load.DeleteUnplaced(), 1u);
    }
}

// A layout blob that does not decipher (cut short, or its text's end spoiled) builds the same error
// panel, its message box saying why; the reason is logged too. The intact blob builds its tree.
TEST_F(LayoutLoaderTest, ABlobThatDoesNotDecipherGivesTheErrorPanel) {
    const CBuiltInBlob& real = GetBuiltInLayoutBlob();
    std::vector<uint8_t> spoiledBytes(real.bytes, real.bytes + real.size);
    spoiledBytes.back() ^= 0x80;
    struct {
        CBuiltInBlob blob;
        const char* reason;
    } cases[] = {
        {{BuiltInKind::kLayout, "layout", real.bytes, real.size - 1},
         "The built-in layout description is damaged: its stored length does not match its enciphered blocks."},
        {{BuiltInKind::kLayout, "layout", spoiledBytes.data(), spoiledBytes.size()},
         "The built-in layout description could not be deciphered: its key does not fit or its data is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        LayoutLoad load;
        const std::vector<std::string>& log = load.LoadBuiltIn(c.blob);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.reason), std::string::npos);
        EXPECT_EQ(load.mRegistry.Count(), 2);
        auto* panel = dynamic_cast<CGUIVerticalFlowContainer*>(load.Find(u"Base Panel"));
        ASSERT_NE(panel, nullptr);
        auto* message = dynamic_cast<CGUIMessageBox*>(static_cast<CGUIElement*>(panel->GetChildren().First()));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(Utf8FromWide(message->GetText()), c.reason);
        auto* exit = dynamic_cast<CGUIButton*>(load.Find(u"Exit Yes"));
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->mDefaultEvent, kExitYes);
        EXPECT_EQ(load.DeleteUnplaced(), 1u);
    }

    LayoutLoad intact;
    EXPECT_TRUE(intact.LoadBuiltIn(real).empty());
    EXPECT_NE(intact.Find(u"Base Panel"), nullptr);
    // The whole window, not the two elements of the error panel.
    EXPECT_GT(intact.mRegistry.Count(), 2);
    EXPECT_NE(intact.Find(u"Main Library"), nullptr);
}

// A description with no parent is dropped and only its contents are built; a document without an
// element builds nothing.
TEST_F(LayoutLoaderTest, DescriptionsWithoutParentAndDocumentsWithoutElements) {
    EXPECT_TRUE(mLoad.Load(R"(<?xml version="1.0"?><!-- nothing here -->)").empty());
    EXPECT_EQ(mLoad.mRegistry.Count(), 0);
    EXPECT_EQ(mLoad.DeleteUnplaced(), 0u);

    EXPECT_TRUE(mLoad.Load(R"(<TAB name="x"><CGUIKnob id="In Dropped"/></TAB>)").empty());
    EXPECT_NE(mLoad.Find(u"In Dropped"), nullptr);
}

// The layout manager takes "Base Panel" as the root and attaches it, announces colours and the end
// of the load, and at teardown deletes the elements of the description that no container took.
TEST(LayoutManagerLoad, TakesBasePanelAndOwnsWhatNobodyPlaced) {
    ColorManagerState colours;
    BusSpy spy({kUpdateColors, kFinishedLoadingLayoutXML});
    auto* manager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), R"(
        <CGUIVerticalFlowContainer id="Base Panel">
          <CGUIKnob id="Placed"/>
          <CGUIKnob id="Holder"><CGUIBuffer id="Loose"/><CGUIDisplayDigits/></CGUIKnob>
        </CGUIVerticalFlowContainer>)");
    CGUIElement* root = manager->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, manager->FindElement(u"Base Panel"));
    EXPECT_TRUE(root->IsAttached());
    EXPECT_TRUE(manager->FindElement(u"Placed")->IsAttached());
    EXPECT_FALSE(root->mRect.Differs(CBigRect(0, 700, 0, 1024)));
    EXPECT_NE(manager->FindElement(u"Loose"), nullptr);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kUpdateColors, kFinishedLoadingLayoutXML}));
    // The leak check of the sanitizer build holds the teardown to deleting the two loose elements
    // (plain elements, which no bus list refers to).
    delete manager;

    // The error panel becomes the root of a layout that does not parse; a description without
    // elements gives no root.
    CGUILayoutManager failed(CBigRect(0, 700, 0, 1024), "<unclosed>");
    EXPECT_NE(failed.GetRoot(), nullptr);
    EXPECT_EQ(failed.GetRoot(), failed.FindElement(u"Base Panel"));
    EXPECT_NE(failed.FindElement(u"Exit Yes"), nullptr);
    CGUILayoutManager empty(CBigRect(0, 700, 0, 1024), "<!-- -->");
    EXPECT_EQ(empty.GetRoot(), nullptr);
    // The built-in description gives its root.
    CGUILayoutManager builtIn(CBigRect(0, 700, 0, 1024));
    EXPECT_NE(builtIn.GetRoot(), nullptr);
    EXPECT_EQ(builtIn.GetRoot(), builtIn.FindElement(u"Base Panel"));
}

// The message box "Version" shows the program's version; an element of that name that is no message
// box is left as it is.
TEST(LayoutManagerLoad, VersionMessageBoxShowsTheProgramVersion) {
    ColorManagerState colours;
    struct SavedVersion {
        AppVersionInfo saved = gAppVersion;
        ~SavedVersion() { gAppVersion = saved; }
    } savedVersion;
    gAppVersion = {1, 2, 3, 4, "Velmar DJ"};
    {
        CGUILayoutManager manager(CBigRect(0, 700, 0, 1024), R"(
            <CGUIVerticalFlowContainer id="Base Panel"><CGUIMessageBox id="Version"/></CGUIVerticalFlowContainer>)");
        auto* version = dynamic_cast<CGUIMessageBox*>(manager.FindElement(u"Version"));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(Utf8FromWide(version->GetText()), "Version 1.2.3 (12304)");
    }
    {
        CGUILayoutManager manager(CBigRect(0, 700, 0, 1024), R"(
            <CGUIVerticalFlowContainer id="Base Panel"><CGUIKnob id="Version"/></CGUIVerticalFlowContainer>)");
        EXPECT_NE(dynamic_cast<CGUIKnob*>(manager.FindElement(u"Version")), nullptr);
    }
}

}  // namespace
