/*
 * Turns tempo, time format, song length and song position into MIDI messages for the displays of
 * three controllers. Each constructor subscribes to the values its display needs and the
 * destructor undoes the same subscriptions. OnOutputValue compares an incoming value with the last
 * one sent and passes on only a change, while song length and position are polled by Refresh. All
 * bytes leave through the output manager given at construction, which is held by reference and
 * must outlive the display manager.
 */
#include "controllers/MIDIDirectDisplayManagers.h"

#include "MessageIds.h"
#include "controllers/MIDIOutputManager.h"
#include "deck/DeckManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Sends the value one nibble per byte, highest first, because sysex data bytes must stay below
// 0x80; address and selector are not masked, so callers keep them below 0x80 too. A negative
// selector leaves its byte out. Address 1, selector 1, value 12850 (0x3232) and 6 nibbles give F0
// 00 20 7F 01 01 00 00 03 02 03 02 F7.
NibbleMessage BuildNibbleMessage(uint8_t address, int32_t selector, uint32_t value, int32_t nibbles) {
    NibbleMessage m;
    for (uint8_t b : {uint8_t{0xF0}, uint8_t{0x00}, uint8_t{0x20}, uint8_t{0x7F}, address}) m.bytes[m.length++] = b;
    if (selector >= 0) m.bytes[m.length++] = static_cast<uint8_t>(selector);
    // The clamp limits the shift to 28 bits and the message to 15 bytes; value bits above the
    // requested nibbles are dropped.
    for (int32_t i = std::clamp(nibbles, 0, 8) - 1; i >= 0; --i)
        m.bytes[m.length++] = static_cast<uint8_t>((value >> (4 * i)) & 0x0F);
    m.bytes[m.length++] = 0xF7;
    return m;
}

namespace {

constexpr uint32_t kSignedOffset = 0x80000000u;
// As the starting value it differs from any real length or position, so the first Refresh sends
// both, even when they are 0.
constexpr int32_t kUnsent = static_cast<int32_t>(0x80000000u);

}  // namespace

// ---------------------------------------------------------------------------------------------
// MixTrack Platinum

CMIDIMixtrackPro4DisplayManager::CMIDIMixtrackPro4DisplayManager(CMIDIOutputManager& output) : mOutput(output) {
    for (int32_t d = 0; d < kDecks; ++d) {
        mLastPosition[d] = kUnsent;
        mLastLength[d] = kUnsent;
        SubscribeUserIOOutput(kPitchedBPM, this, d, kDefaultDecks);
        SubscribeUserIOOutput(kTimeDisplayFormat, this, d, kDefaultDecks);
    }
}

CMIDIMixtrackPro4DisplayManager::~CMIDIMixtrackPro4DisplayManager() {
    for (int32_t d = 0; d < kDecks; ++d) {
        UnsubscribeUserIOOutput(kPitchedBPM, this, d, kDefaultDecks);
        UnsubscribeUserIOOutput(kTimeDisplayFormat, this, d, kDefaultDecks);
    }
}

void CMIDIMixtrackPro4DisplayManager::QueueValue(int32_t deck, uint8_t selector, uint32_t value, int32_t nibbles) {
    const NibbleMessage m = BuildNibbleMessage(static_cast<uint8_t>(deck + 1), selector, value, nibbles);
    mOutput.QueueBytes(m.bytes, m.length);
}

void CMIDIMixtrackPro4DisplayManager::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->deck_set != kDefaultDecks || message->deck_id < 0 || message->deck_id >= kDecks) return;
    const int32_t d = message->deck_id;
    if (message->userio_event == kPitchedBPM) {
        const float tempo = message->GetValue();
        // The comparison is with the last tempo sent, not the last received, so a slow drift still
        // gets through once it adds up. The negated form also drops NaN.
        if (!(std::fabs(tempo - mLastTempo[d]) > 0.001f)) return;
        mLastTempo[d] = tempo;
        // Hundredths of a BPM: 128.5 goes out as 12850.
        QueueValue(d, 0x01, static_cast<uint32_t>(std::lround(tempo * 100.0)), 6);
    } else if (message->userio_event == kTimeDisplayFormat) {
        const bool remaining = message->GetBool();
        if (remaining == mLastRemaining[d]) return;
        mLastRemaining[d] = remaining;
        const uint8_t note[3] = {static_cast<uint8_t>(0x90 | d), 0x46, static_cast<uint8_t>(remaining ? 0x7F : 0x00)};
        mOutput.QueueBytes(note, sizeof note);
    }
}

// Without a deck manager the last values stay untouched, so a later call still sends whatever
// differs.
void CMIDIMixtrackPro4DisplayManager::Refresh() {
    if (!gDeckManager) return;
    for (int32_t d = 0; d < kDecks; ++d) {
        const CDisplayDeckSong song(d);
        // Through single precision, as the controller's firmware counts them: exact up to 2^24 ms.
        const int32_t length = static_cast<int32_t>(static_cast<float>(song.LengthMs()));
        const int32_t position = static_cast<int32_t>(static_cast<float>(song.PositionMs()));
        if (length != mLastLength[d]) {
            mLastLength[d] = length;
            QueueValue(d, 0x03, static_cast<uint32_t>(length) + kSignedOffset, 8);
        }
        if (position != mLastPosition[d]) {
            mLastPosition[d] = position;
            // The offset keeps negative positions in order below zero's 0x80000000: -500 becomes
            // 0x7FFFFE0C. The cast comes first so that the addition wraps as unsigned instead of
            // overflowing.
            QueueValue(d, 0x04, static_cast<uint32_t>(position) + kSignedOffset, 8);
        }
    }
}

