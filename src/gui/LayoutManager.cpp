/*
 * Builds the main window's element tree from a layout description, keeps it by name, and runs the
 * window's modes, screens and side panels from bus messages. The constructor publishes the
 * manager, prepares the registry, makes its own panels, loads the description and last places the
 * root; the destructor undoes this in an order that keeps pointers valid. In between, OnMessage
 * sorts each message to a handler, which finds elements by name through the registry, changes and
 * redraws them, and broadcasts what follows. The handlers share the current screen, the controller
 * mode and the open side panel, and the two functions at the end start or stop analysis work from
 * the first two. Helpers that depend on the old mode or screen must therefore run before those
 * fields change.
 */
#include "gui/LayoutManager.h"

#include "MessageIds.h"

#include "control/Scratch.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "core/AppVersion.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/ControllerLayouts.h"
#include "gui/GUIButton.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/GUIElement.h"
#include "gui/GUISlider.h"
#include "gui/GUIViewControllerNuvel.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutLoader.h"
#include "gui/ToolTipManager.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIRecordingManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "online/SubmissionBar.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/GUITabbedPanel.h"
#include "metadata/BatchAnalyserManager.h"
#include "gui/panels/GUIConfirmationPopupWindow.h"
#include "gui/panels/GUISubmitSpinsPopup.h"
#include "gui/panels/MessageBox.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <string>

// Set at the start of construction and cleared by the destructor only if it still names that
// manager, so it can be null and callers such as ControllerConnected test it.
CGUILayoutManager* gLayoutManager = nullptr;

namespace {

// The registry hands its objects back as untyped pointers. They must have gone in as CGUIElement
// pointers, as RegisterElement passes them, or this cast would give a wrong address for a class
// with several bases.
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }

// The status bar's view of the window: its element among the manager's, the theme's colours.
class LayoutStatusBarWindow final : public CStatusBarWindow {
public:
    explicit LayoutStatusBarWindow(CGUILayoutManager& manager) : mManager(manager) {}

    // Looked up on each call instead of being kept, since SetRoot can delete the tree and the bar
    // with it. Null when no element has the name or it is of another class.
    CProgressView* FindStatusBarElement() override {
        return dynamic_cast<CProgressView*>(mManager.FindElement(u"Task Status Bar"));
    }
    void GetStatusBarColors(uint8_t text[3], uint8_t fadeTo[3]) override {
        GetThemeColorRgb(text, kRGBUnselectedText);
        GetThemeColorRgb(fadeTo, kRGBBackground);
    }

private:
    // The manager owns this view and takes it off the global status bar hook in its destructor, so
    // the reference outlives its use there.
    CGUILayoutManager& mManager;
};

// The play-history submission's view of the window: the history panel's bars.
class LayoutSubmissionBarWindow final : public CSubmissionBarWindow {
public:
    explicit LayoutSubmissionBarWindow(CGUILayoutManager& manager) : mManager(manager) {}

    // The same lookup on each call as for the status bar; `live` picks which of the two bars is
    // meant, and null means the layout has no such bar.
    CProgressView* FindSubmissionBar(bool live) override {
        return dynamic_cast<CGUIProgressBarWithText*>(
            mManager.FindElement(live ? u"Live Spins Progress Bar" : u"Spins Progress Bar"));
    }
    void SetSubmissionBarLook(CProgressView* view, bool shown, uint32_t background, uint32_t fill) override {
        auto* bar = dynamic_cast<CGUIProgressBarWithText*>(view);
        if (!bar) return;
        // Colours come as 0xRRGGBB: 0x3366CC gives red 0x33, green 0x66 and blue 0xCC. The casts
        // to uint8_t drop the higher bits, so a top byte has no effect.
        bar->SetBackgroundColor(uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background));
        bar->SetBarColor(uint8_t(fill >> 16), uint8_t(fill >> 8), uint8_t(fill));
        // Space and visibility follow `shown` together, so that a hidden bar does not keep an
        // empty place in its panel.
        bar->SetTakesUpSpace(shown);
        bar->SetVisible(shown);
        bar->Invalidate();
    }

private:
    CGUILayoutManager& mManager;
};

// The screen messages count from kAllScreens: kMainScreen is screen 1, kUpdateToPellanScreen 8.
constexpr int32_t kScreenBase = kAllScreens;
constexpr int32_t kMainScreenIndex = 1;
constexpr int32_t kSetupScreenIndex = kSetupScreen - kScreenBase;
// Controller modes are kept as their distance from kConnectedMode, the way OnControllerMode stores
// them. Compare mControllerMode with such an index, never with a message id.
constexpr int32_t kDisconnectedModeIndex = kDisconnectedMode - kConnectedMode;

// One side panel: the message that asks for it to open or close, the message that makes it show or
// hide, and the button that is lit while it is open.
struct SidePanelEntry {
    int32_t openMessage;
    int32_t showMessage;
    std::u16string_view button;
};
// A row's position is the panel number that mOpenPanel, mPanelEnabled and the class's panel
// constants use, so moving a row changes which panel those mean.
constexpr SidePanelEntry kSidePanels[CGUILayoutManager::kSidePanelCount] = {
    {kOpenRecordPanel, kShowRecordPanel, u"Record Panel Button"},
    {kOpenEffectPanel, kShowEffectPanel, u"Effects Panel Button"},
    {kOpenMicAuxPanel, kShowMicAuxPanel, u"Mic/Aux Panel Button"},
    {kOpenSamplePlayerWidget, kShowSamplePlayerPanel, u"Sample Player Panel Button"},
    {kOpenVideoPanel, kShowVideoPanel, u"Video Widget Button"},
};

// The messages the manager listens to, in the order it joins them.
constexpr int32_t kFirstSubscriptions[] = {
    kGUIHorizontalWaveforms, kVerticalWaveformsLeft, kVerticalWaveformsRight, kVerticalWaveformsCenter,
    kInternalPanicModeA, kInternalModeA, kRelativeModeA, kAbsoluteModeA,
    kInternalPanicModeB, kInternalModeB, kRelativeModeB, kAbsoluteModeB,
    kChangeModeRequest, kOpenRecordPanel, kOpenEffectPanel, kOpenMicAuxPanel, kOpenSamplePlayerWidget,
    kOpenVideoPanel, kMainScreen, kSetupScreen, kPongScreen, kExitScreen, kFirmwareUpdateScreen,
    kAutoBackupPromptScreen, kBetaWarningScreen, kUpdateToPellanScreen, kRedrawGUI, kPlaybackTab,
    kDisplayTab, kLibraryTab, kEnableSamplePlayer};
