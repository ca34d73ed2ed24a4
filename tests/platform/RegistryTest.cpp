/*
 * Exercises a registry of keys and typed values that lives in memory and is saved as one text file
 * per hive in a root folder. Each test gets a new temporary folder, writes through handles from
 * CreateKey, and often opens a second Registry over the same root to play the next start or
 * another program. Changes reach the disk after a delay, on Flush, on a move to another folder or
 * when the registry ends, so tests that need them unsaved pass kNever. Later tests damage the
 * file, block the folder, write from several threads and kill writers during a save.
 */
#include "platform/Registry.h"

#include "../support/ChildProcess.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::RegHive;

// "T<thread>_<write>". Formatted rather than concatenated: GCC 12's -Wrestrict misfires on a
// literal joined to std::to_string in optimised builds.
std::string WriterValueName(int thread, int write) {
    // Enough for two ints of any size: 1 + 11 + 1 + 11 characters and the closing zero make 25.
    char text[32];
    std::snprintf(text, sizeof text, "T%d_%d", thread, write);
    return text;
}
using platform::RegKey;
using platform::Registry;

constexpr std::u16string_view kPath = u"Software\\Velmar\\DOdiraz";

// Takes ints so that the tests can write 0xFF or a plain 7 without casts; each is cut to its low
// eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Text as the registry stores it: each UTF-16 unit with its low byte first, then a two-byte zero.
// u"A" gives 41 00 00 00 and empty text gives 00 00. Units are taken one by one, so lone
// surrogates pass through unchanged.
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

// Binary mode keeps line ends as they are. A file that cannot be opened gives "", so a caller that
// depends on the file must check for that.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a folder of its own. The helpers that take a registry are static and keep no
// state, so one test can use them on several registries over the same root.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the string must be writable and is read
        // only after the call.
        std::string pattern = (fs::temp_directory_path() / "velmar-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        root = dir / "Velmar";  // not there yet: the first write makes it
    }
    void TearDown() override {
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the clean-up.
        fs::remove_all(dir, ec);
    }

    // Opens (creating) the key in a registry over root.
    static RegKey Create(Registry& registry, std::u16string_view path = kPath, RegHive hive = RegHive::CurrentUser) {
        RegKey key;
        // Not an ASSERT, which cannot be used in a function that returns a value. After a failure
        // the caller gets the key as the call left it.
        EXPECT_EQ(registry.CreateKey(hive, path, key), platform::kRegSuccess);
        return key;
    }

    static void Set(Registry& registry, RegKey key, std::u16string_view name, uint32_t type,
                    const std::vector<uint8_t>& data) {
        // A failure here ends just this helper; the calling test goes on with its next line.
        ASSERT_EQ(registry.SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())),
                  platform::kRegSuccess);
    }

    // The stored type and bytes, read with a size query and then a second query.
    static int32_t Get(Registry& registry, RegKey key, std::u16string_view name, uint32_t& type,
                       std::vector<uint8_t>& data) {
        uint32_t size = 0;
        // A null buffer asks for the size and type alone. An error such as kRegNotFound is
        // returned here and leaves data as it was.
        if (int32_t r = registry.QueryValue(key, name, &type, nullptr, &size); r != platform::kRegSuccess) return r;
        // The spare byte keeps the pointer from being null for an empty value, which would turn
        // the second query into another size query. The size passed on stays the exact one.
        data.assign(size + 1, 0xEE);
        const int32_t r = registry.QueryValue(key, name, &type, data.data(), &size);
        data.resize(size);
        return r;
    }

    // Opens the settings key; what the registry logged meanwhile.
    static std::string OpenLogging(Registry& registry, RegKey& key) {
        // A registry reads its file at the first access, so the open is the moment at which
        // damaged lines are logged.
        testing::internal::CaptureStderr();
        const int32_t result = registry.OpenKey(RegHive::CurrentUser, kPath, key);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, platform::kRegSuccess);
        return log;
    }

    // The names in the root folder, sorted.
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        // Throws if the root does not exist, so call it only after something has made the folder.
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir, root;
};

// A save delay that never comes within a test: only Flush, a move and the end save.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

