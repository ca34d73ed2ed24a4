#include "control/Scratch.h"

#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIManager.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/Fft.h"
#include "metadata/MarkersPayload.h"
#include "metadata/OverviewFiller.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "core/Settings.h"
#include "gui/ControllerLayouts.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIAutoLoopManager.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/panels/ExitProgress.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/GUIPopupMenu.h"
#include "online/Analytics.h"
#include "online/ServiceHosts.h"
#include "online/UpdateCheck.h"
#include "online/UserIOWebControl.h"
#include "core/Folders.h"
#include "control/ScratchWindow.h"
#include "controllers/GUICalibrator.h"
#include "deck/TurntableDecoder.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/ToolTipManager.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/library/GUIBatchAnalyserManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "gui/library/ExitProgressPanel.h"
#include "gui/library/GUILibraryContainer.h"
#include "library/SongReviewManager.h"
#include "library/FileRelocator.h"
#include "library/ProgressText.h"
#include "library/iTunesThreadedTask.h"

#include <cmath>
#include <initializer_list>

CScratch* gScratch = nullptr;
std::atomic<int32_t> gGridEditDeck{-1};

bool IsSongQueuedForAnalysis(CSongInfo* song) {
    return gBatchAnalyserManager && gBatchAnalyserManager->IsQueued(song);
}

namespace {

// The pages of the full product on the maker's site: from the header's button during a session, and
// from the exit screen.
constexpr const char* kFullProductPage = "/full";
constexpr const char* kFullProductExitPage = "/full?from=exit";

void SetUpPollingTask(CPollingTask& task, void* payload) {
    task.mMessageId = kPollingTask;
    task.mPayload = payload;
    task.mForced = true;
}

// The loop-number read-out: one digit for the nine saved slots, nothing while no saved loop is
// chosen (the slot after them), "A" for every other slot.
void FormatLoopNumber(float value, char16_t* text, size_t capacity) {
    if (capacity < 2) return;
    if (static_cast<int32_t>(value) == CDeck::kLoopPanelClosed) {
        text[0] = 0;
        return;
    }
    text[0] = value >= 0.0f && value < 10.0f ? static_cast<char16_t>(u'0' + static_cast<int>(value)) : u'A';
    text[1] = 0;
}

// A popup menu of fixed items with a tick beside the one selected.
void FillChoiceMenu(CGUIPopupMenu* menu, std::initializer_list<std::u16string_view> items) {
    menu->RemoveAllItems();
    menu->SetOneOnly(true);
    bool first = true;
    for (std::u16string_view item : items) {
        menu->AddItem(item, first);
        first = false;
    }
}

void BroadcastEventOf(CGUIElement* element, intptr_t p = 0) {
    if (element) BroadcastMessage(element->GetEventForModifiers(0), p, reinterpret_cast<intptr_t>(element));
}

}  // namespace

namespace {

// The library's progress texts go into the window's status line.
class CStatusLineProgressText : public CProgressText {
public:
    explicit CStatusLineProgressText(CGUIProgressBarWithText* element) : mElement(element) {}
    void SetText(const char16_t* text) override { mElement->SetText(text); }

private:
    CGUIProgressBarWithText* mElement;
};

}  // namespace

