// The search and the storage figures read case by case, side by side and with each user read
// once, and keep what they read while the store's change counters stand; these tests run the
// algorithm as written (query after query, version by version, a user read per recipient record
// and word) on a generated data set and demand the same answers.
#include "OpsFixture.h"

#include "store/KeptReads.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentStore.h"

#include <QRandomGenerator>

#include <functional>
#include <memory>

using namespace bx;
using namespace bx::test;

namespace {

/// userSearchQuery step by step, without batching or caching; the failure is an empty list.
QCoro::Task<std::vector<BXCase>> literalSearch(DBServices& db, QString userId, bool open, QString inputText)
{
    QStringList words = inputText.split(' ');
    for (auto& w : words)
        w = w.toLower();
    QCoro::Task<Result<std::vector<BXCase>>> findingCandidates = db.fetchRecords<BXCase>(
        Query{DBServices::Cases, {Condition::contains("participants", userId), Condition::equals("open", open)}, {}});
    auto candidates = co_await findingCandidates;
    if (!candidates)
        co_return std::vector<BXCase>{};
    std::vector<BXVersion> versions;
    std::vector<BXVersionUser> recipients;
    std::vector<BXVersionDocument> documents;
    for (const auto& c : *candidates) {
        const Query base{QString(), {Condition::equals("caseId", c.caseId)}, {}};
        Query q = base;
        q.collection = DBServices::Versions;
        QCoro::Task<Result<std::vector<BXVersion>>> readingVersions = db.fetchRecords<BXVersion>(q);
        auto v = co_await readingVersions;
        q.collection = DBServices::VersionUsers;
        QCoro::Task<Result<std::vector<BXVersionUser>>> readingRecipients = db.fetchRecords<BXVersionUser>(q);
        auto r = co_await readingRecipients;
        q.collection = DBServices::VersionDocuments;
        QCoro::Task<Result<std::vector<BXVersionDocument>>> readingDocuments = db.fetchRecords<BXVersionDocument>(q);
        auto d = co_await readingDocuments;
        if (!v || !r || !d)
            co_return std::vector<BXCase>{};
        versions.insert(versions.end(), v->begin(), v->end());
        recipients.insert(recipients.end(), r->begin(), r->end());
        documents.insert(documents.end(), d->begin(), d->end());
    }
    QStringList hits;
    auto anyEquals = [](const QStringList& list, const QString& w) {
        for (const auto& item : list)
            if (item.toLower() == w)
                return true;
        return false;
    };
    for (const auto& w : words) {
        for (const auto& c : *candidates)
            if (anyEquals(c.keywords, w))
                hits << c.caseId;
        for (const auto& v : versions)
            if (anyEquals(v.keywords, w))
                hits << v.caseId;
        for (const auto& d : documents)
            if (d.name.toLower() == w || d.extension.toLower() == w)
                hits << d.caseId;
        for (const auto& r : recipients) {
            if (hits.contains(r.caseId) || r.userId == userId)
                continue;
            QCoro::Task<Result<BXUser>> readingUser = db.findRecord<BXUser>(DBServices::Users, r.userId);
            auto user = co_await readingUser;
            if (!user)
                co_return std::vector<BXCase>{};
            if (user->firstName.toLower() == w || user->lastName.toLower() == w)
                hits << r.caseId;
        }
    }
    hits.removeDuplicates();
    std::vector<BXCase> found;
    for (const auto& id : hits) {
        QCoro::Task<Result<BXCase>> readingCase = db.findRecord<BXCase>(DBServices::Cases, id);
        auto c = co_await readingCase;
        if (!c)
            co_return std::vector<BXCase>{};
        found.push_back(*c);
    }
    co_return found;
}

/// getUserInfo as written: the owned cases, and getCaseInfo (version by version) for each.
QCoro::Task<BXUserInfo> literalUserInfo(DBServices& db, QString userId)
{
    QCoro::Task<std::vector<BXCase>> listing = db.findManyCasesOwnedByUser(userId);
    const auto owned = co_await listing;
    BXUserInfo info;
    info.cases = static_cast<qint64>(owned.size());
    for (const auto& c : owned) {
        QCoro::Task<CaseInfo> measuring = db.getCaseInfo(c.caseId);
        const CaseInfo measured = co_await measuring;
        info.size += measured.size;
    }
    co_return info;
}

const QStringList Vocabulary = {"plan", "Budget", "report", "minutes", "contract", "offer", "", "memo", "Ann", "lee"};
const QStringList Extensions = {"pdf", "DOCX", "-", "csv", "txt"};
const QStringList FirstNames = {"Ann", "Bob", "Eve", "Tom", "lee", "Mia"};
const QStringList LastNames = {"Lee", "Ray", "Stone", "report", "Budget", "Maier"};

// Both algorithms read through the same back end; the local cloud is enough to compare them.
class FastPaths : public LocalStoreOps
{
protected:
    // Users u0..u5; twenty cases, each with a few versions, recipients and documents named from a
    // small vocabulary so that words match in every place and in overlapping ways.
    void SetUp() override
    {
        QRandomGenerator random(20240305);
        auto pick = [&random](const QStringList& list) { return list[random.bounded(int(list.size()))]; };
        for (int u = 0; u < 6; ++u)
            data.user({.id = QString("u%1").arg(u), .firstName = FirstNames[u], .lastName = LastNames[(u + 3) % 6]});
        int nextId = 0;
        for (int c = 0; c < 20; ++c) {
            const QString caseId = QString("c%1").arg(c, 2, 10, QChar('0'));
            QStringList participants{QString("u%1").arg(random.bounded(3))};
            for (int p = 0; p < 3; ++p) {
                const QString other = QString("u%1").arg(random.bounded(6));
                if (!participants.contains(other))
                    participants << other;
            }
            data.caseOf({.id = caseId, .name = pick(Vocabulary) + " " + pick(Vocabulary) + (c % 3 ? "" : "  x"), .participants = participants, .open = c % 4 != 0});
            const int versionCount = 1 + random.bounded(3);
            for (int v = 0; v < versionCount; ++v) {
                const QString versionId = QString("v%1").arg(nextId++);
                const QString author = participants[random.bounded(int(participants.size()))];
                const int a = author.mid(1).toInt();
                data.version({.id = versionId, .caseId = caseId, .author = FirstNames[a] + " " + LastNames[(a + 3) % 6], .participants = participants, .draft = v == versionCount - 1});
                const qint64 statuses[] = {RecipientStatus::Added, RecipientStatus::Removed, RecipientStatus::CarriedOver};
                for (const auto& p : participants)
                    data.recipient(
                        {.id = QString("r%1").arg(nextId++), .caseId = caseId, .versionId = versionId, .userId = p, .sender = p == author, .read = random.bounded(2) == 0, .status = statuses[random.bounded(3)]});
                const int documentCount = random.bounded(5);
                for (int d = 0; d < documentCount; ++d)
                    data.document({.id = QString("d%1").arg(nextId++),
                                   .caseId = caseId,
                                   .versionId = versionId,
                                   .name = pick(Vocabulary),
                                   .extension = pick(Extensions),
                                   .status = 1 + random.bounded(4),
                                   .size = random.bounded(10000)});
            }
        }
    }