TEST_F(RegistryTest, KeysOpenOnlyOnceCreatedAndCloseOnce) {
    Registry registry(root.string());
    RegKey key;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegNotFound);
    EXPECT_FALSE(fs::exists(root));  // a failed open writes nothing

    RegKey created = Create(registry);
    // An open key never has the id 0.
    EXPECT_NE(created.id, 0u);
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    // Each open gives a handle of its own, even for the same key.
    EXPECT_NE(key.id, created.id);
    // Parents exist with the key; names compare without regard to ASCII case.
    RegKey other;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, u"Software\\Velmar", other), platform::kRegSuccess);
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, u"SOFTWARE\\velmar\\dodiraz", other), platform::kRegSuccess);
    // The same path in the other hive is another key.
    EXPECT_EQ(registry.OpenKey(RegHive::LocalMachine, kPath, other), platform::kRegNotFound);

    // A backslash at the start, at the end or doubled leaves an empty part in the path, which open
    // and create both refuse.
    for (std::u16string_view bad : {u"\\Software", u"Software\\", u"Software\\\\Velmar"}) {
        EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, bad, other), platform::kRegInvalidParameter);
        EXPECT_EQ(registry.CreateKey(RegHive::CurrentUser, bad, other), platform::kRegInvalidParameter);
    }

    EXPECT_EQ(registry.CloseKey(key), platform::kRegSuccess);
    // A closed handle stays closed: closing it again, querying, setting and deleting through it
    // all report kRegInvalidHandle.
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
    // The size goes in as the room in the buffer and comes back as the size of the data: 2 in, 3
    // out.
    size = sizeof small;
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, small, &size), platform::kRegMoreData);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(small[0], 0xAA);
    EXPECT_EQ(small[1], 0xBB);

    uint8_t large[8] = {};
    // With room to spare, 8 goes in and 3 comes back.
    size = sizeof large;
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, large, &size), platform::kRegSuccess);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(large[2], 3);
    // Without a size the registry cannot know how much room the buffer has, so it refuses.
    EXPECT_EQ(registry.QueryValue(key, u"Blob", nullptr, large, nullptr), platform::kRegInvalidParameter);

    // Set replaces the type and the bytes; names compare without regard to ASCII case.
    const uint8_t dword[4] = {0x78, 0x56, 0x34, 0x12};
    // The three spellings Blob, BLOB and blob name one value, which goes from three binary bytes
    // to a four-byte number.
    ASSERT_EQ(registry.SetValue(key, u"BLOB", platform::kRegDword, dword, 4), platform::kRegSuccess);
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(registry, key, u"blob", type, data), platform::kRegSuccess);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(data, Bytes({0x78, 0x56, 0x34, 0x12}));

    // Neither a type the registry does not take nor a null pointer with a size of 4 may store
    // anything.
    EXPECT_EQ(registry.SetValue(key, u"x", 7, dword, 4), platform::kRegInvalidParameter);
    EXPECT_EQ(registry.SetValue(key, u"x", platform::kRegBinary, nullptr, 4), platform::kRegInvalidParameter);

    EXPECT_EQ(registry.DeleteValue(key, u"Blob"), platform::kRegSuccess);
    EXPECT_EQ(registry.QueryValue(key, u"Blob", &type, nullptr, &size), platform::kRegNotFound);
    // The second delete answers just as for a value that never existed.
    EXPECT_EQ(registry.DeleteValue(key, u"Blob"), platform::kRegNotFound);
    EXPECT_EQ(registry.DeleteValue(key, u"Never"), platform::kRegNotFound);
}

TEST_F(RegistryTest, FileKeepsEveryValueForTheNextStart) {
    // Holds what a format of lines and tabs could trip over: a line break, a tab, a backslash,
    // quotes, a surrogate pair, lone surrogates and control characters. The lone surrogates are
    // added as single units because a string literal cannot name them, and the last one ends the
    // text, where a reader may look for its other half.
    const std::u16string oddText = std::u16string(u"line one\nline\ttwo \\ \"q\" caf\u00E9 \U0001F3B5 ") +
                                   char16_t(0xD800) + u"lone high, lone low " + char16_t(0xDC01) + u" end" +
                                   char16_t(0x0001) + char16_t(0x007F) + char16_t(0xDBFF);
    // The first twelve units are "line one", the line break and "lin". With the tab before them,
    // the path holds both characters that separate records and fields, but no extra backslash that
    // would split it further.
    const std::u16string oddPath = u"Software\\Odd\tpath\\" + oddText.substr(0, 12);
    // Put together piece by piece, because building the string from a literal would stop at the
    // zero.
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
        // The block ends this registry, and its end saves the changes. What the next one reads can
        // therefore only come from the file.
        Registry first(root.string());
        const RegKey key = Create(first);
        for (const Case& c : cases) Set(first, key, c.name, c.type, c.data);
        // The same awkward text serves as part of the path, as the name and as the data, so each
        // field's escaping is tested.
        Set(first, Create(first, oddPath), oddText, platform::kRegSz, SzBytes(oddText));
        Set(first, Create(first, kPath, RegHive::LocalMachine), u"Machine", platform::kRegDword, Bytes({9, 0, 0, 0}));
        // A key without values has to be stored too.
        Create(first, u"Software\\Empty key");
    }

    Registry next(root.string());
    RegKey key;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    for (const Case& c : cases) {
        // The name is shown as numbers, since it may hold units that cannot be printed.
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
    // FF FF FF FF is written as the unsigned decimal 4294967295, and each backslash of the path is
    // doubled in the file.
    EXPECT_NE(file.find("value\tSoftware\\\\Velmar\\\\DOdiraz\tDword\tdword\t4294967295\n"), std::string::npos);
    EXPECT_NE(file.find("value\tSoftware\\\\Velmar\\\\DOdiraz\tPath\tsz\t/home/dj/Music/Some Track.mp3\n"),
              std::string::npos);
}

TEST_F(RegistryTest, FileIsOnlyEverTheCompleteFile) {
    Registry registry(root.string());
    const RegKey key = Create(registry);
    // Five saves in a row, each replacing the one before; in the end the file must hold the last
    // number, 4, and no temporary file may lie beside it.
    for (uint32_t i = 0; i < 5; ++i) {
        const uint8_t v[4] = {static_cast<uint8_t>(i), 0, 0, 0};
        ASSERT_EQ(registry.SetValue(key, u"Counter", platform::kRegDword, v, 4), platform::kRegSuccess);
        ASSERT_EQ(registry.Flush(), platform::kRegSuccess);
    }
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"HKEY_CURRENT_USER.txt"});
    const std::string file = ReadFile(root / "HKEY_CURRENT_USER.txt");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
    EXPECT_NE(file.find("\tCounter\tdword\t4\n"), std::string::npos);
}

