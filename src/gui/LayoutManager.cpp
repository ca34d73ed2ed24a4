#include "gui/LayoutManager.h"

#include "MessageIds.h"

#include "core/AppVersion.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIButton.h"
#include "gui/GUIElement.h"
#include "gui/GUIViewControllerNuvel.h"
#include "gui/LayoutLoader.h"
#include "gui/panels/MessageBox.h"

#include <algorithm>

CGUILayoutManager* gLayoutManager = nullptr;

namespace {
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }
}  // namespace

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect) : CGUILayoutManager(windowRect, nullptr) {}

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect, std::string_view layoutText)
    : CGUILayoutManager(windowRect, &layoutText) {}

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect, const std::string_view* layoutText)
    : mViewController(std::make_unique<CGUIViewControllerNuvel>()), mBounds(windowRect) {
    mRegistry.Init();
    mRegistry.SetNameFunction(&ElementName);
    SetCurrentLayoutMode(mLayoutMode);
    SubscribeInternalMessage(kColorProfileMenu, this);

    CLayoutLoader loader(mRegistry);
    if (layoutText)
        loader.LoadText(*layoutText);
    else
        loader.Load();
    mUnplaced = loader.TakeUnplacedElements();
    BroadcastMessage(kUpdateColors);
    if (auto* version = dynamic_cast<CGUIMessageBox*>(FindElement(u"Version")))
        version->SetText(WideFromUtf8(FormatAppVersionLabel("Version")).c_str());
    // A description without elements gives no root.
    if (CGUIElement* root = FindElement(u"Base Panel")) {
        mUnplaced.erase(std::remove(mUnplaced.begin(), mUnplaced.end(), root), mUnplaced.end());
        SetRoot(root);
        root->AttachToContainer(nullptr);
    }
    BroadcastMessage(kFinishedLoadingLayoutXML);
}

CGUILayoutManager::~CGUILayoutManager() {
    UnsubscribeInternalMessage(kColorProfileMenu, this);
    SetCurrentLayoutMode(-1);
    // Which unplaced elements a container took since is decided before anything is deleted.
    std::vector<CGUIElement*> orphans;
    for (CGUIElement* element : mUnplaced)
        if (element != mRoot && element->GetHolders().Count() == 0) orphans.push_back(element);
    for (CGUIElement* element : orphans) delete element;
    delete mRoot;
    mRegistry.Clear();
    mRegistry.FreeBuckets();
}

void CGUILayoutManager::SetLayoutMode(int32_t mode) {
    mLayoutMode = mode;
    SetCurrentLayoutMode(mode);
}

CGUIElement* CGUILayoutManager::FindElement(std::u16string_view name) {
    return static_cast<CGUIElement*>(mRegistry.FindObject(name));
}

bool CGUILayoutManager::RegisterElement(CGUIElement* element) { return mRegistry.Add(element); }

void CGUILayoutManager::UnregisterElement(CGUIElement* element) { mRegistry.Remove(element); }

void CGUILayoutManager::SetRoot(CGUIElement* root) {
    if (root == mRoot) return;
    delete mRoot;
    mRoot = root;
    if (mRoot) mRoot->mRect = mBounds;
}

void CGUILayoutManager::DrawAll() {
    if (mRoot) mRoot->SetNeedsRedraw(true);
}

void CGUILayoutManager::SetBounds(const CBigRect& rect) {
    mBounds = rect;
    if (mRoot) mRoot->mRect = rect;
}

bool CGUILayoutManager::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kColorProfileMenu) return false;
    // A pick in the "Color Profiles Menu" would make its checked row the current profile first; the
    // toolkit has no popup menu yet, so the profile is the one SetColorProfile chose.
    BroadcastMessage(kUpdateColors);
    if (HasCanvas()) FillRectWithSkinColour(mBounds);
    DrawAll();
    BroadcastMessage(kUpdateVisiblePlaylists);
    BroadcastMessage(kUpdateLibrarySelectorRowDimensions);
    return false;
}

namespace {
// Draws a visible, attached element into the back buffer now and queues its rectangle for the window.
void DrawNow(CGUIElement* element) {
    if (!element || !element->IsVisible() || !element->IsAttached() || !HasCanvas()) return;
    element->Draw();
    element->Invalidate();
}
}  // namespace

void CGUILayoutManager::SetButtonState(std::u16string_view name, bool on) {
    auto* button = dynamic_cast<CGUIButton*>(FindElement(name));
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

bool CGUILayoutManager::IsButtonOn(std::u16string_view name, bool fallback) {
    auto* button = dynamic_cast<CGUIButton*>(FindElement(name));
    return button ? button->IsOn() : fallback;
}
