/*
 * Wraps a libpq connection, its parameters and its results in owning C++ types. Every statement
 * goes through PgConnection::run(), which sends typed parameters, asks for binary results and
 * turns failures into errors that leave out messages able to quote a value. It also records the
 * SQLSTATE of the latest failure, which transaction() uses to decide whether to run the work
 * again. Prepared statements are cached per connection and belong to the server session, so
 * reconnect() must empty the cache. The calls block, and nothing here locks, so a connection
 * serves one thread at a time.
 */
#include "PgConnection.h"

#include <QtEndian>

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <utility>

namespace bx {

namespace {

// Type identifiers of the PostgreSQL catalogue (pg_type.oid), fixed across versions.
constexpr Oid BoolOid = 16;
constexpr Oid ByteaOid = 17;
constexpr Oid NameOid = 19;
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid TextOid = 25;
constexpr Oid OidOid = 26;
constexpr Oid BpcharOid = 1042;
constexpr Oid VarcharOid = 1043;
constexpr Oid TimestampOid = 1114;
constexpr Oid TimestamptzOid = 1184;
constexpr Oid ByteaArrayOid = 1001;
constexpr Oid TextArrayOid = 1009;
constexpr Oid Int8ArrayOid = 1016;

// Binary timestamps count microseconds from 2000-01-01 00:00 UTC.
constexpr qint64 PostgresEpochMicros = 946684800LL * 1000000LL;

const QString Unavailable = QStringLiteral("unavailable");
const QString Internal = QStringLiteral("internal");

void ignoreNotice(void*, const char*) { }

/// Classes of SQLSTATE whose primary message names only schema objects and statement text,
/// never a value; others (data exceptions above all) may quote a parameter.
bool messageIsSafe(const QString& state)
{
    // The first two characters of an SQLSTATE are its class: "23505" matches "23" and keeps its
    // message, while "22P02" matches nothing and is reported by its code alone.
    static const std::array<const char*, 11> classes = {"08", "0A", "23", "25", "3D", "3F", "40", "42", "53", "55", "57"};
    for (const char* c : classes)
        if (state.startsWith(QLatin1String(c)))
            return true;
    return false;
}

// States where the server is going away, not ready or out of connections; failure() reports them
// as "unavailable" instead of "internal".
bool meansUnavailable(const QString& state)
{
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02")
        || state == QLatin1String("57P03") || state == QLatin1String("53300");
}

// Serialization failure and deadlock: the server gave up this transaction because of concurrent
// ones, so the same work may succeed when run again.
bool meansRetry(const QString& state)
{
    return state == QLatin1String("40001") || state == QLatin1String("40P01");
}

// Whitespace is collapsed first, so a statement written over several lines gives a one-line label.
// Longer text is cut to 117 characters plus "...", 120 in all. Parameters are not part of it.
QString statementLabel(const QByteArray& sql)
{
    QString text = QString::fromUtf8(sql).simplified();
    if (text.size() > 120)
        text = text.left(117) + QStringLiteral("...");
    return QStringLiteral("statement \"%1\"").arg(text);
}

} // namespace

PgParam PgParam::text(const QString& text)
{
    return PgParam(text.toUtf8(), TextOid, true, false);
}

PgParam PgParam::bytes(QByteArray bytes)
{
    return PgParam(std::move(bytes), ByteaOid, true, false);
}

// Sent as decimal text, which the server parses as the declared type; only parameters marked
// binary need the wire layout.
PgParam PgParam::integer(qint64 value)
{
    return PgParam(QByteArray::number(value), Int8Oid, false, false);
}

PgParam PgParam::flag(bool value)
{
    return PgParam(QByteArray(value ? "true" : "false"), BoolOid, false, false);
}

PgParam PgParam::timestamp(Timestamp time)
{
    QByteArray data(8, Qt::Uninitialized);
    // Shifts from the Unix epoch to PostgreSQL's: one second after 2000-01-01 is 946684801000000
    // microseconds here and 1000000 on the wire, in network byte order.
    qToBigEndian<qint64>(time.micros() - PostgresEpochMicros, data.data());
    return PgParam(std::move(data), TimestamptzOid, true, false);
}

namespace {

/// The binary form of a one-dimensional array without nulls: dimensions, flags, element type,
/// the dimension's length and lower bound, then each element as its length and bytes.
template <typename Items, typename Encode>
QByteArray encodeArray(const Items& items, Oid elementType, Encode encode)
{
    // The text array {"a", "bc"} becomes five 4-byte numbers (1 dimension, flags 0, element type
    // 25, length 2, lower bound 1), then 4+1 and 4+2 bytes for the elements: 31 bytes. An empty
    // array has 0 dimensions and ends after the first three numbers, at 12 bytes.
    QByteArray data;
    auto put = [&data](qint32 value) {
        char bytes[4];
        qToBigEndian<qint32>(value, bytes);
        data.append(bytes, 4);
    };
    put(items.empty() ? 0 : 1);
    put(0);
    put(qint32(elementType));
    if (!items.empty()) {
        put(qint32(items.size()));
        put(1);
    }
    for (const auto& item : items) {
        const QByteArray element = encode(item);
        put(qint32(element.size()));
        data.append(element);
    }
    return data;
}

} // namespace

PgParam PgParam::textArray(const std::vector<QString>& items)
{
    return PgParam(encodeArray(items, TextOid, [](const QString& item) { return item.toUtf8(); }), TextArrayOid, true, false);
}

PgParam PgParam::integerArray(const std::vector<qint64>& items)
{
    return PgParam(encodeArray(items, Int8Oid,
                               [](qint64 item) {
                                   QByteArray bytes(8, Qt::Uninitialized);
                                   qToBigEndian<qint64>(item, bytes.data());
                                   return bytes;
                               }),
                   Int8ArrayOid, true, false);
}

PgParam PgParam::bytesArray(const std::vector<QByteArray>& items)
{
    return PgParam(encodeArray(items, ByteaOid, [](const QByteArray& item) { return item; }), ByteaArrayOid, true, false);
}

PgParam PgParam::null()
{
    // Type 0 leaves the server to infer the parameter's type from the statement; run() passes a
    // null pointer as the value.
    return PgParam(QByteArray(), 0, false, true);
}

// Takes ownership of the result; the destructor clears it. A moved-from object holds nullptr,
// which PQclear accepts and the accessors treat as no rows.
PgRows::PgRows(PGresult* result) : m_result(result) { }

PgRows::PgRows(PgRows&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) { }

PgRows& PgRows::operator=(PgRows&& other) noexcept
{
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

PgRows::~PgRows()
{
    PQclear(m_result);
}

int PgRows::size() const
{
    return m_result ? PQntuples(m_result) : 0;
}

qint64 PgRows::affected() const
{
    // libpq gives the count as text, empty for statements that have none, which converts to 0.
    return m_result ? QByteArray(PQcmdTuples(m_result)).toLongLong() : 0;
}

bool PgRows::isNull(int row, int column) const
{
    return !m_result || PQgetisnull(m_result, row, column);
}

// Yields an empty string both for NULL and for a column of another type; isNull() tells the first
// case apart. Other types arrive in binary form, so their bytes would not be readable text.
QString PgRows::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    switch (PQftype(m_result, column)) {
    case TextOid:
    case VarcharOid:
    case BpcharOid:
    case NameOid:
        return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
    default:
        return {};
    }
}

// Copies the raw bytes without checking the column type, so for a column other than bytea this is
// its binary wire form. The copy outlives the result.
QByteArray PgRows::bytes(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

// Picks the width by the column's type, since results arrive as big-endian binary of 2, 4 or 8
// bytes. NULL and any other type, numeric included, read as 0; a sum() over bigint is numeric and
// needs a cast in the SQL.
qint64 PgRows::integer(int row, int column) const
{
    if (isNull(row, column))
        return 0;
    const char* data = PQgetvalue(m_result, row, column);
    const int length = PQgetlength(m_result, row, column);
    switch (PQftype(m_result, column)) {
    case Int2Oid:
        return length == 2 ? qFromBigEndian<qint16>(data) : 0;
    case Int4Oid:
        return length == 4 ? qFromBigEndian<qint32>(data) : 0;
    case OidOid:
        return length == 4 ? qFromBigEndian<quint32>(data) : 0;
    case Int8Oid:
        return length == 8 ? qFromBigEndian<qint64>(data) : 0;
    default:
        return 0;
    }
}

bool PgRows::flag(int row, int column) const
{
    if (isNull(row, column) || PQftype(m_result, column) != BoolOid || PQgetlength(m_result, row, column) != 1)
        return false;
    return *PQgetvalue(m_result, row, column) != 0;
}

Timestamp PgRows::timestamp(int row, int column) const
{
    if (isNull(row, column) || PQgetlength(m_result, row, column) != 8)
        return {};
    const Oid type = PQftype(m_result, column);
    if (type != TimestamptzOid && type != TimestampOid)
        return {};
    // Reverses PgParam::timestamp(): the wire value 1000000 becomes 946684801000000 microseconds
    // since the Unix epoch.
    return Timestamp::fromMicros(qFromBigEndian<qint64>(PQgetvalue(m_result, row, column)) + PostgresEpochMicros);
}

PgConnection::PgConnection(PGconn* connection) : m_connection(connection)
{
    // Notices ("already exists, skipping") are not errors; libpq would print them to stderr.
    PQsetNoticeProcessor(m_connection, ignoreNotice, nullptr);
}

PgConnection::~PgConnection()
{
    PQfinish(m_connection);
}

// Blocks until connected or failed. The address is parsed on its own first, so that a malformed
// one is "invalid-argument" while a server that cannot be reached is "unavailable".
Result<std::unique_ptr<PgConnection>> PgConnection::open(const QString& url)
{
    const QByteArray conninfo = url.toUtf8();
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.constData(), &parseError);
    if (!parsed) {
        // The parser's message may quote the text, which can hold a password.
        PQfreemem(parseError);
        return Error(QStringLiteral("the database address is neither a postgresql:// URL nor key=value text"),
                     QStringLiteral("invalid-argument"));
    }
    PQconninfoFree(parsed);

    // Keywords before dbname are defaults the address may override; those after it are forced:
    // text travels as UTF-8 whatever the address says.
    const char* const keywords[] = {"connect_timeout",  "fallback_application_name",
                                    "keepalives_idle",  "keepalives_interval",
                                    "keepalives_count", "dbname",
                                    "client_encoding",  nullptr};
    const char* const values[] = {"10", "brixel-server", "30", "10", "3", conninfo.constData(), "UTF8", nullptr};
    // The final 1 lets libpq expand the dbname value, so the whole URL or key=value text can be
    // passed in that slot.
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (!connection)
        return Error(QStringLiteral("cannot connect to the database: out of memory"), Unavailable);
    // A failed attempt still returns an object, which holds the message and must be finished; the
    // message is therefore copied first.
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString reason = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        PQfinish(connection);
        return Error(QStringLiteral("cannot connect to the database: %1").arg(reason), Unavailable);
    }
    return std::unique_ptr<PgConnection>(new PgConnection(connection));
}

