// The central controller's library mode messages: the library's mode buttons (crates, browse,
// files, history, prepare and the controller models' own) are one choice. Each mode message sets
// the other buttons as the mode asks and says where the keys go next. The panels each mode opens are
// the library panel's own. Every step needs its button and is skipped without it.
#include "control/Scratch.h"

#include "MessageIds.h"
#include "online/Analytics.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "control/ScratchWindow.h"
#include "library/CrateManager.h"
#include "library/FileRelocator.h"
#include "library/SongFiles.h"
#include "library/iTunesThreadedTask.h"

#include <string_view>
#include <vector>

namespace {

// What a mode message does to one button: off, on, the state of the button that sent the message,
// its opposite, or the message's first argument.
enum class Set { Off, On, Sender, NotSender, Argument };

struct ButtonStep {
    std::u16string_view button;
    Set set;
};

// The library panel's areas a mode opens or closes: the file browser, the Track Stack, the history,
// the browse columns (open while the "Browse Button" is on) and the hardware band.
enum class Area { Files, Prepare, History, Browse, Hardware };

struct AreaStep {
    Area area;
    Set set;
};

// Where the panel puts the keys after its areas are set: nowhere, the track list, or the crate tree
// when the message's argument is set and the track list otherwise.
enum class PanelFocus { None, TrackList, TreeByArgument };

struct Mode {
    int32_t message;
    // The button whose state the message carries; empty for the modes that set their buttons alone.
    std::u16string_view sender;
    std::initializer_list<AreaStep> areas;
    PanelFocus panelFocus;
    std::initializer_list<ButtonStep> steps;
    // Where the keys go: always, or only while the sender is on (with `whenOn`).
    int32_t focus;
    bool whenOn;
    // The focus message goes out after this many button steps (the others follow); -1: after all.
    int32_t focusAfter = -1;
};

constexpr std::initializer_list<AreaStep> kCloseAreas = {
    {Area::Files, Set::Off}, {Area::Prepare, Set::Off}, {Area::History, Set::Off}, {Area::Browse, Set::Off}};

constexpr std::u16string_view kBrowse = u"Browse Button", kImport = u"Import Button", kFiles = u"Files Button",
                              kBrowseFocus = u"Browse Focus Button", kHistory = u"Recently Played Button",
                              kPrepare = u"Prepare Button", kPrepareNS7 = u"Prepare Button NS7",
                              kCrates = u"Crates Button", kCratesToggle = u"Crates Toggle Button",
                              kHardware = u"Hardware Button", kVideo = u"Video Button",
                              kSampler = u"Sample Player Button";

const Mode kModes[] = {
    {kBrowseToggle,
     kBrowse,
     {{Area::Browse, Set::Sender}},
     PanelFocus::None,
     {{kImport, Set::Off}, {kHistory, Set::Off}, {kPrepare, Set::Off}, {kHardware, Set::Off}, {kVideo, Set::Off},
      {kSampler, Set::Off}},
     kFocusOnBrowsePanel,
     true},
    {kFinderMode,
     kImport,
     {{Area::Browse, Set::Off}, {Area::Files, Set::Sender}},
     PanelFocus::None,
     {{kBrowse, Set::Off}, {kHistory, Set::Off}, {kPrepare, Set::Off}, {kHardware, Set::Off}, {kVideo, Set::Off},
      {kSampler, Set::Off}, {kFiles, Set::Sender}, {kBrowseFocus, Set::Off}, {kCrates, Set::NotSender},
      {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Off}},
     kFocusOnImportPanel,
     true},
    {kRecentlyPlayedMode,
     kHistory,
     {{Area::Browse, Set::Off}, {Area::History, Set::Sender}},
     PanelFocus::None,
     {{kBrowse, Set::Off}, {kImport, Set::Off}, {kPrepare, Set::Off}, {kHardware, Set::Off}, {kVideo, Set::Off},
      {kSampler, Set::Off}, {kFiles, Set::Off}, {kBrowseFocus, Set::Off}, {kCrates, Set::NotSender},
      {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Off}},
     kFocusOnRecentlyPlayed,
     true},
    {kTrackStackMode,
     kPrepare,
     {{Area::Browse, Set::Off}, {Area::Prepare, Set::Sender}},
     PanelFocus::None,
     {{kHistory, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kHardware, Set::Off}, {kVideo, Set::Off},
      {kSampler, Set::Off}, {kFiles, Set::Off}, {kBrowseFocus, Set::Off}, {kCrates, Set::NotSender},
      {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Sender}},
     kUnknown,
     false},
    {kPrepareMode,
     {},
     {{Area::Files, Set::Off}, {Area::Browse, Set::Off}, {Area::Prepare, Set::On}, {Area::History, Set::Off}},
     PanelFocus::None,
     {{kHistory, Set::Off}, {kPrepare, Set::On}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kFiles, Set::Off},
      {kBrowseFocus, Set::Off}, {kCrates, Set::Off}, {kCratesToggle, Set::Off}, {kPrepareNS7, Set::On}},
     kFocusOnTrackList,
     false,
     4},
    {kQX57PanelMode,
     kHardware,
     {{Area::Browse, Set::Off}, {Area::Hardware, Set::Sender}},
     PanelFocus::None,
     {{kHistory, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kPrepare, Set::Off}, {kVideo, Set::Off}},
     kUnknown,
     false},
    {kPlaylistsMode,
     {},
     kCloseAreas,
     PanelFocus::None,
     {{kHistory, Set::Off}, {kPrepare, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kFiles, Set::Off},
      {kBrowseFocus, Set::Off}, {kCrates, Set::On}, {kCratesToggle, Set::On}, {kPrepareNS7, Set::Off}},
     kUnknown,
     false},
    {kCratesMode,
     {},
     kCloseAreas,
     PanelFocus::TreeByArgument,
     {{kHistory, Set::Off}, {kPrepare, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kFiles, Set::Off},
      {kBrowseFocus, Set::Off}, {kCrates, Set::On}, {kCratesToggle, Set::Argument}, {kPrepareNS7, Set::Off}},
     kUnknown,
     false},
    {kFilesMode,
     {},
     {{Area::Files, Set::On}, {Area::Prepare, Set::Off}, {Area::History, Set::Off}, {Area::Browse, Set::Off}},
     PanelFocus::None,
     {{kHistory, Set::Off}, {kPrepare, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::On}, {kFiles, Set::On},
      {kBrowseFocus, Set::Off}, {kCrates, Set::Off}, {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Off}},
     kFocusOnImportPanel,
     false,
     4},
    {kBrowseFocusMode,
     {},
     {{Area::Files, Set::Off}, {Area::Prepare, Set::Off}, {Area::History, Set::Off}, {Area::Browse, Set::On}},
     PanelFocus::None,
     {{kHistory, Set::Off}, {kPrepare, Set::Off}, {kBrowse, Set::On}, {kImport, Set::Off}, {kFiles, Set::Off},
      {kBrowseFocus, Set::On}, {kCrates, Set::Off}, {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Off}},
     kFocusOnBrowsePanel,
     false,
     4},
    {kSongContainerMode,
     {},
     kCloseAreas,
     PanelFocus::TrackList,
     {{kHistory, Set::Off}, {kPrepare, Set::Off}, {kBrowse, Set::Off}, {kImport, Set::Off}, {kFiles, Set::Off},
      {kBrowseFocus, Set::Off}, {kCrates, Set::On}, {kCratesToggle, Set::Off}, {kPrepareNS7, Set::Off}},
     kUnknown,
     false},
};

}  // namespace

