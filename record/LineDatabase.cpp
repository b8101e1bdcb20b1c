#include "record/LineDatabase.h"

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvo::record {

namespace {

const char* const kMigrations[] = {
    // 1: the first release.
    "CREATE TABLE runs ("
    " seq BIGSERIAL,"
    " run_id TEXT PRIMARY KEY, station TEXT, host TEXT, operator TEXT, tarvo_version TEXT,"
    " port INTEGER, device TEXT, device_resolved TEXT, started_at TEXT, ended_at TEXT,"
    " result TEXT NOT NULL, status INTEGER, text TEXT, reason TEXT, loader TEXT, loader_version TEXT,"
    " monitor_checksums TEXT, checksums TEXT, main_software TEXT, main_sha256 TEXT, image TEXT,"
    " image_sha256 TEXT, image_bytes BIGINT, bytes_sent BIGINT, wait_ms BIGINT, monitor_ms BIGINT,"
    " erase_ms BIGINT, download_ms BIGINT, verify_ms BIGINT, total_ms BIGINT, unit TEXT,"
    " received_at TIMESTAMPTZ NOT NULL DEFAULT now());"
    "CREATE INDEX runs_started_at ON runs(started_at);"
    "CREATE INDEX runs_station ON runs(station, started_at);",
};
constexpr int kLatest = sizeof kMigrations / sizeof kMigrations[0];

// Clears a result however the scope ends.
struct Result {
    PGresult* res = nullptr;
    explicit Result(PGresult* r) : res(r) {}
    ~Result() { PQclear(res); }
    bool Ok() const
    {
        const auto s = PQresultStatus(res);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
};

std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string ColumnList()
{
    std::string columns;
    for (int i = 0; i < kFieldCount; ++i) {
        if (i)
            columns += ", ";
        columns += Fields()[i].name;
    }
    return columns;
}

// WHERE clause with $n parameters, and the values in order.
std::string WhereClause(const RecordFilter& filter, std::vector<std::string>& values)
{
    std::string where = " WHERE true";
    auto add = [&](const char* condition, const std::string& value) {
        values.push_back(value);
        where += std::string(" AND ") + condition + " $" + std::to_string(values.size());
    };
    if (!filter.since.empty())
        add("started_at >=", filter.since);
    if (!filter.until.empty())
        add("started_at <", filter.until);
    if (filter.port)
        add("port =", std::to_string(*filter.port));
    if (!filter.result.empty())
        add("result =", filter.result);
    if (!filter.station.empty())
        add("station =", filter.station);
    if (filter.failuresOnly)
        where += " AND result IN ('FAIL', 'ERROR')";
    return where;
}

std::vector<const char*> Pointers(const std::vector<std::string>& values)
{
    std::vector<const char*> out;
    for (const std::string& v : values)
        out.push_back(v.c_str());
    return out;
}

}  // namespace

std::string RedactedUrl(const std::string& url)
{
    // postgresql://user:password@host/...: hide the password.
    const auto scheme = url.find("://");
    const auto at = url.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme)
        return url;
    const auto colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

LineDatabase::LineDatabase() : m_cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LineDatabase::~LineDatabase()
{
    Close();
    if (m_cancelFd >= 0)
        ::close(m_cancelFd);
}

void LineDatabase::Close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void LineDatabase::Cancel()
{
    const uint64_t one = 1;
    if (m_cancelFd >= 0)
        (void)!::write(m_cancelFd, &one, sizeof one);
}

std::string LineDatabase::Error(const char* what) const
{
    std::string text = what;
    if (m_conn) {
        const std::string detail = Trimmed(PQerrorMessage(m_conn));
        if (!detail.empty())
            text += ": " + detail;
    }
    return text;
}

bool LineDatabase::Connect(const std::string& url, int timeoutMs, std::string& error)
{
    Close();
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const std::string seconds = std::to_string(std::max(1, (timeoutMs + 999) / 1000));
    const char* values[] = {url.c_str(), seconds.c_str(), "tarvo", nullptr};
    m_conn = PQconnectStartParams(keys, values, 1);
    const std::string where = "line database " + RedactedUrl(url);
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        error = Error((where + ": cannot connect").c_str());
        Close();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            error = Error((where + ": cannot connect").c_str());
            Close();
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = where + ": cannot connect: no answer within " + std::to_string(timeoutMs) + " ms";
            Close();
            return false;
        }
        pollfd fds[2] = {{PQsocket(m_conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                         {m_cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            error = where + ": cannot connect: " + std::strerror(errno);
            Close();
            return false;
        }
        if (fds[1].revents & POLLIN) {
            error = where + ": cancelled";
            Close();
            return false;
        }
        if (ready > 0)
            state = PQconnectPoll(m_conn);
    }
    if (!Exec("SET client_min_messages = warning", error) || !Migrate(error)) {
        error = where + ": " + error;
        Close();
        return false;
    }
    return true;
}

bool LineDatabase::Exec(const char* sql, std::string& error)
{
    Result r(PQexec(m_conn, sql));
    if (!r.Ok()) {
        error = Error("statement failed");
        return false;
    }
    return true;
}

bool LineDatabase::Migrate(std::string& error)
{
    if (!Exec("BEGIN", error))
        return false;
    auto rollback = [&] {
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    };
    // One station migrates at a time; the lock ends with the transaction.
    if (!Exec("SELECT pg_advisory_xact_lock(7306582)", error) ||
        !Exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT now())",
              error))
        return rollback();
    int version = 0;
    {
        Result r(PQexec(m_conn, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
        if (!r.Ok() || PQntuples(r.res) != 1) {
            error = Error("statement failed");
            return rollback();
        }
        version = std::atoi(PQgetvalue(r.res, 0, 0));
    }
    if (version > kLatest) {
        error = "schema version " + std::to_string(version) + " is newer than this program's " + std::to_string(kLatest);
        return rollback();
    }
    for (int v = version + 1; v <= kLatest; ++v) {
        const std::string mark = "INSERT INTO schema_migrations(version) VALUES (" + std::to_string(v) + ")";
        if (!Exec(kMigrations[v - 1], error) || !Exec(mark.c_str(), error))
            return rollback();
    }
    return Exec("COMMIT", error);
}

namespace {

// Whether a failed statement's result is the server refusing the data it was given.
bool IsDataError(PGconn* conn, const PGresult* result)
{
    if (PQstatus(conn) != CONNECTION_OK)
        return false;  // the connection broke: nothing is known about the data
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (!state || std::strlen(state) != 5)
        return false;
    const std::string code = state;
    // 22: data exception (invalid text encoding, value out of range, too long for its type);
    // 23: integrity constraint violation (a CHECK, NOT NULL or unique constraint);
    // 54000: program limit exceeded (a value too large for an index row).
    return code.compare(0, 2, "22") == 0 || code.compare(0, 2, "23") == 0 || code == "54000";
}

// The server's primary message and its SQLSTATE, without the detail (which repeats the row).
std::string RefusalText(const PGresult* result)
{
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string text = primary ? primary : "refused";
    if (state)
        text += std::string(" (SQLSTATE ") + state + ")";
    return text;
}

}  // namespace

bool LineDatabase::Insert(const std::vector<RunRecord>& records, std::string& error)
{
    m_refusedData = false;
    if (!m_conn) {
        error = "line database: not connected";
        return false;
    }
    static const std::string sql = [] {
        std::string values;
        std::string updates;
        for (int i = 0; i < kFieldCount; ++i) {
            values += std::string(i ? ", " : "") + "$" + std::to_string(i + 1);
            if (i)
                updates += std::string(i > 1 ? ", " : "") + Fields()[i].name + " = excluded." + Fields()[i].name;
        }
        return "INSERT INTO runs (" + ColumnList() + ") VALUES (" + values + ") ON CONFLICT (run_id) DO UPDATE SET " +
               updates;
    }();
    if (!Exec("BEGIN", error))
        return false;
    auto refused = [&](const PGresult* result, const char* what, bool rollback) {
        m_refusedData = IsDataError(m_conn, result);
        error = m_refusedData ? RefusalText(result) : Error(what);
        std::string ignored;
        if (rollback)
            Exec("ROLLBACK", ignored);
        return false;
    };
    for (const RunRecord& record : records) {
        std::string texts[kFieldCount];
        const char* params[kFieldCount];
        for (int i = 0; i < kFieldCount; ++i) {
            const Field& field = Fields()[i];
            const bool null = field.text ? !(record.*field.text) : !(record.*field.number);
            texts[i] = FieldText(record, field);
            if (field.text && !IsValidText(texts[i]))
                texts[i] = ValidText(texts[i]);  // a journal written before text was kept valid
            params[i] = null ? nullptr : texts[i].c_str();
        }
        Result r(PQexecParams(m_conn, sql.c_str(), kFieldCount, nullptr, params, nullptr, nullptr, 0));
        if (!r.Ok())
            return refused(r.res, "insert failed", true);
    }
    // A deferred constraint is checked at the commit, which then ends the transaction itself.
    Result commit(PQexec(m_conn, "COMMIT"));
    if (!commit.Ok())
        return refused(commit.res, "statement failed", false);
    return true;
}

bool LineDatabase::Query(const RecordFilter& filter, const std::function<void(const RunRecord&)>& each,
                         std::string& error)
{
    std::vector<std::string> values;
    std::string sql = "SELECT " + ColumnList() + " FROM runs" + WhereClause(filter, values) + " ORDER BY started_at" +
                      (filter.newestFirst ? " DESC" : "") + ", seq" + (filter.newestFirst ? " DESC" : "");
    if (filter.limit > 0)
        sql += " LIMIT " + std::to_string(filter.limit);
    const auto params = Pointers(values);
    Result r(PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                          nullptr, 0));
    if (!r.Ok()) {
        error = Error("query failed");
        return false;
    }
    RunRecord record;
    for (int row = 0; row < PQntuples(r.res); ++row) {
        for (int i = 0; i < kFieldCount; ++i) {
            const Field& field = Fields()[i];
            const bool null = PQgetisnull(r.res, row, i);
            const char* value = PQgetvalue(r.res, row, i);
            if (field.text)
                record.*field.text = null ? Text() : Text(std::string(value, static_cast<std::size_t>(PQgetlength(r.res, row, i))));
            else
                record.*field.number = null ? Number() : Number(std::strtoll(value, nullptr, 10));
        }
        each(record);
    }
    return true;
}

bool LineDatabase::ForSummary(const RecordFilter& filter, const std::string& by,
                              const std::function<void(const SummaryRow&)>& each, std::string& error)
{
    std::string key = "''";
    if (by == "port")
        key = "port::text";
    else if (by == "station")
        key = "station";
    else if (by == "image")
        key = "image";
    else if (by == "day")
        key = "substr(started_at, 1, 10)";
    std::vector<std::string> values;
    const std::string sql = "SELECT " + key + ", result, total_ms FROM runs" + WhereClause(filter, values);
    const auto params = Pointers(values);
    Result r(PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                          nullptr, 0));
    if (!r.Ok()) {
        error = Error("query failed");
        return false;
    }
    SummaryRow row;
    for (int i = 0; i < PQntuples(r.res); ++i) {
        row.key = PQgetvalue(r.res, i, 0);
        row.result = PQgetvalue(r.res, i, 1);
        if (PQgetisnull(r.res, i, 2))
            row.totalMs.reset();
        else
            row.totalMs = std::strtoll(PQgetvalue(r.res, i, 2), nullptr, 10);
        each(row);
    }
    return true;
}

long long LineDatabase::Count(std::string& error)
{
    Result r(PQexec(m_conn, "SELECT count(*) FROM runs"));
    if (!r.Ok()) {
        error = Error("query failed");
        return -1;
    }
    return std::atoll(PQgetvalue(r.res, 0, 0));
}

}  // namespace tarvo::record