// Reports what libpq last noticed without asking the server, so a connection closed while idle can
// still look usable; revive() checks the socket for that.
bool PgConnection::isUsable() const
{
    return PQstatus(m_connection) == CONNECTION_OK;
}

// A transaction already aborted by an error counts as open, since it still needs a ROLLBACK. On a
// broken connection libpq reports an unknown status, which yields false.
bool PgConnection::inTransaction() const
{
    const PGTransactionStatusType status = PQtransactionStatus(m_connection);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

int PgConnection::socket() const
{
    return PQsocket(m_connection);
}

bool PgConnection::revive()
{
    // An idle connection has nothing to say: anything on its socket is the server closing it
    // (a shutdown sends a last error message before the end), so it is made again.
    if (isUsable() && !inTransaction()) {
        pollfd watched{PQsocket(m_connection), POLLIN, 0};
        // A zero timeout makes this a check without waiting: 0 means nothing to read, and the
        // connection is kept. Readable data, a hang-up or a poll error leads to reconnect().
        if (::poll(&watched, 1, 0) == 0)
            return true;
    }
    return reconnect();
}

// The new session knows none of the old prepared statements, so the cache is emptied with it;
// otherwise run() would execute names the server does not have. Anything else tied to the old
// session, such as LISTEN or an open transaction, is gone too.
bool PgConnection::reconnect()
{
    m_prepared.clear();
    PQreset(m_connection);
    return isUsable();
}

// Must be called before the result is cleared, since its fields live there. `result` may be null,
// which gives SQLSTATE "?" and the code "internal" while the connection holds.
Error PgConnection::failure(const PGresult* result, const QByteArray& sql) const
{
    if (!isUsable())
        return Error(QStringLiteral("the connection to the database is lost"), Unavailable).at(statementLabel(sql));
    auto field = [result](int code) { return result ? QString::fromUtf8(PQresultErrorField(result, code)) : QString(); };
    const QString state = field(PG_DIAG_SQLSTATE);
    QString message =
        QStringLiteral("database statement failed (SQLSTATE %1)").arg(state.isEmpty() ? QStringLiteral("?") : state);
    // Only the primary message is taken. The detail field, where PostgreSQL quotes the key of a
    // duplicate row, is not read.
    if (messageIsSafe(state))
        message += QStringLiteral(": ") + field(PG_DIAG_MESSAGE_PRIMARY);
    for (const auto& [code, name] : {std::pair{PG_DIAG_TABLE_NAME, "table"}, std::pair{PG_DIAG_COLUMN_NAME, "column"},
                                     std::pair{PG_DIAG_CONSTRAINT_NAME, "constraint"}}) {
        const QString value = field(code);
        if (!value.isEmpty())
            message += QStringLiteral("; %1 %2").arg(QLatin1String(name), value);
    }
    QString code = Internal;
    if (meansUnavailable(state))
        code = Unavailable;
    else if (state == QLatin1String("23505"))
        code = QStringLiteral("already-exists");
    Error error(message, code);
    error.at(statementLabel(sql));
    return error;
}

// All statements end up here. `m_lastState` is cleared first, so it describes the latest statement
// only and stays empty after a success or when the connection was already lost.
Result<PgRows> PgConnection::run(const QByteArray& sql, const PgParams& params, bool prepare)
{
    m_lastState.clear();
    if (!isUsable())
        return Error(QStringLiteral("the connection to the database is lost"), Unavailable).at(statementLabel(sql));
    const int count = static_cast<int>(params.size());
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    types.reserve(params.size());
    // These pointers refer to the parameters' own bytes, so `params` must stay alive and unchanged
    // until the statement has run.
    values.reserve(params.size());
    lengths.reserve(params.size());
    formats.reserve(params.size());
    for (const PgParam& p : params) {
        types.push_back(p.m_type);
        values.push_back(p.m_null ? nullptr : p.m_data.constData());
        lengths.push_back(static_cast<int>(p.m_data.size()));
        formats.push_back(p.m_binary ? 1 : 0);
    }

    PGresult* result = nullptr;
    if (prepare) {
        // A statement is prepared for fixed parameter types, so the key is the SQL, a zero byte
        // and the type identifiers. The same SQL with a text parameter (25) and with a null one
        // (0) therefore gives two entries, "bx1" and "bx2" if they are the first.
        QByteArray key = sql;
        key.append('\0').append(reinterpret_cast<const char*>(types.data()), qsizetype(types.size() * sizeof(Oid)));
        auto known = m_prepared.find(key);
        if (known == m_prepared.end()) {
            // Entries are only removed all at once, on reconnect, so the size plus one is unused
            // in this session. A failed PQprepare adds no entry, and the next statement takes the
            // number instead.
            const QByteArray name = "bx" + QByteArray::number(qulonglong(m_prepared.size() + 1));
            PGresult* prepared = PQprepare(m_connection, name.constData(), sql.constData(), count, types.data());
            if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
                Error error = failure(prepared, sql);
                m_lastState = prepared ? QString::fromUtf8(PQresultErrorField(prepared, PG_DIAG_SQLSTATE)) : QString();
                PQclear(prepared);
                return error;
            }
            PQclear(prepared);
            known = m_prepared.emplace(std::move(key), name).first;
        }
        // The last argument asks for binary results, which the number, flag and timestamp
        // accessors of PgRows rely on.
        result = PQexecPrepared(m_connection, known->second.constData(), count, values.data(), lengths.data(), formats.data(), 1);
    } else {
        result = PQexecParams(m_connection, sql.constData(), count, types.data(), values.data(), lengths.data(), formats.data(),
                              1);
    }
    const ExecStatusType status = PQresultStatus(result);
    // On success PgRows takes over the result. Any other status, an empty statement included, is a
    // failure, and the result is cleared below once its fields have been copied.
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return PgRows(result);
    Error error = failure(result, sql);
    m_lastState = result ? QString::fromUtf8(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
    PQclear(result);
    return error;
}

Result<PgRows> PgConnection::exec(const QByteArray& sql, const PgParams& params)
{
    return run(sql, params, true);
}

// Leaves no named statement on the server and none in the cache, which suits commands such as
// BEGIN, COMMIT and LISTEN.
Result<PgRows> PgConnection::execOnce(const QByteArray& sql, const PgParams& params)
{
    return run(sql, params, false);
}

// For statements that change nothing: after a lost connection the statement is sent a second time,
// and the first may already have run.
Result<PgRows> PgConnection::read(const QByteArray& sql, const PgParams& params)
{
    // Taken before the statement runs, because a connection that breaks no longer reports its
    // transaction. A statement that began inside an open one is not repeated, as the new session
    // would lack the earlier work.
    const bool alone = !inTransaction();
    if (alone && !isUsable())
        reconnect();
    auto rows = run(sql, params, true);
    // Repeats once, and only if the connection broke; an SQL error leaves it usable and is
    // returned as it is.
    if (!rows && alone && !isUsable() && reconnect())
        rows = run(sql, params, true);
    return rows;
}

// Runs `work` between BEGIN and COMMIT, up to three times. Since `work` may run again after a
// rollback, whatever it changes outside the database, such as captured variables, must be reset at
// its start.
Status PgConnection::transaction(const std::function<Status(PgConnection&)>& work)
{
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        auto begun = execOnce("BEGIN");
        // Nothing has been done yet at the first BEGIN, so a stale connection can be replaced
        // without losing work. Later attempts return the error.
        if (!begun && attempt == 1 && !isUsable() && reconnect())
            begun = execOnce("BEGIN");
        if (!begun)
            return begun.error();

        Status done = work(*this);
        // Kept now because each further statement, the ROLLBACK below included, overwrites
        // `m_lastState`.
        QString state = m_lastState;
        if (done) {
            // A statement failed inside `work` and was not reported: COMMIT would roll back
            // quietly, so this is a failure.
            if (PQtransactionStatus(m_connection) == PQTRANS_INERROR) {
                done = Error(QStringLiteral("the transaction was aborted by a failed statement"), Internal);
            } else {
                auto committed = execOnce("COMMIT");
                if (committed)
                    return {};
                done = committed.error();
                // A serialization failure may surface only at COMMIT, and then the whole work runs
                // again. A connection lost at this point gives no such state and is not retried,
                // since the COMMIT may have taken effect.
                state = m_lastState;
            }
        }
        // Leaves the connection idle for the next attempt or the next user. Its own result is
        // ignored, so the caller gets the error that caused the rollback.
        if (isUsable() && PQtransactionStatus(m_connection) != PQTRANS_IDLE)
            (void)execOnce("ROLLBACK");
        // With SQLSTATE 40001 each time, attempts 1 and 2 go round again and the third returns the
        // error. An error that `work` raises itself after a successful statement has an empty
        // state and is returned at once.
        if (attempt < Attempts && meansRetry(state))
            continue;
        return done;
    }
}

// Reads what has already arrived without waiting for more, so an empty list is a normal outcome:
// the socket can become readable for other traffic. An error means the connection is lost.
Result<std::vector<PgNotification>> PgConnection::takeNotifications()
{
    if (!PQconsumeInput(m_connection) || !isUsable())
        return Error(QStringLiteral("the connection to the database is lost"), Unavailable);
    std::vector<PgNotification> received;
    // Each call takes one notification off libpq's queue and hands over its memory; the loop
    // empties the queue, since the socket does not signal again for input already read.
    while (PGnotify* notification = PQnotifies(m_connection)) {
        received.push_back({QString::fromUtf8(notification->relname), QString::fromUtf8(notification->extra)});
        PQfreemem(notification);
    }
    return received;
}

} // namespace bx
