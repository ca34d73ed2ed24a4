/*
 * Checks the box that shows a number on a deck: the text it forms, when it asks for a redraw, how
 * it is painted, and how MIDI input turns into loop-selection messages. Layout attributes give the
 * box its number format, its value and an id, and the id decides which deck's messages it sends. A
 * spy on the message bus records what arrives and on which thread. Calls made on another thread
 * are held until the posted messages are dispatched, so those tests must dispatch before they look
 * at the record.
 */
#include "ControlFixture.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "core/MessageBus.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIDisplayDigits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the loop-selection messages of both decks with the thread they came on.
class LoopSelectionSpy : public CMessageReceiver {
public:
    static constexpr int32_t kIds[] = {kSetCurrentLoopDeckA, kSetCurrentLoopDeckB, kPreviousLoopA,
                                       kNextLoopA,           kPreviousLoopB,       kNextLoopB};
    LoopSelectionSpy() {
        for (int32_t id : kIds) SubscribeInternalMessage(id, this);
    }
    // Unsubscribes the same ids as the constructor subscribed, so the bus keeps no pointer to a
    // spy that has gone out of scope.
    ~LoopSelectionSpy() override {
        for (int32_t id : kIds) UnsubscribeInternalMessage(id, this);
    }
    // The true returned here is the answer that OnMidiRelative hands back to its caller in the
    // tests below.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override {
        sent.push_back({id, p, q});
        onTestThread.push_back(std::this_thread::get_id() == mThread);
        return true;
    }
    // The defaulted comparison lets a test compare the whole record, order included, with one
    // expected list.
    struct Sent {
        int32_t id;
        intptr_t p, q;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;
    std::vector<bool> onTestThread;

private:
    // Taken at construction, so the spy must be created on the thread that the messages are
    // expected on.
    std::thread::id mThread = std::this_thread::get_id();
};

using GUIDisplayDigitsTest = ControlFixture;

// The sender in a message is the address of the MIDI control base, which need not equal the
// address of the box. The cast to the base therefore comes before the conversion to an integer.
intptr_t Sender(CGUIDisplayDigits& digits) {
    return reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(&digits));
}

// Writes the value plus one after an L, so -2 gives L-1 and 3 gives L4. The terminator is written
// in every case, so capacity must be at least 1. Comparing i + 1 avoids subtracting from an
// unsigned capacity.
void FormatSlot(float value, char16_t* text, size_t capacity) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "L%d", static_cast<int>(value) + 1);
    size_t i = 0;
    for (; bytes[i] && i + 1 < capacity; ++i) text[i] = static_cast<char16_t>(bytes[i]);
    text[i] = 0;
}

}  // namespace

TEST_F(GUIDisplayDigitsTest, WritesTwoDecimalsOrAWholeNumberWithTheSignInFront) {
    struct Case {
        float value;
        bool integer;
        const char16_t* text;
    } cases[] = {
        {1.5f, false, u"01.50"},   {-1.5f, false, u"-01.50"},  {0.0f, false, u"00.00"},
        {0.004f, false, u"00.00"}, {12.345f, false, u"12.35"}, {123.0f, false, u"123.00"},
        {3.0f, true, u"3"},        {-3.0f, true, u"-3"},       {2.7f, true, u"2"},
        {-2.7f, true, u"-2"},      {-0.5f, true, u"0"},        {14.0f, true, u"14"},
        // Far outside a 32-bit number it is still written, not converted.
        {1e12f, true, u"999999995904"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << (c.integer ? " whole" : " decimals"));
        EXPECT_EQ(CGUIDisplayDigits::NumberText(c.value, c.integer), c.text);
    }
}