bool CScratch::OnLibraryModeMessage(int32_t id, intptr_t p, intptr_t, bool& result) {
    const Mode* mode = nullptr;
    for (const Mode& m : kModes)
        if (m.message == id) mode = &m;
    if (!mode) return false;
    result = false;
    if (!gLayoutManager) return true;
    const bool senderOn = !mode->sender.empty() && gLayoutManager->IsButtonOn(mode->sender);
    const auto state = [&](Set set) {
        switch (set) {
            case Set::Off: return false;
            case Set::On: return true;
            case Set::Sender: return senderOn;
            case Set::NotSender: return !senderOn;
            case Set::Argument: return p != 0;
        }
        return false;
    };
    if (auto* panel = MainLibraryPanel()) {
        for (const AreaStep& step : mode->areas) {
            const bool open = state(step.set);
            switch (step.area) {
                case Area::Files: panel->SetFilesPanelOpen(open); break;
                case Area::Prepare: panel->SetPreparePanelOpen(open); break;
                case Area::History: panel->SetHistoryPanelOpen(open); break;
                case Area::Browse: panel->SetBrowsePanelOpen(open); break;
                case Area::Hardware: panel->SetQX57PanelOpen(open); break;
            }
        }
        if (mode->panelFocus == PanelFocus::TreeByArgument && p != 0)
            panel->FocusLibrarySelector();
        else if (mode->panelFocus != PanelFocus::None)
            panel->FocusTrackList();
    }
    const bool announce = mode->focus != kUnknown && (!mode->whenOn || senderOn);
    int32_t done = 0;
    for (const ButtonStep& step : mode->steps) {
        if (announce && done++ == mode->focusAfter) BroadcastMessage(mode->focus, 0, 0);
        const bool on = state(step.set);
        // Only a change is drawn.
        if (gLayoutManager->FindElement(step.button) && gLayoutManager->IsButtonOn(step.button) != on)
            gLayoutManager->SetButtonState(step.button, on);
    }
    if (announce && mode->focusAfter < 0) BroadcastMessage(mode->focus, 0, 0);
    return true;
}