TEST_F(RegistryTest, TemporaryFilesOfDeadWritersGoAtTheFirstAccess) {
    fs::create_directories(root);
    // A complete hive next to the leftovers, to show that sweeping them does not touch it.
    std::ofstream(root / "HKEY_CURRENT_USER.txt") << "value\tSoftware\\\\Velmar\\\\DOdiraz\tCounter\tdword\t4\n";
    struct Leftover {
        const char* name;
        bool locked;  // a live writer holds it
        bool removed;
    };
    // A save's temporary name ends in six characters after ".tmp-": "abcdef" fits and "toolong",
    // with seven, does not. Of the names that fit, the one whose file is locked must stay.
    const std::vector<Leftover> leftovers = {
        {"HKEY_CURRENT_USER.txt.tmp-abcdef", false, true},
        {"HKEY_LOCAL_MACHINE.txt.tmp-Q1w2E3", false, true},
        {"HKEY_CURRENT_USER.txt.tmp-inuse1", true, false},
        {"HKEY_CURRENT_USER.txt.tmp-toolong", false, false},  // not a name a save makes
        {"HKEY_CURRENT_USER.txt.bak", false, false},
        {"notes.txt", false, false},
    };
    std::vector<int> locks;
    for (const Leftover& leftover : leftovers) {
        // The content breaks off inside a record, as if its writer had died there.
        std::ofstream(root / leftover.name) << "value\tSoftware\\\\Velmar\\\\DOdiraz\tCounter\tdw";
        if (!leftover.locked) continue;
        const int fd = ::open((root / leftover.name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The lock belongs to this opened file and not to the process, so the registry meets it as
        // a stranger's although both run in one process. It lasts until the descriptor is closed
        // below.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
    }

    // Any first access sweeps the folder, whichever hive it reads; the hive itself is untouched.
    Registry next(root.string());
    RegKey key;
    // No machine hive exists, so the key is not found, yet this access also removes the leftover
    // of the user hive.
    ASSERT_EQ(next.OpenKey(RegHive::LocalMachine, kPath, key), platform::kRegNotFound);
    for (const Leftover& leftover : leftovers) {
        EXPECT_EQ(fs::exists(root / leftover.name), !leftover.removed) << leftover.name;
    }
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    uint32_t v = 0, size = 4;
    // Reads the four stored bytes straight into the number, which relies on the machine keeping
    // the low byte first.
    ASSERT_EQ(next.QueryValue(key, u"Counter", nullptr, &v, &size), platform::kRegSuccess);
    EXPECT_EQ(v, 4u);

    // Once its writer is gone, the next start removes that one too.
    for (int fd : locks) ::close(fd);
    // A new registry is needed, because the sweep belongs to the first access.
    Registry later(root.string());
    EXPECT_EQ(later.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    EXPECT_FALSE(fs::exists(root / "HKEY_CURRENT_USER.txt.tmp-inuse1"));
}

TEST_F(RegistryTest, LineEndsOfOtherSystemsReadTheSame) {
    // The "\\r\\n" in Text is an escape inside the record and must survive, while a real line end
    // must not. The Empty record ends in a tab, so with CRLF a carriage return left in place would
    // become its value.
    const std::string lines[] = {
        "# saved elsewhere",
        "key\tSoftware\\\\Velmar\\\\DOdiraz",
        "value\tSoftware\\\\Velmar\\\\DOdiraz\tNumber\tdword\t17",
        "value\tSoftware\\\\Velmar\\\\DOdiraz\tText\tsz\tends in a break\\r\\n",
        "value\tSoftware\\\\Velmar\\\\DOdiraz\tEmpty\tsz\t",
        "",
        "value\tSoftware\\\\Velmar\\\\DOdiraz\tBlob\tbinary\t0d0a",
    };
    const std::vector<std::pair<std::u16string_view, std::vector<uint8_t>>> expected = {
        {u"Number", Bytes({17, 0, 0, 0})},
        {u"Text", SzBytes(u"ends in a break\r\n")},
        {u"Empty", SzBytes(u"")},
        {u"Blob", Bytes({0x0D, 0x0A})},
    };
    struct Case {
        const char* what;
        const char* lineEnd;
        bool finalLineEnd;
    };
    const Case cases[] = {{"LF", "\n", true}, {"CRLF", "\r\n", true}, {"CRLF, none after the last line", "\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content;
        for (const std::string& line : lines) content += line + c.lineEnd;
        // Cuts the last line end by its own length, two characters for CRLF, so the file stops
        // right after "0d0a".
        if (!c.finalLineEnd) content.resize(content.size() - std::strlen(c.lineEnd));
        fs::create_directories(root);
        // Binary mode writes the line ends exactly as chosen, and the old content is cut so that
        // no earlier case's file remains.
        std::ofstream(root / "HKEY_CURRENT_USER.txt", std::ios::binary | std::ios::trunc) << content;

        Registry registry(root.string());
        RegKey key;
        EXPECT_EQ(OpenLogging(registry, key), "");  // no line was damaged
        for (const auto& [name, bytes] : expected) {
            uint32_t type = 0;
            std::vector<uint8_t> data;
            ASSERT_EQ(Get(registry, key, name, type, data), platform::kRegSuccess);
            EXPECT_EQ(data, bytes);
        }
    }
}

TEST_F(RegistryTest, FileWithDamagedLinesKeepsEverythingElse) {
    fs::create_directories(root);
    // Each damaged line breaks one rule: 4294967296 is one above the largest 32-bit number, \M is
    // no escape, C3 starts a character that never ends, C0 AF spends two bytes on a character that
    // needs one, and "abc" has an odd number of hex digits. The last line simply stops, with no
    // line end.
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
    const std::string log = OpenLogging(registry, key);
    // Nine named values plus the garbage line make ten; the comment, the empty line and the key
    // record are not reported.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10);  // one line per damaged line

    // Used on the damaged file and again after the rewrite, so both must give the same answers.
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
    // Saving writes the whole file anew from what was understood, so a good value lost while
    // reading would be lost for good here.
    ASSERT_EQ(registry.Flush(), platform::kRegSuccess);
    Registry next(root.string());
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    expectGood(next, key);
}

TEST_F(RegistryTest, SeesChangesAnotherWriterMadeOnDisk) {
    // Two registries over one folder stand for two programs that share it.
    Registry mine(root.string()), theirs(root.string());
    const RegKey myKey = Create(mine);
    uint32_t size = 0;
    EXPECT_EQ(mine.QueryValue(myKey, u"Shared", nullptr, nullptr, &size), platform::kRegNotFound);

    const RegKey theirKey = Create(theirs);
    Set(theirs, theirKey, u"Shared", platform::kRegDword, Bytes({5, 0, 0, 0}));
    ASSERT_EQ(theirs.Flush(), platform::kRegSuccess);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The handle was opened before the other writer saved and still finds the new value, so an
    // access has to notice that the file changed.
    ASSERT_EQ(Get(mine, myKey, u"Shared", type, data), platform::kRegSuccess);
    EXPECT_EQ(data, Bytes({5, 0, 0, 0}));

    // A write of mine builds on their value instead of the copy read before it.
    Set(mine, myKey, u"Mine", platform::kRegDword, Bytes({6, 0, 0, 0}));
    ASSERT_EQ(mine.Flush(), platform::kRegSuccess);
    ASSERT_EQ(Get(theirs, theirKey, u"Shared", type, data), platform::kRegSuccess);
    ASSERT_EQ(Get(theirs, theirKey, u"Mine", type, data), platform::kRegSuccess);
    EXPECT_EQ(data, Bytes({6, 0, 0, 0}));

    // The file removed from under the registry: the key is gone, and a set brings it back.
    fs::remove(root / "HKEY_CURRENT_USER.txt");
    // The handle itself stays valid and the value is reported as not found, not the handle as
    // invalid.
    EXPECT_EQ(Get(mine, myKey, u"Shared", type, data), platform::kRegNotFound);
    RegKey reopened;
    EXPECT_EQ(mine.OpenKey(RegHive::CurrentUser, kPath, reopened), platform::kRegNotFound);
    // Setting through the old handle makes the key again, without a call to CreateKey.
    Set(mine, myKey, u"Again", platform::kRegDword, Bytes({7, 0, 0, 0}));
    ASSERT_EQ(mine.Flush(), platform::kRegSuccess);
    EXPECT_EQ(theirs.OpenKey(RegHive::CurrentUser, kPath, reopened), platform::kRegSuccess);
}

TEST_F(RegistryTest, UnsavedChangesStayOverWhatTheFileSaysNow) {
    // Mine, unsaved, meet the file another writer saved meanwhile: mine stay over it, its
    // values come in, and the next save holds both.
    const auto expectBoth = [](Registry& registry, RegKey key) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_EQ(Get(registry, key, u"Theirs", type, data), platform::kRegSuccess);
        EXPECT_EQ(data, Bytes({3, 0, 0, 0}));
        ASSERT_EQ(Get(registry, key, u"Mine", type, data), platform::kRegSuccess);
        EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
        ASSERT_EQ(Get(registry, key, u"Changed", type, data), platform::kRegSuccess);
        EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
        EXPECT_EQ(Get(registry, key, u"Gone", type, data), platform::kRegNotFound);
        RegKey newKey;
        EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, u"Software\\Velmar\\New", newKey), platform::kRegSuccess);
    };
    // The two writers' changes can meet at two moments. With true, the first check reads the
    // changed file before anything is saved; with false, Flush is the first to come across it.
    for (const bool accessBeforeSave : {true, false}) {
        SCOPED_TRACE(accessBeforeSave ? "read again at an access" : "read again by the save");
        fs::remove_all(root);
        {
            // Saved when the block ends, so both later registries start from Gone and Changed at
            // 1.
            Registry setup(root.string());
            const RegKey key = Create(setup);
            Set(setup, key, u"Gone", platform::kRegDword, Bytes({1, 0, 0, 0}));
            Set(setup, key, u"Changed", platform::kRegDword, Bytes({1, 0, 0, 0}));
        }
        // The long delay keeps these changes in memory while the other registry saves its own.
        Registry mine(root.string(), kNever);
        const RegKey myKey = Create(mine);
        Set(mine, myKey, u"Mine", platform::kRegDword, Bytes({2, 0, 0, 0}));
        Set(mine, myKey, u"Changed", platform::kRegDword, Bytes({2, 0, 0, 0}));
        ASSERT_EQ(mine.DeleteValue(myKey, u"Gone"), platform::kRegSuccess);
        Create(mine, u"Software\\Velmar\\New");
        {
            Registry theirs(root.string());
            const RegKey theirKey = Create(theirs);
            Set(theirs, theirKey, u"Theirs", platform::kRegDword, Bytes({3, 0, 0, 0}));
            Set(theirs, theirKey, u"Changed", platform::kRegDword, Bytes({3, 0, 0, 0}));
        }
        if (accessBeforeSave) expectBoth(mine, myKey);
        ASSERT_EQ(mine.Flush(), platform::kRegSuccess);
        expectBoth(mine, myKey);
        Registry next(root.string());
        // The key exists by now, so Create only opens it; the values must come from the saved
        // file.
        expectBoth(next, Create(next));
    }
}

TEST_F(RegistryTest, ChangesAreSavedByTheWriterOnFlushAndAtTheEnd) {
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        // Takes the owning pointer by reference, so that a case can end the registry as its way of
        // saving.
        std::function<void(std::unique_ptr<Registry>&)> save;
    };
    const std::vector<Case> cases = {
        {"flush", kNever, [](std::unique_ptr<Registry>& r) { EXPECT_EQ(r->Flush(), platform::kRegSuccess); }},
        {"end of the registry", kNever, [](std::unique_ptr<Registry>& r) { r.reset(); }},
        {"moving to another folder", kNever,
         [this](std::unique_ptr<Registry>& r) { r->SetRootFolder((dir / "elsewhere").string()); }},
        {"writer thread", Registry::kSaveDelay, [](std::unique_ptr<Registry>&) {}},
    };
    uint32_t value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so each uses a higher number than the last; otherwise a
        // value saved by an earlier case could pass for this one's.
        ++value;
        auto registry = std::make_unique<Registry>(root.string(), c.delay);
        const RegKey key = Create(*registry);
        for (uint32_t step = 0; step <= value; ++step) {  // a knob drag: only the last step needs saving
            ASSERT_EQ(registry->SetValue(key, u"Knob", platform::kRegDword, &step, 4), platform::kRegSuccess);
        }
        uint32_t inMemory = 0, size = 4;
        // The last step must be readable at once, whether or not it has been saved.
        ASSERT_EQ(registry->QueryValue(key, u"Knob", nullptr, &inMemory, &size), platform::kRegSuccess);
        EXPECT_EQ(inMemory, value);

        // Asks a new registry, which knows only the disk. A missing file, key or value counts as
        // not saved, as does an old number.
        const auto saved = [&] {
            Registry next(root.string());
            RegKey nextKey;
            uint32_t stored = 0, storedSize = 4;
            return next.OpenKey(RegHive::CurrentUser, kPath, nextKey) == platform::kRegSuccess &&
                   next.QueryValue(nextKey, u"Knob", nullptr, &stored, &storedSize) == platform::kRegSuccess &&
                   stored == value;
        };
        // Checked only with the endless delay, since with the normal one the writer thread may
        // already have saved.
        if (c.delay == kNever) {
            EXPECT_FALSE(saved());  // no change waits on the disk
        }
        // Does nothing in the writer-thread case, where the wait below is all that is needed.
        c.save(registry);
        // The writer saves within a second; the bound only catches a writer that never does.
        EXPECT_TRUE(testfiles::WaitUntil(saved, std::chrono::seconds(5), std::chrono::milliseconds(20)));
    }
}

