// The central controller's window handlers: the loop panel, the fine slider's centre, the power
// warning, the firmware and interface texts.
#include "MessageIds.h"
#include "../support/BusSpy.h"
#include "ScratchRig.h"
#include "control/ScratchWindow.h"
#include "controllers/HardwareIO.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/ToolTipManager.h"
#include "gui/panels/MessageBox.h"

namespace {

class ScratchWindowTest : public ScratchRig {
protected:
    ScratchWindowTest()
        : ScratchRig(R"(
            <CGUIDisplayDigits id="Current Loop Button A"/><CGUIDisplayDigits id="Current Loop Button B"/>
            <CGUIButton id="Loop Button A"/><CGUIButton id="Loop Button B"/>
            <CGUIButton id="Loop In Adjust Button A"/><CGUIButton id="Loop Out Adjust Button A"/>
            <CGUIButton id="Lock Loop Button A"/>
            <CGUISlider id="Fine Slider A"/>
            <CGUIMessageBox id="Power Warning"/><CGUIMessageBox id="Firmware Version"/>
            <CGUIButton id="Help Button" event="kHelp"/>)") {}
};

// The loop-point buttons: the point being edited blinks, a running loop without an edit blinks
// both, a pending loop-in lights the in button and the loop button, and otherwise both show
// whether a loop is defined.
TEST_F(ScratchWindowTest, LoopPanelShowsTheLoopAndThePointBeingEdited) {
    const struct {
        bool active, inEdit, outEdit, inRequest, defined;
        bool inOn, inBlinks, outOn, outBlinks, loopOn;
    } cases[] = {
        {true, true, false, false, true, true, true, true, false, true},
        {true, false, true, false, true, true, false, true, true, true},
        {true, false, false, false, true, true, true, true, true, true},
        {false, false, false, true, false, true, false, false, false, true},
        {false, false, false, false, true, true, false, true, false, false},
        {false, false, false, false, false, false, false, false, false, false},
    };
    CTurntableDecoder& engine = Engine(0);
    // A saved slot is chosen: without one the box takes the panel's colour whatever the loop.
    gDeckManager->SelectLoop(0, 4);
    for (const auto& c : cases) {
        engine.mLoopIn = c.defined ? 1000.0 : -1.0;
        engine.mLoopOut = c.defined ? 2000.0 : -1.0;
        engine.mLoopActive = c.active;
        engine.mLoopInEdit = c.inEdit;
        engine.mLoopOutEdit = c.outEdit;
        engine.mLoopInRequest = c.inRequest;
        BusSpy spy({kLoopActiveA, kLoopActiveB});
        BroadcastMessage(kUpdateLoopPanel, 0);
        DispatchPostedMessages();
        EXPECT_EQ(On(u"Loop In Adjust Button A"), c.inOn);
        EXPECT_EQ(Button(u"Loop In Adjust Button A")->IsBlinking(), c.inBlinks);
        EXPECT_EQ(On(u"Loop Out Adjust Button A"), c.outOn);
        EXPECT_EQ(Button(u"Loop Out Adjust Button A")->IsBlinking(), c.outBlinks);
        EXPECT_EQ(On(u"Loop Button A"), c.loopOn);
        EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kLoopActiveA});
        EXPECT_EQ(spy.LastP(kLoopActiveA), c.active ? 1 : 0);
        const uint32_t colour = c.active ? GetThemeColor(74) : c.defined ? GetThemeColor(75) : 0;
        EXPECT_EQ(Find<CGUIDisplayDigits>(u"Current Loop Button A")->mInnerColor, colour);
    }
}

// The loop slot shows in the digit box; a held loop edit colours its frame, and a deck outside
// 0..3 changes nothing.
TEST_F(ScratchWindowTest, LoopPanelShowsTheSlotAndTheHeldEditAndIgnoresOtherDecks) {
    auto* digits = Find<CGUIDisplayDigits>(u"Current Loop Button A");
    gDeckManager->SelectLoop(0, 4);
    Engine(0).mLoopIn = 1000.0;
    Engine(0).mLoopOut = 2000.0;
    Engine(0).SetLoopHold(true);
    gScratch->UpdateLoopPanel(0);
    EXPECT_EQ(digits->GetValue(), 4.0f);
    EXPECT_EQ(digits->mOuterColor, GetThemeColor(77));
    EXPECT_EQ(digits->mInnerColor, GetThemeColor(75));
    EXPECT_TRUE(On(u"Lock Loop Button A"));

    gDeckManager->SelectLoop(0, 2);
    Engine(0).SetLoopHold(false);
    DispatchPostedMessages();
    BusSpy spy({kLoopActiveA, kLoopActiveB});
    gScratch->UpdateLoopPanel(4);
    gScratch->UpdateLoopPanel(-1);
    DispatchPostedMessages();
    EXPECT_TRUE(spy.Ids().empty());
    EXPECT_EQ(digits->GetValue(), 4.0f);
    EXPECT_TRUE(On(u"Lock Loop Button A"));
}

