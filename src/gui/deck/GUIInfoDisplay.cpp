/*
 * Shows one piece of information about the song on a deck or sample slot, as text, indicator rows
 * or an arrow, according to the kind its layout attributes choose. Bus messages and control
 * outputs update the fields and ask for a redraw, while Tick polls what changes without a message
 * of its own, such as the play position, the tempo at the current speed and the grid lock. GetText
 * derives the kind's text from the song, the decoder or the last output value, and Draw paints it.
 * In both of them a missing or unsupported song comes before the kind's normal content. The song
 * is held by reference and changes only through ShowSong.
 */
#include "gui/deck/GUIInfoDisplay.h"

#include "gui/GUIBitmap.h"

#include "MessageIds.h"
#include "control/UserIOPitchControl.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIDeckTarget.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIImage.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"
#include "gui/deck/GUIDisplayTime.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "platform/GdiFont.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// The constructor and the destructor both walk this list, so an id added here is joined and left
// in step. Ids without a case of their own in OnMessage simply cause a redraw.
constexpr int32_t kBusIds[] = {kChangeImage,       kUpdateColors,      kVelocitySliderA,   kVelocitySliderB,
                               kPitchShiftDownA,   kPitchShiftUpA,     kPitchShiftDownB,   kPitchShiftUpB,
                               kAutoButtonA,       kAutoButtonB,       kUpdateLoopPanel,   kPitchSliderRangeA,
                               kPitchSliderRangeB, kLoopA,             kLoopB,             kRelayMode};
constexpr int32_t kSongIds[] = {kUnsupportedSongDeck, kMissingSongDeck, kChangedSongDeck, kChangedSongInfo,
                                kChangedSongOnSamplePlayer};

// A name's index is its kind's number, so the order must match the enum; the assertion below
// checks only the count.
constexpr std::u16string_view kKindNames[] = {
    u"kSongTitle", u"kArtist", u"kTime", u"kPlayTime", u"kElapsedTime", u"kRemainingTime", u"kBpm",
    u"kPitchNavigator", u"kMasterDeck", u"kPlaybackModeIndicator", u"kGridEditModeIndicator",
    u"kLoopingModeIndicator", u"kAutoLoopValue", u"kLoopSlotIndicator", u"kPitchRangeIndicator",
    u"kSyncIndicator", u"kUserIODisplay", u"kUserIODisplayTitle", u"kUserIODisplayFraction",
    u"kUserIODisplayPercent", u"kUserIODisplayRange", u"kUserIODisplayHiLoRange", u"kUserIODisplayTextSwitch"};
static_assert(std::size(kKindNames) == CGUIInfoDisplay::kKindCount);

// The header row's height, and the rows of the two-row indicators below it.
constexpr int32_t kHeaderHeight = 7;
constexpr int32_t kRowHeight = 10;
// The header style: small bold text in a fixed light grey.
constexpr int32_t kHeaderFont = 8;
constexpr uint32_t kHeaderColor = 0xCCCCCC;
// The unlit row of a two-row indicator.
constexpr uint32_t kDimColor = 0x333333;
constexpr int32_t kRangeFont = 4;
constexpr uint32_t kStatusTextMs = 3000;
// A min_height of exactly this means: as high as the font, plus room for the header.
constexpr int32_t kFontSizedHeight = 32;
constexpr char16_t kPlusMinus = u'\u00B1';
// Added to the title and artist's flags: a text too long for the element ends in an ellipsis.
constexpr uint32_t kEndEllipsisFormat = 0x8000;

// A song that is both unsupported and missing counts as unsupported.
int32_t StateOf(CSongInfo* song) {
    if (song->IsUnsupported()) return CGUIInfoDisplay::kUnsupportedFile;
    return song->IsMissing() ? CGUIInfoDisplay::kMissingFile : CGUIInfoDisplay::kNormal;
}

// The buffer holds 63 characters and the terminator; longer output is cut.
std::u16string Format(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return WideFromLatin1(text);
}

// int(x) held to the integer range (a value that is not a number gives 0).
int32_t Truncate(double x) {
    // Infinities give 0 as well. The clamp below is needed because converting a double outside the
    // integer's range is undefined.
    if (!std::isfinite(x)) return 0;
    return static_cast<int32_t>(std::clamp(x, double(INT32_MIN), double(INT32_MAX)));
}

void SetColor(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

void SetTextColor(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetTextColors(bytes, nullptr);
}

}  // namespace

CGUIInfoDisplay::CGUIInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    CTask::SetName(u"CGUIInfoDisplay");
    for (int32_t id : kBusIds) SubscribeInternalMessage(id, this);
    mLineColor = GetThemeColor(kRGBInfoDisplayBorder) & 0xFFFFFF;
    // If the skin has no such image the pointer stays null, and DrawProblem then shows the text
    // without it.
    if (const EmbeddedImage* warning = FindSkinImage(u"warning.png"))
        mWarningImage = std::make_unique<CGUIImage>(warning, 0xFF000000u);
    ApplyXmlAttributes(count, names, values);
    // The current pair is what Draw uses and may later switch to the second pair. It is copied
    // after the attributes because those set only the underlying colours.
    mCurrentBackground = mBackground;
    mCurrentText = mTextColor;
    for (int32_t id : kSongIds) SubscribeInternalMessage(id, this);
}

CGUIInfoDisplay::~CGUIInfoDisplay() {
    for (int32_t id : kBusIds) UnsubscribeInternalMessage(id, this);
    for (int32_t id : kSongIds) UnsubscribeInternalMessage(id, this);
    if (mStealthSubscribed) UnsubscribeInternalMessage(kToggleStealthMode, this);
    if (mBackgroundIo >= 0) UnsubscribeUserIOInput(mBackgroundIo, this, mDeckId, CDeckComponent::mDeckSet);
    // Gives back the reference on the song shown.
    ShowSong(nullptr);
}

