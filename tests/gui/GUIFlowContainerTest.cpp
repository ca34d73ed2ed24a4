// The flow, array and grid containers: measuring and placing children built in code.
#include "CanvasFixture.h"
#include "ElementProbes.h"
#include "core/MessageBus.h"
#include "gui/GUIFlowContainer.h"
#include "gui/GUIGridContainer.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FlowTest : public CanvasFixture {
protected:
    // A child of the given size (owned by the container it is added to); resizable children measure
    // as their minimum size, 0.
    template <class Container>
    static Probe* Child(Container& container, int32_t w, int32_t h, bool resizableH = false, bool resizableV = false) {
        auto* child = new Probe(1, 1, w, h);
        child->SetResizable(resizableH, resizableV);
        container.AddChild(child);
        return child;
    }

    static std::vector<int32_t> Lefts(const std::vector<Probe*>& children) {
        std::vector<int32_t> lefts;
        for (Probe* child : children) lefts.push_back(child->GetRect().left);
        return lefts;
    }
    static std::vector<int32_t> Tops(const std::vector<Probe*>& children) {
        std::vector<int32_t> tops;
        for (Probe* child : children) tops.push_back(child->GetRect().top);
        return tops;
    }
};

}  // namespace

TEST_F(FlowTest, FlowsMeasureChildrenGapsAndPadding) {
    const Attributes padded({{u"hpad", u"5"}, {u"hgap", u"3"}, {u"vpad", u"2"}});
    CGUIHorizontalFlowContainer row(padded.Count(), padded.names.data(), padded.values.data());
    EXPECT_EQ(row.GetLayoutWidth(), 10);  // no children: the padding, no gap taken off
    for (int32_t w : {10, 20, 30}) Child(row, w, 8 + w / 10);
    EXPECT_EQ(row.GetLayoutWidth(), 5 + 10 + 3 + 20 + 3 + 30 + 5);
    EXPECT_EQ(row.GetLayoutHeight(), 11 + 2 * 2);

    CGUIVerticalFlowContainer column;
    column.SetVPad(4);
    column.SetVGap(6);
    EXPECT_EQ(column.GetLayoutHeight(), 8);
    Child(column, 7, 10);
    Child(column, 9, 20);
    EXPECT_EQ(column.GetLayoutHeight(), 4 + 10 + 6 + 20 + 4);
    EXPECT_EQ(column.GetLayoutWidth(), 9);

    // A child that takes up no space and an empty container of no size add nothing; the empty
    // container still counts as a participant.
    Child(column, 50, 50)->SetTakesUpSpace(false);
    column.AddChild(new CGUIHorizontalFlowContainer);
    EXPECT_EQ(column.GetLayoutHeight(), 4 + 10 + 6 + 20 + 4);
    EXPECT_EQ(column.GetLayoutWidth(), 9);
    EXPECT_EQ(column.GetParticipatingCount(), 3);
}

TEST_F(FlowTest, FillSpreadsFixedChildrenToBothEnds) {
    CGUIHorizontalFlowContainer row;
    row.SetHAlign(CGUILayoutContainer::kAlignFill);
    CGUIVerticalFlowContainer column;
    column.SetVAlign(CGUILayoutContainer::kAlignFill);
    std::vector<Probe*> across, down;
    for (int k = 0; k < 3; ++k) {
        across.push_back(Child(row, 10, 10));
        down.push_back(Child(column, 10, 10));
    }
    row.SetBounds(0, 0, 100, 20);
    column.SetBounds(0, 0, 20, 100);
    EXPECT_EQ(Lefts(across), (std::vector<int32_t>{0, 45, 90}));
    EXPECT_EQ(Tops(down), (std::vector<int32_t>{0, 45, 90}));
}

TEST_F(FlowTest, ResizableChildrenShareTheRoomLeft) {
    CGUIHorizontalFlowContainer mixed;
    mixed.SetHAlign(CGUILayoutContainer::kAlignFill);
    mixed.SetHPad(2);
    Probe* first = Child(mixed, 10, 10);
    Probe* stretch = Child(mixed, 0, 10, true);
    Probe* last = Child(mixed, 10, 10);
    mixed.SetBounds(0, 0, 100, 20);
    EXPECT_EQ(first->GetRect().left, 2);
    EXPECT_EQ(stretch->GetRect().left, 12);
    EXPECT_EQ(stretch->GetRect().right, 88);
    EXPECT_EQ(last->GetRect().left, 88);

    // An odd width left over: the first gets the extra pixel, the second ends at the padding.
    CGUIHorizontalFlowContainer pair;
    pair.SetHAlign(CGUILayoutContainer::kAlignFill);
    pair.SetHPad(3);
    Probe* a = Child(pair, 0, 10, true);
    Probe* b = Child(pair, 0, 10, true);
    pair.SetBounds(0, 0, 107, 20);
    EXPECT_EQ(a->GetRect().left, 3);
    EXPECT_EQ(a->GetRect().right, 54);
    EXPECT_EQ(b->GetRect().left, 54);
    EXPECT_EQ(b->GetRect().right, 104);
}

