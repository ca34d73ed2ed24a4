#include "control/Scratch.h"

#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/Task.h"

CScratch* gScratch = nullptr;

CScratch::CScratch(const CBigRect& windowRect) : mWindowRect(windowRect) {
    // First subscriber of kAllMessages: sees every message before anybody else.
    SubscribeInternalMessage(kAllMessages, this);
    mHardwareIO = new CHardwareIO();
}

CScratch::~CScratch() {
    UnsubscribeInternalMessage(kAllMessages, this);
    delete mHardwareIO;
    mHardwareIO = nullptr;
}

void CScratch::SetCallback(CallbackIndex index, void (*function)(void*, intptr_t), void* context) {
    mCallbacks[index].function = function;
    mCallbacks[index].context = context;
}

void CScratch::Call(CallbackIndex index, intptr_t argument) {
    if (mCallbacks[index].function) mCallbacks[index].function(mCallbacks[index].context, argument);
}

bool CScratch::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kAddTask:
            CTaskScheduler::HandleAddRequest(reinterpret_cast<CTaskAddRequest*>(p), reinterpret_cast<CTaskScheduler*>(q));
            return false;
        case kRefreshRateSlider:
            Call(kCallbackSetRefreshRate, 60);
            return true;
        case kGotoExit:
            // The exit prompt; its screen belongs to the GUI.
            BroadcastMessage(kExit, 0, reinterpret_cast<intptr_t>(this));
            return true;
        case kForceExit:
            // The window was closed from outside: the prompt is answered Yes at once.
            mExitYesOn = true;
            BroadcastMessage(kExitYes, p, 0);
            return false;
        case kExitYes:
            if (!mExitYesOn) return false;
            BroadcastMessage(kStartExiting, 0, 0);
            return true;
        case kStartExiting:
            StartExiting();
            return true;
        default:
            return false;
    }
}

void CScratch::StartExiting() {
    Call(kCallbackDisableInput, 0);
    // The subsystems' own stopping and saving join here as they arrive; then the tasks that still
    // have work to finish run with the exit progress shown.
    RunExitProgress();
    mExitConfirmed = true;
    // The teardown deletes this object: nothing may touch it afterwards.
    Call(kCallbackTearDown, 0);
}
