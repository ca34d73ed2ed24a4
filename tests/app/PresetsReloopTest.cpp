// The Reloop models' built-in presets, tried on the whole program: the Terminal Mix 2 and 4 (one
// MIDI layout; the 4's rows drive two decks, so its decks C and D are not mapped) and the BeatMix 2
// and 4. Each table below is written from the models' MIDI implementations: the bytes a control
// sends and the program's control it stands for.
//
// The Terminal Mix sends each deck on its own channel and shifts a deck's buttons itself: a button
// held with shift sends its note plus 0x46. Its wheels and encoders count around 64.
// The BeatMix sends deck n on channel n + 1 and its mixer and library on channel 6; shift adds 0x40
// to a button (a pad of the first bank: 8), and its lamps have numbers of their own.
#include "ControllerPresetRig.h"

#include <string>
#include <vector>

namespace {

using presetrig::Bytes;
using presetrig::Lamp;
using presetrig::Model;
using presetrig::Reach;

// Serves as the velocity of a pressed button, as the value that Button and Toggle expect to
// arrive, and as the lit value of a lamp, so changing it would alter all three.
constexpr uint8_t kOn = 0x7F;
constexpr uint8_t kBlue = 0x55;  // the BeatMix's pad colours
constexpr uint8_t kViolet = 0x2A;

// Messages of MIDI channel 1..16.
Bytes NoteOn(int channel, uint8_t note, uint8_t velocity) {
    // `channel` counts from 1, so channel 2 gives 0x91. A velocity of 0 makes the message a
    // release: MIDI reads a Note On without velocity as a Note Off. The lamp rows build their
    // expected messages here as well, with 0 for a lamp that is dark or blinks.
    return {static_cast<uint8_t>(0x90 + channel - 1), note, velocity};
}
Bytes Change(int channel, uint8_t number, uint8_t value) {
    // Control Change for knobs, faders, wheels and encoders: channel 6 gives 0xB5. The number
    // space is separate from the notes, so a control may use one number for its push and its turn.
    return {static_cast<uint8_t>(0xB0 + channel - 1), number, value};
}
// A button pressed and let go.
std::vector<Bytes> Press(int channel, uint8_t note) { return {NoteOn(channel, note, kOn), NoteOn(channel, note, 0)}; }
// A toggle pressed twice, which leaves it as it was.
std::vector<Bytes> PressTwice(int channel, uint8_t note) {
    std::vector<Bytes> both = Press(channel, note);
    // Pushing a vector's own element is allowed, as push_back must cope with an argument that
    // lives in the storage it replaces. Indices 0 and 1 remain the first press and release, so the
    // outcome is on, off, on, off.
    both.push_back(both[0]);
    both.push_back(both[1]);
    return both;
}

// Describes a plain button: a press and a release, after which control `id` of `deck` should have
// received `value`. The default fits controls that take the velocity as it comes; those that take
// 1 for a press, such as the cue, pass it themselves. `property` is the slot for controls that
// have several, such as hot cues.
Reach Button(std::string what, int channel, uint8_t note, int32_t id, int32_t deck, int32_t property = 0,
             int32_t value = kOn) {
    // The deck set is not named, so it keeps the default that Reach gives it; rows for the sample
    // players have to set it, as SampleSlot does.
    return {.what = std::move(what), .send = Press(channel, note), .id = id, .deck = deck, .property = property, .value = value};
}
// For switches that change state with each press. The second press restores the state, so that
// later rows and the lamp checks do not start from a changed deck.
Reach Toggle(std::string what, int channel, uint8_t note, int32_t id, int32_t deck, int32_t property = 0) {
    return {.what = std::move(what), .send = PressTwice(channel, note), .id = id, .deck = deck, .property = property, .value = kOn};
}
// For absolute controls. The value sent, 0x50 or 80, is neither an end nor the middle of the
// range, and should arrive unchanged.
Reach Knob(std::string what, int channel, uint8_t number, int32_t id, int32_t deck = 0, int32_t property = 0) {
    return {.what = std::move(what), .send = {Change(channel, number, 0x50)}, .id = id, .deck = deck, .property = property,
            .value = 0x50};
}
// An encoder one step up (around 64), which the program takes as one relative step.
Reach Encoder(std::string what, int channel, uint8_t number, int32_t id, int32_t deck = 0, int32_t property = 0) {
    // These encoders count around 64: 0x41 - 0x40 = 1 step up, while 0x3F would be one step down.
    // What should arrive is the difference, not the byte that was sent.
    return {.what = std::move(what), .send = {Change(channel, number, 0x41)}, .id = id, .deck = deck, .property = property,
            .value = 1};
}
// For the sample players the deck field carries the slot, counted from 0, and the deck set tells
// the program to read it that way. The row needs no deck, so the pads of either deck can name the
// same slot.
Reach SampleSlot(std::string what, int channel, uint8_t note, int32_t id, int32_t slot) {
    return {.what = std::move(what), .send = Press(channel, note), .id = id, .deck = slot, .deckSet = kSamplePlayerDecks,
            .value = kOn};
}
// The pitch fader at its middle: the fader's top end is the slow one, so the value comes reversed.
Reach PitchFader(std::string what, int channel, int32_t deck) {
    // A Pitch Bend message carries its low seven bits first: 0x00 and 0x40 make 0x40 * 128 + 0 =
    // 8192, which is 0x2000. Reversed, that is 16383 - 8192 = 8191. Swapping the two data bytes
    // would send 64 instead, close to the end of the fader.
    return {.what = std::move(what), .send = {{static_cast<uint8_t>(0xE0 + channel - 1), 0x00, 0x40}}, .id = kPitchSlider,
            .deck = deck, .value = 16383 - 0x2000};
}

// `more` is a copy of its own, so the insertion never reads from the vector that it is growing.
void Append(std::vector<Reach>& to, std::vector<Reach> more) { to.insert(to.end(), more.begin(), more.end()); }

// --- Terminal Mix ---------------------------------------------------------------------------------

// One deck of the Terminal Mix (channel 1 is deck A, channel 2 deck B).
std::vector<Reach> TerminalMixDeck(int32_t deck) {
    // Decks count from 0 and channels from 1; BeatMixDeck adds 2 instead, as that model starts its
    // decks on channel 2.
    const int ch = deck + 1;
    const std::string d(1, static_cast<char>('A' + deck));
    // Shifted buttons are sent as finished notes, 0x46 above the plain ones, with no shift held
    // around them: play 0x25 becomes 0x6B, hot cue 1 becomes 0x56 and hot cue 5 becomes 0x5E. The
    // wheel has three change numbers that lead to three controls: 0x28 in vinyl mode, 0x27 without
    // it and 0x29 for searching. Numbers such as 0x0B appear twice, as the note of the encoder's
    // push and the change of its turn.
    std::vector<Reach> reaches = {
        {.what = "shift " + d, .send = Press(ch, 0x21), .id = kShift, .deck = deck, .value = 1},
        Button("play " + d, ch, 0x25, kPlayPause, deck),
        Button("shift + play " + d, ch, 0x6B, kPlayWithoutBraking, deck),
        Button("cue " + d, ch, 0x24, kCue, deck, 0, 1),
        Button("cue-and-play " + d, ch, 0x23, kCueStutter, deck),
        Button("sync " + d, ch, 0x22, kBeatSync, deck),
        Button("shift + sync " + d, ch, 0x68, kSyncOff, deck),
        Toggle("key lock " + d, ch, 0x02, kKeylock, deck),
        Button("pitch range " + d, ch, 0x01, kPitchRange, deck),
        PitchFader("pitch fader " + d, ch, deck),
        Button("hot cue 1 " + d, ch, 0x10, kCuePoint, deck, 0),
        Button("hot cue 2 " + d, ch, 0x11, kCuePoint, deck, 1),
        Button("hot cue 3 " + d, ch, 0x12, kCuePoint, deck, 2),
        Button("hot cue 4 " + d, ch, 0x13, kCuePoint, deck, 3),
        Button("hot cue 5 (second bank) " + d, ch, 0x18, kCuePoint, deck, 4),
        Button("shift + hot cue 1 " + d, ch, 0x56, kCuePointDelete, deck, 0),
        Button("shift + hot cue 2 " + d, ch, 0x57, kCuePointDelete, deck, 1),
        Button("shift + hot cue 3 " + d, ch, 0x58, kCuePointDelete, deck, 2),
        Button("shift + hot cue 4 " + d, ch, 0x59, kCuePointDelete, deck, 3),
        Button("shift + hot cue 5 " + d, ch, 0x5E, kCuePointDelete, deck, 4),
        SampleSlot("sampler 1 on " + d, ch, 0x14, kNewSamplePlayerPlay, 0),
        SampleSlot("sampler 2 on " + d, ch, 0x15, kNewSamplePlayerPlay, 1),
        SampleSlot("sampler 3 on " + d, ch, 0x16, kNewSamplePlayerPlay, 2),
        SampleSlot("sampler 4 on " + d, ch, 0x17, kNewSamplePlayerPlay, 3),
        Button("loop in " + d, ch, 0x0C, kLoopIn, deck),
        Button("loop out " + d, ch, 0x0D, kLoopOut, deck),
        Button("loop encoder push " + d, ch, 0x0B, kAutoLoopEnable, deck),
        Button("shift + loop encoder push " + d, ch, 0x51, kExitReloop, deck),
        Encoder("loop encoder " + d, ch, 0x0B, kAutoLoopLength, deck),
        Button("wheel touch " + d, ch, 0x28, kPlatterTouch, deck),
        Encoder("wheel turned, vinyl mode " + d, ch, 0x28, kPlatterRelative, deck),
        Encoder("wheel turned " + d, ch, 0x27, kPlatterRelativeForNoPlatterTouch, deck),
        Encoder("wheel search " + d, ch, 0x29, kPlatterShuttle, deck),
        Knob("gain " + d, ch, 0x2B, kTrim, deck),
        Knob("high " + d, ch, 0x2C, kDeckEQHi, deck),
        Knob("mid " + d, ch, 0x2D, kDeckEQMid, deck),
        Knob("low " + d, ch, 0x2E, kDeckEQLo, deck),
        Knob("filter " + d, ch, 0x2F, kDeckFilter, deck),
        Knob("channel fader " + d, ch, 0x31, kUpfader, deck),
        Toggle("headphone cue " + d, ch, 0x30, kDeckPFL, deck),
        Button("load " + d, ch, 0x32, kLoadTrack, deck),
        Button("beats push " + d, ch, 0x06, kTapTempo, deck),
        Button("tap " + d, ch, 0x0A, kTapTempo, deck),
        Toggle("effect 1 on " + d, ch, 0x07, kEffectOn, deck, 0),
        Toggle("effect 2 on " + d, ch, 0x08, kEffectOn, deck, 1),
        Toggle("effect 3 on " + d, ch, 0x09, kEffectOn, deck, 2),
        Knob("effect 1 knob " + d, ch, 0x03, kEffectMain, deck, 0),
        Knob("effect 2 knob " + d, ch, 0x04, kEffectMain, deck, 1),
        Knob("effect 3 knob " + d, ch, 0x05, kEffectMain, deck, 2),
        Encoder("beats " + d, ch, 0x06, kEffectBeatsMultRel, deck),
    };
    return reaches;
}

std::vector<Reach> TerminalMixReaches() {
    // Two decks are built for either model, the Terminal Mix 4 included, so a row for deck C or D
    // would have no place here.
    std::vector<Reach> reaches = TerminalMixDeck(0);
    Append(reaches, TerminalMixDeck(1));
    // These controls send on channel 1, which is also deck A's. Shift makes the library knob ten
    // times as fast: 0x41 expects 10, and 0x3F, one step down, expects -10, written in seven bits
    // as 128 - 10 = 118. Either deck's shift must do this, so one row holds A's on channel 1 and
    // the other B's on channel 2, around the same knob. Unlike the shifted buttons, the knob's
    // number stays the same, hence the shift held by hand.
    Append(reaches, {
        Knob("crossfader", 1, 0x3A, kCrossfader),
        Knob("crossfader curve", 1, 0x46, kCrossfaderCurve),
        Knob("cue mix", 1, 0x33, kCueMixCrossfader),
        {.what = "sampler volume", .send = {Change(1, 0x34, 0x50)}, .id = kSamplePlayerOutputGainAbsolute,
         .deckSet = kSamplePlayerDecks, .value = 0x50},
        // The three-way crossfader switches, each ending on its own side.
        {.what = "A's switch to the middle", .send = {NoteOn(1, 0x3C, kOn)}, .id = kCrossfaderAssignA, .deck = 0, .value = kOn},
        {.what = "A's switch to the right", .send = {NoteOn(1, 0x3D, kOn)}, .id = kCrossfaderAssignY, .deck = 0, .value = kOn},
        {.what = "A's switch to the left", .send = {NoteOn(1, 0x3B, kOn)}, .id = kCrossfaderAssignX, .deck = 0, .value = kOn},
        {.what = "B's switch to the middle", .send = {NoteOn(1, 0x3F, kOn)}, .id = kCrossfaderAssignA, .deck = 1, .value = kOn},
        {.what = "B's switch to the left", .send = {NoteOn(1, 0x3E, kOn)}, .id = kCrossfaderAssignX, .deck = 1, .value = kOn},
        {.what = "B's switch to the right", .send = {NoteOn(1, 0x40, kOn)}, .id = kCrossfaderAssignY, .deck = 1, .value = kOn},
        Encoder("library knob", 1, 0x39, kNavigationScroll),
        {.what = "shift A + library knob", .send = {NoteOn(1, 0x21, kOn), Change(1, 0x39, 0x41), NoteOn(1, 0x21, 0)},
         .id = kNavigationScroll, .value = 10},
        {.what = "shift B + library knob down", .send = {NoteOn(2, 0x21, kOn), Change(1, 0x39, 0x3F), NoteOn(2, 0x21, 0)},
         .id = kNavigationScroll, .value = 128 - 10},
        Button("library knob push", 1, 0x39, kNavigationForward, 0),
        Button("back", 1, 0x37, kNavigationBack, 0),
    });
    return reaches;
}

std::vector<Lamp> TerminalMixLamps() {
    // The order matters, as each row starts from what the one before left. Pausing A must change
    // two lamps, so the cue lamp has a row that sends nothing. The cue row then relies on A
    // standing away from its cue. Hot cue 1 is stored and deleted twice, so that the pad's lamp
    // 0x10 and the shifted lamp 0x56 are each seen lit and dark.
    return {
        {"play A", Press(1, 0x25), NoteOn(1, 0x25, kOn)},
        {"pause A: the play lamp blinks", Press(1, 0x25), NoteOn(1, 0x25, 0)},
        {"A stops away from its cue: the cue lamp blinks", {}, NoteOn(1, 0x24, 0)},
        {"cue A sets the cue where A stands: the cue lamp lights", Press(1, 0x24), NoteOn(1, 0x24, kOn)},
        {"hot cue 1 A stored", Press(1, 0x10), NoteOn(1, 0x10, kOn)},
        {"shift + hot cue 1 A deletes it: the shifted pad goes dark", Press(1, 0x56), NoteOn(1, 0x56, 0)},
        {"hot cue 1 A stored again: the shifted pad lights", Press(1, 0x10), NoteOn(1, 0x56, kOn)},
        {"shift + hot cue 1 A deletes it", Press(1, 0x56), NoteOn(1, 0x10, 0)},
        {"hot cue 5 B stored", Press(2, 0x18), NoteOn(2, 0x18, kOn)},
        {"shift + hot cue 5 B deletes it", Press(2, 0x5E), NoteOn(2, 0x18, 0)},
        // A load puts the deck on the headphones.
        {"headphone cue A off", Press(1, 0x30), NoteOn(1, 0x30, 0)},
        {"headphone cue A on", Press(1, 0x30), NoteOn(1, 0x30, kOn)},
        {"key lock B on", Press(2, 0x02), NoteOn(2, 0x02, kOn)},
        {"key lock B off", Press(2, 0x02), NoteOn(2, 0x02, 0)},
        {"effect 2 of the right unit on", Press(2, 0x08), NoteOn(2, 0x08, kOn)},
        {"effect 2 of the right unit off", Press(2, 0x08), NoteOn(2, 0x08, 0)},
        {"tap A", Press(1, 0x0A), NoteOn(1, 0x0A, kOn)},
    };
}

// The device name is the sole difference between the two Terminal Mix models; both get the same
// rows and lamps.
Model TerminalMix(std::u16string device) {
    // The wheel is turned by one message of 0x45, five steps forward around 64, between touch and
    // release. The library knob goes down by three single steps. The play lamp has the button's
    // own number, 0x25, which does not hold for the BeatMix.
    return {
        .device = std::move(device),
        .reaches = TerminalMixReaches(),
        .playA = Press(1, 0x25),
        .playLampA = NoteOn(1, 0x25, kOn),
        .crossfaderLeft = {Change(1, 0x3A, 0x00)},
        .crossfaderRight = {Change(1, 0x3A, 0x7F)},
        .jogTouchA = {NoteOn(1, 0x28, kOn)},
        .jogTurnA = {Change(1, 0x28, 0x45)},
        .jogReleaseA = {NoteOn(1, 0x28, 0)},
        .libraryDown = {Change(1, 0x39, 0x41), Change(1, 0x39, 0x41), Change(1, 0x39, 0x41)},
        .padA = Press(1, 0x10),
        .padSlot = 0,
        .lamps = TerminalMixLamps(),
    };
}

// --- BeatMix --------------------------------------------------------------------------------------

constexpr int kBeatMixMaster = 6;

std::vector<Reach> BeatMixDeck(int32_t deck) {
    // Decks A to D speak on channels 2 to 5, just below the mixer's channel 6, so `deck` must not
    // go above 3.
    const int ch = deck + 2;
    // There are two effect units for up to four decks: A and C reach unit 0, B and D unit 1. The
    // effect encoder rows use this in place of the deck; for deck D they expect 1, not 3.
    const int32_t unit = deck % 2;
    const std::string d(1, static_cast<char>('A' + deck));
    // Three different offsets stand for shift here: buttons add 0x40 (play 0x24 to 0x64), pads add
    // 8 within their bank (0x00 to 0x08, 0x10 to 0x18), and the wheel and the effect encoder add
    // 0x10 (0x60 to 0x70). The loop pads' property is log2(beats x 16): one beat is 4 and eight
    // beats are 7.
    std::vector<Reach> reaches = {
        Button("play " + d, ch, 0x24, kPlayPause, deck),
        Button("shift + play " + d, ch, 0x64, kCensor, deck, 0, 1),
        Button("cue " + d, ch, 0x23, kCue, deck, 0, 1),
        Button("cue-and-play " + d, ch, 0x22, kCueStutter, deck),
        Button("shift + cue-and-play " + d, ch, 0x62, kPitchRange, deck),
        Button("sync " + d, ch, 0x21, kBeatSync, deck),
        Button("shift + sync " + d, ch, 0x61, kSyncOff, deck),
        Button("pad 1 " + d, ch, 0x00, kCuePoint, deck, 0),
        Button("pad 2 " + d, ch, 0x01, kCuePoint, deck, 1),
        Button("pad 3 " + d, ch, 0x02, kCuePoint, deck, 2),
        Button("pad 4 " + d, ch, 0x03, kCuePoint, deck, 3),
        Button("pad 5, one beat " + d, ch, 0x04, kAutoLoopSpecific, deck, 4),
        Button("pad 6, two beats " + d, ch, 0x05, kAutoLoopSpecific, deck, 5),
        Button("pad 7, four beats " + d, ch, 0x06, kAutoLoopSpecific, deck, 6),
        Button("pad 8, eight beats " + d, ch, 0x07, kAutoLoopSpecific, deck, 7),
        Button("shift + pad 1 " + d, ch, 0x08, kCuePointDelete, deck, 0),
        Button("shift + pad 2 " + d, ch, 0x09, kCuePointDelete, deck, 1),
        Button("shift + pad 3 " + d, ch, 0x0A, kCuePointDelete, deck, 2),
        Button("shift + pad 4 " + d, ch, 0x0B, kCuePointDelete, deck, 3),
        Button("shift + pad 5 " + d, ch, 0x0C, kLoopIn, deck),
        Button("shift + pad 6 " + d, ch, 0x0D, kLoopOut, deck),
        Button("shift + pad 7 " + d, ch, 0x0E, kLoopDouble, deck),
        Button("shift + pad 8 " + d, ch, 0x0F, kExitReloop, deck),
        SampleSlot("second bank pad 1 " + d, ch, 0x10, kNewSamplePlayerPlay, 0),
        SampleSlot("second bank pad 2 " + d, ch, 0x11, kNewSamplePlayerPlay, 1),
        SampleSlot("second bank pad 3 " + d, ch, 0x12, kNewSamplePlayerPlay, 2),
        SampleSlot("second bank pad 4 " + d, ch, 0x13, kNewSamplePlayerPlay, 3),
        SampleSlot("shift + second bank pad 1 " + d, ch, 0x18, kEjectSlotSamplePlayer, 0),
        SampleSlot("shift + second bank pad 2 " + d, ch, 0x19, kEjectSlotSamplePlayer, 1),
        SampleSlot("shift + second bank pad 3 " + d, ch, 0x1A, kEjectSlotSamplePlayer, 2),
        SampleSlot("shift + second bank pad 4 " + d, ch, 0x1B, kEjectSlotSamplePlayer, 3),
        Button("pitch bend down " + d, ch, 0x26, kPitchBendDown, deck),
        Button("pitch bend up " + d, ch, 0x27, kPitchBendUp, deck),
        PitchFader("pitch fader " + d, ch, deck),
        Button("load " + d, ch, 0x50, kLoadTrack, deck),
        Toggle("headphone cue " + d, ch, 0x52, kDeckPFL, deck),
        Button("wheel touch " + d, ch, 0x3F, kPlatterTouch, deck),
        Encoder("wheel turned " + d, ch, 0x60, kPlatterRelative, deck),
        Encoder("shift + wheel " + d, ch, 0x70, kPlatterShuttle, deck),
        Knob("gain " + d, ch, 0x10, kTrim, deck),
        Knob("high " + d, ch, 0x11, kDeckEQHi, deck),
        Knob("mid " + d, ch, 0x12, kDeckEQMid, deck),
        Knob("low " + d, ch, 0x13, kDeckEQLo, deck),
        Knob("channel fader " + d, ch, 0x14, kUpfader, deck),
        Encoder("effect encoder " + d, ch, 0x61, kEffectMenuSelectRelative, unit, 0),
        Encoder("shift + effect encoder " + d, ch, 0x71, kEffectBeatsMultRel, unit),
        Toggle("effect encoder push " + d, ch, 0x25, kEffectOn, unit, 0),
    };
    return reaches;
}

// The effect knobs of one side (channel 2 the left unit, channel 3 the right): each knob also says
// when it leaves its zero (a press) and comes back to it (a release).
std::vector<Reach> BeatMixEffects(int32_t unit) {
    // The two sides share the channels of decks A and B, so their numbers must stay clear of those
    // that BeatMixDeck uses for the same kind of message.
    const int ch = unit + 2;
    const std::string side = unit == 0 ? " left" : " right";
    std::vector<Reach> reaches;
    // Each knob is tried in three ways: its turn as change 0x01 to 0x03, the shifted turn 0x40
    // higher, and the note from 0x71 sent when it leaves zero. That note does not collide with the
    // shifted effect encoder, which is Control Change 0x71.
    for (int32_t slot = 0; slot < 3; ++slot) {
        const std::string knob = "effect knob " + std::to_string(slot + 1) + side;
        const auto n = static_cast<uint8_t>(slot);
        reaches.push_back(Knob(knob, ch, static_cast<uint8_t>(0x01 + n), kEffectMain, unit, slot));
        reaches.push_back(Knob("shift + " + knob, ch, static_cast<uint8_t>(0x41 + n), kEffectDepth, unit, slot));
        // A press here means that the knob has left zero, and expects an explicit 1 for on; a
        // control that toggled would drift out of step with the knob.
        reaches.push_back(Button(knob + " off its zero", ch, static_cast<uint8_t>(0x71 + n), kEffectOnExplicit, unit, slot, 1));
    }
    return reaches;
}

std::vector<Reach> BeatMixReaches(int32_t decks) {
    std::vector<Reach> reaches;
    // `decks` is 2 or 4, after the model; the deck's number decides its channel, its letter and
    // its effect unit.
    for (int32_t deck = 0; deck < decks; ++deck) Append(reaches, BeatMixDeck(deck));
    // Both sides are added once whatever the number of decks, since the units belong to the sides
    // and not to the decks.
    Append(reaches, BeatMixEffects(0));
    Append(reaches, BeatMixEffects(1));
    // The mixer's shifted controls send numbers of their own, so no shift is held: the library
    // knob goes from change 0x60 to 0x70 and its push from note 0x09 to 0x49. The shifted turn
    // expects ten steps for one.
    Append(reaches, {
        Knob("master", kBeatMixMaster, 0x00, kMasterGain),
        Knob("cue mix", kBeatMixMaster, 0x02, kCueMixCrossfader),
        {.what = "sampler volume", .send = {Change(kBeatMixMaster, 0x03, 0x50)}, .id = kSamplePlayerOutputGainAbsolute,
         .deckSet = kSamplePlayerDecks, .value = 0x50},
        Knob("crossfader", kBeatMixMaster, 0x2F, kCrossfader),
        Encoder("library knob", kBeatMixMaster, 0x60, kNavigationScroll),
        {.what = "shift + library knob", .send = {Change(kBeatMixMaster, 0x70, 0x41)}, .id = kNavigationScroll, .value = 10},
        Button("library knob push", kBeatMixMaster, 0x09, kNavigationForward, 0),
        Button("back", kBeatMixMaster, 0x08, kNavigationBack, 0),
        // Twice: into the file browser and back to the track list.
        Toggle("shift + library knob push", kBeatMixMaster, 0x49, kLibraryArea, 0),
    });
    return reaches;
}

std::vector<Lamp> BeatMixLamps(int32_t decks) {
    // The first deck is on channel 2, so two decks end on 3 and four decks on 5. The pitch bend
    // rows use it to reach a deck that just the larger model has.
    const int last = decks + 1;  // the channel of the last deck
    // Button and lamp numbers must not be mixed up. Play is pressed as 0x24 and lit as 0x23, the
    // cue is pressed as 0x23 and lit as 0x22, and the two bend buttons 0x26 and 0x27 light 0x25
    // and 0x24. Shifted pad 1 is pressed as 0x08 but its lamp is 0x40, and the shifted headphone
    // lamp is 0x72. Bends act while held, so their press and release are separate rows. Rows that
    // send nothing check a second lamp changed by the row before.
    return {
        {"play A", Press(2, 0x24), NoteOn(2, 0x23, kOn)},
        {"A's wheel ring turns with it", {}, NoteOn(2, 0x30, kOn)},
        {"pause A: the play lamp blinks", Press(2, 0x24), NoteOn(2, 0x23, 0)},
        {"A stops away from its cue: the cue lamp blinks", {}, NoteOn(2, 0x22, 0)},
        {"cue A sets the cue where A stands: the cue lamp lights", Press(2, 0x23), NoteOn(2, 0x22, kOn)},
        {"pad 1 A stores hot cue 1", Press(2, 0x00), NoteOn(2, 0x00, kBlue)},
        {"shift + pad 1 A deletes it: the shifted pad goes dark", Press(2, 0x08), NoteOn(2, 0x40, 0)},
        {"pad 1 A stores it again: the shifted pad lights", Press(2, 0x00), NoteOn(2, 0x40, kBlue)},
        {"shift + pad 1 A deletes it", Press(2, 0x08), NoteOn(2, 0x00, 0)},
        {"pad 4 B stores hot cue 4", Press(3, 0x03), NoteOn(3, 0x03, kBlue)},
        {"shift + pad 4 B deletes it", Press(3, 0x0B), NoteOn(3, 0x03, 0)},
        // A load puts the deck on the headphones.
        {"headphone cue A off", Press(2, 0x52), NoteOn(2, 0x52, 0)},
        {"headphone cue A on: the shifted lamp too", Press(2, 0x52), NoteOn(2, 0x72, kOn)},
        {"pitch bend down A held", {NoteOn(2, 0x26, kOn)}, NoteOn(2, 0x25, kOn)},
        {"pitch bend down A let go", {NoteOn(2, 0x26, 0)}, NoteOn(2, 0x25, 0)},
        {"pitch bend up of the last deck held", {NoteOn(last, 0x27, kOn)}, NoteOn(last, 0x24, kOn)},
        {"pitch bend up of the last deck let go", {NoteOn(last, 0x27, 0)}, NoteOn(last, 0x24, 0)},
    };
}

Model BeatMix(std::u16string device, int32_t decks) {
    // Deck A sits on channel 2 in both sizes, so `decks` affects just the reaches and the lamps.
    // The expected play lamp is 0x23, which as a button would be the cue; the pad is hot cue slot
    // 0, the first of the plain bank.
    return {
        .device = std::move(device),
        .reaches = BeatMixReaches(decks),
        .playA = Press(2, 0x24),
        .playLampA = NoteOn(2, 0x23, kOn),
        .crossfaderLeft = {Change(kBeatMixMaster, 0x2F, 0x00)},
        .crossfaderRight = {Change(kBeatMixMaster, 0x2F, 0x7F)},
        .jogTouchA = {NoteOn(2, 0x3F, kOn)},
        .jogTurnA = {Change(2, 0x60, 0x45)},
        .jogReleaseA = {NoteOn(2, 0x3F, 0)},
        .libraryDown = {Change(kBeatMixMaster, 0x60, 0x41), Change(kBeatMixMaster, 0x60, 0x41), Change(kBeatMixMaster, 0x60, 0x41)},
        .padA = Press(2, 0x00),
        .padSlot = 0,
        .lamps = BeatMixLamps(decks),
    };
}

}  // namespace

// The Terminal Mix entries differ in name alone, while the BeatMix entries also pass their deck
// count, which has to match the model for BeatMixLamps to find the last deck's channel.
INSTANTIATE_TEST_SUITE_P(Reloop, ControllerPreset,
                         ::testing::Values(TerminalMix(u"Terminal Mix 2"), TerminalMix(u"Terminal Mix 4"),
                                           BeatMix(u"BeatMix2", 2), BeatMix(u"BeatMix4", 4)),
                         presetrig::ModelName);