// A row of 0 or more ties the colour to the theme table, and kUpdateColors reads it again; a
// negative row marks a fixed colour that theme changes leave alone.
void CGUIInfoDisplay::ParseThemedColor(std::u16string_view value, ThemedColor& color) {
    color.rgb = ParseColor(value) & 0xFFFFFF;
    color.row = FindThemeColorIndex(value);
}

void CGUIInfoDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                         const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    // Attributes that describe no message leave an earlier template in place. Without a template,
    // clicks send no control message.
    if (UserIO_MessageData* parsed = ParseUserIOMessageAttributes(count, names, values)) mTemplate.reset(parsed);
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"multiplier_io") {
            // Passes the single attribute on as a list of one. The id that comes back is what
            // OnOutputValue compares with the incoming event.
            mMultiplierIo = BindExtraOutput(name, 1, &names[i], &values[i]);
        } else if (name == u"use_background2_on_userio_output") {
            mBackground2Io = BindExtraOutput(name, 1, &names[i], &values[i]);
        } else if (name == u"active_io") {
            mActiveIo = BindExtraOutput(name, 1, &names[i], &values[i]);
        } else if (name == u"second_userio_output") {
            const int32_t id = GetMessageIdByName(value);
            // An unknown name leaves the earlier binding as it was.
            if (id >= 0) mSecondOutput = BindExtraOutput(name, 1, &names[i], &values[i]);
        } else if (name == u"bottom_line") {
            mBottomLine = IsTrueAttribute(value);
        } else if (name == u"display_type") {
            // A name that is not in the table keeps the present kind.
            for (int32_t kind = 0; kind < kKindCount; ++kind)
                if (value == kKindNames[kind]) mKind = kind;
            // Only the title and artist read-outs listen for the stealth toggle. The flag prevents
            // a second subscription when the attribute is applied again, which would toggle twice
            // per message, and tells the destructor whether there is one to leave.
            if ((mKind == kSongTitle || mKind == kArtist) && !mStealthSubscribed) {
                SubscribeInternalMessage(kToggleStealthMode, this);
                mStealthSubscribed = true;
            }
        } else if (name == u"text_color") {
            ParseThemedColor(value, mTextColor);
        } else if (name == u"background") {
            ParseThemedColor(value, mBackground);
        } else if (name == u"background2") {
            ParseThemedColor(value, mBackground2);
        } else if (name == u"text2") {
            ParseThemedColor(value, mText2);
        } else if (name == u"background_io") {
            // Leaves the old input before the id is overwritten, since the id is needed to
            // unsubscribe. An unknown name then leaves the element without a background input.
            if (mBackgroundIo >= 0) UnsubscribeUserIOInput(mBackgroundIo, this, mDeckId, CDeckComponent::mDeckSet);
            mBackgroundIo = GetMessageIdByName(value);
            if (mBackgroundIo >= 0) SubscribeUserIOInput(mBackgroundIo, this, mDeckId, CDeckComponent::mDeckSet);
        } else if (name == u"display_selected") {
            mDisplaySelected = IsTrueAttribute(value);
        } else if (name == u"halign") {
            if (value == u"LEFT") SetAlignment(kAlignLeft);
            if (value == u"RIGHT") SetAlignment(kAlignRight);
            if (value == u"CENTER") SetAlignment(kAlignCenter);
        } else if (name == u"font") {
            mFont = GetFontIndex(value);
        } else if (name == u"min_height") {
            mMinHeightAttribute = ParseDecimal(value);
        } else if (name == u"header_text") {
            mHeaderText.assign(value);
        } else if (name == u"active_header_text") {
            mActiveHeaderText.assign(value);
        } else if (name == u"header_visible") {
            mHeaderVisible = IsTrueAttribute(value);
        }
    }
    // Comes after the loop because the size depends on the kind, the font and the minimum height
    // together, in whatever order the layout lists them.
    SizeToKind();
}

// Takes the new reference before giving up the old one, and moves mSong in between, so that mSong
// does not point to a song whose reference has gone. Null clears the display; the same song again
// changes nothing.
void CGUIInfoDisplay::ShowSong(CSongInfo* song) {
    if (song == mSong) return;
    if (song) song->AddRef();
    CSongInfo* old = mSong;
    mSong = song;
    if (old) old->Release();
}

// A deck number alone is not enough, because the decks and the sample slots have managers of their
// own; the manager's address arrives as an integer.
bool CGUIInfoDisplay::IsMyDeckMessage(intptr_t deck, intptr_t manager) const {
    return deck == mDeckId && manager == reinterpret_cast<intptr_t>(mPlayerManager);
}

uint32_t CGUIInfoDisplay::NowMs() const { return platform::MillisecondClock(); }

