/*
 * Turns an XML layout text into a tree of GUI elements. Load deciphers the built-in text, LoadText
 * parses it, and BuildElement walks it depth first: CreateElement makes or reuses the element of a
 * tag, and BuildChildren adds what is inside to the container. Other tags are platform sections,
 * colour entries or messages to the parent element. New elements gather in mMade until
 * TakeUnplacedElements, called after the load, hands out those without a holder. A text that
 * cannot be deciphered or parsed gives a small panel with the error and an exit button instead.
 */
#include "gui/LayoutLoader.h"

#include "MessageIds.h"

#include "controllers/GUICalibrator.h"
#include "controllers/GUICueHardwareControl.h"
#include "controllers/GUIDenonControls.h"
#include "controllers/GUIPlatterControl.h"
#include "controllers/GUIPlayPauseHardwareControl.h"
#include "controllers/GUITapTempoHardwareControl.h"
#include "core/BuiltInData.h"
#include "core/NamedItemMap.h"
#include "core/TextUtils.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIDeckTarget.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIFlowContainer.h"
#include "gui/GUIGridContainer.h"
#include "gui/GUIImage.h"
#include "gui/GUILayoutContainer.h"
#include "gui/GUILink.h"
#include "gui/GUIPasswordBox.h"
#include "gui/GUISlider.h"
#include "gui/GUITextButton.h"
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

#include <tinyxml2.h>

#include <cstdio>
#include <new>

