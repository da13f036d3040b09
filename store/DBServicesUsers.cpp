// User operations of DBServices: the directory look-up by e-mail address, the profile, the
// storage figures and the case search.
#include "DBServices.h"

#include "store/KeptReads.h"
#include "store/cloud/DocumentStore.h"

#include <QCoroFuture>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace {

using Entry = DBServices::ContextEntry;

/// The records of one case, each list in the store's order; shared with what is kept.
struct CaseRecords
{
    std::shared_ptr<const std::vector<BXVersion>> versions;
    /// Empty (never null) when not asked for.
    std::shared_ptr<const std::vector<BXVersionUser>> recipients;
    std::shared_ptr<const std::vector<BXVersionDocument>> documents;
};

/// Records as listed, with the ids of the documents they were read from.
template <typename Record>
struct Listed
{
    std::vector<Record> records;
    QStringList documentIds;
};

/// fetchRecords with the records read on a worker thread: large listings then neither hold up
/// the event loop nor wait for it. `db` must outlive the task.
template <typename Record>
QCoro::Task<Result<Listed<Record>>> fetchOnWorker(DBServices& db, Query query)
{
    QCoro::Task<Result<QueryResult>> querying = db.store().query(query);
    auto found = co_await querying;
    if (!found)
        co_return Error(found.error()).at(QStringLiteral("listing %1").arg(query.collection));
    // The records come back through a shared pointer: awaiting a future copies its result.
    using Shared = std::shared_ptr<Result<Listed<Record>>>;
    std::function<Shared()> job = [snapshots = std::move(*found), collection = query.collection]() -> Shared {
        auto records = DBServices::readRecords<Record>(snapshots, collection);
        if (!records)
            return std::make_shared<Result<Listed<Record>>>(records.error());
        Listed<Record> listed{std::move(*records), {}};
        listed.documentIds.reserve(static_cast<qsizetype>(snapshots.size()));
        for (const DocumentSnapshot& snapshot : snapshots)
            listed.documentIds.append(snapshot.id);
        return std::make_shared<Result<Listed<Record>>>(std::move(listed));
    };
    QFuture<Shared> reading = QtConcurrent::run(std::move(job));
    Shared shared = co_await reading;
    Result<Listed<Record>> listed = std::move(*shared);
    co_return listed;
}

/// What the case-wide reads of one call may take from, and give to, the kept listings: the
/// listings (null: keep nothing) and the change counters read at the start of the call.
struct Keeping
{
    KeptListings* kept = nullptr;
    std::optional<qint64> versions;
    std::optional<qint64> recipients;
    std::optional<qint64> documents;
};

/// Moves the kept listings of `collection` to the counter `now`, dropping only those that the
/// documents written since concern (CaseListings::moveTo), or all of them when the store cannot
/// say which documents those are, too many changed, or a read fails. Calls on this thread may
/// run while this one waits; whatever they do, each kept listing stays at least as new as the
/// counter it is kept under. `store` and `kept` must outlive the task.
template <typename Record>
QCoro::Task<> followChanges(DocumentStore& store, QString collection, CaseListings<Record>& kept,
                            std::optional<qint64> now)
{
    if (kept.counter == now)
        co_return;
    if (!kept.counter || !now || *now < *kept.counter || kept.byCase.isEmpty()) {
        kept.reset(now);
        co_return;
    }
    const qint64 from = *kept.counter;
    // Another call may move the listings while this one waits: it then leaves them to that
    // call, unless that left them under another counter than this one's.
    auto movedMeanwhile = [&kept, from, now] {
        if (kept.counter == from)
            return false;
        if (kept.counter != now)
            kept.reset(now);
        return true;
    };
    QCoro::Task<Result<std::optional<QStringList>>> asking = store.changedSince(collection, from, *now);
    const auto changed = co_await asking;
    if (movedMeanwhile())
        co_return;
    if (!changed || !*changed || (*changed)->size() > KeptListings::MaxFollowed) {
        kept.reset(now);
        co_return;
    }
    // The cases the changed documents belong to now; read after the counters were, so at
    // least as new as `now`.
    QStringList currentCases;
    for (const QString& id : **changed) {
        QCoro::Task<Result<DocumentSnapshot>> reading = store.get(collection, id);
        const auto snapshot = co_await reading;
        if (!snapshot) {
            if (!movedMeanwhile())
                kept.reset(now);
            co_return;
        }
        if (!snapshot->data)
            continue;
        const auto caseId = snapshot->data->find(QStringLiteral("caseId"));
        if (caseId != snapshot->data->end() && caseId->second.isText())
            currentCases.append(caseId->second.text());
    }
    // The listings of the cases that held the documents are looked up only now, after the last
    // wait, so that a listing kept by another call meanwhile is not missed.
    if (!movedMeanwhile())
        kept.moveTo(*now, **changed, currentCases);
}

