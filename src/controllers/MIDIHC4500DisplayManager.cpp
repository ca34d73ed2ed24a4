/*
 * Mirrors the decks on a controller's display: time, pitch or tempo, percent played, a turning
 * ring of lamps and two lines of text. Bus and hub handlers mostly just store atomics, which
 * Refresh combines with each deck's song and decoder into cached lamp and value records.
 * SendPending then packs the changed records into one batch for the output manager. Shown texts,
 * scroll offsets and the batch are plain fields, so once the object is built, Refresh and
 * SendPending need the MIDI manager's output lock, which RefreshNow takes for itself.
 */
#include "controllers/MIDIHC4500DisplayManager.h"

#include "MessageIds.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kBusIds[] = {k4500TimeRemainingA, k4500TimeRemainingB, kChangedSongDeck,   k4500TitleButtonA,
                               k4500TitleButtonB,   k4500BPMButtonA,     k4500BPMButtonB,    k4500RefreshDeckA,
                               k4500RefreshDeckB,   k33RPM,              k45RPM,             kPitchSliderRangeA,
                               kPitchSliderRangeB,  kRelayCrossfadeLength, kRelayMode};
constexpr int32_t kOutputIds[] = {kPitchRange, kTimeDisplayFormat};
constexpr uint8_t kBlank = 0x6F;
constexpr uint32_t kCaptionMs = 1000;
constexpr uint32_t kScrollRestMs = 3000;
constexpr uint32_t kRewindMs = 500;
constexpr int32_t kRingFirstLamp = 34;
constexpr int32_t kRingLamps = 32;

// The text positions' control numbers: line 1 skips 6 (1 to 5, 7 to 13), its low nibbles 32 above;
// line 2 runs 14 to 25 and 46 to 57.
uint8_t HighControl(int32_t line, int32_t i) {
    return static_cast<uint8_t>(line == 0 ? (i <= 4 ? i + 1 : i + 2) : 14 + i);
}
uint8_t LowControl(int32_t line, int32_t i) { return static_cast<uint8_t>(line == 0 ? HighControl(0, i) + 32 : 46 + i); }
// High nibbles sit in records 10 to 21 and 34 to 45, each low nibble 12 records further on.
// SetLine and SendPending both rely on that distance, and records 0 to 9 stay free for the
// read-outs.
int32_t HighRecord(int32_t line, int32_t i) { return (line == 0 ? 10 : 34) + i; }

// The unsigned difference survives the clock's wrap: since 500 ms before it and now 200 ms after
// it give 700, inside a span of 1000. A time stored after the pass read its clock counts as not
// yet begun.
bool Within(uint32_t now, bool set, uint32_t since, uint32_t span) {
    return set && static_cast<int32_t>(now - since) >= 0 && now - since < span;
}

}  // namespace

CMIDIHC4500DisplayManager::CMIDIHC4500DisplayManager(CMIDIOutputManager& output, int32_t baseChannel)
    : mOutput(output), mBaseChannel(baseChannel) {
    const uint32_t now = platform::MillisecondClock();
    for (int32_t d = 0; d < kDecks; ++d) {
        mLamps[d] = std::make_unique<CDisplayRecordCache>(kLamps);
        mValues[d] = std::make_unique<CDisplayRecordCache>(kValues);
        // An empty record is skipped when sending, so a lamp stays out of the batch until SetLamp
        // has first given it a message, although its dirty flag starts set.
        for (int32_t i = 0; i < kLamps; ++i) mLamps[d]->Record(static_cast<size_t>(i)).length = 0;
        for (int32_t i = 0; i < kValues; ++i) mValues[d]->Record(static_cast<size_t>(i)).length = 0;
        mDeck[d].lastStep = now;
    }
    mBatch.reserve(2 * (kLamps + kValues));
    for (int32_t id : kBusIds) SubscribeInternalMessage(id, this);
    for (int32_t id : kOutputIds) SubscribeUserIOOutput(id, this, -1, kDefaultDecks);
    // The read-outs from the start; the lamps wait for the first refresh.
    RefreshValues(now);
}

CMIDIHC4500DisplayManager::~CMIDIHC4500DisplayManager() {
    // Both subscriptions were made with this object's address, so they end here, before the
    // members the handlers write to are destroyed.
    for (int32_t id : kOutputIds) UnsubscribeUserIOOutputEverywhere(id, this);
    for (int32_t id : kBusIds) UnsubscribeInternalMessage(id, this);
}

