// Rounds on a real local cloud: which earlier copy "since last read" compares with, the read-by
// counts of a version, and reminders written to the cloud's outbox at most once a day.
#include "store/Rounds.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "tests/store/ops/OpsFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace bx::test {
namespace {

Timestamp day(int n)
{
    return Timestamp::fromMicros(1709647629120000 + qint64(n) * 86'400'000'000);
}

class RoundsTest : public LocalStoreOps
{
protected:
    /// Case C1 with four sent versions V1..V4 (a day apart) by u1 to u2, u3 and u4, one document
    /// "plan.txt" replaced in every round. `reads` names, per version, the users who read it;
    /// `removed` the users taken off a version.
    void seedRounds(const std::map<QString, QStringList>& reads, const std::map<QString, QStringList>& removed)
    {
        for (const char* user : {"u1", "u2", "u3", "u4"})
            data.user({.id = user, .firstName = user, .lastName = "Test"});
        data.caseOf({.id = "C1", .participants = {"u1", "u2", "u3", "u4"}});
        for (int n = 1; n <= 4; ++n) {
            const QString id = QStringLiteral("V%1").arg(n);
            const BXVersion v = data.version(
                {.id = id, .caseId = "C1", .author = "Ann Lee", .participants = {"u1", "u2", "u3", "u4"}, .published = day(n)});
            versions.push_back(v);
            data.document(v, {.id = "D" + id, .name = "plan", .extension = "txt",
                              .status = n == 1 ? DocumentStatus::Added : DocumentStatus::Updated, .origin = "plan",
                              .reference = "Root/C1/" + id + "/plan"});
            data.recipient(v, {.id = "S" + id, .userId = "u1", .sender = true, .read = true});
            for (const QString user : {"u2", "u3", "u4"}) {
                const bool gone = removed.count(id) && removed.at(id).contains(user);
                data.recipient(v, {.id = id + user, .userId = user, .read = reads.count(id) && reads.at(id).contains(user),
                                   .status = gone ? RecipientStatus::Removed : RecipientStatus::CarriedOver});
            }
        }
        auto details = bx::test::await(db.getVersionDetails(versions));
        ASSERT_TRUE(details) << details.error().text().toStdString();
        receipts = details->recipients;
        documents = details->documents;
    }

    const BXVersion& version(int n) const { return versions[size_t(n - 1)]; }

    std::vector<BXVersion> versions;
    std::vector<BXVersionUser> receipts;
    std::vector<BXVersionDocument> documents;
};

// What "compare with what I last read" compares V4's plan.txt with, for recipients who read
// rounds in different ways: the copy of the last version each read, never a skipped one.
TEST_F(RoundsTest, SinceLastReadPicksTheCopyOfTheLastVersionTheUserRead)
{
    // u2 read V1 and skipped V2 and V3; u3 read V2, then was taken off V3 (and had read it
    // there before); u4 has read nothing.
    seedRounds({{"V1", {"u2", "u3"}}, {"V2", {"u3"}}, {"V3", {"u3"}}}, {{"V3", {"u3"}}});
    const BXVersionDocument latest = rounds::documentsOf("V4", documents).front();

    const struct
    {
        const char* user;
        std::optional<QString> lastRead;
    } cases[] = {{"u2", QString("V1")}, {"u3", QString("V2")}, {"u4", std::nullopt}, {"u1", QString("V3")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const auto last = rounds::lastReadBefore(version(4), versions, receipts, c.user);
        ASSERT_EQ(last.has_value(), c.lastRead.has_value());
        if (!last)
            continue;
        EXPECT_EQ(last->versionId, *c.lastRead);
        const auto copy = rounds::copyOf(latest, rounds::documentsOf(last->versionId, documents));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->versionDocumentId, "D" + *c.lastRead);
        EXPECT_TRUE(rounds::differ(*copy, latest));
    }
    // Only versions before the one looked at count: V1 has nothing before it.
    EXPECT_FALSE(rounds::lastReadBefore(version(1), versions, receipts, "u2"));
}

TEST_F(RoundsTest, ReadByCountsIgnoreTheSenderAndRemovedRecipients)
{
    seedRounds({{"V2", {"u2"}}, {"V3", {"u2", "u3"}}}, {{"V2", {"u4"}}, {"V3", {"u3"}}});
    EXPECT_EQ(rounds::readBy("V1", receipts), (rounds::ReadBy{0, 3}));
    EXPECT_EQ(rounds::readBy("V2", receipts), (rounds::ReadBy{1, 2}));
    // A removed recipient who had read does not count as a reader either.
    EXPECT_EQ(rounds::readBy("V3", receipts), (rounds::ReadBy{1, 2}));
}

TEST_F(RoundsTest, RoundRowsTellAddedRemovedReplacedAndUnchangedDocuments)
{
    const BXVersion v1 = data.version({.id = "V1", .caseId = "C1", .author = "Ann Lee", .participants = {"u1"}, .published = day(1)});
    const BXVersion v2 = data.version({.id = "V2", .caseId = "C1", .author = "Ann Lee", .participants = {"u1"}, .published = day(2)});
    data.document(v1, {.id = "A", .name = "kept", .extension = "txt", .reference = "Root/C1/V1/A"});
    data.document(v1, {.id = "B", .name = "terms", .extension = "docx", .reference = "Root/C1/V1/B"});
    data.document(v1, {.id = "C", .name = "old", .extension = "csv", .reference = "Root/C1/V1/C"});
    data.document(v1, {.id = "Z", .name = "dropped", .extension = "pdf", .reference = "Root/C1/V1/Z"});
    // Carried over: package and content time are the earlier copy's.
    data.document({.id = "A2", .caseId = "C1", .versionId = "V2", .name = "kept", .extension = "txt",
                   .status = DocumentStatus::Unchanged, .origin = "A", .reference = "Root/C1/V1/A", .lastUpdated = day(1)});
    data.document(v2, {.id = "B2", .name = "terms", .extension = "docx", .status = DocumentStatus::Updated, .origin = "B", .reference = "Root/C1/V2/B2"});
    data.document(v2, {.id = "C2", .name = "old", .extension = "csv", .status = DocumentStatus::Removed, .origin = "C", .reference = "Root/C1/V1/C"});
    data.document(v2, {.id = "N", .name = "new", .extension = "xlsx", .reference = "Root/C1/V2/N"});

    const auto rows = rounds::compareRounds(bx::test::await(db.findManyVersionDocuments("V1")),
                                            bx::test::await(db.findManyVersionDocuments("V2")));
    std::vector<std::pair<QString, rounds::Change>> shown;
    for (const auto& row : rows)
        shown.emplace_back(row.fileName(), row.change);
    // The store lists by id: the later version's documents, then what it no longer holds.
    const std::vector<std::pair<QString, rounds::Change>> expected = {
        {"kept.txt", rounds::Change::Unchanged}, {"terms.docx", rounds::Change::Replaced},
        {"old.csv", rounds::Change::Removed},    {"new.xlsx", rounds::Change::Added},
        {"dropped.pdf", rounds::Change::Removed}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(rounds::changedCount(rows), 4);
    EXPECT_EQ(rows[1].earlier->versionDocumentId, "B");
    EXPECT_EQ(rows[1].later->versionDocumentId, "B2");
}

/// Accounts for the author and three recipients, and V1 of "Supply contract" sent by the
/// author to them; `readers` have read it.
class RemindersTest : public LocalStoreOps
{
protected:
    void SetUp() override
    {
        LocalAuth& auth = temp.cloud().localAuth();
        for (const char* name : {"ann", "bob", "cleo", "dan"}) {
            auto account = bx::test::await(auth.createAccount(QString(name) + "@example.org", "a-password"));
            ASSERT_TRUE(account) << account.error().text().toStdString();
            uids[name] = account->uid;
        }
        data.caseOf({.id = "C1", .name = "Supply contract", .participants = {uids["ann"]}});
        const BXVersion v = data.version({.id = "V1", .caseId = "C1", .author = "Ann Lee",
                                          .participants = {uids["ann"], uids["bob"], uids["cleo"], uids["dan"]}});
        data.document(v, {.id = "D1", .name = "secret-terms", .extension = "docx"});
        data.recipient(v, {.id = "R0", .userId = uids["ann"], .sender = true, .read = true});
        data.recipient(v, {.id = "R1", .userId = uids["bob"], .read = true});
        data.recipient(v, {.id = "R2", .userId = uids["cleo"]});
        data.recipient(v, {.id = "R3", .userId = uids["dan"]});
        signIn(temp.cloud(), "ann");
    }

    void signIn(LocalCloud& cloud, const char* name)
    {
        auto account = bx::test::await(cloud.auth().signIn(QString(name) + "@example.org", "a-password"));
        ASSERT_TRUE(account) << account.error().text().toStdString();
    }

    QList<OutboxMail> outbox() const
    {
        auto mails = temp.cloud().localAuth().listOutbox();
        EXPECT_TRUE(mails);
        QList<OutboxMail> reminders;
        for (const OutboxMail& mail : mails ? *mails : QList<OutboxMail>())
            if (mail.subject.startsWith("Reminder"))
                reminders.append(mail);
        return reminders;
    }

    QString bodyOf(const OutboxMail& mail) const
    {
        QFile file(QDir(temp.folder() + "/outbox").filePath(mail.fileName));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::map<QString, QString> uids;
};

TEST_F(RemindersTest, TheAuthorRemindsEachUnreadRecipientOnceADay)
{
    auto first = bx::test::await(db.remindRecipients("V1"));
    ASSERT_TRUE(first) << first.error().text().toStdString();
    EXPECT_EQ(*first, 2);
    const QList<OutboxMail> mails = outbox();
    ASSERT_EQ(mails.size(), 2);
    QStringList to{mails[0].to, mails[1].to};
    to.sort();
    EXPECT_EQ(to, QStringList({"cleo@example.org", "dan@example.org"}));
    // The mail names case, version and sender, and no document.
    const QString body = bodyOf(mails[0]);
    EXPECT_TRUE(body.contains("Supply contract")) << body.toStdString();
    EXPECT_TRUE(body.contains("Ann Lee")) << body.toStdString();
    EXPECT_TRUE(body.contains("Version: sent by Ann Lee on")) << body.toStdString();
    EXPECT_FALSE(body.contains("secret-terms")) << body.toStdString();

    // Again within the day: refused with the reason, and not one more mail.
    auto second = bx::test::await(db.remindRecipients("V1"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "reminder-too-soon");
    EXPECT_TRUE(second.error().message.contains("24 hours")) << second.error().message.toStdString();
    EXPECT_EQ(outbox().size(), 2);
    // A refusal the author is told about is no failure of the service.
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join('\n').toStdString();
}

TEST_F(RemindersTest, TwoClientsRemindingAtOnceWriteOneMailPerRecipient)
{
    std::unique_ptr<LocalCloud> other = temp.openAgain();
    signIn(*other, "ann");
    DBServices otherDb(*other, temp.clock());
    std::optional<Result<int>> a, b;
    auto remind = [](DBServices& services, std::optional<Result<int>>& out) -> QCoro::Task<> {
        QCoro::Task<Result<int>> asking = services.remindRecipients("V1");
        out.emplace(co_await asking);
    };
    QCoro::Task<> first = remind(db, a);
    QCoro::Task<> second = remind(otherDb, b);
    ASSERT_TRUE(waitUntil([&] { return a && b; }));
    ASSERT_TRUE(bool(*a) != bool(*b)) << "exactly one of the two is done";
    const Result<int>& refused = *a ? *b : *a;
    EXPECT_EQ(refused.error().code, "reminder-too-soon");
    EXPECT_EQ(*(*a ? *a : *b), 2);
    EXPECT_EQ(outbox().size(), 2);
}

TEST_F(RemindersTest, OnlyTheAuthorMayRemindAndNotOfADraftOrAReadVersion)
{
    // A recipient asking is refused, whatever he claims.
    std::unique_ptr<LocalCloud> bobs = temp.openAgain();
    signIn(*bobs, "bob");
    DBServices bobDb(*bobs, temp.clock());
    auto byBob = bx::test::await(bobDb.remindRecipients("V1"));
    ASSERT_FALSE(byBob);
    EXPECT_EQ(byBob.error().code, "permission-denied");

    patch(DBServices::Versions, "V1", Document{{"draft", true}});
    auto ofDraft = bx::test::await(db.remindRecipients("V1"));
    ASSERT_FALSE(ofDraft);
    EXPECT_EQ(ofDraft.error().code, "failed-precondition");

    patch(DBServices::Versions, "V1", Document{{"draft", false}});
    patch(DBServices::VersionUsers, "R2", Document{{"read", true}});
    patch(DBServices::VersionUsers, "R3", Document{{"status", RecipientStatus::Removed}});
    auto allRead = bx::test::await(db.remindRecipients("V1"));
    ASSERT_FALSE(allRead);
    EXPECT_EQ(allRead.error().code, "nothing-to-remind");
    EXPECT_TRUE(outbox().isEmpty());
}

// The day is counted where the mail is made: a reminder a day later goes out again.
TEST_F(RemindersTest, AReminderADayLaterIsWrittenAgain)
{
    Timestamp now = Timestamp::now();
    LocalAuth::Options options;
    options.fastHash = true;
    options.clock = [&now] { return now; };
    LocalAuth auth(temp.folder(), files::Sharing{}, options);
    const ReminderPlan plan{"V1", "Supply contract", "Ann Lee", now, {uids["cleo"]}};
    EXPECT_EQ(*auth.mailReminders(plan), 1);
    now = Timestamp::fromMicros(now.micros() + reminders::IntervalMicros - 1'000'000);
    EXPECT_EQ(auth.mailReminders(plan).error().code, "reminder-too-soon");
    now = Timestamp::fromMicros(now.micros() + 1'000'000);
    EXPECT_EQ(*auth.mailReminders(plan), 1);
    EXPECT_EQ(outbox().size(), 2);
}

} // namespace
} // namespace bx::test
