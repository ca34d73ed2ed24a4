/*
 * Runs the MIDI assign mode, in which the user points at a control, clicks it with a modifier
 * combination and then moves a MIDI control to bind the two. Controls announce themselves over the
 * message bus and are kept in mControls, the bound ones in mAssigned as well; mListLock guards
 * both lists. Messages, clicks and keys change the state and raise mRedraw or mLearningChanged;
 * the task's next run, through TrackHover, follows the cursor and draws the corner marks and the
 * tooltip from that state. Leaving the mode takes one more run, which repaints the window and
 * deactivates the task.
 */
#include "controllers/GUIMIDIManager.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIPresetManager.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "platform/Window.h"

#include <algorithm>
#include <string>
#include <vector>

CGUIMIDIManager* gGUIMIDIManager = nullptr;

// A row's index here is also its bit in TooltipRowsShown and its place from the top of the box;
// row 0 is the plain click.
const uint16_t CGUIMIDIManager::kRowModifiers[kRowCount] = {0, kModifierCtrl, kModifierAlt, kModifierShift,
                                                            kModifierCtrl | kModifierAlt};

namespace {

constexpr int32_t kSubscribed[] = {kRegisterGUIMIDIAssignableControl,
                                   kDeregisterGUIMIDIAssignableControl,
                                   kGUIMIDIInputAssignedToControl,
                                   kAssignedControlToMIDIInput,
                                   kUnassignedControlFromMIDIInput,
                                   kExitScreen,
                                   kConnectedMode,
                                   kDisconnectedMode,
                                   kMIDIAssign};
constexpr uint32_t kEnterKey = 28;
constexpr uint32_t kEscapeKey = 1;
constexpr uint32_t kTabKey = 15;
// The keys that make up a combination. All three together are refused by OnMouseDown and
// SetLearning.
constexpr uint16_t kComboBits = kModifierShift | kModifierAlt | kModifierCtrl;
constexpr std::u16string_view kAssignButtonName = u"Midi Assign Button";
// The tooltip's text: the plain font, white.
constexpr int32_t kTooltipFont = 1;
constexpr int32_t kLineStep = 13;
constexpr int32_t kBindingLineStep = 19;
constexpr int32_t kCornerLength = 4;

// The names of the control types a control change binding can have.
constexpr const char16_t* kControlTypeNames[] = {u"CC",
                                                 u"RPN",
                                                 u"NRPN",
                                                 u"Absolute 7",
                                                 u"Absolute 14",
                                                 u"Relative Signed Bit",
                                                 u"Relative Binary Offset",
                                                 u"Relative 2's Complement",
                                                 u"Relative OnOff",
                                                 u"Wrapped"};

// Widening char by char is enough, as the text holds nothing but ASCII digits and perhaps a minus
// sign.
std::u16string Number(int32_t value) {
    std::u16string text;
    for (char c : std::to_string(value)) text += static_cast<char16_t>(c);
    return text;
}

bool BoundFor(CGUIMIDIAssignableControl* control, uint16_t modifiers) {
    // A zero low byte means no binding for this combination; the upper bits do not count.
    return control && (control->GetMidiAssignedForModifiers(modifiers) & 0xFF) != 0;
}

void SetColourOf(int32_t row) {
    uint8_t rgb[3];
    GetThemeColorRgb(rgb, row);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
}

CBigRect LearnRectOf(CGUIMIDIAssignableControl* control) {
    CBigRect rect;
    control->GetMidiRect(rect);
    return rect;
}

}  // namespace

CGUIMIDIManager::CGUIMIDIManager() {
    mTooltip.SetContent(this);
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
}

