#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::RegHive;

// "T<thread>_<write>". Formatted rather than concatenated: GCC 12's -Wrestrict misfires on a
// literal joined to std::to_string in optimised builds.
std::string WriterValueName(int thread, int write) {
    char text[32];
    std::snprintf(text, sizeof text, "T%d_%d", thread, write);
    return text;
}
using platform::RegKey;
using platform::Registry;

constexpr std::u16string_view kPath = u"Software\\Velmar\\DOdiraz";

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> SzBytes(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t u : text) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmar-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        root = dir / "Velmar";  // not there yet: the first write makes it
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Opens (creating) the key in a registry over root.
    static RegKey Create(Registry& registry, std::u16string_view path = kPath, RegHive hive = RegHive::CurrentUser) {
        RegKey key;
        EXPECT_EQ(registry.CreateKey(hive, path, key), platform::kRegSuccess);
        return key;
    }

    static void Set(Registry& registry, RegKey key, std::u16string_view name, uint32_t type,
                    const std::vector<uint8_t>& data) {
        ASSERT_EQ(registry.SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())),
                  platform::kRegSuccess);
    }

    // The stored type and bytes, read with a size query and then a second query.
    static int32_t Get(Registry& registry, RegKey key, std::u16string_view name, uint32_t& type,
                       std::vector<uint8_t>& data) {
        uint32_t size = 0;
        if (int32_t r = registry.QueryValue(key, name, &type, nullptr, &size); r != platform::kRegSuccess) return r;
        data.assign(size + 1, 0xEE);
        const int32_t r = registry.QueryValue(key, name, &type, data.data(), &size);
        data.resize(size);
        return r;
    }

    fs::path dir, root;
};

TEST_F(RegistryTest, KeysOpenOnlyOnceCreatedAndCloseOnce) {
    Registry registry(root.string());
    RegKey key;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegNotFound);
    EXPECT_FALSE(fs::exists(root));  // a failed open writes nothing

    RegKey created = Create(registry);
    EXPECT_NE(created.id, 0u);
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    EXPECT_NE(key.id, created.id);
    // Parents exist with the key; names compare without regard to ASCII case.
    RegKey other;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, u"Software\\Velmar", other), platform::kRegSuccess);
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, u"SOFTWARE\\velmar\\dodiraz", other), platform::kRegSuccess);
    // The same path in the other hive is another key.
    EXPECT_EQ(registry.OpenKey(RegHive::LocalMachine, kPath, other), platform::kRegNotFound);

    for (std::u16string_view bad : {u"\\Software", u"Software\\", u"Software\\\\Velmar"}) {
        EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, bad, other), platform::kRegInvalidParameter);
        EXPECT_EQ(registry.CreateKey(RegHive::CurrentUser, bad, other), platform::kRegInvalidParameter);
    }

    EXPECT_EQ(registry.CloseKey(key), platform::kRegSuccess);
    EXPECT_EQ(registry.CloseKey(key), platform::kRegInvalidHandle);
    uint32_t size = 0;
    EXPECT_EQ(registry.QueryValue(key, u"x", nullptr, nullptr, &size), platform::kRegInvalidHandle);
    const uint8_t byte = 1;
    EXPECT_EQ(registry.SetValue(key, u"x", platform::kRegBinary, &byte, 1), platform::kRegInvalidHandle);
    EXPECT_EQ(registry.DeleteValue(key, u"x"), platform::kRegInvalidHandle);
}

