/*
 * Keeps accounts, one-time codes, sessions and reminders in PostgreSQL; accounts are found by uid
 * or by the folded email key. Codes and session tokens share the table action_codes, told apart by
 * kind and stored as hashes, while the plain value goes into the mail or back to the caller.
 * Single statements run through exec() on a pooled connection of their own; work that must succeed
 * or fail together runs on the connection handed to a transaction. Changing or resetting a
 * password also deletes rows of action_codes, which is how it ends sessions.
 */
#include "PgAccounts.h"

#include "server/PgOutbox.h"
#include "store/cloud/AccountRules.h"

namespace bx {

using namespace accountrules;

// One account as findAccount reads it. The lockout columns are left out because signIn reads and
// changes them in SQL only.
struct PgAccounts::Row
{
    QString uid;
    QString email;
    QByteArray passwordHash;
    bool verified = false;
    bool disabled = false;
    Timestamp created;
};

namespace {

const char* const VerifyKind = "verify-email";
const char* const ResetKind = "reset-password";
const char* const SessionKind = "session";

// findAccount reads these by position, so a change of order here must be matched by its indices 0
// to 5.
const QByteArray AccountColumns = "uid, email, password_hash, verified, disabled, created";

// Trimming and case folding turn " Ann" and "ANN" into the one key "ann", while the email column
// keeps the trimmed address as typed. A statement that selects by email_key must pass its value
// through here, or it misses the row.
QString emailKey(const QString& email)
{
    return email.trimmed().toCaseFolded();
}

// The span may be negative: mailReminders uses that to find how old an earlier reminder must be.
Timestamp after(Timestamp from, qint64 micros)
{
    return Timestamp::fromMicros(from.micros() + micros);
}

} // namespace

PgAccounts::PgAccounts(std::shared_ptr<PgPool> pool, Options options) : m_pool(std::move(pool)), m_options(std::move(options))
{
    // An unset clock falls back to the system time, so the clock can be called without a test.
    if (!m_options.clock)
        m_options.clock = &Timestamp::now;
}

// For a single statement only: each call takes its own connection, so a call made within a
// transaction would run outside it.
Result<PgRows> PgAccounts::exec(const QByteArray& sql, const PgParams& params)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    return (*db)->exec(sql, params);
}

// The sql argument is the condition after WHERE and is joined into the statement as text, so
// callers pass literals; the value to match is bound as $1 from key. No matching row is an error,
// so a good result holds an account.
Result<PgAccounts::Row> PgAccounts::findAccount(PgConnection& db, const QByteArray& sql, const QString& key)
{
    Result<PgRows> rows = db.exec("SELECT " + AccountColumns + " FROM accounts WHERE " + sql, {PgParam::text(key)});
    if (!rows)
        return rows.error();
    if (rows->empty())
        return userNotFound();
    Row row;
    row.uid = rows->text(0, 0);
    row.email = rows->text(0, 1);
    row.passwordHash = rows->text(0, 2).toUtf8();
    row.verified = rows->flag(0, 3);
    row.disabled = rows->flag(0, 4);
    row.created = rows->timestamp(0, 5);
    return row;
}

// Errors of findAccount pass through unchanged; the flag is tested only on an account that was
// found.
Result<PgAccounts::Row> PgAccounts::enabledAccount(PgConnection& db, const QByteArray& sql, const QString& key)
{
    Result<Row> found = findAccount(db, sql, key);
    if (found && found->disabled)
        return userDisabled();
    return found;
}

