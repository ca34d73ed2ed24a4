// The registry: hives of keys holding named, typed values (DWORD, SZ, BINARY), with the open,
// create, query, set and delete semantics of a system registry. Each hive lives in one text file
// of the user under the root folder ($XDG_CONFIG_HOME/Velmar, else ~/.config/Velmar). A change is
// in memory at once; the registry's own writer thread saves the hive within a second of it, and
// whatever is still unsaved is saved by Flush and on destruction, so a run of changes (a knob
// drag) costs one write rather than one per step. Every save replaces the file atomically (a
// temporary file beside it, flushed to disk, then renamed over it); the temporary files a crash
// left behind are removed when the registry first touches the folder. An access first re-reads
// the file when it changed on disk, so other processes and later starts see the values, and
// changes not yet saved are laid over what it reads. A file or folder that cannot be read or
// written is told once to the fault handler; a hive that cannot be read refuses every access
// and is never overwritten. Any thread may use a registry object: one mutex inside it
// serialises the accesses; file writes run outside it. Never from the audio thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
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

// A hive file that could not be read or saved.
struct RegFault {
    RegHive hive = RegHive::CurrentUser;
    bool saving = false;  // saving failed; else reading
    std::string folder;   // the root folder
    int error = 0;        // the errno of the failed call
};

class Registry {
public:
    // How long after a change the writer thread saves it.
    static constexpr std::chrono::milliseconds kSaveDelay{500};

    // rootFolder holds the hive files; it is created on the first save.
    explicit Registry(std::string rootFolder, std::chrono::milliseconds saveDelay = kSaveDelay);
    // Stops the writer thread and saves what is unsaved.
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process's registry, over DefaultRootFolder(); it saves what is unsaved at exit.
    static Registry& Default();
    // $XDG_CONFIG_HOME/Velmar when that variable holds an absolute path, else $HOME/.config/Velmar.
    static std::string DefaultRootFolder();

    // Points the registry at another folder (tests use a temporary one) after saving what is
    // unsaved in the old one; what cannot be saved there is dropped. Open keys stay open and refer
    // to the same paths in the new folder's hives.
    void SetRootFolder(std::string rootFolder);
    std::string RootFolder() const;
    std::string HiveFilePath(RegHive hive) const;

    // Called when a hive's file starts failing to be read or saved: once, not again while it goes
    // on failing (a successful read or save of that kind ends the fault). It runs on the thread
    // that met the failure (a caller's, the writer's, or the destroying one) without the
    // registry's lock held, so it may use the registry.
    void SetFaultHandler(std::function<void(const RegFault&)> handler);

    // Saves every unsaved change now, on the caller's thread. kRegSuccess, or kRegIoFailed when a
    // hive could not be saved (its changes stay unsaved, and in memory).
    int32_t Flush();
    // The number of hive files written so far (what a run of changes costs the disk).
    uint64_t SaveCount() const { return mSaveCount.load(std::memory_order_relaxed); }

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
    using Clock = std::chrono::steady_clock;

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

    // Changes not yet in the file, laid again over whatever the file is read as.
    struct KeyChanges {
        bool created = false;                                              // the key and its parents exist
        std::map<std::u16string, std::optional<Value>, NameLess> values;  // set, or deleted when none
    };
    using Changes = std::map<std::u16string, KeyChanges, NameLess>;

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
        Keys keys;           // the file as read, with saving and unsaved laid over it
        Changes saving;      // being written by a save now
        Changes unsaved;     // made since
        bool due = false;    // the writer thread saves it at dueAt
        Clock::time_point dueAt;
        bool readFault = false, saveFault = false;
    };
    struct OpenKeyEntry {
        RegHive hive;
        std::u16string path;
    };

    // Holds mMutex (and first mSaveMutex, for a save) for one operation; on leaving, hands the
    // faults noted meanwhile to the handler with both released.
    class Access;

    static constexpr int kHiveCount = 2;

    static FileStamp StampOf(const struct stat& st);
    static std::string FormatHive(RegHive hive, const Keys& keys);
    static void ApplyChanges(const Changes& changes, Keys& keys);
    // Folds older changes under newer ones: where both touch a value, the newer one stays.
    static void MergeOlderChanges(Changes older, Changes& newer);
    Hive& HiveOf(RegHive hive) { return mHives[static_cast<int>(hive)]; }

    // Brings the hive up to date with its file; kRegSuccess or kRegIoFailed. Caller holds mMutex.
    int32_t Refresh(RegHive hive);
    // Notes a change of the hive for the writer thread. Caller holds mMutex.
    void ChangeMade(RegHive hive);
    // Saves the hive's unsaved changes; the lock is released during the file I/O. Caller holds
    // mSaveMutex and, through lock, mMutex. kRegSuccess or kRegIoFailed.
    int32_t Save(RegHive hive, std::unique_lock<std::mutex>& lock);
    int32_t SaveAll(std::unique_lock<std::mutex>& lock);
    // Notes a fault for the handler unless the hive already has one of that kind.
    void NoteFault(RegHive hive, bool saving, int error);
    void WriterLoop();
    const OpenKeyEntry* FindOpenKey(RegKey key) const;
    RegKey AddOpenKey(RegHive hive, std::u16string path);

    const std::chrono::milliseconds mSaveDelay;
    std::mutex mSaveMutex;  // one save at a time; taken before mMutex
    mutable std::mutex mMutex;
    std::condition_variable mWake;  // the writer thread: a change, or the end
    std::thread mWriter;
    std::atomic<uint64_t> mSaveCount{0};
    bool mWriterStarted = false;
    bool mStopping = false;
    std::string mRoot;
    bool mFolderSwept = false;  // the temporary files of dead writers are gone
    Hive mHives[kHiveCount];
    std::map<uint32_t, OpenKeyEntry> mOpenKeys;
    uint32_t mNextKeyId = 1;
    std::function<void(const RegFault&)> mFaultHandler;
    std::vector<RegFault> mFaultsToReport;
};

}  // namespace platform