TEST_F(RegistryTest, ValuesQuerySetReplaceAndDelete) {
    Registry registry(root.string());
    const RegKey key = Create(registry);
    Set(registry, key, u"Blob", platform::kRegBinary, Bytes({1, 2, 3}));

    uint32_t type = 0, size = 0;
    ASSERT_EQ(registry.QueryValue(key, u"Blob", &type, nullptr, &size), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegBinary);
    EXPECT_EQ(size, 3u);

    // A buffer smaller than the data: refused, untouched, told the size it needs.
    uint8_t small[2] = {0xAA, 0xBB};
    size = sizeof small;
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, small, &size), platform::kRegMoreData);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(small[0], 0xAA);
    EXPECT_EQ(small[1], 0xBB);

    uint8_t large[8] = {};
    size = sizeof large;
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, large, &size), platform::kRegSuccess);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(large[2], 3);
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, large, nullptr), platform::kRegInvalidParameter);

    // Set replaces the type and the bytes; names compare without regard to ASCII case.
    const uint8_t dword[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(registry.SetValue(key, u"BLOB", platform::kRegDword, dword, 4), platform::kRegSuccess);
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(registry, key, u"blob", type, data), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(data, Bytes({0x78, 0x56, 0x34, 0x12}));

    EXPECT_EQ(registry.SetValue(key, u"x", 7, dword, 4), platform::kRegInvalidParameter);
    EXPECT_EQ(registry.SetValue(key, u"x", platform::kRegBinary, nullptr, 4), platform::kRegInvalidParameter);

    EXPECT_EQ(registry.DeleteValue(key, u"Blob"), platform::kRegSuccess);
    EXPECT_EQ(registry.QueryValue(key, u"Blob", &type, nullptr, &size), platform::kRegNotFound);
    EXPECT_EQ(registry.DeleteValue(key, u"Blob"), platform::kRegNotFound);
    EXPECT_EQ(registry.DeleteValue(key, u"Never"), platform::kRegNotFound);
}

TEST_F(RegistryTest, FileKeepsEveryValueForTheNextStart) {
    const std::u16string oddText = std::u16string(u"line one\nline\ttwo \\ \"q\" caf\u00E9 \U0001F3B5 ") +
                                   char16_t(0xD800) + u"lone high, lone low " + char16_t(0xDC01) + u" end" +
                                   char16_t(0x0001) + char16_t(0x007F) + char16_t(0xDBFF);
    const std::u16string oddPath = u"Software\\Odd\tpath\\" + oddText.substr(0, 12);
    std::u16string zeroInside = u"a";
    zeroInside += u'\0';
    zeroInside += u"b";

    struct Case {
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    const std::vector<Case> cases = {
        {u"Dword", platform::kRegDword, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {u"Path", platform::kRegSz, SzBytes(u"/home/dj/Music/Some Track.mp3")},
        {u"Odd text", platform::kRegSz, SzBytes(oddText)},
        {u"Zero inside", platform::kRegSz, SzBytes(zeroInside)},
        {u"Empty text", platform::kRegSz, SzBytes(u"")},
        {u"Empty binary", platform::kRegBinary, {}},
        {u"Binary", platform::kRegBinary, Bytes({0x00, 0x0A, 0x09, 0xFF, 0x5C})},
        // Bytes that do not have the usual shape of their type survive as well.
        {u"Short dword", platform::kRegDword, Bytes({0x34, 0x12})},
        {u"Odd-sized text", platform::kRegSz, Bytes({0x41, 0x00, 0x42})},
        {u"Unterminated text", platform::kRegSz, Bytes({0x41, 0x00})},
        {u"", platform::kRegDword, Bytes({7, 0, 0, 0})},  // the key's unnamed value
        {oddText, platform::kRegDword, Bytes({1, 2, 3, 4})},
    };

    {
        Registry first(root.string());
        const RegKey key = Create(first);
        for (const Case& c : cases) Set(first, key, c.name, c.type, c.data);
        Set(first, Create(first, oddPath), oddText, platform::kRegSz, SzBytes(oddText));
        Set(first, Create(first, kPath, RegHive::LocalMachine), u"Machine", platform::kRegDword, Bytes({9, 0, 0, 0}));
        Create(first, u"Software\\Empty key");
    }

    Registry next(root.string());
    RegKey key;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.name.begin(), c.name.end())));
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(Get(next, key, c.name, type, data), platform::kRegSuccess);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, oddPath, key), platform::kRegSuccess);
    ASSERT_EQ(Get(next, key, oddText, type, data), platform::kRegSuccess);
    EXPECT_EQ(data, SzBytes(oddText));
    EXPECT_EQ(next.OpenKey(RegHive::CurrentUser, u"Software\\Empty key", key), platform::kRegSuccess);
    ASSERT_EQ(next.OpenKey(RegHive::LocalMachine, kPath, key), platform::kRegSuccess);
    ASSERT_EQ(Get(next, key, u"Machine", type, data), platform::kRegSuccess);
    EXPECT_EQ(data, Bytes({9, 0, 0, 0}));

    // One record per line: the line breaks and tabs of the text are escaped.
    const std::string file = ReadFile(root / "HKEY_CURRENT_USER.txt");
    EXPECT_NE(file.find("value\tSoftware\\\\Velmar\\\\DOdiraz\tDword\tdword\t4294967295\n"), std::string::npos);
    EXPECT_NE(file.find("value\tSoftware\\\\Velmar\\\\DOdiraz\tPath\tsz\t/home/dj/Music/Some Track.mp3\n"),
              std::string::npos);
}