TEST_F(GUIDisplayDigitsTest, TakesItsFlagAndNumberFromTheLayoutAndItsTextFromAFormatter) {
    CGUIDisplayDigits digits;
    EXPECT_FALSE(digits.GetRect().Differs(CBigRect(0, 16, 0, 16)));
    EXPECT_EQ(digits.GetText(), u"00.00");
    // Cleared so that the later check sees only the redraw asked for by the attributes.
    digits.SetNeedsRedraw(false);
    Attributes({{u"integer", u"true"}, {u"value", u"7"}}).ApplyTo(digits);
    EXPECT_EQ(digits.GetText(), u"7");
    EXPECT_TRUE(digits.NeedsRedraw());
    // The same number again asks for no redraw; any flag but "true" clears it.
    digits.SetNeedsRedraw(false);
    Attributes({{u"integer", u"yes"}, {u"value", u"7"}}).ApplyTo(digits);
    // The text changes from 7 to 07.00 here, but a redraw follows the number and not the format,
    // and the number is still 7.
    EXPECT_EQ(digits.GetText(), u"07.00");
    EXPECT_FALSE(digits.NeedsRedraw());
    digits.SetValue(-2);
    EXPECT_TRUE(digits.NeedsRedraw());
    EXPECT_EQ(digits.GetText(), u"-02.00");

    digits.SetFormatter(&FormatSlot);
    // A formatter replaces the built-in text completely, for the value already held as well: -2
    // becomes L-1 without another SetValue.
    EXPECT_EQ(digits.GetText(), u"L-1");
    digits.SetValue(3);
    EXPECT_EQ(digits.GetText(), u"L4");
}

TEST_F(GUIDisplayDigitsTest, DrawsTheNumberInTheTextRowsColourInsideItsTwoColourFrame) {
    // Both profiles get the same yellow, so the result does not depend on which one is active.
    // Neither the box nor the frame colour has any green, so green marks a text pixel even where
    // its edge is blended.
    ThemeColorOverride text(kRGBDeckText, 0xFFFF00, 0xFFFF00);
    CGUIDisplayDigits digits;
    digits.SetBounds(20, 20, 40, 24);
    digits.mBorderWidth = 3;
    digits.mOuterColor = 0x800000;
    digits.SetInnerColor(0x000080);
    digits.SetValue(88);
    const CBigRect r = digits.GetRect();
    BeginDrawToTarget();
    digits.Draw();
    EndDrawToTarget();
    EXPECT_FALSE(digits.NeedsRedraw());
    // The start values lie outside the box on the wrong side, so the first text pixel replaces
    // both.
    int32_t textPixels = 0, textLeft = 1000, textRight = -1;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const bool border = x < r.left + 3 || x >= r.right - 3 || y < r.top + 3 || y >= r.bottom - 3;
            const uint32_t pixel = BackBufferPixel(x, y);
            if (border) {
                EXPECT_EQ(pixel, 0x800000u) << x << "," << y;
            } else if (pixel != 0x000080u) {
                // The text colour, or its smoothed edge over the box: green that neither box nor
                // frame has.
                EXPECT_NE(pixel & 0x00FF00u, 0u) << x << "," << y;
                ++textPixels;
                textLeft = std::min(textLeft, x);
                textRight = std::max(textRight, x);
            }
        }
    }
    // Without a text pixel the margins below would be worked out from the start values, so the
    // test stops here.
    ASSERT_GT(textPixels, 0);
    EXPECT_EQ(BackBufferPixel(r.left + 3, r.top + 3), 0x000080u);
    // Centred horizontally in the inset: as much box left of the text as right of it, within a pixel.
    EXPECT_LE(std::abs((textLeft - (r.left + 3)) - ((r.right - 4) - textRight)), 1);
}

// A box with theme rows takes new colours at each broadcast, while one without them keeps what it
// was given. The profile must be switched before the message goes out, because the boxes look up
// their colours while handling it.
TEST_F(GUIDisplayDigitsTest, FollowsItsColourRowsThroughTheProfiles) {
    ThemeColorOverride inner(kRGBInfoDisplay, 0x00A000, 0x0000A0);
    ThemeColorOverride outer(kRGBInfoDisplayBorder, 0x101010, 0x202020);
    CGUIDisplayDigits following;
    following.mInnerThemeRow = kRGBInfoDisplay;
    following.mOuterThemeRow = kRGBInfoDisplayBorder;
    CGUIDisplayDigits fixed;
    fixed.mInnerColor = 0x123456;
    fixed.mOuterColor = 0x654321;
    for (const int32_t profile : {0, 1}) {
        SCOPED_TRACE(profile);
        gColorManager.mCurrentProfile = profile;
        following.SetNeedsRedraw(false);
        EXPECT_FALSE(BroadcastMessage(kUpdateColors));
        EXPECT_EQ(following.mInnerColor, profile == 0 ? 0x00A000u : 0x0000A0u);
        EXPECT_EQ(following.mOuterColor, profile == 0 ? 0x101010u : 0x202020u);
        EXPECT_TRUE(following.NeedsRedraw());
        EXPECT_EQ(fixed.mInnerColor, 0x123456u);
        EXPECT_EQ(fixed.mOuterColor, 0x654321u);
    }
}