// A knob dragged for a second: a thousand changes cost at most two rewrites of the file while the
// drag lasts, and the last value, changed just before a normal end, is on disk after it.
TEST_F(RegistryTest, AThousandChangesInASecondCostAtMostTwoRewrites) {
    auto registry = std::make_unique<Registry>(root.string());
    const RegKey key = Create(*registry);
    // Counted from here, so that saves made before the drag do not matter.
    const uint64_t before = registry->SaveCount();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t step = 1; step <= 1000; ++step) {
        ASSERT_EQ(registry->SetValue(key, u"Knob", platform::kRegDword, &step, 4), platform::kRegSuccess);
        // Each step waits for its own time after the common start, so small delays do not add up:
        // step 500 is due at 500 ms however late step 499 was.
        std::this_thread::sleep_until(start + std::chrono::microseconds(step * 1000));
    }
    // A loaded machine may stretch the second: each half second beyond it may cost one more.
    const auto late = std::chrono::steady_clock::now() - start - std::chrono::seconds(1);
    // A drag that ends 0.7 seconds late, with a save delay of half a second, gets 1 + 1 = 2 more
    // rewrites, a limit of 4.
    const uint64_t allowance = late > late.zero() ? static_cast<uint64_t>(late / Registry::kSaveDelay) + 1 : 0;
    // Read before the registry ends, so the final save is not counted against the limit.
    EXPECT_LE(registry->SaveCount() - before, 2u + allowance);
    registry.reset();  // the end of the program

    Registry next(root.string());
    RegKey nextKey;
    uint32_t stored = 0, size = 4;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, nextKey), platform::kRegSuccess);
    ASSERT_EQ(next.QueryValue(nextKey, u"Knob", nullptr, &stored, &size), platform::kRegSuccess);
    EXPECT_EQ(stored, 1000u);
}

