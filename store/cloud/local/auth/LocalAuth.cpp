/*
 * Keeps the accounts, sessions and mailed codes of the local cloud in one account database, and
 * writes its mails through an outbox folder. The public methods share a State, which opens the
 * database on first use and holds the signed-in account in memory. Mailed codes and session tokens
 * go the same way: the plain value leaves the program once, its hash is stored with a kind and an
 * expiry, and checkCode looks it up again when the value comes back. Mailed codes are then used up
 * in a transaction, while session tokens stay valid until sign-out or expiry. Password hashing in
 * the coroutines runs on a pool, so code after such an await must expect that the signed-in
 * account has changed.
 */
#include "LocalAuth.h"

#include "AuthDatabase.h"
#include "store/cloud/AccountRules.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <sodium.h>

namespace bx {

using namespace accountrules;


// Owned through a shared pointer, so that a suspended coroutine can outlive the LocalAuth that
// started it. `db` is null until database() has succeeded once; code that uses `db` directly must
// first have gone through database(), account() or checkCode().
struct LocalAuth::State
{
    QString folder;
    files::Sharing sharing;
    Options options;
    Outbox outbox;
    std::unique_ptr<AuthDatabase> db; // opened by the first operation that needs it
    std::optional<Account> current;
    /// The hash of the kept session the current sign-in came from or was kept as.
    QByteArray sessionHash;

    // `outbox` is built from the members `folder` and `sharing`, not from the parameters, which
    // have been moved from by then. This relies on both being declared before `outbox`.
    State(QString f, files::Sharing s, Options o)
        : folder(std::move(f)), sharing(std::move(s)), options(std::move(o)), outbox(folder, sharing)
    {
        // Options may carry an explicitly empty function; calling that in now() would throw.
        if (!options.clock)
            options.clock = &Timestamp::now;
    }

    [[nodiscard]] Timestamp now() const { return options.clock(); }

    // Opens the database once and hands out the same pointer afterwards. A failure leaves `db`
    // null, so the next operation tries again from the start.
    Result<AuthDatabase*> database()
    {
        if (db)
            return db.get();
        // Only a negative result is a failure: libsodium returns 1 when it was already
        // initialised, for example by another LocalAuth in this process.
        if (sodium_init() < 0)
            return Error(QStringLiteral("cannot initialise libsodium"), QStringLiteral("internal"));
        // The error is rebuilt with the code "internal", by which resumeSession tells a storage
        // failure from a token that is no longer good.
        if (Status folderReady = files::ensureFolder(folder, sharing); !folderReady)
            return Error(folderReady.error().message, QStringLiteral("internal"));
        Result<std::unique_ptr<AuthDatabase>> opened = AuthDatabase::open(folder, sharing);
        if (!opened)
            return opened.error();
        db = std::move(*opened);
        return db.get();
    }

    // Runs one lookup on the opened database and turns "no such row" into the user-not-found
    // error, so callers have just a row or an error to handle. Success also means that `db` is
    // open, and callers use it afterwards without asking again.
    Result<AuthAccountRow> account(const std::function<Result<std::optional<AuthAccountRow>>(AuthDatabase&)>& find)
    {
        Result<AuthDatabase*> opened = database();
        if (!opened)
            return opened.error();
        Result<std::optional<AuthAccountRow>> found = find(**opened);
        if (!found)
            return found.error();
        if (!*found)
            return userNotFound();
        return **found;
    }
    Result<AuthAccountRow> accountByEmail(const QString& email)
    {
        const QString address = email.trimmed();
        if (!isValidEmail(address))
            return invalidEmail();
        return account([&](AuthDatabase& db) { return db.findByEmail(address); });
    }
    Result<AuthAccountRow> accountByUid(const QString& uid)
    {
        return account([&](AuthDatabase& db) { return db.findByUid(uid); });
    }

