/*
 * Keeps the lamps, counters and text line of two controller families in step with the decks.
 * Messages from the bus land in watched values and changed-text flags; Refresh later turns those
 * and the deck's current song into MIDI records, one cache per deck, and SendPending gathers the
 * records due into a single batch for the output. The base class owns the subscriptions and
 * caches, while the derived classes own the record numbering, the number scaling and the scrolling
 * text. Refresh has to run before SendPending for new values to go out.
 */
#include "controllers/MIDIMixDeckDisplayManager.h"

#include "MessageIds.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "media/EntryData.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// An id listed here also needs a case in OnOutputValue, or its messages fall into the default
// branch. Subscribing and unsubscribing walk the same lists, so a new id is released as well.
constexpr int32_t kWatchedIds[] = {kPitch,    kPitchedBPM, kTimeDisplayFormat, kSongLoaded,     kPlayPause,
                                   kCueDenon, kExitReloop, kLoopOn,            kContinuousMode, kKeylock};
constexpr int32_t kInputIds[] = {kNumarkLCDTextMode, kNumarkLCDRefresh};
constexpr uint8_t kOn = 0x7F;

uint8_t Lamp(bool on) { return on ? kOn : 0x00; }

// The shown values of a song's time: its position held to the song, the bar and the time in
// minutes, seconds and frames (75 a second) of what the display counts.
struct TimeReading {
    int32_t minutes = 0, seconds = 0, frames = 0;
};

// The parts are truncated, not rounded: 205500 ms gives 3 minutes, 25 seconds and 37 frames (500 *
// 0.075 = 37.5). Minutes are not wrapped into hours. The callers hold the position between 0 and
// the length, so no part comes out negative.
TimeReading ReadTime(double shownMs) {
    TimeReading t;
    t.minutes = static_cast<int32_t>(shownMs / 60000.0);
    t.seconds = static_cast<int32_t>(std::fmod(shownMs, 60000.0) * 0.001);
    t.frames = static_cast<int32_t>(std::fmod(shownMs, 1000.0) * 0.075);
    return t;
}

// The text a deck shows in a mode: the file name, then the song's fields in the model's order; none
// for an empty one.
std::optional<std::string> SongText(const CDisplayDeckSong& song, int32_t field) {
    // An empty field becomes nullopt, so the MixDeck can put a placeholder in its place and the
    // Express can leave its line blank.
    std::string text = song.Latin1Field(field);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The family's common part

CMIDIMixDeckStyleDisplayManager::CMIDIMixDeckStyleDisplayManager(CMIDIOutputManager& output, int32_t recordCount)
    : mOutput(output) {
    for (int32_t d = 0; d < kDecks; ++d) {
        mRecords[d] = std::make_unique<CDisplayRecordCache>(static_cast<size_t>(recordCount));
        // Starts set, so the first UpdateText that finds a deck manager builds the text without
        // waiting for a song message.
        mTextChanged[d].store(true);
    }
    mBatch.reserve(static_cast<size_t>(recordCount) * kDecks);
    // Subscribing comes after the caches exist, because a refresh message walks mRecords.
    for (int32_t d = 0; d < kDecks; ++d) {
        for (int32_t id : kWatchedIds) SubscribeUserIOOutput(id, this, d, kDefaultDecks);
        for (int32_t id : kInputIds) SubscribeUserIOInput(id, this, d, kDefaultDecks);
    }
    SubscribeInternalMessage(kChangedSongInfo, this);
    SubscribeInternalMessage(kChangedSongDeck, this);
}

CMIDIMixDeckStyleDisplayManager::~CMIDIMixDeckStyleDisplayManager() { Unsubscribe(); }

// The derived destructors call this first, while their overrides still exist: a text mode message
// calls the virtual CycleTextMode. The exchange makes the base destructor's later call do nothing.
void CMIDIMixDeckStyleDisplayManager::Unsubscribe() {
    if (mUnsubscribed.exchange(true)) return;
    UnsubscribeInternalMessage(kChangedSongDeck, this);
    UnsubscribeInternalMessage(kChangedSongInfo, this);
    for (int32_t d = 0; d < kDecks; ++d) {
        for (int32_t id : kInputIds) UnsubscribeUserIOInput(id, this, d, kDefaultDecks);
        for (int32_t id : kWatchedIds) UnsubscribeUserIOOutput(id, this, d, kDefaultDecks);
    }
}

// Only stores the value; no record is touched here. UpdateDeck reads the stored values on its next
// pass, so several changes between two passes collapse into the last one.
void CMIDIMixDeckStyleDisplayManager::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->deck_set != kDefaultDecks || message->deck_id < 0 || message->deck_id >= kDecks) return;
    Watched& w = mWatched[message->deck_id];
    switch (message->userio_event) {
        case kPitch: w.pitch.store(message->GetValue()); break;
        case kPitchedBPM: w.pitchedBpm.store(message->GetInt()); break;
        case kTimeDisplayFormat: w.remaining.store(message->GetInt() != 0); break;
        // Just the value 1 counts as playing; other values light the paused lamp.
        case kPlayPause: w.playing.store(message->GetInt() == 1); break;
        case kSongLoaded: w.songLoaded.store(message->GetBool()); break;
        case kCueDenon: w.cue.store(message->GetBool()); break;
        case kExitReloop: w.exitReloop.store(message->GetBool()); break;
        case kLoopOn: w.loopOn.store(message->GetBool()); break;
        case kContinuousMode: w.continuous.store(message->GetBool()); break;
        case kKeylock: w.keylock.store(message->GetBool()); break;
        default: break;
    }
}

