// MIDI preset documents: what the input reader makes of their elements, a save that reads back to
// the same tables, presets that must be refused, and a save killed half way.
#include "../support/ChildProcess.h"
#include "../support/DataFolderScope.h"
#include "../support/FuzzRegression.h"
#include "../support/TestFiles.h"
#include "MIDIRig.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIPresetFile.h"
#include "core/MessageBus.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>

using midirig::Preset;

namespace {

// Loads preset documents into CMIDIInputManager objects and compares the tables they fill. The
// fixture takes its data folder from the base class and resets the UserIO hub and the global
// platter type around a test, because loading a preset can change that type. Entries turns a
// manager's tables into lines of text, so two managers, or one manager before and after a refused
// load, can be compared; ReadText gives saved files for the same purpose. Documents go in as text,
// or through WritePresetFile and LoadPresetFile. The last test forks a writer, kills it and reads
// the file with tinyxml2 directly.
class MIDIPresetTest : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        DestroyUserIOHub();
        gPlatterType.store(-1);
    }
    // The base class goes last, the reverse of SetUp, so the hub and the posted messages are gone
    // before its own cleanup runs.
    void TearDown() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        gPlatterType.store(-1);
        DataFolderScope::TearDown();
    }
    // The preset folder's file of that name, written with the bytes.
    void WritePresetFile(const std::string& name, const std::string& bytes) {
        // A name with "../" is joined as it stands, which the test of names leading out of the
        // folder relies on. The stream is a temporary, so the file is closed before the method
        // returns and can be loaded at once.
        std::filesystem::create_directories(dataFolder + "/MIDI");
        std::ofstream(dataFolder + "/MIDI/" + name + ".xml", std::ios::binary) << bytes;
    }
};

// Every entry of every table, as one line of text per mapped entry, in table order.
std::vector<std::string> Entries(CMIDIInputManager& m) {
    std::vector<std::string> lines;
    const auto add = [&](const char* table, int32_t a, int32_t b, int32_t c, MIDIInputMapping& e) {
        // Only an entry wholly in its default state is left out. One that is unmapped but has
        // another kind, a partner or a control type still gets a line, so half-set entries show up
        // in a comparison.
        if (!e.IsMapped() && e.kind == kMIDIAbsolute7 && !e.partner && e.controlType == -1) return;
        char line[512];
        // The message may be null; its four fields then print as -1. Partner is printed as 1 or 0
        // and not as an address, since addresses differ between two managers holding the same
        // mappings.
        const UserIO_MessageData* msg = e.message.get();
        std::snprintf(line, sizeof line,
                      "%s %d %d %d: kind %d word %x type %d factor %g dead %d pads %d %d rev %d partner %d "
                      "message %d/%d/%d/%d explicit %d",
                      table, a, b, c, e.kind, e.modifierWord, e.controlType, double(e.relativeFactor), e.deadzone,
                      e.minimumPad, e.maximumPad, e.reversed, e.partner ? 1 : 0, msg ? msg->userio_event : -1,
                      msg ? msg->deck_id : -1, msg ? msg->deck_set : -1, msg ? msg->userio_property : -1,
                      msg ? msg->set_absolute : -1);
        lines.push_back(line);
    };
    // Channels count from 0 here and from 1 in the documents: channel="1" is index 0 and
    // channel="16" is index 15.
    for (int32_t ch = 0; ch < 16; ++ch) {
        for (int32_t type = 0; type < kMIDIEventTypes; ++type)
            for (int32_t n = 0; n < 128; ++n) add("plain", ch, type, n, m.PlainEntry(ch, type, n));
        add("pitch", ch, 0, 0, m.PitchEntry(ch));
        for (int32_t n = 0; n < 128; ++n) add("double", ch, n, 0, m.DoublePressEntry(ch, n));
        for (int32_t layer = 0; layer < CMIDIInputManager::kMaxModifiers; ++layer) {
            add("layer pitch", layer, ch, 0, m.LayerPitchEntry(layer, ch));
            for (int32_t n = 0; n < 128; ++n) {
                add("layer double", layer, ch, n, m.LayerDoublePressEntry(layer, ch, n));
                // Four indices have to fit into three numbers, so layer and channel share one:
                // layer 1 with channel index 3 prints as 19. With 16 channels no two pairs give
                // the same number.
                for (int32_t type = 0; type < kMIDIEventTypes; ++type)
                    add("layer", layer * 16 + ch, type, n, m.LayerEntry(layer, ch, type, n));
            }
        }
        for (int32_t nrpn = 0; nrpn < 2; ++nrpn)
            for (int32_t n = 0; n < CMIDIInputManager::kParameterNumbers; ++n)
                if (MIDIInputMapping* e = m.ParameterEntry(ch, nrpn == 1, n)) add(nrpn ? "nrpn" : "rpn", ch, n, 0, *e);
    }
    for (int32_t i = 0; i < m.ModifierCount(); ++i) {
        const MIDIModifier& mod = m.Modifier(i);
        // A modifier's position matters as well as its fields, because the layers are addressed by
        // it. A modifier without a message ends in "-".
        lines.push_back("modifier " + mod.name + " " + std::to_string(mod.channel) + " " + std::to_string(mod.number) +
                        " " + std::to_string(mod.mode) + " " + (mod.message ? std::to_string(mod.message->userio_event) : "-"));
    }
    return lines;
}