// The checks run from address to account to attempt limit to password, and the first failure
// decides the error. While the lock lasts, even the right password gets tooManyAttempts.
Result<Account> PgAccounts::signIn(const QString& email, const QString& password)
{
    const QString address = email.trimmed();
    if (!isValidEmail(address))
        return invalidEmail();
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    Result<Row> found = enabledAccount(**db, "email_key = $1", emailKey(address));
    if (!found)
        return found.error();
    // The attempt counts before the password is checked, in one statement, so that parallel
    // attempts on any process cannot outrun the limit; a correct password clears the count.
    const Timestamp now = this->now();
    // Both CASE expressions read the count from before the update. Were the limit 3, two failures
    // would leave the count at 2; the third attempt finds 2 + 1 >= 3, sets the count to 0 and the
    // lock time, and is itself still admitted. The next attempt matches no row until locked_until
    // is reached, and counting then starts again from 0.
    Result<PgRows> admitted = (*db)->exec(
        "UPDATE accounts SET "
        "  failed_attempts = CASE WHEN failed_attempts + 1 >= $2 THEN 0 ELSE failed_attempts + 1 END, "
        "  locked_until = CASE WHEN failed_attempts + 1 >= $2 THEN $3 ELSE locked_until END "
        "WHERE uid = $1 AND (locked_until IS NULL OR locked_until <= $4) RETURNING uid",
        {PgParam::text(found->uid), PgParam::integer(MaxFailedSignIns), PgParam::timestamp(after(now, SignInLockMicros)),
         PgParam::timestamp(now)});
    if (!admitted)
        return admitted.error();
    if (admitted->empty())
        return tooManyAttempts();
    if (!verifyPassword(found->passwordHash, password.toUtf8()))
        return wrongPassword();
    // This also lifts the lock that the same attempt may just have set as the last one allowed.
    Result<PgRows> cleared = (*db)->exec("UPDATE accounts SET failed_attempts = 0, locked_until = NULL WHERE uid = $1",
                                         {PgParam::text(found->uid)});
    if (!cleared)
        return cleared.error();
    return Account{found->uid, found->email};
}

Result<Account> PgAccounts::createAccount(const QString& email, const QString& password)
{
    const QString address = email.trimmed();
    if (!isValidEmail(address))
        return invalidEmail();
    if (isWeakPassword(password))
        return weakPassword();
    // Hashed before a connection is taken, so the work does not hold one of the pool.
    const QByteArray hash = hashPassword(password.toUtf8(), m_options.fastHash);
    if (hash.isEmpty())
        return hashFailed();
    const QString uid = newUid();
    Result<PgRows> inserted = exec(
        "INSERT INTO accounts (uid, email, email_key, password_hash, created) VALUES ($1, $2, $3, $4, $5)",
        {PgParam::text(uid), PgParam::text(address), PgParam::text(emailKey(address)), PgParam::text(QString::fromUtf8(hash)),
         PgParam::timestamp(now())});
    // No lookup comes before the insert; a taken address shows up as its already-exists error and
    // is turned into the one meant for the user.
    if (!inserted)
        return inserted.error().code == QLatin1String("already-exists") ? emailInUse() : inserted.error();
    return Account{uid, address};
}

// Uses findAccount and not enabledAccount, so it answers for disabled accounts too.
Result<bool> PgAccounts::isVerified(const QString& uid)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    Result<Row> found = findAccount(**db, "uid = $1", uid);
    if (!found)
        return found.error();
    return found->verified;
}

// The verify flag picks the kind, the lifetime and the mail text together. Code and time are fixed
// before the transaction, so a rerun stores and mails the same code, and the code row and its mail
// are written in one transaction so that neither stands without the other.
Status PgAccounts::mailCode(PgConnection& db, const Row& row, bool verify)
{
    const QString code = newCode();
    const Timestamp sent = now();
    return db.transaction([&](PgConnection& tx) -> Status {
        // Clears expired rows of every kind and user, sessions included. A code purged here is
        // later reported by consumeCode as invalid, not as expired.
        Result<PgRows> purged = tx.exec("DELETE FROM action_codes WHERE expires <= $1", {PgParam::timestamp(sent)});
        if (!purged)
            return purged.error();
        Result<PgRows> stored = tx.exec(
            "INSERT INTO action_codes (code_hash, kind, uid, expires) VALUES ($1, $2, $3, $4)",
            {PgParam::bytes(codeHash(code)), PgParam::text(QString::fromLatin1(verify ? VerifyKind : ResetKind)),
             PgParam::text(row.uid),
             PgParam::timestamp(after(sent, verify ? VerificationCodeLifeMicros : ResetCodeLifeMicros))});
        if (!stored)
            return stored.error();
        return pgoutbox::queue(tx, row.email, verify ? verificationSubject() : resetSubject(),
                               verify ? verificationBody(row.email, code) : resetBody(row.email, code), sent);
    });
}

Status PgAccounts::mailVerification(const QString& uid)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    Result<Row> found = enabledAccount(**db, "uid = $1", uid);
    if (!found)
        return found.error();
    return mailCode(**db, *found, true);
}