    static inline const QStringList AllTexts = {"report", "budget plan", "ann", "LEE", "pdf", "-", "", "nothing at all",
                                                "x  y", "memo ray stone", "maier", "Tom minutes docx"};

    void expectSameSearches(const QStringList& texts = AllTexts)
    {
        for (int u = 0; u < 6; ++u) {
            const QString user = QString("u%1").arg(u);
            for (bool open : {true, false}) {
                for (const auto& text : texts) {
                    const auto fast = await(db.userSearchQuery(user, open, text));
                    const auto literal = await(literalSearch(db, user, open, text));
                    ASSERT_EQ(fast, literal) << user.toStdString() << " " << open << " \"" << text.toStdString() << '"';
                }
            }
        }
    }

    void expectSameUserInfo(const QStringList& except = {})
    {
        for (int u = 0; u < 7; ++u) {
            const QString user = QString("u%1").arg(u);
            if (except.contains(user))
                continue;
            const auto before = logLines().size();
            const BXUserInfo fast = await(db.getUserInfo(user));
            const auto fastLines = logLines().mid(before);
            const BXUserInfo literal = await(literalUserInfo(db, user));
            const auto literalLines = logLines().mid(before + fastLines.size());
            EXPECT_EQ(fast, literal) << user.toStdString();
            EXPECT_EQ(fastLines, literalLines) << user.toStdString() << ": the same failure reports";
        }
    }
};

} // namespace

