// The built-in presets of the Pioneer DDJ-SB and DDJ-SB2, the Korg KAOSS DJ, the Hercules DJControl
// Jogvision and the Denon MC6000MK2, each tried on the whole program by the rig of
// ControllerPresetRig.h. Each case lists the bytes the model sends for every mapped control, the
// UserIO message the control is for, and the lamps the model lights from the program's state.
#include "ControllerPresetRig.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using presetrig::Bytes;
using presetrig::Lamp;
using presetrig::Model;
using presetrig::Reach;

// Channels are counted from 1, as the models' documents count them.
Bytes NoteOn(int channel, int note, int velocity = 0x7F) {
    // MIDI's status byte holds the channel as 0 to 15, so one is taken off here: channel 7 gives
    // 96. Nothing is masked, so channels must lie in 1 to 16 and notes and velocities in 0 to 7F;
    // a channel of 0 would turn the status into FF.
    return {static_cast<uint8_t>(0x90 | (channel - 1)), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
// A true note off, status 80. The Denon model releases its buttons with it, while the other models
// release with a note on of velocity 0.
Bytes NoteOff(int channel, int note) { return {static_cast<uint8_t>(0x80 | (channel - 1)), static_cast<uint8_t>(note), 0}; }
Bytes Cc(int channel, int number, int value) {
    // The cast keeps eight bits and not seven, so a value above 7F would go out as a malformed
    // data byte. Wider values have to be split by Fine first.
    return {static_cast<uint8_t>(0xB0 | (channel - 1)), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}

// A button pressed and let go: a note on and a note on of velocity 0.
std::vector<Bytes> Tap(int channel, int note, int velocity = 0x7F) { return {NoteOn(channel, note, velocity), NoteOn(channel, note, 0)}; }
// A button that toggles, pressed twice so that whatever it switches is as it was.
std::vector<Bytes> TapTwice(int channel, int note, int velocity = 0x7F) {
    // The result is four messages: press, release, press, release. The expected value in the
    // tables is that of a press, and the second press undoes the first, so the next case finds the
    // same state.
    std::vector<Bytes> twice = Tap(channel, note, velocity);
    twice.push_back(NoteOn(channel, note, velocity));
    twice.push_back(NoteOn(channel, note, 0));
    return twice;
}
// Messages one after the other.
std::vector<Bytes> Then(std::vector<Bytes> first, const std::vector<Bytes>& second) {
    // The first list is taken by value and extended, so the callers' order is the order of
    // sending. The auto loop cases rely on it, since the exit must follow the presses that ask for
    // the loop.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
// A fader or knob of 14 bits: its high seven bits on one number, its low seven on number + 32.
std::vector<Bytes> Fine(int channel, int number, int value) {
    // The high half goes first. For example 0x2001 on number 07 becomes 40 on 07 and 01 on 27. The
    // high half is not masked, so the value must stay within 0 to 3FFF.
    return {Cc(channel, number, value >> 7), Cc(channel, number + 32, value & 0x7F)};
}

// Only labels use this: 0 gives A and 3 gives D. The messages themselves carry the deck as a
// number from 0.
std::string Deck(int d) { return std::string(1, static_cast<char>('A' + d)); }

// A button's press reaching a message of a deck (or unit, or slot).
Reach Button(std::string what, std::vector<Bytes> send, int32_t id, int32_t deck, int32_t value, int32_t property = 0,
             int32_t deckSet = kDefaultDecks) {
    // Faders, knobs and wheels go through here as well as buttons. For effects the deck is the
    // unit, and for samples it is the slot, with deckSet telling the sample players apart from the
    // decks. The property picks one of several alike, such as a hot cue or an effect, counted from
    // 0. Designated initializers have to keep the order in which Reach declares its fields.
    return {.what = std::move(what), .send = std::move(send), .id = id, .deck = deck, .deckSet = deckSet,
            .property = property, .value = value};
}

// ---------------------------------------------------------------------------------------------
// Pioneer DDJ-SB and DDJ-SB2: deck n on MIDI channel n, its pads on channel n + 7; the effect
// units on channels 5 and 6; the mixer's shared controls and the browser on channel 7. A pressed
// button sends 7F, a lit lamp takes 7F on the button's own note.

std::vector<Reach> PioneerReaches(int decks) {
    // The two models share one table. This flag picks out the places where they differ: the shift,
    // the shifted headphone cue, the shifted tempo fader, the trim, the auto loop pads and the
    // deck buttons.
    const bool four = decks == 4;
    std::vector<Reach> r;
    for (int d = 0; d < decks; ++d) {
        // Decks C and D share the effect units of A and B. Deck C, for example, has d = 2, so it
        // sends on channel 3, its pads on channel 10, and its effect pads steer unit 0.
        const int ch = d + 1, pad = d + 8, unit = d % 2;
        const std::string x = " " + Deck(d);
        // The DDJ-SB's shift is known on deck A's channel only.
        if (four || d == 0) r.push_back(Button("shift" + x, {NoteOn(ch, 0x3F), NoteOn(ch, 0x3F, 0)}, kShift, d, 1));
        // Most messages are expected with the velocity of the press, here 7F. Shift, cue and
        // censor are expected as a plain 1 whatever velocity was sent, which shows best on the
        // Denon, whose presses carry 40.
        r.push_back(Button("play" + x, Tap(ch, 0x0B), kPlayPause, d, 127));
        // The shifted buttons of these models send notes of their own, 47 here instead of 0B. So
        // no shift has to be held around them, unlike on the Denon.
        r.push_back(Button("shift + play" + x, Tap(ch, 0x47), kCensor, d, 1));
        r.push_back(Button("cue" + x, Tap(ch, 0x0C), kCue, d, 1));
        r.push_back(Button("shift + cue" + x, Tap(ch, 0x48), kJumpToStart, d, 127));
        r.push_back(Button("sync" + x, Tap(ch, 0x58), kBeatSync, d, 127));
        r.push_back(Button("shift + sync" + x, Tap(ch, 0x5C), kSyncOff, d, 127));
        // Key lock, vinyl, slip and headphone cue flip a state of the deck. A single tap would
        // leave it flipped for the cases that follow.
        r.push_back(Button("key lock" + x, TapTwice(ch, 0x1A), kKeylock, d, 127));
        r.push_back(Button("shift + key lock" + x, Tap(ch, 0x60), kPitchRange, d, 127));
        r.push_back(Button("vinyl" + x, TapTwice(ch, 0x17), kSetScratchMode, d, 127));
        r.push_back(Button("shift + vinyl" + x, TapTwice(ch, 0x4E), kSlipPlayMode, d, 127));
        r.push_back(Button("headphone cue" + x, TapTwice(ch, 0x54), kDeckPFL, d, 127));
        // With four decks the shifted headphone cue is the other deck of the side's.
        r.push_back(Button("shift + headphone cue" + x, TapTwice(ch, 0x68), kDeckPFL, four ? (d + 2) % 4 : d, 127));
        // Three notes lead to the same touch message. The label prints the note in decimal, so
        // 0x36 shows up as 54 in a failure.
        for (int touch : {0x36, 0x35, 0x67})
            r.push_back(Button("jog touch " + std::to_string(touch) + x, Tap(ch, touch), kPlatterTouch, d, 127));
        // The wheels count around 40: 41 one step forward, 3F one back.
        r.push_back(Button("jog top forward" + x, {Cc(ch, 0x22, 0x41)}, kPlatterRelative, d, 1));
        // The program is expected to pass steps on as seven-bit two's complement: 3F is one below
        // 40, so -1, which is 127. In the same way 42 below becomes 2, and 3E becomes -2, or 126.
        r.push_back(Button("jog top back" + x, {Cc(ch, 0x23, 0x3F)}, kPlatterRelative, d, 127));
        r.push_back(Button("jog side" + x, {Cc(ch, 0x21, 0x42)}, kPlatterRelative, d, 2));
        r.push_back(Button("shift + jog top" + x, {Cc(ch, 0x1F, 0x41)}, kPlatterRelative, d, 1));
        r.push_back(Button("shift + jog side" + x, {Cc(ch, 0x26, 0x3E)}, kPlatterRelative, d, 126));
        // Both halves must be joined before the value matches: 0x2000 goes out as 40 on number 00
        // and 00 on number 20. The 14-bit faders and knobs of this table are expected at full
        // resolution, without scaling.
        r.push_back(Button("tempo fader" + x, Fine(ch, 0x00, 0x2000), kPitchSlider, d, 0x2000));
        // These controls are tried for the four-deck model alone. The shifted tempo fader has its
        // own pair of numbers, 05 and 25, yet ends in the same pitch message as the plain one.
        if (four) {
            r.push_back(Button("shift + tempo fader" + x, Fine(ch, 0x05, 0x1234), kPitchSlider, d, 0x1234));
            r.push_back(Button("trim" + x, Fine(ch, 0x04, 0x3FFF), kTrim, d, 0x3FFF));
        }
        // The three EQ bands get different values, so a preset that crosses two of them fails.
        // 0x2001 and 0x1FFF also need their low halves, 01 and 7F, to come out right.
        r.push_back(Button("EQ high" + x, Fine(ch, 0x07, 0x2001), kDeckEQHi, d, 0x2001));
        r.push_back(Button("EQ mid" + x, Fine(ch, 0x0B, 0x1FFF), kDeckEQMid, d, 0x1FFF));
        r.push_back(Button("EQ low" + x, Fine(ch, 0x0F, 0x0100), kDeckEQLo, d, 0x0100));
        r.push_back(Button("channel fader" + x, Fine(ch, 0x13, 0x3FFF), kUpfader, d, 0x3FFF));
        // The filters sit on the mixer's channel and are told apart by number: deck A uses 17 and
        // 37, deck D 1A and 3A. The channel therefore does not depend on the deck here.
        r.push_back(Button("filter" + x, Fine(7, 0x17 + d, 0x1001), kDeckFilter, d, 0x1001));
        // The load buttons too are told apart by note, 46 for deck A up to 49 for deck D, on the
        // mixer's channel.
        r.push_back(Button("load" + x, Tap(7, 0x46 + d), kLoadTrack, d, 127));
        // Hot cue mode: pads 1 to 4, with shift they delete; the second bank's first pad is cue 5.
        for (int i = 0; i < 4; ++i) {
            // The property is the hot cue counted from 0, so pad 1 expects 0. Shift adds 8 to the
            // note: pad 3 sends 02 plain and 0A shifted, and both expect property 2.
            r.push_back(Button("hot cue pad " + std::to_string(i + 1) + x, Tap(pad, i), kCuePoint, d, 127, i));
            r.push_back(Button("shift + hot cue pad " + std::to_string(i + 1) + x, Tap(pad, 0x08 + i), kCuePointDelete, d, 127, i));
        }
        // The second bank starts at note 40 and goes on with the numbering, so its first pad
        // expects property 4. Shift adds 8 here as well.
        r.push_back(Button("hot cue 5" + x, Tap(pad, 0x40), kCuePoint, d, 127, 4));
        r.push_back(Button("shift + hot cue 5" + x, Tap(pad, 0x48), kCuePointDelete, d, 127, 4));
        // The two models lay out this bank of pads differently. With four decks the pads start,
        // halve, double and leave one auto loop; with two decks each pad has a fixed length.
        if (four) {
            // An auto loop asked for on a deck without a song waits for the next song: the exit pad
            // takes it back.
            r.push_back(Button("auto loop pad" + x, Then(TapTwice(pad, 0x10), Tap(pad, 0x22)), kAutoLoopEnable, d, 127));
            r.push_back(Button("auto loop halve pad" + x, Tap(pad, 0x11), kAutoLoopHalf, d, 127));
            r.push_back(Button("auto loop double pad" + x, Tap(pad, 0x12), kAutoLoopDouble, d, 127));
            r.push_back(Button("auto loop reloop pad" + x, TapTwice(pad, 0x13), kExitReloop, d, 127));
            r.push_back(Button("shift + auto loop reloop pad" + x, Tap(pad, 0x1B), kReloop, d, 127));
        } else {
            // Auto loops of 1, 2, 4 and 8 beats, with shift 16 and 32: log2(beats x 16).
            const std::pair<int, int> loops[] = {{0x10, 4}, {0x11, 5}, {0x12, 6}, {0x13, 7}, {0x18, 8}, {0x19, 9}};
            // Note 12 stands for 4 beats: 4 x 16 = 64, which is 2 to the 6th, so the property is
            // 6. The closing tap of 22 is the exit pad, which takes back a loop still waiting for
            // a song, as in the branch above.
            for (const auto& [note, property] : loops)
                r.push_back(Button("auto loop pad " + std::to_string(note) + x, Then(TapTwice(pad, note), Tap(pad, 0x22)),
                                   kAutoLoopSpecific, d, 127, property));
        }
        r.push_back(Button("loop in pad" + x, Tap(pad, 0x20), kLoopIn, d, 127));
        r.push_back(Button("loop out pad" + x, Tap(pad, 0x21), kLoopOut, d, 127));
        r.push_back(Button("reloop / exit pad" + x, Tap(pad, 0x22), kExitReloop, d, 127));
        r.push_back(Button("loop halve pad" + x, Tap(pad, 0x23), kLoopHalf, d, 127));
        // Shift adds 8 to the loop pads too, from 23 to 2B, but changes the meaning from halving
        // to doubling. The loop in and loop out pads turn into moving the loop left and right.
        r.push_back(Button("shift + loop halve pad" + x, Tap(pad, 0x2B), kLoopDouble, d, 127));
        r.push_back(Button("shift + loop in pad" + x, Tap(pad, 0x28), kLoopShiftLeft, d, 127));
        r.push_back(Button("shift + loop out pad" + x, Tap(pad, 0x29), kLoopShiftRight, d, 127));
        // The slot stands where the deck would, so the pads of each deck reach the same four
        // sample players: the first pad of deck B expects slot 0, not 1.
        for (int s = 0; s < 4; ++s) {
            r.push_back(Button("sampler pad " + std::to_string(s + 1) + x, Tap(pad, 0x30 + s), kNewSamplePlayerPlay, s, 127,
                               0, kSamplePlayerDecks));
            // Eject does not follow the shift offset of 8 seen on the other pads: slot 0 plays on
            // 30 and ejects on 78.
            r.push_back(Button("sampler eject pad " + std::to_string(s + 1) + x, Tap(pad, 0x78 + s), kEjectSlotSamplePlayer,
                               s, 127, 0, kSamplePlayerDecks));
        }
        // These pads are sent on the deck's pad channel but name an effect unit. Those of decks A
        // and C both reach unit 0, those of B and D unit 1.
        r.push_back(Button("effect back" + x, Tap(pad, 0x68), kEffectPrev, unit, 127));
        r.push_back(Button("effect next" + x, Tap(pad, 0x69), kEffectNext, unit, 127));
    }
    if (four) {
        // The deck buttons: each names the deck that becomes active; C and D hand back to A and B.
        for (int d = 0; d < 4; ++d) {
            // For C (d = 2) the extra press goes out on channel 1, and for D (d = 3) on channel 2,
            // the channels of A and B. It must come last, or the side would stay on the second
            // deck for the cases after it.
            std::vector<Bytes> send = Tap(d + 1, 0x72);
            if (d >= 2) send.push_back(NoteOn(d - 1, 0x72));
            r.push_back(Button("deck " + Deck(d) + " button", std::move(send), kDeckActive, d, 127));
        }
    }
    for (int unit = 0; unit < 2; ++unit) {
        // The units count from 0 in the messages and from 1 in the labels, and sit on channels 5
        // and 6.
        const int ch = 5 + unit;
        const std::string x = " " + std::to_string(unit + 1);
        for (int b = 0; b < 3; ++b) {
            // The property tells the three effects of a unit apart. The shifted notes, 63 to 65,
            // are expected to reach the same message as the plain ones, 47 to 49, and both are
            // toggles, so both are tapped twice.
            r.push_back(Button("effect button " + std::to_string(b + 1) + x, TapTwice(ch, 0x47 + b), kEffectOn, unit, 127, b));
            r.push_back(Button("shift + effect button " + std::to_string(b + 1) + x, TapTwice(ch, 0x63 + b), kEffectOn, unit,
                               127, b));
        }
        // 0x2345 splits into 46 and 45, and the shifted 0x0345 into 06 and 45. The low halves are
        // equal, so it is the high half and the message that tell the two knobs apart.
        r.push_back(Button("effect knob" + x, Fine(ch, 0x06, 0x2345), kEffectMain, unit, 0x2345));
        r.push_back(Button("shift + effect knob" + x, Fine(ch, 0x00, 0x0345), kEffectDepth, unit, 0x0345));
    }
    // Controls that belong to no deck are expected with deck 0.
    r.push_back(Button("crossfader", Fine(7, 0x1F, 0x3FFF), kCrossfader, 0, 0x3FFF));
    r.push_back(Button("headphone mix", Fine(7, 0x05, 0x2000), kCueMixCrossfader, 0, 0x2000));
    // The browse encoder does not count around 40 as the wheels do. Its 01 and 7F are already
    // two's complement and arrive unchanged as 1 and 127.
    r.push_back(Button("browse down", {Cc(7, 0x40, 0x01)}, kNavigationScroll, 0, 1));
    r.push_back(Button("browse up", {Cc(7, 0x40, 0x7F)}, kNavigationScroll, 0, 127));
    r.push_back(Button("browse push", Tap(7, 0x41), kNavigationForward, 0, 127));
    r.push_back(Button("shift + browse push", Tap(7, 0x42), kNavigationBack, 0, 127));
    return r;
}

std::vector<Lamp> PioneerLamps(bool four) {
    // Each entry has a label, the bytes sent and the message expected back. The order matters: the
    // same tap expects the lamp on in one entry and off in the next, so each entry builds on the
    // state left by those before it. Moving or dropping one of a pair upsets the rest.
    std::vector<Lamp> lamps = {
        {"key lock A on", Tap(1, 0x1A), NoteOn(1, 0x1A)},
        {"key lock A off", Tap(1, 0x1A), NoteOn(1, 0x1A, 0)},
        {"hot cue 2 of A stored", Tap(8, 0x01), NoteOn(8, 0x01)},
        // Loading the tone put deck B on the headphones.
        {"headphone cue B off", Tap(2, 0x54), NoteOn(2, 0x54, 0)},
        {"headphone cue B on again", Tap(2, 0x54), NoteOn(2, 0x54)},
        {"vinyl A off: nudge", Tap(1, 0x17), NoteOn(1, 0x17, 0)},
        {"vinyl A on again", Tap(1, 0x17), NoteOn(1, 0x17)},
        {"slip A on", Tap(1, 0x4E), NoteOn(1, 0x4E)},
        {"slip A off", Tap(1, 0x4E), NoteOn(1, 0x4E, 0)},
        {"effect 1 of unit 1 on", Tap(5, 0x47), NoteOn(5, 0x63)},
        {"effect 1 of unit 1 off", Tap(5, 0x47), NoteOn(5, 0x47, 0)},
        {"loop halve of B held", {NoteOn(9, 0x23)}, NoteOn(9, 0x23)},
        {"loop halve of B let go", {NoteOn(9, 0x23, 0)}, NoteOn(9, 0x23, 0)},
    };
    // The deck button of A closes the list, so that the left side ends on deck A again after deck
    // C was made active.
    if (four) {
        lamps.push_back({"key lock C on", Tap(3, 0x1A), NoteOn(3, 0x1A)});
        lamps.push_back({"key lock C off", Tap(3, 0x1A), NoteOn(3, 0x1A, 0)});
        lamps.push_back({"deck C active", Tap(3, 0x72), NoteOn(3, 0x72)});
        lamps.push_back({"deck A active again", Tap(1, 0x72), NoteOn(1, 0x72)});
    }
    return lamps;
}

Model Pioneer(std::u16string device, int decks) {
    // The touch and the release are the two halves of one tap, kept apart so that the turn can
    // come between them. Each turn message of 44 is four steps beyond 40, sixteen steps in all.
    // The pad is the first hot cue pad of deck A, which is why its slot is 0.
    return {.device = std::move(device),
            .reaches = PioneerReaches(decks),
            .playA = Tap(1, 0x0B),
            .playLampA = NoteOn(1, 0x0B),
            .crossfaderLeft = Fine(7, 0x1F, 0),
            .crossfaderRight = Fine(7, 0x1F, 0x3FFF),
            .jogTouchA = {NoteOn(1, 0x36)},
            .jogTurnA = {Cc(1, 0x22, 0x44), Cc(1, 0x22, 0x44), Cc(1, 0x22, 0x44), Cc(1, 0x22, 0x44)},
            .jogReleaseA = {NoteOn(1, 0x36, 0)},
            .libraryDown = {Cc(7, 0x40, 0x01), Cc(7, 0x40, 0x01), Cc(7, 0x40, 0x01)},
            .padA = Tap(8, 0x00),
            .padSlot = 0,
            .lamps = PioneerLamps(decks == 4)};
}

// ---------------------------------------------------------------------------------------------
// Korg KAOSS DJ: deck A's buttons and knobs on channel 8, deck B's on channel 9; the crossfader,
// the browser and the sample pads on channel 7. Its lamps take 7F on the button's own note.

Model KaossDj() {
    std::vector<Reach> r;
    for (int d = 0; d < 2; ++d) {
        // Deck A is on channel 8 and deck B on channel 9. The shifted functions have notes and
        // numbers of their own, so no shift is held in this table.
        const int ch = 8 + d;
        const std::string x = " " + Deck(d);
        r.push_back(Button("load" + x, Tap(ch, 0x0E), kLoadTrack, d, 127));
        r.push_back(Button("loop halve" + x, Tap(ch, 0x0F), kLoopHalf, d, 127));
        r.push_back(Button("reloop / exit" + x, Tap(ch, 0x10), kExitReloop, d, 127));
        r.push_back(Button("loop double" + x, Tap(ch, 0x11), kLoopDouble, d, 127));
        // The shifted cues start at 2B and not at a round offset from 12, so the two notes are
        // built separately. The property again counts from 0.
        for (int i = 0; i < 3; ++i) {
            r.push_back(Button("hot cue " + std::to_string(i + 1) + x, Tap(ch, 0x12 + i), kCuePoint, d, 127, i));
            r.push_back(Button("shift + hot cue " + std::to_string(i + 1) + x, Tap(ch, 0x2B + i), kCuePointDelete, d, 127, i));
        }
        r.push_back(Button("bend down" + x, Tap(ch, 0x15), kPitchBendDown, d, 127));
        r.push_back(Button("bend up" + x, Tap(ch, 0x17), kPitchBendUp, d, 127));
        // The scratch switch and the effect switch hold their state and send it: 7F on, 00 off.
        r.push_back(Button("scratch switch" + x, {NoteOn(ch, 0x16)}, kSetScratchMode, d, 127));
        // The switch is sent on and then off, so the effect does not stay on. The expected value
        // is 1, not the 7F of the press, because this message states on or off instead of
        // toggling.
        r.push_back(Button("effect switch" + x, {NoteOn(ch, 0x18), NoteOn(ch, 0x18, 0)}, kEffectOnExplicit, d, 1));
        r.push_back(Button("headphone cue" + x, TapTwice(ch, 0x19), kDeckPFL, d, 127));
        r.push_back(Button("play" + x, Tap(ch, 0x1B), kPlayPause, d, 127));
        r.push_back(Button("sync" + x, Tap(ch, 0x1D), kBeatSync, d, 127));
        r.push_back(Button("cue" + x, Tap(ch, 0x1E), kCue, d, 1));
        r.push_back(Button("jog touch" + x, Tap(ch, 0x1F), kPlatterTouch, d, 127));
        r.push_back(Button("loop in" + x, Tap(ch, 0x28), kLoopIn, d, 127));
        // Note 10 is the reloop / exit button tried above. It comes last to take back an auto loop
        // that is still waiting for a song.
        r.push_back(Button("auto loop" + x, Then(TapTwice(ch, 0x29), Tap(ch, 0x10)), kAutoLoopEnable, d, 127));
        r.push_back(Button("loop out" + x, Tap(ch, 0x2A), kLoopOut, d, 127));
        // The wheels send steps as two's complement: 01 forward, 7F back.
        r.push_back(Button("jog" + x, {Cc(ch, 0x0E, 0x01)}, kPlatterRelative, d, 1));
        // The shifted wheel has its own number, 0F, but is expected to end in the same message as
        // the plain one. 7F is one step back and arrives as 127.
        r.push_back(Button("shift + jog" + x, {Cc(ch, 0x0F, 0x7F)}, kPlatterRelative, d, 127));
        r.push_back(Button("jog edge" + x, {Cc(ch, 0x10, 0x03)}, kPlatterRelative, d, 3));
        // The faders and knobs of this model are single seven-bit controls, so the value expected
        // is the byte itself and Fine is not used.
        r.push_back(Button("channel fader" + x, {Cc(ch, 0x18, 0x65)}, kUpfader, d, 0x65));
        // Its pitch fader is fastest at 0.
        r.push_back(Button("pitch fader" + x, {Cc(ch, 0x19, 0x00)}, kPitchSlider, d, 127));
        r.push_back(Button("gain" + x, {Cc(ch, 0x1A, 0x40)}, kTrim, d, 0x40));
        // Gain and the three EQ bands sit on neighbouring numbers, 1A to 1D, and get different
        // values, so a preset that is off by one number fails.
        r.push_back(Button("EQ high" + x, {Cc(ch, 0x1B, 0x11)}, kDeckEQHi, d, 0x11));
        r.push_back(Button("EQ mid" + x, {Cc(ch, 0x1C, 0x22)}, kDeckEQMid, d, 0x22));
        r.push_back(Button("EQ low" + x, {Cc(ch, 0x1D, 0x33)}, kDeckEQLo, d, 0x33));
        r.push_back(Button("needle search strip" + x, {Cc(ch, 0x21, 0x10)}, kTouchSeek, d, 0x10));
    }
    r.push_back(Button("crossfader", {Cc(7, 0x17, 0x7F)}, kCrossfader, 0, 127));
    r.push_back(Button("browse down", {Cc(7, 0x1E, 0x01)}, kNavigationScroll, 0, 1));
    r.push_back(Button("browse up", {Cc(7, 0x1E, 0x7F)}, kNavigationScroll, 0, 127));
    // The sample pads are shared by both decks, so they are tried once, outside the deck loop,
    // with the slot in place of the deck.
    for (int s = 0; s < 4; ++s)
        r.push_back(Button("sample pad " + std::to_string(s + 1), Tap(7, 0x4A + s), kNewSamplePlayerPlay, s, 127, 0,
                           kSamplePlayerDecks));
    // The wheel sends plain steps, so four messages of 04 make sixteen steps, as many as the
    // Pioneer's four messages of 44. The list r is moved from here and must not be used
    // afterwards.
    return {.device = u"KAOSS DJ",
            .reaches = std::move(r),
            .playA = Tap(8, 0x1B),
            .playLampA = NoteOn(8, 0x1B),
            .crossfaderLeft = {Cc(7, 0x17, 0x00)},
            .crossfaderRight = {Cc(7, 0x17, 0x7F)},
            .jogTouchA = {NoteOn(8, 0x1F)},
            .jogTurnA = {Cc(8, 0x0E, 0x04), Cc(8, 0x0E, 0x04), Cc(8, 0x0E, 0x04), Cc(8, 0x0E, 0x04)},
            .jogReleaseA = {NoteOn(8, 0x1F, 0)},
            .libraryDown = {Cc(7, 0x1E, 0x01), Cc(7, 0x1E, 0x01), Cc(7, 0x1E, 0x01)},
            .padA = Tap(8, 0x12),
            .padSlot = 0,
            .lamps = {
                // Loading the tone put deck A on the headphones.
                {"headphone cue A off", Tap(8, 0x19), NoteOn(8, 0x19, 0)},
                {"headphone cue A on again", Tap(8, 0x19), NoteOn(8, 0x19)},
                {"hot cue 2 of A stored", Tap(8, 0x13), NoteOn(8, 0x13)},
                {"bend up B held", {NoteOn(9, 0x17)}, NoteOn(9, 0x17)},
                {"bend up B let go", {NoteOn(9, 0x17, 0)}, NoteOn(9, 0x17, 0)},
            }};
}

// ---------------------------------------------------------------------------------------------
// Hercules DJControl Jogvision: deck A on channel 1, deck B on channel 2; the crossfader and the
// browser on channel 1. Its hot cue pads light with 7E, the other lamps with 7F.

Model Jogvision() {
    std::vector<Reach> r;
    for (int d = 0; d < 2; ++d) {
        // Deck A's channel is also the one for the crossfader and the browser, so new numbers for
        // channel 1 have to keep clear of both groups.
        const int ch = d + 1;
        const std::string x = " " + Deck(d);
        r.push_back(Button("shift" + x, {NoteOn(ch, 0x56), NoteOn(ch, 0x56, 0)}, kShift, d, 1));
        r.push_back(Button("loop halve" + x, Tap(ch, 0x00), kLoopHalf, d, 127));
        r.push_back(Button("loop on / off" + x, Tap(ch, 0x01), kExitReloop, d, 127));
        r.push_back(Button("loop double" + x, Tap(ch, 0x02), kLoopDouble, d, 127));
        // Here each deck has an effect unit of its own with three effects, so the deck doubles as
        // the unit and s goes into the property. The knobs send 30, 31 and 32, which shows when
        // two of them are swapped.
        for (int s = 0; s < 3; ++s) {
            r.push_back(Button("effect " + std::to_string(s + 1) + x, TapTwice(ch, 0x04 + s), kEffectOn, d, 127, s));
            r.push_back(Button("effect choice " + std::to_string(s + 1) + x, Tap(ch, 0x0C + s), kEffectNext, d, 127, s));
            r.push_back(Button("effect knob " + std::to_string(s + 1) + x, {Cc(ch, 0x47 + s, 0x30 + s)}, kEffectMain, d,
                               0x30 + s, s));
        }
        // Five cues are reached from pads 10 to 14, and shift adds 8, giving 18 to 1C. The sample
        // pads begin at 20, beyond both ranges.
        for (int i = 0; i < 5; ++i) {
            r.push_back(Button("hot cue pad " + std::to_string(i + 1) + x, Tap(ch, 0x10 + i), kCuePoint, d, 127, i));
            r.push_back(Button("shift + hot cue pad " + std::to_string(i + 1) + x, Tap(ch, 0x18 + i), kCuePointDelete, d, 127, i));
        }
        for (int s = 0; s < 4; ++s)
            r.push_back(Button("sample pad " + std::to_string(s + 1) + x, Tap(ch, 0x20 + s), kNewSamplePlayerPlay, s, 127, 0,
                               kSamplePlayerDecks));
        r.push_back(Button("sync" + x, Tap(ch, 0x30), kBeatSync, d, 127));
        r.push_back(Button("cue" + x, Tap(ch, 0x31), kCue, d, 1));
        r.push_back(Button("play" + x, Tap(ch, 0x32), kPlayPause, d, 127));
        r.push_back(Button("headphone cue" + x, TapTwice(ch, 0x33), kDeckPFL, d, 127));
        r.push_back(Button("key lock" + x, TapTwice(ch, 0x34), kKeylock, d, 127));
        r.push_back(Button("shift + sync" + x, Tap(ch, 0x35), kSyncOff, d, 127));
        // The shifted buttons differ from the Pioneer's: there shift + play is the censor and
        // shift + cue jumps to the start, while here shift + play jumps and shift + cue stutters.
        r.push_back(Button("shift + play" + x, Tap(ch, 0x36), kJumpToStart, d, 127));
        r.push_back(Button("shift + cue" + x, Tap(ch, 0x37), kCueStutter, d, 127));
        r.push_back(Button("slip" + x, TapTwice(ch, 0x39), kSlipPlayMode, d, 127));
        r.push_back(Button("load" + x, Tap(ch, 0x51), kLoadTrack, d, 127));
        r.push_back(Button("shift + load" + x, Tap(ch, 0x53), kEjectTrack, d, 127));
        r.push_back(Button("jog touch" + x, Tap(ch, 0x55), kPlatterTouch, d, 127));
        r.push_back(Button("channel fader" + x, {Cc(ch, 0x01, 0x70)}, kUpfader, d, 0x70));
        // Its pitch fader is fastest at 0.
        r.push_back(Button("pitch fader" + x, Fine(ch, 0x02, 0x0000), kPitchSlider, d, 0x3FFF));
        // The EQ bands send seven bits, while the pitch fader above them sends fourteen on numbers
        // 02 and 22. The expected values therefore have different ranges within this one model.
        r.push_back(Button("EQ high" + x, {Cc(ch, 0x03, 0x10)}, kDeckEQHi, d, 0x10));
        r.push_back(Button("EQ mid" + x, {Cc(ch, 0x04, 0x20)}, kDeckEQMid, d, 0x20));
        r.push_back(Button("EQ low" + x, {Cc(ch, 0x05, 0x30)}, kDeckEQLo, d, 0x30));
        // The wheels and encoders send 01 a step forward, 7F a step back.
        r.push_back(Button("jog side" + x, {Cc(ch, 0x40, 0x01)}, kPlatterRelative, d, 1));
        r.push_back(Button("jog top" + x, {Cc(ch, 0x41, 0x7F)}, kPlatterRelative, d, 127));
        // The encoders report steps and not positions, so they reach relative messages. The 7F of
        // a step back arrives as 127, which is -1 in seven bits.
        r.push_back(Button("loop size encoder" + x, {Cc(ch, 0x44, 0x7F)}, kAutoLoopLength, d, 127));
        r.push_back(Button("effect mix encoder" + x, {Cc(ch, 0x46, 0x01)}, kEffectMainRel, d, 1));
        r.push_back(Button("gain encoder" + x, {Cc(ch, 0x4F, 0x7F)}, kTrimRelative, d, 127));
    }
    // The crossfader's number 00 shares channel 1 with deck A's fader on 01, so only the number
    // separates them.
    r.push_back(Button("crossfader", {Cc(1, 0x00, 0x40)}, kCrossfader, 0, 0x40));
    r.push_back(Button("browse down", {Cc(1, 0x4E, 0x01)}, kNavigationScroll, 0, 1));
    r.push_back(Button("browse up", {Cc(1, 0x4E, 0x7F)}, kNavigationScroll, 0, 127));
    // Note 4F here does not clash with deck A's gain encoder, which is control change 4F on the
    // same channel. The push moves between the library's parts with a tab message, where the
    // Pioneer's sends forward.
    r.push_back(Button("browse push", Tap(1, 0x4F), kNavigationTab, 0, 127));
    // Four single steps of the top wheel make up the turn, fewer than the sixteen steps of the
    // other models. In the lamps the hot cue entry expects 7E where the others expect 7F, and the
    // pairs of on and off again depend on their order.
    return {.device = u"DJControl Jogvision",
            .reaches = std::move(r),
            .playA = Tap(1, 0x32),
            .playLampA = NoteOn(1, 0x32),
            .crossfaderLeft = {Cc(1, 0x00, 0x00)},
            .crossfaderRight = {Cc(1, 0x00, 0x7F)},
            .jogTouchA = {NoteOn(1, 0x55)},
            .jogTurnA = {Cc(1, 0x41, 0x01), Cc(1, 0x41, 0x01), Cc(1, 0x41, 0x01), Cc(1, 0x41, 0x01)},
            .jogReleaseA = {NoteOn(1, 0x55, 0)},
            .libraryDown = {Cc(1, 0x4E, 0x01), Cc(1, 0x4E, 0x01), Cc(1, 0x4E, 0x01)},
            .padA = Tap(1, 0x10),
            .padSlot = 0,
            .lamps = {
                {"key lock A on", Tap(1, 0x34), NoteOn(1, 0x34)},
                {"key lock A off", Tap(1, 0x34), NoteOn(1, 0x34, 0)},
                {"hot cue 2 of A stored", Tap(1, 0x11), NoteOn(1, 0x11, 0x7E)},
                // Loading the tone put deck B on the headphones.
                {"headphone cue B off", Tap(2, 0x33), NoteOn(2, 0x33, 0)},
                {"headphone cue B on again", Tap(2, 0x33), NoteOn(2, 0x33)},
                {"effect 1 of B on", Tap(2, 0x04), NoteOn(2, 0x04)},
                {"effect 1 of B off", Tap(2, 0x04), NoteOn(2, 0x04, 0)},
                {"slip A on", Tap(1, 0x39), NoteOn(1, 0x39)},
                {"slip A off", Tap(1, 0x39), NoteOn(1, 0x39, 0)},
            }};
}

// ---------------------------------------------------------------------------------------------
// Denon MC6000MK2, its decks 1 and 2 (the program gives this model two decks): deck 1 on MIDI
// channel 1, deck 2 on channel 3; the mixer, the browser, the samples and the effects on channel 1.
// A button sends a note on of 40 and a note off; a lamp is a control change whose number is the
// state (4A on, 4B off, 4C blinking; 50 and 51 for the single lamps) and whose value is the lamp.

// A button of the model pressed and let go.
std::vector<Bytes> Press(int channel, int note) { return {NoteOn(channel, note, 0x40), NoteOff(channel, note)}; }
// Both presses end with a true note off. The velocity of 40 is what most of this model's cases
// expect as their value.
std::vector<Bytes> PressTwice(int channel, int note) {
    std::vector<Bytes> twice = Press(channel, note);
    twice.push_back(NoteOn(channel, note, 0x40));
    twice.push_back(NoteOff(channel, note));
    return twice;
}
// A control pressed while the side's shift is held.
std::vector<Bytes> Shifted(int shiftChannel, int shiftNote, std::vector<Bytes> control) {
    // The shift has to go down before the control and come up after it, since the control sends
    // the same note with and without shift. Shifted(1, 60, Press(1, 50)) sends 90 60 40, 90 50 40,
    // 80 50 00, 80 60 00. Without the last message the shift would stay held into the next case.
    control.insert(control.begin(), NoteOn(shiftChannel, shiftNote, 0x40));
    control.push_back(NoteOff(shiftChannel, shiftNote));
    return control;
}
// The state goes into the controller number and the lamp into the value, so DenonLamp(1, 4A, 27)
// is B0 4A 27. The lamp numbers are not the notes of the buttons.
Bytes DenonLamp(int channel, int state, int lamp) { return Cc(channel, state, lamp); }

Model Mc6000Mk2() {
    std::vector<Reach> r;
    struct Side {
        // The deck is what the program expects and ch what the side sends on. The shift and load
        // notes go out on ch, the pfl note on channel 1. The mixer field is the first of five
        // numbers in a row on channel 1: trim, EQ high, mid, low and fader, so 01 to 05 for deck A
        // and 07 to 0B for deck B. The last field is the first of the three notes of the
        // assignment switch.
        int deck, ch, shift, load, pfl, mixer, crossfaderLeft;
    };
    for (const Side& s : {Side{0, 1, 0x60, 0x62, 0x01, 0x01, 0x31}, Side{1, 3, 0x61, 0x63, 0x02, 0x07, 0x34}}) {
        // The channel cannot be worked out from the deck as in the tables above: deck 1 sends on
        // channel 3.
        const int d = s.deck, ch = s.ch;
        const std::string x = " " + Deck(d);
        // Wraps a control in the shift of its own side. It captures the loop's variables by
        // reference, so it must not outlive the round of the loop that made it.
        const auto shifted = [&](std::vector<Bytes> control) { return Shifted(ch, s.shift, std::move(control)); };
        r.push_back(Button("shift" + x, {NoteOn(ch, s.shift, 0x40), NoteOff(ch, s.shift)}, kShift, d, 1));
        r.push_back(Button("play" + x, Press(ch, 0x43), kPlayPause, d, 0x40));
        r.push_back(Button("cue" + x, Press(ch, 0x42), kCue, d, 1));
        r.push_back(Button("sync" + x, Press(ch, 0x6B), kBeatSync, d, 0x40));
        // The note is the same as for plain sync; only the held shift makes the program answer
        // with another message.
        r.push_back(Button("shift + sync" + x, shifted(Press(ch, 0x6B)), kSyncOff, d, 0x40));
        r.push_back(Button("key lock" + x, PressTwice(ch, 0x06), kKeylock, d, 0x40));
        r.push_back(Button("shift + key lock" + x, shifted(Press(ch, 0x06)), kPitchRange, d, 0x40));
        r.push_back(Button("vinyl" + x, PressTwice(ch, 0x04), kSetScratchMode, d, 0x40));
        r.push_back(Button("bend +" + x, Press(ch, 0x0C), kPitchBendUp, d, 0x40));
        r.push_back(Button("bend -" + x, Press(ch, 0x0D), kPitchBendDown, d, 0x40));
        // The notes are listed because they are not consecutive: after 19 comes 20 in hexadecimal,
        // so 17 + i would miss the fourth button.
        const int hotCues[] = {0x17, 0x18, 0x19, 0x20};
        for (int i = 0; i < 4; ++i) {
            r.push_back(Button("hot cue " + std::to_string(i + 1) + x, Press(ch, hotCues[i]), kCuePoint, d, 0x40, i));
            r.push_back(Button("shift + hot cue " + std::to_string(i + 1) + x, shifted(Press(ch, hotCues[i])), kCuePointDelete,
                               d, 0x40, i));
        }
        // Shift with the same button is the exit, as the next case shows. It ends the sequence so
        // that no auto loop is left waiting for a song.
        r.push_back(Button("auto loop" + x, Then(PressTwice(ch, 0x1D), shifted(Press(ch, 0x1D))), kAutoLoopEnable, d, 0x40));
        r.push_back(Button("shift + auto loop" + x, shifted(Press(ch, 0x1D)), kExitReloop, d, 0x40));
        r.push_back(Button("loop in" + x, Press(ch, 0x37), kLoopIn, d, 0x40));
        r.push_back(Button("loop out" + x, Press(ch, 0x39), kLoopOut, d, 0x40));
        r.push_back(Button("loop cut -" + x, Press(ch, 0x69), kLoopHalf, d, 0x40));
        r.push_back(Button("shift + loop cut -" + x, shifted(Press(ch, 0x69)), kLoopShiftLeft, d, 0x40));
        r.push_back(Button("loop cut +" + x, Press(ch, 0x6A), kLoopDouble, d, 0x40));
        r.push_back(Button("shift + loop cut +" + x, shifted(Press(ch, 0x6A)), kLoopShiftRight, d, 0x40));
        r.push_back(Button("censor" + x, Press(ch, 0x50), kCensor, d, 1));
        // One shift is held around both presses, six messages in all. The second press switches
        // slip back off before the shift is let go.
        r.push_back(Button("shift + censor" + x, shifted(PressTwice(ch, 0x50)), kSlipPlayMode, d, 0x40));
        // The wheel touches with note 56 or, in vinyl mode, with note 51, and both are expected to
        // reach the same message.
        r.push_back(Button("jog touch" + x, Press(ch, 0x56), kPlatterTouch, d, 0x40));
        r.push_back(Button("jog touch in vinyl mode" + x, Press(ch, 0x51), kPlatterTouch, d, 0x40));
        // The wheel counts around 40.
        r.push_back(Button("jog" + x, {Cc(ch, 0x52, 0x41)}, kPlatterRelative, d, 1));
        // 3D is three below 40, so -3, which is 125 in seven bits. Number 51 here is a control
        // change and does not clash with the touch note 51.
        r.push_back(Button("jog in vinyl mode" + x, {Cc(ch, 0x51, 0x3D)}, kPlatterRelative, d, 125));
        r.push_back(Button("load" + x, Press(ch, s.load), kLoadTrack, d, 0x40));
        r.push_back(Button("shift + load" + x, shifted(Press(ch, s.load)), kEjectTrack, d, 0x40));
        // The pitch fader is a pitch wheel message, fastest at 0: the middle, 2000, is 1FFF reversed.
        r.push_back(Button("pitch fader" + x, {{static_cast<uint8_t>(0xE0 | (ch - 1)), 0x00, 0x40}}, kPitchSlider, d, 0x1FFF));
        // From here on the side's controls are sent on channel 1 for both decks, so the number has
        // to tell the decks apart: the trim is 01 for deck A and 07 for deck B.
        r.push_back(Button("trim" + x, {Cc(1, s.mixer, 0x10)}, kTrim, d, 0x10));
        r.push_back(Button("EQ high" + x, {Cc(1, s.mixer + 1, 0x20)}, kDeckEQHi, d, 0x20));
        r.push_back(Button("EQ mid" + x, {Cc(1, s.mixer + 2, 0x30)}, kDeckEQMid, d, 0x30));
        r.push_back(Button("EQ low" + x, {Cc(1, s.mixer + 3, 0x40)}, kDeckEQLo, d, 0x40));
        r.push_back(Button("channel fader" + x, {Cc(1, s.mixer + 4, 0x7F)}, kUpfader, d, 0x7F));
        r.push_back(Button("headphone cue" + x, PressTwice(1, s.pfl), kDeckPFL, d, 0x40));
        // The filters lie outside the mixer's run of five numbers: 66 for deck A and 67 for deck
        // B.
        r.push_back(Button("filter" + x, {Cc(1, 0x66 + d, 0x50)}, kDeckFilter, d, 0x50));
        // The crossfader assignment switch: left, thru, right; each ends where the deck began.
        const int left = s.crossfaderLeft, thru = left + 1, right = left + 2;
        // The first message is the position under test and the second puts the switch back, to
        // left for deck A and to right for deck B. Trying thru on deck B, for example, sends 35
        // and then 36. The switch sends no note off.
        r.push_back(Button("crossfader assign left" + x, {NoteOn(1, left, 0x40), NoteOn(1, d == 0 ? left : right, 0x40)},
                           kCrossfaderAssignX, d, 0x40));
        r.push_back(Button("crossfader assign thru" + x, {NoteOn(1, thru, 0x40), NoteOn(1, d == 0 ? left : right, 0x40)},
                           kCrossfaderAssignA, d, 0x40));
        r.push_back(Button("crossfader assign right" + x, {NoteOn(1, right, 0x40), NoteOn(1, d == 0 ? left : right, 0x40)},
                           kCrossfaderAssignY, d, 0x40));
    }
    // The crossfader answers to two numbers, 16 and 17, and both are expected to give the byte as
    // the position.
    r.push_back(Button("crossfader", {Cc(1, 0x16, 0x7F)}, kCrossfader, 0, 0x7F));
    r.push_back(Button("crossfader (second number)", {Cc(1, 0x17, 0x01)}, kCrossfader, 0, 0x01));
    r.push_back(Button("master level", {Cc(1, 0x19, 0x60)}, kMasterGain, 0, 0x60));
    r.push_back(Button("headphone mix", {Cc(1, 0x43, 0x40)}, kCueMixCrossfader, 0, 0x40));
    r.push_back(Button("headphone level", {Cc(1, 0x44, 0x41)}, kCueGain, 0, 0x41));
    // The browse knob sends 00 a step down and 7F a step up.
    r.push_back(Button("browse down", {Cc(1, 0x54, 0x00)}, kNavigationScroll, 0, 1));
    // Up arrives unchanged as 127, but the 00 of a step down has to become 1, so the preset cannot
    // simply pass the byte on.
    r.push_back(Button("browse up", {Cc(1, 0x54, 0x7F)}, kNavigationScroll, 0, 127));
    // The knob's push and the forward button are two notes for one message, so each is tried.
    r.push_back(Button("browse push", Press(1, 0x28), kNavigationForward, 0, 0x40));
    r.push_back(Button("forward", Press(1, 0x29), kNavigationForward, 0, 0x40));
    r.push_back(Button("back", Press(1, 0x30), kNavigationBack, 0, 0x40));
    r.push_back(Button("area", PressTwice(1, 0x4D), kLibraryArea, 0, 0x40));
    r.push_back(Button("view", Press(1, 0x4C), kViewWaveforms, 0, 0x40));
    for (int s = 0; s < 4; ++s)
        r.push_back(Button("sample " + std::to_string(s + 1), Press(1, 0x21 + s), kNewSamplePlayerPlay, s, 0x40, 0,
                           kSamplePlayerDecks));
    // One row for each unit, one column for each effect. The notes do not rise with the effect:
    // the first effect of unit 1 is 15, the next two 12 and 13. Unit 2 has the same pattern 40
    // higher.
    const int unitButtons[2][3] = {{0x15, 0x12, 0x13}, {0x55, 0x52, 0x53}};
    for (int unit = 0; unit < 2; ++unit) {
        for (int b = 0; b < 3; ++b) {
            const std::string what = " " + std::to_string(b + 1) + " of unit " + std::to_string(unit + 1);
            r.push_back(Button("effect on" + what, PressTwice(1, unitButtons[unit][b]), kEffectOn, unit, 0x40, b));
            // The knobs run from 55 to 57 for unit 1 and from 59 to 5B for unit 2. Each sends its
            // own value, 21 to 23, so swapped knobs within a unit are noticed.
            r.push_back(Button("effect knob" + what, {Cc(1, (unit == 0 ? 0x55 : 0x59) + b, 0x21 + b)}, kEffectMain, unit,
                               0x21 + b, b));
        }
    }
    // The touch is a note on of 40 and its release a true note off, with the turn in between.
    // Lamps expect control changes and not the button's note: key lock is pressed on 06 and lit as
    // lamp 08. Slip needs the shift held around censor, and headphone cue uses the states 50 and
    // 51 of the single lamps.
    return {.device = u"MC6000MK2",
            .reaches = std::move(r),
            .playA = Press(1, 0x43),
            .playLampA = DenonLamp(1, 0x4A, 0x27),
            .crossfaderLeft = {Cc(1, 0x16, 0x00)},
            .crossfaderRight = {Cc(1, 0x16, 0x7F)},
            .jogTouchA = {NoteOn(1, 0x56, 0x40)},
            .jogTurnA = {Cc(1, 0x52, 0x44), Cc(1, 0x52, 0x44), Cc(1, 0x52, 0x44), Cc(1, 0x52, 0x44)},
            .jogReleaseA = {NoteOff(1, 0x56)},
            .libraryDown = {Cc(1, 0x54, 0x00), Cc(1, 0x54, 0x00), Cc(1, 0x54, 0x00)},
            .padA = Press(1, 0x17),
            .padSlot = 0,
            .lamps = {
                {"key lock A on", Press(1, 0x06), DenonLamp(1, 0x4A, 0x08)},
                {"key lock A off", Press(1, 0x06), DenonLamp(1, 0x4B, 0x08)},
                {"hot cue 2 of A stored", Press(1, 0x18), DenonLamp(1, 0x4A, 0x13)},
                {"hot cue 1 of B stored", Press(3, 0x17), DenonLamp(3, 0x4A, 0x11)},
                // Loading the tone put deck A on the headphones.
                {"headphone cue A off", Press(1, 0x01), DenonLamp(1, 0x51, 0x45)},
                {"headphone cue A on again", Press(1, 0x01), DenonLamp(1, 0x50, 0x45)},
                {"effect 1 of unit 1 on", Press(1, 0x15), DenonLamp(1, 0x4A, 0x5C)},
                {"effect 1 of unit 1 off", Press(1, 0x15), DenonLamp(1, 0x4B, 0x5C)},
                {"slip A on", Shifted(1, 0x60, Press(1, 0x50)), DenonLamp(1, 0x4A, 0x64)},
                {"slip A off", Shifted(1, 0x60, Press(1, 0x50)), DenonLamp(1, 0x4B, 0x64)},
            }};
}

}  // namespace

// The tests of ControllerPreset run once for each Model listed here, so a new model needs its own
// entry. Both Pioneer entries come from one builder, with two and four decks. ModelName makes the
// name of each run, and GoogleTest wants these names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Mixed, ControllerPreset,
                         ::testing::Values(Pioneer(u"PIONEER DDJ-SB", 2), Pioneer(u"DDJ-SB2", 4), KaossDj(), Jogvision(),
                                           Mc6000Mk2()),
                         presetrig::ModelName);
