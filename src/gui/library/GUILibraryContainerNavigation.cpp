// How the library panel moves the keyboard focus among its areas and turns the navigation of keys,
// buttons, encoders, touch strips and held controls into selection moves, and the bus messages it
// answers.
#include "gui/library/GUILibraryContainer.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "gui/GUIEditBox.h"
#include "gui/GUIPanel.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "gui/library/GUILibrarySelector.h"
#include "gui/library/GUILibrarySelectorElement.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "deck/DeckManager.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "platform/Threads.h"

#include <algorithm>

namespace {

// The file browser steps back one column (1) or into the next one (2).
constexpr intptr_t kFinderStepBack = 1;
constexpr intptr_t kFinderStepInto = 2;

// Bus messages carry pointers as intptr_t, and the receiver casts p or q back by message id alone.
// Sender and receiver must therefore agree on the exact type behind the number; nothing checks it.
intptr_t Arg(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// Writes an answer through the address the asker passed in. A zero address means the asker wants
// no value, so nothing is written.
void Answer(intptr_t out, bool value) {
    if (out) *reinterpret_cast<bool*>(out) = value;
}

}  // namespace

// Each id in this list has a case in OnContainerMessage or OnNavigationMessage. The vector is
// built on the first call and lives until the program ends, so callers may keep the reference.
const std::vector<int32_t>& CGUILibraryContainer::PanelMessages() {
    static const std::vector<int32_t> messages = {
        kChangedSongDeck,         kRemoveCrate,           kAddedCrate,
        kAddedSmartCrate,         kFocusOnCrate,          kGetCrateSongContainer,
        kRetrieveSongContainer,   kAddAudioCD,            kRemoveAudioCD,
        kClosePanel,              kScrollFocusedContainer, kGetCenterOnSelectedSong,
        kFocusOnLibrarySelector,  kFocusOnTrackList,      kFocusOnBrowsePanel,
        kFocusOnImportPanel,      kIsFocusOnTrackList,    kIsFocusOnLibrarySelector,
        kIsFocusOnImportPanel,    kIsFocusOnReviewList,   kToggleFinder,
        kOpenSelection,           kSuperTab,              kSuperAntiTab,
        kLocateTrackInRecordings, kLibraryBack,           kLibraryForward,
        kLibrarySelect,           kLibrarySelectA,        kLibrarySelectB,
        kMidi_Library_Scroll_Stop, kLoadSelectedSongToSampler, kSamplePlayerCustomized,
        kDisconnectedMode};
    return messages;
}

// --- Focus -----------------------------------------------------------------------------------------

void CGUILibraryContainer::FocusTrackList() {
    if (!gKeyboardFocusManager) return;
    CGUIElement* list = mTrackListPanel->GetContent();
    // Has to be read before FocusElement, since afterwards the list holds the keys either way and
    // a fresh focus could not be told from a repeated one.
    const bool hadKeys = list && gKeyboardFocusManager->GetKeyboardFocusElement() == list;
    gKeyboardFocusManager->FocusElement(list);
    // A list that takes the keys from another element announces that itself; said again here, every
    // listener would hear of one focus twice.
    const bool announcedByList = list && !hadKeys && gKeyboardFocusManager->GetKeyboardFocusElement() == list;
    // Posted when the list already had the keys, when the panel has no content, or when the focus
    // did not land on the list. In these cases no announcement from the list is counted on.
    if (!announcedByList) PostBusMessage(kFocusedOnSongContainer, Arg(this), Arg(this));
}

// Unlike FocusTrackList, this announces the focus on each call, even if the selector already had
// the keys.
void CGUILibraryContainer::FocusLibrarySelector() {
    if (!gKeyboardFocusManager) return;
    gKeyboardFocusManager->FocusElement(mSelector.get());
    PostBusMessage(kFocusedOnLibrarySelector, Arg(this), Arg(this));
}

void CGUILibraryContainer::FocusHistoryPanel() {
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(mHistory.get());
}

void CGUILibraryContainer::FocusPreparePanel() {
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(mPrepareTable.get());
}

// Puts a yes or no question on the bus. The listener gets the address of a local variable, so it
// has to write before BroadcastMessage returns and must not keep the address. The answer starts as
// false, so silence means no; this panel's own focus cases write only true and leave a no
// unwritten.
bool CGUILibraryContainer::AskFocus(int32_t message) {
    bool answer = false;
    BroadcastMessage(message, Arg(&answer), Arg(this));
    return answer;
}

// Gives the key straight to whichever element holds the keyboard focus, so callers check first
// that the right area has it. Without a focused element the key is dropped.
void CGUILibraryContainer::SendKey(uint32_t key) {
    CGUIElement* focused = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElement() : nullptr;
    if (focused) focused->OnKeyDown(key, 0, nullptr);
}

void CGUILibraryContainer::MoveFocus(bool forward) {
    if (gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(forward);
}

// --- Navigation ------------------------------------------------------------------------------------

void CGUILibraryContainer::ScrollFocusedContainer(int32_t steps) {
    // An open edit is closed before the selection moves. Positive steps go down the list, negative
    // ones up.
    if (IsEditing()) EndEditing();
    const bool onTable = AskFocus(kIsFocusOnTrackList);
    const bool onSelector = !onTable && AskFocus(kIsFocusOnLibrarySelector);
    // When none of the library's areas has the keys, the track list is asked to take them first.
    // OnNavigationMessage answers that request through FocusTrackList, which is why the focused
    // element is read only after this block.
    if (!onTable && !onSelector && !IsHistoryFocused() && !(mFinder && mFinder->IsFocused())) {
        BroadcastMessage(kAcceptTapTempo, 0, Arg(this));
        BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
    }
    CGUIElement* focused = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElement() : nullptr;
    CGUIEntryDataTable* current = GetCurrentTable();
    if (focused && focused == mSelector.get()) {
        const int32_t row = mSelector->GetSelectedRowIndex();
        // A move that starts on the edge row and points outwards posts kMidi_Library_Scroll_Stop,
        // which ends a running fling. With 10 visible rows, row 9 and +3 steps stop, while row 8
        // and +3 steps still go to MoveSelection.
        if ((row <= 0 && steps < 0) || (row == mSelector->CountVisibleRows() - 1 && steps > 0))
            PostBusMessage(kMidi_Library_Scroll_Stop, 0, Arg(this));
        else
            mSelector->MoveSelection(steps, true);
    } else if (mFinder && mFinder->IsFocused()) {
        // The file browser gets one arrow key however many steps were asked for; only the sign of
        // steps counts.
        mFinder->OnKeyDown(steps > 0 ? keycode::kDown : keycode::kUp, 0, nullptr);
    } else if (IsHistoryFocused()) {
        mHistory->MoveSelection(steps);
    } else if (focused && current && (focused == mPrepareTable.get() || focused == current)) {
        const int32_t row = current->GetCurrentIndex();
        // For an empty table this is -1, so a current index of -1 already counts as the end and a
        // downward move posts the stop message.
        const int32_t last = static_cast<int32_t>(current->GetDisplayedRows().size()) - 1;
        if ((row <= 0 && steps < 0) || (row >= last && steps > 0))
            PostBusMessage(kMidi_Library_Scroll_Stop, 0, Arg(this));
        else
            static_cast<CGUIEntryDataTable*>(focused)->MoveSelection(steps);
    }
}

// A flag of false moves nothing. With true, the focus walks through the file browser's columns by
// arrow keys and leaves the browser only at its last column going forward or its first going back;
// from any other area it moves on at once.
void CGUILibraryContainer::SuperTab(int32_t message, bool flag) {
    const bool files = AskFocus(kIsFocusOnImportPanel);
    CGUIElement* column = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey) : nullptr;
    // Stays at -1 without a file browser. Going back needs an index above 0, so -1 and the first
    // column both lead out of the browser.
    const int32_t index = mFinder ? mFinder->ColumnIndexOf(column) : -1;
    if (message == kSuperTab) {
        // This panel confirms kIsFocusOnImportPanel only while mFinder exists, so the short
        // circuit on files also guards the pointer.
        if (files && mFinder->HasFollowingColumn(index)) {
            if (flag) SendKey(keycode::kRight);
        } else if (flag) {
            MoveFocus(true);
        }
    } else {
        if (files && index > 0) {
            if (flag) SendKey(keycode::kLeft);
        } else if (flag) {
            MoveFocus(false);
        }
    }
}

// The open files, history or Track Stack panel takes the focus, in that order; with none open the
// message `otherwise` moves it.
void CGUILibraryContainer::FocusOpenPanelOr(int32_t otherwise) {
    // The import panel is reached by message and not by a direct call, because the handler of
    // kFocusOnImportPanel also picks the column that takes the keys.
    if (mFilesOpen)
        BroadcastMessage(kFocusOnImportPanel, 0, Arg(this));
    else if (mHistoryOpen)
        FocusHistoryPanel();
    else if (mPrepareOpen)
        FocusPreparePanel();
    else
        BroadcastMessage(otherwise, 0, Arg(this));
}

// Walks from the track list towards the selector: from the list to the open side panel, and from
// there to the selector. In the file browser it goes back column by column before it leaves.
void CGUILibraryContainer::LibraryBack() {
    const bool onTable = AskFocus(kIsFocusOnTrackList);
    const bool onSelector = !onTable && AskFocus(kIsFocusOnLibrarySelector);
    if (onSelector && mSelector->GetSelectedRow()) mSelector->GetSelectedRow()->ToggleCollapsed();
    if (onTable) {
        // kIsFocusOnTrackList is also answered with yes for the Track Stack table, so that table
        // arrives here as well. Sent through FocusOpenPanelOr it could be given the focus it
        // already has, and Back would be stuck; it goes directly to the selector instead.
        if (IsPrepareFocused())
            BroadcastMessage(kFocusOnLibrarySelector, 0, Arg(this));
        else
            FocusOpenPanelOr(kFocusOnLibrarySelector);
        return;
    }
    if (mHistoryOpen && IsHistoryFocused()) {
        BroadcastMessage(kFocusOnLibrarySelector, 0, Arg(this));
    } else if (mFinder && mFilesOpen) {
        CGUIElement* column = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey) : nullptr;
        // Column 0 has nothing to its left, so Back leaves the browser here. From a later column
        // it only steps back by one.
        if (column && mFinder->ColumnIndexOf(column) == 0)
            BroadcastMessage(kFocusOnLibrarySelector, 0, Arg(this));
        else
            BroadcastMessage(kChildSignal, kFinderStepBack, Arg(this));
    }
}