// Cases that break out have changed the song or its state: they ask for a redraw and return true.
// The others return false, even where they have acted on the message.
bool CGUIInfoDisplay::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kChangedSongOnSamplePlayer:
            if (mDisplaySelected || !IsMyDeckMessage(p, q)) return false;
            // The state is reset before the fall-through because the deck case leaves it alone
            // when there is no song. An emptied sample slot thus loses its missing-file notice;
            // the repeated deck check passes again.
            mSongState = kNormal;
            [[fallthrough]];
        case kChangedSongDeck:
            if (!IsMyDeckMessage(p, q)) return false;
            mRevealTime = NowMs();
            ShowSong(mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr);
            // Without a song the state stays, so a notice that was set earlier remains visible.
            if (mSong) mSongState = StateOf(mSong);
            break;
        case kMissingSongDeck:
            if (mDisplaySelected || !IsMyDeckMessage(p, q)) return false;
            mSongState = kMissingFile;
            break;
        case kUnsupportedSongDeck: {
            // This message names its target by decoder, not by deck and manager. The null test
            // comes first because an element without a decoder would otherwise match a message
            // without one.
            if (!q || q != reinterpret_cast<intptr_t>(GetDecoder())) return false;
            mSongState = kUnsupportedFile;
            auto* song = reinterpret_cast<CSongInfo*>(p);
            // Without a song there are no texts to show, and GetErrorText falls back to its fixed
            // wording.
            mHasTexts = song != nullptr;
            if (song) {
                const char16_t* reason = song->GetUnsupportedReason();
                // A corrupt file's reason stands in when no unsupported reason is given.
                // GetErrorText puts this first text on the artist read-out and the detail on the
                // title read-out.
                if (!reason) reason = song->GetCorruptReason();
                const char16_t* detail = song->GetUnsupportedDetail();
                mFirstText = reason ? reason : u"";
                mSecondText = detail ? detail : u"";
            }
            break;
        }
        case kChangedSongInfo:
            // Matched by the song's address, so each element that shows this song reacts,
            // whichever deck it belongs to. The change also clears a missing or unsupported
            // notice.
            if (!mSong || p != reinterpret_cast<intptr_t>(mSong)) return false;
            mRevealTime = NowMs();
            mSongState = kNormal;
            break;
        case kChangeImage:
            if (!mDisplaySelected) return false;
            ShowSong(reinterpret_cast<CSongInfo*>(p));
            SetNeedsRedraw(true);
            return false;
        case kRelayMode:
            mRelayMode = p != 0;
            SetNeedsRedraw(true);
            return false;
        case kToggleStealthMode:
            SetStealth(!mStealthOn);
            return false;
        case kUpdateColors:
            for (ThemedColor* color : {&mTextColor, &mBackground, &mBackground2, &mText2})
                if (color->row >= 0) color->rgb = GetThemeColor(color->row) & 0xFFFFFF;
            // The current pair is matched by row because it may hold either the normal or the
            // second colours. A background that came from the background input has row -1 and so
            // keeps its value.
            for (ThemedColor* current : {&mCurrentBackground, &mCurrentText})
                for (const ThemedColor* color : {&mTextColor, &mBackground, &mBackground2, &mText2})
                    if (current->row >= 0 && current->row == color->row) current->rgb = color->rgb;
            mLineColor = GetThemeColor(kRGBInfoDisplayBorder) & 0xFFFFFF;
            SetNeedsRedraw(true);
            return false;
        default:
            // The deck controls whose change the indicators show.
            SetNeedsRedraw(true);
            return false;
    }
    SetNeedsRedraw(true);
    return true;
}

void CGUIInfoDisplay::SetStealth(bool on) {
    if (on == mStealthOn) return;
    mStealthOn = on;
    if (on) {
        // Starts the fade from full brightness, so the text dims away from the moment the mode is
        // switched on.
        mRevealTime = NowMs();
        PostStatusTextForMs(true, u"anti-trainspotter mode engaged: trainspotter denied", kStatusTextMs);
    } else {
        PostStatusTextForMs(true, u"anti-trainspotter mode disengaged", kStatusTextMs);
    }
    SetNeedsRedraw(true);
}

// The colour arrives as a number in a float, which holds each whole value up to 0xFFFFFF exactly:
// 16744448 is 0xFF8000. Zero and negative values give black.
bool CGUIInfoDisplay::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (id != mBackgroundIo || !message) return false;
    const float value = message->GetValue();
    const uint32_t rgb = value > 0.0f ? static_cast<uint32_t>(value) & 0xFFFFFF : 0;
    mBackground = {rgb, -1};
    // While the second pair is in use the new colour is only stored; it shows when that output
    // switches off.
    if (!mUsingBackground2) mCurrentBackground = mBackground;
    SetNeedsRedraw(true);
    return false;
}

// The extra outputs are told apart by the ids bound from the attributes. An event that matches
// none of them counts as the element's main output.
void CGUIInfoDisplay::OnOutputValue(UserIO_MessageData* message) {
    const int32_t id = message->userio_event;
    if (id == mMultiplierIo) {
        mMultiplier = message->GetValue();
    } else if (id == mSecondOutput) {
        mSecondValue = message->GetValue();
    } else if (id == mBackground2Io) {
        mUsingBackground2 = message->GetBool();
        // Background and text switch together, so that each background keeps the text colour
        // chosen for it.
        mCurrentBackground = mUsingBackground2 ? mBackground2 : mBackground;
        mCurrentText = mUsingBackground2 ? mText2 : mTextColor;
    } else if (id == mActiveIo) {
        mActive = message->GetBool();
    } else {
        mOutputValue = message->GetValue();
    }
    SetNeedsRedraw(true);
}

// Each kind first does its own action. After that a click on whatever kind restarts the stealth
// fade, which makes hidden text readable again, and is announced on the bus.
bool CGUIInfoDisplay::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    const bool deckA = mDeckId == 0;
    if (mKind == kLoopingModeIndicator) {
        // This flip is provisional: with a song loaded, the next draw reads the indicator back
        // from the song's own loop setting.
        mLoopIndicator = mLoopIndicator ? 0 : 1;
        if (mTemplate) {
            auto* message = new UserIO_IntMessageData(*mTemplate);
            message->value = mLoopIndicator;
            SendUserIOMessage(mTemplate->userio_event, message, false);
        } else {
            // Without a template the change goes out on the bus for this deck, with the element as
            // the sender.
            BroadcastMessage(deckA ? kLoopA : kLoopB, mLoopIndicator, reinterpret_cast<intptr_t>(this));
        }
        SetNeedsRedraw(true);
    } else if (mKind == kAutoLoopValue) {
        CGUIElement* save =
            gLayoutManager ? gLayoutManager->FindElement(deckA ? u"Save Loop Button A" : u"Save Loop Button B") : nullptr;
        // Hands the click to the save button as a mouse release, so the read-out acts as an
        // extension of that button.
        if (save) save->OnMouseUp(x, y, modifiers);
    } else if (mKind == kGridEditModeIndicator) {
        SetNeedsRedraw(true);
    } else {
        // Relay mode hides the choice between SINGLE and CONT, so a click switches relay off first
        // and then sends the template's message.
        if (mKind == kPlaybackModeIndicator && mRelayMode && gLayoutManager)
            if (auto* relay = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Relay Button")))
                relay->SetOnAndBroadcast(false);
        if (mTemplate) {
            auto* message = new UserIO_IntMessageData(*mTemplate);
            message->value = 1;
            SendUserIOMessage(mTemplate->userio_event, message, false);
        }
        SetNeedsRedraw(true);
    }
    mRevealTime = NowMs();
    // The point travels as one argument: x in the low half, y in the high half.
    const intptr_t point = static_cast<intptr_t>((static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF));
    BroadcastMessage(kClickedOnInfoDisplay, point, reinterpret_cast<intptr_t>(this));
    return true;
}

