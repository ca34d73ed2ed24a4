// The mouse and drag routing on the central controller with a real layout root: which element gets
// a press, its drags and its release, the button bits, the modal element, the MIDI-learn manager,
// the keyboard focus, and a drag payload followed over the drop targets and dropped.
#include "MessageIds.h"
#include "../gui/ElementProbes.h"
#include "../support/BusSpy.h"
#include "ScratchRig.h"
#include "control/KeyboardShortcuts.h"
#include "control/MouseRouting.h"
#include "controllers/GUIMIDIManager.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUILayoutContainer.h"
#include "gui/GUIPanel.h"
#include "gui/GUIScrolledElementWindow.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "platform/MemoryWindow.h"

#include <memory>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A probe whose press opens something that takes the press over: it clears the pressed element.
class PressTaker : public Probe {
public:
    using Probe::Probe;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override {
        Probe::OnMouseDown(x, y, modifiers);
        gScratch->mPressedElement = nullptr;
        return true;
    }
};

class MouseRoutingTest : public ScratchRig {
protected:
    MouseRoutingTest() : ScratchRig("") {}

    void SetUp() override {
        ScratchRig::SetUp();
        gKeyboardFocusManager = focus.get();
        root = dynamic_cast<CGUILayoutContainer*>(gLayoutManager->GetRoot());
        ASSERT_NE(root, nullptr);
        a = Add(new Probe(10, 10, 100, 50), kClickedOnInfoDisplay);
        b = Add(new Probe(200, 10, 100, 50), kArtDrop);
    }

    void TearDown() override {
        gScratch->mModalElement = nullptr;
        gScratch->mPressedElement = nullptr;
        gScratch->mHoverDropElement = nullptr;
        gKeyboardFocusManager = nullptr;
        gNoMouseButtonHeld = 1;
        ScratchRig::TearDown();
    }

    // The root owns the element from here on.
    template <class Element>
    Element* Add(Element* element, int32_t event) {
        element->SetEvent(event);
        root->AddChild(element);
        element->AttachToContainer(root);
        focus->AddItem(element, true);
        return element;
    }

    static Calls CallsOf(const Probe* probe) { return probe->mCalls.calls; }

    std::unique_ptr<CKeyboardFocusManager> focus = std::make_unique<CKeyboardFocusManager>();
    CGUILayoutContainer* root = nullptr;
    Probe* a = nullptr;
    Probe* b = nullptr;
};

TEST_F(MouseRoutingTest, APressCarriesTheButtonDownBitAndTheReleaseTheButtonUpBitToThePressedElement) {
    BusSpy spy({kClickedOnInfoDisplay, kArtDrop});
    ASSERT_TRUE(HandleMouseDown(20, 20, kModifierShift));
    EXPECT_EQ(a->mCalls.lastModifiers, kModifierShift | kModifierButtonDown);
    EXPECT_EQ(gScratch->mPressedElement, a);
    EXPECT_EQ(gNoMouseButtonHeld, 0);
    EXPECT_EQ(focus->GetKeyboardFocusElement(), a);
    // The default event goes out with the modifier word and the element.
    ASSERT_EQ(spy.Ids(), std::vector<int32_t>{kClickedOnInfoDisplay});
    EXPECT_EQ(spy.LastP(kClickedOnInfoDisplay), kModifierShift | kModifierButtonDown);
    EXPECT_EQ(spy.Entries().back().q, reinterpret_cast<intptr_t>(a));

    // Drags and the release go to the pressed element wherever the pointer is.
    HandleMouseDrag(250, 30);
    HandleMouseUp(250, 30);
    EXPECT_EQ(CallsOf(a), (Calls{"down", "drag", "up"}));
    EXPECT_TRUE(CallsOf(b).empty());
    EXPECT_EQ(a->mCalls.lastModifiers, kModifierShift | kModifierButtonUp);
    EXPECT_EQ(spy.LastP(kClickedOnInfoDisplay), kModifierShift | kModifierButtonUp);
    EXPECT_EQ(gScratch->mPressedElement, nullptr);
    EXPECT_EQ(gNoMouseButtonHeld, 1);

    // A double click presses too.
    ASSERT_TRUE(HandleMouseDoubleClick(220, 20, kModifierCtrl));
    EXPECT_EQ(CallsOf(b), (Calls{"double"}));
    EXPECT_EQ(b->mCalls.lastModifiers, kModifierCtrl | kModifierButtonDown);
    EXPECT_EQ(gScratch->mPressModifiers, kModifierCtrl | kModifierButtonDown);
}

