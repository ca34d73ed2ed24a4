/*
 * Turns controller, knob and key messages into actions on the library panel and reads lamp values
 * back from it. OnUserIOMessage looks the panel up anew for each message, then acts on it
 * directly, through a private helper, or through the message bus, and most of its steps wait for a
 * press. GetOutputValue works the other way and builds each lamp value from the panel's state,
 * from answers to broadcast questions or from the hub's stored inputs. Between messages the
 * control remembers just two things: the time of the last scroll, which sets the acceleration, and
 * the last sort column, from which a rotation goes on when no table has the focus.
 */
#include "control/UserIOLibraryControl.h"

#include "MessageIds.h"
#include "audio/RecordingManager.h"
#include "control/KeyboardShortcuts.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "deck/ControlValue.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongReviewManager.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Both the constructor and the destructor work from this list, so an id added here is subscribed
// and released together. It also needs a case in OnUserIOMessage, or the default branch ignores
// it.
constexpr int32_t kInputIds[] = {
    kLibraryArea,       kNavigationTab,     kNavigationUp,         kNavigationDown,       kNavigationLeft,
    kNavigationRight,   kNavigationForward, kNavigationBack,       kNavigationPush,       kNavigationScroll,
    kBrowseKnob,        kSuperTabGeneric,   kSuperAntiTabGeneric,  kSortByBPM,            kSortBySongTitle,
    kSortByArtist,      kSortByAlbum,       kSortByCrateOrder,     kSortRotate,           kPioneerSortRotateFwd,
    kPioneerSortRotateRev, kSelectStartingWith, kAddToPrepare,     kPrepareTab,           kLibraryLayoutMode};
// An id listed here needs a case in GetOutputValue too; without one the poll gets null for it.
// kLibraryArea, kPrepareTab and kLibraryLayoutMode are inputs as well as outputs.
constexpr int32_t kOutputIds[] = {kLibraryArea, kFilesTab,  kBrowseTab,      kPrepareTab,
                                  kHistoryTab,  kCratesTab, kPioneerAreaRec, kLibraryLayoutMode};

// The panel's layout modes are 0 to 4: one output property each.
constexpr int32_t kLayoutModes = 5;

// The fields the rotating sort stops at.
constexpr std::array<int32_t, 23> kRotationFields = {
    kFieldPath,     kFieldLocation,   kFieldFileName,   kFieldTitle,       kFieldArtist,        kFieldAlbum,
    kFieldGenre,    kFieldBpmRounded, kFieldComment,    kFieldCommentLanguage, kFieldGrouping,  kFieldRemixer,
    kFieldLabel,    kFieldComposer,   kFieldVideoPath,  kFieldVideoRelativePath, kFieldVideoName, kFieldEffects,
    kFieldSessionName, kFieldSessionComment, kFieldSessionLocation, kFieldNotes, kFieldKey};

// The lamp is lit for the first half of each period: 250 ms on, 250 ms off.
constexpr uint32_t kRecordBlinkPeriodMs = 500;

// The keys the panel takes from the arrows of the computer keyboard.
constexpr uint32_t kKeyLeft = 0x4B;
constexpr uint32_t kKeyRight = 0x4D;

// The receiver writes its answer through the pointer to the local variable. That needs a
// broadcast, which is answered before the call returns; a posted message would arrive after the
// variable is gone. With no receiver the answer stays false.
bool Ask(int32_t question) {
    bool answer = false;
    BroadcastMessage(question, reinterpret_cast<intptr_t>(&answer), 0);
    return answer;
}

// The hub's last value of the id for the deck is set.
bool StoredIsSet(int32_t id, int32_t deck) {
    // A negative deck, such as the -1 this control is attached with, is read as deck 0.
    const std::shared_ptr<UserIO_MessageData> stored = GetUserIOLastValue(id, std::max(deck, 0), kDefaultDecks, 0);
    return stored && stored->GetBool();
}

// The order of kRotationFields has no effect: it is a set to test against, and the order of the
// walk comes from the table's columns.
bool IsRotationField(int32_t field) {
    return std::find(kRotationFields.begin(), kRotationFields.end(), field) != kRotationFields.end();
}

}  // namespace

CUserIOLibraryControl::CUserIOLibraryControl(CDeckManager* manager)
    : mLastScroll(platform::MillisecondClock()), mLastSortColumn(kNextColumn) {
    // Layout mode lamps are told apart by property, so properties 0 to 4 are needed. For the other
    // ids GetOutputValue answers property 0 and gives null for the rest.
    mPropertyCount = kLayoutModes;
    AttachUserIOControl(*this, *this, manager, -1, kDefaultDecks, kInputIds, kOutputIds);
}