namespace {

using AttributeList = const std::u16string_view*;
using MakeFunction = CGUIElement* (*)(int32_t count, AttributeList names, AttributeList values);

// Classes whose constructor takes the attribute list.
template <class T>
CGUIElement* MakeWithAttributes(int32_t count, AttributeList names, AttributeList values) {
    return new T(count, names, values);
}

// Classes made with their default constructor and then given the list.
template <class T>
CGUIElement* MakeThenApply(int32_t count, AttributeList names, AttributeList values) {
    T* element = new T();
    element->ApplyXmlAttributes(count, names, values);
    return element;
}

// Neither template fits: the constructor is given a file name before the attributes are applied.
CGUIElement* MakeDisplayTime(int32_t count, AttributeList names, AttributeList values) {
    auto* element = new CGUIDisplayTime(u"DigitsSml.png");
    element->ApplyXmlAttributes(count, names, values);
    return element;
}

struct FactoryEntry {
    std::u16string_view name;
    MakeFunction make;
};

// The class names in the order in which they are compared. One name differs from the class it
// makes: CGUIDenonLoopControls.
constexpr FactoryEntry kFactory[] = {
    {u"CGUIHorizontalFlowContainer", &MakeWithAttributes<CGUIHorizontalFlowContainer>},
    {u"CGUIHorizontalArrayContainer", &MakeWithAttributes<CGUIHorizontalArrayContainer>},
    {u"CGUIVerticalFlowContainer", &MakeWithAttributes<CGUIVerticalFlowContainer>},
    {u"CGUIPopupFlowContainer", &MakeWithAttributes<CGUIPopupFlowContainer>},
    {u"CGUIOptionPanel", &MakeWithAttributes<CGUIOptionPanel>},
    {u"CGUITabbedPanel", &MakeWithAttributes<CGUITabbedPanel>},
    {u"CGUIGridContainer", &MakeWithAttributes<CGUIGridContainer>},
    {u"CGUIImage", &MakeWithAttributes<CGUIImage>},
    {u"CGUILink", &MakeWithAttributes<CGUILink>},
    {u"CGUIButton", &MakeWithAttributes<CGUIButton>},
    {u"CGUITextButton", &MakeWithAttributes<CGUITextButton>},
    {u"CGUIKnob", &MakeWithAttributes<CGUIKnob>},
    {u"CGUIMessageBox", &MakeWithAttributes<CGUIMessageBox>},
    {u"CGUISlider", &MakeWithAttributes<CGUISlider>},
    {u"CGUICalibrator", &MakeWithAttributes<CGUICalibrator>},
    {u"CGUIWarning", &MakeWithAttributes<CGUIWarning>},
    {u"CGUIIndicator", &MakeWithAttributes<CGUIIndicator>},
    {u"CGUIHoldIndicator", &MakeWithAttributes<CGUIHoldIndicator>},
    {u"CGUIPopupMenu", &MakeWithAttributes<CGUIPopupMenu>},
    {u"CGUIEditBox", &MakeWithAttributes<CGUIEditBox>},
    {u"CGUIPasswordBox", &MakeWithAttributes<CGUIPasswordBox>},
    {u"CGUIProgressBarWithText", &MakeThenApply<CGUIProgressBarWithText>},
    {u"CGUIInfoDisplay", &MakeWithAttributes<CGUIInfoDisplay>},
    {u"CGUITapTempoControl", &MakeWithAttributes<CGUITapTempoControl>},
    {u"CGUIKeyInfoDisplay", &MakeWithAttributes<CGUIKeyInfoDisplay>},
    {u"CGUIBufferOverview", &MakeThenApply<CGUIBufferOverview>},
    {u"CGUITempoDisplay", &MakeWithAttributes<CGUITempoDisplay>},
    {u"CGUIQualityIndicator", &MakeThenApply<CGUIQualityIndicator>},
    {u"CGUITracker", &MakeThenApply<CGUITracker>},
    {u"CGUICPUMeter", &MakeThenApply<CGUICPUMeter>},
    {u"CGUIMarker", &MakeWithAttributes<CGUIMarker>},
    {u"CGUIDisplayDigits", &MakeThenApply<CGUIDisplayDigits>},
    {u"CGUILevelMeter", &MakeWithAttributes<CGUILevelMeter>},
    {u"CGUIScratchPad", &MakeThenApply<CGUIScratchPad>},
    {u"CGUIPlatterControl", &MakeThenApply<CGUIPlatterControl>},
    {u"CGUIDeckTarget", &MakeThenApply<CGUIDeckTarget>},
    {u"CGUISamplePlayerTarget", &MakeThenApply<CGUISamplePlayerTarget>},
    {u"CGUIBufferDrawTask", &MakeThenApply<CGUIBufferDrawTask>},
    {u"CGUIBuffer", &MakeThenApply<CGUIBuffer>},
    {u"CGUIBeatBuffer", &MakeThenApply<CGUIBeatBuffer>},
    {u"CGUIDisplayTime", &MakeDisplayTime},
    {u"CGUIProgressBar", &MakeThenApply<CGUIProgressBar>},
    {u"CGUIPongGame", &MakeThenApply<CGUIPongGame>},
    {u"CGUILibraryContainer", &MakeThenApply<CGUILibraryContainer>},
    {u"CGUIBatchAnalyserManager", &MakeThenApply<CGUIBatchAnalyserManager>},
    {u"CGUIListBoxScrollable", &MakeThenApply<CGUIListBoxScrollable>},
    {u"CGUITapTempoHardwareControl", &MakeThenApply<CGUITapTempoHardwareControl>},
    {u"CGUICueHardwareControl", &MakeThenApply<CGUICueHardwareControl>},
    {u"CGUIPlayPauseHardwareControl", &MakeThenApply<CGUIPlayPauseHardwareControl>},
    {u"CGUIDenonLoopControls", &MakeThenApply<CGUIDenonControls>},
    {u"CGUIImageManager", &MakeThenApply<CGUIImageManager>},
    {u"CGUIDeckAlbumArtDisplay", &MakeThenApply<CGUIDeckAlbumArtDisplay>},
    {u"CGUIEffectsInfoDisplay", &MakeThenApply<CGUIEffectsInfoDisplay>},
    {u"CGUIMasterTempoInfoDisplay", &MakeThenApply<CGUIMasterTempoInfoDisplay>},
    {u"CGUISyncControl", &MakeThenApply<CGUISyncControl>},
    {u"CGUISyncClock", &MakeThenApply<CGUISyncClock>},
    {u"CGUIAdvancedPopupMenu", &MakeThenApply<CGUIAdvancedPopupMenu>},
};

// A container that took part in a layout or holds pages keeps what it holds: a layout element that
// names such a container (an id held before the load) changes its attributes, not its contents.
bool KeepsItsContents(CGUIElement* element) {
    auto* container = dynamic_cast<CGUILayoutContainer*>(element);
    return container && (container->GetParticipatingCount() > 0 || container->GetPageCount() > 0);
}

}  // namespace

