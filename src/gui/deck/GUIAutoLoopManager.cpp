/*
 * Runs one deck's auto-loop panel: it turns button and knob events into loop changes and makes the
 * buttons, read-out and outlines show the result. OnMessage hands the events on; length changes
 * are written to the CAutoLoopManager's mLength, while OnAutoLoop drives the decoder and
 * broadcasts kUpdateLoopPanel, which UpdatePanel answers. Of the row of length buttons only a
 * window beginning at mWindowStart is visible. As a scheduler task the panel also keeps the
 * outlines drawn through DrawSelectionFrames. Lengths held down in roll mode sit in mHeld, used
 * under its own lock. For a deck other than 0 or 1 it stays idle.
 */
#include "gui/deck/GUIAutoLoopManager.h"

#include "MessageIds.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/AutoLoopManager.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/panels/GUIKnob.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"

#include <algorithm>
#include <cmath>

namespace {

// Two lengths stand for the same button when they differ by less than this.
constexpr double kLengthTolerance = 0.001;
// The modifier bits of a press: from the mouse, and Ctrl.
constexpr intptr_t kFlagMousePress = 0x2000;
constexpr intptr_t kFlagCtrl = 0x1000;
// The deck's loop slot of the auto loop (0 to 8 are the saved loops).
constexpr int32_t kAutoLoopSlotIndex = 9;

// The position in this list is the length's index everywhere below: it gives the beats in
// LengthOfIndex and the event id as FirstLengthId() plus the index. Index 0 is 1/32 beat and index
// 10 is 32 beats, so a moved name would tie a button to another length.
constexpr std::u16string_view kLengthStems[CGUIAutoLoopManager::kLengthCount] = {
    u"Auto Loop ThirtyTwoth Button", u"Auto Loop Sixteenth Button", u"Auto Loop Eighth Button",
    u"Auto Loop Fourth Button",      u"Auto Loop Half Button",      u"Auto Loop One Button",
    u"Auto Loop Two Button",         u"Auto Loop Four Button",      u"Auto Loop Eight Button",
    u"Auto Loop Sixteen Button",     u"Auto Loop ThirtyTwo Button"};
constexpr std::u16string_view kLeftStem = u"Auto Loop Left Button";
constexpr std::u16string_view kRightStem = u"Auto Loop Right Button";
constexpr std::u16string_view kSaveStem = u"Save Loop Button";
constexpr std::u16string_view kRollStem = u"Loop Roll Button";
constexpr std::u16string_view kKnobStem = u"AutoLoopSelect Knob";
constexpr std::u16string_view kOnOffStem = u"Auto Loop Button";
constexpr std::u16string_view kReadOutStem = u"Auto Loop Value Indicator";

// The events of deck A and deck B the panel answers, besides the length ids.
constexpr int32_t kDeckEvents[][2] = {
    {kAutoLoopLeftButtonA, kAutoLoopLeftButtonB}, {kAutoLoopRightButtonA, kAutoLoopRightButtonB},
    {kAutoLoopSelectKnobA, kAutoLoopSelectKnobB}, {kAutoLoopRollButtonA, kAutoLoopRollButtonB},
    {kAutoLoopButtonA, kAutoLoopButtonB},         {kAutoLoopHalfA, kAutoLoopHalfB},
    {kAutoLoopDoubleA, kAutoLoopDoubleB},         {kAutoLoopA, kAutoLoopB}};

// The two closest lengths, 1/32 and 1/16, are 0.03125 apart, so a value can match one index at
// most.
bool SameLength(double a, double b) { return std::fabs(a - b) < kLengthTolerance; }

// The list holds pointers, so the message id itself is packed into one; it is a number and must
// not be followed.
void* HeldItem(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// A one-pixel outline one pixel outside the rectangle.
void DrawOutline(const CBigRect& r, uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
    // Right and bottom already lie one past the rectangle, so only left and top are moved: a
    // rectangle from 10 to 20 gets its side lines at 9 and 20.
    MoveDrawPosition(r.left - 1, r.top - 1);
    DrawLineTo(r.right, r.top - 1);
    DrawLineTo(r.right, r.bottom);
    DrawLineTo(r.left - 1, r.bottom);
    DrawLineTo(r.left - 1, r.top - 1);
}

// Whether the back buffer already shows the outline DrawOutline draws: every pixel of the one-pixel
// ring round the rectangle in that colour.
bool ShowsOutline(const CBigRect& r, uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    const uint32_t want = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    // Asked at every frame tick: a frame wholly on the back buffer is read from its rows directly.
    const CGUIBitmap* back = gBackBuffer;
    // The ring reaches from left - 1 to right and from top - 1 to bottom, both included, so all of
    // these must be valid pixel positions before the rows are indexed.
    const bool inside =
        back && back->mPixels && r.left >= 1 && r.top >= 1 && r.right < back->Width() && r.bottom < back->Height();
    const auto at = [back, inside](int32_t x, int32_t y) {
        return inside ? back->mPixels[size_t(y) * size_t(back->mStride) + size_t(x)] & 0xFFFFFF : CanvasPixel(x, y);
    };
    for (int32_t x = r.left - 1; x <= r.right; ++x)
        if (at(x, r.top - 1) != want || at(x, r.bottom) != want) return false;
    for (int32_t y = r.top; y < r.bottom; ++y)
        if (at(r.left - 1, y) != want || at(r.right, y) != want) return false;
    return true;
}

}  // namespace

CGUIAutoLoopManager::CGUIAutoLoopManager(int32_t deck) {
    mDeckId = deck;
    mDeckSet = 0;
    mPlayerManager = gDeckManager;
    CTask::SetName(u"CGUIAutoLoopManager");
    mHasElements = deck == 0 || deck == 1;
    // For other deck numbers construction ends here, with no subscription and no task; OnMessage
    // and GetUrgency test the same flag.
    if (!mHasElements) return;
    for (int32_t i = 0; i < kLengthCount; ++i) mLengthElements[i] = CNamedElement(ElementName(kLengthStems[i]));
    mKnob = CNamedElement(ElementName(kKnobStem));
    mRow = CNamedElement(mDeckId == 0 ? u"Deck A Row 8" : u"Deck B Row 8");
    Subscribe(true);
    // Set directly, because SetWindowStart does nothing when the start is unchanged and the
    // buttons need their first visibility in any case. FollowLength then moves the window if the
    // current length lies outside it.
    mWindowStart = kFirstWindowStart;
    ShowWindow(false);
    UpdatePanel();
    if (CAutoLoopManager* manager = GetAutoLoopManager()) ShowLength(manager->mLength);
    FollowLength();
    Activate();
}

CGUIAutoLoopManager::~CGUIAutoLoopManager() {
    Deactivate();
    if (mHasElements) Subscribe(false);
    ClearHeld();
}

void CGUIAutoLoopManager::Subscribe(bool on) {
    auto apply = [&](int32_t id) {
        if (on)
            SubscribeInternalMessage(id, this);
        else
            UnsubscribeInternalMessage(id, this);
    };
    // These two ids are shared by both decks, and OnMessage tells the decks apart by p; the ids
    // after them belong to this deck.
    apply(kUpdateLoopPanel);
    apply(kChangedSongBpm);
    for (int32_t i = 0; i < kLengthCount; ++i) apply(FirstLengthId() + i);
    for (const auto& pair : kDeckEvents) apply(pair[mDeckId == 0 ? 0 : 1]);
}

std::u16string CGUIAutoLoopManager::ElementName(std::u16string_view stem) const {
    std::u16string name(stem);
    name += mDeckId == 0 ? u" A" : u" B";
    return name;
}

CGUIElement* CGUIAutoLoopManager::Find(std::u16string_view stem) const {
    if (!mHasElements || !gLayoutManager) return nullptr;
    if (stem == kKnobStem) return mKnob.Get();
    return gLayoutManager->FindElement(ElementName(stem));
}

CGUIButton* CGUIAutoLoopManager::FindButton(std::u16string_view stem) const {
    return dynamic_cast<CGUIButton*>(Find(stem));
}

CGUIButton* CGUIAutoLoopManager::LengthButton(int32_t index) const {
    if (index < 0 || index >= kLengthCount || !mHasElements) return nullptr;
    auto* button = dynamic_cast<CGUIButton*>(mLengthElements[index].Get());
    // An element with the right name but another event is not accepted, so index, id and button
    // stay in step. An index of -1 from IndexOfLength gives null, so callers need not test for it.
    return button && button->GetEventForModifiers(0) == FirstLengthId() + index ? button : nullptr;
}

int32_t CGUIAutoLoopManager::FirstLengthId() const { return mDeckId == 0 ? kAutoLoop1_32A : kAutoLoop1_32B; }

int32_t CGUIAutoLoopManager::DeckEvent(int32_t idA, int32_t idB) const { return mDeckId == 0 ? idA : idB; }

// Powers of two are exact in a double: index 0 gives 0.03125, index 5 gives 1 and index 10 gives
// 32.
double CGUIAutoLoopManager::LengthOfIndex(int32_t index) { return std::ldexp(1.0, index) / 32.0; }

int32_t CGUIAutoLoopManager::IndexOfLength(double beats) {
    for (int32_t i = 0; i < kLengthCount; ++i)
        if (SameLength(beats, LengthOfIndex(i))) return i;
    return -1;
}

double CGUIAutoLoopManager::LengthForKnobValue(float value) {
    // Values above the last length stay at 32 beats.
    double length = LengthOfIndex(0);
    // A fraction counts as a full step: 4.3 doubles five times and gives 1 beat, as 5 does. Zero
    // or less stays at 1/32.
    for (int32_t count = 0; count < value && count < kLengthCount - 1; ++count) length *= 2.0;
    return length;
}

bool CGUIAutoLoopManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    (void)q;
    if (!mHasElements) return false;
    if (id == kChangedSongBpm) {
        CSongInfo* song = GetSong();
        if (!song || reinterpret_cast<CSongInfo*>(p) != song) return false;
        UpdatePanel();
        return true;
    }
    if (id == kUpdateLoopPanel) {
        if (p != mDeckId) return false;
        UpdatePanel();
        return true;
    }
    if (id >= FirstLengthId() && id < FirstLengthId() + kLengthCount) {
        OnLengthButton(id, p);
        return true;
    }
    if (id == DeckEvent(kAutoLoopA, kAutoLoopB)) {
        OnAutoLoop(p != 0);
        return false;
    }
    if (id == DeckEvent(kAutoLoopLeftButtonA, kAutoLoopLeftButtonB)) {
        SetWindowStart(mWindowStart - 1);
    } else if (id == DeckEvent(kAutoLoopRightButtonA, kAutoLoopRightButtonB)) {
        SetWindowStart(mWindowStart + 1);
    } else if (id == DeckEvent(kAutoLoopHalfA, kAutoLoopHalfB)) {
        OnHalfOrDouble(0.5);
    } else if (id == DeckEvent(kAutoLoopDoubleA, kAutoLoopDoubleB)) {
        OnHalfOrDouble(2.0);
    } else if (id == DeckEvent(kAutoLoopSelectKnobA, kAutoLoopSelectKnobB)) {
        OnSelectKnob();
    } else if (id == DeckEvent(kAutoLoopButtonA, kAutoLoopButtonB)) {
        OnOnOffButton();
    } else if (id == DeckEvent(kAutoLoopRollButtonA, kAutoLoopRollButtonB)) {
        // The roll button is a toggle: its lit state is the deck's roll mode.
        CAutoLoopManager* manager = GetAutoLoopManager();
        if (!manager) return true;
        CGUIButton* roll = FindButton(kRollStem);
        manager->mRollMode = roll ? roll->IsOn() : p != 0;
        // Lengths held under the former mode must not count as held in the new one.
        ClearHeld();
    } else {
        return false;
    }
    return true;
}

