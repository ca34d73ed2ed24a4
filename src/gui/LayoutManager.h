// CGUILayoutManager: owns the GUI of the main window: the element tree built from the layout
// description, its registry of elements by name, the root ("Base Panel"), and the panels it makes
// itself: the library panel ("Main Library"), the recording panel ("Recording Manager") and the
// sample player's panel ("GUI Sample Player Manager"). It also owns the elements of the description
// that no container took, until code places them (a container that holds one at teardown deletes
// it).
//
// The message box "Version", when the description has one, shows the program's version.
//
// It follows on the message bus what changes what the window shows: the controller mode (connected
// model or disconnected, which it publishes as the layout mode of core/LayoutMode and as the
// connected controller's row, and whose adjustment of the layout, gui/ControllerLayouts, it runs),
// the screens, the vinyl-control modes of decks A and B, the waveform arrangement, the colour
// profile, the setup tabs and the side panels (record, effects, mic/aux, sample player, video), of
// which one at most is open. On a change of screen it has the keyboard focus manager remember the
// focused element of the screen being left; it subscribes that manager to the screens after itself,
// so that the focus goes back once the new screen shows. At start-up it pushes the stored setup
// options into the setup screen's controls. While it lives it is the status bar's window: the status
// bar made after it finds "Task Status Bar" among its elements.
//
// GUI thread only. Made among the global managers with the window rectangle (it is gLayoutManager
// from the start of its construction).
#pragma once

#include "core/BigRect.h"
#include "core/MessageReceiver.h"
#include "core/NamedItemMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CGUIButton;
class CGUIConfirmationPopupWindow;
class CGUISubmitSpinsPopup;
class CGUIElement;
class CGUILibraryContainer;
class CGUIRecordingManager;
class CGUISamplePlayerManager;
class CStatusBarWindow;
class CSubmissionBarWindow;
class CGUIViewControllerNuvel;

class CGUILayoutManager : public CMessageReceiver {
public:
    // The side panels, by index.
    enum SidePanel : int32_t {
        kRecordPanel = 0,
        kEffectPanel = 1,
        kMicAuxPanel = 2,
        kSamplePlayerPanel = 3,
        kVideoPanel = 4,
        kSidePanelCount = 5
    };
    // Called with the new profile when the colour profile changes.
    using ColorProfileHook = void (*)(int32_t profile);

    // Makes the view controller first, which lives as long as the layout manager, then builds the
    // built-in layout description.
    explicit CGUILayoutManager(const CBigRect& windowRect);
    // Builds the given layout text instead.
    CGUILayoutManager(const CBigRect& windowRect, std::string_view layoutText);
    // Deletes the view controller, broadcasts kLayoutManagerCleanUp, deletes the sample player's
    // panel, leaves the bus, detaches the root and empties the registry, then deletes the recording
    // panel and the tree.
    ~CGUILayoutManager() override;
    CGUILayoutManager(const CGUILayoutManager&) = delete;
    CGUILayoutManager& operator=(const CGUILayoutManager&) = delete;

    CGUIElement* GetRoot() const { return mRoot; }
    CGUIViewControllerNuvel* GetViewController() const { return mViewController.get(); }
    CGUILibraryContainer* GetLibraryPanel() const { return mLibraryPanel; }
    CGUIRecordingManager* GetRecordingPanel() const { return mRecordingPanel.get(); }
    CGUISamplePlayerManager* GetSamplePlayerPanel() const { return mSamplePlayerPanel.get(); }
    // The library's Yes/No question (kPopupLibraryEditConfirmation opens it), answering with
    // kPopupLibraryEditConfirmationYes or kPopupLibraryEditConfirmationNo.
    CGUIConfirmationPopupWindow* GetLibraryConfirmation() const { return mLibraryConfirmation.get(); }
    CGUISubmitSpinsPopup* GetSubmitSpinsPopup() const { return mSubmitSpinsPopup.get(); }
    // Takes ownership of the tree's root; the previous root is deleted with the elements its
    // containers hold, and their names leave the registry (the manager's own panels stay).
    void SetRoot(CGUIElement* root);
    // The element registered under exactly this name, or null.
    CGUIElement* FindElement(std::u16string_view name);
    // The registry's stamp (core/NamedItemMap): FindElement gives what it gave while it stays.
    uint64_t RegistryStamp() const { return mRegistry.Stamp(); }
    // Registers an element by its name; false when the name is taken.
    bool RegisterElement(CGUIElement* element);
    void UnregisterElement(CGUIElement* element);
    // Marks the root for redraw and, with a canvas, draws the whole tree into the draw target.
    void DrawAll();
    // Stores the window rectangle and lays the root out in it; the root is then redrawn.
    void SetBounds(const CBigRect& rect);
    const CBigRect& GetBounds() const { return mBounds; }
    bool AreBoundsSet() const { return mBoundsSet; }
    // The layout mode: 0 when connected without a model, else the controller model's mode. It is
    // published to the other threads as the current layout mode (core/LayoutMode); each change of
    // the controller mode sets it.
    int32_t GetLayoutMode() const { return mLayoutMode; }
    void SetLayoutMode(int32_t mode);

