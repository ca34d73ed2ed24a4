// The check of a laid-out window that the layout tests share: every shown element lies inside the
// window with a size (a closed panel's empty page excepted), and no two shown neighbours overlap.
#pragma once

#include "core/TextUtils.h"
#include "gui/GUIContainer.h"
#include "gui/GUIElement.h"
#include "gui/GUILayoutContainer.h"

#include <sstream>
#include <string>
#include <vector>

namespace layoutwalk {

inline std::string Describe(CGUIElement* element) {
    std::ostringstream text;
    const char16_t* name = element->GetName();
    text << (name ? Utf8FromWide(name) : std::string("(no name)")) << " [" << element->mRect.left << ","
         << element->mRect.top << " - " << element->mRect.right << "," << element->mRect.bottom << "]";
    return text.str();
}

// The children of a container's current list, in order.
inline std::vector<CGUIElement*> ChildrenOf(CGUIElement* element) {
    std::vector<CGUIElement*> children;
    auto* container = dynamic_cast<CGUIContainer*>(element);
    if (!container) return children;
    CLinkedContainerList& list = container->GetChildren();
    list.Lock();
    for (void* item = list.First(); item; item = list.Next()) children.push_back(static_cast<CGUIElement*>(item));
    list.Unlock();
    return children;
}

inline bool Shown(CGUIElement* element) {
    return element->IsVisible() && element->IsAttached() && element->TakesUpSpace();
}

// Two rectangles share pixels (one without any, as a closed page, shares none).
inline bool Overlap(const CBigRect& a, const CBigRect& b) {
    const bool areas = a.left < a.right && a.top < a.bottom && b.left < b.right && b.top < b.bottom;
    return areas && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every shown element below `element` (itself included), depth first, against the window's rectangle.
inline void Walk(CGUIElement* element, const CBigRect& window, std::vector<std::string>& problems) {
    const CBigRect& r = element->mRect;
    // A container whose page is empty (a panel that is closed) shows nothing and takes no room.
    const bool emptyPage = dynamic_cast<CGUILayoutContainer*>(element) && ChildrenOf(element).empty();
    if ((r.right - r.left <= 0 || r.bottom - r.top <= 0) && !emptyPage) problems.push_back("no size: " + Describe(element));
    if (r.left < window.left || r.top < window.top || r.right > window.right || r.bottom > window.bottom)
        problems.push_back("outside the window: " + Describe(element));
    std::vector<CGUIElement*> shown;
    for (CGUIElement* child : ChildrenOf(element))
        if (Shown(child)) shown.push_back(child);
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (Overlap(shown[i]->mRect, shown[j]->mRect))
                problems.push_back("overlap: " + Describe(shown[i]) + " and " + Describe(shown[j]));
    for (CGUIElement* child : shown) Walk(child, window, problems);
    // A child that is shown but takes no room must still lie inside the window; one that has no size
    // either (a read-out with nothing to show) draws nothing.
    for (CGUIElement* child : ChildrenOf(element)) {
        if (!child->IsVisible() || !child->IsAttached() || child->TakesUpSpace()) continue;
        const CBigRect& c = child->mRect;
        if (c.right - c.left > 0 && c.bottom - c.top > 0) {
            Walk(child, window, problems);
        } else if (c.left < window.left || c.top < window.top || c.right > window.right || c.bottom > window.bottom) {
            problems.push_back("outside the window: " + Describe(child));
        }
    }
}

}  // namespace layoutwalk
