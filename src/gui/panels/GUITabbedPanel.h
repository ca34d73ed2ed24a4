// CGUITabbedPanel: one of up to 10 pages, chosen by a row of tab buttons above them, by keys
// (Tab or Right for the next shown tab, Left or Shift+Tab for the previous) or by an internal
// message bound to each tab (the setup screen's tabs). In the layout description a `TAB` child
// (its `id` names the tab's message) holds the tab's button; every other child is a page, in
// order. The first page shows from the moment it is added; afterwards exactly one page is a child
// at a time, the others wait in the panel, which owns them. Code shows and hides tabs by their
// message ids (a hidden tab's button takes no room); hiding the tab shown moves to another.
//
// Tab buttons broadcast nothing of their own: the panel answers their presses itself.
//
// GUI thread only: selecting a tab, also by its message, changes the children and the layout at
// once in the caller.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CGUIButton;

class CGUITabbedPanel : public CGUIVerticalFlowContainer {
public:
    static constexpr int32_t kMaxTabs = 10;

    // Fill alignment both ways, padding 4, no gaps, the panel background and corner radius 4; the
    // tab bar as the first child; then the layout container's attributes. The panel joins the
    // keyboard focus ring as a tabbable item.
    CGUITabbedPanel(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves the tab messages and deletes the pages that are not shown (the shown one and the tab
    // bar with its buttons go as children).
    ~CGUITabbedPanel() override;

    // Turns tab i's button on and the previous one off, shows page i when there is one, and redraws.
    // -1 does nothing.
    void SelectTab(int32_t index);
    // The tab's button shown and taking room again; nothing else changes. Unknown ids do nothing.
    void ShowTab(int32_t messageId);
    // The tab's button hidden and taking no room; tab 1 is selected when it was tab 0, else tab 0.
    void HideTab(int32_t messageId);
    // The next (previous) tab whose button takes room, wrapping around; the current one when none.
    int32_t NextTab();
    int32_t PreviousTab();

    int32_t GetCurrentTab() const { return mCurrentTab; }
    int32_t GetTabCount() const { return static_cast<int32_t>(mTabButtons.size()); }
    int32_t GetTabPageCount() const { return static_cast<int32_t>(mPageList.size()); }
    CGUIElement* GetCurrentPage() const { return mCurrentPage; }
    CGUIButton* GetTabButton(int32_t index) const;
    CGUIHorizontalFlowContainer* GetTabBar() const { return mTabBar; }
    int32_t GetTabMessage(int32_t index) const;

    // The captured child gets the press; a press on a tab button selects its tab (false), any
    // other press is the panel's (true).
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    // To the captured child; when it handled them, its event is broadcast with the panel.
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    // The shown page's answer where the page is, else the panel (which then takes the tab presses).
    CGUIElement* ElementAt(int32_t x, int32_t y) override;
    CGUIElement* ElementAtDeep(int32_t x, int32_t y) override;
    // The wider of the tab bar and the widest page, with the padding; the tab bar over the tallest
    // page, with the padding and the gap.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // `TAB` makes the next added child a tab button (its `id` names the tab's message).
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override;
    // After a `TAB`: a button becomes the next tab (anything else is dropped). Otherwise a page.
    bool AddChild(CGUIElement* element) override;
    // A page that leaves the panel leaves its list too.
    void RemoveChild(CGUIElement* element) override;
    // Unlinks the pages and the tab buttons (deleting none); the tab bar stays as the first child.
    void RemoveAllChildren() override;
    // The first tab bound to the id is selected (true); other ids go to the layout container.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    int32_t TabOfMessage(int32_t messageId) const;
    bool TakesRoom(int32_t index) const;
    int32_t StepTab(int32_t step);
    void RedrawNow();

    CGUIHorizontalFlowContainer* mTabBar = nullptr;  // a child, deleted as one
    CGUIElement* mCurrentPage = nullptr;             // a child while shown
    std::vector<CGUIElement*> mPageList;             // owned while not shown
    std::vector<CGUIButton*> mTabButtons;            // children of the tab bar
    int32_t mCurrentTab = -1;
    int32_t mTabMessages[kMaxTabs];
    std::vector<int32_t> mSubscribedTabMessages;
    bool mTabPending = false;
};
