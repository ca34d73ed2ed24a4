/*
 * Keeps two hives of keys and typed values in memory, each backed by a text file that several
 * processes may share. Calls that read or edit values take an Access and then Refresh, which reads
 * the file again when its stamp has changed and lays pending edits back over it. An edit goes both
 * into the key map and into the hive's unsaved changes, and ChangeMade sets the time by which the
 * writer thread must save them. mMutex guards this state; mSaveMutex is taken before it and stays
 * held while Save lets mMutex go to write to disk.
 */
#include "platform/Registry.h"

#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// The hive file format. One record per line, fields separated by tabs:
//   key    <path>
//   value  <path>  <name>  <type>  <data>
// Paths and names are the UTF-16 text in UTF-8, with \\ \t \n \r escaped and \uXXXX for other
// control characters and for unpaired surrogates, so that every code unit survives. Types and
// their data: "dword" with a decimal number, "sz" with the text without its terminating zero
// (escaped as above), "binary" with hex bytes. A DWORD or SZ value whose bytes do not have that
// shape (a DWORD not of 4 bytes, an SZ of odd size or without a terminating zero) is written as
// "dword/hex" or "sz/hex" with its bytes in hex. Lines starting with '#' and empty lines are
// comments. A line that does not parse is skipped; nothing else depends on it. Lines end in LF;
// a CR before it (a file edited on another system) is not part of the line.

const char* HiveFileName(RegHive hive) {
    return hive == RegHive::CurrentUser ? "HKEY_CURRENT_USER.txt" : "HKEY_LOCAL_MACHINE.txt";
}

bool ValidHive(RegHive hive) {
    return hive == RegHive::CurrentUser || hive == RegHive::LocalMachine;
}

// Folds ASCII letters only, so names that differ in the case of an accented letter stay different
// names.
char16_t FoldAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Empty, or components without empty ones between the backslashes.
bool ValidKeyPath(std::u16string_view path) {
    if (path.empty()) return true;
    if (path.front() == u'\\' || path.back() == u'\\') return false;
    return path.find(u"\\\\") == std::u16string_view::npos;
}

