// CMIDIHC4500DisplayManager: the two-deck display of the HC4500: per deck two text lines of 12
// characters (the title and the artist, or a caption for a second after the pitch range or relay
// changed), the time in minutes, seconds and hundredths, the pitch or tempo read-out with its sign
// and decimal point, the percent played, a ring of 32 lamps that turns like a record, and the deck's
// lamps. Every message it can send is a cached record (124 a deck) with a dirty flag; only changed
// ones go out, text positions in pairs of nibbles.
//
// Threads: as every display manager (MIDIDisplayManager.h). The controller's refresh buttons
// (k4500RefreshDeckA / B) refresh and resend on the delivering thread under the MIDI manager's output
// lock, so that they never replace the shown texts beside the worker's flush; a thread that finds the
// lock taken leaves the resend to the next flush rather than wait, since the thread closing the
// device holds it while it waits for this manager's handlers to return.
#pragma once

#include "controllers/MIDIDisplayManager.h"
#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class CMIDIHC4500DisplayManager : public CMIDIDisplayManager,
                                  public CMessageReceiver,
                                  public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kDecks = 2;
    static constexpr int32_t kLamps = 66;
    static constexpr int32_t kValues = 58;
    static constexpr int32_t kLineLength = 12;
    static constexpr uint8_t kLampOn = 0x4D, kLampOff = 0x4E, kLampBlink = 0x4F;

    // `baseChannel` is the unit's first MIDI channel, counted from 0 (2 x unit number - 2).
    CMIDIHC4500DisplayManager(CMIDIOutputManager& output, int32_t baseChannel);
    ~CMIDIHC4500DisplayManager() override;

    void Refresh() override;
    void SendPending(int32_t budget, bool all) override;
    // Both decks read "VOSK" / "Connected" until the next refresh.
    void OnActivate() override;
    // Every lamp off, the read-outs blank and "VOSK" / "Disconnected".
    void OnDeactivate() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // kTimeDisplayFormat and kPitchRange of decks A and B.
    void OnOutputValue(UserIO_MessageData* message) override;

    CDisplayRecordCache& Lamps(int32_t deck) { return *mLamps[deck]; }
    CDisplayRecordCache& Values(int32_t deck) { return *mValues[deck]; }
    bool IsRemaining(int32_t deck) const { return mDeck[deck].remaining.load(); }
    bool IsTempoMode(int32_t deck) const { return mDeck[deck].tempoMode.load(); }

private:
    struct DeckState {
        std::atomic<bool> remaining{false};
        std::atomic<bool> tempoMode{false};
        std::atomic<int32_t> pitchRange{8};
        std::atomic<bool> pitchCaption{false};
        std::atomic<uint32_t> pitchCaptionTime{0};
        std::atomic<bool> restart{false};
        // The flushing thread's.
        std::optional<std::string> shown[2];
        int32_t offset[2] = {0, 0};
        uint32_t lastStep = 0;
        uint32_t scrollStart = 0;
        uint32_t interval = 2000;
    };

    uint8_t Status(int32_t deck) const;
    void SetLamp(int32_t deck, int32_t lamp, uint8_t command);
    void SetValue(int32_t deck, int32_t record, uint8_t control, uint8_t value);
    // Writes the 12 positions of a line (0 or 1) from the text, blanks past its end.
    void SetLine(int32_t deck, int32_t line, const char* text, size_t length);
    void SetNoDecoderReadOut(int32_t deck);
    // Everything but the lamps that follow the deck's state: the rewind of rested texts, each deck's
    // read-outs and lines, and the title's scroll step.
    void RefreshValues(uint32_t now);
    void UpdateDeck(int32_t deck, uint32_t now);
    void UpdateLine(int32_t deck, int32_t line, const std::string& text, uint32_t now);
    void ScrollStep(int32_t deck, uint32_t now);
    // The refresh buttons: refresh and resend all now when the output lock is free, else at the
    // next flush.
    void RefreshNow();

    CMIDIOutputManager& mOutput;
    const int32_t mBaseChannel;
    std::unique_ptr<CDisplayRecordCache> mLamps[kDecks];
    std::unique_ptr<CDisplayRecordCache> mValues[kDecks];
    DeckState mDeck[kDecks];
    std::atomic<bool> mRelayMode{false};
    std::atomic<bool> mRelayCaption{false};
    std::atomic<uint32_t> mRelayCaptionTime{0};
    std::atomic<double> mPlatterRpm{100.0 / 3.0};
    std::atomic<bool> mResendAll{false};
    MIDIOutRecordList mBatch;
};