uint8_t CMIDIHC4500DisplayManager::Status(int32_t deck) const {
    // The low four bits carry the channel and wrap: base channel 15 puts deck 1 on channel 0,
    // status 0xB0.
    return static_cast<uint8_t>(0xB0 | ((mBaseChannel + deck) & 0x0F));
}

void CMIDIHC4500DisplayManager::SetLamp(int32_t deck, int32_t lamp, uint8_t command) {
    // The command travels as the control number and the lamp's number as the value, so switching a
    // lamp changes the record's second byte. Comparing only the value byte would miss it, hence
    // SetMessage.
    mLamps[deck]->SetMessage(static_cast<size_t>(lamp), Status(deck), command, static_cast<uint8_t>(lamp));
}

void CMIDIHC4500DisplayManager::SetValue(int32_t deck, int32_t record, uint8_t control, uint8_t value) {
    mValues[deck]->SetMessage(static_cast<size_t>(record), Status(deck), control, value);
}

void CMIDIHC4500DisplayManager::SetLine(int32_t deck, int32_t line, const char* text, size_t length) {
    CDisplayRecordCache& values = *mValues[deck];
    const uint8_t status = Status(deck);
    for (int32_t i = 0; i < kLineLength; ++i) {
        // Positions past the text are filled with spaces, which wipes what a longer text left
        // there. The cast to unsigned keeps Latin-1 characters above 0x7F from turning negative
        // before the shift below.
        uint8_t c = static_cast<size_t>(i) < length ? static_cast<uint8_t>(text[i]) : 0x20;
        // The display's character set has the dollar sign elsewhere.
        if (c == 0x24) c = 0xAB;
        const size_t high = static_cast<size_t>(HighRecord(line, i));
        const size_t low = high + 12;
        const uint8_t highBytes[3] = {status, HighControl(line, i), static_cast<uint8_t>(c >> 4)};
        const uint8_t lowBytes[3] = {status, LowControl(line, i), static_cast<uint8_t>(c & 0x0F)};
        const MIDIOutRecord& h = values.Record(high);
        const MIDIOutRecord& l = values.Record(low);
        // Both halves are rewritten and marked together, even when just one nibble differs,
        // because SendPending sends them as a pair.
        if (h.length == 3 && l.length == 3 && std::memcmp(h.bytes, highBytes, 3) == 0 &&
            std::memcmp(l.bytes, lowBytes, 3) == 0)
            continue;
        values.Record(high) = MIDIOutRecord::Of(highBytes, 3);
        values.Record(low) = MIDIOutRecord::Of(lowBytes, 3);
        values.MarkDirty(high);
        values.MarkDirty(low);
    }
}

// Shared by UpdateDeck, for a deck without a decoder, and OnDeactivate: sign 0, both number bytes
// blank, and the decimal, loop and cue lamps off.
void CMIDIHC4500DisplayManager::SetNoDecoderReadOut(int32_t d) {
    SetValue(d, 5, 0x45, 0);
    SetValue(d, 6, 0x46, kBlank);
    SetValue(d, 7, 0x47, kBlank);
    for (int32_t lamp : {10, 11, 12, 22, 23, 24, 25, 26, 27, 28, 29}) SetLamp(d, lamp, kLampOff);
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CMIDIHC4500DisplayManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    const uint32_t now = platform::MillisecondClock();
    switch (id) {
        case k4500TimeRemainingA:
        case k4500TimeRemainingB: {
            // Only a button's switching on toggles the time.
            auto* button = q ? dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(q)) : nullptr;
            if (!button || !button->IsOn()) break;
            const int32_t d = id == k4500TimeRemainingA ? 0 : 1;
            const bool remaining = !mDeck[d].remaining.load();
            mDeck[d].remaining.store(remaining);
            const int32_t announce = remaining ? (d == 0 ? kTimeRemainingA : kTimeRemainingB)
                                               : (d == 0 ? kElapsedTimeA : kElapsedTimeB);
            // The new state is stored before it is announced, so a receiver that reacts at once
            // finds it in place. This object is passed along as the sender.
            BroadcastMessage(announce, 0, reinterpret_cast<intptr_t>(this));
            break;
        }
        case kChangedSongDeck:
            // The test also keeps the index inside the deck array. Only a flag is raised here;
            // ScrollStep does the restart in the flush, where the scroll fields belong.
            if (p == 0 || p == 1) mDeck[p].restart.store(true);
            break;
        case k4500TitleButtonA:
        case k4500TitleButtonB: mDeck[id == k4500TitleButtonA ? 0 : 1].restart.store(true); break;
        case k4500BPMButtonA:
        case k4500BPMButtonB: {
            std::atomic<bool>& mode = mDeck[id == k4500BPMButtonA ? 0 : 1].tempoMode;
            mode.store(!mode.load());
            break;
        }
        case k4500RefreshDeckA:
        case k4500RefreshDeckB:
            if (p == 0) RefreshNow();
            break;
        case k33RPM: mPlatterRpm.store(100.0 / 3.0); break;
        case k45RPM: mPlatterRpm.store(45.0); break;
        case kPitchSliderRangeA:
        case kPitchSliderRangeB: {
            DeckState& deck = mDeck[id == kPitchSliderRangeA ? 0 : 1];
            // The time goes in before the flag; the other way round, a flush in between could pair
            // a raised flag with an old time and leave the caption out.
            deck.pitchCaptionTime.store(now);
            deck.pitchCaption.store(true);
            break;
        }
        case kRelayMode:
            mRelayMode.store(p != 0);
            mRelayCaptionTime.store(now);
            mRelayCaption.store(true);
            break;
        case kRelayCrossfadeLength:
            if (p != 0) {
                mRelayCaptionTime.store(now);
                mRelayCaption.store(true);
            }
            break;
        default: break;
    }
    return false;
}

