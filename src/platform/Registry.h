// The registry: hives of keys holding named, typed values (DWORD, SZ, BINARY), with the open,
// create, query, set and delete semantics of a system registry. Each hive lives in one text file
// of the user under the root folder ($XDG_CONFIG_HOME/Velmar, else ~/.config/Velmar) and is
// rewritten atomically on every change; an access first re-reads the file when it changed on disk,
// so other processes and later starts see the values. Any thread may use a registry object: one
// mutex inside it serialises every operation, file I/O included. Never from the audio thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct stat;

namespace platform {

enum class RegHive : uint8_t { CurrentUser, LocalMachine };

// Value types, numbered as a registry numbers them.
inline constexpr uint32_t kRegSz = 1;      // UTF-16 text, little-endian units, terminating zero included
inline constexpr uint32_t kRegBinary = 3;  // raw bytes
inline constexpr uint32_t kRegDword = 4;   // 4 bytes, little-endian

// Results, numbered as the system error codes a registry returns.
inline constexpr int32_t kRegSuccess = 0;
inline constexpr int32_t kRegNotFound = 2;           // no such key or value
inline constexpr int32_t kRegInvalidHandle = 6;      // the key handle is not open
inline constexpr int32_t kRegInvalidParameter = 87;  // bad path, type or size argument
inline constexpr int32_t kRegMoreData = 234;         // the caller's buffer is smaller than the data
inline constexpr int32_t kRegIoFailed = 1016;        // the hive file could not be read or written

// An open key; 0 is never a valid handle.
struct RegKey {
    uint32_t id = 0;
};

class Registry {
public:
    // rootFolder holds the hive files; it is created on the first write.
    explicit Registry(std::string rootFolder);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process's registry, over DefaultRootFolder().
    static Registry& Default();
    // $XDG_CONFIG_HOME/Velmar when that variable holds an absolute path, else $HOME/.config/Velmar.
    static std::string DefaultRootFolder();

    // Points the registry at another folder (tests use a temporary one). Open keys stay open and
    // refer to the same paths in the new folder's hives.
    void SetRootFolder(std::string rootFolder);
    std::string RootFolder() const;
    std::string HiveFilePath(RegHive hive) const;

    // Key paths are backslash-separated, compared without regard to ASCII case; the empty path
    // is the hive's root. OpenKey fails with kRegNotFound when the key does not exist. CreateKey
    // opens the key, creating it and any missing parent first.
    int32_t OpenKey(RegHive hive, std::u16string_view path, RegKey& key);
    int32_t CreateKey(RegHive hive, std::u16string_view path, RegKey& key);
    int32_t CloseKey(RegKey key);

    // With data null, *size receives the stored size. Otherwise *size is the buffer's size on
    // entry; a stored value longer than that fails with kRegMoreData, leaves the buffer untouched
    // and sets *size to the stored size; else the bytes are copied and *size is their count.
    // type may be null. A missing value fails with kRegNotFound.
    int32_t QueryValue(RegKey key, std::u16string_view name, uint32_t* type, void* data, uint32_t* size);
    // Stores (or replaces) the value. type is kRegDword, kRegSz or kRegBinary; the bytes are
    // stored as given.
    int32_t SetValue(RegKey key, std::u16string_view name, uint32_t type, const void* data, uint32_t size);
    // Fails with kRegNotFound when the value does not exist.
    int32_t DeleteValue(RegKey key, std::u16string_view name);

private:
    // Orders names and paths without regard to ASCII case, as the registry compares them.
    struct NameLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    struct Value {
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    using Values = std::map<std::u16string, Value, NameLess>;
    using Keys = std::map<std::u16string, Values, NameLess>;  // full path -> its values

    // What the file looked like when it was last read or written.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtimeSeconds = 0;
        int64_t mtimeNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Hive {
        bool loaded = false;
        FileStamp stamp;
        Keys keys;
    };
    struct OpenKeyEntry {
        RegHive hive;
        std::u16string path;
    };

    static constexpr int kHiveCount = 2;

    static FileStamp StampOf(const struct stat& st);
    // Brings the hive up to date with its file; kRegSuccess or kRegIoFailed.
    int32_t Refresh(RegHive hive);
    // Writes keys as the hive's new file content and adopts them on success; kRegSuccess or
    // kRegIoFailed (the hive and its file then stay as they were).
    int32_t Commit(RegHive hive, Keys keys);
    const OpenKeyEntry* FindOpenKey(RegKey key) const;
    RegKey AddOpenKey(RegHive hive, std::u16string path);

    mutable std::mutex mMutex;
    std::string mRoot;
    Hive mHives[kHiveCount];
    std::map<uint32_t, OpenKeyEntry> mOpenKeys;
    uint32_t mNextKeyId = 1;
};

}  // namespace platform