TEST_F(RegistryTest, FileIsOnlyEverTheCompleteFile) {
    Registry registry(root.string());
    const RegKey key = Create(registry);
    for (uint32_t i = 0; i < 5; ++i) {
        const uint8_t v[4] = {static_cast<uint8_t>(i), 0, 0, 0};
        ASSERT_EQ(registry.SetValue(key, u"Counter", platform::kRegDword, v, 4), platform::kRegSuccess);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"HKEY_CURRENT_USER.txt"});
    const std::string file = ReadFile(root / "HKEY_CURRENT_USER.txt");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
    EXPECT_NE(file.find("\tCounter\tdword\t4\n"), std::string::npos);

    // A temporary file left by a crash mid-write does not disturb the hive.
    std::ofstream(root / "HKEY_CURRENT_USER.txt.tmp-abcdef") << "value\tSoftware\tCounter\tdw";
    Registry next(root.string());
    RegKey reopened;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, reopened), platform::kRegSuccess);
    uint8_t v[4] = {};
    uint32_t size = 4;
    ASSERT_EQ(next.QueryValue(reopened, u"Counter", nullptr, v, &size), platform::kRegSuccess);
    EXPECT_EQ(v[0], 4);
}

TEST_F(RegistryTest, FileWithDamagedLinesKeepsEverythingElse) {
    fs::create_directories(root);
    std::ofstream(root / "HKEY_CURRENT_USER.txt", std::ios::binary)
        << "# a comment\n"
           "\n"
           "key\tSoftware\\\\Velmar\\\\DOdiraz\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tGood1\tdword\t17\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tBadNumber\tdword\t-1\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tTooBig\tdword\t4294967296\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tBadEscape\tsz\tC:\\Music\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tBadUtf8\tsz\tcaf\xC3\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tOverlong\tsz\t\xC0\xAF\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tOddHex\tbinary\tabc\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tUnknownType\tqword\t1\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tMissingData\tdword\n"
           "garbage line\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tGood2\tsz\tsecond \\u00E9\\n\n"
           "value\tSoftware\\\\Velmar\\\\Other\tGood3\tbinary\t00FF\n"
           "value\tSoftware\\\\Velmar\\\\DOdiraz\tTruncated\tdwo";

    Registry registry(root.string());
    RegKey key;
    testing::internal::CaptureStderr();
    ASSERT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10);  // one line per damaged line

    const auto expectGood = [&](Registry& r, RegKey k) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(Get(r, k, u"Good1", type, data), platform::kRegSuccess);
        EXPECT_EQ(data, Bytes({17, 0, 0, 0}));
        ASSERT_EQ(Get(r, k, u"Good2", type, data), platform::kRegSuccess);
        EXPECT_EQ(data, SzBytes(u"second \u00E9\n"));
        for (std::u16string_view damaged : {u"BadNumber", u"TooBig", u"BadEscape", u"BadUtf8", u"Overlong", u"OddHex",
                                            u"UnknownType", u"MissingData", u"Truncated"}) {
            EXPECT_EQ(Get(r, k, damaged, type, data), platform::kRegNotFound);
        }
        RegKey other;
        ASSERT_EQ(r.OpenKey(RegHive::CurrentUser, u"Software\\Velmar\\Other", other), platform::kRegSuccess);
        ASSERT_EQ(Get(r, other, u"Good3", type, data), platform::kRegSuccess);
        EXPECT_EQ(type, platform::kRegBinary);
        EXPECT_EQ(data, Bytes({0x00, 0xFF}));
    };
    expectGood(registry, key);

    // The next rewrite keeps every good value.
    Set(registry, key, u"Added", platform::kRegDword, Bytes({1, 0, 0, 0}));
    Registry next(root.string());
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    expectGood(next, key);
}