TEST_F(FastPaths, SearchGivesWhatTheAlgorithmAsWrittenGives)
{
    expectSameSearches();
    int found = 0;
    for (const auto& text : {"report", "ann", "pdf"})
        found += int(await(db.userSearchQuery("u0", true, text)).size());
    EXPECT_GT(found, 0) << "the data set must produce hits";
    EXPECT_TRUE(logLines().isEmpty());

    // A recipient whose user is missing fails both the same way for the same searches.
    data.recipient({.id = "rghost", .caseId = "c05", .versionId = "vghost", .userId = "ghost", .sender = false, .read = false, .status = RecipientStatus::Added});
    expectSameSearches();
}

TEST_F(FastPaths, UserInfoGivesWhatTheAlgorithmAsWrittenGives)
{
    expectSameUserInfo();
    EXPECT_TRUE(logLines().isEmpty());

    // Records a faulty peer might write: a document naming a version of another case, a version
    // id used twice, documents that cannot be read (one in a version, one in no version). Each
    // must give the same figures and the same failure reports.
    const auto elsewhere = recordsWhere<BXVersion>(DBServices::Versions, "caseId", "c02");
    ASSERT_FALSE(elsewhere.empty());
    data.document({.id = "stray", .caseId = "c01", .versionId = elsewhere[0].versionId, .name = "x", .extension = "pdf", .status = DocumentStatus::Added, .size = 1000000});
    // Known limit of reading case by case: the owner of c02 who does not own c01 never sees
    // this record, which the algorithm as written counts for c02 through its version id. Every
    // owner of c01 sees it as irregular and gets the figures of the algorithm as written.
    const QString ownerOfC01 = BXCase::fromJson(*stored(DBServices::Cases, "c01"))->participants[0];
    const QString ownerOfC02 = BXCase::fromJson(*stored(DBServices::Cases, "c02"))->participants[0];
    expectSameUserInfo(ownerOfC01 == ownerOfC02 ? QStringList() : QStringList{ownerOfC02});
    ASSERT_TRUE(await(store().remove(DBServices::VersionDocuments, "stray")));

    put(DBServices::Versions, "twin", elsewhere[0].toJson());
    expectSameUserInfo();
    ASSERT_TRUE(await(store().remove(DBServices::Versions, "twin")));

    data.document({.id = "lost", .caseId = "c03", .versionId = "nosuchversion", .name = "x", .extension = "pdf", .status = DocumentStatus::Added, .size = 5});
    patch(DBServices::VersionDocuments, "lost", {{"size", "5"}});
    expectSameUserInfo();
    EXPECT_TRUE(logLines().isEmpty()) << "the algorithm as written never reads that record";

    data.document({.id = "broken", .caseId = "c02", .versionId = elsewhere[0].versionId, .name = "x", .extension = "pdf", .status = DocumentStatus::Added, .size = 5});
    patch(DBServices::VersionDocuments, "broken", {{"status", Value()}});
    expectSameUserInfo();
    EXPECT_FALSE(logLines().isEmpty());
}

// An unreadable recipient record is reported by the reads version by version, so the figures
// must come with the same report.
TEST_F(FastPaths, UserInfoReportsAnUnreadableRecipientAsTheAlgorithmAsWrittenDoes)
{
    const auto versions = recordsWhere<BXVersion>(DBServices::Versions, "caseId", "c04");
    ASSERT_FALSE(versions.empty());
    data.recipient({.id = "rbroken", .caseId = "c04", .versionId = versions[0].versionId, .userId = "u1", .sender = false, .read = false, .status = RecipientStatus::Added});
    patch(DBServices::VersionUsers, "rbroken", {{"read", "no"}});
    expectSameUserInfo();
    EXPECT_FALSE(logLines().isEmpty());
}

