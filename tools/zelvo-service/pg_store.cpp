// The PostgreSQL backend of the store (libpq): the same table for several receivers sharing one
// database, the caller's bytes kept as bytea so that any database encoding takes them, every
// batch one transaction sent in one round trip (a pipeline of a prepared insert per record: the
// server plans the insert once, not a statement of many rows each time), and a lost connection
// taken up again with growing pauses.
#include "tools/zelvo-service/store.h"

#include <libpq-fe.h>

#include <endian.h>

#include <chrono>
#include <cstring>

namespace zelvo::service {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's texts are bytea: they are 8-bit bytes of the card's code page, not UTF-8.
std::string table_sql()
{
    std::string sql =
        "CREATE TABLE IF NOT EXISTS registrations ("
        "id BIGSERIAL PRIMARY KEY, received_at TEXT NOT NULL, identity BYTEA NOT NULL, "
        "product_code BYTEA NOT NULL, peer TEXT NOT NULL, raw BYTEA NOT NULL, "
        "well_formed BOOLEAN NOT NULL";
    for (const char *column : FIELD_COLUMNS)
        sql += std::string(", ") + column + " BYTEA";
    sql += ", call_key TEXT UNIQUE);"
           "CREATE INDEX IF NOT EXISTS registrations_received_at ON registrations(received_at);"
           "CREATE TABLE IF NOT EXISTS zelvo_schema (version INTEGER NOT NULL);";
    return sql;
}

// Any number for the advisory lock that serialises schema set-up between receivers.
constexpr char SETUP_LOCK[] = "SELECT pg_advisory_xact_lock(7414017)";

struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *result) : r(result) {}
    ~Result() { PQclear(r); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    bool ok() const
    {
        const ExecStatusType s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
};

std::string field_bytes(const PGresult *r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return {};
    return std::string(PQgetvalue(r, row, column), static_cast<size_t>(PQgetlength(r, row, column)));
}

int64_t field_int8(const PGresult *r, int row, int column)
{
    uint64_t value = 0;
    if (PQgetlength(r, row, column) == 8)
        std::memcpy(&value, PQgetvalue(r, row, column), 8);
    return static_cast<int64_t>(be64toh(value));
}

// Parameters of one statement: values with their lengths, each text or binary.
struct Params {
    std::vector<std::string> values;
    std::vector<bool> present;
    std::vector<int> formats;
    void text(std::string_view v) { add(v, 0); }
    void bytes(std::string_view v) { add(v, 1); }
    void null()
    {
        values.emplace_back();
        present.push_back(false);
        formats.push_back(0);
    }
    void add(std::string_view v, int format)
    {
        values.emplace_back(v);
        present.push_back(true);
        formats.push_back(format);
    }
    PGresult *exec(PGconn *c, const std::string &sql, int result_format) const
    {
        std::vector<const char *> pointers;
        std::vector<int> lengths;
        fill(pointers, lengths);
        return PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, pointers.data(),
                            lengths.data(), formats.data(), result_format);
    }
    // Queues an execution of the prepared statement `name` (in pipeline mode: no waiting).
    bool send_prepared(PGconn *c, const char *name, int result_format) const
    {
        std::vector<const char *> pointers;
        std::vector<int> lengths;
        fill(pointers, lengths);
        return PQsendQueryPrepared(c, name, static_cast<int>(values.size()), pointers.data(), lengths.data(),
                                   formats.data(), result_format) == 1;
    }
    void fill(std::vector<const char *> &pointers, std::vector<int> &lengths) const
    {
        for (size_t i = 0; i < values.size(); ++i) {
            pointers.push_back(present[i] ? values[i].data() : nullptr);
            lengths.push_back(static_cast<int>(values[i].size()));
        }
    }
};

// The insert of one record, prepared once per connection.
constexpr char INSERT_STATEMENT[] = "zelvo_insert";