CScratch::CScratch(const CBigRect& windowRect)
    : mBlockGeometry(COverviewFiller::MakeGeometry()), mWindowRect(windowRect) {
    gScratch = this;
    mExitConfirmed = false;
    // The transforms of 512 and 2048 points are shared by every reader and analyser; built once here
    // before any of their threads runs.
    BuildFftTables(9);
    BuildFftTables(11);
    // First subscriber of kAllMessages: sees every message before anybody else.
    SubscribeInternalMessage(kAllMessages, this);
    SetLibraryFontSize(18);
    // Each history session notes the audio interface it was played through.
    SetConnectedInterfaceName(&GetConnectedInterfaceName);

    // The slow poll runs every ten seconds; the panel tasks fire when their owners ask.
    mSlowPollTask.mEnabled = true;
    mSlowPollTask.mStartPeriod = mSlowPollTask.mPeriod = mSlowPollTask.mCurrentPeriod = 10000;
    SetUpPollingTask(mSlowPollTask, &mSlowPollTask);
    mSlowPollTask.Activate();
    mClockTask.mEnabled = true;
    mClockTask.mStartPeriod = mClockTask.mPeriod = mClockTask.mCurrentPeriod = 1000;
    SetUpPollingTask(mClockTask, &mClockTask);
    mClockTask.mForced = false;
    mClockTask.Activate();
    SetUpPollingTask(mPlayButtonsTask[0], &mPlayButtonsTask[0]);
    SetUpPollingTask(mPlayButtonsTask[1], &mPlayButtonsTask[1]);
    mFineSlidersRelative = false;
    SetUpPollingTask(mFineSliderTask[0], &mFineSliderTask[0]);
    SetUpPollingTask(mFineSliderTask[1], &mFineSliderTask[1]);

    gBatchAnalyserManager = new CBatchAnalyserManager(&mBlockGeometry);
    if (auto* panel = FindNamed<CGUIBatchAnalyserManager>(u"Batch Analyser Manager"))
        panel->AttachBatchAnalyser(gBatchAnalyserManager);
    ShowFirmwareVersion(0);
    // The library's progress display, shared by the volumes and the iTunes import. "BPM Graph"
    // takes decks A and B here when it comes.
    if (auto* status = FindNamed<CGUIProgressBarWithText>(u"Task Status Bar"); status && gDatabaseManager) {
        mLibraryProgress = std::make_unique<CStatusLineProgressText>(status);
        gDatabaseManager->SetProgressText(mLibraryProgress.get());
        if (giTunesImporter) giTunesImporter->SetProgressText(mLibraryProgress.get());
    }
    gStandalonePlayer = new CStandalonePlayer(GetDeckEngine(0));
    mTypeAhead = std::make_unique<CTypeAheadBuffer>();

    // Each deck analyses the song it holds in the background; the deck hands its filler the song.
    for (int32_t i = 0; i < kDeckFillers; ++i) {
        CDeck* deck = gDeckManager ? gDeckManager->GetDeck(i) : nullptr;
        if (!deck) continue;
        mDeckFillers[i] = std::make_unique<COverviewFiller>(&mBlockGeometry);
        mDeckFillers[i]->SetEnabled(true);
        deck->mOverviewFiller = mDeckFillers[i].get();
        mDeckFillers[i]->StartThread();
    }
    // Deck A's analysis while the stand-alone player plays it; its thread starts with that player.
    mOfflineFiller = std::make_unique<COverviewFiller>(&mBlockGeometry);

    mHardwareIO = new CHardwareIO();
    // The audio callback counts its dropouts in atomics of its own; the two indicators show them.
    if (auto* usb = FindNamed<CGUIHoldIndicator>(u"USB Dropout Indicator"))
        usb->WatchUnmaskedCount(&gStreamTiming.deviceDropouts);
    if (auto* callback = FindNamed<CGUIHoldIndicator>(u"Callback Dropout Indicator"))
        callback->WatchUnmaskedCount(&gStreamTiming.callbackDropouts);
    // The controllers' jog wheels count the MIDI messages they lose.
    if (auto* midi = FindNamed<CGUIHoldIndicator>(u"MIDI Dropout Indicator")) {
        midi->WatchUnmaskedCount(&gMIDIDropouts.unmasked);
        midi->WatchMaskedCount(&gMIDIDropouts.masked);
    }
    // Without a controller deck A plays through the stand-alone player.
    StartStandalonePlayer();
    BroadcastMessage(kDisconnectedMode, 1, 0);

    if (auto* slider = FindNamed<CGUISlider>(u"USB Buffer Slider")) {
        slider->SetScaledValue(512.0f);
        uint32_t stored = 0;
        if (ReadSettingDword(u"Audio_Buffer_Size_Samples", stored)) slider->SetScaledValue(static_cast<float>(stored));
        mWebControl = new CUserIOWebControl("");
        SubscribeInternalMessage(kPhonehomeTask, mWebControl);
        BroadcastMessage(kApplyLatency, 1, 0);
    }
    ResetSetupTabs();

    if (mHardwareIO) {
        const bool phono = mHardwareIO->IsPhonoInputLevel();
        if (gLayoutManager) {
            gLayoutManager->SetButtonState(u"Line Input Level Button", !phono);
            gLayoutManager->SetButtonState(u"Phono Input Level Button", phono);
        }
    }
    // "Calibrator A" and "Calibrator B" read the timecode of decks 0 and 1.
    static constexpr std::u16string_view kCalibrators[] = {u"Calibrator A", u"Calibrator B"};
    for (int32_t i = 0; i < 2; ++i)
        if (auto* calibrator = FindNamed<CGUICalibrator>(kCalibrators[i])) calibrator->SetDeckId(i);

    gRecordingManager = new CRecordingManager(mHardwareIO);
    // The engine starts offline, without a graph; a controller row's mode message connects it.
    gNativeMixer = new CNativeMixer();
    gNativeMixer->BindRecordSourceTaps(gRecordingManager);
    if (auto* panel = FindNamed<CGUIRecordingManager>(u"Recording Manager")) {
        panel->SetRecordingManager(gRecordingManager);
        panel->ApplyRecordSource();
    }

    if (gDeckManager) {
        static constexpr std::u16string_view kPads[] = {u"Pad A", u"Pad B", u"Pad C", u"Pad D"};
        static constexpr std::u16string_view kGainKnobs[] = {u"Song Gain Knob A", u"Song Gain Knob B",
                                                             u"Song Gain Knob C", u"Song Gain Knob D"};
        CGUIElement* tempoDisplay = gLayoutManager ? gLayoutManager->FindElement(u"Tempo Display") : nullptr;
        for (int32_t i = 0; i < 4; ++i) {
            CDeck* deck = gDeckManager->GetDeck(i);
            if (!deck) continue;
            deck->mPadElement = gLayoutManager ? gLayoutManager->FindElement(kPads[i]) : nullptr;
            deck->mGainKnob = FindNamed<CGUIKnob>(kGainKnobs[i]);
            deck->mTempoDisplay = tempoDisplay;
        }
    }
    if (gLayoutManager) gLayoutManager->InitSetupOptions();

    for (std::u16string_view name : {u"Current Loop Button A", u"Current Loop Button B"})
        if (auto* digits = FindNamed<CGUIDisplayDigits>(name)) digits->SetFormatter(&FormatLoopNumber);
    BroadcastMessage(kAutoLoopPanelA, 0, 0);
    BroadcastMessage(kAutoLoopPanelB, 0, 0);
    BroadcastMessage(kAutoLoopPanelC, 0, 0);
    BroadcastMessage(kAutoLoopPanelD, 0, 0);
    if (gKeyboardFocusManager) {
        // The search box takes the keys only when the user chooses it (a click, Ctrl+F): Tab and the
        // focus a screen hands out never stop at it, and Escape leaves it. While it has the focus,
        // letters are text, not deck keys, so it must not take the focus by itself.
        gKeyboardFocusManager->AddItem(FindNamed<CGUIElement>(u"Search Edit Box"), false);
        if (auto* recording = FindNamed<CGUIElement>(u"Recording Manager")) {
            recording->SetFocused(false);
            gKeyboardFocusManager->AppendItem(
                std::make_unique<CKeyboardFocusItem>(recording->mFocusKey, true, recording));
        }
    }
    SetDisplayOSButtons(mShowWindowButtons);

    // The four balance knobs run from -1 to 1 with Ctrl+click at their middle.
    static constexpr std::u16string_view kBalanceKnobs[] = {u"KnobLRBalanceA", u"KnobLRBalanceB", u"KnobMSBalanceA",
                                                            u"KnobMSBalanceB"};
    CGUIKnob* balance[4] = {};
    bool allBalanceKnobs = true;
    for (int32_t i = 0; i < 4; ++i) allBalanceKnobs = (balance[i] = FindNamed<CGUIKnob>(kBalanceKnobs[i])) && allBalanceKnobs;
    if (allBalanceKnobs) {
        for (CGUIKnob* knob : balance) {
            knob->SetRange(-1.0f, 1.0f);
            knob->SetValue(0.0f);
            knob->SetCtrlClickValue((knob->GetCtrlClickScaledValue() + 1.0f) * 2.0f * 0.5f - 1.0f);
        }
        BroadcastMessage(kLRBalanceA);
        BroadcastMessage(kLRBalanceB);
        BroadcastMessage(kMSBalanceA);
        BroadcastMessage(kMSBalanceB);
    }

    if (auto* button = FindNamed<CGUIButton>(u"Use Auto Gain Button")) {
        uint32_t on = 1;
        ReadSettingDword(u"Audio_Autogain_On", on);
        button->SetOn(on != 0);
        BroadcastMessage(kUseAutoGainButton, on != 0 ? 1 : 0, 0);
    }
    if (auto* button = FindNamed<CGUIButton>(u"Hi-Quality Resampler Button")) {
        button->SetOn(true);
        BroadcastEventOf(button, 1);
    }
    if (auto* menu = FindNamed<CGUIPopupMenu>(u"Auto Gain Target")) {
        uint32_t index = 3;
        ReadSettingDword(u"Audio_Autogain_Value", index);
        menu->SetCheckedIndex(static_cast<int32_t>(index));
        BroadcastEventOf(menu);
    }
    if (auto* menu = FindNamed<CGUIPopupMenu>(u"Record Format")) {
        FillChoiceMenu(menu, {u"AIFF", u"WAVE"});
        BroadcastMessage(kRecordFormatMenu, 0, reinterpret_cast<intptr_t>(menu));
    }
    if (auto* menu = FindNamed<CGUIPopupMenu>(u"Record Bit Depth")) {
        FillChoiceMenu(menu, {u"16 Bit", u"24 Bit"});
        BroadcastMessage(kRecordBitDepthMenu, 0, reinterpret_cast<intptr_t>(menu));
    }
    if (auto* knob = FindNamed<CGUIKnob>(u"Offline Master Gain Knob"); knob && knob->GetEventForModifiers(0) == kOfflineMasterGain) {
        uint32_t stored = 0;
        if (ReadSettingDword(u"Offline_Gain", stored))
            knob->SetValue((10000.0f - static_cast<float>(stored)) / 10000.0f);
        BroadcastMessage(kOfflineMasterGain);
    }
    if (gLayoutManager && gLayoutManager->FindElement(u"Display Album Art Button")) BroadcastMessage(kToggleAlbumArt);
    if (auto* button = FindNamed<CGUIButton>(u"Display Deck Album Art Button"))
        BroadcastMessage(kShowAlbumArt, button->IsOn() ? 1 : 0, 0);
    if (gLayoutManager && gLayoutManager->FindElement(u"Browse Button")) BroadcastMessage(kBrowseToggle);

    // The vinyl inputs' noise floor starts at 10^-2.4 of full scale, about -48 dB.
    static constexpr std::u16string_view kNoiseSliders[] = {u"Noise Floor Slider A", u"Noise Floor Slider B"};
    for (int32_t i = 0; i < 2; ++i) {
        CTurntableDecoder* engine = GetDeckEngine(i);
        if (!engine) continue;
        const int32_t n = static_cast<int32_t>(std::pow(10.0, -2.4) * 32768.0);
        const float level = static_cast<float>(20.0 * std::log10(n * std::pow(2.0, -15.0)));
        if (auto* calibrator = FindNamed<CGUICalibrator>(kCalibrators[i])) calibrator->mThreshold = level;
        if (auto* slider = FindNamed<CGUISlider>(kNoiseSliders[i])) slider->SetScaledValue(level);
        engine->mNoiseFloorEnergy.store(static_cast<double>(n) * n, std::memory_order_relaxed);
    }
    // "Midi Presets List Box" takes its six message ids from the MIDI preset page's manager.

    BroadcastMessage(kShowMIDIPanel);
    BroadcastMessage(kSearchMenu);
    if (gKeyboardFocusManager) gKeyboardFocusManager->ClearKeyboardFocus();
    ResetSetupTabs();

    if (gLayoutManager) gLayoutManager->SetBounds(mWindowRect);
    BroadcastMessage(kMainScreen, 1, 0);
    if (gLayoutManager) gLayoutManager->SetBounds(mWindowRect);
    BroadcastMessage(kPhonehomeTask, 1, reinterpret_cast<intptr_t>(this));

    for (int32_t i = 0; i < 4; ++i) mAutoLoopPanels[i] = new CGUIAutoLoopManager(i);

    BroadcastMessage(kInternalModeA, 1, 0);
    BroadcastMessage(kInternalModeB, 1, 0);
    if (gLayoutManager) gLayoutManager->SetButtonState(u"Crates Button", true);
    BroadcastMessage(kPlaylistsMode, 1, 0);
    if (gLayoutManager) gLayoutManager->SetButtonState(u"Library Setup Button", true);
    BroadcastMessage(kLibraryTab);
    SetUpRoutingMenu(u"Mic Routing Menu");
    SetUpRoutingMenu(u"Aux Routing Menu");
    // Only now, with every field the hardware thread reaches set, may it scan.
    if (mHardwareIO) mHardwareIO->ControllerReady();
}

