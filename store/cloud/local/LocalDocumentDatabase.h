#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Query.h"
#include "store/cloud/local/Sqlite.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace bx {

/// Store statistics, as the administration command prints them.
struct StoreStatistics
{
    std::map<QString, qint64> documentsPerCollection;
    qint64 indexEntries = 0;
    qint64 fileBytes = 0;
};

/// The document database of a local cloud: synchronous and thread-safe (each thread takes a
/// pooled connection). Several processes may open the same file; SQLite in WAL mode
/// serialises their writes, and every write retries while another writer holds the file.
///
/// Layout: one row per document holding its CBOR-encoded map, an index row per top-level
/// field value (for "equals") and per element of a top-level list (for "contains"), a change
/// counter per collection that live queries watch, and a change log naming the document of
/// each of a collection's recent counter values (the latest few thousand per collection).
class LocalDocumentDatabase
{
public:
    static Result<std::unique_ptr<LocalDocumentDatabase>> open(
        const QString& file, bool create, std::chrono::milliseconds busyLimit = std::chrono::seconds(60));

    [[nodiscard]] const QString& file() const { return m_file; }

    static QString generateId();

    Status set(const QString& collection, const QString& id, const Document& data);
    /// Writes many whole documents in one transaction (bulk loading and administration).
    Status setMany(const QString& collection, const std::vector<std::pair<QString, Document>>& documents);
    Status update(const QString& collection, const QString& id, const Document& fields);
    /// update() while the stored map equals `expected`; false (nothing written) otherwise.
    Result<bool> updateIf(const QString& collection, const QString& id, const Document& expected,
                          const Document& fields);
    Status remove(const QString& collection, const QString& id);
    Result<DocumentSnapshot> get(const QString& collection, const QString& id);
    Result<QueryResult> query(const Query& query);

    /// The change counter of every collection that has been written.
    Result<std::map<QString, qint64>> changeCounters();
    /// The ids (each once, in the order first written) that the change log holds for the
    /// collection's counter going from `since` to `upTo`; nothing unless the log holds that
    /// whole range (see DocumentStore::changedSince).
    Result<std::optional<QStringList>> changedSince(const QString& collection, qint64 since, qint64 upTo);
    Result<StoreStatistics> statistics();

private:
    LocalDocumentDatabase(QString file, std::chrono::milliseconds busyLimit);
    QString m_file;
    sqlite::ConnectionPool m_pool;
};

} // namespace bx