std::string where_clause(const Filter &filter, Params &params)
{
    std::string where = " WHERE true";
    if (!filter.since.empty()) {
        params.text(filter.since);
        where += " AND received_at >= $" + std::to_string(params.values.size());
    }
    if (!filter.product.empty()) {
        params.bytes(filter.product);
        const std::string p = "$" + std::to_string(params.values.size());
        where += " AND (product_code = " + p + " OR identity = " + p + " OR substr(identity, 4) = " + p + ")";
    }
    return where;
}

class PostgresStore : public StoreBackend {
public:
    PostgresStore(std::string conninfo, StoreLog log) : conninfo_(std::move(conninfo)), log_(std::move(log)) {}
    ~PostgresStore() override { PQfinish(conn_); }

    bool open(bool create, std::string &error);
    bool add_all(std::vector<NewRecord> &records, std::string &error) override;
    bool each_row(const Filter &filter, const RowVisitor &visit, std::string &error) override;
    bool count(const Filter &filter, int64_t &out, std::string &error) override;

private:
    bool connect(std::string &error);
    bool connected(std::string &error);
    bool exec(const std::string &sql, std::string &error)
    {
        Result r(PQexec(conn_, sql.c_str()));
        if (r.ok())
            return true;
        error = PQerrorMessage(conn_);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        return false;
    }
    void log(const std::string &line)
    {
        if (log_)
            log_(line);
    }

    std::string conninfo_;
    StoreLog log_;
    PGconn *conn_ = nullptr;
    bool lost_ = false;
    Clock::time_point next_try_{};
    std::chrono::milliseconds backoff_{0};
    bool prepare_insert(std::string &error);
    bool send_group(std::vector<NewRecord> &records);
    bool take_group_results(std::vector<NewRecord> &records, std::string &error);

    std::string insert_sql_;
    bool prepared_ = false;   // INSERT_STATEMENT exists on conn_
};

bool PostgresStore::connect(std::string &error)
{
    PQfinish(conn_);
    conn_ = PQconnectdb(conninfo_.c_str());
    prepared_ = false;
    if (PQstatus(conn_) != CONNECTION_OK) {
        error = PQerrorMessage(conn_);
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return false;
    }
    std::string ignored;
    exec("SET client_min_messages = warning", ignored);
    exec("SET synchronous_commit = on", ignored);
    return true;
}

// A lost connection is taken up again, at most once per pause; the pause doubles from 100 ms
// to 5 s while the server stays away, so calls in the meantime are answered at once.
bool PostgresStore::connected(std::string &error)
{
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK)
        return true;
    if (!lost_) {
        lost_ = true;
        backoff_ = std::chrono::milliseconds(100);
        next_try_ = Clock::now();
        log("database connection lost; reconnecting");
    }
    if (Clock::now() < next_try_) {
        error = "database connection lost (reconnecting)";
        return false;
    }
    if (!connect(error)) {
        next_try_ = Clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(5000));
        log("database reconnect failed, next try in " + std::to_string(backoff_.count()) + " ms: " + error);
        return false;
    }
    lost_ = false;
    log("database connection reestablished");
    return true;
}