// Takes a code point that is no surrogate; EscapeField writes unpaired ones as escapes before they
// get here. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The result holds no raw tab, LF or CR, which is what lets FormatHive join fields with tabs and
// ParseHive cut the text at line ends before anything is unescaped.
std::string EscapeField(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'\\': out += "\\\\"; continue;
            case u'\t': out += "\\t"; continue;
            case u'\n': out += "\\n"; continue;
            case u'\r': out += "\\r"; continue;
            default: break;
        }
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00), out);
            ++i;
        } else if (c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // Six characters and the terminating zero; a 16-bit unit never needs more than four
            // hex digits.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendUtf8(c, out);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict UTF-8 (no overlong forms, no encoded surrogates) with the escapes of EscapeField.
bool UnescapeField(std::string_view field, std::u16string& out) {
    // On failure `out` keeps what was decoded up to the bad byte, so callers use it only when the
    // result is true.
    out.clear();
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(field[at]); };
    while (i < field.size()) {
        const uint8_t b = byte(i);
        if (b == '\\') {
            if (i + 1 >= field.size()) return false;
            const char e = field[i + 1];
            i += 2;
            switch (e) {
                case '\\': out += u'\\'; break;
                case 't': out += u'\t'; break;
                case 'n': out += u'\n'; break;
                case 'r': out += u'\r'; break;
                case 'u': {
                    if (i + 4 > field.size()) return false;
                    uint32_t unit = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int d = HexDigit(field[i + k]);
                        if (d < 0) return false;
                        unit = unit * 16 + static_cast<uint32_t>(d);
                    }
                    // The unit goes in as it is, surrogate or not; this is how an unpaired
                    // surrogate written by EscapeField comes back.
                    out += static_cast<char16_t>(unit);
                    i += 4;
                    break;
                }
                default: return false;
            }
            continue;
        }
        uint32_t cp;
        size_t length;
        uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (b < 0x80) {
            cp = b;
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            length = 3;
            // The narrowed second byte is what makes the check strict: after E0 anything below A0
            // would encode less than U+0800, after ED anything above 9F a surrogate. In the same
            // way F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
            // U+10FFFF.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the field is refused here, before its missing bytes are
        // read.
        if (i + length > field.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t c = byte(i + k);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        i += length;
        if (cp >= 0x10000) {
            // The reverse of the pairing in EscapeField: 0x1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Takes digits of either case, though ToHex writes lower case. Empty text is valid and gives no
// bytes, so an empty binary value survives the file.
bool FromHex(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Low byte first whatever the machine's byte order, matching how FormatValue puts the units
// together again: 'A' becomes 41 00.
std::vector<uint8_t> UnitsToBytes(std::u16string_view units) {
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

// The type field and data field of a value, in the form the file keeps it.
void FormatValue(uint32_t type, const std::vector<uint8_t>& data, std::string& typeField, std::string& dataField) {
    if (type == kRegDword && data.size() == 4) {
        // The four bytes are read low byte first, so 10 27 00 00 is written as 10000.
        const uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        typeField = "dword";
        dataField = std::to_string(v);
    } else if (type == kRegSz && data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
               data[data.size() - 2] == 0) {
        std::u16string text;
        for (size_t i = 0; i + 2 < data.size(); i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
        typeField = "sz";
        dataField = EscapeField(text);
    } else if (type == kRegBinary) {
        typeField = "binary";
        dataField = ToHex(data);
    } else {
        // SetValue and ParseValue let in three types only, so whatever is not a DWORD here is an
        // SZ whose bytes do not have the regular shape.
        typeField = type == kRegDword ? "dword/hex" : "sz/hex";
        dataField = ToHex(data);
    }
}

// The inverse of FormatValue: the bytes that went in come out again. On failure `type` and `data`
// may already be changed, so the caller drops them.
bool ParseValue(std::string_view typeField, std::string_view dataField, uint32_t& type, std::vector<uint8_t>& data) {
    if (typeField == "dword") {
        uint32_t v = 0;
        const auto [end, ec] = std::from_chars(dataField.data(), dataField.data() + dataField.size(), v);
        // The whole field must be the number: "12x" stops early and is refused, as are a sign and
        // anything above 4294967295.
        if (ec != std::errc() || end != dataField.data() + dataField.size() || dataField.empty()) return false;
        type = kRegDword;
        data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return true;
    }
    if (typeField == "sz") {
        std::u16string text;
        if (!UnescapeField(dataField, text)) return false;
        text += u'\0';
        type = kRegSz;
        data = UnitsToBytes(text);
        return true;
    }
    if (typeField == "binary") {
        type = kRegBinary;
        return FromHex(dataField, data);
    }
    if (typeField == "dword/hex" || typeField == "sz/hex") {
        type = typeField == "dword/hex" ? kRegDword : kRegSz;
        return FromHex(dataField, data);
    }
    return false;
}

// Empty fields are kept, and the result has at least one field, so ParseHive may look at fields[0]
// unchecked. A value with an empty name, "value", path, nothing, type, data, still counts five.
// The views point into the line's text and live no longer than it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// The two helpers below are templates only because the key map is a private type of Registry.
template <typename Keys>
void AddKeyWithParents(Keys& keys, const std::u16string& path) {
    if (path.empty()) return;  // the root always exists
    // Each backslash ends one parent: for A\B\C this adds A, then A\B, and the line after the loop
    // adds the full path. try_emplace leaves keys that are already there, and their values, alone.
    for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        keys.try_emplace(path.substr(0, at));
    }
    keys.try_emplace(path);
}

template <typename Keys>
void ParseHive(const std::string& content, const std::string& fileName, Keys& keys) {
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // The last line may lack its LF; `start` then lands past the end and the loop stops.
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        const std::vector<std::string_view> fields = SplitTabs(line);
        std::u16string path, name;
        // Stays false for an unknown record word or a wrong number of fields, so such lines are
        // reported as damaged like those whose fields do not parse.
        bool good = false;
        if (fields[0] == "key" && fields.size() == 2) {
            good = UnescapeField(fields[1], path) && ValidKeyPath(path);
            if (good) AddKeyWithParents(keys, path);
        } else if (fields[0] == "value" && fields.size() == 5) {
            uint32_t type = 0;
            std::vector<uint8_t> data;
            good = UnescapeField(fields[1], path) && ValidKeyPath(path) && UnescapeField(fields[2], name) &&
                   ParseValue(fields[3], fields[4], type, data);
            if (good) {
                // A value record is enough to bring its key into being; no key record has to come
                // before it. When the same value appears twice, the later line wins.
                AddKeyWithParents(keys, path);
                auto& value = keys[path][name];
                value.type = type;
                value.data = std::move(data);
            }
        }
        if (!good) std::fprintf(stderr, "registry: %s line %zu is damaged and was skipped\n", fileName.c_str(), lineNumber);
    }
}

// Writes content to path so that a crash at any moment leaves either the old or the new file
// (platform/FileReplace). 0, or the errno of the call that failed.
int WriteFileAtomically(const std::string& folder, const std::string& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.value() != 0 ? ec.value() : EIO;
    ReplacementFile temp;
    if (!temp.Create(FileNameFromUtf8(path))) return temp.GetError();
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), temp.File()) != content.size()) {
        // A short write need not set errno, and 0 would tell the caller that the save succeeded,
        // so EIO stands in for it.
        const int error = errno;
        return error != 0 ? error : EIO;
    }
    return temp.Commit() ? 0 : temp.GetError();
}

}  // namespace

// Orders by folded units first and by length second: "Run" and "RUN" are equal, neither being
// less, and "ab" comes before "ABC" because the first two units match and 2 < 3.
bool Registry::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Device and inode tell a replaced file from the one read before even when size and time agree;
// size and the nanosecond time catch an edit made in place.
Registry::FileStamp Registry::StampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeSeconds = st.st_mtim.tv_sec;
    s.mtimeNanoseconds = st.st_mtim.tv_nsec;
    return s;
}