// Joined after the load, unlike the list above. The destructor walks the same three lists, so an
// id added to one of them is also given up there.
constexpr int32_t kModeSubscriptions[] = {kDisconnectedMode, kColorProfileMenu};
constexpr int32_t kOptionSubscriptions[] = {
    kDynBufferSizeSlider, kCueKeysUseShiftButton, kVCICuePlayUseShiftButton, kEnableBeatGridButton,
    kNextSongOnVinylFlipButton, kLockPlayingDeckButton, kAdjustLoopsWithVinylButton, kDropToAbs, kDropToCue};

// What the vinyl-control mode messages of one deck side name.
struct VinylSide {
    // The number DeckHasSong looks up: 0 for side A, 1 for side B.
    int32_t deck;
    int32_t internalMode, relativeMode, absoluteMode, internalPanicMode;
    int32_t rangeOne, playForward;
    std::u16string_view internalButton, relativeButton, absoluteButton;
    std::u16string_view reloopButton, loopInAdjustButton, loopOutAdjustButton;
    std::u16string_view censorButton, playForwardButton;
    std::u16string_view overview;
};
// OnVinylMode works from these rows alone and holds no side-specific code. The four mode ids are
// messages the manager receives; rangeOne and playForward are ones it sends, and FindVinylSide
// does not match them.
constexpr VinylSide kVinylSides[] = {
    {0, kInternalModeA, kRelativeModeA, kAbsoluteModeA, kInternalPanicModeA, kRangeOneA, kPlayForwardA,
     u"Internal Mode Button A", u"Relative Mode Button A", u"Absolute Mode Button A", u"Reloop Button A",
     u"Loop In Adjust Button A", u"Loop Out Adjust Button A", u"Censor Button A", u"Play Forward A",
     u"Buffer Overview A"},
    {1, kInternalModeB, kRelativeModeB, kAbsoluteModeB, kInternalPanicModeB, kRangeOneB, kPlayForwardB,
     u"Internal Mode Button B", u"Relative Mode Button B", u"Absolute Mode Button B", u"Reloop Button B",
     u"Loop In Adjust Button B", u"Loop Out Adjust Button B", u"Censor Button B", u"Play Forward B",
     u"Buffer Overview B"},
};

// Buttons of which the message of one lights it and turns the others off.
struct ButtonChoice {
    int32_t message;
    std::u16string_view button;
};
constexpr ButtonChoice kVerticalWaveformButtons[] = {
    {kVerticalWaveformsLeft, u"Vertical Left Waveforms Button"},
    {kVerticalWaveformsRight, u"Vertical Right Waveforms Button"},
    {kVerticalWaveformsCenter, u"Vertical Center Waveforms Button"},
};
constexpr ButtonChoice kSetupTabButtons[] = {
    {kPlaybackTab, u"Playback Setup Button"},
    {kDisplayTab, u"Display Setup Button"},
    {kLibraryTab, u"Library Setup Button"},
};

// The array's size is deduced, so one function serves tables of different lengths. A message that
// is in no row turns all the buttons of the table off.
template <size_t N>
void LightOnly(CGUILayoutManager& manager, const ButtonChoice (&choices)[N], int32_t message) {
    for (const ButtonChoice& choice : choices) manager.SetButtonState(choice.button, choice.message == message);
}

// Null means the id is no vinyl-control mode. OnMessage uses this as its test, and OnVinylMode
// relies on that test having passed, since it uses the result without looking. The pointer is into
// the constant table and stays valid.
const VinylSide* FindVinylSide(int32_t id) {
    for (const VinylSide& side : kVinylSides)
        if (id == side.internalMode || id == side.relativeMode || id == side.absoluteMode ||
            id == side.internalPanicMode)
            return &side;
    return nullptr;
}

// Draws a visible, attached element into the back buffer now and queues its rectangle for the window.
// The draw target is made current for it: whatever drew last (a song's overview picture, a popup)
// may have left another context current, and an element drawn there never reaches the window.
void DrawNow(CGUIElement* element) {
    // A hidden or unattached element, or a window with no canvas, is left undrawn; its changed
    // state is kept and appears with a later draw.
    if (!element || !element->IsVisible() || !element->IsAttached() || !HasCanvas()) return;
    BeginDrawToTarget();
    element->Draw();
    EndDrawToTarget();
    element->Invalidate();
}

// False as well when there is no deck manager or no such deck, so callers need no tests of their
// own.
bool DeckHasSong(int32_t deck) {
    if (!gDeckManager) return false;
    const CDeck* d = gDeckManager->GetDeck(deck);
    return d && d->GetSong();
}

// Carries a pointer in a message's integer argument. It passes no ownership, so the object must
// live until the receivers are done with it.
intptr_t Arg(const void* object) { return reinterpret_cast<intptr_t>(object); }

// The batch analysis runs only while no controller is connected: its task is on the scheduler for
// `run`; otherwise a run is ended and the task taken off.
void SetBatchAnalysisRunning(bool run) {
    if (!gBatchAnalyserManager) return;
    if (run) {
        gBatchAnalyserManager->Activate();
    } else {
        gBatchAnalyserManager->SetRunning(false);
        gBatchAnalyserManager->Deactivate();
    }
}

}  // namespace

// --- Construction and teardown ---------------------------------------------------------------------

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect) : CGUILayoutManager(windowRect, nullptr) {}

// The address of the parameter is passed on, so the shared constructor may use it only while it
// runs. An empty text still counts as a text and goes to LoadText; a null pointer is what selects
// the built-in description.
CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect, std::string_view layoutText)
    : CGUILayoutManager(windowRect, &layoutText) {}