// The bytes are taken over unchanged, zero bytes and a byte order mark included, so comparing two
// results compares the files byte for byte.
std::string ReadText(const std::string& path) {
    const testfiles::Bytes bytes = testfiles::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(MIDIPresetTest, TheInputReaderTakesWhatEachElementSays) {
    struct Case {
        const char* what;
        std::string elements;
        std::function<void(CMIDIInputManager&)> check;
    };
    const std::string play = R"(userio_event="kPlay" deck_id="0" )";
    const Case cases[] = {
        {"channels 0 and 17 are ignored",
         "<Control " + play + R"(channel="0" event_type="Note On" control="1"/><Control )" + play +
             R"(channel="17" event_type="Note On" control="1"/><Modifier name="M" channel="0" control="1"/>)",
         [](CMIDIInputManager& m) {
             // All 16 channels are looked at, so a number out of range that was clamped or wrapped
             // onto a neighbouring channel would be found too.
             for (int32_t ch = 0; ch < 16; ++ch) EXPECT_FALSE(m.PlainEntry(ch, kMIDINoteOn, 1).IsMapped());
             EXPECT_EQ(m.ModifierCount(), 0);
         }},
        {"control change 7 without a data type is a first half alone; with complement 39 a pair",
         "<Control " + play + R"(channel="1" event_type="Control Change" control="7"/><Control )" + play +
             R"(channel="2" event_type="Control Change" control="7" complement_control="39"/>)",
         [](CMIDIInputManager& m) {
             // Control 7 is taken as the high half of a 14-bit value even when no complement is
             // named; it then simply has no partner.
             EXPECT_EQ(m.PlainEntry(0, kMIDIControlChange, 7).kind, kMIDIMostSignificant);
             EXPECT_EQ(m.PlainEntry(0, kMIDIControlChange, 7).partner, nullptr);
             MIDIInputMapping& high = m.PlainEntry(1, kMIDIControlChange, 7);
             MIDIInputMapping& low = m.PlainEntry(1, kMIDIControlChange, 39);
             EXPECT_EQ(high.kind, kMIDIMostSignificant);
             EXPECT_EQ(low.kind, kMIDILeastSignificant);
             // The two halves must point at each other within the same manager's table. The low
             // half is 39, which is 7 + 32, and counts as mapped although the element names it
             // only as the complement.
             EXPECT_EQ(high.partner, &low);
             EXPECT_EQ(low.partner, &high);
             EXPECT_TRUE(low.IsMapped());
         }},
        {"a single click maps nothing",
         "<Control " + play + R"(channel="1" event_type="Note On" control="5" control_type="Single Click"/>)",
         [](CMIDIInputManager& m) {
             EXPECT_FALSE(m.PlainEntry(0, kMIDINoteOn, 5).IsMapped());
             EXPECT_FALSE(m.DoublePressEntry(0, 5).IsMapped());
         }},
        {"\"Shift A\" names only the modifier of that whole name",
         R"(<Modifier name="Shift" channel="1" control="1"/><Modifier name="Shift A" channel="1" control="2"/>
            <Control )" + play + R"(channel="1" event_type="Note On" control="9" on_modifier="Shift A"/>
            <Control )" + play + R"(channel="1" event_type="Note On" control="10" on_modifier="Shift A, Shift"/>)",
         [](CMIDIInputManager& m) {
             // Layers follow the order of the Modifier elements: "Shift" is layer 0 and "Shift A"
             // is layer 1. Control 9 must be in layer 1 alone, although its modifier's name begins
             // with "Shift"; control 10 lists both names, separated by a comma, and is in both
             // layers.
             EXPECT_FALSE(m.LayerEntry(0, 0, kMIDINoteOn, 9).IsMapped());
             EXPECT_TRUE(m.LayerEntry(1, 0, kMIDINoteOn, 9).IsMapped());
             EXPECT_FALSE(m.PlainEntry(0, kMIDINoteOn, 9).IsMapped());
             EXPECT_TRUE(m.LayerEntry(0, 0, kMIDINoteOn, 10).IsMapped());
             EXPECT_TRUE(m.LayerEntry(1, 0, kMIDINoteOn, 10).IsMapped());
         }},
        {"a key of another name, and an element with neither control nor message, are ignored",
         "<Control " + play + R"(channel="1" event_type="Note On" control="3" key="hyper"/>
            <Control channel="1" event_type="Note On" control="4"/><Control )" + play +
             R"(channel="1" event_type="Note On" control="5" key="alt+ctrl"/>)",
         [](CMIDIInputManager& m) {
             EXPECT_FALSE(m.PlainEntry(0, kMIDINoteOn, 3).IsMapped());
             EXPECT_FALSE(m.PlainEntry(0, kMIDINoteOn, 4).IsMapped());
             // Two key names joined by a plus sign end up in one modifier word.
             EXPECT_EQ(m.PlainEntry(0, kMIDINoteOn, 5).modifierWord, 0x1800);
         }},
        {"parameter numbers go to the RPN and NRPN tables; output elements are no controls",
         "<Control " + play + R"(channel="3" event_type="Control Change" control="300" control_type="NRPN" data_type="Absolute 14"/>
            <Output userio_event="kPlay" deck_id="0"><On event_type="Note On" channel="1" control="1" value="127"/></Output>
            <Platter type="Denon DN-HC4500"/>)",
         [](CMIDIInputManager& m) {
             // The assertion guards the dereferences below. On failure it leaves only this lambda,
             // so the test goes on to its next case. Number 300 is beyond the 128 entries of a
             // plain table, and channel 3 is index 2.
             ASSERT_NE(m.ParameterEntry(2, true, 300), nullptr);
             EXPECT_EQ(m.ParameterEntry(2, true, 300)->kind, kMIDIParameter14);
             EXPECT_EQ(m.ParameterEntry(2, true, 300)->controlType, 2);
             // The same number in the RPN table must stay free, which shows that the two tables
             // are separate.
             EXPECT_FALSE(m.ParameterEntry(2, false, 300)->IsMapped());
             EXPECT_FALSE(m.PlainEntry(0, kMIDINoteOn, 1).IsMapped());
             EXPECT_EQ(gPlatterType.load(), kPlatterTypeHC4500);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each case keeps the mappings of one from satisfying or spoiling the
        // checks of the next.
        CMIDIInputManager manager(1, u"Test Pad");
        ASSERT_TRUE(manager.LoadPresetText(Preset(c.elements).c_str()));
        c.check(manager);
    }
}