TEST_F(RegistryTest, UnreadableFileIsToldOnceAndNeverReplaced) {
    // A hive "file" that cannot be read: every access fails and it is never replaced.
    fs::create_directories(root / "HKEY_CURRENT_USER.txt");
    std::vector<platform::RegFault> faults;  // outlives the registry, whose end may still report
    Registry registry(root.string());
    registry.SetFaultHandler([&faults](const platform::RegFault& fault) { faults.push_back(fault); });
    RegKey key;
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    // Creating fails too. Starting from an empty hive here would let a later save replace content
    // that could not be read.
    EXPECT_EQ(registry.CreateKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegIoFailed);
    EXPECT_EQ(registry.Flush(), platform::kRegSuccess);  // nothing to save
    EXPECT_TRUE(fs::is_directory(root / "HKEY_CURRENT_USER.txt"));
    // Three accesses failed, but the handler hears of the trouble once.
    ASSERT_EQ(faults.size(), 1u);
    // The fault says that reading failed, not saving, and carries the system's error for reading a
    // directory as a file.
    EXPECT_FALSE(faults[0].saving);
    EXPECT_EQ(faults[0].folder, root.string());
    EXPECT_EQ(faults[0].error, EISDIR);

    // The other hive of the folder works.
    EXPECT_EQ(registry.CreateKey(RegHive::LocalMachine, kPath, key), platform::kRegSuccess);
    // One hive that cannot be read does not keep the other from being saved.
    EXPECT_EQ(registry.Flush(), platform::kRegSuccess);
    EXPECT_EQ(faults.size(), 1u);
}