Status PgAccounts::mailPasswordReset(const QString& email)
{
    const QString address = email.trimmed();
    if (!isValidEmail(address))
        return invalidEmail();
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    Result<Row> found = enabledAccount(**db, "email_key = $1", emailKey(address));
    if (!found)
        return found.error();
    // The mail goes to the address as stored, which may differ in case from the one typed.
    return mailCode(**db, *found, false);
}

Status PgAccounts::changePassword(const QString& uid, const QString& newPassword)
{
    if (isWeakPassword(newPassword))
        return weakPassword();
    const QByteArray hash = hashPassword(newPassword.toUtf8(), m_options.fastHash);
    if (hash.isEmpty())
        return hashFailed();
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    // Looked up first so that an unknown or disabled uid gets its own error; the update alone
    // would match no row for an unknown one and still succeed.
    Result<Row> found = enabledAccount(**db, "uid = $1", uid);
    if (!found)
        return found.error();
    // A new password ends every kept session and every pending reset.
    return (*db)->transaction([&](PgConnection& tx) -> Status {
        Result<PgRows> updated =
            tx.exec("UPDATE accounts SET password_hash = $2, failed_attempts = 0, locked_until = NULL WHERE uid = $1",
                    {PgParam::text(uid), PgParam::text(QString::fromUtf8(hash))});
        if (!updated)
            return updated.error();
        // Verification codes stay, as they concern the address and not the password.
        Result<PgRows> dropped = tx.exec("DELETE FROM action_codes WHERE uid = $1 AND kind IN ($2, $3)",
                                         {PgParam::text(uid), PgParam::text(QString::fromLatin1(ResetKind)),
                                          PgParam::text(QString::fromLatin1(SessionKind))});
        // Both arms are made a Status because the conditional operator needs a common type.
        return dropped ? Status() : Status(dropped.error());
    });
}

Result<QString> PgAccounts::keepSession(const QString& uid)
{
    const QString token = newCode();
    const Timestamp now = this->now();
    // The product is 86,400,000,000 microseconds, one day, the same span as
    // WorkScreen::SignInLifetimeMicros. The LL suffix matters: in 32-bit int the multiplication
    // would overflow.
    Result<PgRows> stored = exec(
        "INSERT INTO action_codes (code_hash, kind, uid, expires) VALUES ($1, $2, $3, $4)",
        {PgParam::bytes(codeHash(token)), PgParam::text(QString::fromLatin1(SessionKind)), PgParam::text(uid),
         PgParam::timestamp(after(now, 24LL * 60 * 60 * 1000 * 1000))});
    if (!stored)
        return stored.error();
    return token;
}

// Resuming does not move the expiry, so a session lasts one day from keepSession however often it
// is used. The disabled flag is read afresh each time, so disabling an account blocks its sessions
// without deleting them.
Result<Account> PgAccounts::resumeSession(const QString& token)
{
    Result<PgRows> session = exec(
        "SELECT a.uid, a.email, a.disabled FROM action_codes c JOIN accounts a ON a.uid = c.uid "
        "WHERE c.code_hash = $1 AND c.kind = $2 AND c.expires > $3",
        {PgParam::bytes(codeHash(token)), PgParam::text(QString::fromLatin1(SessionKind)), PgParam::timestamp(now())});
    if (!session)
        return session.error();
    if (session->empty())
        return sessionEnded();
    if (session->flag(0, 2))
        return userDisabled();
    return Account{session->text(0, 0), session->text(0, 1)};
}

// An unknown or already ended token deletes nothing and still counts as success, so ending twice
// does no harm.
Status PgAccounts::endSession(const QString& token)
{
    Result<PgRows> ended = exec("DELETE FROM action_codes WHERE code_hash = $1 AND kind = $2",
                                       {PgParam::bytes(codeHash(token)), PgParam::text(QString::fromLatin1(SessionKind))});
    return ended ? Status() : Status(ended.error());
}

