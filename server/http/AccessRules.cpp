#include "AccessRules.h"

#include "store/cloud/DocumentStore.h"
#include "store/records/BXUser.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace bx {

namespace {

// The rules, each a sentence about the caller and the records as stored.
enum class Rule {
    Nobody,                  // refused to everyone
    SignedIn,                // anyone signed in
    Self,                    // users: the caller's own record (id = uid), keeping the caller's address
    SelfOrCaseFellow,        // users: own record, or the record of someone sharing a case with the caller
    EmailLookupOrOwn,        // users query: equals on "email", or userId equals the caller
    ConfinedToCaller,        // query: participants contains the caller, userId equals the caller, or
                             // caseId / versionId equals a case (a version of a case) the caller is party to
    CaseParty,               // the caller is in the case's participants
    NewCaseOwner,            // cases create: the caller is first in participants and no guest
    CasePartyKeepingParties, // cases change: a party; participants only grow; only the owner (first)
                             // changes who is first
    CaseOwner,               // the first of the case's participants
    PartyOfItsCase,          // a record with caseId: the caller is party to that case
    NewDraftOfParty,         // versions create: a draft of a case the caller is party to, the caller its author
    DraftAuthorOrCaseOwner,  // versions change: the author of a draft; on a sent version the case
                             // owner adding participants, or a party adding the owner (a transfer)
    ForOwnDraft,             // a record of a draft version the caller authors (versionId and caseId agree)
    ForOwnDraftOrCaseOwner,  // as above, or the owner of the record's case; a party may create the
                             // owner's unread record in a version naming the owner (a transfer)
    ForOwnDraftOrOwnerOrOwnReceipt, // as above, or the recipient marking their own record read
};

struct RuleRow
{
    QLatin1String collection;
    Rule get;
    Rule query; // also live queries
    Rule create;
    Rule update; // update, updateIf, and set over an existing document
    Rule remove;
};

using enum Rule;

// Derived from what the store and document services write and read: NewAccount writes the
// caller's user record, DBServices reads recipients' records by id (version details, search)
// and finds a user by exact address; cases list by participants; versions, documents and
// recipient records by caseId or versionId, unread records by userId. A draft's author writes
// the draft, its documents and recipient records; sending marks the recipients, the case's
// owner transfers the case and deletes it; a recipient marks their own record read.
// clang-format off
const RuleRow Table[] = {
//   collection                        get               query / listen    create                  update                          remove
    {QLatin1String("users"),            SelfOrCaseFellow, EmailLookupOrOwn, Self,                   Self,                           Nobody},
    {QLatin1String("cases"),            CaseParty,        ConfinedToCaller, NewCaseOwner,           CasePartyKeepingParties,        CaseOwner},
    {QLatin1String("versions"),         PartyOfItsCase,   ConfinedToCaller, NewDraftOfParty,        DraftAuthorOrCaseOwner,         DraftAuthorOrCaseOwner},
    {QLatin1String("versiondocuments"), PartyOfItsCase,   ConfinedToCaller, ForOwnDraft,            ForOwnDraft,                    ForOwnDraftOrCaseOwner},
    {QLatin1String("versionusers"),     PartyOfItsCase,   ConfinedToCaller, ForOwnDraftOrCaseOwner, ForOwnDraftOrOwnerOrOwnReceipt, ForOwnDraftOrCaseOwner},
    {QLatin1String("brixel"),           SignedIn,         SignedIn,         Nobody,                 Nobody,                         Nobody},
};
// Objects "Root/<caseId>/<versionId>/<name>": upload ForOwnDraft, download PartyOfItsCase,
// remove ForOwnDraftOrCaseOwner (mayObject).
// clang-format on

const RuleRow* rowOf(const QString& collection)
{
    for (const RuleRow& row : Table)
        if (row.collection == collection)
            return &row;
    return nullptr;
}

Error denied(const QString& what)
{
    return Error(QStringLiteral("not allowed: %1").arg(what), QStringLiteral("permission-denied"));
}

QString textOf(const Document& document, const QString& key)
{
    const auto found = document.find(key);
    return found != document.end() && found->second.isText() ? found->second.text() : QString();
}

std::optional<QStringList> textListOf(const Document& document, const QString& key)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->second.isList())
        return std::nullopt;
    QStringList list;
    for (const Value& item : found->second.list()) {
        if (!item.isText())
            return std::nullopt;
        list << item.text();
    }
    return list;
}

