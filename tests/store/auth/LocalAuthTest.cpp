/*
 * Tests account handling against real files: registration, sign-in, mailed codes, kept sessions
 * and what ends up on disk. Each test works in its own temporary directory, where several
 * instances opened on one folder share the stored accounts but hold separate sign-ins. Time comes
 * from a clock in the fixture that is moved by hand, so one step forward reaches every open
 * instance and lockouts and expiries are tested to the second. Coroutine results are awaited by a
 * helper and reduced to a short code for comparison. Mailed codes are taken from the outbox files
 * themselves: a mail is sent, found by comparing two listings, and its code is cut out of the
 * text.
 */
#include "store/cloud/local/auth/LocalAuth.h"

#include "tests/support/Printers.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace bx;

namespace {

// Thirteen characters, well over the minimum of six that the account tests establish, so a refusal
// of this password is never about its length.
const QString Password = QStringLiteral("correct horse");
const Timestamp Start = Timestamp::fromMicros(1709647629000000); // 2024-03-05T14:07:09Z

// Timestamp counts microseconds, so these units do too. They need 64 bits: a day is
// 86,400,000,000, far beyond a 32-bit integer.
constexpr qint64 Second = 1000 * 1000;
constexpr qint64 Minute = 60 * Second;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;

// QCoro::waitFor needs a default-constructible result, which Result<T> is not.
template <typename T>
T run(QCoro::Task<T> task)
{
    // Stays empty until the wrapper coroutine below fills it, which is why T needs no default
    // constructor.
    std::optional<T> out;
    // The task is taken by value so that it lives in the coroutine's own frame. The reference to
    // the local result stays valid because the caller blocks until the coroutine has finished.
    auto finish = [](QCoro::Task<T> inner, std::optional<T>& into) -> QCoro::Task<> {
        into.emplace(co_await std::move(inner));
    };
    QCoro::waitFor(finish(std::move(task), out));
    return std::move(*out);
}

// "ok" or the error's code, so a failed comparison names what happened.
template <typename T>
QString codeOf(const Result<T>& result)
{
    // The error is read only on failure; the value itself is left to the caller.
    return result.ok() ? QStringLiteral("ok") : result.error().code;
}

// Keeps the permission bits and drops the file type, so a regular file's 0100600 becomes 0600. A
// path that cannot be examined gives 0, which fails any comparison with an expected mode.
unsigned fileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Every test gets a new fixture object, hence an empty directory and a clock back at the start.
// Instances must not outlive it, because their clock reads a member of the fixture.
class LocalAuthTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The fixture does not create this subfolder. The modes checked later are therefore those
    // LocalAuth gives it, not those of the temporary directory.
    [[nodiscard]] QString folder() const { return m_dir.filePath(QStringLiteral("cloud")); }

    // The clock captures the fixture and reads the time at each call, so an instance opened
    // earlier also sees later advances. Fast hashing is the default here; the test that looks for
    // the real hash parameters on disk turns it off.
    LocalAuth::Options options(bool fastHash = true)
    {
        LocalAuth::Options o;
        o.fastHash = fastHash;
        o.clock = [this] { return m_now; };
        return o;
    }

    // A new app instance on the shared folder.
    std::unique_ptr<LocalAuth> instance(bool fastHash = true)
    {
        // A function that returns a value cannot use the fatal assertions, so failure is recorded
        // and a null pointer returned; callers must assert on it before use. The streamed error
        // text is evaluated only when the check fails.
        auto opened = LocalAuth::open(folder(), {}, options(fastHash));
        EXPECT_TRUE(opened.ok()) << opened.error().text().toStdString();
        return opened ? std::move(*opened) : nullptr;
    }

    void advance(qint64 micros) { m_now = Timestamp::fromMicros(m_now.micros() + micros); }