// Saving into a folder that cannot take the file: told once, however many changes and saves
// follow; the changes stay in memory, nothing stored is lost, and a later save that succeeds
// writes them all.
TEST_F(RegistryTest, FolderThatCannotBeSavedIntoIsToldOnceAndLosesNothing) {
    // The parent of the folder is a file: the folder cannot be made (root or not).
    std::ofstream(dir / "plain-file") << "x";
    const fs::path blocked = dir / "plain-file" / "Velmar";
    std::vector<platform::RegFault> faults;  // outlives the registry, whose end may still report
    Registry registry(blocked.string());
    registry.SetFaultHandler([&faults](const platform::RegFault& fault) { faults.push_back(fault); });
    // Succeeds although the folder cannot exist: a path below a plain file counts as a hive not
    // yet written, and creating a key needs no disk.
    const RegKey key = Create(registry);
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(registry.SetValue(key, u"Value", platform::kRegDword, &i, 4), platform::kRegSuccess);
        // Each Flush tries again and returns the failure to its caller; only the handler is spared
        // the repeats.
        EXPECT_EQ(registry.Flush(), platform::kRegIoFailed);
    }
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults[0].saving);
    EXPECT_EQ(faults[0].folder, blocked.string());
    EXPECT_EQ(faults[0].error, ENOTDIR);
    // The file in the way must not be removed or changed to make room for the folder.
    EXPECT_EQ(ReadFile(dir / "plain-file"), "x");
    uint32_t value = 0, size = 4;
    ASSERT_EQ(registry.QueryValue(key, u"Value", nullptr, &value, &size), platform::kRegSuccess);
    EXPECT_EQ(value, 3u);

    // The way cleared (and another writer's file there meanwhile), the next save holds every
    // change made since the first that failed.
    fs::remove(dir / "plain-file");
    {
        Registry other(blocked.string());
        // With the way cleared, the other registry makes the folder and saves its value when the
        // block ends.
        Set(other, Create(other), u"Other", platform::kRegDword, Bytes({5, 0, 0, 0}));
    }
    const uint32_t last = 4;
    ASSERT_EQ(registry.SetValue(key, u"Last", platform::kRegDword, &last, 4), platform::kRegSuccess);
    // This save has to bring together Value from the time of the failures, Last set after them,
    // and the other writer's Other.
    EXPECT_EQ(registry.Flush(), platform::kRegSuccess);
    Registry next(blocked.string());
    RegKey nextKey;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, nextKey), platform::kRegSuccess);
    ASSERT_EQ(next.QueryValue(nextKey, u"Value", nullptr, &value, &size), platform::kRegSuccess);
    EXPECT_EQ(value, 3u);
    ASSERT_EQ(next.QueryValue(nextKey, u"Last", nullptr, &value, &size), platform::kRegSuccess);
    EXPECT_EQ(value, 4u);
    ASSERT_EQ(next.QueryValue(nextKey, u"Other", nullptr, &value, &size), platform::kRegSuccess);
    EXPECT_EQ(value, 5u);
    // The save that worked and the reads after it add no report to the first one.
    EXPECT_EQ(faults.size(), 1u);
}