CGUIMIDIManager::~CGUIMIDIManager() {
    // Unsubscribes first, so that no message reaches a half-destroyed manager, and ends by giving
    // the mouse back, so that gScratch does not keep a pointer to it as the modal element.
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
    Deactivate();
    if (mTooltip.IsShown()) mTooltip.HidePopup();
    GiveBackMouseInput();
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CGUIMIDIManager::IsRegistered(CGUIMIDIAssignableControl* control) {
    // The caller holds mListLock. The pointer is compared and not followed, so a control that is
    // already gone can be asked about.
    return std::find(mControls.begin(), mControls.end(), control) != mControls.end();
}

bool CGUIMIDIManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    // For kMIDIAssign p is a flag, not a control; the cast pointer is not used there.
    auto* control = reinterpret_cast<CGUIMIDIAssignableControl*>(p);
    switch (id) {
        case kRegisterGUIMIDIAssignableControl: {
            std::lock_guard<std::mutex> guard(mListLock);
            // A second registration of the same control adds nothing, so one removal is enough to
            // forget it.
            if (control && !IsRegistered(control)) mControls.push_back(control);
            mRedraw = true;
            break;
        }
        case kDeregisterGUIMIDIAssignableControl: {
            std::lock_guard<std::mutex> guard(mListLock);
            mControls.erase(std::remove(mControls.begin(), mControls.end(), control), mControls.end());
            mAssigned.erase(std::remove(mAssigned.begin(), mAssigned.end(), control), mAssigned.end());
            // The hovered pointer must go with the list entries, or the next run would draw a
            // control that no longer exists. EndLearning may run here because it does not take
            // mListLock, which is not recursive.
            if (mHovered == control) {
                mHovered = nullptr;
                if (mLearning) EndLearning();
            }
            mRedraw = true;
            break;
        }
        case kMIDIAssign:
            SetAssignMode(p != 0);
            break;
        case kGUIMIDIInputAssignedToControl:
            // An assignment made to some other control leaves the learning under way alone.
            if (control && control == mHovered && mLearning) {
                EndLearning();
                mLearnModifiers = 0;
                mRedraw = true;
            }
            break;
        case kAssignedControlToMIDIInput: {
            // Posted: the control may have gone meanwhile, and then it is no longer registered.
            std::lock_guard<std::mutex> guard(mListLock);
            if (control && IsRegistered(control) &&
                std::find(mAssigned.begin(), mAssigned.end(), control) == mAssigned.end())
                mAssigned.push_back(control);
            break;
        }
        case kUnassignedControlFromMIDIInput: {
            bool listed = false;
            {
                std::lock_guard<std::mutex> guard(mListLock);
                listed = IsRegistered(control);
                mAssigned.erase(std::remove(mAssigned.begin(), mAssigned.end(), control), mAssigned.end());
            }
            // Done after the lock is released, since it runs the control's own drawing, and just
            // for a control still registered, since it follows the pointer.
            if (listed && mAssignMode) ClearMarks(control);
            break;
        }
        case kConnectedMode:
        case kDisconnectedMode:
            SetAssignButtonEnabled(id == kConnectedMode);
            break;
        case kExitScreen:
            if (gLayoutManager && gLayoutManager->IsButtonOn(kAssignButtonName)) {
                auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(kAssignButtonName));
                if (button) {
                    button->SetOn(false);
                    // SetOn changes the button, and the broadcast tells the listeners of its
                    // event; the 0 stands for off, as in kMIDIAssign, where p == 0 leaves the
                    // mode.
                    BroadcastMessage(button->GetEventForModifiers(0), 0, reinterpret_cast<intptr_t>(this));
                }
            }
            break;
        default:
            break;
    }
    return true;
}

void CGUIMIDIManager::SetAssignButtonEnabled(bool enabled) {
    if (!gLayoutManager) return;
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(kAssignButtonName));
    if (!button) return;
    // A disabled button could no longer be clicked off, so the mode is ended along with it.
    if (!enabled && button->IsOn()) {
        button->SetOn(false);
        SetAssignMode(false);
    }
    button->SetDisabled(!enabled);
}

// ---------------------------------------------------------------------------------------------
// Modes

void CGUIMIDIManager::SetAssignMode(bool on) {
    mAssignMode = on;
    if (on) {
        // The manager answers for the whole window.
        if (gLayoutManager && gLayoutManager->GetRoot()) mRect = gLayoutManager->GetRoot()->mRect;
        // No cursor position inside the window equals -1, so the next run looks for a control even
        // if the mouse has not moved.
        mLastX = mLastY = -1;
        if (!IsActive()) Activate();
    } else {
        mHovered = nullptr;
        if (mLearning) EndLearning();
        mLearnModifiers = 0;
        GiveBackMouseInput();
    }
    // With the mode off this flag alone keeps GetUrgency at 1, for the one run in which
    // DrawAssignOverlay wipes the marks and deactivates the task.
    mRedraw = true;
    mModeChanged = true;
}