    /// Stores the hash of a new code for the account and mails the code to it.
    Status mailCode(const AuthAccountRow& row, AuthCodeKind kind)
    {
        // The plain code exists only here and in the mail; the database gets its hash. The caller
        // must have fetched `row` through account(), because `db` is used unchecked below.
        const QString code = newCode();
        // One clock reading serves as the code's creation time, the base of its expiry and the
        // date of the mail.
        const Timestamp sent = now();
        const bool verify = kind == AuthCodeKind::VerifyEmail;
        const Timestamp expires =
            Timestamp::fromMicros(sent.micros() + (verify ? VerificationCodeLifeMicros : ResetCodeLifeMicros));
        // Stored before it is mailed, so no mail goes out with a code that could not be stored.
        if (Status stored = db->insertCode(codeHash(code), kind, row.uid, expires, sent); !stored)
            return stored;
        const QString subject = verify ? verificationSubject() : resetSubject();
        Result<QString> mailed = outbox.send(
            row.email, subject, verify ? verificationBody(row.email, code) : resetBody(row.email, code), sent);
        return mailed ? Status() : Status(mailed.error());
    }

    /// The account a code was issued for, while the code is unused and unexpired.
    Result<AuthCodeRow> checkCode(const QString& code, AuthCodeKind kind)
    {
        Result<AuthDatabase*> opened = database();
        if (!opened)
            return opened.error();
        // The kind is part of the lookup, which keeps a verification code from being accepted as a
        // reset code or a session token.
        Result<std::optional<AuthCodeRow>> found = db->findCode(codeHash(code), kind);
        if (!found)
            return found.error();
        if (!*found)
            return invalidCode();
        // The expiry moment itself is already too late: a code with expiry 1000 passes at 999 and
        // is expired at 1000.
        if ((*found)->expires <= now())
            return expiredCode();
        return **found;
    }