TEST_F(RegistryTest, ReadOnlyFolderIsToldOnceAndKeepsTheFile) {
    {
        Registry setup(root.string());
        Set(setup, Create(setup), u"Kept", platform::kRegDword, Bytes({1, 0, 0, 0}));
    }
    // Kept to compare byte for byte once the failed saves are over.
    const std::string before = ReadFile(root / "HKEY_CURRENT_USER.txt");
    // Root may write whatever the permission bits say, so the folder is handed to an ordinary user
    // and the checks run as that user.
    testprocess::GiveToUnprivilegedUser(dir.string());
    // The folder can be listed and its file opened, but nothing can be created in it, which is
    // what a save needs.
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);

    const int exit = testprocess::RunUnprivileged([&] {
        std::vector<platform::RegFault> faults;
        // With the long delay, the three Flush calls are the only attempts to save before the
        // fault is counted.
        Registry registry(root.string(), kNever);
        registry.SetFaultHandler([&faults](const platform::RegFault& fault) { faults.push_back(fault); });
        RegKey key;
        ASSERT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
        for (uint32_t i = 1; i <= 3; ++i) {
            ASSERT_EQ(registry.SetValue(key, u"New", platform::kRegDword, &i, 4), platform::kRegSuccess);
            EXPECT_EQ(registry.Flush(), platform::kRegIoFailed);
        }
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_TRUE(faults[0].saving);
        EXPECT_EQ(faults[0].error, EACCES);
        uint32_t value = 0, size = 4;
        // After the failed saves, the stored value and the unsaved one can both still be read.
        EXPECT_EQ(registry.QueryValue(key, u"Kept", nullptr, &value, &size), platform::kRegSuccess);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(registry.QueryValue(key, u"New", nullptr, &value, &size), platform::kRegSuccess);
        EXPECT_EQ(value, 3u);
    });
    // Comes before the skip and the checks, so that the folder can be read and removed whatever
    // happens next.
    fs::permissions(root, fs::perms::owner_all);
    if (exit == testprocess::kNoUnprivilegedUser) GTEST_SKIP() << "root here cannot become an unprivileged user";
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(ReadFile(root / "HKEY_CURRENT_USER.txt"), before);
    // A failed save must not leave a temporary file either.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"HKEY_CURRENT_USER.txt"});
}

TEST_F(RegistryTest, RootFolderCanBeMoved) {
    Registry registry((dir / "first").string());
    Set(registry, Create(registry), u"Where", platform::kRegDword, Bytes({1, 0, 0, 0}));
    // The value set just before has not been flushed; the move itself has to save it, into the old
    // folder and not the new one.
    registry.SetRootFolder((dir / "second").string());
    EXPECT_EQ(registry.HiveFilePath(RegHive::LocalMachine), (dir / "second" / "HKEY_LOCAL_MACHINE.txt").string());
    RegKey key;
    // Nothing is carried over: the new folder starts without the key.
    EXPECT_EQ(registry.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegNotFound);
    EXPECT_TRUE(fs::exists(dir / "first" / "HKEY_CURRENT_USER.txt"));
}