/// followChanges for each of the kept listings (none when `keeping` keeps nothing).
QCoro::Task<> followChanges(DocumentStore& store, Keeping keeping)
{
    if (!keeping.kept)
        co_return;
    KeptListings& kept = *keeping.kept;
    QCoro::Task<> versions = followChanges(store, DBServices::Versions, kept.versions, keeping.versions);
    co_await versions;
    QCoro::Task<> recipients = followChanges(store, DBServices::VersionUsers, kept.recipients, keeping.recipients);
    co_await recipients;
    QCoro::Task<> documents = followChanges(store, DBServices::VersionDocuments, kept.documents, keeping.documents);
    co_await documents;
}

/// The same for the users' names, whose keys are the ids of the users' documents.
QCoro::Task<> followChanges(DocumentStore& store, KnownNames& known, qint64 now)
{
    if (known.counter == now)
        co_return;
    if (!known.counter || now < *known.counter || known.names.isEmpty()) {
        known = KnownNames{now, {}};
        co_return;
    }
    const qint64 from = *known.counter;
    QCoro::Task<Result<std::optional<QStringList>>> asking = store.changedSince(DBServices::Users, from, now);
    const auto changed = co_await asking;
    if (known.counter != from) {
        if (known.counter != now)
            known = KnownNames{now, {}};
        co_return;
    }
    if (!changed || !*changed) {
        known = KnownNames{now, {}};
        co_return;
    }
    for (const QString& id : **changed)
        known.names.remove(id);
    known.counter = now;
}

/// The records of `collection` whose caseId is `caseId`: kept ones while the collection's
/// counter stands, else read (fetchOnWorker) and kept. A failed read keeps nothing.
template <typename Record>
QCoro::Task<Result<std::shared_ptr<const std::vector<Record>>>> listCase(DBServices& db, QString collection, QString caseId,
                                                                         CaseListings<Record>* kept,
                                                                         std::optional<qint64> counter)
{
    const bool keeping = kept && counter;
    if (keeping && kept->counter == counter) {
        const auto found = kept->byCase.constFind(caseId);
        if (found != kept->byCase.constEnd())
            co_return found->records;
    }
    QCoro::Task<Result<Listed<Record>>> reading =
        fetchOnWorker<Record>(db, Query{collection, {Condition::equals(QStringLiteral("caseId"), caseId)}, {}});
    auto listed = co_await reading;
    if (!listed)
        co_return listed.error();
    auto shared = std::make_shared<const std::vector<Record>>(std::move(listed->records));
    // Another call may have moved the listings to newer counters meanwhile: what this one read
    // is then not kept.
    if (keeping && kept->counter == counter && kept->byCase.size() < KeptListings::MaxCases)
        kept->keep(caseId, {shared, std::move(listed->documentIds)});
    co_return shared;
}

