// The server's accounts on PostgreSQL keep the rules of every authentication back end: codes
// and sessions stored only as hashes, each mail written with the code it carries, a code that
// works once, sign-in locks shared by every server process.
#include "server/PgAccounts.h"
#include "store/cloud/AccountRules.h"
#include "tests/server/ServerDatabase.h"
#include "tests/support/Printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

template <typename T>
QString codeOf(const Result<T>& result)
{
    return result.ok() ? QStringLiteral("ok") : result.error().code;
}

class PgAccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_url = migratedDatabase();
        m_pool = std::make_shared<PgPool>(m_url, 2);
    }

    /// Another server process's view of the same accounts.
    std::unique_ptr<PgAccounts> process()
    {
        PgAccounts::Options options;
        options.fastHash = true;
        options.clock = [this] { return m_now; };
        return std::make_unique<PgAccounts>(std::make_shared<PgPool>(m_url, 2), options);
    }

    /// The code in the newest mail of the outbox.
    QString lastCode(PgAccounts& accounts)
    {
        auto mails = accounts.listOutbox();
        EXPECT_TRUE(mails.ok() && !mails->isEmpty());
        if (!mails || mails->isEmpty())
            return {};
        auto body = accounts.mailBody(mails->last().id);
        const auto match = QRegularExpression(QStringLiteral("^    ([A-Za-z0-9_-]{43})$"), QRegularExpression::MultilineOption)
                               .match(body ? *body : QString());
        EXPECT_TRUE(match.hasMatch());
        return match.captured(1);
    }

    QString m_url;
    std::shared_ptr<PgPool> m_pool;
    Timestamp m_now = Timestamp::fromMicros(1709647629000000);
};

} // namespace

TEST_F(PgAccountsTest, AccountsCodesAndSessionsAcrossProcesses)
{
    auto one = process();
    auto two = process();
    auto ann = one->createAccount(QStringLiteral(" Ann@Example.org "), QStringLiteral("secret-1"));
    ASSERT_EQ(codeOf(ann), "ok");
    EXPECT_EQ(codeOf(two->createAccount(QStringLiteral("ann@EXAMPLE.org"), QStringLiteral("secret-2"))),
              "email-already-in-use");
    EXPECT_EQ(codeOf(one->createAccount(QStringLiteral("not an address"), QStringLiteral("secret-1"))), "invalid-email");
    EXPECT_EQ(codeOf(one->createAccount(QStringLiteral("bob@example.org"), QStringLiteral("short"))), "weak-password");

    // Verification: the mail carries the code, the code works once.
    EXPECT_EQ(*one->isVerified(ann->uid), false);
    ASSERT_TRUE(one->mailVerification(ann->uid).ok());
    const QString code = lastCode(*two);
    ASSERT_TRUE(two->applyVerificationCode(code).ok());
    EXPECT_EQ(two->applyVerificationCode(code).error().code, "invalid-action-code");
    EXPECT_EQ(*one->isVerified(ann->uid), true);

    // Sign-in from either process; wrong passwords lock the account on both.
    EXPECT_EQ(codeOf(two->signIn(QStringLiteral("ANN@example.org"), QStringLiteral("secret-1"))), "ok");
    for (int i = 0; i < accountrules::MaxFailedSignIns; ++i)
        EXPECT_EQ(codeOf((i % 2 ? one : two)->signIn(QStringLiteral("ann@example.org"), QStringLiteral("wrong!!"))),
                  "wrong-password");
    EXPECT_EQ(codeOf(one->signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret-1"))), "too-many-requests");
    m_now = Timestamp::fromMicros(m_now.micros() + accountrules::SignInLockMicros);
    EXPECT_EQ(codeOf(one->signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret-1"))), "ok");

    // A session resumes on the other process until it ends; a new password ends them all.
    auto token = one->keepSession(ann->uid);
    ASSERT_EQ(codeOf(token), "ok");
    EXPECT_EQ(two->resumeSession(*token)->uid, ann->uid);
    ASSERT_TRUE(two->endSession(*token).ok());
    EXPECT_EQ(codeOf(one->resumeSession(*token)), "session-expired");
    auto second = one->keepSession(ann->uid);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(two->setDisabled(QStringLiteral("ann@example.org"), true).ok());
    EXPECT_EQ(codeOf(one->resumeSession(*second)), "user-disabled");
    ASSERT_TRUE(two->setDisabled(QStringLiteral("ann@example.org"), false).ok());
    ASSERT_TRUE(one->mailPasswordReset(QStringLiteral("ann@example.org")).ok());
    ASSERT_TRUE(two->applyPasswordResetCode(lastCode(*one), QStringLiteral("new-secret")).ok());
    EXPECT_EQ(codeOf(one->resumeSession(*second)), "session-expired");
    EXPECT_EQ(codeOf(one->signIn(QStringLiteral("ann@example.org"), QStringLiteral("new-secret"))), "ok");

    // Nothing secret is stored in the clear.
    auto db = openConnection(m_url);
    auto stored = db->exec("SELECT count(*) FROM action_codes WHERE position(convert_to($1, 'UTF8') in code_hash) > 0",
                           {PgParam::text(*second)});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->integer(0, 0), 0);
    auto hashes = db->exec("SELECT password_hash FROM accounts");
    ASSERT_TRUE(hashes.ok());
    EXPECT_TRUE(hashes->text(0, 0).startsWith("$argon2id$")) << hashes->text(0, 0).toStdString();
}