// The counterpart of LibraryBack: from the selector to the open side panel, or to the track list
// if none is open, and from the side panel on to the track list.
void CGUILibraryContainer::LibraryForward() {
    const bool onTable = AskFocus(kIsFocusOnTrackList);
    const bool onSelector = !onTable && AskFocus(kIsFocusOnLibrarySelector);
    if (onSelector) {
        FocusOpenPanelOr(kFocusOnTrackList);
        return;
    }
    if (mHistoryOpen && IsHistoryFocused()) {
        BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
    } else if (mPrepareOpen && IsPrepareFocused()) {
        BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
    } else if (mFinder && mFilesOpen) {
        // The column is remembered so that the step can be judged by its effect. If the same
        // column holds the focus afterwards, there was nothing to step into and the track list
        // takes over.
        CGUIElement* before = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey) : nullptr;
        BroadcastMessage(kChildSignal, kFinderStepInto, Arg(this));
        CGUIElement* after = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey) : nullptr;
        if (after == before) BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
    }
}

// Left and right movement for whichever area has the focus: columns in the file browser, expanding
// and collapsing in the selector, and otherwise a plain change of area. Going forward ends at the
// table the selector shows.
void CGUILibraryContainer::NavigateSideways(bool forward) {
    if (!gKeyboardFocusManager) return;
    CGUIElement* focused = gKeyboardFocusManager->GetKeyboardFocusElement();
    CGUIEntryDataTable* shown = mSelector ? mSelector->GetSelectedTable() : nullptr;
    if (AskFocus(kIsFocusOnImportPanel)) {
        CGUIElement* column = gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey);
        const int32_t index = mFinder->ColumnIndexOf(column);
        if (!forward) {
            if (index > 0)
                SendKey(keycode::kLeft);
            else
                MoveFocus(false);
        } else if (mFinder->HasFollowingColumn(index)) {
            SendKey(keycode::kRight);
        } else if (focused != shown) {
            MoveFocus(true);
        }
        return;
    }
    // The null test matters: with no focused element and no selector, the two null pointers would
    // compare equal.
    if (focused && focused == mSelector.get()) {
        CGUILibrarySelectorElement* row = mSelector->GetSelectedRow();
        if (!forward) {
            // Going back toggles the row either way. Going forward only expands a collapsed row
            // that has children; on an expanded row or one without children it moves the focus on.
            if (row) row->ToggleCollapsed();
        } else if (row && row->HasChildren() && row->IsCollapsed())
            row->ToggleCollapsed();
        else
            MoveFocus(true);
        return;
    }
    if (!forward)
        MoveFocus(false);
    else if (focused != shown)
        MoveFocus(true);
}

