// CGUIOptionPanel: a box with a coloured title bar over a body, both filled from the layout
// description's TITLE and BODY children: a grid of one column and two rows, the title bar
// (spanning the width, in the `title` colour, divided from the body by a black line) above the
// body (a vertical flow with gaps and paddings of 8). The layout setters of the panel arrange the
// body. Without a title colour the bar is drawn without fill or line.
//
// GUI thread only.
#pragma once

#include "gui/GUIFlowContainer.h"
#include "gui/GUIGridContainer.h"

#include <cstdint>
#include <string_view>

class CGUIOptionPanel : public CGUIGridContainer {
public:
    CGUIOptionPanel(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // The title bar and the body (with what they hold) go as children.
    ~CGUIOptionPanel() override;

    // A pending relayout first; the title fill and the dividing line when there is a title colour;
    // then the children.
    void Draw() override;
    // `TITLE` hands its attributes to the title bar and sends the children that follow there;
    // `BODY` sends them to the body.
    void OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                           const std::u16string_view* values) override;
    // The element's own attributes, `background` and `title` (colours or theme colour names).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // Inside TITLE into the title bar, else into the body.
    bool AddChild(CGUIElement* element) override;
    // Empties the title bar, then the body; both stay.
    void RemoveAllChildren() override;
    void SetHAlign(int32_t align) override;
    void SetVAlign(int32_t align) override;
    void SetHGap(int32_t gap) override;
    void SetVGap(int32_t gap) override;
    void SetHPad(int32_t pad) override;
    void SetVPad(int32_t pad) override;
    void SetPadding(int32_t h, int32_t v) override;
    void SetGaps(int32_t h, int32_t v) override;

    CGUIHorizontalFlowContainer* GetTitleBar() const { return mTitleBar; }
    CGUIVerticalFlowContainer* GetBody() const { return mBody; }
    CGUIElement* GetLastTitleElement() const { return mLastTitleElement; }
    uint32_t GetTitleColor() const { return mTitleColor; }

private:
    CGUIHorizontalFlowContainer* mTitleBar = nullptr;  // a child
    CGUIVerticalFlowContainer* mBody = nullptr;        // a child
    uint32_t mTitleColor = 0;
    CGUIElement* mLastTitleElement = nullptr;  // not owned
    bool mInsideTitle = false;
};