TEST_F(RegistryTest, DefaultFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable changes, since the pointer from getenv may then no longer hold
    // the old text. After that, saved only tells whether the variable was set.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/some/config", 1);
    EXPECT_EQ(Registry::DefaultRootFolder(), "/some/config/Velmar");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative path in the variable is ignored, and the folder falls back to .config under HOME.
    // Without a HOME there is nothing to compare with.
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
        // The thread number is captured by value because the loop goes on changing t. The registry
        // is captured by reference, which holds since all threads are joined before it ends.
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < kWrites; ++i) {
                // Each write opens and closes its own handle, so the threads compete for the
                // handles as well as for the values.
                RegKey key;
                if (registry.CreateKey(RegHive::CurrentUser, kPath, key) != platform::kRegSuccess) return;
                const std::string name = WriterValueName(t, i);
                // Different for each write, as kWrites is far below 1000: thread 3, write 19
                // stores 3019.
                const uint32_t v = static_cast<uint32_t>(t * 1000 + i);
                // The name is plain ASCII, so widening it character by character gives the right
                // UTF-16.
                registry.SetValue(key, std::u16string(name.begin(), name.end()), platform::kRegDword, &v, 4);
                registry.CloseKey(key);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(registry.Flush(), platform::kRegSuccess);

    Registry next(root.string());
    RegKey key;
    ASSERT_EQ(next.OpenKey(RegHive::CurrentUser, kPath, key), platform::kRegSuccess);
    // All 4 * 20 = 80 values must have reached the file; a thread that gave up early shows here as
    // a missing name.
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

std::u16string FixedName(uint32_t i) {
    const std::string name = WriterValueName(0, static_cast<int>(i));
    return std::u16string(name.begin(), name.end());
}

// A value large enough that a save takes a while, and that tells which save it came from.
std::u16string PayloadFor(uint32_t counter) {
    // Ten digits at most, the semicolon and the closing zero take 12.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u;", counter);
    // Repeats the counter until there are at least 4096 units: "12;" takes 1366 copies, 4098
    // units. A file that mixed two saves would not match the text expected for its counter.
    std::u16string text;
    while (text.size() < 4096) text.append(digits, digits + std::strlen(digits));
    return text;
}

// The child of the test below: saves the counter and its payload, one save after another, and
// tells the parent of each save that is complete.
[[noreturn]] void KeepSaving(const std::string& root, int acknowledgements) {
    // With so long a delay each save comes from Flush, so every counter stands for one save.
    Registry registry(root, std::chrono::hours(1));
    RegKey key;
    // Goes on from the stored counter, so the numbers keep rising from one child to the next.
    uint32_t counter = 0, size = 4;
    if (registry.OpenKey(RegHive::CurrentUser, kPath, key) != platform::kRegSuccess ||
        registry.QueryValue(key, u"Counter", nullptr, &counter, &size) != platform::kRegSuccess) {
        ::_exit(2);
    }
    for (;;) {
        ++counter;
        const std::vector<uint8_t> payload = SzBytes(PayloadFor(counter));
        // Counter and payload change before a single Flush and must reach the file together; a
        // counter with another save's payload would betray a torn file.
        registry.SetValue(key, u"Counter", platform::kRegDword, &counter, 4);
        registry.SetValue(key, u"Payload", platform::kRegSz, payload.data(), static_cast<uint32_t>(payload.size()));
        // A failing child leaves at once with a code of its own, 3 here, without running the exit
        // handlers and destructors it copied from the parent.
        if (registry.Flush() != platform::kRegSuccess) ::_exit(3);
        // Sent only once Flush has returned, so a number the parent receives stands for a
        // completed save.
        if (::write(acknowledgements, &counter, sizeof counter) != sizeof counter) ::_exit(4);
    }
}

TEST_F(RegistryTest, WritersKilledMidSaveLeaveTheOldOrTheNewFile) {
    constexpr int kRounds = 200, kFixedValues = 50;
    {
        Registry setup(root.string());
        const RegKey key = Create(setup);
        // The children never change these values, yet each of their saves writes them again; they
        // show whether anything unrelated gets lost.
        for (uint32_t i = 0; i < kFixedValues; ++i) {
            ASSERT_EQ(setup.SetValue(key, FixedName(i), platform::kRegDword, &i, 4),
                      platform::kRegSuccess);
        }
        // The children refuse to start without a counter, and the payload has to match it from the
        // first round on.
        const uint32_t zero = 0;
        ASSERT_EQ(setup.SetValue(key, u"Counter", platform::kRegDword, &zero, 4), platform::kRegSuccess);
        const std::vector<uint8_t> payload = SzBytes(PayloadFor(0));
        Set(setup, key, u"Payload", platform::kRegSz, payload);
    }

    // The fixed seed gives the same delays in each run, though where they fall within a save still
    // depends on the machine.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> killAfterUs(0, 10000);
    uint32_t saved = 0;  // the counter of the last complete save
    int killedMidSave = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const pid_t child = testprocess::Fork([&] {
            ::close(pipe[0]);
            // Never returns, so the child cannot run on into the rest of the test.
            KeepSaving(root.string(), pipe[1]);
        });
        ::close(pipe[1]);
        ASSERT_GT(child, 0);
        // Killed at a random moment once it is under way; many of the moments fall inside a save.
        uint32_t acknowledged = 0;
        // Waits for the first finished save, so that the kill comes when the child is busy saving.
        // The parent has closed its own writing end, so a child that dies early ends the wait
        // instead of hanging it.
        if (::read(pipe[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged) saved = acknowledged;
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
        ::kill(child, SIGKILL);
        // SIGKILL is 9, so 137 is expected; a child that gave up by itself with 2, 3 or 4 fails
        // here. With the child gone, the loop below reads the remaining numbers, and the last one
        // becomes saved.
        EXPECT_EQ(testprocess::Wait(child), 128 + SIGKILL);
        while (::read(pipe[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged) saved = acknowledged;
        ::close(pipe[0]);
        // Has to be looked at before the next registry opens, because its first access removes the
        // temporary file.
        if (FolderNames().size() > 1) ++killedMidSave;

        // The next start: the dead writer's temporary file goes, and the file holds one whole save.
        Registry next(root.string());
        RegKey key;
        ASSERT_EQ(OpenLogging(next, key), "");  // no damaged line
        ASSERT_EQ(FolderNames(), std::vector<std::string>{"HKEY_CURRENT_USER.txt"});
        uint32_t counter = 0, size = 4;
        ASSERT_EQ(next.QueryValue(key, u"Counter", nullptr, &counter, &size), platform::kRegSuccess);
        // If the child dies after a save took effect but before reporting it, the file is one
        // ahead: with 41 reported, it may hold 41 or 42.
        ASSERT_TRUE(counter == saved || counter == saved + 1) << counter << " after " << saved;
        uint32_t type = 0;
        std::vector<uint8_t> payload;
        ASSERT_EQ(Get(next, key, u"Payload", type, payload), platform::kRegSuccess);
        // Compared with the payload for the counter in the file, not for the one last reported,
        // since either save is allowed as long as it is whole.
        ASSERT_EQ(payload, SzBytes(PayloadFor(counter)));
        for (uint32_t i = 0; i < kFixedValues; ++i) {
            uint32_t fixed = 0;
            ASSERT_EQ(next.QueryValue(key, FixedName(i), nullptr, &fixed, &size),
                      platform::kRegSuccess);
            ASSERT_EQ(fixed, i);
        }
        // The next child counts on from the file, which may be one ahead of the last number
        // reported.
        saved = counter;
    }
    // Kills that fell inside a save left a temporary file; without any, the rounds proved little.
    EXPECT_GT(killedMidSave, 0);
    std::printf("kills that left a temporary file: %d of %d\n", killedMidSave, kRounds);
}

}  // namespace