    // The screen shown: 1 main, 2 setup, 3 game, 4 exit prompt, 5 firmware-update prompt, 6
    // auto-backup prompt, 7 beta warning, 8 update notice.
    int32_t GetCurrentScreen() const { return mCurrentScreen; }
    int32_t GetPreviousScreen() const { return mPreviousScreen; }
    // The last mode message counted from kConnectedMode: 1 disconnected, 2 kVCI300Mode ... 9
    // kNovationTwitchMode; -1 before the first.
    int32_t GetControllerMode() const { return mControllerMode; }
    // 1 for the four-deck controllers (kNumarkNS7Mode, kNumarkNK14Mode), 0 for the others; -1
    // before the first mode.
    int32_t GetFourDeckLayout() const { return mFourDeckLayout; }
    bool IsHorizontalWaveforms() const { return mHorizontalWaveforms; }
    // The open side panel; -1 for none.
    int32_t GetOpenPanel() const { return mOpenPanel; }
    bool IsPanelEnabled(int32_t panel) const;
    void SetColorProfileHook(ColorProfileHook hook) { mColorProfileHook = hook; }

    // By name: a button set on or off and drawn at once when it shows; an element drawn at once when
    // it shows; an element shown or hidden. Names that are missing (or not buttons) do nothing.
    void SetButtonState(std::u16string_view name, bool on);
    void RedrawElementByName(std::u16string_view name);
    void ShowElementByName(std::u16string_view name);
    void HideElementByName(std::u16string_view name);
    // The on state of the named button; `fallback` when there is no such button.
    bool IsButtonOn(std::u16string_view name, bool fallback = false);

    // The sample player's panel may open (or not). In the controller mode of kNumarkNS7Mode the
    // change is shown at once: kShowSamplePlayerPanel and kWidgetsOpen with the flag.
    void SetSamplePlayerEnabled(bool enabled);
    // Pushes the defaults and the stored values of the setup options into the setup screen's
    // controls and announces each to its owner. Called once by the central controller after its
    // construction.
    void InitSetupOptions();

    // The controller mode, the screens, the vinyl modes, the waveform arrangement, the colour
    // profile, the setup tabs, the side panels and the setup options it stores or passes on. True
    // for every message it handles.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Ends the editing of every element of the tree but the given one.
    virtual void EndEditingExcept(CGUIElement* element);

private:
    // Builds the layout text, or the built-in description for null.
    CGUILayoutManager(const CBigRect& windowRect, const std::string_view* layoutText);

    CGUIButton* FindButton(std::u16string_view name);
    void OnControllerMode(int32_t modeMessage);
    // The per-model adjustments of the layout for a controller mode message.
    void ApplyControllerLayout(int32_t modeMessage);
    void OnScreen(int32_t screenMessage);
    void OnVinylMode(int32_t id, intptr_t p);
    void OnSidePanel(int32_t panel, bool open);
    void OnColorProfile();

    std::unique_ptr<CGUIViewControllerNuvel> mViewController;
    CNamedItemMap mRegistry;
    CBigRect mBounds;
    int32_t mControllerMode = -1;
    int32_t mFourDeckLayout = -1;
    int32_t mCurrentScreen = 4;
    int32_t mPreviousScreen = 4;
    CGUIElement* mRoot = nullptr;
    bool mHorizontalWaveforms = false;
    bool mBoundsSet = false;
    // Before the tree is replaced: the manager's own panels leave it, and what goes with it is
    // forgotten.
    void ForgetTree();

    std::unique_ptr<CGUISamplePlayerManager> mSamplePlayerPanel;
    std::unique_ptr<CGUIConfirmationPopupWindow> mLibraryConfirmation;
    std::unique_ptr<CGUISubmitSpinsPopup> mSubmitSpinsPopup;
    int32_t mOpenPanel = -1;
    bool mPanelEnabled[kSidePanelCount] = {true, true, true, false, false};
    ColorProfileHook mColorProfileHook = nullptr;
    // Belongs to the tree once a container holds it, else to the manager (in mUnplaced).
    CGUILibraryContainer* mLibraryPanel = nullptr;
    std::unique_ptr<CGUIRecordingManager> mRecordingPanel;
    // Elements of the layout description that no container held after the load.
    std::vector<CGUIElement*> mUnplaced;
    int32_t mLayoutMode = 0;
    std::unique_ptr<CStatusBarWindow> mStatusBarWindow;
    std::unique_ptr<CSubmissionBarWindow> mSubmissionBarWindow;
};

extern CGUILayoutManager* gLayoutManager;

// One name of gLayoutManager's registry, for code that asks for it every frame: Get gives what
// FindElement gives, looking again only when the registry's stamp moved since the last look (an
// element added, removed or deleted with the tree, or another layout manager). So the element is
// never used after it left the registry. GUI thread only.
class CNamedElement {
public:
    explicit CNamedElement(std::u16string name = {}) : mName(std::move(name)) {}

    const std::u16string& Name() const { return mName; }
    CGUIElement* Get() {
        if (!gLayoutManager) return nullptr;
        const uint64_t stamp = gLayoutManager->RegistryStamp();
        if (stamp != mStamp) {
            mElement = gLayoutManager->FindElement(mName);
            mStamp = stamp;
        }
        return mElement;
    }
    // The same element when it is of that class, else null.
    template <class T>
    T* GetAs() {
        return dynamic_cast<T*>(Get());
    }

private:
    std::u16string mName;
    uint64_t mStamp = 0;
    CGUIElement* mElement = nullptr;
};

// The registry's "Main Library" panel, or null: asked by library messages, the controllers' library
// bindings at every poll and tasks at every tick, so it is kept as a CNamedElement. GUI thread only.
CGUILibraryContainer* MainLibraryPanel();

// Called when the screen or the controller mode changes: on the main screen (1) with a controller
// connected, the two fine-slider poll tasks of the central controller stop.
void StopOverviewFillers(int32_t screen);
// For the screen being entered: on the main screen with a controller connected the fine-slider poll
// tasks follow `active`; when `active`, the batch analysis runs only with no controller connected
// on the main or setup screen.
void SetAnalysisTasksActive(int32_t screen, bool active);