bool CGUIInfoDisplay::OnMouseDrag(int32_t x, int32_t) {
    if (!mSong) return false;
    // A track like one dragged from a list, so that a deck area, a list or a read-out takes it; the
    // deck's engine goes with it, so that its own deck does not load it again.
    auto* drag = new CGUIDragonDrop(this);
    // Holds the payload through its set-up and the call to StartDrag; the matching Release gives
    // this reference up.
    drag->AddRef();
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    drag->AddTrack(mSong, mSong->GetPath(), nullptr, GetDecoder());
    drag->mImageWidth = mRect.right - mRect.left;
    // The grab offset: where the image's left edge lies from the pointer.
    drag->SetBounds(mRect.left - x, 0, mRect.right - mRect.left, 16);
    drag->StartDrag();
    drag->Release();
    return false;
}

// A read-out that takes up no space, such as the grid indicator of an unlocked song, takes no
// clicks even though its rect remains.
bool CGUIInfoDisplay::HitTest(int32_t x, int32_t y) { return mTakesUpSpace && mRect.ContainsPoint(x, y); }

bool CGUIInfoDisplay::CanAcceptDrop(CGUIDragonDrop* payload, int32_t, int32_t) {
    // Only a deck's read-out loads what it takes; a sample slot's leaves the drop to its slot.
    return payload && payload->GetItemCount() > 0 && gDeckManager && mPlayerManager == gDeckManager;
}

// The broadcast goes out for each drop, also where no deck loads it, and before the load. The deck
// test is repeated here, so the load does not depend on CanAcceptDrop having been asked.
bool CGUIInfoDisplay::Drop(CGUIDragonDrop* payload, int32_t, int32_t) {
    BroadcastMessage(kCGUIInfoDisplayDrop, reinterpret_cast<intptr_t>(payload), reinterpret_cast<intptr_t>(this));
    if (payload && gDeckManager && mPlayerManager == gDeckManager) DropPayloadOnDeck(*this, payload);
    return false;
}

void CGUIInfoDisplay::SetAutoLoopLength(double beats) {
    mAutoLoopLength = beats;
    SetNeedsRedraw(true);
}

bool CGUIInfoDisplay::ShowsRemaining() const {
    // Every time display, whatever its kind, reads its output as the deck's time format: 0 the time
    // played, 1 the time left, as the controllers' displays read it too.
    return mOutputValue != 0.0f;
}

// Gives 0 without a reader or a song. With a final length of 180000 ms, a position of 181200 ms is
// reported as 180000; with an unknown or unfinished length the position passes through unclamped.
double CGUIInfoDisplay::PlayPositionMs() {
    CBufferReader* reader = GetBufferReader();
    if (!reader || !mSong) return 0.0;
    const double position = mSong->SamplesToMs(reader->GetPlayPosition());
    // A deck rolls on in silence for a moment past its song's end before it stops: the time played
    // stops at the song's length (and the time left at 0), once that length is final.
    const double length = mSong->GetLengthMs();
    return length > 0.0 && !mSong->IsLengthNotFinal() ? std::min(position, length) : position;
}

// Polls by kind and asks for a redraw only where something on show may have changed. The time
// kinds with a song and a reader finish first, and a song problem comes next.
void CGUIInfoDisplay::Tick() {
    const bool timeKind = mKind == kPlayTime || mKind == kElapsedTime || mKind == kRemainingTime;
    if (timeKind && mSong) {
        if (CBufferReader* reader = GetBufferReader()) {
            const double position = reader->GetPlayPosition();
            // A stopped deck keeps the same position, so its time display is not redrawn.
            if (position != mLastPlayPosition) {
                mLastPlayPosition = position;
                SetNeedsRedraw(true);
            }
            return;
        }
    }
    const uint32_t now = NowMs();
    // While a problem is shown only its image blinks; the checks further down concern content that
    // Draw leaves out in this state.
    if (mSongState == kMissingFile || mSongState == kUnsupportedFile) {
        if (now - static_cast<uint32_t>(mLastBlinkToggle) > kBlinkMs) {
            mBlinkPhase = !mBlinkPhase;
            mLastBlinkToggle = now;
            SetNeedsRedraw(true);
        }
        return;
    }
    // Redraws are needed only during the fade; after it the text has reached black and stays there
    // until something resets mRevealTime.
    if (mStealthOn && now - mRevealTime < kStealthFadeMs) SetNeedsRedraw(true);
    if (mKind == kMasterDeck) SetNeedsRedraw(true);
    // The BPM at the current speed changes with every tempo change, whatever made it.
    if (mKind == kBpm && mSong && GetText() != mLastBpmText) SetNeedsRedraw(true);
    if (mKind == kPitchNavigator) {
        CDeck* deck = gDeckManager && mPlayerManager == gDeckManager ? gDeckManager->GetDeck(mDeckId) : nullptr;
        const int32_t direction = deck && deck->mPitchControl ? deck->mPitchControl->GetNavigatorDirection() : 0;
        // mLastDirection is what Draw last showed, so the request repeats until a draw has caught
        // up.
        if (direction != mLastDirection) SetNeedsRedraw(true);
    }
    if (mKind == kGridEditModeIndicator) {
        const bool locked = mSong && mSong->IsGridLocked();
        // The indicator appears and leaves with the lock. This check has to run while it is hidden
        // too, because it is what brings it back; comparing first limits the layout changes to
        // real changes of the lock.
        if (locked != TakesUpSpace()) {
            SetTakesUpSpace(locked);
            SetVisible(locked);
        }
    }
}

