// The effect unit's read-out, drawn on a canvas without a window: the text of each kind from the
// outputs a slot gives it, the outputs of another slot left alone, the slot lit while on, the flash
// a save of its unit's preset starts (on the fixture's clock), and the tempo-source button.
#include "ControlFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/CanvasDraw.h"
#include "gui/deck/GUIEffectsInfoDisplay.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Corner samples (21, 48), one pixel in from the box's left and bottom edges, and the mouse test
// presses at (25, 25), so a change to this geometry moves both.
constexpr int32_t kLeft = 20, kTop = 20, kWidth = 100, kHeight = 30;

class GUIEffectsInfoDisplayTest : public ControlFixture {
protected:
    // The kind is passed as text, either a name or a number such as "9". The deck text picks the
    // effect unit: "1" makes a read-out that answers to the unit broadcast as 1.
    std::unique_ptr<CGUIEffectsInfoDisplay> Make(std::u16string_view kind, std::u16string_view deck = u"0") {
        auto element = std::make_unique<CGUIEffectsInfoDisplay>();
        Attributes{{u"display_type", kind}, {u"deck_id", deck}, {u"effect_processor", u"0"}, {u"highlight", u"30D040"},
                   {u"text_color", u"102030"}}
            .ApplyTo(*element);
        element->SetBounds(kLeft, kTop, kWidth, kHeight);
        return element;
    }
    // Takes ownership of the message and frees it on return, so the element may use the pointer
    // only during OnOutputValue.
    static void Give(CGUIEffectsInfoDisplay& element, UserIO_MessageData* made) {
        const std::unique_ptr<UserIO_MessageData> message(made);
        element.OnOutputValue(message.get());
    }
    // Draws afresh on each call, so the pixel reflects the element's state and the clock at that
    // moment. The mask drops the top byte, which lets the result compare with plain RRGGBB values.
    static uint32_t Corner(CGUIEffectsInfoDisplay& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
        return CanvasPixel(kLeft + 1, kTop + kHeight - 2) & 0xFFFFFF;
    }
};

}  // namespace

TEST_F(GUIEffectsInfoDisplayTest, EachKindShowsItsValueFromTheSlotsOutputs) {
    auto depth = Make(u"kEffectsInfoDisplayDepth");
    EXPECT_EQ(depth->GetValueText(), u"");
    // The last argument is the slot and the one before it the value: 0.256 is shown as a
    // percentage with two decimals.
    Give(*depth, InitUserIOFloatMessage(nullptr, kEffectDepth, kDefaultDecks, 0, 0.256f, 0));
    EXPECT_EQ(depth->GetValueText(), u"25.60%");
    Give(*depth, InitUserIOFloatMessage(nullptr, kEffectDepth, kDefaultDecks, 0, 0.9f, 1));  // another slot
    EXPECT_EQ(depth->GetValueText(), u"25.60%");

    auto time = Make(u"9");
    Give(*time, InitUserIOFractionMessage(nullptr, kDefaultDecks, 0, UserIOFraction{3, 4}, 0));
    EXPECT_EQ(time->GetValueText(), u"3/4");
    // Free mode switches the read-out from the beat fraction to a time in whole milliseconds, so
    // 250.4 reads 250ms.
    Give(*time, InitUserIOIntMessage(nullptr, kEffectFreeMode, kDefaultDecks, 0, 1, 0));
    Give(*time, InitUserIOFloatMessage(nullptr, kEffectFreeTime, kDefaultDecks, 0, 250.4f, 0));
    EXPECT_EQ(time->GetValueText(), u"250ms");

    // Before its unit says anything, the second unit's read-out names its own deck.
    EXPECT_EQ(Make(u"kEffectsInfoDisplayTempoSource", u"1")->GetValueText(), u"DECK 2");
    auto tempo = Make(u"kEffectsInfoDisplayTempoSource");
    EXPECT_EQ(tempo->GetValueText(), u"DECK 1");
    // In automatic mode the text names the source deck, counted from zero in the message: 1 reads
    // DECK 2.
    Give(*tempo, InitUserIOIntMessage(nullptr, kEffectAutoMode, kDefaultDecks, 0, 1, 0));
    Give(*tempo, InitUserIOIntMessage(nullptr, kEffectBPMSource, kDefaultDecks, 0, 1, 0));
    EXPECT_EQ(tempo->GetValueText(), u"DECK 2");
    // With automatic mode off the manual tempo takes over, rounded to two decimals.
    Give(*tempo, InitUserIOIntMessage(nullptr, kEffectAutoMode, kDefaultDecks, 0, 0, 0));
    Give(*tempo, InitUserIOFloatMessage(nullptr, kEffectBPM, kDefaultDecks, 0, 123.456f, 0));
    EXPECT_EQ(tempo->GetValueText(), u"MAN: 123.46");

    auto name = Make(u"kEffectsInfoDisplaySelected");
    EXPECT_EQ(name->GetValueText(), u"EMPTY");
    Give(*name, InitUserIOStringMessage(nullptr, kSelectedEffectName, kDefaultDecks, 0, u"FLANGER", 0));
    EXPECT_EQ(name->GetValueText(), u"FLANGER");
    // A kind name that isn't recognised falls back to kCurrent.
    auto unknown = Make(u"kSomethingElse");
    EXPECT_EQ(unknown->GetKind(), CGUIEffectsInfoDisplay::kCurrent);
}