    // Runs `send` and gives the text of the one mail it put into the outbox. (A task starts
    // when it is created, so `send` creates it here, after the outbox was listed.)
    QString mailFrom(LocalAuth& auth, const std::function<QCoro::Task<Status>()>& send)
    {
        // The baseline for finding the new mail by comparison instead of by position, so mails
        // from earlier steps may already be there.
        const auto before = auth.listOutbox();
        const Status sent = run(send());
        EXPECT_TRUE(sent.ok()) << sent.error().text().toStdString();
        const auto after = auth.listOutbox();
        // Both listings must have succeeded before their sizes may be read; the order of the
        // conditions ensures that.
        if (!before || !after || after->size() != before->size() + 1) {
            ADD_FAILURE() << "expected exactly one new mail";
            return {};
        }
        for (const OutboxMail& mail : *after) {
            if (!before->contains(mail)) {
                // Opened without text mode, so the line endings stay CRLF, as the pattern that
                // finds the code requires.
                QFile file(QDir(folder()).filePath(QStringLiteral("outbox/") + mail.fileName));
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                return QString::fromUtf8(file.readAll());
            }
        }
        // Reached only if the listing grew by one yet holds no unknown mail. The empty text then
        // makes the search for a code fail as well.
        return {};
    }

    static QString codeIn(const QString& mail)
    {
        // The code stands alone on a line indented by four spaces. Multiline mode lets the anchors
        // match at every line, but the end anchor stops before the line feed only, so the carriage
        // return has to be matched explicitly.
        static const QRegularExpression line(QStringLiteral(R"(^    ([A-Za-z0-9_-]{43})\r$)"),
                                             QRegularExpression::MultilineOption);
        const auto match = line.match(mail);
        EXPECT_TRUE(match.hasMatch()) << "no code in mail:\n" << mail.toStdString();
        // Without a match this is an empty string, so the test goes on with a code that was not in
        // the mail, after the failure above is recorded.
        return match.captured(1);
    }

    // Creating an account also signs it in on that instance, replacing whoever was signed in
    // before. Tests that need nobody signed in must sign out afterwards.
    Account create(LocalAuth& auth, const QString& email, const QString& password = Password)
    {
        auto created = run(auth.createAccount(email, password));
        EXPECT_TRUE(created.ok()) << created.error().text().toStdString();
        return created ? *created : Account{};
    }

    QTemporaryDir m_dir;
    // Changes only through advance; between two advances time stands still, however long hashing
    // takes.
    Timestamp m_now = Start;
};

// The account is signed in where it was created and nowhere else; every instance keeps its
// own signed-in account, and the address matches in any letter case.
TEST_F(LocalAuthTest, InstancesShareAccountsButNotSignIns)
{
    auto first = instance();
    auto second = instance();
    ASSERT_TRUE(first && second);

    // The surrounding spaces are dropped while the letter case is kept for display, as the check
    // of the stored address shows.
    const Account account = create(*first, QStringLiteral("  Ann.Lee@Example.org "));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{28}$")).match(account.uid).hasMatch())
        << account.uid.toStdString();
    EXPECT_EQ(account.email, QStringLiteral("Ann.Lee@Example.org"));
    EXPECT_EQ(run(first->currentAccount()), account);
    EXPECT_EQ(run(second->currentAccount()), std::nullopt);

    const auto signedIn = run(second->signIn(QStringLiteral("ann.lee@EXAMPLE.ORG"), Password));
    ASSERT_EQ(codeOf(signedIn), QStringLiteral("ok"));
    // Equality covers the address too: the sign-in returns the spelling used at registration, not
    // the one typed here.
    EXPECT_EQ(*signedIn, account);

    EXPECT_TRUE(run(second->signOut()).ok());
    EXPECT_EQ(run(second->currentAccount()), std::nullopt);
    EXPECT_EQ(run(first->currentAccount()), account);

    const auto verified = run(first->isEmailVerified(account));
    ASSERT_TRUE(verified.ok());
    EXPECT_FALSE(*verified);

    const auto accounts = first->listAccounts();
    ASSERT_TRUE(accounts.ok());
    ASSERT_EQ(accounts->size(), 1);
    EXPECT_EQ(accounts->at(0).uid, account.uid);
    EXPECT_EQ(accounts->at(0).email, account.email);
    // Exact equality is possible because the creation time comes from the fixture's clock.
    EXPECT_EQ(accounts->at(0).created, Start);
}

