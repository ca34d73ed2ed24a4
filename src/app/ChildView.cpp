#include "app/ChildView.h"

#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "control/KeyboardShortcuts.h"
#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "control/ScratchWindow.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "library/DatabaseManager.h"
#include "media/AudioCD.h"
#include "media/Entry.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"
#include "platform/Volumes.h"
#include "online/UserIOWebControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

const char* MinimumResolutionFormat() { return "Velmar DJ nuvel requires a minimum screen resolution of %d x %d"; }

namespace {

void CallbackDisableInput(void* view, intptr_t) { static_cast<CChildView*>(view)->DisableInput(); }
void CallbackTearDown(void* view, intptr_t) { static_cast<CChildView*>(view)->TearDownApplication(); }
void CallbackRestore(void* view, intptr_t) { static_cast<CChildView*>(view)->RestoreFrame(); }
void CallbackMinimise(void* view, intptr_t) { static_cast<CChildView*>(view)->MinimiseFrame(); }
void CallbackSetRefreshRate(void* view, intptr_t rate) {
    static_cast<CChildView*>(view)->SetRefreshRate(static_cast<int32_t>(rate));
}

// Devices that announce themselves on the audio interface category but are never controllers.
bool IsIgnoredDevice(const std::string& path) {
    return DevicePathMatchesVidPid(path, 0x13E5, 0x0003) || DevicePathMatchesVidPid(path, 0x13E5, 0xFFFF);
}

// For the start-and-exit runs of scripts/startstop only: the files named in VELMAR_TEST_LOAD_SONGS
// (separated by ':') are loaded onto decks A, B, C and D right after the start, so that the exit
// meets buffer readers and analysis at work; a line on stderr tells the script when. Nothing
// happens without the variable.
void LoadSongsForTesting() {
    const char* list = std::getenv("VELMAR_TEST_LOAD_SONGS");
    if (!list || !gDeckManager) return;
    std::string paths(list);
    int32_t deck = 0;
    for (size_t start = 0; start <= paths.size() && deck < 4;) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        if (end > start) {
            if (CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(paths.substr(start, end - start)),
                                                    false, false, false)) {
                song->AddRef();
                gDeckManager->LoadSong(deck++, song, nullptr, true, nullptr);
                song->Release();
            }
        }
        start = end + 1;
    }
    std::fprintf(stderr, "Velmar DJ: %d songs loaded for testing\n", deck);
}

// For the program test of a slow network only: with VELMAR_TEST_HANG_FEATURE_QUERY set, the
// new-release query never answers, as behind a network that swallows the request. Nothing happens
// without the variable.
void HangFeatureQueryForTesting() {
    if (!std::getenv("VELMAR_TEST_HANG_FEATURE_QUERY")) return;
    CUserIOWebControl::SetQueryForTesting([] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        return std::string();
    });
}

}  // namespace

CChildView::CChildView(CMainFrame& frame, platform::IWindowSystem& window) : mFrame(frame), mWindow(window) {}

