#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bx::sqlite {

class Connection;

/// A prepared statement owned by its connection's cache; values are always bound, never
/// spliced into the SQL text. Reset automatically when the Statement goes out of scope.
class Statement
{
public:
    Statement(Connection& connection, sqlite3_stmt* stmt) : m_connection(&connection), m_stmt(stmt) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : m_connection(other.m_connection), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }

    Statement& bind(int index, const QString& text);
    Statement& bind(int index, const QByteArray& blob);
    Statement& bind(int index, qint64 integer);
    Statement& bind(int index, int integer) { return bind(index, static_cast<qint64>(integer)); }
    Statement& bindNull(int index);

    /// Steps once: true when a row is available, false when done; errors come as Error.
    Result<bool> step();
    /// Steps to completion, ignoring rows.
    Status run();
    /// Steps to completion, calling `row` for each row (which reads it through text(), blob()
    /// and the like); stops at the first error of a step or of `row`.
    template <typename Row>
    Status eachRow(Row&& row)
    {
        for (;;) {
            auto more = step();
            if (!more)
                return more.error();
            if (!*more)
                return {};
            if (Status taken = row(); !taken)
                return taken;
        }
    }

    [[nodiscard]] QString text(int column) const;
    [[nodiscard]] QByteArray blob(int column) const;
    [[nodiscard]] qint64 integer(int column) const;
    [[nodiscard]] bool isNull(int column) const;

private:
    Connection* m_connection;
    sqlite3_stmt* m_stmt;
};

/// One SQLite connection; not thread-safe, used by one thread at a time.
class Connection
{
public:
    /// `busyLimit`: how long a write keeps retrying while other connections hold the file.
    static Result<std::unique_ptr<Connection>> open(const QString& path, bool create,
                                                    std::chrono::milliseconds busyLimit = std::chrono::seconds(60));
    ~Connection();

    /// A cached prepared statement for `sql`.
    Result<Statement> prepare(const char* sql);
    /// Runs one or more statements without values.
    Status exec(const char* sql);
    /// Runs `work` in a write transaction (BEGIN IMMEDIATE), retrying while the database is
    /// busy or locked by another connection, until `work` and COMMIT succeed or a hard error.
    Status writeTransaction(const std::function<Status(Connection&)>& work);

    [[nodiscard]] Error lastError(const QString& context) const;
    [[nodiscard]] sqlite3* handle() const { return m_db; }

private:
    Connection(sqlite3* db, std::chrono::milliseconds busyLimit, std::shared_ptr<std::mutex> writeTurn)
        : m_db(db), m_busyLimit(busyLimit), m_writeTurn(std::move(writeTurn))
    {
    }
    sqlite3* m_db;
    std::chrono::milliseconds m_busyLimit;
    // Shared by every connection of this process to the same file; see writeTransaction.
    std::shared_ptr<std::mutex> m_writeTurn;
    std::map<std::string, sqlite3_stmt*> m_cache;
};

/// Hands out connections to one database file, one per concurrent user, reusing idle ones.
class ConnectionPool
{
public:
    using Setup = std::function<Status(Connection&)>;
    ConnectionPool(QString path, Setup setup, std::chrono::milliseconds busyLimit)
        : m_path(std::move(path)), m_setup(std::move(setup)), m_busyLimit(busyLimit)
    {
    }

    class Lease
    {
    public:
        Lease(ConnectionPool* pool, std::unique_ptr<Connection> c) : m_pool(pool), m_connection(std::move(c)) {}
        Lease(Lease&&) = default;
        ~Lease();
        Connection* operator->() const { return m_connection.get(); }
        Connection& operator*() const { return *m_connection; }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    Result<Lease> acquire();

private:
    QString m_path;
    Setup m_setup;
    std::chrono::milliseconds m_busyLimit;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

/// Whether an SQLite result code means "try again later".
bool isBusy(int code);

} // namespace bx::sqlite
