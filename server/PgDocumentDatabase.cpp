/*
 * Keeps documents as encoded maps in PostgreSQL, next to hashed index rows that queries search and
 * a log of changes. A write checks its names, leases a connection from the pool and runs one
 * transaction: it locks and compares the conditions, writes the document, rebuilds its index rows,
 * then logs the change and notifies listeners. That order matters, since the locks taken first
 * make the later steps act on the state that was compared. Reads take a lease too, but run a
 * single statement through read() and decode the rows they get. Writer and query share the hash
 * function and the kind numbers, so both sides must change together.
 */
#include "PgDocumentDatabase.h"

#include <QCryptographicHash>

#include <algorithm>
#include <set>
#include <tuple>

namespace bx {

namespace {

// Stored in document_index.kind and bound again by query(); with other numbers, rows already
// written would no longer match.
constexpr int IndexEquals = 0;
constexpr int IndexContains = 1;
constexpr qsizetype MaxNameBytes = 512;

// The limit counts UTF-8 bytes, not characters: 256 two-byte letters fit, 257 do not. PostgreSQL
// text cannot hold NUL. Without the slash ban, collection "a/b" with id "c" and collection "a"
// with id "b/c" would give the same text in a change notification.
bool storable(const QString& name, bool allowSlash)
{
    if (name.isEmpty() || name.contains(QChar(0)) || (!allowSlash && name.contains(QLatin1Char('/'))))
        return false;
    return name.toUtf8().size() <= MaxNameBytes;
}

Status checkName(const QString& what, const QString& name, bool allowSlash = false)
{
    if (!storable(name, allowSlash))
        return Error(QStringLiteral("invalid %1: 1 to %2 bytes of text without NUL%3")
                         .arg(what)
                         .arg(MaxNameBytes)
                         .arg(allowSlash ? QString() : QStringLiteral(" or '/'")),
                     QStringLiteral("invalid-argument"));
    return {};
}

// Looks at top-level names only, because these alone become rows of document_index; keys of nested
// maps are not checked. An empty document passes.
Status checkFields(const Document& data)
{
    for (const auto& [field, value] : data)
        if (Status s = checkName(QStringLiteral("field name"), field, true); !s)
            return s;
    return {};
}

// Also returned for an id that could not be stored, so a caller sees one error for every id
// without a document.
Error notFound(const QString& collection, const QString& id)
{
    return Error(QStringLiteral("No document to update: %1/%2").arg(collection, id), QStringLiteral("not-found"));
}

// Gives 32 bytes however large the value is, so long strings and lists index as cheaply as
// numbers. A match requires equal encodings: if Value::encode() gave other bytes for a value,
// entries written earlier would not be found until their document is written again.
QByteArray valueHash(const Value& value)
{
    return QCryptographicHash::hash(value.encode(), QCryptographicHash::Sha256);
}

/// The map of a freshly decoded value, moved out rather than copied: `value` is a local of the
/// caller that is not used afterwards.
Document takeMap(Value& value)
{
    // map() is read-only here, and std::move on a const reference would quietly copy; the cast
    // makes it a real move.
    return std::move(const_cast<ValueMap&>(value.map()));
}

Result<Document> decodeDocument(const QByteArray& bytes, const QString& collection, const QString& id)
{
    bool ok = false;
    Value value = Value::decode(bytes, &ok);
    // A document is a map at its top level, so a value that decodes to anything else is refused
    // like bytes that do not decode.
    if (!ok || !value.isMap())
        return Error(QStringLiteral("stored document %1/%2 cannot be decoded").arg(collection, id), QStringLiteral("corrupt"));
    return takeMap(value);
}

/// Reads the document and locks its row until the transaction ends.
Result<std::optional<Document>> readForUpdate(PgConnection& c, const QString& collection, const QString& id)
{
    auto rows = c.exec("SELECT data FROM documents WHERE collection = $1 AND id = $2 FOR UPDATE", {collection, id});
    if (!rows)
        return rows.error();
    // No row is a normal result, not an error, and it leaves nothing locked; the callers turn it
    // into "not-found".
    if (rows->empty())
        return std::optional<Document>();
    auto document = decodeDocument(rows->bytes(0, 0), collection, id);
    if (!document)
        return document.error();
    return std::optional<Document>(std::move(*document));
}

/// Appends the write to the change log and sends its notification, both in the caller's
/// transaction: listeners hear of it when it commits, and not at all when it rolls back.
Status logChange(PgConnection& c, const QString& collection, const QString& id)
{
    // One statement does both, so the sequence in the payload is the one just inserted, such as
    // "42 notes/a1". With names of at most 512 bytes the payload stays near 1 kB, well below
    // PostgreSQL's limit of 8000 bytes.
    auto logged = c.exec("WITH logged AS (INSERT INTO change_log (collection, id) VALUES ($1, $2) RETURNING seq) "
                         "SELECT logged.seq FROM logged, pg_notify('brixel_changes', logged.seq::text || ' ' || $1 || '/' || $2)",
                         {collection, id});
    if (!logged)
        return logged.error();
    return {};
}

Error conditionsChanged()
{
    return Error(QStringLiteral("the documents this write was decided on changed meanwhile"), QStringLiteral("aborted"));
}

/// Locks and compares the documents of `conditions` (see DocumentCondition), the written one
/// first and for update, the others in a fixed order and shared, so that two writers lock
/// alike. `mustCreate` is set when the written document is to be missing.
Status holdConditions(PgConnection& c, const QString& collection, const QString& id, const DocumentConditions& conditions,
                      bool* mustCreate = nullptr)
{
    // Sorts pointers, which leaves the caller's list as it is and copies no documents.
    std::vector<const DocumentCondition*> ordered;
    for (const DocumentCondition& condition : conditions)
        ordered.push_back(&condition);
    // When b/2 is written on conditions a/1, b/2 and c/3, the locks are taken as b/2, a/1, c/3.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const DocumentCondition* a, const DocumentCondition* b) {
        const bool aWritten = a->collection == collection && a->id == id;
        const bool bWritten = b->collection == collection && b->id == id;
        if (aWritten != bWritten)
            return aWritten;
        return std::tie(a->collection, a->id) < std::tie(b->collection, b->id);
    });
    for (const DocumentCondition* condition : ordered) {
        const bool written = condition->collection == collection && condition->id == id;
        // The written row is locked for update at once. If two writers first shared it and then
        // both wanted to change it, each would wait for the other. FOR SHARE lets other
        // transactions share the row too, but keeps it from being changed or deleted until this
        // one ends.
        auto rows = written ? c.exec("SELECT data FROM documents WHERE collection = $1 AND id = $2 FOR UPDATE",
                                     {condition->collection, condition->id})
                            : c.exec("SELECT data FROM documents WHERE collection = $1 AND id = $2 FOR SHARE",
                                     {condition->collection, condition->id});
        if (!rows)
            return rows.error();
        std::optional<Document> found;
        if (!rows->empty()) {
            auto document = decodeDocument(rows->bytes(0, 0), condition->collection, condition->id);
            if (!document)
                return document.error();
            found = std::move(*document);
        }
        // A missing document is an empty optional, so it equals a condition that expects none and
        // differs from one that expects an empty map.
        if (found != condition->data)
            return conditionsChanged();
        // The comparison has passed, so a document not found here is one the condition expects to
        // be missing. If no condition names the written document, the caller's value stays.
        if (written && mustCreate)
            *mustCreate = !found;
    }
    return {};
}

