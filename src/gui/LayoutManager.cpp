#include "gui/LayoutManager.h"

#include "MessageIds.h"

#include "core/LayoutMode.h"
#include "gui/GUIElement.h"

CGUILayoutManager* gLayoutManager = nullptr;

namespace {
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }
}  // namespace

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect) : mBounds(windowRect) {
    mRegistry.Init();
    mRegistry.SetNameFunction(&ElementName);
    SetCurrentLayoutMode(mLayoutMode);
}

CGUILayoutManager::~CGUILayoutManager() {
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
