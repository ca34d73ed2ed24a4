// The user presets file: its rows, what a broken file leaves alone, the double press that stores a
// preset, and a writer killed mid-write.
#include "../support/ChildProcess.h"
#include "SlotRig.h"
#include "platform/FileNames.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace slotrig;

namespace {

class UserPresetsTest : public SlotRig {
protected:
    std::string PresetsPath() const { return dataFolder + "/Audio Effects/user_presets.txt"; }
    void WriteFile(const std::string& bytes) {
        std::filesystem::create_directories(dataFolder + "/Audio Effects");
        std::ofstream(PresetsPath(), std::ios::binary) << bytes;
    }
    std::string ReadFile() const {
        std::ifstream in(PresetsPath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

UserPresetRows SampleRows() {
    UserPresetRows rows;
    const int32_t types[12] = {1, 0, 11, 10, 5, 4, 8, 12, 13, 14, 6, 9};
    // Values of at most six significant digits, as the file keeps them.
    const float values[12] = {0.215f, 0.75f, 1.0f, 0.0f, 0.34f, 0.657991f, 0.205f, 0.5f, 0.125f, 0.99f, 0.3f, 0.6f};
    for (int32_t i = 0; i < 12; ++i) {
        rows.types[i] = types[i];
        rows.flags[i] = i % 3 == 0;
        rows.p2[i] = values[i];
        rows.p3[i] = values[11 - i];
    }
    return rows;
}

bool SameRows(const UserPresetRows& a, const UserPresetRows& b) {
    for (int32_t i = 0; i < 12; ++i)
        if (a.types[i] != b.types[i] || a.flags[i] != b.flags[i] || a.p2[i] != b.p2[i] || a.p3[i] != b.p3[i]) return false;
    return true;
}

std::string Rows(const std::string& fifth) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += (i == 4 ? fifth : std::string("ECHO 1 0.5 0.25")) + "\r\n";
    return text;
}

}  // namespace

TEST_F(UserPresetsTest, TwelveRowsOfTypeFlagAndTwoValuesRoundTrip) {
    const UserPresetRows rows = SampleRows();
    const std::string text = FormatUserPresets(rows);
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "REVERB 1 0.215 0.6\r\n");
    ASSERT_TRUE(WriteUserPresetsFile(UserPresetsPath(), rows));
    EXPECT_EQ(ReadFile(), text);
    UserPresetRows read;
    ASSERT_TRUE(ReadUserPresetsFile(UserPresetsPath(), read));
    EXPECT_TRUE(SameRows(read, rows));

    // Names in any case; "HPF" is the modulated high-pass; values held to 0..1 when applied.
    UserPresetRows mixed;
    ASSERT_TRUE(ParseUserPresets(Rows("delay 0 1.5 -0.2"), mixed));
    EXPECT_EQ(mixed.types[4], kEffectTypeDelay);
    ASSERT_TRUE(ParseUserPresets(Rows("hpf 1 0 0"), mixed));
    EXPECT_EQ(mixed.types[4], kEffectTypeModulatedHighPass);
    ASSERT_TRUE(ParseUserPresets(Rows("DELAY 0 1.5 -0.2"), mixed));
    ApplyUserPresets(mixed);
    EXPECT_EQ(gUserPresetP2[4].load(), 1.0f);
    EXPECT_EQ(gUserPresetP3[4].load(), 0.0f);
    EXPECT_EQ(gCurrentEffectTypes[4].load(), kEffectTypeDelay);
}

// Whatever is wrong with the file, the slots' tables and list types stay as they were.
TEST_F(UserPresetsTest, ABrokenFileChangesNothing) {
    std::string invalidUtf8 = Rows("ECHO 1 0.5 0.25");
    invalidUtf8.replace(invalidUtf8.find("ECHO", 40), 4, "\xC3\x28\xFF\xFE");
    const std::string bad[] = {
        Rows("NOTANEFFECT 1 0.5 0.5"),            // an unknown name on row 5
        Rows("ECHO 1 0.5 0.25").substr(0, 150),   // cut short
        Rows(std::string(1 << 20, 'E') + " 1 0.5 0.5"),  // a 1 MB word
        Rows("ECHO 1 nan 0.5"),
        Rows("ECHO 1 0.5 inf"),
        Rows("ECHO 2 0.5 0.5"),
        Rows("ECHO 1 0.5x 0.5"),
        invalidUtf8,
        "",
    };
    for (const std::string& bytes : bad) {
        WriteFile(bytes);
        UserPresetRows rows;
        EXPECT_FALSE(ReadUserPresetsFile(UserPresetsPath(), rows)) << bytes.substr(0, 80);
        ResetCurrentEffectTypes();
        TestSlot& slot = MakeSlot(0, 0, false);
        EXPECT_FALSE(slot.presets_loaded);
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_FALSE(gUserPresetFlags[i].load());
            EXPECT_EQ(gUserPresetP2[i].load(), 0.0f);
        }
        EXPECT_EQ(gCurrentEffectTypes[4].load(), 4) << "the list types as they were";
        mSlots.clear();
    }
    // A whole file is taken.
    WriteFile(Rows("ECHO 1 0.5 0.25"));
    TestSlot& slot = MakeSlot(0, 0, false);
    EXPECT_TRUE(slot.presets_loaded);
    EXPECT_EQ(gCurrentEffectTypes[4].load(), kEffectTypeEcho);
    EXPECT_TRUE(gUserPresetFlags[4].load());
}