void CGUIAutoLoopManager::OnLengthButton(int32_t id, intptr_t flags) {
    CAutoLoopManager* manager = GetAutoLoopManager();
    CGUIButton* button = LengthButton(id - FirstLengthId());
    if (!manager || !button) return;
    const double old = manager->mLength;
    const double length = LengthOfIndex(id - FirstLengthId());
    const bool active = manager->IsLoopActive();
    // A press shows in the flags or in the button itself; a call with neither is a release, which
    // matters only in roll mode.
    const bool press = (flags & kFlagMousePress) != 0 || button->IsPressed();
    const bool roll = manager->mRollMode;
    if (!press && !roll) return;

    if (!roll) {
        ClearHeld();
        // Pressing the length that is looping ends the loop: with 4 beats active, 4 exits, while 8
        // sets the new length and applies it.
        if (active && SameLength(old, length)) {
            manager->ExitLoop();
        } else {
            manager->mLength = length;
            manager->ApplyAutoLoop();
        }
        ShowLength(manager->mLength);
        return;
    }

    // Roll: the lengths held down stack up; letting one go goes back to the newest still held.
    mHeld.Lock();
    // The lookup and the change happen under one lock, which is released before the manager is
    // called.
    const bool held = mHeld.Contains(HeldItem(id)) != nullptr;
    if (!held && press) {
        // Holding 1 and then 1/2 leaves 1/2 as the newest. Letting 1/2 go returns to 1; letting 1
        // go empties the list, and the loop then ends only if the Ctrl flag is set.
        mHeld.PushBack(HeldItem(id));
        mHeld.Unlock();
        manager->mLength = length;
        manager->Reapply();
        ShowLength(manager->mLength);
        return;
    }
    if (held) mHeld.Remove(HeldItem(id));
    const bool empty = mHeld.IsEmpty();
    const auto newest = static_cast<int32_t>(reinterpret_cast<intptr_t>(mHeld.PeekLast()));
    mHeld.Unlock();
    if (!active) return;
    if (!empty) {
        manager->mLength = LengthOfIndex(newest - FirstLengthId());
        manager->Reapply();
        ShowLength(manager->mLength);
    } else if ((flags & kFlagCtrl) != 0) {
        manager->ExitLoop();
    }
}