TEST_F(GUIEffectsInfoDisplayTest, TheEffectNameIsLitInTheHighlightWhileTheSlotIsOn) {
    auto name = Make(u"kEffectsInfoDisplayCurrent");
    EXPECT_EQ(Corner(*name), 0x000000u);
    Give(*name, InitUserIOIntMessage(nullptr, kEffectOn, kDefaultDecks, 0, 1, 0));
    EXPECT_TRUE(name->IsLit());
    EXPECT_EQ(Corner(*name), 0x30D040u);
    Give(*name, InitUserIOIntMessage(nullptr, kEffectOn, kDefaultDecks, 0, 0, 0));
    EXPECT_EQ(Corner(*name), 0x000000u);
}

TEST_F(GUIEffectsInfoDisplayTest, ASaveFlashesTheParameterReadOutsOfItsUnitForThreeSeconds) {
    // The elements of unit B's first slot: a save on unit B flashes them, one on unit A does not.
    auto mod = Make(u"kEffectsInfoDisplayModFb", u"1");
    auto x = Make(u"kEffectsInfoDisplayX", u"1");
    auto depth = Make(u"kEffectsInfoDisplayDepth", u"1");
    // The second argument is the unit that was saved: 0 is unit A, 1 is unit B.
    BroadcastMessage(kEffectSaved, 0, 0);
    EXPECT_FALSE(mod->IsFlashing());
    BroadcastMessage(kEffectSaved, 1, 0);
    EXPECT_TRUE(mod->IsFlashing());
    EXPECT_TRUE(x->IsFlashing());
    EXPECT_FALSE(depth->IsFlashing());
    EXPECT_EQ(Corner(*mod), 0xFFFFFFu);
    // Halfway through the 3000 ms flash, white has faded halfway to black: 255 * 1500 / 3000 =
    // 127.5, hence 127 give or take one.
    gNow += 1500;
    const uint32_t half = Corner(*mod);
    EXPECT_NEAR(static_cast<int>(half & 0xFF), 127, 1);
    // This lands on exactly 3000 ms, where the flash already counts as over.
    gNow += 1500;
    EXPECT_FALSE(mod->IsFlashing());
    EXPECT_EQ(Corner(*mod), 0x000000u);
    EXPECT_EQ(Corner(*depth), 0x000000u);
}

TEST_F(GUIEffectsInfoDisplayTest, TheTempoSourceHeldAsksForTheAutomaticTempo) {
    // The recorder has to exist before the press for it to catch what is sent.
    UserIORecorder sent(kEffectAutoMode);
    auto tempo = Make(u"kEffectsInfoDisplayTempoSource");
    auto time = Make(u"kEffectsInfoDisplayTime");
    EXPECT_TRUE(tempo->OnMouseDown(kLeft + 5, kTop + 5, 0));
    EXPECT_TRUE(tempo->OnMouseUp(kLeft + 5, kTop + 5, 0));
    EXPECT_FALSE(time->OnMouseDown(kLeft + 5, kTop + 5, 0));
    // The press sends 1 and the release 0. Comparing the whole list also shows that the press the
    // time read-out refused sent nothing.
    EXPECT_EQ(sent.ints, (std::vector<int32_t>{1, 0}));
}