// The two messages carry different things in p: a deck number for kChangedSongDeck, a song's
// address for kChangedSongInfo. The address is compared and not dereferenced, and a song loaded on
// both decks marks both.
bool CMIDIMixDeckStyleDisplayManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id == kChangedSongDeck) {
        if (p >= 0 && p < kDecks) SetTextChanged(static_cast<int32_t>(p));
    } else if (id == kChangedSongInfo) {
        CDeckManager* decks = gDeckManager;
        for (int32_t d = 0; decks && d < kDecks; ++d) {
            const CDeck* deck = decks->GetDeck(d);
            if (deck && reinterpret_cast<intptr_t>(deck->GetSong()) == p) SetTextChanged(d);
        }
    }
    return false;
}

bool CMIDIMixDeckStyleDisplayManager::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    if (id == kNumarkLCDTextMode) {
        const int32_t deck = message->deck_id;
        if (deck >= 0 && deck < kDecks && message->GetInt() != 0) {
            // The mode changes before the flag is set. The other way round, an update in between
            // could take the flag with the old mode, and the new one would not show until the next
            // change.
            CycleTextMode(deck);
            SetTextChanged(deck);
        }
    } else if (id == kNumarkLCDRefresh) {
        // Sends unchanged values again too, for every deck, whichever deck the message names.
        for (auto& records : mRecords) records->MarkAllDirty();
    }
    return false;
}

void CMIDIMixDeckStyleDisplayManager::Refresh() {
    for (int32_t d = 0; d < kDecks; ++d) UpdateDeck(d);
}

// With all set, the caches are asked for their records whether changed or not. The batch is a
// member so that its storage is reused from pass to pass, and an empty one sends nothing.
void CMIDIMixDeckStyleDisplayManager::SendPending(int32_t budget, bool all) {
    mBatch.clear();
    for (auto& records : mRecords) records->Collect(mBatch, budget, all);
    if (!mBatch.empty()) mOutput.SendBytes(mBatch);
}

// ---------------------------------------------------------------------------------------------
// MixDeck and MIXDECK QUAD

namespace {

constexpr const char* kModeNames[4] = {" File Name", "   Title", "   Artist", "   Album"};
// Mode 0 is the file name; then title, artist and album.
constexpr int32_t kMixDeckFields[4] = {-1, kFieldTitle, kFieldArtist, kFieldAlbum};
// The file name has no placeholder: when it is empty the line is blanked.
constexpr const char* kMixDeckPlaceholders[4] = {nullptr, "No Title", "No Artist", "No Album"};
constexpr uint32_t kModeNameMs = 2000;

}  // namespace