void CMIDIHC4500DisplayManager::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->deck_set != kDefaultDecks || message->deck_id < 0 || message->deck_id >= kDecks) return;
    DeckState& deck = mDeck[message->deck_id];
    if (message->userio_event == kTimeDisplayFormat) {
        deck.remaining.store(message->GetInt() != 0);
    } else if (message->userio_event == kPitchRange) {
        // The range is stored first, so the caption does not appear with the previous percentage.
        deck.pitchRange.store(message->GetInt());
        deck.pitchCaptionTime.store(platform::MillisecondClock());
        deck.pitchCaption.store(true);
    }
}

void CMIDIHC4500DisplayManager::RefreshNow() {
    CMIDIManager* manager = gMIDIManager;
    if (!manager) {
        mResendAll.store(true);
        return;
    }
    // Trying instead of waiting keeps the calling thread from stalling behind a flush in progress.
    if (!manager->mOutputLock.TryLock()) {
        // The flush that holds it, or the next one, resends everything.
        mResendAll.store(true);
        return;
    }
    // Refresh comes first so that the full resend carries current values.
    Refresh();
    SendPending(256, true);
    manager->mOutputLock.Unlock();
}

// ---------------------------------------------------------------------------------------------
// Refresh

void CMIDIHC4500DisplayManager::Refresh() {
    const uint32_t now = platform::MillisecondClock();
    CDeckManager* decks = gDeckManager;
    // Lamps that follow the deck's state.
    for (int32_t d = 0; d < kDecks; ++d) {
        const CDisplayDeckSong song(d);
        CTurntableDecoder* decoder = decks ? decks->GetDecoder(d) : nullptr;
        const bool remaining = mDeck[d].remaining.load();
        const bool engaged = decks && decks->IsDeckEngaged(d);
        SetLamp(d, 2, remaining ? kLampOn : kLampOff);
        SetLamp(d, 3, remaining ? kLampOff : kLampOn);
        if (mRelayMode.load()) {
            // Lit for every other half second of the clock: at 1700 ms the quotient is 3 and the
            // lamp is on, at 2100 ms it is 4 and off. Both decks read the same clock value, so
            // they blink together.
            SetLamp(d, 4, (now / 500) % 2 == 1 ? kLampOn : kLampOff);
            SetLamp(d, 5, kLampOff);
        } else {
            SetLamp(d, 4, engaged ? kLampOn : kLampOff);
            SetLamp(d, 5, engaged ? kLampOff : kLampOn);
        }
        for (int32_t lamp : {7, 8, 30, 31}) SetLamp(d, lamp, song ? kLampOn : kLampOff);
        SetLamp(d, 9, kLampOff);
        SetLamp(d, 20, decoder && decoder->mKeyLock.load() ? kLampOn : kLampOff);
        SetLamp(d, 32, decoder && song && decoder->mHoldMode1.load() ? kLampOn : kLampOff);
    }
    RefreshValues(now);
}

