#include "gui/KeyboardFocusManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIElement.h"

#include <algorithm>
#include <iterator>

CKeyboardFocusManager* gKeyboardFocusManager = nullptr;

namespace {

constexpr int32_t kScreenMessages[] = {kMainScreen,  kExitScreen,           kPongScreen,
                                       kSetupScreen, kFirmwareUpdateScreen, kAutoBackupPromptScreen};

void LoseFocus(CKeyboardFocusItem* item) {
    if (item && item->element) item->element->SetFocused(false);
}

}  // namespace

CKeyboardFocusManager::CKeyboardFocusManager() {
    for (int32_t id : kScreenMessages) SubscribeInternalMessage(id, this);
}

CKeyboardFocusManager::~CKeyboardFocusManager() {
    for (int32_t id : kScreenMessages) UnsubscribeInternalMessage(id, this);
}

void CKeyboardFocusManager::AddAt(bool front, CGUIElement* element, bool tabbable) {
    if (!element) return;
    element->SetFocused(false);
    auto item = std::make_unique<CKeyboardFocusItem>(element->mFocusKey, tabbable, element);
    if (front) mRing.insert(mRing.begin(), std::move(item));
    else mRing.push_back(std::move(item));
}

void CKeyboardFocusManager::AddItem(CGUIElement* element, bool tabbable) { AddAt(true, element, tabbable); }

void CKeyboardFocusManager::AddKeyboardFocusItem(CGUIElement* element, bool tabbable) {
    AddAt(false, element, tabbable);
}

void CKeyboardFocusManager::RemoveKeyboardFocusElement(CGUIElement* element) {
    if (!element) return;
    if (mCurrent && mCurrent->element == element) MoveFocus(true);
    for (CKeyboardFocusItem*& slot : mScreenItems)
        if (slot && slot->element == element) slot = nullptr;
    // The move found nothing else: the current item goes with the element, which stops showing the
    // focus.
    const bool currentGoes = mCurrent && mCurrent->element == element;
    if (currentGoes) SetCurrent(nullptr);
    std::erase_if(mRing, [element](const std::unique_ptr<CKeyboardFocusItem>& item) { return item->element == element; });
    if (currentGoes) MoveFocus(true);
}

bool CKeyboardFocusManager::CanTake(const CKeyboardFocusItem* item) {
    return item->tabbable && item->element->IsVisible() && item->element->IsAttached();
}

void CKeyboardFocusManager::SetCurrent(CKeyboardFocusItem* item) {
    LoseFocus(mCurrent);
    mCurrent = item;
    if (item) item->element->SetFocused(true);
}

void CKeyboardFocusManager::MoveFocus(bool forward) {
    LoseFocus(mCurrent);
    BroadcastMessage(kMidi_Library_Scroll_Stop, 0, reinterpret_cast<intptr_t>(this));
    const auto count = static_cast<int32_t>(mRing.size());
    int32_t start = 0;  // P: the node of the current element, else the first node
    if (mCurrent) {
        auto it = std::find_if(mRing.begin(), mRing.end(),
                               [this](const auto& item) { return item->element == mCurrent->element; });
        start = it == mRing.end() ? 0 : static_cast<int32_t>(it - mRing.begin());
    }
    const int32_t step = forward ? 1 : -1;
    CKeyboardFocusItem* found = nullptr;
    for (int32_t i = start + step; !found && i >= 0 && i < count; i += step) {
        if (CanTake(mRing[static_cast<size_t>(i)].get())) found = mRing[static_cast<size_t>(i)].get();
    }
    // Around the ring's end up to, not including, P.
    for (int32_t i = forward ? 0 : count - 1; !found && mCurrent && i != start && i >= 0 && i < count; i += step) {
        if (CanTake(mRing[static_cast<size_t>(i)].get())) found = mRing[static_cast<size_t>(i)].get();
    }
    if (found) SetCurrent(found);
    else if (mCurrent && mCurrent->tabbable && mCurrent->element->IsVisible()) mCurrent->element->SetFocused(true);
    else mCurrent = nullptr;
}

void CKeyboardFocusManager::FocusElement(CGUIElement* element) {
    if (!element || (mCurrent && mCurrent->element == element)) return;
    for (const auto& item : mRing) {
        if (item->element != element) continue;
        if (!element->IsAttached() || !element->IsVisible()) return;
        SetCurrent(item.get());
    }
}

void CKeyboardFocusManager::ClearKeyboardFocus() {
    LoseFocus(mCurrent);
    mCurrent = nullptr;
    for (const auto& item : mRing) {
        if (item->element->IsVisible()) {
            SetCurrent(item.get());
            return;
        }
    }
}

void CKeyboardFocusManager::SetKeyboardFocusByScreen(int32_t screen) {
    CKeyboardFocusItem* remembered = screen > 0 && screen < kScreenSlots ? mScreenItems[screen] : nullptr;
    if (remembered) {
        LoseFocus(mCurrent);
        auto it = std::find_if(mRing.begin(), mRing.end(), [remembered](const auto& item) { return item.get() == remembered; });
        if (it != mRing.end() && remembered->element->IsVisible()) {
            mCurrent = remembered;
            remembered->element->SetFocused(true);
            return;
        }
    }
    MoveFocus(true);
}

void CKeyboardFocusManager::RememberScreenFocus(int32_t screen) {
    if (screen > 0 && screen < kScreenSlots) mScreenItems[screen] = mCurrent;
}

CGUIElement* CKeyboardFocusManager::GetKeyboardFocusElement() const { return mCurrent ? mCurrent->element : nullptr; }

bool CKeyboardFocusManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id <= kAllScreens || id - kAllScreens >= kScreenSlots) return false;
    RememberScreenFocus(mScreen);
    mScreen = id - kAllScreens;
    SetKeyboardFocusByScreen(mScreen);
    return true;
}