TEST_F(MouseRoutingTest, AModalElementGetsEveryPressDragAndReleaseWhereverThePointerIs) {
    gScratch->mModalElement = b;
    for (auto [x, y] : {std::pair{20, 20}, std::pair{250, 20}, std::pair{600, 400}}) {
        EXPECT_TRUE(HandleMouseDown(x, y, 0));
        HandleMouseDrag(x + 1, y);
        HandleMouseUp(5, 690);
    }
    EXPECT_TRUE(HandleMouseDoubleClick(20, 20, 0));
    EXPECT_TRUE(CallsOf(a).empty());
    EXPECT_EQ(CallsOf(b), (Calls{"down", "drag", "up", "down", "drag", "up", "down", "drag", "up", "double"}));
    // Outside the window nothing is pressed, not even the modal element.
    EXPECT_FALSE(HandleMouseDown(2000, 20, 0));
    EXPECT_EQ(CallsOf(b).size(), 10u);
}

TEST_F(MouseRoutingTest, PressesThatNoElementKeeps) {
    // Outside the window: false, only the press's modifier word is kept.
    gScratch->mPressedElement = nullptr;
    EXPECT_FALSE(HandleMouseDown(-1, 20, kModifierAlt));
    EXPECT_EQ(gScratch->mPressedElement, nullptr);
    EXPECT_EQ(gScratch->mPressModifiers, kModifierAlt | kModifierButtonDown);
    EXPECT_EQ(gNoMouseButtonHeld, 1);

    // Where no element takes presses: false, no button held, no pressed element, no button bit.
    EXPECT_FALSE(HandleMouseDown(600, 400, kModifierAlt));
    EXPECT_EQ(gScratch->mPressedElement, nullptr);
    EXPECT_EQ(gScratch->mPressModifiers, kModifierAlt);
    EXPECT_EQ(gNoMouseButtonHeld, 1);

    // A handler that hands the press over: no default event, and the focus does not come to it.
    auto* taker = Add(new PressTaker(400, 10, 100, 50), kCGUIInfoDisplayDrop);
    focus->FocusElement(a);
    BusSpy spy({kCGUIInfoDisplayDrop});
    EXPECT_TRUE(HandleMouseDown(420, 20, 0));
    EXPECT_EQ(CallsOf(taker), (Calls{"down"}));
    EXPECT_TRUE(spy.Ids().empty());
    EXPECT_EQ(focus->GetKeyboardFocusElement(), a);
}

TEST_F(MouseRoutingTest, TheLearnManagerTakesPressesFirstWhileItsAssignModeIsOn) {
    CGUIMIDIManager learn;
    gGUIMIDIManager = &learn;
    auto* control = Add(new ProbeControl(400, 10, 100, 50), kCGUIInfoDisplayDrop);
    BroadcastMessage(kMIDIAssign, 1);

    // A press on a learnable control starts learning it; the manager holds the mouse.
    EXPECT_TRUE(HandleMouseDown(420, 20, kModifierCtrl));
    EXPECT_TRUE(control->mCalls.calls.empty());
    EXPECT_TRUE(learn.IsLearning());
    EXPECT_EQ(learn.GetLearnTarget(), control);
    EXPECT_EQ(learn.GetLearnModifiers(), kModifierCtrl);
    EXPECT_EQ(gScratch->mModalElement, &learn);
    HandleMouseUp(420, 20);
    // A press where no learnable control is, and a double click, are swallowed.
    EXPECT_TRUE(HandleMouseDown(20, 20, 0));
    EXPECT_TRUE(HandleMouseDoubleClick(20, 20, 0));
    EXPECT_TRUE(CallsOf(a).empty());
    // Esc ends the learning and gives the mouse back.
    EXPECT_TRUE(gScratch->SendKeyCommand(1, 0));
    EXPECT_FALSE(learn.IsLearning());
    EXPECT_EQ(gScratch->mModalElement, nullptr);

    // With the assign mode off the controls take their presses again.
    BroadcastMessage(kMIDIAssign, 0);
    EXPECT_TRUE(HandleMouseDown(420, 20, 0));
    HandleMouseUp(420, 20);
    EXPECT_EQ(control->mCalls.calls, (Calls{"down", "up"}));
    gGUIMIDIManager = nullptr;
}

