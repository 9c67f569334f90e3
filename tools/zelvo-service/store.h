// The registration store: one table of received registrations (raw bytes, the 42 fields of the
// transfer record as named columns, the caller's identity and the time), kept in SQLite (a file,
// the default) or in PostgreSQL (a libpq connection string), written in transactions of one or
// more records and read with the filters of `list`, always through bound values.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::service {

constexpr int RECORD_FIELDS = 42;
// Column names of the 42 fields, in record order.
extern const char *const FIELD_COLUMNS[RECORD_FIELDS];
// The schema version this build writes; an older database is upgraded, a newer one refused.
constexpr int SCHEMA_VERSION = 1;

// Splits a transfer record (one line, TAB-separated, ended by CR LF) into its 42 fields; none
// when the bytes are not such a line.
std::optional<std::vector<std::string>> split_record(std::string_view record);

struct StoredRow {
    int64_t id = 0;
    std::string received_at;      // UTC, ISO 8601
    std::string identity;
    std::string peer;
    std::string raw;
    bool well_formed = false;
    std::vector<std::string> fields;   // 42 when well formed, else empty
};

struct Filter {
    std::string since;            // ISO 8601 date or date and time, UTC; empty: all
    std::string product;          // product code (of the record or the login), or the whole identity
};

// A registration to be stored. `call_key` names the call it came from, unique across every
// receiver: storing the same key again stores nothing and gives the first row's id.
struct NewRecord {
    std::string identity;
    std::string peer;
    std::string record;
    std::string call_key;
    int64_t id = -1;              // set when stored
};

using RowVisitor = std::function<void(const StoredRow &row)>;
using StoreLog = std::function<void(const std::string &line)>;

// What each kind of database provides.
class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    // Stores every record in one transaction; false: none stored. The transaction is durable
    // when this returns true, or, for a backend whose commits wait for sync(), once sync()
    // called after it returns true.
    virtual bool add_all(std::vector<NewRecord> &records, std::string &error) = 0;
    // True when a commit reaches the disk only through sync().
    virtual bool syncs_separately() const { return false; }
    // Makes every transaction committed so far durable. Safe on another thread than add_all.
    virtual bool sync(std::string &error)
    {
        (void)error;
        return true;
    }
    // Gives the matching rows in the order they were stored.
    virtual bool each_row(const Filter &filter, const RowVisitor &visit, std::string &error) = 0;
    virtual bool count(const Filter &filter, int64_t &out, std::string &error) = 0;
};

class Store {
public:
    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // True when `db` names a PostgreSQL database (postgresql:// or postgres:// URI) rather than
    // an SQLite file.
    static bool is_postgresql(const std::string &db);
    // Opens (creating the table when `create`), checks and upgrades the database; false with
    // `error` set. `log` receives lines about the connection (lost, reconnected).
    bool open(const std::string &db, bool create, std::string &error, StoreLog log = {});

    // Stores every record in one durable transaction; false: none stored, or (a failed sync)
    // not known to be on the disk.
    bool add_all(std::vector<NewRecord> &records, std::string &error);
    // The writer's two steps: commit stores every record in one transaction (false: none
    // stored); when syncs_separately(), the transaction is durable only once sync(), called
    // after the commit, returns true. sync() may run on another thread while the next commit
    // is being written, which is what lets the disk's sync and the next group overlap.
    bool commit(std::vector<NewRecord> &records, std::string &error);
    bool syncs_separately();
    bool sync(std::string &error);
    // Stores one registration; the new row's id, or -1 (error set).
    int64_t add(std::string_view identity, std::string_view peer, std::string_view record,
                std::string &error);
    // The read interface of `list` and of the reports: the rows that match, oldest first.
    bool each_row(const Filter &filter, const RowVisitor &visit, std::string &error);
    bool rows(const Filter &filter, std::vector<StoredRow> &out, std::string &error);
    bool count(const Filter &filter, int64_t &out, std::string &error);

private:
    std::unique_ptr<StoreBackend> backend_;
    std::mutex mutex_;   // one call at a time on the connection; sync() does not take it
};

// The time now as stored ("2026-12-20T21:15:00Z").
std::string utc_now();

// Shared by the backends: the product code stored for a record (after the three-character client
// code of its first field, or of the login identity when the record is not a well-formed line).
std::string product_code_of(std::string_view identity, const std::optional<std::vector<std::string>> &fields);

std::unique_ptr<StoreBackend> open_sqlite(const std::string &path, bool create, std::string &error);
std::unique_ptr<StoreBackend> open_postgresql(const std::string &conninfo, bool create, std::string &error,
                                              StoreLog log);

}  // namespace zelvo::service