void CGUILibraryContainer::SetNavigationRepeat(bool up, bool release) {
    if (release) {
        // Only the release of the direction that is repeating ends the repeat. If up is pressed,
        // then down, and up is let go, down keeps repeating.
        if (up == mRepeatUp) mRepeatActive = false;
        return;
    }
    mRepeatUp = up;
    mRepeatActive = true;
    // Both times start together and the first step is posted at once, so a short press gives
    // exactly one step. Later steps come from StepRepeat.
    mRepeatStart = mLastStepTime = platform::MillisecondClock();
    PostBusMessage(up ? kMidi_Library_Up : kMidi_Library_Down, 1, Arg(this));
}

void CGUILibraryContainer::StepRepeat(uint32_t now) {
    if (!mRepeatActive) return;
    // A step needs both the initial delay since the press and the interval since the last step to
    // have passed. The differences are taken unsigned and read as signed, so they survive the wrap
    // of the millisecond clock: with a deadline of 0xFFFFFFFE and now at 5, the result is 7 and
    // counts as past.
    if (static_cast<int32_t>(now - (mRepeatStart + kRepeatDelayMs)) > 0 &&
        static_cast<int32_t>(now - (mLastStepTime + kRepeatIntervalMs)) > 0) {
        mLastStepTime = now;
        PostBusMessage(mRepeatUp ? kMidi_Library_Up : kMidi_Library_Down, 1, Arg(this));
    }
}