void CChildView::OnShowWindow() {
    gDesktopRect = mWindow.DesktopRect();
    if (gDesktopRect.right < kMinimumWidth || gDesktopRect.bottom < kMinimumHeight) {
        mScreenTooSmall = true;
        char text[128];
        std::snprintf(text, sizeof text, MinimumResolutionFormat(), kMinimumWidth, kMinimumHeight);
        mWindow.ShowMessageBox("Velmar DJ", text);
        mWindow.PostClose();
        return;
    }
    mWindow.SetClientSize(kMinimumWidth, kMinimumHeight);
    mWindow.SetMinimumClientSize(kMinimumWidth, kMinimumHeight);

    CBigRect rect(gDesktopRect.top, gDesktopRect.top + kMinimumHeight, gDesktopRect.left,
                  gDesktopRect.left + kMinimumWidth);
    InitCanvas(rect);
    // The library's entries size their texts in the canvas's library font, on every start.
    SetEntryTextMeasure(&MeasureLibraryText);
    gGUIWindow = &mWindow;
    HangFeatureQueryForTesting();
    CreateGlobalManagers(rect);

    if (gScratch) {
        gScratch->SetCallback(CScratch::kCallbackDisableInput, &CallbackDisableInput, this);
        gScratch->SetCallback(CScratch::kCallbackTearDown, &CallbackTearDown, this);
        gScratch->SetCallback(CScratch::kCallbackRestore, &CallbackRestore, this);
        gScratch->SetCallback(CScratch::kCallbackMinimise, &CallbackMinimise, this);
        gScratch->SetCallback(CScratch::kCallbackSetRefreshRate, &CallbackSetRefreshRate, this);
        BroadcastMessage(kRefreshRateSlider, 0, reinterpret_cast<intptr_t>(gScratch));
        // The batch analyser's panel lies on the settings screen, whose elements tick only while it
        // shows; its first tick tells the decks' fillers to make beat grids and detect tempos, so it
        // is given here, once the fillers exist, or no dropped song would have its tempo found.
        if (CGUIElement* analyser = gLayoutManager ? gLayoutManager->FindElement(u"Batch Analyser Manager") : nullptr)
            analyser->Tick();
    }
    LoadSongsForTesting();
    mFrame.RefreshPowerStatus();
    // Device arrivals reach OnDeviceChange from the window system's own watch.
    mDeviceNotificationsRegistered = true;
}

void CChildView::OnPaint() {
    if (!gWindowDC) {
        gWindowDC = gGUIWindow ? gGUIWindow : &mWindow;
        if (gLayoutManager) gLayoutManager->DrawAll();
    }
    AddDirtyRect(CBigRect(0, CanvasHeight(), 0, CanvasWidth()));
    FlushDirtyRects();
    if (gScratch && gLayoutManager) {
        if (CGUIElement* drawTask = gLayoutManager->FindElement(u"Buffer Draw Task")) drawTask->SetNeedsRedraw(true);
    }
}

uint16_t CChildView::ComputeModifiers() {
    platform::ModifierState m = mWindow.Modifiers();
    uint16_t flags = 0;
    if (m.shift) flags |= kModifierShift;
    if (m.ctrl) flags |= kModifierCtrl;
    if (m.alt) flags |= kModifierAlt;
    if (m.capsLock) flags |= kModifierCapsLock;
    gModifierFlags = flags;
    return flags;
}

bool CChildView::CanHandOn() const { return gScratch != nullptr && mInputEnabled; }

void CChildView::OnLButtonDown(int32_t x, int32_t y) {
    uint16_t modifiers = ComputeModifiers();
    if (!CanHandOn()) return;
    if (HandleMouseDown(x, y, modifiers)) {
        mWindow.CaptureMouse(true);
        mMouseCaptured = true;
        gGUIWindow = &mWindow;
    }
    FlushDirtyRects();
}

void CChildView::OnRButtonDown(int32_t x, int32_t y) {
    uint16_t modifiers = ComputeModifiers();
    if (!CanHandOn()) return;
    gModifierFlags |= kModifierRightButton;
    modifiers |= kModifierRightButton;
    if (HandleMouseDown(x, y, modifiers)) {
        mWindow.CaptureMouse(true);
        mMouseCaptured = true;
        gGUIWindow = &mWindow;
    }
    FlushDirtyRects();
}

void CChildView::OnLButtonDblClk(int32_t x, int32_t y) {
    uint16_t modifiers = ComputeModifiers();
    if (!CanHandOn()) return;
    if (HandleMouseDoubleClick(x, y, modifiers)) {
        mWindow.CaptureMouse(true);
        mMouseCaptured = true;
        gGUIWindow = &mWindow;
    }
    FlushDirtyRects();
}

void CChildView::OnLButtonUp(int32_t x, int32_t y) {
    if (!mMouseCaptured) return;
    if (CanHandOn()) HandleMouseUp(x, y);
    mWindow.CaptureMouse(false);
    mMouseCaptured = false;
    FlushDirtyRects();
}

