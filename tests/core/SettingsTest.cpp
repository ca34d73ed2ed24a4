/*
 * Checks that settings written through the free read, write and delete functions keep their value,
 * type and size in the registry's file, and that their encodings and numbered names come out as
 * expected. The fixture gives each test its own root folder for the process-wide default registry,
 * which the settings functions work on. Tests then look at the result from two sides: through
 * those functions again after a simulated restart, or through a second Registry opened on the same
 * folder. The unusable-folder test also needs a layout, a text bar and a status bar manager, built
 * in that order, because a storage fault is reported through them.
 */
#include "core/Settings.h"

#include "../support/BareLayout.h"
#include "../support/ChildProcess.h"
#include "core/StatusBar.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "platform/FileNames.h"
#include "platform/Registry.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::RegHive;
using platform::RegKey;
using platform::Registry;

// Points the process's registry at a fresh temporary folder for each test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real
        // folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "velmar-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        root = dir / "Velmar";
        Registry::Default().SetRootFolder(root.string());
    }
    void TearDown() override {
        // The default registry outlives the test, so it is moved off root before the folder is
        // deleted.
        Registry::Default().SetRootFolder((dir / "gone").string());
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    // What a later start sees: the store's registry forgets what it holds and reads the file.
    void Restart() { Registry::Default().SetRootFolder(root.string()); }

    // Stores raw bytes under a settings name, as another program version might have.
    void StoreRaw(std::u16string_view name, uint32_t type, const std::vector<uint8_t>& bytes) {
        // This is a separate instance from the default registry, so the value arrives as if from
        // outside. Callers read it back without Restart, which means the default registry has to
        // notice the change by itself.
        Registry registry(root.string());
        RegKey key;
        // A failed ASSERT leaves only this helper; the calling test carries on and fails at its
        // own checks.
        ASSERT_EQ(registry.CreateKey(RegHive::CurrentUser, kSettingsKeyPath, key), platform::kRegSuccess);
        ASSERT_EQ(registry.SetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  platform::kRegSuccess);
    }

    // SetUp creates dir but not root, so the first store has to make the root folder itself.
    fs::path dir, root;
};

TEST_F(SettingsTest, FirstReadCreatesTheKeyAndKeepsTheDefault) {
    uint32_t value = kDefaultLibraryFontSize;
    EXPECT_FALSE(ReadSettingDword(kSettingLibraryFontSize, value));
    EXPECT_EQ(value, kDefaultLibraryFontSize);
    // Without this the second Registry below could miss a key that so far exists only in memory.
    ASSERT_EQ(Registry::Default().Flush(), platform::kRegSuccess);

    Registry later(root.string());
    RegKey key;
    EXPECT_EQ(later.OpenKey(RegHive::CurrentUser, kSettingsKeyPath, key), platform::kRegSuccess);

    // No Flush follows, so the value has to survive Restart without one.
    EXPECT_EQ(WriteSettingDword(kSettingLibraryFontSize, 25), 0);
    Restart();
    EXPECT_TRUE(ReadSettingDword(kSettingLibraryFontSize, value));
    EXPECT_EQ(value, 25u);
}

TEST_F(SettingsTest, FirstWriteCreatesTheKeyAndStoresTheValue) {
    EXPECT_EQ(WriteSettingDword(kSettingDeckView, 2), 0);
    ASSERT_EQ(Registry::Default().Flush(), platform::kRegSuccess);
    Registry later(root.string());
    RegKey key;
    ASSERT_EQ(later.OpenKey(RegHive::CurrentUser, kSettingsKeyPath, key), platform::kRegSuccess);
    // size goes in as the room in value, 4 bytes, and comes back as the number of bytes stored.
    uint32_t type = 0, value = 0, size = 4;
    ASSERT_EQ(later.QueryValue(key, kSettingDeckView, &type, &value, &size), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 2u);
}