CScratch::~CScratch() {
    SetConnectedInterfaceName(nullptr);
    // The marker readers sort nothing without a controller.
    SetSortsCuesChronologically(false);
    if (gDatabaseManager && mLibraryProgress) gDatabaseManager->SetProgressText(nullptr);
    if (giTunesImporter && mLibraryProgress) giTunesImporter->SetProgressText(nullptr);
    if (gNativeMixer) DisconnectAudio();
    if (gStandalonePlayer) StopStandalonePlayer();
    // The fillers stop before anything they read goes away; the decks keep their songs.
    for (int32_t i = 0; i < kDeckFillers; ++i) {
        if (!mDeckFillers[i]) continue;
        mDeckFillers[i]->StopThread();
        CDeck* deck = gDeckManager ? gDeckManager->GetDeck(i) : nullptr;
        if (deck && deck->mOverviewFiller == mDeckFillers[i].get()) deck->mOverviewFiller = nullptr;
        mDeckFillers[i].reset();
    }
    if (mOfflineFiller) mOfflineFiller->StopThread();
    for (CGUIAutoLoopManager*& panel : mAutoLoopPanels) {
        delete panel;
        panel = nullptr;
    }
    mTypeAhead.reset();
    mOfflineFiller.reset();
    delete mHardwareIO;
    mHardwareIO = nullptr;
    // Unbinding the taps also clears the global recorder; the controller still owns it.
    CRecordingManager* recorder = gRecordingManager;
    if (auto* panel = FindNamed<CGUIRecordingManager>(u"Recording Manager")) panel->SetRecordingManager(nullptr);
    if (gNativeMixer) gNativeMixer->BindRecordSourceTaps(nullptr);
    delete recorder;
    gRecordingManager = nullptr;
    // The panel lets go of the workers' bars before the workers go.
    if (auto* panel = FindNamed<CGUIBatchAnalyserManager>(u"Batch Analyser Manager")) panel->AttachBatchAnalyser(nullptr);
    delete gBatchAnalyserManager;
    gBatchAnalyserManager = nullptr;
    mSparePollTask.Deactivate();
    mFineSliderTask[0].Deactivate();
    mFineSliderTask[1].Deactivate();
    mPlayButtonsTask[0].Deactivate();
    mPlayButtonsTask[1].Deactivate();
    mSlowPollTask.Deactivate();
    mClockTask.Deactivate();
    // The application teardown may have deleted the stand-alone player already; it clears the global.
    delete gStandalonePlayer;
    gStandalonePlayer = nullptr;
    delete gNativeMixer;
    gNativeMixer = nullptr;
    if (mWebControl) UnsubscribeInternalMessage(kPhonehomeTask, mWebControl);
    delete mWebControl;
    mWebControl = nullptr;
    UnsubscribeInternalMessage(kAllMessages, this);
}