TEST_F(RegistryTest, SeesChangesAnotherWriterMadeOnDisk) {
    Registry mine(root.string()), theirs(root.string());
    const RegKey myKey = Create(mine);
    uint32_t size = 0;
    EXPECT_EQ(mine.QueryValue(myKey, u"Shared", nullptr, nullptr, &size), platform::kRegNotFound);

    const RegKey theirKey = Create(theirs);
    Set(theirs, theirKey, u"Shared", platform::kRegDword, Bytes({5, 0, 0, 0}));
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(mine, myKey, u"Shared", type, data), platform::kRegSuccess);
    EXPECT_EQ(data, Bytes({5, 0, 0, 0}));

    // A write of mine builds on their value instead of the copy read before it.
    Set(mine, myKey, u"Mine", platform::kRegDword, Bytes({6, 0, 0, 0}));
    ASSERT_EQ(Get(theirs, theirKey, u"Shared", type, data), platform::kRegSuccess);
    ASSERT_EQ(Get(theirs, theirKey, u"Mine", type, data), platform::kRegSuccess);
    EXPECT_EQ(data, Bytes({6, 0, 0, 0}));

    // The file removed from under the registry: the key is gone, and a set brings it back.
    fs::remove(root / "HKEY_CURRENT_USER.txt");
    EXPECT_EQ(Get(mine, myKey, u"Shared", type, data), platform::kRegNotFound);
    RegKey reopened;
    EXPECT_EQ(mine.OpenKey(RegHive::CurrentUser, kPath, reopened), platform::kRegNotFound);
    Set(mine, myKey, u"Again", platform::kRegDword, Bytes({7, 0, 0, 0}));
    EXPECT_EQ(theirs.OpenKey(RegHive::CurrentUser, kPath, reopened), platform::kRegSuccess);
}

TEST_F(RegistryTest, UnreadableFileOrUnmakeableFolderChangesNothing) {
    // A hive "file" that cannot be read: every access fails and it is never replaced.
    fs::create_directories(root / "HKEY_CURRENT_USER.txt");
    Registry registry(root.string());
    RegKey key;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    EXPECT_EQ(registry.CreateKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    EXPECT_TRUE(fs::is_directory(root / "HKEY_CURRENT_USER.txt"));

    // A folder that cannot be made: the create fails and no key appears.
    std::ofstream(dir / "plain-file") << "x";
    Registry blocked((dir / "plain-file" / "Velmar").string());
    EXPECT_EQ(blocked.CreateKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    EXPECT_EQ(blocked.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegNotFound);
}

TEST_F(RegistryTest, RootFolderCanBeMoved) {
    Registry registry((dir / "first").string());
    Set(registry, Create(registry), u"Where", platform::kRegDword, Bytes({1, 0, 0, 0}));
    registry.SetRootFolder((dir / "second").string());
    EXPECT_EQ(registry.HiveFilePath(RegHive::LocalMachine), (dir / "second" / "HKEY_LOCAL_MACHINE.txt").string());
    RegKey key;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegNotFound);
    EXPECT_TRUE(fs::exists(dir / "first" / "HKEY_CURRENT_USER.txt"));
}

TEST_F(RegistryTest, DefaultFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/some/config", 1);
    EXPECT_EQ(Registry::DefaultRootFolder(), "/some/config/Velmar");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(Registry::DefaultRootFolder(), std::string(home) + "/.config/Velmar");
    }
    if (saved) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    Registry registry(root.string());
    constexpr int kThreads = 4, kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < kWrites; ++i) {
                RegKey key;
                if (registry.CreateKey(RegHive::CurrentUser, kPath, key) != platform::kRegSuccess) return;
                const std::string name = WriterValueName(t, i);
                const uint32_t v = static_cast<uint32_t>(t * 1000 + i);
                registry.SetValue(key, std::u16string(name.begin(), name.end()), platform::kRegDword, &v, 4);
                registry.CloseKey(key);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    Registry next(root.string());
    RegKey key;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = WriterValueName(t, i);
            uint32_t v = 0, size = 4;
            ASSERT_EQ(next.QueryValue(key, std::u16string(name.begin(), name.end()), nullptr, &v, &size),
                      platform::kRegSuccess)
                << name;
            EXPECT_EQ(v, static_cast<uint32_t>(t * 1000 + i));
        }
    }
}

}  // namespace
