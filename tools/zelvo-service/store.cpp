// The SQLite registration store: schema, insertion and filtered reading, all with bound values.
#include "tools/zelvo-service/store.h"

#include <sqlite3.h>

#include <ctime>

namespace zelvo::service {

const char *const FIELD_COLUMNS[RECORD_FIELDS] = {
    "product",         "first_name",     "initial",          "last_name",
    "company",         "address1",       "address2",         "city",
    "state",           "zip",            "country",          "phone",
    "child1_text",     "age1",           "sex1_text",        "age2",
    "sex2_text",       "age3",           "sex3_text",        "age4",
    "sex4_text",       "age1_repeated",  "serial_number",    "memory_text",
    "printer_text",    "hard_drives_text", "floppy_drives_text", "other_drives_text",
    "dos_version_text", "windows_version_text", "code1",      "code2",
    "code3",           "code4",          "code5",            "code6",
    "code7",           "code8",          "code9",            "code10",
    "code11",          "code12",
};

namespace {

// A prepared statement that is finalized on every way out.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

std::string schema()
{
    std::string sql =
        "CREATE TABLE IF NOT EXISTS registrations ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, identity TEXT NOT NULL, "
        "product_code TEXT NOT NULL, peer TEXT NOT NULL, raw BLOB NOT NULL, "
        "well_formed INTEGER NOT NULL";
    for (const char *column : FIELD_COLUMNS)
        sql += std::string(", ") + column + " TEXT";
    sql += ");";
    return sql;
}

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

}  // namespace

std::optional<std::vector<std::string>> split_record(std::string_view record)
{
    if (record.size() < 2 || record.substr(record.size() - 2) != "\r\n")
        return std::nullopt;
    record.remove_suffix(2);
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = record.find('\t', start);
        fields.emplace_back(record.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != RECORD_FIELDS)
        return std::nullopt;
    for (const auto &field : fields)
        if (field.find_first_of("\r\n") != std::string::npos)
            return std::nullopt;
    return fields;
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Store::~Store() { sqlite3_close(db_); }

bool Store::open(const std::string &path, bool create, std::string &error)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = "cannot open the database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    char *message = nullptr;
    const std::string sql = create ? schema() : "SELECT count(*) FROM registrations;";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = path + " is not a registration database (" + (message ? message : "unknown error") + ")";
        sqlite3_free(message);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

int64_t Store::add(std::string_view identity, std::string_view peer, std::string_view record,
                   std::string &error)
{
    std::lock_guard lock(mutex_);
    std::string sql = "INSERT INTO registrations (received_at, identity, product_code, peer, raw, well_formed";
    std::string values = "?, ?, ?, ?, ?, ?";
    for (const char *column : FIELD_COLUMNS) {
        sql += std::string(", ") + column;
        values += ", ?";
    }
    sql += ") VALUES (" + values + ");";
    Statement insert(db_, sql);
    if (!insert) {
        error = sqlite3_errmsg(db_);
        return -1;
    }
    const auto fields = split_record(record);
    // The product code is what follows the three-character client code in the first field
    // (or in the login identity when the record is not a well-formed line).
    const std::string_view first = fields ? std::string_view((*fields)[0]) : identity;
    const std::string_view product = first.size() > 3 ? first.substr(3) : std::string_view();
    const std::string now = utc_now();
    sqlite3_stmt *s = insert.stmt;
    sqlite3_bind_text(s, 1, now.data(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, identity.data(), static_cast<int>(identity.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, product.data(), static_cast<int>(product.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, peer.data(), static_cast<int>(peer.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 6, fields ? 1 : 0);
    for (int i = 0; i < RECORD_FIELDS; ++i) {
        if (fields)
            sqlite3_bind_text(s, 7 + i, (*fields)[i].data(), static_cast<int>((*fields)[i].size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 7 + i);
    }
    if (sqlite3_step(s) != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return -1;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool Store::rows(const Filter &filter, std::vector<StoredRow> &out, std::string &error)
{
    std::lock_guard lock(mutex_);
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
        out.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool Store::count(const Filter &filter, int64_t &out, std::string &error)
{
    std::lock_guard lock(mutex_);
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

}  // namespace zelvo::service
