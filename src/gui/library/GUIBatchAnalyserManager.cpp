/*
 * Turns button messages and dropped songs into calls on the global analyser, and sends the
 * settings out as the messages the buttons use. The panel subscribes to those same messages, so
 * LoadSettings only broadcasts most values and OnMessage is where they are stored and written
 * back. Attaching builds one row per worker and lends the overall bar to the analyser; Detach
 * undoes both and must run before the bar goes. Tick sends the settings a second time and times
 * the delayed end-of-run message.
 */
#include "gui/library/GUIBatchAnalyserManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUIBatchAnalyser.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "gui/panels/MessageBox.h"
#include "gui/panels/ProgressBarWithText.h"
#include "library/DatabaseManager.h"
#include "library/SongList.h"
#include "media/SongInfo.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

namespace {

// The constructor subscribes to exactly this list and the destructor unsubscribes from it, so a
// new case in OnMessage needs its id here as well.
constexpr int32_t kPanelMessages[] = {kBuildingOverviewsComplete,     kBatchAnalyserRunButton,
                                      kBatchAnalyserRunAllButton,     kResetAutoGainButton,
                                      kSetAutoBpmButton,              kSetBeatGridButton,
                                      kCGUIButtonDrop,                kBpmRangeMenu,
                                      kOverviewFillersWriteBeatGrid,  kOverviewFillersWriteAutoBPM,
                                      kOverviewFillersSetAutoBPMRange};

intptr_t Arg(const void* object) { return reinterpret_cast<intptr_t>(object); }

CGUIElement* Named(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

constexpr const char16_t* kOverallBarName = u"Batch Analyser Overall Progress";
constexpr const char16_t* kRangeImageName = u"BPM Range Image";
constexpr const char16_t* kRangeMenuName = u"BPM Range Menu";

// Registers the panel's own element under its name unless the name is taken.
void RegisterOwn(CGUIElement* element) {
    // The name check makes repeated calls harmless: LoadSettings runs on attach and again on the
    // first tick, and the second time the name is already taken. It also leaves an element from
    // the layout in charge of its name.
    if (element && gLayoutManager && !Named(element->GetName())) gLayoutManager->RegisterElement(element);
}

void UnregisterOwn(CGUIElement* element) {
    // Compares the element, not just the name, so that a layout element with the same name stays
    // registered when the panel goes.
    if (element && gLayoutManager && Named(element->GetName()) == element) gLayoutManager->UnregisterElement(element);
}

// Every song of the list and of its sub-lists, at every depth.
template <typename Visit>
void ForEachSongInTree(CSongList* list, Visit visit) {
    for (CSongInfo* song = list->First(); song; song = list->Next()) visit(song);
    // Only a CSubSongList has children to descend into; for another list the walk ends with its
    // own songs. A song held by two lists is visited once for each.
    if (auto* tree = dynamic_cast<CSubSongList*>(list))
        tree->ForEachSubList([&](CSubSongList* sub) { ForEachSongInTree(sub, visit); });
}

}  // namespace

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager()
    : mOverallBar(std::make_unique<CGUIProgressBarWithText>(kOverallBarName)) {
    const std::u16string_view names[] = {u"min_width", u"min_height"};
    const std::u16string_view values[] = {u"270", u"16"};
    mOverallBar->ApplyXmlAttributes(2, names, values);
    mOverallBar->SetResizable(true, false);
    AddChild(mOverallBar.get());
    for (int32_t id : kPanelMessages) SubscribeInternalMessage(id, this);
}

CGUIBatchAnalyserManager::~CGUIBatchAnalyserManager() {
    // The analyser must lose its pointer to the overall bar while the bar still exists, so this
    // comes before the members are destroyed.
    Detach();
    for (int32_t id : kPanelMessages) UnsubscribeInternalMessage(id, this);
    for (CGUIElement* element : {static_cast<CGUIElement*>(mOverallBar.get()), mOwnRangeImage.get(),
                                 static_cast<CGUIElement*>(mOwnRangeMenu.get())})
        UnregisterOwn(element);
    // The children are the panel's own: the container lets go of them without deleting them.
    RemoveAllChildren();
}

// Detaching first means a second attach, even of the same analyser, rebuilds the rows instead of
// adding to them.
void CGUIBatchAnalyserManager::AttachBatchAnalyser(CBatchAnalyserManager* analyser) {
    Detach();
    if (!analyser) return;
    mAnalyser = analyser;
    LoadSettings();
    const auto& workers = analyser->GetWorkers();
    // The test comes before the decrement, which keeps the unsigned index from running below zero:
    // three workers are visited as 2, 1, 0, and with none the body never runs.
    for (size_t i = workers.size(); i-- > 0;) {
        mRows.push_back(std::make_unique<CGUIBatchAnalyser>(*workers[i]));
        AddChild(mRows.back().get());
    }
    analyser->mProgressBar = mOverallBar.get();
    mOverallBar->SetProgress(0.0f);
    mOverallBar->SetNeedsRedraw(true);
    if (mAutoBpm) ShowRangeControls(true);
    NotifyParent(true);
}

void CGUIBatchAnalyserManager::Detach() {
    // Cleared only while it still points to this panel's bar, so a display set by someone else is
    // left alone.
    if (mAnalyser && mAnalyser->mProgressBar == mOverallBar.get()) mAnalyser->mProgressBar = nullptr;
    // The container holds plain pointers, so each row leaves it before clear() deletes the rows.
    for (const auto& row : mRows) RemoveChild(row.get());
    mRows.clear();
    mAnalyser = nullptr;
}

// A menu found by name wins; the panel's own label and menu are made once, on the first call that
// finds none. An element of that name that is not a popup menu counts as not found.
CGUIPopupMenu* CGUIBatchAnalyserManager::FindOrMakeRangeControls() {
    auto* menu = dynamic_cast<CGUIPopupMenu*>(Named(kRangeMenuName));
    if (!menu) {
        if (!mOwnRangeMenu) {
            const std::u16string_view imageNames[] = {u"id", u"message", u"draw_background"};
            const std::u16string_view imageValues[] = {kRangeImageName, u"BPM range", u"false"};
            // The leading number is the count of name and value pairs and has to match both
            // arrays, here 3 and for the menu below 5.
            mOwnRangeImage = std::make_unique<CGUIMessageBox>(3, imageNames, imageValues);
            const std::u16string_view menuNames[] = {u"id", u"event", u"render", u"min_width", u"min_height"};
            const std::u16string_view menuValues[] = {kRangeMenuName, u"kBpmRangeMenu", u"true", u"78", u"16"};
            mOwnRangeMenu = std::make_unique<CGUIPopupMenu>(5, menuNames, menuValues);
            AddChild(mOwnRangeImage.get());
            AddChild(mOwnRangeMenu.get());
        }
        menu = mOwnRangeMenu.get();
    }
    RegisterOwn(mOwnRangeImage.get());
    RegisterOwn(mOwnRangeMenu.get());
    menu->SetOneOnly(true);
    // Filling only an empty menu keeps repeated calls from doubling the entries. The position in
    // kRangeTexts is the number stored in the settings, so index 2 means " 68 - 135" and the order
    // must not change.
    if (menu->GetItemCount() == 0)
        for (const char16_t* text : kRangeTexts) menu->AddItem(text, true);
    return menu;
}

CGUIPopupMenu* CGUIBatchAnalyserManager::GetRangeMenu() {
    auto* menu = dynamic_cast<CGUIPopupMenu*>(Named(kRangeMenuName));
    return menu ? menu : mOwnRangeMenu.get();
}

// The range label and menu are shown, taking their place in the layout, only while the BPM is
// detected.
void CGUIBatchAnalyserManager::ShowRangeControls(bool shown) {
    CGUIElement* image = Named(kRangeImageName);
    CGUIElement* menu = GetRangeMenu();
    if (!image) image = mOwnRangeImage.get();
    // The label and the menu are looked up separately, so either may come from the layout or be
    // absent; an absent one is skipped.
    for (CGUIElement* element : {image, menu}) {
        if (!element) continue;
        element->SetVisible(shown);
        element->SetTakesUpSpace(shown);
    }
}

void CGUIBatchAnalyserManager::LoadSettings() {
    // Set before the broadcasts below, because OnMessage ignores kBpmRangeMenu until this is true.
    mSettingsLoaded = true;
    RegisterOwn(mOverallBar.get());
    CGUIPopupMenu* menu = FindOrMakeRangeControls();
    mWriteBeatGrid = true;
    BroadcastMessage(kSetBeatGridButton, 1, Arg(this));
    // The read's result is not checked: 1 is the value that stands when nothing is stored.
    uint32_t autoBpm = 1;
    ReadSettingDword(kSettingOfflineAutoBPMOn, autoBpm);
    BroadcastMessage(kSetAutoBpmButton, autoBpm != 0 ? 1 : 0, Arg(this));
    uint32_t range = 0;
    // A failed read or an index past the last range falls back to 0, so a stored 6 selects "
    // none".
    if (!ReadSettingDword(kSettingOfflineAutoBPMRange, range) || range >= kRangeCount) range = 0;
    mRangeIndex = static_cast<int32_t>(range);
    // The check mark goes first, since the handler of kBpmRangeMenu takes the range from the menu
    // and not from the message's arguments.
    menu->SetCheckedIndex(static_cast<int32_t>(range));
    BroadcastMessage(kBpmRangeMenu, 0, Arg(menu));
}

void CGUIBatchAnalyserManager::QueueSong(CSongInfo* song) {
    // The analyser leaves out what it cannot analyse.
    if (song && gBatchAnalyserManager) gBatchAnalyserManager->AddSong(song);
}

// True means the drop was used up and OnMessage stops there; false lets the message go on to the
// base class, which is also what happens after a gain reset.
bool CGUIBatchAnalyserManager::OnButtonDrop(CGUIDragonDrop* drop, CGUIButton* button) {
    if (!drop || !button) return false;
    const int32_t event = button->mDefaultEvent;
    if (event == kBatchAnalyserRunButton && gBatchAnalyserManager && drop->GetItemCount() > 0 &&
        (drop->mKind == CGUIDragonDrop::kLibraryLists || drop->mKind == CGUIDragonDrop::kLibraryTracks)) {
        // A drop while no run is on replaces the queue; during a run it joins it.
        if (!button->IsOn()) gBatchAnalyserManager->ClearQueue();
        // Must follow the IsOn test above: turned on earlier, the button would always look like a
        // run in progress and the old queue would never be cleared.
        button->SetOn(true);
        for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
            if (drop->mKind == CGUIDragonDrop::kLibraryLists) {
                // The cast rests on the drop's kind: entries of a kLibraryLists drop are taken to
                // be song containers.
                auto* table = static_cast<CGUISongContainer*>(const_cast<void*>(drop->GetEntry(i)));
                CSongList* list = table ? table->GetSongList() : nullptr;
                if (!list) continue;
                // Held for the whole walk, sub-lists included, so the list is not left unlocked
                // between First and Next.
                list->Lock();
                ForEachSongInTree(list, [this](CSongInfo* song) { QueueSong(song); });
                list->Unlock();
            } else if (const DragonDropTrack* track = drop->GetTrack(i)) {
                CSongInfo* song = track->song;
                // A track that carries a path is looked up, or created, in the database, and that
                // result replaces the song pointer of the drop.
                if (!track->path.empty() && gDatabaseManager) song = gDatabaseManager->FindOrCreateSong(track->path);
                QueueSong(song);
            }
        }
        gBatchAnalyserManager->UpdateProgress();
        gBatchAnalyserManager->SetRunning(true);
        SetRedrawFlag(true);
        return true;
    }
    if (event == kResetAutoGainButton && drop->mKind == CGUIDragonDrop::kLibraryTracks) {
        for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
            const DragonDropTrack* track = drop->GetTrack(i);
            CSongInfo* song = track ? track->song : nullptr;
            if (!song) continue;
            song->mGain = std::array<double, 2>{1.0, 1.0};
            if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mGainQueue, song);
        }
    }
    return false;
}