bool flagOf(const Document& document, const QString& key)
{
    const auto found = document.find(key);
    return found != document.end() && found->second.isFlag() && found->second.flag();
}

/// Reads what the rules look at, from the store as it stands.
class Facts
{
public:
    explicit Facts(DocumentStore& store) : m_store(store) {}

    QCoro::Task<Result<std::optional<Document>>> read(QString collection, QString id)
    {
        if (id.isEmpty())
            co_return std::optional<Document>();
        QCoro::Task<Result<DocumentSnapshot>> reading = m_store.get(collection, id);
        auto snapshot = co_await reading;
        if (!snapshot)
            co_return snapshot.error();
        const bool known = std::any_of(m_read.begin(), m_read.end(), [&](const DocumentCondition& document) {
            return document.collection == collection && document.id == id;
        });
        if (!known)
            m_read.push_back(DocumentCondition{collection, id, snapshot->data});
        co_return snapshot->data;
    }

    /// Every document read so far, in the order first read.
    [[nodiscard]] const DocumentConditions& readDocuments() const { return m_read; }

    /// The participants of a case; empty when there is no such case.
    QCoro::Task<Result<QStringList>> parties(QString caseId)
    {
        QCoro::Task<Result<std::optional<Document>>> reading = read(QStringLiteral("cases"), caseId);
        auto found = co_await reading;
        if (!found)
            co_return found.error();
        if (!*found)
            co_return QStringList();
        co_return textListOf(**found, QStringLiteral("participants")).value_or(QStringList());
    }

    /// True when `versionId` is a draft of `caseId` whose author (first participant) is `uid`
    /// and `uid` is party to the case.
    QCoro::Task<Result<bool>> authorsDraft(QString uid, QString caseId, QString versionId)
    {
        QCoro::Task<Result<std::optional<Document>>> reading = read(QStringLiteral("versions"), versionId);
        auto version = co_await reading;
        if (!version)
            co_return version.error();
        if (!*version || textOf(**version, QStringLiteral("caseId")) != caseId || !flagOf(**version, QStringLiteral("draft")))
            co_return false;
        const auto participants = textListOf(**version, QStringLiteral("participants"));
        if (!participants || participants->value(0) != uid)
            co_return false;
        QCoro::Task<Result<QStringList>> readingParties = parties(caseId);
        auto inCase = co_await readingParties;
        if (!inCase)
            co_return inCase.error();
        co_return inCase->contains(uid);
    }

    QCoro::Task<Result<bool>> ownsCase(QString uid, QString caseId)
    {
        QCoro::Task<Result<QStringList>> reading = parties(caseId);
        auto inCase = co_await reading;
        if (!inCase)
            co_return inCase.error();
        co_return !inCase->isEmpty() && inCase->front() == uid;
    }

    QCoro::Task<Result<bool>> partyTo(QString uid, QString caseId)
    {
        QCoro::Task<Result<QStringList>> reading = parties(caseId);
        auto inCase = co_await reading;
        if (!inCase)
            co_return inCase.error();
        co_return inCase->contains(uid);
    }

    QCoro::Task<Result<bool>> partyToVersion(QString uid, QString versionId)
    {
        QCoro::Task<Result<std::optional<Document>>> reading = read(QStringLiteral("versions"), versionId);
        auto version = co_await reading;
        if (!version)
            co_return version.error();
        if (!*version)
            co_return false;
        QCoro::Task<Result<bool>> checking = partyTo(uid, textOf(**version, QStringLiteral("caseId")));
        co_return co_await checking;
    }

    QCoro::Task<Result<bool>> shareACase(QString uid, QString other)
    {
        QCoro::Task<Result<QueryResult>> querying =
            m_store.query(Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), uid)}, {}});
        auto cases = co_await querying;
        if (!cases)
            co_return cases.error();
        for (const DocumentSnapshot& snapshot : *cases)
            if (snapshot.data && textListOf(*snapshot.data, QStringLiteral("participants")).value_or(QStringList()).contains(other))
                co_return true;
        co_return false;
    }

private:
    DocumentStore& m_store;
    DocumentConditions m_read;
};

/// The keys of `change` that differ from `stored`.
QStringList changedKeys(const Document& stored, const Document& change)
{
    QStringList keys;
    for (const auto& [key, value] : change) {
        const auto found = stored.find(key);
        if (found == stored.end() || !(found->second == value))
            keys << key;
    }
    return keys;
}