void CScratch::SetOverviewFillersEnabled(bool enabled) {
    for (auto& filler : mDeckFillers)
        if (filler) filler->SetEnabled(enabled);
}

void CScratch::StopWorkers() {
    // The drive threads show their progress in an element that the teardown deletes first.
    if (gDatabaseManager && mLibraryProgress) gDatabaseManager->SetProgressText(nullptr);
    if (giTunesImporter && mLibraryProgress) giTunesImporter->SetProgressText(nullptr);
    // The batch workers hand songs to the song writer, which the teardown deletes before the
    // controller.
    if (gBatchAnalyserManager) gBatchAnalyserManager->Stop();
    for (auto& filler : mDeckFillers)
        if (filler) filler->StopThread();
    if (mOfflineFiller) mOfflineFiller->StopThread();
    // The controllers' thread and ports stop before the decks and the layout they act on go.
    if (mHardwareIO) mHardwareIO->StopHardwareIOThread();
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
        OnTransportMessage(id, p, q, result) || OnLibraryModeMessage(id, p, q, result) ||
        OnLibraryImportMessage(id, p, q, result) || OnLibraryActionMessage(id, p, q, result))
        return result;
    switch (id) {
        case kAddTask:
            CTaskScheduler::HandleAddRequest(reinterpret_cast<CTaskAddRequest*>(p), reinterpret_cast<CTaskScheduler*>(q));
            return false;
        case kRefreshRateSlider:
            Call(kCallbackSetRefreshRate, 60);
            return false;
        case kPongExit:
            BroadcastMessage(kMainScreen, 1, 0);
            if (gLayoutManager) gLayoutManager->SetButtonState(u"Pong Exit Button", false);
            return false;
        case kMinimize:
            if (!gLayoutManager || !gLayoutManager->IsButtonOn(u"Minimize Button")) return false;
            Call(kCallbackMinimise, 0);
            // The frame shows its own buttons again as it comes back.
            SetDisplayOSButtons(mShowWindowButtons);
            gLayoutManager->SetButtonState(u"Minimize Button", false);
            return false;
        case kWindow:
            if (!gLayoutManager || !gLayoutManager->IsButtonOn(u"Window Button")) return false;
            Call(kCallbackRestore, 0);
            gLayoutManager->SetButtonState(u"Window Button", false);
            return false;
        case kFocusOnSender:
            if (gKeyboardFocusManager && p) gKeyboardFocusManager->FocusElement(reinterpret_cast<CGUIElement*>(p));
            return false;
        case kBroadcastControlChangeForGUIElement:
            // The element's own message, as if it had been changed by hand.
            if (auto* element = reinterpret_cast<CGUIElement*>(q))
                BroadcastMessage(element->GetEventForModifiers(0), p, q);
            return true;
        case kSetStatusBarText:
            if (p) PostStatusTextForMs(q != 0, reinterpret_cast<const char16_t*>(p), 3000);
            return true;
        case kEnableAnalytics:
            WriteSettingDword(kSettingAnalyticsEnabled, p != 0 ? 1 : 0);
            if (GAI::Analytics* analytics = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr))
                analytics->SetDryRun(p == 0);
            return false;
        case kCheckForUpdates:
            if (p) OpenUpdatePage();
            return false;
        case kOpenWebsite: {
            // The newer release the start-up's query found; nothing before it found one.
            const std::string address = mWebControl ? mWebControl->GetReleaseUrl() : std::string();
            if (address.empty()) return false;
            OpenUrl(address.c_str());
            if (gLayoutManager) BroadcastMessage(kMainScreen, 1, 0);
            return false;
        }
        case kTryBuyVelmarDJ:
            OpenUrl(MakerPageAddress(kFullProductPage).c_str());
            SendAnalyticsEvent("Try Button", "During session", "Try Button has been pressed during Session");
            return false;
        case kExitTryBuyVelmarDJ:
            OpenUrl(MakerPageAddress(kFullProductExitPage).c_str());
            SendAnalyticsEvent("Try Button", "On Exit", "Try Button has been pressed on Exit");
            return false;
        case kConfig:
            BroadcastMessage(p != 0 ? kSetupScreen : kMainScreen, 1, 0);
            return false;
        case kReturnFromSetupScreen:
            // Only the setup screen (index 2) has the button; elsewhere the message is answered alone.
            if (gLayoutManager && (gLayoutManager->GetCurrentScreen() & 2) != 0) {
                gLayoutManager->SetButtonState(u"Rirurez Button", false);
                BroadcastMessage(kConfig, 0, 0);
            }
            return true;
        case kJumpToStartButton:
        case kPlayFromFirstMarkerButton:
        case kInstantDoublesButton:
        case kGUIToggleDeckAlbumArt:
            ApplyPlaybackOption(id);
            return false;
        case kHelp:
            // The button alone decides here; the window's focus joins in when it changes.
            if (gToolTipManager && FindNamed<CGUIButton>(u"Help Button"))
                gToolTipManager->SetToolTipsEnabled(IsHelpButtonOn());
            return false;
        case kEditBoxEscape: {
            // Escape in the library's search box clears the search and gives the keys back.
            auto* box = FindNamed<CGUIEditBox>(u"Search Edit Box");
            if (!p || !box || reinterpret_cast<CGUIElement*>(p) != box) return false;
            box->SetText(u"");
            box->SetNeedsRedraw(true);
            if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
            return true;
        }
        case kExit:
            OnExitButton();
            return false;
        case kGotoExit:
            // The desktop's close: the exit prompt, as the exit button gives it.
            if (gLayoutManager) gLayoutManager->SetButtonState(u"Exit Button", true);
            BroadcastMessage(kExit, p, reinterpret_cast<intptr_t>(this));
            return false;
        case kForceExit:
            // Closed from outside: the prompt is answered Yes at once.
            mExitYesOn = true;
            if (gLayoutManager) gLayoutManager->SetButtonState(u"Exit Yes", true);
            BroadcastMessage(kExitYes, p, 0);
            return false;
        case kExitYes:
            // A stray answer while "Quit now" is not pressed changes nothing.
            if (!mExitYesOn && !(gLayoutManager && gLayoutManager->IsButtonOn(u"Exit Yes"))) return false;
            // The reminder's checkbox is remembered for the next exit; on, the due backups are made
            // when the drives close.
            if (auto* checkbox = FindNamed<CGUIButton>(u"AutoBackup Checkbox")) {
                WriteSettingDword(kSettingDatabaseBackup, checkbox->IsOn() ? 1 : 0);
                if (checkbox->IsOn()) MarkDrivesForBackup();
            }
            QueueExit();
            return true;
        case kAutoBackupYes:
            MarkDrivesForBackup();
            QueueExit();
            return true;
        case kAutoBackupNo:
            if (gLayoutManager) gLayoutManager->SetButtonState(u"AutoBackup No", true);
            QueueExit();
            return true;
        case kAutoBackupCheckbox:
            return true;
        case kExitNo:
            OnExitNo();
            return false;
        case kStartExiting:
            StartExiting();
            return true;
        case kRevertToDisconnectedMode:
            if (!mHardwareIO) return false;
            mHardwareIO->RequestRevert(reinterpret_cast<const char*>(p));
            // Served here at once (the hardware I/O thread's next pass finds it taken), and the
            // disconnected mode arrives with the next tick.
            mHardwareIO->ServiceRevertRequest();
            return false;
        default:
            return false;
    }
}