/// Reads a case's versions, recipient records (when asked) and document records with one query
/// each on the field caseId; the queries run side by side. The first error, in that order,
/// fails the whole read. `db` must outlive the task, and so must what `keeping` points to.
QCoro::Task<Result<CaseRecords>> readCase(DBServices& db, QString caseId, bool withRecipients, Keeping keeping)
{
    KeptListings* kept = keeping.kept;
    QCoro::Task<Result<std::shared_ptr<const std::vector<BXVersion>>>> readingVersions =
        listCase<BXVersion>(db, DBServices::Versions, caseId, kept ? &kept->versions : nullptr, keeping.versions);
    std::optional<QCoro::Task<Result<std::shared_ptr<const std::vector<BXVersionUser>>>>> readingRecipients;
    if (withRecipients)
        readingRecipients.emplace(listCase<BXVersionUser>(db, DBServices::VersionUsers, caseId,
                                                          kept ? &kept->recipients : nullptr, keeping.recipients));
    QCoro::Task<Result<std::shared_ptr<const std::vector<BXVersionDocument>>>> readingDocuments = listCase<BXVersionDocument>(
        db, DBServices::VersionDocuments, caseId, kept ? &kept->documents : nullptr, keeping.documents);
    // Every started read is awaited before returning, so none outlives the caller's wait.
    auto versions = co_await readingVersions;
    std::optional<Result<std::shared_ptr<const std::vector<BXVersionUser>>>> recipients;
    if (readingRecipients) {
        QCoro::Task<Result<std::shared_ptr<const std::vector<BXVersionUser>>>>& started = *readingRecipients;
        recipients.emplace(co_await started);
    }
    auto documents = co_await readingDocuments;
    if (!versions)
        co_return Error(versions.error());
    if (recipients && !*recipients)
        co_return Error(recipients->error());
    if (!documents)
        co_return Error(documents.error());
    CaseRecords records;
    records.versions = std::move(*versions);
    records.recipients = recipients ? std::move(**recipients) : std::make_shared<const std::vector<BXVersionUser>>();
    records.documents = std::move(*documents);
    co_return records;
}

/// Reads the records of many cases, a few cases at a time, and hands them to `take` in the
/// order of `caseIds`. Stops at the first failure (after the reads in flight have ended) and
/// returns it; `take` returning false stops without an error. `db` must outlive the task, and
/// so must what `keeping` points to.
QCoro::Task<Status> readCases(DBServices& db, QStringList caseIds, bool withRecipients, Keeping keeping,
                              std::function<bool(CaseRecords&)> take)
{
    constexpr std::size_t InFlight = 8;
    std::deque<QCoro::Task<Result<CaseRecords>>> reading;
    qsizetype next = 0;
    while (next < caseIds.size() && reading.size() < InFlight)
        reading.push_back(readCase(db, caseIds[next++], withRecipients, keeping));
    Status outcome;
    bool going = true;
    while (!reading.empty()) {
        QCoro::Task<Result<CaseRecords>>& oldest = reading.front();
        auto records = co_await oldest;
        reading.pop_front();
        if (!going)
            continue;
        if (!records) {
            outcome = records.error();
            going = false;
            continue;
        }
        if (!take(*records)) {
            going = false;
            continue;
        }
        if (next < caseIds.size())
            reading.push_back(readCase(db, caseIds[next++], withRecipients, keeping));
    }
    co_return outcome;
}

} // namespace