void CGUILibraryContainer::OnMidiValue(float value, uint16_t, const MIDIInputEvent*) {
    OnStripValue(value, platform::MillisecondClock());
}

// Turns finger positions on the strip, with 0 and 1 as its ends, into scrolling. In the middle,
// each 0.03 of travel is a step; running into an end starts a fling that StepFling carries on, and
// later positions slow or stop it. A negative stored value means that no position is known yet.
void CGUILibraryContainer::OnStripValue(float value, uint32_t timeMs) {
    const int64_t time = timeMs;
    float velocity = 0.0f;
    if (mStripReferenceValue >= 0.0f) {
        // Two events in the same millisecond count as 1 ms apart, which avoids a division by zero.
        const int64_t span = time == mStripReferenceTime ? 1 : time - mStripReferenceTime;
        velocity = (value - mStripReferenceValue) / static_cast<float>(span);
    }
    // Within one hundredth of an end, any movement since the reference starts a fling. A finger at
    // rest there has velocity 0 and falls through to the normal handling.
    if ((value < 0.01f || value > 0.99f) && velocity != 0.0f) {
        mLastFlingStep = -1;
        // The product is a signed speed in steps per second, as StepFling reads it. Going from 0.5
        // to 1.0 in 60 ms gives 0.00833 per ms, times 32000 is 266. The initial speed is kept
        // because the later slowing scales from it.
        mFlingSpeed = mInitialFlingSpeed = static_cast<int32_t>(velocity * 80.0f * 400.0f);
        return;
    }
    // True when the finger has reversed. With the reference at 0.30, the last value at 0.50 and
    // now 0.45, the value lies between the two, so the upward run is over.
    const bool turned = (value > mStripReferenceValue && value < mStripLastValue) ||
                        (value < mStripReferenceValue && value > mStripLastValue);
    // The reference is renewed after 100 ms or at a reversal, so that the velocity describes the
    // recent movement and not the whole touch.
    if (static_cast<uint32_t>(time - mStripReferenceTime) > 100u || turned) {
        mStripReferenceValue = value;
        mStripReferenceTime = time;
    }
    if (mFlingSpeed == 0) {
        // Truncation leaves moves under 0.03 at zero steps, and the last value is then kept, so
        // slow movement adds up until it makes a step. From 0.50 to 0.57 gives 2.33, so 2 steps;
        // the position becomes 0.57 and the remainder is dropped.
        const int32_t steps = static_cast<int32_t>((value - mStripLastValue) / 0.03f);
        if (mStripLastValue >= 0.0f && steps != 0) {
            PostBusMessage(kScrollFocusedContainer, steps, Arg(this));
            mStripLastValue = value;
            mStripLastTime = time;
        } else if (mStripLastValue < 0.0f) {
            mStripLastValue = value;
            mStripLastTime = time;
        }
        return;
    }
    // During a fling the finger acts as a brake. With an initial speed of 266, a value of 0.7
    // leaves 53 steps per second, and 0.6 or less stops it. An upward fling mirrors this below
    // 0.4.
    if (mFlingSpeed > 0)
        mFlingSpeed = value > 0.6f ? static_cast<int32_t>((value - 0.6f) * static_cast<float>(mInitialFlingSpeed) * 2.0f) : 0;
    else
        mFlingSpeed = value < 0.4f ? static_cast<int32_t>((0.4f - value) * static_cast<float>(mInitialFlingSpeed) * 2.0f) : 0;
    // Kept current during the fling, so that once it stops, steps are counted from where the
    // finger is and the list does not jump.
    mStripLastValue = value;
    mStripLastTime = time;
}