// Whole beats from 1 up and unit fractions below: 4.0 gives "4", 0.25 gives "1/4". The divisor is
// truncated, so 0.75 has a divisor of 1 and is shown as "1". Zero is caught before the division.
std::u16string CGUIInfoDisplay::FractionText(float value) {
    if (value >= 1.0f) return Format("%d", Truncate(value));
    if (value == 0.0f) return u"0";
    const int32_t n = Truncate(1.0 / value);
    return n == 1 ? u"1" : Format("%d/%d", 1, n);
}

// The title and artist read-outs share one message: the title element carries its first line and
// the artist element its second. A missing file uses only the title line, and the other kinds show
// nothing.
std::u16string CGUIInfoDisplay::GetErrorText() const {
    if (mSongState == kMissingFile) return mKind == kSongTitle ? u"File Not Found" : u"";
    if (mSongState != kUnsupportedFile) return {};
    if (mKind == kSongTitle) {
        if (!mHasTexts) return u"File Requires A Newer";
        return mSecondText.empty() ? u"File Requires" : mSecondText;
    }
    if (mKind == kArtist) return mHasTexts ? mFirstText : u"Version of Plovastrind";
    return {};
}

std::u16string CGUIInfoDisplay::GetText() {
    if (mSongState == kMissingFile || mSongState == kUnsupportedFile) return GetErrorText();
    // Comes before the song test because this caption does not depend on a loaded song.
    if (mKind == kSyncIndicator) return mHeaderText;
    if (!mSong) return {};
    switch (mKind) {
        case kSongTitle:
            mSong->GetTitle();  // a blank title is made from the file name first
            return mSong->CopyFieldText(kFieldTitle);
        case kArtist:
            return mSong->CopyFieldText(kFieldArtist);
        case kTime:
            return mSong->mLengthFrames != 0.0 ? mSong->CopyFieldText(kFieldLength) : std::u16string();
        case kPlayTime:
        case kElapsedTime:
        case kRemainingTime: {
            const double position = PlayPositionMs();
            // Time left comes out negative: 60 s into a song of 180 s gives -120.
            const double seconds = (ShowsRemaining() ? position - mSong->GetLengthMs() : position) / 1000.0;
            // Only kPlayTime shows the minus. It is dropped within 0.05 s of zero, half of the
            // tenth that the text resolves, so that the end of the song does not read as a
            // negative zero.
            const bool sign = mKind == kPlayTime && seconds < -0.05;
            const float magnitudeMs = static_cast<float>(std::fabs(seconds) * 1000.0);
            return (sign ? u"-" : u"") + CGUIDisplayTime::TimeText(magnitudeMs, CGUIDisplayTime::kTenths);
        }
        case kBpm: {
            CTurntableDecoder* decoder = GetDecoder();
            // The absolute value keeps the tempo positive while the deck plays backwards. Without
            // a decoder the speed is 1 and the song's own tempo is shown.
            const double speed = decoder ? std::fabs(decoder->GetDisplaySpeed()) : 1.0;
            const double bpm = mSong->mTempo;
            // A tempo of 120 at speed 1.25 gives 0.25 * 120 + 120 = 150. The fraction is cut off,
            // not rounded.
            return Format("%d", Truncate((speed - 1.0) * bpm + bpm));
        }
        case kPlaybackModeIndicator:
            if (mOutputValue == 0.0f && !mRelayMode) return u"SINGLE";
            return mRelayMode ? u"RELAY" : u"CONT";
        case kGridEditModeIndicator:
            return mSong->IsGridLocked() ? u"BPM LOCKED" : u"";
        case kLoopingModeIndicator:
            return mSong->mLoopOnLoad ? u"ON" : u"OFF";
        case kAutoLoopValue:
            // Lengths from one beat up are shown whole, shorter ones as a fraction: 0.25 gives
            // "1/4".
            if (mAutoLoopLength >= 1.0) return Format("%i", Truncate(mAutoLoopLength));
            return Format("1/%i", Truncate(1.0 / mAutoLoopLength));
        case kLoopSlotIndicator: {
            // The selection counts from 0 and the display from 1. The tenth slot is written as
            // "A", which keeps the text to one character.
            const int32_t n = (mPlayerManager ? mPlayerManager->GetLoopPanelSelection(mDeckId) : 0) + 1;
            return n == 10 ? u"A" : Format("%i", n);
        }
        case kPitchRangeIndicator: {
            auto* slider = gLayoutManager ? dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(
                                                mDeckId == 0 ? u"Velocity Slider A" : u"Velocity Slider B"))
                                          : nullptr;
            // Without a slider the range reads as 0 percent.
            const double high = slider ? slider->GetRangeHigh() : 1.0;
            // Rounded before truncation because the subtraction can land just below a whole
            // number: 1.16 - 1.0 times 100 is slightly less than 16 in binary floating point.
            return kPlusMinus + Format("%i", Truncate(std::round((high - 1.0) * 100.0)));
        }
        case kUserIODisplay:
            return Format("%2.0f", double(mOutputValue));
        case kUserIODisplayFraction:
            return FractionText(mOutputValue);
        case kUserIODisplayPercent:
        case kUserIODisplayRange: {
            // In float, as the values arrive: 0.08 x 100 is a whole 8 there.
            const float m = mMultiplier * mOutputValue;
            // Values this near to zero would print as a signed 0.00 in the percent format, so they
            // get an unsigned one.
            if (std::fabs(m) < 0.00005) return Format("%4.2f", 0.0);
            // The range kind shows the product itself, so 8 gives 8, while the percent kind below
            // multiplies by 100, so 0.05 gives "+5.00".
            if (mKind == kUserIODisplayRange) return kPlusMinus + Format("%i", Truncate(m));
            return Format("%+04.2f", double(m) * 100.0);
        }
        case kUserIODisplayHiLoRange:
            // Low and high ends are formatted separately: 0.25 and 4 give "1/4 - 4".
            return FractionText(mOutputValue) + u" - " + FractionText(mSecondValue);
        case kUserIODisplayTextSwitch:
            return mOutputValue <= 0.0f ? u"OFF" : u"ON";
        case kUserIODisplayTitle:
            return mHeaderText;
        default:
            return {};
    }
}