// The lists must be the ones the constructor attached with, or a subscription to a deleted control
// would remain.
CUserIOLibraryControl::~CUserIOLibraryControl() { DetachUserIOControl(*this, *this, kInputIds, kOutputIds); }

int32_t CUserIOLibraryControl::ScrollFactor(uint32_t elapsed) {
    // A clock that stepped back or wrapped gives a huge unsigned gap: a slow step, not a fast one.
    if (elapsed >= kScrollWindowMs) return 1;
    // A gap of 10 ms gives (70 - 10) / 10 = 6 and a gap of 0 gives 7. At 65 ms the division yields
    // 0, which the lower bound lifts to 1 so that the step is not lost.
    return std::max<int32_t>(1, static_cast<int32_t>(kScrollWindowMs - elapsed) / 10);
}

int32_t CUserIOLibraryControl::RotateSortColumn(const std::vector<int32_t>& fields, int32_t current, bool forward) {
    const auto count = static_cast<int32_t>(fields.size());
    const auto at = std::find(fields.begin(), fields.end(), current);
    // With a current field that is no column, forward starts at -1, so the first step lands on
    // index 0; backward starts at count, so it lands on count - 1.
    const int32_t start = at != fields.end() ? static_cast<int32_t>(at - fields.begin()) : forward ? -1 : count;
    for (int32_t step = 1; step <= count; ++step) {
        // The second modulo brings negative indexes back into range: with 5 columns, one step back
        // from 0 is -1, then 4. The last of the count steps lands on the start again, so a lone
        // sortable column is found even when it is the current one. An empty list skips the loop
        // and with it a division by zero.
        const int32_t index = ((start + (forward ? step : -step)) % count + count) % count;
        if (IsRotationField(fields[static_cast<size_t>(index)])) return fields[static_cast<size_t>(index)];
    }
    return current;
}

// The result tells whether the message counts as handled. Most cases return false even after
// acting; a push with a panel present, the letter jump and the prepare tab return true.
bool CUserIOLibraryControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const bool pressed = message->GetBool();
    CGUILibraryContainer* panel = MainLibraryPanel();
    switch (id) {
        case kLibraryArea:
            if (pressed && panel) WalkLibraryArea(*panel);
            return false;
        case kNavigationTab:
            if (pressed && gKeyboardFocusManager) gKeyboardFocusManager->MoveFocus(true);
            return false;
        // Releases must get through here, unlike in the cases around it, because the release is
        // what ends the repeat.
        case kNavigationUp:
        case kNavigationDown:
            // The panel repeats the move while the direction is held; a release of the other
            // direction leaves the held one going.
            if (panel) panel->SetNavigationRepeat(id == kNavigationUp, !pressed);
            return false;
        case kNavigationLeft:
        case kNavigationRight:
            if (pressed) HandleKeyDown(id == kNavigationLeft ? kKeyLeft : kKeyRight, 0, false);
            return false;
        case kNavigationForward:
        case kNavigationBack:
            if (pressed && panel && gKeyboardFocusManager) NavigateSideways(id == kNavigationForward);
            return false;
        case kNavigationPush:
            return pressed && Push(panel, message->deck_id);
        case kNavigationScroll: {
            const int32_t steps = GetSignedControlValue(*message);
            const uint32_t now = platform::MillisecondClock();
            // Unsigned subtraction stays right when the clock wraps: from 10 ms before the wrap to
            // 20 ms after it gives 30.
            const uint32_t elapsed = now - mLastScroll;
            mLastScroll = now;
            // Two steps that come 20 ms after the last scroll have the factor 5 and move the list
            // by 10.
            PostBusMessage(kScrollFocusedContainer, steps * ScrollFactor(elapsed), 0);
            return false;
        }
        // The same scroll as above but without acceleration; it leaves mLastScroll alone, so it
        // does not speed up the next kNavigationScroll.
        case kBrowseKnob:
            PostBusMessage(kScrollFocusedContainer, GetSignedControlValue(*message), 0);
            return false;
        case kSuperTabGeneric:
        case kSuperAntiTabGeneric:
            if (pressed) PostBusMessage(id == kSuperTabGeneric ? kSuperTab : kSuperAntiTab, 1, 0);
            return false;
        case kSortByBPM:
        case kSortBySongTitle:
        case kSortByArtist:
        case kSortByAlbum:
        case kSortByCrateOrder:
        case kSortRotate: {
            if (!pressed) return false;
            // kSortRotate names no field: kNextColumn leaves the choice of the next column to the
            // table's model.
            const int32_t field = id == kSortByBPM         ? kFieldBpmRounded
                                  : id == kSortBySongTitle ? kFieldTitle
                                  : id == kSortByArtist    ? kFieldArtist
                                  : id == kSortByAlbum     ? kFieldAlbum
                                  : id == kSortByCrateOrder ? kFieldRowNumber
                                                            : kNextColumn;
            if (panel) Sort(*panel, field, false);
            // A sort ends the cue point mode a controller may have left running.
            BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
            return false;
        }
        case kPioneerSortRotateFwd:
        case kPioneerSortRotateRev:
            if (pressed && panel) RotateSort(*panel, id == kPioneerSortRotateFwd);
            return false;
        // The text decides here, not a press: null or empty text jumps nowhere. The message counts
        // as handled even without a table.
        case kSelectStartingWith: {
            CGUISongContainer* table = panel ? panel->GetFocusedTable() : nullptr;
            const char16_t* text = message->GetText();
            if (table && text && *text) table->JumpToText(text);
            return true;
        }
        case kAddToPrepare:
            if (pressed && panel) AddToPrepare(*panel);
            return false;
        case kPrepareTab:
            if (pressed && panel) TogglePrepareTab(*panel);
            return true;
        // The wanted mode is in the message's property, not in its value, and is checked against 0
        // to 4 before it reaches the layout manager.
        case kLibraryLayoutMode: {
            const int32_t mode = message->userio_property;
            if (!panel || mode < 0 || mode >= kLayoutModes) return false;
            CGUILibraryLayoutModeManager& modes = panel->GetLayoutModeManager();
            modes.SetLayoutMode(mode);
            PostBusMessage(kChangedLibraryLayoutMode, mode, reinterpret_cast<intptr_t>(&modes));
            return false;
        }
        default:
            return false;
    }
}