TEST_F(FlowTest, AlignmentPlacesChildrenAlongAndAcrossTheFlow) {
    struct Case {
        int32_t halign, valign;
        std::vector<int32_t> lefts;
        int32_t top;  // of the 10-high child in a 40-high row
    };
    const Case cases[] = {
        {CGUILayoutContainer::kAlignStart, CGUILayoutContainer::kAlignStart, {0, 10, 30}, 0},
        // From the right, walking from the last child.
        {CGUILayoutContainer::kAlignEnd, CGUILayoutContainer::kAlignEnd, {40, 50, 70}, 30},
        {CGUILayoutContainer::kAlignCenter, CGUILayoutContainer::kAlignCenter, {20, 30, 50}, 15},
    };
    for (const Case& c : cases) {
        CGUIHorizontalFlowContainer row;
        row.SetHAlign(c.halign);
        row.SetVAlign(c.valign);
        std::vector<Probe*> children{Child(row, 10, 10), Child(row, 20, 10), Child(row, 30, 10)};
        row.SetBounds(0, 0, 100, 40);
        EXPECT_EQ(Lefts(children), c.lefts) << c.halign;
        EXPECT_EQ(children[0]->GetRect().top, c.top) << c.valign;
    }

    // Centred content wider than the row is compressed (spread with a negative spacing), not
    // centred: the children overlap by half their width.
    CGUIHorizontalFlowContainer narrow;
    narrow.SetHAlign(CGUILayoutContainer::kAlignCenter);
    std::vector<Probe*> wide{Child(narrow, 50, 10), Child(narrow, 50, 10), Child(narrow, 50, 10)};
    narrow.SetBounds(0, 0, 100, 10);
    const std::vector<int32_t> lefts = Lefts(wide);
    EXPECT_EQ(lefts[1] - lefts[0], 25);
    EXPECT_EQ(lefts[2] - lefts[1], 25);

    // Filling across: a vertically resizable child takes the height inside the padding.
    CGUIHorizontalFlowContainer tall;
    tall.SetVAlign(CGUILayoutContainer::kAlignFill);
    tall.SetVPad(4);
    Probe* grown = Child(tall, 10, 0, false, true);
    tall.SetBounds(0, 0, 50, 40);
    EXPECT_EQ(grown->GetRect().top, 4);
    EXPECT_EQ(grown->GetRect().bottom, 36);
}

TEST_F(FlowTest, NonResizableFlowSizesItselfToItsContent) {
    CGUIVerticalFlowContainer column;
    column.SetResizableBoth(false);
    column.SetVGap(2);
    Child(column, 30, 10);
    Child(column, 20, 15);
    column.GetLayoutHeight();
    EXPECT_EQ(column.GetRect().right - column.GetRect().left, 30);
    EXPECT_EQ(column.GetRect().bottom - column.GetRect().top, 27);
}

TEST_F(FlowTest, GridPlacesChildrenRowByRow) {
    const Attributes three({{u"cols", u"3"}, {u"rows", u"2"}, {u"halign", u"LEFT"}, {u"valign", u"TOP"}});
    CGUIGridContainer grid(three.Count(), three.names.data(), three.values.data());
    EXPECT_EQ(grid.GetRows(), 2);
    EXPECT_EQ(grid.GetColumns(), 3);
    std::vector<Probe*> children;
    for (int32_t k = 0; k < 4; ++k) children.push_back(Child(grid, 10 + k, 10));
    grid.SetBounds(0, 0, grid.GetLayoutWidth(), grid.GetLayoutHeight());
    // The fourth child opens row 1 in column 0, under the first.
    EXPECT_EQ(children[3]->GetRect().left, children[0]->GetRect().left);
    EXPECT_EQ(children[3]->GetRect().top, 10);
    EXPECT_EQ(children[1]->GetRect().left, 13);  // after the column of the widest child of column 0

    // Columns no child reaches count as wide as the last child's column.
    const Attributes four({{u"cols", u"4"}});
    CGUIGridContainer sparse(four.Count(), four.names.data(), four.values.data());
    Child(sparse, 10, 5);
    Child(sparse, 20, 5);
    EXPECT_EQ(sparse.GetLayoutWidth(), 10 + 20 + 20 + 20);
    sparse.SetHGap(2);
    sparse.SetHPad(1);
    EXPECT_EQ(sparse.GetLayoutWidth(), 70 + 3 * 2 + 2 * 1);
    EXPECT_EQ(sparse.GetRows(), 1);  // rows default to 1

    // Applying attributes again without rows and cols makes the grid 1 x 1: children beyond the one
    // cell are left where they are.
    sparse.ApplyXmlAttributes(0, nullptr, nullptr);
    EXPECT_EQ(sparse.GetColumns(), 1);
    EXPECT_EQ(sparse.GetLayoutWidth(), 10 + 2);
}

