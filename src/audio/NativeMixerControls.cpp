// The native mixer's control surface: its UserIO inputs, output values, setting names, routing
// menus, talk-over ducking and the master meter's source. The handlers run on the sending thread
// (GUI or MIDI input) under the graph lock; the audio thread reads what they set at its next block.
#include "audio/NativeMixer.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/Crossfader.h"
#include "audio/DecoderInput.h"
#include "audio/DuckingFader.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/Input.h"
#include "audio/Mixer.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// SetCrossfaderSide and the kCrossfaderAssign cycle compare this with what SideOf returns, so it
// has to be the value SideOf gives for a fader on neither side.
constexpr int32_t kNoSide = -1;

// A controller side's deck: deck A on the left, deck B on the right, until the deck manager tells
// which deck of a side is active.
int32_t ActiveDeckOfSide(int32_t side) { return side; }
// Decks 0 and 1 count as active, in step with ActiveDeckOfSide; kActiveChannelLevel gives no value
// at all for another deck.
bool IsDeckActive(int32_t deck) { return deck == 0 || deck == 1; }

// A cue is on while its send is not bypassed, so toggling the cue inverts the bypass. A missing
// send is ignored.
void ToggleCue(CSend* send) {
    if (send) send->SetBypass(!send->IsBypassed());
}

}  // namespace

// The bound is the size of the send list, so any index may be asked about: one out of range, or an
// entry without a send, reads as cue off.
bool CNativeMixer::IsCueSendOn(int32_t channel) {
    if (channel < 0 || channel >= static_cast<int32_t>(mCueSends.size()) || !mCueSends[static_cast<size_t>(channel)]) return false;
    return !mCueSends[static_cast<size_t>(channel)]->IsBypassed();
}

// Looks at the deck channels alone. A cue on the aux or microphone channel does not count, so it
// leaves the master meter's source as it is.
bool CNativeMixer::AnyDeckCue() {
    for (int32_t c = 0; c < mDeckCount; ++c)
        if (IsCueSendOn(c)) return true;
    return false;
}

// Moves a deck's fader to side 0, side 1 or off the crossfader. A fader already there is left
// alone, so a repeated message changes no gain and causes no update.
void CNativeMixer::SetCrossfaderSide(int32_t deck, int32_t wanted, bool recalculate) {
    if (!mCrossfader || deck < 0 || deck >= static_cast<int32_t>(mCrossfaderSideFaders.size())) return;
    CFader* fader = mCrossfaderSideFaders[static_cast<size_t>(deck)];
    if (mCrossfader->SideOf(fader) == wanted) return;
    // Taken off its old side before anything else, so the fader is not on two sides at once and a
    // gain of 1.0 set below is not overwritten from the old side.
    mCrossfader->RemoveFader(fader);
    if (wanted == kNoSide)
        fader->SetGain(1.0);  // off the crossfader: the crossfader does not touch the channel
    else
        mCrossfader->AddFaderToSide(fader, wanted);
    if (recalculate) mCrossfader->Update();
}

// An absolute message sets the cue to its value. Otherwise it comes from a button: the press
// toggles, the release just clears the pressed flag. Pressing with the cue on turns it off, and
// letting go leaves it off.
void CNativeMixer::SetDeckCue(int32_t deck, UserIO_MessageData* message) {
    if (deck < 0 || deck >= mDeckCount) return;
    CSend* send = mCueSends[static_cast<size_t>(deck)];
    const bool on = message->GetBool();
    if (!message->set_absolute) {
        if (deck < kMaxDecks) mDeckPFLPressed[deck] = on;
        if (on) ToggleCue(send);
        return;
    }
    send->SetBypass(!on);
}

// Recognises both ways in which SetDeckThru turns thru on: the channel strip reads the deck's thru
// input in place of its decoder, or the decoder is bypassed. The two methods have to change
// together.
bool CNativeMixer::IsDeckThru(int32_t deck) const {
    if (deck < 0 || deck >= gDecoderInputCount || !gChannelStrips) return false;
    if (deck < gThruInputCount && gChannelStrips[deck]->mSource.load() == gAudioInputs[deck]) return true;
    return gDecoderInputs[deck]->IsBypassed();
}