bool keepsIdentity(const Document& stored, const Document& change, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString name = QString::fromLatin1(key);
        if (change.count(name) && !(stored.count(name) && stored.at(name) == change.at(name)))
            return false;
    }
    return true;
}

/// A rule on one document. `stored` is the document as it stands (none for a create, or a
/// get of a missing one); `subject` is the document the rule speaks about: the stored one,
/// or the written one for a create.
QCoro::Task<Result<bool>> holds(Rule rule, Facts& facts, Account caller, QString id, std::optional<Document> stored,
                                Document change, bool replacing = false)
{
    const QString uid = caller.uid;
    const Document subject = stored ? *stored : change;
    const QString caseId = textOf(subject, QStringLiteral("caseId"));
    const QString versionId = textOf(subject, QStringLiteral("versionId"));
    switch (rule) {
    case Nobody: co_return false;
    case SignedIn: co_return true;
    case Self: {
        if (id != uid)
            co_return false;
        const QString email = textOf(change, QStringLiteral("email"));
        const QString userId = textOf(change, QStringLiteral("userId"));
        // The address is how others find a user: nobody claims another's.
        if (change.count(QStringLiteral("email")) && BXUser::normalizeEmail(email) != BXUser::normalizeEmail(caller.email))
            co_return false;
        co_return !change.count(QStringLiteral("userId")) || userId == uid;
    }
    case SelfOrCaseFellow: {
        if (id == uid || !stored)
            co_return true; // a missing record tells nothing
        QCoro::Task<Result<bool>> sharing = facts.shareACase(uid, id);
        co_return co_await sharing;
    }
    case CaseParty:
        co_return !stored || textListOf(*stored, QStringLiteral("participants")).value_or(QStringList()).contains(uid);
    case NewCaseOwner: {
        const auto participants = textListOf(change, QStringLiteral("participants"));
        if (!participants || participants->value(0) != uid)
            co_return false;
        QCoro::Task<Result<std::optional<Document>>> reading = facts.read(QStringLiteral("users"), uid);
        auto user = co_await reading;
        if (!user)
            co_return user.error();
        co_return !(*user && flagOf(**user, QStringLiteral("guest")));
    }
    case CasePartyKeepingParties: {
        const QStringList before = textListOf(*stored, QStringLiteral("participants")).value_or(QStringList());
        if (!before.contains(uid))
            co_return false;
        if (!change.count(QStringLiteral("participants")))
            co_return true;
        const auto after = textListOf(change, QStringLiteral("participants"));
        if (!after)
            co_return false;
        for (const QString& party : before)
            if (!after->contains(party))
                co_return false;
        co_return after->value(0) == before.value(0) || before.value(0) == uid;
    }
    case CaseOwner:
        co_return textListOf(*stored, QStringLiteral("participants")).value_or(QStringList()).value(0) == uid;
    case PartyOfItsCase: {
        if (!stored)
            co_return true;
        QCoro::Task<Result<bool>> checking = facts.partyTo(uid, caseId);
        co_return co_await checking;
    }
    case NewDraftOfParty: {
        const auto participants = textListOf(change, QStringLiteral("participants"));
        if (!flagOf(change, QStringLiteral("draft")) || !participants || participants->value(0) != uid)
            co_return false;
        QCoro::Task<Result<bool>> checking = facts.partyTo(uid, caseId);
        co_return co_await checking;
    }
    case DraftAuthorOrCaseOwner: {
        if (!keepsIdentity(*stored, change, {"caseId"}))
            co_return false;
        if (flagOf(*stored, QStringLiteral("draft"))) {
            QCoro::Task<Result<bool>> checking = facts.authorsDraft(uid, caseId, id);
            auto author = co_await checking;
            if (!author || *author)
                co_return author;
        }
        QCoro::Task<Result<bool>> owning = facts.ownsCase(uid, caseId);
        auto owner = co_await owning;
        if (!owner)
            co_return owner;
        if (!*owner) {
            // The rest of a transfer: the former owner, still a party, adds the new owner to the
            // versions the former owner took part in, and nothing else.
            if (change.empty() || changedKeys(*stored, change) != QStringList{QStringLiteral("participants")})
                co_return false;
            QCoro::Task<Result<QStringList>> listing = facts.parties(caseId);
            auto parties = co_await listing;
            if (!parties)
                co_return parties.error();
            const auto before = textListOf(*stored, QStringLiteral("participants"));
            const auto after = textListOf(change, QStringLiteral("participants"));
            if (!parties->contains(uid) || parties->isEmpty() || !before || !after || !before->contains(uid))
                co_return false;
            co_return *after == *before + QStringList{parties->front()};
        }
        if (change.empty())
            co_return true; // a removal by the owner
        // The owner of a sent version may only add participants (a transfer of the case).
        const QStringList changed = changedKeys(*stored, change);
        if (changed.isEmpty())
            co_return true;
        if (changed != QStringList{QStringLiteral("participants")})
            co_return false;
        const auto after = textListOf(change, QStringLiteral("participants"));
        if (!after)
            co_return false;
        for (const QString& party : textListOf(*stored, QStringLiteral("participants")).value_or(QStringList()))
            if (!after->contains(party))
                co_return false;
        co_return true;
    }
    case ForOwnDraft:
    case ForOwnDraftOrCaseOwner:
    case ForOwnDraftOrOwnerOrOwnReceipt: {
        if (stored && !keepsIdentity(*stored, change, {"caseId", "versionId", "userId"}))
            co_return false;
        QCoro::Task<Result<bool>> drafting = facts.authorsDraft(uid, caseId, versionId);
        auto author = co_await drafting;
        if (!author || *author || rule == ForOwnDraft)
            co_return author;
        QCoro::Task<Result<bool>> owning = facts.ownsCase(uid, caseId);
        auto owner = co_await owning;
        if (!owner || *owner)
            co_return owner;
        if (!stored && rule == ForOwnDraftOrCaseOwner) {
            // The rest of a transfer: a party gives the case's owner an unread record in a
            // version that already names the owner among its participants.
            QCoro::Task<Result<QStringList>> listing = facts.parties(caseId);
            auto parties = co_await listing;
            if (!parties)
                co_return parties.error();
            if (parties->isEmpty() || !parties->contains(uid) || textOf(change, QStringLiteral("userId")) != parties->front()
                || flagOf(change, QStringLiteral("sender")) || flagOf(change, QStringLiteral("read")))
                co_return false;
            QCoro::Task<Result<std::optional<Document>>> reading = facts.read(QStringLiteral("versions"), versionId);
            auto version = co_await reading;
            if (!version)
                co_return version.error();
            co_return *version && textOf(**version, QStringLiteral("caseId")) == caseId
                && textListOf(**version, QStringLiteral("participants")).value_or(QStringList()).contains(parties->front());
        }
        if (rule == ForOwnDraftOrCaseOwner)
            co_return false;
        // A recipient marks their own record of a version of a case they are party to as read
        // (an update; a set would replace the whole record).
        if (replacing || !stored || textOf(*stored, QStringLiteral("userId")) != uid)
            co_return false;
        for (const QString& key : changedKeys(*stored, change))
            if (key != QLatin1String("read") && key != QLatin1String("received"))
                co_return false;
        QCoro::Task<Result<bool>> checking = facts.partyTo(uid, caseId);
        co_return co_await checking;
    }
    case EmailLookupOrOwn:
    case ConfinedToCaller: co_return false; // rules of queries
    }
    co_return false;
}