// Model 852 differs in two ways: its text message carries 0x42 where the others carry 0x40, and
// its text does not scroll, so it shows the first 12 characters.
CMIDIMixDeckDisplayManager::CMIDIMixDeckDisplayManager(CMIDIOutputManager& output, int32_t modelId)
    : CMIDIMixDeckStyleDisplayManager(output, kRecordCount), mModelId(modelId), mScrolls(modelId != 852) {
    // The note lamps and control changes, in record order (0: a pair of controls, its second below).
    static constexpr struct {
        // The position in this table is the record number that UpdateDeck uses, so entries must
        // not be moved or inserted without renumbering there. Pairs are given lower control first,
        // the opposite of the Express.
        bool note;
        uint8_t control, second;
    } kLayout[kTextRecord] = {
        {true, 0x41, 0},  {true, 0x42, 0},  {true, 0x43, 0},     {true, 0x44, 0},  {true, 0x46, 0},  {true, 0x47, 0},
        {true, 0x49, 0},  {true, 0x4A, 0},  {true, 0x4B, 0},     {true, 0x4C, 0},  {true, 0x4D, 0},  {true, 0x4E, 0},
        {true, 0x4F, 0},  {true, 0x50, 0},  {false, 0x22, 0},    {false, 0x23, 0}, {true, 0x51, 0},  {false, 0x32, 0},
        {false, 0x2C, 0x4C}, {true, 0x52, 0}, {false, 0x34, 0},  {false, 0x37, 0}, {false, 0x2D, 0x4D}, {false, 0x38, 0},
        {false, 0x31, 0}, {false, 0x29, 0}, {false, 0x2A, 0},    {false, 0x2B, 0}, {false, 0x24, 0}, {false, 0x25, 0},
        {false, 0x26, 0}, {false, 0x33, 0}, {false, 0x2E, 0},
    };
    const uint32_t now = platform::MillisecondClock();
    for (int32_t d = 0; d < kDecks; ++d) {
        CDisplayRecordCache& records = Records(d);
        const uint8_t channel = static_cast<uint8_t>(d);
        for (int32_t i = 0; i < kTextRecord; ++i) {
            const auto& entry = kLayout[i];
            // The deck number is the MIDI channel: record 17 on deck 1 is a control change, so its
            // status is 0xB0 | 1 = 0xB1.
            const uint8_t status = static_cast<uint8_t>((entry.note ? 0x90 : 0xB0) | channel);
            if (entry.second) records.DefinePair(static_cast<size_t>(i), status, entry.control, entry.second);
            else records.Define(static_cast<size_t>(i), status, entry.control);
        }
        // Nine leading bytes, 12 characters and the closing 0xF7 make 22 bytes. UpdateText
        // overwrites the characters in place from byte 9, so the layout here and the offset there
        // must agree.
        uint8_t line[22] = {0xF0, 0x00, 0x01, 0x3F, 0x00, static_cast<uint8_t>(modelId == 852 ? 0x42 : 0x40),
                            static_cast<uint8_t>(d == 0 ? 0x02 : 0x22), 0x00, 0x0C};
        std::fill(line + 9, line + 21, 0x20);
        line[21] = 0xF7;
        records.Record(kTextRecord) = MIDIOutRecord::Of(line, sizeof line);
        // Tempo, minutes, seconds, frames and the key lock's extra record hold nothing worth
        // showing yet. UpdateDeck fills or marks them once there is a tempo, a song or a key lock.
        for (size_t quiet : {18u, 25u, 26u, 27u, 32u}) records.ClearDirty(quiet);
        mText[d].lastStep = now;
    }
}

CMIDIMixDeckDisplayManager::~CMIDIMixDeckDisplayManager() { Unsubscribe(); }

// The time is stored before modeChanged, so a reader that sees the flag also finds a valid time.
// UpdateText does not clear the flag; after the first change the time alone decides whether the
// mode's name shows.
void CMIDIMixDeckDisplayManager::CycleTextMode(int32_t deck) {
    TextState& t = mText[deck];
    t.mode.store((t.mode.load() + 1) % 4);
    t.modeChangeTime.store(platform::MillisecondClock());
    t.modeChanged.store(true);
}