void CMIDIHC4500DisplayManager::RefreshValues(uint32_t now) {
    // A text whose tails both show, and that has rested, starts over.
    for (auto& deck : mDeck) {
        const auto tail = [&](int32_t line) {
            // A line without text has length 0 and so counts as showing its tail.
            const int32_t length = deck.shown[line] ? static_cast<int32_t>(deck.shown[line]->size()) : 0;
            return length - deck.offset[line] <= kLineLength;
        };
        if (MoreThanPassed(now, deck.lastStep, kRewindMs) && tail(0) && tail(1)) deck.offset[0] = deck.offset[1] = 0;
    }
    for (int32_t d = 0; d < kDecks; ++d) {
        // The order matters: UpdateDeck stores the current title, and ScrollStep then measures it
        // to set its pace. A step taken now therefore shows at the next refresh.
        UpdateDeck(d, now);
        ScrollStep(d, now);
    }
}

void CMIDIHC4500DisplayManager::UpdateDeck(int32_t d, uint32_t now) {
    DeckState& state = mDeck[d];
    CDeckManager* decks = gDeckManager;
    SetValue(d, 0, 0x40, 0x6F);
    SetValue(d, 1, 0x41, 0x6F);
    // Keeps a reference to the song until the function returns, so the pointer below stays valid
    // if the deck changes songs meanwhile.
    const CDisplayDeckSong song(d);
    CSongInfo* info = song.Song();
    CTurntableDecoder* decoder = decks ? decks->GetDecoder(d) : nullptr;
    const double length = song.LengthMs();
    const double position = std::max(song.PositionMs(), 0.0);
    // Time.
    if (!info) {
        for (int32_t r = 2; r <= 4; ++r) SetValue(d, r, static_cast<uint8_t>(0x40 + r), kBlank);
    } else {
        double t = position;
        // Clamped at zero, since the position may run past the song's end.
        if (state.remaining.load()) t = std::max(std::trunc(length) - position, 0.0);
        // Minutes, seconds and hundredths go out as separate numbers: 125430 ms gives 2, 5 and 43.
        SetValue(d, 2, 0x42, static_cast<uint8_t>(static_cast<int64_t>(t / 60000.0)));
        SetValue(d, 3, 0x43, static_cast<uint8_t>(static_cast<int64_t>(t / 1000.0) % 60));
        SetValue(d, 4, 0x44, static_cast<uint8_t>(static_cast<int64_t>(t / 10.0) % 100));
    }
    // Pitch or tempo read-out, and the loop lamps.
    if (!decoder) {
        SetNoDecoderReadOut(d);
    } else {
        // Reverse play has a negative pitch; the read-outs work from its size alone.
        const double speed = std::fabs(decoder->GetPitch());
        int64_t v = 0;
        uint8_t sign = 0;
        if (state.tempoMode.load() && info) {
            // The tempo is rounded to hundredths before the format is chosen: 87.5 BPM gives 8750,
            // sent as 87 and 50, while 134.4 gives 13440, cut to 1344 and sent as 13 and 44.
            // Rounding first also makes 99.996 come out as 100.0 with one decimal.
            v = std::llround(std::fabs(info->mTempo.load() * speed) * 100.0);
            const bool oneDecimal = v > 9999;
            if (oneDecimal) v = std::llround(static_cast<double>(v) / 10.0);
            SetLamp(d, 11, oneDecimal ? kLampOff : kLampOn);
            SetLamp(d, 10, oneDecimal ? kLampOn : kLampOff);
            SetLamp(d, 6, kLampOn);
        } else {
            // The deviation in hundredths of a percent; the added 0.00005 is half a unit, so the
            // truncation rounds. Speed 0.92 gives 800, sent as 8 and 0 with sign 2. A deviation
            // that rounds to zero gets no sign.
            v = static_cast<int64_t>((std::fabs(speed - 1.0) + 0.00005) * 10000.0);
            sign = v == 0 ? 0 : speed < 1.0 ? 2 : 1;
            SetLamp(d, 10, kLampOff);
            SetLamp(d, 11, kLampOn);
            SetLamp(d, 6, kLampOff);
        }
        SetValue(d, 5, 0x45, sign);
        SetValue(d, 6, 0x46, static_cast<uint8_t>(v / 100));
        SetValue(d, 7, 0x47, static_cast<uint8_t>(v % 100));

        const bool active = decoder->IsLoopActive();
        const bool inPending = decoder->mLoopInRequest.load();
        int32_t k = -1;
        bool key[2] = {false, false}, cue[2] = {false, false};
        if (info) {
            // The decoder came from the deck manager, so that pointer is not null here. Without a
            // song the slot stays -1, which matches neither lamp pair.
            k = info->FindLoopSlot(decks->GetLoopPanelSelection(d));
            for (int32_t loop = 0; loop < CSongInfo::kLoopCount; ++loop) {
                const int32_t slot = info->FindLoopSlot(loop);
                if (slot == 0 || slot == 1) key[slot] = true;
            }
            // Held while the cue records are looked up and read, so the pointers are not used
            // outside the lock. A start of -1 counts as no cue.
            CLockGuard markers(info->GetMarkerLock());
            for (int32_t c = 0; c < 2; ++c) {
                const CSongMarker* record = info->GetCueRecord(c);
                cue[c] = record && record->mStart != -1;
            }
        }
        for (int32_t slot = 0; slot < 2; ++slot) {
            // An active loop in the selected slot blinks, and any other stored loop is steadily
            // lit. The cue lamps copy the loop lamp when it is not off; otherwise a pending
            // loop-in blinks, and last a stored cue lights them.
            const uint8_t loopLamp = active && k == slot ? kLampBlink : key[slot] ? kLampOn : kLampOff;
            const uint8_t cueLamp = loopLamp != kLampOff ? loopLamp
                                    : inPending && k == slot ? kLampBlink
                                    : cue[slot]             ? kLampOn
                                                            : kLampOff;
            SetLamp(d, 24 + slot, loopLamp);
            SetLamp(d, 28 + slot, loopLamp);
            SetLamp(d, 26 + slot, cueLamp);
            SetLamp(d, 22 + slot, cueLamp);
        }
    }
    // Percent played.
    int32_t percent = 0;
    // The length test avoids a division by zero, and the cap holds the value at 100 when the
    // position runs past the end.
    if (info && length > 0.0) percent = std::min(static_cast<int32_t>(position / length * 100.0), 100);
    SetValue(d, 8, 0x48, static_cast<uint8_t>(percent));
    // The ring turns at the platter's speed from the nearest cue.
    int32_t segment = -1;
    if (info) {
        double from = 0.0;
        {
            CLockGuard markers(info->GetMarkerLock());
            const CSongMarker* nearest = info->FindNearestCue(static_cast<int32_t>(position));
            if (nearest && nearest->mStart != -1) from = nearest->mStart;
        }
        // The 1/64 turn is half a lamp's width. At 33 1/3 RPM a turn takes 1.8 s, so 450 ms past
        // the cue gives 0.25 - 0.015625, times 32 is 7.5, and ring lamp 7 lights. Subtracting the
        // floor also brings a position before the cue into 0 to 1: exactly on the cue, -1/64
        // becomes 63/64, lamp 31.
        const double phase = (position - from) / 60000.0 * mPlatterRpm.load() - 1.0 / 64.0;
        segment = std::clamp(static_cast<int32_t>((phase - std::floor(phase)) * kRingLamps), 0, kRingLamps - 1);
    }
    // Setting all of them is cheap to send: when the ring advances, only the lamp left and the
    // lamp entered change their records. Segment -1 turns the whole ring off.
    for (int32_t s = 0; s < kRingLamps; ++s) SetLamp(d, kRingFirstLamp + s, s == segment ? kLampOn : kLampOff);
    // The two lines.
    UpdateLine(d, 0, song.Latin1Field(kFieldTitle), now);
    UpdateLine(d, 1, song.Latin1Field(kFieldArtist), now);
}