// Cases that return true end the message here; those that break pass it on to the flow container.
// For the three filler questions p is the address of the asker's variable: an int32_t for the
// range, one byte for each of the other two.
bool CGUIBatchAnalyserManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kOverviewFillersSetAutoBPMRange: {
            auto* range = reinterpret_cast<int32_t*>(p);
            uint32_t stored = 0;
            // Answered from the stored setting, not from mRangeIndex. A missing or out-of-range
            // value leaves the asker's variable as it was.
            if (range && ReadSettingDword(kSettingOfflineAutoBPMRange, stored) && stored < kRangeCount)
                *range = static_cast<int32_t>(stored);
            return true;
        }
        case kOverviewFillersWriteBeatGrid:
            if (p) *reinterpret_cast<uint8_t*>(p) = mWriteBeatGrid ? 1 : 0;
            return true;
        case kOverviewFillersWriteAutoBPM:
            if (p) *reinterpret_cast<uint8_t*>(p) = mAutoBpm ? 1 : 0;
            return true;
        case kCGUIButtonDrop:
            if (!p) return false;
            if (OnButtonDrop(reinterpret_cast<CGUIDragonDrop*>(p), reinterpret_cast<CGUIButton*>(q))) return true;
            break;
        case kBatchAnalyserRunButton:
        case kBatchAnalyserRunAllButton:
            if (!gBatchAnalyserManager) break;
            // A non-zero p starts a run and zero stops it, for both buttons alike.
            if (p) {
                // Run All analyses every song again, known BPMs too; Run keeps what is known.
                if (id == kBatchAnalyserRunAllButton) MarkAllSongsUnanalysed();
                // Set on each start, so a Run after a Run All switches the forced analysis off
                // again. The marking above has to come before QueueUnanalysedSongs, which would
                // otherwise miss the songs already analysed.
                SetForceReanalysis(id == kBatchAnalyserRunAllButton);
                gBatchAnalyserManager->QueueUnanalysedSongs();
                gBatchAnalyserManager->SetRunning(true);
            } else {
                gBatchAnalyserManager->SetRunning(false);
                BroadcastMessage(kBuildingOverviews, 0, Arg(this));
            }
            break;
        case kBuildingOverviewsComplete:
            // The run button pops out (which stops the analyser); the window hears later.
            BroadcastMessage(kBatchAnalyserRunButton, 0, Arg(this));
            mCompletionTime = platform::MillisecondClock();
            mCompletionPending = true;
            return true;
        case kResetAutoGainButton:
            if (auto* button = dynamic_cast<CGUIButton*>(reinterpret_cast<CGUIElement*>(q))) button->SetOn(false);
            break;
        case kSetAutoBpmButton:
            mAutoBpm = p != 0;
            ShowRangeControls(p != 0);
            WriteSettingDword(kSettingOfflineAutoBPMOn, p != 0 ? 1 : 0);
            break;
        case kSetBeatGridButton:
            mWriteBeatGrid = p != 0;
            break;
        case kBpmRangeMenu:
            // Ignored until the settings are loaded, so a menu not yet set to the stored range
            // cannot overwrite it.
            if (CGUIPopupMenu* menu = mSettingsLoaded ? FindOrMakeRangeControls() : nullptr) {
                const int32_t index = menu->GetCheckedIndex();
                if (index >= 0 && index < static_cast<int32_t>(kRangeCount)) {
                    WriteSettingDword(kSettingOfflineAutoBPMRange, static_cast<uint32_t>(index));
                    mRangeIndex = index;
                }
            }
            break;
        default:
            break;
    }
    return CGUIVerticalFlowContainer::OnMessage(id, p, q);
}

void CGUIBatchAnalyserManager::Tick() {
    CGUIVerticalFlowContainer::TickChildren();
    // The first tick sends the settings again: the analyser may have been attached while the window
    // was being built, before every filler listened.
    if (!mSettingsSentOnTick) {
        mSettingsSentOnTick = true;
        LoadSettings();
    }
    // A new run cancels the pending message, which would otherwise report the end while overviews
    // are being built again.
    if (gBatchAnalyserManager && gBatchAnalyserManager->IsRunning()) mCompletionPending = false;
    // The delay must be exceeded, not just reached: completed at 10000, the message waits at 13000
    // and goes out at 13001.
    if (mCompletionPending && platform::MillisecondClock() - mCompletionTime > kDoneDelayMs) {
        mCompletionPending = false;
        BroadcastMessage(kBuildingOverviews, 0, Arg(this));
    }
}
