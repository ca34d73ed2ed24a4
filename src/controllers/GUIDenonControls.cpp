/*
 * Turns the six bus messages of a deck's named Denon buttons into loop, key lock and pitch range
 * actions. OnMessage finds the slot by the id, looks the button up in the layout and acts on that
 * button's own state; the message's arguments are not read. Flip and the velocity press outlive
 * their message: flip changes what later presses do, and a velocity press is settled by the
 * release in OnMessage or by the timeout in Run, whichever comes first. Run also polls the song
 * and the deck for the two lamps.
 */
#include "controllers/GUIDenonControls.h"

#include "MessageIds.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Threads.h"

#include <string>

namespace {

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

// The slot is the index into kDeckAIds, kDeckBIds and the names in OnMessage, so the four lists
// must keep the same order.
enum Slot : int32_t { kSlotFlip = 0, kSlotA1, kSlotA2, kSlotB, kSlotExitReloop, kSlotVelocity, kButtonCount };
// The bus ids of each deck's buttons: deck A's for deck 0, deck B's for every other deck.
constexpr int32_t kDeckAIds[kButtonCount] = {kDenonFlipButtonA, kDenonA1ButtonA,         kDenonA2ButtonA,
                                             kDenonBButtonA,    kDenonExitReloopButtonA, kDenonToggleVelocitySliderRangeA};
constexpr int32_t kDeckBIds[kButtonCount] = {kDenonFlipButtonB, kDenonA1ButtonB,         kDenonA2ButtonB,
                                             kDenonBButtonB,    kDenonExitReloopButtonB, kDenonToggleVelocitySliderRangeB};

const int32_t* IdsOf(int32_t deck) { return deck == 0 ? kDeckAIds : kDeckBIds; }

// A saved loop in the song's slot (0 or 1).
bool HoldsLoop(CSongInfo& song, int32_t slot) {
    // The record is read through a pointer into the song's markers, so the lock is held until the
    // test is done.
    CLockGuard guard(song.GetMarkerLock());
    const CSongMarker* record = song.GetMarker(slot);
    return record && record->mKind != CSongMarker::kUnset && record->mStart != -1;
}

}  // namespace

CGUIDenonControls::~CGUIDenonControls() {
    Subscribe(false);
    Deactivate();
}

void CGUIDenonControls::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIElement::DetachFromContainer(container);
}

void CGUIDenonControls::Subscribe(bool on) {
    // Leaves by the deck noted when subscribing, not by mDeckId, which new attributes may have
    // changed by now.
    if (mSubscribedDeck >= 0)
        for (int32_t i = 0; i < kButtonCount; ++i) UnsubscribeInternalMessage(IdsOf(mSubscribedDeck)[i], this);
    mSubscribedDeck = -1;
    if (!on || mDeckId < 0) return;
    for (int32_t i = 0; i < kButtonCount; ++i) SubscribeInternalMessage(IdsOf(mDeckId)[i], this);
    mSubscribedDeck = mDeckId;
}

void CGUIDenonControls::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                           const std::u16string_view* values) {
    // The deck must be parsed first: Subscribe picks the ids from mDeckId.
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    Subscribe(true);
    Activate();
}

CGUIButton* CGUIDenonControls::Button(std::u16string_view stem) const {
    if (!gLayoutManager) return nullptr;
    std::u16string name(stem);
    name += mDeckId == 0 ? u" A" : u" B";
    return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
}

CGUIButton* CGUIDenonControls::Lamp(int32_t slot) {
    // The names are built again just when the deck changes; the INT32_MIN start makes the first
    // call build them.
    if (mLampDeck != mDeckId) {
        const char16_t* deck = mDeckId == 0 ? u" A" : u" B";
        mLamps[0] = CNamedElement(std::u16string(u"Denon A1 Button") + deck);
        mLamps[1] = CNamedElement(std::u16string(u"Denon A2 Button") + deck);
        mLampDeck = mDeckId;
    }
    return mLamps[slot].GetAs<CGUIButton>();
}

void CGUIDenonControls::ClearLoop() {
    if (CDeck* deck = gDeckManager ? gDeckManager->GetDeck(mDeckId) : nullptr) deck->HideAutoLoopPanel();
    BroadcastMessage(mDeckId == 0 ? kClearLoopA : kClearLoopB, AsArgument(static_cast<CGUIElement*>(this)), 0);
    // One clear uses flip up, even if its button is still down; the next press of A1 acts normally
    // until flip is pressed again.
    mFlip = false;
}

void CGUIDenonControls::LoopSlot(int32_t slot) {
    if (mFlip) {
        ClearLoop();
        return;
    }
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return;
    CDeck* deck = gDeckManager ? gDeckManager->GetDeck(mDeckId) : nullptr;
    // The panel stands on another slot: its loop is left before this slot's is recalled or
    // started.
    if (deck && deck->mLoopPanelSelection.load() != slot) {
        decoder->SetLoopActive(false, false);
        deck->HideAutoLoopPanel();
    }
    PostBusMessage(kUpdateLoopPanel, mDeckId, AsArgument(static_cast<CGUIElement*>(this)));
    CSongInfo* song = decoder->AcquireSong();
    // The answer is kept as a bool so that the song can be released before the decoder is asked to
    // act.
    const bool saved = song && HoldsLoop(*song, slot);
    if (song) song->Release();
    if (saved)
        decoder->SetLoopActive(true, true);
    else if (!decoder->IsLoopLocked())
        decoder->RequestLoopIn();
}

