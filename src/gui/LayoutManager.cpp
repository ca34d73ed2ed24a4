#include "gui/LayoutManager.h"

#include "MessageIds.h"

#include "gui/GUIElement.h"

CGUILayoutManager* gLayoutManager = nullptr;

bool LayoutModeIs(int32_t modeMessage) {
    return gLayoutManager && gLayoutManager->GetLayoutMode() == modeMessage - kConnectedMode;
}

namespace {
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName().c_str(); }
}  // namespace

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect) : mBounds(windowRect) {
    mRegistry.Init();
    mRegistry.SetNameFunction(&ElementName);
}

CGUILayoutManager::~CGUILayoutManager() {
    delete mRoot;
    mRegistry.Clear();
    mRegistry.FreeBuckets();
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