/// A failed write on conditions: a document created by another writer first counts as changed.
Status onConditions(Status written, const DocumentConditions& conditions)
{
    // Two sets may both require that a document is missing, and both find no row to lock. The
    // second INSERT waits for the first to commit, then fails on the unique key, and is reported
    // here as "aborted".
    if (!written && !conditions.empty() && written.error().code == QLatin1String("already-exists"))
        return conditionsChanged();
    return written;
}

// Replaces the whole document, so a caller that changes some fields passes the merged map. It must
// run inside a transaction: otherwise a failure halfway would leave a document without its index
// entries or its log row.
Status writeRows(PgConnection& c, const QString& collection, const QString& id, const Document& data, bool mustCreate = false)
{
    // A new document that must not exist yet fails on a concurrent creation instead of replacing it.
    auto stored = mustCreate ? c.exec("INSERT INTO documents (collection, id, data) VALUES ($1, $2, $3)",
                                      {collection, id, PgParam::bytes(Value(data).encode())})
                             : c.exec("INSERT INTO documents (collection, id, data) VALUES ($1, $2, $3) "
                                      "ON CONFLICT (collection, id) DO UPDATE SET data = EXCLUDED.data",
                                      {collection, id, PgParam::bytes(Value(data).encode())});
    if (!stored)
        return stored.error();
    // Clearing all entries first also drops those of fields and list elements that the new data no
    // longer has.
    auto cleared = c.exec("DELETE FROM document_index WHERE collection = $1 AND id = $2", {collection, id});
    if (!cleared)
        return cleared.error();

    // A set, because a list may repeat an element and each index row that matches would return the
    // document once more. The field tags = [1, 1, 2] gives three entries: one IndexEquals for the
    // whole list and one IndexContains each for 1 and 2.
    std::set<std::tuple<QString, int, QByteArray>> entries;
    for (const auto& [field, value] : data) {
        entries.emplace(field, IndexEquals, valueHash(value));
        if (value.isList())
            for (const Value& element : value.list())
                entries.emplace(field, IndexContains, valueHash(element));
    }
    // An empty document has no entries; it is stored and logged, but only a query without
    // conditions finds it.
    if (!entries.empty()) {
        std::vector<QString> fields;
        std::vector<qint64> kinds;
        std::vector<QByteArray> hashes;
        fields.reserve(entries.size());
        kinds.reserve(entries.size());
        hashes.reserve(entries.size());
        // The three arrays are filled in step, since unnest() pairs them by position.
        for (const auto& [field, kind, hash] : entries) {
            fields.push_back(field);
            kinds.push_back(kind);
            hashes.push_back(hash);
        }
        // Passing arrays keeps the statement text the same for any number of entries, so one
        // prepared statement serves them all.
        auto indexed = c.exec(
            "INSERT INTO document_index (collection, id, field, kind, value_hash) "
            "SELECT $1, $2, f, k, h FROM unnest($3::text[], $4::bigint[], $5::bytea[]) AS t(f, k, h)",
            {collection, id, PgParam::textArray(fields), PgParam::integerArray(kinds), PgParam::bytesArray(hashes)});
        if (!indexed)
            return indexed.error();
    }
    return logChange(c, collection, id);
}