// Gives 0 without a font, which SizeToKind takes as no width of its own.
int32_t CGUIInfoDisplay::TextWidthInFont(const char16_t* text) const {
    const std::shared_ptr<const platform::GdiFont> font = GetFont(mFont);
    return font ? font->TextWidth(text) : 0;
}

// Measures sample texts instead of the current value, so that the element keeps its width while
// the digits change. A result of 0 or less means that the kind has no width to impose.
int32_t CGUIInfoDisplay::KindWidth() const {
    switch (mKind) {
        case kTime: return TextWidthInFont(u"00 : 00 . 00");
        case kPlayTime:
        case kElapsedTime:
        case kRemainingTime:
            // Widens the plain time by the difference between a minus sign and a digit with their
            // spacing, to make room for a sign.
            return TextWidthInFont(u"00 : 00 . 00") + TextWidthInFont(u"  - ") - TextWidthInFont(u"  0  ");
        case kBpm: return TextWidthInFont(u"5555 . 5");
        case kPitchNavigator: return 18;
        case kMasterDeck: return 24;
        case kGridEditModeIndicator: return 42;
        case kAutoLoopValue: return 32;
        case kLoopSlotIndicator: return 20;
        case kUserIODisplay:
        case kUserIODisplayPercent: return TextWidthInFont(u"+555.55");
        case kUserIODisplayFraction: return TextWidthInFont(u"55/55");
        case kUserIODisplayTitle:
        case kUserIODisplayRange:
        // SizeToKind asks for the kind's width only when no min_width is set, so these kinds then
        // keep the width they already have.
        case kUserIODisplayHiLoRange: return mMinWidth;
        default: return 0;
    }
}

void CGUIInfoDisplay::SizeToKind() {
    // The layout's own min_width wins over the kind's width; the flow containers place an element
    // by its layout size, which is its size.
    int32_t width = mRect.right - mRect.left;
    if (mMinWidth <= 0 && KindWidth() > 0) width = KindWidth();
    int32_t height = mMinHeightAttribute > 0 ? mMinHeightAttribute : mRect.bottom - mRect.top;
    // The sync, playback and looping kinds take the 32 literally. For the others it is a marker: a
    // font 20 high gives a height of 35.
    if (mMinHeightAttribute == kFontSizedHeight && mKind != kSyncIndicator && mKind != kPlaybackModeIndicator &&
        mKind != kLoopingModeIndicator) {
        const std::shared_ptr<const platform::GdiFont> font = GetFont(mFont);
        if (font) height = font->RequestedHeight() + 15;
    }
    SetSize(width, height);
}

// A stretchable element reports its smallest width instead of its present one, so the container is
// not held to a width from an earlier stretch.
int32_t CGUIInfoDisplay::GetLayoutWidth() {
    if (mResizableH) return mMinWidth > 0 ? mMinWidth : 12;
    return mRect.right - mRect.left;
}

uint32_t CGUIInfoDisplay::FadedTextColor() {
    const uint32_t rgb = mCurrentText.rgb;
    if (!mStealthOn) return rgb;
    // Falls in a straight line from 1 at the last reveal to 0 after kStealthFadeMs; the maximum
    // holds it at 0 from then on. Halfway through, 0xFF8000 becomes 0x7F4000.
    const double f = std::max(0.0, (double(kStealthFadeMs) - double(NowMs() - mRevealTime)) / kStealthFadeMs);
    uint32_t faded = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        faded |= static_cast<uint32_t>(((rgb >> shift) & 0xFF) * f) << shift;
    return faded;
}

// An element too low for its header leaves a rect without height, and nothing is drawn then.
void CGUIInfoDisplay::DrawValue(const std::u16string& text, const CBigRect& rect, uint32_t format, uint32_t rgb) {
    if (text.empty() || rect.bottom <= rect.top) return;
    SelectFont(mFont);
    SetTextColor(rgb);
    DrawTextInRect(text.c_str(), &rect, format);
}

void CGUIInfoDisplay::DrawHeader(const char16_t* text, const CBigRect& inner, int32_t headerHeight, uint32_t format) {
    if (!text || !*text) return;
    // headerHeight is 0 when the header is hidden, yet some kinds draw their caption regardless;
    // the minimum gives those a row of 7 to draw in.
    const CBigRect row(inner.top, inner.top + std::max(headerHeight, kHeaderHeight), inner.left, inner.right);
    SelectFont(kHeaderFont);
    SetTextColor(kHeaderColor);
    DrawTextInRect(text, &row, format);
}

// Rows count from 1: with a header of 7, row 2 starts 17 below the top of the inner area. A row is
// cut at the lower edge and left out when no height remains.
void CGUIInfoDisplay::DrawRow(const char16_t* text, const CBigRect& inner, int32_t headerHeight, int32_t row,
                              uint32_t rgb) {
    const int32_t top = inner.top + headerHeight + (row - 1) * kRowHeight;
    const CBigRect rect(top, std::min(inner.bottom, top + kRowHeight), inner.left, inner.right);
    if (rect.bottom <= rect.top) return;
    SelectFont(mFont);
    SetTextColor(rgb);
    DrawTextInRect(text, &rect, mAlignment | kVerticalCenter);
}

