#include "gui/library/GUIBatchAnalyserManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIButton.h"
#include "gui/GUIDragonDrop.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUISongContainer.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/DatabaseManager.h"
#include "library/SongList.h"
#include "media/SongInfo.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"

namespace {

constexpr int32_t kPanelMessages[] = {kBuildingOverviewsComplete,     kBatchAnalyserRunButton,
                                      kBatchAnalyserRunAllButton,     kResetAutoGainButton,
                                      kSetAutoBpmButton,              kSetBeatGridButton,
                                      kCGUIButtonDrop,                kBpmRangeMenu,
                                      kOverviewFillersWriteBeatGrid,  kOverviewFillersWriteAutoBPM,
                                      kOverviewFillersSetAutoBPMRange};

intptr_t Arg(const void* object) { return reinterpret_cast<intptr_t>(object); }

CGUIElement* Named(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

CGUIPopupMenu* RangeMenu() { return dynamic_cast<CGUIPopupMenu*>(Named(u"BPM Range Menu")); }

// The range image and menu are shown, taking their place in the layout, only while the BPM is
// detected.
void ShowRangeControls(bool shown) {
    for (const char16_t* name : {u"BPM Range Image", u"BPM Range Menu"})
        if (CGUIElement* element = Named(name)) element->SetVisible(shown);
}

// Every song of the list and of its sub-lists, at every depth.
template <typename Visit>
void ForEachSongInTree(CSongList* list, Visit visit) {
    for (CSongInfo* song = list->First(); song; song = list->Next()) visit(song);
    if (auto* tree = dynamic_cast<CSubSongList*>(list))
        tree->ForEachSubList([&](CSubSongList* sub) { ForEachSongInTree(sub, visit); });
}

}  // namespace

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager() {
    for (int32_t id : kPanelMessages) SubscribeInternalMessage(id, this);
}

CGUIBatchAnalyserManager::~CGUIBatchAnalyserManager() {
    for (int32_t id : kPanelMessages) UnsubscribeInternalMessage(id, this);
}

void CGUIBatchAnalyserManager::LoadSettings() {
    mSettingsLoaded = true;
    mWriteBeatGrid = true;
    BroadcastMessage(kSetBeatGridButton, 1, Arg(this));
    uint32_t autoBpm = 1;
    ReadSettingDword(kSettingOfflineAutoBPMOn, autoBpm);
    BroadcastMessage(kSetAutoBpmButton, autoBpm != 0 ? 1 : 0, Arg(this));
    uint32_t range = 0;
    if (!ReadSettingDword(kSettingOfflineAutoBPMRange, range) || range >= kRangeCount) range = 0;
    mRangeIndex = static_cast<int32_t>(range);
    if (CGUIPopupMenu* menu = RangeMenu()) {
        menu->SetCheckedIndex(static_cast<int32_t>(range));
        BroadcastMessage(kBpmRangeMenu, 0, Arg(menu));
    }
}

void CGUIBatchAnalyserManager::QueueSong(CSongInfo* song) {
    // The analyser leaves out what it cannot analyse.
    if (song && gBatchAnalyserManager) gBatchAnalyserManager->AddSong(song);
}

bool CGUIBatchAnalyserManager::OnButtonDrop(CGUIDragonDrop* drop, CGUIButton* button) {
    if (!drop || !button) return false;
    const int32_t event = button->mDefaultEvent;
    if (event == kBatchAnalyserRunButton && gBatchAnalyserManager && drop->GetItemCount() > 0 &&
        (drop->mKind == CGUIDragonDrop::kLibraryLists || drop->mKind == CGUIDragonDrop::kLibraryTracks)) {
        // A drop while no run is on replaces the queue; during a run it joins it.
        if (!button->IsOn()) gBatchAnalyserManager->ClearQueue();
        button->SetOn(true);
        for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
            if (drop->mKind == CGUIDragonDrop::kLibraryLists) {
                auto* table = static_cast<CGUISongContainer*>(const_cast<void*>(drop->GetEntry(i)));
                CSongList* list = table ? table->GetSongList() : nullptr;
                if (!list) continue;
                list->Lock();
                ForEachSongInTree(list, [this](CSongInfo* song) { QueueSong(song); });
                list->Unlock();
            } else if (const DragonDropTrack* track = drop->GetTrack(i)) {
                CSongInfo* song = track->song;
                if (!track->path.empty() && gDatabaseManager) song = gDatabaseManager->FindOrCreateSong(track->path);
                QueueSong(song);
            }
        }
        gBatchAnalyserManager->UpdateProgress();
        gBatchAnalyserManager->SetRunning(true);
        mNeedsRedraw = true;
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

bool CGUIBatchAnalyserManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kOverviewFillersSetAutoBPMRange: {
            auto* range = reinterpret_cast<int32_t*>(p);
            uint32_t stored = 0;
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
            if (p) {
                if (id == kBatchAnalyserRunAllButton) MarkAllSongsUnanalysed();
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
            if (CGUIPopupMenu* menu = RangeMenu()) {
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
    CGUIVerticalFlowContainer::Tick();
    if (!mSettingsLoaded) LoadSettings();
    if (gBatchAnalyserManager && gBatchAnalyserManager->IsRunning()) mCompletionPending = false;
    if (mCompletionPending && platform::MillisecondClock() - mCompletionTime > kDoneDelayMs) {
        mCompletionPending = false;
        BroadcastMessage(kBuildingOverviews, 0, Arg(this));
    }
}