// Writes current values into fixed record numbers of the constructor's table. A pitch of 1.08 goes
// out as 1080. The explicit MarkDirty calls cover records whose value may be the same as before
// but which the display has to receive again.
void CMIDIMixDeckDisplayManager::UpdateDeck(int32_t d) {
    CDisplayRecordCache& r = Records(d);
    const Watched& w = mWatched[d];
    // Pitch, as thousandths of the song's own speed.
    r.Set14Bit(22, static_cast<int32_t>(std::lround(w.pitch.load() * 1000.0)));
    for (size_t i : {21u, 23u, 19u, 20u}) r.SetValue(i, kOn);
    // Tempo.
    const int32_t bpm = w.pitchedBpm.load();
    // Without a loaded song or with a zero tempo, record 17 goes dark and the tempo record keeps
    // its last number.
    if (w.songLoaded.load() && bpm != 0) {
        r.SetValue(17, kOn);
        r.Set14Bit(18, bpm);
    } else {
        r.SetValue(17, 0);
    }
    r.SetValue(16, kOn);
    // Time.
    const bool remaining = w.remaining.load();
    {
        // The block ends this song object's life before UpdateText makes its own for the same
        // deck.
        const CDisplayDeckSong song(d);
        double length = 0.0, position = 0.0;
        int32_t bar = 0;
        if (song) {
            length = song.LengthMs();
            position = song.PositionMs();
            // A position before the start is taken as 5 ms, then held to the length. The bar
            // rounds up to 0 to 60: 90 s of a 240 s song is 22.5, shown as 23, and the 5 ms
            // already light the first step.
            if (position < 0.0) position = 5.0;
            if (position > length) position = length;
            if (length > 0.0) bar = static_cast<int32_t>(std::ceil(position / length * 60.0));
        }
        TextState& t = mText[d];
        // Elapsed and remaining have a bar record each, and both get the same elapsed count. On a
        // switch the record now in use is marked, since its value may equal the one it held when
        // last used.
        if (remaining) {
            r.SetValue(30, static_cast<uint8_t>(bar));
            if (!t.previousRemaining) r.MarkDirty(30);
        } else {
            r.SetValue(29, static_cast<uint8_t>(bar));
            if (t.previousRemaining) r.MarkDirty(29);
        }
        t.previousRemaining = remaining;
        // Read before record 24 is overwritten. When a song appears, the time records are marked
        // below even if its time equals the digits left by the previous song.
        const bool wasShown = r.Value(24) != 0;
        r.SetValue(24, Lamp(static_cast<bool>(song)));
        r.SetValue(28, song ? 0x03 : 0x00);
        if (song) {
            const TimeReading time = ReadTime(remaining ? length - position : position);
            r.SetValue(25, static_cast<uint8_t>(time.minutes));
            r.SetValue(26, static_cast<uint8_t>(time.seconds));
            r.SetValue(27, static_cast<uint8_t>(time.frames));
            if (!wasShown)
                for (size_t i : {25u, 26u, 27u}) r.MarkDirty(i);
        }
    }
    // Elapsed and remaining lamps, transport, cue and continuous play.
    r.SetValue(5, Lamp(!remaining));
    r.SetValue(7, Lamp(remaining));
    const bool playing = w.playing.load();
    r.SetValue(10, Lamp(playing));
    r.SetValue(9, Lamp(!playing));
    r.SetValue(8, Lamp(w.cue.load()));
    // Lit while continuous play is off; the Express lights its own lamp, record 7, while it is on.
    r.SetValue(0, Lamp(!w.continuous.load()));
    // Key lock.
    if (w.keylock.load()) {
        // Record 32 is set to 0 each time, so its value cannot show a change. The old state of
        // record 31, read before it is set, tells that the lock has just come on and record 32
        // must be sent.
        const bool wasOn = r.Value(31) == kOn;
        for (size_t i : {31u, 11u, 12u, 13u}) r.SetValue(i, kOn);
        r.SetValue(32, 0);
        if (!wasOn) r.MarkDirty(32);
    } else {
        for (size_t i : {31u, 11u, 12u, 13u}) r.SetValue(i, 0);
    }
    UpdateText(d, platform::MillisecondClock());
}

