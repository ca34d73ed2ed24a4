#include "gui/deck/GUISyncControl.h"

#include "MessageIds.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cmath>

namespace {

// The output state of a controller-change value.
constexpr int32_t kCCIntValue = 5;

}  // namespace

CGUISyncControl::CGUISyncControl() {
    CTask::SetName(u"CGUISyncControl");
    if (gDeckManager) SetDecks(gDeckManager->GetDecoder(0), gDeckManager->GetDecoder(1));
    Activate();
}

CGUISyncControl::~CGUISyncControl() { Deactivate(); }

void CGUISyncControl::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
}

void CGUISyncControl::SetDecks(CTurntableDecoder* left, CTurntableDecoder* right) {
    mLeft = left;
    mRight = right;
    RefreshOutput();
}

double CGUISyncControl::TempoOf(CTurntableDecoder* decoder) {
    if (!decoder || !decoder->mSong.load(std::memory_order_acquire)) return 0.0;
    return decoder->GetCurrentTempo();
}

float CGUISyncControl::GetUrgency(uint32_t) {
    if (!mLeft || !mRight) return 0.0f;
    const bool moved = static_cast<float>(TempoOf(mLeft)) != mLastLeft || static_cast<float>(TempoOf(mRight)) != mLastRight;
    return moved ? 1.0f : 0.0f;
}

int32_t CGUISyncControl::Meter(double left, double right) {
    if (!(left > 0.0) || !(right > 0.0) || !std::isfinite(left) || !std::isfinite(right)) return 0;
    const double e = std::log2(left / right);
    const double r = std::exp2(e - std::round(e));
    const double f = r < 1.0 ? std::sqrt(1.0 / r - 1.0) * 16.0 + 6.5 : -std::sqrt(r - 1.0) * 16.0 + 6.5;
    return std::clamp(static_cast<int32_t>(f), 1, 11);
}

int32_t CGUISyncControl::MeterValue() {
    const auto left = static_cast<float>(TempoOf(mLeft));
    const auto right = static_cast<float>(TempoOf(mRight));
    if (left == mLastLeft && right == mLastRight) return mLastValue;
    mLastLeft = left;
    mLastRight = right;
    mLastValue = static_cast<int8_t>(Meter(left, right));
    return mLastValue;
}

void CGUISyncControl::RefreshOutput() {
    MeterValue();
    mRequestedState = kCCIntValue;
    if (mMIDIOutputBound && gMIDIManager) {
        const auto part = reinterpret_cast<intptr_t>(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}
