#include "control/Scratch.h"

#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "controllers/HardwareIO.h"
#include "deck/DeckManager.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/Fft.h"
#include "metadata/OverviewFiller.h"

CScratch* gScratch = nullptr;
int32_t gGridEditDeck = -1;

bool IsSongQueuedForAnalysis(CSongInfo* song) {
    return gBatchAnalyserManager && gBatchAnalyserManager->IsQueued(song);
}

CScratch::CScratch(const CBigRect& windowRect)
    : mBlockGeometry(COverviewFiller::MakeGeometry()), mWindowRect(windowRect) {
    // First subscriber of kAllMessages: sees every message before anybody else.
    SubscribeInternalMessage(kAllMessages, this);
    // Each deck analyses the song it holds in the background; the deck hands its filler the song.
    for (int32_t i = 0; i < kDeckFillers; ++i) {
        CDeck* deck = gDeckManager ? gDeckManager->GetDeck(i) : nullptr;
        if (!deck) continue;
        mDeckFillers[i] = std::make_unique<COverviewFiller>(&mBlockGeometry);
        deck->mOverviewFiller = mDeckFillers[i].get();
        mDeckFillers[i]->StartThread();
    }
    SetOverviewFillersEnabled(true);
    gBatchAnalyserManager = new CBatchAnalyserManager();
    // The transforms of 512 and 2048 points are shared by every reader and analyser; built once here
    // before any of their threads runs.
    BuildFftTables(9);
    BuildFftTables(11);
    gStandalonePlayer = new CStandalonePlayer(gDeckManager ? gDeckManager->GetDecoder(0) : nullptr);
    mHardwareIO = new CHardwareIO();
    // Without a controller deck A plays through the stand-alone player.
    StartStandalonePlayer();
    BroadcastMessage(kDisconnectedMode, 1, 0);
    gRecordingManager = new CRecordingManager(mHardwareIO);
    // The engine starts offline, without a graph; a controller row's mode message connects it.
    gNativeMixer = new CNativeMixer();
}

CScratch::~CScratch() {
    StopStandalonePlayer();
    delete gNativeMixer;
    gNativeMixer = nullptr;
    UnsubscribeInternalMessage(kAllMessages, this);
    delete gRecordingManager;
    gRecordingManager = nullptr;
    delete mHardwareIO;
    mHardwareIO = nullptr;
    // The decks keep their songs; their fillers stop before anything they read goes away.
    for (int32_t i = 0; i < kDeckFillers; ++i) {
        if (!mDeckFillers[i]) continue;
        CDeck* deck = gDeckManager ? gDeckManager->GetDeck(i) : nullptr;
        if (deck && deck->mOverviewFiller == mDeckFillers[i].get()) deck->mOverviewFiller = nullptr;
        mDeckFillers[i]->StopThread();
        mDeckFillers[i].reset();
    }
    delete gBatchAnalyserManager;
    gBatchAnalyserManager = nullptr;
}

void CScratch::SetOverviewFillersEnabled(bool enabled) {
    for (auto& filler : mDeckFillers)
        if (filler) filler->SetEnabled(enabled);
}

void CScratch::StopWorkers() {
    for (auto& filler : mDeckFillers)
        if (filler) filler->StopThread();
}

COverviewFiller* CScratch::GetDeckFiller(int32_t deck) const {
    return deck >= 0 && deck < kDeckFillers ? mDeckFillers[deck].get() : nullptr;
}

void CScratch::SetCallback(CallbackIndex index, void (*function)(void*, intptr_t), void* context) {
    mCallbacks[index].function = function;
    mCallbacks[index].context = context;
}

void CScratch::Call(CallbackIndex index, intptr_t argument) {
    if (mCallbacks[index].function) mCallbacks[index].function(mCallbacks[index].context, argument);
}

bool CScratch::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    bool result = false;
    if (OnHardwareMessage(id, p, q, result) || OnDeckMessage(id, p, q, result) ||
        OnTransportMessage(id, p, q, result))
        return result;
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
            StopStandalonePlayer();
            StartExiting();
            return true;
        case kRevertToDisconnectedMode:
            if (!mHardwareIO) return false;
            mHardwareIO->RequestRevert(reinterpret_cast<const char*>(p));
            // The hardware I/O thread serves the request on its next pass; until that thread
            // runs, it is served here, and the disconnected mode arrives with the next tick.
            mHardwareIO->ServiceRevertRequest();
            return false;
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
