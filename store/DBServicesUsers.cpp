// User operations of DBServices: the directory look-up by e-mail address, the profile, the
// storage figures and the case search.
#include "DBServices.h"

#include "store/cloud/DocumentStore.h"

#include <QSet>

#include <algorithm>

namespace bx {

namespace {

using Entry = DBServices::ContextEntry;

bool anyEquals(const QStringList& words, const QString& word)
{
    return std::any_of(words.begin(), words.end(), [&word](const QString& w) { return w.toLower() == word; });
}

} // namespace

QCoro::Task<std::optional<BXUser>> DBServices::findUserByEmail(QString email)
{
    QCoro::Task<std::vector<BXUser>> listing =
        listRecords<BXUser>(Query{Users, {Condition::equals(QStringLiteral("email"), email)}, 1},
                            {Entry::key(QStringLiteral("User email"), email)},
                            QStringLiteral("findUserByEmail failed with Error: "));
    std::vector<BXUser> users = co_await listing;
    if (users.empty())
        co_return std::nullopt;
    co_return std::move(users.front());
}

QCoro::Task<bool> DBServices::updateUser(BXUser user)
{
    QCoro::Task<Status> updating = store().update(Users, user.userId,
                                                  Document{
                                                      {QStringLiteral("firstName"), user.firstName},
                                                      {QStringLiteral("lastName"), user.lastName},
                                                      {QStringLiteral("company"), user.company},
                                                      {QStringLiteral("country"), user.country},
                                                      {QStringLiteral("telephone"), user.telephone},
                                                      {QStringLiteral("language"), user.language},
                                                      {QStringLiteral("guest"), user.guest},
                                                      {QStringLiteral("lastLogin"), user.lastLogin},
                                                  });
    auto updated = co_await updating;
    if (!updated) {
        reportFailure({Entry::user(user.userId)}, QStringLiteral("updateUser failed with Error: "),
                      Error(updated.error()).at(QStringLiteral("DBServices::updateUser")));
        co_return false;
    }
    co_return true;
}

QCoro::Task<BXUserInfo> DBServices::getUserInfo(QString userId)
{
    QCoro::Task<std::vector<BXCase>> listing = findManyCasesOwnedByUser(userId);
    const std::vector<BXCase> owned = co_await listing;
    BXUserInfo info;
    info.cases = static_cast<qint64>(owned.size());
    for (const BXCase& c : owned) {
        QCoro::Task<CaseInfo> measuring = getCaseInfo(c.caseId);
        const CaseInfo measured = co_await measuring;
        info.size += measured.size;
    }
    co_return info;
}

QCoro::Task<std::vector<BXCase>> DBServices::userSearchQuery(QString userId, bool open, QString inputText)
{
    auto fail = [this, userId, inputText](const Error& error) {
        reportFailure({Entry::user(userId), Entry::key(QStringLiteral("inputText"), inputText)},
                      QStringLiteral("userSearchQuery failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::userSearchQuery")));
    };
    QStringList words = inputText.split(QLatin1Char(' '));
    for (QString& word : words)
        word = word.toLower();

    QCoro::Task<Result<std::vector<BXCase>>> findingCandidates = fetchRecords<BXCase>(
        Query{Cases,
              {Condition::contains(QStringLiteral("participants"), userId), Condition::equals(QStringLiteral("open"), open)},
              {}});
    auto candidates = co_await findingCandidates;
    if (!candidates) {
        fail(candidates.error());
        co_return std::vector<BXCase>{};
    }

    std::vector<BXVersion> versions;
    std::vector<BXVersionUser> recipients;
    std::vector<BXVersionDocument> documents;
    for (const BXCase& candidate : *candidates) {
        const Condition ofCase = Condition::equals(QStringLiteral("caseId"), candidate.caseId);
        QCoro::Task<Result<std::vector<BXVersion>>> readingVersions = fetchRecords<BXVersion>(Query{Versions, {ofCase}, {}});
        auto caseVersions = co_await readingVersions;
        if (!caseVersions) {
            fail(caseVersions.error());
            co_return std::vector<BXCase>{};
        }
        QCoro::Task<Result<std::vector<BXVersionUser>>> readingRecipients =
            fetchRecords<BXVersionUser>(Query{VersionUsers, {ofCase}, {}});
        auto caseRecipients = co_await readingRecipients;
        if (!caseRecipients) {
            fail(caseRecipients.error());
            co_return std::vector<BXCase>{};
        }
        QCoro::Task<Result<std::vector<BXVersionDocument>>> readingDocuments =
            fetchRecords<BXVersionDocument>(Query{VersionDocuments, {ofCase}, {}});
        auto caseDocuments = co_await readingDocuments;
        if (!caseDocuments) {
            fail(caseDocuments.error());
            co_return std::vector<BXCase>{};
        }
        std::move(caseVersions->begin(), caseVersions->end(), std::back_inserter(versions));
        std::move(caseRecipients->begin(), caseRecipients->end(), std::back_inserter(recipients));
        std::move(caseDocuments->begin(), caseDocuments->end(), std::back_inserter(documents));
    }

    QStringList hits;
    QSet<QString> hit;
    auto append = [&hits, &hit](const QString& caseId) {
        hits.append(caseId);
        hit.insert(caseId);
    };
    for (const QString& word : words) {
        for (const BXCase& candidate : *candidates)
            if (anyEquals(candidate.keywords, word))
                append(candidate.caseId);
        for (const BXVersion& version : versions)
            if (anyEquals(version.keywords, word))
                append(version.caseId);
        for (const BXVersionDocument& document : documents)
            if (document.name.toLower() == word || document.extension.toLower() == word)
                append(document.caseId);
        for (const BXVersionUser& recipient : recipients) {
            if (hit.contains(recipient.caseId) || recipient.userId == userId)
                continue;
            QCoro::Task<Result<BXUser>> readingUser = findRecord<BXUser>(Users, recipient.userId);
            auto user = co_await readingUser;
            if (!user) {
                fail(user.error());
                co_return std::vector<BXCase>{};
            }
            if (user->firstName.toLower() == word || user->lastName.toLower() == word)
                append(recipient.caseId);
        }
    }

    hits.removeDuplicates();
    std::vector<BXCase> found;
    found.reserve(static_cast<std::size_t>(hits.size()));
    for (const QString& caseId : hits) {
        QCoro::Task<Result<BXCase>> readingCase = findRecord<BXCase>(Cases, caseId);
        auto theCase = co_await readingCase;
        if (!theCase) {
            fail(theCase.error());
            co_return std::vector<BXCase>{};
        }
        found.push_back(std::move(*theCase));
    }
    co_return found;
}

} // namespace bx