TEST_F(MouseRoutingTest, ScrollsGoToTheElementUnderThePoint) {
    struct Scroller : Probe {
        using Probe::Probe;
        bool OnVerticalScroll(int32_t, int32_t, int32_t step) override { return steps.push_back(step), true; }
        bool OnHorizontalScroll(int32_t, int32_t, int32_t step) override { return steps.push_back(100 + step), true; }
        std::vector<int32_t> steps;
    };
    auto* scroller = Add(new Scroller(400, 10, 100, 50), kCGUIInfoDisplayDrop);
    EXPECT_TRUE(HandleVerticalScroll(420, 20, 8));
    EXPECT_TRUE(HandleHorizontalScroll(420, 20, -8));
    EXPECT_FALSE(HandleVerticalScroll(600, 400, 8));
    EXPECT_FALSE(HandleVerticalScroll(20, 20, 8));  // the probe scrolls nothing
    EXPECT_EQ(scroller->steps, (std::vector<int32_t>{8, 92}));
}

TEST_F(MouseRoutingTest, TheWheelOverARowScrollsTheListThatHoldsItOnce) {
    // A panel over 10 rows of 20 pixels that take no wheel, and a list box panel of 20 rows, each
    // seeing 98 pixels at a time.
    CGUIScrolledElementWindow rows;
    std::vector<std::unique_ptr<Probe>> rowProbes;
    auto rowPanel = std::make_unique<CGUIPanel>(CBigRect(100, 200, 400, 550));
    rowPanel->AddVerticalScrollBar();
    rowPanel->SetContent(&rows);
    for (int i = 0; i < 10; ++i) {
        rowProbes.push_back(std::make_unique<Probe>(0, 0, 130, 20));
        rows.AddChild(rowProbes.back().get());
    }
    auto lists = std::make_unique<CGUIListBoxScrollable>();
    for (int i = 0; i < 20; ++i)
        lists->GetListBox().mItems.PushBack(new CGUIListBoxItem(u"Row", kRGBFocusSelectedText, kRGBUnselectedText));
    lists->SetBounds(600, 100, 150, 100);
    for (CGUIElement* panel : {static_cast<CGUIElement*>(rowPanel.get()), static_cast<CGUIElement*>(lists.get())}) {
        root->AddChild(panel);
        panel->AttachToContainer(root);
    }
    struct Case {
        const char* what;
        int32_t x, y;
        CGUIElement* content;
    };
    for (const Case& c : {Case{"a row", 420, 150, &rows}, Case{"a list box row", 620, 150, &lists->GetListBox()}}) {
        const int32_t top = c.content->GetRect().top;
        ASSERT_EQ(top, 101) << c.what;
        EXPECT_TRUE(HandleVerticalScroll(c.x, c.y, -32)) << c.what;
        EXPECT_EQ(c.content->GetRect().top, top - 32) << c.what;
        EXPECT_TRUE(HandleVerticalScroll(c.x, c.y, 32)) << c.what;
        EXPECT_EQ(c.content->GetRect().top, top) << c.what;
    }
    for (CGUIElement* panel : {static_cast<CGUIElement*>(rowPanel.get()), static_cast<CGUIElement*>(lists.get())}) {
        panel->DetachFromContainer(root);
        root->RemoveChild(panel);
    }
}