// First looks for a new text, then advances the scroll, and rewrites the message only if one of
// them changed what is shown. Without a deck manager the changed flag stays set for a later pass.
void CMIDIMixDeckDisplayManager::UpdateText(int32_t d, uint32_t now) {
    TextState& t = mText[d];
    bool rebuild = false;
    if (gDeckManager && IsTextChanged(d)) {
        std::optional<std::string> text;
        const int32_t mode = t.mode.load();
        if (t.modeChanged.load() && !MoreThanPassed(now, t.modeChangeTime.load(), kModeNameMs - 1)) {
            // The mode's name first; the flag stays, so the text follows once the name has shown.
            text = kModeNames[mode];
            // Keeping the step time at now stops the scroll below from moving while the mode's
            // name stands.
            t.lastStep = now;
        } else {
            // The flag is taken before the song is read, so a change that arrives during the
            // reading sets it again and the next pass picks it up.
            TakeTextChanged(d);
            const CDisplayDeckSong song(d);
            if (!song) {
                text = "No Track";
            } else {
                text = SongText(song, kMixDeckFields[mode]);
                if (!text && kMixDeckPlaceholders[mode]) text = kMixDeckPlaceholders[mode];
            }
        }
        // An equal text leaves the scroll where it is, so a song message that changes nothing
        // visible does not restart it.
        if (!text || text != t.shown) {
            // A new text rests on its start for the whole first wait, as it does on each return.
            t.shown = std::move(text);
            t.offset = 0;
            // The number of steps still to go: 20 characters on a 12 character line leave 8, and
            // the last step shows characters 8 to 19.
            t.left = t.shown ? std::max(static_cast<int32_t>(t.shown->size()) - kLineLength, 0) : 0;
            t.lastStep = now;
            rebuild = true;
        }
    }
    if (t.shown) {
        // Waits 2000 ms at the start, 250 ms between steps and 800 ms at the end before returning
        // to the start, over and over. A text that fits has no steps left, so it is simply sent
        // again after each long wait.
        const uint32_t wait = t.offset == 0 ? 2000 : t.left == 0 ? 800 : 250;
        if (MoreThanPassed(now, t.lastStep, wait) && mScrolls) {
            if (t.left == 0) {
                t.offset = 0;
                t.left = std::max(static_cast<int32_t>(t.shown->size()) - kLineLength, 0);
            } else {
                ++t.offset;
                --t.left;
            }
            t.lastStep = now;
            rebuild = true;
        }
    }
    if (!rebuild) return;
    CDisplayRecordCache& r = Records(d);
    uint8_t* bytes = r.Record(kTextRecord).bytes + 9;
    for (int32_t i = 0; i < kLineLength; ++i) {
        // Places past the end of the text become spaces, which wipes what a longer text left
        // there.
        const size_t at = static_cast<size_t>(t.offset + i);
        bytes[i] = t.shown && at < t.shown->size() ? static_cast<uint8_t>((*t.shown)[at]) : 0x20;
    }
    // The bytes were written straight into the record, past the cache's setters, so the change has
    // to be marked by hand.
    r.MarkDirty(kTextRecord);
}

// ---------------------------------------------------------------------------------------------
// MixDeck Express

namespace {

// Mode 0 is the file name; then title, album and artist.
constexpr int32_t kExpressFields[4] = {-1, kFieldTitle, kFieldAlbum, kFieldArtist};

}  // namespace

