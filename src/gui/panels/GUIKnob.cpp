#include "gui/panels/GUIKnob.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"

#include <algorithm>
#include <cmath>

CGUIKnob::CGUIKnob() { SubscribeInternalMessage(kChangedSongInfo, this); }

CGUIKnob::CGUIKnob(int32_t count, const std::u16string_view* names, const std::u16string_view* values) : CGUIKnob() {
    ApplyXmlAttributes(count, names, values);
    ApplyKnobAttributes(count, names, values);
}

void CGUIKnob::ApplyKnobAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    bool hasCtrlClick = false;
    float value = 0.0f;
    std::u16string_view snapValues;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"range_low") mRangeLow = static_cast<float>(ParseDecimalNumber(values[i]));
        else if (names[i] == u"range_high") mRangeHigh = static_cast<float>(ParseDecimalNumber(values[i]));
        else if (names[i] == u"value") value = static_cast<float>(ParseDecimalNumber(values[i]));
        else if (names[i] == u"snap_values") snapValues = values[i];
        else if (names[i] == u"ctrl_click_value") {
            mCtrlClickScaled = static_cast<float>(ParseDecimalNumber(values[i]));
            hasCtrlClick = true;
        }
    }
    if (!snapValues.empty()) {
        // The k-th of n + 1 values sits at k / n of the travel; fewer than two values make no points.
        std::vector<float> parsed;
        size_t start = 0;
        while (start <= snapValues.size()) {
            size_t comma = snapValues.find(u',', start);
            if (comma == std::u16string_view::npos) comma = snapValues.size();
            parsed.push_back(static_cast<float>(ParseDecimalNumber(snapValues.substr(start, comma - start))));
            start = comma + 1;
        }
        if (parsed.size() >= 2)
            for (size_t k = 0; k < parsed.size(); ++k)
                AddSnapPoint(static_cast<float>(k) / static_cast<float>(parsed.size() - 1), parsed[k]);
    }
    if (!hasCtrlClick) mCtrlClickScaled = (mRangeLow + mRangeHigh) * 0.5f;
    const float span = mRangeHigh - mRangeLow;
    mCtrlClickValue = span != 0.0f ? 2.0f * (mCtrlClickScaled - mRangeLow) / span - 1.0f : 0.0f;
    SetScaledValue(value);
}

void CGUIKnob::SetValue(float value) {
    if (value == mValue) return;
    mValue = value;
    SetNeedsRedraw(true);
}

void CGUIKnob::SetRange(float low, float high) {
    mRangeLow = low;
    mRangeHigh = high;
}

float CGUIKnob::GetScaledValue() {
    if (IsSnapMode()) return SnapValue();
    return mRangeLow + (mValue + 1.0f) * 0.5f * (mRangeHigh - mRangeLow);
}

void CGUIKnob::SetScaledValue(float scaled) {
    if (IsSnapMode()) {
        const SnapPoint* chosen = nullptr;
        for (const SnapPoint& point : mSnapPoints)
            if (point.scaled <= scaled) chosen = &point;
        if (chosen) SetValue(chosen->position);
        return;
    }
    const float span = mRangeHigh - mRangeLow;
    if (span != 0.0f) SetValue(2.0f * (scaled - mRangeLow) / span - 1.0f);
}

void CGUIKnob::AddSnapPoint(float fraction, float scaled) {
    mSnapPoints.push_back({2.0f * fraction - 1.0f, scaled});
    std::stable_sort(mSnapPoints.begin(), mSnapPoints.end(),
                     [](const SnapPoint& a, const SnapPoint& b) { return a.position < b.position; });
    mRangeLow = mSnapPoints.front().scaled;
    mRangeHigh = mSnapPoints.back().scaled;
}

void CGUIKnob::RemoveSnapPoints() { mSnapPoints.clear(); }

float CGUIKnob::SnapValue() {
    if (mSnapPoints.empty()) return GetScaledValue();
    const SnapPoint* nearest = &mSnapPoints.front();
    for (const SnapPoint& point : mSnapPoints)
        if (std::fabs(point.position - mValue) < std::fabs(nearest->position - mValue)) nearest = &point;
    SetValue(nearest->position);
    return nearest->scaled;
}

bool CGUIKnob::WriteValueSetting(std::u16string_view name, int32_t enable) {
    if (name.empty()) return false;
    if (enable >= 1) WriteSettingDword(name, static_cast<uint32_t>((1.0f - mValue) * 10000.0f));
    return true;
}

CGUIKnob::~CGUIKnob() { UnsubscribeInternalMessage(kChangedSongInfo, this); }

bool CGUIKnob::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id != kChangedSongInfo || !gDeckManager) return false;
    // The announcement names the deck by its address; the deck names its gain knob.
    for (int32_t i = 0; i < gDeckManager->mDeckCount; ++i) {
        const CDeck* deck = gDeckManager->GetDeck(i);
        if (deck && reinterpret_cast<intptr_t>(deck) == q && deck->mGainKnob == this) {
            BindTrackGain(reinterpret_cast<CSongInfo*>(p));
            break;
        }
    }
    return false;
}
