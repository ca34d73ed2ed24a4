// CMIDIPresetManager: the MIDI page of the setup screen (gMIDIPresetManager). It names the connected
// controller ("Midi Controller Text", from the connected row), keeps the list box
// "Midi Presets List Box" in step with the preset files of the folder "MIDI" of the data folder
// (user presets, read-only ones; "AUTO_SAVE" is the program's own and never listed), runs the page's
// New, Load, Save, Save As, Rename and Delete with their two confirmation popups, and shows the
// current preset. It also holds the table of the ten device presets built into the program
// (CMIDIPresetStatic), which a load by kind and name reaches.
//
// The current preset is what a load or a save made current; a learned, unassigned or reversed
// binding marks it unsaved. A load reads and parses the preset before the mappings go: a preset
// that cannot be read or parsed leaves the mappings and AUTO_SAVE as they were and says why in the
// status bar. A typed name becomes a file name only when it is a plain, visible file name.
//
// GUI thread only: bus messages and the page's elements, which it looks up by name at each use. The
// MIDI manager's operations take their own locks.
#pragma once

#include "core/MessageReceiver.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CGUIListBox;
class CGUIListBoxItem;

// One device preset: its name and its preset text (empty when the program carries none).
struct CMIDIPresetStatic {
    const char16_t* name;
    std::string text;
};

class CMIDIPresetManager : public CMessageReceiver {
public:
    static constexpr int32_t kDevicePresetCount = 10;
    // Row colours of the colour profile.
    static constexpr int32_t kUserColour = 34;
    static constexpr int32_t kCurrentColour = 36;
    static constexpr int32_t kReadOnlyColour = 39;
    // The longest name a preset may be given.
    static constexpr size_t kMaxNameLength = 200;

    // Joins the page's messages and deciphers the device presets.
    CMIDIPresetManager();
    ~CMIDIPresetManager() override;
    CMIDIPresetManager(const CMIDIPresetManager&) = delete;
    CMIDIPresetManager& operator=(const CMIDIPresetManager&) = delete;

    // The page's messages; always true.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The list box's rows read again from the preset folder.
    void RebuildPresetList();
    // Row colours, the current-preset text and the Save button's state.
    void UpdateCurrentPresetText();
    // A binding was learned, removed or reversed: the current preset no longer matches its file.
    void MarkMappingsChanged();
    // Clears the mappings and loads the preset (1 or 2 a preset file, 4 a device preset) into every
    // input manager, then saves them as AUTO_SAVE. A preset that cannot be read or parsed changes
    // nothing; false then.
    bool LoadPresetByKind(int32_t kind, std::u16string_view name);
    // "user%d" (empty base) or "<base>_user%d", the first that no row carries; empty after 999.
    std::u16string MakeNewPresetName(std::u16string_view base);
    // Whether the preset folder holds "<name>.xml" (case counts).
    bool PresetFileExists(std::u16string_view name);
    bool ListHasPreset(int32_t kind, std::u16string_view name);
    // Whether a typed name may become a preset file name: not empty, at most kMaxNameLength units,
    // no "/", no control character, not starting with ".".
    static bool IsAcceptableName(std::u16string_view name);

    // The device preset of that name; null when there is none.
    const CMIDIPresetStatic* FindDevicePreset(std::u16string_view name) const;

    const std::u16string& GetCurrentName() const { return mCurrentName; }
    int32_t GetCurrentKind() const { return mCurrentKind; }
    bool IsUnsaved() const { return mUnsaved; }
    int32_t GetPendingAction() const { return mPendingAction; }

private:
    CGUIListBox* ListBox();
    void ReleaseButton(std::u16string_view name);
    void SetText(std::u16string_view element, const std::u16string& text);
    void Popup(int32_t message, bool open);
    // "Midi Controller Text" names the connected controller (its row's display name), or says that
    // none is connected.
    void ShowConnectedController(bool connected);
    bool BeginAction(int32_t action);
    void EndAction() { mPendingAction = 0; }
    void RefreshRowColours();
    // Appends a named, editable user row, selects it and opens its name for editing; false when no
    // name is free or a file of that name exists.
    bool AddNewRow(std::u16string_view base);
    void NewPreset();
    void SaveAsNewPreset();
    void SaveCurrentPreset();
    void LoadSelectedPreset();
    void AskSaveBeforeLoad();
    void AskDelete();
    void ClearPendingLoad();
    void SetCurrent(int32_t kind, std::u16string_view name);
    void ReportFailure(const std::u16string& text);
    void RenameComplete();
    void RenameCanceled();
    void SelectRowNamed(std::u16string_view name);
    // The newest row when it is a new one still unnamed; removes it.
    void RemoveNewRow();

    std::array<CMIDIPresetStatic, kDevicePresetCount> mDevicePresets;
    std::u16string mCurrentName;
    int32_t mCurrentKind = 0;
    bool mUnsaved = false;
    bool mListChanged = false;
    bool mLoadPending = false;
    int32_t mPendingLoadKind = 0;
    std::u16string mPendingLoadName;
    bool mNewAfterSave = false;
    bool mNewPresetMade = false;
    int32_t mPendingAction = 0;
};

// Null while the page's manager does not exist.
extern CMIDIPresetManager* gMIDIPresetManager;
