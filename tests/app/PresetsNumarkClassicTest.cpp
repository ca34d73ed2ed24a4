// The built-in presets of three older Numark controllers: the MixTrack Pro, the MixTrack Pro II and
// the N4, each control given as the bytes the model sends and the UserIO message it is for.
#include "ControllerPresetRig.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using presetrig::Bytes;
using presetrig::Lamp;
using presetrig::Model;
using presetrig::Reach;

using Messages = std::vector<Bytes>;

// Channels are counted from 1, as the models' documents count them.
Bytes NoteOn(int channel, int note, int velocity = 0x7F) {
    return {static_cast<uint8_t>(0x90 + channel - 1), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Bytes NoteOff(int channel, int note) { return {static_cast<uint8_t>(0x80 + channel - 1), static_cast<uint8_t>(note), 0}; }
Bytes Cc(int channel, int number, int value) {
    return {static_cast<uint8_t>(0xB0 + channel - 1), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}

// How a model lets a button go: the MixTrack Pro with a Note On of velocity 0, the others with a
// Note Off.
enum class Release { kZeroVelocity, kNoteOff };

struct Buttons {
    int channel;
    Release release;

    Bytes Down(int note) const { return NoteOn(channel, note); }
    Bytes Up(int note) const { return release == Release::kNoteOff ? NoteOff(channel, note) : NoteOn(channel, note, 0); }
    Messages Press(int note) const { return {Down(note), Up(note)}; }
    // Two presses: a toggle pressed and put back.
    Messages Twice(int note) const { return {Down(note), Up(note), Down(note), Up(note)}; }
};

Messages Join(std::initializer_list<Messages> parts) {
    Messages all;
    for (const Messages& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A control pressed while a held button (a shift) is down.
Messages While(const Buttons& held, int heldNote, const Buttons& buttons, int note) {
    return {held.Down(heldNote), buttons.Down(note), buttons.Up(note), held.Up(heldNote)};
}

Reach To(std::string what, Messages send, int32_t id, int32_t deck, int32_t value, int32_t property = 0,
         int32_t deckSet = kDefaultDecks) {
    Reach reach;
    reach.what = std::move(what);
    reach.send = std::move(send);
    reach.id = id;
    reach.deck = deck;
    reach.deckSet = deckSet;
    reach.property = property;
    reach.value = value;
    return reach;
}

const char* DeckName(int32_t deck) { return deck == 0 ? " A" : " B"; }

// " 2 A": the second of a row of buttons on deck A.
std::string Numbered(int32_t index, const std::string& deck) {
    std::string text(1, ' ');
    text += std::to_string(index + 1);
    text += deck;
    return text;
}

// ---------------------------------------------------------------------------------------------
// The two MixTracks keep the same numbers for their mixer, library knob, deck A's play button and
// jog wheel; their LEDs are notes on channel 1, lit with velocity 0x64.

Bytes Lit(int note) { return NoteOn(1, note, 0x64); }
Bytes Dark(int note) { return NoteOn(1, note, 0x00); }

std::vector<Reach> MixTrackMixer() {
    return {
        // The crossfader sends 127 at its left end.
        To("crossfader", {Cc(1, 0x0A, 0x10)}, kCrossfader, 0, 127 - 0x10),
        To("master level", {Cc(1, 0x17, 0x64)}, kMasterGain, 0, 0x64),
        To("headphone level", {Cc(1, 0x0B, 0x40)}, kCueGain, 0, 0x40),
        To("cue mix", {Cc(1, 0x0C, 0x00)}, kCueMixCrossfader, 0, 0),
        To("library knob", {Cc(1, 0x1A, 0x7F)}, kNavigationScroll, 0, 127),
    };
}

// The main controls of a MixTrack whose deck A jog wheel has its touch sensor on `touchA` and
// whose first hot cue button of deck A is `padA`.
void MixTrackMainControls(Model& m, const Buttons& b, int touchA, int padA) {
    m.playA = b.Press(0x3B);
    m.playLampA = Lit(0x3B);
    m.crossfaderLeft = {Cc(1, 0x0A, 0x7F)};
    m.crossfaderRight = {Cc(1, 0x0A, 0x00)};
    m.jogTouchA = {b.Down(touchA)};
    m.jogTurnA = {Cc(1, 0x19, 0x08), Cc(1, 0x19, 0x08)};
    m.jogReleaseA = {b.Up(touchA)};
    m.libraryDown = {Cc(1, 0x1A, 0x01), Cc(1, 0x1A, 0x01), Cc(1, 0x1A, 0x01)};
    m.padA = b.Press(padA);
    m.padSlot = 0;
}

// ---------------------------------------------------------------------------------------------
// MixTrack Pro: everything on channel 1; a lamp is its button's note.

struct MixTrackProSide {
    int32_t deck;
    int play, cue, sync, stutter, pfl, hotCue[3], erase, eqHigh, eqMid, eqLow, loopIn, loopOut, reloop, loopMode, load,
        volume, pitch, bendUp, bendDown, scratch, jog, touch, keylock, effect, effectKnob1, effectKnob2, gain;
};

constexpr MixTrackProSide kMixTrackProA{0,    0x3B, 0x33, 0x40, 0x4A, 0x65, {0x5A, 0x5B, 0x5C}, 0x59, 0x10, 0x12, 0x14,
                                        0x53, 0x54, 0x55, 0x61, 0x4B, 0x08, 0x0D, 0x44, 0x43, 0x48, 0x19, 0x4E, 0x51,
                                        0x63, 0x1B, 0x1C, 0x1D};
constexpr MixTrackProSide kMixTrackProB{1,    0x42, 0x3C, 0x47, 0x4C, 0x66, {0x5E, 0x5F, 0x60}, 0x5D, 0x11, 0x13, 0x15,
                                        0x56, 0x57, 0x58, 0x62, 0x34, 0x09, 0x0E, 0x46, 0x45, 0x50, 0x18, 0x4D, 0x52,
                                        0x64, 0x1E, 0x1F, 0x20};

void AddMixTrackProSide(std::vector<Reach>& reaches, const MixTrackProSide& s) {
    const Buttons b{1, Release::kZeroVelocity};
    const int32_t d = s.deck;
    const std::string x = DeckName(d);
    // The loop mode button toggles a layer: in it the loop buttons halve, set four beats and double.
    const auto inLoopMode = [&](int note) { return Join({b.Press(s.loopMode), b.Press(note), b.Press(s.loopMode)}); };
    const std::vector<Reach> side = {
        To("play" + x, b.Press(s.play), kPlayPause, d, 127),
        To("cue" + x, b.Press(s.cue), kCue, d, 1),
        To("sync" + x, b.Press(s.sync), kBeatSync, d, 127),
        To("stutter" + x, b.Press(s.stutter), kCueStutter, d, 127),
        To("headphone cue" + x, b.Twice(s.pfl), kDeckPFL, d, 127),
        To("hot cue 1" + x, b.Press(s.hotCue[0]), kCuePointNumark, d, 127, 0),
        To("hot cue 2" + x, b.Press(s.hotCue[1]), kCuePointNumark, d, 127, 1),
        To("hot cue 3" + x, b.Press(s.hotCue[2]), kCuePointNumark, d, 127, 2),
        To("delete" + x, b.Twice(s.erase), kCuePointMode, d, 127),
        To("EQ high" + x, {Cc(1, s.eqHigh, 0x20)}, kDeckEQHi, d, 0x20),
        To("EQ mid" + x, {Cc(1, s.eqMid, 0x21)}, kDeckEQMid, d, 0x21),
        To("EQ low" + x, {Cc(1, s.eqLow, 0x22)}, kDeckEQLo, d, 0x22),
        To("loop in" + x, b.Press(s.loopIn), kLoopIn, d, 127),
        To("loop out" + x, b.Press(s.loopOut), kLoopOut, d, 127),
        To("reloop" + x, b.Press(s.reloop), kExitReloop, d, 127),
        To("loop mode" + x, b.Twice(s.loopMode), kLoopEditMode, d, 1),
        To("loop mode + loop in" + x, inLoopMode(s.loopIn), kAutoLoopHalf, d, 127),
        To("loop mode + loop out" + x, inLoopMode(s.loopOut), kAutoLoopSpecific, d, 127, 6),
        To("loop mode + reloop" + x, inLoopMode(s.reloop), kAutoLoopDouble, d, 127),
        To("load" + x, b.Press(s.load), kLoadTrack, d, 127),
        To("channel fader" + x, {Cc(1, s.volume, 0x50)}, kUpfader, d, 0x50),
        // The fader's top end, which sends 127, is the slow end.
        To("pitch fader" + x, {Cc(1, s.pitch, 0x30), Cc(1, s.pitch, 0x40)}, kPitchSlider, d, 127 - 0x30),
        To("pitch bend up" + x, b.Press(s.bendUp), kPitchBendUp, d, 127),
        To("pitch bend down" + x, b.Press(s.bendDown), kPitchBendDown, d, 127),
        To("scratch" + x, b.Twice(s.scratch), kSetScratchMode, d, 127),
        To("jog touch" + x, b.Press(s.touch), kPlatterTouch, d, 127),
        To("jog turn" + x, {Cc(1, s.jog, 0x01)}, kPlatterRelative, d, 1),
        To("key lock" + x, b.Twice(s.keylock), kKeylock, d, 127),
        To("effect" + x, b.Twice(s.effect), kEffectOn, d, 127, 0),
        To("effect knob 1" + x, {Cc(1, s.effectKnob1, 0x01)}, kEffectDepthRelative, d, 1, 0),
        To("effect knob 2" + x, {Cc(1, s.effectKnob2, 0x7F)}, kEffectModRelative, d, 127, 0),
        To("gain" + x, {Cc(1, s.gain, 0x01)}, kTrimRelative, d, 1),
    };
    reaches.insert(reaches.end(), side.begin(), side.end());
}

Model MixTrackPro() {
    const Buttons b{1, Release::kZeroVelocity};
    Model m;
    m.device = u"MixTrack Pro";
    AddMixTrackProSide(m.reaches, kMixTrackProA);
    AddMixTrackProSide(m.reaches, kMixTrackProB);
    const std::vector<Reach> mixer = MixTrackMixer();
    m.reaches.insert(m.reaches.end(), mixer.begin(), mixer.end());
    m.reaches.push_back(To("folder", b.Press(0x69), kNavigationBack, 0, 127));
    m.reaches.push_back(To("file", b.Press(0x4F), kNavigationPush, 0, 127));
    MixTrackMainControls(m, b, 0x4E, 0x5A);
    m.lamps = {
        {"key lock A on", b.Press(0x51), Lit(0x51)},
        // A load puts the deck's headphone cue on.
        {"headphone cue B off", b.Press(0x66), Dark(0x66)},
        {"headphone cue B on", b.Press(0x66), Lit(0x66)},
        {"effect A on", b.Press(0x63), Lit(0x63)},
        {"hot cue 2 B stored", b.Press(0x5F), Lit(0x5F)},
        {"delete B on", b.Press(0x5D), Lit(0x5D)},
        {"hot cue 2 B pressed in delete mode ends the mode", b.Press(0x5F), Dark(0x5D)},
        {"hot cue 2 B, deleted, is stored again", b.Press(0x5F), Lit(0x5F)},
        {"loop mode A on", b.Press(0x61), Lit(0x61)},
        {"loop mode A off", b.Press(0x61), Dark(0x61)},
        {"scratch B off", b.Press(0x50), Dark(0x50)},
        {"pitch A off its centre", {Cc(1, 0x0D, 0x00)}, Dark(0x70)},
        {"pitch A back at its centre", {Cc(1, 0x0D, 0x40)}, Lit(0x70)},
        // The folder and file lamps tell whether the library's focus is on its folders.
        {"folders", b.Press(0x69), Lit(0x73)},
    };
    return m;
}

// ---------------------------------------------------------------------------------------------
// MixTrack Pro II: everything on channel 1.

struct MixTrackProIISide {
    int32_t deck;
    int shift, play, cue, sync, stutter, pfl, eqHigh, eqMid, eqLow, volume, pitch, bendDown, bendUp, scratch, touch, jog,
        loopIn, loopOut, reloop, halve, effect[3], tap, knob[3], beats, hotCue[3], erase, sample[4], load;
};

constexpr MixTrackProIISide kMixTrackProIIA{
    0,    0x61, 0x3B, 0x33, 0x40, 0x4A, 0x51, 0x10, 0x12, 0x14, 0x16, 0x0D, 0x43, 0x44,
    0x48, 0x4D, 0x19, 0x53, 0x54, 0x55, 0x63, {0x59, 0x5A, 0x5B}, 0x5C, {0x1B, 0x1C, 0x1D},
    0x21, {0x6D, 0x6E, 0x6F}, 0x70, {0x65, 0x66, 0x67, 0x68}, 0x4B};
constexpr MixTrackProIISide kMixTrackProIIB{
    1,    0x62, 0x42, 0x3C, 0x47, 0x4C, 0x52, 0x11, 0x13, 0x15, 0x07, 0x0E, 0x45, 0x46,
    0x50, 0x4E, 0x18, 0x56, 0x57, 0x58, 0x64, {0x5D, 0x5E, 0x5F}, 0x60, {0x1E, 0x1F, 0x20},
    0x22, {0x71, 0x72, 0x73}, 0x74, {0x69, 0x6A, 0x6B, 0x6C}, 0x34};

void AddMixTrackProIISide(std::vector<Reach>& reaches, const MixTrackProIISide& s) {
    const Buttons b{1, Release::kNoteOff};
    const int32_t d = s.deck;
    const std::string x = DeckName(d);
    const auto shifted = [&](int note) { return While(b, s.shift, b, note); };
    const auto shiftedTwice = [&](int note) { return Join({shifted(note), shifted(note)}); };
    const auto shiftedKnob = [&](int number, int value) {
        return Messages{b.Down(s.shift), Cc(1, number, value), b.Up(s.shift)};
    };
    std::vector<Reach> side = {
        To("shift" + x, b.Press(s.shift), kShift, d, 1),
        To("play" + x, b.Press(s.play), kPlayPause, d, 127),
        To("cue" + x, b.Press(s.cue), kCue, d, 1),
        To("sync" + x, b.Press(s.sync), kBeatSync, d, 127),
        To("shift + sync" + x, shifted(s.sync), kSyncOff, d, 127),
        To("stutter" + x, b.Press(s.stutter), kCueStutter, d, 127),
        To("headphone cue" + x, b.Twice(s.pfl), kDeckPFL, d, 127),
        To("EQ high" + x, {Cc(1, s.eqHigh, 0x30)}, kDeckEQHi, d, 0x30),
        To("EQ mid" + x, {Cc(1, s.eqMid, 0x31)}, kDeckEQMid, d, 0x31),
        To("EQ low" + x, {Cc(1, s.eqLow, 0x32)}, kDeckEQLo, d, 0x32),
        To("channel fader" + x, {Cc(1, s.volume, 0x60)}, kUpfader, d, 0x60),
        To("pitch fader" + x, {Cc(1, s.pitch, 0x10), Cc(1, s.pitch, 0x40)}, kPitchSlider, d, 127 - 0x10),
        To("pitch bend down" + x, b.Press(s.bendDown), kPitchBendDown, d, 127),
        To("shift + pitch bend down" + x, shiftedTwice(s.bendDown), kKeylock, d, 127),
        To("pitch bend up" + x, b.Press(s.bendUp), kPitchBendUp, d, 127),
        To("shift + pitch bend up" + x, shifted(s.bendUp), kPitchRange, d, 127),
        To("scratch" + x, b.Twice(s.scratch), kSetScratchMode, d, 127),
        To("jog touch" + x, b.Press(s.touch), kPlatterTouch, d, 127),
        To("jog turn" + x, {Cc(1, s.jog, 0x7F)}, kPlatterRelative, d, 127),
        To("loop in" + x, b.Press(s.loopIn), kLoopIn, d, 127),
        To("loop out" + x, b.Press(s.loopOut), kLoopOut, d, 127),
        To("reloop" + x, b.Press(s.reloop), kExitReloop, d, 127),
        To("loop halve" + x, b.Press(s.halve), kLoopHalf, d, 127),
        To("shift + loop halve" + x, shifted(s.halve), kLoopDouble, d, 127),
        To("tap" + x, b.Press(s.tap), kTapTempo, d, 127),
        // log2(beats x 16): 16 beats
        To("shift + tap" + x, shifted(s.tap), kAutoLoopSpecific, d, 127, 8),
        To("beats knob" + x, {Cc(1, s.beats, 0x01)}, kEffectBeatsMultRel, d, 1),
        To("delete" + x, b.Twice(s.erase), kCuePointMode, d, 127),
        To("load" + x, b.Press(s.load), kLoadTrack, d, 127),
    };
    for (int32_t i = 0; i < 3; ++i) {
        const std::string n = Numbered(i, x);
        side.push_back(To("effect" + n, b.Twice(s.effect[i]), kEffectOn, d, 127, i));
        // 1, 2 and 4 beats
        side.push_back(To("shift + effect" + n, shifted(s.effect[i]), kAutoLoopSpecific, d, 127, 4 + i));
        // A detent of the effect knobs moves six steps.
        side.push_back(To("effect knob" + n, {Cc(1, s.knob[i], 0x01)}, kEffectMainRel, d, 6, i));
        side.push_back(To("shift + effect knob" + n, shiftedKnob(s.knob[i], 0x7F), kEffectMenuSelectRelative, d, 127, i));
        side.push_back(To("hot cue" + n, b.Press(s.hotCue[i]), kCuePointNumark, d, 127, i));
    }
    // Both sides' sample buttons play the program's four sample slots.
    for (int32_t slot = 0; slot < 4; ++slot)
        side.push_back(To("sample" + Numbered(slot, x), b.Press(s.sample[slot]), kNewSamplePlayerPlay, slot,
                          127, 0, kSamplePlayerDecks));
    reaches.insert(reaches.end(), side.begin(), side.end());
}

Model MixTrackProII() {
    const Buttons b{1, Release::kNoteOff};
    Model m;
    m.device = u"MixTrack Pro II";
    AddMixTrackProIISide(m.reaches, kMixTrackProIIA);
    AddMixTrackProIISide(m.reaches, kMixTrackProIIB);
    const std::vector<Reach> mixer = MixTrackMixer();
    m.reaches.insert(m.reaches.end(), mixer.begin(), mixer.end());
    m.reaches.push_back(To("folder button 1", b.Press(0x76), kNavigationBack, 0, 127));
    m.reaches.push_back(To("folder button 2", b.Press(0x77), kNavigationForward, 0, 127));
    MixTrackMainControls(m, b, 0x4D, 0x6D);
    m.lamps = {
        // A load puts the deck's headphone cue on.
        {"headphone cue A off", b.Press(0x51), Dark(0x51)},
        {"headphone cue A on", b.Press(0x51), Lit(0x51)},
        {"effect 2 A on", b.Press(0x5A), Lit(0x5A)},
        {"hot cue 3 B stored", b.Press(0x73), Lit(0x73)},
        {"delete A on", b.Press(0x70), Lit(0x70)},
        {"delete A off", b.Press(0x70), Dark(0x70)},
        {"tap A held", {b.Down(0x5C)}, Lit(0x5C)},
        {"tap A let go", {b.Up(0x5C)}, Dark(0x5C)},
        {"loop halve B held", {b.Down(0x64)}, Lit(0x64)},
        {"loop halve B let go", {b.Up(0x64)}, Dark(0x64)},
        {"scratch A off", b.Press(0x48), Dark(0x48)},
        {"pitch B off its centre", {Cc(1, 0x0E, 0x7F)}, Dark(0x29)},
        {"pitch B back at its centre", {Cc(1, 0x0E, 0x40)}, Lit(0x29)},
        // The load buttons' lamps tell whether the library's focus is on its folders or its tracks.
        {"folders", b.Press(0x76), Lit(0x34)},
        {"tracks", b.Press(0x77), Lit(0x4B)},
    };
    return m;
}

// ---------------------------------------------------------------------------------------------
// N4: the mixer on channel 1, deck A on channel 2 and deck B on channel 3 (the hardware's decks C
// and D, on channels 4 and 5, have no place on this two-deck row). LEDs are control changes of 0x7F.

struct N4Side {
    int32_t deck;
    int channel;
    int fader, eqLow, eqMid, eqHigh, gain, pfl, toLeft, toRight;
};

constexpr N4Side kN4A{0, 2, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x31, 0x35, 0x36};
constexpr N4Side kN4B{1, 3, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x32, 0x37, 0x38};

// A 14-bit control: the most significant half on `number`, the least on `number` + 0x20.
Messages Wide(int channel, int number, int value) {
    return {Cc(channel, number, value >> 7), Cc(channel, number + 0x20, value & 0x7F)};
}

void AddN4Side(std::vector<Reach>& reaches, const N4Side& s) {
    const Buttons b{s.channel, Release::kNoteOff};
    const Buttons mixer{1, Release::kNoteOff};
    const int32_t d = s.deck;
    const int ch = s.channel;
    const std::string x = DeckName(d);
    constexpr int kShiftNote = 0x12;
    const auto shifted = [&](int note) { return While(b, kShiftNote, b, note); };
    const auto shiftedTwice = [&](int note) { return Join({shifted(note), shifted(note)}); };
    const auto shiftedCc = [&](int c, int number, int value) {
        return Messages{b.Down(kShiftNote), Cc(c, number, value), b.Up(kShiftNote)};
    };
    std::vector<Reach> side = {
        To("shift" + x, b.Press(kShiftNote), kShift, d, 1),
        To("load" + x, b.Press(0x06), kLoadTrack, d, 127),
        To("shift + load" + x, shifted(0x06), kEjectTrack, d, 127),
        To("sync" + x, b.Press(0x0F), kBeatSync, d, 127),
        To("shift + sync" + x, shifted(0x0F), kSyncOff, d, 127),
        To("cue" + x, b.Press(0x10), kCue, d, 1),
        To("shift + cue" + x, shifted(0x10), kCensor, d, 1),
        To("play" + x, b.Press(0x11), kPlayPause, d, 127),
        To("shift + play" + x, shiftedTwice(0x11), kReversePlay, d, 127),
        To("FX 1 button" + x, b.Press(0x13), kLoopIn, d, 127),
        To("shift + FX 1 button" + x, shiftedTwice(0x13), kEffectOn, d, 127, 0),
        To("FX 2 button" + x, b.Press(0x14), kLoopOut, d, 127),
        To("shift + FX 2 button" + x, shiftedTwice(0x14), kEffectOn, d, 127, 1),
        To("sample 3 button" + x, b.Twice(0x15), kAutoLoopEnable, d, 127),
        To("shift + sample 3 button" + x, shiftedTwice(0x15), kSlipPlayMode, d, 127),
        To("sample 4 button" + x, b.Press(0x16), kExitReloop, d, 127),
        To("pitch bend -" + x, b.Press(0x18), kPitchBendDown, d, 127),
        To("pitch bend +" + x, b.Press(0x19), kPitchBendUp, d, 127),
        To("pitch range" + x, b.Press(0x1A), kPitchRange, d, 127),
        To("key lock" + x, b.Twice(0x1B), kKeylock, d, 127),
        To("tap" + x, b.Press(0x1E), kTapTempo, d, 127),
        To("scratch" + x, b.Twice(0x21), kSetScratchMode, d, 127),
        To("shift + scratch" + x, shiftedTwice(0x21), kSetScrubMode, d, 127),
        To("jog touch" + x, b.Press(0x2C), kPlatterTouch, d, 127),
        To("jog turn" + x, {Cc(ch, 0x2C, 0x01)}, kPlatterRelative, d, 1),
        // 14 bits, the top end slow: 0x2000 arrives as 0x3FFF - 0x2000.
        To("pitch fader" + x, Wide(ch, 0x01, 0x2000), kPitchSlider, d, 0x1FFF),
        To("FX 1 knob" + x, {Cc(ch, 0x57, 0x01)}, kEffectMainRel, d, 6, 0),
        To("shift + FX 1 knob" + x, shiftedCc(ch, 0x57, 0x7F), kEffectMenuSelectRelative, d, 127, 0),
        To("FX 2 knob" + x, {Cc(ch, 0x58, 0x7F)}, kEffectMainRel, d, 128 - 6, 1),
        To("shift + FX 2 knob" + x, shiftedCc(ch, 0x58, 0x01), kEffectMenuSelectRelative, d, 1, 1),
        To("sample 3 knob" + x, {Cc(ch, 0x59, 0x01)}, kAutoLoopLength, d, 1),
        To("channel fader" + x, Wide(1, s.fader, 0x3FFF), kUpfader, d, 0x3FFF),
        // The EQ knobs snap at their centre, which the dead band of 1000 takes as the exact middle;
        // the rest of the travel is stretched over the whole range.
        To("EQ low" + x, Wide(1, s.eqLow, 0x2000), kDeckEQLo, d, 8191),
        To("EQ mid" + x, Wide(1, s.eqMid, 0x3FFF), kDeckEQMid, d, 0x3FFF),
        To("EQ high" + x, Wide(1, s.eqHigh, 0x1000), kDeckEQHi, d, 4362),
        To("gain" + x, Wide(1, s.gain, 0x2345), kTrim, d, 0x2345),
        To("shift + gain" + x, shiftedCc(1, s.gain, 0x20), kDeckFilter, d, 0x20),
        // The headphone cue button holds its own state: it sends 0x7F when it goes on, 0 when off.
        To("headphone cue" + x, {mixer.Down(s.pfl), mixer.Up(s.pfl)}, kDeckPFL, d, 127),
        // The crossfader side switch: each end position is a note, down while the switch stands there.
        To("crossfader side right" + x, {mixer.Down(s.toRight), mixer.Up(s.toRight)}, kCrossfaderAssignY, d, 127),
        To("crossfader side left" + x, {mixer.Down(s.toLeft), mixer.Up(s.toLeft)}, kCrossfaderAssignX, d, 127),
    };
    for (int32_t slot = 0; slot < 4; ++slot) {
        const std::string n = Numbered(slot, x);
        side.push_back(To("hot cue" + n, b.Press(0x27 + slot), kCuePoint, d, 127, slot));
        side.push_back(To("shift + hot cue" + n, shifted(0x27 + slot), kCuePointDelete, d, 127, slot));
    }
    reaches.insert(reaches.end(), side.begin(), side.end());
}

Model N4() {
    const Buttons mixer{1, Release::kNoteOff};
    const Buttons deckA{2, Release::kNoteOff};
    const Buttons deckB{3, Release::kNoteOff};
    Model m;
    m.device = u"N4";
    AddN4Side(m.reaches, kN4A);
    AddN4Side(m.reaches, kN4B);
    const std::vector<Reach> rest = {
        To("crossfader", Wide(1, 0x07, 0x1000), kCrossfader, 0, 0x1000),
        // The contour switch, left at its sharp setting.
        To("crossfader contour", {mixer.Down(0x4B)}, kCrossfaderCurve, 0, 127),
        To("library knob", {Cc(1, 0x44, 0x7F)}, kNavigationScroll, 0, 127),
        To("shift A + library knob", {deckA.Down(0x12), Cc(1, 0x44, 0x01), deckA.Up(0x12)}, kNavigationTab, 0, 1),
        To("shift B + library knob", {deckB.Down(0x12), Cc(1, 0x44, 0x7F), deckB.Up(0x12)}, kNavigationTab, 0, 127),
        To("library knob push", mixer.Press(0x08), kNavigationPush, 0, 127),
        // The side switches are left where a DJ expects them: A left, B right.
        To("deck A back on the left", {mixer.Down(0x35)}, kCrossfaderAssignX, 0, 127),
        To("deck B back on the right", {mixer.Down(0x38)}, kCrossfaderAssignY, 1, 127),
    };
    m.reaches.insert(m.reaches.end(), rest.begin(), rest.end());

    m.playA = deckA.Press(0x11);
    m.playLampA = Cc(2, 0x09, 0x7F);
    m.crossfaderLeft = Wide(1, 0x07, 0);
    m.crossfaderRight = Wide(1, 0x07, 0x3FFF);
    m.jogTouchA = {deckA.Down(0x2C)};
    m.jogTurnA = {Cc(2, 0x2C, 0x08), Cc(2, 0x2C, 0x08)};
    m.jogReleaseA = {deckA.Up(0x2C)};
    m.libraryDown = {Cc(1, 0x44, 0x01), Cc(1, 0x44, 0x01), Cc(1, 0x44, 0x01)};
    m.padA = deckA.Press(0x27);
    m.padSlot = 0;
    m.lamps = {
        {"key lock B on", deckB.Press(0x1B), Cc(3, 0x10, 0x7F)},
        {"hot cue 2 A stored", deckA.Press(0x28), Cc(2, 0x19, 0x7F)},
        {"shift + hot cue 2 A deletes it", While(deckA, 0x12, deckA, 0x28), Cc(2, 0x19, 0x00)},
        // A load puts the deck's headphone cue on.
        {"headphone cue A switched off", {mixer.Up(0x31)}, Cc(1, 0x40, 0x00)},
        {"headphone cue A switched on", {mixer.Down(0x31)}, Cc(1, 0x40, 0x7F)},
        {"tap B held", {deckB.Down(0x1E)}, Cc(3, 0x16, 0x7F)},
        {"tap B let go", {deckB.Up(0x1E)}, Cc(3, 0x16, 0x00)},
        {"pitch bend + A held", {deckA.Down(0x19)}, Cc(2, 0x3C, 0x7F)},
        {"pitch bend + A let go", {deckA.Up(0x19)}, Cc(2, 0x3C, 0x00)},
        {"scratch B off", deckB.Press(0x21), Cc(3, 0x12, 0x00)},
        {"pitch range A changed", deckA.Press(0x1A), Cc(2, 0x1C, 0x7F)},
        {"pitch A off its centre", Wide(2, 0x01, 0), Cc(2, 0x37, 0x00)},
        {"pitch A back at its centre", Wide(2, 0x01, 0x2000), Cc(2, 0x37, 0x7F)},
    };
    return m;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(NumarkClassic, ControllerPreset, ::testing::Values(MixTrackPro(), MixTrackProII(), N4()),
                         presetrig::ModelName);
