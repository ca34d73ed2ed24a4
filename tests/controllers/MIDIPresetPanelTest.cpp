// The MIDI page of the setup screen on a layout of its own: the preset folder's files as list rows,
// the names New and Save As offer, renames and deletes with their questions, and loads that fail.

#include "../support/BusSpy.h"
#include "../support/DataFolderScope.h"
#include "../support/TestFiles.h"
#include "MIDIRig.h"
#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIManager.h"
#include "controllers/MIDIPresetInfo.h"
#include "controllers/MIDIPresetManager.h"
#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/GUIListBox.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "gui/panels/MessageBox.h"
#include "platform/FileNames.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Runs the MIDI preset page on a small layout that holds just the elements the tests read or
// press. The fixture puts files into the preset folder, and a kSetupScreen message makes the panel
// list them. Button presses are broadcast as messages, so actions without a button here, such as
// Load and Delete, work too. Results are read back from the list rows, the text boxes, the files
// and the mappings of an opened input device. Files must be written before the screen message if
// they are to appear in the list.
constexpr std::string_view kPageLayout = R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUIListBoxScrollable id="Midi Presets List Box" min_width="240" min_height="160"/>
  <CGUITextButton id="Midi Presets New Button" button_text="NEW" event="kMidi_Presets_New"/>
  <CGUITextButton id="Midi Presets Save Button" button_text="SAVE" event="kMidi_Presets_Save"/>
  <CGUIMessageBox id="Midi Presets Current Preset Text" min_width="200" min_height="18"/>
  <CGUIMessageBox id="Midi Presets Confirm Load Text" min_width="200" min_height="18"/>
  <CGUIMessageBox id="Midi Presets Confirm Delete Text" min_width="200" min_height="18"/>
</CGUIVerticalFlowContainer>)";

// The two presets bind different messages, so a test can tell which one is loaded. The XML counts
// channels from 1 and Mapped from 0: this one is found as channel 0, controller 7, and the factory
// one as channel 1, note 9.
const std::string kClub =
    midirig::Preset(R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Control Change" control="7"/>)");
const std::string kFactory =
    midirig::Preset(R"(<Control userio_event="kCue" deck_id="0" channel="2" event_type="Note On" control="9"/>)");

class MIDIPresetPanelTest : public DataFolderScope {
protected:
    // The base class comes first because the preset folder lies inside its data folder. The layout
    // stands before the panel is built, as the page's elements are found through it. If the ASSERT
    // fails, the test body is skipped but TearDown still runs, so it has to cope with a panel that
    // was never made.
    void SetUp() override {
        DataFolderScope::SetUp();
        DestroyUserIOHub();
        DiscardPostedMessages();
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024), kPageLayout);
        gMIDIManager = new CMIDIManager();
        input = gMIDIManager->OpenInputDevice(7, u"MixTrack Pro");
        ASSERT_TRUE(input);
        panel = std::make_unique<CMIDIPresetManager>();
        gMIDIPresetManager = panel.get();
        std::filesystem::create_directories(Midi());
    }
    void TearDown() override {
        // The global pointer is cleared before the panel it points to is destroyed. The input
        // device is likewise released before the manager that opened it is deleted.
        gMIDIPresetManager = nullptr;
        panel.reset();
        input.reset();
        delete gMIDIManager;
        gMIDIManager = nullptr;
        layout.reset();
        DiscardPostedMessages();
        DestroyUserIOHub();
        std::error_code ignored;
        // Gives the owner full rights on the folder again before the base class takes over. With
        // the error code passed in, a missing folder does not throw.
        std::filesystem::permissions(Midi(), std::filesystem::perms::owner_all, ignored);
        DataFolderScope::TearDown();
    }

    std::string Midi() const { return dataFolder + "/MIDI"; }
    void Write(const std::string& name, const std::string& text, bool readOnly = false) {
        const std::string path = Midi() + "/" + name + ".xml";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the file turns read-only. The mode 0444 is what makes the panel list it as kind 2
        // instead of 1.
        std::ofstream(path, std::ios::binary) << text;
        if (readOnly) ::chmod(path.c_str(), 0444);
    }
    std::string Read(const std::string& name) const {
        const testfiles::Bytes bytes = testfiles::ReadBytes(Midi() + "/" + name + ".xml");
        return std::string(bytes.begin(), bytes.end());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Midi() + "/" + name + ".xml"); }

    CGUIListBox& List() {
        // The name must match the id in kPageLayout, or the cast yields null.
        return dynamic_cast<CGUIListBoxScrollable*>(gLayoutManager->FindElement(u"Midi Presets List Box"))->GetListBox();
    }
    std::u16string Text(const char16_t* name) {
        return dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(name))->GetText();
    }
    // Each row as "<text>:<kind>:<colour>".
    std::vector<std::string> Rows() {
        // Sorted, so that expectations do not depend on the order of the list. A row without a
        // preset shows kind 0. An idle user preset reads "club:1:34", a read-only one
        // "factory:2:39", and the current preset has colour 36.
        std::vector<std::string> rows;
        for (int32_t i = 0; CGUIListBoxItem* item = List().ItemAt(i); ++i)
            rows.push_back(platform::FileNameToUtf8(item->text) + ":" + std::to_string(item->preset ? item->preset->kind : 0) +
                           ":" + std::to_string(item->unselectedColor));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void Select(const char16_t* text) {
        const int32_t index = List().FindItemIndex(text);
        // A failure here leaves only Select, and the test goes on with the old selection.
        ASSERT_GE(index, 0);
        List().SetSelectedIndex(index, false);
    }
    // What the list box does when the user double-clicks the selected row and types a name.
    void Rename(const char16_t* from, std::u16string_view to) {
        Select(from);
        // The panel must hear of the rename before the editing starts, so that it knows what the
        // name typed later is for.
        BroadcastMessage(kMidi_Presets_Rename, List().GetSelectedIndex(), 0);
        List().EditSelectedItem();
        TypeName(to);
    }
    // New, Save As and rename all end here. Ending the edit with true accepts the text, and the
    // action pending in the panel decides what happens with it.
    void TypeName(std::u16string_view name) {
        ASSERT_TRUE(List().IsEditing());
        List().GetEditBox().SetText(name);
        List().EndEditing(true);
    }
    // Whether the input manager maps the message (channels from 0).
    bool Mapped(int32_t channel, int32_t type, int32_t number) {
        return input->PlainEntry(channel, type, number).IsMapped();
    }

    std::unique_ptr<CGUILayoutManager> layout;
    std::shared_ptr<CMIDIInputManager> input;
    std::unique_ptr<CMIDIPresetManager> panel;
};