QString operationName(Operation operation)
{
    switch (operation) {
    case Operation::Get: return QStringLiteral("get");
    case Operation::Query: return QStringLiteral("query");
    case Operation::Create: return QStringLiteral("create");
    case Operation::Replace: return QStringLiteral("set");
    case Operation::Update: return QStringLiteral("update");
    case Operation::Remove: return QStringLiteral("remove");
    }
    return {};
}

} // namespace

QStringList AccessRules::collections()
{
    QStringList names;
    for (const RuleRow& row : Table)
        names << QString(row.collection);
    return names;
}

QCoro::Task<Result<AccessRules::Allowed>> AccessRules::mayAccess(Account caller, Operation operation, QString collection,
                                                                QString id, Document change)
{
    const QString what = QStringLiteral("%1 on %2/%3").arg(operationName(operation), collection, id);
    const RuleRow* row = rowOf(collection);
    if (!caller.isValid() || !row || operation == Operation::Query)
        co_return denied(what);
    Facts facts(m_store);
    QCoro::Task<Result<std::optional<Document>>> reading = facts.read(collection, id);
    auto stored = co_await reading;
    if (!stored)
        co_return stored.error();
    Rule rule = Nobody;
    switch (operation) {
    case Operation::Get: rule = row->get; break;
    case Operation::Create:
    case Operation::Replace: rule = *stored ? row->update : row->create; break;
    case Operation::Update: rule = row->update; break;
    case Operation::Remove: rule = row->remove; break;
    case Operation::Query: break;
    }
    // A change of a missing document fails in the store itself; the rules see nothing to check.
    if (!*stored && (operation == Operation::Update || operation == Operation::Remove)) {
        if (rule == Nobody)
            co_return denied(what);
        co_return Allowed{std::nullopt, facts.readDocuments()};
    }
    const bool replacing = operation == Operation::Replace || operation == Operation::Create;
    if (replacing && *stored) {
        // A key the new document leaves out is changed too (to nothing).
        for (const auto& [key, value] : **stored)
            if (!change.count(key))
                change.emplace(key, value.isNull() ? Value(false) : Value());
    }
    QCoro::Task<Result<bool>> checking = holds(rule, facts, caller, id, *stored, std::move(change), replacing);
    auto allowed = co_await checking;
    if (!allowed)
        co_return allowed.error();
    if (!*allowed)
        co_return denied(what);
    co_return Allowed{*stored, facts.readDocuments()};
}

