/*
 * Follows the open and close messages of two panel groups and keeps the latest of each in a few
 * fields. The decisions, on lack of space or a press of the cycling control, only broadcast
 * messages; the fields change when such messages arrive in OnMessage, so the subscriptions must
 * last as long as the object.
 */
#include "gui/GUIViewControllerNuvel.h"

#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <string_view>

namespace {

// The constructor and destructor both walk this list, so a message added here is subscribed and
// unsubscribed alike.
constexpr int32_t kWatched[] = {kOpenEffectPanel, kOpenSamplePlayerWidget, kPreparePanelAboutToOpenOrClose,
                                kFilesPanelAboutToOpenOrClose, kTooLittleSpaceToDrawLibrary};

// Turns off the registered button of that name, when there is one.
void TurnOffButton(std::u16string_view name) {
    if (!gLayoutManager) return;
    // The cast gives null for a missing element as well as for one that is not a button.
    if (auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name))) button->SetOn(false);
}

}  // namespace

CGUIViewControllerNuvel::CGUIViewControllerNuvel() : mWidgetMessage(kNumMessages), mSidePanelMessage(kNumMessages) {
    for (int32_t id : kWatched) SubscribeInternalMessage(id, this);
    SubscribeUserIOInput(kCycleWidgetPanel, this, -1, kDefaultDecks);
}

CGUIViewControllerNuvel::~CGUIViewControllerNuvel() {
    for (int32_t id : kWatched) UnsubscribeInternalMessage(id, this);
    UnsubscribeUserIOInput(kCycleWidgetPanel, this, -1, kDefaultDecks);
}

bool CGUIViewControllerNuvel::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kPreparePanelAboutToOpenOrClose:
        case kFilesPanelAboutToOpenOrClose:
            if (p != 0) {
                mSidePanelMessage = id;
                mState = kSidePanelOpenedLast;
            } else if (mSidePanelMessage == id) {
                // Only the remembered panel's own closing clears the field: if files opened after
                // prepare, a late close of prepare leaves files remembered.
                mSidePanelMessage = kNumMessages;
            }
            break;
        case kOpenEffectPanel:
        case kOpenSamplePlayerWidget:
            if (p != 0) {
                mWidgetMessage = id;
                mWidgetOpen = true;
                mState = kWidgetOpenedLast;
            } else {
                mWidgetOpen = false;
                if (mWidgetMessage == id) mWidgetMessage = kNumMessages;
            }
            break;
        case kTooLittleSpaceToDrawLibrary:
            // The panel opened first gives way to the one opened last.
            if (mState == kSidePanelOpenedLast && mWidgetMessage != kNumMessages) {
                // This object receives the broadcast too and forgets the widget there. mState
                // stays as it is, so a repeated space message then finds no widget to close.
                BroadcastMessage(mWidgetMessage, 0, 0);
            } else if (mState == kWidgetOpenedLast && mSidePanelMessage == kPreparePanelAboutToOpenOrClose) {
                TurnOffButton(u"Prepare Button");
                BroadcastMessage(kTrackStackMode, 0, 0);
            } else if (mState == kWidgetOpenedLast && mSidePanelMessage == kFilesPanelAboutToOpenOrClose) {
                TurnOffButton(u"Import Button");
                BroadcastMessage(kFinderMode, 0, 0);
            }
            break;
        default:
            break;
    }
    return false;
}

bool CGUIViewControllerNuvel::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (id != kCycleWidgetPanel || !message || !message->GetBool()) return false;
    // With nothing remembered, the first press opens the effect panel, the second the sample
    // player, and the third closes it, which clears mWidgetMessage and starts the round again.
    if (mWidgetMessage == kOpenEffectPanel)
        BroadcastMessage(kOpenSamplePlayerWidget, 1, 0);
    else if (mWidgetMessage == kOpenSamplePlayerWidget && mWidgetOpen)
        BroadcastMessage(kOpenSamplePlayerWidget, 0, 0);
    else
        BroadcastMessage(kOpenEffectPanel, 1, 0);
    return true;
}