// The lock scope of a public call. NoteFault only queues faults while the mutex is held; the end
// of the scope hands them to the handler with both locks released, so a handler may call back into
// the registry.
class Registry::Access {
public:
    explicit Access(Registry& registry, bool saving = false) : mRegistry(registry) {
        // The save mutex comes first, here and everywhere. Save gives up mMutex and takes it again
        // while the save mutex is held, so the opposite order could deadlock.
        if (saving) mSaveLock = std::unique_lock(registry.mSaveMutex);
        lock = std::unique_lock(registry.mMutex);
    }
    ~Access() {
        std::vector<RegFault> faults;
        std::function<void(const RegFault&)> handler;
        if (!mRegistry.mFaultsToReport.empty()) {
            // Queue and handler are taken while the lock still holds, so each fault is delivered
            // by one scope only. Without a handler the queued faults are dropped.
            faults.swap(mRegistry.mFaultsToReport);
            handler = mRegistry.mFaultHandler;
        }
        lock.unlock();
        if (mSaveLock.owns_lock()) mSaveLock.unlock();
        if (handler) {
            for (const RegFault& fault : faults) handler(fault);
        }
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    std::unique_lock<std::mutex> lock;

private:
    Registry& mRegistry;
    std::unique_lock<std::mutex> mSaveLock;
};

// Reads nothing and starts no thread: the first access loads a hive, and the first change starts
// the writer.
Registry::Registry(std::string rootFolder, std::chrono::milliseconds saveDelay)
    : mSaveDelay(saveDelay), mRoot(std::move(rootFolder)) {}

Registry::~Registry() {
    {
        std::lock_guard lock(mMutex);
        // Set under the mutex so that the writer cannot miss it between testing the flag and going
        // to sleep; it also keeps ChangeMade from starting a thread now.
        mStopping = true;
    }
    mWake.notify_all();
    if (mWriter.joinable()) mWriter.join();
    // The writer leaves its loop without saving what was not yet due, so the rest is written here,
    // after the join.
    Flush();
}

Registry& Registry::Default() {
    // Built on first use and destroyed at normal program exit, where the destructor saves pending
    // changes.
    static Registry registry(DefaultRootFolder());
    return registry;
}

std::string Registry::DefaultRootFolder() {
    // A relative path in XDG_CONFIG_HOME is ignored, as the base directory specification asks, and
    // the home folder is used instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/Velmar";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // pw_dir points into `buffer`, so it is copied into `home` before the buffer goes out of
        // scope.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) home = found->pw_dir;
    }
    return home + "/.config/Velmar";
}

