#pragma once

#include "lib/base/Result.h"
#include "server/DocumentCondition.h"
#include "server/PgPool.h"
#include "store/cloud/Query.h"

#include <memory>
#include <vector>

namespace bx {

/// One row of the change log.
struct ChangeLogEntry
{
    qint64 seq = 0;
    QString collection;
    QString id;
    Timestamp writtenAt;
};

/// The document tables of the server's database: synchronous and thread-safe (each call takes
/// a connection of the pool for its duration). Any number of processes may use one database.
///
/// Each write is one transaction that changes the document's row and its index entries (see
/// the document_index table), appends a row to the change log and sends
/// NOTIFY brixel_changes with the payload "<seq> <collection>/<id>", so a listener learns what
/// changed once the write is committed, and a reader of the log misses nothing.
///
/// Collections, ids and top-level field names are text of 1 to 512 bytes of UTF-8 without NUL
/// (collections and ids also without '/'); a write with another name is refused. Reads and
/// queries with such a name find nothing.
class PgDocumentDatabase
{
public:
    explicit PgDocumentDatabase(std::shared_ptr<PgPool> pool);

    [[nodiscard]] PgPool& pool() const { return *m_pool; }

    /// Each write takes `conditions` (see DocumentCondition): the documents they name are read
    /// and locked in the write's transaction (the written one for update, the others shared)
    /// and compared; when one differs, nothing is written and the error is "aborted". A
    /// condition that the written document is missing makes a set fail the same way when
    /// another writer creates it first.
    Status set(const QString& collection, const QString& id, const Document& data, const DocumentConditions& conditions = {});
    Status update(const QString& collection, const QString& id, const Document& fields,
                  const DocumentConditions& conditions = {});
    /// update() while the stored map equals `expected`; false (nothing written) otherwise. The
    /// document's row stays locked from the comparison to the commit.
    Result<bool> updateIf(const QString& collection, const QString& id, const Document& expected, const Document& fields,
                          const DocumentConditions& conditions = {});
    Status remove(const QString& collection, const QString& id, const DocumentConditions& conditions = {});
    Result<DocumentSnapshot> get(const QString& collection, const QString& id);
    Result<QueryResult> query(const Query& query);
    /// The documents of `ids` that exist, by id.
    Result<QueryResult> getMany(const QString& collection, const std::vector<QString>& ids);

    /// Change log rows with a sequence above `afterSeq`, oldest first, at most `limit`. A write
    /// takes its sequence before it commits, so a row with a lower sequence can still appear
    /// after this returned a higher one, while that write is being committed.
    Result<std::vector<ChangeLogEntry>> changesAfter(qint64 afterSeq, int limit);

private:
    std::shared_ptr<PgPool> m_pool;
};

} // namespace bx
