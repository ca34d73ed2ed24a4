// CGUITempoDisplay: the rhythm of two decks at a glance. For each deck it takes 2048 analysis steps
// of the decoded audio around the play position, forms their energy envelope, computes its
// autocorrelation with a real FFT and draws it as a bar graph: the first deck's hangs from the top
// edge in red, the second deck's rises from the bottom edge in orange. Peaks mark the beat period
// and its multiples; each graph's horizontal scale follows its deck's stable speed, so two decks at
// the same tempo show their peaks at the same places. A click asks for the master clock display.
// GUI thread; a deck's records are copied under its buffer's lock. Redrawn at most every 100 ms.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct StepRecord;

class CGUITempoDisplay : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int32_t kPoints = 2048;
    static constexpr int32_t kLags = 1024;
    static constexpr uint32_t kFirstDeckColour = 0xE00000;
    static constexpr uint32_t kSecondDeckColour = 0xEBA511;

    CGUITempoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // The element's attributes, then `min_width`, `min_height`, `deck_id_1` (0) and `deck_id_2` (1).
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    void SetSize(int32_t width, int32_t height) override;
    // Posts kDisplayMasterClock.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMessage(int32_t, intptr_t, intptr_t) override { return false; }
    // Due 100 ms after the last run while shown and asked to redraw.
    float GetUrgency(uint32_t now) override;
    // Asks for a redraw while either deck has a song.
    void Tick() override;
    void Draw() override;

    // The envelope of the first 2048 records (their band sums, windowed), its autocorrelation
    // normalised to the largest value past lag 7 when that is positive: lags 0 to 1023 into `lags`.
    // `work` holds 2048 floats.
    void Autocorrelate(const StepRecord* records, float* work, float* lags) const;
    // Pixels per lag at a stable speed (at least 0.25).
    static double LagWidth(double stableSpeed);
    // Adds each lag's bar (its height the lag's value times `height`) to the coverage rows of the
    // columns it spans, the last column by the part it covers.
    static void AccumulateBars(const float* lags, double lagWidth, int32_t width, int32_t height, uint16_t* coverage);
    // A colour added to a pixel, each channel saturating on its own.
    static uint32_t AddSaturating(uint32_t pixel, uint32_t colour);

    CDeckComponent mDecks[2];

private:
    // Analyses and draws one deck; nothing when its buffer holds too few blocks around the position.
    void DrawDeck(int32_t index, uint32_t colour);

    std::vector<float> mWindow;
    std::vector<float> mWork;
    std::vector<float> mLags;
    std::vector<StepRecord> mRecords;
    std::vector<uint16_t> mCoverage;
};
