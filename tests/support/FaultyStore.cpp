/*
 * Puts a recording and failing layer in front of a real store and storage. Store and storage
 * calls, apart from the two change queries, go through `FaultPlan::enter`, which notes the call
 * and decides on an error; the methods then either return that error without reaching the inner
 * object or forward the call, while `listen` forwards regardless. FaultyCloud owns the one plan
 * that both decorators refer to, so document and object calls end up in a single list in the order
 * they were made.
 */
#include "FaultyStore.h"

#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"

namespace bx::test {

// Conditional updates count too, since they are recorded as `Update`. An operation added to
// StoreOp falls into the default and counts as no write until it is listed here.
bool StoreCall::isWrite() const
{
    switch (op) {
    case StoreOp::Set:
    case StoreOp::Update:
    case StoreOp::Remove:
    case StoreOp::Upload:
    case StoreOp::DeleteObject:
        return true;
    default:
        return false;
    }
}

// Returns copies, so the list stays valid after `forgetCalls()`. Calls answered by a fault are
// included; `failed` tells them apart.
std::vector<StoreCall> FaultPlan::callsOf(StoreOp op, const QString& collection) const
{
    std::vector<StoreCall> matching;
    for (const auto& call : m_calls)
        if (call.op == op && (collection.isEmpty() || call.collection == collection))
            matching.push_back(call);
    return matching;
}

// Holds attempted writes, also those a fault stopped before they reached the inner store.
std::vector<StoreCall> FaultPlan::writes() const
{
    std::vector<StoreCall> matching;
    for (const auto& call : m_calls)
        if (call.isWrite())
            matching.push_back(call);
    return matching;
}

// Goes through all armed faults even once an answer is found, so each keeps its own count of
// matching calls. When several apply, the one added first gives the error.
std::optional<Error> FaultPlan::enter(StoreCall call)
{
    std::optional<Error> answer;
    for (auto& armed : m_faults) {
        const Fault& f = armed.fault;
        if (f.op != call.op || (!f.collection.isEmpty() && f.collection != call.collection)
            || (!f.id.isEmpty() && f.id != call.id))
            continue;
        // Counts from 0, including calls let through. With `skip` 1 and `times` 2, index 0 passes,
        // 1 and 2 fail, and 3 passes again; a negative `times` never ends the failing stretch.
        const int index = armed.seen++;
        if (index < f.skip || (f.times >= 0 && index >= f.skip + f.times))
            continue;
        if (!answer)
            answer = f.error;
    }
    // Must be set before the call is moved into the list.
    call.failed = answer.has_value();
    m_calls.push_back(std::move(call));
    return answer;
}

// Each forwarding task is a named local before it is awaited (GCC 12 and co_await temporaries).

QCoro::Task<Result<QString>> FaultyStore::newDocumentId(QString collection)
{
    // The id stays empty in the record, so a Fault that names an id never matches this operation.
    if (auto error = m_plan.enter({StoreOp::NewDocumentId, collection, {}, {}, {}}))
        co_return *error;
    QCoro::Task<Result<QString>> inner = m_inner.newDocumentId(collection);
    auto id = co_await inner;
    co_return id;
}

QCoro::Task<Status> FaultyStore::set(QString collection, QString id, Document data)
{
    // `data` is copied into the record because it is still needed for the inner call.
    if (auto error = m_plan.enter({StoreOp::Set, collection, id, data, {}}))
        co_return *error;
    QCoro::Task<Status> inner = m_inner.set(collection, id, data);
    auto outcome = co_await inner;
    co_return outcome;
}

QCoro::Task<Status> FaultyStore::update(QString collection, QString id, Document fields)
{
    if (auto error = m_plan.enter({StoreOp::Update, collection, id, fields, {}}))
        co_return *error;
    QCoro::Task<Status> inner = m_inner.update(collection, id, fields);
    auto outcome = co_await inner;
    co_return outcome;
}

QCoro::Task<Result<bool>> FaultyStore::updateIf(QString collection, QString id, Document expected, Document fields)
{
    // Shares its faults and their counts with plain updates. `expected` is not recorded, and a
    // write the inner store refuses has `failed` false, as no fault answered it.
    if (auto error = m_plan.enter({StoreOp::Update, collection, id, fields, {}}))
        co_return *error;
    QCoro::Task<Result<bool>> inner = m_inner.updateIf(collection, id, expected, fields);
    auto outcome = co_await inner;
    co_return outcome;
}

QCoro::Task<Status> FaultyStore::remove(QString collection, QString id)
{
    if (auto error = m_plan.enter({StoreOp::Remove, collection, id, {}, {}}))
        co_return *error;
    QCoro::Task<Status> inner = m_inner.remove(collection, id);
    auto outcome = co_await inner;
    co_return outcome;
}

QCoro::Task<Result<DocumentSnapshot>> FaultyStore::get(QString collection, QString id)
{
    if (auto error = m_plan.enter({StoreOp::Get, collection, id, {}, {}}))
        co_return *error;
    QCoro::Task<Result<DocumentSnapshot>> inner = m_inner.get(collection, id);
    auto snapshot = co_await inner;
    co_return snapshot;
}

QCoro::Task<Result<QueryResult>> FaultyStore::query(Query query)
{
    // The collection is also copied out of the query, because faults are matched on that field.
    if (auto error = m_plan.enter({StoreOp::Query, query.collection, {}, {}, query}))
        co_return *error;
    QCoro::Task<Result<QueryResult>> inner = m_inner.query(query);
    auto found = co_await inner;
    co_return found;
}

std::unique_ptr<LiveQuery> FaultyStore::listen(Query query)
{
    (void)m_plan.enter({StoreOp::Listen, query.collection, {}, {}, query});
    // A LiveQuery return has no place for an error, so the plan's answer is not used. The query
    // can be moved here since the record already has its copy.
    return m_inner.listen(std::move(query));
}

QCoro::Task<Result<std::optional<std::vector<qint64>>>> FaultyStore::changeCounters(QStringList)
{
    // A success holding no value, as from a store that keeps no counters. The inner store is not
    // asked and the plan records nothing.
    co_return std::optional<std::vector<qint64>>();
}

QCoro::Task<Result<std::optional<QStringList>>> FaultyStore::changedSince(QString, qint64, qint64)
{
    co_return std::optional<QStringList>();
}

QCoro::Task<Result<QString>> FaultyStorage::upload(QString path, QString localFile)
{
    // The path takes the collection's place and the id stays empty, so a Fault for storage has to
    // name the path as its collection.
    if (auto error = m_plan.enter({StoreOp::Upload, path, {}, {}, {}}))
        co_return *error;
    QCoro::Task<Result<QString>> inner = m_inner.upload(path, localFile);
    auto stored = co_await inner;
    co_return stored;
}

QCoro::Task<Status> FaultyStorage::download(QString path, QString localFile)
{
    // A fault returns before the inner download starts, so `localFile` is not touched. Downloads
    // are not among `writes()`.
    if (auto error = m_plan.enter({StoreOp::Download, path, {}, {}, {}}))
        co_return *error;
    QCoro::Task<Status> inner = m_inner.download(path, localFile);
    auto outcome = co_await inner;
    co_return outcome;
}

QCoro::Task<Status> FaultyStorage::remove(QString path)
{
    // Recorded as `DeleteObject`, so a fault on `Remove` hits documents and leaves objects alone.
    if (auto error = m_plan.enter({StoreOp::DeleteObject, path, {}, {}, {}}))
        co_return *error;
    QCoro::Task<Status> inner = m_inner.remove(path);
    auto outcome = co_await inner;
    co_return outcome;
}

// The inner store and storage are fetched once and kept by reference. `m_plan` is declared before
// the decorators that refer to it, so it is built first and destroyed last; keep that order.
FaultyCloud::FaultyCloud(CloudApp& inner)
    : m_inner(inner), m_store(inner.store(), m_plan), m_storage(inner.storage(), m_plan)
{
}

CloudAuth& FaultyCloud::auth()
{
    return m_inner.auth();
}

CrashReports& FaultyCloud::crashReports()
{
    return m_inner.crashReports();
}

std::unique_ptr<CloudApp> FaultyCloud::createSecondaryInstance()
{
    // The new instance does not know this plan: its calls are neither recorded nor failed.
    return m_inner.createSecondaryInstance();
}

} // namespace bx::test