// The steps depend on each other: the registry must work before the first panel is registered, the
// panels must be there before the load, and menus and boxes can be found by name only after it.
// The root is placed last, when its content is complete.
CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect, const std::string_view* layoutText)
    : mViewController(std::make_unique<CGUIViewControllerNuvel>()), mBounds(windowRect) {
    // The panels made below, and the elements the loader makes, find the manager through the global.
    gLayoutManager = this;
    // The global hook gets a plain pointer while the manager keeps ownership. The submission bar's
    // view below works the same way, and the destructor withdraws both.
    mStatusBarWindow = std::make_unique<LayoutStatusBarWindow>(*this);
    SetStatusBarWindow(mStatusBarWindow.get());
    mSubmissionBarWindow = std::make_unique<LayoutSubmissionBarWindow>(*this);
    SetSubmissionBarWindow(mSubmissionBarWindow.get());
    // A tooltip shown over the old tree goes, and boxes keep inside the new window.
    if (gToolTipManager) gToolTipManager->HideToolTip(&windowRect);
    mRegistry.Init();
    mRegistry.SetNameFunction(&ElementName);
    SetCurrentLayoutMode(mLayoutMode);
    // Joining before the tree is built puts the manager ahead of elements that join during the
    // load, which the focus manager's place further down counts on.
    for (int32_t id : kFirstSubscriptions) SubscribeInternalMessage(id, this);

    // The library panel and the recording panel exist before the load, so that the description
    // places them where it names them.
    mLibraryPanel = new CGUILibraryContainer;
    // The name comes before the registration because the registry reads it through ElementName.
    mLibraryPanel->SetName(u"Main Library");
    RegisterElement(mLibraryPanel);
    SubscribeInternalMessage(kLibraryChildSignal, mLibraryPanel);
    SubscribeInternalMessage(kRequestHeight, mLibraryPanel);
    // Owned here even while a container of the tree holds it. ForgetTree and the destructor
    // therefore take it out of its containers before the tree is deleted.
    mRecordingPanel = std::make_unique<CGUIRecordingManager>();
    mLibraryConfirmation = std::make_unique<CGUIConfirmationPopupWindow>();
    mLibraryConfirmation->SetYesMessage(kPopupLibraryEditConfirmationYes);
    mLibraryConfirmation->SetNoMessage(kPopupLibraryEditConfirmationNo);
    mSubmitSpinsPopup = std::make_unique<CGUISubmitSpinsPopup>();

    {
        // The block ends the loader as soon as the load is over. Before that, the elements no
        // container adopted, the root among them, pass to mUnplaced and become the manager's to
        // delete.
        CLayoutLoader loader(mRegistry);
        if (layoutText)
            loader.LoadText(*layoutText);
        else
            loader.Load();
        mUnplaced = loader.TakeUnplacedElements();
    }
    // Listed whether or not the load placed it. The number of its holders decides later: with none
    // the manager deletes it, with one or more it goes with its container.
    mUnplaced.push_back(mLibraryPanel);
    // The description's colour tables are filled during the load, possibly after elements that use
    // them were made, so colours are announced once the whole text has been read.
    BroadcastMessage(kUpdateColors);

    mSamplePlayerPanel = std::make_unique<CGUISamplePlayerManager>();
    mSamplePlayerPanel->SetName(u"GUI Sample Player Manager");
    RegisterElement(mSamplePlayerPanel.get());
    mRecordingPanel->RecordNameBoxWidth();

    // From here on a disconnection or a colour profile choice reaches OnMessage; one sent during
    // the load does not, when the tree was still incomplete.
    for (int32_t id : kModeSubscriptions) SubscribeInternalMessage(id, this);
    if (auto* version = dynamic_cast<CGUIMessageBox*>(FindElement(u"Version")))
        version->SetText(WideFromUtf8(FormatAppVersionLabel("Version")).c_str());
    for (int32_t id : kOptionSubscriptions) SubscribeInternalMessage(id, this);
    // The focus manager hears a screen change after the manager and the tree's containers have
    // shown the screen, so that the element it gives the focus to is visible by then.
    if (gKeyboardFocusManager) gKeyboardFocusManager->SubscribeToScreens();

    // One target can be chosen at a time, from 89 to 98 dB in steps of one. The items go in
    // unchecked, so the choice is made elsewhere.
    if (auto* menu = dynamic_cast<CGUIPopupMenu*>(FindElement(u"Auto Gain Target"))) {
        menu->SetOneOnly(true);
        for (const char16_t* item : {u" 89 dB", u" 90 dB", u" 91 dB", u" 92 dB", u" 93 dB", u" 94 dB", u" 95 dB",
                                     u" 96 dB", u" 97 dB", u" 98 dB"})
            menu->AddItem(item, false);
    }
    BuildColorProfilesMenu();
    if (auto* menu = dynamic_cast<CGUIPopupMenu*>(FindElement(u"Search Menu"))) {
        mLibraryPanel->SetSearchMenu(menu);
        // Every field is searched until the DJ narrows the search.
        for (const char16_t* item : {u"filename", u"song", u"artist", u"album", u"genre", u"comment", u"label",
                                     u"remixer", u"grouping", u"composer", u"year", u"key"})
            menu->AddItem(item, true);
        // The registry keeps it under the name it was registered by.
        menu->SetName(u"search_menu");
    }
    if (auto* box = dynamic_cast<CGUIEditBox*>(FindElement(u"Search Edit Box"))) mLibraryPanel->BindSearchEditBox(box);
    mLibraryPanel->ShowSelectedContainer();
    mLibraryPanel->LayoutAreas();
    if (auto* box = dynamic_cast<CGUIEditBox*>(FindElement(u"Mic Save Box")))
        box->SetRefusedCharacters(CGUIEditBox::kFileNameCharactersRefused);
    if (auto* clock = dynamic_cast<CGUIMessageBox*>(FindElement(u"Clock"))) clock->SetText(FormatNowTime().c_str());

    // A description without elements gives no root.
    if (CGUIElement* root = FindElement(u"Base Panel")) {
        // From here mRoot owns the root. Left in the list, it could survive in ForgetTree as an
        // element without holders, be registered again, and then be deleted a second time after
        // SetRoot had deleted it.
        mUnplaced.erase(std::remove(mUnplaced.begin(), mUnplaced.end(), root), mUnplaced.end());
        // SetRoot gives the root its rectangle before it is attached. Until the attachment DrawNow
        // skips elements, so button changes made earlier in construction draw nothing. The error
        // panel is registered under the same name, so a text that does not parse still yields a
        // root.
        SetRoot(root);
        root->AttachToContainer(nullptr);
    }
    // Sent last, so that receivers can already look up elements by name through the manager they
    // are handed.
    BroadcastMessage(kFinishedLoadingLayoutXML, 0, Arg(this));
}