void CGUIInfoDisplay::DrawProblem(const CBigRect& inner) {
    CBigRect text = inner;
    if (mKind == kSongTitle && mWarningImage) {
        const CBigRect image = mWarningImage->GetRect();
        const int32_t width = image.right - image.left, height = image.bottom - image.top;
        if (mBlinkPhase)
            mWarningImage->AlphaBlendElementBitmap(mRect.left + 2, mRect.top + (mRect.bottom - mRect.top - height) / 2);
        // The text moves over whether or not the image is showing in this blink phase, so that it
        // does not jump from side to side.
        text.left += width + 2;
    }
    // Uses the unfaded text colour, so stealth mode does not hide a problem.
    DrawValue(GetErrorText(), text, kAlignLeft | kVerticalCenter, mCurrentText.rgb);
}

// Paints a triangle of 12 rows straight into the pixels, in coordinates that start at the
// element's top-left corner. Its base is 12 wide at y = 16 and its tip 2 wide, at y = 5 for a
// negative direction (pointing up) and y = 27 otherwise (pointing down). Without a pixel buffer
// nothing is drawn.
void CGUIInfoDisplay::DrawNavigatorArrow(int32_t direction, uint32_t rgb) {
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    if (!GetPixelBuffer(pixels, stride)) return;
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = std::min<int32_t>(32, mRect.bottom - mRect.top);
    const int32_t left = width / 2 - 6;
    for (int32_t k = 0; k < 12; ++k) {
        const int32_t y = direction < 0 ? 16 - k : 16 + k;
        if (y < 0 || y >= height) continue;
        // Each side moves in by one column every two rows: row 0 spans columns 0 to 11, row 11
        // spans 5 and 6.
        const int32_t first = k / 2, last = 11 - k / 2;
        // The mask: 255 leaves the pixel, 0 paints it; the row's two edge columns are partly covered.
        const uint32_t edgeMask = k % 2 == 0 ? 255 / 4 : 255 * 3 / 4;
        for (int32_t column = first; column <= last; ++column) {
            const int32_t x = left + column;
            if (x < 0 || x >= width) continue;
            const uint32_t mask = column == first || column == last ? edgeMask : 0;
            // On even rows the edge mask 63 gives a = 62, so the edge is about three quarters
            // arrow colour; on odd rows 191 gives 190, about one quarter. This smooths the two-row
            // steps.
            const uint32_t a = mask * 255 / 256;
            uint32_t& pixel = pixels[ptrdiff_t(y) * stride + x];
            uint32_t blended = pixel & 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t old = (pixel >> shift) & 0xFF, colour = (rgb >> shift) & 0xFF;
                blended |= ((old * a + colour * (255 - a)) / 256) << shift;
            }
            pixel = blended;
        }
    }
}