TEST_F(FlowTest, GridStretchesTheColumnOfAResizableChild) {
    const Attributes two({{u"cols", u"2"}, {u"halign", u"LEFT"}});
    CGUIGridContainer grid(two.Count(), two.names.data(), two.values.data());
    Probe* fixed = Child(grid, 10, 10);
    Probe* stretch = Child(grid, 0, 10, true);
    grid.SetBounds(0, 0, 100, 10);
    EXPECT_EQ(fixed->GetRect().left, 0);
    EXPECT_EQ(stretch->GetRect().left, 10);
    EXPECT_EQ(stretch->GetRect().right, 100);
}

TEST_F(FlowTest, ArraySelectsTheChildAtTheValue) {
    class Pressable : public Probe {
    public:
        using Probe::Probe;
        void SetPressed(bool pressed) override { mPressed = pressed; }
        bool mPressed = true;
    };
    const Attributes events({{u"select_event", u"kCycleWidgetPanel"}, {u"deselect_event", u"kShift"}});
    CGUIHorizontalArrayContainer array(events.Count(), events.names.data(), events.values.data());
    EXPECT_EQ(array.mSelectEvent, GetMessageIdByName(u"kCycleWidgetPanel"));
    std::vector<Pressable*> children;
    for (int k = 0; k < 4; ++k) {
        children.push_back(new Pressable(1, 1, 10, 10));
        array.AddChild(children.back());
    }
    array.GetLayoutWidth();
    auto pressed = [&] {
        std::vector<bool> states;
        for (Pressable* child : children) states.push_back(child->mPressed);
        return states;
    };
    struct Case {
        float value;
        std::vector<bool> pressed;
    };
    const Case cases[] = {{0.5f, {false, false, true, false}},
                          {0.99f, {false, false, false, true}},
                          {1.0f, {false, false, false, false}},
                          {0.0f, {true, false, false, false}}};
    for (const Case& c : cases) {
        UserIO_FloatMessageData message;
        message.value = c.value;
        EXPECT_TRUE(array.OnUserIOMessage(array.mSelectEvent, &message));
        EXPECT_EQ(pressed(), c.pressed) << c.value;
    }
    UserIO_FloatMessageData message;
    EXPECT_TRUE(array.OnUserIOMessage(array.mDeselectEvent, &message));
    EXPECT_EQ(pressed(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(array.OnUserIOMessage(array.mSelectEvent, nullptr));
    EXPECT_FALSE(array.OnUserIOMessage(kNavigationUp, &message));
}

TEST_F(FlowTest, PopupPanelAndErrorPanelStackTheirChildren) {
    const Attributes padded({{u"vpad", u"2"}, {u"vgap", u"1"}});
    CGUIPopupFlowContainer popup(padded.Count(), padded.names.data(), padded.values.data());
    Probe* top = Child(popup, 10, 10);
    Probe* below = Child(popup, 10, 10);
    popup.SetBounds(0, 0, 40, 40);
    EXPECT_EQ(top->GetRect().top, 2);
    EXPECT_EQ(below->GetRect().top, 13);

    // The alignment constructor: centred down the panel, filling across.
    CGUIVerticalFlowContainer panel(CGUILayoutContainer::kAlignCenter, CGUILayoutContainer::kAlignFill);
    Probe* box = Child(panel, 10, 10, true);
    panel.SetBounds(0, 0, 40, 50);
    EXPECT_EQ(box->GetRect().top, 20);
    EXPECT_EQ(box->GetRect().right - box->GetRect().left, 40);
}