TEST_F(LocalAuthTest, SignInErrors)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    create(*auth, QStringLiteral("ann@example.org"));
    create(*auth, QStringLiteral("bob@example.org"));
    ASSERT_TRUE(auth->setDisabled(QStringLiteral("bob@example.org"), true).ok());
    // Bob is still signed in from his creation. Without this sign-out, the last check could not
    // show that failed sign-ins leave nobody signed in.
    ASSERT_TRUE(run(auth->signOut()).ok());

    // Bob's password is right, so his case shows that disabling alone refuses him. Malformed
    // addresses get a code of their own instead of being reported as unknown. Ann has a single
    // wrong attempt, far from the limit that would lock her account.
    const struct
    {
        const char* email;
        QString password;
        const char* code;
    } cases[] = {
        {"ann@example.org", QStringLiteral("not the password"), "wrong-password"},
        {"nobody@example.org", Password, "user-not-found"},
        {"bob@example.org", Password, "user-disabled"},
        {"ann.example.org", Password, "invalid-email"},
        {"ann@example..org", Password, "invalid-email"},
        {"ann @example.org", Password, "invalid-email"},
        {"", Password, "invalid-email"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        const auto result = run(auth->signIn(QString::fromUtf8(c.email), c.password));
        EXPECT_EQ(codeOf(result), QString::fromLatin1(c.code));
        if (!result) {
            EXPECT_FALSE(result.error().message.isEmpty());
            // An error text must not repeat what was typed as the password. A case with an empty
            // password would fail here, since every string contains the empty one.
            EXPECT_FALSE(result.error().message.contains(c.password));
        }
    }
    // A failed sign-in leaves nobody signed in.
    EXPECT_EQ(run(auth->currentAccount()), std::nullopt);
}

TEST_F(LocalAuthTest, CreateAccountErrors)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    create(*auth, QStringLiteral("ann@example.org"));

    // The first case differs from the existing address only by a leading space and letter case, so
    // it must count as the same one. The remaining cases each break a single rule.
    const struct
    {
        QString email;
        QString password;
        const char* code;
    } cases[] = {
        {QStringLiteral(" ANN@example.ORG"), Password, "email-already-in-use"},
        {QStringLiteral("new@example.org"), QStringLiteral("12345"), "weak-password"},
        // Five characters, ten bytes: the length counts characters.
        {QStringLiteral("new@example.org"), QStringLiteral("äöüßé"), "weak-password"},
        {QStringLiteral("new@"), Password, "invalid-email"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email.toStdString());
        EXPECT_EQ(codeOf(run(auth->createAccount(c.email, c.password))), QString::fromLatin1(c.code));
    }
    // One character more than the refused password: six characters is the shortest length
    // accepted. It also shows that the refused attempts did not reserve the address.
    EXPECT_EQ(codeOf(run(auth->createAccount(QStringLiteral("new@example.org"), QStringLiteral("äöüßéx")))),
              QStringLiteral("ok"));
    // Ann and the one successful registration; refused attempts left no account behind.
    ASSERT_EQ(auth->listAccounts()->size(), 2);
}

// Two instances that register one address at the same time: the database decides, once.
TEST_F(LocalAuthTest, ConcurrentRegistrationOfOneAddress)
{
    auto first = instance();
    auto second = instance();
    ASSERT_TRUE(first && second);
    // Tasks start at once, so the two usually both pass the early check while their hashes
    // are computed; however they interleave, exactly one may win.
    auto a = first->createAccount(QStringLiteral("ann@example.org"), Password);
    auto b = second->createAccount(QStringLiteral("Ann@example.org"), Password);
    // Which instance wins is not fixed, so the codes are counted instead of being compared by
    // position.
    const QStringList codes = {codeOf(run(std::move(a))), codeOf(run(std::move(b)))};
    EXPECT_EQ(codes.count(QStringLiteral("ok")), 1) << codes.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(codes.count(QStringLiteral("email-already-in-use")), 1);
}

TEST_F(LocalAuthTest, ChangePassword)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    // The change applies to the account signed in on this instance, so without one there is
    // nothing to change.
    EXPECT_EQ(codeOf(run(auth->changePassword(QStringLiteral("new password")))),
              QStringLiteral("no-current-user"));

    create(*auth, QStringLiteral("ann@example.org"));
    EXPECT_EQ(codeOf(run(auth->changePassword(QStringLiteral("short")))), QStringLiteral("weak-password"));
    ASSERT_TRUE(run(auth->changePassword(QStringLiteral("new password"))).ok());

    // A fresh instance has no sign-in of its own, so its answers depend on the stored password.
    auto other = instance();
    ASSERT_TRUE(other);
    EXPECT_EQ(codeOf(run(other->signIn(QStringLiteral("ann@example.org"), Password))),
              QStringLiteral("wrong-password"));
    EXPECT_EQ(codeOf(run(other->signIn(QStringLiteral("ann@example.org"), QStringLiteral("new password")))),
              QStringLiteral("ok"));
}

