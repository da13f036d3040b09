/*
 * Wraps the SQLite C API in connections that cache prepared statements, short-lived statement
 * handles, and a pool that lends connections out. A caller leases a connection, prepares a
 * statement, binds values, steps through the rows and reads their columns; dropping the handle
 * resets the statement for its next use. Failures become Errors whose code is derived from the
 * connection's last result code, and writeTransaction retries only on the code "busy". Connections
 * to one path share a process-wide mutex, so their write transactions run one after another.
 */
#include "Sqlite.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace bx::sqlite {

namespace {
// The wait SQLite itself does within one call; the limit over repeated attempts is m_busyLimit,
// applied in writeTransaction.
constexpr int BusyTimeoutMs = 2000;
} // namespace

bool isBusy(int code)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, which is SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Statement::~Statement()
{
    // A moved-from Statement holds null and must leave the cached statement alone. The reset also
    // ends a read that was abandoned halfway, which would otherwise keep its lock on the file.
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

Statement& Statement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because utf8 is gone once this returns.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& blob)
{
    sqlite3_bind_blob(m_stmt, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, qint64 integer)
{
    sqlite3_bind_int64(m_stmt, index, integer);
    return *this;
}

Statement& Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

Result<bool> Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        // Ready for the next bind and run of this cached statement.
        sqlite3_reset(m_stmt);
        return false;
    }
    Error error = m_connection->lastError(QStringLiteral("step"));
    sqlite3_reset(m_stmt);
    return error;
}

Status Statement::run()
{
    return eachRow([] { return Status{}; });
}

QString Statement::text(int column) const
{
    // The text call must come first: it may convert the value to UTF-8, and the byte count then
    // describes that form. A NULL column gives a null pointer and length 0, hence an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

QByteArray Statement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    // Ask this before text() or blob(): once a read has converted the value, SQLite leaves the
    // reported type undefined.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

namespace {

std::shared_ptr<std::mutex> writeTurnFor(const QString& path)
{
    static std::mutex registryMutex;
    static std::map<QString, std::weak_ptr<std::mutex>> registry;
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(registryMutex);
    // Weak pointers let a mutex die with the last connection that uses it; the expired entry is
    // refilled on the next open. Lookup and creation share one lock, or two threads could get
    // different mutexes for one path.
    auto& entry = registry[key];
    auto turn = entry.lock();
    if (!turn) {
        turn = std::make_shared<std::mutex>();
        entry = turn;
    }
    return turn;
}

} // namespace

Result<std::unique_ptr<Connection>> Connection::open(const QString& path, bool create,
                                                       std::chrono::milliseconds busyLimit)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // Closing null does nothing.
    if (rc != SQLITE_OK) {
        Error error(QStringLiteral("cannot open database %1: %2")
                        .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))),
                    QStringLiteral("unavailable"));
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    return std::unique_ptr<Connection>(new Connection(db, busyLimit, writeTurnFor(path)));
}

Connection::~Connection()
{
    for (auto& [sql, stmt] : m_cache)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

Result<Statement> Connection::prepare(const char* sql)
{
    // Handles for the same SQL text share one sqlite3_stmt, so only one of them may be in use at a
    // time.
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            return lastError(QStringLiteral("prepare"));
        it = m_cache.emplace(sql, stmt).first;
    }
    return Statement(*this, it->second);
}

Status Connection::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Error error = lastError(QStringLiteral("exec"));
        sqlite3_free(message);
        return error;
    }
    return {};
}

Error Connection::lastError(const QString& context) const
{
    const int code = sqlite3_extended_errcode(m_db);
    QString kind = QStringLiteral("internal");
    if (isBusy(code))
        kind = QStringLiteral("busy");
    else if ((code & 0xff) == SQLITE_FULL)
        kind = QStringLiteral("disk-full");
    else if ((code & 0xff) == SQLITE_READONLY)
        kind = QStringLiteral("read-only");
    else if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)
        kind = QStringLiteral("corrupt");
    else if ((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_PERM)
        kind = QStringLiteral("unavailable");
    return Error(QStringLiteral("database %1 failed: %2 (%3)")
                     .arg(context, QString::fromUtf8(sqlite3_errmsg(m_db)))
                     .arg(code),
                 kind);
}

Status Connection::writeTransaction(const std::function<Status(Connection&)>& work)
{
    using Clock = std::chrono::steady_clock;
    // The threads of this process take turns before asking for the file's write lock. SQLite's
    // busy wait polls and is not fair: with every thread of several processes polling at once,
    // one writer could lose every round until its limit ran out. With turns, a writer waits at
    // most for one transaction per other process between its attempts.
    std::lock_guard turn(*m_writeTurn);
    const auto deadline = Clock::now() + m_busyLimit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        Status outcome = exec("BEGIN IMMEDIATE");
        if (outcome) {
            // After a busy failure `work` runs again from its start, so its effects outside the
            // database must bear repetition. It must not call writeTransaction for the same file,
            // because the turn's mutex is not recursive.
            outcome = work(*this);
            if (outcome)
                outcome = exec("COMMIT");
            if (!outcome)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if (outcome)
            return outcome;
        // Only a busy or locked database is worth another try; the transaction left nothing.
        if (outcome.error().code != QLatin1String("busy") || Clock::now() >= deadline)
            return outcome;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

ConnectionPool::Lease::~Lease()
{
    // A moved-from Lease has no connection and returns nothing. The pool must outlive its leases.
    if (m_connection && m_pool) {
        std::lock_guard lock(m_pool->m_mutex);
        m_pool->m_idle.push_back(std::move(m_connection));
    }
}

Result<ConnectionPool::Lease> ConnectionPool::acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(this, std::move(connection));
        }
    }
    // Opened outside the lock, so slow file access does not hold up other users. The file must
    // already exist, as `create` is false.
    auto opened = Connection::open(m_path, false, m_busyLimit);
    if (!opened)
        return opened.error();
    // Setup runs once per connection; idle ones come back with it already done.
    if (m_setup) {
        if (Status ready = m_setup(**opened); !ready)
            return ready.error();
    }
    return Lease(this, std::move(opened).value());
}

} // namespace bx::sqlite
