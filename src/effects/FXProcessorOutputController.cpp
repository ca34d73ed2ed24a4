/*
 * Registers one effect slot as the source of a fixed list of output ids and answers each poll by
 * turning the slot's present state into a message. The constructor makes the menu root and then
 * registers the ids; the destructor undoes both in the same order, ids first. In between,
 * GetOutputValue does the work: it takes the control lock, gathers the state that several ids
 * share, and switches on the id to write an int, float, text, fraction or pointer into the
 * caller's scratch message. A null return means there is no value to give for that poll.
 */
#include "effects/FXProcessorOutputController.h"

#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "effects/EffectsWindowHook.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <string>

namespace {

// Both the constructor and the destructor walk this list, so an id added here is registered and
// unregistered together. It also needs a case in GetOutputValue, or its polls end in the default
// and give null.
constexpr int32_t kOutputIds[] = {
    kEffectAuxAssign,     kEffectSingleSouceAssign, kEffectMixAssign,     kEffectSelectMode, kEffectCueSelectMode,
    kEffectCue,           kEffectOn,                kEffectOnExplicit,    kEffectOnPioneer,  kEffectDepth,
    kEffectMod,           kEffectModLevel,          kEffectTime,          kEffectFreeTime,   kEffectFreeMode,
    kEffectX,             kCurrentEffectName,       kSelectedEffectName,  kEffectHeaderP1,   kEffectHeaderP2,
    kEffectHeaderP3,      kEffectValueTextP1,       kEffectValueTextP2,   kEffectValueTextP3, kEffectMultiSouceAssign,
    kEffectBPMSource,     kEffectAutoMode,          kEffectTapMode,       kEffectBPM,        kDisplayEffectP3,
    kEffectPrev,          kEffectNext,              kEffectScroll,        kEffectMain,       kEffectBeatsMult,
    kEffectMenuSelect,    kEffectMenuPopulate};
static_assert(std::size(kOutputIds) == 37);

// A null target matches nothing, so callers can pass the current target unchecked.
bool TargetIs(const CInsertTarget* target, int32_t id, int32_t deck) {
    return target && target->mDescriptorId == id && target->mDescriptorDeck == deck;
}

}  // namespace

CFXProcessorOutputController::CFXProcessorOutputController(int32_t unit, int32_t slotIndex) : CFXProcessor(unit, slotIndex) {
    mOutputDeckSet = kDefaultDecks;
    // The root is made before any id is registered, so a poll that comes through the registration
    // finds mMenuRoot already settled.
    if (const EffectsWindowHook* hook = GetEffectsWindowHook(); hook && hook->newMenuRoot) mMenuRoot = hook->newMenuRoot();
    for (int32_t id : kOutputIds) RegisterUserOutputController(id, this, -1, kDefaultDecks);
}

CFXProcessorOutputController::~CFXProcessorOutputController() {
    // Unregistering comes first because kEffectMenuPopulate hands out mMenuRoot; deleting the root
    // earlier would leave a poll able to return a dead pointer.
    for (int32_t id : kOutputIds) UnregisterUserOutputController(id, this);
    if (mMenuRoot)
        if (const EffectsWindowHook* hook = GetEffectsWindowHook(); hook && hook->deleteMenuRoot) hook->deleteMenuRoot(mMenuRoot);
}

// Both ids named here write members in GetOutputValue, mLevelFlags and menu_dirty. A case that
// starts to change state must be added to this test.
bool CFXProcessorOutputController::OutputValueOnlyReads(int32_t id) const { return id != kEffectModLevel && id != kEffectMenuPopulate; }

