/*
 * Keeps the analytics hits and a small key-value table of properties in an SQLite file, so that
 * both outlast the process. The database methods take one recursive mutex, hold it for the whole
 * operation and run their SQL through a statement wrapper that cleans up after itself. Open must
 * succeed first: on a closed store the writes answer false, the counts 0 and the reads come back
 * empty. Hits are appended by PutHits, read in id order by FetchHits and removed by DeleteHit.
 * GetClientId sits on top of the properties and makes the client id on first use.
 */
#include "online/AnalyticsStore.h"

#include <sqlite3.h>

#include "platform/Uuid.h"

namespace GAI {

namespace {

// A prepared statement that finalises itself.
class Statement {
public:
    // A null handle, as in a closed store, leaves the statement null just as bad SQL does, so
    // callers need only test Ok().
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr) != SQLITE_OK) mStatement = nullptr;
    }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(mStatement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return mStatement != nullptr; }
    sqlite3_stmt* operator*() const { return mStatement; }
    // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may
    // go away before the statement runs.
    void BindText(int index, const std::string& text) {
        sqlite3_bind_text(mStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // Runs a statement that gives no rows.
    bool Run() { return mStatement && sqlite3_step(mStatement) == SQLITE_DONE; }

private:
    sqlite3_stmt* mStatement = nullptr;
};

// The byte count is asked for after the text, since fetching the text may convert the value and
// change its length. An SQL NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

// GetClientId's lock: two trackers made at once must not each make an id.
std::mutex gClientIdLock;

}  // namespace

// Only remembers the path; the file is not touched until Open.
DataStoreSqlite::DataStoreSqlite(std::string path) : mPath(std::move(path)) {}

DataStoreSqlite::~DataStoreSqlite() { Close(); }

bool DataStoreSqlite::Open() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return OpenLocked();
}

// The caller holds mLock, as for the other methods ending in "Locked". Opening an open store
// succeeds without doing anything.
bool DataStoreSqlite::OpenLocked() {
    if (mDb) return true;
    if (sqlite3_open_v2(mPath.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must be closed too.
        CloseLocked();
        return false;
    }
    // Another process holding the file for a moment must not make a hit fail at once.
    sqlite3_busy_timeout(mDb, 500);
    CreateTables();
    // A file that is not a database fails here, not at the first hit.
    if (sqlite3_exec(mDb, "SELECT COUNT(*) FROM hits;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        CloseLocked();
        return false;
    }
    return true;
}

void DataStoreSqlite::Close() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    CloseLocked();
}

void DataStoreSqlite::CloseLocked() {
    if (mDb) sqlite3_close_v2(mDb);
    mDb = nullptr;
}

bool DataStoreSqlite::IsOpen() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mDb != nullptr;
}

void DataStoreSqlite::CreateTables() {
    // Either may exist already.
    Execute("CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);");
    Execute("CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);");
}

// Takes the lock again when called from PutHits or OpenLocked, which is why the mutex is
// recursive.
bool DataStoreSqlite::Execute(const char* sql) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mDb && sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A closed store or a failed query also gives 0, so 0 alone does not prove the table empty.
size_t DataStoreSqlite::CountRows(const char* sql) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    Statement count(mDb, sql);
    if (!count.Ok() || sqlite3_step(*count) != SQLITE_ROW) return 0;
    return static_cast<size_t>(sqlite3_column_int64(*count, 0));
}

// Both deletions run before the results are combined, so a failure of the first does not skip the
// second.
bool DataStoreSqlite::DeleteAll() {
    const bool hits = DeleteAllHits();
    const bool properties = DeleteAllProperties();
    return hits && properties;
}

size_t DataStoreSqlite::Count() { return CountProperties() + CountHits(); }

bool DataStoreSqlite::DeleteAllHits() { return Execute("DELETE FROM hits"); }

bool DataStoreSqlite::PutHit(const Hit& hit) { return PutHits({hit}); }

// The id is left out, so SQLite assigns one above the largest in the table; ordering by id
// therefore puts older hits first.
bool DataStoreSqlite::PutHitLocked(const Hit& hit) {
    Statement insert(mDb, "INSERT INTO hits(version,url,timestamp) VALUES(?,?,?)");
    if (!insert.Ok()) return false;
    insert.BindText(1, hit.version);
    insert.BindText(2, hit.parameters);
    sqlite3_bind_double(*insert, 3, hit.timestamp);
    return insert.Run();
}

