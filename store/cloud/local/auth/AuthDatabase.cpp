/*
 * Keeps accounts, hashed one-time codes, kept sessions and reminder times in one SQLite file that
 * several processes may write. Opening sets the file mode, switches to WAL and brings the schema
 * up to date before any other method can run. Each query then uses a local Statement that is
 * finalised on leaving its scope, and account rows pass through readAccount, which depends on the
 * column order in AccountColumns. Checks that must hold across processes are made inside single
 * SQL statements, whose count of changed rows gives the answer; changes of several steps go
 * through inTransaction.
 */
#include "AuthDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

namespace bx {

namespace {

// SQLite waits this long for another connection's lock; after that the call fails, and nothing
// here tries again.
constexpr int BusyTimeoutMs = 10000;
// Must equal the user_version set by the last upgrade step, since open() refuses any other number
// it finds after the upgrades.
constexpr int SchemaVersion = 2;

// The UNIQUE on email_key is what insertAccount relies on to detect a taken address. The key of
// action_codes includes the kind, so a code is found only under the kind it was stored with. ON
// DELETE CASCADE works only because open() turns foreign keys on for each connection.
const char* const Schema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    uid TEXT PRIMARY KEY NOT NULL,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    verified INTEGER NOT NULL DEFAULT 0,
    disabled INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL,
    failed_attempts INTEGER NOT NULL DEFAULT 0,
    locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS action_codes (
    code_hash BLOB NOT NULL,
    kind TEXT NOT NULL,
    uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
    expires INTEGER NOT NULL,
    PRIMARY KEY (code_hash, kind)
) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// Version 2: when each recipient was last reminded of each version.
const char* const RemindersTable = R"sql(
CREATE TABLE IF NOT EXISTS reminders (
    version_id TEXT NOT NULL,
    uid TEXT NOT NULL,
    sent INTEGER NOT NULL,
    PRIMARY KEY (version_id, uid)
) WITHOUT ROWID;
PRAGMA user_version = 2;
)sql";

// readAccount reads these by position, so a change of order or a new column here must be matched
// there.
const char* const AccountColumns =
    "uid, email, password_hash, verified, disabled, created, failed_attempts, locked_until";

Error databaseError(sqlite3* db, int rc)
{
    // Without a handle there is no connection message, so the text comes from the result code
    // alone.
    const char* detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return Error(QStringLiteral("account database: %1").arg(QString::fromUtf8(detail)), QStringLiteral("internal"));
}

/// A prepared statement; the first failing prepare or bind is kept and reported by next().
class Statement
{
public:
    // If preparing fails, m_stmt stays null: the binds are skipped, next() reports the error, and
    // finalising null does nothing.
    Statement(sqlite3* db, const char* sql) : m_db(db) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bindText(int index, const QString& text) { return bindText(index, text.toUtf8()); }
    Statement& bindText(int index, const QByteArray& utf8)
    {
        // An earlier failure is kept and turns later binds into no-ops, so calls can be chained
        // without checking each one.
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int index, const QByteArray& bytes)
    {
        // SQLite never treats a BLOB as equal to a TEXT value, even with the same bytes. A column
        // written through bindBlob, such as code_hash, must therefore also be searched through
        // bindBlob.
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_blob(m_stmt, index, bytes.constData(), static_cast<int>(bytes.size()),
                                     SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindInt(int index, qint64 value)
    {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }

    /// True while there is a row, false when done.
    Result<bool> next()
    {
        if (m_rc != SQLITE_OK)
            return databaseError(m_db, m_rc);
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Remembered so that a further next() returns an error instead of stepping the failed
        // statement again.
        m_rc = rc;
        return databaseError(m_db, rc);
    }
    Status run()
    {
        // One step completes an INSERT, UPDATE or DELETE that returns no rows, which is all this
        // is used for.
        Result<bool> stepped = next();
        return stepped ? Status() : Status(stepped.error());
    }

    [[nodiscard]] QString text(int column) const
    {
        // Fetch the text before its length, because the first call may convert the value and so
        // change the byte count.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    [[nodiscard]] QByteArray bytes(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }
    [[nodiscard]] qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc;
};

QString kindText(AuthCodeKind kind)
{
    // These words are stored in action_codes.kind. Changing one would leave codes and sessions
    // already in the file unfindable.
    switch (kind) {
    case AuthCodeKind::VerifyEmail:
        return QStringLiteral("verify-email");
    case AuthCodeKind::ResetPassword:
        return QStringLiteral("reset-password");
    case AuthCodeKind::Session:
        return QStringLiteral("session");
    }
    return {};
}

AuthAccountRow readAccount(const Statement& st)
{
    AuthAccountRow row;
    row.uid = st.text(0);
    row.email = st.text(1);
    row.passwordHash = st.bytes(2);
    row.verified = st.integer(3) != 0;
    row.disabled = st.integer(4) != 0;
    row.created = Timestamp::fromMicros(st.integer(5));
    row.failedAttempts = static_cast<int>(st.integer(6));
    row.lockedUntil = Timestamp::fromMicros(st.integer(7));
    return row;
}

} // namespace

Result<std::unique_ptr<AuthDatabase>> AuthDatabase::open(const QString& folder, const files::Sharing& sharing)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(FileName));
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The object owns the handle from here, also when opening failed.
    std::unique_ptr<AuthDatabase> db(new AuthDatabase(handle));
    if (rc != SQLITE_OK)
        return databaseError(handle, rc).at(QStringLiteral("opening %1").arg(path));
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, BusyTimeoutMs);