void LogLayoutLine(std::u16string_view text) {
    std::fprintf(stderr, "Velmar DJ: layout: %s\n", Utf8FromWide(text).c_str());
}

CLayoutLoader::CLayoutLoader(CNamedItemMap& registry) : mRegistry(registry) {}

void CLayoutLoader::Load() { LoadBuiltIn(GetBuiltInLayoutBlob()); }

void CLayoutLoader::LoadBuiltIn(const CBuiltInBlob& blob) {
    // The text is released when the tree is built.
    std::string text;
    std::string error;
    if (!DecipherBuiltInText(blob, text, error)) {
        LogLayoutLine(WideFromUtf8(error));
        BuildErrorPanel(WideFromUtf8(error));
        return;
    }
    LoadText(text);
}

// The parse is given the length, so the text needs no terminating zero. Only the first element of
// the document is built, with what it holds; the returned pointer can be dropped because a new
// element stays in mMade.
void CLayoutLoader::LoadText(std::string_view text) {
    // The first ColorTable raises this to 0, the number of the first profile.
    mColorProfileCounter = -1;
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        BuildErrorPanel(WideFromUtf8(document.ErrorStr()));
        return;
    }
    // A document without an element builds nothing.
    if (const tinyxml2::XMLElement* root = document.FirstChildElement()) BuildElement(root, nullptr);
}

// Too many attributes or an id built before drops the element with its whole subtree. A tag for
// which CreateElement gives an element returns it, and the calling BuildChildren adds it to its
// container. The other tags return null, because what they hold was already built into the same
// parent: a button inside WINDOWS inside a container is added by the inner BuildChildren, and the
// outer one gets null and adds nothing.
CGUIElement* CLayoutLoader::BuildElement(const tinyxml2::XMLElement* element, CGUIElement* parent) {
    if (!element) return nullptr;
    const std::u16string name = WideFromUtf8(element->Name());

    int32_t count = 0;
    for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next())
        ++count;
    // The arrays below have room for kMaxAttributes entries, so the count is checked before they
    // are filled: 30 attributes fit, 31 drop the element.
    if (count > kMaxAttributes) {
        LogLayoutLine(u"an element " + name + u" with more than 30 attributes is left out, with everything inside it");
        return nullptr;
    }
    // Names and values in document order; views into the converted texts.
    std::vector<std::u16string> texts;
    // The reserve keeps the views and `id` valid: three attributes need six strings, and if the
    // vector had to grow on the way, its strings would move and leave them dangling.
    texts.reserve(size_t(count) * 2);
    std::u16string_view names[kMaxAttributes];
    std::u16string_view values[kMaxAttributes];
    const std::u16string* id = nullptr;  // the last `id` counts
    int32_t i = 0;
    for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next(), ++i) {
        names[i] = texts.emplace_back(WideFromUtf8(attribute->Name()));
        values[i] = texts.emplace_back(WideFromUtf8(attribute->Value()));
        if (names[i] == u"id") id = &texts.back();
    }

    // A second element under an id would be the first element again, and its parent would adopt
    // that one too: two containers would hold it.
    if (id && mIdsBuilt.count(*id)) {
        LogLayoutLine(u"the id \"" + *id + u"\" of an element " + name +
                      u" is already given to another element; the element is left out, with everything inside it");
        return nullptr;
    }

    // The names and values are views into `texts`, which ends with this call, so an element that
    // needs one later must copy it.
    if (CGUIElement* made = CreateElement(name, id, count, names, values)) {
        // Entered before the children are built, so that an element inside which repeats the id is
        // refused as well.
        if (id) mIdsBuilt.insert(*id);
        if (!KeepsItsContents(made)) BuildChildren(element, made);
        return made;
    }

    if (name == u"WINDOWS") {
        BuildChildren(element, parent);
    } else if (name == u"MAC") {
        // Another platform's section.
    } else if (name == u"ColorTable") {
        // The counter stands at -1, 0 and 1 when the first three tables arrive; the third would
        // make it 2 and is dropped.
        if (mColorProfileCounter + 1 >= CColorManager::kNumProfiles) {
            LogLayoutLine(u"a third ColorTable is left out: there are two colour profiles");
            return nullptr;
        }
        ++mColorProfileCounter;
        const int32_t savedProfile = gColorManager.mCurrentProfile;
        // A Color tag passes no profile number, so the table's own profile is current while its
        // rows are read, and the earlier one comes back afterwards.
        gColorManager.mCurrentProfile = mColorProfileCounter;
        if (count > 0) SetColorProfileName(mColorProfileCounter, values[0]);
        BuildChildren(element, parent);
        gColorManager.mCurrentProfile = savedProfile;
    } else if (name == u"Color") {
        // Attribute names are not looked at: the first value names the row, the second is the colour.
        if (count >= 2) SetThemeColor(values[0], values[1]);
    } else {
        // The parent hears of an unknown tag before and after its children. With B inside A, both
        // unknown, it is told A, B, end of B, end of A.
        if (parent) parent->OnXmlChildElement(name, count, names, values);
        BuildChildren(element, parent);
        if (parent) parent->OnXmlChildElementEnd(name);
    }
    return nullptr;
}