// Expects the id in column 0 and the data in column 1, and keeps the order of the rows. One
// document that cannot be decoded fails the whole result, so a caller never mistakes a partial
// list for a full one.
Result<QueryResult> readDocuments(const PgRows& rows, const QString& collection)
{
    QueryResult result;
    result.reserve(size_t(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        QString id = rows.text(row, 0);
        auto document = decodeDocument(rows.bytes(row, 1), collection, id);
        if (!document)
            return document.error();
        result.push_back(DocumentSnapshot{std::move(id), std::move(*document)});
    }
    return result;
}

} // namespace

PgDocumentDatabase::PgDocumentDatabase(std::shared_ptr<PgPool> pool) : m_pool(std::move(pool)) { }

Status PgDocumentDatabase::set(const QString& collection, const QString& id, const Document& data,
                               const DocumentConditions& conditions)
{
    // Names are checked before a connection is leased, so a refused write costs the pool nothing.
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s;
    if (Status s = checkName(QStringLiteral("document id"), id); !s)
        return s;
    if (Status s = checkFields(data); !s)
        return s;
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    return onConditions((*lease)->transaction([&](PgConnection& c) -> Status {
        // Declared inside the work, so a run repeated after a deadlock starts from false again.
        bool mustCreate = false;
        if (Status held = holdConditions(c, collection, id, conditions, &mustCreate); !held)
            return held;
        return writeRows(c, collection, id, data, mustCreate);
    }),
                        conditions);
}