TEST_F(SettingsTest, DwordReadTakesUpToFourBytesOfAnyStoredValue) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        uint32_t type;
        bool read;
        // Stored bytes land on the low end of the default, as on a little-endian machine: {0x11}
        // replaces only 0xDD and gives 0xAABBCC11, while {0, 0} clears 0xCCDD and gives
        // 0xAABB0000. Six bytes do not fit in four, so that read fails and leaves the default
        // whole.
        uint32_t expected;  // from a default of 0xAABBCCDD
    };
    const std::vector<Case> cases = {
        {"text of one character: 4 bytes", {'a', 0, 0, 0}, platform::kRegSz, true, 0x61},
        {"empty text: 2 bytes replace the low half", {0, 0}, platform::kRegSz, true, 0xAABB0000},
        {"text of two characters: 6 bytes", {'a', 0, 'b', 0, 0, 0}, platform::kRegSz, false, 0xAABBCCDD},
        {"one byte of binary", {0x11}, platform::kRegBinary, true, 0xAABBCC11},
        {"no bytes", {}, platform::kRegBinary, true, 0xAABBCCDD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round overwrites the same name, so type and length must be replaced together with
        // the bytes.
        StoreRaw(u"Probe", c.type, c.stored);
        uint32_t value = 0xAABBCCDD;
        EXPECT_EQ(ReadSettingDword(u"Probe", value), c.read);
        EXPECT_EQ(value, c.expected);
    }
}

// Deleting twice shows that the first delete really removed the value; the read afterwards must
// leave the caller's 9 alone, just as for a name that was never written.
TEST_F(SettingsTest, DeleteIsTrueOnlyForAnExistingValue) {
    EXPECT_FALSE(DeleteSettingValue(kSettingSamplePlayerMute));
    ASSERT_EQ(WriteSettingDword(kSettingSamplePlayerMute, 1), 0);
    EXPECT_TRUE(DeleteSettingValue(kSettingSamplePlayerMute));
    EXPECT_FALSE(DeleteSettingValue(kSettingSamplePlayerMute));
    uint32_t value = 9;
    EXPECT_FALSE(ReadSettingDword(kSettingSamplePlayerMute, value));
    EXPECT_EQ(value, 9u);
}