// The last parameter is ignored: messages carry the slot index as their property, apart from
// kEffectPrev and kEffectNext, which carry 0.
UserIO_MessageData* CFXProcessorOutputController::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                                   int32_t) {
    if (deck != GetUnit()) return nullptr;
    CLockGuard guard(mControlLock);
    const int32_t property = GetSlotIndex();
    const int32_t mode = GetSurfaceMode();
    const auto asInt = [&](int32_t value) {
        return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, value, property);
    };
    const auto asFloat = [&](float value) {
        return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, value, property);
    };
    const auto asText = [&](const std::u16string& text) {
        return InitUserIOStringMessage(scratch, id, kDefaultDecks, deck, text.c_str(), property);
    };
    CInsertTarget* current = GetCurrentTarget();
    const bool selecting = mSelectOnly == 1 && mode != kNSFXSurface;
    // True in select mode, and also while the pending entry differs from the selected one, so the
    // select outputs stay lit until the two agree.
    const bool browsing = select_mode || GetPendingSelection() != GetSelected();
    CEffect* effect = GetSelectedEffect();
    CEffectMap* map = GetMap();
    // The fallback keeps the tempo above zero, which the division for kEffectFreeTime relies on.
    const float tempo = mBPM > 0.0f ? mBPM : kDefaultTempo;

    switch (id) {
        case kEffectSingleSouceAssign:
            if (selecting) return asInt(2);
            if (TargetIs(current, kEffectSingleSouceAssign, deck)) return asInt(1);
            // A mix target lights decks 0 and 1 only, and not on the NSFX surface; on decks 2 and
            // 3 it gives 0.
            return asInt(TargetIs(current, kEffectMixAssign, 0) && deck < 2 && mode != kNSFXSurface ? 1 : 0);
        case kEffectMultiSouceAssign: {
            bool assigned = false;
            {
                // The targets lock is taken inside the control lock, so code that needs both must
                // keep that order. The inner block releases it before the message is built.
                CLockGuard targets(mTargets.GetLock());
                assigned = mTargets.FindItem([&](void* item) {
                    const auto* target = static_cast<CInsertTarget*>(item);
                    // The unit is checked against the range of mUnitFlags before it is used as an
                    // index.
                    return TargetIs(target, kEffectSingleSouceAssign, deck) && GetUnit() >= 0 &&
                           GetUnit() < CInsertTarget::kMaxUnits && target->mUnitFlags[GetUnit()];
                }) != nullptr;
            }
            return asInt(assigned && selecting ? 2 : 0);
        }
        case kEffectMixAssign:
            return asInt(TargetIs(current, kEffectMixAssign, 0) ? 1 : 0);
        case kEffectAuxAssign:
            // The message carries deck 0 whichever deck was polled.
            return InitUserIOIntMessage(scratch, id, kDefaultDecks, 0, TargetIs(current, kEffectAuxAssign, 0) ? 1 : 0,
                                        property);
        case kEffectSelectMode:
            return asInt(browsing ? 1 : 0);
        case kEffectCueSelectMode:
            // Browsing wins with 1; otherwise 0 stands for a bypassed cue send and 2 for an open
            // one.
            return asInt(browsing ? 1 : GetCueSend().IsBypassed() ? 0 : 2);
        case kEffectCue:
            if (mode == kNSFXSurface) {
                // On this surface the cue shows only when the slot's send and the slot itself are
                // not bypassed, the mixer exists with its cue on for this deck, and the deck is
                // the slot's single source.
                const bool cue = !GetCueSend().IsBypassed() && !IsBypassed() && gNativeMixer &&
                                 gNativeMixer->IsCueSendOn(deck) && TargetIs(current, kEffectSingleSouceAssign, deck);
                return asInt(cue ? 1 : 0);
            }
            return asInt(GetCueSend().IsBypassed() ? 0 : 1);
        case kEffectOn:
        case kEffectOnExplicit:
            return asInt(IsOn() ? 1 : 0);
        case kEffectOnPioneer:
            return asFloat(IsOn() ? 2.0f : 1.0f);
        case kEffectDepth:
            return asFloat(param1);
        case kEffectMod:
            return asFloat(param2);
        case kEffectX:
            return asFloat(param3);
        case kEffectModLevel: {
            // The deck indexes the four entries of mLevelFlags below.
            if (deck < 0 || deck >= 4) return nullptr;
            if (!IsOn()) {
                // The flag stays set through the off time and is cleared by the first poll after
                // the slot comes on, so one level is forced for each such change seen by a poll.
                mLevelFlags[deck] = true;
                return nullptr;
            }
            // Maps 0 to 1 onto 0.008 to 1, so the level never falls to zero within that range: 0.5
            // gives 0.504.
            UserIO_MessageData* value = asFloat(param2 * 0.992f + 0.008f);
            // The first value after the slot came on is sent even when it equals the last one.
            value->force_update = mLevelFlags[deck] ? 1 : 0;
            mLevelFlags[deck] = false;
            return value;
        }
        case kEffectTime: {
            const BeatFraction f = GetBeatFraction();
            return InitUserIOFractionMessage(scratch, kDefaultDecks, deck, UserIOFraction{f.numerator, f.denominator}, property);
        }
        case kEffectFreeTime:
            return asFloat(static_cast<float>(GetFreeTime().numerator) / tempo);
        case kEffectFreeMode:
            return asInt(IsFreeMode() ? 1 : 0);
        case kEffectBPM:
            return asFloat(tempo);
        case kEffectBPMSource:
            // A negative tempo source is reported as 0.
            return asInt(std::max(mTempoSources[1].load(), 0));
        case kEffectAutoMode:
            return asInt(selecting ? 2 : mTempoMode == 0 ? 1 : 0);
        case kEffectTapMode:
            return asInt(mTempoMode == 1 ? 1 : 0);
        case kCurrentEffectName:
        case kSelectedEffectName: {
            const std::u16string& name = GetEntryName(id == kCurrentEffectName ? GetSelected() : GetPendingSelection());
            return name.empty() ? nullptr : asText(name);
        }
        case kEffectHeaderP1:
        case kEffectHeaderP2:
        case kEffectHeaderP3:
        case kEffectValueTextP1:
        case kEffectValueTextP2:
        case kEffectValueTextP3: {
            if (!map || !effect) return nullptr;
            const bool header = id == kEffectHeaderP1 || id == kEffectHeaderP2 || id == kEffectHeaderP3;
            // Relies on the P1, P2 and P3 ids of each group being consecutive numbers:
            // kEffectHeaderP2 gives 2 and so picks param2.
            const int32_t which = header ? id - kEffectHeaderP1 + 1 : id - kEffectValueTextP1 + 1;
            const float value = which == 1 ? param1 : which == 2 ? param2 : param3;
            return asText(header ? map->GetParamName(which, value, effect->effect_type, property)
                                 : map->FormatParamValue(which, value, effect->effect_type, property));
        }
        case kDisplayEffectP3:
            return asInt(show_p3 ? 1 : 0);
        case kEffectPrev:
        case kEffectNext: {
            bool held = false;
            // The input counts as held if it is on for any of the properties 0 to 2, so all slots
            // of a unit show the same state; the message has property 0 to match.
            for (int32_t p = 0; p < 3 && !held; ++p) held = LastInputIsOn(id, p);
            return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, held ? 1 : 0, 0);
        }
        case kEffectScroll:
            return asInt(LastInputIsOn(id, property) ? 1 : 0);
        case kEffectMain:
            return asFloat(main_value);
        case kEffectBeatsMult:
            return asFloat(static_cast<float>(GetBeatIndex()));
        case kEffectMenuSelect:
            // The pointer is a number in disguise and must not be dereferenced. It is the pending
            // entry plus one, so entry 0 travels as 1 and an entry of -1 as null.
            return InitUserIOVoidPtrMessage(scratch, id, kDefaultDecks, deck,
                                            reinterpret_cast<void*>(static_cast<intptr_t>(GetPendingSelection() + 1)),
                                            property);
        case kEffectMenuPopulate: {
            const EffectsWindowHook* hook = GetEffectsWindowHook();
            if (!mMenuRoot || !hook || !hook->fillMenu) return nullptr;
            // Without a map there is nothing to show, but a dirty menu still goes on so that its
            // old entries can be replaced by an empty list.
            if (!menu_dirty && !map) return nullptr;
            UserIO_MessageData* value = InitUserIOVoidPtrMessage(scratch, id, kDefaultDecks, deck, mMenuRoot, property);
            if (menu_dirty) {
                menu_dirty = false;
                const int32_t count = map ? map->GetEffectCount() : 0;
                // The names are passed as the address of the first plus a count, so GetEntryName
                // must return references into one contiguous array. With no entries the address is
                // null and entry 0 is not touched.
                hook->fillMenu(mMenuRoot, count > 0 ? &GetEntryName(0) : nullptr, count);
                // The same root refilled is news for every menu.
                value->force_update = 1;
            }
            // Unchanged, the root still goes to a menu that subscribes later (a layout made again).
            return value;
        }
        default:
            return nullptr;
    }
}