// Handles all recipients in one transaction with a single time, and returns the number of mails
// written. The reminder row and its mail belong together: an error for one recipient is returned
// for the whole call.
Result<int> PgAccounts::mailReminders(const ReminderPlan& plan)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    const Timestamp now = this->now();
    int written = 0;
    bool tooSoon = false;
    Status done = (*db)->transaction([&](PgConnection& tx) -> Status {
        written = 0; // the transaction may run again after a serialization failure
        tooSoon = false;
        for (const QString& uid : plan.recipients) {
            Result<PgRows> account =
                tx.exec("SELECT email FROM accounts WHERE uid = $1 AND NOT disabled", {PgParam::text(uid)});
            if (!account)
                return account.error();
            // A recipient whose account is absent or disabled is passed over, and no reminder is
            // recorded for them.
            if (account->empty())
                continue;
            // The row is the decision: a concurrent reminder waits on it and then finds it
            // recent, so of two at once only one returns the row and writes the mail.
            Result<PgRows> claimed = tx.exec(
                "INSERT INTO reminders (version_id, uid, sent_at) VALUES ($1, $2, $3) "
                "ON CONFLICT (version_id, uid) DO UPDATE SET sent_at = EXCLUDED.sent_at "
                "WHERE reminders.sent_at <= $4 RETURNING uid",
                {PgParam::text(plan.versionId), PgParam::text(uid), PgParam::timestamp(now),
                 PgParam::timestamp(after(now, -reminders::IntervalMicros))});
            if (!claimed)
                return claimed.error();
            // No row back means the earlier reminder is too recent. Were the interval 60 minutes,
            // one sent at 10:00 would block another at 10:59 but not at 11:00, since the bound is
            // inclusive.
            if (claimed->empty()) {
                tooSoon = true;
                continue;
            }
            const QString email = account->text(0, 0);
            Result<PgRows> mailed = tx.exec(
                "INSERT INTO mail_outbox (recipient, subject, body, created) VALUES ($1, $2, $3, $4)",
                {PgParam::text(email), PgParam::text(reminders::subject(plan)),
                 PgParam::text(reminders::body(plan, email)), PgParam::timestamp(now)});
            if (!mailed)
                return mailed.error();
            ++written;
        }
        // One mail written is enough for success, even when other recipients were skipped. With
        // none, a reminder that came too soon decides the error ahead of absent accounts; an empty
        // recipient list gives nothing-to-remind.
        if (written == 0)
            return tooSoon ? reminders::tooSoon()
                           : Error(QStringLiteral("no recipient of this version has an account to mail"),
                                   QStringLiteral("nothing-to-remind"));
        return {};
    });
    if (!done)
        return done.error();
    return written;
}

// The uid breaks ties between equal creation times, which keeps the order steady from call to
// call.
Result<QList<PgAccountInfo>> PgAccounts::listAccounts()
{
    Result<PgRows> rows = exec("SELECT uid, email, verified, disabled, created FROM accounts ORDER BY created, uid");
    if (!rows)
        return rows.error();
    QList<PgAccountInfo> accounts;
    for (int i = 0; i < rows->size(); ++i)
        accounts.append({rows->text(i, 0), rows->text(i, 1), rows->flag(i, 2), rows->flag(i, 3), rows->timestamp(i, 4)});
    return accounts;
}

Result<Account> PgAccounts::addAccount(const QString& email, const QString& password, bool verified)
{
    Result<Account> created = createAccount(email, password);
    if (!created || !verified)
        return created;
    // The account is found again by its email; setVerified folds it as createAccount did, so
    // untrimmed input still matches.
    if (Status marked = setVerified(email, true); !marked)
        return marked.error();
    return created;
}

Status PgAccounts::setVerified(const QString& email, bool verified)
{
    Result<PgRows> updated = exec("UPDATE accounts SET verified = $2 WHERE email_key = $1",
                                         {PgParam::text(emailKey(email)), PgParam::flag(verified)});
    if (!updated)
        return updated.error();
    // PostgreSQL counts matched rows even when the value stays the same, so marking twice succeeds
    // and 0 means that no account has this address.
    return updated->affected() > 0 ? Status() : Status(userNotFound());
}

// Changes the flag alone: enabledAccount and resumeSession read it when they are next called.
Status PgAccounts::setDisabled(const QString& email, bool disabled)
{
    Result<PgRows> updated = exec("UPDATE accounts SET disabled = $2 WHERE email_key = $1",
                                         {PgParam::text(emailKey(email)), PgParam::flag(disabled)});
    if (!updated)
        return updated.error();
    return updated->affected() > 0 ? Status() : Status(userNotFound());
}