void CGUIMIDIManager::SetLearning(bool on, uint16_t modifiers) {
    // The whole request is dropped, so the learning state and its combination stay as they were.
    if ((modifiers & kComboBits) == kComboBits) return;
    if (mLearning != on) {
        mLearning = on;
        mLearningChanged = true;
        if (!on) {
            if (gMIDIManager) gMIDIManager->CancelMIDILearn();
            GiveBackMouseInput();
        }
    }
    // Set even when learning was already on: a second click with another combination moves the
    // learning to that row.
    mLearnModifiers = modifiers;
}

// Leaves mLearnModifiers to the caller. The mouse goes back for the moment; mLearningChanged makes
// the next TrackHover lay the box out anew and take the mouse again if a control is still hovered.
void CGUIMIDIManager::EndLearning() {
    mLearning = false;
    mLearningChanged = true;
    if (gMIDIManager) gMIDIManager->CancelMIDILearn();
    GiveBackMouseInput();
}

void CGUIMIDIManager::TakeMouseInput() {
    if (!gScratch) return;
    // Hovering takes the input and a click takes it again. Without this test the second call would
    // note the manager as its own predecessor, and giving back would leave it modal.
    if (gScratch->mModalElement != this) mPreviousModal = gScratch->mModalElement;
    gScratch->mModalElement = this;
    gScratch->mPressedElement = this;
}

void CGUIMIDIManager::GiveBackMouseInput() {
    // If another element has become modal since, it keeps the input.
    if (!gScratch || gScratch->mModalElement != this) return;
    gScratch->mModalElement = mPreviousModal;
    gScratch->mPressedElement = mPreviousModal;
    mPreviousModal = nullptr;
}

void CGUIMIDIManager::MappingsChanged() {
    if (gMIDIPresetManager) gMIDIPresetManager->MarkMappingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

CGUIMIDIAssignableControl* CGUIMIDIManager::ControlAt(int32_t x, int32_t y) {
    // Only a control the window shows: the layouts of the other modes and screens keep controls of
    // the same names at the same places.
    std::lock_guard<std::mutex> guard(mListLock);
    // The first match in order of registration wins. The control returned is the one MidiControlAt
    // puts in found, which need not be the listed one.
    for (CGUIMIDIAssignableControl* listed : mControls) {
        CGUIMIDIAssignableControl* found = nullptr;
        CGUIElement* shown = listed->GetMidiLearnElement();
        if (shown && shown->IsAttached() && listed->MidiControlAt(x, y, found, true) && found) return found;
    }
    return nullptr;
}

bool CGUIMIDIManager::HitTest(int32_t x, int32_t y) {
    if (!mAssignMode || !mRect.ContainsPoint(x, y)) return false;
    CGUIMIDIAssignableControl* control = ControlAt(x, y);
    // Says no over controls that cannot be assigned, and outside the assign mode, so the manager
    // claims no hit there.
    return control && control->mMidiAssignable;
}

// Returning true swallows the click, false lets it through. In the assign mode a click on empty
// space or on a control that cannot take it is swallowed, so nothing is operated by accident; a
// control with mMidiLearnPassesClicks gets its click.
bool CGUIMIDIManager::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mAssignMode) return false;
    CGUIMIDIAssignableControl* control = ControlAt(x, y);
    if (!control) return true;
    if (control->mMidiLearnPassesClicks) return false;
    if (!control->mMidiAssignable) return true;
    // Drops the mouse button bits, leaving the word that bindings are looked up by.
    const auto word = static_cast<uint16_t>(modifiers & ~(kModifierRightButton | kModifierButtonDown));
    if (!control->AcceptsModifiers(word)) return true;
    // SetLearning would refuse this combination as well; stopping here keeps the hovered control
    // unchanged and StartMIDILearn uncalled.
    if ((word & kComboBits) == kComboBits) return true;
    mHovered = control;
    SetLearning(true, word);
    mRedraw = true;
    if (gMIDIManager) gMIDIManager->StartMIDILearn(control, word);
    TakeMouseInput();
    return true;
}

bool CGUIMIDIManager::OnDoubleClick(int32_t, int32_t, uint16_t) { return mAssignMode; }