    /// Uses up a code inside a transaction that also does `work` with the code's account.
    Status consumeCode(const QString& code, AuthCodeKind kind, const std::function<Status(const QString&)>& work)
    {
        // This first check tells an expired code from an unknown one. It does not settle who gets
        // the code; the delete inside the transaction does.
        Result<AuthCodeRow> checked = checkCode(code, kind);
        if (!checked)
            return checked.error();
        const QByteArray hash = codeHash(code);
        return db->inTransaction([&]() -> Status {
            // Deleting comes before the work: when two callers passed the check with the same
            // code, the one whose delete finds no row stops here and its work never runs.
            Result<bool> deleted = db->deleteCode(hash, kind);
            if (!deleted)
                return deleted.error();
            if (!*deleted)
                return invalidCode(); // used by someone else meanwhile
            return work(checked->uid);
        });
    }
};

// Unlike the plain constructor, this opens the database at once, so an unusable folder shows up
// here and not at the first sign-in.
Result<std::unique_ptr<LocalAuth>> LocalAuth::open(QString folder, files::Sharing sharing, Options options)
{
    auto auth = std::make_unique<LocalAuth>(std::move(folder), std::move(sharing), std::move(options));
    if (Result<AuthDatabase*> opened = auth->d->database(); !opened)
        return opened.error();
    return auth;
}

LocalAuth::LocalAuth(QString folder, files::Sharing sharing, Options options)
    : d(std::make_shared<State>(std::move(folder), std::move(sharing), std::move(options)))
{
}

LocalAuth::~LocalAuth() = default;

// Every coroutine below copies `d` first: the copy keeps the state alive across its awaits.
// QCoro 0.8 moves from an lvalue given to co_return, so results are always returned as copies.

QCoro::Task<Result<Account>> LocalAuth::signIn(QString email, QString password)
{
    const std::shared_ptr<State> s = d;
    Result<AuthAccountRow> found = s->accountByEmail(email);
    if (!found)
        co_return found.error();
    const AuthAccountRow row = *found;
    // Tested before an attempt is reserved, so sign-ins to a disabled account are not counted.
    if (row.disabled)
        co_return userDisabled();
    // The attempt counts before the password is checked; a correct password clears it.
    Result<bool> admitted = s->db->reserveSignInAttempt(row.uid, s->now(), MaxFailedSignIns, SignInLockMicros);
    if (!admitted)
        co_return admitted.error();
    // Refused without computing a hash. Because the reservation is made before the await, several
    // sign-ins running at once are each counted before any of them learns its result.
    if (!*admitted)
        co_return tooManyAttempts();

    // Verifying a password hash is slow by design, so it runs on the pool and leaves this thread
    // free. The arguments are copied into the pool's task.
    const bool matches = co_await QtConcurrent::run(verifyPassword, row.passwordHash, password.toUtf8());
    if (!matches)
        co_return wrongPassword();
    // If the counter cannot be cleared the sign-in fails even with the right password, and the
    // previously signed-in account stays in place.
    if (Status cleared = s->db->clearSignInAttempts(row.uid); !cleared)
        co_return cleared.error();
    s->current = Account{row.uid, row.email};
    // This sign-in did not come from a kept session, so a later signOut must not delete the row of
    // an earlier one.
    s->sessionHash.clear();
    co_return Account(*s->current);
}

// Answers from memory without opening the database. This coroutine and the next three contain no
// co_await and therefore use `d` directly; adding one would call for a copy of `d` first.
QCoro::Task<std::optional<Account>> LocalAuth::currentAccount()
{
    co_return std::optional<Account>(d->current);
}

QCoro::Task<Result<bool>> LocalAuth::isEmailVerified(Account account)
{
    // Read afresh from the database, so a verification made through another object or process
    // shows at the next call.
    Result<AuthAccountRow> found = d->accountByUid(account.uid);
    if (!found)
        co_return found.error();
    co_return found->verified;
}

QCoro::Task<Status> LocalAuth::sendVerificationMail(Account account)
{
    Result<AuthAccountRow> found = d->accountByUid(account.uid);
    if (!found)
        co_return found.error();
    if (found->disabled)
        co_return userDisabled();
    // The mail goes to the address in the database row, not to the one in the `account` passed in.
    co_return d->mailCode(*found, AuthCodeKind::VerifyEmail);
}

QCoro::Task<Status> LocalAuth::sendPasswordResetMail(QString email)
{
    Result<AuthAccountRow> found = d->accountByEmail(email);
    if (!found)
        co_return found.error();
    if (found->disabled)
        co_return userDisabled();
    co_return d->mailCode(*found, AuthCodeKind::ResetPassword);
}

// The cheap refusals come first: address, password strength, database, existing account. Only then
// is the hash computed. A created account is signed in at once.
QCoro::Task<Result<Account>> LocalAuth::createAccount(QString email, QString password)
{
    const std::shared_ptr<State> s = d;
    const QString address = email.trimmed();
    if (!isValidEmail(address))
        co_return invalidEmail();
    if (isWeakPassword(password))
        co_return weakPassword();
    Result<AuthDatabase*> opened = s->database();
    if (!opened)
        co_return opened.error();
    // Checked before hashing to answer quickly; the insert below decides under concurrency.
    Result<std::optional<AuthAccountRow>> existing = s->db->findByEmail(address);
    if (!existing)
        co_return existing.error();
    if (*existing)
        co_return emailInUse();

    AuthAccountRow row;
    row.passwordHash = co_await QtConcurrent::run(hashPassword, password.toUtf8(), s->options.fastHash);
    // An empty array is how hashing reports failure; it must not reach the database as a password
    // hash.
    if (row.passwordHash.isEmpty())
        co_return hashFailed();
    row.uid = newUid();
    row.email = address;
    row.created = s->now();
    if (Status inserted = s->db->insertAccount(row); !inserted)
        co_return inserted.error();
    s->current = Account{row.uid, row.email};
    s->sessionHash.clear();
    co_return Account(*s->current);
}

QCoro::Task<Status> LocalAuth::changePassword(QString newPassword)
{
    const std::shared_ptr<State> s = d;
    if (!s->current)
        co_return noCurrentUser();
    if (isWeakPassword(newPassword))
        co_return weakPassword();
    // Copied before the await: while the hash is computed, another call on this object may sign
    // out or switch accounts. The new hash still goes to the account that asked for it.
    const QString uid = s->current->uid;
    Result<AuthAccountRow> found = s->accountByUid(uid);
    if (!found)
        co_return found.error();
    if (found->disabled)
        co_return userDisabled();
    const QByteArray hash = co_await QtConcurrent::run(hashPassword, newPassword.toUtf8(), s->options.fastHash);
    if (hash.isEmpty())
        co_return hashFailed();
    co_return s->db->setPasswordHash(uid, hash);
}

QCoro::Task<Status> LocalAuth::signOut()
{
    const std::shared_ptr<State> s = d;
    // The account is dropped from memory first, so the user is signed out here even if the
    // database work below fails.
    s->current.reset();
    if (s->sessionHash.isEmpty())
        co_return Status();
    // Takes the hash and empties the member in one step, so a second signOut finds nothing left to
    // end.
    const QByteArray hash = std::exchange(s->sessionHash, QByteArray());
    Result<AuthDatabase*> opened = s->database();
    if (!opened)
        co_return opened.error();
    Result<bool> ended = s->db->deleteCode(hash, AuthCodeKind::Session);
    // Whether a row was really deleted does not matter: a session that is already gone counts as
    // ended.
    co_return ended ? Status() : Status(ended.error());
}

QCoro::Task<Result<QString>> LocalAuth::keepSession()
{
    const std::shared_ptr<State> s = d;
    if (!s->current)
        co_return noCurrentUser();
    Result<AuthDatabase*> opened = s->database();
    if (!opened)
        co_return opened.error();
    // The token is returned to the caller and not kept; the database and `sessionHash` hold only
    // its hash, so it cannot be handed out again later.
    const QString token = newCode();
    const QByteArray hash = codeHash(token);
    const Timestamp now = s->now();
    if (Status stored = s->db->insertCode(hash, AuthCodeKind::Session, s->current->uid,
                                          Timestamp::fromMicros(now.micros() + SessionLifeMicros), now);
        !stored)
        co_return stored.error();
    // Set only after the row is stored; signOut uses it to delete exactly this session.
    s->sessionHash = hash;
    co_return QString(token);
}

QCoro::Task<Result<Account>> LocalAuth::resumeSession(QString token)
{
    const std::shared_ptr<State> s = d;
    // The token is checked but not used up, so it can be resumed again until it expires or signOut
    // deletes its row.
    Result<AuthCodeRow> session = s->checkCode(token, AuthCodeKind::Session);
    if (!session) {
        // An internal failure says nothing about the token, so it is passed on as it is. Other
        // errors, such as an unknown or expired token, become the single session-ended error.
        if (session.error().code == QLatin1String("internal"))
            co_return session.error();
        co_return sessionEnded();
    }
    Result<AuthAccountRow> found = s->accountByUid(session->uid);
    if (!found)
        co_return found.error();
    if (found->disabled)
        co_return userDisabled();
    // The address comes from the row just read, not from the time when the session was kept.
    s->current = Account{found->uid, found->email};
    s->sessionHash = codeHash(token);
    co_return Account(*s->current);
}

Result<QList<LocalAccountInfo>> LocalAuth::listAccounts()
{
    Result<AuthDatabase*> opened = d->database();
    if (!opened)
        return opened.error();
    Result<QList<AuthAccountRow>> rows = d->db->allAccounts();
    if (!rows)
        return rows.error();
    QList<LocalAccountInfo> accounts;
    accounts.reserve(rows->size());
    // Copied field by field so that the password hash stays behind.
    for (const AuthAccountRow& row : *rows)
        accounts.append(LocalAccountInfo{row.uid, row.email, row.verified, row.disabled, row.created});
    return accounts;
}

Status LocalAuth::setVerified(const QString& email, bool verified)
{
    Result<AuthAccountRow> found = d->accountByEmail(email);
    if (!found)
        return found.error();
    return d->db->setVerified(found->uid, verified);
}

// Changes only the flag in the row. It takes effect where the row is read next, for instance in
// signIn, resumeSession, changePassword and before a code is mailed.
Status LocalAuth::setDisabled(const QString& email, bool disabled)
{
    Result<AuthAccountRow> found = d->accountByEmail(email);
    if (!found)
        return found.error();
    return d->db->setDisabled(found->uid, disabled);
}

Status LocalAuth::applyVerificationCode(const QString& code)
{
    // The flag is set in the same transaction that deletes the code. The lambda may capture by
    // reference because it runs before consumeCode returns.
    return d->consumeCode(code, AuthCodeKind::VerifyEmail,
                          [&](const QString& uid) { return d->db->setVerified(uid, true); });
}

Status LocalAuth::applyPasswordResetCode(const QString& code, const QString& newPassword)
{
    // Refused before the code is touched, so the user can try again with the same code and a
    // better password.
    if (isWeakPassword(newPassword))
        return weakPassword();
    // Check the code before the costly hash; consuming it below checks again.
    Result<AuthCodeRow> checked = d->checkCode(code, AuthCodeKind::ResetPassword);
    if (!checked)
        return checked.error();
    Result<AuthAccountRow> found = d->accountByUid(checked->uid);
    if (!found)
        return found.error();
    if (found->disabled)
        return userDisabled();
    const QByteArray hash = hashPassword(newPassword.toUtf8(), d->options.fastHash);
    if (hash.isEmpty())
        return hashFailed();
    // The hash was computed before the transaction starts, so the database is not locked during
    // the slow part.
    return d->consumeCode(code, AuthCodeKind::ResetPassword,
                          [&](const QString& uid) { return d->db->setPasswordHash(uid, hash); });
}

Result<QList<OutboxMail>> LocalAuth::listOutbox()
{
    return d->outbox.list();
}

QCoro::Task<Result<int>> LocalAuth::sendReminders(QString versionId)
{
    const std::shared_ptr<State> s = d;
    if (!s->current)
        co_return noCurrentUser();
    if (!s->options.store)
        co_return Error(QStringLiteral("reminders need the cloud's document store"), QStringLiteral("unavailable"));
    QCoro::Task<Result<ReminderPlan>> planning = reminders::plan(*s->options.store, s->current->uid, versionId);
    const Result<ReminderPlan> planned = co_await planning;
    if (!planned)
        co_return planned.error();
    // The state is alive (held by `s`), and this object is only used on its own thread.
    co_return mailRemindersOf(*s, *planned);
}

Result<int> LocalAuth::mailReminders(const ReminderPlan& plan)
{
    return mailRemindersOf(*d, plan);
}

// Static and given the State, so that sendReminders can call it after its await with the copy it
// holds, without touching the LocalAuth object.
Result<int> LocalAuth::mailRemindersOf(State& s, const ReminderPlan& plan)
{
    Result<AuthDatabase*> opened = s.database();
    if (!opened)
        return opened.error();
    AuthDatabase& db = **opened;
    const Timestamp now = s.now();
    // Files are not covered by the database transaction, so their names are collected to remove
    // them by hand if it fails.
    QStringList written;
    bool tooSoon = false;
    // BEGIN IMMEDIATE: of two processes reminding at once, the second waits for the first's
    // commit and then finds its rows.
    Status done = db.inTransaction([&]() -> Status {
        for (const QString& uid : plan.recipients) {
            Result<std::optional<AuthAccountRow>> account = db.findByUid(uid);
            if (!account)
                return account.error();
            // Recipients without an enabled account are passed over without setting `tooSoon`,
            // which later decides between the two errors.
            if (!*account || (*account)->disabled)
                continue;
            // Claimed before the mail is written; if a later step fails, the returned error fails
            // the transaction that holds the claim.
            Result<bool> claimed = db.claimReminder(plan.versionId, uid, now, reminders::IntervalMicros);
            if (!claimed)
                return claimed.error();
            if (!*claimed) {
                tooSoon = true;
                continue;
            }
            Result<QString> mailed = s.outbox.send((*account)->email, reminders::subject(plan),
                                                   reminders::body(plan, (*account)->email), now);
            if (!mailed)
                return mailed.error();
            written.append(*mailed);
        }
        // Nothing written is an error. With one disabled recipient and one reminded recently,
        // `tooSoon` is set and reported; with only the disabled one, the answer is
        // "nothing-to-remind". If at least one mail was written, the skipped recipients go
        // unreported.
        if (written.isEmpty())
            return tooSoon ? reminders::tooSoon()
                           : Error(QStringLiteral("no recipient of this version has an account to mail"),
                                   QStringLiteral("nothing-to-remind"));
        return {};
    });
    // Reached from an error in the loop as well as from a transaction that fails after all mails
    // were written.
    if (!done) {
        for (const QString& name : written)
            QFile::remove(QDir(s.outbox.folder()).filePath(name));
        return done.error();
    }
    return int(written.size());
}

} // namespace bx