// Uses up a one-time code and runs work in the same transaction, so that the code is spent
// together with its effect. The kind is part of the match: a reset code entered as a verification
// code is not found and stays usable. As the transaction may run again, work should change things
// only through the connection it is given.
Result<QString> PgAccounts::consumeCode(const QString& code, const char* kind,
                                        const std::function<Status(PgConnection&, const QString&)>& work)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    QString uid;
    Status done = (*db)->transaction([&](PgConnection& tx) -> Status {
        // Deleting the row is what uses the code up: of two at once, one finds it gone.
        Result<PgRows> used = tx.exec("DELETE FROM action_codes WHERE code_hash = $1 AND kind = $2 RETURNING uid, expires",
                                      {PgParam::bytes(codeHash(code)), PgParam::text(QString::fromLatin1(kind))});
        if (!used)
            return used.error();
        if (used->empty())
            return invalidCode();
        // A code holds up to its expiry but not at it, the same bound as in resumeSession and in
        // the purge of mailCode.
        if (used->timestamp(0, 1) <= now())
            return expiredCode();
        uid = used->text(0, 0);
        return work(tx, uid);
    });
    if (!done)
        return done.error();
    return uid;
}

Status PgAccounts::applyVerificationCode(const QString& code)
{
    // The account's uid comes from the code's row, so the caller needs nothing but the code.
    Result<QString> applied = consumeCode(code, VerifyKind, [](PgConnection& tx, const QString& uid) -> Status {
        Result<PgRows> updated = tx.exec("UPDATE accounts SET verified = true WHERE uid = $1", {PgParam::text(uid)});
        return updated ? Status() : Status(updated.error());
    });
    return applied ? Status() : Status(applied.error());
}

Status PgAccounts::applyPasswordResetCode(const QString& code, const QString& newPassword)
{
    // Tested before the code is looked up, so a rejected password does not use the code up.
    if (isWeakPassword(newPassword))
        return weakPassword();
    const QByteArray hash = hashPassword(newPassword.toUtf8(), m_options.fastHash);
    if (hash.isEmpty())
        return hashFailed();
    Result<QString> applied = consumeCode(code, ResetKind, [&](PgConnection& tx, const QString& uid) -> Status {
        Result<PgRows> updated =
            tx.exec("UPDATE accounts SET password_hash = $2, failed_attempts = 0, locked_until = NULL WHERE uid = $1",
                    {PgParam::text(uid), PgParam::text(QString::fromUtf8(hash))});
        if (!updated)
            return updated.error();
        // Sessions opened under the old password end here; consumeCode has already deleted the
        // reset code itself.
        Result<PgRows> dropped = tx.exec("DELETE FROM action_codes WHERE uid = $1 AND kind = $2",
                                         {PgParam::text(uid), PgParam::text(QString::fromLatin1(SessionKind))});
        return dropped ? Status() : Status(dropped.error());
    });
    return applied ? Status() : Status(applied.error());
}

Result<QList<PgOutboxMail>> PgAccounts::listOutbox()
{
    // The column order matches the indices read below. Bodies are left out of the list and fetched
    // one at a time by mailBody.
    Result<PgRows> rows = exec("SELECT id, recipient, subject, created, sent_at IS NOT NULL, refused_at IS NOT NULL, attempts "
                               "FROM mail_outbox ORDER BY id");
    if (!rows)
        return rows.error();
    QList<PgOutboxMail> mails;
    for (int i = 0; i < rows->size(); ++i)
        mails.append({rows->integer(i, 0), rows->text(i, 1), rows->text(i, 2), rows->timestamp(i, 3), rows->flag(i, 4),
                      rows->flag(i, 5), static_cast<int>(rows->integer(i, 6))});
    return mails;
}

Result<QString> PgAccounts::mailBody(qint64 id)
{
    Result<PgRows> rows = exec("SELECT body FROM mail_outbox WHERE id = $1", {PgParam::integer(id)});
    if (!rows)
        return rows.error();
    if (rows->empty())
        return Error(QStringLiteral("no mail %1 in the outbox").arg(id), QStringLiteral("not-found"));
    return rows->text(0, 0);
}

} // namespace bx