bool CGUIMIDIManager::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t*) {
    if (mLearning) {
        if (key == kEnterKey || key == kEscapeKey) {
            if (key == kEnterKey && gMIDIManager && mHovered) {
                // Uses the combination of the click that began the learning, not the keys held
                // now: after a ctrl click, plain Enter removes the ctrl binding.
                gMIDIManager->UnassignMIDIControl(mHovered, mLearnModifiers);
                MappingsChanged();
            }
            EndLearning();
            mLearnModifiers = 0;
            mRedraw = true;
        }
        // Other keys are swallowed while learning, so they trigger no shortcut.
        return true;
    }
    if (key == kTabKey && mHovered && gMIDIManager) {
        // Here the keys held with Tab choose the binding: ctrl-tab reverses the one for ctrl
        // click.
        gMIDIManager->ToggleMappingReversed(mHovered, modifiers & kComboBits);
        MappingsChanged();
        mRedraw = true;
    }
    return true;
}

bool CGUIMIDIManager::OnChar(uint32_t, uint16_t, const char16_t*) { return true; }

// ---------------------------------------------------------------------------------------------
// The task

float CGUIMIDIManager::GetUrgency(uint32_t) { return mAssignMode || mRedraw ? 1.0f : -10.0f; }

void CGUIMIDIManager::Run() { TrackHover(); }

// One step of the task. The hover is settled first, then the tooltip and marks are drawn from it;
// with the mode off, DrawAssignOverlay alone runs and does the clean-up.
void CGUIMIDIManager::TrackHover() {
    if (!mAssignMode) {
        DrawAssignOverlay();
        return;
    }
    // Starts from the present control, so a still mouse, or a cursor position that cannot be read,
    // keeps the hover without another search.
    CGUIMIDIAssignableControl* under = mHovered;
    int32_t x = 0, y = 0;
    if (gGUIWindow && gGUIWindow->CursorPosition(x, y) && (x != mLastX || y != mLastY)) {
        mLastX = x;
        mLastY = y;
        under = ControlAt(x, y);
        // A control that takes no part in learn gets no box, and its clicks.
        if (under && !under->mMidiAssignable) under = nullptr;
    }
    mModeChanged = false;
    if (under != mHovered || mLearningChanged) {
        // Learning belongs to the control it started on: moving off it cancels, even within the
        // frame the click came in.
        if (mLearning && under != mHovered) EndLearning();
        // Without learning there is no combination to keep, so a later box does not show one as
        // being learned.
        if (!mLearning) mLearnModifiers = 0;
        // Wipes the hover marks of the control being left; if it is bound, DrawAssignedMarks puts
        // the bound ones back at the end of this same run.
        if (mHovered && mHovered != under) ClearMarks(mHovered);
        HideTooltip();
        mHovered = under;
        if (mHovered) {
            CBigRect window(0, CanvasHeight(), 0, CanvasWidth());
            if (gLayoutManager && gLayoutManager->GetRoot()) window = gLayoutManager->GetRoot()->mRect;
            mBox = LayOutTooltip(LearnRectOf(mHovered), CountTooltipRows(), window.right - window.left,
                                 window.bottom - window.top);
            mRedraw = true;
        }
        // EndLearning may have given the mouse back while the cursor stayed on the control, so it
        // is taken again here.
        if (mHovered)
            TakeMouseInput();
        else
            GiveBackMouseInput();
        // Cleared last, because the EndLearning above sets it again.
        mLearningChanged = false;
    }
    DrawAssignOverlay();
    DrawAssignedMarks();
}

// ---------------------------------------------------------------------------------------------
// The tooltip box

uint32_t CGUIMIDIManager::TooltipRowsShown() const {
    if (!mHovered) return 0;
    uint32_t rows = 0;
    const bool learningPlain = mLearning && (mLearnModifiers & kComboBits) == 0;
    if (BoundFor(mHovered, 0) || learningPlain || (!mHovered->HasMidiAssignment() && !mLearning)) rows |= 1;
    for (int32_t i = 1; i < kRowCount; ++i) {
        const uint16_t m = kRowModifiers[i];
        if (BoundFor(mHovered, m) || (mLearning && (mLearnModifiers & kComboBits) == m)) rows |= 1u << i;
    }
    return rows;
}

int32_t CGUIMIDIManager::CountTooltipRows() const {
    const uint32_t rows = TooltipRowsShown();
    int32_t count = 0;
    for (int32_t i = 0; i < kRowCount; ++i) count += (rows >> i) & 1;
    return count;
}