// The order is the point here: listeners are told while the tree still stands, the manager leaves
// the bus, the registry is emptied, and then the elements are deleted.
CGUILayoutManager::~CGUILayoutManager() {
    // Which unplaced elements a container took since is decided before anything is deleted.
    std::vector<CGUIElement*> orphans;
    // Holders can be counted only while the elements exist. An element with one holder is deleted
    // along with that container and must not be deleted again here; one with none would otherwise
    // leak. The root has no part in this, as it is deleted on its own.
    for (CGUIElement* element : mUnplaced)
        if (element != mRoot && element->GetHolders().Count() == 0) orphans.push_back(element);

    mViewController.reset();
    // Elements and names are still in place at this point, so a receiver can look up what it has
    // to let go of.
    BroadcastMessage(kLayoutManagerCleanUp);
    // The pointer is null if ForgetTree gave the panel up to an earlier tree; that call has
    // already ended this subscription.
    if (mLibraryPanel) UnsubscribeInternalMessage(kRequestHeight, mLibraryPanel);
    mLibraryConfirmation.reset();
    mSubmitSpinsPopup.reset();
    mSamplePlayerPanel.reset();
    for (int32_t id : kFirstSubscriptions) UnsubscribeInternalMessage(id, this);
    for (int32_t id : kModeSubscriptions) UnsubscribeInternalMessage(id, this);
    for (int32_t id : kOptionSubscriptions) UnsubscribeInternalMessage(id, this);
    SetCurrentLayoutMode(-1);
    if (mRoot) mRoot->DetachFromContainer(nullptr);
    // Emptied before the deletions, so that a lookup made while elements are being destroyed finds
    // nothing instead of an element that is half gone.
    mRegistry.Clear();
    mRegistry.FreeBuckets();
    // The recording panel leaves any container that holds it before the tree goes.
    mRecordingPanel.reset();
    DeleteGUIElement(mRoot);
    mRoot = nullptr;
    for (CGUIElement* element : orphans) DeleteGUIElement(element);
    // A newer manager may have been made before this one goes and have put itself here. Clearing
    // without the test would remove the newer one; the two window hooks below are tested for the
    // same reason.
    if (gLayoutManager == this) gLayoutManager = nullptr;
    if (GetStatusBarWindow() == mStatusBarWindow.get()) SetStatusBarWindow(nullptr);
    if (GetSubmissionBarWindow() == mSubmissionBarWindow.get()) SetSubmissionBarWindow(nullptr);
}

// --- Registry, root and drawing --------------------------------------------------------------------

void CGUILayoutManager::SetLayoutMode(int32_t mode) {
    // The member and the process-wide value must stay the same, so a mode change has to come
    // through here.
    mLayoutMode = mode;
    SetCurrentLayoutMode(mode);
}

// Null for an unknown name. The registry does not own what it returns, and SetRoot can delete it,
// so the pointer should not be kept across a change of root.
CGUIElement* CGUILayoutManager::FindElement(std::u16string_view name) {
    return static_cast<CGUIElement*>(mRegistry.FindObject(name));
}

// Also null when the name belongs to an element that is no button.
CGUIButton* CGUILayoutManager::FindButton(std::u16string_view name) {
    return dynamic_cast<CGUIButton*>(FindElement(name));
}

bool CGUILayoutManager::RegisterElement(CGUIElement* element) { return mRegistry.Add(element); }

// The named handle is made on the first call and reused by later ones, so callers need no pointer
// to the manager.
CGUILibraryContainer* MainLibraryPanel() {
    static CNamedElement panel(u"Main Library");
    return panel.GetAs<CGUILibraryContainer>();
}

void CGUILayoutManager::UnregisterElement(CGUIElement* element) { mRegistry.Remove(element); }

// Takes ownership of the new root and deletes the old tree. ForgetTree must run first, because it
// asks the old elements for their holders. It also empties the registry, so names of a new tree
// that are registered before this call are lost. Passing the present root again does nothing,
// which keeps it from being deleted and then used.
void CGUILayoutManager::SetRoot(CGUIElement* root) {
    if (root == mRoot) return;
    if (mRoot) ForgetTree();
    DeleteGUIElement(mRoot);
    mRoot = root;
    if (!mRoot) return;
    // The rectangle is set before the wake, so that the container's task starts from the window's
    // size.
    mRoot->mRect = mBounds;
    // A root container resting while it was not placed is asked again.
    if (auto* task = dynamic_cast<CTask*>(mRoot)) task->Wake();
}

void CGUILayoutManager::ForgetTree() {
    // The recording panel is the manager's own: it leaves the tree before the tree is deleted.
    if (mRecordingPanel) {
        // Each round unlinks one container from both sides: the panel leaves its children and it
        // leaves the panel's holders. Taking the holder off the list is what ends the loop; with
        // two holders it runs twice.
        while (auto* holder = static_cast<CGUILayoutContainer*>(mRecordingPanel->GetHolders().PeekFirst())) {
            holder->RemoveChild(mRecordingPanel.get());
            mRecordingPanel->GetHolders().Remove(holder);
        }
    }
    // What a container of the tree holds goes with it; the library panel among them.
    if (mLibraryPanel && mLibraryPanel->GetHolders().Count() > 0) {
        // The panel is about to be deleted with its container. The subscription ends while it
        // still exists, and the null pointer keeps the manager and its destructor from using it
        // afterwards. A panel without holders stays the manager's.
        UnsubscribeInternalMessage(kRequestHeight, mLibraryPanel);
        mLibraryPanel = nullptr;
    }
    // Elements with a holder are deleted with the tree, so keeping them listed would leave
    // dangling pointers. Those without one survive the change of root, still owned here, and get
    // their names back below.
    mUnplaced.erase(std::remove_if(mUnplaced.begin(), mUnplaced.end(),
                                   [](CGUIElement* element) { return element->GetHolders().Count() > 0; }),
                    mUnplaced.end());
    // The names of the old tree's elements go with it; the manager's own panels keep theirs.
    mRegistry.Clear();
    if (mRecordingPanel) mRecordingPanel->RegisterElements();
    if (mSamplePlayerPanel) RegisterElement(mSamplePlayerPanel.get());
    if (mLibraryPanel) RegisterElement(mLibraryPanel);
    for (CGUIElement* element : mUnplaced) RegisterElement(element);
}

void CGUILayoutManager::DrawAll() {
    if (!mRoot) return;
    // Marked before the canvas is tested, so with nothing to draw on the request stays with the
    // root for a later draw.
    mRoot->SetNeedsRedraw(true);
    if (!HasCanvas()) return;
    BeginDrawToTarget();
    mRoot->Draw();
    EndDrawToTarget();
}