// Records 0 to 23 are notes 0x41 to 0x58 and record 24 is note 0x7F; 25 to 42 are control changes,
// with the pairs filling the numbers the table of singles skips. UpdateDeck relies on this
// numbering.
CMIDIMixDeckExpressDisplayManager::CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager& output)
    : CMIDIMixDeckStyleDisplayManager(output, kRecordCount) {
    const uint32_t now = platform::MillisecondClock();
    for (int32_t d = 0; d < kDecks; ++d) {
        CDisplayRecordCache& r = Records(d);
        const uint8_t note = static_cast<uint8_t>(0x90 | d);
        const uint8_t cc = static_cast<uint8_t>(0xB0 | d);
        for (int32_t i = 0; i < 24; ++i)
            r.Define(static_cast<size_t>(i), note, static_cast<uint8_t>(0x41 + i));
        r.SetValue(4, kOn);
        r.Define(24, note, 0x7F);
        static constexpr uint8_t kSingles[][2] = {{25, 0x21}, {26, 0x24}, {27, 0x25}, {28, 0x26}, {31, 0x29},
                                                  {32, 0x2A}, {33, 0x2B}, {36, 0x2F}, {37, 0x30}, {38, 0x31},
                                                  {39, 0x32}, {40, 0x34}, {41, 0x37}, {42, 0x38}};
        for (const auto& single : kSingles) r.Define(single[0], cc, single[1]);
        // The high 7 bits go with the higher control number, first.
        r.DefinePair(29, cc, 0x47, 0x27);
        r.DefinePair(30, cc, 0x48, 0x28);
        r.DefinePair(34, cc, 0x4C, 0x2C);
        r.DefinePair(35, cc, 0x4D, 0x2D);
        // Eight leading bytes, 9 characters and the closing 0xF7; Rebuild writes the characters
        // from byte 8.
        uint8_t line[18] = {0xF0, 0x00, 0x01, 0x3F, 0x42, static_cast<uint8_t>(d == 0 ? 0x01 : 0x20), 0x00, 0x09};
        std::fill(line + 8, line + 17, 0x20);
        line[17] = 0xF7;
        r.Record(kTextRecord) = MIDIOutRecord::Of(line, sizeof line);
        // The first sending thus carries the whole display, starting values and blank text
        // included.
        r.MarkAllDirty();
        mText[d].lastStep = now;
    }
}

CMIDIMixDeckExpressDisplayManager::~CMIDIMixDeckExpressDisplayManager() { Unsubscribe(); }

// No mode name is shown on this model. The caller sets the changed flag afterwards, and the lamps
// of records 18 to 20 tell the mode.
void CMIDIMixDeckExpressDisplayManager::CycleTextMode(int32_t deck) {
    mText[deck].mode.store((mText[deck].mode.load() + 1) % 4);
}

// UpdateDeck does not write records 4 and 24, so their state on activation is set here.
void CMIDIMixDeckExpressDisplayManager::OnActivate() {
    for (int32_t d = 0; d < kDecks; ++d) {
        Records(d).SetValue(4, kOn);
        Records(d).SetValue(24, 0);
    }
}

