#include "app/GlobalManagers.h"

#include "app/EffectsWindow.h"
#include "audio/AudioStream.h"
#include "audio/LevelMeterBinder.h"
#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "control/UserIOPitchControl.h"
#include "control/UserIOSyncControl.h"
#include "controllers/GUIMIDIManager.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIPresetManager.h"
#include "core/BackgroundTask.h"
#include "core/AppVersion.h"
#include "core/BaseManager.h"
#include "core/Folders.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncManager.h"
#include "deck/SyncMessageDisplay.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/GUIPluginsManager.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/ToolTipManager.h"
#include "gui/deck/GUILevelMeter.h"
#include "library/AutoImport.h"
#include "media/AudioCD.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/FileRelocator.h"
#include "library/SmartCrateManager.h"
#include "library/SongDatabase.h"
#include "library/SongReviewManager.h"
#include "metadata/AlbumArtManager.h"
#include "library/iTunesThreadedTask.h"
#include "metadata/MetadataManager.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TagReaderManager.h"
#include "online/Analytics.h"
#include "platform/FileNames.h"

#include <cstdlib>
#include <ctime>

namespace {

std::vector<std::string>* gTrace = nullptr;

void Trace(const char* name) {
    if (gTrace) gTrace->push_back(name);
}

template <class T, class... Args>
void Create(T*& global, const char* name, Args&&... args) {
    Trace(name);
    global = new T(std::forward<Args>(args)...);
}

// Deletes a manager and clears its global.
template <class T>
void Delete(T*& global, const char* name) {
    if (!global) return;
    Trace(name);
    delete global;
    global = nullptr;
}

// The same inside a guard: a manager whose deletion throws keeps its global, and the teardown goes on.
template <class T>
void GuardedDelete(T*& global, const char* name) {
    try {
        Delete(global, name);
    } catch (...) {
    }
}

// The usage figures client, last of the start: hits are kept and sent only when the user has turned
// them on ("analytics_enabled", off when no choice is stored).
void StartUsageFigures() {
    std::u16string folder;
    if (!GetAppDataFolder(folder)) return;
    uint32_t enabled = kDefaultAnalyticsEnabled;
    ReadSettingDword(kSettingAnalyticsEnabled, enabled);
    const std::string storeBase = platform::FileNameToUtf8(folder) + "/DJ";
    const std::string version = GetAppVersionString();
    StartAnalyticsSession("Velmar DJ nuvel", version.c_str(), storeBase.c_str(), kAnalyticsTrackingId, enabled == 0,
                          GAI::ScreenResolutionText(gDesktopRect.right - gDesktopRect.left,
                                                    gDesktopRect.bottom - gDesktopRect.top));
}

}  // namespace

void SetGlobalManagerTrace(std::vector<std::string>* trace) { gTrace = trace; }

void CreateGlobalManagers(const CBigRect& windowRect) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InitAppDataFolder();
    // The usage figures are those of this run, even in a process that has run the application
    // before (the tests do).
    ResetKeylockUsage();
    ResetSyncUsage();
    gNeverConnected = true;
    // First: every deck's engine joins it when it is made.
    Create(gSyncManager, "gSyncManager");
    Create(gKeyboardFocusManager, "gKeyboardFocusManager");
    // Before the layout: elements find their tooltips while it is read.
    Create(gToolTipManager, "gToolTipManager");
    gToolTipManager->Activate();

    Create(gBackgroundTaskManager, "gBackgroundTaskManager");
    if (gBackgroundTaskManager) gBackgroundTaskManager->Activate();
    Create(gSongWriterManager, "gSongWriterManager");
    // Before the crate manager: the crates it makes and loads join it.
    Create(gSmartCrateManager, "gSmartCrateManager");
    Create(gCrateManager, "gCrateManager");
    Create(gDatabaseManager, "gDatabaseManager");
    Create(gDeckManager, "gDeckManager", CDeckManager::kMaxDecks);
    // Entry 3 of the manager table: initialised and deleted with the table.
    Create(gSamplePlayerManager, "gSamplePlayerManager");
    Create(gAudioCDManager, "gAudioCDManager");
    // The instant doubles come here.
    Create(giTunesImporter, "giTunesImporter");
    giTunesImporter->Activate();
    Create(gFileRelocator, "gFileRelocator");
    Create(gSongReviewManager, "gSongReviewManager");
    Create(gMIDIManager, "gMIDIManager");
    Create(gGUIMIDIManager, "gGUIMIDIManager");
    Create(gMIDIPresetManager, "gMIDIPresetManager");

    Create(gLayoutManager, "gLayoutManager", windowRect);
    Create(gMetadataManager, "gMetadataManager");
    Create(gStatusBarManager, "gStatusBarManager");
    Create(gAlbumArtManager, "gAlbumArtManager");

    if (gManagerTable.ready) {
        for (CBaseManager* manager : gManagerTable.slots)
            if (manager) manager->Init();
    }
    // The mixer and the stand-alone player, made with the central controller, bind their nodes
    // to the window's level meters by name.
    gLevelMeterBinder = &BindLevelMeter;
    // The effect slots, made with the mixer's graph, reach the window through their hook.
    InstallEffectsWindowHook();
    Create(gScratch, "gScratch", windowRect);
    if (gManagerTable.ready) {
        for (CBaseManager* manager : gManagerTable.slots)
            if (manager) manager->OnControllerCreated();
    }
    Create(gPluginsManager, "gPluginsManager");
    ScanDrives();
    FillRectWithSkinColour(windowRect);
    // What the user dropped into "Auto Import" joins the library and its crates.
    RunAutoImport();
    Create(gSyncMessageDisplay, "gSyncMessageDisplay");
    StartUsageFigures();
}