void CMIDIMixtrackPro4DisplayManager::OnDeactivate() {
    static constexpr uint8_t kOff[] = {0xF0, 0x00, 0x20, 0x7F, 0x02, 0xF7};
    mOutput.SendBytes({MIDIOutRecord::Of(kOff, sizeof kOff)});
}

// ---------------------------------------------------------------------------------------------
// DJ-202

CMIDI202DisplayManager::CMIDI202DisplayManager(CMIDIOutputManager& output)
    : mOutput(output), mLastKeepAlive(platform::MillisecondClock()) {
    static constexpr uint8_t kKeepAliveBytes[] = {0xBF, 0x64, 0x00};
    static constexpr uint8_t kOffBytes[] = {0xF0, 0x00, 0x20, 0x7F, 0x12, 0xF7};
    mKeepAlive.push_back(MIDIOutRecord::Of(kKeepAliveBytes, sizeof kKeepAliveBytes));
    mOff.push_back(MIDIOutRecord::Of(kOffBytes, sizeof kOffBytes));
    SubscribeUserIOOutput(kPitchedBPM, this, 0, kExternalDecks);
    SubscribeUserIOInput(kPitchWheelBPM, this, 0, kDefaultDecks);
    SendUserIOIntMessage(kConnectExternalDecks, 0, 0, kExternalDecks);
}

CMIDI202DisplayManager::~CMIDI202DisplayManager() {
    UnsubscribeUserIOOutput(kPitchedBPM, this, 0, kExternalDecks);
    UnsubscribeUserIOInput(kPitchWheelBPM, this, 0, kDefaultDecks);
}

// The wheel value counts tenths of a BPM: 1285 becomes 128.5 on the external deck, whose tempo
// OnOutputValue listens to.
bool CMIDI202DisplayManager::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (id == kPitchWheelBPM && message)
        SendUserIOFloatMessage(kPitchedBPM, 0, static_cast<float>(message->GetInt()) / 10.0f, kExternalDecks);
    return false;
}

void CMIDI202DisplayManager::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kPitchedBPM || message->deck_set != kExternalDecks) return;
    const float tempo = message->GetValue();
    // Tempos of 40 or less, and NaN, are dropped without being remembered, so going from 128 to 0
    // and back to 128 sends nothing new.
    if (tempo == mLastTempo || !(tempo > 40.0f)) return;
    mLastTempo = tempo;
    const int32_t a = static_cast<int32_t>(tempo * 10.0f + 0.5f);
    // A pitch bend message with the tempo in rounded tenths, low seven bits first: 128.5 gives
    // 1285, sent as EA 05 0A. Fourteen bits hold up to 1638.3 BPM.
    const uint8_t bytes[3] = {0xEA, static_cast<uint8_t>(a & 0x7F), static_cast<uint8_t>((a >> 7) & 0x7F)};
    mOutput.SendNow({MIDIOutRecord::Of(bytes, sizeof bytes)});
}

// Sends the keep-alive only when called, so its spacing depends on regular calls. The time moves
// on only after a send.
void CMIDI202DisplayManager::SendPending(int32_t, bool) {
    const uint32_t now = platform::MillisecondClock();
    if (!MoreThanPassed(now, mLastKeepAlive, kKeepAliveMs)) return;
    mOutput.SendNow(mKeepAlive);
    mLastKeepAlive = now;
}

void CMIDI202DisplayManager::OnDeactivate() { mOutput.SendNow(mOff); }

// ---------------------------------------------------------------------------------------------
// DDJ-SB2

CMIDISB2DisplayManager::CMIDISB2DisplayManager(CMIDIOutputManager& output) : mOutput(output) {
    for (int32_t d = 0; d < kDecks; ++d) SubscribeUserIOOutput(kPitchedBPM, this, d, kDefaultDecks);
}

CMIDISB2DisplayManager::~CMIDISB2DisplayManager() {
    for (int32_t d = 0; d < kDecks; ++d) UnsubscribeUserIOOutput(kPitchedBPM, this, d, kDefaultDecks);
}

void CMIDISB2DisplayManager::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kPitchedBPM || message->deck_set != kDefaultDecks ||
        message->deck_id < 0 || message->deck_id >= kDecks)
        return;
    const int32_t d = message->deck_id;
    const int32_t tempo = message->GetInt();
    if (tempo == mLastTempo[d]) return;
    mLastTempo[d] = tempo;
    // A tempo of 0 shows as six blank digits.
    const uint32_t value =
        tempo == 0 ? 0xFFFFFFu : static_cast<uint32_t>(static_cast<int64_t>(static_cast<float>(tempo) * 100.0f));
    // No selector here, the address alone names the deck. A tempo of 128 on deck 0 becomes 12800
    // (0x3200), with the digits 00 00 03 02 00 00 after address 0x11.
    const NibbleMessage m = BuildNibbleMessage(static_cast<uint8_t>(0x11 + d), -1, value, 6);
    mOutput.QueueBytes(m.bytes, m.length);
}