void CScratch::ApplyPlaybackOption(int32_t id) {
    auto* button = FindNamed<CGUIButton>(id == kJumpToStartButton          ? u"Jump to Start Button"
                                         : id == kPlayFromFirstMarkerButton ? u"Play from First Marker Button"
                                         : id == kInstantDoublesButton      ? u"Instant Doubles Button"
                                                                            : u"Display Deck Album Art Button");
    if (!button) return;
    if (id == kGUIToggleDeckAlbumArt) {
        BroadcastMessage(kShowAlbumArt, button->IsOn() ? 1 : 0, 0);
        return;
    }
    if (!gDeckManager) return;
    switch (id) {
        case kJumpToStartButton:
            // The stand-alone player always starts a loaded song at its beginning.
            if (gStandalonePlayer && gStandalonePlayer->IsRunning() && !button->IsOn() && gLayoutManager)
                gLayoutManager->SetButtonState(u"Jump to Start Button", true);
            gDeckManager->SetRewindOnLoadAllDecks(button->IsOn());
            break;
        case kPlayFromFirstMarkerButton:
            gDeckManager->SetPlayFromFirstCueAllDecks(button->IsOn());
            break;
        default:
            gDeckManager->mInstantDouble = button->IsOn() ? 1 : 0;
            WriteSettingDword(kSettingPlaybackInstantDouble, button->IsOn() ? 1 : 0);
            break;
    }
}