TEST_F(MIDIPresetTest, ASavedPresetReadsBackToTheSameTables) {
    // The elements spread over plain, double-press, pitch, layer and parameter entries, with
    // modifiers, pads, keys and relative types among them. An attribute that the writer or the
    // reader drops then changes some line of Entries or the text of the second save.
    const std::string elements = R"(
        <Platter type="Vestax VCI-100"/>
        <Modifier name="Shift" channel="1" control="64" type="Toggle" userio_event="kCensor" deck_id="1"/>
        <Modifier name="Shift A" channel="2" control="65"/>
        <Control name="Low Knob A" channel="1" event_type="Control Change" control="20" deadzone="10" reversed="true"/>
        <Control name="Pitch A" userio_event="kPlay" deck_id="0" channel="1" event_type="Control Change" control="1"
                 complement_control="33" min_pad="3" max_pad="4" key="ctrl"/>
        <Control userio_event="kCue" deck_id="2" deck_set="kSamplePlayerDecks" userio_property="3" is_explicit="true"
                 channel="4" event_type="Control Change" control="21" data_type="Relative OnOff" relative_resolution="3:2"/>
        <Control userio_event="kPlay" deck_id="1" channel="1" event_type="Control Change" control="7" data_type="Absolute 7"/>
        <Control userio_event="kPause" deck_id="0" channel="16" event_type="Note On" control="127" control_type="Double Click"/>
        <Control userio_event="kPause" deck_id="1" channel="1" event_type="Note On" control="5" on_modifier="Shift A"
                 control_type="Double Click"/>
        <Control userio_event="kCue" deck_id="3" channel="1" event_type="Control Change" control="22" on_modifier="Shift"
                 data_type="Wrapped" key="shift"/>
        <Control userio_event="kCue" deck_id="3" channel="2" event_type="Pitch Wheel" on_modifier="Shift"/>
        <Control userio_event="kCue" deck_id="0" channel="5" event_type="Pitch Wheel" key="alt"/>
        <Control userio_event="kPlay" deck_id="2" channel="6" event_type="Control Change" control="16000" control_type="RPN"/>
        <Control userio_event="kPlay" deck_id="2" channel="6" event_type="Control Change" control="7" control_type="NRPN"
                 data_type="Relative Signed Bit"/>
        <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Clock Start" control="0"/>
        <Control name="Filter A" userio_event="kNoSuchEvent" deck_id="1" channel="3" event_type="Control Change" control="30"/>)";
    CMIDIInputManager first(1, u"Test Pad");
    ASSERT_TRUE(first.LoadPresetText(Preset(elements).c_str()));
    const std::vector<std::string> loaded = Entries(first);
    // Two empty lists would compare equal, so the first load has to have produced a fair number of
    // lines before the comparison means anything.
    ASSERT_GE(loaded.size(), 14u);

    const std::string path = testfiles::ScratchPath("roundtrip.xml");
    ASSERT_TRUE(first.SavePreset(platform::FileNameFromUtf8(path)));
    const std::string saved = ReadText(path);
    // The first load has already set the platter type. Without this reset the check below would
    // pass even if the saved document had lost its Platter element.
    gPlatterType.store(-1);
    CMIDIInputManager second(2, u"Test Pad");
    ASSERT_TRUE(second.LoadPresetText(saved.c_str()));
    EXPECT_EQ(Entries(second), loaded);
    EXPECT_EQ(gPlatterType.load(), kPlatterTypeVCI100);
    // The names of the controls too: a second save writes the same document.
    const std::string again = testfiles::ScratchPath("roundtrip2.xml");
    ASSERT_TRUE(second.SavePreset(platform::FileNameFromUtf8(again)));
    EXPECT_EQ(ReadText(again), saved);
    // A name lost by the first save would be missing from both documents, and they would still be
    // equal. Hence the search for the name itself.
    EXPECT_NE(saved.find("name=\"Low Knob A\""), std::string::npos);
    // A control mapped with an event name this program does not know keeps its mapping.
    EXPECT_NE(saved.find("<Control name=\"Filter A\" channel=\"3\""), std::string::npos);
    // rfind with position 0 can match only at the very start of the text, so this tests for a
    // prefix.
    EXPECT_EQ(saved.rfind("\xEF\xBB\xBF", 0), std::string::npos) << "no byte order mark unless the document asks";
}