// What the search and the figures keep between calls must never outlive a write: after each
// write below (in this process or through another opening of the cloud, one collection at a
// time, or many records at once) both give what the algorithm as written gives on the store as
// it is then. A write drops only what its records concern: the kept listings of the case a
// record was in and of the one it is in now, which a record moved between cases tells apart.
TEST_F(FastPaths, KeptReadsFollowEveryWrite)
{
    expectSameSearches();
    expectSameUserInfo();
    const auto c07Versions = recordsWhere<BXVersion>(DBServices::Versions, "caseId", "c07");
    ASSERT_FALSE(c07Versions.empty());
    const QString version = c07Versions[0].versionId;
    const auto c03Versions = recordsWhere<BXVersion>(DBServices::Versions, "caseId", "c03");
    ASSERT_FALSE(c03Versions.empty());
    std::unique_ptr<LocalCloud> elsewhere = temp.openAgain();
    // More records at once than the kept listings are followed for: one new document in each
    // version, and every recipient record read again.
    auto writeMany = [&] {
        std::vector<std::pair<QString, Document>> documents;
        for (int c = 0; c < 20; ++c) {
            for (const BXVersion& v : recordsWhere<BXVersion>(DBServices::Versions, "caseId", QString("c%1").arg(c, 2, 10, QChar('0')))) {
                const QString id = QString("bulk%1").arg(documents.size());
                documents.emplace_back(id, TestData::make(DocumentFields{.id = id, .caseId = v.caseId, .versionId = v.versionId, .name = "memo", .extension = "pdf", .size = 3}).toJson());
            }
        }
        for (int i = documents.size(); i <= int(KeptListings::MaxFollowed); ++i) {
            const QString id = QString("bulk%1").arg(i);
            documents.emplace_back(id, TestData::make(DocumentFields{.id = id, .caseId = "c03", .versionId = c03Versions[0].versionId, .name = "zebra", .extension = "txt", .size = 1}).toJson());
        }
        ASSERT_TRUE(elsewhere->localStore().database().setMany(DBServices::VersionDocuments, documents));
    };
    // Calls of two users run side by side with writes before and while they run: what either
    // keeps must hold for the calls after them.
    auto callsAroundWrites = [&] {
        patch(DBServices::VersionDocuments, "dnew", {{"size", 779}});
        QCoro::Task<std::vector<BXCase>> searching = db.userSearchQuery("u0", true, "pdf zebra");
        QCoro::Task<BXUserInfo> measuring = db.getUserInfo("u1");
        ASSERT_TRUE(await(elsewhere->store().update(DBServices::VersionDocuments, "dnew", {{"size", 780}})));
        ASSERT_TRUE(await(elsewhere->store().update(DBServices::Users, "u0", {{"firstName", "Pdf"}})));
        QCoro::Task<std::vector<BXCase>> searchingToo = db.userSearchQuery("u1", true, "pdf zebra");
        QCoro::Task<BXUserInfo> measuringToo = db.getUserInfo("u0");
        await(std::move(searching));
        await(std::move(measuring));
        await(std::move(searchingToo));
        await(std::move(measuringToo));
    };
    const struct
    {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"a case renamed", [&] { patch(DBServices::Cases, "c07", {{"keywords", Value::textList({"report", "zebra"})}}); }},
        {"a case archived", [&] { patch(DBServices::Cases, "c01", {{"open", false}}); }},
        {"a version's keywords", [&] { patch(DBServices::Versions, version, {{"keywords", Value::textList({"memo"})}}); }},
        {"a document added", [&] {
             data.document({.id = "dnew", .caseId = "c07", .versionId = version, .name = "zebra", .extension = "pdf", .status = DocumentStatus::Added, .size = 777});
         }},
        {"a document's size", [&] { patch(DBServices::VersionDocuments, "dnew", {{"size", 778}}); }},
        {"a recipient added", [&] {
             data.recipient({.id = "rnew", .caseId = "c07", .versionId = version, .userId = "u5", .sender = false, .read = false, .status = RecipientStatus::Added});
         }},
        {"a user renamed", [&] { patch(DBServices::Users, "u5", {{"firstName", "Zebra"}}); }},
        {"a document moved to another case", [&] {
             patch(DBServices::VersionDocuments, "dnew", {{"caseId", "c03"}, {"versionId", c03Versions[0].versionId}});
         }},
        {"a recipient moved to another case elsewhere", [&] {
             ASSERT_TRUE(await(elsewhere->store().update(DBServices::VersionUsers, "rnew", {{"caseId", "c03"}, {"versionId", c03Versions[0].versionId}})));
         }},
        {"a recipient removed elsewhere", [&] { ASSERT_TRUE(await(elsewhere->store().remove(DBServices::VersionUsers, "rnew"))); }},
        {"calls of two users around writes", callsAroundWrites},
        {"more records at once than are followed", writeMany},
        {"a document removed elsewhere", [&] {
             ASSERT_TRUE(await(elsewhere->store().remove(DBServices::VersionDocuments, "dnew")));
         }},
        {"a user renamed elsewhere", [&] {
             ASSERT_TRUE(await(elsewhere->store().update(DBServices::Users, "u4", {{"lastName", "Memo"}})));
         }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        w.write();
        expectSameSearches({"zebra memo", "report", "pdf"});
        expectSameUserInfo();
    }
    EXPECT_TRUE(logLines().isEmpty());
}