// Returns false just for a button release, which changes nothing; a deck out of range or a missing
// graph still returns true. A button press inverts the state IsDeckThru finds, while an absolute
// message sets it.
bool CNativeMixer::SetDeckThru(int32_t deck, UserIO_MessageData* message) {
    if (deck < 0 || deck >= mDeckCount || !gChannelStrips) return true;
    const bool on = message->GetBool();
    bool thru;
    if (message->set_absolute) {
        thru = on;
    } else {
        if (!on) return false;  // a release
        thru = !IsDeckThru(deck);
    }
    CDecoderInput* deckInput = gDecoderInputs[deck];
    if (thru) {
        // A deck with a thru input of its own has its strip's source swapped; the others bypass
        // their decoder. With a gThruInputCount of 2, decks 0 and 1 swap and decks 2 and 3 bypass.
        if (deck < gThruInputCount)
            gChannelStrips[deck]->mSource.store(gAudioInputs[deck]);
        else
            deckInput->SetBypass(true);
    } else {
        // Both ways are undone whichever was used. The bypass goes first, so a strip switched back
        // to its decoder does not find it still bypassed.
        deckInput->SetBypass(false);
        gChannelStrips[deck]->mSource.store(deckInput);
    }
    return true;
}

bool CNativeMixer::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    CLockGuard guard(mGraphLock);
    // With no graph (or while it is torn down) every control leaves the mixer unchanged.
    if (!mGraphBuilt) return false;
    const int32_t deck = message->deck_id;
    // The per-deck cue and crossfader controls below act for the default deck set alone; the same
    // message for another set is dropped.
    const bool setZero = message->deck_set == kDefaultDecks;
    const bool on = message->GetBool();
    const int32_t n = mDeckCount, m = mDeviceInputCount;
    switch (id) {
        case kRecordGain:
            mRecordGain.store(message->GetValue());
            return false;
        case kTalkOver:
            // Kept even when the ducking is skipped because the talk-over cannot be heard:
            // ApplyRoutingMenu reads it later to decide whether a ducking must be released.
            mTalkOverHeld.store(on);
            if (IsTalkOverAudible()) SetTalkOverDucking(!on);
            return true;
        case kMasterGain:
            mMasterGain.store(message->GetValue());
            // The faders take twice the control's value, so the default 0.5 gives gain 1.0 and the
            // control's 1.0 gives 2.0. Both direct outputs follow the master gain; a graph without
            // them leaves the pointers null.
            for (CFader* fader : {mMasterGainFader, mDirectFaders[0], mDirectFaders[1]})
                if (fader) fader->SetGain(2.0 * message->GetValue());
            return false;
        case kOutputMono:
            mOutputMono.store(on);
            return false;
        case kThruMute:
            mThruMute.store(on);
            // gAudioInputs holds the thru inputs first, so the loop starts behind them and mutes
            // the device inputs alone.
            for (int32_t i = gThruInputCount; i < gThruInputCount + gDeviceInputCount; ++i) gAudioInputs[i]->mMute.store(on);
            return true;
        case kMicCue:
            // Channels are numbered decks first, then aux at n and microphone at n + 1. The
            // microphone therefore needs two device inputs. The toggle acts on the press; the
            // release is ignored.
            if (on && m >= 2) ToggleCue(mCueSends[static_cast<size_t>(n + 1)]);
            return false;
        case kAuxCue:
            if (on && m >= 1) ToggleCue(mCueSends[static_cast<size_t>(n)]);
            return false;
        case k202SamplerCue:
            // The sampler's cue-mixer input follows those of all channels, at index n + m: with 4
            // decks and 2 device inputs, index 6. The count is checked because the mixer need not
            // have that input.
            if (on && LayoutMode() == kLayoutWithSamplerCue && mCueMixer && n + m < mCueMixer->GetInputCount())
                mCueMixer->mMuted[n + m].store(!mCueMixer->mMuted[n + m].load());
            return false;
        case kInputThru:
            return SetDeckThru(deck, message);
        case kCueGain:
            mCueGain.store(message->GetValue());
            if (mHeadphoneFader) mHeadphoneFader->SetGain(2.0 * message->GetValue());
            return false;
        case kDeckPFL:
            if (setZero) SetDeckCue(deck, message);
            return false;
        case kCrossfaderAssign:
            if (setZero && on && mCrossfader && deck >= 0 && deck < n) {
                // Each press moves the deck one step on: off the crossfader, side 0, side 1, then
                // off again.
                const int32_t side = mCrossfader->SideOf(mCrossfaderSideFaders[static_cast<size_t>(deck)]);
                SetCrossfaderSide(deck, side == kNoSide ? 0 : side == 0 ? 1 : kNoSide, false);
            }
            return false;
        case kCrossfaderAssignX:
            if (setZero) SetCrossfaderSide(deck, on ? 0 : kNoSide, true);
            return false;
        case kCrossfaderAssignY:
            if (setZero) SetCrossfaderSide(deck, on ? 1 : kNoSide, true);
            return false;
        case kCrossfaderAssignA:
            // These two run opposite to X and Y: a value of on takes the deck off the crossfader,
            // and off puts it on side 0 or, for B, side 1.
            if (setZero) SetCrossfaderSide(deck, on ? kNoSide : 0, true);
            return false;
        case kCrossfaderAssignB:
            if (setZero) SetCrossfaderSide(deck, on ? kNoSide : 1, true);
            return false;
        case kCrossfaderCurveChange:
            if (LayoutMode() == 7) SendUserIOIntMessage(kCrossFaderCurveFunction, -1, message->GetInt(), kDefaultDecks);
            return false;
        case kAuxOn:
            // The aux routing menu is a GUI element; its toggle arrives with the element.
            return false;
        default:
            return false;
    }
}