// The inputs that once failed the preset fuzz target: what a manager read from them is saved, read
// back into the same tables and saved again as the same document.
TEST_F(MIDIPresetTest, FuzzRegressionInputsSaveAndReadBackTheSame) {
    const auto inputs = testfiles::FuzzRegressionInputs("MidiPresetXml");
    // With no inputs the loop would check nothing and the test would pass.
    EXPECT_FALSE(inputs.empty());
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        // The text is handed on as a C string, so an input with a zero byte is read only up to
        // that byte.
        const std::string text(bytes.begin(), bytes.end());
        CMIDIInputManager first(1, u"Fuzz Pad");
        ASSERT_TRUE(first.LoadPresetText(text.c_str()));
        const std::string path = testfiles::ScratchPath("fuzz-first.xml"), again = testfiles::ScratchPath("fuzz-again.xml");
        ASSERT_TRUE(first.SavePreset(platform::FileNameFromUtf8(path)));
        const std::string saved = ReadText(path);
        // The second manager starts empty, so whatever it holds came from the saved text.
        CMIDIInputManager second(2, u"Fuzz Pad");
        ASSERT_TRUE(second.LoadPresetText(saved.c_str()));
        EXPECT_EQ(Entries(second), Entries(first));
        ASSERT_TRUE(second.SavePreset(platform::FileNameFromUtf8(again)));
        EXPECT_EQ(ReadText(again), saved);
        // An input may have set the platter type; the next one should not start with it.
        gPlatterType.store(-1);
    }
}