void CGUILibraryContainer::StepFling(uint32_t now) {
    if (mFlingSpeed == 0) return;
    // The negative mark set at the start of a fling means that no time base exists yet. The first
    // call only sets one, since there is no elapsed time to scroll by.
    if (mLastFlingStep < 0) {
        mLastFlingStep = now;
        return;
    }
    const int32_t n = static_cast<int32_t>(static_cast<double>(static_cast<int64_t>(now) - mLastFlingStep) * 0.001 * mFlingSpeed);
    // The time base stays put when less than a whole step is due, so slow flings still advance. At
    // 20 steps per second, 16 ms gives 0.32 and nothing happens, while 60 ms gives 1.2 and one
    // step.
    if (n == 0) return;
    PostBusMessage(kScrollFocusedContainer, n, Arg(this));
    mLastFlingStep = now;
}

bool CGUILibraryContainer::OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) {
    const uint32_t now = platform::MillisecondClock();
    if (gLayoutManager && gLayoutManager->GetControllerMode() != kDDJS1Mode - kConnectedMode) {
        // Faster turning moves further. Events 10 ms apart multiply the steps by 4, 30 ms apart by
        // 2, and from 40 ms on the factor stays 1. The first event has no predecessor and is taken
        // as 1000 ms late, which also gives 1.
        const int32_t since = mHaveStepTime ? static_cast<int32_t>(now - mLastStepTime) : 1000;
        steps *= std::max(1, (50 - since) / 10);
        mLastStepTime = now;
        mHaveStepTime = true;
    }
    // Direction 0 scrolls down and 1 scrolls up for positive steps. Other directions post nothing,
    // yet the call still returns true.
    if (direction == 0)
        PostBusMessage(kScrollFocusedContainer, steps, Arg(this));
    else if (direction == 1)
        PostBusMessage(kScrollFocusedContainer, -steps, Arg(this));
    return true;
}

