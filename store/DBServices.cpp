/*
 * Reads and changes documents of the cloud store for the services built on it, and formats byte
 * counts for display. findOneById() and readGlobalTable() report a failure to the crash reports
 * and return nothing, whereas changeDocument() hands its error to the caller. The coroutines reach
 * the store through store(), which asks the CloudApp for it.
 */
#include "DBServices.h"

#include "store/KeptReads.h"
#include "store/cloud/CloudApp.h"
#include "store/cloud/CloudBackend.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"

namespace bx {

DBServices::DBServices(CloudApp& app, const Clock& clock)
    : m_app(app), m_clock(clock), m_kept(std::make_unique<KeptReads>())
{
}

// Defined here, where KeptReads is a complete type, as destroying m_kept requires.
DBServices::~DBServices() = default;

DocumentStore& DBServices::store() const
{
    return m_app.store();
}

// The result refers into the snapshot, or to one shared empty document when it has no data, so the
// snapshot must outlive its use.
const Document& DBServices::documentOf(const DocumentSnapshot& snapshot)
{
    static const Document none;
    return snapshot.data ? *snapshot.data : none;
}

CrashReports& DBServices::crashReports() const
{
    return m_app.crashReports();
}

// The context is set before the line is logged, so the keys and the user are already in place when
// the failure is recorded. An entry that is not a Key sets the user identifier.
void DBServices::reportFailure(const FailureContext& context, const QString& prefix, const Error& error) const
{
    CrashReports& reports = crashReports();
    for (const auto& entry : context) {
        if (entry.kind == ContextEntry::Kind::Key)
            reports.setCustomKey(entry.name, entry.value);
        else
            reports.setUserIdentifier(entry.value);
    }
    reports.log(prefix + error.text() + QStringLiteral(", ") + error.stackTrace());
}

// Takes its strings by value because the coroutine still needs them after it has been suspended.
// An empty result means that the read failed; a read that succeeds is returned as it came, even if
// its snapshot holds no document.
QCoro::Task<std::optional<DocumentSnapshot>> DBServices::findOneById(QString collection, QString id)
{
    QCoro::Task<Result<DocumentSnapshot>> reading = store().get(collection, id);
    auto snapshot = co_await reading;
    if (!snapshot) {
        reportFailure({ContextEntry::key(QStringLiteral("Collection"), collection),
                       ContextEntry::key(QStringLiteral("documentId"), id)},
                      QStringLiteral("findOneById failed with Error: "),
                      Error(snapshot.error()).at(QStringLiteral("DBServices::findOneById")));
        co_return std::nullopt;
    }
    co_return std::move(*snapshot);
}

// An optimistic update: read, work out the fields, write only if the document is still as read.
// `change` can run up to MaxChangeAttempts times, so it should depend on nothing but the document
// it is given.
QCoro::Task<Result<std::optional<Document>>> DBServices::changeDocument(QString collection, QString id,
                                                                        DocumentChange change)
{
    const QString where = QStringLiteral("changing %1/%2").arg(collection, id);
    for (int attempt = 0; attempt < MaxChangeAttempts; ++attempt) {
        QCoro::Task<Result<DocumentSnapshot>> reading = store().get(collection, id);
        auto snapshot = co_await reading;
        if (!snapshot)
            co_return Error(snapshot.error()).at(where);
        if (!snapshot->exists())
            co_return Error(QStringLiteral("No document to update: %1/%2").arg(collection, id), QStringLiteral("not-found"))
                .at(where);
        auto fields = change(*snapshot->data);
        if (!fields)
            co_return Error(fields.error()).at(where);
        // No fields means that there is nothing to change: success without a write, told apart
        // from a write by the empty optional.
        if (!*fields)
            co_return std::optional<Document>();
        QCoro::Task<Result<bool>> writing = store().updateIf(collection, id, *snapshot->data, **fields);
        auto written = co_await writing;
        if (!written)
            co_return Error(written.error()).at(where);
        // Returns the fields that were written, not the whole document.
        if (*written)
            co_return std::move(*fields);
        // Another writer came first: work the change out again from what it stored.
    }
    co_return Error(QStringLiteral("the document kept changing under %1 attempts").arg(MaxChangeAttempts),
                    QStringLiteral("aborted"))
        .at(where);
}

QCoro::Task<std::optional<BRixel>> DBServices::readGlobalTable()
{
    auto fail = [this](Error error) {
        reportFailure({}, QStringLiteral("BrixelGlobal read failed with Error: "),
                      error.at(QStringLiteral("DBServices::readGlobalTable")));
    };
    QCoro::Task<Result<QueryResult>> querying = store().query(Query{Global, {}, 1});
    auto found = co_await querying;
    if (!found) {
        fail(found.error());
        co_return std::nullopt;
    }
    // An empty table is not a failure, so nothing is reported, although the caller gets the same
    // empty result.
    if (found->empty() || !found->front().data)
        co_return std::nullopt;
    auto global = BRixel::fromJson(*found->front().data);
    if (!global) {
        fail(global.error());
        co_return std::nullopt;
    }
    co_return std::move(*global);
}

// 1023 stays in Bytes, 1024 becomes 1 KB, 1536 becomes 1.5 KB and 1048576 becomes 1 MB. Zero and
// negative counts fall through to Bytes.
FileSize DBServices::convertSize(qint64 bytes)
{
    const double value = static_cast<double>(bytes);
    if (bytes > 1023 && bytes < 1048576)
        return {value / 1024, QStringLiteral("KB")};
    if (bytes >= 1048576 && bytes < 1073741824)
        return {value / 1048576, QStringLiteral("MB")};
    if (bytes >= 1073741824)
        return {value / 1073741824, QStringLiteral("GB")};
    return {value, QStringLiteral("Bytes")};
}

// One decimal for every unit, with a point whatever the locale: "1.5 KB", but also "0.0 Bytes".
// Rounding can show "1024.0 KB" for 1048575 bytes.
QString DBServices::formatSize(const FileSize& size)
{
    return QString::number(size.size, 'f', 1) + QLatin1Char(' ') + size.unit;
}

} // namespace bx