void CUserIOLibraryControl::WalkLibraryArea(CGUILibraryContainer& panel) {
    // From the browse view the walk goes on to the Track Stack; the browse view closes, so that the
    // next press goes on from there.
    if (!panel.IsFilesPanelOpen() && Ask(kIsBrowsePanelOpen)) {
        BroadcastMessage(kCloseBrowsePanel, 0, 0);
        panel.SetPreparePanelOpen(true);
        return;
    }
    // With the files panel open the walk comes here without asking about the browse view.
    panel.CycleLibraryArea();
}

// The browse view is driven by arrow keys, so forward and back become right and left while it has
// the focus. Elsewhere they go out as library messages.
void CUserIOLibraryControl::NavigateSideways(bool forward) {
    if (Ask(kIsFocusOnBrowsePanel)) {
        if (gScratch) gScratch->SendKeyCommand(forward ? kKeyRight : kKeyLeft, 0);
        return;
    }
    BroadcastMessage(forward ? kLibraryForward : kLibraryBack, 0, 0);
}

bool CUserIOLibraryControl::Push(CGUILibraryContainer* panel, int32_t deck) {
    if (!panel) return false;
    // The load control takes what is selected; the release after it lets the load lamp go out.
    const bool loaded = SendUserIOIntMessage(kLoadTrack, deck, 1, kDefaultDecks);
    SendUserIOIntMessage(kLoadTrack, deck, 0, kDefaultDecks);
    // Loading comes first: the push is taken as opening a folder or leaving the crate tree just
    // when the load control did not report the message handled.
    if (loaded) return true;
    if (Ask(kIsFocusOnImportPanel)) {
        if (gScratch) gScratch->SendKeyCommand(kKeyRight, 0);
    } else if (Ask(kIsFocusOnLibrarySelector)) {
        panel->FocusTrackList();
    }
    // The push counts as handled even if no branch applied.
    return true;
}

void CUserIOLibraryControl::Sort(CGUILibraryContainer& panel, int32_t field, bool mayToggle) {
    // The prepare panel keeps the focus when it has it, so that its own table is sorted; from
    // anywhere else the focus goes to the track list first.
    if (!panel.IsPrepareFocused()) panel.FocusTrackList();
    // Asked again after the focus moved (its announcement may have changed the tables) and used at
    // once: a table that went meanwhile is not found, and nothing is sorted.
    CGUISongContainer* table = panel.GetFocusedTable();
    CEntryDataTable* model = table ? table->GetModel() : nullptr;
    // kNextColumn stands for a choice and not for a column, so it skips the column check. A fixed
    // field the table lacks leaves the order untouched.
    if (!model || (field != kNextColumn && !model->HasColumn(field))) return;
    if (mayToggle || field == kNextColumn)
        model->SortBy(field);
    else
        model->SetSortColumn(field);
    table->SortRows();
    table->SetNeedsRedraw(true);
}

