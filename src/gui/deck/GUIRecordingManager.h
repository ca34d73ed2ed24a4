// CGUIRecordingManager: the recording panel of the main window ("Recording Manager"), the GUI face
// of the audio engine's recorder (CRecordingManager). It makes and owns its children: the record
// button ("Audio Record Button"), the recording's length ("Mic Display Time"), the two recording
// meters ("Recording Meter A", "Recording Meter B", shown for an empty deck), the record source
// ("Audio Record Source", a click opens "Record Input Select Menu" with "Record Source Menu Image"
// beside it), the name of the next save ("Mic Save Box", in the focus ring, refusing the characters
// a file name cannot hold) and its save button ("Audio Save Button").
//
// The record button starts and stops the recorder; Return in the name box, or the save button,
// saves the finished recording into the data folder's "Recording" folder and the library under the
// typed name (the next free "Velmar Recording N" when it is empty); Esc moves the focus on without
// saving. Only a controller's mix reaches the recorder (the stand-alone player that plays deck A
// without one has no record tap): without a controller's audio device the panel says so beside its
// controls ("Recording Needs Device Note"), and the record button says why in the status bar and
// starts nothing. A start that fails, and a save that gives no file, say why; a failed save keeps
// the name.
// The record sources follow the connected controller model (its mode index): the menu offers the
// model's sources and the first ticked one goes to the recorder with the bit depth of "Record Bit
// Depth"; "Record Format" chooses WAV or AIFF.
//
// Made by the layout manager before the layout is loaded (the layout places it where it names
// "Recording Manager") and deleted by it after the tree; the recorder is handed over by the central
// controller, which clears it before the recorder goes. GUI thread.
#pragma once

#include "gui/GUIFlowContainer.h"

#include <cstdint>
#include <memory>

class CGUIButton;
class CGUIDisplayTime;
class CGUIEditBox;
class CGUIElement;
class CGUIImage;
class CGUILevelMeter;
class CGUIMessageBox;
class CGUIPopupMenu;
class CRecordingManager;

class CGUIRecordingManager : public CGUIHorizontalFlowContainer {
public:
    // Record source indexes the recorder takes.
    enum Source : int32_t { kMix = 0, kAux = 1, kMic = 2, kChannel1 = 3, kChannel2 = 4, kChannel3 = 5, kChannel4 = 6 };
    static constexpr uint8_t kGrey = 153;
    // Keeps this far from "Video Button" when the window is narrow.
    static constexpr int32_t kVideoButtonGap = 4;

    // Makes the children, names itself "Recording Manager", joins the layout manager's registry, the
    // focus ring (its name box) and its thirteen messages.
    CGUIRecordingManager();
    ~CGUIRecordingManager() override;

    // The panel and its children join the layout manager's registry under their names (again, after
    // the tree was replaced).
    void RegisterElements();
    // The recorder to drive, or null.
    void SetRecordingManager(CRecordingManager* recorder) { mRecorder = recorder; }
    CRecordingManager* GetRecordingManager() const { return mRecorder; }

    // Remembers the name box's present width as its widest, which the panel gives back when the
    // "Video Button" leaves it room.
    void RecordNameBoxWidth();
    int32_t GetNameBoxWidth() const { return mNameBoxWidth; }
    // Hands the recorder the first ticked source of the menu for the controller mode, with the bit
    // depth; in modes without record sources only redraws.
    void ApplyRecordSource();
    // Refills the record source menu with the sources of the controller mode (the first ticked),
    // then applies it.
    void RebuildRecordSourceMenu();

    int32_t GetBitDepthCode() const { return mBitDepthCode; }
    int32_t GetFormatCode() const { return mFormatCode; }
    CGUIEditBox* GetNameBox() const { return mNameBox.get(); }
    CGUIPopupMenu* GetSourceMenu() const { return mSourceMenu.get(); }

    void SetFocused(bool focused) override;
    bool IsFocused() override;
    // Its background, narrowed by 8 pixels at both sides, then the children.
    void Draw() override;
    // The recorder's meter levels and length, the name box kept clear of "Video Button", then the
    // children.
    void Tick() override;
    bool NeedsRedraw() override;
    void DetachFromContainer(CGUILayoutContainer* container) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    void AddOwnChild(CGUIElement* element);
    void Save();
    void ToggleRecording();
    void OnDeckSong(int32_t deck);
    void KeepClearOfVideoButton();
    // The note that recording needs a controller's audio device, shown or hidden with its room.
    void ShowNeedsDeviceNote(bool show);

    CRecordingManager* mRecorder = nullptr;  // not owned
    std::unique_ptr<CGUIImage> mSourceMenuImage;
    std::unique_ptr<CGUIMessageBox> mSourceBox;
    std::unique_ptr<CGUIPopupMenu> mSourceMenu;
    std::unique_ptr<CGUIDisplayTime> mTime;
    std::unique_ptr<CGUIButton> mSaveButton;
    std::unique_ptr<CGUIEditBox> mNameBox;
    std::unique_ptr<CGUIButton> mRecordButton;
    std::unique_ptr<CGUILevelMeter> mMeters[2];
    std::unique_ptr<CGUIMessageBox> mNeedsDeviceNote;
    int32_t mNameBoxWidth = 0;
    bool mFocused = false;
    int32_t mBitDepthCode = 1;
    int32_t mFormatCode = 2;
    bool mLevelShownOnce = false;
    float mShownTime = -1.0f;
};
