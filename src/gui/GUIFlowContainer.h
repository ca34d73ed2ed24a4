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

// A panel of the layout that pops up in the middle of the window as a modal panel when its
// `popup_message` is broadcast with an argument, and pops down when it comes without one. While up
// it is the central controller's modal element: presses go to its children, every key is swallowed,
// and it draws on the popup layer over everything else. Its `is_popped_up_message` answers whether
// it is up into the bool its argument points to.
class CGUIPopupFlowContainer : public CGUIVerticalFlowContainer {
public:
    CGUIPopupFlowContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // Pops down first, then leaves its two messages.
    ~CGUIPopupFlowContainer() override;

    // The flow's own drawing, on the popup layer. Nothing without a layout manager.
    void Draw() override;
    // The child under the press takes it (and the drags and the release after it); a press beside
    // every child does nothing, neither choosing nor popping down.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // Every key and character is taken.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;
    // The flow's attributes, then `popup_message` and `is_popped_up_message` (message names).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // The popup message pops up (argument) or down (none); the query answers with the bool it points
    // to. Both handled; the rest goes to the layout container.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    void PopUp();
    void PopDown();
    bool IsPoppedUp() const { return mPoppedUp; }

private:
    int32_t mPopupMessage = 0;
    int32_t mIsPoppedUpMessage = 0;
    bool mPoppedUp = false;
    CGUIElement* mPressedChild = nullptr;  // not owned
};
