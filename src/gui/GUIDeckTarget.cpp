#include "gui/GUIDeckTarget.h"

#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"

CGUIDeckTarget::CGUIDeckTarget() {
    mHorizontal = true;
    mHasBackground = true;
    mRound = true;
    mBackgroundColor = GetThemeColor(kRGBBackground);
    mKeepRunning = true;
    mIsDeckTarget = true;
}

void CGUIDeckTarget::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIHorizontalFlowContainer::ApplyXmlAttributes(count, names, values);
}

void CGUIDeckTarget::Draw() {
    CGUIHorizontalFlowContainer::Draw();
    // Children are drawn once more over what the background may have covered.
    for (CGUIElement* child : CurrentChildren()) {
        if (!child->IsVisible() || !child->IsAttached()) continue;
        child->Draw();
        child->mNeedsRedraw = false;
    }
    mDrawn = true;
    mNeedsRedraw = false;
}

bool CGUIDeckTarget::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return true; }

bool CGUIDeckTarget::Drop(CGUIDragonDrop*, int32_t, int32_t) {
    // Loading the dropped songs onto the deck comes with the drag payload's items; the drop is taken.
    return true;
}

void CGUIDeckTarget::OnDragEnter(CGUIDragonDrop*, int32_t, int32_t) {}

void CGUIDeckTarget::OnDragOver(CGUIDragonDrop*, int32_t, int32_t) {}

void CGUIDeckTarget::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {}

CGUIElement* CGUIDeckTarget::DropTargetAt(int32_t x, int32_t y, CGUIDragonDrop* payload) {
    if (payload && payload->mKind != CGUIDragonDrop::kToDeckChildren) return this;
    return CGUIHorizontalFlowContainer::DropTargetAt(x, y, payload);
}