TEST_F(SettingsTest, StringsRoundTripThroughTheFile) {
    const std::u16string name = SamplePlayerSlotTrackSettingName(0);
    // The text holds what a text file could easily damage: a line break, a tab, a backslash, a
    // character that takes two units, and a lone surrogate (0xDC80) that has no valid UTF-8 form.
    const std::u16string track =
        std::u16string(u"/home/dj/Music/\u00C9t\u00E9\n\U0001F3B5 ") + char16_t(0xDC80) + u"\\tab\there";
    ASSERT_EQ(WriteSettingString(name, track), 0);
    Restart();
    std::u16string buffer = u"old";
    EXPECT_TRUE(ReadSettingString(name, buffer));
    EXPECT_EQ(buffer, track);

    // Stored as SZ, 2 x length + 2 bytes.
    Registry registry(root.string());
    RegKey key;
    ASSERT_EQ(registry.OpenKey(RegHive::CurrentUser, kSettingsKeyPath, key), platform::kRegSuccess);
    uint32_t type = 0, size = 0;
    // A null data pointer asks for type and size alone. The track has 32 units, so the size is 2 x
    // 32 + 2 = 66 bytes.
    ASSERT_EQ(registry.QueryValue(key, name, &type, nullptr, &size), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(size, 2 * track.size() + 2);

    // Text ends at its first zero unit.
    std::u16string withZero = u"cue 3";
    // The zero is appended as a single character, because a literal containing it would be cut off
    // there by the += for C strings.
    withZero += u'\0';
    withZero += u"rest";
    ASSERT_EQ(WriteSettingString(kSettingSamplePlayerSlotPlayFromPrefix, withZero), 0);
    EXPECT_TRUE(ReadSettingString(kSettingSamplePlayerSlotPlayFromPrefix, buffer));
    EXPECT_EQ(buffer, u"cue 3");
}

TEST_F(SettingsTest, StringReadFollowsTheBufferRules) {
    std::u16string buffer = u"keep";
    EXPECT_FALSE(ReadSettingString(u"Missing", buffer));
    EXPECT_EQ(buffer, u"keep");

    // A value that exists but has no bytes behaves like a missing one: false, with the buffer
    // untouched. A DWORD read of no bytes returns true instead.
    StoreRaw(u"Empty", platform::kRegBinary, {});
    EXPECT_FALSE(ReadSettingString(u"Empty", buffer));
    EXPECT_EQ(buffer, u"keep");

    // An odd size loses its last byte to the buffer, and the read of the whole value fails.
    StoreRaw(u"Odd", platform::kRegSz, {'x', 0, 0});
    EXPECT_FALSE(ReadSettingString(u"Odd", buffer));
    EXPECT_EQ(buffer, u"");

    // A DWORD read as text: its bytes as units, up to the first zero unit.
    ASSERT_EQ(WriteSettingDword(u"Number", 0x00420041u), 0);
    EXPECT_TRUE(ReadSettingString(u"Number", buffer));
    EXPECT_EQ(buffer, u"AB");

    // Text without its terminating zero still reads whole.
    StoreRaw(u"Unterminated", platform::kRegSz, {'h', 0, 'i', 0});
    EXPECT_TRUE(ReadSettingString(u"Unterminated", buffer));
    EXPECT_EQ(buffer, u"hi");
}

TEST_F(SettingsTest, EncodingsRoundTripThroughTheFile) {
    struct Case {
        const char* what;
        std::u16string name;
        uint32_t stored;
        std::function<uint32_t()> encode;
        std::function<float(uint32_t)> decode;
        float value;
    };
    // Wraps a number that is stored as it is, so menu indexes and switches fit the same table as
    // the scaled values.
    const auto plain = [](uint32_t v) { return [v] { return v; }; };
    const auto asFloat = [](uint32_t v) { return static_cast<float>(v); };
    // Continuous values are scaled by 10000 (0.35 gives 3500). Knob positions are stored reversed,
    // (1 - x) x 10000, so 0.25 gives 7500 and 1 gives 0. Sample player gain is scaled by 16777215;
    // 0.5 gives 8388607.5, which is cut to 8388607.
    const std::vector<Case> cases = {
        {"continuous 0.35", std::u16string(kSettingAudioCueMix), 3500, [] { return SettingFromContinuousValue(0.35f); },
         ContinuousValueFromSetting, 0.35f},
        {"continuous 1", std::u16string(kSettingAudioMasterGain), 10000,
         [] { return SettingFromContinuousValue(1.0f); }, ContinuousValueFromSetting, 1.0f},
        {"knob 0.25", std::u16string(kSettingAudioCueGain), 7500, [] { return SettingFromKnobPosition(0.25f); },
         KnobPositionFromSetting, 0.25f},
        {"knob 1", std::u16string(kSettingOfflineGain), 0, [] { return SettingFromKnobPosition(1.0f); },
         KnobPositionFromSetting, 1.0f},
        {"sample player gain 1", std::u16string(kSettingSamplePlayerGain), 16777215,
         [] { return SettingFromSamplePlayerGain(1.0f); }, SamplePlayerGainFromSetting, 1.0f},
        {"sample player gain 0.5", std::u16string(kSettingSamplePlayerGain), 8388607,
         [] { return SettingFromSamplePlayerGain(0.5f); }, SamplePlayerGainFromSetting, 0.5f},
        {"menu index", std::u16string(kSettingAudioAutogainValue), 7, plain(7), asFloat, 7.0f},
        {"keylock of deck 3", KeylockSettingName(2), 1, plain(1), asFloat, 1.0f},
        {"beats of unit 2", DJFXBeatsSettingName(1), 8, plain(8), asFloat, 8.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t encoded = c.encode();
        EXPECT_EQ(encoded, c.stored);
        ASSERT_EQ(WriteSettingDword(c.name, encoded), 0);
        Restart();
        // A start value that no case stores, so a read that returns true without filling it in is
        // caught.
        uint32_t read = 0xDEADBEEF;
        ASSERT_TRUE(ReadSettingDword(c.name, read));
        EXPECT_EQ(read, c.stored);
        // The tolerance covers the truncated half: 8388607 / 16777215 falls about 3e-8 short of
        // 0.5.
        EXPECT_NEAR(c.decode(read), c.value, 1e-7f);
    }
    EXPECT_EQ(ContinuousValueFromSetting(3500), 0.35f);
}

// Converting a negative, NaN or too large float to uint32_t is undefined in C++, so the encoders
// must limit the value first. The knob's reversal swaps the ends: 1.5 would become -5000 and
// stores 0, while -1e30 becomes huge and stores the maximum.
TEST_F(SettingsTest, EncodingsClampWhatDoesNotFit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(SettingFromContinuousValue(-0.5f), 0u);
    EXPECT_EQ(SettingFromContinuousValue(nan), 0u);
    EXPECT_EQ(SettingFromContinuousValue(1e30f), 0xFFFFFFFFu);
    EXPECT_EQ(SettingFromContinuousValue(std::numeric_limits<float>::max()), 0xFFFFFFFFu);
    EXPECT_EQ(SettingFromKnobPosition(1.5f), 0u);
    EXPECT_EQ(SettingFromKnobPosition(-1e30f), 0xFFFFFFFFu);
    EXPECT_EQ(SettingFromSamplePlayerGain(-1.0f), 0u);
    EXPECT_EQ(SettingFromSamplePlayerGain(1e10f), 0xFFFFFFFFu);
    // Truncation, not rounding: 0.99999 stores 9999, not 10000.
    EXPECT_EQ(SettingFromContinuousValue(0.99999f), 9999u);
}

TEST_F(SettingsTest, NumberedNamesAreOneBased) {
    EXPECT_EQ(KeylockSettingName(0), u"Playback_Keylock_1");
    EXPECT_EQ(KeylockSettingName(3), u"Playback_Keylock_4");
    EXPECT_EQ(DJFXSelectedEffectSettingName(0, 1), u"DJFX_Selected_Effect_1_2");
    EXPECT_EQ(DJFXBeatsSettingName(1), u"DJFX_Beats_2");
    EXPECT_EQ(SamplePlayerSlotTrackSettingName(3), u"SamplePlayer_Slot_Track_4");
    EXPECT_EQ(SamplePlayerSlotPlayFromSettingName(0), u"SamplePlayer_Slot_Play_From_1");
    EXPECT_EQ(NumberedSettingName(u"X_", 9), u"X_10");

    // Every deck's key lock is its own value.
    for (int deck = 0; deck < 4; ++deck) ASSERT_EQ(WriteSettingDword(KeylockSettingName(deck), deck % 2), 0);
    Restart();
    for (int deck = 0; deck < 4; ++deck) {
        uint32_t on = 7;
        ASSERT_TRUE(ReadSettingDword(KeylockSettingName(deck), on));
        EXPECT_EQ(on, static_cast<uint32_t>(deck % 2));
    }
}

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t gClockMs = 1000;
uint32_t TestClock() { return gClockMs; }

// A settings folder that cannot be used is told once, as a warning in the status bar for three
// seconds and a line in the log, however many changes follow. The program goes on with its
// defaults (and, where it can read, with what is stored and what it changes in memory), and
// nothing stored is lost. Each case runs in a child process that file permissions bind.
TEST_F(SettingsTest, UnusableFolderIsToldOnceAndLosesNothing) {
    struct Case {
        const char* what;
        fs::path folder;    // where the settings go
        fs::perms mode;     // of the folder, for the run
        const char* fault;  // the message, before the folder and the reason
        const char* reason;
        bool readable;     // the stored value can still be read
        bool changesKept;  // changes are kept in memory
    };
    std::ofstream(dir / "plain-file") << "x";
    const std::vector<Case> cases = {
        {"read-only folder", root, fs::perms::owner_read | fs::perms::owner_exec,
         "Warning: Settings cannot be saved: ", "Permission denied", true, true},
        {"a file where the folder should be", dir / "plain-file" / "Velmar", fs::perms::owner_all,
         "Warning: Settings cannot be saved: ", "Not a directory", false, true},
        {"folder that cannot be read", root, fs::perms::none, "Warning: Settings cannot be read: ",
         "Permission denied", false, false},
    };
    // 25 in little-endian bytes. It is stored while the folder is still usable, and the file's
    // text is kept next for comparison after each case.
    StoreRaw(kSettingLibraryFontSize, platform::kRegDword, {25, 0, 0, 0});
    const std::string stored = ReadFile(root / "HKEY_CURRENT_USER.txt");
    testprocess::GiveToUnprivilegedUser(dir.string());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mode is always set on root, even when the case's folder is a different path; that
        // case passes owner_all and so leaves root usable.
        fs::permissions(root, c.mode);
        // The clock, the managers and the root folder set in here belong to the child process, so
        // the next case starts from the parent's unchanged state, with the clock at 1000.
        const int exit = testprocess::RunUnprivileged([&] {
            platform::SetMillisecondClockForTesting(&TestClock);
            gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
            auto* bar = new CGUIProgressBarWithText(u"Task Status Bar");
            // The bar must be registered before the status bar manager is built, as a manager
            // created without it has no element and shows nothing. Both must exist before the
            // first settings access, or the warning has nowhere to go.
            gLayoutManager->RegisterElement(bar);
            gStatusBarManager = new CStatusBarManager();
            Registry::Default().SetRootFolder(c.folder.string());

            // Capturing starts before the first read because that read may already report the
            // fault.
            testing::internal::CaptureStderr();
            uint32_t size = kDefaultLibraryFontSize;
            EXPECT_EQ(ReadSettingDword(kSettingLibraryFontSize, size), c.readable);
            EXPECT_EQ(size, c.readable ? 25u : kDefaultLibraryFontSize);
            // Three failing saves in a row give the warning three chances to repeat. Where changes
            // are kept in memory, the last one, 3, is what the read below finds.
            for (uint32_t beats = 1; beats <= 3; ++beats) {
                WriteSettingDword(DJFXBeatsSettingName(0), beats);
                Registry::Default().Flush();
            }
            uint32_t beats = kDefaultDJFXBeats;
            EXPECT_EQ(ReadSettingDword(DJFXBeatsSettingName(0), beats), c.changesKept);
            EXPECT_EQ(beats, c.changesKept ? 3u : kDefaultDJFXBeats);
            std::u16string buffer = u"Echo";
            EXPECT_FALSE(ReadSettingString(DJFXSelectedEffectSettingName(0, 0), buffer));
            EXPECT_EQ(buffer, u"Echo");
            const std::string log = testing::internal::GetCapturedStderr();

            const std::u16string message = platform::FileNameFromUtf8(c.fault) +
                                           platform::FileNameFromUtf8(c.folder.string()) + u": " +
                                           platform::FileNameFromUtf8(c.reason);
            // Comparing the whole log, not searching it, is what proves that the message was
            // written exactly once.
            EXPECT_EQ(log, "Velmar DJ: " + platform::FileNameToUtf8(message) + "\n");
            // Shown at the next tick for 3000 ms; nothing follows it.
            gStatusBarManager->Run();
            EXPECT_EQ(bar->GetText(), message);
            // The text appears at 1000, is still there at 3999 and is gone at 4000. The second Run
            // after that gives any further queued message the chance to appear.
            gClockMs += 2999;
            gStatusBarManager->Run();
            EXPECT_EQ(bar->GetText(), message);
            gClockMs += 1;
            gStatusBarManager->Run();
            gStatusBarManager->Run();
            EXPECT_EQ(bar->GetText(), u"");
        });
        // Access is restored before the skip below can leave the test; otherwise the file could
        // not be read here, nor the folder removed in TearDown.
        fs::permissions(root, fs::perms::owner_all);
        if (exit == testprocess::kNoUnprivilegedUser) GTEST_SKIP() << "root here cannot become an unprivileged user";
        // Expectations that fail in the child are recorded in that process, so its exit code is
        // what this one checks.
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(ReadFile(root / "HKEY_CURRENT_USER.txt"), stored);
        EXPECT_EQ(ReadFile(dir / "plain-file"), "x");
    }
}

// Forty different names are written at once, so a writer that saved an outdated copy of the key
// would drop another thread's entries. The write results are not checked in the threads; reading
// everything back does that.
TEST_F(SettingsTest, WritesFromSeveralThreadsAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) WriteSettingDword(NumberedSettingName(u"Thread_", t, i), t * 100 + i);
        });
    }
    // All writers must be finished before Restart resets the registry they share.
    for (auto& thread : threads) thread.join();
    Restart();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            uint32_t value = 0;
            ASSERT_TRUE(ReadSettingDword(NumberedSettingName(u"Thread_", t, i), value));
            // Each value encodes its writer and step, for example 309 for thread 3 and step 9, so
            // a value stored under the wrong name shows up too.
            EXPECT_EQ(value, static_cast<uint32_t>(t * 100 + i));
        }
    }
}

}  // namespace
