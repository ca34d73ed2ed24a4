// CGUIKnob: a rotary control. So far an element of the layout with its value, range, snap points
// and Ctrl-click value (what the central controller and the setup screen set and read), the stored
// value setting, the automatic-gain options of a song gain knob, and the binding of a deck's song
// gain knob to the song its deck holds: the knob follows the decks' announcements of their songs
// itself (the deck only names its knob). Drawing, dragging and MIDI come with the knob's own work.
// GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CSongInfo;

class CGUIKnob : public CGUIElement, public CMessageReceiver {
public:
    CGUIKnob();
    // The layout entry's attributes: the element's, then `range_low`, `range_high`, `value`,
    // `ctrl_click_value` and `snap_values`.
    CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIKnob() override;

    // kChangedSongInfo from the deck that names this knob its gain knob binds the knob to the
    // announced song, or clears the binding for none. A deck announces its new song before it lets
    // the old one go.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // Binds the knob to the song's gain; null clears the binding.
    void BindTrackGain(CSongInfo* song) { mTrack = song; }
    CSongInfo* GetBoundTrack() const { return mTrack; }

    // The knob's own value runs from -1 (left end stop) to 1 (right end stop); the scaled value maps
    // it linearly onto the range, or is the value of the snap point it sits on.
    float GetValue() const { return mValue; }
    void SetValue(float value);
    float GetScaledValue();
    // Snap mode: the position of the last snap point whose scaled value is at most x (unchanged when
    // there is none); else the linear inverse, not clamped.
    void SetScaledValue(float scaled);
    float GetRangeLow() const { return mRangeLow; }
    float GetRangeHigh() const { return mRangeHigh; }
    void SetRange(float low, float high);
    // Appends a snap point at the fraction (0..1) of the travel, turns snap mode on, keeps the points
    // sorted by position and makes the range run from the first point's value to the last's.
    void AddSnapPoint(float fraction, float scaled);
    void RemoveSnapPoints();
    bool IsSnapMode() const { return !mSnapPoints.empty(); }
    // Moves the value onto the nearest snap point and answers that point's scaled value.
    float SnapValue();
    // The value Ctrl+click sets: scaled, and the knob value it stands for.
    float GetCtrlClickScaledValue() const { return mCtrlClickScaled; }
    float GetCtrlClickValue() const { return mCtrlClickValue; }
    void SetCtrlClickValue(float value) { mCtrlClickValue = value; }
    // Writes (1 - value) x 10000 as the DWORD setting of that name when enable is 1 or more; false for
    // no name. The reader restores value = (10000 - stored) / 10000.
    bool WriteValueSetting(std::u16string_view name, int32_t enable);

    // A song gain knob's automatic gain: whether it applies, and the offset from the standard target
    // in dB.
    void SetAutoGain(bool on) { mAutoGain = on; }
    bool GetAutoGain() const { return mAutoGain; }
    void SetAutoGainTargetOffset(int32_t offset) { mAutoGainTargetOffset = offset; }
    int32_t GetAutoGainTargetOffset() const { return mAutoGainTargetOffset; }

private:
    struct SnapPoint {
        float position;  // knob value, -1..1
        float scaled;
    };
    void ApplyKnobAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    CSongInfo* mTrack = nullptr;
    float mValue = 0.0f;
    float mRangeLow = -1.0f;
    float mRangeHigh = 1.0f;
    float mCtrlClickScaled = 0.0f;
    float mCtrlClickValue = 0.0f;
    std::vector<SnapPoint> mSnapPoints;
    bool mAutoGain = true;
    int32_t mAutoGainTargetOffset = 0;
};