// Starts a ramp on the deck channels and returns at once; the audio thread does the fading.
// OnUserIOMessage and ApplyRoutingMenu call it with the graph lock already held, so that lock has
// to admit its own thread again.
void CNativeMixer::SetTalkOverDucking(bool release) {
    CLockGuard guard(mGraphLock);
    if (!mGraphBuilt) return;
    // The steps below divide by a number of frames, so a rate not yet known is replaced by 44100
    // to keep that number above zero.
    const double rate = gSampleRate > 0 ? gSampleRate : 44100;
    for (int32_t c = 0; c < std::min<int32_t>(mDeckCount, static_cast<int32_t>(mDuckingFaders.size())); ++c) {
        CDuckingFader* duck = mDuckingFaders[static_cast<size_t>(c)];
        if (!duck) continue;
        const double level = duck->mDuckLevel.load();
        if (!release) {
            // Down takes 20 ms. At 44100 that is 882 frames, so a duck level of 0.1 gives a step
            // of -0.9 / 882, about -0.001 per frame.
            duck->mTarget.store(level);
            duck->mFallingStep.store((level - 1.0) / static_cast<int32_t>(rate * 0.02));
        } else if (duck->mTarget.load() != 1.0) {
            // The gain itself belongs to the audio thread; a target below 1 says it is ducked or on
            // its way there.
            duck->mHoldFrames.store(static_cast<int32_t>(rate * 0.235));
            // Back up takes 350 ms after a hold of 235 ms; at 48000 that is about 16800 and 11280
            // frames. The target is stored last, so a block that sees it at 1.0 finds the hold and
            // the step in place.
            duck->mRisingStep.store((1.0 - level) / static_cast<int32_t>(rate * 0.35));
            duck->mTarget.store(1.0);
        }
    }
}

// The talk-over cannot be heard when the menu mutes it or when the crossfader side it is routed to
// is closed. Ducking the decks then would lower the music for nothing.
bool CNativeMixer::IsTalkOverAudible() const {
    if (mRoutedMute.load()) return false;
    if (mRoutedToSide[0].load() && mCrossfaderSideClosed[0].load()) return false;
    if (mRoutedToSide[1].load() && mCrossfaderSideClosed[1].load()) return false;
    return true;
}

bool CNativeMixer::ApplyRoutingMenu(bool mic, const RoutingChecks& checks) {
    CLockGuard guard(mGraphLock);
    const int32_t channel = mDeckCount + (mic ? 1 : 0);
    // The aux needs one device input and the microphone two: with 4 decks and 1 input the
    // microphone would be channel 5, which is past the last channel, 4.
    if (!mGraphBuilt || channel >= mDeckCount + mDeviceInputCount) return false;
    mRoutedMute.store(checks.mute);
    mRoutedToSide[0].store(checks.sideA);
    mRoutedToSide[1].store(checks.sideB);
    const bool held = mTalkOverHeld.load();
    // A held talk-over that has just been routed to a closed side falls silent, so the decks come
    // back up without waiting for the button's release.
    if (held && ((checks.sideA && mCrossfaderSideClosed[0].load()) || (checks.sideB && mCrossfaderSideClosed[1].load())))
        SetTalkOverDucking(true);
    CFader* fader = mCrossfaderSideFaders[static_cast<size_t>(channel)];
    const intptr_t self = reinterpret_cast<intptr_t>(this);
    // If several checks are set, the first match wins: mix, mute, side A, side B. Mix and mute
    // both take the fader off the crossfader, since its movement would otherwise change the fixed
    // gain of 1.0 or 0.0.
    if (checks.mix) {
        mCrossfader->RemoveFader(fader);
        fader->SetGain(1.0);
        BroadcastMessage(mic ? kMicMixSelected : kAuxMixSelected, 1, self);
    } else if (checks.mute) {
        mCrossfader->RemoveFader(fader);
        fader->SetGain(0.0);
        BroadcastMessage(mic ? kMicMuteSelected : kAuxMuteSelected, 1, self);
        if (held) SetTalkOverDucking(true);
    } else if (checks.sideA) {
        mCrossfader->AddFaderToSide(fader, 0);
        BroadcastMessage(mic ? kMicXFASelected : kAuxXFASelected, 1, self);
    } else if (checks.sideB) {
        mCrossfader->AddFaderToSide(fader, 1);
        BroadcastMessage(mic ? kMicXFBSelected : kAuxXFBSelected, 1, self);
    }
    return true;
}