Status PgDocumentDatabase::update(const QString& collection, const QString& id, const Document& fields,
                                  const DocumentConditions& conditions)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s;
    // Nothing can be stored under such an id, so this is a missing document rather than an invalid
    // argument.
    if (!storable(id, false))
        return notFound(collection, id);
    if (Status s = checkFields(fields); !s)
        return s;
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    return (*lease)->transaction([&](PgConnection& c) -> Status {
        if (Status held = holdConditions(c, collection, id, conditions); !held)
            return held;
        // Takes the row lock even when no condition names this document, so no other writer can
        // change it between this read and the write, and no update is lost.
        auto current = readForUpdate(c, collection, id);
        if (!current)
            return current.error();
        if (!current->has_value())
            return notFound(collection, id);
        Document merged = std::move(**current);
        // Merges top-level fields only: {a: 1, b: 2} updated with {b: 3, c: 4} becomes {a: 1, b:
        // 3, c: 4}. A nested map is replaced whole, and no field can be removed this way.
        for (const auto& [key, value] : fields)
            merged[key] = value;
        return writeRows(c, collection, id, merged);
    });
}

Result<bool> PgDocumentDatabase::updateIf(const QString& collection, const QString& id, const Document& expected,
                                          const Document& fields, const DocumentConditions& conditions)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s.error();
    if (!storable(id, false))
        return notFound(collection, id);
    if (Status s = checkFields(fields); !s)
        return s.error();
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    bool applied = false;
    // The row lock taken by the read holds off every other writer, in any process, until this
    // transaction ends; so the document compared is the document overwritten.
    Status done = (*lease)->transaction([&](PgConnection& c) -> Status {
        // The work may run again after a deadlock or serialization failure; without this reset, a
        // true from the earlier run could outlive a comparison that now fails.
        applied = false;
        if (Status held = holdConditions(c, collection, id, conditions); !held)
            return held;
        auto current = readForUpdate(c, collection, id);
        if (!current)
            return current.error();
        if (!current->has_value())
            return notFound(collection, id);
        // A mismatch is a success that writes nothing: the transaction ends normally and `applied`
        // stays false.
        if (**current != expected)
            return {};
        Document merged = std::move(**current);
        for (const auto& [key, value] : fields)
            merged[key] = value;
        applied = true;
        return writeRows(c, collection, id, merged);
    });
    // Checked before `applied`, which is already true when the commit itself fails.
    if (!done)
        return done.error();
    return applied;
}

Status PgDocumentDatabase::remove(const QString& collection, const QString& id, const DocumentConditions& conditions)
{
    // No document can exist under such a name, so there is nothing to remove, and that counts as
    // success.
    if (!storable(collection, false) || !storable(id, false))
        return {};
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    return (*lease)->transaction([&](PgConnection& c) -> Status {
        if (Status held = holdConditions(c, collection, id, conditions); !held)
            return held;
        // The index entries go with the row (ON DELETE CASCADE).
        auto removed = c.exec("DELETE FROM documents WHERE collection = $1 AND id = $2", {collection, id});
        if (!removed)
            return removed.error();
        // Removing a missing document succeeds without a log row, so listeners are not told of a
        // change that did not happen.
        if (removed->affected() == 0)
            return {};
        return logChange(c, collection, id);
    });
}

Result<DocumentSnapshot> PgDocumentDatabase::get(const QString& collection, const QString& id)
{
    // A missing document is a snapshot without data, not an error; errors are left for failures of
    // the database or of decoding.
    if (!storable(collection, false) || !storable(id, false))
        return DocumentSnapshot{id, std::nullopt};
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    auto rows = (*lease)->read("SELECT data FROM documents WHERE collection = $1 AND id = $2", {collection, id});
    if (!rows)
        return rows.error();
    if (rows->empty())
        return DocumentSnapshot{id, std::nullopt};
    auto document = decodeDocument(rows->bytes(0, 0), collection, id);
    if (!document)
        return document.error();
    return DocumentSnapshot{id, std::move(*document)};
}