void CMIDIHC4500DisplayManager::UpdateLine(int32_t d, int32_t line, const std::string& text, uint32_t now) {
    DeckState& state = mDeck[d];
    std::optional<std::string>& shown = state.shown[line];
    // The text is tracked even while a caption covers it, so the right title returns when the
    // caption ends. A changed text starts from its first character.
    if (text.empty()) {
        shown.reset();
        state.offset[line] = 0;
    } else if (!shown || *shown != text) {
        shown = text;
        state.offset[line] = 0;
    }
    char caption[kLineLength + 1];
    // The pitch caption belongs to one deck and wins over the relay caption, which shows on all
    // decks. Both are cut to the line's length by the buffer size.
    if (Within(now, state.pitchCaption.load(), state.pitchCaptionTime.load(), kCaptionMs)) {
        if (line == 0) std::snprintf(caption, sizeof caption, "Pitch Range");
        else std::snprintf(caption, sizeof caption, "  +/- %d%%", state.pitchRange.load());
    } else if (Within(now, mRelayCaption.load(), mRelayCaptionTime.load(), kCaptionMs)) {
        if (line == 0) std::snprintf(caption, sizeof caption, "Relay %s", mRelayMode.load() ? "ON" : "OFF");
        else std::snprintf(caption, sizeof caption, "fade - %ds", gDeckManager ? gDeckManager->mRelayCrossfadeLength : 0);
    } else {
        const size_t from = shown ? std::min(static_cast<size_t>(state.offset[line]), shown->size()) : 0;
        if (shown) SetLine(d, line, shown->data() + from, shown->size() - from);
        else SetLine(d, line, "", 0);
        return;
    }
    SetLine(d, line, caption, std::strlen(caption));
}

