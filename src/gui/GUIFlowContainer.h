// The flow containers: CGUIHorizontalFlowContainer puts its children side by side from left to right,
// CGUIVerticalFlowContainer stacks them from top to bottom, CGUIHorizontalArrayContainer is a
// horizontal flow whose children a UserIO value presses like a row of radio buttons, and
// CGUIPopupFlowContainer is the vertical flow that a popup panel lays out with. Each measures its
// children along the flow (the sum of their sizes, gaps and padding) and across it (the largest),
// then places them by the alignment codes: from the start, from the end, centred, or spread and
// stretched to fill (resizable children share the room that is left).
//
// GUI thread only; the array's UserIO input arrives there too.
#pragma once

#include "gui/GUILayoutContainer.h"
#include "userio/UserIOMessageReceiver.h"

#include <cstdint>
#include <string_view>

class CGUIHorizontalFlowContainer : public CGUILayoutContainer {
public:
    CGUIHorizontalFlowContainer();
    CGUIHorizontalFlowContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // Grows the natural size to the largest page (only the children that take up space count).
    virtual void MeasurePages();
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;
};

class CGUIVerticalFlowContainer : public CGUILayoutContainer {
public:
    CGUIVerticalFlowContainer();
    CGUIVerticalFlowContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Reads no attributes: the alignment codes are given (the panel shown when the layout fails).
    CGUIVerticalFlowContainer(int32_t verticalAlign, int32_t horizontalAlign);

    virtual void MeasurePages();
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;
};

class CGUIHorizontalArrayContainer : public CGUIHorizontalFlowContainer, public CUserIOMessageReceiver {
public:
    CGUIHorizontalArrayContainer();
    CGUIHorizontalArrayContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Leaves the two UserIO ids.
    ~CGUIHorizontalArrayContainer() override;

    // The flow's attributes, then `select_event` and `deselect_event` (UserIO names), each subscribed
    // for every deck of the default set.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The select event presses the child at value x participating count (the others are released);
    // the deselect event releases all. False for other ids and for no message.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

    int32_t mSelectEvent;
    int32_t mDeselectEvent;
};

// The layout of a popup panel: a vertical flow.
class CGUIPopupFlowContainer : public CGUIVerticalFlowContainer {
public:
    CGUIPopupFlowContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
};