TEST_F(MouseRoutingTest, ADragFromAToBGivesLeaveEnterOverAndALeftWindowNoDrop) {
    CGUIDragonDrop drag(nullptr);
    drag.mKind = CGUIDragonDrop::kFiles;
    TrackMouseHover(&drag, 20, 20);
    TrackMouseHover(&drag, 30, 20);
    EXPECT_EQ(CallsOf(a), (Calls{"enter", "over", "over"}));
    TrackMouseHover(&drag, 220, 20);
    EXPECT_EQ(CallsOf(a), (Calls{"enter", "over", "over", "leave"}));
    EXPECT_EQ(CallsOf(b), (Calls{"enter", "over"}));
    EXPECT_EQ(gScratch->mHoverDropElement, b);
    EXPECT_TRUE(QueryDropTarget(&drag, 220, 20));
    b->mAcceptsDrop = false;
    EXPECT_FALSE(QueryDropTarget(&drag, 220, 20));
    b->mAcceptsDrop = true;

    // The drag leaves the window: the hovered element hears it, and nothing is dropped.
    EXPECT_FALSE(HandleDrop(nullptr, 0, 0));
    EXPECT_EQ(CallsOf(b), (Calls{"enter", "over", "leave"}));
    EXPECT_EQ(gScratch->mHoverDropElement, nullptr);
}

// A drag started inside the window follows the held button: it is the modal element while it
// runs, tracks the element under the pointer, drops on the release and gives the modal element back.
TEST_F(MouseRoutingTest, AnInWindowDragFollowsTheMouseAndDropsWhereItIsReleased) {
    auto* window = static_cast<platform::MemoryWindowSystem*>(gGUIWindow = new platform::MemoryWindowSystem);
    window->cursorX = 20;
    window->cursorY = 20;
    auto* drag = new CGUIDragonDrop(a);
    drag->AddRef();  // the source's reference
    drag->mKind = CGUIDragonDrop::kFiles;
    drag->AddFile(DragonDropFile::kAudio, u"/nowhere/a.wav");
    EXPECT_EQ(gScratch->mModalElement, drag);
    ASSERT_TRUE(drag->StartDrag());
    EXPECT_EQ(drag->GetDragRect().bottom, gLibraryText.rowHeight);  // one item: one row of the lists
    drag->Release();  // the source lets go; the drag keeps itself until its drop

    HandleMouseDrag(30, 20);
    HandleMouseDrag(220, 20);
    HandleMouseUp(230, 20);
    EXPECT_EQ(CallsOf(a), (Calls{"enter", "over", "over", "leave"}));
    EXPECT_EQ(CallsOf(b), (Calls{"enter", "over", "leave", "drop"}));
    EXPECT_EQ(gScratch->mModalElement, nullptr);
    EXPECT_EQ(gScratch->mPressedElement, nullptr);
    delete window;
    gGUIWindow = nullptr;
}

TEST_F(MouseRoutingTest, APayloadGivesBackTheModalElementItFound) {
    gScratch->mModalElement = a;
    {
        CGUIDragonDrop drag(nullptr);
        EXPECT_EQ(gScratch->mModalElement, &drag);
        EXPECT_EQ(gScratch->mPressedElement, &drag);
    }
    EXPECT_EQ(gScratch->mModalElement, a);
    EXPECT_EQ(gScratch->mPressedElement, a);

    // A drop restores it first, and then goes to it.
    CGUIDragonDrop drag(nullptr);
    EXPECT_TRUE(HandleDrop(&drag, 220, 20));
    EXPECT_EQ(CallsOf(a), (Calls{"drop"}));
    EXPECT_TRUE(CallsOf(b).empty());
    EXPECT_FALSE(drag.IsRestorePending());

    // Made without a central controller, a payload changes no modal element.
    CScratch* controller = gScratch;
    gScratch = nullptr;
    auto* orphan = new CGUIDragonDrop(nullptr);
    gScratch = controller;
    delete orphan;
    EXPECT_EQ(gScratch->mModalElement, a);
}

}  // namespace