void CChildView::OnRButtonUp(int32_t x, int32_t y) {
    gModifierFlags &= static_cast<uint16_t>(~kModifierRightButton);
    OnLButtonUp(x, y);
}

void CChildView::OnMouseMove(int32_t x, int32_t y) {
    if (!mMouseCaptured) return;  // moves without a pressed button reach no element
    if (CanHandOn()) HandleMouseDrag(x, y);
    gGUIWindow = &mWindow;
    FlushDirtyRects();
}

void CChildView::OnCaptureChanged() {
    if (!mMouseCaptured) return;
    int32_t x = 0, y = 0;
    if (!mWindow.CursorPosition(x, y)) x = y = 0;
    if (CanHandOn()) HandleMouseUp(x, y);
    mMouseCaptured = false;
    FlushDirtyRects();
}

void CChildView::OnMouseWheel(int32_t x, int32_t y, int32_t delta) {
    // One notch per event whatever the delta's size, to whatever is under the pointer.
    if (!CanHandOn() || delta == 0) return;
    HandleVerticalScroll(x, y, delta < 0 ? -kWheelNotchStep : kWheelNotchStep);
    FlushDirtyRects();
}

void CChildView::OnDropFiles(const std::vector<std::u16string>& paths, int32_t x, int32_t y) {
    if (!CanHandOn()) return;
    mDropTarget.OnDrop(paths, x, y);
    FlushDirtyRects();
}

void CChildView::OnChar(char16_t character, int repeatCount) {
    ComputeModifiers();
    for (int i = 0; i < repeatCount; ++i) {
        if (CanHandOn()) HandleCharacter(character);
        FlushDirtyRects();
    }
}

void CChildView::OnTextInput(std::u16string_view text) {
    ComputeModifiers();
    for (char16_t unit : text)
        if (CanHandOn()) HandleCharacter(unit);
    FlushDirtyRects();
}

uint32_t CChildView::KeyCode(const platform::KeyInfo& key) {
    // The keypad digits go by their key code; every other key by its scan code.
    if (key.virtualKey >= platform::kVirtualKeyNumpad0 && key.virtualKey <= platform::kVirtualKeyNumpad0 + 9)
        return key.virtualKey;
    return key.scanCode;
}

bool CChildView::TranslateKeyDown(const platform::KeyInfo& key) {
    uint16_t modifiers = ComputeModifiers();
    const bool ctrlOnly = (modifiers & kModifierCtrl) && !(modifiers & (kModifierShift | kModifierAlt));
    if (ctrlOnly && (key.character == U'+' || key.character == U'-' || key.character == U'=')) {
        // Ctrl with plus, minus or equals is a character command (the zoom keys), always consumed.
        if (CanHandOn()) HandleCharacter(static_cast<char16_t>(key.character));
        FlushDirtyRects();
        return true;
    }
    uint32_t code = KeyCode(key);
    if (code == 0 || !gScratch) return false;
    // The controller hears key-downs even while the exit runs; only then are they not consumed.
    bool used = HandleKeyDown(code, modifiers, key.repeat);
    if (used && mInputEnabled) {
        FlushDirtyRects();
        return true;
    }
    return false;
}

bool CChildView::TranslateKeyUp(const platform::KeyInfo& key) {
    uint32_t code = KeyCode(key);
    if (code != 0 && mInputEnabled && gScratch) {
        if (HandleKeyUp(code)) FlushDirtyRects();
    }
    gModifierFlags = 0;
    return false;
}

bool CChildView::PreTranslateKeyDown(const platform::KeyInfo& key) {
    bool consumed = TranslateKeyDown(key);
    // A consumed key produces no character.
    if (consumed) mWindow.DropCharactersOfLastKey();
    return consumed;
}

bool CChildView::PreTranslateKeyUp(const platform::KeyInfo& key, bool system) {
    TranslateKeyUp(key);
    // The release of Alt itself is consumed, so that Alt alone never opens a window menu.
    return system && key.virtualKey == platform::kVirtualKeyAlt;
}

