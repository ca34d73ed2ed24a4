// CGUILevelMeter: the audio level of a deck, of the master output, of an input or of the offline
// player as a column (or row) of LED segments, mono or stereo, or as a plain green bar. Its values
// come from the peaks that the audio thread keeps: a processing node's peak pair, bound by the
// mixer or the stand-alone player through BindLevelMeter, else its deck's engine. Its level can
// also be sent to MIDI outputs.
//
// GUI thread. The audio thread only raises the peaks; the meter takes each with one atomic
// exchange, so a peak written while it reads is kept for the next read. The bound nodes are
// borrowed: their owner clears the binding before it deletes them.
#pragma once

#include "audio/LevelMeterBinder.h"
#include "controllers/MIDIOutCapableControl.h"
#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CAudioProcessingComponent;
class CGUIBitmap;

// The pitch of the meters' LED segments: a third of the long side of the vertical and of the
// horizontal LED image (each holds three segment frames). Set at start-up from the skin.
struct LevelMeterSegments {
    int32_t vertical = 0;
    int32_t horizontal = 0;
};
extern LevelMeterSegments gLevelMeterSegments;
void InitLevelMeterSegments();

class CGUILevelMeter : public CGUITaskElement,
                       public CDeckComponent,
                       public CMessageReceiver,
                       public CMIDIOutCapableControl {
public:
    // Peak values in dB: nothing measured since the last read, and silence.
    static constexpr float kNothing = -10000.0f;
    static constexpr float kSilence = -9999.0f;

    // The layout entry's attributes (ApplyXmlAttributes).
    CGUILevelMeter(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    // A vertical mono meter of the built-in images, without attributes.
    CGUILevelMeter();
    ~CGUILevelMeter() override;

    // The deck's attributes, the element's, then `draw_bars`, `stereo`, `horizontal`, `background`,
    // `output_id` and `size`; then the LED images of the orientation are made and the size set.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    // Also the number of segments: the long side over the segment pitch.
    void SetSize(int32_t width, int32_t height) override;
    // Attaches, then drops every stale peak of its sources so that it is not shown.
    void AttachToContainer(CGUILayoutContainer* container) override;
    // kChangedSongDeck of its own deck empties the meter; kUpdateColors re-tints the LED images.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    void RequestMIDIOutUpdate(int32_t) override;
    // Count 2 or less: the left (index 0) or right level scaled to the MIDI range. More: one LED
    // per index, the first half the left channel's, the second half the right's: 127 lit, 0 not.
    uint8_t GetMIDIOutValue(int32_t index, int32_t count) override;

    // Due 20 ms after the last run while it is shown and needs drawing.
    float GetUrgency(uint32_t now) override;
    // Takes the newest peaks and asks for a drawing when a level changed.
    void Tick() override;
    void Draw() override;

    // Binds the meter to processing nodes: one stereo node, or a node per side (each showing the
    // louder channel of its node); all null unbinds. Both last levels become -1 so that the next
    // tick shows the new source at once.
    void SetSources(CAudioProcessingComponent* stereo, CAudioProcessingComponent* left,
                    CAudioProcessingComponent* right);
    // The level its owner gives it in dB, instead of the peaks of a node or an engine (the sample
    // player's slots): shown at the next tick; kNothing leaves the level as it is.
    void SetOwnerLevel(float db) {
        mOwnerDriven = true;
        mOwnerLevel = db;
    }
    // The dB range: a value v shows as (offset + v) / (top + offset) of the meter.
    void SetRange(float top, float offset) {
        mRangeTop = top;
        mRangeOffset = offset;
    }

    int32_t GetSegments() const { return mSegments; }
    int32_t GetLeftLevel() const { return mLeftLevel; }
    int32_t GetRightLevel() const { return mRightLevel; }
    bool IsStereo() const { return mStereo; }
    bool IsHorizontal() const { return mHorizontal; }
    bool DrawsBars() const { return mDrawBars; }
    // The share of the range (0..1) a dB value shows as.
    float Fraction(float db) const;

    int32_t mMidiRange = 0;

private:
    void MakeImages();
    // The segment pitch of the orientation (8 with the built-in images).
    int32_t Pitch() const;
    // The newest left and right values in dB; false when there is nothing to take.
    bool TakePeaks(float& left, float& right);
    void DrawColumn(int32_t x, int32_t y, int32_t level);

    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mSegments = 0;
    bool mDrawBars = false;
    int32_t mLeftLevel = 0;
    int32_t mRightLevel = 0;
    int32_t mLastLeft = 1;
    int32_t mLastRight = 1;
    bool mStereo = false;
    std::unique_ptr<CGUIBitmap> mUnlit;
    std::unique_ptr<CGUIBitmap> mLit;
    bool mHorizontal = false;
    bool mHasOutputId = false;
    int32_t mOutputId = 0;
    float mRangeTop = 0.0f;
    float mRangeOffset = 30.0f;
    uint32_t mBackground = 0;
    int32_t mBackgroundRow = -1;
    bool mFollowsColors = false;
    CAudioProcessingComponent* mStereoSource = nullptr;
    CAudioProcessingComponent* mLeftSource = nullptr;
    CAudioProcessingComponent* mRightSource = nullptr;
    // The plain style's value in dB: the louder side of the newest peaks, kept until a new one.
    float mPlainLevel = kNothing;
    bool mOwnerDriven = false;
    float mOwnerLevel = kNothing;
};

// Finds the binding's meter in the layout by name and binds it (see SetSources); nothing when
// there is no such meter. The engine's binder, installed at start-up. GUI thread.
void BindLevelMeter(const LevelMeterBinding& binding);
