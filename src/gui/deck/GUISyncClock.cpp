#include "gui/deck/GUISyncClock.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

namespace {

constexpr int32_t kBeatSyncMode = 5;
constexpr int32_t kArmedMode = 4;

}  // namespace

CGUISyncClock::CGUISyncClock() {
    CTask::SetName(u"CGUISyncClock");
    SetResizable(true, true);
    ReadThemeColours();
    SubscribeInternalMessage(kUpdateColors, this);
}

CGUISyncClock::~CGUISyncClock() { UnsubscribeInternalMessage(kUpdateColors, this); }

void CGUISyncClock::ReadThemeColours() {
    mBackground = GetThemeColor(kRGBInfoDisplay) & 0xFFFFFF;
    mAutoTempoButton = GetThemeColor(kRGBAutoTempoButton) & 0xFFFFFF;
    mFullSyncButton = GetThemeColor(kRGBFullSyncButton) & 0xFFFFFF;
    mArmedSyncButton = GetThemeColor(kRGBArmedSyncButton) & 0xFFFFFF;
}

void CGUISyncClock::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i)
        if (names[i] == u"background") mBackground = ParseColor(values[i]) & 0xFFFFFF;
}

bool CGUISyncClock::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id == kUpdateColors) {
        ReadThemeColours();
        mColoursChanged = true;
    }
    return false;
}

void CGUISyncClock::Tick() {
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return;
    const int32_t mode = decoder->GetSyncMode();
    const bool beatSync = mode == kBeatSyncMode, armed = mode == kArmedMode, autoTempo = mode == 2 || mode == 3;
    if (beatSync != mBeatSync || armed != mArmed || autoTempo != mAutoTempo || mColoursChanged) {
        mBeatSync = beatSync;
        mArmed = armed;
        mAutoTempo = autoTempo;
        mColoursChanged = false;
        const uint32_t colour = beatSync ? mFullSyncButton : autoTempo ? mAutoTempoButton : armed ? mArmedSyncButton : mBackground;
        SendUserIOMessage(kBeatSyncBackground,
                          NewUserIOFloatMessage(kBeatSyncBackground, mDeckSet, mDeckId, static_cast<float>(colour)), false);
        SetNeedsRedraw(true);
    }
    const float phase = static_cast<float>(decoder->HasGrid() ? decoder->GetBarPhase() : decoder->GetRunFactor());
    if (phase != mLastPhase) {
        mLastPhase = phase;
        SetNeedsRedraw(true);
    }
}

void CGUISyncClock::Draw() {
    FillRectWithColour(mRect, mBackground);
    SetNeedsRedraw(false);
}
