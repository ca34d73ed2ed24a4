// The built-in presets of the models of this group, tried with the bytes each model sends and
// answers: the tables are written from the models' MIDI implementations and the program's UserIO
// ids, one row per mapped control.
#include "ControllerPresetRig.h"

#include <string>

namespace {

using presetrig::Bytes;
using presetrig::Lamp;
using presetrig::Model;
using presetrig::Reach;

// Each is the status byte of MIDI channel 1, with its low four bits clear. The helpers below take
// channels counted from 1 and OR in the channel less one, so Note On for channel 5 is 0x90 | 4 =
// 0x94 and Control Change for channel 16 is 0xB0 | 15 = 0xBF. The lamp rows further down spell
// such bytes out: 0x95 there is a note of channel 6.
constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0;

// A button on a MIDI channel (1 to 16): its press, and its release as a Note Off.
std::vector<Bytes> Press(int channel, uint8_t note) {
    // Nothing checks the range, so the caller must keep to 1 to 16. A 17 would give 0x10, a bit
    // that 0x90 already has, and the press would quietly go out on channel 1.
    const auto c = static_cast<uint8_t>(channel - 1);
    // The press comes first and the release last. Shifted and Case count on this order: they take
    // one half of a button with front() or back().
    return {{static_cast<uint8_t>(kNoteOn | c), note, 0x7F}, {static_cast<uint8_t>(kNoteOff | c), note, 0x00}};
}

// A button pressed twice: a toggle that ends where it started.
std::vector<Bytes> Twice(int channel, uint8_t note) {
    std::vector<Bytes> both = Press(channel, note);
    // The copy is needed because a vector may not insert a range of its own elements: the
    // insertion can move the storage that the iterators point into.
    const std::vector<Bytes> again = both;
    // Four messages result: on, off, on, off. The rows use this for toggles such as play or
    // headphone cue, so that a row hands the program on in the state in which it found it.
    both.insert(both.end(), again.begin(), again.end());
    return both;
}

// A Control Change. The value is a position for a fader or pot, and a signed step count for a
// wheel or an endless knob, in seven-bit two's complement: 0x01 is one step forward, 0x7F is -1
// and 0x7E is -2. Knob(16, 0x00, 0x7F) gives BF 00 7F, the library knob one step back.
Bytes Knob(int channel, uint8_t number, uint8_t value) {
    return {static_cast<uint8_t>(kControl | (channel - 1)), number, value};
}

// `inner` with `shift` held around it.
std::vector<Bytes> Shifted(const std::vector<Bytes>& shift, const std::vector<Bytes>& inner) {
    // `shift` must hold at least one message, since front() and back() of an empty vector are
    // undefined; the callers pass the result of Press. Shifted(kPlatinumShift, Press(16, 0x1F))
    // gives 9F 32 7F, 9F 1F 7F, 8F 1F 00, 8F 32 00.
    std::vector<Bytes> all{shift.front()};
    all.insert(all.end(), inner.begin(), inner.end());
    // The shift is let go after the inner button's own release, so that both halves of the inner
    // button arrive shifted and no held shift leaks into the next row.
    all.push_back(shift.back());
    return all;
}

// `times` must not be negative: the cast to size_t would turn -1 into a huge count. Case uses this
// for wheels and knobs, where several equal messages add up to a longer turn.
std::vector<Bytes> Repeat(const Bytes& message, int times) { return std::vector<Bytes>(static_cast<size_t>(times), message); }

// Decks count from 0 here while channels count from 1, so 0 gives "A" and 3 gives "D". The letter
// goes into the row descriptions, which tell apart the rows that each deck repeats.
std::string Deck(int32_t deck) { return std::string(1, static_cast<char>('A' + deck)); }

// `rows` must not be `to` itself, because a vector cannot insert its own range. A braced list of
// rows binds to the const reference as well, which is how the tables below add their global
// controls.
void Append(std::vector<Reach>& to, const std::vector<Reach>& rows) { to.insert(to.end(), rows.begin(), rows.end()); }

// Where a model puts the controls of deck A that the rig acts out.
struct DeckALayout {
    // Channels in this layout count from 1, as Press and Knob expect them; Case subtracts the one
    // itself for the lamp's status byte.
    int deck;          // deck A's channel
    uint8_t play;      // its play note, lit with 127
    uint8_t touch;     // its jog wheel's touch note
    // This is a Control Change number, the touch above is a note number, and the two are separate
    // ranges. They may be equal: the MixTrack Platinum and the MC4000 use 0x06 for both.
    uint8_t jog;       // and turn number
    // The crossfader and the library knob share this channel because Case builds both from it; a
    // model that split them over two channels would need another field.
    int mixer;         // the channel of the crossfader and the library knob
    uint8_t crossfader;
    uint8_t library;
    int pads;          // the channel of deck A's first hot-cue pad
    // This must be the note of the first pad in hot cue mode, since Case declares the pad to be
    // slot 0 and no sampler pad. The number differs by model: 0x18 on the MixTrack Platinum, 0x1B
    // on the MixTrack Pro 3 and 0x14 on the MC4000, where 0x18 is no hot cue.
    uint8_t pad;
};

// A model's case: its reaches and lamps, and deck A's main controls from its layout (the jog wheel
// turned forward three steps a message, the library knob down one step a message).
Model Case(std::u16string device, std::vector<Reach> reaches, const DeckALayout& a, std::vector<Lamp> lamps) {
    // Only the play lamp needs this zero-based channel, as its message is written out by hand;
    // Press and Knob take the layout's channels as they are.
    const auto channel = static_cast<uint8_t>(a.deck - 1);
    // Designated initializers have to follow the order in which Model declares its members. The
    // jog touch takes just the press and the jog release just the release, so the wheel stays
    // touched while the four turn messages of 3 steps, 12 in all, come between them. The
    // crossfader goes to its two ends, 0x00 and 0x7F. A model whose wheel or library knob counts
    // in another way, such as around 64, cannot use this function as it stands.
    return {
        .device = std::move(device),
        .reaches = std::move(reaches),
        .playA = Press(a.deck, a.play),
        .playLampA = {static_cast<uint8_t>(kNoteOn | channel), a.play, 0x7F},
        .crossfaderLeft = {Knob(a.mixer, a.crossfader, 0x00)},
        .crossfaderRight = {Knob(a.mixer, a.crossfader, 0x7F)},
        .jogTouchA = {Press(a.deck, a.touch).front()},
        .jogTurnA = Repeat(Knob(a.deck, a.jog, 0x03), 4),
        .jogReleaseA = {Press(a.deck, a.touch).back()},
        .libraryDown = Repeat(Knob(a.mixer, a.library, 0x01), 3),
        .padA = Press(a.pads, a.pad),
        .padIsSampler = false,
        .padSlot = 0,
        .lamps = std::move(lamps),
    };
}

// Deck A's play lamp: it blinks while the deck stands loaded, lights while it plays and blinks again
// once it is paused; `off` is the lamp's dark value.
std::vector<Lamp> PlayLamps(int deck, uint8_t play, uint8_t off, std::vector<Lamp> more) {
    // The lamp messages go back on the deck's own channel: deck channel 2 gives 0x91.
    const auto status = static_cast<uint8_t>(kNoteOn | (deck - 1));
    // The rows build on one another: the first sends nothing and looks at the lamp a loaded deck
    // already has, the second starts the deck and the third stops it. Blinking is checked through
    // the dark value, which is 0x01 on the MixTrack Platinum, where a lamp goes dim, and 0x00 on
    // the other two models.
    std::vector<Lamp> lamps = {
        {"deck A loaded and paused: its play lamp blinks", {}, {status, play, off}},
        {"play A", Press(deck, play), {status, play, 0x7F}},
        {"play A again: paused", Press(deck, play), {status, play, off}},
    };
    // The model's own rows follow while deck A stands paused, so a further press of play among
    // them starts it again. Put before the three play rows, they would meet the deck in another
    // state.
    lamps.insert(lamps.end(), more.begin(), more.end());
    return lamps;
}

// ---------------------------------------------------------------------------------------------
// MixTrack Platinum: decks A to D on channels 1 to 4, their pads on 5 to 8, effect units 1 and 2
// on 9 and 10, the library, mixer, sampler and shift on 16. The hardware sends other notes for its
// shifted buttons and for each pad mode.

constexpr int kPlatinumGlobal = 16;
// This must stay above kMixTrackPlatinum: globals of one source file are initialized in the order
// of their definitions, and PlatinumReaches reads this vector while that model is being built.
const std::vector<Bytes> kPlatinumShift = Press(kPlatinumGlobal, 0x32);

// Gives the rows that each deck repeats, for `d` from 0 (A) to 3 (D). In a row the text and the
// bytes to send come first, then what should arrive: control id, deck, deck set, property (a slot,
// or 0) and value.
std::vector<Reach> PlatinumDeck(int32_t d) {
    // Buttons and pads of one deck speak on different channels: deck B uses 2 and 6, deck D uses 4
    // and 8.
    const int c = d + 1, pads = d + 5;
    const std::string n = Deck(d);
    // The shifted buttons are sent by their own notes without the shift around them, as the
    // hardware does the shifting. The pitch fader sends its upper seven bits as 0x09 and its lower
    // seven as 0x77, and arrives reversed: 0x40 * 128 + 0x10 = 8208, and 16383 - 8208 = 8175. The
    // jog wheel's 0x7E, two steps back, is expected unchanged.
    std::vector<Reach> rows = {
        {"play " + n, Twice(c, 0x00), kPlayPause, d, kDefaultDecks, 0, 127},
        {"shift + play " + n, Press(c, 0x04), kCueStutter, d, kDefaultDecks, 0, 127},
        // The cue takes 1 for its press.
        {"cue " + n, Press(c, 0x01), kCue, d, kDefaultDecks, 0, 1},
        {"shift + cue " + n, Press(c, 0x05), kJumpToStart, d, kDefaultDecks, 0, 127},
        {"sync " + n, Press(c, 0x02), kBeatSync, d, kDefaultDecks, 0, 127},
        {"shift + sync " + n, Press(c, 0x03), kSyncOff, d, kDefaultDecks, 0, 127},
        {"jog touch " + n, Press(c, 0x06), kPlatterTouch, d, kDefaultDecks, 0, 127},
        {"jog turn back " + n, {Knob(c, 0x06, 0x7E)}, kPlatterRelative, d, kDefaultDecks, 0, 0x7E},
        {"jog mode " + n, Twice(c, 0x07), kSetScratchMode, d, kDefaultDecks, 0, 127},
        {"pitch fader " + n + " a little above the middle", {Knob(c, 0x09, 0x40), Knob(c, 0x77, 0x10)}, kPitchSlider, d,
         kDefaultDecks, 0, 16383 - (0x40 * 128 + 0x10)},
        {"bend up " + n, Press(c, 0x0B), kPitchBendUp, d, kDefaultDecks, 0, 127},
        {"bend down " + n, Press(c, 0x0C), kPitchBendDown, d, kDefaultDecks, 0, 127},
        {"shift + bend up " + n, Press(c, 0x2B), kPitchShiftUp, d, kDefaultDecks, 0, 127},
        {"shift + bend down " + n, Press(c, 0x2C), kPitchShiftDown, d, kDefaultDecks, 0, 127},
        {"load " + n, Press(c, 0x10), kLoadTrack, d, kDefaultDecks, 0, 127},
        {"headphone cue " + n, Twice(c, 0x1B), kDeckPFL, d, kDefaultDecks, 0, 127},
        {"time display " + n, Twice(c, 0x46), kTimeDisplayFormat, d, kDefaultDecks, 0, 127},
        {"needle search " + n, {Knob(c, 0x2D, 0x00)}, kTouchSeek, d, kDefaultDecks, 0, 0},
        {"gain " + n, {Knob(c, 0x16, 0x40)}, kTrim, d, kDefaultDecks, 0, 0x40},
        {"high " + n, {Knob(c, 0x17, 0x41)}, kDeckEQHi, d, kDefaultDecks, 0, 0x41},
        {"mid " + n, {Knob(c, 0x18, 0x42)}, kDeckEQMid, d, kDefaultDecks, 0, 0x42},
        {"low " + n, {Knob(c, 0x19, 0x43)}, kDeckEQLo, d, kDefaultDecks, 0, 0x43},
        {"filter " + n, {Knob(c, 0x1A, 0x40)}, kDeckFilter, d, kDefaultDecks, 0, 0x40},
        {"channel fader " + n, {Knob(c, 0x1C, 0x7F)}, kUpfader, d, kDefaultDecks, 0, 0x7F},
        {"manual loop mode: loop in " + n, Press(pads, 0x38), kLoopIn, d, kDefaultDecks, 0, 127},
        {"manual loop mode: loop out " + n, Press(pads, 0x39), kLoopOut, d, kDefaultDecks, 0, 127},
        {"manual loop mode: reloop " + n, Press(pads, 0x32), kExitReloop, d, kDefaultDecks, 0, 127},
        {"manual loop mode: halve " + n, Press(pads, 0x34), kAutoLoopHalf, d, kDefaultDecks, 0, 127},
        {"manual loop mode: double " + n, Press(pads, 0x35), kAutoLoopDouble, d, kDefaultDecks, 0, 127},
    };
    // Each pad mode has a block of four notes: auto loop 0x14 to 0x17, hot cue 0x18 to 0x1B, and
    // the same notes plus 8 with shift. Slots count from 0 in the property although the text
    // counts pads from 1.
    for (int32_t i = 0; i < 4; ++i) {
        const std::string pad = " pad " + std::to_string(i + 1) + " " + n;
        const auto k = static_cast<uint8_t>(i);
        rows.push_back({"hot cue mode:" + pad, Press(pads, 0x18 + k), kCuePoint, d, kDefaultDecks, i, 127});
        rows.push_back({"hot cue mode: shift +" + pad, Press(pads, 0x20 + k), kCuePointDelete, d, kDefaultDecks, i, 127});
        // 1, 2, 4 and 8 beats; shifted 1/16, 1/8, 1/4 and 1/2 beat: log2(beats x 16).
        rows.push_back({"auto loop mode:" + pad, Press(pads, 0x14 + k), kAutoLoopSpecific, d, kDefaultDecks, 4 + i, 127});
        // Shifted pad 1 is 1/16 beat, log2(1) = 0, and shifted pad 4 is 1/2 beat, log2(8) = 3. The
        // unshifted pads carry on from there with 4 for one beat, up to log2(128) = 7 for eight.
        rows.push_back({"auto loop mode: shift +" + pad, Press(pads, 0x1C + k), kAutoLoopSpecific, d, kDefaultDecks, i, 127});
    }
    return rows;
}

// Joins the four decks' rows with the deck switches, the global controls, the samples and the
// effect units. A deck switch sends two messages, Note On for the deck that comes and Note Off for
// its partner on the same side, (d + 2) % 4. For deck C that is 92 08 7F and 80 08 00, for deck A
// 90 08 7F and 82 08 00.
std::vector<Reach> PlatinumReaches() {
    std::vector<Reach> rows;
    for (int32_t d = 0; d < 4; ++d) Append(rows, PlatinumDeck(d));
    // The deck switches: each side's hardware layer reports the deck it turns to. Decks A and B
    // come last, so that they are the ones in front.
    for (int32_t d : {2, 3, 0, 1})
        rows.push_back({"deck switch to " + Deck(d), {{static_cast<uint8_t>(kNoteOn | d), 0x08, 0x7F},
                                                      {static_cast<uint8_t>(kNoteOff | ((d + 2) % 4)), 0x08, 0x00}},
                        kDeckActive, d, kDefaultDecks, 0, 127});
    const int g = kPlatinumGlobal;
    // The shift expects 1, not the 127 of its velocity. The two shifted rows hold the shift around
    // the control because the library push and the headphone level send the same number either way
    // here, so the program has to tell them apart; the shifted level then lands on the sample
    // players' deck set.
    Append(rows, {
                     {"shift", kPlatinumShift, kShift, 0, kDefaultDecks, 0, 1},
                     {"library knob up", {Knob(g, 0x00, 0x7F)}, kNavigationScroll, 0, kDefaultDecks, 0, 0x7F},
                     {"library knob push", Press(g, 0x1F), kNavigationPush, 0, kDefaultDecks, 0, 127},
                     {"shift + library knob push", Shifted(kPlatinumShift, Press(g, 0x1F)), kNavigationTab, 0,
                      kDefaultDecks, 0, 127},
                     {"crossfader", {Knob(g, 0x08, 0x40)}, kCrossfader, 0, kDefaultDecks, 0, 0x40},
                     {"master", {Knob(g, 0x0A, 0x50)}, kMasterGain, 0, kDefaultDecks, 0, 0x50},
                     {"headphone level", {Knob(g, 0x0C, 0x40)}, kCueGain, 0, kDefaultDecks, 0, 0x40},
                     {"shift + headphone level", Shifted(kPlatinumShift, {Knob(g, 0x0C, 0x60)}),
                      kSamplePlayerOutputGainAbsolute, 0, kSamplePlayerDecks, 0, 0x60},
                     {"cue mix", {Knob(g, 0x0D, 0x20)}, kCueMixCrossfader, 0, kDefaultDecks, 0, 0x20},
                 });
    // For the sample players the deck field holds the slot and the property stays 0, unlike the
    // hot cues, where the slot is the property. Pad 3 sends note 0x23 and expects deck 2 of
    // kSamplePlayerDecks; with shift it sends 0x2A.
    for (int32_t i = 0; i < 4; ++i) {
        const std::string pad = "sample mode: pad " + std::to_string(i + 1);
        rows.push_back({pad, Press(g, static_cast<uint8_t>(0x21 + i)), kNewSamplePlayerPlay, i, kSamplePlayerDecks, 0, 127});
        rows.push_back({"shift + " + pad, Press(g, static_cast<uint8_t>(0x28 + i)), kEjectSlotSamplePlayer, i,
                        kSamplePlayerDecks, 0, 127});
    }
    // An effect unit is addressed through the deck field, counted from 0: unit 2 sits on channel
    // 10 and expects deck 1. The effect within the unit goes into the property.
    for (int32_t u = 0; u < 2; ++u) {
        const int c = 9 + u;
        const std::string unit = " of effect unit " + std::to_string(u + 1);
        for (int32_t s = 0; s < 3; ++s) {
            const std::string slot = "effect " + std::to_string(s + 1) + unit;
            // Notes 0x00 to 0x02 switch the three effects, and 0x0B to 0x0D are the same buttons
            // shifted. The switch is pressed twice, so the effects are back as they were when the
            // lamp rows ask for them.
            rows.push_back({slot, Twice(c, static_cast<uint8_t>(s)), kEffectOn, u, kDefaultDecks, s, 127});
            rows.push_back({"shift + " + slot, Press(c, static_cast<uint8_t>(0x0B + s)), kEffectNext, u, kDefaultDecks, s, 127});
        }
        rows.push_back({"tap" + unit, Press(c, 0x04), kTapTempo, u, kDefaultDecks, 0, 127});
        // The strip is Control Change 0x00 and does not clash with effect 1, which is note 0x00 on
        // the same channel: the status byte tells them apart.
        rows.push_back({"touch strip" + unit, {Knob(c, 0x00, 0x30)}, kEffectDepth, u, kDefaultDecks, 0, 0x30});
        // Four steps a detent.
        rows.push_back({"dry/wet knob" + unit, {Knob(c, 0x03, 0x01)}, kEffectMainRel, u, kDefaultDecks, 0, 4});
    }
    return rows;
}

// Dim is 0x01 for this model's buttons, but a pad without a cue is dark with 0x00. The play button
// and the hot cue pads have a second lamp for the shifted layer, at play note + 4 and pad note +
// 8. Storing cue 2 of B with 0x19 is checked on 0x21, and deleting it with 0x21 on 0x19, so each
// layer is seen to follow the other.
const Model kMixTrackPlatinum = Case(
    u"MixTrack Platinum", PlatinumReaches(),
    {.deck = 1, .play = 0x00, .touch = 0x06, .jog = 0x06, .mixer = kPlatinumGlobal, .crossfader = 0x08, .library = 0x00,
     .pads = 5, .pad = 0x18},
    PlayLamps(1, 0x00, 0x01,
              {
                  {"play A: the play lamp of the shifted layer lights too", Press(1, 0x00), {0x90, 0x04, 0x7F}},
                  {"play A again: the shifted layer's lamp goes dim too", Press(1, 0x00), {0x90, 0x04, 0x01}},
                  // A load puts the deck on the headphones.
                  {"headphone cue A off", Press(1, 0x1B), {0x90, 0x1B, 0x01}},
                  {"headphone cue A on", Press(1, 0x1B), {0x90, 0x1B, 0x7F}},
                  {"hot cue 2 of B stored: the pad lights in the shifted layer too", Press(6, 0x19), {0x95, 0x21, 0x7F}},
                  {"shift + hot cue 2 of B deletes it", Press(6, 0x21), {0x95, 0x19, 0x00}},
                  {"jog A to nudge", Press(1, 0x07), {0x90, 0x07, 0x01}},
                  {"jog A back to scratch", Press(1, 0x07), {0x90, 0x07, 0x7F}},
                  {"effect 1 of unit 1 on", Press(9, 0x00), {0x98, 0x00, 0x7F}},
                  {"effect 1 of unit 1 off", Press(9, 0x00), {0x98, 0x00, 0x01}},
                  {"effect 3 of unit 2 on", Press(10, 0x02), {0x99, 0x02, 0x7F}},
              }));

// ---------------------------------------------------------------------------------------------
// MixTrack Pro 3: the mixer and library on channel 1, decks A and B on channels 2 and 3, each
// with a shift button of its own; the hardware sends the same notes with the shift held. The pads
// send their sample notes while the pad mode button is held.

const std::vector<Bytes> kPro3Shift[2] = {Press(2, 0x0B), Press(3, 0x0B)};

// `d` must be 0 or 1: it indexes kPro3Shift, which has two entries, and the deck's channel is d +
// 2. As shifted buttons send the same notes here, each shifted row wraps its control in the shift
// of its own deck.
std::vector<Reach> Pro3Deck(int32_t d) {
    const int c = d + 2;
    const std::string n = Deck(d);
    const std::vector<Bytes>& shift = kPro3Shift[d];
    // Notes and Control Change numbers overlap freely: 0x01 is play as a note and the high knob as
    // a change. The pitch fader at its top sends 0x7F twice, 127 * 128 + 127 = 16383, and reversed
    // gives 0. The beats knob's 0x7F is one detent back, counted as four steps: -4, which in seven
    // bits is 128 - 4 = 124.
    std::vector<Reach> rows = {
        {"shift " + n, shift, kShift, d, kDefaultDecks, 0, 1},
        {"play " + n, Twice(c, 0x01), kPlayPause, d, kDefaultDecks, 0, 127},
        {"shift + play " + n, Shifted(shift, Press(c, 0x01)), kCueStutter, d, kDefaultDecks, 0, 127},
        {"cue " + n, Press(c, 0x03), kCue, d, kDefaultDecks, 0, 1},
        {"shift + cue " + n, Shifted(shift, Press(c, 0x03)), kJumpToStart, d, kDefaultDecks, 0, 127},
        {"sync " + n, Press(c, 0x02), kBeatSync, d, kDefaultDecks, 0, 127},
        {"shift + sync " + n, Shifted(shift, Twice(c, 0x02)), kKeylock, d, kDefaultDecks, 0, 127},
        {"bend down " + n, Press(c, 0x04), kPitchBendDown, d, kDefaultDecks, 0, 127},
        {"bend up " + n, Press(c, 0x05), kPitchBendUp, d, kDefaultDecks, 0, 127},
        {"jog mode " + n, Twice(c, 0x06), kSetScratchMode, d, kDefaultDecks, 0, 127},
        {"shift + jog mode " + n, Shifted(shift, Twice(c, 0x06)), kSlipPlayMode, d, kDefaultDecks, 0, 127},
        {"tap " + n, Press(c, 0x0A), kTapTempo, d, kDefaultDecks, 0, 127},
        {"jog touch " + n, Press(c, 0x0C), kPlatterTouch, d, kDefaultDecks, 0, 127},
        {"jog turn forward " + n, {Knob(c, 0x11, 0x02)}, kPlatterRelative, d, kDefaultDecks, 0, 2},
        {"pitch fader " + n + " at its top", {Knob(c, 0x18, 0x7F), Knob(c, 0x38, 0x7F)}, kPitchSlider, d,
         kDefaultDecks, 0, 0},
        {"high " + n, {Knob(c, 0x01, 0x41)}, kDeckEQHi, d, kDefaultDecks, 0, 0x41},
        {"mid " + n, {Knob(c, 0x02, 0x42)}, kDeckEQMid, d, kDefaultDecks, 0, 0x42},
        {"low " + n, {Knob(c, 0x03, 0x43)}, kDeckEQLo, d, kDefaultDecks, 0, 0x43},
        {"filter " + n, {Knob(c, 0x04, 0x40)}, kDeckFilter, d, kDefaultDecks, 0, 0x40},
        {"shift + filter " + n + ": gain", Shifted(shift, {Knob(c, 0x04, 0x40)}), kTrim, d, kDefaultDecks, 0, 0x40},
        {"channel fader " + n, {Knob(c, 0x05, 0x7F)}, kUpfader, d, kDefaultDecks, 0, 0x7F},
        {"beats knob " + n, {Knob(c, 0x13, 0x7F)}, kEffectMainRel, d, kDefaultDecks, 0, 128 - 4},
        {"loop in " + n, Press(c, 0x13), kLoopIn, d, kDefaultDecks, 0, 127},
        {"loop out " + n, Press(c, 0x14), kLoopOut, d, kDefaultDecks, 0, 127},
        {"reloop " + n, Press(c, 0x15), kExitReloop, d, kDefaultDecks, 0, 127},
        {"loop halve " + n, Press(c, 0x16), kAutoLoopHalf, d, kDefaultDecks, 0, 127},
        {"shift + loop halve " + n, Shifted(shift, Press(c, 0x16)), kAutoLoopDouble, d, kDefaultDecks, 0, 127},
    };
    // Both strip numbers stand for the same two controls, so each is tried by itself. The row text
    // shows the number in decimal: 26 and 27.
    for (uint8_t strip : {0x1A, 0x1B}) {
        const std::string what = "touch strip (" + std::to_string(strip) + ") " + n;
        rows.push_back({what, {Knob(c, strip, 0x30)}, kEffectDepth, d, kDefaultDecks, 0, 0x30});
        // With the shift held, the strip searches in the track instead of setting the effect
        // depth, and 0x7F tries its far end. Without the wrapping, the same bytes would reach
        // kEffectDepth.
        rows.push_back({"shift + " + what, Shifted(shift, {Knob(c, strip, 0x7F)}), kTouchSeek, d, kDefaultDecks, 0, 0x7F});
    }
    for (int32_t s = 0; s < 3; ++s) {
        const std::string effect = "effect " + std::to_string(s + 1) + " " + n;
        const auto note = static_cast<uint8_t>(0x07 + s);
        rows.push_back({effect, Twice(c, note), kEffectOn, d, kDefaultDecks, s, 127});
        rows.push_back({"shift + " + effect, Shifted(shift, Press(c, note)), kEffectNext, d, kDefaultDecks, s, 127});
    }
    // Three blocks of four notes: auto loop from 0x17, hot cue from 0x1B, sample from 0x20. Shift
    // does not change the note here, so only the held shift separates storing a cue from deleting
    // it.
    for (int32_t i = 0; i < 4; ++i) {
        const std::string pad = " pad " + std::to_string(i + 1) + " " + n;
        const auto k = static_cast<uint8_t>(i);
        rows.push_back({"hot cue" + pad, Press(c, 0x1B + k), kCuePoint, d, kDefaultDecks, i, 127});
        rows.push_back({"shift + hot cue" + pad, Shifted(shift, Press(c, 0x1B + k)), kCuePointDelete, d, kDefaultDecks, i, 127});
        // 2, 4, 8 and 16 beats; shifted 1/8, 1/4, 1/2 and 1 beat: log2(beats x 16).
        rows.push_back({"auto loop" + pad, Press(c, 0x17 + k), kAutoLoopSpecific, d, kDefaultDecks, 5 + i, 127});
        // Shifted pad 1 is 1/8 beat, log2(2) = 1, and pad 4 is one beat, log2(16) = 4; unshifted,
        // pad 1 starts at two beats with 5 and pad 4 ends at sixteen with 8.
        rows.push_back({"shift + auto loop" + pad, Shifted(shift, Press(c, 0x17 + k)), kAutoLoopSpecific, d, kDefaultDecks,
                        1 + i, 127});
        // The slot takes the place of the deck, so the sample pads of decks A and B start the same
        // four sample slots.
        rows.push_back({"sample" + pad, Press(c, 0x20 + k), kNewSamplePlayerPlay, i, kSamplePlayerDecks, 0, 127});
    }
    return rows;
}

std::vector<Reach> Pro3Reaches() {
    std::vector<Reach> rows;
    for (int32_t d = 0; d < 2; ++d) {
        Append(rows, Pro3Deck(d));
        const std::string n = Deck(d);
        const auto k = static_cast<uint8_t>(d);
        // These buttons sit on the mixer's channel with one note a deck: headphone cue 0x0E and
        // 0x0F, load 0x10 and 0x11. The library push mixes channels: deck B's shift is held on
        // channel 3 while the push goes out on channel 1, so either shift has to work on this
        // global control.
        Append(rows, {
                         {"headphone cue " + n, Twice(1, 0x0E + k), kDeckPFL, d, kDefaultDecks, 0, 127},
                         {"load " + n, Press(1, 0x10 + k), kLoadTrack, d, kDefaultDecks, 0, 127},
                         {"shift " + n + " + library knob push", Shifted(kPro3Shift[d], Press(1, 0x12)), kNavigationTab, 0,
                          kDefaultDecks, 0, 127},
                     });
    }
    Append(rows, {
                     {"library knob push", Press(1, 0x12), kNavigationPush, 0, kDefaultDecks, 0, 127},
                     {"library knob down", {Knob(1, 0x17, 0x01)}, kNavigationScroll, 0, kDefaultDecks, 0, 1},
                     {"crossfader", {Knob(1, 0x07, 0x40)}, kCrossfader, 0, kDefaultDecks, 0, 0x40},
                     {"headphone level", {Knob(1, 0x08, 0x40)}, kCueGain, 0, kDefaultDecks, 0, 0x40},
                     {"cue mix", {Knob(1, 0x09, 0x20)}, kCueMixCrossfader, 0, kDefaultDecks, 0, 0x20},
                     {"master", {Knob(1, 0x0A, 0x50)}, kMasterGain, 0, kDefaultDecks, 0, 0x50},
                 });
    return rows;
}

// The pads share deck A's channel 2, so .deck and .pads are equal here. Stored and deleted hot
// cues show on one lamp, 0x1D, as there is no second layer of notes; the deletion works because
// the shift of B is held around the pad.
const Model kMixTrackPro3 = Case(
    u"MixTrack Pro 3", Pro3Reaches(),
    {.deck = 2, .play = 0x01, .touch = 0x0C, .jog = 0x11, .mixer = 1, .crossfader = 0x07, .library = 0x17, .pads = 2,
     .pad = 0x1B},
    PlayLamps(2, 0x01, 0x00,
              {
                  {"headphone cue A off", Press(1, 0x0E), {0x90, 0x0E, 0x00}},
                  {"headphone cue A on", Press(1, 0x0E), {0x90, 0x0E, 0x7F}},
                  {"hot cue 3 of B stored", Press(3, 0x1D), {0x92, 0x1D, 0x7F}},
                  {"shift B + hot cue 3 of B deletes it", Shifted(kPro3Shift[1], Press(3, 0x1D)), {0x92, 0x1D, 0x00}},
                  {"jog A to nudge", Press(2, 0x06), {0x91, 0x06, 0x00}},
                  {"jog A back to scratch", Press(2, 0x06), {0x91, 0x06, 0x7F}},
                  {"effect 2 of A on", Press(2, 0x08), {0x91, 0x08, 0x7F}},
                  {"effect 2 of A off", Press(2, 0x08), {0x91, 0x08, 0x00}},
              }));

// ---------------------------------------------------------------------------------------------
// MC4000: decks A and B on channels 1 and 2, their pads on 5 and 6, effect units 1 and 2 on 9 and
// 10, the library, mixer and sampler on 16. The shift is the hardware's own: shifted buttons send
// other notes.

std::vector<Reach> MC4000Deck(int32_t d) {
    // Deck B is channel 2 with its pads on 6. The pads' channel also carries the loop buttons,
    // from note 0x32 up.
    const int c = d + 1, pads = d + 5;
    const std::string n = Deck(d);
    // The auto loop button expects 6, which on the scale of the MixTrack tables, log2(beats x 16),
    // is four beats: log2(64). The pitch fader is 0x09 and 0x29, and at its bottom 0 arrives
    // reversed as 16383. Load is on channel 16 instead of the deck's own, note 0x02 for A and 0x03
    // for B.
    std::vector<Reach> rows = {
        {"play " + n, Twice(c, 0x00), kPlayPause, d, kDefaultDecks, 0, 127},
        {"shift + play " + n, Press(c, 0x04), kCueStutter, d, kDefaultDecks, 0, 127},
        {"cue " + n, Press(c, 0x01), kCue, d, kDefaultDecks, 0, 1},
        {"shift + cue " + n, Press(c, 0x05), kJumpToStart, d, kDefaultDecks, 0, 127},
        {"sync " + n, Press(c, 0x02), kBeatSync, d, kDefaultDecks, 0, 127},
        {"jog touch " + n, Press(c, 0x06), kPlatterTouch, d, kDefaultDecks, 0, 127},
        {"jog turn back " + n, {Knob(c, 0x06, 0x7D)}, kPlatterRelative, d, kDefaultDecks, 0, 0x7D},
        {"vinyl " + n, Twice(c, 0x07), kSetScratchMode, d, kDefaultDecks, 0, 127},
        {"key lock " + n, Twice(c, 0x0D), kKeylock, d, kDefaultDecks, 0, 127},
        {"pitch range " + n, Press(c, 0x0E), kPitchRange, d, kDefaultDecks, 0, 127},
        // The censor takes 1 for its press.
        {"censor " + n, Press(c, 0x10), kCensor, d, kDefaultDecks, 0, 1},
        {"headphone cue " + n, Twice(c, 0x1B), kDeckPFL, d, kDefaultDecks, 0, 127},
        {"bend down " + n, Press(c, 0x20), kPitchBendDown, d, kDefaultDecks, 0, 127},
        {"bend up " + n, Press(c, 0x21), kPitchBendUp, d, kDefaultDecks, 0, 127},
        {"pitch fader " + n + " at its bottom", {Knob(c, 0x09, 0x00), Knob(c, 0x29, 0x00)}, kPitchSlider, d,
         kDefaultDecks, 0, 16383},
        {"gain " + n, {Knob(c, 0x16, 0x40)}, kTrim, d, kDefaultDecks, 0, 0x40},
        {"high " + n, {Knob(c, 0x17, 0x41)}, kDeckEQHi, d, kDefaultDecks, 0, 0x41},
        {"mid " + n, {Knob(c, 0x18, 0x42)}, kDeckEQMid, d, kDefaultDecks, 0, 0x42},
        {"low " + n, {Knob(c, 0x19, 0x43)}, kDeckEQLo, d, kDefaultDecks, 0, 0x43},
        {"filter " + n, {Knob(c, 0x1A, 0x40)}, kDeckFilter, d, kDefaultDecks, 0, 0x40},
        {"channel fader " + n, {Knob(c, 0x1C, 0x7F)}, kUpfader, d, kDefaultDecks, 0, 0x7F},
        {"auto loop " + n, Press(pads, 0x32), kAutoLoopSpecific, d, kDefaultDecks, 6, 127},
        {"reloop " + n, Press(pads, 0x33), kExitReloop, d, kDefaultDecks, 0, 127},
        {"loop halve " + n, Press(pads, 0x34), kAutoLoopHalf, d, kDefaultDecks, 0, 127},
        {"loop double " + n, Press(pads, 0x35), kAutoLoopDouble, d, kDefaultDecks, 0, 127},
        {"loop in " + n, Press(pads, 0x38), kLoopIn, d, kDefaultDecks, 0, 127},
        {"loop out " + n, Press(pads, 0x39), kLoopOut, d, kDefaultDecks, 0, 127},
        {"load " + n, Press(16, static_cast<uint8_t>(0x02 + d)), kLoadTrack, d, kDefaultDecks, 0, 127},
    };
    // Hot cues are notes 0x14 to 0x17 and their deletion 0x1C to 0x1F, 8 higher. On the MixTrack
    // Platinum the same notes are auto loops, so rows cannot be copied between the two tables
    // unchanged.
    for (int32_t i = 0; i < 4; ++i) {
        const std::string pad = "pad " + std::to_string(i + 1) + " " + n;
        const auto k = static_cast<uint8_t>(i);
        rows.push_back({"hot cue " + pad, Press(pads, 0x14 + k), kCuePoint, d, kDefaultDecks, i, 127});
        rows.push_back({"shift + hot cue " + pad, Press(pads, 0x1C + k), kCuePointDelete, d, kDefaultDecks, i, 127});
    }
    return rows;
}

std::vector<Reach> MC4000Reaches() {
    std::vector<Reach> rows;
    for (int32_t d = 0; d < 2; ++d) Append(rows, MC4000Deck(d));
    for (int32_t u = 0; u < 2; ++u) {
        const int c = 9 + u;
        const std::string unit = " of effect unit " + std::to_string(u + 1);
        for (int32_t s = 0; s < 3; ++s) {
            const std::string slot = "effect " + std::to_string(s + 1) + unit;
            // One number serves twice: as a note it switches the effect on, as a Control Change it
            // turns that effect's knob. Effect 2 of unit 1 is 98 01 7F for the button and B8 01 50
            // for the knob.
            const auto k = static_cast<uint8_t>(s);
            rows.push_back({slot, Twice(c, k), kEffectOn, u, kDefaultDecks, s, 127});
            rows.push_back({"shift + " + slot, Press(c, 0x0B + k), kEffectNext, u, kDefaultDecks, s, 127});
            rows.push_back({slot + " knob", {Knob(c, k, 0x50)}, kEffectMain, u, kDefaultDecks, s, 0x50});
        }
        rows.push_back({"tap" + unit, Press(c, 0x04), kTapTempo, u, kDefaultDecks, 0, 127});
    }
    // Split cue is a switch that stays where it is put, so on and off are two rows with one
    // message each: 9F expects 0x7F and 8F expects 0. The off row comes last and leaves split cue
    // off. The shifted library knob has a change number of its own, 0x01 in place of 0x00.
    Append(rows, {
                     {"library back", Press(16, 0x07), kNavigationBack, 0, kDefaultDecks, 0, 127},
                     {"library forward", Press(16, 0x11), kNavigationForward, 0, kDefaultDecks, 0, 127},
                     {"library knob push", Press(16, 0x1F), kNavigationPush, 0, kDefaultDecks, 0, 127},
                     {"library knob up", {Knob(16, 0x00, 0x7F)}, kNavigationScroll, 0, kDefaultDecks, 0, 0x7F},
                     {"shift + library knob down", {Knob(16, 0x01, 0x01)}, kBrowseKnob, 0, kDefaultDecks, 0, 1},
                     {"split cue on", {{0x9F, 0x1C, 0x7F}}, kSplitCue, 0, kDefaultDecks, 0, 0x7F},
                     {"split cue off", {{0x8F, 0x1C, 0x00}}, kSplitCue, 0, kDefaultDecks, 0, 0},
                     {"crossfader", {Knob(16, 0x08, 0x40)}, kCrossfader, 0, kDefaultDecks, 0, 0x40},
                     {"headphone level", {Knob(16, 0x0C, 0x40)}, kCueGain, 0, kDefaultDecks, 0, 0x40},
                     {"cue mix", {Knob(16, 0x0D, 0x20)}, kCueMixCrossfader, 0, kDefaultDecks, 0, 0x20},
                     {"sampler level", {Knob(16, 0x1A, 0x60)}, kSamplePlayerOutputGainAbsolute, 0, kSamplePlayerDecks, 0, 0x60},
                 });
    for (int32_t i = 0; i < 4; ++i)
        rows.push_back({"sampler " + std::to_string(i + 1), Press(16, static_cast<uint8_t>(0x21 + i)), kNewSamplePlayerPlay,
                        i, kSamplePlayerDecks, 0, 127});
    return rows;
}

// A stored hot cue lights its pad with 0x01 on this model, not 0x7F, and a deleted one turns it
// off with 0x00. The deletion is sent as note 0x1C but seen on lamp 0x14. The first headphone
// press turns the cue off, and the first vinyl press turns vinyl off, because both are on when the
// lamp rows begin.
const Model kMC4000 = Case(
    u"MC4000", MC4000Reaches(),
    {.deck = 1, .play = 0x00, .touch = 0x06, .jog = 0x06, .mixer = 16, .crossfader = 0x08, .library = 0x00, .pads = 5,
     .pad = 0x14},
    PlayLamps(1, 0x00, 0x00,
              {
                  {"headphone cue A off", Press(1, 0x1B), {0x90, 0x1B, 0x00}},
                  {"key lock A on", Press(1, 0x0D), {0x90, 0x0D, 0x7F}},
                  {"key lock A off", Press(1, 0x0D), {0x90, 0x0D, 0x00}},
                  {"hot cue 1 of B stored", Press(6, 0x14), {0x95, 0x14, 0x01}},
                  {"shift + hot cue 1 of B deletes it", Press(6, 0x1C), {0x95, 0x14, 0x00}},
                  {"vinyl A off", Press(1, 0x07), {0x90, 0x07, 0x00}},
                  {"vinyl A on", Press(1, 0x07), {0x90, 0x07, 0x7F}},
                  {"effect 3 of unit 2 on", Press(10, 0x02), {0x99, 0x02, 0x7F}},
              }));

}  // namespace

// Runs the tests of the ControllerPreset suite once for each listed model; a further model of this
// group joins by its entry here. ModelName gives each instance its name, and googletest requires
// these names to differ within the suite.
INSTANTIATE_TEST_SUITE_P(Numark, ControllerPreset, ::testing::Values(kMixTrackPlatinum, kMixTrackPro3, kMC4000), presetrig::ModelName);