void CGUIAutoLoopManager::UpdatePanel() {
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!manager || !mHasElements) return;
    // Done before the early return, so the read-out follows the length even while the buttons are
    // disabled.
    ShowLength(manager->mLength);

    CSongInfo* song = GetSong();
    // A length in beats needs a tempo, so a missing song or a tempo of 0 disables the buttons
    // listed below.
    const bool disabled = !song || song->mTempo == 0.0;
    for (int32_t i = 0; i < kLengthCount; ++i)
        if (CGUIButton* button = LengthButton(i)) button->SetDisabled(disabled);
    // Enabling is provisional here: further down the save button is disabled again when no slot is
    // free, and an arrow when the window is at its end.
    for (std::u16string_view stem : {kLeftStem, kRightStem, kSaveStem, kRollStem})
        if (CGUIButton* button = FindButton(stem)) button->SetDisabled(disabled);
    if (disabled) return;

    CTurntableDecoder* engine = GetDecoder();
    // Either decoder flag counts as looping too, even while the manager's IsLoopActive is still
    // false.
    const bool looping = manager->IsLoopActive() || (engine && (engine->mLoopSetting || engine->mLoopInRequest));
    for (int32_t i = 0; i < kLengthCount; ++i) {
        CGUIButton* button = LengthButton(i);
        if (!button) continue;
        const bool on = looping && SameLength(manager->mLength, LengthOfIndex(i));
        if (button->IsOn() == on) continue;
        button->SetOn(on);
        button->SetNeedsRedraw(true);
    }
    // The on/off button shows whether the auto loop runs, however it was started or ended.
    if (CGUIButton* onOff = FindButton(kOnOffStem); onOff && onOff->IsOn() != looping) {
        onOff->SetOn(looping);
        onOff->SetNeedsRedraw(true);
    }

    if (CGUIButton* save = FindButton(kSaveStem)) save->SetDisabled(!HasFreeLoopRecord());
    if (CGUIButton* left = FindButton(kLeftStem); left && mWindowStart <= kFirstWindowStart) {
        left->SetDisabled(true);
        left->SetOn(false);
    }
    if (CGUIButton* right = FindButton(kRightStem); right && mWindowStart >= kLastWindowStart) {
        right->SetDisabled(true);
        right->SetOn(false);
    }
    DrawSelectionFrames();
}