TEST_F(MIDIPresetPanelTest, TheListShowsUserAndReadOnlyPresetsButNotTheAutoSave) {
    Write("AUTO_SAVE", kClub);
    Write("club", kClub);
    Write("factory", kFactory, true);
    // A name that is no UTF-8 still names a preset that lists and loads.
    Write("caf\xE9", kClub);
    std::ofstream(Midi() + "/notes.txt") << "not a preset";
    std::filesystem::create_directories(Midi() + "/folder.xml");
    BroadcastMessage(kSetupScreen, 1, 0);

    const std::string odd = platform::FileNameToUtf8(platform::FileNameFromUtf8("caf\xE9"));
    // The auto-save, the text file and the directory named folder.xml are all left out; the ending
    // alone does not make a preset.
    EXPECT_EQ(Rows(), (std::vector<std::string>{odd + ":1:34", "club:1:34", "factory:2:39"}));
    EXPECT_EQ(Text(u"Midi Presets Current Preset Text"), u"");

    Select(platform::FileNameFromUtf8("caf\xE9").c_str());
    BroadcastMessage(kMidi_Presets_Load, 1, 0);
    EXPECT_TRUE(Mapped(0, kMIDIControlChange, 7));
    EXPECT_EQ(panel->GetCurrentName(), platform::FileNameFromUtf8("caf\xE9"));
    // Loading also writes the new mappings to AUTO_SAVE, which is how a test can see on disk what
    // is mapped.
    EXPECT_NE(Read("AUTO_SAVE").find("control=\"7\""), std::string::npos);

    // The current preset takes its own colour; a read-only one leaves Save disabled.
    Select(u"factory");
    BroadcastMessage(kMidi_Presets_Load, 1, 0);
    EXPECT_EQ(Text(u"Midi Presets Current Preset Text"), u"current preset: factory");
    // Only the current row has colour 36. The preset loaded before goes back to 34, and factory
    // keeps its kind 2.
    EXPECT_EQ(Rows(), (std::vector<std::string>{odd + ":1:34", "club:1:34", "factory:2:36"}));
    EXPECT_TRUE(dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Midi Presets Save Button"))->IsDisabled());
    // A load replaces the mappings rather than adding to them, so the controller of the previous
    // preset is gone.
    EXPECT_FALSE(Mapped(0, kMIDIControlChange, 7));
    EXPECT_TRUE(Mapped(1, kMIDINoteOn, 9));

    // A learned binding makes the preset unsaved.
    BroadcastMessage(kGUIMIDIInputAssignedToControl, 0, 0);
    EXPECT_EQ(Text(u"Midi Presets Current Preset Text"), u"current preset: factory (unsaved)");
}

TEST_F(MIDIPresetPanelTest, NewAndSaveAsOfferTheFirstFreeName) {
    Write("user1", kClub);
    Write("user2", kClub);
    Write("club", kClub);
    BroadcastMessage(kSetupScreen, 1, 0);

    BroadcastMessage(kMidi_Presets_New, 1, 0);
    ASSERT_TRUE(List().IsEditing());
    // user1 and user2 are taken, so the count goes on to 3.
    EXPECT_EQ(List().GetEditBox().Text(), u"user3");
    // The name given is saved at once, from mappings cleared for the new preset.
    TypeName(u"fresh");
    EXPECT_TRUE(Exists("fresh"));
    EXPECT_EQ(Read("fresh").find("<Control"), std::string::npos);
    EXPECT_EQ(panel->GetCurrentName(), u"fresh");
    EXPECT_EQ(panel->GetPendingAction(), 0);

    Select(u"club");
    BroadcastMessage(kMidi_Presets_Load, 1, 0);
    BroadcastMessage(kMidi_Presets_SaveAs, 1, 0);
    ASSERT_TRUE(List().IsEditing());
    // Save As builds on the current preset's name and adds the first free number, here 1.
    EXPECT_EQ(List().GetEditBox().Text(), u"club_user1");
    TypeName(u"club_user1");
    EXPECT_NE(Read("club_user1").find("control=\"7\""), std::string::npos);
    EXPECT_EQ(Text(u"Midi Presets Current Preset Text"), u"current preset: club_user1");

    // A name that is taken drops the new row and writes nothing.
    BroadcastMessage(kMidi_Presets_SaveAs, 1, 0);
    TypeName(u"user1");
    EXPECT_EQ(Read("user1"), kClub);
    // The new row would have carried the offered name, the current club_user1 with another _user1
    // added. It must go once the typed name is refused.
    EXPECT_EQ(List().FindItemIndex(u"club_user1_user1"), -1);
    EXPECT_EQ(panel->GetPendingAction(), 0);
}

TEST_F(MIDIPresetPanelTest, DeleteAsksForUserPresetsOnlyAndIgnoresOtherPressesMeanwhile) {
    Write("club", kClub);
    Write("factory", kFactory, true);
    BroadcastMessage(kSetupScreen, 1, 0);
    BusSpy spy({kMidi_Presets_Confirm_Delete_Message});

    Select(u"factory");
    BroadcastMessage(kMidi_Presets_Delete, 1, 0);
    // A read-only preset is turned down before any question, so neither a message nor a pending
    // action remains.
    EXPECT_EQ(spy.Count(kMidi_Presets_Confirm_Delete_Message), 0);
    EXPECT_EQ(panel->GetPendingAction(), 0);

    Select(u"club");
    BroadcastMessage(kMidi_Presets_Delete, 1, 0);
    EXPECT_EQ(Text(u"Midi Presets Confirm Delete Text"), u"delete 'club' ?");
    EXPECT_EQ(spy.Count(kMidi_Presets_Confirm_Delete_Message, 1), 1);
    // While the question is open, another button does nothing.
    BroadcastMessage(kMidi_Presets_New, 1, 0);
    EXPECT_FALSE(List().IsEditing());
    EXPECT_EQ(List().mItems.Count(), 2);

    BroadcastMessage(kMidi_Presets_Cancel_Delete, 1, 0);
    EXPECT_TRUE(Exists("club"));
    // Cancelling has cleared the pending action, so the same row, still selected, can be asked
    // about again.
    BroadcastMessage(kMidi_Presets_Delete, 1, 0);
    BroadcastMessage(kMidi_Presets_Confirm_Delete, 1, 0);
    EXPECT_FALSE(Exists("club"));
    EXPECT_TRUE(Exists("factory"));
    EXPECT_EQ(Rows(), std::vector<std::string>{"factory:2:39"});
    EXPECT_EQ(panel->GetPendingAction(), 0);
}

TEST_F(MIDIPresetPanelTest, RenamesNeverReplaceAFileNorLeaveTheFolder) {
    Write("club", kClub);
    Write("house", kFactory);
    BroadcastMessage(kSetupScreen, 1, 0);

    struct Case {
        const char* why;
        std::u16string name;
    };
    // Each name must leave both files, the rows and the pending action as they were, since the
    // next case starts from the same list. "../club" would otherwise land outside the preset
    // folder, and 201 characters is one over the limit.
    const Case refused[] = {
        {"another preset's name", u"house"},
        {"a leading dot", u".club"},
        {"the parent folder", u".."},
        {"a slash", u"../club"},
        {"a control character", u"cl\tub"},
        {"a name over 200 characters", std::u16string(201, u'x')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        Rename(u"club", c.name);
        EXPECT_EQ(Read("club"), kClub);
        EXPECT_EQ(Read("house"), kFactory);
        EXPECT_EQ(Rows(), (std::vector<std::string>{"club:1:34", "house:1:34"}));
        EXPECT_EQ(panel->GetPendingAction(), 0);
    }
    // Counts the folder's entries, so a stray file under some other name would show up as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Midi()), std::filesystem::directory_iterator()), 2);

    // Exactly 200 characters is still accepted, and the contents move along with the name.
    Rename(u"club", std::u16string(200, u'y'));
    EXPECT_EQ(Read(std::string(200, 'y')), kClub);
    EXPECT_FALSE(Exists("club"));
}

TEST_F(MIDIPresetPanelTest, APresetThatCannotBeLoadedKeepsTheMappingsAndTheAutoSave) {
    Write("club", kClub);
    Write("broken", "<midi><Control name=\"Play A\" channel=\"1\"");
    BroadcastMessage(kSetupScreen, 1, 0);
    Select(u"club");
    BroadcastMessage(kMidi_Presets_Load, 1, 0);
    const std::string autoSave = Read("AUTO_SAVE");
    ASSERT_NE(autoSave.find("control=\"7\""), std::string::npos);

    // One file breaks off inside an element and the other does not exist. Both loads must fail
    // before anything is replaced, so the controller, the auto-save and the current name all stay
    // with club.
    for (const char16_t* name : {u"broken", u"missing"}) {
        SCOPED_TRACE(platform::FileNameToUtf8(name));
        EXPECT_FALSE(panel->LoadPresetByKind(CMIDIPresetInfo::kUserFile, name));
        EXPECT_TRUE(Mapped(0, kMIDIControlChange, 7));
        EXPECT_EQ(Read("AUTO_SAVE"), autoSave);
        EXPECT_EQ(panel->GetCurrentName(), u"club");
    }

    // A device preset the program carries loads by its name: the NS7's crossfader takes channel 1's
    // controller 7 over.
    EXPECT_TRUE(panel->LoadPresetByKind(CMIDIPresetInfo::kDevice, u"Numark Common"));
    EXPECT_TRUE(Mapped(0, kMIDIControlChange, 7));
    // Mapped cannot tell the presets apart here, because club bound the same controller to kPlay.
    // The auto-save shows that kCrossfader has taken its place.
    EXPECT_NE(Read("AUTO_SAVE").find("userio_event=\"kCrossfader\""), std::string::npos);
    EXPECT_EQ(Read("AUTO_SAVE").find("userio_event=\"kPlay\""), std::string::npos);
    EXPECT_EQ(gPlatterType.load(), 2);
    // The device preset sets this global, which the fixture does not restore, so it is put back by
    // hand for later tests.
    gPlatterType.store(-1);
}

TEST_F(MIDIPresetPanelTest, EveryDevicePresetParsesAndThoseWithoutMessagesCarryNone) {
    // The models whose messages are known carry a preset; the others carry none at all.
    const std::pair<const char16_t*, bool> presets[] = {
        {u"Denon DN-HC4500", false}, {u"Vestax VCI-300", true}, {u"Numark Common", true},
        {u"Numark NS7 Specific", true}, {u"Numark NK14 Specific", false}, {u"Denon HCX", false},
        {u"Vestax VFX1", false},      {u"AHDX", false},          {u"Pioneer DDJ-S1", false},
        {u"Novation Twitch", true}};
    for (const auto& [name, carried] : presets) {
        SCOPED_TRACE(platform::FileNameToUtf8(name));
        const CMIDIPresetStatic* preset = panel->FindDevicePreset(name);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->text.empty(), !carried);
        // Only presets with text are parsed; for the others the first half already makes the check
        // true.
        EXPECT_TRUE(!carried || input->LoadPresetText(preset->text.c_str()));
    }
    // The whole name must match. "Numark" begins three of the names above and still finds none.
    EXPECT_EQ(panel->FindDevicePreset(u"Numark"), nullptr);
}

TEST_F(MIDIPresetPanelTest, ADevicePresetWithoutTextClearsTheMappingsAndBecomesCurrent) {
    Write("club", kClub);
    BroadcastMessage(kSetupScreen, 1, 0);
    Select(u"club");
    BroadcastMessage(kMidi_Presets_Load, 1, 0);
    ASSERT_TRUE(Mapped(0, kMIDIControlChange, 7));

    // An empty device preset counts as a successful load, unlike a broken file: it returns true,
    // clears the mappings, saves that state and becomes current.
    EXPECT_TRUE(panel->LoadPresetByKind(CMIDIPresetInfo::kDevice, u"Vestax VFX1"));
    EXPECT_FALSE(Mapped(0, kMIDIControlChange, 7));
    EXPECT_EQ(Read("AUTO_SAVE").find("<Control"), std::string::npos);
    EXPECT_EQ(panel->GetCurrentKind(), CMIDIPresetInfo::kDevice);
    EXPECT_EQ(Text(u"Midi Presets Current Preset Text"), u"current preset: Vestax VFX1");
    EXPECT_EQ(gPlatterType.load(), 6);
    gPlatterType.store(-1);
}

}  // namespace
