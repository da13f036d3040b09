#pragma once

#include "store/Result.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/Query.h"
#include "store/records/BRixel.h"
#include "store/records/ComputedRecords.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace bx {

class CloudApp;
class DocumentStore;
class CrashReports;

/// The one gateway between the screens and the cloud: every store read and write, every
/// transfer of stored objects and the handling of local document copies.
///
/// Failure convention: an operation with its own failure handling never throws and never
/// shows anything. When something inside it fails it sets its crash-report context (custom
/// keys and/or the user identifier, in a fixed order), logs one line "<prefix><error>, <trace>"
/// and returns its neutral value (nothing, false, an empty list); the screen decides what to
/// show.
///
/// Coroutine rules of this code base: GCC 12 may destroy temporaries of a co_await expression
/// twice, so a task is made into a named local first and then awaited; and QCoro moves from
/// the operand of `co_return`, so a member or other lasting object is returned as a copy
/// (`co_return Error(m_error);`), never by name.
///
/// The process uses one shared instance bound to the default cloud app (instance()); tests
/// make their own on a cloud of their own.
class DBServices
{
public:
    explicit DBServices(CloudApp& app);
    DBServices(const DBServices&) = delete;
    DBServices& operator=(const DBServices&) = delete;

    /// The shared instance, made on first use; never torn down.
    static DBServices& instance();

    [[nodiscard]] CloudApp& app() const { return m_app; }
    [[nodiscard]] DocumentStore& store() const;
    [[nodiscard]] CrashReports& crashReports() const;

    /// The document as stored: a snapshot with its map, or without data when no document has
    /// that id. Nothing on failure.
    QCoro::Task<std::optional<DocumentSnapshot>> findOneById(QString collection, QString id);
    /// The global record (first document of "brixel"), or nothing when there is none or on failure.
    QCoro::Task<std::optional<BRixel>> readGlobalTable();

    /// Bytes scaled for display; see FileSize.
    static FileSize convertSize(qint64 bytes);
    /// "1.5 MB": one digit after the point, a blank and the unit.
    static QString formatSize(const FileSize& size);

    /// One entry of the crash-report context set before a failure's log line.
    struct ContextEntry
    {
        enum class Kind { Key, UserIdentifier };
        Kind kind;
        QString name;
        QString value;

        static ContextEntry key(QString name, QString value) { return {Kind::Key, std::move(name), std::move(value)}; }
        static ContextEntry user(QString id) { return {Kind::UserIdentifier, {}, std::move(id)}; }
    };
    using FailureContext = std::vector<ContextEntry>;

    /// Applies the failure convention's first two steps: the context, then the log line.
    void reportFailure(const FailureContext& context, const QString& prefix, const Error& error) const;

    /// Runs a query and reads every match with Record::fromJson. A failed query or any record
    /// that cannot be read makes the whole list fail: the failure is reported and the result
    /// is empty, the neutral value of every listing operation.
    template <typename Record>
    QCoro::Task<std::vector<Record>> listRecords(Query query, FailureContext context, QString prefix);

    // Collection names.
    static inline const QString Users = QStringLiteral("users");
    static inline const QString Cases = QStringLiteral("cases");
    static inline const QString Versions = QStringLiteral("versions");
    static inline const QString VersionDocuments = QStringLiteral("versiondocuments");
    static inline const QString VersionUsers = QStringLiteral("versionusers");
    static inline const QString Global = QStringLiteral("brixel");

private:
    CloudApp& m_app;
};

template <typename Record>
QCoro::Task<std::vector<Record>> DBServices::listRecords(Query query, FailureContext context, QString prefix)
{
    const QString where = QStringLiteral("listing %1").arg(query.collection);
    QCoro::Task<Result<QueryResult>> querying = store().query(query);
    auto found = co_await querying;
    if (!found) {
        reportFailure(context, prefix, Error(found.error()).at(where));
        co_return std::vector<Record>{};
    }
    std::vector<Record> records;
    records.reserve(found->size());
    for (const auto& snapshot : *found) {
        auto record = Record::fromJson(snapshot.data.value_or(Document{}));
        if (!record) {
            reportFailure(context, prefix,
                          Error(record.error()).at(QStringLiteral("reading %1/%2").arg(query.collection, snapshot.id)).at(where));
            co_return std::vector<Record>{};
        }
        records.push_back(std::move(*record));
    }
    co_return records;
}

} // namespace bx