bool PostgresStore::open(bool create, std::string &error)
{
    if (!connect(error)) {
        error = "cannot connect to the database: " + error;
        return false;
    }
    std::string ignored;
    // Two receivers starting at once set the schema up one after the other.
    if (!exec("BEGIN", error) || !exec(SETUP_LOCK, error))
        return false;
    Result exists(PQexec(conn_, "SELECT to_regclass('registrations') IS NOT NULL, to_regclass('zelvo_schema') IS NOT NULL"));
    if (!exists.ok()) {
        error = PQerrorMessage(conn_);
        return false;
    }
    const bool has_table = std::string(PQgetvalue(exists.r, 0, 0)) == "t";
    const bool has_version = std::string(PQgetvalue(exists.r, 0, 1)) == "t";
    int version = 0;
    if (has_version) {
        Result v(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM zelvo_schema"));
        if (!v.ok()) {
            error = PQerrorMessage(conn_);
            return false;
        }
        version = std::atoi(PQgetvalue(v.r, 0, 0));
    }
    if (version > SCHEMA_VERSION) {
        exec("ROLLBACK", ignored);
        error = "the database has registration schema version " + std::to_string(version) +
                ", newer than this zelvo-service knows (" + std::to_string(SCHEMA_VERSION) +
                "); use the zelvo-service that wrote it, or a newer one";
        return false;
    }
    if (!has_table && !create) {
        exec("ROLLBACK", ignored);
        error = "the database is not a registration database (it has no registrations table)";
        return false;
    }
    if (version < SCHEMA_VERSION) {
        if (!exec(table_sql(), error) || !exec("DELETE FROM zelvo_schema", error) ||
            !exec("INSERT INTO zelvo_schema VALUES (" + std::to_string(SCHEMA_VERSION) + ")", error)) {
            exec("ROLLBACK", ignored);
            error = "cannot set up the registrations table: " + error;
            return false;
        }
    }
    if (!exec("COMMIT", error))
        return false;
    std::string columns = "received_at, identity, product_code, peer, raw, well_formed";
    for (const char *column : FIELD_COLUMNS)
        columns += std::string(", ") + column;
    insert_sql_ = "INSERT INTO registrations (" + columns + ", call_key) VALUES ($1";
    for (int k = 2; k <= 7 + RECORD_FIELDS; ++k)
        insert_sql_ += ", $" + std::to_string(k);
    insert_sql_ += ") ON CONFLICT (call_key) DO NOTHING RETURNING id";
    return true;
}

bool PostgresStore::prepare_insert(std::string &error)
{
    if (prepared_)
        return true;
    Result r(PQprepare(conn_, INSERT_STATEMENT, insert_sql_.c_str(), 0, nullptr));
    if (!r.ok()) {
        error = PQerrorMessage(conn_);
        return false;
    }
    prepared_ = true;
    return true;
}

// BEGIN, one execution of the prepared insert per record, COMMIT and the pipeline's sync, all
// queued to go out in one round trip.
bool PostgresStore::send_group(std::vector<NewRecord> &records)
{
    if (PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
        return false;
    const std::string now = utc_now();
    for (const NewRecord &record : records) {
        const auto fields = split_record(record.record);
        Params p;
        p.text(now);
        p.bytes(record.identity);
        p.bytes(product_code_of(record.identity, fields));
        p.text(record.peer);
        p.bytes(record.record);
        p.text(fields ? "true" : "false");
        for (int f = 0; f < RECORD_FIELDS; ++f) {
            if (fields)
                p.bytes((*fields)[f]);
            else
                p.null();
        }
        if (record.call_key.empty())
            p.null();
        else
            p.text(record.call_key);
        if (!p.send_prepared(conn_, INSERT_STATEMENT, 1))
            return false;
    }
    return PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
           PQpipelineSync(conn_) == 1;
}

// The answers in the order sent: BEGIN, each insert (its new id, or no row when the call's
// record is there already), COMMIT, then the sync. False with the first error; every answer up
// to the sync is read in any case, so that the connection can be used again.
bool PostgresStore::take_group_results(std::vector<NewRecord> &records, std::string &error)
{
    const size_t queries = records.size() + 2;
    for (size_t q = 0; q < queries; ++q) {
        PGresult *r = PQgetResult(conn_);
        if (r == nullptr) {
            if (error.empty())
                error = PQerrorMessage(conn_);
            return false;
        }
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty())
            error = status == PGRES_PIPELINE_ABORTED ? "the group was not stored" : PQresultErrorMessage(r);
        if (q >= 1 && q <= records.size())
            records[q - 1].id = status == PGRES_TUPLES_OK && PQntuples(r) == 1 ? field_int8(r, 0, 0) : -1;
        PQclear(r);
        while ((r = PQgetResult(conn_)) != nullptr)
            PQclear(r);
    }
    Result sync(PQgetResult(conn_));
    if (PQresultStatus(sync.r) != PGRES_PIPELINE_SYNC && error.empty())
        error = PQerrorMessage(conn_);
    return error.empty();
}

bool PostgresStore::add_all(std::vector<NewRecord> &records, std::string &error)
{
    auto fail = [&] {
        std::string ignored;
        // A connection left inside a pipeline cannot be trusted: the next group connects again.
        if (conn_ != nullptr && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) != 1) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
            exec("ROLLBACK", ignored);
        for (NewRecord &r : records)
            r.id = -1;
        return false;
    };
    if (!connected(error) || !prepare_insert(error))
        return fail();
    // One round trip a group, its own transaction, durable when COMMIT's answer comes
    // (synchronous_commit is on for this session).
    if (PQenterPipelineMode(conn_) != 1 || !send_group(records)) {
        error = PQerrorMessage(conn_);
        return fail();
    }
    if (!take_group_results(records, error) || PQexitPipelineMode(conn_) != 1) {
        if (error.empty())
            error = PQerrorMessage(conn_);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        return fail();
    }
    for (NewRecord &record : records) {
        if (record.id >= 0)
            continue;
        // The call's record is there already (an earlier commit went through): its id.
        Params key;
        key.text(record.call_key);
        Result found(key.exec(conn_, "SELECT id FROM registrations WHERE call_key = $1", 1));
        if (!found.ok() || PQntuples(found.r) != 1) {
            error = found.ok() ? "a record was neither stored nor found" : PQerrorMessage(conn_);
            return fail();
        }
        record.id = field_int8(found.r, 0, 0);
    }
    return true;
}