QCoro::Task<Status> AccessRules::mayQuery(Account caller, Query query)
{
    const QString what = QStringLiteral("query on %1").arg(query.collection);
    const RuleRow* row = rowOf(query.collection);
    if (!caller.isValid() || !row)
        co_return denied(what);
    if (row->query == SignedIn)
        co_return Status{};
    Facts facts(m_store);
    for (const Condition& condition : query.conditions) {
        const bool equals = condition.op == Condition::Op::Equals;
        const QString value = condition.value.isText() ? condition.value.text() : QString();
        if (condition.value.isText() && value.isEmpty())
            continue;
        if (row->query == EmailLookupOrOwn) {
            if (equals && condition.field == QLatin1String("email") && condition.value.isText())
                co_return Status{};
        }
        if ((!equals && condition.field == QLatin1String("participants") && value == caller.uid)
            || (equals && condition.field == QLatin1String("userId") && value == caller.uid))
            co_return Status{};
        if (row->query != ConfinedToCaller || !equals || value.isEmpty())
            continue;
        std::optional<Result<bool>> party;
        if (condition.field == QLatin1String("caseId")) {
            QCoro::Task<Result<bool>> checking = facts.partyTo(caller.uid, value);
            party.emplace(co_await checking);
        } else if (condition.field == QLatin1String("versionId")) {
            QCoro::Task<Result<bool>> checking = facts.partyToVersion(caller.uid, value);
            party.emplace(co_await checking);
        }
        if (party && !*party)
            co_return party->error();
        if (party && **party)
            co_return Status{};
    }
    co_return denied(what + QStringLiteral(" without a condition that keeps it to the caller's records"));
}

QCoro::Task<Status> AccessRules::mayObject(Account caller, ObjectOperation operation, QString path)
{
    const QString what = QStringLiteral("object %1").arg(path);
    const QStringList parts = path.split(QLatin1Char('/'));
    if (!caller.isValid() || parts.size() < 4 || parts[0] != QLatin1String("Root"))
        co_return denied(what);
    Facts facts(m_store);
    const Document record{{QStringLiteral("caseId"), parts[1]}, {QStringLiteral("versionId"), parts[2]}};
    Rule rule = Nobody;
    switch (operation) {
    case ObjectOperation::Upload: rule = ForOwnDraft; break;
    case ObjectOperation::Download: rule = PartyOfItsCase; break;
    case ObjectOperation::Remove: rule = ForOwnDraftOrCaseOwner; break;
    }
    std::optional<Result<bool>> allowed;
    if (rule == PartyOfItsCase) {
        // The version must belong to the case the path names.
        QCoro::Task<Result<std::optional<Document>>> reading = facts.read(QStringLiteral("versions"), parts[2]);
        auto version = co_await reading;
        if (!version)
            co_return version.error();
        if (!*version || textOf(**version, QStringLiteral("caseId")) != parts[1])
            co_return denied(what);
        QCoro::Task<Result<bool>> checking = facts.partyTo(caller.uid, parts[1]);
        allowed.emplace(co_await checking);
    } else {
        QCoro::Task<Result<bool>> checking = holds(rule, facts, caller, QString(), record, record);
        allowed.emplace(co_await checking);
    }
    if (!*allowed)
        co_return allowed->error();
    if (!**allowed)
        co_return denied(what);
    co_return Status{};
}

} // namespace bx