    // Only the owner may change a file's mode; a file another member of the group created
    // already carries the sharing mode. SQLite gives its -wal and -shm files the same mode.
    const QFileInfo info(path);
    // This has to come before the switch to WAL, since SQLite copies the database file's mode when
    // it creates the -wal and -shm files.
    if (info.exists() && info.ownerId() == ::geteuid()) {
        if (Status shared = files::applySharing(path, sharing, false); !shared)
            return shared.error();
    }

    {
        Statement wal(handle, "PRAGMA journal_mode = WAL");
        Result<bool> mode = wal.next();
        if (!mode)
            return Error(mode.error()).at(QStringLiteral("opening %1").arg(path));
        if (!*mode || wal.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return Error(QStringLiteral("account database: cannot switch %1 to WAL mode").arg(path),
                         QStringLiteral("internal"));
    }
    // Both settings belong to the connection, not the file, so each open repeats them. SQLite
    // ignores a change of foreign_keys inside a transaction, hence its place before the schema
    // step.
    if (Status pragmas = db->exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON"); !pragmas)
        return pragmas.error();

    // The version is read under the write lock, so when two processes open a new folder together,
    // the second waits and then finds the finished schema. Since user_version is part of the
    // transaction, a failed upgrade leaves the old number in place.
    Status schema = db->inTransaction([&]() -> Status {
        qint64 found = 0;
        {
            // Finalised before the commit, which refuses to run beside an unfinished read.
            Statement version(handle, "PRAGMA user_version");
            Result<bool> row = version.next();
            if (!row)
                return row.error();
            found = *row ? version.integer(0) : 0;
        }
        // The steps build on each other: a new file goes from 0 to 1 and then to 2, a version 1
        // file gets only the reminders table, and a version 2 file is left as it is. A file with
        // version 3 is refused rather than written with the wrong schema.
        if (found == 0) {
            if (Status made = db->exec(Schema); !made)
                return made;
            found = 1;
        }
        if (found == 1)
            return db->exec(RemindersTable);
        if (found != SchemaVersion)
            return Error(QStringLiteral("account database: %1 has schema version %2, this program knows %3")
                             .arg(path)
                             .arg(found)
                             .arg(SchemaVersion),
                         QStringLiteral("internal"));
        return {};
    });
    if (!schema)
        return Error(schema.error()).at(QStringLiteral("opening %1").arg(path));
    return db;
}

AuthDatabase::~AuthDatabase()
{
    // sqlite3_close refuses while a statement is not finalised, so no Statement may outlive this
    // object.
    sqlite3_close(m_db);
}

Status AuthDatabase::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status() : Status(databaseError(m_db, rc));
}

Status AuthDatabase::inTransaction(const std::function<Status()>& work)
{
    // Autocommit is off while a transaction is open. Joined work neither commits nor rolls back,
    // so the outer work must pass on its error for the whole to be undone.
    if (!sqlite3_get_autocommit(m_db))
        return work();
    if (Status begun = exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    Status done = work();
    if (done)
        done = exec("COMMIT");
    // Some errors make SQLite roll back by itself, and this ROLLBACK then fails; its result is
    // dropped so that the caller gets the first error.
    if (!done)
        (void)exec("ROLLBACK");
    return done;
}

Result<std::optional<AuthAccountRow>> AuthDatabase::findAccount(const char* sql, const QString& key)
{
    // `sql` must select AccountColumns and take the key as ?1. No match is a success with an empty
    // optional, distinct from an error.
    Statement st(m_db, sql);
    st.bindText(1, key);
    Result<bool> row = st.next();
    if (!row)
        return row.error();
    if (!*row)
        return std::optional<AuthAccountRow>();
    return std::optional<AuthAccountRow>(readAccount(st));
}

Result<std::optional<AuthAccountRow>> AuthDatabase::findByEmail(const QString& trimmedEmail)
{
    static const QByteArray sql = QByteArray("SELECT ") + AccountColumns + " FROM accounts WHERE email_key = ?1";
    // The key is folded by the same function as in insertAccount; any difference between the two
    // would make stored accounts unfindable.
    return findAccount(sql.constData(), emailKey(trimmedEmail));
}

Result<std::optional<AuthAccountRow>> AuthDatabase::findByUid(const QString& uid)
{
    static const QByteArray sql = QByteArray("SELECT ") + AccountColumns + " FROM accounts WHERE uid = ?1";
    return findAccount(sql.constData(), uid);
}

Result<QList<AuthAccountRow>> AuthDatabase::allAccounts()
{
    // The uid breaks ties between accounts with the same creation time, which keeps the order
    // stable.
    static const QByteArray sql = QByteArray("SELECT ") + AccountColumns + " FROM accounts ORDER BY created, uid";
    Statement st(m_db, sql.constData());
    QList<AuthAccountRow> rows;
    for (;;) {
        Result<bool> row = st.next();
        if (!row)
            return row.error();
        if (!*row)
            return rows;
        rows.append(readAccount(st));
    }
}

Status AuthDatabase::insertAccount(const AuthAccountRow& row)
{
    // The attempt count and lock time in `row` are not written; a new account starts with the
    // column defaults of 0.
    Statement st(m_db,
                 "INSERT INTO accounts (uid, email, email_key, password_hash, verified, disabled, created) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.bindText(1, row.uid)
        .bindText(2, row.email)
        .bindText(3, emailKey(row.email))
        .bindText(4, row.passwordHash)
        .bindInt(5, row.verified)
        .bindInt(6, row.disabled)
        .bindInt(7, row.created.micros());
    Status done = st.run();
    // Only email_key can raise this code. A repeated uid violates the primary key, which has its
    // own extended code, and stays an "internal" error.
    if (!done && sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_UNIQUE)
        return Error(QStringLiteral("The e-mail address is already used by another account."),
                     QStringLiteral("email-already-in-use"));
    return done;
}

Result<bool> AuthDatabase::reserveSignInAttempt(const QString& uid, Timestamp now, int limit, qint64 lockForMicros)
{
    // One statement, so that the check and the count are atomic across processes.
    Statement st(m_db,
                 "UPDATE accounts SET "
                 "failed_attempts = CASE WHEN failed_attempts + 1 >= ?2 THEN 0 ELSE failed_attempts + 1 END, "
                 "locked_until = CASE WHEN failed_attempts + 1 >= ?2 THEN ?3 + ?4 ELSE locked_until END "
                 "WHERE uid = ?1 AND locked_until <= ?3");
    // Both CASE expressions see the values from before the update. With limit 5 and a count of 4,
    // 4 + 1 >= 5 sets the count to 0 and the lock to now + lockForMicros, yet this fifth attempt
    // itself still yields true. With now 1000 and a lock of 500, an attempt at 1499 yields false
    // and one at 1500 is counted again. An unknown uid also changes no row and yields false.
    st.bindText(1, uid).bindInt(2, limit).bindInt(3, now.micros()).bindInt(4, lockForMicros);
    if (Status done = st.run(); !done)
        return done.error();
    return sqlite3_changes(m_db) > 0;
}

Status AuthDatabase::clearSignInAttempts(const QString& uid)
{
    Statement st(m_db, "UPDATE accounts SET failed_attempts = 0, locked_until = 0 WHERE uid = ?1");
    st.bindText(1, uid);
    return st.run();
}

Status AuthDatabase::setPasswordHash(const QString& uid, const QByteArray& hash)
{
    // The new hash and the removal of old sessions and reset codes take effect together, so an old
    // session cannot survive a changed password. Codes for verifying the address are kept. An
    // unknown uid changes nothing and still succeeds.
    return inTransaction([&]() -> Status {
        Statement update(m_db, "UPDATE accounts SET password_hash = ?2, failed_attempts = 0, locked_until = 0 "
                               "WHERE uid = ?1");
        update.bindText(1, uid).bindText(2, hash);
        if (Status done = update.run(); !done)
            return done;
        Statement drop(m_db, "DELETE FROM action_codes WHERE uid = ?1 AND kind IN (?2, ?3)");
        drop.bindText(1, uid).bindText(2, kindText(AuthCodeKind::ResetPassword)).bindText(3, kindText(AuthCodeKind::Session));
        return drop.run();
    });
}

Status AuthDatabase::setVerified(const QString& uid, bool verified)
{
    // Success means only that the statement ran; an unknown uid is not reported.
    Statement st(m_db, "UPDATE accounts SET verified = ?2 WHERE uid = ?1");
    st.bindText(1, uid).bindInt(2, verified);
    return st.run();
}

Status AuthDatabase::setDisabled(const QString& uid, bool disabled)
{
    // Changes the flag alone; the account's rows in action_codes stay as they are.
    Statement st(m_db, "UPDATE accounts SET disabled = ?2 WHERE uid = ?1");
    st.bindText(1, uid).bindInt(2, disabled);
    return st.run();
}

Status AuthDatabase::insertCode(const QByteArray& codeHash, AuthCodeKind kind, const QString& uid,
                                Timestamp expires, Timestamp now)
{
    return inTransaction([&]() -> Status {
        // Clears expired rows of all accounts and kinds, including one that expires exactly at
        // `now`. If the insert then fails, for example because no account has this uid, the
        // clearing is undone too.
        Statement purge(m_db, "DELETE FROM action_codes WHERE expires <= ?1");
        purge.bindInt(1, now.micros());
        if (Status done = purge.run(); !done)
            return done;
        Statement insert(m_db, "INSERT INTO action_codes (code_hash, kind, uid, expires) VALUES (?1, ?2, ?3, ?4)");
        insert.bindBlob(1, codeHash).bindText(2, kindText(kind)).bindText(3, uid).bindInt(4, expires.micros());
        return insert.run();
    });
}

Result<std::optional<AuthCodeRow>> AuthDatabase::findCode(const QByteArray& codeHash, AuthCodeKind kind)
{
    // Expiry is not checked here: an expired row stays until some insertCode clears it, so the
    // caller must compare `expires` itself.
    Statement st(m_db, "SELECT uid, expires FROM action_codes WHERE code_hash = ?1 AND kind = ?2");
    st.bindBlob(1, codeHash).bindText(2, kindText(kind));
    Result<bool> row = st.next();
    if (!row)
        return row.error();
    if (!*row)
        return std::optional<AuthCodeRow>();
    return std::optional<AuthCodeRow>(AuthCodeRow{st.text(0), Timestamp::fromMicros(st.integer(1))});
}

Result<bool> AuthDatabase::deleteCode(const QByteArray& codeHash, AuthCodeKind kind)
{
    Statement st(m_db, "DELETE FROM action_codes WHERE code_hash = ?1 AND kind = ?2");
    st.bindBlob(1, codeHash).bindText(2, kindText(kind));
    if (Status done = st.run(); !done)
        return done.error();
    // When two callers have both found the same code, only one delete changes a row. This result,
    // not findCode, tells who may use the code.
    return sqlite3_changes(m_db) > 0;
}

Result<bool> AuthDatabase::claimReminder(const QString& versionId, const QString& uid, Timestamp now,
                                         qint64 intervalMicros)
{
    // One statement decides: a first reminder inserts the row, a later one moves its time only
    // when the last is at least the interval old.
    Statement st(m_db,
                 "INSERT INTO reminders (version_id, uid, sent) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (version_id, uid) DO UPDATE SET sent = excluded.sent WHERE reminders.sent <= ?4");
    // With now 5000 and an interval of 1000 the bound is 4000: a reminder sent at 4000 is renewed,
    // one sent at 4001 is not. In the second case no row changes and the result is false, so of
    // several processes asking at once only one gets true.
    st.bindText(1, versionId).bindText(2, uid).bindInt(3, now.micros()).bindInt(4, now.micros() - intervalMicros);
    if (Status done = st.run(); !done)
        return done.error();
    return sqlite3_changes(m_db) > 0;
}

} // namespace bx