// Two presses of the third-parameter button within 500 ms store the selected entry's parameters and
// write the file; presses 700 ms apart store nothing.
TEST_F(UserPresetsTest, TwoPressesWithinHalfASecondStoreThePreset) {
    for (uint32_t apart : {300u, 700u}) {
        SCOPED_TRACE(apart);
        std::filesystem::remove(PresetsPath());
        TestSlot& slot = MakeSlot(0, 0);
        // Twelve effects with named types, so that the file can be written whole.
        const int32_t types[12] = {1, 0, 11, 10, 5, 4, 8, 12, 13, 14, 6, 9};
        for (int32_t i = 0; i < 12; ++i) slot.ReplaceEffect(i, new scale_effect(1.0f, types[i]));
        slot.param2 = 0.4f;
        slot.param3 = 0.6f;
        Press(kDisplayEffectP3, 0, 0, 1);
        Advance(apart);
        Press(kDisplayEffectP3, 0, 0, 1);
        const bool stored = apart < 500;
        EXPECT_EQ(gUserPresetFlags[0].load(), stored);
        EXPECT_EQ(std::filesystem::exists(PresetsPath()), stored);
        if (stored) {
            UserPresetRows rows;
            ASSERT_TRUE(ReadUserPresetsFile(UserPresetsPath(), rows));
            EXPECT_EQ(rows.types[6], kEffectTypeEcho);
            EXPECT_TRUE(rows.flags[0]);
            EXPECT_FLOAT_EQ(rows.p2[0], 0.4f);
            EXPECT_FLOAT_EQ(rows.p3[0], 0.6f);
        }
        mSlots.clear();
        ClearUserPresetTables();
    }
}

// The edition's list holds six entries: a press pair stores the preset, but the file, which needs
// twelve, keeps its rows.
TEST_F(UserPresetsTest, TheFileKeepsItsRowsWhenAPositionHasNoEffect) {
    WriteFile(Rows("ECHO 1 0.5 0.25"));
    const std::string before = ReadFile();
    MakeSlot(0, 0);
    Press(kDisplayEffectP3, 0, 0, 1);
    Press(kDisplayEffectP3, 0, 0, 1);
    EXPECT_TRUE(gUserPresetFlags[0].load());
    EXPECT_EQ(ReadFile(), before);
}

TEST_F(UserPresetsTest, AWriterKilledMidWriteLeavesAWholeFile) {
    UserPresetRows a = SampleRows(), b = SampleRows();
    for (int32_t i = 0; i < 12; ++i) b.p2[i] = 0.875f, b.flags[i] = !a.flags[i];
    ASSERT_TRUE(WriteUserPresetsFile(UserPresetsPath(), a));
    const std::u16string path = UserPresetsPath();
    for (int round = 0; round < 20; ++round) {
        const pid_t child = testprocess::Fork([&] {
            for (int n = 0;; ++n) WriteUserPresetsFile(path, n % 2 ? a : b);
        });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 7));
        ::kill(child, SIGKILL);
        ASSERT_EQ(testprocess::Wait(child), 128 + SIGKILL);
        UserPresetRows read;
        ASSERT_TRUE(ReadUserPresetsFile(path, read)) << "round " << round;
        EXPECT_TRUE(SameRows(read, a) || SameRows(read, b)) << "round " << round;
    }
}