void Registry::SetRootFolder(std::string rootFolder) {
    Access access(*this, true);
    // Must come before the root changes, since Save builds its path from mRoot: pending changes
    // belong to the old folder. Open handles are kept and from then on name the same paths under
    // the new one.
    SaveAll(access.lock);
    mRoot = std::move(rootFolder);
    // The new folder has its own leftovers, so the next Refresh sweeps again.
    mFolderSwept = false;
    for (Hive& hive : mHives) hive = Hive{};
}

// A call already past its locks holds a copy of the former handler, so that one may still run for
// a moment after this returns. Handlers run on whichever thread met the fault, the writer thread
// included.
void Registry::SetFaultHandler(std::function<void(const RegFault&)> handler) {
    std::lock_guard lock(mMutex);
    mFaultHandler = std::move(handler);
}

std::string Registry::RootFolder() const {
    std::lock_guard lock(mMutex);
    return mRoot;
}

std::string Registry::HiveFilePath(RegHive hive) const {
    std::lock_guard lock(mMutex);
    return mRoot + "/" + HiveFileName(hive);
}

// Replays edits over keys freshly read from the file. Callers apply the set being saved first and
// the unsaved one second, so that the newest edit wins.
void Registry::ApplyChanges(const Changes& changes, Keys& keys) {
    for (const auto& [path, change] : changes) {
        if (change.created) {
            AddKeyWithParents(keys, path);
            // Matters for the root: AddKeyWithParents adds nothing for an empty path, and without
            // an entry the lookup below would skip values set directly in the root.
            keys.try_emplace(path);
        }
        const auto key = keys.find(path);
        if (key == keys.end()) continue;  // a deletion in a key the file no longer holds
        for (const auto& [name, value] : change.values) {
            if (value) key->second[name] = *value;
            else key->second.erase(name);
        }
    }
}

// Folds the edits of a failed save back under those made while it ran. try_emplace keeps what is
// there: if the failed save held x = 1 and x was set to 2 or deleted meanwhile, the newer edit
// stays.
void Registry::MergeOlderChanges(Changes older, Changes& newer) {
    for (auto& [path, change] : older) {
        KeyChanges& merged = newer[path];
        merged.created = merged.created || change.created;
        for (auto& [name, value] : change.values) merged.values.try_emplace(name, std::move(value));
    }
}

// Reports a lasting fault once rather than on every access. The flag falls when a read or a save
// succeeds, and the next failure is then reported again. Reading and saving are tracked apart.
void Registry::NoteFault(RegHive which, bool saving, int error) {
    Hive& hive = HiveOf(which);
    bool& faulty = saving ? hive.saveFault : hive.readFault;
    if (faulty) return;
    faulty = true;
    mFaultsToReport.push_back(RegFault{which, saving, mRoot, error});
}

