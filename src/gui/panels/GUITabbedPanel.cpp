#include "gui/panels/GUITabbedPanel.h"

#include "core/MessageBus.h"

#include <algorithm>

void CGUITabbedPanel::ShowTab(int32_t id) { SetTabShown(id, true); }

void CGUITabbedPanel::HideTab(int32_t id) { SetTabShown(id, false); }

void CGUITabbedPanel::SetTabShown(int32_t id, bool shown) {
    for (const Tab& tab : mTabs) {
        if (tab.id != id) continue;
        for (CGUIElement* element : tab.elements) {
            if (shown) {
                element->SetTakesUpSpace(true);
                element->Show();
            } else {
                element->Hide();
                element->SetTakesUpSpace(false);
            }
        }
    }
}

bool CGUITabbedPanel::AddChild(CGUIElement* element) {
    if (!CGUIVerticalFlowContainer::AddChild(element)) return false;
    if (mOpenTab >= 0) mTabs[static_cast<size_t>(mOpenTab)].elements.push_back(element);
    return true;
}

void CGUITabbedPanel::RemoveChild(CGUIElement* element) {
    for (Tab& tab : mTabs) std::erase(tab.elements, element);
    CGUIVerticalFlowContainer::RemoveChild(element);
}

void CGUITabbedPanel::RemoveAllChildren() {
    mTabs.clear();
    mOpenTab = -1;
    CGUIVerticalFlowContainer::RemoveAllChildren();
}

void CGUITabbedPanel::OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    if (name != u"TAB") {
        CGUIVerticalFlowContainer::OnXmlChildElement(name, count, names, values);
        return;
    }
    Tab tab;
    for (int32_t i = 0; i < count; ++i)
        if (names[i] == u"id") tab.id = GetMessageIdByName(values[i]);
    mTabs.push_back(std::move(tab));
    mOpenTab = static_cast<int32_t>(mTabs.size()) - 1;
}

void CGUITabbedPanel::OnXmlChildElementEnd(std::u16string_view name) {
    if (name != u"TAB") {
        CGUIVerticalFlowContainer::OnXmlChildElementEnd(name);
        return;
    }
    mOpenTab = -1;
}