void CChildView::OnFocusChange(bool focused) {
    if (gScratch) SetWindowFocusState(focused);
}

void CChildView::OnWindowPosChanging(int32_t& width, int32_t& height) {
    if (mScreenTooSmall) return;
    if (height < kMinimumHeight) height = kMinimumHeight;
    if (width < kMinimumWidth) width = kMinimumWidth;
    if (width == CanvasWidth() && height == CanvasHeight()) return;
    CBigRect rect(0, height, 0, width);
    CreateBackBuffers(rect);
    if (gLayoutManager) gLayoutManager->SetBounds(rect);
    FillRectWithSkinColour(rect);
    if (gWindowDC && gLayoutManager) {
        gLayoutManager->DrawAll();
        AddDirtyRect(rect);
        FlushDirtyRects();
    }
}

void CChildView::OnDeviceChange(const platform::DeviceChange& record) {
    if (record.kind == platform::DeviceChange::Kind::Volume) {
        OnVolumeChange(record);
        return;
    }
    const std::string& path = record.devicePath;
    if (IsIgnoredDevice(path) || !record.audioInterface) return;
    auto stamp = [] {
        if (gScratch && gScratch->mHardwareIO) {
            uint32_t now = platform::MillisecondClock();
            gScratch->mHardwareIO->mDeviceChangeStamp = now == 0 ? 1 : now;
        }
    };
    static constexpr uint16_t kAudioInterfaces[][2] = {
        {0x0A4A, 0xFFDD}, {0x1235, 0x0018}, {0x1AA1, 0x0110}, {0x08E4, 0x015C}};
    for (const auto& ids : kAudioInterfaces)
        if (DevicePathMatchesVidPid(path, ids[0], ids[1])) stamp();
    for (const ControllerTableRow& row : gControllerTable) {
        if (row.usbVendorId == 0) continue;  // an unused row names no device
        if (DevicePathMatchesVidPid(path, row.usbVendorId, row.usbProductId)) {
            stamp();
            break;
        }
    }
}

void CChildView::OnVolumeChange(const platform::DeviceChange& record) {
    if (record.media) {
        // An audio disc: registered with the CD layer, not as a library drive.
        if (!record.arrival)
            UnregisterAudioCD(record.mountPoint);
        else if (gAudioCDManager && !gAudioCDManager->Find(record.mountPoint))
            RegisterAudioCD(new CAudioCD(record.mountPoint));
        return;
    }
    std::u16string root = platform::FileNameFromUtf8(record.mountPoint);
    if (root.empty()) return;
    if (root.back() != platform::kPathSeparator) root += platform::kPathSeparator;
    if (!gDatabaseManager) return;
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    if (!record.arrival) {
        gDatabaseManager->RemoveDriveContainer(driveId, false);
        return;
    }
    // The volume's name as the mount table gives it; its root when it has gone meanwhile.
    std::u16string name = root;
    for (platform::Volume& volume : platform::ListVolumes())
        if (volume.root == root) name = std::move(volume.displayName);
    gDatabaseManager->FindOrAddDriveContainer(driveId, std::move(root), std::move(name));
}

void CChildView::DisableInput() {
    mInputEnabled = false;
    UnregisterDeviceNotifications();
}

void CChildView::UnregisterDeviceNotifications() { mDeviceNotificationsRegistered = false; }

void CChildView::RestoreFrame() { mFrame.OnSysCommand(CMainFrame::SysCommand::Restore); }

void CChildView::MinimiseFrame() { mFrame.OnSysCommand(CMainFrame::SysCommand::Minimise); }

void CChildView::SetRefreshRate(int32_t rate) { mFrame.SetFrameTimerRate(rate); }

void CChildView::TearDownApplication() {
    mInputEnabled = false;
    DestroyGlobalManagers();
    try {
        FreeCanvas();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "canvas teardown failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "canvas teardown failed\n");
    }
    mWindow.PostClose();
}