void CGUILayoutManager::SetBounds(const CBigRect& rect) {
    // Kept even when there is no root yet; SetRoot gives this rectangle to the next one.
    mBounds = rect;
    mBoundsSet = true;
    if (gToolTipManager) gToolTipManager->HideToolTip(&rect);
    if (!mRoot) return;
    // Elements that ask for a share of the window (the library panel) are measured again.
    if (auto* root = dynamic_cast<CGUILayoutContainer*>(mRoot)) root->MarkLayoutDirty(true);
    // The root takes a position and a size, not two corners: a window rectangle from (10, 20) to
    // (810, 620) becomes 10, 20, 800, 600. The layout must be marked dirty before this call, so
    // that shares of the window are worked out again for the new size.
    mRoot->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // The recording panel keeps clear of the "Video Button" as it lays itself out; that comes with
    // the panel.
    mRoot->SetNeedsRedraw(true);
}

void CGUILayoutManager::EndEditingExcept(CGUIElement* element) {
    if (mRoot) mRoot->EndEditingExcept(element);
}

// --- By name ---------------------------------------------------------------------------------------

void CGUILayoutManager::SetButtonState(std::u16string_view name, bool on) {
    // A layout need not have every button: an unknown name is ignored. A hidden button takes the
    // new state but is not drawn, as DrawNow skips it.
    CGUIButton* button = FindButton(name);
    if (!button) return;
    button->SetOn(on);
    DrawNow(button);
}

void CGUILayoutManager::RedrawElementByName(std::u16string_view name) { DrawNow(FindElement(name)); }

void CGUILayoutManager::ShowElementByName(std::u16string_view name) {
    if (CGUIElement* element = FindElement(name)) element->Show();
}

void CGUILayoutManager::HideElementByName(std::u16string_view name) {
    if (CGUIElement* element = FindElement(name)) element->Hide();
}

// `fallback` answers for a layout without the button. InitSetupOptions passes the option's default
// there, so that such a layout behaves as if the button stood at it.
bool CGUILayoutManager::IsButtonOn(std::u16string_view name, bool fallback) {
    CGUIButton* button = FindButton(name);
    return button ? button->IsOn() : fallback;
}

bool CGUILayoutManager::IsPanelEnabled(int32_t panel) const {
    // The range is tested first, so -1, which mOpenPanel holds when no panel is open, gives false
    // instead of reading outside the array.
    return panel >= 0 && panel < kSidePanelCount && mPanelEnabled[panel];
}

void CGUILayoutManager::SetSamplePlayerEnabled(bool enabled) {
    mPanelEnabled[kSamplePlayerPanel] = enabled;
    // The flag is stored in any mode, where OnSidePanel reads it, but the panel is shown or hidden
    // at once only in this one. The subtraction turns the message id into the index that
    // mControllerMode holds.
    if (mControllerMode != kNumarkNS7Mode - kConnectedMode) return;
    BroadcastMessage(kShowSamplePlayerPanel, enabled ? 1 : 0, Arg(this));
    BroadcastMessage(kWidgetsOpen, enabled ? 1 : 0, Arg(this));
}

// --- Setup options ---------------------------------------------------------------------------------

namespace {

// Sets the state without drawing, unlike SetButtonState, and accepts the null that FindButton
// returns for a button the layout does not have.
void SetOnIfButton(CGUIButton* button, bool on) {
    if (button) button->SetOn(on);
}

// The button takes the stored value of the setting when there is one, and shows it on its MIDI
// output.
void ApplyStoredState(CGUIButton* button, std::u16string_view setting) {
    uint32_t value = 0;
    // With no stored value the button keeps the state it has, which is why a default is set before
    // this is called. Any value other than 0 counts as on.
    if (!button || !ReadSettingDword(setting, value)) return;
    button->SetOn(value != 0);
    button->RequestMIDIOutput(0);
}

}  // namespace

