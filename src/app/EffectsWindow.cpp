#include "app/EffectsWindow.h"

#include "core/LayoutMode.h"
#include "core/Lock.h"
#include "core/Task.h"
#include "effects/EffectsWindowHook.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUIKnob.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs element work on the GUI thread: at once there, else at the next tick.
class CWindowWork : public CTask {
public:
    void Do(std::function<void()> work) {
        if (gTaskScheduler.IsOwnerThread()) {
            work();
            return;
        }
        CLockGuard guard(mLock);
        mPending.push_back(std::move(work));
        mWaiting.store(true);
    }
    float GetUrgency(uint32_t) override { return mWaiting.load() ? 1.0f : 0.0f; }
    void Run() override {
        std::vector<std::function<void()>> work;
        {
            CLockGuard guard(mLock);
            work.swap(mPending);
            mWaiting.store(false);
        }
        for (auto& step : work) step();
    }

private:
    CLock mLock;
    std::vector<std::function<void()>> mPending;
    std::atomic<bool> mWaiting{false};
};

CWindowWork* gWork = nullptr;

template <class Element>
Element* Find(const std::u16string& name) {
    return gLayoutManager ? dynamic_cast<Element*>(gLayoutManager->FindElement(name)) : nullptr;
}

void SetButtonOn(const char16_t* name, bool on) {
    if (!gWork || !name) return;
    gWork->Do([button = std::u16string(name), on] {
        if (auto* element = Find<CGUIButton>(button)) element->SetOn(on);
    });
}

bool IsButtonOn(const char16_t* name) { return name && gLayoutManager && gLayoutManager->IsButtonOn(name, false); }

void SetKnobScaledValue(const char16_t* name, float value) {
    if (!gWork || !name) return;
    gWork->Do([knob = std::u16string(name), value] {
        if (auto* element = Find<CGUIKnob>(knob)) element->SetScaledValue(value);
    });
}

void SetButtonDisabled(const char16_t* name, bool disabled, const char16_t* text) {
    if (!gWork || !name) return;
    gWork->Do([button = std::u16string(name), disabled, message = std::u16string(text ? text : u"")] {
        if (auto* element = Find<CGUIButton>(button))
            element->SetDisabledWithMessage(disabled, message.empty() ? nullptr : message.c_str());
    });
}

int32_t ConnectedModel() { return CurrentLayoutMode(); }

// A slot's menu tree: the root its menu's rows are the children of, one per effect with the ids
// 1 .. count, the slot's own numbering of a menu choice. The menu copies the children under their
// lock, which the refill holds throughout, so a menu never copies half a list.
void* NewMenuRoot() { return new CGUIAdvancedPopupMenuTreeAtom(0, u""); }

void FillMenu(void* root, const std::u16string* names, int32_t count) {
    auto* tree = static_cast<CGUIAdvancedPopupMenuTreeAtom*>(root);
    if (!tree) return;
    CLockGuard guard(tree->mChildren.GetLock());
    tree->Clear();
    for (int32_t i = 0; i < count; ++i) tree->AddChild(i + 1, names[i]);
}

void DeleteMenuRoot(void* root) { delete static_cast<CGUIAdvancedPopupMenuTreeAtom*>(root); }

const EffectsWindowHook kHook = [] {
    EffectsWindowHook hook;
    hook.setButtonOn = &SetButtonOn;
    hook.isButtonOn = &IsButtonOn;
    hook.setKnobScaledValue = &SetKnobScaledValue;
    hook.setButtonDisabled = &SetButtonDisabled;
    hook.connectedModel = &ConnectedModel;
    hook.newMenuRoot = &NewMenuRoot;
    hook.fillMenu = &FillMenu;
    hook.deleteMenuRoot = &DeleteMenuRoot;
    return hook;
}();

}  // namespace

void InstallEffectsWindowHook() {
    if (!gWork) {
        gWork = new CWindowWork();
        gWork->Activate();
    }
    SetEffectsWindowHook(&kHook);
}

void RemoveEffectsWindowHook() {
    SetEffectsWindowHook(nullptr);
    if (!gWork) return;
    gWork->Deactivate();
    delete gWork;
    gWork = nullptr;
}