void CScratch::RefreshClock() {
    auto* clock = FindNamed<CGUIMessageBox>(u"Clock");
    if (!clock) return;
    const std::u16string now = FormatNowTime();
    if (clock->GetText() == now) return;
    clock->SetText(now.c_str());
    clock->SetNeedsRedraw(true);
}

void CScratch::QueueExit() {
    // The exit deletes every element, the pressed answer among them: it runs from the frame tick,
    // not inside the button's press.
    if (!mExitStarted) PostBusMessage(kStartExiting, 0, 0);
}

void CScratch::OnExitButton() {
    if (!gLayoutManager || !gLayoutManager->IsButtonOn(u"Exit Button")) return;
    ShowBackupReminder();
    // The exit button leaves the game for the main screen; on the exit screen it only goes off.
    const int32_t screen = gLayoutManager->GetCurrentScreen();
    if (screen == kPongScreen - kAllScreens)
        BroadcastMessage(kMainScreen, 1, 0);
    else if (screen != kExitScreen - kAllScreens)
        BroadcastMessage(kExitScreen, 1, 0);
    gLayoutManager->SetButtonState(u"Exit Button", false);
}

void CScratch::OnExitNo() {
    if (!gLayoutManager) return;
    if (gLayoutManager->IsButtonOn(u"Exit No")) {
        // Back to the screen the prompt was opened from (the settings screen, say), not always the main one.
        int32_t previous = gLayoutManager->GetPreviousScreen();
        if (previous <= 0 || previous == kExitScreen - kAllScreens) previous = kMainScreen - kAllScreens;
        BroadcastMessage(kAllScreens + previous, 1, 0);
        gLayoutManager->SetButtonState(u"Exit No", false);
        gLayoutManager->SetButtonState(u"Exit Button", false);
        gLayoutManager->RedrawElementByName(u"Exit Button");
    } else if (gLayoutManager->IsButtonOn(u"Cancel")) {
        gLayoutManager->SetButtonState(u"Cancel", false);
        BroadcastMessage(kMainScreen, 1, 0);
    }
}

