#include "gui/panels/GUIKnob.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"

CGUIKnob::CGUIKnob() { SubscribeInternalMessage(kChangedSongInfo, this); }

CGUIKnob::CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values) : CGUIKnob() {
    ApplyXmlAttributes(count, names, values);
}

CGUIKnob::~CGUIKnob() { UnsubscribeInternalMessage(kChangedSongInfo, this); }

bool CGUIKnob::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kChangedSongInfo || !gDeckManager) return false;
    // The announcement names the deck by its address; the deck names its gain knob.
    for (int32_t i = 0; i < gDeckManager->mDeckCount; ++i) {
        const CDeck* deck = gDeckManager->GetDeck(i);
        if (deck && reinterpret_cast<intptr_t>(deck) == q && deck->mGainKnob == this) {
            BindTrackGain(reinterpret_cast<CSongInfo*>(p));
            break;
        }
    }
    return false;
}
