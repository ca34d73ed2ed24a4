// CGUITabbedPanel: one of up to 10 pages, chosen by a row of tab buttons above them, by keys or by a
// message bound to each tab (the setup screen's tabs). So far the least of it: a vertical flow with
// the flow's attributes, so that a layout description naming it loads with what it holds, and its
// tabs: each `TAB` description of the layout gives a tab id (the message named by its `id`) to the
// elements it holds, which the panel can show (shown, taking room) or hide (hidden, taking none) by
// that id, as the controller models offer or withhold a setup page. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <vector>

class CGUITabbedPanel : public CGUIVerticalFlowContainer {
public:
    using CGUIVerticalFlowContainer::CGUIVerticalFlowContainer;

    // Show or hide the elements of every tab with that id; an unknown id does nothing.
    void ShowTab(int32_t id);
    void HideTab(int32_t id);

    // A child added inside a `TAB` description belongs to that tab.
    bool AddChild(CGUIElement* element) override;
    // A child that leaves the panel leaves its tab.
    void RemoveChild(CGUIElement* element) override;
    // The tabs go with the children.
    void RemoveAllChildren() override;
    // `TAB` opens a tab (its `id` names its message); other names go to the flow.
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override;
    void OnXmlChildElementEnd(std::u16string_view name) override;

private:
    struct Tab {
        int32_t id = 0;
        std::vector<CGUIElement*> elements;  // children of the panel, not owned
    };
    void SetTabShown(int32_t id, bool shown);

    std::vector<Tab> mTabs;
    // The index in mTabs of the `TAB` description being read; -1 outside one.
    int32_t mOpenTab = -1;
};