// Most options follow one pattern: set the default, let a stored value replace it, then send the
// message. A message sent earlier would make its receiver act on a state that is about to change.
// Controls the layout does not have are skipped.
void CGUILayoutManager::InitSetupOptions() {
    auto on = [this](std::u16string_view name) { SetOnIfButton(FindButton(name), true); };
    auto off = [this](std::u16string_view name) { SetOnIfButton(FindButton(name), false); };
    auto stored = [this](std::u16string_view name, std::u16string_view setting) {
        ApplyStoredState(FindButton(name), setting);
    };
    const intptr_t self = Arg(this);

    BroadcastMessage(kHideVisualAids);

    // The start offset: the coarse knob in whole seconds 0 to 10, the fine knob in steps of 1.8 s up
    // to a minute; both at 0 s.
    if (auto* coarse = dynamic_cast<CGUIKnob*>(FindElement(u"Coarse Offset Start"))) {
        // A snap point pairs a knob position from 0 to 1 with its value: k = 3 puts 3 s at
        // position 0.3.
        for (int32_t k = 0; k <= 10; ++k) coarse->AddSnapPoint(float(k) / 10.0f, float(k));
        coarse->SetScaledValue(0.0f);
    }
    if (auto* fine = dynamic_cast<CGUIKnob*>(FindElement(u"Fine Offset Start"))) {
        // 60 / 1.8 is 33.3, so steps 0 to 33 are added, 34 points, and the last is 59.4 s at
        // position 0.99; step 34 would be 61.2 s. Multiplying the step number, instead of adding
        // 1.8 each time, keeps rounding errors from building up.
        for (int32_t step = 0; step * 1.8 <= 60.0; ++step) {
            const double a = step * 1.8;
            fine->AddSnapPoint(float(a / 60.0), float(std::round(a / 1.8) * 1.8));
        }
        fine->SetScaledValue(0.0f);
    }

    on(u"Horizontal Waveforms Button");
    // Read back from the button, so a layout without it leaves the earlier choice as it was.
    mHorizontalWaveforms = IsButtonOn(u"Horizontal Waveforms Button", mHorizontalWaveforms);
    // The three are turned off only when all of them exist. The same test makes it valid to use
    // the result of FindButton in the loop without a check.
    if (std::all_of(std::begin(kVerticalWaveformButtons), std::end(kVerticalWaveformButtons),
                    [this](const ButtonChoice& choice) { return FindButton(choice.button) != nullptr; }))
        for (const ButtonChoice& choice : kVerticalWaveformButtons) FindButton(choice.button)->SetOn(false);

    on(u"Cue Keys Use Shift Button");
    stored(u"Cue Keys Use Shift Button", kSettingPlaybackKeysUseShift);
    off(u"VCI Play/Cue Use Shift Button");
    off(u"Beat Grids Button");
    SetBeatGridsEnabled(false);
    off(u"Next Song on Vinyl Flip");

    // Kept for the last loop of this method, where the buffer size message carries the slider
    // itself as its argument and the others carry the manager.
    auto* bufferSize = dynamic_cast<CGUISlider*>(FindElement(u"Buffer Size Slider"));
    if (auto* refresh = dynamic_cast<CGUISlider*>(FindElement(u"Refresh Rate Slider"))) refresh->SetScaledValue(60.0f);
    if (bufferSize) bufferSize->SetScaledValue(20.0f);

    on(u"Enable Vinyl Scroll");
    BroadcastMessage(kEnableVinylScrollButton, 0, self);
    if (auto* wheel = dynamic_cast<CGUIKnob*>(FindElement(u"Vinyl Wheel Speed"))) wheel->SetValue(0.25f);
    BroadcastMessage(kVinylWheelSlider, 0, self);
    off(u"Reverse Vinyl Scroll");

    on(u"Include Subcrate Tracks Button");
    stored(u"Include Subcrate Tracks Button", kSettingLibraryShowSubcrateTracks);
    on(u"Auto Fill Overviews Button");
    on(u"Import AAC Files Button");
    stored(u"Import AAC Files Button", kSettingLibraryQuicktimeSupport);

    off(u"Custom Crate Columns Button");
    // The state is read back with the default as fallback, so a layout without the button sends
    // the same value: 0 here, 1 for the key notation below.
    BroadcastMessage(kCustomCrateColumnsButton, IsButtonOn(u"Custom Crate Columns Button", false), self);
    on(u"Toggle Key Notation Type");
    BroadcastMessage(kToggleKeyNotationType, IsButtonOn(u"Toggle Key Notation Type", true), self);

    off(u"Protect Library Button");
    on(u"Track Warning Button");
    // No default is set first: with nothing stored the button stays as the layout made it. The
    // instant doubles button is treated the same way.
    stored(u"Use iTunes Button", kSettingLibraryiTunesReadLibrary);

    // Usage figures need the DJ's consent: with no stored choice the option starts off.
    off(u"Enable Analytics");
    // A layout without this button reads no stored choice, and the message below then reports the
    // option as off.
    stored(u"Enable Analytics", kSettingAnalyticsEnabled);
    BroadcastMessage(kEnableAnalytics, IsButtonOn(u"Enable Analytics", false), self);

    on(u"Jump to Start Button");
    stored(u"Instant Doubles Button", kSettingPlaybackInstantDouble);

    if (IsButtonOn(u"Drop to Abs")) BroadcastMessage(kDropToAbs, 1, self);
    if (IsButtonOn(u"Drop to Cue")) BroadcastMessage(kDropToCue, 1, self);
    if (CGUIButton* instant = FindButton(u"NS7 Instant Playback"))
        BroadcastMessage(kNS7InstantPlayback, instant->IsOn(), self);

    // The stored waveform style (bit 0 of "Waveform_View") would be read here; it comes with the
    // waveform views, which keep it.
    BroadcastMessage(kCoarseOffsetStartKnob, 0, self);
    BroadcastMessage(kLockPlayingDeckButton, 0, self);
    CGUIButton* horizontal = FindButton(u"Horizontal Waveforms Button");
    // While no controller is connected the choice is not sent on, the same rule OnMessage follows
    // for this setting.
    if (horizontal && mControllerMode != kDisconnectedModeIndex)
        BroadcastMessage(kHorizontalWaveforms, horizontal->IsOn(), self);

    // Each control's owner reads the setup control's state when it gets its message.
    for (int32_t id : {kDecelerationKnob, kRefreshRateSlider, kDynBufferSizeSlider, kVinylWheelButton,
                       kIncludeSubcrateTracksButton, kUseOverviewFiller, kWarnEnd, kSortCues, kiTunesButton,
                       kJumpToStartButton, kAdjustLoopsWithVinylButton, kCenterOnSelectedSongButton,
                       kPlayFromFirstMarkerButton, kInstantDoublesButton, kEnableVinylCorrection, kLoadPreferences})
        BroadcastMessage(id, 0, id == kDynBufferSizeSlider ? Arg(bufferSize) : self);
}

// --- Messages --------------------------------------------------------------------------------------

bool CGUILayoutManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    // The ids that belong to a family are sorted out first, by table or by range, and the switch
    // takes the single ones. True means the message was handled here; false is returned for an id
    // that none of these steps knows.
    if (FindVinylSide(id)) {
        OnVinylMode(id, p);
        return true;
    }
    for (int32_t i = 0; i < kSidePanelCount; ++i) {
        if (id != kSidePanels[i].openMessage) continue;
        OnSidePanel(i, p != 0);
        return true;
    }
    // Relies on the screen ids being consecutive. kAllScreens lies one below the range, so the
    // broadcast that ends OnScreen is not taken for a screen itself.
    if (id >= kMainScreen && id <= kUpdateToPellanScreen) {
        OnScreen(id);
        return true;
    }
    switch (id) {
        case kChangeModeRequest:
            // The argument is the mode's message id, not its index; OnControllerMode does the
            // conversion.
            OnControllerMode(static_cast<int32_t>(p));
            return true;
        case kDisconnectedMode:
            OnControllerMode(kDisconnectedMode);
            return true;
        // The two drop options exclude each other: the message of one puts out the button of the
        // other, here and in the next case.
        case kDropToAbs:
            SetButtonState(u"Drop to Cue", false);
            return true;
        case kDropToCue:
            SetButtonState(u"Drop to Abs", false);
            return true;
        // What is stored is the button's own state, not the message argument, so the sender must
        // have switched the button before sending.
        case kCueKeysUseShiftButton:
            if (CGUIButton* button = FindButton(u"Cue Keys Use Shift Button"))
                WriteSettingDword(kSettingPlaybackKeysUseShift, button->IsOn() ? 1 : 0);
            return true;
        case kLockPlayingDeckButton:
            if (CGUIButton* button = FindButton(u"Lock Playing Deck Button"); button && gDeckManager)
                gDeckManager->mLockPlayingDeck = button->IsOn() ? 1 : 0;
            return true;
        case kGUIHorizontalWaveforms:
        case kRedrawGUI:
            // The choice is remembered in any mode but passed on only with a controller connected.
            // It goes out under another id, kHorizontalWaveforms, to the views that act on it.
            mHorizontalWaveforms = p != 0;
            if (mControllerMode != kDisconnectedModeIndex) BroadcastMessage(kHorizontalWaveforms, p != 0);
            return true;
        case kVerticalWaveformsLeft:
        case kVerticalWaveformsRight:
        case kVerticalWaveformsCenter:
            LightOnly(*this, kVerticalWaveformButtons, id);
            return true;
        case kPlaybackTab:
        case kDisplayTab:
        case kLibraryTab:
            LightOnly(*this, kSetupTabButtons, id);
            return true;
        case kColorProfileMenu:
            OnColorProfile();
            return true;
        case kEnableSamplePlayer:
            SetSamplePlayerEnabled(p != 0);
            return true;
        case kEnableBeatGridButton:
            // Without the button the grids stay as they are. A negative gGridEditDeck means that
            // no grid is being edited, so there is nothing to save.
            if (CGUIButton* button = FindButton(u"Beat Grids Button")) {
                const bool on = button->IsOn();
                // A grid being edited is saved before the grids go off.
                if (!on && gGridEditDeck >= 0) SendUserIOIntMessage(kGridEditAccept, gGridEditDeck, 1, kDefaultDecks);
                SetBeatGridsEnabled(on);
            }
            return true;
        case kDynBufferSizeSlider:
        case kVCICuePlayUseShiftButton:
        case kNextSongOnVinylFlipButton:
        case kAdjustLoopsWithVinylButton:
            // Their owners act on them; the manager only listens.
            return true;
        default:
            return false;
    }
}