bool CGUIAutoLoopManager::HasFreeLoopRecord() {
    CTurntableDecoder* engine = GetDecoder();
    CSongInfo* song = engine ? engine->mSong.load(std::memory_order_acquire) : nullptr;
    if (!song) return false;
    CLockGuard guard(song->GetMarkerLock());
    for (int32_t slot = 0; slot < CSongInfo::kLoopCount; ++slot) {
        const CSongMarker* record = song->GetLoopRecord(slot);
        if (!record) return true;
        // A slot is free when it has no record, or when the record spans nothing and its enabled
        // value is 0: start 0 and end 0 is free unless enabled.
        const bool holdsLoop = record->mEnd > record->mStart && record->mEnd >= 0;
        if (!holdsLoop && record->mLoopEnabled == 0) return true;
    }
    return false;
}

void CGUIAutoLoopManager::SetWindowStart(int32_t start) {
    if (start == mWindowStart) return;
    const bool descending = start < mWindowStart;
    // The clamp comes after the test for change, so a step past the end still refreshes the panel,
    // with the start unmoved.
    mWindowStart = std::clamp(start, kFirstWindowStart, kLastWindowStart);
    ShowWindow(descending);
    UpdatePanel();
}

void CGUIAutoLoopManager::ShowWindow(bool descending) {
    for (int32_t n = 0; n < kLengthCount; ++n) {
        // Going down, the window loses its highest button and gains a lower one. Working from the
        // high end hides the first before showing the second, and an upward move does the same
        // from the low end, so the row does not hold one button too many in between.
        const int32_t index = descending ? kLengthCount - 1 - n : n;
        CGUIButton* button = LengthButton(index);
        if (!button) continue;
        const bool shown = index >= mWindowStart && index < mWindowStart + kWindowSize;
        button->SetVisible(shown);
        button->SetTakesUpSpace(shown);
    }
}