Result<QueryResult> PgDocumentDatabase::query(const Query& q)
{
    // Must come before the statement is chosen, because the number of conditions is the index into
    // a table of three.
    if (q.conditions.size() > 2)
        return Error(QStringLiteral("a query takes at most two conditions"), QStringLiteral("invalid-argument"));
    if (!storable(q.collection, false))
        return QueryResult();
    for (const Condition& condition : q.conditions)
        if (!storable(condition.field, true))
            return QueryResult();

    // $1 and $2 are the collection and the limit in all three statements; each condition then adds
    // field, kind and hash, $3 to $5 for the first and $6 to $8 for the second. Two conditions
    // must both hold, as both index rows are joined on the same document.
    static const char* const sqlByConditions[] = {
        "SELECT id, data FROM documents WHERE collection = $1 ORDER BY id LIMIT $2",
        "SELECT d.id, d.data FROM document_index f JOIN documents d ON d.collection = f.collection AND d.id = f.id "
        "WHERE f.collection = $1 AND f.field = $3 AND f.kind = $4 AND f.value_hash = $5 ORDER BY f.id LIMIT $2",
        "SELECT d.id, d.data FROM document_index f "
        "JOIN document_index g ON g.collection = f.collection AND g.id = f.id "
        "AND g.field = $6 AND g.kind = $7 AND g.value_hash = $8 "
        "JOIN documents d ON d.collection = f.collection AND d.id = f.id "
        "WHERE f.collection = $1 AND f.field = $3 AND f.kind = $4 AND f.value_hash = $5 ORDER BY f.id LIMIT $2",
    };
    // A negative limit means none, as in the local cloud's store.
    PgParams params{q.collection, q.limit && *q.limit >= 0 ? PgParam::integer(*q.limit) : PgParam::null()};
    // The order of these pushes must follow the parameter numbers in the statements above.
    for (const Condition& condition : q.conditions) {
        params.push_back(condition.field);
        params.push_back(PgParam::integer(condition.op == Condition::Op::Equals ? IndexEquals : IndexContains));
        params.push_back(PgParam::bytes(valueHash(condition.value)));
    }
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    auto rows = (*lease)->read(sqlByConditions[q.conditions.size()], params);
    if (!rows)
        return rows.error();
    return readDocuments(*rows, q.collection);
}

Result<QueryResult> PgDocumentDatabase::getMany(const QString& collection, const std::vector<QString>& ids)
{
    // With no ids the answer is known, so no connection is taken.
    if (!storable(collection, false) || ids.empty())
        return QueryResult();
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    // Each row matches at most once, so an id given twice yields one document and a missing id
    // yields none. The result can therefore be shorter than `ids` and must be matched by id, not
    // by position.
    auto rows = (*lease)->read("SELECT id, data FROM documents WHERE collection = $1 AND id = ANY($2::text[]) ORDER BY id",
                               {collection, PgParam::textArray(ids)});
    if (!rows)
        return rows.error();
    return readDocuments(*rows, collection);
}

// `afterSeq` is exclusive: to read on, pass the sequence of the last entry received. `limit` must
// not be negative, as PostgreSQL refuses that, whereas query() takes it as no limit.
Result<std::vector<ChangeLogEntry>> PgDocumentDatabase::changesAfter(qint64 afterSeq, int limit)
{
    auto lease = m_pool->acquire();
    if (!lease)
        return lease.error();
    auto rows = (*lease)->read("SELECT seq, collection, id, written_at FROM change_log WHERE seq > $1 ORDER BY seq LIMIT $2",
                               {PgParam::integer(afterSeq), PgParam::integer(limit)});
    if (!rows)
        return rows.error();
    std::vector<ChangeLogEntry> entries;
    entries.reserve(size_t(rows->size()));
    // The column numbers follow the order of the SELECT list, and the values the order of
    // ChangeLogEntry's fields.
    for (int row = 0; row < rows->size(); ++row)
        entries.push_back({rows->integer(row, 0), rows->text(row, 1), rows->text(row, 2), rows->timestamp(row, 3)});
    return entries;
}

} // namespace bx