void CGUILayoutManager::OnControllerMode(int32_t modeMessage) {
    // Must come before mControllerMode changes, because StopOverviewFillers does nothing unless a
    // controller still counts as connected. On a disconnection a later call would leave the tasks
    // running.
    StopOverviewFillers(mCurrentScreen);
    const int32_t oldMode = mControllerMode;
    mControllerMode = modeMessage - kConnectedMode;
    mFourDeckLayout = (modeMessage == kNumarkNS7Mode || modeMessage == kNumarkNK14Mode) ? 1 : 0;
    SetLayoutMode(mControllerMode);
    // Comes after the new mode is stored, so it decides by that mode: the overview fillers for a
    // controller on the main screen, the batch analysis when none is connected.
    SetAnalysisTasksActive(mCurrentScreen, true);
    gConnectedDeviceRow.store(FindLastControllerRowByModelId(modeMessage));

    if (modeMessage == kDisconnectedMode) PostBusMessage(kHorizontalWaveforms, 1);
    // The two connection messages go out only when the mode really changes and never for a
    // disconnection. The general one is posted before the one that names the model.
    const bool changed = mControllerMode != oldMode;
    if (changed && mControllerMode != kDisconnectedModeIndex) {
        PostBusMessage(kConnectedMode, 1, Arg(this));
        PostBusMessage(modeMessage, 1, Arg(this));
        // The waveform views would take scale rule 2 here; the rule comes with the waveform views.
    }

    // A repeated mode normally skips the new layout. Disconnecting and the NS6 are the exceptions
    // and apply it each time, even when the mode is the same as before.
    if (changed || modeMessage == kDisconnectedMode || modeMessage == kNS6Mode) {
        // This mode activates decks 0 and 2, while the NS6 below activates 0 and 1.
        if (modeMessage == kAHDXMode)
            for (int32_t deck : {0, 2}) SendUserIOIntMessage(kDeckActive, deck, 1, kDefaultDecks);
        if (mRoot) mRoot->SetNeedsRedraw(true);
        ApplyControllerLayout(modeMessage);
        if (modeMessage == kNS6Mode) {
            for (int32_t deck : {0, 1}) SendUserIOIntMessage(kDeckActive, deck, 1, kDefaultDecks);
            // The waveform views' highlight tint, scale rule, label strips and bins per pixel and the
            // display flags of decks 2 and 3's decoded audio would be set here; they come with the
            // waveform views and the deck buffers.
            if (auto* tabs = dynamic_cast<CGUITabbedPanel*>(FindElement(u"Tabbed Setup"))) {
                tabs->ShowTab(kHardwareTab);
                tabs->ShowTab(kMixerTab);
            }
            if (mRecordingPanel) mRecordingPanel->RebuildRecordSourceMenu();
        }
    }

    // Posted for each mode message, changed or not, so the pitch setting of the previous
    // controller does not remain. Two models report relative pitch; the others reset it to 0.
    const bool relativePitch = modeMessage == kNovationTwitchMode || modeMessage == kAHDXMode;
    PostBusMessage(kSetDefaultPitchRangeForController, 0);
    PostBusMessage(kSetIsControllerPitchRelative, relativePitch ? 1 : 0);
}

void CGUILayoutManager::ApplyControllerLayout(int32_t modeMessage) { ApplyControllerModeLayout(modeMessage); }

void CGUILayoutManager::OnScreen(int32_t screenMessage) {
    // Stands before the test for the same screen, so it happens even if the exit screen is already
    // showing.
    if (screenMessage == kExitScreen && gScratch && !gScratch->mShowWindowButtons) {
        SetButtonState(u"Window Button", true);
        BroadcastMessage(kWindow, 1);
    }
    // The focus of the screen being left, given back when it is shown again.
    if (gKeyboardFocusManager) gKeyboardFocusManager->RememberScreenFocus(mCurrentScreen);
    mPreviousScreen = mCurrentScreen;
    const int32_t screen = screenMessage - kScreenBase;
    // Asking for the screen that is already shown stops no task and sends no broadcast.
    if (screen == mCurrentScreen) return;
    // Needs the number of the screen being left. Going from the main screen, 1, to the setup
    // screen with a controller connected stops the fillers here, and the call below does not start
    // them again. With no controller the batch analysis goes on, as both screens allow it.
    StopOverviewFillers(mCurrentScreen);
    mCurrentScreen = screen;
    SetAnalysisTasksActive(mCurrentScreen, true);
    if (screenMessage == kMainScreen) SetButtonState(u"Config Button", false);
    // Sent when mCurrentScreen already holds the new number, so receivers that ask for the screen
    // get the right one.
    BroadcastMessage(kAllScreens, 1);
}