void CGUIDenonControls::ExitReloop() {
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return;
    // The decoder's state decides between leaving and re-entering, so a loop ended elsewhere does
    // not put this button out of step.
    if (decoder->IsLoopActive())
        decoder->SetLoopActive(false, false);
    else
        decoder->SetLoopActive(true, !mFlip);
    PostBusMessage(kUpdateLoopPanel, mDeckId, AsArgument(static_cast<CGUIElement*>(this)));
}

bool CGUIDenonControls::OnMessage(int32_t id, intptr_t, intptr_t) {
    const int32_t* ids = IdsOf(mDeckId);
    int32_t which = -1;
    for (int32_t i = 0; i < kButtonCount; ++i)
        if (ids[i] == id) which = i;
    if (which < 0) return false;
    static constexpr std::u16string_view kStems[kButtonCount] = {u"Denon Flip Button",     u"Denon A1 Button",
                                                                 u"Denon A2 Button",       u"Denon B Button",
                                                                 u"Denon Exit Reloop Button",
                                                                 u"Denon Toggle Velocity Slider Range"};
    CGUIButton* button = Button(kStems[which]);
    if (!button) return true;
    // Buttons are read at the moment the message arrives; slots that act on a press ignore the
    // message of the release.
    const bool on = button->IsOn();
    const uint32_t now = platform::MillisecondClock();
    switch (which) {
        case kSlotFlip:
            mFlip = on;
            if (on) mFlipTime = now;
            break;
        case kSlotA1:
        case kSlotA2:
            if (on) LoopSlot(which == kSlotA1 ? 0 : 1);
            break;
        case kSlotB:
            if (!on) break;
            if (mFlip) {
                ClearLoop();
            } else if (CTurntableDecoder* decoder = GetDecoder()) {
                decoder->RequestLoopOut();
            }
            break;
        case kSlotExitReloop:
            if (on) ExitReloop();
            break;
        case kSlotVelocity:
            if (on) {
                mVelocityHeld = true;
                // Starts the long press. Released after 400 ms, the button toggles key lock below;
                // held on, Run clears mVelocityHeld once more than 1000 ms have passed, and the
                // later release finds nothing to do.
                mVelocityPressTime = now;
            } else if (mVelocityHeld) {
                // A short press: key lock.
                mVelocityHeld = false;
                if (CGUIButton* keyLock = Button(u"Key Lock Button")) {
                    keyLock->SetOn(!keyLock->IsOn());
                    const int32_t event = keyLock->GetEventForModifiers(0);
                    // A key lock button with a bus event announces its new state by it; one
                    // without sends a press as a UserIO value, and the release follows if the
                    // press was taken.
                    if (event >= 0)
                        BroadcastMessage(event, keyLock->IsOn() ? 1 : 0, AsArgument(static_cast<CGUIElement*>(this)));
                    else if (keyLock->SendUserIOValue(false, true, 0))
                        keyLock->SendUserIOValue(false, false, 0);
                }
            }
            break;
        default: break;
    }
    return true;
}

float CGUIDenonControls::GetUrgency(uint32_t) { return mVelocityHeld || IsControllerOpen() ? 1.0f : -1.0f; }

void CGUIDenonControls::Run() {
    const uint32_t now = platform::MillisecondClock();
    // The unsigned difference survives the clock's wrap: pressed at 4294967000 and read at 800, it
    // gives 296 + 800 = 1096 ms, a long press.
    if (mVelocityHeld && now - mVelocityPressTime > kLongPressMs) {
        // A long press: the pitch slider's half range.
        mVelocityHeld = false;
        if (gLayoutManager) {
            std::u16string name = u"Half Range Velocity Slider";
            name += mDeckId == 0 ? u" A" : u" B";
            if (auto* slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(name))) {
                slider->SetRange(kHalfRangeLow, kHalfRangeHigh);
                PostBusMessage(kVelocitySliderRangeChange, AsArgument(slider), AsArgument(slider));
            }
        }
    }
    CGUIButton* a1 = Lamp(0);
    CGUIButton* a2 = Lamp(1);
    if (!a1 || !a2) return;
    CTurntableDecoder* decoder = GetDecoder();
    CSongInfo* song = decoder ? decoder->AcquireSong() : nullptr;
    CDeck* deck = gDeckManager ? gDeckManager->GetDeck(mDeckId) : nullptr;
    // Either may be missing alone, so a song acquired without a deck is still released before the
    // lamps go dark.
    if (!song || !deck) {
        if (song) song->Release();
        for (CGUIButton* lamp : {a1, a2}) {
            lamp->SetOn(false);
            lamp->SetBlinking(false);
        }
        return;
    }
    // A loop whose start has been requested counts as looping too, so the lamp blinks before the
    // loop is closed.
    const bool looping = decoder->IsLoopActive() || decoder->mLoopInRequest.load();
    const int32_t panel = deck->mLoopPanelSelection.load();
    for (int32_t slot : {0, 1}) {
        CGUIButton* lamp = slot == 0 ? a1 : a2;
        const bool on = HoldsLoop(*song, slot);
        lamp->SetOn(on);
        // With loops saved in both slots, a loop running and the panel on slot 1, A1 is lit
        // steadily and A2 blinks.
        lamp->SetBlinking(on && looping && panel == slot);
    }
    song->Release();
}
