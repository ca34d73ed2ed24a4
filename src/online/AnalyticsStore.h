// The analytics hit queue and the client id, kept in one SQLite file ("DJ.gai" in the data folder).
//
// Hits wait here until the collection service has answered 200 for them: the dispatcher reads them
// without removing them and deletes each one only after its reply, so a crash or a kill at any moment
// loses none (one may at worst be sent twice). The queue holds at most kMaxHits; the oldest go first.
//
// Any thread: every operation takes the store's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace GAI {

// One built hit: the form-encoded parameter string, the protocol version and the time it was made
// (milliseconds since 1970, modulo 2^32).
struct Hit {
    std::string parameters;
    std::string version = "1";
    double timestamp = 0.0;
};

// A hit as the store keeps it, with its row id.
struct StoredHit {
    int64_t id = 0;
    Hit hit;
};

class DataStore {
public:
    virtual ~DataStore() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool DeleteAll() = 0;
    virtual size_t Count() = 0;
    virtual bool DeleteAllHits() = 0;
    virtual bool PutHit(const Hit& hit) = 0;
    virtual bool PutHits(const std::vector<Hit>& hits) = 0;
    virtual size_t CountHits() = 0;
    // Up to `limit` hits whose row id is above `afterId`, oldest first; nothing is removed.
    virtual std::vector<StoredHit> FetchHits(size_t limit, int64_t afterId) = 0;
    // Removes one hit once the service has taken it.
    virtual bool DeleteHit(int64_t id) = 0;
    virtual bool DeleteAllProperties() = 0;
    virtual bool SetProperty(const std::string& key, const std::string& value) = 0;
    virtual std::string GetProperty(const std::string& key) = 0;
    virtual std::map<std::string, std::string> GetProperties() = 0;
    virtual size_t CountProperties() = 0;
};

class DataStoreSqlite : public DataStore {
public:
    static constexpr size_t kMaxHits = 10000;

    // `path` is the file's UTF-8 path; nothing is opened or created yet.
    explicit DataStoreSqlite(std::string path);
    ~DataStoreSqlite() override;
    DataStoreSqlite(const DataStoreSqlite&) = delete;
    DataStoreSqlite& operator=(const DataStoreSqlite&) = delete;

    // Opens (creating when missing) the file and its tables; false when it cannot be opened.
    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    bool DeleteAll() override;
    size_t Count() override;
    bool DeleteAllHits() override;
    // Appends a hit, dropping the oldest beyond kMaxHits. False while closed or on an error.
    bool PutHit(const Hit& hit) override;
    // All or none, in one transaction.
    bool PutHits(const std::vector<Hit>& hits) override;
    size_t CountHits() override;
    std::vector<StoredHit> FetchHits(size_t limit, int64_t afterId) override;
    bool DeleteHit(int64_t id) override;
    bool DeleteAllProperties() override;
    bool SetProperty(const std::string& key, const std::string& value) override;
    std::string GetProperty(const std::string& key) override;
    std::map<std::string, std::string> GetProperties() override;
    size_t CountProperties() override;

    const std::string& Path() const { return mPath; }

private:
    bool OpenLocked();
    void CloseLocked();
    void CreateTables();
    bool Execute(const char* sql);
    size_t CountRows(const char* sql);
    bool PutHitLocked(const Hit& hit);
    bool TrimHitsLocked();

    std::string mPath;
    sqlite3* mDb = nullptr;
    mutable std::recursive_mutex mLock;
};

// The client id kept in the store's property "clientID"; made (a version 4 UUID) and kept when there
// is none. Opens the store when it is closed; empty when it cannot be opened or no id can be made.
std::string GetClientId(DataStore& store);

}  // namespace GAI
