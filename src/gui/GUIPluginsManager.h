// CGUIPluginsManager: the plug-ins page of the settings screen. A plug-in here is one of the
// program's own features that the DJ switches on or off: the sample player, the effects, the
// playlists, the live playlists, the aux deck and the mixer effects. The page lists the plug-ins
// ("Avaliable Plugins List Box"), whose selected row shows that plug-in's settings tab, and holds
// their enable buttons, whose state it turns into the enable messages the features follow
// (kEnableSamplePlayer, kEnableEffects, kEnablePlaylists, kEnableLivePlaylists,
// kEnableQX3AuxDeckPlugin). It has no element of its own: it works on the page's elements, found by
// name each time. Nothing is loaded: the features are built in.
//
// One instance, gPluginsManager, made at start-up after the central controller and deleted at the
// teardown. GUI thread.
#pragma once

#include "core/MessageReceiver.h"

#include <cstdint>

class CGUIPluginsManager : public CMessageReceiver {
public:
    // Joins its nine messages. The layout is loaded before the manager is made, so the list is
    // filled and the start states given at once when the layout manager exists.
    CGUIPluginsManager();
    ~CGUIPluginsManager() override;
    CGUIPluginsManager(const CGUIPluginsManager&) = delete;
    CGUIPluginsManager& operator=(const CGUIPluginsManager&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The list's rows ("TQ-7 Sample Player", "Velmar Playlists"; a row it has already is not added
    // again), the first selected; then the start states and the selected plug-in's tab.
    void FillPluginList();
    // The sample player and the playlists on, the rest off; each change announced.
    void SetDefaultPluginStates();
    // The tab message of the selected row, broadcast with 1.
    void ShowSelectedPluginTab();
};

extern CGUIPluginsManager* gPluginsManager;