void CGUIAutoLoopManager::FollowLength() {
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!manager) return;
    const int32_t index = IndexOfLength(manager->mLength);
    if (index < 0) return;
    // The window moves only as far as needed. If it held four buttons from index 3, index 8 would
    // move it to start 5, showing 5 to 8.
    if (index < mWindowStart)
        SetWindowStart(index);
    else if (index >= mWindowStart + kWindowSize)
        SetWindowStart(index - (kWindowSize - 1));
}

void CGUIAutoLoopManager::ShowLength(double beats) {
    if (auto* readOut = dynamic_cast<CGUIInfoDisplay*>(Find(kReadOutStem))) readOut->SetAutoLoopLength(beats);
}

void CGUIAutoLoopManager::OnHalfOrDouble(double factor) {
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!manager) return;
    CTurntableDecoder* engine = GetDecoder();
    if (engine && engine->IsLoopActive() && engine->GetLoopBeats() <= 0.0) {
        // A loop set by hand has no length in beats: it is halved or doubled itself.
        if (factor > 1.0)
            engine->DoubleLoop();
        else
            engine->HalveLoop();
        return;
    }
    // The manager settles the new length, so it is read back from mLength rather than computed
    // here.
    manager->ScaleLoopLength(factor);
    ShowLength(manager->mLength);
    FollowLength();
}

void CGUIAutoLoopManager::OnSelectKnob() {
    auto* knob = dynamic_cast<CGUIKnob*>(Find(kKnobStem));
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!knob || !manager) return;
    const double length = LengthForKnobValue(knob->GetScaledValue());
    // Small knob moves within one step end up at the same length and must not apply the loop anew.
    if (!SameLength(length, manager->mLength)) {
        manager->mLength = length;
        ShowLength(length);
        if (manager->IsLoopActive()) {
            if (manager->mRollMode)
                manager->Reapply();
            else
                manager->ApplyAutoLoop();
        }
    }
    FollowLength();
    // Also needed when the length is unchanged, because the frame's colour depends on whether the
    // knob is being dragged.
    DrawSelectionFrames();
}

void CGUIAutoLoopManager::OnOnOffButton() {
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!manager) return;
    // The engine takes the loop at its next block: a loop already running is left, else one starts.
    manager->ApplyAutoLoop();
    ClearHeld();
    if (manager->IsLoopActive())
        manager->ExitLoop();
    else
        manager->ApplyAutoLoop();
}

void CGUIAutoLoopManager::OnAutoLoop(bool on) {
    CTurntableDecoder* engine = GetDecoder();
    CAutoLoopManager* manager = GetAutoLoopManager();
    if (!engine || !manager) return;
    if (CGUIButton* onOff = FindButton(kOnOffStem)) onOff->SetOn(on);
    // Starting hands the length in beats to the decoder and selects slot 9; stopping passes 0
    // beats, clears the active state and closes the loop panel.
    if (on) {
        engine->AutoLoop(manager->mLength);
        if (gDeckManager) gDeckManager->SelectLoop(mDeckId, kAutoLoopSlotIndex);
    } else {
        engine->AutoLoop(0.0);
        engine->SetLoopActive(false, false);
        if (gDeckManager) gDeckManager->CloseLoopPanel(mDeckId, 0);
    }
    // Sent after the decoder calls, since UpdatePanel reads the decoder's state. The deck number
    // in p keeps the other deck's panel out.
    BroadcastMessage(kUpdateLoopPanel, mDeckId, reinterpret_cast<intptr_t>(this));
}

