/*
 * Keeps a ring of focus items and moves the one keyboard focus through it. mRing owns the items;
 * mCurrent and the screen slots are plain pointers into it, so ForgetElement clears them before it
 * deletes items. A screen message arrives in OnMessage and brings back the item that
 * RememberScreenFocus stored, or falls back to MoveFocus. An item can hold a null element for a
 * while, so the helpers test for it.
 */
#include "gui/KeyboardFocusManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIElement.h"

#include <algorithm>

CKeyboardFocusManager* gKeyboardFocusManager = nullptr;

bool IsKeyboardFocusElement(const CGUIElement* element) {
    return element && gKeyboardFocusManager && gKeyboardFocusManager->GetKeyboardFocusElement() == element;
}

// Entry i belongs to screen i + 1. The table serves joining and leaving only; OnMessage works out
// the screen from the id, so a further screen needs an entry here and the next id after
// kAllScreens.
const int32_t CKeyboardFocusManager::kScreenMessages[kScreenSlots - 1] = {
    kMainScreen, kSetupScreen, kPongScreen, kExitScreen, kFirmwareUpdateScreen, kAutoBackupPromptScreen,
    kBetaWarningScreen};

namespace {

void LoseFocus(const CKeyboardFocusItem* item) {
    if (item && item->element) item->element->SetFocused(false);
}

bool IsShown(const CKeyboardFocusItem* item) { return item->element && item->element->IsVisible(); }

}  // namespace

CKeyboardFocusManager::~CKeyboardFocusManager() {
    for (int32_t id : kScreenMessages) UnsubscribeInternalMessage(id, this);
}

void CKeyboardFocusManager::SubscribeToScreens() {
    for (int32_t id : kScreenMessages) SubscribeInternalMessage(id, this);
}

void CKeyboardFocusManager::AddAt(bool front, CGUIElement* element, bool tabbable) {
    if (!element) return;
    element->SetFocused(false);
    // The item copies the key as it is now; a later change of the element's mFocusKey alone does
    // not reach the ring.
    auto item = std::make_unique<CKeyboardFocusItem>(element->mFocusKey, tabbable, element);
    if (front) mRing.insert(mRing.begin(), std::move(item));
    else mRing.push_back(std::move(item));
}

void CKeyboardFocusManager::AddItem(CGUIElement* element, bool tabbable) { AddAt(true, element, tabbable); }

void CKeyboardFocusManager::AddKeyboardFocusItem(CGUIElement* element, bool tabbable) {
    AddAt(false, element, tabbable);
}

void CKeyboardFocusManager::AppendItem(std::unique_ptr<CKeyboardFocusItem> item) {
    if (!item) return;
    // A duplicate is deleted on return, so its maker must keep no pointer to it.
    const bool duplicate = std::any_of(mRing.begin(), mRing.end(), [&item](const auto& held) {
        return held->element == item->element && held->key == item->key;
    });
    if (!duplicate) mRing.push_back(std::move(item));
}

void CKeyboardFocusManager::InsertKeyboardFocusItemAfter(CGUIElement* element, CGUIElement* after) {
    if (!after) {
        AddItem(element, true);
        return;
    }
    const int32_t index = FindElement(after);
    if (!element || index < 0) return;
    mRing.insert(mRing.begin() + index + 1, std::make_unique<CKeyboardFocusItem>(element->mFocusKey, true, element));
}

int32_t CKeyboardFocusManager::FindElement(const CGUIElement* element) const {
    const auto it = std::find_if(mRing.begin(), mRing.end(), [element](const auto& item) { return item->element == element; });
    return it == mRing.end() ? -1 : static_cast<int32_t>(it - mRing.begin());
}

void CKeyboardFocusManager::RemoveKeyboardFocusElement(CGUIElement* element) {
    if (!element) return;
    // Moved while the item is still in the ring, so that the search starts from its place and not
    // from the front.
    if (mCurrent && mCurrent->element == element) MoveFocus(true);
    // The move found nothing else: the current item goes with the element, which stops showing the
    // focus.
    const bool currentGoes = mCurrent && mCurrent->element == element;
    if (currentGoes) SetCurrent(nullptr);
    ForgetElement(element);
    // The first move may have landed on a second item of the same element; with those gone too,
    // the ring is searched again.
    if (currentGoes) MoveFocus(true);
}

void CKeyboardFocusManager::ForgetElement(const CGUIElement* element) {
    if (!element) return;
    // The slots and mCurrent are cleared before the erase, because they point at the items it
    // deletes.
    for (CKeyboardFocusItem*& slot : mScreenItems)
        if (slot && slot->element == element) slot = nullptr;
    if (mCurrent && mCurrent->element == element) mCurrent = nullptr;
    std::erase_if(mRing, [element](const std::unique_ptr<CKeyboardFocusItem>& item) { return item->element == element; });
}