QCoro::Task<std::optional<BXUser>> DBServices::findUserByEmail(QString email)
{
    const QString address = BXUser::normalizeEmail(email);
    auto fail = [this, &email](const Error& error) {
        reportFailure({Entry::key(QStringLiteral("User email"), email)}, QStringLiteral("findUserByEmail failed with Error: "),
                      Error(error).at(QStringLiteral("DBServices::findUserByEmail")));
    };
    auto read = [&fail](const DocumentSnapshot& snapshot) -> std::optional<BXUser> {
        auto user = BXUser::fromJson(DBServices::documentOf(snapshot));
        if (!user) {
            fail(Error(user.error()).at(QStringLiteral("reading users/%1").arg(snapshot.id)));
            return std::nullopt;
        }
        return std::move(*user);
    };

    QCoro::Task<Result<QueryResult>> querying =
        store().query(Query{Users, {Condition::equals(QStringLiteral("email"), address)}, 1});
    auto found = co_await querying;
    if (!found) {
        fail(found.error());
        co_return std::nullopt;
    }
    if (!found->empty())
        co_return read(found->front());

    // Records written before addresses were stored in one form (and by installations that still
    // store them as typed) are found by comparing the stored address in that form. The store
    // matches only exact values, so this reads the directory; it runs only when the direct
    // look-up finds nobody.
    QCoro::Task<Result<QueryResult>> scanning = store().query(Query{Users, {}, {}});
    auto everyone = co_await scanning;
    // A back end with access rules (the server) lets nobody read its directory; its records
    // hold addresses in one form, so the direct look-up has said all there is.
    if (!everyone && everyone.error().code == QLatin1String("permission-denied"))
        co_return std::nullopt;
    if (!everyone) {
        fail(everyone.error());
        co_return std::nullopt;
    }
    for (const DocumentSnapshot& snapshot : *everyone) {
        if (!snapshot.data)
            continue;
        const auto stored = snapshot.data->find(QStringLiteral("email"));
        if (stored != snapshot.data->end() && stored->second.isText()
            && BXUser::normalizeEmail(stored->second.text()) == address)
            co_return read(snapshot);
    }
    co_return std::nullopt;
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

namespace {

/// The store's change counters of `collections`, or nothing when it keeps none or cannot read
/// them now; what was kept is then neither used nor kept.
QCoro::Task<std::optional<std::vector<qint64>>> countersOf(DocumentStore& store, QStringList collections)
{
    const auto expected = static_cast<std::size_t>(collections.size());
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> reading = store.changeCounters(std::move(collections));
    auto counters = co_await reading;
    if (!counters || !*counters || (*counters)->size() != expected)
        co_return std::nullopt;
    co_return std::move(**counters);
}

QStringList lowered(const QStringList& words)
{
    QStringList lower;
    lower.reserve(words.size());
    for (const QString& word : words)
        lower.append(word.toLower());
    return lower;
}

/// The records a search of the user's active or archived cases looks at: the candidate cases
/// (one query; a record that cannot be read fails it), then each candidate's versions,
/// recipient records and documents (readCases). The first failure fails the whole read, as
/// reading query after query would. `db` must outlive the task, and so must what `keeping`
/// points to.
QCoro::Task<Result<std::shared_ptr<SearchRecords>>> readSearchRecords(DBServices& db, QString userId, bool open,
                                                                     Keeping keeping)
{
    const Query candidatesQuery{DBServices::Cases,
                                {Condition::contains(QStringLiteral("participants"), userId),
                                 Condition::equals(QStringLiteral("open"), open)},
                                {}};
    QCoro::Task<Result<QueryResult>> querying = db.store().query(candidatesQuery);
    auto found = co_await querying;
    if (!found)
        co_return Error(found.error()).at(QStringLiteral("listing %1").arg(candidatesQuery.collection));
    auto candidates = DBServices::readRecords<BXCase>(*found, candidatesQuery.collection);
    if (!candidates)
        co_return candidates.error();

    auto records = std::make_shared<SearchRecords>();
    records->userId = userId;
    records->open = open;
    records->candidates = std::move(*candidates);
    QStringList candidateIds;
    for (std::size_t i = 0; i < records->candidates.size(); ++i) {
        const BXCase& candidate = records->candidates[i];
        candidateIds << candidate.caseId;
        records->candidateWords.push_back(lowered(candidate.keywords));
        records->candidateByDocument.insert((*found)[i].id, i);
    }
    // The records are gathered in the order that reading query after query gives.
    QCoro::Task<Status> reading = readCases(db, candidateIds, true, keeping, [&records](CaseRecords& read) {
        for (const BXVersion& version : *read.versions)
            records->versions.push_back({version.caseId, lowered(version.keywords)});
        for (const BXVersionUser& recipient : *read.recipients)
            records->recipients.push_back({recipient.caseId, recipient.userId});
        for (const BXVersionDocument& document : *read.documents)
            records->documents.push_back({document.caseId, document.name.toLower(), document.extension.toLower()});
        return true;
    });
    Status read = co_await reading;
    if (!read)
        co_return read.error();
    co_return records;
}

} // namespace

QCoro::Task<BXUserInfo> DBServices::getUserInfo(QString userId)
{
    QCoro::Task<std::optional<std::vector<qint64>>> counting =
        countersOf(store(), {Cases, Versions, VersionUsers, VersionDocuments});
    const std::optional<std::vector<qint64>> counters = co_await counting;
    Keeping keeping;
    if (counters) {
        keeping = Keeping{&m_kept->listings, (*counters)[1], (*counters)[2], (*counters)[3]};
        QCoro::Task<> following = followChanges(store(), keeping);
        co_await following;
    }
    if (counters && m_kept->userInfo.counters == *counters) {
        const auto known = m_kept->userInfo.byUser.constFind(userId);
        if (known != m_kept->userInfo.byUser.constEnd())
            co_return *known;
    }

    QCoro::Task<std::pair<std::vector<BXCase>, bool>> listing = casesOwnedBy(userId);
    const auto [owned, listedCleanly] = co_await listing;
    BXUserInfo info;
    info.cases = static_cast<qint64>(owned.size());
    QStringList caseIds;
    for (const BXCase& c : owned)
        caseIds << c.caseId;

    // Fast path: three queries per case (its versions, recipient records and documents, each
    // kept while its collection's counter stands) instead of two per version, a few cases at a
    // time. Every writer of this system gives a
    // document the case of its version, so both ways give the same sum. Anything the case-wide
    // reads show to be irregular (a failed read, a record that cannot be read, which the reads
    // per version would report, a document naming a version outside its case, a version id
    // seen twice) makes the figures come from getCaseInfo per case instead, with exactly its
    // results and failure reports.
    bool regular = true;
    qint64 size = 0;
    QSet<QString> versionIds;
    QCoro::Task<Status> reading = readCases(*this, caseIds, true, keeping, [&](CaseRecords& records) {
        QSet<QString> ofThisCase;
        for (const BXVersion& version : *records.versions) {
            if (versionIds.contains(version.versionId))
                return regular = false;
            versionIds.insert(version.versionId);
            ofThisCase.insert(version.versionId);
        }
        for (const BXVersionDocument& document : *records.documents) {
            if (!ofThisCase.contains(document.versionId))
                return regular = false;
            if (document.status == DocumentStatus::Added || document.status == DocumentStatus::Updated)
                size += document.size;
        }
        return true;
    });
    Status read = co_await reading;
    if (regular && read) {
        info.size = size;
        if (counters && listedCleanly) {
            KnownUserInfo& known = m_kept->userInfo;
            if (known.counters != *counters || known.byUser.size() >= KeptReads::MaxUsers) {
                known.byUser.clear();
                known.counters = *counters;
            }
            known.byUser.insert(userId, info);
        }
        co_return info;
    }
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
    const QStringList words = lowered(inputText.split(QLatin1Char(' ')));

    // The counters are read before anything else, so what is read afterwards is at least as
    // new as they are.
    QCoro::Task<std::optional<std::vector<qint64>>> counting =
        countersOf(store(), {Cases, Versions, VersionUsers, VersionDocuments, Users});
    std::optional<std::vector<qint64>> recordCounters = co_await counting;
    std::optional<qint64> usersCounter;
    Keeping keeping;
    if (recordCounters) {
        usersCounter = recordCounters->back();
        recordCounters->pop_back();
        keeping = Keeping{&m_kept->listings, (*recordCounters)[1], (*recordCounters)[2], (*recordCounters)[3]};
        QCoro::Task<> following = followChanges(store(), keeping);
        co_await following;
        QCoro::Task<> followingNames = followChanges(store(), m_kept->names, *usersCounter);
        co_await followingNames;
    }

    // What this call reads is kept in its own copies and handed back at the end: another
    // search may run while this one waits, and must not see its half-done work.
    std::shared_ptr<const SearchRecords> records;
    if (recordCounters) {
        for (const auto& kept : m_kept->searches)
            if (kept->userId == userId && kept->open == open && kept->counters == *recordCounters)
                records = kept;
    }
    const bool fresh = !records;
    if (fresh) {
        QCoro::Task<Result<std::shared_ptr<SearchRecords>>> reading = readSearchRecords(*this, userId, open, keeping);
        auto read = co_await reading;
        if (!read) {
            fail(read.error());
            co_return std::vector<BXCase>{};
        }
        if (recordCounters) {
            (*read)->counters = *recordCounters;
            auto& searches = m_kept->searches;
            const auto current = *recordCounters;
            std::erase_if(searches, [&](const std::shared_ptr<const SearchRecords>& kept) {
                return kept->counters != current || (kept->userId == userId && kept->open == open);
            });
            if (searches.size() >= KeptReads::MaxSearches)
                searches.erase(searches.begin());
            searches.push_back(*read);
        }
        records = std::move(*read);
    }

    // A user's names are read once: reading the same document again gives the same names while
    // the users' counter stands, and the first read of a user that cannot be read ends the
    // search at the same point as a read per record would. Only names read are kept, never a
    // failure, so a failing search fails again the same way.
    QHash<QString, std::pair<QString, QString>> names;
    if (usersCounter && m_kept->names.counter == usersCounter)
        names = m_kept->names.names;
    auto keepNames = [this, &names, usersCounter] {
        if (!usersCounter)
            return;
        if (names.size() > KeptReads::MaxNames) {
            m_kept->names = {};
            return;
        }
        m_kept->names.counter = usersCounter;
        m_kept->names.names = names;
    };

    QStringList hits;
    QSet<QString> hit;
    auto append = [&hits, &hit](const QString& caseId) {
        hits.append(caseId);
        hit.insert(caseId);
    };
    for (const QString& word : words) {
        for (std::size_t i = 0; i < records->candidates.size(); ++i)
            if (records->candidateWords[i].contains(word))
                append(records->candidates[i].caseId);
        for (const auto& version : records->versions)
            if (version.words.contains(word))
                append(version.caseId);
        for (const auto& document : records->documents)
            if (document.name == word || document.extension == word)
                append(document.caseId);
        for (const auto& recipient : records->recipients) {
            if (hit.contains(recipient.caseId) || recipient.userId == userId)
                continue;
            auto known = names.find(recipient.userId);
            if (known == names.end()) {
                QCoro::Task<Result<BXUser>> readingUser = findRecord<BXUser>(Users, recipient.userId);
                auto user = co_await readingUser;
                if (!user) {
                    keepNames();
                    fail(user.error());
                    co_return std::vector<BXCase>{};
                }
                known = names.insert(recipient.userId, {user->firstName.toLower(), user->lastName.toLower()});
            }
            if (known->first == word || known->second == word)
                append(recipient.caseId);
        }
    }
    keepNames();

    hits.removeDuplicates();
    std::vector<BXCase> found;
    found.reserve(static_cast<std::size_t>(hits.size()));
    for (const QString& caseId : hits) {
        // Kept candidates are the cases as stored while the counters stand; a fresh read reads
        // each hit again, as the search always has.
        if (!fresh) {
            const auto candidate = records->candidateByDocument.constFind(caseId);
            if (candidate != records->candidateByDocument.constEnd()) {
                found.push_back(records->candidates[*candidate]);
                continue;
            }
        }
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