// Five wrong passwords in a row lock the account for five minutes on every instance, even
// against the right password; a successful sign-in starts the count again.
TEST_F(LocalAuthTest, TooManyAttemptsLockForAWhile)
{
    auto auth = instance();
    auto other = instance();
    ASSERT_TRUE(auth && other);
    const QString email = QStringLiteral("ann@example.org");
    const QString wrong = QStringLiteral("wrong password");
    create(*auth, email);
    auto attempt = [&](LocalAuth& on, const QString& password) {
        return codeOf(run(on.signIn(email, password)));
    };

    // Four failures stay one short of the limit. If the success that follows did not reset the
    // count, the first failure of the next loop would be the fifth and its second attempt would
    // already be refused.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(attempt(*auth, wrong), QStringLiteral("wrong-password"));
    ASSERT_EQ(attempt(*auth, Password), QStringLiteral("ok")); // resets the count
    // The fifth failure is itself still reported as a wrong password; the lock shows from the next
    // attempt on.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(attempt(*auth, wrong), QStringLiteral("wrong-password")) << "attempt " << i;

    EXPECT_EQ(attempt(*auth, Password), QStringLiteral("too-many-requests"));
    EXPECT_EQ(attempt(*other, Password), QStringLiteral("too-many-requests"));
    // After 299 seconds the account is still locked, and at exactly 300 it opens. The attempts
    // refused in between do not prolong the lock, or the sign-in after the last second would fail.
    advance(5 * Minute - Second);
    EXPECT_EQ(attempt(*other, Password), QStringLiteral("too-many-requests"));
    advance(Second);
    EXPECT_EQ(attempt(*other, Password), QStringLiteral("ok"));
    // The count starts afresh after the lock: a single wrong password is again just that.
    EXPECT_EQ(attempt(*other, wrong), QStringLiteral("wrong-password"));
}

TEST_F(LocalAuthTest, VerificationCodeWorksOnceAndExpires)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    const Account ann = create(*auth, QStringLiteral("ann@example.org"));
    const Account bob = create(*auth, QStringLiteral("bob@example.org"));

    // Bob, created last, is the one signed in here. The mail goes to the account passed in, not to
    // the current one.
    const QString mail = mailFrom(*auth, [&] { return auth->sendVerificationMail(ann); });
    for (const char* header : {"From: ", "To: ann@example.org\r\n", "Subject: ",
                               "Date: Tue, 05 Mar 2024 14:07:09 +0000\r\n", "Message-ID: <", "MIME-Version: 1.0\r\n",
                               "Content-Type: text/plain; charset=UTF-8\r\n"})
        EXPECT_TRUE(mail.contains(QLatin1String(header))) << header;
    const QString code = codeIn(mail);

    // A code works only for the purpose it was mailed for. The wrong use does not spend it either,
    // since it still verifies the address on the next step.
    EXPECT_EQ(codeOf(auth->applyPasswordResetCode(code, QStringLiteral("new password"))),
              QStringLiteral("invalid-action-code"));
    EXPECT_EQ(codeOf(auth->applyVerificationCode(code)), QStringLiteral("ok"));
    EXPECT_TRUE(*run(auth->isEmailVerified(ann)));
    EXPECT_EQ(codeOf(auth->applyVerificationCode(code)), QStringLiteral("invalid-action-code"));

    advance(Minute); // mails of one instant have no defined order
    const QString late = codeIn(mailFrom(*auth, [&] { return auth->sendVerificationMail(bob); }));
    // Exactly three days is already too late. An expired code is told apart from a used or unknown
    // one, so the two errors must stay distinct.
    advance(3 * Day);
    EXPECT_EQ(codeOf(auth->applyVerificationCode(late)), QStringLiteral("expired-action-code"));
    EXPECT_FALSE(*run(auth->isEmailVerified(bob)));

    const auto outbox = auth->listOutbox();
    ASSERT_TRUE(outbox.ok());
    // The listing runs from oldest to newest, with Ann's mail at the start time and Bob's a minute
    // later.
    ASSERT_EQ(outbox->size(), 2);
    EXPECT_EQ(outbox->at(0).to, QStringLiteral("ann@example.org"));
    EXPECT_EQ(outbox->at(0).date, Start);
    EXPECT_EQ(outbox->at(1).to, QStringLiteral("bob@example.org"));
}