// The fine slider is centred on the size of the value, its range +-1 %; relative sliders keep their
// place in the range.
TEST_F(ScratchWindowTest, CentringTheFineSliderUsesTheSizeOfTheValue) {
    CGUISlider* fine = Slider(u"Fine Slider A");
    gScratch->CentreFineSlider(-2.0f, fine, 0);
    EXPECT_EQ(gScratch->mFineCentre[0], 2.0f);
    EXPECT_NEAR(fine->GetRangeLow(), 1.98f, 1e-6);
    EXPECT_NEAR(fine->GetRangeHigh(), 2.02f, 1e-6);
    EXPECT_NEAR(fine->GetScaledValue(), 2.0f, 1e-6);

    fine->SetScaledValue(2.01f);
    gScratch->mFineSlidersRelative = true;
    gScratch->CentreFineSlider(1.0f, fine, 0);
    EXPECT_NEAR(fine->GetRangeLow(), 0.99f, 1e-6);
    EXPECT_NEAR(fine->GetScaledValue(), 1.005f, 1e-5);
    gScratch->mFineSlidersRelative = false;
}

TEST_F(ScratchWindowTest, PowerWarningShowsTheBatteryOnlyOnBattery) {
    auto* warning = Find<CGUIMessageBox>(u"Power Warning");
    ShowPowerWarning(true, 37);
    EXPECT_TRUE(gScratch->mOnBattery);
    EXPECT_EQ(warning->GetText(), u"Battery 37%");
    EXPECT_TRUE(warning->IsVisible());
    EXPECT_TRUE(warning->TakesUpSpace());
    ShowPowerWarning(false, 90);
    EXPECT_FALSE(gScratch->mOnBattery);
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_FALSE(warning->TakesUpSpace());
}

TEST_F(ScratchWindowTest, FirmwareAndInterfaceTextsComeFromTheHardware) {
    auto* firmware = Find<CGUIMessageBox>(u"Firmware Version");
    BroadcastMessage(kFirmwareVersionUInt32, 0x1a2b);
    EXPECT_EQ(firmware->GetText(), u"0x00001a2b");
    gScratch->mHardwareIO->mFirmwareVersion = 0x00c0ffee;
    gScratch->ShowFirmwareVersion(0);
    EXPECT_EQ(firmware->GetText(), u"0x00c0ffee");

    const struct {
        int32_t model;
        const char16_t* name;
    } cases[] = {{0, u"Disconnected"}, {1, u"QX1"}, {5, u"TTM57QX Mode"}, {6, u"QX3"}, {7, nullptr}};
    for (const auto& c : cases) {
        gScratch->mHardwareIO->mInterfaceKind = c.model;
        const char16_t* name = GetConnectedInterfaceName();
        if (c.name)
            EXPECT_EQ(std::u16string_view(name ? name : u""), std::u16string_view(c.name));
        else
            EXPECT_EQ(name, nullptr);
    }
    gScratch->mHardwareIO->mInterfaceKind = 0;
}

// Focus changes are kept until the exit is confirmed.
TEST_F(ScratchWindowTest, WindowFocusIsKeptUntilTheExitIsConfirmed) {
    SetWindowFocusState(false);
    EXPECT_FALSE(gScratch->mWindowHasFocus);
    gScratch->mExitConfirmed = true;
    SetWindowFocusState(true);
    EXPECT_FALSE(gScratch->mWindowHasFocus);
    gScratch->mExitConfirmed = false;
}

// Tooltips show exactly while the help mode is on: using the "Help Button" follows the button alone;
// a change of the window's focus takes both the button and the focus. Once the exit is confirmed a
// focus change no longer counts.
TEST_F(ScratchWindowTest, TooltipsFollowTheHelpButtonAndTheWindowFocus) {
    CToolTipManager tips(u"/nonexistent/help/de/help.xml");
    gToolTipManager = &tips;
    enum Step { kButtonOn, kButtonOff, kFocusLost, kFocusGained, kExitConfirmed };
    const struct {
        Step step;
        bool enabled;
    } steps[] = {
        {kFocusGained, false}, {kButtonOn, true},    {kFocusLost, false}, {kFocusGained, true},
        {kButtonOff, false},   {kFocusGained, false}, {kFocusLost, false}, {kButtonOn, true},
        {kExitConfirmed, true}, {kFocusLost, true},
    };
    for (const auto& s : steps) {
        switch (s.step) {
            case kButtonOn:
            case kButtonOff:
                Button(u"Help Button")->SetOn(s.step == kButtonOn);
                BroadcastMessage(kHelp, 0, 0);
                break;
            case kFocusLost:
            case kFocusGained:
                SetWindowFocusState(s.step == kFocusGained);
                break;
            case kExitConfirmed:
                gScratch->mExitConfirmed = true;
                break;
        }
        EXPECT_EQ(tips.AreToolTipsEnabled(), s.enabled) << "step " << (&s - steps);
    }
    gScratch->mExitConfirmed = false;
    gToolTipManager = nullptr;
}

}  // namespace