// Brings the hive's keys up to date with its file; called with mMutex held. After a failure
// `loaded` is false, so the next access tries again instead of answering from old keys.
int32_t Registry::Refresh(RegHive which) {
    if (!mFolderSwept) {
        // What writers that died mid-save left beside the hive files.
        for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine})
            RemoveStaleReplacements(FileNameFromUtf8(mRoot + "/" + HiveFileName(hive)));
        mFolderSwept = true;
    }
    Hive& hive = HiveOf(which);
    const std::string path = mRoot + "/" + HiveFileName(which);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {  // not there, or a file where a folder should be
            hive.loaded = false;
            NoteFault(which, false, errno);
            return kRegIoFailed;
        }
        // Without a file the hive consists of pending edits alone. It is rebuilt on the first
        // access or when the file has vanished since; otherwise the keys in memory already hold
        // them.
        if (!hive.loaded || hive.stamp.exists) {
            hive.keys.clear();
            ApplyChanges(hive.saving, hive.keys);
            ApplyChanges(hive.unsaved, hive.keys);
            hive.stamp = FileStamp{};
            hive.loaded = true;
        }
        hive.readFault = false;
        return kRegSuccess;
    }
    if (hive.loaded && hive.stamp == StampOf(st)) return kRegSuccess;

    // A file that exists but cannot be read fails every access: answering "empty" would let the
    // next save replace it.
    hive.loaded = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NoteFault(which, false, errno);
        return kRegIoFailed;
    }
    std::string content;
    // Stamps the file actually opened, since the path may have been given another one after the
    // stat above. Taking the stamp before reading means that a write during the read shows as a
    // change at the next access.
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    // Only a hint; the loop reads to the end of the file, whatever its size has become.
    if (error == 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error != 0) {
        NoteFault(which, false, error);
        return kRegIoFailed;
    }

    hive.keys.clear();
    ParseHive(content, path, hive.keys);
    // What is not saved yet stays as it was made, over whatever the file says now.
    ApplyChanges(hive.saving, hive.keys);
    ApplyChanges(hive.unsaved, hive.keys);
    hive.stamp = StampOf(st);
    hive.loaded = true;
    hive.readFault = false;
    return kRegSuccess;
}

std::string Registry::FormatHive(RegHive which, const Keys& keys) {
    std::string content = "# Velmar registry, hive ";
    content += which == RegHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    content += ". Records, tab-separated: \"key\" path | \"value\" path name type data\n";
    std::string typeField, dataField;
    for (const auto& [path, values] : keys) {
        const std::string escapedPath = EscapeField(path);
        // Keys get a record of their own even when they hold values, so that one without any is
        // not lost.
        content += "key\t" + escapedPath + "\n";
        for (const auto& [name, value] : values) {
            FormatValue(value.type, value.data, typeField, dataField);
            content += "value\t" + escapedPath + "\t" + EscapeField(name) + "\t" + typeField + "\t" + dataField + "\n";
        }
    }
    return content;
}

void Registry::ChangeMade(RegHive which) {
    Hive& hive = HiveOf(which);
    // The time runs from the first unsaved change and later ones do not push it back: with a delay
    // of 500 ms, changes at 0, 200 and 400 ms are saved together at 500 ms, and a steady stream
    // cannot put the save off forever.
    if (hive.due) return;
    hive.due = true;
    hive.dueAt = Clock::now() + mSaveDelay;
    if (!mWriterStarted && !mStopping) {
        // Set before the attempt, so a thread that could not start is not tried again at each
        // change.
        mWriterStarted = true;
        try {
            mWriter = std::thread([this] { WriterLoop(); });
        } catch (const std::system_error& e) {
            // The changes are then saved by Flush and on destruction only.
            std::fprintf(stderr, "registry: no writer thread (%s); changes are saved at exit\n", e.what());
        }
    }
    mWake.notify_one();
}

// The caller holds the save mutex and passes its lock on mMutex, which is released during the
// write and held again on return. Pointers into the hive's maps must not be kept across this call.
int32_t Registry::Save(RegHive which, std::unique_lock<std::mutex>& lock) {
    Hive& hive = HiveOf(which);
    // Cleared before the mutex is let go, so that a change made during the write sets a new due
    // time. After a failure the edits wait for the next change or Flush.
    hive.due = false;
    if (hive.unsaved.empty()) return kRegSuccess;
    // What another process saved since the last read is read first, so that this save keeps it;
    // a file that cannot be read is never replaced.
    if (Refresh(which) != kRegSuccess) return kRegIoFailed;
    const std::string content = FormatHive(which, hive.keys);
    const std::string folder = mRoot;
    const std::string path = folder + "/" + HiveFileName(which);
    // Moved aside, not dropped: a Refresh during the write may still read the old file and needs
    // these edits to lay over it. `unsaved` then collects only what is changed from here on.
    hive.saving = std::move(hive.unsaved);
    hive.unsaved.clear();

    // Other threads can read and change values while the disk is busy; content and paths are local
    // copies, so the write needs nothing the mutex guards.
    lock.unlock();
    const int error = WriteFileAtomically(folder, path, content);
    struct stat st;
    const bool stamped = error == 0 && ::stat(path.c_str(), &st) == 0;
    lock.lock();

    if (error != 0) {
        // Kept for the next save, under what was changed meanwhile.
        MergeOlderChanges(std::move(hive.saving), hive.unsaved);
        hive.saving.clear();
        NoteFault(which, true, error);
        return kRegIoFailed;
    }
    hive.saving.clear();
    hive.saveFault = false;
    mSaveCount.fetch_add(1, std::memory_order_relaxed);
    // Adopt the new file's stamp so that the next access does not read back what was just
    // written; without one, the next access reads the file again.
    hive.loaded = stamped;
    if (stamped) hive.stamp = StampOf(st);
    return kRegSuccess;
}