TEST_F(MIDIPresetTest, PresetsThatCannotBeReadAreRefusedAndChangeNothing) {
    std::string nested;
    // The tags are never closed, so the text is malformed as well as deep.
    for (int i = 0; i < 5000; ++i) nested += "<a>";
    // Control 60 is what sets this preset apart from the one loaded into the manager below.
    // Finding it mapped shows that this document was read.
    const std::string good = Preset(R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
                                        <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="60"/>)");
    std::string huge = "<midi>";
    // The limit is 10 * 1048576 = 10485760 bytes, and the closing tag comes on top. The document
    // is well formed, so only its size can be the reason for refusing it.
    while (huge.size() < 10u << 20)
        huge += R"(<Control userio_event="kCue" deck_id="0" channel="2" event_type="Note On" control="1"/>)";
    huge += "</midi>";
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // Cutting 30 characters off the good preset leaves its first Control whole and ends just after
    // event_type=" in the second. In the bad name, the byte E9 would begin a three-byte UTF-8
    // sequence, but a quote follows.
    const Case cases[] = {
        {"10 MB", huge, "larger than"},
        {"nested 5000 deep", "<midi>" + nested, "does not parse"},
        {"cut off", good.substr(0, good.size() - 30), "does not parse"},
        {"a name that is no UTF-8", Preset("<Control name=\"Knob\xE9\" userio_event=\"kCue\" deck_id=\"0\" channel=\"2\" "
                                           "event_type=\"Note On\" control=\"1\"/>"),
         "not UTF-8"},
        {"no element at all", "   ", "does not parse"},
    };
    CMIDIInputManager manager(1, u"Test Pad");
    // The manager needs a mapping to lose: with empty tables, a refused load that cleared them
    // would go unnoticed.
    ASSERT_TRUE(manager.LoadPresetText(Preset(R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>)").c_str()));
    const std::vector<std::string> before = Entries(manager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(manager.LoadPresetText(c.text.c_str(), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The same text goes in a second time as a file, because both ways in must refuse it for
        // the same reason. The file is overwritten from case to case.
        WritePresetFile("hostile", c.text);
        // Without clearing, the message of the first refusal could pass for that of the second.
        error.clear();
        EXPECT_FALSE(manager.LoadPresetFile(u"hostile", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(Entries(manager), before);
    }
    // Files that are none, and names that lead out of the folder.
    std::string error;
    EXPECT_FALSE(manager.LoadPresetFile(u"missing", &error));
    EXPECT_NE(error.find("no preset file"), std::string::npos) << error;
    // The path exists with the right extension, but it is a directory.
    std::filesystem::create_directories(dataFolder + "/MIDI/folder.xml");
    EXPECT_FALSE(manager.LoadPresetFile(u"folder", &error));
    // This lands in the data folder itself, one level above MIDI. The content is a good preset, so
    // the name is all there is to refuse, and a load would show as control 60 in the tables.
    WritePresetFile("../outside", good);
    EXPECT_FALSE(manager.LoadPresetFile(u"../outside", &error));
    EXPECT_EQ(Entries(manager), before);

    // A good file with a byte order mark loads.
    WritePresetFile("good", "\xEF\xBB\xBF" + good);
    EXPECT_TRUE(manager.LoadPresetFile(u"good"));
    EXPECT_TRUE(manager.PlainEntry(0, kMIDINoteOn, 60).IsMapped());
    // And a document that asks for the mark is written with it.
    tinyxml2::XMLDocument document;
    document.Parse(good.c_str());
    document.SetBOM(true);
    const std::string path = testfiles::ScratchPath("bom.xml");
    ASSERT_TRUE(midipreset::WritePresetDocument(document, platform::FileNameFromUtf8(path)));
    // Position 0 means that the file begins with the mark and that the root element follows it
    // directly.
    EXPECT_EQ(ReadText(path).rfind("\xEF\xBB\xBF<midi>", 0), 0u);
}

// A writer killed at any moment of its saves leaves the file as one of them, whole.
TEST_F(MIDIPresetTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    const std::string path = testfiles::ScratchPath("AUTO_SAVE.xml");
    const std::u16string widePath = platform::FileNameFromUtf8(path);
    // The file holds the controls 0 to n - 1 of one save; n changes from save to save.
    const auto mapFirst = [](CMIDIInputManager& manager, int32_t count) {
        // Clearing first keeps the controls of a larger save out of a smaller one that follows;
        // the file must hold exactly the numbers 0 to count - 1.
        manager.ClearAllMappings();
        for (int32_t n = 0; n < count; ++n)
            manager.MapPlainEntry(0, kMIDIControlChange, n, NewUserIOIntMessage(kPlay, kDefaultDecks, 0, 0, 0));
    };
    {
        CMIDIInputManager manager(1, u"Test Pad");
        mapFirst(manager, 1);
        ASSERT_TRUE(manager.SavePreset(widePath));
    }
    // The fixed seed repeats the same series of delays from run to run, though where in a save the
    // kill lands still depends on scheduling.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> killAfterUs(0, 20000);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        // The child's loop has no end; only the kill stops it. It writes to the same path as the
        // children of the other rounds.
        const pid_t child = testprocess::Fork([&] {
            ::close(pipe[0]);
            CMIDIInputManager manager(1, u"Test Pad");
            bool told = false;
            for (int32_t save = 0;; ++save) {
                // The count stays between 1 and 90, within the 128 controls of a channel. It moves
                // by 7 from save to save: round 0 writes 1, 8, 15 controls and so on, and save 13
                // wraps round to 1 + 91 % 90 = 2. Neighbouring saves thus differ in length.
                mapFirst(manager, 1 + (save * 7 + round) % 90);
                manager.SavePreset(widePath);
                if (!told) {
                    const char started = 1;
                    // The byte goes out after the first save, and a failed write is tried again
                    // after the next one.
                    told = ::write(pipe[1], &started, 1) == 1;
                }
            }
        });
        ::close(pipe[1]);
        ASSERT_GT(child, 0);
        char started = 0;
        // Waits until the child has finished its first save, so the delay does not run out during
        // its start. The parent has closed its own write end; if the child dies early, the read
        // returns 0 and the test fails instead of hanging.
        ASSERT_EQ(::read(pipe[0], &started, 1), 1);
        ::close(pipe[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
        ::kill(child, SIGKILL);
        // 128 + 9 = 137 shows that the child was still running and died of this signal, not of a
        // crash or an early exit.
        EXPECT_EQ(testprocess::Wait(child), 128 + SIGKILL);

        tinyxml2::XMLDocument document;
        // A file cut short would lack its closing tag and fail to parse; its text is then printed.
        ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << ReadText(path);
        int32_t expected = 0;
        // The numbers must run 0, 1, 2 without a gap, in document order; after three controls,
        // expected is 3. An element without the attribute reads as -1 and fails.
        for (const tinyxml2::XMLElement* e = document.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
            EXPECT_EQ(e->IntAttribute("control", -1), expected++);
        // An empty root element would get through the loop unchecked, and no save writes fewer
        // than one control.
        EXPECT_GE(expected, 1);
    }
}