// Children are added in document order, each after its own subtree is built. A parent that is null
// or no layout container adopts nothing here; new children that end up without a holder are left
// to TakeUnplacedElements.
void CLayoutLoader::BuildChildren(const tinyxml2::XMLElement* element, CGUIElement* parent) {
    auto* container = dynamic_cast<CGUILayoutContainer*>(parent);
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        CGUIElement* built = BuildElement(child, parent);
        if (container && built && built != parent) container->AddChild(built);
    }
}

// An id that the registry knows wins over the class name: the existing element gets the
// attributes, whatever the tag is called, and is not entered in mMade as a new one. Otherwise the
// class name picks a maker from kFactory. Null means that no class has the name or that memory ran
// out.
CGUIElement* CLayoutLoader::CreateElement(std::u16string_view className, const std::u16string* id, int32_t count,
                                          const std::u16string_view* names, const std::u16string_view* values) {
    if (id) {
        // The cast is not checked at run time: what the registry holds under a layout id must be a
        // CGUIElement.
        if (auto* existing = static_cast<CGUIElement*>(mRegistry.FindObject(*id))) {
            existing->ApplyXmlAttributes(count, names, values);
            return existing;
        }
    }
    CGUIElement* element = nullptr;
    for (const FactoryEntry& entry : kFactory) {
        if (entry.name != className) continue;
        // Only a failed allocation becomes null; another exception passes on to the caller.
        try {
            element = entry.make(count, names, values);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        break;
    }
    if (!element) return nullptr;
    mMade.push_back(element);
    if (id) mRegistry.Add(element);
    return element;
}

// Reads every element in mMade, so it must run before one of them is deleted. An element with a
// holder is left to it; the others, such as a root that nothing adopted, go to the caller. mMade
// is emptied, so a second call with no load between gives an empty list.
std::vector<CGUIElement*> CLayoutLoader::TakeUnplacedElements() {
    std::vector<CGUIElement*> unplaced;
    for (CGUIElement* element : mMade)
        if (element->GetHolders().Count() == 0) unplaced.push_back(element);
    mMade.clear();
    return unplaced;
}

// Follows the same bookkeeping as a layout: each new element enters mMade, and the panel and the
// button, but not the message, enter the registry.
void CLayoutLoader::BuildErrorPanel(std::u16string_view errorText) {
    // Centred down, filling across.
    auto* panel = new CGUIVerticalFlowContainer(CGUILayoutContainer::kAlignCenter, CGUILayoutContainer::kAlignFill);
    // Named before the registry gets it, as Add is passed no name of its own; the button below
    // keeps the same order.
    panel->SetName(u"Base Panel");
    mMade.push_back(panel);
    mRegistry.Add(panel);

    auto* message = new CGUIMessageBox();
    // SetText is given a bare pointer, and a view need not end in a zero, so a terminated copy is
    // made for the call.
    message->SetText(std::u16string(errorText).c_str());
    mMade.push_back(message);
    panel->AddChild(message);

    auto* exit = new CGUIButton(u"bYesOff.png", u"bYesOn.png", nullptr, u"FF3366");
    exit->SetEvent(kExitYes);
    exit->SetName(u"Exit Yes");
    mMade.push_back(exit);
    panel->AddChild(exit);
    mRegistry.Add(exit);
}