float CNativeMixer::MapMeterLevel(float level, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(mLastLevels.size())) return 0.0f;
    // When no new peak was measured the last level stays, so the meter holds its reading and does
    // not drop to zero between measurements.
    if (level != CAudioProcessingComponent::kPeakNotMeasured) mLastLevels[static_cast<size_t>(index)] = level;
    // The floor is a positive number that stands for a negative level. With floor 35 and top 0, a
    // level of -14 gives 21 / 35 = 0.6, and -35 or lower gives 0.
    const float floor = static_cast<float>(mChannelMeterFloor), top = static_cast<float>(mChannelMeterTop);
    return std::clamp((mLastLevels[static_cast<size_t>(index)] + floor) / (top + floor), 0.0f, 1.0f);
}

float CNativeMixer::ReadChannelLevel(int32_t channel) {
    if (channel < 0 || channel >= GetChannelCount() || !mCueSends[static_cast<size_t>(channel)]) return 0.0f;
    // The louder side; the read resets both peaks and keeps the send metering.
    const float level = mCueSends[static_cast<size_t>(channel)]->ReadPeakLevel(2);
    return MapMeterLevel(level, channel);
}

void CNativeMixer::StoreHeadphoneKnob(float knobValue) {
    // The knob sets the headphone fader directly, which is twice the cue gain.
    mCueGain.store(knobValue / 2.0f);
    // A knob at 1.0 is stored as cue gain 0.5, which the doubling in kCueGain turns back into a
    // fader gain of 1.0.
    WriteSettingDword(kSettingAudioCueGain, SettingFromContinuousValue(knobValue / 2.0f));
}

// Returns whether a deck cue is on, and always hands a source to SetMasterMeter. Outside layout 3
// the choice depends on the cue sends, on split cue and on the number of decks, so it goes stale
// when one of these changes.
bool CNativeMixer::SelectMasterMeterSource() {
    const bool anyCue = AnyDeckCue();
    MasterMeterSource source;
    auto cueSends = [&](int32_t floor, int32_t top) {
        source.left = mCueSends.size() > 0 ? mCueSends[0] : nullptr;
        source.right = mCueSends.size() > 1 ? mCueSends[1] : nullptr;
        source.floor = floor, source.top = top;
    };
    auto node = [&](CAudioProcessingComponent* what, int32_t floor, int32_t top) {
        source.node = what;
        source.floor = floor, source.top = top;
    };
    if (LayoutMode() == 3) {
        if (mMeterMode)
            cueSends(3, 24);
        else
            node(gMasterMixer, 0, 35);
    } else if ((!mMonitorMix || !mMonitorMix->mSplitCue.load()) && !anyCue) {
        // No deck cued and no split cue: the meter shows the master mixer, with a scale of its own
        // for more than two decks.
        node(gMasterMixer, mDeckCount > 2 ? 1 : 20, mDeckCount > 2 ? 24 : 30);
    } else if ((!mMonitorMix || !mMonitorMix->mSplitCue.load()) && mDeckCount == 2) {
        // With two decks and a cue on, left and right show the two decks' cue sends separately.
        // With split cue or another number of decks, the cue mixer is shown below.
        cueSends(18, 20);
    } else {
        node(mCueMixer, 1, 24);
    }
    SetMasterMeter(source);
    return anyCue;
}

// GUI thread, like building and tearing down, so it needs no graph lock.
bool CNativeMixer::OutputValueOnlyReads(int32_t id) const { return id != kMasterLevel && id != kChannelLevel && id != kActiveChannelLevel; }