void CMIDIMixDeckExpressDisplayManager::UpdateDeck(int32_t d) {
    CDisplayRecordCache& r = Records(d);
    const Watched& w = mWatched[d];
    // Pitch, as ten-thousandths of the song's own speed.
    r.Set14Bit(35, static_cast<int32_t>(std::lround(w.pitch.load() * 10000.0)));
    for (size_t i : {41u, 42u, 17u, 40u}) r.SetValue(i, kOn);
    // Tempo.
    const int32_t bpm = w.pitchedBpm.load();
    // The tempo is written even without a song; records 16 and 39 tell whether it counts.
    r.Set14Bit(34, bpm);
    const bool tempoShown = w.songLoaded.load() && bpm != 0;
    r.SetValue(16, Lamp(tempoShown));
    r.SetValue(39, Lamp(tempoShown));
    // Time; the bar counts 0 to 20 elapsed and 21 to 41 remaining, so the two never meet.
    const bool remaining = w.remaining.load();
    {
        const CDisplayDeckSong song(d);
        TimeReading time;
        int32_t bar = 0;
        if (song) {
            const double length = song.LengthMs();
            // The upper bound is raised to 0 because std::clamp needs a high limit not below the
            // low one. The bar truncates: halfway through a song it is 10, or 10 + 21 = 31 when
            // remaining time is shown.
            double position = std::clamp(song.PositionMs(), 0.0, std::max(length, 0.0));
            if (length > 0.0) bar = static_cast<int32_t>(position / length * 20.0);
            time = ReadTime(remaining ? length - position : position);
        }
        if (remaining) bar += 21;
        r.SetValue(31, static_cast<uint8_t>(time.minutes));
        r.SetValue(32, static_cast<uint8_t>(time.seconds));
        r.SetValue(33, static_cast<uint8_t>(time.frames));
        r.SetValue(27, static_cast<uint8_t>(bar));
        r.SetValue(28, song ? 20 : 0);
        r.SetValue(38, Lamp(static_cast<bool>(song)));
        r.SetValue(26, song ? 0x03 : 0x00);
    }
    r.SetValue(6, Lamp(!remaining));
    r.SetValue(9, Lamp(remaining));
    const bool playing = w.playing.load();
    r.SetValue(12, Lamp(playing));
    r.SetValue(11, Lamp(!playing));
    r.SetValue(10, Lamp(w.cue.load()));
    r.SetValue(23, Lamp(w.exitReloop.load() && !w.loopOn.load()));
    r.SetValue(7, Lamp(w.continuous.load()));
    UpdateText(d, platform::MillisecondClock());
    // Read after UpdateText. Modes 1, 2 and 3 light one lamp each; mode 0, the file name, lights
    // none.
    const int32_t mode = mText[d].mode.load();
    const bool loaded = w.songLoaded.load();
    r.SetValue(18, Lamp(loaded && mode == 1));
    r.SetValue(19, Lamp(loaded && mode == 2));
    r.SetValue(20, Lamp(loaded && mode == 3));
}

// Unlike the MixDeck's, this text scrolls through once, returns to its start and rests until it
// changes.
void CMIDIMixDeckExpressDisplayManager::UpdateText(int32_t d, uint32_t now) {
    if (gDeckManager && TakeTextChanged(d)) {
        // One deck's flag refreshes the texts of every deck, but only that flag is taken. The
        // comparison keeps a deck whose text is unchanged from restarting its scroll.
        for (int32_t deck = 0; deck < kDecks; ++deck) {
            TextState& t = mText[deck];
            const CDisplayDeckSong song(deck);
            std::optional<std::string> text = SongText(song, kExpressFields[t.mode.load()]);
            if (text == t.shown) continue;
            t.shown = std::move(text);
            t.finished = false;
            t.offset = 0;
            t.left = t.shown ? std::max(static_cast<int32_t>(t.shown->size()) - kLineLength, 0) : 0;
            t.lastStep = now;
            Rebuild(deck);
        }
    }
    TextState& t = mText[d];
    if (t.finished) return;
    // A text of 15 characters has 6 steps on the 9 character line: the first after 1600 ms, the
    // others 200 ms apart, then 800 ms at the end before the return to the start sets finished.
    const uint32_t wait = t.offset == 0 ? 1600 : t.left == 0 ? 800 : 200;
    if (!MoreThanPassed(now, t.lastStep, wait)) return;
    if (t.left == 0) {
        t.offset = 0;
        t.finished = true;
    } else {
        ++t.offset;
        --t.left;
    }
    t.lastStep = now;
    Rebuild(d);
}

// Copies the 9 characters from the offset on into the message, padded with spaces; a missing text
// gives a blank line. The mark at the end is needed because the bytes bypass the cache's setters.
void CMIDIMixDeckExpressDisplayManager::Rebuild(int32_t d) {
    const TextState& t = mText[d];
    CDisplayRecordCache& r = Records(d);
    uint8_t* bytes = r.Record(kTextRecord).bytes + 8;
    for (int32_t i = 0; i < kLineLength; ++i) {
        const size_t at = static_cast<size_t>(t.offset + i);
        bytes[i] = t.shown && at < t.shown->size() ? static_cast<uint8_t>((*t.shown)[at]) : 0x20;
    }
    r.MarkDirty(kTextRecord);
}
