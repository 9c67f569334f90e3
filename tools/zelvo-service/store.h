// The registration store: one SQLite table of received registrations (raw bytes, the 42 fields
// of the transfer record as named columns, the caller's identity and the time), written and
// read only through prepared statements.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zelvo::service {

constexpr int RECORD_FIELDS = 42;
// Column names of the 42 fields, in record order.
extern const char *const FIELD_COLUMNS[RECORD_FIELDS];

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

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (creating when `create`) and checks the database; false with `error` set.
    bool open(const std::string &path, bool create, std::string &error);
    // Stores one registration; the new row's id, or -1 (error set).
    int64_t add(std::string_view identity, std::string_view peer, std::string_view record,
                std::string &error);
    bool rows(const Filter &filter, std::vector<StoredRow> &out, std::string &error);
    bool count(const Filter &filter, int64_t &out, std::string &error);

private:
    sqlite3 *db_ = nullptr;
    std::mutex mutex_;
};

// The time now as stored ("2026-12-20T21:15:00Z").
std::string utc_now();

}  // namespace zelvo::service