// Picks a side by where the control lies, in eighths of the window. In an 800 by 600 window a
// control with right edge 200 is under 300, so the box starts at its left edge; with bottom edge
// 540, neither under 225 nor between 300 and 375, it goes above, ending one pixel over the
// control's top.
CBigRect CGUIMIDIManager::LayOutTooltip(const CBigRect& control, int32_t rows, int32_t width, int32_t height) {
    const int32_t eighthW = width / 8;
    const int32_t eighthH = height / 8;
    const bool startAtLeft =
        control.right < 3 * eighthW || (control.right > width / 2 && control.right < 5 * eighthW);
    const bool below = control.bottom < 3 * eighthH || (control.bottom > height / 2 && control.bottom < 5 * eighthH);
    CBigRect box;
    box.left = startAtLeft ? control.left - 1 : control.right - (kRowWidth - 1);
    box.right = box.left + kRowWidth;
    // Above the control, a box of several rows grows upward, so that it never covers the control.
    const int32_t boxHeight = kRowHeight * std::max(rows, 1);
    box.top = below ? control.bottom + 1 : control.top - 1 - boxHeight;
    box.bottom = box.top + boxHeight;
    // Back inside the window.
    const auto move = [&box](int32_t dx, int32_t dy) {
        box.left += dx;
        box.right += dx;
        box.top += dy;
        box.bottom += dy;
    };
    // The order settles a box larger than the window: the left edge wins over the right, and the
    // bottom edge over the top.
    if (box.right > width) move(width - box.right, 0);
    if (box.left < 0) move(-box.left, 0);
    if (box.top < 0) move(0, -box.top);
    if (box.bottom > height) move(0, height - box.bottom);
    return box;
}

// Lists the row's lines from top to bottom as DrawTooltipRow will paint them. The empty line is
// not text but the mark for the separator.
CGUIMIDIManager::TooltipRow CGUIMIDIManager::DescribeTooltipRow(uint16_t m) const {
    TooltipRow row;
    if (!mHovered) return row;
    const bool bound = BoundFor(mHovered, m);
    // Wider than the colour's test below: while ctrl + alt is learned, a bound ctrl row shows the
    // learning lines too, but keeps its bound colour.
    const bool learningThis = mLearning && ((mLearnModifiers & kComboBits) == m || (mLearnModifiers & m) != 0);
    row.colour = mLearning && (mLearnModifiers & kComboBits) == m ? kLearningColour : bound ? kBoundColour : kUnboundColour;
    const bool ctrl = (m & kModifierCtrl) != 0;
    const bool alt = (m & kModifierAlt) != 0;
    if (ctrl && alt)
        row.lines.push_back(u"ctrl + alt click");
    else if (ctrl)
        row.lines.push_back(u"ctrl click");
    else if (alt)
        row.lines.push_back(u"alt click");
    else if (m & kModifierShift)
        row.lines.push_back(u"shift click");
    row.lines.push_back(bound ? u"Assigned to MIDI input:" : u"Unassigned to MIDI input");
    row.lines.push_back(u"");
    auto* control = mHovered;
    if (learningThis) {
        if (control->AcceptsMidiMessage(CGUIMIDIAssignableControl::kMidiNoteOn, m)) {
            row.lines.push_back(u"press the MIDI button / note");
        } else {
            row.lines.push_back(u"move the MIDI control");
        }
        row.lines.push_back(u"you wish to assign");
        row.lines.push_back(u"or hit 'enter' to unassign");
        return row;
    }
    if (!bound) {
        row.lines.push_back(u"click to assign");
        row.lines.push_back(u"to MIDI input");
        return row;
    }
    // A control that learns each message kind shows the binding of each (a jog wheel's touch and
    // turn), on the first one's channel unless it names its own; Tab reverses its control change.
    const bool eachKind = control->LearnsEachMessageKind();
    // Up to three bindings for a control that learns each kind. For the others one query with type
    // -1 is made, and the loop ends after it.
    std::vector<CMIDIInputManager::MappingDescription> bindings;
    if (gMIDIManager) {
        for (int32_t type : {kMIDINoteOn, kMIDIControlChange, kMIDIPitchWheel}) {
            const CMIDIInputManager::MappingDescription binding = gMIDIManager->FindControlMapping(control, m, eachKind ? type : -1);
            if (binding.status != 0) bindings.push_back(binding);
            if (!eachKind) break;
        }
    }
    bool reversible = false;
    for (const CMIDIInputManager::MappingDescription& binding : bindings) {
        // Channels count from 0 inside and from 1 on screen. The line is written once, for the
        // first binding.
        if (&binding == &bindings.front()) row.lines.push_back(u"channel: " + Number(binding.channel + 1));
        std::u16string line;
        // The status is the upper half of the MIDI status byte: 9 is note on, 11 control change,
        // 14 pitch wheel.
        if (binding.status == 9) {
            line = u"note: " + Number(binding.number);
        } else if (binding.status == 11) {
            // A type outside the ten names is shown as the first, CC, rather than read past the
            // table.
            const int32_t type = binding.controlType >= 0 && binding.controlType < 10 ? binding.controlType : 0;
            line = std::u16string(kControlTypeNames[type]) + u": " + Number(binding.number);
        } else if (binding.status == 14) {
            line = u"pitch wheel";
        }
        // With note 5 on channel 0 and CC 16 on channel 1 the row reads "channel: 1", "note: 5",
        // "CC: 16, channel 2".
        if (binding.channel != bindings.front().channel) line += u", channel " + Number(binding.channel + 1);
        if (!line.empty()) row.lines.push_back(line);
        reversible = reversible || binding.status == 11 || (!eachKind && binding.status == 14);
    }
    if (reversible) {
        row.lines.push_back(ctrl    ? u"ctrl-tab to reverse"
                            : alt   ? u"option-tab to reverse"
                            : (m & kModifierShift) ? u"shift-tab to reverse"
                                                   : u"press tab to reverse");
    }
    row.lines.push_back(u"click to re-assign");
    row.lines.push_back(u"MIDI input");
    return row;
}