int32_t Registry::SaveAll(std::unique_lock<std::mutex>& lock) {
    int32_t result = kRegSuccess;
    for (int i = 0; i < kHiveCount; ++i) {
        // A failure in one hive does not keep the other from being saved.
        if (Save(static_cast<RegHive>(i), lock) != kRegSuccess) result = kRegIoFailed;
    }
    return result;
}

int32_t Registry::Flush() {
    Access access(*this, true);
    return SaveAll(access.lock);
}

void Registry::WriterLoop() {
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        std::optional<Clock::time_point> next;
        for (const Hive& hive : mHives) {
            // The earliest due time of the hives decides how long to sleep.
            if (hive.due && (!next || hive.dueAt < *next)) next = hive.dueAt;
        }
        if (!next) {
            mWake.wait(lock);
            continue;
        }
        if (Clock::now() < *next) {
            // May wake early, for a new change or for the stop; going round the loop works out the
            // due time afresh either way.
            mWake.wait_until(lock, *next);
            continue;
        }
        // Access locks mMutex itself, after the save mutex, so it must be free here. The inner
        // block ends before the mutex is taken again, which lets the fault handler run without it.
        lock.unlock();
        {
            Access access(*this, true);
            const Clock::time_point now = Clock::now();
            for (int i = 0; i < kHiveCount; ++i) {
                const Hive& hive = mHives[i];
                // Checked again because a Flush may have saved the hive while no lock was held.
                if (hive.due && hive.dueAt <= now) Save(static_cast<RegHive>(i), access.lock);
            }
        }
        lock.lock();
    }
}

// The pointer is good only while mMutex is held, since CloseKey may remove the entry. A null
// result means the handle was never given out or is closed.
const Registry::OpenKeyEntry* Registry::FindOpenKey(RegKey key) const {
    const auto it = mOpenKeys.find(key.id);
    return it == mOpenKeys.end() ? nullptr : &it->second;
}

// A handle records hive and path, not a place in the key map, so it stays usable when Refresh
// clears and rebuilds that map.
RegKey Registry::AddOpenKey(RegHive hive, std::u16string path) {
    RegKey key{mNextKeyId++};
    if (mNextKeyId == 0) mNextKeyId = 1;  // 0 is never a handle
    mOpenKeys.emplace(key.id, OpenKeyEntry{hive, std::move(path)});
    return key;
}

int32_t Registry::OpenKey(RegHive hive, std::u16string_view path, RegKey& key) {
    if (!ValidHive(hive) || !ValidKeyPath(path)) return kRegInvalidParameter;
    Access access(*this);
    if (const int32_t error = Refresh(hive); error != kRegSuccess) return error;
    const Keys& keys = HiveOf(hive).keys;
    std::u16string fullPath(path);
    // The root opens even when the hive is empty. On this and the other failures `key` is left as
    // it was.
    if (!fullPath.empty() && keys.find(fullPath) == keys.end()) return kRegNotFound;
    key = AddOpenKey(hive, std::move(fullPath));
    return kRegSuccess;
}

