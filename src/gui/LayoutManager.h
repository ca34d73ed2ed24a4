// CGUILayoutManager: owns the element tree of the main window and its registry of elements by name.
// GUI thread only. Made among the global managers with the window rectangle; its construction builds
// the tree from the layout description and takes "Base Panel" as the root. It also owns the
// elements of the description that no container took, until code places them (a container that
// holds one at teardown deletes it). The message box "Version", when the description has one, shows
// the program's version. It answers kColorProfileMenu by recolouring and redrawing the window.
#pragma once

#include "core/BigRect.h"
#include "core/MessageReceiver.h"
#include "core/NamedItemMap.h"

#include <memory>
#include <string_view>
#include <vector>

class CGUIElement;
class CGUIViewControllerNuvel;

class CGUILayoutManager : public CMessageReceiver {
public:
    // Makes the view controller first, which lives as long as the layout manager, then builds the
    // built-in layout description.
    explicit CGUILayoutManager(const CBigRect& windowRect);
    // Builds the given layout text instead.
    CGUILayoutManager(const CBigRect& windowRect, std::string_view layoutText);
    ~CGUILayoutManager() override;
    CGUILayoutManager(const CGUILayoutManager&) = delete;
    CGUILayoutManager& operator=(const CGUILayoutManager&) = delete;

    CGUIElement* GetRoot() const { return mRoot; }
    CGUIViewControllerNuvel* GetViewController() const { return mViewController.get(); }
    // Takes ownership of the tree's root; the previous root is deleted.
    void SetRoot(CGUIElement* root);
    // The element registered under exactly this name, or null.
    CGUIElement* FindElement(std::u16string_view name);
    // Registers an element by its name; false when the name is taken.
    bool RegisterElement(CGUIElement* element);
    void UnregisterElement(CGUIElement* element);
    // Marks the root for redraw and draws the whole tree into the back buffer.
    void DrawAll();
    // Sets the window rectangle and lays the root out.
    void SetBounds(const CBigRect& rect);
    const CBigRect& GetBounds() const { return mBounds; }
    // The layout mode: 0 when connected without a model, else the controller model's mode. It is
    // published to the other threads as the current layout mode (core/LayoutMode).
    int32_t GetLayoutMode() const { return mLayoutMode; }
    void SetLayoutMode(int32_t mode);

    // The screen shown: 1 main, 2 setup, 3 game, 4 exit prompt, 5 firmware-update prompt, 6
    // auto-backup prompt, 7 beta warning, 8 update notice.
    int32_t GetCurrentScreen() const { return mCurrentScreen; }
    int32_t GetPreviousScreen() const { return mPreviousScreen; }
    // The last mode message counted from kConnectedMode: 1 disconnected, 2 kVCI300Mode ... 9
    // kNovationTwitchMode; -1 before the first.
    int32_t GetControllerMode() const { return mControllerMode; }

    // By name: a button set on or off and drawn at once when it shows; an element drawn at once when
    // it shows; an element shown or hidden. Names that are missing (or not buttons) do nothing.
    void SetButtonState(std::u16string_view name, bool on);
    void RedrawElementByName(std::u16string_view name);
    void ShowElementByName(std::u16string_view name);
    void HideElementByName(std::u16string_view name);
    // The on state of the named button; `fallback` when there is no such button.
    bool IsButtonOn(std::u16string_view name, bool fallback = false);

    // kColorProfileMenu (a new colour profile): broadcasts kUpdateColors, fills the window with the
    // profile's background, redraws the tree, then broadcasts kUpdateVisiblePlaylists and
    // kUpdateLibrarySelectorRowDimensions. Not consumed.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // Builds the layout text, or the built-in description for null.
    CGUILayoutManager(const CBigRect& windowRect, const std::string_view* layoutText);

    std::unique_ptr<CGUIViewControllerNuvel> mViewController;
    CBigRect mBounds;
    CGUIElement* mRoot = nullptr;
    // Elements of the layout description that no container held after the load.
    std::vector<CGUIElement*> mUnplaced;
    CNamedItemMap mRegistry;
    int32_t mLayoutMode = 0;
    int32_t mControllerMode = -1;
    int32_t mCurrentScreen = 4;
    int32_t mPreviousScreen = 4;
};

extern CGUILayoutManager* gLayoutManager;