void CGUIMIDIManager::DrawTooltipRow(uint16_t m, const CBigRect& rect) {
    const TooltipRow row = DescribeTooltipRow(m);
    SetColourOf(kFrameColour);
    FillRectForeground(&rect);
    SetColourOf(row.colour);
    // Filling the inside one pixel smaller leaves the first fill visible as the frame.
    const CBigRect inside(rect.top + 1, rect.bottom - 1, rect.left + 1, rect.right - 1);
    FillRectForeground(&inside);
    SelectFont(kTooltipFont);
    const uint8_t white[3] = {0xFF, 0xFF, 0xFF};
    SetTextColors(white, nullptr);
    // The plain row has no line naming its click, so it starts lower. With the top at 100 its
    // state line is at 108 and the separator at 123; the channel line follows at 127, and the next
    // at 146 after the wider step.
    int32_t y = rect.top + (m == 0 ? 8 : 2);
    bool afterSeparator = false;
    for (const std::u16string& line : row.lines) {
        if (line.empty()) {
            // The separator under the binding's state.
            SetColourOf(kFrameColour);
            const CBigRect separator(y + 2, y + 3, rect.left + 6, rect.right - 6);
            FillRectForeground(&separator);
            y += 6;
            afterSeparator = true;
            continue;
        }
        // A line is cut at the row's lower frame, and one that would start beyond it is not drawn,
        // so a long row does not run into the next.
        const CBigRect box(y, std::min(y + kLineStep, rect.bottom - 1), rect.left + 6, rect.right - 6);
        if (box.bottom > box.top) DrawTextInRect(line.c_str(), &box, 0x824);
        const bool bindingLine = afterSeparator && (line.rfind(u"channel: ", 0) == 0);
        y += bindingLine ? kBindingLineStep : kLineStep;
    }
}

void CGUIMIDIManager::ShowTooltip() {
    // A popup already at the right place is kept; a moved or resized box needs it closed and
    // opened again.
    if (!mTooltip.IsShown() || mTooltip.mRect.Differs(mBox)) {
        if (mTooltip.IsShown()) mTooltip.HidePopup();
        mTooltip.ShowPopup(mBox);
    }
}

void CGUIMIDIManager::HideTooltip() {
    if (mTooltip.IsShown()) mTooltip.HidePopup();
}