// The result is built in the caller's scratch message, so it lasts until that is used again. Null
// means the mixer has no value for this id.
UserIO_MessageData* CNativeMixer::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck, int32_t property) {
    auto asFloat = [&](float value) { return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, value, property); };
    auto asInt = [&](bool value) { return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, value ? 1 : 0, property); };
    const int32_t n = mDeckCount, m = mDeviceInputCount;
    // Guards every per-channel list used below. It is false without a graph, and those reads then
    // give their fallback.
    const bool channelOk = deck >= 0 && deck < n + m && mGraphBuilt;
    switch (id) {
        case kRecordGain: return asFloat(mRecordGain.load());
        case kMasterGain: return asFloat(mMasterGain.load());
        case kCueGain: return asFloat(mCueGain.load());
        case kMasterLevel: {
            const int32_t active = ActiveDeckOfSide(deck);
            if (!mGraphBuilt || active < 0 || active >= n + m) return asFloat(0.0f);
            // With a deck cue on, each side shows its own deck's level. Otherwise it shows the
            // master's peak, left for an even deck and right for an odd one, boosted after the
            // mapping and so capped at 1.0 again.
            if (AnyDeckCue()) return asFloat(ReadChannelLevel(active));
            const float peak = gMasterMixer->ReadPeakLevel(active % 2 == 0 ? 0 : 1);
            return asFloat(std::min(1.0f, MapMeterLevel(peak, active) * mMasterMeterBoost));
        }
        case kChannelLevel: return asFloat(channelOk ? ReadChannelLevel(deck) : 0.0f);
        case kActiveChannelLevel:
            if (!IsDeckActive(deck)) return nullptr;
            return asFloat(channelOk ? ReadChannelLevel(deck) : 0.0f);
        case kEQGain: return asInt(channelOk && mEQs[static_cast<size_t>(deck)] && mEQs[static_cast<size_t>(deck)]->mBoostRange.load() == 12.0f);
        case kOutputMono: return asInt(mOutputMono.load());
        case kThruMute: return asInt(mThruMute.load());
        // A microphone or aux channel that does not exist reads as on.
        case kMicCue: return asInt(m >= 2 && channelOk ? IsCueSendOn(n + 1) : true);
        case kAuxCue: return asInt(m >= 1 && channelOk ? IsCueSendOn(n) : true);
        case k202SamplerCue:
            return asInt(LayoutMode() == kLayoutWithSamplerCue && mCueMixer && n + m < mCueMixer->GetInputCount() &&
                         !mCueMixer->mMuted[n + m].load());
        case kInputThru: return asInt(mGraphBuilt && deck < n && IsDeckThru(deck));
        case kDeckPFL: return asInt(channelOk && IsCueSendOn(deck));
        case kCrossfaderAssignX:
        case kCrossfaderAssignY:
            return asInt(channelOk && mCrossfader &&
                         mCrossfader->SideOf(mCrossfaderSideFaders[static_cast<size_t>(deck)]) == (id == kCrossfaderAssignX ? 0 : 1));
        case kFadersOpen:
            // Target gains are read, so a fader still ramping already counts as where it is going.
            // Both the upfader and the crossfader side must let the deck through.
            return asInt(mGraphBuilt && deck >= 0 && deck < n && mUpfaders[static_cast<size_t>(deck)]->GetTargetGain() > 0.05 &&
                         mCrossfaderSideFaders[static_cast<size_t>(deck)]->GetTargetGain() > 0.02);
        case kAuxOn: return asInt(!mRoutedMute.load());
        default: return nullptr;
    }
}

std::u16string CNativeMixer::GetSettingName(int32_t id, int32_t, int32_t, int32_t& persist) {
    // Cleared first, so an id without a stored setting does not leave the caller's old value
    // standing. Record gain and EQ have names but are not marked to persist.
    persist = 0;
    switch (id) {
        case kRecordGain: return u"record gain";
        case kEQGain: return u"eq_setting";
        case kMasterGain: persist = 1; return std::u16string(kSettingAudioMasterGain);
        case kOutputMono: persist = 1; return std::u16string(kSettingAudioOutputMono);
        case kCueGain: persist = 1; return std::u16string(kSettingAudioCueGain);
        default: return {};
    }
}

// Kind 1 goes with the ids that GetOutputValue answers with a float, 0 with the rest; a new float
// value has to be added in both places.
int32_t CNativeMixer::GetValueKind(int32_t id) {
    switch (id) {
        case kRecordGain:
        case kMasterGain:
        case kCueGain:
        case kMasterLevel:
        case kChannelLevel:
        case kActiveChannelLevel: return 1;
        default: return 0;
    }
}

float CNativeMixer::GetDefaultValue(int32_t id) {
    switch (id) {
        case kRecordGain: return 1.0f;
        case kMasterGain:
        // Doubled on its way to the fader, 0.5 is a gain of 1.0; the record gain is applied as it
        // is, hence its default of 1.0.
        case kCueGain: return 0.5f;
        default: return 0.0f;
    }
}
