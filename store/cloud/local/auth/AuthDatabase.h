#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "lib/base/Files.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

namespace bx {

/// One row of the accounts table. `emailKey` is the case-folded address that makes addresses
/// unique regardless of letter case; `email` keeps the address as it was given.
struct AuthAccountRow
{
    QString uid;
    QString email;
    QByteArray passwordHash; // crypto_pwhash_str text
    bool verified = false;
    bool disabled = false;
    Timestamp created;
    int failedAttempts = 0;
    Timestamp lockedUntil;
};

/// What a one-time code mailed to the account's owner allows, or a kept session (a token that
/// resumes a sign-in until it expires or is ended).
enum class AuthCodeKind { VerifyEmail, ResetPassword, Session };

/// A stored one-time code: only the SHA-256 of the code text is kept.
struct AuthCodeRow
{
    QString uid;
    Timestamp expires;
};

/// The SQLite file of the local cloud's accounts, `<folder>/accounts.sqlite`, shared by every
/// process that uses the folder (WAL mode, busy timeout). Every value goes in as a bound
/// parameter. Errors carry the code "internal" (or a caller-meaningful code where noted) and
/// never a stored value. Not thread-safe: one object per thread.
class AuthDatabase
{
public:
    static constexpr const char* FileName = "accounts.sqlite";

    /// Opens or creates the database in `folder` (which must exist). The file gets the sharing
    /// mode when this process owns it; a file of another group member already has it.
    static Result<std::unique_ptr<AuthDatabase>> open(const QString& folder, const files::Sharing& sharing);
    ~AuthDatabase();
    AuthDatabase(const AuthDatabase&) = delete;
    AuthDatabase& operator=(const AuthDatabase&) = delete;

    static QString emailKey(const QString& trimmedEmail) { return trimmedEmail.toCaseFolded(); }

    Result<std::optional<AuthAccountRow>> findByEmail(const QString& trimmedEmail);
    Result<std::optional<AuthAccountRow>> findByUid(const QString& uid);
    Result<QList<AuthAccountRow>> allAccounts();
    /// Fails with "email-already-in-use" when another account has the address in any letter case.
    Status insertAccount(const AuthAccountRow& row);

    /// Counts a sign-in attempt before the password is checked, so that parallel attempts
    /// cannot outrun the limit: the `limit`-th attempt in a row locks the account until
    /// `now + lockFor` and starts the count again. Yields false when the account is locked.
    Result<bool> reserveSignInAttempt(const QString& uid, Timestamp now, int limit, qint64 lockForMicros);
    /// A successful sign-in: the count of failed attempts and any lock are cleared.
    Status clearSignInAttempts(const QString& uid);

    /// Stores a new password hash, clears failed attempts and drops pending reset codes and
    /// every kept session of the account.
    Status setPasswordHash(const QString& uid, const QByteArray& hash);
    Status setVerified(const QString& uid, bool verified);
    Status setDisabled(const QString& uid, bool disabled);

    /// Stores a code's hash; codes that expired before `now` are removed on the way.
    Status insertCode(const QByteArray& codeHash, AuthCodeKind kind, const QString& uid, Timestamp expires,
                      Timestamp now);
    Result<std::optional<AuthCodeRow>> findCode(const QByteArray& codeHash, AuthCodeKind kind);
    /// Removes the code; yields false when it was already gone (used by someone else).
    Result<bool> deleteCode(const QByteArray& codeHash, AuthCodeKind kind);

    /// Records a reminder of `uid` about `versionId` at `now` unless one was recorded less than
    /// `intervalMicros` before: true when recorded (a mail may go), false when too soon.
    Result<bool> claimReminder(const QString& versionId, const QString& uid, Timestamp now, qint64 intervalMicros);

    /// Runs `work` inside one write transaction; it is committed when `work` succeeds and
    /// rolled back otherwise. Inside a running transaction `work` simply joins it.
    Status inTransaction(const std::function<Status()>& work);

private:
    explicit AuthDatabase(sqlite3* db) : m_db(db) {}
    Status exec(const char* sql);
    Result<std::optional<AuthAccountRow>> findAccount(const char* sql, const QString& key);

    sqlite3* m_db;
};

} // namespace bx