// Three cases: a hovered control gets its marks and tooltip, the mode's end repaints the window,
// and the mode without a hover just hides the tooltip.
void CGUIMIDIManager::DrawAssignOverlay() {
    if (mAssignMode && mHovered) {
        if (HasCanvas() && BeginDrawToTarget()) {
            DrawCornerMarks(mHovered, mLearning ? kLearningColour : kHoverColour);
            EndDrawToTarget();
        }
        // The box follows the rows as they come and go.
        CBigRect window(0, CanvasHeight(), 0, CanvasWidth());
        if (gLayoutManager && gLayoutManager->GetRoot()) window = gLayoutManager->GetRoot()->mRect;
        mBox = LayOutTooltip(LearnRectOf(mHovered), CountTooltipRows(), window.right - window.left,
                             window.bottom - window.top);
        // The marks are drawn at each run, but the box's contents just after a change or when it
        // has to be opened.
        if (mRedraw || !mTooltip.IsShown()) {
            ShowTooltip();
            if (HasCanvas()) {
                mTooltip.BeginPopupDraw();
                const uint32_t rows = TooltipRowsShown();
                int32_t top = mBox.top;
                for (int32_t i = 0; i < kRowCount; ++i) {
                    // Hidden rows take no space: with rows 5 the alt row stands directly below the
                    // plain one. This must agree with CountTooltipRows, which gave the box its
                    // height.
                    if (!((rows >> i) & 1)) continue;
                    DrawTooltipRow(kRowModifiers[i], CBigRect(top, top + kRowHeight, mBox.left, mBox.left + kRowWidth));
                    top += kRowHeight;
                }
                mTooltip.EndPopupDraw();
            }
        }
    } else if (!mAssignMode) {
        HideTooltip();
        if (gLayoutManager && HasCanvas()) {
            // The marks were painted over the controls themselves, so the whole layout is drawn
            // anew to remove them.
            FillRectWithColour(CBigRect(0, CanvasHeight(), 0, CanvasWidth()), GetThemeColor(0));
            gLayoutManager->DrawAll();
            AddDirtyRect(CBigRect(0, CanvasHeight(), 0, CanvasWidth()));
        }
        // Waits until the repaint is done; deactivated in SetAssignMode, the task would leave the
        // marks on screen.
        Deactivate();
    } else {
        HideTooltip();
    }
    mRedraw = false;
}

void CGUIMIDIManager::DrawAssignedMarks() {
    if (!HasCanvas() || !BeginDrawToTarget()) return;
    {
        std::lock_guard<std::mutex> guard(mListLock);
        for (CGUIMIDIAssignableControl* control : mAssigned) {
            CGUIElement* shown = control->GetMidiLearnElement();
            // The hovered control has its own colour from DrawAssignOverlay. The binding is asked
            // for again because a listed control may have lost it.
            if (control != mHovered && control->HasMidiAssignment() && shown && shown->IsAttached() && shown->IsVisible())
                DrawCornerMarks(control, kBoundColour);
        }
    }
    EndDrawToTarget();
}

void CGUIMIDIManager::DrawCornerMarks(CGUIMIDIAssignableControl* control, int32_t colour) {
    const CBigRect r = LearnRectOf(control);
    // The rectangle's right and bottom lie one past its last pixel. For left 10 and right 50,
    // right becomes 49, and the upper right stroke covers 46 to 49, four pixels within the
    // control.
    const int32_t right = r.right - 1;
    const int32_t bottom = r.bottom - 1;
    const int32_t n = kCornerLength;
    SetColourOf(colour);
    // Two strokes per corner.
    const CBigRect strokes[] = {
        {r.top, r.top + 1, r.left, r.left + n},         {r.top, r.top + n, r.left, r.left + 1},
        {r.top, r.top + 1, right - n + 1, right + 1},   {r.top, r.top + n, right, right + 1},
        {bottom, bottom + 1, r.left, r.left + n},       {bottom - n + 1, bottom + 1, r.left, r.left + 1},
        {bottom, bottom + 1, right - n + 1, right + 1}, {bottom - n + 1, bottom + 1, right, right + 1}};
    for (const CBigRect& stroke : strokes) FillRectForeground(&stroke);
    AddDirtyRect(r);
}

// Rebuilds the area from the back: the theme's colour, the parent's background, then the control
// itself if it is shown. A hidden control leaves just the background.
void CGUIMIDIManager::ClearMarks(CGUIMIDIAssignableControl* control) {
    CGUIElement* shown = control ? control->GetMidiLearnElement() : nullptr;
    if (!shown || !HasCanvas()) return;
    CBigRect grown = LearnRectOf(control);
    grown.top -= 1;
    grown.left -= 1;
    grown.bottom += 1;
    grown.right += 1;
    if (!BeginDrawToTarget()) return;
    FillRectWithColour(grown, GetThemeColor(0));
    shown->PaintParentBackground(&grown);
    if (shown->IsAttached() && shown->IsVisible()) {
        shown->SetNeedsRedraw(true);
        shown->Draw();
    }
    AddDirtyRect(grown);
    EndDrawToTarget();
}