void DestroyGlobalManagers() {
    // Before anything else: it shows what the decks report.
    GuardedDelete(gSyncMessageDisplay, "gSyncMessageDisplay");
    // No audio callback may run while the rest is deleted.
    if (gNativeMixer) DisconnectAudio();
    // Nor any worker thread: the fillers read the status bar and the decks until they stop.
    if (gScratch) {
        Trace("stop workers");
        gScratch->StopWorkers();
    }
    if (gMIDIManager) gMIDIManager->StopWorker();
    // The iTunes worker reads the library's songs and shows its progress in the window.
    if (giTunesImporter) giTunesImporter->Deactivate();
    if (gFileRelocator) gFileRelocator->StopRelocateLostFiles();
    // The tag reader asks the decks and sample players whether a song is in use.
    if (CDatabase* database = gDatabaseManager ? gDatabaseManager->GetSongDatabase() : nullptr)
        if (CTagReaderManager* tags = database->GetTagReader()) tags->StopWorker();
    DeleteGlobalObjectSlots();
    if (gStandalonePlayer) {
        if (gScratch) StopStandalonePlayer();
        GuardedDelete(gStandalonePlayer, "gStandalonePlayer");
    }
    if (gToolTipManager) gToolTipManager->Deactivate();
    Delete(gToolTipManager, "gToolTipManager");
    GuardedDelete(gSongWriterManager, "gSongWriterManager");
    GuardedDelete(gAlbumArtManager, "gAlbumArtManager");
    // The guarded instant doubles come here.
    GuardedDelete(giTunesImporter, "giTunesImporter");
    GuardedDelete(gPluginsManager, "gPluginsManager");
    // The decks leave the sync manager when they are deleted; without it they leave nothing.
    GuardedDelete(gSyncManager, "gSyncManager");

    GuardedDelete(gLayoutManager, "gLayoutManager");
    GuardedDelete(gGUIMIDIManager, "gGUIMIDIManager");
    GuardedDelete(gMIDIPresetManager, "gMIDIPresetManager");
    GuardedDelete(gMetadataManager, "gMetadataManager");
    GuardedDelete(gStatusBarManager, "gStatusBarManager");
    GuardedDelete(gScratch, "gScratch");
    GuardedDelete(gDeckManager, "gDeckManager");
    GuardedDelete(gAudioCDManager, "gAudioCDManager");
    GuardedDelete(gFileRelocator, "gFileRelocator");
    // The smart crates' worker stops while the song database and the crates it reads are still there.
    GuardedDelete(gSmartCrateManager, "gSmartCrateManager");
    GuardedDelete(gDatabaseManager, "gDatabaseManager");
    GuardedDelete(gCrateManager, "gCrateManager");
    try {
        if (gBackgroundTaskManager) gBackgroundTaskManager->Deactivate();
        GuardedDelete(gBackgroundTaskManager, "gBackgroundTaskManager");
    } catch (...) {
    }
    GuardedDelete(gKeyboardFocusManager, "gKeyboardFocusManager");
    gLevelMeterBinder = nullptr;
    RemoveEffectsWindowHook();
    GuardedDelete(gMIDIManager, "gMIDIManager");
    GuardedDelete(gSongReviewManager, "gSongReviewManager");
    // Sent at the next start when it cannot go now: nothing waits for it. The client itself ends
    // at the process's exit.
    SendAnalyticsEvent("Exit", "Exited Cleanly", "true", -1);
    if (GAI::Analytics* analytics = GAI::Analytics::GetInstance(nullptr, nullptr, nullptr)) analytics->DispatchNow();
}