void CGUILibraryContainer::GetMidiRect(CBigRect& rect) {
    CGUIEntryDataTable* table = GetCurrentTable();
    rect = table ? table->GetViewRect() : mRect;
}

// --- Bus -------------------------------------------------------------------------------------------

bool CGUILibraryContainer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    // The two helpers return whether they took the id, while handled carries the result for the
    // bus. They are separate because a message can be acted on and still be reported as not
    // handled.
    bool handled = false;
    if (OnContainerMessage(id, p, q, handled)) return handled;
    if (OnNavigationMessage(id, p, q, handled)) return handled;
    return false;
}

bool CGUILibraryContainer::OnContainerMessage(int32_t id, intptr_t p, intptr_t q, bool& handled) {
    switch (id) {
    case kChangedSongDeck:
        // A song that is now on the deck numbered p leaves the Track Stack list. A deck without a
        // song changes nothing.
        if (gDeckManager && mPrepareTable)
            if (CSongInfo* song = gDeckManager->GetSong(static_cast<int32_t>(p))) mPrepareTable->RemoveSongFromList(song);
        handled = false;
        return true;
    case kRemoveCrate:
        RemoveCrateContainers(reinterpret_cast<CCrate*>(p));
        LayoutAreas();
        handled = false;
        return true;
    case kAddedCrate:
    case kAddedSmartCrate: {
        auto* crate = reinterpret_cast<CCrate*>(p);
        handled = crate != nullptr;
        // A null crate is reported as not handled. A real crate counts as handled even if it
        // cannot be shown yet.
        if (!crate || !mCrateManager) return true;
        const bool smart = id == kAddedSmartCrate;
        if (smart) {
            // A smart crate is added without consulting the crate manager. The test keeps a
            // repeated message from adding a second container.
            if (!IsCrateShown(crate)) AddCrateContainer(crate, CLibraryContainer::kSmartCrate);
        } else {
            // The GUI thread does not wait for a crate manager busy elsewhere: the crate is looked
            // for again at the panel's next run.
            CLinkedContainerList crates;
            if (!mCrateManager->TryLockCrates()) {
                mPendingCrates.push_back(crate);
                return true;
            }
            // The crates are collected under the lock and examined after it is released, so
            // building the GUI container does not hold up the crate manager.
            mCrateManager->CollectCrates(crates);
            mCrateManager->UnlockCrates();
            // A plain crate is looked up in the manager's collection before IsSmartCrate is called
            // on it. One that is no longer there is dropped without a container.
            if (!crates.Contains(crate))
                return true;
            else if (!IsCrateShown(crate))
                AddCrateContainer(crate, crate->IsSmartCrate() ? CLibraryContainer::kSmartCrate : CLibraryContainer::kCrate);
        }
        LayoutAreas();
        return true;
    }
    case kFocusOnCrate:
        if (mSelector) mSelector->ScrollToTable(FindCrateTable(reinterpret_cast<CCrate*>(p)));
        MarkDirty(kDirtyAll);
        handled = true;
        return true;
    case kGetCrateSongContainer: {
        // The crate first, then where its table goes: the order every asker (the crate, its files)
        // sends them in.
        CGUISongContainer* table = FindCrateTable(reinterpret_cast<CCrate*>(p));
        // The asker receives the table's data model here, whereas kRetrieveSongContainer hands out
        // the GUI table and takes its address in p. If no table is found, the asker's variable
        // stays untouched.
        if (table && q) *reinterpret_cast<CEntryDataTable**>(q) = table->GetModel();
        handled = table != nullptr;
        return true;
    }
    case kRetrieveSongContainer: {
        CGUIEntryDataTable* table = mSelector ? mSelector->GetSelectedTable() : nullptr;
        if (table && p) *reinterpret_cast<CGUIEntryDataTable**>(p) = table;
        handled = table != nullptr;
        return true;
    }
    case kAddAudioCD:
        AddAudioCDContainer(reinterpret_cast<CAudioCD*>(p));
        handled = false;
        return true;
    case kRemoveAudioCD:
        // The disc manager's first call at its end offers the disc to be kept (a second argument):
        // the panel only lets go of a disc that goes.
        if (q == 0) RemoveAudioCDContainer(reinterpret_cast<CAudioCD*>(p));
        handled = false;
        return true;
    case kLibraryChildSignal:
        // q names the sender. Signals from anything but this panel's own selector are left alone.
        if (!mSelector || q != Arg(mSelector.get())) return false;
        if (mSearchEditBox) {
            mSearchEditBox->SetText(u"");
            mSearchEditBox->SetNeedsRedraw(true);
        }
        // A nonzero p puts the refresh off: it records the time, marks the refresh as pending and
        // only scrolls the selector. A zero p shows the container at once and clears the mark, so
        // an earlier deferred refresh does not follow.
        if (p) {
            mSelectionSignalTime = platform::MillisecondClock();
            mSelectionRefreshPending = true;
            ScrollSelectorToSelection();
        } else {
            mSelectionRefreshPending = false;
            ShowSelectedContainer();
            LayoutAreas();
        }
        handled = true;
        return true;
    case kRequestHeight:
        if (!mSelector || q != Arg(mSelector.get())) return false;
        if (p) *reinterpret_cast<int32_t*>(p) = Height();
        handled = true;
        return true;
    case kLoadSelectedSongToSampler:
        // The cast gives null for a missing table or one that is not a song container; nothing is
        // loaded then, but the message still counts as handled.
        if (auto* table = dynamic_cast<CGUISongContainer*>(GetCurrentTable()))
            table->LoadSelectedToSamplePlayer(static_cast<int32_t>(p));
        handled = true;
        return true;
    case kLocateTrackInRecordings:
        if (IsVisible() && IsAttached()) LocateTrackInRecordings(reinterpret_cast<CSongInfo*>(p));
        handled = true;
        return true;
    case kSamplePlayerCustomized:
        ClampDividers(true);
        LayoutAreas();
        MarkDirty(kDirtyRightSide);
        handled = true;
        return true;
    case kDisconnectedMode:
        handled = true;
        return true;
    default:
        return false;
    }
}