void CGUILayoutManager::OnVinylMode(int32_t id, intptr_t p) {
    // Valid only for an id that FindVinylSide accepts, as OnMessage has made sure.
    const VinylSide& side = *FindVinylSide(id);
    // Panic lights no mode button itself. It broadcasts the internal mode message, which the
    // manager also listens to, so the buttons are set by the code below on that message. After
    // that it resets the range and playing direction.
    if (id == side.internalPanicMode) {
        BroadcastMessage(side.internalMode, 1);
        BroadcastMessage(side.rangeOne, 0);
        SetButtonState(side.playForwardButton, true);
        BroadcastMessage(side.playForward, 0);
        return;
    }
    // The id equals just one of the three modes here, so one button is lit and the other two go
    // out.
    SetButtonState(side.internalButton, id == side.internalMode);
    SetButtonState(side.relativeButton, id == side.relativeMode);
    SetButtonState(side.absoluteButton, id == side.absoluteMode);
    // The overview takes clicks except in absolute mode, where the record's needle places the deck.
    if (auto* overview = dynamic_cast<CGUIBufferOverview*>(FindElement(side.overview)))
        overview->mClickable = id != side.absoluteMode;
    // The pad's end-of-track warning (not in internal mode) would follow here; it comes with the pad.
    // With a song on the deck the censor button is made visible.
    auto showCensorButton = [&] {
        // The result says whether the deck has a song, not whether a button was found. Internal
        // mode uses it to decide on switching the censor off; relative mode ignores it and
        // switches it off in either case.
        if (!DeckHasSong(side.deck)) return false;
        if (CGUIElement* censor = FindElement(side.censorButton)) censor->SetVisible(true);
        return true;
    };
    if (id == side.absoluteMode) {
        CGUIButton* reloop = FindButton(side.reloopButton);
        CGUIButton* loopIn = FindButton(side.loopInAdjustButton);
        CGUIButton* loopOut = FindButton(side.loopOutAdjustButton);
        // The loop buttons are reset together or not at all, so a layout that has only some of
        // them is left alone.
        if (reloop && loopIn && loopOut) {
            SetButtonState(side.reloopButton, false);
            // Blinking ends before SetButtonState draws the buttons, so that they are drawn in
            // their steady state.
            for (CGUIButton* adjust : {loopIn, loopOut}) adjust->SetBlinking(false);
            SetButtonState(side.loopInAdjustButton, false);
            SetButtonState(side.loopOutAdjustButton, false);
        }
    } else if (id == side.relativeMode) {
        showCensorButton();
        SetButtonState(side.censorButton, false);
    } else if (id == side.internalMode) {
        // The argument carries modifier keys as bits. With Ctrl held, internal mode also resets
        // the range and direction, the same messages that panic sends.
        if (p & kModifierCtrl) {
            BroadcastMessage(side.rangeOne, 0);
            SetButtonState(side.playForwardButton, true);
            BroadcastMessage(side.playForward, 0);
        }
        if (showCensorButton()) SetButtonState(side.censorButton, false);
    }
}

// Keeps at most one side panel open, with mOpenPanel at -1 for none. `panel` must be a row of
// kSidePanels, as the loop in OnMessage guarantees.
void CGUILayoutManager::OnSidePanel(int32_t panel, bool open) {
    const SidePanelEntry& entry = kSidePanels[panel];
    if (!open) {
        // A request to close a panel that is not the open one is ignored, so it cannot close
        // another. Closing does not look at mPanelEnabled, which lets a panel disabled while open
        // still be closed.
        if (mOpenPanel != panel) return;
        BroadcastMessage(entry.showMessage, 0);
        mOpenPanel = -1;
        BroadcastMessage(kWidgetsOpen, 0);
        SetButtonState(entry.button, false);
        return;
    }
    if (!mPanelEnabled[panel]) return;
    // With panel 0 open and a request for 1, panel 0 is hidden and its button put out, then
    // mOpenPanel becomes 1 and panel 1 is shown and lit. No closed state is sent through
    // kWidgetsOpen in between.
    if (mOpenPanel >= 0) {
        BroadcastMessage(kSidePanels[mOpenPanel].showMessage, 0);
        SetButtonState(kSidePanels[mOpenPanel].button, false);
    }
    mOpenPanel = panel;
    BroadcastMessage(entry.showMessage, 1);
    SetButtonState(entry.button, true);
    BroadcastMessage(kWidgetsOpen, 1);
}

void CGUILayoutManager::OnColorProfile() {
    if (auto* menu = dynamic_cast<CGUIPopupMenu*>(FindElement(u"Color Profiles Menu"))) {
        const int32_t checked = menu->GetCheckedIndex();
        // A negative index or one beyond the profiles keeps the present profile; the redraw below
        // takes place all the same.
        if (checked >= 0 && checked < CColorManager::kNumProfiles) gColorManager.mCurrentProfile = checked;
    }
    if (mColorProfileHook) mColorProfileHook(gColorManager.mCurrentProfile);
    BroadcastMessage(kUpdateColors);
    // The whole window is painted in the new skin colour before the tree is drawn over it, so
    // areas no element covers do not keep the old one. The elements have been told of the new
    // colours by then.
    if (HasCanvas()) FillRectWithSkinColour(mBounds);
    DrawAll();
    BroadcastMessage(kUpdateVisiblePlaylists);
    BroadcastMessage(kUpdateLibrarySelectorRowDimensions);
}

// --- Screen and task switching ---------------------------------------------------------------------

namespace {
// False when there is no manager, so the tasks below then behave as with no controller connected.
bool ControllerConnected() { return gLayoutManager && gLayoutManager->GetControllerMode() != kDisconnectedModeIndex; }
}  // namespace

// Call this with the old screen, before the screen or the mode changes. It stops the tasks under
// the same condition that SetAnalysisTasksActive starts them, so a call made too late finds the
// condition false and leaves them running.
void StopOverviewFillers(int32_t screen) {
    if (!gScratch || screen != kMainScreenIndex || !ControllerConnected()) return;
    for (CPollingTask& task : gScratch->mFineSliderTask) task.Deactivate();
}

// With `active` false it can only stop the fillers and leaves the batch analysis as it is.
void SetAnalysisTasksActive(int32_t screen, bool active) {
    if (!gScratch) return;
    const bool connected = ControllerConnected();
    if (screen == kMainScreenIndex && connected)
        for (CPollingTask& task : gScratch->mFineSliderTask) task.SetActive(active);
    if (!active) return;
    // Called on each activation, also to stop: a connected controller, or any screen but the main
    // and setup ones, ends a batch run. On the main screen the two kinds of work thus exclude each
    // other, fillers with a controller and batch analysis without.
    SetBatchAnalysisRunning(!connected && (screen == kMainScreenIndex || screen == kSetupScreenIndex));
}