void CScratch::StartExiting() {
    if (mExitStarted) return;
    mExitStarted = true;
    // From here on the window's focus changes and the prompts' keys no longer act.
    mExitConfirmed = true;
    Call(kCallbackDisableInput, 0);
    if (gFileRelocator) gFileRelocator->StopRelocateLostFiles();
    // The built-in smart crates stop following the library that the exit now takes apart.
    if (gCrateManager) gCrateManager->StopBuiltInSmartCrates();
    StopStandalonePlayer();
    // The decks let go of their songs first: a song on a deck is busy for the song writer, so what the
    // DJ changed in it (cues, loops) would not reach its file before the exit gave up waiting.
    if (gDeckManager) gDeckManager->EjectAllDecks();
    if (gSamplePlayerManager) {
        gSamplePlayerManager->SaveSlotTracks();
        gSamplePlayerManager->SaveSlotStartPoints();
        gSamplePlayerManager->UnloadAllSamplePlayerSlots();
    }
    if (gMIDIManager) gMIDIManager->DeactivateAllMIDIOutputs();
    // The live history session ends with the run.
    if (gSongReviewManager) gSongReviewManager->EndLiveSession();
    // The controller hardware goes before the drives are closed: nothing loads a deck meanwhile.
    // (The engines keep no calibration-running or engine flag for it to clear.) What reaches the
    // object from elsewhere lets go of it first: the recorder's pointer, and the MIDI manager's
    // worker, which sends the clock and flushes the outputs through it.
    if (mHardwareIO) {
        if (gRecordingManager) gRecordingManager->SetHardwareIO(nullptr);
        if (gMIDIManager) gMIDIManager->StopWorker();
        delete mHardwareIO;
        mHardwareIO = nullptr;
    }
    if (gDeckManager) gDeckManager->EjectAllDecks();
    // The tasks that still have work to finish run with the exit progress shown.
    const CGUIElement* root = gLayoutManager ? gLayoutManager->GetRoot() : nullptr;
    RunExitProgress(root ? root->mRect.right : mWindowRect.right, &DrawExitProgressPanel);
    // Every volume's library is saved, backed up when marked, and its drive thread stopped.
    if (gDatabaseManager) gDatabaseManager->CloseAllDrives();
    if (auto* library = MainLibraryPanel()) library->SaveWindowPrefs();
    mClosing = true;
    // The teardown deletes this object: nothing may touch it afterwards.
    Call(kCallbackTearDown, 0);
}