int32_t Registry::CreateKey(RegHive hive, std::u16string_view path, RegKey& key) {
    if (!ValidHive(hive) || !ValidKeyPath(path)) return kRegInvalidParameter;
    Access access(*this);
    if (const int32_t error = Refresh(hive); error != kRegSuccess) return error;
    Hive& h = HiveOf(hive);
    std::u16string fullPath(path);
    if (!fullPath.empty() && h.keys.find(fullPath) == h.keys.end()) {
        AddKeyWithParents(h.keys, fullPath);
        // Only the full path is noted; ApplyChanges adds its parents again. A key that exists
        // already leaves nothing to save.
        h.unsaved[fullPath].created = true;
        ChangeMade(hive);
    }
    key = AddOpenKey(hive, std::move(fullPath));
    return kRegSuccess;
}

int32_t Registry::CloseKey(RegKey key) {
    std::lock_guard lock(mMutex);
    // Closing a handle a second time finds no entry and reports an invalid handle.
    return mOpenKeys.erase(key.id) == 1 ? kRegSuccess : kRegInvalidHandle;
}

int32_t Registry::QueryValue(RegKey key, std::u16string_view name, uint32_t* type, void* data, uint32_t* size) {
    if (data && !size) return kRegInvalidParameter;
    Access access(*this);
    const OpenKeyEntry* open = FindOpenKey(key);
    if (!open) return kRegInvalidHandle;
    if (const int32_t error = Refresh(open->hive); error != kRegSuccess) return error;
    const Keys& keys = HiveOf(open->hive).keys;
    const auto k = keys.find(open->path);
    if (k == keys.end()) return kRegNotFound;
    // The key may have gone from the file since it was opened, hence the check above; a missing
    // key and a missing value give the same answer.
    const auto v = k->second.find(std::u16string(name));
    if (v == k->second.end()) return kRegNotFound;

    const Value& value = v->second;
    const auto stored = static_cast<uint32_t>(value.data.size());
    if (type) *type = value.type;
    if (data) {
        // A buffer too small is left untouched and `size` receives the bytes needed: 4 offered for
        // 10 stored gives kRegMoreData and 10. With null `data` the call succeeds and just reports
        // type and size.
        if (*size < stored) {
            *size = stored;
            return kRegMoreData;
        }
        if (stored > 0) std::memcpy(data, value.data.data(), stored);
    }
    if (size) *size = stored;
    return kRegSuccess;
}

int32_t Registry::SetValue(RegKey key, std::u16string_view name, uint32_t type, const void* data, uint32_t size) {
    if (type != kRegDword && type != kRegSz && type != kRegBinary) return kRegInvalidParameter;
    if (!data && size > 0) return kRegInvalidParameter;
    Access access(*this);
    const OpenKeyEntry* open = FindOpenKey(key);
    if (!open) return kRegInvalidHandle;
    if (const int32_t error = Refresh(open->hive); error != kRegSuccess) return error;
    Hive& hive = HiveOf(open->hive);
    // Another process may have rewritten the file without this key since it was opened.
    AddKeyWithParents(hive.keys, open->path);
    Value& value = hive.keys[open->path][std::u16string(name)];
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    KeyChanges& change = hive.unsaved[open->path];
    // The key is marked too, so that the value survives even if another process rewrites the file
    // without the key before the save.
    change.created = true;
    change.values[std::u16string(name)] = value;
    ChangeMade(open->hive);
    return kRegSuccess;
}

int32_t Registry::DeleteValue(RegKey key, std::u16string_view name) {
    Access access(*this);
    const OpenKeyEntry* open = FindOpenKey(key);
    if (!open) return kRegInvalidHandle;
    if (const int32_t error = Refresh(open->hive); error != kRegSuccess) return error;
    Hive& hive = HiveOf(open->hive);
    const auto k = hive.keys.find(open->path);
    if (k == hive.keys.end() || k->second.erase(std::u16string(name)) == 0) return kRegNotFound;
    // An empty optional records the deletion, so that ApplyChanges removes the value again when
    // the file is re-read. `created` is not set: a deletion alone must not bring back a key that
    // is gone from the file.
    hive.unsaved[open->path].values[std::u16string(name)] = std::nullopt;
    ChangeMade(open->hive);
    return kRegSuccess;
}

}  // namespace platform