bool CGUILibraryContainer::OnNavigationMessage(int32_t id, intptr_t p, intptr_t q, bool& handled) {
    switch (id) {
    case kClosePanel:
        // p names the panel to close, so a request meant for another one leaves this panel open.
        if (p == Arg(this)) CloseOpenPanel();
        handled = true;
        return true;
    case kScrollFocusedContainer:
        ScrollFocusedContainer(static_cast<int32_t>(p));
        handled = false;
        return true;
    case kGetCenterOnSelectedSong:
        Answer(p, mCenterOnSelectedSong);
        handled = true;
        return true;
    case kFocusOnLibrarySelector:
        FocusLibrarySelector();
        handled = true;
        return true;
    case kFocusOnTrackList:
        FocusTrackList();
        handled = true;
        return true;
    case kFocusOnBrowsePanel:
        // The answer to the request may come back as a new request: it is not passed on again.
        if (!mInFocusRequest) {
            mInFocusRequest = true;
            BroadcastMessage(kOpenBrowsePanel, 0, Arg(this));
            mInFocusRequest = false;
        }
        handled = false;
        return true;
    case kFocusOnImportPanel:
        // The controller answers Files mode by asking for this focus again: that request is not
        // passed on a second time.
        if (!mFilesOpen && !mInImportRequest) {
            mInImportRequest = true;
            BroadcastMessage(kFinderMode, 0, Arg(this));
            mInImportRequest = false;
        }
        // mFilesOpen is read again because the broadcast above may have opened the panel. The keys
        // go to the column registered under kColumnFocusKey.
        if (gKeyboardFocusManager && mFilesOpen && mFinderPanel)
            gKeyboardFocusManager->FocusElement(gKeyboardFocusManager->GetKeyboardFocusElementByKey(CGUIFinder::kColumnFocusKey));
        handled = false;
        return true;
    case kIsFocusOnTrackList: {
        // An override table, when set, is what the user sees, so it takes precedence over the
        // selector's table.
        CGUIEntryDataTable* current = mShownTableOverride ? mShownTableOverride : mSelector ? mSelector->GetSelectedTable() : nullptr;
        if ((current && IsKeyboardFocusElement(current)) || IsPrepareFocused()) Answer(p, true);
        handled = true;
        return true;
    }
    case kIsFocusOnLibrarySelector:
        if (mSelector && IsKeyboardFocusElement(mSelector.get())) Answer(p, true);
        handled = true;
        return true;
    case kIsFocusOnImportPanel:
        if (mFinder && mFinder->IsFocused()) Answer(p, true);
        handled = true;
        return true;
    case kIsFocusOnReviewList:
        if (IsHistoryFocused()) Answer(p, true);
        handled = true;
        return true;
    case kToggleFinder:
        SetFilesPanelOpen(!mFilesOpen);
        // The button is set from the state after the toggle, so it matches the panel even when the
        // request came from elsewhere.
        if (CGUIElement* button = gLayoutManager ? gLayoutManager->FindElement(u"Import Button") : nullptr)
            button->SetPressed(mFilesOpen);
        handled = false;
        return true;
    case kOpenSelection: {
        CGUILibrarySelectorElement* row = mSelector ? mSelector->GetSelectedRow() : nullptr;
        // Only a focused selector row with children opens or closes. In all other cases the
        // request becomes kSuperTab with the same p, so a p of 0 moves nothing.
        if (row && IsKeyboardFocusElement(mSelector.get()) && row->HasChildren())
            row->ToggleCollapsed();
        else
            BroadcastMessage(kSuperTab, p, Arg(this));
        handled = false;
        return true;
    }
    case kSuperTab:
    case kSuperAntiTab:
        SuperTab(id, p != 0);
        handled = false;
        return true;
    case kLibraryBack:
        LibraryBack();
        handled = true;
        return true;
    case kLibraryForward:
        LibraryForward();
        handled = true;
        return true;
    case kLibrarySelect:
        // The same control acts in two stages: on the selector it moves to the track list, and on
        // the track list it loads the song, passing p on.
        if (AskFocus(kIsFocusOnTrackList))
            BroadcastMessage(kLoadSong, p, Arg(this));
        else if (AskFocus(kIsFocusOnLibrarySelector))
            BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
        handled = false;
        return true;
    case kLibrarySelectA:
    case kLibrarySelectB:
        handled = true;
        // Calls with q at 0 do nothing but still count as handled.
        if (!q) return true;
        if (AskFocus(kIsFocusOnTrackList))
            BroadcastMessage(kLoadSong, id == kLibrarySelectA ? 0 : 1, Arg(this));
        else if (AskFocus(kIsFocusOnLibrarySelector))
            BroadcastMessage(kFocusOnTrackList, 0, Arg(this));
        return true;
    case kMidi_Library_Scroll_Stop:
        // ScrollFocusedContainer posts this message at the edge of a list. With the speed at 0,
        // StepFling returns early and the strip goes back to counting single steps.
        mFlingSpeed = 0;
        handled = true;
        return true;
    default:
        return false;
    }
}