void ShowBackupReminder() {
    if (!gDatabaseManager) return;
    std::vector<std::u16string> names;
    if (gDatabaseManager->LockDriveList()) {
        CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
        for (void* item = drives.First(); item; item = drives.Next()) {
            auto* drive = static_cast<CDriveContainer*>(item);
            if (!drive->IsUnwritable() && !drive->IsDropped() && drive->IsBackupDue())
                names.push_back(drive->GetDisplayName());
        }
        gDatabaseManager->UnlockDriveList();
    }
    if (names.empty()) return;
    std::u16string text = names.size() == 1 ? u"Your Nuvel library backup on " : u"";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? u", " : u"") + names[i];
    text += u" is more than one week old.";
    if (auto* box = FindNamed<CGUIMessageBox>(u"AutoBackup Message Box 1")) box->SetText(text.c_str());
    if (auto* checkbox = FindNamed<CGUIButton>(u"AutoBackup Checkbox")) {
        uint32_t stored = 0;
        checkbox->SetOn(!ReadSettingDword(kSettingDatabaseBackup, stored) || stored != 0);
    }
    BroadcastMessage(kShowAutoBackupPrompt, 1, 0);
}

void MarkDrivesForBackup() {
    if (!gDatabaseManager || !gDatabaseManager->LockDriveList()) return;
    CLinkedContainerList& drives = gDatabaseManager->GetDriveList();
    for (void* item = drives.First(); item; item = drives.Next()) {
        auto* drive = static_cast<CDriveContainer*>(item);
        if (!drive->IsUnwritable() && !drive->IsDropped() && drive->IsBackupDue())
            drive->mBackupOnClose.store(true);
    }
    gDatabaseManager->UnlockDriveList();
}
