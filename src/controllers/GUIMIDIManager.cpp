#include "controllers/GUIMIDIManager.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/InputState.h"

#include <algorithm>

CGUIMIDIManager* gGUIMIDIManager = nullptr;

namespace {

constexpr int32_t kSubscribed[] = {kRegisterGUIMIDIAssignableControl, kDeregisterGUIMIDIAssignableControl,
                                   kMIDIAssign};
constexpr uint32_t kEnterKey = 28;
constexpr uint32_t kEscapeKey = 1;

}  // namespace

CGUIMIDIManager::CGUIMIDIManager() {
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
}

CGUIMIDIManager::~CGUIMIDIManager() {
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
    GiveBackMouseInput();
}

bool CGUIMIDIManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    auto* control = reinterpret_cast<CGUIMIDIAssignableControl*>(p);
    switch (id) {
        case kRegisterGUIMIDIAssignableControl: {
            std::lock_guard<std::mutex> guard(mListLock);
            if (control && std::find(mControls.begin(), mControls.end(), control) == mControls.end())
                mControls.push_back(control);
            return true;
        }
        case kDeregisterGUIMIDIAssignableControl: {
            std::lock_guard<std::mutex> guard(mListLock);
            mControls.erase(std::remove(mControls.begin(), mControls.end(), control), mControls.end());
            if (mTarget == control) mTarget = nullptr;
            return true;
        }
        case kMIDIAssign: SetAssignMode(p != 0); return true;
        default: return false;
    }
}

bool CGUIMIDIManager::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mAssignMode) return false;
    CGUIMIDIAssignableControl* control = nullptr;
    {
        std::lock_guard<std::mutex> guard(mListLock);
        for (CGUIMIDIAssignableControl* listed : mControls) {
            CGUIMIDIAssignableControl* found = nullptr;
            if (listed->MidiControlAt(x, y, found, false) && found) {
                control = found;
                break;
            }
        }
    }
    if (!control) return true;
    if (control->mMidiLearnPassesClicks) return false;
    if (!control->mMidiAssignable) return true;
    const auto word = static_cast<uint16_t>(modifiers & ~(kModifierRightButton | kModifierButtonDown));
    if (!control->AcceptsModifiers(word)) return true;
    mTarget = control;
    SetLearning(true, word);
    if (mLearning) TakeMouseInput();
    return true;
}

bool CGUIMIDIManager::OnDoubleClick(int32_t, int32_t, uint16_t) { return mAssignMode; }

bool CGUIMIDIManager::OnKeyDown(uint32_t key, uint16_t, const char16_t*) {
    if (mLearning && (key == kEnterKey || key == kEscapeKey)) {
        SetLearning(false, 0);
        mLearnModifiers = 0;
    }
    return true;
}

void CGUIMIDIManager::SetAssignMode(bool on) {
    mAssignMode = on;
    if (on) return;
    mTarget = nullptr;
    SetLearning(false, 0);
    mLearnModifiers = 0;
    GiveBackMouseInput();
}

void CGUIMIDIManager::SetLearning(bool on, uint16_t modifiers) {
    constexpr uint16_t kAllThree = kModifierShift | kModifierCtrl | kModifierAlt;
    if ((modifiers & kAllThree) == kAllThree) return;
    if (mLearning != on) {
        mLearning = on;
        if (!on) GiveBackMouseInput();
    }
    mLearnModifiers = modifiers;
}

void CGUIMIDIManager::TakeMouseInput() {
    if (!gScratch) return;
    if (gScratch->mModalElement != this) mPreviousModal = gScratch->mModalElement;
    gScratch->mModalElement = this;
    gScratch->mPressedElement = this;
}

void CGUIMIDIManager::GiveBackMouseInput() {
    if (!gScratch || gScratch->mModalElement != this) return;
    gScratch->mModalElement = mPreviousModal;
    gScratch->mPressedElement = mPreviousModal;
    mPreviousModal = nullptr;
}