TEST_F(LocalAuthTest, PasswordResetCodeSetsTheNewPassword)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    const QString email = QStringLiteral("ann@example.org");
    create(*auth, email);
    EXPECT_EQ(codeOf(run(auth->sendPasswordResetMail(QStringLiteral("nobody@example.org")))),
              QStringLiteral("user-not-found"));

    // The address is trimmed and matched in any letter case here too, as at sign-in.
    const QString code =
        codeIn(mailFrom(*auth, [&] { return auth->sendPasswordResetMail(QStringLiteral(" Ann@Example.org")); }));
    // A refused new password leaves the code usable.
    EXPECT_EQ(codeOf(auth->applyPasswordResetCode(code, QStringLiteral("short"))), QStringLiteral("weak-password"));
    // The counterpart of the check on verification codes: a reset code cannot verify an address,
    // and trying it leaves the code usable for the reset below.
    EXPECT_EQ(codeOf(auth->applyVerificationCode(code)), QStringLiteral("invalid-action-code"));
    ASSERT_EQ(codeOf(auth->applyPasswordResetCode(code, QStringLiteral("new password"))), QStringLiteral("ok"));
    EXPECT_EQ(codeOf(auth->applyPasswordResetCode(code, QStringLiteral("third password"))),
              QStringLiteral("invalid-action-code"));

    EXPECT_EQ(codeOf(run(auth->signIn(email, Password))), QStringLiteral("wrong-password"));
    EXPECT_EQ(codeOf(run(auth->signIn(email, QStringLiteral("new password")))), QStringLiteral("ok"));

    const QString late = codeIn(mailFrom(*auth, [&] { return auth->sendPasswordResetMail(email); }));
    // Reset codes last for a shorter time than verification codes: exactly one hour after sending,
    // this one has expired.
    advance(Hour);
    EXPECT_EQ(codeOf(auth->applyPasswordResetCode(late, QStringLiteral("third password"))),
              QStringLiteral("expired-action-code"));
}