void CGUIAutoLoopManager::ClearHeld() {
    mHeld.Lock();
    mHeld.RemoveAll();
    mHeld.Unlock();
}

void CGUIAutoLoopManager::DrawSelectionFrames() {
    CAutoLoopManager* manager = GetAutoLoopManager();
    auto* knob = dynamic_cast<CGUIKnob*>(Find(kKnobStem));
    if (!manager || !knob) return;
    const bool busy = knob->IsDragging();
    const int32_t current = IndexOfLength(manager->mLength);
    CGUIButton* currentButton = LengthButton(current);
    if (!currentButton) return;
    const bool attached = currentButton->IsAttached();
    // After the button has been detached, one more pass goes through to clear mFramesShown; later
    // calls stop here.
    if (!attached && !mFramesShown) return;
    mFramesShown = attached;
    CGUIElement* row = mRow.Get();
    const uint32_t background = GetThemeColor(kRGBBackground);
    // Hidden buttons keep the place they had: a frame there would cross the shown ones.
    auto framed = [](CGUIButton* button) {
        return button && button->IsAttached() && button->IsVisible() && button->TakesUpSpace();
    };
    // The task asks every frame tick: frames the back buffer already shows (nothing drew over them,
    // nothing changed) are neither drawn again nor sent to the window. While nothing drew into the
    // back buffer since the last look and the frames' colours are the same, they are not even read.
    const uint32_t drawn = BackBufferDrawCount();
    // The draw count speaks for the back buffer only, so the shortcut is limited to that target.
    if (attached && gDrawTarget == gBackBuffer && mFramesChecked && drawn == mCheckedDrawCount &&
        current == mCheckedLength && busy == mCheckedBusy && background == mCheckedBackground)
        return;
    // Cleared until the frames are known to stand, so a failed BeginDrawToTarget makes the next
    // call look again.
    mFramesChecked = false;
    const auto remember = [&] {
        mFramesChecked = attached;
        // Read anew, since drawing the frames may itself have raised the count taken earlier.
        mCheckedDrawCount = BackBufferDrawCount();
        mCheckedLength = current;
        mCheckedBusy = busy;
        mCheckedBackground = background;
    };
    if (attached && gDrawTarget == gBackBuffer) {
        bool shown = true;
        for (int32_t i = 0; i < kLengthCount && shown; ++i) {
            CGUIButton* button = LengthButton(i);
            if (framed(button)) shown = ShowsOutline(button->mRect, i == current && busy ? kBusyFrameColour : background);
        }
        if (shown) {
            remember();
            return;
        }
    }
    if (!BeginDrawToTarget()) return;
    for (int32_t i = 0; i < kLengthCount; ++i) {
        CGUIButton* button = LengthButton(i);
        // Frames of the other lengths are drawn in the background colour, which wipes a former
        // highlight: dragging from 2 to 4 beats clears the frame at 2 and colours the one at 4.
        if (framed(button)) DrawOutline(button->mRect, i == current && busy ? kBusyFrameColour : background);
    }
    EndDrawToTarget();
    if (gDrawTarget == gBackBuffer) remember();
    if (row) {
        CBigRect dirty = row->mRect;
        // The outlines reach one pixel above and below the buttons, so the row's rectangle grows
        // by as much.
        dirty.top -= 1;
        dirty.bottom += 1;
        AddDirtyRect(dirty);
    }
}

float CGUIAutoLoopManager::GetUrgency(uint32_t) {
    if (!mHasElements || !gLayoutManager) return -1.0f;
    CGUIElement* row = mRow.Get();
    const bool attached = row && row->IsAttached();
    // Also due once the row has been detached while mFramesShown is still set, so that
    // DrawSelectionFrames can reset it.
    return attached || attached != mFramesShown ? 1.0f : -1.0f;
}

void CGUIAutoLoopManager::Run() {
    if (mDeckId == 1 && LayoutModeIs(kDisconnectedMode)) return;
    DrawSelectionFrames();
}