void CMIDIHC4500DisplayManager::ScrollStep(int32_t d, uint32_t now) {
    DeckState& state = mDeck[d];
    const int32_t length = state.shown[0] ? static_cast<int32_t>(state.shown[0]->size()) : 0;
    // The exchange consumes the request, so one press or song change restarts once. The pace
    // spreads the title's travel over about two seconds: 20 characters give 2000 / 9 = 222 ms a
    // step, and titles of 11 or fewer take the plain 2000, avoiding a division by zero.
    if (state.restart.exchange(false)) {
        state.offset[0] = 0;
        state.interval = length > 11 ? 2000u / static_cast<uint32_t>(length - 11) : 2000u;
        state.lastStep = state.scrollStart = now;
    } else if (static_cast<int32_t>(now - state.scrollStart) >= static_cast<int32_t>(kScrollRestMs)) {
        // Three seconds after a restart the title returns to its beginning and stays there until
        // the next restart.
        state.offset[0] = 0;
    } else if (MoreThanPassed(now, state.lastStep, state.interval)) {
        if (length - state.offset[0] > kLineLength) ++state.offset[0];
        state.lastStep = now;
    }
}

// ---------------------------------------------------------------------------------------------
// Sending, switching on and off

void CMIDIHC4500DisplayManager::SendPending(int32_t budget, bool all) {
    // Takes up a resend that RefreshNow could not do itself, clearing the request in the same
    // step.
    if (mResendAll.exchange(false)) all = true;
    mBatch.clear();
    // The budget is shared, so the first deck is served first; whatever does not fit keeps its
    // dirty flag for a later call.
    for (int32_t d = 0; d < kDecks && budget > 0; ++d) {
        CDisplayRecordCache& values = *mValues[d];
        // The text positions, a pair of nibbles counting once.
        for (int32_t first : {10, 34}) {
            for (int32_t i = 0; i < kLineLength && budget > 0; ++i) {
                const size_t high = static_cast<size_t>(first + i), low = high + 12;
                // One changed half is enough to send both, so the display gets complete
                // characters.
                if (!(all || values.IsDirty(high) || values.IsDirty(low))) continue;
                if (values.Record(high).length == 0 || values.Record(low).length == 0) continue;
                values.ClearDirty(high);
                values.ClearDirty(low);
                mBatch.push_back(values.Record(high));
                mBatch.push_back(values.Record(low));
                --budget;
            }
        }
        mLamps[d]->Collect(mBatch, budget, all);
        for (int32_t r = 0; r < 10 && budget > 0; ++r) {
            const size_t index = static_cast<size_t>(r);
            if (!(all || values.IsDirty(index)) || values.Record(index).length == 0) continue;
            values.ClearDirty(index);
            mBatch.push_back(values.Record(index));
            --budget;
        }
    }
    if (!mBatch.empty()) mOutput.SendBytes(mBatch);
}

void CMIDIHC4500DisplayManager::OnActivate() {
    // Changes only the records; a later SendPending transmits them, and the next refresh replaces
    // the greeting with the deck's own lines.
    for (int32_t d = 0; d < kDecks; ++d) {
        SetLine(d, 0, "VOSK", 4);
        SetLine(d, 1, "Connected", 9);
    }
}

void CMIDIHC4500DisplayManager::OnDeactivate() {
    for (int32_t d = 0; d < kDecks; ++d) {
        // A lamp whose record is still empty is given an off message too, so the whole panel goes
        // dark. The caller must still run SendPending afterwards for the device to receive any of
        // this.
        for (int32_t lamp = 0; lamp < kLamps; ++lamp) SetLamp(d, lamp, kLampOff);
        for (int32_t r = 2; r <= 4; ++r) SetValue(d, r, static_cast<uint8_t>(0x40 + r), kBlank);
        SetNoDecoderReadOut(d);
        SetValue(d, 8, 0x48, 0);
        SetLine(d, 0, "VOSK", 4);
        SetLine(d, 1, "Disconnected", 12);
    }
}
