/*
 * Turns selections and enable buttons on the plug-ins page into the broadcasts that the features
 * follow. A selected row is matched by its text to a tab message, and a button's message is
 * matched in a table to an enable message that carries the button's state. Elements are looked up
 * by name at each use and no pointer to them is kept, so a missing element only means that its
 * step is skipped. Filling the list also applies the start states, so it belongs to start-up and
 * to a finished layout load.
 */
#include "gui/GUIPluginsManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIListBox.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIListBoxScrollable.h"

#include <string>
#include <string_view>

CGUIPluginsManager* gPluginsManager = nullptr;

namespace {

// The constructor and the destructor both walk this table, so a message added here is also left
// again; without a case or a kEnableButtons row for it, OnMessage returns false.
constexpr int32_t kMessages[] = {kFinishedLoadingLayoutXML,         kPluginMenuChangedSelection,
                                 kEnableEffectsPluginButton,        kEnableSamplePlayerPluginButton,
                                 kEnableQX3AuxDeckPluginButton,     kEnableQX3AuxDeckPlugin,
                                 kEnablePlaylistsPluginButton,      kEnableLivePlaylistsPluginButton,
                                 kDisconnectedMode};

// The names are lookup keys for FindElement, so their spelling has to change together with the
// layout's.
constexpr std::u16string_view kPluginList = u"Avaliable Plugins List Box";
constexpr std::u16string_view kSamplePlayerButton = u"Enable Sample Player Plugin Button";
constexpr std::u16string_view kEffectsButton = u"Enable Effects Plugin Button";
constexpr std::u16string_view kMixerEffectsButton = u"Enable Sixty-Eight Torvane Button";
constexpr std::u16string_view kPlaylistsButton = u"Enable Playlists Plugin Button";
constexpr std::u16string_view kLivePlaylistsButton = u"Enable Live Playlists Plugin Button";
constexpr std::u16string_view kAuxDeckButton = u"Enable QX3 Aux Deck Plugin Button";

struct PluginRow {
    std::u16string_view text;
    int32_t tabMessage;
};
// The text is compared with the item's text in ShowSelectedPluginTab, so a row in kListedRows must
// be spelled exactly as here or selecting it shows no tab.
constexpr PluginRow kRows[] = {
    {u"TQ-7 Sample Player", kShowSamplePlayerPluginTab},
    {u"DJ FX", kShowEffectsPluginTab},
    {u"QX 3 AUX Deck", kShowQX3AuxDeckPluginTab},
    {u"Velmar Playlists", kShowPlaylistsPluginTab},
};
// The rows the list shows; the others are recognised when present.
constexpr std::u16string_view kListedRows[] = {u"TQ-7 Sample Player", u"Velmar Playlists"};

// The enable message each button's message turns into.
struct EnableButton {
    int32_t buttonMessage;
    int32_t enableMessage;
};
constexpr EnableButton kEnableButtons[] = {
    {kEnableEffectsPluginButton, kEnableEffects},
    {kEnableSamplePlayerPluginButton, kEnableSamplePlayer},
    {kEnablePlaylistsPluginButton, kEnablePlaylists},
    {kEnableLivePlaylistsPluginButton, kEnableLivePlaylists},
    {kEnableQX3AuxDeckPluginButton, kEnableQX3AuxDeckPlugin},
};

intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

CGUIElement* Find(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// dynamic_cast passes null on, so no layout manager, no such element and an element of another
// type all come out as null.
CGUIButton* FindButton(std::u16string_view name) { return dynamic_cast<CGUIButton*>(Find(name)); }

CGUIListBox* FindPluginList() {
    auto* panel = dynamic_cast<CGUIListBoxScrollable*>(Find(kPluginList));
    return panel ? &panel->GetListBox() : nullptr;
}

void SetButton(std::u16string_view name, bool on) {
    if (CGUIButton* button = FindButton(name)) button->SetOn(on);
}

}  // namespace

// The start broadcasts leave from inside the constructor, before gPluginsManager can be assigned
// the new object.
CGUIPluginsManager::CGUIPluginsManager() {
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
    if (gLayoutManager) FillPluginList();
}

CGUIPluginsManager::~CGUIPluginsManager() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    if (gPluginsManager == this) gPluginsManager = nullptr;
}

bool CGUIPluginsManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kFinishedLoadingLayoutXML:
        FillPluginList();
        return true;
    case kPluginMenuChangedSelection:
        ShowSelectedPluginTab();
        return true;
    case kEnableQX3AuxDeckPlugin:
        // The aux deck's song goes with it.
        if (p == 0 && gDeckManager) gDeckManager->LoadSong(2, nullptr, nullptr, false, nullptr);
        return false;
    case kDisconnectedMode:
        if (CGUIButton* button = FindButton(kAuxDeckButton); button && button->IsOn())
            BroadcastMessage(kShowQX3AuxDeckControls);
        return true;
    default:
        break;
    }
    // Switching the aux deck button off sends kEnableQX3AuxDeckPlugin with 0, which this class
    // subscribes to as well, so the song is unloaded by the case above. q has to hold a
    // CGUIElement pointer: the cast back from an integer adjusts nothing for another base class.
    for (const EnableButton& entry : kEnableButtons) {
        if (entry.buttonMessage != id) continue;
        // The sender is the button whose state is announced; without one nothing is.
        if (auto* button = dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(q)))
            BroadcastMessage(entry.enableMessage, button->IsOn() ? 1 : 0, Arg(this));
        return true;
    }
    return false;
}

void CGUIPluginsManager::FillPluginList() {
    if (CGUIListBox* list = FindPluginList()) {
        list->mSelectionEvent = kPluginMenuChangedSelection;
        // FindItemIndex takes a terminated string, which a view does not promise, hence the copy.
        for (std::u16string_view text : kListedRows) {
            // A list filled before keeps its rows once.
            if (list->FindItemIndex(std::u16string(text).c_str()) >= 0) continue;
            list->mItems.PushBack(new CGUIListBoxItem(text, kRGBFocusSelectedText, kRGBUnselectedText, nullptr, false));
            list->UpdateContentSize();
            list->SetNeedsRedraw(true);
        }
        list->SetSelectedIndex(0, true);
    }
    // A second layout load comes through here too, so it puts the switches back to their start
    // states.
    SetDefaultPluginStates();
    ShowSelectedPluginTab();
}

void CGUIPluginsManager::SetDefaultPluginStates() {
    const intptr_t self = Arg(this);
    SetButton(kSamplePlayerButton, true);
    BroadcastMessage(kEnableSamplePlayer, 1, self);
    SetButton(kEffectsButton, false);
    SetButton(kMixerEffectsButton, false);
    SetButton(kPlaylistsButton, true);
    BroadcastMessage(kEnablePlaylists, 1, self);
    SetButton(kLivePlaylistsButton, false);
    SetButton(kAuxDeckButton, false);
}

void CGUIPluginsManager::ShowSelectedPluginTab() {
    CGUIListBox* list = FindPluginList();
    CGUIListBoxItem* selected = list ? list->GetSelectedItem() : nullptr;
    if (!selected) return;
    for (const PluginRow& row : kRows)
        if (row.text == selected->text) BroadcastMessage(row.tabMessage, 1, Arg(this));
}
