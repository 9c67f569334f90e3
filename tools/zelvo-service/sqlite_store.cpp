// The SQLite backend of the store: one file in WAL mode, its schema version in user_version,
// the insert statements prepared once and every batch of records one transaction. A commit
// appends to the write-ahead log without waiting for the disk; sync() then flushes the log
// with fdatasync, on a descriptor of its own, so that the writer commits the next batch while
// the disk takes the last one. That is SQLite's synchronous = NORMAL plus the sync of the
// log that FULL would make inside each commit, moved out of it.
#include "tools/zelvo-service/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zelvo::service {
namespace {

// A prepared statement that is finalized on every way out.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement() = default;
    Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
    Statement(Statement &&other) noexcept : stmt(other.stmt) { other.stmt = nullptr; }
    Statement &operator=(Statement &&other) noexcept
    {
        std::swap(stmt, other.stmt);
        return *this;
    }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

std::string table_sql()
{
    std::string sql =
        "CREATE TABLE registrations ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, identity TEXT NOT NULL, "
        "product_code TEXT NOT NULL, peer TEXT NOT NULL, raw BLOB NOT NULL, "
        "well_formed INTEGER NOT NULL";
    for (const char *column : FIELD_COLUMNS)
        sql += std::string(", ") + column + " TEXT";
    sql += ", call_key TEXT);";
    return sql;
}

// What version 1 adds to a table of version 0: the call key (a resend of a record stores
// nothing) and an index for --since.
constexpr char UPGRADE_TO_1[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS registrations_call_key ON registrations(call_key);"
    "CREATE INDEX IF NOT EXISTS registrations_received_at ON registrations(received_at);"
    "PRAGMA user_version = 1;";

std::string column_text(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return bytes != nullptr ? std::string(static_cast<const char *>(bytes), size) : std::string();
}

// The WHERE clause of a filter; its values are bound in the same order by bind_filter.
std::string where_clause(const Filter &filter)
{
    std::string where = " WHERE 1";
    if (!filter.since.empty())
        where += " AND received_at >= ?";
    if (!filter.product.empty())
        where += " AND (product_code = ? OR identity = ? OR substr(identity, 4) = ?)";
    return where;
}

void bind_filter(sqlite3_stmt *stmt, const Filter &filter)
{
    int at = 1;
    if (!filter.since.empty())
        sqlite3_bind_text(stmt, at++, filter.since.data(), static_cast<int>(filter.since.size()), SQLITE_TRANSIENT);
    if (!filter.product.empty()) {
        for (int i = 0; i < 3; ++i)
            sqlite3_bind_text(stmt, at++, filter.product.data(), static_cast<int>(filter.product.size()), SQLITE_TRANSIENT);
    }
}

void bind_text(sqlite3_stmt *s, int at, std::string_view text)
{
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

class SqliteStore : public StoreBackend {
public:
    ~SqliteStore() override
    {
        insert_ = {};
        find_key_ = {};
        sqlite3_close(db_);
        if (log_fd_ >= 0)
            close(log_fd_);
    }

    bool open(const std::string &path, bool create, std::string &error);
    bool add_all(std::vector<NewRecord> &records, std::string &error) override;
    bool syncs_separately() const override { return log_fd_ >= 0; }
    bool sync(std::string &error) override;
    bool each_row(const Filter &filter, const RowVisitor &visit, std::string &error) override;
    bool count(const Filter &filter, int64_t &out, std::string &error) override;

private:
    bool exec(const char *sql, std::string &error)
    {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }
    bool insert_one(NewRecord &record, const std::string &now, std::string &error);
    bool open_log();

    sqlite3 *db_ = nullptr;
    int log_fd_ = -1;   // the write-ahead log, for sync(); -1: each commit syncs itself
    Statement insert_;
    Statement find_key_;
};

bool SqliteStore::open(const std::string &path, bool create, std::string &error)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = "cannot open the database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    auto not_ours = [&](const std::string &why) {
        error = path + " is not a registration database (" + why + ")";
        return false;
    };
    // Reading the schema is the first access: a file that is not a database fails here.
    Statement probe(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'registrations';");
    if (!probe || sqlite3_step(probe.stmt) != SQLITE_ROW)
        return not_ours(sqlite3_errmsg(db_));
    const bool has_table = sqlite3_column_int(probe.stmt, 0) != 0;
    probe = {};
    Statement version_query(db_, "PRAGMA user_version;");
    if (!version_query || sqlite3_step(version_query.stmt) != SQLITE_ROW)
        return not_ours(sqlite3_errmsg(db_));
    const int version = sqlite3_column_int(version_query.stmt, 0);
    version_query = {};
    if (version > SCHEMA_VERSION) {
        error = path + " has registration schema version " + std::to_string(version) +
                ", newer than this zelvo-service knows (" + std::to_string(SCHEMA_VERSION) +
                "); use the zelvo-service that wrote it, or a newer one";
        return false;
    }
    // WAL: readers (list) never block the writer, and a commit is one append to the log.
    // Where the file system cannot keep a log beside the file, SQLite stays in its rollback
    // journal and each commit syncs itself.
    std::string ignored;
    Statement mode(db_, "PRAGMA journal_mode = WAL;");
    const bool wal = mode && sqlite3_step(mode.stmt) == SQLITE_ROW &&
                     sqlite3_stricmp(reinterpret_cast<const char *>(sqlite3_column_text(mode.stmt, 0)), "wal") == 0;
    mode = {};
    if (!exec("PRAGMA synchronous = FULL;", error))
        return not_ours(error);
    if (!has_table) {
        if (!create)
            return not_ours("it has no registrations table");
        const std::string sql = "BEGIN IMMEDIATE;" + table_sql() + UPGRADE_TO_1 + "COMMIT;";
        if (!exec(sql.c_str(), error)) {
            exec("ROLLBACK;", ignored);
            return not_ours(error);
        }
    } else if (version < SCHEMA_VERSION) {
        // Version 0 is the table without the call key; upgraded in place, rows kept.
        std::string sql = "BEGIN IMMEDIATE;";
        Statement columns(db_, "SELECT count(*) FROM pragma_table_info('registrations') WHERE name = 'call_key';");
        const bool has_key = columns && sqlite3_step(columns.stmt) == SQLITE_ROW && sqlite3_column_int(columns.stmt, 0);
        columns = {};
        if (!has_key)
            sql += "ALTER TABLE registrations ADD COLUMN call_key TEXT;";
        sql += std::string(UPGRADE_TO_1) + "COMMIT;";
        if (!exec(sql.c_str(), error)) {
            exec("ROLLBACK;", ignored);
            error = "cannot upgrade " + path + " to schema version " + std::to_string(SCHEMA_VERSION) + ": " + error;
            return false;
        }
    }
    Statement check(db_, "SELECT count(*) FROM registrations;");
    if (!check || sqlite3_step(check.stmt) != SQLITE_ROW)
        return not_ours(sqlite3_errmsg(db_));
    check = {};
    // With the log's own descriptor, commits leave the sync to sync(); without it each commit
    // keeps syncing itself.
    if (wal && open_log() && !exec("PRAGMA synchronous = NORMAL;", ignored)) {
        close(log_fd_);
        log_fd_ = -1;
    }
    return true;
}

// The log exists once the database has been read in WAL mode, and SQLite keeps that one file
// open, writing to it, for as long as this connection is open (the last connection to close
// removes it). Its directory entry is synced once, as a new log's would be.
bool SqliteStore::open_log()
{
    // The name SQLite gives its log (beside the database file, after symbolic links).
    const char *name = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
    if (name == nullptr || *name == '\0')
        return false;
    const std::string log = name;
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string dir = std::filesystem::path(log).parent_path().string();
    const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    log_fd_ = fd;
    return true;
}

bool SqliteStore::sync(std::string &error)
{
    if (log_fd_ < 0 || fdatasync(log_fd_) == 0)
        return true;
    error = std::string("cannot sync the write-ahead log: ") + std::strerror(errno);
    return false;
}

bool SqliteStore::insert_one(NewRecord &record, const std::string &now, std::string &error)
{
    if (!insert_) {
        std::string sql = "INSERT INTO registrations (received_at, identity, product_code, peer, raw, well_formed";
        std::string values = "?, ?, ?, ?, ?, ?";
        for (const char *column : FIELD_COLUMNS) {
            sql += std::string(", ") + column;
            values += ", ?";
        }
        sql += ", call_key) VALUES (" + values + ", ?) ON CONFLICT (call_key) DO NOTHING;";
        insert_ = Statement(db_, sql);
        find_key_ = Statement(db_, "SELECT id FROM registrations WHERE call_key = ?;");
        if (!insert_ || !find_key_) {
            error = sqlite3_errmsg(db_);
            insert_ = {};
            return false;
        }
    }
    const auto fields = split_record(record.record);
    const std::string product = product_code_of(record.identity, fields);
    sqlite3_stmt *s = insert_.stmt;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    bind_text(s, 1, now);
    bind_text(s, 2, record.identity);
    bind_text(s, 3, product);
    bind_text(s, 4, record.peer);
    sqlite3_bind_blob(s, 5, record.record.data(), static_cast<int>(record.record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 6, fields ? 1 : 0);
    for (int i = 0; i < RECORD_FIELDS; ++i) {
        if (fields)
            bind_text(s, 7 + i, (*fields)[i]);
        else
            sqlite3_bind_null(s, 7 + i);
    }
    if (!record.call_key.empty())
        bind_text(s, 7 + RECORD_FIELDS, record.call_key);
    if (sqlite3_step(s) != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    if (sqlite3_changes(db_) == 1) {
        record.id = sqlite3_last_insert_rowid(db_);
        return true;
    }
    // The call's record is there already: give its id.
    sqlite3_reset(find_key_.stmt);
    bind_text(find_key_.stmt, 1, record.call_key);
    if (sqlite3_step(find_key_.stmt) != SQLITE_ROW) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    record.id = sqlite3_column_int64(find_key_.stmt, 0);
    return true;
}

bool SqliteStore::add_all(std::vector<NewRecord> &records, std::string &error)
{
    std::string ignored;
    if (!exec("BEGIN IMMEDIATE;", error))
        return false;
    const std::string now = utc_now();
    for (NewRecord &record : records) {
        if (!insert_one(record, now, error)) {
            exec("ROLLBACK;", ignored);
            for (NewRecord &r : records)
                r.id = -1;
            return false;
        }
    }
    if (!exec("COMMIT;", error)) {
        exec("ROLLBACK;", ignored);
        for (NewRecord &r : records)
            r.id = -1;
        return false;
    }
    return true;
}

bool SqliteStore::each_row(const Filter &filter, const RowVisitor &visit, std::string &error)
{
    std::string sql = "SELECT id, received_at, identity, peer, raw, well_formed";
    for (const char *column : FIELD_COLUMNS)
        sql += std::string(", ") + column;
    sql += " FROM registrations" + where_clause(filter) + " ORDER BY id;";
    Statement select(db_, sql);
    if (!select) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    bind_filter(select.stmt, filter);
    int step;
    while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        StoredRow row;
        row.id = sqlite3_column_int64(select.stmt, 0);
        row.received_at = column_text(select.stmt, 1);
        row.identity = column_text(select.stmt, 2);
        row.peer = column_text(select.stmt, 3);
        row.raw = column_text(select.stmt, 4);
        row.well_formed = sqlite3_column_int(select.stmt, 5) != 0;
        if (row.well_formed)
            for (int i = 0; i < RECORD_FIELDS; ++i)
                row.fields.push_back(column_text(select.stmt, 6 + i));
        visit(row);
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool SqliteStore::count(const Filter &filter, int64_t &out, std::string &error)
{
    Statement select(db_, "SELECT count(*) FROM registrations" + where_clause(filter) + ";");
    if (!select) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    bind_filter(select.stmt, filter);
    if (sqlite3_step(select.stmt) != SQLITE_ROW) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    out = sqlite3_column_int64(select.stmt, 0);
    return true;
}

}  // namespace

std::unique_ptr<StoreBackend> open_sqlite(const std::string &path, bool create, std::string &error)
{
    auto store = std::make_unique<SqliteStore>();
    if (!store->open(path, create, error))
        return nullptr;
    return store;
}

}  // namespace zelvo::service