bool CScratch::OnLibraryImportMessage(int32_t id, intptr_t, intptr_t, bool& result) {
    // Every message of the central controller passes here first: the others leave before the lookup.
    if (id != kiTunesButton && id != kExchangeiTunesList && id != kReImportiTunes && id != kRelocateLostFilesButton &&
        id != kRelocateLostFilesStop)
        return false;
    const bool iTunesOn = gLayoutManager && gLayoutManager->IsButtonOn(u"Use iTunes Button");
    switch (id) {
        case kiTunesButton:
            result = false;
            if (giTunesImporter) {
                if (iTunesOn)
                    giTunesImporter->RequestiTunesLoad();
                else if (!giTunesImporter->IsLoadPending())
                    giTunesImporter->UnloadiTunesLibrary();
            }
            SendAnalyticsEvent("Library", "Library Uses iTunes", iTunesOn ? "true" : "false");
            if (gLayoutManager && gLayoutManager->FindElement(u"Use iTunes Button"))
                WriteSettingDword(kSettingLibraryiTunesReadLibrary, iTunesOn ? 1 : 0);
            return true;
        case kExchangeiTunesList:
            // A load read the library: it joins the library while the button is on, else it is let go.
            result = false;
            if (!giTunesImporter) return true;
            if (iTunesOn) {
                giTunesImporter->ReimportiTunesLibrary();
                // Its lists join the crate tree, each with its own table.
                if (auto* panel = MainLibraryPanel()) panel->ShowiTunesLists();
            } else {
                giTunesImporter->DiscardiTunesLibrary();
            }
            BroadcastMessage(kRefreshAllSmartCrates, 0, 0);
            return true;
        case kReImportiTunes:
            result = false;
            if (!giTunesImporter || !iTunesOn) return true;
            giTunesImporter->ReloadiTunesLibrary();
            BroadcastMessage(kRefreshAllSmartCrates, 0, 0);
            return true;
        case kRelocateLostFilesButton:
            // On: a search of every volume, after the one that may still run; off: the search stops.
            result = false;
            if (!gFileRelocator) return true;
            gFileRelocator->StopRelocateLostFiles();
            if (gLayoutManager && gLayoutManager->IsButtonOn(u"Relocate Lost Files Button"))
                gFileRelocator->StartRelocateLostFiles(std::nullopt);
            return true;
        case kRelocateLostFilesStop:
            // The search ended: the button goes off and the relocator may start again.
            result = false;
            if (gLayoutManager && gLayoutManager->FindElement(u"Relocate Lost Files Button"))
                gLayoutManager->SetButtonState(u"Relocate Lost Files Button", false);
            if (gFileRelocator) gFileRelocator->StopRelocateLostFiles();
            return true;
        default:
            return false;
    }
}

bool CScratch::OnAddCrateDrop(intptr_t payload, intptr_t button) {
    auto* drop = reinterpret_cast<CGUIDragonDrop*>(payload);
    auto* target = reinterpret_cast<CGUIElement*>(button);
    if (!drop || !target || !gCrateManager || std::u16string_view(target->GetName()) != u"Add Crate Button") return false;
    std::vector<CrateDropItem> items;
    for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
        CrateDropItem item;
        if (drop->mKind == CGUIDragonDrop::kHistorySessions) {
            // Sessions dragged from the history, which owns them.
            item.kind = CrateDropItem::kHistorySession;
            item.session = static_cast<CSongReviewSession*>(const_cast<void*>(drop->GetEntry(i)));
            if (!item.session) continue;
        } else if (const DragonDropFile* file = drop->GetFile(i)) {
            if (file->kind == DragonDropFile::kImage) continue;
            item.path = file->path;
            item.kind = file->kind == DragonDropFile::kFolder ? CrateDropItem::kFolder
                        : file->kind == DragonDropFile::kPlaylist || IsM3UFileName(file->path.c_str())
                            ? CrateDropItem::kPlaylist
                            : CrateDropItem::kFile;
        } else if (const DragonDropTrack* track = drop->GetTrack(i)) {
            item.path = track->path;
            item.song = track->song;
        } else {
            continue;
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) return false;
    gCrateManager->CreateCratesFromDrop(items);
    return true;
}
