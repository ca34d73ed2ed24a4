// CGUIViewControllerNuvel: keeps the library's side panels (prepare, files) and the widget panels
// (effects, sample player) from crowding each other. It remembers which of each was opened last and,
// when the library reports too little room, closes the one opened first; the widget-cycling control
// steps through effect panel, sample player and closed. Made by the layout manager before the
// layout is loaded and kept as long as it. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"

#include <cstdint>

class CGUIViewControllerNuvel : public CMessageReceiver, public CUserIOMessageReceiver {
public:
    enum State : int32_t { kWidgetOpenedLast = 0, kSidePanelOpenedLast = 1, kNothingOpened = 2 };

    // Subscribes the panel messages, kTooLittleSpaceToDrawLibrary and, for every deck of the default
    // set, the UserIO input kCycleWidgetPanel.
    CGUIViewControllerNuvel();
    ~CGUIViewControllerNuvel() override;
    CGUIViewControllerNuvel(const CGUIViewControllerNuvel&) = delete;
    CGUIViewControllerNuvel& operator=(const CGUIViewControllerNuvel&) = delete;

    // Always false: the panels' own receivers act on the same messages.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // kCycleWidgetPanel, when pressed: true.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

    int32_t mState = kNothingOpened;
    // kOpenEffectPanel or kOpenSamplePlayerWidget; kNumMessages when none.
    int32_t mWidgetMessage;
    // kPreparePanelAboutToOpenOrClose or kFilesPanelAboutToOpenOrClose; kNumMessages when none.
    int32_t mSidePanelMessage;
    bool mWidgetOpen = false;
};