// Only hashes reach the disk: neither the password nor a mailed code is in any database file,
// and the files carry the owner-only sharing mode whatever the process's umask.
TEST_F(LocalAuthTest, DiskHoldsNoSecretsInClear)
{
    // Long and distinctive, so that finding it in the raw database bytes could hardly be chance.
    const QString password = QStringLiteral("Plain-Text-Password-42");
    QStringList codes;
    {
        // The instance stays open while the files are read, so data SQLite still holds in side
        // files next to the database is searched too; the wildcard in the listing picks those
        // files up.
        auto auth = instance(/*fastHash=*/false);
        ASSERT_TRUE(auth);
        const Account account = create(*auth, QStringLiteral("ann@example.org"), password);
        ASSERT_EQ(codeOf(run(auth->signIn(account.email, password))), QStringLiteral("ok"));
        codes << codeIn(mailFrom(*auth, [&] { return auth->sendVerificationMail(account); }));
        codes << codeIn(mailFrom(*auth, [&] { return auth->sendPasswordResetMail(account.email); }));
        const auto session = run(auth->keepSession());
        ASSERT_EQ(codeOf(session), QStringLiteral("ok"));
        // A session token gives access just as a mailed code does, so it is searched for along
        // with them.
        codes << *session;

        QByteArray stored;
        const QStringList files = QDir(folder()).entryList({QStringLiteral("accounts.sqlite*")}, QDir::Files);
        ASSERT_FALSE(files.isEmpty());
        for (const QString& name : files) {
            QFile file(QDir(folder()).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            stored += file.readAll();
            EXPECT_EQ(fileMode(file.fileName()), 0600u) << name.toStdString();
        }
        EXPECT_FALSE(stored.contains(password.toUtf8()));
        for (const QString& code : codes)
            EXPECT_FALSE(stored.contains(code.toLatin1()));
        // The interactive limits of argon2id, not the test ones.
        EXPECT_TRUE(stored.contains("$argon2id$v=19$m=65536,t=2,p=1$"));
    }
    EXPECT_EQ(fileMode(folder()), 0700u);
    EXPECT_EQ(fileMode(QDir(folder()).filePath(QStringLiteral("outbox"))), 0700u);
    // The mails do carry their codes in clear text, so each file must be readable by its owner
    // alone.
    for (const QString& name : QDir(folder() + QStringLiteral("/outbox")).entryList(QDir::Files))
        EXPECT_EQ(fileMode(QDir(folder()).filePath(QStringLiteral("outbox/") + name)), 0600u);
}

// A kept session resumes the sign-in on another instance (another process in practice) until
// it expires, is signed out, or a new password is set; a disabled account cannot resume.
TEST_F(LocalAuthTest, KeptSessionResumesUntilItEnds)
{
    auto auth = instance();
    ASSERT_TRUE(auth);
    EXPECT_EQ(codeOf(run(auth->keepSession())), QStringLiteral("no-current-user"));
    const Account ann = create(*auth, QStringLiteral("ann@example.org"));
    const auto keep = [&] {
        auto token = run(auth->keepSession());
        EXPECT_EQ(codeOf(token), QStringLiteral("ok"));
        return token ? *token : QString();
    };
    // Each call opens a new instance, so a successful resume can come only from the stored
    // session, not from a sign-in held in memory.
    const auto resume = [&](const QString& token) {
        auto other = instance();
        return other ? codeOf(run(other->resumeSession(token))) : QStringLiteral("no instance");
    };

    const QString token = keep();
    EXPECT_NE(keep(), token) << "every kept session has a token of its own";
    {
        auto other = instance();
        ASSERT_TRUE(other);
        const auto resumed = run(other->resumeSession(token));
        ASSERT_EQ(codeOf(resumed), QStringLiteral("ok"));
        EXPECT_EQ(*resumed, ann);
        EXPECT_EQ(run(other->currentAccount()), ann);
        // This ends the session that was resumed, not the sign-in of the first instance, which
        // goes on keeping new sessions below.
        ASSERT_TRUE(run(other->signOut()).ok());
    }
    EXPECT_EQ(resume(token), QStringLiteral("session-expired")) << "signing out ends the session";
    EXPECT_EQ(resume(QStringLiteral("not-a-token")), QStringLiteral("session-expired"));

    const QString lasting = keep();
    // Resuming a second before the end works but does not extend the session: one second later it
    // has expired. It also shows that a token can be resumed more than once, since the later
    // expiry is not caused by the first use.
    advance(CloudAuth::SessionLifeMicros - Second);
    EXPECT_EQ(resume(lasting), QStringLiteral("ok"));
    advance(Second);
    EXPECT_EQ(resume(lasting), QStringLiteral("session-expired"));

    const QString disabled = keep();
    ASSERT_TRUE(auth->setDisabled(ann.email, true).ok());
    // Disabling blocks the session without ending it, so the same token works again once the
    // account is enabled.
    EXPECT_EQ(resume(disabled), QStringLiteral("user-disabled"));
    ASSERT_TRUE(auth->setDisabled(ann.email, false).ok());
    EXPECT_EQ(resume(disabled), QStringLiteral("ok"));

    ASSERT_TRUE(run(auth->changePassword(QStringLiteral("new password"))).ok());
    EXPECT_EQ(resume(disabled), QStringLiteral("session-expired")) << "a new password ends every session";
}

TEST_F(LocalAuthTest, UnusableFolderIsAnError)
{
    const QString plainFile = m_dir.filePath(QStringLiteral("file"));
    // The folder itself is usable here; only the database inside is not, so opening has to look at
    // the file's content to notice.
    const QString brokenDatabase = m_dir.filePath(QStringLiteral("broken"));
    {
        // The inner scope closes both files, which flushes their content to disk before LocalAuth
        // reads it.
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
        ASSERT_TRUE(QDir().mkpath(brokenDatabase));
        QFile database(QDir(brokenDatabase).filePath(QStringLiteral("accounts.sqlite")));
        ASSERT_TRUE(database.open(QIODevice::WriteOnly));
        database.write(QByteArray(4096, 'x'));
    }
    for (const QString& path : {plainFile, brokenDatabase}) {
        SCOPED_TRACE(path.toStdString());
        const auto opened = LocalAuth::open(path, {}, options());
        ASSERT_FALSE(opened.ok());
        EXPECT_FALSE(opened.error().message.isEmpty());

        // Constructed without the check, the first operation reports the same failure.
        LocalAuth unchecked(path, {}, options());
        // The failure to open must come out as an internal error, not as an unknown user, which
        // would suggest that the accounts had been searched.
        EXPECT_EQ(codeOf(run(unchecked.signIn(QStringLiteral("ann@example.org"), Password))),
                  QStringLiteral("internal"));
        EXPECT_EQ(codeOf(unchecked.listAccounts()), QStringLiteral("internal"));
    }
}

} // namespace
