/*
 * Runs the MIDI preset page: it fills the list from the preset folder and turns the page's
 * messages into New, Load, Save, Save As, Rename and Delete. OnMessage receives them, and
 * BeginAction lets one action run at a time, held in mPendingAction until EndAction. An action
 * that needs an answer or a name returns early and is finished by a later message; mNewAfterSave,
 * mNewPresetMade and the pending load carry what is still to do. The mappings themselves are
 * cleared, loaded and saved through gMIDIManager, while SetCurrent records which preset they
 * belong to.
 */
#include "controllers/MIDIPresetManager.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIPresetFile.h"
#include "controllers/MIDIPresetInfo.h"
#include "core/BuiltInData.h"
#include "core/MessageBus.h"
#include "core/ProgressView.h"
#include "core/StatusBar.h"
#include "gui/GUIButton.h"
#include "gui/GUIListBox.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "platform/FileNames.h"

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>

CMIDIPresetManager* gMIDIPresetManager = nullptr;

namespace {

// The constructor and the destructor both walk this list, so subscriptions and removals stay
// paired. A message newly handled in OnMessage needs its id here too.
constexpr int32_t kSubscribed[] = {
    kMidi_Presets_New,          kMidi_Presets_Rename,           kMidi_Presets_Delete,
    kMidi_Presets_Confirm_Delete, kMidi_Presets_Cancel_Delete,  kMidi_Presets_Load,
    kMidi_Presets_Load_Confirm_Save, kMidi_Presets_Load_Cancel_Save, kMidi_Presets_Save,
    kMidi_Presets_SaveAs,       kMidi_Presets_Selection_Changed, kMidi_Presets_Rename_Complete,
    kMidi_Presets_Rename_Canceled, kMIDIInputDeviceConnected,   kSetupScreen,
    kMidiTab,                   kGUIMIDIInputAssignedToControl, kConnectedMode,
    kDisconnectedMode};

// The order matters: LoadPresetByKind stores a preset's position here in gPlatterType. The names
// are also the keys under which the constructor looks up the built-in texts.
constexpr const char16_t* kDevicePresetNames[CMIDIPresetManager::kDevicePresetCount] = {
    u"Denon DN-HC4500", u"Vestax VCI-300", u"Numark Common", u"Numark NS7 Specific", u"Numark NK14 Specific",
    u"Denon HCX",       u"Vestax VFX1",    u"AHDX",          u"Pioneer DDJ-S1",      u"Novation Twitch"};

constexpr std::u16string_view kListBoxName = u"Midi Presets List Box";
constexpr std::u16string_view kCurrentTextName = u"Midi Presets Current Preset Text";
constexpr std::u16string_view kSaveButtonName = u"Midi Presets Save Button";
constexpr std::u16string_view kControllerTextName = u"Midi Controller Text";
constexpr std::u16string_view kNoControllerText = u"No controller connected";
// The file that LoadPresetByKind writes after each load. RebuildPresetList keeps it out of the
// list.
constexpr std::u16string_view kAutoSaveName = u"AUTO_SAVE";
constexpr std::u16string_view kExtension = u".xml";

CGUIElement* Find(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// The record belongs to the row, so the pointer must not be used after the row is removed or the
// list is rebuilt.
CMIDIPresetInfo* PresetOf(CGUIListBoxItem* item) { return item ? item->preset.get() : nullptr; }

std::u16string Utf16(std::string_view text) { return platform::Utf16FromUtf8(text, platform::Utf8Errors::Replace); }

// The file titles of the preset folder's "*.xml" files that are regular files, with whether each is
// read-only, in the folder's order.
struct PresetFile {
    std::u16string title;
    bool readOnly;
};

// Reads the folder afresh on each call, so the answer follows changes made outside the program. A
// missing data folder or a failed listing gives an empty list.
std::vector<PresetFile> ListPresetFiles() {
    std::vector<PresetFile> files;
    const std::u16string folder = midipreset::PresetFolder();
    std::vector<std::u16string> names;
    if (folder.empty() || !platform::ListFolder(folder, names)) return files;
    for (const std::u16string& name : names) {
        // The name must be longer than the extension, so a file called just ".xml" is passed over
        // and no title is ever empty. RemoveNewRow relies on that to know a new row by its empty
        // record name. The comparison is exact, so "A.XML" does not count.
        if (name.size() <= kExtension.size() || name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
            continue;
        struct stat info {};
        if (!platform::StatPath(folder + u"/" + name, info) || !S_ISREG(info.st_mode)) continue;
        // Read-only means that no write bit is set for owner, group or others: mode 0444 is
        // read-only, 0644 is not.
        const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        // Cuts at the last dot, so "club.v2.xml" becomes "club.v2".
        files.push_back({name.substr(0, name.rfind(u'.')), readOnly});
    }
    return files;
}

}  // namespace

CMIDIPresetManager::CMIDIPresetManager() {
    for (int32_t id : kSubscribed) SubscribeInternalMessage(id, this);
    for (int32_t i = 0; i < kDevicePresetCount; ++i) {
        mDevicePresets[static_cast<size_t>(i)].name = kDevicePresetNames[i];
        // The first entry carries no text of its own.
        if (i == 0) continue;
        // The texts are deciphered once here, so loading a device preset later needs no file. A
        // failure is only logged and the loop goes on; a preset whose text is empty loads as an
        // empty document.
        const std::string name = platform::Utf8FromUtf16(kDevicePresetNames[i], platform::Utf8Errors::Replace);
        const CBuiltInBlob* blob = FindBuiltInBlob(BuiltInKind::kMidiPreset, name);
        std::string error;
        if (blob && !DecipherBuiltInText(*blob, mDevicePresets[static_cast<size_t>(i)].text, error))
            std::fprintf(stderr, "MIDI: the device preset \"%s\": %s\n", name.c_str(), error.c_str());
    }
}

CMIDIPresetManager::~CMIDIPresetManager() {
    // Unsubscribes first, so that no message is delivered to an object whose presets are already
    // being wiped. The deciphered texts are then overwritten with zeros before their strings are
    // released.
    for (int32_t id : kSubscribed) UnsubscribeInternalMessage(id, this);
    for (CMIDIPresetStatic& preset : mDevicePresets) std::fill(preset.text.begin(), preset.text.end(), '\0');
}

// Returns the array element itself, not a copy, because LoadPresetByKind subtracts the start of
// the array from the pointer to get the preset's index.
const CMIDIPresetStatic* CMIDIPresetManager::FindDevicePreset(std::u16string_view name) const {
    for (const CMIDIPresetStatic& preset : mDevicePresets)
        if (name == preset.name) return &preset;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Elements

CGUIListBox* CMIDIPresetManager::ListBox() {
    // Looked up on every call and not kept, so callers hold no list across layout changes. Each of
    // them has to cope with null when the element is absent or of another type.
    CGUIElement* element = Find(kListBoxName);
    CGUIListBox* list = nullptr;
    if (auto* scrollable = dynamic_cast<CGUIListBoxScrollable*>(element))
        list = &scrollable->GetListBox();
    else
        list = dynamic_cast<CGUIListBox*>(element);
    if (!list) return nullptr;
    // The list box tells the page what happens in it through the page's own messages: a double click
    // renames, Enter loads, Ctrl+Delete deletes.
    list->mSelectionEvent = kMidi_Presets_Selection_Changed;
    // This message also comes into play when AddNewRow opens the editor on a new row; BeginAction
    // then refuses it, because New or Save As is already pending.
    list->mEditBeginEvent = kMidi_Presets_Rename;
    list->mCommitEvent = kMidi_Presets_Rename_Complete;
    list->mEditEndEvent = kMidi_Presets_Rename_Canceled;
    list->mEnterEvent = kMidi_Presets_Load;
    list->mDeleteEvent = kMidi_Presets_Delete;
    list->mDoubleClickEdits = true;
    return list;
}

void CMIDIPresetManager::ReleaseButton(std::u16string_view name) {
    if (auto* button = dynamic_cast<CGUIButton*>(Find(name))) button->SetOn(false);
}

void CMIDIPresetManager::SetText(std::u16string_view element, const std::u16string& text) {
    if (auto* view = dynamic_cast<CTextView*>(Find(element))) view->SetText(text.c_str());
}

void CMIDIPresetManager::Popup(int32_t message, bool open) { BroadcastMessage(message, open ? 1 : 0, 0); }

void CMIDIPresetManager::ShowConnectedController(bool connected) {
    // The row is loaded once into a local, so the test and the use of displayName below see the
    // same row. A missing row or an empty name falls back to the text for no controller.
    const ControllerTableRow* row = connected ? gConnectedDeviceRow.load() : nullptr;
    const bool named = row && row->displayName && *row->displayName;
    SetText(kControllerTextName, named ? std::u16string(row->displayName) : std::u16string(kNoControllerText));
}

bool CMIDIPresetManager::BeginAction(int32_t action) {
    // Zero means idle. While a question or a name editor is open the pending id stays set, so a
    // click on Load during an unfinished New is refused and has no effect on it.
    if (mPendingAction != 0) return false;
    mPendingAction = action;
    return true;
}

void CMIDIPresetManager::ReportFailure(const std::u16string& text) {
    std::fprintf(stderr, "%s\n", platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace).c_str());
    if (gStatusBarManager) PostStatusText(text.c_str(), true, 4000.0f, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The list

void CMIDIPresetManager::RebuildPresetList() {
    // Without a list box the rows are skipped, but the current preset text is still brought up to
    // date at the end.
    if (CGUIListBox* list = ListBox()) {
        list->Clear();
        for (const PresetFile& file : ListPresetFiles()) {
            if (file.title == kAutoSaveName) continue;
            const int32_t kind = file.readOnly ? CMIDIPresetInfo::kReadOnlyFile : CMIDIPresetInfo::kUserFile;
            const int32_t colour = file.readOnly ? kReadOnlyColour : kUserColour;
            list->mItems.PushBack(new CGUIListBoxItem(file.title, colour, colour,
                                                      std::make_unique<CMIDIPresetInfo>(kind, file.title), !file.readOnly));
        }
        list->SetSelectedIndex(list->GetSelectedIndex(), false);
        list->UpdateContentSize();
    }
    UpdateCurrentPresetText();
}

void CMIDIPresetManager::RefreshRowColours() {
    CGUIListBox* list = ListBox();
    if (!list) return;
    const bool currentIsUser = mCurrentKind == CMIDIPresetInfo::kUserFile;
    // ItemAt gives null past the last row, which ends the loop.
    for (int32_t i = 0; CGUIListBoxItem* item = list->ItemAt(i); ++i) {
        const CMIDIPresetInfo* info = PresetOf(item);
        const bool user = !info || info->kind == CMIDIPresetInfo::kUserFile;
        // Name and kind both count, though the kind only as user file or not. With the user file
        // "Club" current, a read-only row "Club" is not highlighted. A current kind of 0 means no
        // preset, so no row matches.
        const bool current = mCurrentKind != 0 && user == currentIsUser && info && info->name == mCurrentName;
        const int32_t colour = current ? kCurrentColour : user ? kUserColour : kReadOnlyColour;
        item->selectedColor = item->unselectedColor = colour;
    }
}

void CMIDIPresetManager::UpdateCurrentPresetText() {
    RefreshRowColours();
    std::u16string text;
    if (mCurrentKind != 0) {
        // Kind 1, name "Club" and unsaved changes give "current preset: Club (unsaved)".
        text = u"current preset: " + mCurrentName + (mUnsaved ? u" (unsaved)" : u"");
    } else if (mUnsaved) {
        text = u"(unsaved)";
    }
    SetText(kCurrentTextName, text);
    if (auto* save = dynamic_cast<CGUIButton*>(Find(kSaveButtonName)))
        save->SetDisabled(mCurrentKind != 0 && mCurrentKind != CMIDIPresetInfo::kUserFile);
    if (CGUIListBox* list = ListBox()) list->SetRedrawFlag(true);
}

void CMIDIPresetManager::MarkMappingsChanged() {
    mUnsaved = true;
    UpdateCurrentPresetText();
}

void CMIDIPresetManager::SetCurrent(int32_t kind, std::u16string_view name) {
    // Also clears the unsaved mark, so call it only once the mappings match the named preset. It
    // does not touch the page; callers follow it with UpdateCurrentPresetText.
    mCurrentKind = kind;
    mCurrentName = name;
    mUnsaved = false;
}

bool CMIDIPresetManager::IsAcceptableName(std::u16string_view name) {
    // Stricter than PresetFilePath, as this name was typed by the user. The leading dot rule
    // covers "." and ".." along with hidden files, and the loop refuses "/", DEL and both ranges
    // of control characters.
    if (name.empty() || name.size() > kMaxNameLength || name.front() == u'.') return false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || c == u'/' || (c >= 0x80 && c < 0xA0)) return false;
    return true;
}

std::u16string CMIDIPresetManager::MakeNewPresetName(std::u16string_view base) {
    // An empty base gives "user1", "user2" and so on; base "Club" gives "Club_user1". The first
    // name not taken by a row wins, and after 999 tries the result is empty, which AddNewRow
    // treats as failure.
    for (int32_t i = 1; i <= 999; ++i) {
        std::u16string candidate(base);
        if (!candidate.empty()) candidate += u"_";
        candidate += u"user";
        for (char c : std::to_string(i)) candidate += static_cast<char16_t>(c);
        if (!ListHasPreset(CMIDIPresetInfo::kUserFile, candidate) &&
            !ListHasPreset(CMIDIPresetInfo::kReadOnlyFile, candidate))
            return candidate;
    }
    return {};
}

bool CMIDIPresetManager::PresetFileExists(std::u16string_view name) {
    // Looks in the folder and not in the list, so it also finds AUTO_SAVE, which has no row, and
    // files added since the last rebuild.
    for (const PresetFile& file : ListPresetFiles())
        if (file.title == name) return true;
    return false;
}

bool CMIDIPresetManager::ListHasPreset(int32_t kind, std::u16string_view name) {
    CGUIListBox* list = ListBox();
    // Without a list no name counts as taken; AddNewRow tests the list itself before it uses the
    // name.
    if (!list) return false;
    for (int32_t i = 0; CGUIListBoxItem* item = list->ItemAt(i); ++i) {
        const CMIDIPresetInfo* info = PresetOf(item);
        if (info && info->kind == kind && info->name == name) return true;
    }
    return false;
}

void CMIDIPresetManager::SelectRowNamed(std::u16string_view name) {
    CGUIListBox* list = ListBox();
    if (!list) return;
    // The first row with the name is selected, whatever its kind. When none matches, the selection
    // stays as it is.
    for (int32_t i = 0; CGUIListBoxItem* item = list->ItemAt(i); ++i)
        if (const CMIDIPresetInfo* info = PresetOf(item); info && info->name == name) {
            list->SetSelectedIndex(i, true);
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Actions

bool CMIDIPresetManager::AddNewRow(std::u16string_view base) {
    CGUIListBox* list = ListBox();
    const std::u16string name = MakeNewPresetName(base);
    if (!list || name.empty() || PresetFileExists(name)) return false;
    // The row shows the proposed name, but its record has an empty one until RenameComplete
    // accepts what was typed. That empty name is how RemoveNewRow recognises a row that was never
    // confirmed.
    list->mItems.PushBack(new CGUIListBoxItem(
        name, kUserColour, kUserColour, std::make_unique<CMIDIPresetInfo>(CMIDIPresetInfo::kUserFile, u""), true));
    // Selection comes before editing, because EditSelectedItem works on the selected row.
    list->SetSelectedIndex(list->mItems.Count() - 1, true);
    list->UpdateContentSize();
    list->EditSelectedItem();
    mListChanged = true;
    return true;
}

void CMIDIPresetManager::NewPreset() {
    // A failure ends the action here. On success it stays pending until RenameComplete or
    // RenameCanceled finishes it.
    if (!AddNewRow(u"")) {
        EndAction();
        return;
    }
    // The mappings are not cleared yet. RenameComplete does that once the name is accepted, so
    // cancelling the editor leaves them untouched.
    mNewPresetMade = true;
    UpdateCurrentPresetText();
}

void CMIDIPresetManager::SaveAsNewPreset() {
    // With a row added, the action and any queued load or New wait for its name. When no row can
    // be added, the queued steps are dropped as well, since nothing would ever trigger them.
    if (AddNewRow(mCurrentName)) return;
    ClearPendingLoad();
    mNewAfterSave = false;
    EndAction();
}

void CMIDIPresetManager::SaveCurrentPreset() {
    // Covers read-only and device presets and also the case of no current preset. SaveAsNewPreset
    // then sees to ending the action, hence the return without EndAction.
    if (mCurrentKind != CMIDIPresetInfo::kUserFile) {
        SaveAsNewPreset();
        return;
    }
    // A failed save leaves mUnsaved set, so the page goes on showing the changes as unsaved.
    if (gMIDIManager && gMIDIManager->SavePresets(mCurrentName))
        mUnsaved = false;
    else
        ReportFailure(u"The MIDI preset '" + mCurrentName + u"' could not be saved");
    EndAction();
}

bool CMIDIPresetManager::LoadPresetByKind(int32_t kind, std::u16string_view name) {
    // The preset is read and parsed before anything is cleared, so that a preset that fails keeps
    // the mappings and AUTO_SAVE as they were.
    std::string text, error;
    // Stays -1 for files, which tells the code below to leave gPlatterType alone.
    int32_t deviceIndex = -1;
    if (kind == CMIDIPresetInfo::kDevice) {
        const CMIDIPresetStatic* preset = FindDevicePreset(name);
        if (!preset) return false;
        deviceIndex = static_cast<int32_t>(preset - mDevicePresets.data());
        // ParsePresetText refuses a text without a root element, so a device preset without text
        // gets an empty root. The first entry is always such a case.
        text = preset->text.empty() ? std::string("<midi/>") : preset->text;
    } else if (name.size() > 1019 || !midipreset::ReadPresetFile(name, text, &error)) {
        // The length test comes first and short-circuits, so an empty error means that it was the
        // one that failed.
        if (error.empty()) error = "the name is too long";
        ReportFailure(u"The MIDI preset '" + std::u16string(name) + u"' was not loaded: " + Utf16(error));
        return false;
    }
    // Parsed only as a check; the inputs are loaded from the text, not from this document.
    tinyxml2::XMLDocument document;
    if (!midipreset::ParsePresetText(text, document, &error)) {
        ReportFailure(u"The MIDI preset '" + std::u16string(name) + u"' was not loaded: " + Utf16(error));
        return false;
    }
    if (gMIDIManager) {
        gMIDIManager->ClearMappingsAndAutoSave();
        gMIDIManager->LoadPresetTextIntoInputs(text.c_str());
        if (deviceIndex >= 0) gPlatterType.store(deviceIndex);
        // Has to follow the load, so that AUTO_SAVE receives the new mappings and not the cleared
        // ones.
        gMIDIManager->SavePresets(std::u16string(kAutoSaveName));
    }
    // Wiped only after its last use above, since a device preset's text is stored enciphered.
    std::fill(text.begin(), text.end(), '\0');
    SetCurrent(kind, name);
    UpdateCurrentPresetText();
    return true;
}

void CMIDIPresetManager::LoadSelectedPreset() {
    CGUIListBox* list = ListBox();
    if (const CMIDIPresetInfo* info = PresetOf(list ? list->GetSelectedItem() : nullptr))
        LoadPresetByKind(info->kind, info->name);
}

void CMIDIPresetManager::AskSaveBeforeLoad() {
    SetText(u"Midi Presets Confirm Load Text",
            mCurrentKind != 0 ? u"Save changes to '" + mCurrentName + u"' ?" : std::u16string(u"Save changes?"));
    CGUIListBox* list = ListBox();
    // Remembers the row by kind and name, not by pointer or index: saving under a new name adds a
    // row, moves the selection and rebuilds the list before the load can follow. With nothing
    // selected the question is still asked, as New needs it too.
    if (const CMIDIPresetInfo* info = PresetOf(list ? list->GetSelectedItem() : nullptr)) {
        mPendingLoadKind = info->kind;
        mPendingLoadName = info->name;
        mLoadPending = true;
    }
    Popup(kMidi_Presets_Confirm_Load_Message, true);
}

void CMIDIPresetManager::AskDelete() {
    CGUIListBox* list = ListBox();
    const CMIDIPresetInfo* info = PresetOf(list ? list->GetSelectedItem() : nullptr);
    // Only user files can be deleted, so other rows end the action without a question. For a user
    // file the action stays pending until Confirm or Cancel Delete arrives.
    if (!info || info->kind != CMIDIPresetInfo::kUserFile) {
        EndAction();
        return;
    }
    SetText(u"Midi Presets Confirm Delete Text", u"delete '" + info->name + u"' ?");
    Popup(kMidi_Presets_Confirm_Delete_Message, true);
}

void CMIDIPresetManager::ClearPendingLoad() {
    mLoadPending = false;
    mPendingLoadKind = 0;
    mPendingLoadName.clear();
}

void CMIDIPresetManager::RemoveNewRow() {
    CGUIListBox* list = ListBox();
    if (!list) return;
    // AddNewRow appends, so an unconfirmed row can only be the last one. The empty record name
    // makes sure that a row standing for a file is never removed here.
    auto* last = static_cast<CGUIListBoxItem*>(list->mItems.PeekLast());
    const CMIDIPresetInfo* info = PresetOf(last);
    if (last && info && info->name.empty()) {
        list->RemoveItem(last);
        list->SetSelectedIndex(list->GetSelectedIndex(), false);
        list->UpdateContentSize();
    }
}

void CMIDIPresetManager::RenameComplete() {
    CGUIListBox* list = ListBox();
    CGUIListBoxItem* item = list ? list->GetSelectedItem() : nullptr;
    CMIDIPresetInfo* info = PresetOf(item);
    if (!info) {
        EndAction();
        return;
    }
    // Both names are copied, because the rebuild below replaces the rows that info and item belong
    // to.
    const std::u16string oldName = info->name;
    const std::u16string newName = item->text;
    // The pending action tells the two uses of the editor apart: Rename works on an existing file,
    // while New and Save As name a row that has no file yet.
    if (mPendingAction == kMidi_Presets_Rename) {
        // A rename never replaces a file and never leaves the preset folder.
        std::u16string kept = oldName;
        if (info->kind == CMIDIPresetInfo::kUserFile && newName != oldName && IsAcceptableName(newName) &&
            !PresetFileExists(newName)) {
            const std::u16string from = midipreset::PresetFilePath(oldName);
            const std::u16string to = midipreset::PresetFilePath(newName);
            // The existence test above can be out of date by now, so the rename itself must also
            // refuse to replace a file. If it fails, kept is still the old name and the rebuild
            // brings the old text back into the row.
            if (!from.empty() && !to.empty() && platform::RenameNoReplace(from, to)) {
                info->name = newName;
                kept = newName;
                // The current preset follows its file; otherwise Save would write to the old name
                // again and the row would lose its highlight.
                if (mCurrentKind == CMIDIPresetInfo::kUserFile && mCurrentName == oldName) mCurrentName = newName;
            }
        }
        mListChanged = false;
        UpdateCurrentPresetText();
        RebuildPresetList();
        SelectRowNamed(kept);
        EndAction();
        return;
    }
    // The name of a row that New or Save As added.
    if (!IsAcceptableName(newName) || PresetFileExists(newName)) {
        // A refused name undoes the whole action, including a queued load or New. The mappings
        // have not been cleared at this point, so they survive.
        RemoveNewRow();
        mListChanged = false;
        ClearPendingLoad();
        mNewAfterSave = false;
        mNewPresetMade = false;
        EndAction();
        return;
    }
    // Clearing comes before SavePresets, so a New preset's file holds the emptied mappings. Save
    // As leaves the flag false and writes the mappings as they are.
    if (mNewPresetMade) {
        if (gMIDIManager) gMIDIManager->ClearMappingsAndAutoSave();
        mNewPresetMade = false;
    }
    info->name = newName;
    // Only a successful save makes the preset current and clears the unsaved mark. After a failure
    // the rebuild below still lists just what the folder holds.
    if (gMIDIManager && gMIDIManager->SavePresets(newName))
        SetCurrent(CMIDIPresetInfo::kUserFile, newName);
    else
        ReportFailure(u"The MIDI preset '" + newName + u"' could not be saved");
    mListChanged = false;
    UpdateCurrentPresetText();
    RebuildPresetList();
    SelectRowNamed(newName);
    bool newRowStarted = false;
    if (mNewAfterSave) {
        mNewAfterSave = false;
        mPendingAction = kMidi_Presets_New;
        NewPreset();
        // NewPreset ends the action itself when it cannot add a row. If it is still pending, an
        // editor is open and the EndAction at the end must be skipped, or another action could
        // start in the middle of it.
        newRowStarted = mPendingAction != 0;
    }
    if (mLoadPending) {
        mLoadPending = false;
        // The name is passed as a view of mPendingLoadName, so ClearPendingLoad may empty it only
        // after the load has returned.
        LoadPresetByKind(mPendingLoadKind, mPendingLoadName);
        ClearPendingLoad();
    }
    if (!newRowStarted) EndAction();
}

void CMIDIPresetManager::RenameCanceled() {
    // A cancelled rename reads the rows back from the folder, which restores the old text. A
    // cancelled New or Save As has no file, so its row is simply taken out.
    if (mPendingAction == kMidi_Presets_Rename)
        RebuildPresetList();
    else
        RemoveNewRow();
    mListChanged = false;
    mNewAfterSave = false;
    mNewPresetMade = false;
    ClearPendingLoad();
    EndAction();
}

// ---------------------------------------------------------------------------------------------
// Messages

bool CMIDIPresetManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kSetupScreen:
            // The page opens with neither question showing and nothing pending.
            ShowConnectedController(true);
            RebuildPresetList();
            Popup(kMidi_Presets_Confirm_Load_Message, false);
            Popup(kMidi_Presets_Confirm_Delete_Message, false);
            ClearPendingLoad();
            mNewAfterSave = false;
            mNewPresetMade = false;
            mListChanged = false;
            // Ends an action that was still open when the page was last left; without this
            // BeginAction would refuse every button from then on.
            EndAction();
            break;
        case kConnectedMode:
        case kDisconnectedMode:
            // The layout manager has set the connected row before it posts the connected mode.
            ShowConnectedController(id == kConnectedMode);
            break;
        case kMidiTab:
            if (gKeyboardFocusManager) {
                if (CGUIListBox* list = ListBox()) gKeyboardFocusManager->FocusElement(list);
            }
            break;
        case kGUIMIDIInputAssignedToControl:
            MarkMappingsChanged();
            break;
        case kMidi_Presets_New:
            // Released before BeginAction, here and in the cases below, so the button comes up
            // even when the action is refused.
            ReleaseButton(u"Midi Presets New Button");
            if (!BeginAction(id)) break;
            if (mUnsaved) {
                // Tells the handlers of both answers, and RenameComplete, to go on with a new
                // preset.
                mNewAfterSave = true;
                AskSaveBeforeLoad();
            } else {
                NewPreset();
            }
            break;
        case kMidi_Presets_Load: {
            ReleaseButton(u"Midi Presets Load Button");
            if (!BeginAction(id)) break;
            CGUIListBox* list = ListBox();
            if (!list || !list->GetSelectedItem()) {
                EndAction();
            } else if (mUnsaved) {
                // No EndAction here: the action stays pending until one of the two answers
                // arrives.
                AskSaveBeforeLoad();
            } else {
                LoadSelectedPreset();
                EndAction();
            }
            UpdateCurrentPresetText();
            break;
        }
        case kMidi_Presets_Selection_Changed:
            UpdateCurrentPresetText();
            break;
        case kMidi_Presets_Save:
            ReleaseButton(u"Midi Presets Save Button");
            if (!BeginAction(id)) break;
            SaveCurrentPreset();
            UpdateCurrentPresetText();
            break;
        case kMidi_Presets_SaveAs:
            ReleaseButton(u"Midi Presets SaveAs Button");
            if (!BeginAction(id)) break;
            SaveAsNewPreset();
            break;
        case kMidi_Presets_Rename:
            // The result is ignored on purpose. When the editor was opened for a new row, the
            // refusal keeps New or Save As in mPendingAction, and RenameComplete depends on
            // finding it there.
            BeginAction(id);
            break;
        case kMidi_Presets_Delete:
            ReleaseButton(u"Midi Presets Delete Button");
            if (!BeginAction(id)) break;
            AskDelete();
            break;
        case kMidi_Presets_Load_Confirm_Save:
            ReleaseButton(u"Midi Presets Load Confirm Save Button");
            Popup(kMidi_Presets_Confirm_Load_Message, false);
            if (mCurrentKind != CMIDIPresetInfo::kUserFile) {
                // The load (or the new preset) follows once the new name is entered.
                SaveAsNewPreset();
            } else {
                if (gMIDIManager && gMIDIManager->SavePresets(mCurrentName)) mUnsaved = false;
                // Copied before the reset below, as the flag decides what happens next.
                const bool newAfter = mNewAfterSave;
                ClearPendingLoad();
                mNewAfterSave = false;
                EndAction();
                if (newAfter) {
                    // Set directly, since EndAction has just closed the old action and NewPreset
                    // expects to run inside one of its own. RenameComplete later reads this id.
                    mPendingAction = kMidi_Presets_New;
                    NewPreset();
                } else {
                    LoadSelectedPreset();
                }
            }
            UpdateCurrentPresetText();
            break;
        case kMidi_Presets_Load_Cancel_Save: {
            ReleaseButton(u"Midi Presets Load Cancel Save Button");
            // The flag is read before everything pending is dropped, as in the save case above.
            const bool newAfter = mNewAfterSave;
            ClearPendingLoad();
            Popup(kMidi_Presets_Confirm_Load_Message, false);
            mNewAfterSave = false;
            mNewPresetMade = false;
            EndAction();
            if (newAfter) {
                // The changes are dropped: the new preset starts from them as they are.
                mUnsaved = false;
                mPendingAction = kMidi_Presets_New;
                NewPreset();
            } else {
                LoadSelectedPreset();
            }
            break;
        }
        case kMidi_Presets_Confirm_Delete: {
            ReleaseButton(u"Midi Presets Confirm Delete Button");
            CGUIListBox* list = ListBox();
            // The kind is tested again because the selection is read anew here, and a read-only
            // preset must not lose its file.
            if (const CMIDIPresetInfo* info = PresetOf(list ? list->GetSelectedItem() : nullptr);
                info && info->kind == CMIDIPresetInfo::kUserFile) {
                const std::u16string path = midipreset::PresetFilePath(info->name);
                if (!path.empty()) platform::RemoveFile(path);
                // Frees the row that info points into, so info must not be used after this line.
                // The path was built before for that reason.
                RebuildPresetList();
            }
            EndAction();
            Popup(kMidi_Presets_Confirm_Delete_Message, false);
            break;
        }
        case kMidi_Presets_Cancel_Delete:
            ReleaseButton(u"Midi Presets Cancel Delete Button");
            EndAction();
            Popup(kMidi_Presets_Confirm_Delete_Message, false);
            break;
        case kMidi_Presets_Rename_Complete:
            RenameComplete();
            break;
        case kMidi_Presets_Rename_Canceled:
            RenameCanceled();
            break;
        default:
            break;
    }
    (void)p;
    // The answer is true for every message, including ids the switch does not handle.
    return true;
}
