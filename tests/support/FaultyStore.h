#pragma once

#include "store/cloud/CloudApp.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace bx::test {

/// The operations of the document store and the object storage, as the fault injectors name them.
enum class StoreOp { NewDocumentId, Set, Update, Remove, Get, Query, Listen, Upload, Download, DeleteObject };

/// One call that went through a FaultyStore or FaultyStorage.
struct StoreCall
{
    StoreOp op;
    /// The collection, or for object storage the path.
    QString collection;
    /// The document id (empty for queries and generated ids).
    QString id;
    /// The written map (set) or the changed keys (update).
    Document data;
    /// The query (query, listen).
    std::optional<Query> query;
    /// Whether an injected fault answered it.
    bool failed = false;

    [[nodiscard]] bool isWrite() const;
};

/// Which calls fail and how. Empty texts match any collection (or path) and any id.
struct Fault
{
    Fault(StoreOp operation, QString inCollection = {}, QString withId = {}, int passing = 0, int failing = -1)
        : op(operation), collection(std::move(inCollection)), id(std::move(withId)), skip(passing), times(failing)
    {
    }

    StoreOp op;
    QString collection;
    QString id;
    /// Matching calls that still pass before the fault starts.
    int skip = 0;
    /// How many matching calls fail once it has started; negative: all of them.
    int times = -1;
    Error error = Error(QStringLiteral("injected fault"), QStringLiteral("unavailable"));
};

/// Records calls and injects faults; shared by the store and storage decorators of one cloud.
class FaultPlan
{
public:
    void add(Fault fault) { m_faults.push_back({std::move(fault), 0}); }
    void clear() { m_faults.clear(); }

    [[nodiscard]] const std::vector<StoreCall>& calls() const { return m_calls; }
    void forgetCalls() { m_calls.clear(); }
    /// The calls of one kind (and collection, when given), in order.
    [[nodiscard]] std::vector<StoreCall> callsOf(StoreOp op, const QString& collection = {}) const;
    /// Calls that change the store or the storage (set, update, remove, upload, delete object).
    [[nodiscard]] std::vector<StoreCall> writes() const;

    /// Records the call and gives the error to answer it with, if a fault matches.
    std::optional<Error> enter(StoreCall call);

private:
    struct Armed
    {
        Fault fault;
        int seen;
    };
    std::vector<Armed> m_faults;
    std::vector<StoreCall> m_calls;
};

/// A document store that passes every call to another one, records it, and fails the calls a
/// Fault names instead of passing them. The inner store must outlive it.
class FaultyStore : public DocumentStore
{
public:
    FaultyStore(DocumentStore& inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}

    QCoro::Task<Result<QString>> newDocumentId(QString collection) override;
    QCoro::Task<Status> set(QString collection, QString id, Document data) override;
    QCoro::Task<Status> update(QString collection, QString id, Document fields) override;
    /// Recorded and faulted as an Update (the call's data are the changed keys).
    QCoro::Task<Result<bool>> updateIf(QString collection, QString id, Document expected, Document fields) override;
    QCoro::Task<Status> remove(QString collection, QString id) override;
    QCoro::Task<Result<DocumentSnapshot>> get(QString collection, QString id) override;
    QCoro::Task<Result<QueryResult>> query(Query query) override;
    /// Live queries pass through unchanged (only recorded).
    std::unique_ptr<LiveQuery> listen(Query query) override;
    /// Nothing: an injected fault changes answers without a change of the data, so nothing read
    /// through this store may be kept.
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList collections) override;
    /// Nothing, as changeCounters.
    QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString collection, qint64 since, qint64 upTo) override;

private:
    DocumentStore& m_inner;
    FaultPlan& m_plan;
};

/// The same for object storage; the path is matched as the Fault's collection.
class FaultyStorage : public ObjectStorage
{
public:
    FaultyStorage(ObjectStorage& inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}

    QCoro::Task<Result<QString>> upload(QString path, QString localFile) override;
    QCoro::Task<Status> download(QString path, QString localFile) override;
    QCoro::Task<Status> remove(QString path) override;

private:
    ObjectStorage& m_inner;
    FaultPlan& m_plan;
};

/// A cloud app whose store and storage are the faulty decorators of another app's; accounts and
/// crash reports are the other app's own. The other app must outlive it.
class FaultyCloud : public CloudApp
{
public:
    explicit FaultyCloud(CloudApp& inner);

    [[nodiscard]] FaultPlan& plan() { return m_plan; }
    /// Shorthand for plan().add(...).
    void fail(Fault fault) { m_plan.add(std::move(fault)); }

    CloudAuth& auth() override;
    DocumentStore& store() override { return m_store; }
    ObjectStorage& storage() override { return m_storage; }
    CrashReports& crashReports() override;
    /// A secondary instance of the inner app, without faults.
    std::unique_ptr<CloudApp> createSecondaryInstance() override;

private:
    CloudApp& m_inner;
    FaultPlan m_plan;
    FaultyStore m_store;
    FaultyStorage m_storage;
};

} // namespace bx::test