bool DataStoreSqlite::TrimHitsLocked() {
    // The queue is bounded: a long time without a connection drops the oldest hits.
    Statement trim(mDb,
                   "DELETE FROM hits WHERE id <= (SELECT id FROM hits ORDER BY id DESC LIMIT 1 OFFSET ?)");
    // With a limit of 3 and ids 1 to 5, skipping three from the newest lands on id 2, so 1 and 2
    // go and 3 to 5 stay. With no more rows than the limit the subquery is NULL and nothing is
    // deleted.
    if (!trim.Ok()) return false;
    sqlite3_bind_int64(*trim, 1, static_cast<sqlite3_int64>(kMaxHits));
    return trim.Run();
}

// The inserts and the trim share one transaction: after a failed insert the remaining hits are not
// tried and the whole list is rolled back.
bool DataStoreSqlite::PutHits(const std::vector<Hit>& hits) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mDb || !Execute("BEGIN")) return false;
    bool stored = true;
    for (const Hit& hit : hits) stored = stored && PutHitLocked(hit);
    if (!stored || !TrimHitsLocked()) {
        Execute("ROLLBACK");
        return false;
    }
    return Execute("COMMIT");
}

size_t DataStoreSqlite::CountHits() { return CountRows("SELECT COUNT(*) FROM hits;"); }

// afterId is exclusive, so passing the last id of one batch continues with the next: with ids 1 to
// 12 and a limit of 10, afterId 0 gives 1 to 10 and afterId 10 gives 11 and 12.
std::vector<StoredHit> DataStoreSqlite::FetchHits(size_t limit, int64_t afterId) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::vector<StoredHit> hits;
    Statement select(mDb, "SELECT id,version,url,timestamp FROM hits WHERE id > ? ORDER BY id LIMIT ?");
    if (!select.Ok()) return hits;
    sqlite3_bind_int64(*select, 1, afterId);
    sqlite3_bind_int64(*select, 2, static_cast<sqlite3_int64>(limit));
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(*select)) == SQLITE_ROW) {
        if (sqlite3_column_type(*select, 1) == SQLITE_NULL || sqlite3_column_type(*select, 2) == SQLITE_NULL) continue;
        StoredHit stored;
        stored.id = sqlite3_column_int64(*select, 0);
        stored.hit.version = ColumnText(*select, 1);
        stored.hit.parameters = ColumnText(*select, 2);
        stored.hit.timestamp = sqlite3_column_double(*select, 3);
        hits.push_back(std::move(stored));
    }
    // An error part way discards the rows already read; they are still in the table for a later
    // fetch.
    if (step != SQLITE_DONE) hits.clear();
    return hits;
}

// Also true when no row has this id, since deleting nothing still completes normally.
bool DataStoreSqlite::DeleteHit(int64_t id) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    Statement remove(mDb, "DELETE FROM hits WHERE id = ?");
    if (!remove.Ok()) return false;
    sqlite3_bind_int64(*remove, 1, id);
    return remove.Run();
}

bool DataStoreSqlite::DeleteAllProperties() { return Execute("DELETE FROM properties"); }

bool DataStoreSqlite::SetProperty(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // The key is the table's primary key, so setting an existing one replaces its value instead of
    // failing.
    Statement put(mDb, "INSERT INTO properties(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!put.Ok()) return false;
    put.BindText(1, key);
    put.BindText(2, value);
    return put.Run();
}

std::string DataStoreSqlite::GetProperty(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    Statement get(mDb, "SELECT value FROM properties WHERE key = ?");
    if (!get.Ok()) return {};
    get.BindText(1, key);
    return sqlite3_step(*get) == SQLITE_ROW ? ColumnText(*get, 0) : std::string();
}

std::map<std::string, std::string> DataStoreSqlite::GetProperties() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::map<std::string, std::string> properties;
    Statement all(mDb, "SELECT key,value FROM properties;");
    if (!all.Ok()) return properties;
    while (sqlite3_step(*all) == SQLITE_ROW) properties[ColumnText(*all, 0)] = ColumnText(*all, 1);
    return properties;
}

size_t DataStoreSqlite::CountProperties() { return CountRows("SELECT COUNT(*) FROM properties;"); }

std::string GetClientId(DataStore& store) {
    // Held from the lookup to the write, because the store's own lock covers each call separately.
    std::lock_guard<std::mutex> guard(gClientIdLock);
    if (!store.IsOpen() && !store.Open()) return {};
    std::string id = store.GetProperty("clientID");
    if (!id.empty()) return id;
    id = platform::NewUuidV4();
    // An id that could not be saved is not handed out, since the next call would make a different
    // one.
    if (id.empty() || !store.SetProperty("clientID", id)) return {};
    return id;
}

}  // namespace GAI
