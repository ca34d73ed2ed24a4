// The Vestax models' built-in presets: the TYPHOON, the VCI-100MKII and the VCI-400, each with the
// bytes its controls send and the UserIO message each must reach.
#include "ControllerPresetRig.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using presetrig::Bytes;
using presetrig::Model;
using presetrig::Reach;

// Channels count from 1, as the models' documentation numbers them.
Bytes Note(int channel, int note, int velocity) {
    // The status byte packs the message type in its high half and the channel, counted from 0, in
    // its low half: channel 3 gives 0x92. Channels must stay within 1 to 16, because 17 would
    // carry into the high half and give 0xA0, another message type. Nothing masks the note or the
    // velocity, so both must be 0 to 127 to be valid MIDI data bytes.
    return {static_cast<uint8_t>(0x90 + channel - 1), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Bytes Cc(int channel, int number, int value) {
    // Built like Note, with 0xB0 for a control change: channel 5 gives 0xB4. One message carries 7
    // bits, so the 14-bit faders below need two calls, the coarse half first and the fine half
    // after it.
    return {static_cast<uint8_t>(0xB0 + channel - 1), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}
// A button pressed and let go: these models send a note with velocity 0 for the release.
std::vector<Bytes> Press(int channel, int note) { return {Note(channel, note, 127), Note(channel, note, 0)}; }
// A button pressed and let go while another (a shift or a mode button) is held.
std::vector<Bytes> With(const Bytes& holdDown, std::vector<Bytes> inner) {
    // The release is the same message with its third byte, the velocity, set to 0. This holds only
    // for a three-byte note press, so holdDown has to come from Note with a velocity above 0.
    Bytes letGo = holdDown;
    letGo[2] = 0;
    // The held button encloses the inner messages. With(Note(1, 0x24, 127), Press(1, 0x32)) gives
    // 90 24 7F, 90 32 7F, 90 32 00, 90 24 00. The release at the end matters as much as the press
    // at the front: without it the layer would still be held when the next messages are sent.
    inner.insert(inner.begin(), holdDown);
    inner.push_back(letGo);
    return inner;
}
// A toggle pressed twice: the reach checks the first press, and the lamps later start from the
// state the program started in (a toggle that takes effect in an audio block aside).
std::vector<Bytes> Twice(std::vector<Bytes> messages) {
    // The copy is needed because a vector must not be given a range of its own elements to insert:
    // growing it can move the storage those iterators point into.
    const std::vector<Bytes> once = messages;
    // The whole sequence is repeated, not each message, so a press and release becomes on, off,
    // on, off. Around With, the held button is let go and pressed again between the two rounds.
    messages.insert(messages.end(), once.begin(), once.end());
    return messages;
}

// Flattens the per-deck tables and a model's shared rows into one list, keeping the order of the
// parts and of the rows inside them. The elements of an initializer_list are const, so the rows
// are copied rather than moved.
std::vector<Reach> Join(std::initializer_list<std::vector<Reach>> parts) {
    std::vector<Reach> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Deck 0 becomes " A" and any other number " B", so "play" on deck 1 reads "play B". The suffix
// keeps the names of the two sides apart when one function builds both; the VCI-400's effect units
// use it in the same way.
std::string Side(std::string what, int deck) {
    what += deck == 0 ? " A" : " B";
    return what;
}
// The number is printed as given, so callers with slots counted from 0 add 1 first. Together with
// Side, slot 1 of deck 0 becomes "effect on 2 A".
std::string Numbered(const char* what, int number) {
    std::string text = what;
    text += ' ';
    text += std::to_string(number);
    return text;
}

// ---------------------------------------------------------------------------------------------
// TYPHOON: decks A and B on channels 1 and 2, the middle on channel 3. The model's own shift sends
// other notes for play, cue and cue-and-play. A deck's FILTER button (note 0x24) held is a second
// layer: a jog touch switches the filter, the jog sweeps it, the transport buttons are hot cues 1 to
// 3 and the loop buttons set a loop by hand.

std::vector<Reach> TyphoonDeck(int deck) {
    // The deck counts from 0 in the expected message but the channel from 1, so deck 1 sends on
    // channel 2 and is expected back as deck 1.
    const int ch = deck + 1;
    // Only the press is built here. With derives the release from it, so the same value serves
    // each row of the FILTER layer.
    const Bytes filter = Note(ch, 0x24, 127);
    // The last two numbers of a row are the slot, counted from 0 (hot cue 3 is slot 2), and the
    // value. The pitch fader is turned round: 127 - 100 = 27. The jog sends its steps around 0x40
    // and they arrive as 7-bit two's complement: 0x43 is 3 steps forward and arrives as 3, 0x3E is
    // 2 steps back and arrives as 128 - 2 = 126. Cue expects 1 where the other buttons expect 127.
    // Toggles go through Twice so that an even number of presses leaves them as they were.
    return {
        {Side("play", deck), Press(ch, 0x32), kPlayPause, deck, kDefaultDecks, 0, 127},
        {Side("cue", deck), Press(ch, 0x35), kCue, deck, kDefaultDecks, 0, 1},
        {Side("cue and play", deck), Press(ch, 0x33), kCueStutter, deck, kDefaultDecks, 0, 127},
        {Side("shift + play: to the start", deck), Press(ch, 0x36), kJumpToStart, deck, kDefaultDecks, 0, 127},
        {Side("shift + cue: rewind", deck), Press(ch, 0x37), kRewind, deck, kDefaultDecks, 0, 127},
        {Side("shift + cue and play: fast forward", deck), Press(ch, 0x38), kFastForward, deck, kDefaultDecks, 0, 127},
        {Side("filter + play: hot cue 1", deck), With(filter, Press(ch, 0x32)), kCuePoint, deck, kDefaultDecks, 0, 127},
        {Side("filter + cue: hot cue 2", deck), With(filter, Press(ch, 0x35)), kCuePoint, deck, kDefaultDecks, 1, 127},
        {Side("filter + cue and play: hot cue 3", deck), With(filter, Press(ch, 0x33)), kCuePoint, deck, kDefaultDecks, 2, 127},
        {Side("filter + shift + play: hot cue 1 deleted", deck), With(filter, Press(ch, 0x36)), kCuePointDelete, deck, kDefaultDecks, 0, 127},
        {Side("filter + shift + cue: hot cue 2 deleted", deck), With(filter, Press(ch, 0x37)), kCuePointDelete, deck, kDefaultDecks, 1, 127},
        {Side("filter + shift + cue and play: hot cue 3 deleted", deck), With(filter, Press(ch, 0x38)), kCuePointDelete, deck, kDefaultDecks, 2, 127},
        {Side("sync", deck), Press(ch, 0x46), kBeatSync, deck, kDefaultDecks, 0, 127},
        {Side("filter + sync: sync off", deck), With(filter, Press(ch, 0x46)), kSyncOff, deck, kDefaultDecks, 0, 127},
        // The fader's top end sends 127 and is the slow end.
        {Side("pitch fader at its top", deck), {Cc(ch, 0x0E, 127)}, kPitchSlider, deck, kDefaultDecks, 0, 0},
        {Side("pitch fader at 100", deck), {Cc(ch, 0x0E, 100)}, kPitchSlider, deck, kDefaultDecks, 0, 27},
        {Side("bend down", deck), Press(ch, 0x22), kPitchBendDown, deck, kDefaultDecks, 0, 127},
        {Side("bend up", deck), Press(ch, 0x23), kPitchBendUp, deck, kDefaultDecks, 0, 127},
        {Side("jog touch", deck), Press(ch, 0x2E), kPlatterTouch, deck, kDefaultDecks, 0, 127},
        {Side("jog touch, second sensor", deck), Press(ch, 0x2F), kPlatterTouch, deck, kDefaultDecks, 0, 127},
        {Side("jog forward", deck), {Cc(ch, 0x10, 0x43)}, kPlatterRelative, deck, kDefaultDecks, 0, 3},
        {Side("jog back", deck), {Cc(ch, 0x10, 0x3E)}, kPlatterRelative, deck, kDefaultDecks, 0, 126},
        {Side("jog forward, second message", deck), {Cc(ch, 0x11, 0x41)}, kPlatterRelative, deck, kDefaultDecks, 0, 1},
        {Side("filter + jog touch: filter on or off", deck), With(filter, Press(ch, 0x2E)), kDeckFilterActiveRel, deck, kDefaultDecks, 0, 127},
        {Side("filter + jog touch, second sensor", deck), With(filter, Press(ch, 0x2F)), kDeckFilterActiveRel, deck, kDefaultDecks, 0, 127},
        {Side("filter + jog forward: sweep", deck), With(filter, {Cc(ch, 0x10, 0x42)}), kDeckFilterFrequencyRel, deck, kDefaultDecks, 0, 2},
        {Side("filter + jog back, second message", deck), With(filter, {Cc(ch, 0x11, 0x3F)}), kDeckFilterFrequencyRel, deck, kDefaultDecks, 0, 127},
        {Side("loop", deck), Twice(Press(ch, 0x20)), kAutoLoopEnable, deck, kDefaultDecks, 0, 127},
        {Side("loop -", deck), Press(ch, 0x21), kAutoLoopHalf, deck, kDefaultDecks, 0, 127},
        {Side("loop +", deck), Press(ch, 0x42), kAutoLoopDouble, deck, kDefaultDecks, 0, 127},
        {Side("filter + loop: reloop or exit", deck), Twice(With(filter, Press(ch, 0x20))), kExitReloop, deck, kDefaultDecks, 0, 127},
        {Side("filter + loop -: loop in", deck), With(filter, Press(ch, 0x21)), kLoopIn, deck, kDefaultDecks, 0, 127},
        {Side("filter + loop +: loop out", deck), With(filter, Press(ch, 0x42)), kLoopOut, deck, kDefaultDecks, 0, 127},
        {Side("gain", deck), {Cc(ch, 0x14, 90)}, kTrim, deck, kDefaultDecks, 0, 90},
        {Side("EQ high", deck), {Cc(ch, 0x15, 10)}, kDeckEQHi, deck, kDefaultDecks, 0, 10},
        {Side("EQ mid", deck), {Cc(ch, 0x16, 20)}, kDeckEQMid, deck, kDefaultDecks, 0, 20},
        {Side("EQ low", deck), {Cc(ch, 0x17, 30)}, kDeckEQLo, deck, kDefaultDecks, 0, 30},
        // Number 0x0C is a plain 7-bit fader here, never the first half of a 14-bit pair.
        {Side("channel fader", deck), {Cc(ch, 0x0C, 100)}, kUpfader, deck, kDefaultDecks, 0, 100},
        {Side("headphone cue", deck), Twice(Press(ch, 0x25)), kDeckPFL, deck, kDefaultDecks, 0, 127},
    };
}

// The designated initialisers must follow the order in which Model declares its members. The lamp
// steps are a sequence, each starting from what the one before left: the loop's in point has to be
// set before the out point can close the loop, and only then can the loop be left. Each step pairs
// the bytes sent with the one message awaited in return. The channel is part of a lamp's identity:
// note 0x29 is the first meter step of A on channel 1, but the FX 1 button on channel 3.
const Model kTyphoon{
    .device = u"TYPHOON DJ-Controller",
    .reaches = Join({TyphoonDeck(0), TyphoonDeck(1),
                     {
                         {"crossfader", {Cc(3, 0x08, 64)}, kCrossfader, 0, kDefaultDecks, 0, 64},
                         {"load A", Press(3, 0x60), kLoadTrack, 0, kDefaultDecks, 0, 127},
                         {"load B", Press(3, 0x61), kLoadTrack, 1, kDefaultDecks, 0, 127},
                         {"library up", Press(3, 0x5C), kNavigationUp, 0, kDefaultDecks, 0, 127},
                         {"library down", Press(3, 0x5D), kNavigationDown, 0, kDefaultDecks, 0, 127},
                         // The files panel opens and closes again.
                         {"song list", Twice(Press(3, 0x26)), kLibraryArea, 0, kDefaultDecks, 0, 127},
                         {"FX 1 on", Twice(Press(3, 0x29)), kEffectOn, 0, kDefaultDecks, 0, 127},
                         {"FX 2 on", Twice(Press(3, 0x28)), kEffectOn, 1, kDefaultDecks, 0, 127},
                         {"FX 1 dry/wet", {Cc(3, 0x51, 70)}, kEffectMain, 0, kDefaultDecks, 0, 70},
                         {"FX 2 dry/wet", {Cc(3, 0x52, 71)}, kEffectMain, 1, kDefaultDecks, 0, 71},
                     }}),
    .playA = Press(1, 0x32),
    .playLampA = Note(1, 0x32, 127),
    .crossfaderLeft = {Cc(3, 0x08, 0)},
    .crossfaderRight = {Cc(3, 0x08, 127)},
    .jogTouchA = {Note(1, 0x2E, 127)},
    .jogTurnA = {Cc(1, 0x10, 0x48), Cc(1, 0x10, 0x48), Cc(1, 0x10, 0x48)},
    .jogReleaseA = {Note(1, 0x2E, 0)},
    .libraryDown = Twice(Press(3, 0x5D)),
    // Without pads: hot cue 1 is the play button with FILTER held.
    .padA = With(Note(1, 0x24, 127), Press(1, 0x32)),
    .padIsSampler = false,
    .padSlot = 0,
    // While a deck plays, the rig renders its audio faster than real time: a step that waits lets a
    // playing deck run on towards the end of its tone.
    .lamps = {
        {"play B: its lamp lights", Press(2, 0x32), Note(2, 0x32, 127)},
        // A load puts the deck's headphone cue on.
        {"headphone cue A goes off", Press(1, 0x25), Note(1, 0x25, 0)},
        {"and on again", Press(1, 0x25), Note(1, 0x25, 127)},
        // The table's presses came before any audio block, and each asked the filter in: it is on.
        {"FILTER held, jog touched: the filter of A goes off", With(Note(1, 0x24, 127), Press(1, 0x2E)), Note(1, 0x24, 0)},
        {"and again: it comes on", With(Note(1, 0x24, 127), Press(1, 0x2E)), Note(1, 0x24, 127)},
        {"FX 1 on", Press(3, 0x29), Note(3, 0x29, 127)},
        {"FX 1 off", Press(3, 0x29), Note(3, 0x29, 0)},
        {"FILTER + loop -: a loop starts on A, its in lamp lights", With(Note(1, 0x24, 127), Press(1, 0x21)), Note(1, 0x21, 127)},
        {"deck A plays: the first step of its meter lights", Press(1, 0x32), Note(1, 0x29, 127)},
        {"FILTER + loop +: the loop closes, the loop lamp lights", With(Note(1, 0x24, 127), Press(1, 0x42)), Note(1, 0x20, 127)},
        {"FILTER + loop: the loop is left, the loop lamp goes out", With(Note(1, 0x24, 127), Press(1, 0x20)), Note(1, 0x20, 0)},
        {"deck A paused: its play lamp blinks", Press(1, 0x32), Note(1, 0x32, 0)},
    },
};

// ---------------------------------------------------------------------------------------------
// VCI-100MKII: decks A and B on channels 1 and 2, the mixer's middle and the library on channel 5.
// Each side has its own shift; the model itself sends other notes for the shifted buttons, and its
// two sides number some controls differently.

struct VciSide {
    // Controller numbers. Pitch and fader are 14-bit controls in two halves, and on this model the
    // fine half is numbered 0x10 above the coarse one (0x1B and 0x2B), not the 0x20 above that
    // MIDI usually pairs.
    int pitch, pitchFine, fader, faderFine, high, mid, low, filter;
    // Indexed by effect slot from 0. The knobs are controller numbers, the other two are notes;
    // fxNext holds what the same button sends with shift held, 0x20 above its fxOn note (0x2C and
    // 0x4C).
    int fxKnob[3], fxOn[3], fxNext[3];
    // Notes in pairs: the plain button, then what the same button sends with shift held, 0x20
    // higher. Here twice is the button that doubles the loop and has nothing to do with the helper
    // Twice.
    int loop, reloop, halve, moveBack, twice, moveOn;
    int load;  // the UserIO id of shift + load: library focus to the left on A, to the right on B
};
// Indexed by deck and filled by position, so a new field in VciSide needs its value at the same
// place in both rows. The sides reuse each other's numbers for different jobs: note 0x26 is loop
// on A but double on B, 0x33 is halve on A but loop on B, and controller 0x1B is the pitch fader
// on A but the filter on B. A number copied from one side to the other would therefore still hit a
// working control, just the wrong one.
const VciSide kVciSides[2] = {
    {0x1B, 0x2B, 0x1C, 0x2C, 0x11, 0x12, 0x13, 0x1A, {0x16, 0x17, 0x18}, {0x2C, 0x25, 0x27}, {0x4C, 0x45, 0x47},
     0x26, 0x46, 0x33, 0x53, 0x29, 0x49, kNavigationBack},
    {0x11, 0x21, 0x16, 0x26, 0x14, 0x1C, 0x13, 0x1B, {0x17, 0x18, 0x19}, {0x28, 0x25, 0x27}, {0x48, 0x45, 0x47},
     0x33, 0x53, 0x29, 0x49, 0x26, 0x46, kNavigationForward},
};

// Builds one deck's rows from the numbers both sides share, written out in place, and those that
// differ, read from kVciSides. The three effect slots are added by the loop at the end.
std::vector<Reach> VciDeck(int deck) {
    const int ch = deck + 1;
    const VciSide& n = kVciSides[deck];
    // Both shifts sit on channel 5, not on the deck's own channel, and only the note tells them
    // apart. On the deck channels the same 0x24 is the sync button.
    const Bytes shift = Note(5, deck == 0 ? 0x24 : 0x34, 127);
    // The 14-bit values are coarse * 128 + fine. Pitch is turned round against 16383: 0x60 and
    // 0x00 make 12288, so 4095 is expected, and 0x40 and 0x00 make 8192, so 8191. The channel
    // fader is not turned round. Most shifted rows send another note, 0x20 higher, but load sends
    // 0x37 with or without shift, so there the held shift alone decides between loading and moving
    // the library's focus. The filter value 70 must come out as 63, while both ends still reach 0
    // and 127.
    std::vector<Reach> reaches = {
        {Side("shift", deck), {shift, Note(5, shift[1], 0)}, kShift, deck, kDefaultDecks, 0, 1},
        {Side("play", deck), Press(ch, 0x22), kPlayPause, deck, kDefaultDecks, 0, 127},
        {Side("shift + play: reverse", deck), Twice(With(shift, Press(ch, 0x42))), kReversePlay, deck, kDefaultDecks, 0, 127},
        {Side("cue", deck), Press(ch, 0x23), kCue, deck, kDefaultDecks, 0, 1},
        {Side("shift + cue: cue and play", deck), With(shift, Press(ch, 0x43)), kCueStutter, deck, kDefaultDecks, 0, 127},
        {Side("hot cue 1", deck), Press(ch, 0x2A), kCuePoint, deck, kDefaultDecks, 0, 127},
        {Side("hot cue 2", deck), Press(ch, 0x2B), kCuePoint, deck, kDefaultDecks, 1, 127},
        {Side("shift + hot cue 1: deleted", deck), With(shift, Press(ch, 0x4A)), kCuePointDelete, deck, kDefaultDecks, 0, 127},
        {Side("shift + hot cue 2: deleted", deck), With(shift, Press(ch, 0x4B)), kCuePointDelete, deck, kDefaultDecks, 1, 127},
        {Side("sync", deck), Press(ch, 0x24), kBeatSync, deck, kDefaultDecks, 0, 127},
        {Side("shift + sync: sync off", deck), With(shift, Press(ch, 0x44)), kSyncOff, deck, kDefaultDecks, 0, 127},
        {Side("key lock", deck), Twice(Press(ch, 0x2D)), kKeylock, deck, kDefaultDecks, 0, 127},
        {Side("loop", deck), Twice(Press(ch, n.loop)), kAutoLoopEnable, deck, kDefaultDecks, 0, 127},
        {Side("shift + loop: reloop or exit", deck), Twice(With(shift, Press(ch, n.reloop))), kExitReloop, deck, kDefaultDecks, 0, 127},
        {Side("loop halved", deck), Press(ch, n.halve), kAutoLoopHalf, deck, kDefaultDecks, 0, 127},
        {Side("shift + halve: the loop moves back", deck), With(shift, Press(ch, n.moveBack)), kLoopShiftLeft, deck, kDefaultDecks, 0, 127},
        {Side("loop doubled", deck), Press(ch, n.twice), kAutoLoopDouble, deck, kDefaultDecks, 0, 127},
        {Side("shift + double: the loop moves on", deck), With(shift, Press(ch, n.moveOn)), kLoopShiftRight, deck, kDefaultDecks, 0, 127},
        {Side("headphone cue", deck), Twice(Press(ch, 0x36)), kDeckPFL, deck, kDefaultDecks, 0, 127},
        {Side("slip", deck), Twice(Press(ch, 0x39)), kSlipPlayMode, deck, kDefaultDecks, 0, 127},
        {Side("load", deck), Press(ch, 0x37), kLoadTrack, deck, kDefaultDecks, 0, 127},
        {Side("shift + load: the library's focus moves", deck), With(shift, Press(ch, 0x37)), n.load, 0, kDefaultDecks, 0, 127},
        {Side("jog touch", deck), Press(ch, 0x3B), kPlatterTouch, deck, kDefaultDecks, 0, 127},
        {Side("jog forward", deck), {Cc(ch, 0x10, 0x44)}, kPlatterRelative, deck, kDefaultDecks, 0, 4},
        {Side("jog back", deck), {Cc(ch, 0x10, 0x3D)}, kPlatterRelative, deck, kDefaultDecks, 0, 125},
        // 14 bits, its top end (all ones) the slow end.
        {Side("pitch fader at its top", deck), {Cc(ch, n.pitch, 0x7F), Cc(ch, n.pitchFine, 0x7F)}, kPitchSlider, deck, kDefaultDecks, 0, 0},
        {Side("pitch fader a quarter down", deck), {Cc(ch, n.pitch, 0x60), Cc(ch, n.pitchFine, 0x00)}, kPitchSlider, deck, kDefaultDecks, 0, 4095},
        {Side("pitch fader, its second report", deck), {Cc(ch, 0x1E, 0x40), Cc(ch, 0x2E, 0x00)}, kPitchSlider, deck, kDefaultDecks, 0, 8191},
        {Side("channel fader", deck), {Cc(ch, n.fader, 0x50), Cc(ch, n.faderFine, 0x10)}, kUpfader, deck, kDefaultDecks, 0, 0x50 * 128 + 0x10},
        {Side("gain", deck), {Cc(ch, 0x15, 90)}, kTrim, deck, kDefaultDecks, 0, 90},
        {Side("EQ high", deck), {Cc(ch, n.high, 10)}, kDeckEQHi, deck, kDefaultDecks, 0, 10},
        {Side("EQ mid", deck), {Cc(ch, n.mid, 20)}, kDeckEQMid, deck, kDefaultDecks, 0, 20},
        {Side("EQ low", deck), {Cc(ch, n.low, 30)}, kDeckEQLo, deck, kDefaultDecks, 0, 30},
        // The filter knob has no detent: a band around its middle is the middle.
        {Side("filter near its middle", deck), {Cc(ch, n.filter, 70)}, kDeckFilter, deck, kDefaultDecks, 0, 63},
        {Side("filter fully down", deck), {Cc(ch, n.filter, 0)}, kDeckFilter, deck, kDefaultDecks, 0, 0},
        {Side("filter fully up", deck), {Cc(ch, n.filter, 127)}, kDeckFilter, deck, kDefaultDecks, 0, 127},
    };
    // The slot counts from 0 in the arrays and in the expected message, and from 1 in the row's
    // name.
    for (int slot = 0; slot < 3; ++slot) {
        // Sent twice so that the effect ends as it began; choosing the next effect is a single
        // step and has no such way back.
        reaches.push_back({Side(Numbered("effect on", slot + 1), deck), Twice(Press(ch, n.fxOn[slot])), kEffectOn, deck, kDefaultDecks, slot, 127});
        reaches.push_back({Side(Numbered("next effect: shift + effect on", slot + 1), deck), With(shift, Press(ch, n.fxNext[slot])),
                           kEffectNext, deck, kDefaultDecks, slot, 127});
        // Each slot gets its own value, 40, 41 and 42, which is also the value expected. For slot
        // 1 of deck A that is controller 0x17 with 41.
        reaches.push_back({Side(Numbered("effect knob", slot + 1), deck), {Cc(ch, n.fxKnob[slot], 40 + slot)}, kEffectMain, deck,
                           kDefaultDecks, slot, 40 + slot});
    }
    return reaches;
}

// The crossfader has 14 bits here: 0x40 and 0x00 give 64 * 128 = 8192, and the right end needs
// 0x7F in both halves to reach 16383. Its number 0x10 is also the jog's, and only channel 5 sets
// it apart. Among the lamps, hot cue 2 is stored before it is deleted, and the delete sends 0x4B
// while the lamp stays 0x2B. The halve and double lamps follow the finger, so press and release
// are separate steps: a full Press would put the lamp out again within one step.
const Model kVci100Mk2{
    .device = u"VCI-100MKII DJ-Controller",
    .reaches = Join({VciDeck(0), VciDeck(1),
                     {
                         {"crossfader", {Cc(5, 0x10, 0x40), Cc(5, 0x20, 0x00)}, kCrossfader, 0, kDefaultDecks, 0, 8192},
                         {"headphone level", {Cc(5, 0x12, 80)}, kCueGain, 0, kDefaultDecks, 0, 80},
                         {"headphone cue mix", {Cc(5, 0x13, 81)}, kCueMixCrossfader, 0, kDefaultDecks, 0, 81},
                         {"master level", {Cc(5, 0x14, 82)}, kMasterGain, 0, kDefaultDecks, 0, 82},
                         {"library push", Press(5, 0x36), kNavigationPush, 0, kDefaultDecks, 0, 127},
                         {"library up", Press(5, 0x37), kNavigationUp, 0, kDefaultDecks, 0, 127},
                         {"library down", Press(5, 0x38), kNavigationDown, 0, kDefaultDecks, 0, 127},
                     }}),
    .playA = Press(1, 0x22),
    .playLampA = Note(1, 0x22, 127),
    .crossfaderLeft = {Cc(5, 0x10, 0x00), Cc(5, 0x20, 0x00)},
    .crossfaderRight = {Cc(5, 0x10, 0x7F), Cc(5, 0x20, 0x7F)},
    .jogTouchA = {Note(1, 0x3B, 127)},
    .jogTurnA = {Cc(1, 0x10, 0x50), Cc(1, 0x10, 0x50), Cc(1, 0x10, 0x50)},
    .jogReleaseA = {Note(1, 0x3B, 0)},
    .libraryDown = Twice(Press(5, 0x38)),
    .padA = Press(1, 0x2A),
    .padIsSampler = false,
    .padSlot = 0,
    .lamps = {
        {"play B: its lamp lights", Press(2, 0x22), Note(2, 0x22, 127)},
        {"hot cue 2 of A stored: its lamp lights", Press(1, 0x2B), Note(1, 0x2B, 127)},
        {"shift + hot cue 2: deleted, its lamp goes out", With(Note(5, 0x24, 127), Press(1, 0x4B)), Note(1, 0x2B, 0)},
        {"key lock A on", Press(1, 0x2D), Note(1, 0x2D, 127)},
        {"key lock A off", Press(1, 0x2D), Note(1, 0x2D, 0)},
        {"slip A on", Press(1, 0x39), Note(1, 0x39, 127)},
        {"slip A off", Press(1, 0x39), Note(1, 0x39, 0)},
        // A load puts the deck's headphone cue on.
        {"headphone cue A goes off", Press(1, 0x36), Note(1, 0x36, 0)},
        {"and on again", Press(1, 0x36), Note(1, 0x36, 127)},
        {"effect 1 of A on", Press(1, 0x2C), Note(1, 0x2C, 127)},
        {"effect 1 of A off", Press(1, 0x2C), Note(1, 0x2C, 0)},
        {"effect 2 of B on", Press(2, 0x25), Note(2, 0x25, 127)},
        {"effect 2 of B off", Press(2, 0x25), Note(2, 0x25, 0)},
        {"loop halve of A held: it lights", {Note(1, 0x33, 127)}, Note(1, 0x33, 127)},
        {"and let go: it goes out", {Note(1, 0x33, 0)}, Note(1, 0x33, 0)},
        {"loop double of B held: it lights", {Note(2, 0x26, 127)}, Note(2, 0x26, 127)},
        {"and let go: it goes out", {Note(2, 0x26, 0)}, Note(2, 0x26, 0)},
    },
};

// ---------------------------------------------------------------------------------------------
// VCI-400: decks A and B on channels 3 and 4, effect units 1 and 2 (one to a side) on channels 13
// and 14, the library and master levels on channel 15, the one shift and the crossfader on channel
// 1. The pads are hot cues 1 to 5; with a deck's LOOP button held they are auto loops of 1/8 to 16
// beats, with its SAMPLER button held sample slots 1 to 4.

std::vector<Reach> Vci400Deck(int deck) {
    // The decks start at channel 3 on this model, so deck 0 sends on channel 3 and deck 1 on
    // channel 4.
    const int ch = deck + 3;
    // One shift serves both decks. Note 0x01 is also the sync button on the deck channels, so
    // shift + sync on A is 90 01 7F, 92 01 7F, 92 01 00, 90 01 00: the same note number
    // throughout, told apart by channel.
    const Bytes shift = Note(1, 0x01, 127);
    // The mode buttons are on the deck's own channel, so holding one is meant to change the pads
    // of that side only, unlike the shared shift.
    const Bytes loopMode = Note(ch, 0x16, 127);
    const Bytes samplerMode = Note(ch, 0x18, 127);
    // Shifted buttons send the same notes as plain ones, so the rows differ only in the shift held
    // around them. Pitch is not turned round on this model: 0x7F and 0x70 give 127 * 128 + 112 =
    // 16368. The fine half is numbered 0x20 above the coarse one (0x12 and 0x32). Jog and loop
    // knob both count around 0x40, so 0x41 arrives as 1 and 0x3F as 127, one step back. Play and
    // cue each have two notes that must reach the same message.
    std::vector<Reach> reaches = {
        {Side("play", deck), Press(ch, 0x1A), kPlayPause, deck, kDefaultDecks, 0, 127},
        {Side("play, its second note", deck), Press(ch, 0x1C), kPlayPause, deck, kDefaultDecks, 0, 127},
        {Side("cue", deck), Press(ch, 0x19), kCue, deck, kDefaultDecks, 0, 1},
        {Side("cue, its second note", deck), Press(ch, 0x1B), kCue, deck, kDefaultDecks, 0, 1},
        {Side("sync", deck), Press(ch, 0x01), kBeatSync, deck, kDefaultDecks, 0, 127},
        {Side("shift + sync: sync off", deck), With(shift, Press(ch, 0x01)), kSyncOff, deck, kDefaultDecks, 0, 127},
        {Side("load", deck), Press(ch, 0x02), kLoadTrack, deck, kDefaultDecks, 0, 127},
        {Side("shift + load: eject", deck), With(shift, Press(ch, 0x02)), kEjectTrack, deck, kDefaultDecks, 0, 127},
        {Side("headphone cue", deck), Twice(Press(ch, 0x05)), kDeckPFL, deck, kDefaultDecks, 0, 127},
        {Side("vinyl: scratch or nudge", deck), Twice(Press(ch, 0x06)), kSetScratchMode, deck, kDefaultDecks, 0, 127},
        {Side("jog touch", deck), Press(ch, 0x27), kPlatterTouch, deck, kDefaultDecks, 0, 127},
        {Side("jog forward", deck), {Cc(ch, 0x13, 0x42)}, kPlatterRelative, deck, kDefaultDecks, 0, 2},
        {Side("jog back", deck), {Cc(ch, 0x13, 0x3F)}, kPlatterRelative, deck, kDefaultDecks, 0, 127},
        {Side("pitch fader at its slow end", deck), {Cc(ch, 0x12, 0x00), Cc(ch, 0x32, 0x00)}, kPitchSlider, deck, kDefaultDecks, 0, 0},
        {Side("pitch fader near its fast end", deck), {Cc(ch, 0x12, 0x7F), Cc(ch, 0x32, 0x70)}, kPitchSlider, deck, kDefaultDecks, 0, 16368},
        {Side("channel fader", deck), {Cc(ch, 0x11, 0x40), Cc(ch, 0x31, 0x01)}, kUpfader, deck, kDefaultDecks, 0, 8193},
        {Side("gain", deck), {Cc(ch, 0x0C, 90)}, kTrim, deck, kDefaultDecks, 0, 90},
        {Side("EQ high", deck), {Cc(ch, 0x0D, 10)}, kDeckEQHi, deck, kDefaultDecks, 0, 10},
        {Side("EQ mid", deck), {Cc(ch, 0x0E, 20)}, kDeckEQMid, deck, kDefaultDecks, 0, 20},
        {Side("EQ low", deck), {Cc(ch, 0x0F, 30)}, kDeckEQLo, deck, kDefaultDecks, 0, 30},
        {Side("filter", deck), {Cc(ch, 0x10, 40)}, kDeckFilter, deck, kDefaultDecks, 0, 40},
        {Side("loop knob turned on: a longer loop", deck), {Cc(ch, 0x06, 0x41)}, kAutoLoopLength, deck, kDefaultDecks, 0, 1},
        {Side("loop knob turned back: a shorter loop", deck), {Cc(ch, 0x06, 0x3F)}, kAutoLoopLength, deck, kDefaultDecks, 0, 127},
        {Side("loop knob pushed", deck), Twice(Press(ch, 0x14)), kAutoLoopEnable, deck, kDefaultDecks, 0, 127},
    };
    // All eight pads get a loop row, but only the first five a hot cue and a delete row, and only
    // the first four a sampler row. A plain press of pads 6 to 8 has no row here.
    for (int pad = 0; pad < 8; ++pad) {
        // The pads' notes run on without a gap, from 0x07 for pad 1 to 0x0E for pad 8. Their
        // numbers stay the same in each layer, so the button held around them picks the message.
        // In the loop layer the expected property is pad + 1: pad 1 gives 1, which is 2 / 16 = 1/8
        // beat, and pad 8 gives 8, which is 256 / 16 = 16 beats.
        const int note = 0x07 + pad;
        if (pad < 5) {
            // For hot cues the pad is the slot and the deck stays the side's own: pad 2 of B is
            // deck 1, slot 1.
            reaches.push_back({Side(Numbered("hot cue pad", pad + 1), deck), Press(ch, note), kCuePoint, deck, kDefaultDecks, pad, 127});
            reaches.push_back({Side(Numbered("hot cue deleted: shift + pad", pad + 1), deck), With(shift, Press(ch, note)),
                               kCuePointDelete, deck, kDefaultDecks, pad, 127});
        }
        // Pad n: a loop of 2^(n-4) beats, the length 2^property / 16.
        reaches.push_back({Side(Numbered("LOOP + pad", pad + 1), deck), Twice(With(loopMode, Press(ch, note))), kAutoLoopSpecific,
                           deck, kDefaultDecks, pad + 1, 127});
        // For samples the pad takes the place of the deck, among the sample players, and the slot
        // stays 0. The side plays no part in the target, so pad 3 must reach sample player 2 from
        // A and from B alike.
        if (pad < 4)
            reaches.push_back({Side(Numbered("SAMPLER + pad", pad + 1), deck), With(samplerMode, Press(ch, note)), kNewSamplePlayerPlay,
                               pad, kSamplePlayerDecks, 0, 127});
    }
    return reaches;
}

// Each unit belongs to the deck of the same number, which is why its fourth button is expected to
// switch that deck's key lock rather than an effect.
std::vector<Reach> Vci400Effects(int unit) {
    const int ch = unit + 13;
    // The same shift as for the decks, on channel 1, also covers the effect units.
    const Bytes shift = Note(1, 0x01, 127);
    // The beats knob sends its steps as two's complement already, 0x01 on and 0x7F back, and they
    // arrive unchanged, unlike the jog and the loop knob, which count around 0x40. Its number 0x04
    // is also button 4's note; the status byte, 0xBC or 0x9C on unit 1, keeps them apart.
    std::vector<Reach> reaches = {
        {Side("effect beats knob", unit), {Cc(ch, 0x04, 0x01)}, kEffectBeatsMultRel, unit, kDefaultDecks, 0, 1},
        {Side("effect beats knob back", unit), {Cc(ch, 0x04, 0x7F)}, kEffectBeatsMultRel, unit, kDefaultDecks, 0, 127},
        {Side("effect button 4: key lock", unit), Twice(Press(ch, 0x04)), kKeylock, unit, kDefaultDecks, 0, 127},
    };
    // Buttons and knobs share the numbers 0x01 to 0x03, once as notes and once as controllers, so
    // one offset from the slot serves both.
    for (int slot = 0; slot < 3; ++slot) {
        reaches.push_back({Side(Numbered("effect on", slot + 1), unit), Twice(Press(ch, 0x01 + slot)), kEffectOn, unit, kDefaultDecks, slot, 127});
        // This model sends the same note with and without shift, so no table of shifted notes is
        // needed as on the VCI-100MKII.
        reaches.push_back({Side(Numbered("next effect: shift + effect on", slot + 1), unit), With(shift, Press(ch, 0x01 + slot)),
                           kEffectNext, unit, kDefaultDecks, slot, 127});
        // The last knob of unit 2, slot 2, sends BD 03 34 and must arrive as 52 on deck 1.
        reaches.push_back({Side(Numbered("effect knob", slot + 1), unit), {Cc(ch, 0x01 + slot, 50 + slot)}, kEffectMain, unit,
                           kDefaultDecks, slot, 50 + slot});
    }
    return reaches;
}

// The one shift is reported for deck 0. The library knob is relative and has no release, so two
// steps down are two messages rather than a button pressed twice. In the lamps, play B sends 0x1A
// but awaits 0x1C, which shows that the lamp of the second note lights too. The vinyl lamp is lit
// to begin with, so its first press puts it out. The meter step comes last because it lets deck A
// run past the end of its tone.
const Model kVci400{
    .device = u"Vestax VCI-400",
    .reaches = Join({Vci400Deck(0), Vci400Deck(1), Vci400Effects(0), Vci400Effects(1),
                     {
                         {"shift", {Note(1, 0x01, 127), Note(1, 0x01, 0)}, kShift, 0, kDefaultDecks, 0, 1},
                         {"crossfader", {Cc(1, 0x14, 64)}, kCrossfader, 0, kDefaultDecks, 0, 64},
                         // Number 0x28 is a relative knob here, never the second half of a 14-bit pair.
                         {"library knob down", {Cc(15, 0x28, 0x01)}, kNavigationScroll, 0, kDefaultDecks, 0, 1},
                         {"library knob up", {Cc(15, 0x28, 0x7F)}, kNavigationScroll, 0, kDefaultDecks, 0, 127},
                         {"library knob pushed: the focus moves", Press(15, 0x71), kNavigationTab, 0, kDefaultDecks, 0, 127},
                         {"headphone cue mix", {Cc(15, 0x2A, 60)}, kCueMixCrossfader, 0, kDefaultDecks, 0, 60},
                         {"master level", {Cc(15, 0x2B, 61)}, kMasterGain, 0, kDefaultDecks, 0, 61},
                     }}),
    .playA = Press(3, 0x1A),
    .playLampA = Note(3, 0x1A, 127),
    .crossfaderLeft = {Cc(1, 0x14, 0)},
    .crossfaderRight = {Cc(1, 0x14, 127)},
    .jogTouchA = {Note(3, 0x27, 127)},
    .jogTurnA = {Cc(3, 0x13, 0x50), Cc(3, 0x13, 0x50), Cc(3, 0x13, 0x50)},
    .jogReleaseA = {Note(3, 0x27, 0)},
    .libraryDown = {Cc(15, 0x28, 0x01), Cc(15, 0x28, 0x01)},
    .padA = Press(3, 0x07),
    .padIsSampler = false,
    .padSlot = 0,
    .lamps = {
        {"play B: its lamps light", Press(4, 0x1A), Note(4, 0x1C, 127)},
        {"pad 2 of A stores hot cue 2: it lights", Press(3, 0x08), Note(3, 0x08, 127)},
        {"shift + pad 2: deleted, it goes out", With(Note(1, 0x01, 127), Press(3, 0x08)), Note(3, 0x08, 0)},
        // A load puts the deck's headphone cue on.
        {"headphone cue A goes off", Press(3, 0x05), Note(3, 0x05, 0)},
        {"and on again", Press(3, 0x05), Note(3, 0x05, 127)},
        {"vinyl of A: the wheel nudges, the lamp goes out", Press(3, 0x06), Note(3, 0x06, 0)},
        {"vinyl again: it scratches, the lamp lights", Press(3, 0x06), Note(3, 0x06, 127)},
        {"effect 1 of unit 1 on", Press(13, 0x01), Note(13, 0x01, 127)},
        {"effect 1 of unit 1 off", Press(13, 0x01), Note(13, 0x01, 0)},
        {"key lock of B on", Press(14, 0x04), Note(14, 0x04, 127)},
        {"key lock of B off", Press(14, 0x04), Note(14, 0x04, 0)},
        // Only a meter that rose can fall back: its level comes back to nothing past the tone's end.
        {"deck A plays through its tone: its meter rises and falls back to nothing", Press(3, 0x1A), Cc(3, 0x11, 0)},
    },
};

}  // namespace

// Each test of the ControllerPreset suite runs once for each model listed here, so a new model
// must be added to this list or its tables are not run. ModelName supplies the last part of each
// test's name, and GoogleTest requires those names to be unique within the instantiation.
INSTANTIATE_TEST_SUITE_P(Vestax, ControllerPreset, ::testing::Values(kTyphoon, kVci100Mk2, kVci400), presetrig::ModelName);
