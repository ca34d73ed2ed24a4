// An effect slot's kept state: its selected effect and its unit's beat choice in the settings
// ("DJFX_Selected_Effect_<unit>_<slot>", "DJFX_Beats_<unit>", written when the slot goes), and the
// user presets file shared by all slots.
#include "effects/FXProcessor.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "effects/FXProcessorTimer.h"
#include "effects/UserPresets.h"

#include <string>

namespace {

constexpr uint32_t kSavePressWindowMs = 500;
constexpr int32_t kDefaultBeatIndex = 6;

}  // namespace

void CFXProcessor::LoadSettings() {
    std::u16string name;
    if (ReadSettingString(DJFXSelectedEffectSettingName(GetUnit(), mSlotIndex), name)) {
        SelectEffectByName(name);
    } else if (mMap) {
        const int32_t entry = GetUnit() * 3 + mSlotIndex;
        SelectEffect(entry < mMap->GetEffectCount() ? entry : 0);
    }
    mBeatIndex = kDefaultBeatIndex;
    uint32_t stored = 0;
    if (ReadSettingDword(DJFXBeatsSettingName(GetUnit()), stored)) mBeatIndex = static_cast<int32_t>(stored);
    SetBeatIndex(mBeatIndex);
}

void CFXProcessor::SaveSettings() {
    // Before a list was installed there is nothing to keep, and an empty name would select nothing
    // at the next start.
    const std::u16string& name = GetEntryName(GetSelected());
    if (!mMap || name.empty()) return;
    WriteSettingString(DJFXSelectedEffectSettingName(GetUnit(), mSlotIndex), name);
    WriteSettingDword(DJFXBeatsSettingName(GetUnit()), static_cast<uint32_t>(mBeatIndex));
}

void CFXProcessor::LoadUserPresets() {
    UserPresetRows rows;
    if (!ReadUserPresetsFile(UserPresetsPath(), rows)) return;
    ApplyUserPresets(rows);
    presets_loaded = true;
}

void CFXProcessor::SaveUserPresets() { SaveUserPresetsAs(-1, kEffectTypeUnknown); }

void CFXProcessor::SaveUserPresetsAs(int32_t entry, int32_t type) {
    if (mSurfaceMode == kNSFXSurface) return;
    UserPresetRows rows;
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        const CEffect* effect = GetEffect(i);
        // Every position needs an effect with a named type, or the file keeps its rows.
        if (!effect || !EffectNameFromType(effect->effect_type)) return;
        rows.types[i] = i == entry ? type : effect->effect_type;
        rows.flags[i] = gUserPresetFlags[i].load();
        rows.p2[i] = gUserPresetP2[i].load();
        rows.p3[i] = gUserPresetP3[i].load();
    }
    WriteUserPresetsFile(UserPresetsPath(), rows);
}

void CFXProcessor::SavePresetPress() {
    const int32_t before = mSavePresses++;
    if (before == 1 && mSaveArmed) {
        mSavePresses = 0;
        const int32_t entry = GetSelected();
        if (entry >= 0 && entry < kEffectListPositions) {
            gUserPresetFlags[entry].store(true);
            gUserPresetP2[entry].store(param2);
            gUserPresetP3[entry].store(param3);
        }
        BroadcastMessage(kEffectSaved, GetUnit(), 0);
        SaveUserPresets();
        return;
    }
    // A first press, or a second one after the window: a new window.
    mSavePresses = 1;
    mSaveArmed = true;
    mSaveTimer->Stop();
    mSaveTimer->Start(kSavePressWindowMs);
}

void CFXProcessor::OnSaveTimer() {
    CLockGuard guard(mControlLock);
    mSaveArmed = false;
}