void CGUIInfoDisplay::Draw() {
    // A highlight of three zero bytes means none, so black cannot be used as a highlight colour.
    const bool highlighted = mHighlight[0] || mHighlight[1] || mHighlight[2];
    SetColor(highlighted ? (uint32_t(mHighlight[0]) << 16 | uint32_t(mHighlight[1]) << 8 | mHighlight[2])
                         : mCurrentBackground.rgb);
    FillRectForeground(&mRect);
    const int32_t h = mHeaderVisible ? kHeaderHeight : 0;
    // The owner's image takes the right edge; the texts stop short of it.
    const int32_t edge = mEdgeImage ? mEdgeImage->Width() + 2 : 0;
    const CBigRect inner(mRect.top + 1, mRect.bottom - 1, mRect.left + 2, mRect.right - 1 - edge);
    const uint32_t format = mAlignment | kVerticalCenter;
    // The order decides what wins: a song problem, then the sync caption, which needs no song,
    // then the kind's content. Without a song, just the background, the edge image and the bottom
    // line are painted.
    if (mSongState == kMissingFile || mSongState == kUnsupportedFile) {
        DrawProblem(inner);
    } else if (mKind == kSyncIndicator) {
        DrawValue(mHeaderText, inner, mAlignment, mCurrentText.rgb);
    } else if (mSong) {
        const uint32_t text = FadedTextColor();
        const CBigRect below(inner.top + h, inner.bottom, inner.left, inner.right);
        const auto lit = [&](bool on) { return on ? text : kDimColor; };
        switch (mKind) {
            case kSongTitle:
            case kArtist:
                // Long titles and names are shortened here; the other kinds draw without the
                // ellipsis flag.
                DrawValue(GetText(), below, format | kEndEllipsisFormat, text);
                break;
            case kTime:
                DrawValue(GetText(), inner, format, text);
                break;
            case kPlayTime:
            case kElapsedTime:
            case kRemainingTime:
                if (mHeaderVisible)
                    DrawHeader(ShowsRemaining() ? u"TIME REMAINING" : u"TIME ELAPSED", inner, h, mAlignment);
                DrawValue(GetText(), below, format, text);
                break;
            case kBpm:
                // Kept for Tick, which redraws when the text differs from this one. A speed change
                // too small to alter the shown number therefore costs no redraw.
                mLastBpmText = GetText();
                DrawValue(mLastBpmText, inner, format, text);
                break;
            case kPitchNavigator: {
                CDeck* deck = gDeckManager && mPlayerManager == gDeckManager ? gDeckManager->GetDeck(mDeckId) : nullptr;
                mLastDirection = deck && deck->mPitchControl ? deck->mPitchControl->GetNavigatorDirection() : 0;
                if (mLastDirection != 0) DrawNavigatorArrow(mLastDirection, text);
                break;
            }
            case kPlaybackModeIndicator:
                DrawHeader(u"PLAYBACK", inner, h, kAlignLeft);
                DrawRow(u"SINGLE", inner, h, 1, lit(mOutputValue == 0.0f && !mRelayMode));
                // The two conditions are opposites, so exactly one row is lit. In relay mode the
                // second row changes its caption and lights up whatever the output says.
                DrawRow(mRelayMode ? u"RELAY" : u"CONT", inner, h, 2, lit(mOutputValue != 0.0f || mRelayMode));
                break;
            case kGridEditModeIndicator:
                if (mSong->IsGridLocked()) {
                    const int32_t height = mRect.bottom - mRect.top;
                    // Centres two lines of height h with half a line between them, 2.5 h in total.
                    // For a height of 32 and h = 7 the first line starts 7 below the top and the
                    // second 17.
                    const int32_t y = Truncate((height - 2.5 * h) * 0.5 + mRect.top);
                    const int32_t y2 = Truncate(1.5 * h + y);
                    SelectFont(kHeaderFont);
                    SetTextColor(kHeaderColor);
                    const CBigRect first(y, y + h, mRect.left, mRect.right), second(y2, y2 + h, mRect.left, mRect.right);
                    DrawTextInRect(u"BPM", &first, kAlignCenter);
                    DrawTextInRect(u"LOCKED", &second, kAlignCenter);
                }
                break;
            case kLoopingModeIndicator:
                // Brings the indicator back in line with the song, which also undoes a click that
                // did not change the song's setting.
                mLoopIndicator = mSong->mLoopOnLoad ? 1 : 0;
                DrawHeader(u"REPEAT", inner, h, mAlignment);
                DrawRow(u"OFF", inner, h, 1, lit(!mLoopIndicator));
                DrawRow(u"ON", inner, h, 2, lit(mLoopIndicator));
                break;
            case kAutoLoopValue: {
                DrawHeader(u"AUTO LOOP", inner, 12, mAlignment);
                // Starts 22 in from the left edge to leave the corner free for the save button.
                const CBigRect value(inner.top + h, inner.bottom, mRect.left + 22, inner.right);
                DrawValue(GetText(), value, format, text);
                CGUIElement* save = gLayoutManager ? gLayoutManager->FindElement(mDeckId == 0 ? u"Save Loop Button A"
                                                                                             : u"Save Loop Button B")
                                                   : nullptr;
                // The save button sits in the read-out's corner when the layout leaves it no room of
                // its own; one that takes up space in its container stays where that put it.
                if (save && !save->TakesUpSpace()) {
                    save->MoveTo(mRect.left + 4, mRect.bottom - save->GetLayoutHeight() - 2);
                    // Drawn from here, after the background fill, which would otherwise cover a
                    // button lying in this corner.
                    save->Draw();
                }
                break;
            }
            case kLoopSlotIndicator:
                if (mHeaderVisible) DrawHeader(u"LOOP", inner, h, mAlignment);
                DrawValue(GetText(), below, format, text);
                break;
            case kPitchRangeIndicator: {
                DrawHeader(u"RANGE", inner, h, mAlignment);
                const int32_t font = mFont;
                // DrawValue takes its font from mFont, so the field is swapped for this one call.
                // It must be restored, because the size calculations measure with it.
                mFont = kRangeFont;
                DrawValue(GetText(), below, format, text);
                mFont = font;
                break;
            }
            case kUserIODisplay:
            case kUserIODisplayFraction:
            case kUserIODisplayHiLoRange:
                if (mHeaderVisible) DrawHeader(mHeaderText.c_str(), inner, h, kAlignCenter);
                // Passes centring alone, so the layout's halign has no effect on these kinds.
                DrawValue(GetText(), below, kAlignCenter, text);
                break;
            case kUserIODisplayTitle:
                DrawHeader(mHeaderText.c_str(), inner, h, mAlignment);
                break;
            case kUserIODisplayPercent:
            case kUserIODisplayRange:
                // The active_io output chooses between the two captions; the value below is the
                // same either way.
                if (mHeaderVisible)
                    DrawHeader((mActive ? mActiveHeaderText : mHeaderText).c_str(), inner, h, mAlignment);
                DrawValue(GetText(), below, format, text);
                break;
            case kUserIODisplayTextSwitch:
                if (mHeaderVisible) DrawHeader(mHeaderText.c_str(), inner, h, kAlignCenter);
                // Uses the same threshold as GetText, where zero and negative values mean off.
                DrawRow(u"OFF", inner, h, 1, lit(mOutputValue <= 0.0f));
                DrawRow(u"ON", inner, h, 2, lit(mOutputValue > 0.0f));
                break;
            default:
                break;
        }
    }
    if (mEdgeImage)
        mEdgeImage->BlitAt(mRect.right - mEdgeImage->Width(),
                           mRect.top + (mRect.bottom - mRect.top - mEdgeImage->Height()) / 2);
    // Painted last, on the bottom pixel row, which the inner area leaves free.
    if (mBottomLine) {
        SetColor(mLineColor);
        MoveDrawPosition(mRect.left, mRect.bottom - 1);
        DrawLineTo(mRect.right, mRect.bottom - 1);
    }
    SetRedrawFlag(false);
}

// Compares addresses only, so a changed picture in the same bitmap asks for no redraw. Null
// removes the image and gives its width back to the text.
void CGUIInfoDisplay::SetEdgeImage(CGUIBitmap* image) {
    if (image == mEdgeImage) return;
    mEdgeImage = image;
    SetNeedsRedraw(true);
}

// Takes the bytes in red, green, blue order and returns whether they changed. Three zeros bring
// the normal background back.
bool CGUIInfoDisplay::SetHighlightBytes(uint8_t first, uint8_t second, uint8_t third) {
    if (mHighlight[0] == first && mHighlight[1] == second && mHighlight[2] == third) return false;
    mHighlight[0] = first;
    mHighlight[1] = second;
    mHighlight[2] = third;
    SetNeedsRedraw(true);
    return true;
}
