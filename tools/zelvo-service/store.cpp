// The store's common part: the field columns, splitting a record into its fields, the time
// stamp, and the facade that hands each call to the SQLite or the PostgreSQL backend.
#include "tools/zelvo-service/store.h"

#include <ctime>

namespace zelvo::service {

// Splits received records into fields and passes database calls to the one backend that open chose
// from the form of the database name. Until an open succeeds, reads and writes fail with "no
// database open". Storing has two steps, commit and then sync, which add_all joins for callers
// that need the record on disk at once. A mutex serialises use of the connection, except in sync,
// which may overlap the next commit.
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

// Views into the record are copied into strings, so the result does not depend on the caller's
// buffer. Empty fields are kept: "a", two TABs and "b" give three fields, the middle one empty.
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
    // 42 fields mean exactly 41 TABs. Code that indexes the fields of a well-formed row relies on
    // this count.
    if (fields.size() != RECORD_FIELDS)
        return std::nullopt;
    // A CR or LF left inside a field means the bytes held more than one line.
    for (const auto &field : fields)
        if (field.find_first_of("\r\n") != std::string::npos)
            return std::nullopt;
    return fields;
}

// An identity "abcTOVRS" without fields gives "TOVRS"; three characters or fewer give an empty
// code.
std::string product_code_of(std::string_view identity, const std::optional<std::vector<std::string>> &fields)
{
    const std::string_view first = fields ? std::string_view((*fields)[0]) : identity;
    return std::string(first.size() > 3 ? first.substr(3) : std::string_view());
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

bool Store::is_postgresql(const std::string &db)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

bool Store::open(const std::string &db, bool create, std::string &error, StoreLog log)
{
    std::lock_guard lock(mutex_);
    // A failed open leaves no backend, even if one was open before, and later calls then report
    // that.
    backend_ = is_postgresql(db) ? open_postgresql(db, create, error, std::move(log))
                                 : open_sqlite(db, create, error);
    return backend_ != nullptr;
}

bool Store::commit(std::vector<NewRecord> &records, std::string &error)
{
    std::lock_guard lock(mutex_);
    if (!backend_) {
        error = "no database open";
        return false;
    }
    return backend_->add_all(records, error);
}

bool Store::syncs_separately()
{
    std::lock_guard lock(mutex_);
    return backend_ && backend_->syncs_separately();
}

// Works without the mutex so that a commit can run meanwhile. For the same reason open must not
// run at the same time, as it replaces the backend.
bool Store::sync(std::string &error)
{
    if (!backend_) {
        error = "no database open";
        return false;
    }
    return backend_->sync(error);
}

bool Store::add_all(std::vector<NewRecord> &records, std::string &error)
{
    if (!commit(records, error))
        return false;
    if (sync(error))
        return true;
    // The commit had already set the ids. They are taken back so that no caller treats a record as
    // stored when it may not have reached the disk.
    for (NewRecord &r : records)
        r.id = -1;
    return false;
}

// Leaves call_key empty, as there is no call to name.
int64_t Store::add(std::string_view identity, std::string_view peer, std::string_view record,
                   std::string &error)
{
    std::vector<NewRecord> one(1);
    one[0].identity = identity;
    one[0].peer = peer;
    one[0].record = record;
    return add_all(one, error) ? one[0].id : -1;
}

// The mutex is held while visit runs, so the visitor must not call a Store method that locks it;
// that would deadlock.
bool Store::each_row(const Filter &filter, const RowVisitor &visit, std::string &error)
{
    std::lock_guard lock(mutex_);
    if (!backend_) {
        error = "no database open";
        return false;
    }
    return backend_->each_row(filter, visit, error);
}

// Appends to out without clearing it, and rows read before a failure stay there. Locking is left
// to each_row.
bool Store::rows(const Filter &filter, std::vector<StoredRow> &out, std::string &error)
{
    return each_row(filter, [&out](const StoredRow &row) { out.push_back(row); }, error);
}

bool Store::count(const Filter &filter, int64_t &out, std::string &error)
{
    std::lock_guard lock(mutex_);
    if (!backend_) {
        error = "no database open";
        return false;
    }
    return backend_->count(filter, out, error);
}

}  // namespace zelvo::service
