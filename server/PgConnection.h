#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace bx {

/// One bound parameter of a statement. Values only ever travel as parameters, never inside
/// the statement's text, so no value can change what a statement does.
class PgParam
{
public:
    static PgParam text(const QString& text);
    static PgParam bytes(QByteArray bytes);
    static PgParam integer(qint64 value);
    static PgParam flag(bool value);
    static PgParam timestamp(Timestamp time);
    /// One-dimensional arrays (text[], bigint[], bytea[]), for statements that take many rows
    /// at once through unnest().
    static PgParam textArray(const std::vector<QString>& items);
    static PgParam integerArray(const std::vector<qint64>& items);
    static PgParam bytesArray(const std::vector<QByteArray>& items);
    /// SQL NULL; the server infers its type from where it is used.
    static PgParam null();

    PgParam(const QString& value) : PgParam(text(value)) { }
    PgParam(const char* value) : PgParam(text(QString::fromUtf8(value))) { }

private:
    friend class PgConnection;
    PgParam(QByteArray data, unsigned type, bool binary, bool isNull)
        : m_data(std::move(data)), m_type(type), m_binary(binary), m_null(isNull)
    { }
    QByteArray m_data;
    unsigned m_type = 0;
    bool m_binary = false;
    bool m_null = false;
};

using PgParams = std::vector<PgParam>;

/// The rows of one statement, in binary form. Accessors check the column's type: text reads
/// text and name columns, integer reads smallint, integer and bigint, timestamp reads
/// timestamptz; a column of another type reads as empty (cast it in the statement).
class PgRows
{
public:
    explicit PgRows(PGresult* result);
    PgRows(PgRows&&) noexcept;
    PgRows& operator=(PgRows&&) noexcept;
    ~PgRows();

    [[nodiscard]] int size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    /// Rows written by an INSERT, UPDATE or DELETE.
    [[nodiscard]] qint64 affected() const;

    [[nodiscard]] bool isNull(int row, int column) const;
    [[nodiscard]] QString text(int row, int column) const;
    [[nodiscard]] QByteArray bytes(int row, int column) const;
    [[nodiscard]] qint64 integer(int row, int column) const;
    [[nodiscard]] bool flag(int row, int column) const;
    [[nodiscard]] Timestamp timestamp(int row, int column) const;

private:
    PGresult* m_result = nullptr;
};

/// A notification received on a connection that listens (LISTEN channel).
struct PgNotification
{
    QString channel;
    QString payload;
};

/// One libpq connection. It is used by one thread at a time and may move between threads
/// between statements. Every statement goes through the extended protocol with bound
/// parameters; statements run through exec() are prepared once per connection and reused.
///
/// Errors: code "unavailable" when the server cannot be reached or the connection is lost,
/// "already-exists" for a unique violation, "internal" for any other failure. Error texts name
/// the SQLSTATE and the schema objects involved, never a parameter value nor the connection's
/// password.
class PgConnection
{
public:
    /// Connects with a URL (postgresql://...) or key=value text. Blocks until connected or
    /// the connect timeout (10 s unless the URL sets connect_timeout) passes.
    static Result<std::unique_ptr<PgConnection>> open(const QString& url);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    /// Runs one statement, prepared on first use on this connection. `sql` is constant text
    /// with $1, $2... for the parameters.
    Result<PgRows> exec(const QByteArray& sql, const PgParams& params = {});
    /// exec() without keeping the prepared statement, for statement text built at run time
    /// (such as a multi-row insert whose row count varies); still with bound parameters only.
    Result<PgRows> execOnce(const QByteArray& sql, const PgParams& params = {});
    /// exec() for a statement that changes nothing: when the connection turns out to be lost
    /// outside a transaction (the server restarted since the last use), it reconnects once and
    /// runs the statement again.
    Result<PgRows> read(const QByteArray& sql, const PgParams& params = {});

    /// Runs `work` inside BEGIN ... COMMIT; any failure of `work` or of the commit rolls back.
    /// When the connection was lost before the transaction began it reconnects once; when the
    /// server aborts the transaction for a deadlock or a serialization failure, `work` runs again
    /// from the start (up to three times), so `work` must have no effects outside the database.
    Status transaction(const std::function<Status(PgConnection&)>& work);
    [[nodiscard]] bool inTransaction() const;

    /// False once the connection is lost.
    [[nodiscard]] bool isUsable() const;
    /// For a connection taken up again after idling: notices without blocking that the server
    /// closed it meanwhile (a restart of the database) and then connects again. False when the
    /// connection is lost and cannot be made again.
    bool revive();
    /// The socket, for a QSocketNotifier of a listening connection.
    [[nodiscard]] int socket() const;
    /// Reads what arrived on the socket without blocking and returns the notifications received
    /// so far; an error when the connection is lost.
    Result<std::vector<PgNotification>> takeNotifications();

private:
    explicit PgConnection(PGconn* connection);
    Result<PgRows> run(const QByteArray& sql, const PgParams& params, bool prepare);
    Error failure(const PGresult* result, const QByteArray& sql) const;
    bool reconnect();

    PGconn* m_connection = nullptr;
    std::map<QByteArray, QByteArray> m_prepared; // statement text and parameter types -> name
    QString m_lastState; // SQLSTATE of the last failed statement
};

} // namespace bx
