#include "app/EffectsWindow.h"

#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "core/LayoutMode.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "effects/EffectsWindowHook.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIAdvancedPopupMenu.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/MessageBox.h"

#include <functional>
#include <optional>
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

// The effect slots are nodes of a controller's signal graph: the mixer makes them, and with them the
// effect lists that fill the slot menus, when it connects a controller's audio device, and tears
// them down when it goes back to the stand-alone player, whose chain (deck A and a gain) has none.
constexpr const char16_t* kEffectsNeedDeviceText =
    u"Effects need a controller's audio device: without one deck A plays through the computer's output, with "
    u"no effects.";
// The settings screen's plug-ins page has room for a short line, and no status line.
constexpr const char16_t* kEffectsPluginNote = u"Effects come with a controller's audio device.";

// While the slots exist the effects panel shows the two effect units; while they do not, it says
// why instead of showing their dead menus and buttons. The effects plug-in's tick switches nothing
// (the units follow the controller's audio alone): ticked without the slots, the plug-ins page says
// what brings them.
class CEffectsPanelState : public CTask, public CMessageReceiver {
public:
    CEffectsPanelState() { SubscribeInternalMessage(kEnableEffects, this); }
    ~CEffectsPanelState() override { UnsubscribeInternalMessage(kEnableEffects, this); }

    float GetUrgency(uint32_t) override {
        const bool slots = SlotsExist();
        return slots != mSlotsShown || (mPluginTicked && !slots) != mNoteShown ? 1.0f : 0.0f;
    }
    void Run() override {
        const bool slots = SlotsExist();
        mSlotsShown = slots;
        mNoteShown = mPluginTicked && !slots;
        if (!gLayoutManager) return;
        SetText(u"Effects Need A Device Text", kEffectsNeedDeviceText);
        SetText(u"Effects Plugin Note", kEffectsPluginNote);
        const std::pair<const char16_t*, bool> parts[] = {{u"Effect Unit 1", slots},
                                                          {u"Effect Unit 2", slots},
                                                          {u"Effects Need A Device", !slots},
                                                          {u"Effects Plugin Note", *mNoteShown}};
        for (const auto& [name, show] : parts) {
            CGUIElement* element = gLayoutManager->FindElement(name);
            if (!element) continue;
            element->SetVisible(show);
            element->SetTakesUpSpace(show);
        }
    }
    bool OnMessage(int32_t id, intptr_t p, intptr_t) override {
        if (id == kEnableEffects) mPluginTicked = p != 0;
        return false;
    }

private:
    static bool SlotsExist() { return gNativeMixer && !gNativeMixer->mEffectSlots.empty(); }
    static void SetText(const char16_t* name, const char16_t* text) {
        if (auto* box = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(name))) box->SetText(text);
    }

    bool mPluginTicked = false;
    // What the window shows; nothing before the first run.
    std::optional<bool> mSlotsShown;
    std::optional<bool> mNoteShown;
};

CEffectsPanelState* gPanelState = nullptr;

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
    if (!gPanelState) {
        gPanelState = new CEffectsPanelState();
        gPanelState->Activate();
    }
    SetEffectsWindowHook(&kHook);
}

void RemoveEffectsWindowHook() {
    SetEffectsWindowHook(nullptr);
    if (gPanelState) {
        gPanelState->Deactivate();
        delete gPanelState;
        gPanelState = nullptr;
    }
    if (!gWork) return;
    gWork->Deactivate();
    delete gWork;
    gWork = nullptr;
}
