#include "gui/LayoutManager.h"

#include "MessageIds.h"

#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIElement.h"

CGUILayoutManager* gLayoutManager = nullptr;

namespace {
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }
}  // namespace

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect) : mBounds(windowRect) {
    mRegistry.Init();
    mRegistry.SetNameFunction(&ElementName);
    SetCurrentLayoutMode(mLayoutMode);
    SubscribeInternalMessage(kColorProfileMenu, this);
}

CGUILayoutManager::~CGUILayoutManager() {
    UnsubscribeInternalMessage(kColorProfileMenu, this);
    SetCurrentLayoutMode(-1);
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