TEST_F(GUIDisplayDigitsTest, AMappedControllerSelectsTheLoopOfTheDeckWhoseBoxItIs) {
    LoopSelectionSpy spy;
    CGUIDisplayDigits a, b, other;
    Attributes({{u"id", u"Current Loop Button A"}}).ApplyTo(a);
    Attributes({{u"id", u"Current Loop Button B"}}).ApplyTo(b);
    Attributes({{u"id", u"Current Loop Button C"}}).ApplyTo(other);
    // The messages are checked right after the calls, with no dispatch in between; the test of the
    // MIDI thread leaves this flag alone and has to dispatch.
    for (CGUIDisplayDigits* box : {&a, &b, &other}) box->mThreadSafe = true;
    const MIDIInputEvent controlChange{CGUIMIDIAssignableControl::kMidiControlChange, 0, 7, 64, 0};
    const MIDIInputEvent note{CGUIMIDIAssignableControl::kMidiNoteOn, 0, 7, 64, 0};
    using Sent = LoopSelectionSpy::Sent;

    a.OnMidiValue(0.5f, 0, &controlChange);
    b.OnMidiValue(0.99f, 0, &controlChange);
    a.OnMidiValue(1.0f, 0, &controlChange);
    // Not a control change, no message, or another box: nothing.
    a.OnMidiValue(0.5f, 0, &note);
    a.OnMidiValue(0.5f, 0, nullptr);
    other.OnMidiValue(0.5f, 0, &controlChange);
    // The numbers match the value times 8 with the fraction cut: 0.5 gives 4, 0.99 gives 7 (from
    // 7.92) and 1.0 gives 8.
    EXPECT_EQ(spy.sent, (std::vector<Sent>{{kSetCurrentLoopDeckA, 4, Sender(a)},
                                           {kSetCurrentLoopDeckB, 7, Sender(b)},
                                           {kSetCurrentLoopDeckA, 8, Sender(a)}}));

    spy.sent.clear();
    // One message whatever the step count; the receiver's answer comes back.
    EXPECT_TRUE(a.OnMidiRelative(1, 5, 0, 0));
    // A first argument of 0 selects the next loop and 1 the previous one.
    EXPECT_TRUE(a.OnMidiRelative(0, 1, 0, 0));
    EXPECT_TRUE(b.OnMidiRelative(1, 1, 0, 0));
    EXPECT_TRUE(b.OnMidiRelative(0, 3, 0, 0));
    // An id that belongs to neither deck sends nothing, so there is no receiver's answer to
    // return.
    EXPECT_FALSE(other.OnMidiRelative(0, 1, 0, 0));
    EXPECT_EQ(spy.sent, (std::vector<Sent>{{kPreviousLoopA, 0, Sender(a)},
                                           {kNextLoopA, 0, Sender(a)},
                                           {kPreviousLoopB, 0, Sender(b)},
                                           {kNextLoopB, 0, Sender(b)}}));
}

TEST_F(GUIDisplayDigitsTest, FromTheMidiThreadTheSelectionReachesTheGUIThreadAtTheNextTick) {
    LoopSelectionSpy spy;
    CGUIDisplayDigits a;
    Attributes({{u"id", u"Current Loop Button A"}}).ApplyTo(a);
    const MIDIInputEvent controlChange{CGUIMIDIAssignableControl::kMidiControlChange, 0, 7, 64, 0};
    std::thread midi([&] {
        a.OnMidiValue(0.25f, 0, &controlChange);
        a.OnMidiRelative(0, 2, 0, 0);
    });
    // Joining first means both calls have finished, so an empty record shows that the messages are
    // being held and not merely late. It also keeps the two threads from using the record at once.
    midi.join();
    EXPECT_TRUE(spy.sent.empty());
    DispatchPostedMessages();
    using Sent = LoopSelectionSpy::Sent;
    // The messages arrive in the order they were made, and the two relative steps still give a
    // single message.
    EXPECT_EQ(spy.sent, (std::vector<Sent>{{kSetCurrentLoopDeckA, 2, Sender(a)}, {kNextLoopA, 0, Sender(a)}}));
    EXPECT_EQ(spy.onTestThread, (std::vector<bool>{true, true}));
}
