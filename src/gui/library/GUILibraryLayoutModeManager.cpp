/*
 * Holds the library's current layout mode and carries the text size and cover size between their
 * sliders, the shared library metrics and the settings store. Work arrives through OnMessage: mode
 * messages change mLayoutMode and announce it, slider messages push a slider's value into the
 * metrics, and size-change messages push the metrics back into the sliders. The destructor
 * unsubscribes before it stores the text size, so what is stored is the size in force when the
 * manager goes.
 */
#include "gui/library/GUILibraryLayoutModeManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUILibraryContainer.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kFontSizeSetting = u"Library_Font_Size";

// The constructor and the destructor both walk this list, so an id added here is joined and left
// in step; a new case in OnMessage needs its id here too.
constexpr int32_t kMessages[] = {kLibraryLayoutMode_Classic,  kLibraryLayoutMode_List,
                                 kLibraryLayoutMode_List_Grid, kLibraryLayoutMode_Grid,
                                 kLibraryLayoutMode_Classic_With_Art, kGetLibraryLayoutMode,
                                 kLibraryFontSizeSlider,      kLibraryAlbumArtSizeSlider,
                                 kLoadPreferences,            kLibraryFontSizeChanged,
                                 kLibraryAlbumArtSizeChanged};

// Null stands for no layout manager, no such element or an element that is not a slider, so
// callers must test the result.
CGUISlider* FindSlider(const char16_t* name) {
    return gLayoutManager ? dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(name)) : nullptr;
}

}  // namespace

CGUILibraryLayoutModeManager::CGUILibraryLayoutModeManager() {
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

CGUILibraryLayoutModeManager::~CGUILibraryLayoutModeManager() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    WriteFontSizeSetting();
}

bool CGUILibraryLayoutModeManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
    case kLibraryLayoutMode_Classic:
    case kLibraryLayoutMode_List:
    case kLibraryLayoutMode_List_Grid:
    case kLibraryLayoutMode_Grid:
    case kLibraryLayoutMode_Classic_With_Art: {
        // The mode is the distance from kLibraryLayoutMode_Classic, which itself gives 0, so the
        // five mode ids must stay consecutive and in this order.
        mLayoutMode = id - kLibraryLayoutMode_Classic;
        PostBusMessage(kChangedLibraryLayoutMode, mLayoutMode, reinterpret_cast<intptr_t>(this));
        auto* panel = MainLibraryPanel();
        if (CGUIEntryDataTable* table = panel ? panel->GetCurrentTable() : nullptr)
            table->ScrollIndexIntoView(table->GetCurrentIndex(), false);
        return true;
    }
    case kGetLibraryLayoutMode:
        if (!p) return false;
        *reinterpret_cast<int32_t*>(p) = mLayoutMode;
        return true;
    case kLibraryFontSizeSlider: {
        CGUISlider* slider = FindSlider(u"Library Font Size Slider");
        if (!slider) return false;
        SetLibraryFontSize(static_cast<int32_t>(slider->GetScaledValue()));
        return true;
    }
    case kLibraryAlbumArtSizeSlider: {
        CGUISlider* slider = FindSlider(u"Library Album Art Size Slider");
        if (!slider) return false;
        const float value = slider->GetScaledValue();
        // Negative values are caught first because a negative float has no defined conversion to
        // uint32_t; 3.7 is cut to 3.
        SetLibraryAlbumArtSize(value < 0.0f ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value)));
        return true;
    }
    case kLoadPreferences:
        ReadFontSizeSetting();
        SyncSliders();
        return true;
    case kLibraryFontSizeChanged:
    case kLibraryAlbumArtSizeChanged:
        SyncSliders();
        return true;
    default:
        return false;
    }
}

// A stored 0xFFFFFFFF would turn into -1 as an int32_t and land on the low end; capped at 1000
// first, it stays above the range.
void CGUILibraryLayoutModeManager::ReadFontSizeSetting() {
    uint32_t stored = 0;
    if (!ReadSettingDword(kFontSizeSetting, stored)) return;
    // A stored value far outside the range still lands on its nearer end.
    SetLibraryFontSize(static_cast<int32_t>(std::min<uint32_t>(stored, 1000)));
}

void CGUILibraryLayoutModeManager::WriteFontSizeSetting() {
    WriteSettingDword(kFontSizeSetting, static_cast<uint32_t>(gLibraryText.fontSize));
}

void CGUILibraryLayoutModeManager::SyncSliders() {
    if (CGUISlider* slider = FindSlider(u"Library Font Size Slider"))
        if (slider->GetScaledValue() != static_cast<float>(gLibraryText.fontSize))
            slider->SetScaledValue(static_cast<float>(gLibraryText.fontSize));
    if (CGUISlider* slider = FindSlider(u"Library Album Art Size Slider"))
        if (slider->GetScaledValue() != static_cast<float>(gLibraryAlbumArtSizeStep))
            slider->SetScaledValue(static_cast<float>(gLibraryAlbumArtSizeStep));
}