bool CKeyboardFocusManager::CanTake(const CKeyboardFocusItem* item) {
    return item->tabbable && IsShown(item) && item->element->IsAttached();
}

void CKeyboardFocusManager::SetCurrent(CKeyboardFocusItem* item) {
    // Losing comes first, so setting the item that is already current leaves its element focused.
    LoseFocus(mCurrent);
    mCurrent = item;
    if (item && item->element) item->element->SetFocused(true);
}

void CKeyboardFocusManager::MoveFocus(bool forward) {
    LoseFocus(mCurrent);
    BroadcastMessage(kMidi_Library_Scroll_Stop, 0, reinterpret_cast<intptr_t>(this));
    // Counted after the broadcast, so that a ring changed by a receiver is searched as it then is.
    const auto count = static_cast<int32_t>(mRing.size());
    // P: the node of the current element, else the first node.
    const int32_t start = mCurrent ? std::max(FindElement(mCurrent->element), 0) : 0;
    const int32_t step = forward ? 1 : -1;
    CKeyboardFocusItem* found = nullptr;
    // In a ring of five with the current item at 3, a forward move looks at 4, then in the second
    // loop at 0, 1 and 2; a backward move from 1 looks at 0, then at 4, 3 and 2.
    for (int32_t i = start + step; !found && i >= 0 && i < count; i += step) {
        if (CanTake(mRing[static_cast<size_t>(i)].get())) found = mRing[static_cast<size_t>(i)].get();
    }
    // Around the ring's end up to, not including, P.
    for (int32_t i = forward ? 0 : count - 1; !found && mCurrent && i != start && i >= 0 && i < count; i += step) {
        if (CanTake(mRing[static_cast<size_t>(i)].get())) found = mRing[static_cast<size_t>(i)].get();
    }
    // The current element lost its focus at the top, so it gets it back when nothing else was
    // found; being attached is not asked of it here.
    if (found) SetCurrent(found);
    else if (mCurrent && mCurrent->tabbable && IsShown(mCurrent)) mCurrent->element->SetFocused(true);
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
        if (IsShown(item.get())) {
            SetCurrent(item.get());
            return;
        }
    }
}

void CKeyboardFocusManager::SetKeyboardFocusByScreen(int32_t screen) {
    CKeyboardFocusItem* remembered = screen > 0 && screen < kScreenSlots ? mScreenItems[screen] : nullptr;
    if (remembered) {
        LoseFocus(mCurrent);
        // Only the address is compared until the item proves to be in the ring; after that its
        // element is read.
        const bool inRing =
            std::any_of(mRing.begin(), mRing.end(), [remembered](const auto& item) { return item.get() == remembered; });
        if (inRing && IsShown(remembered)) {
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

void CKeyboardFocusManager::ValidateKeyboardFocus() {
    // An item without an element counts as valid: it keeps its place until SetKeyboardFocusKey
    // fills it.
    if (mCurrent && (!mCurrent->element || (mCurrent->element->IsVisible() && mCurrent->element->IsAttached())))
        return;
    MoveFocus(true);
}

CGUIElement* CKeyboardFocusManager::GetKeyboardFocusElement() const { return mCurrent ? mCurrent->element : nullptr; }

CGUIElement* CKeyboardFocusManager::GetKeyboardFocusElementByKey(int32_t key) const {
    const auto it = std::find_if(mRing.begin(), mRing.end(), [key](const auto& item) { return item->key == key; });
    return it == mRing.end() ? nullptr : (*it)->element;
}

void CKeyboardFocusManager::SetKeyboardFocusKey(int32_t key, CGUIElement* element) {
    if (element) element->mFocusKey = key;
    // Without this return every item with key 0 would be handed the element.
    if (key == 0) return;
    for (const auto& item : mRing) {
        if (item->key != key) continue;
        CGUIElement* old = item->element;
        if (old != element) {
            // The rebuilt element shows the focus the old one showed.
            if (element) element->SetFocused(old && old->IsFocused());
            if (old) old->SetFocused(false);
        }
        // After an earlier call with null the item's old element is null and passes on no focus;
        // the current item gives it to the new element here.
        if (element && !element->IsFocused() && item.get() == mCurrent) element->SetFocused(true);
        item->element = element;
    }
}

bool CKeyboardFocusManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    // kAllScreens itself is refused, kAllScreens + 3 gives screen 3, and kAllScreens + 8 is
    // refused.
    if (id <= kAllScreens || id - kAllScreens >= kScreenSlots) return false;
    SetKeyboardFocusByScreen(id - kAllScreens);
    return true;
}