// Without a focused table the field list stays empty, RotateSortColumn hands back mLastSortColumn,
// and Sort tries that field on the table it has focused itself.
void CUserIOLibraryControl::RotateSort(CGUILibraryContainer& panel, bool forward) {
    std::vector<int32_t> fields;
    if (CGUISongContainer* table = panel.GetFocusedTable(); table && table->GetModel()) {
        CEntryDataTable& model = *table->GetModel();
        mLastSortColumn = model.GetSortColumn();
        std::vector<CEntryDataColumn*> columns = model.GetColumns();
        // The field ids are copied out before ReleaseColumns, after which the column pointers are
        // not used again.
        for (const CEntryDataColumn* column : columns) fields.push_back(column->mFieldId);
        CEntryDataTable::ReleaseColumns(columns);
    }
    // Toggling is allowed here: when the walk comes back to the current field because no other is
    // sortable, the press still flips the direction. Sort may move the focus to another table, and
    // so checks the field against that table's columns again.
    Sort(panel, RotateSortColumn(fields, mLastSortColumn, forward), true);
}

void CUserIOLibraryControl::AddToPrepare(CGUILibraryContainer& panel) {
    bool added = false;
    // The focus picks the source: the history panel adds through its own key command, the crate
    // selector stands for the list it shows, and otherwise the focused table adds.
    if (panel.IsHistoryFocused()) {
        added = panel.GetHistoryPanel()->OnKeyDown(keycommand::kAddToPrepare, 0, nullptr);
    } else if (Ask(kIsFocusOnLibrarySelector)) {
        // The whole list shown in the track list, unless that is the Track Stack itself.
        auto* list = dynamic_cast<CGUISongContainer*>(panel.GetCurrentTable());
        added = list && !list->IsTrackStack() && list->AddToTrackStack(false);
    } else if (CGUISongContainer* table = panel.GetFocusedTable()) {
        added = table->AddToTrackStack(true);
    }
    if (added) FlashButton(u"Prepare Button");
}

void CUserIOLibraryControl::TogglePrepareTab(CGUILibraryContainer& panel) {
    // The button's state leads, and the panel's own state is handed along with the question.
    // Without a layout manager the button counts as off, so the press opens the panel.
    const bool open = !(gLayoutManager && gLayoutManager->IsButtonOn(u"Prepare Button", panel.IsPreparePanelOpen()));
    panel.SetPreparePanelOpen(open);
    // The button follows, so that the next press closes what this one opened.
    if (gLayoutManager && gLayoutManager->FindElement(u"Prepare Button")) gLayoutManager->SetButtonState(u"Prepare Button", open);
}

UserIO_MessageData* CUserIOLibraryControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                          int32_t property) {
    if (id != kLibraryLayoutMode && property != 0) return nullptr;
    CGUILibraryContainer* panel = MainLibraryPanel();
    bool on = false;
    switch (id) {
        // This lamp follows the stored input value rather than the panel.
        case kLibraryArea: on = StoredIsSet(kLibraryArea, deck); break;
        case kFilesTab: on = panel && panel->IsFilesPanelOpen(); break;
        case kBrowseTab: on = panel && Ask(kIsBrowsePanelOpen); break;
        case kPrepareTab: on = panel && panel->IsPreparePanelOpen(); break;
        case kHistoryTab: on = panel && panel->IsHistoryPanelOpen(); break;
        // Lit when none of the other four views is open and the track table lacks the focus; a
        // missing table counts as unfocused.
        case kCratesTab: {
            if (!panel || panel->IsHistoryPanelOpen() || panel->IsPreparePanelOpen() || panel->IsFilesPanelOpen() ||
                Ask(kIsBrowsePanelOpen))
                break;
            CGUIEntryDataTable* current = panel->GetCurrentTable();
            on = !current || !current->IsFocused();
            break;
        }
        // While recording, the lamp blinks off the clock: 1100 ms leaves 100 and is lit, 1300 ms
        // leaves 300 and is dark. Otherwise it shows whether kNavigationTab is held.
        case kPioneerAreaRec:
            on = gRecordingManager && gRecordingManager->IsRecording()
                     ? platform::MillisecondClock() % kRecordBlinkPeriodMs < kRecordBlinkPeriodMs / 2
                     : StoredIsSet(kNavigationTab, deck);
            break;
        // Each property asks about its own mode, so with mode 2 set just property 2 answers 1.
        case kLibraryLayoutMode: on = panel && panel->GetLayoutModeManager().GetLayoutMode() == property; break;
        default: return nullptr;
    }
    return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, on ? 1 : 0, property);
}
