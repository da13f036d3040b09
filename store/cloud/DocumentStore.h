#pragma once

#include "lib/base/Result.h"
#include "store/cloud/LiveQuery.h"
#include "store/cloud/Query.h"

#include <QCoroTask>

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace bx {

/// The document store: collections of documents keyed by id, each document a map of values.
class DocumentStore
{
public:
    virtual ~DocumentStore() = default;

    /// A fresh generated 20-character id for a new document; nothing is written.
    virtual QCoro::Task<Result<QString>> newDocumentId(QString collection) = 0;
    /// Writes the whole document; afterwards it holds exactly `data`.
    virtual QCoro::Task<Status> set(QString collection, QString id, Document data) = 0;
    /// Changes only the given keys; fails when the document does not exist.
    virtual QCoro::Task<Status> update(QString collection, QString id, Document fields) = 0;
    /// Changes only the given keys, and only while the document still holds exactly `expected`
    /// (the map of an earlier get()): true when written, false when another writer changed the
    /// document since (nothing is written then). Fails when the document does not exist.
    /// The check and the write are one step for every writer of the store, in any process, so a
    /// read-modify-write that starts again from a fresh get() on false loses nobody's change.
    virtual QCoro::Task<Result<bool>> updateIf(QString collection, QString id, Document expected, Document fields) = 0;
    virtual QCoro::Task<Status> remove(QString collection, QString id) = 0;
    /// A snapshot with the document's map, or without data when no document has that id.
    virtual QCoro::Task<Result<DocumentSnapshot>> get(QString collection, QString id) = 0;
    /// Matching documents in the store's order (by id).
    virtual QCoro::Task<Result<QueryResult>> query(Query query) = 0;
    /// Starts a live query (any limit is ignored). The caller owns the returned object.
    virtual std::unique_ptr<LiveQuery> listen(Query query) = 0;
    /// One change counter per collection asked for, in that order. A collection's counter
    /// changes with every write or removal of one of its documents, by any writer of the store
    /// (in any process), in the same step as the change; so while the counters read before a
    /// read are unchanged, the read would give the same again. Nothing when the store keeps
    /// no such counters: a caller that keeps what it read must then read afresh every time.
    virtual QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList collections) = 0;
    /// The ids, each once, of the documents of `collection` written or removed while its change
    /// counter (changeCounters) went from `since` to `upTo`: a caller that read something while
    /// the counter stood at `since` and sees `upTo` now need read again only what concerns
    /// these documents (as they were and as they are). Empty when `since` equals `upTo`.
    /// Nothing when the store cannot say: it keeps no such log, has forgotten part of the range,
    /// or never had those counters (`upTo` below `since` among them); the caller must then
    /// read everything afresh.
    virtual QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString collection, qint64 since, qint64 upTo) = 0;
};

} // namespace bx