bool PostgresStore::each_row(const Filter &filter, const RowVisitor &visit, std::string &error)
{
    if (!connected(error))
        return false;
    Params p;
    std::string sql = "SELECT id, received_at, identity, peer, raw, well_formed";
    for (const char *column : FIELD_COLUMNS)
        sql += std::string(", ") + column;
    sql += " FROM registrations" + where_clause(filter, p) + " ORDER BY id";
    Result r(p.exec(conn_, sql, 1));
    if (!r.ok()) {
        error = PQerrorMessage(conn_);
        return false;
    }
    for (int i = 0; i < PQntuples(r.r); ++i) {
        StoredRow row;
        row.id = field_int8(r.r, i, 0);
        row.received_at = field_bytes(r.r, i, 1);
        row.identity = field_bytes(r.r, i, 2);
        row.peer = field_bytes(r.r, i, 3);
        row.raw = field_bytes(r.r, i, 4);
        row.well_formed = PQgetlength(r.r, i, 5) == 1 && PQgetvalue(r.r, i, 5)[0] != 0;
        if (row.well_formed)
            for (int f = 0; f < RECORD_FIELDS; ++f)
                row.fields.push_back(field_bytes(r.r, i, 6 + f));
        visit(row);
    }
    return true;
}

bool PostgresStore::count(const Filter &filter, int64_t &out, std::string &error)
{
    if (!connected(error))
        return false;
    Params p;
    const std::string sql = "SELECT count(*) FROM registrations" + where_clause(filter, p);
    Result r(p.exec(conn_, sql, 1));
    if (!r.ok() || PQntuples(r.r) != 1) {
        error = PQerrorMessage(conn_);
        return false;
    }
    out = field_int8(r.r, 0, 0);
    return true;
}

}  // namespace

std::unique_ptr<StoreBackend> open_postgresql(const std::string &conninfo, bool create, std::string &error,
                                              StoreLog log)
{
    auto store = std::make_unique<PostgresStore>(conninfo, std::move(log));
    if (!store->open(create, error))
        return nullptr;
    return store;
}

}  // namespace zelvo::service
