/*
 * Keeps documents in an SQLite file, each as one encoded value, together with an index of their
 * fields and a record of what changed. A write leases a connection and, in one transaction,
 * replaces the document's rows, rebuilds its index entries and moves the collection's counter on,
 * so the three agree for other connections. Queries look up encoded field values in the index and
 * join back to the documents. Readers compare changeCounters() with the values they saw before and
 * ask changedSince() for the ids in between. open() must have made the schema before the pool's
 * connections are used.
 */
#include "LocalDocumentDatabase.h"

#include "lib/base/Files.h"
#include "store/cloud/DocumentId.h"

#include <QFileInfo>
#include <QSet>

namespace bx {

namespace {

// Recorded when the file is first set up. INSERT OR IGNORE leaves the entry of an existing file
// alone, so raising this number does not alter files already made.
constexpr int SchemaVersion = 1;
// Stored in the `kind` column of field_index, so these two numbers are part of the file format.
// Equals rows hold a field's whole value, Contains rows one element of a list.
constexpr int IndexEquals = 0;
constexpr int IndexContains = 1;
// The change log keeps at least this many of each collection's latest entries...
constexpr qint64 LogKept = 4096;
// ...and drops older ones once per this many writes of the collection.
constexpr qint64 LogPruneEvery = 256;

// Runs for each new connection, because these settings belong to the connection and not to the
// file. A negative cache_size counts KiB, so -32768 is 32 MiB; the memory map covers up to
// 268435456 bytes, 256 MiB.
Status configure(sqlite::Connection& c)
{
    // FULL: a commit reported as done is on disk.
    return c.exec("PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768; PRAGMA mmap_size=268435456;");
}

Status createSchema(sqlite::Connection& c)
{
    // SQLite cannot switch to WAL inside a transaction, so this comes first. The mode is kept in
    // the file, which is why configure() need not repeat it. Readers can then go on while another
    // connection writes.
    if (Status wal = c.exec("PRAGMA journal_mode=WAL"); !wal)
        return wal;
    // Safe to repeat on an existing file, as each statement skips what is there. The tables are
    // stored in primary key order: documents come out sorted by id within a collection, and
    // field_index can be searched by collection, field, kind and value with the ids already
    // sorted. The extra index serves removeRows, which knows the id but not the fields.
    return c.writeTransaction([](sqlite::Connection& t) -> Status {
        if (Status s = t.exec(R"sql(
            CREATE TABLE IF NOT EXISTS documents(
                collection TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,
                PRIMARY KEY(collection, id)) WITHOUT ROWID;
            CREATE TABLE IF NOT EXISTS field_index(
                collection TEXT NOT NULL, field TEXT NOT NULL, kind INTEGER NOT NULL,
                value BLOB NOT NULL, id TEXT NOT NULL,
                PRIMARY KEY(collection, field, kind, value, id)) WITHOUT ROWID;
            CREATE INDEX IF NOT EXISTS field_index_by_document ON field_index(collection, id);
            CREATE TABLE IF NOT EXISTS changes(
                collection TEXT PRIMARY KEY, counter INTEGER NOT NULL) WITHOUT ROWID;
            CREATE TABLE IF NOT EXISTS change_log(
                collection TEXT NOT NULL, counter INTEGER NOT NULL, id TEXT NOT NULL,
                PRIMARY KEY(collection, counter)) WITHOUT ROWID;
            CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
        )sql");
            !s)
            return s;
        auto version = t.prepare("INSERT OR IGNORE INTO meta(key, value) VALUES('schema', ?1)");
        if (!version)
            return version.error();
        return version->bind(1, QString::number(SchemaVersion)).run();
    });
}

/// Moves the collection's counter on and logs the document `id` under the new value, in the
/// caller's transaction.
Status bumpCounter(sqlite::Connection& c, const QString& collection, const QString& id)
{
    // The first write of a collection inserts 1, later ones add 1, and RETURNING hands back the
    // new value in the same statement. Values therefore run without gaps, which changedSince()
    // relies on when it counts entries.
    auto stmt = c.prepare("INSERT INTO changes(collection, counter) VALUES(?1, 1) "
                          "ON CONFLICT(collection) DO UPDATE SET counter = counter + 1 RETURNING counter");
    if (!stmt)
        return stmt.error();
    auto row = stmt->bind(1, collection).step();
    if (!row)
        return row.error();
    if (!*row)
        return Error(QStringLiteral("no change counter for %1").arg(collection), QStringLiteral("internal"));
    // Read before the statement moves on, because SQLite's column values hold only for the current
    // row.
    const qint64 counter = stmt->integer(0);
    if (Status done = stmt->run(); !done)
        return done;
    auto log = c.prepare("INSERT OR REPLACE INTO change_log(collection, counter, id) VALUES(?1, ?2, ?3)");
    if (!log)
        return log.error();
    if (Status s = log->bind(1, collection).bind(2, counter).bind(3, id).run(); !s)
        return s;
    // Pruning waits for a multiple of 256. At counter 8192 it deletes entries up to 8192 - 4096 =
    // 4096 and leaves 4097 to 8192; the log then grows to at most 4351 entries before the next
    // pruning at 8448. Up to counter 4096 there is nothing to delete.
    if (counter % LogPruneEvery != 0)
        return {};
    auto prune = c.prepare("DELETE FROM change_log WHERE collection = ?1 AND counter <= ?2");
    if (!prune)
        return prune.error();
    return prune->bind(1, collection).bind(2, counter - LogKept).run();
}

// Deletes the document and its index entries; an unknown id is no error. The counter is left to
// the caller, so that an overwrite, which deletes and inserts, counts as one change. Both deletes
// must share the caller's transaction, or queries could find index entries without a document.
Status removeRows(sqlite::Connection& c, const QString& collection, const QString& id)
{
    auto doc = c.prepare("DELETE FROM documents WHERE collection = ?1 AND id = ?2");
    if (!doc)
        return doc.error();
    if (Status s = doc->bind(1, collection).bind(2, id).run(); !s)
        return s;
    auto index = c.prepare("DELETE FROM field_index WHERE collection = ?1 AND id = ?2");
    if (!index)
        return index.error();
    return index->bind(1, collection).bind(2, id).run();
}

// Replaces the whole document. Old index entries go first, since a field that is missing from the
// new data would otherwise still be found under its former value.
Status writeRows(sqlite::Connection& c, const QString& collection, const QString& id, const Document& data)
{
    if (Status s = removeRows(c, collection, id); !s)
        return s;
    auto doc = c.prepare("INSERT INTO documents(collection, id, data) VALUES(?1, ?2, ?3)");
    if (!doc)
        return doc.error();
    if (Status s = doc->bind(1, collection).bind(2, id).bind(3, Value(data).encode()).run(); !s)
        return s;
    // IGNORE covers lists that repeat an element. A field holding ["a", "b", "a"] gives one Equals
    // row for the list and Contains rows for "a" and "b"; the second "a" would have the same
    // primary key and is skipped.
    auto index = c.prepare(
        "INSERT OR IGNORE INTO field_index(collection, field, kind, value, id) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!index)
        return index.error();
    // One prepared statement serves all rows of the document. Values are stored encoded, and
    // query() compares the same encoding byte by byte, so a change to the encoding would make
    // existing entries unfindable.
    auto add = [&](const QString& field, int kind, const Value& value) {
        return index->bind(1, collection).bind(2, field).bind(3, kind).bind(4, value.encode()).bind(5, id).run();
    };
    for (const auto& [field, value] : data) {
        if (Status s = add(field, IndexEquals, value); !s)
            return s;
        if (value.isList()) {
            for (const auto& element : value.list())
                if (Status s = add(field, IndexContains, element); !s)
                    return s;
        }
    }
    return bumpCounter(c, collection, id);
}

/// The map of a freshly decoded value, moved out rather than copied: `value` is a local of the
/// caller that is not used afterwards (and not const, so moving from it is sound).
Document takeMap(Value& value)
{
    return std::move(const_cast<ValueMap&>(value.map()));
}

// Tells three outcomes apart: an error when reading or decoding fails, an empty optional when
// there is no such document, and the document itself. Callers must test both levels before using
// the content.
Result<std::optional<Document>> readDocument(sqlite::Connection& c, const QString& collection, const QString& id)
{
    auto stmt = c.prepare("SELECT data FROM documents WHERE collection = ?1 AND id = ?2");
    if (!stmt)
        return stmt.error();
    stmt->bind(1, collection).bind(2, id);
    auto row = stmt->step();
    if (!row)
        return row.error();
    if (!*row)
        return std::optional<Document>();
    bool ok = false;
    Value value = Value::decode(stmt->blob(0), &ok);
    if (!ok || !value.isMap())
        return Error(QStringLiteral("stored document %1/%2 cannot be decoded").arg(collection, id),
                     QStringLiteral("corrupt"));
    return std::optional<Document>(takeMap(value));
}

// Rejects empty names and names with a slash, which separates collection and id in the messages
// here. update() and updateIf() check just the collection: set() and setMany() store no document
// under a bad id, so such an id ends as "not-found".
Status checkName(const QString& what, const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return Error(QStringLiteral("invalid %1 \"%2\"").arg(what, name), QStringLiteral("invalid-argument"));
    return {};
}

} // namespace

// The pool is built from m_file rather than from the moved parameter, so m_file has to be declared
// before m_pool in the class.
LocalDocumentDatabase::LocalDocumentDatabase(QString file, std::chrono::milliseconds busyLimit)
    : m_file(std::move(file)), m_pool(m_file, configure, busyLimit)
{
}

Result<std::unique_ptr<LocalDocumentDatabase>> LocalDocumentDatabase::open(const QString& file, bool create,
                                                                          std::chrono::milliseconds busyLimit)
{
    if (!create && !QFileInfo::exists(file))
        return Error(QStringLiteral("no database at %1").arg(file), QStringLiteral("unavailable"));
    {
        // A connection of its own prepares the file and is gone at the end of this block, before
        // the pool exists. Pool connections thus find WAL mode and the tables in place.
        auto first = sqlite::Connection::open(file, create, busyLimit);
        if (!first)
            return first.error();
        if (Status s = configure(**first); !s)
            return s.error();
        if (Status s = createSchema(**first); !s)
            return Error(s.error()).at(QStringLiteral("opening %1").arg(file));
    }
    return std::unique_ptr<LocalDocumentDatabase>(new LocalDocumentDatabase(file, busyLimit));
}

QString LocalDocumentDatabase::generateId()
{
    return generateDocumentId();
}

Status LocalDocumentDatabase::set(const QString& collection, const QString& id, const Document& data)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s;
    if (Status s = checkName(QStringLiteral("document id"), id); !s)
        return s;
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    return (*lease)->writeTransaction([&](sqlite::Connection& c) { return writeRows(c, collection, id, data); });
}

// Writes the documents in one transaction, which spares a synchronised commit per document. Each
// still takes its own counter value: three documents move the counter by three. If an id occurs
// twice the later entry wins, and an empty list changes nothing.
Status LocalDocumentDatabase::setMany(const QString& collection,
                                      const std::vector<std::pair<QString, Document>>& documents)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s;
    // The ids are checked before the transaction starts, so one bad id refuses the batch before a
    // row is written.
    for (const auto& [id, data] : documents)
        if (Status s = checkName(QStringLiteral("document id"), id); !s)
            return s;
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    return (*lease)->writeTransaction([&](sqlite::Connection& c) -> Status {
        for (const auto& [id, data] : documents)
            if (Status s = writeRows(c, collection, id, data); !s)
                return s;
        return {};
    });
}

Status LocalDocumentDatabase::update(const QString& collection, const QString& id, const Document& fields)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s;
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    // Reading and writing back share one transaction, so a concurrent update of other fields is
    // not lost between the two.
    return (*lease)->writeTransaction([&](sqlite::Connection& c) -> Status {
        auto current = readDocument(c, collection, id);
        if (!current)
            return current.error();
        if (!current->has_value())
            return Error(QStringLiteral("No document to update: %1/%2").arg(collection, id), QStringLiteral("not-found"));
        Document merged = std::move(**current);
        // Merges top-level fields only. Updating {a: 1, b: {x: 1}} with {b: {y: 2}} gives {a: 1,
        // b: {y: 2}}: the nested map is replaced, and fields not named stay.
        for (const auto& [key, value] : fields)
            merged[key] = value;
        return writeRows(c, collection, id, merged);
    });
}

// Compare and swap on a whole document. True means written, false means the stored document
// differs from `expected`; a missing document is an error, not false.
Result<bool> LocalDocumentDatabase::updateIf(const QString& collection, const QString& id, const Document& expected,
                                             const Document& fields)
{
    if (Status s = checkName(QStringLiteral("collection"), collection); !s)
        return s.error();
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    bool applied = false;
    // The comparison runs inside the write transaction, which holds the file's write lock, so
    // no other connection can change the document between the comparison and the write.
    Status done = (*lease)->writeTransaction([&](sqlite::Connection& c) -> Status {
        // Set again on entry, so the flag describes this run of the callback even if the
        // transaction were to run it more than once.
        applied = false;
        auto current = readDocument(c, collection, id);
        if (!current)
            return current.error();
        if (!current->has_value())
            return Error(QStringLiteral("No document to update: %1/%2").arg(collection, id), QStringLiteral("not-found"));
        // The full document must match, so a field the caller does not know of also counts as a
        // difference. Leaving here without an error writes nothing and does not move the counter.
        if (**current != expected)
            return {};
        Document merged = std::move(**current);
        for (const auto& [key, value] : fields)
            merged[key] = value;
        applied = true;
        return writeRows(c, collection, id, merged);
    });
    // The flag is set before the rows are written, so it means something only once the transaction
    // has succeeded.
    if (!done)
        return done.error();
    return applied;
}

Status LocalDocumentDatabase::remove(const QString& collection, const QString& id)
{
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    return (*lease)->writeTransaction([&](sqlite::Connection& c) -> Status {
        if (Status s = removeRows(c, collection, id); !s)
            return s;
        // The removed id is logged like a written one, which is how changedSince() reports
        // deletions: a reader asks for the document and finds none. Removing an id that does not
        // exist succeeds and moves the counter as well.
        return bumpCounter(c, collection, id);
    });
}

// A missing document is not an error: the snapshot carries the id and no data.
Result<DocumentSnapshot> LocalDocumentDatabase::get(const QString& collection, const QString& id)
{
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    auto data = readDocument(**lease, collection, id);
    if (!data)
        return data.error();
    return DocumentSnapshot{id, std::move(*data)};
}

Result<QueryResult> LocalDocumentDatabase::query(const Query& q)
{
    // Also guards the table below, which is indexed by the number of conditions and has entries
    // for 0, 1 and 2.
    if (q.conditions.size() > 2)
        return Error(QStringLiteral("a query takes at most two conditions"), QStringLiteral("invalid-argument"));
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    sqlite::Connection& c = **lease;

    // Parameters are numbered alike in the three statements: ?1 collection, ?2 limit, ?3 to ?5 the
    // first condition, ?6 to ?8 the second. Two conditions join the index with itself on the
    // document id, so both may name the same field, for instance a list containing two given
    // elements. The index key is unique per value and document, so a document appears once, and
    // results are ordered by id.
    static const char* const sqlByConditions[] = {
        "SELECT id, data FROM documents WHERE collection = ?1 ORDER BY id LIMIT ?2",
        "SELECT d.id, d.data FROM field_index f JOIN documents d ON d.collection = f.collection AND d.id = f.id "
        "WHERE f.collection = ?1 AND f.field = ?3 AND f.kind = ?4 AND f.value = ?5 ORDER BY f.id LIMIT ?2",
        "SELECT d.id, d.data FROM field_index f "
        "JOIN field_index g ON g.collection = f.collection AND g.id = f.id AND g.field = ?6 AND g.kind = ?7 AND g.value = ?8 "
        "JOIN documents d ON d.collection = f.collection AND d.id = f.id "
        "WHERE f.collection = ?1 AND f.field = ?3 AND f.kind = ?4 AND f.value = ?5 ORDER BY f.id LIMIT ?2",
    };
    auto stmt = c.prepare(sqlByConditions[q.conditions.size()]);
    if (!stmt)
        return stmt.error();
    // SQLite takes a negative LIMIT as no limit.
    stmt->bind(1, q.collection).bind(2, q.limit ? qint64(*q.limit) : qint64(-1));
    int parameter = 3;
    // Moves on by three parameters per condition, to ?3 and then ?6, matching the numbering in the
    // statements.
    for (const auto& condition : q.conditions) {
        stmt->bind(parameter, condition.field)
            .bind(parameter + 1, condition.op == Condition::Op::Equals ? IndexEquals : IndexContains)
            .bind(parameter + 2, condition.value.encode());
        parameter += 3;
    }
    QueryResult result;
    Status read = stmt->eachRow([&]() -> Status {
        bool ok = false;
        Value value = Value::decode(stmt->blob(1), &ok);
        // One document that cannot be decoded fails the whole query instead of being left out
        // unnoticed.
        if (!ok || !value.isMap())
            return Error(QStringLiteral("stored document %1/%2 cannot be decoded").arg(q.collection, stmt->text(0)),
                         QStringLiteral("corrupt"));
        result.push_back(DocumentSnapshot{stmt->text(0), takeMap(value)});
        return {};
    });
    if (!read)
        return read.error();
    return result;
}

// Collections that have not been written to have no row and are absent from the map; a reader
// should take that as counter 0, the value before the first write.
Result<std::map<QString, qint64>> LocalDocumentDatabase::changeCounters()
{
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    auto stmt = (*lease)->prepare("SELECT collection, counter FROM changes");
    if (!stmt)
        return stmt.error();
    std::map<QString, qint64> counters;
    Status read = stmt->eachRow([&] {
        counters[stmt->text(0)] = stmt->integer(1);
        return Status{};
    });
    if (!read)
        return read.error();
    return counters;
}

// Lists the documents changed after counter `since` up to and including `upTo`. An empty optional
// means the log cannot tell and the caller has to read the collection afresh; an empty list means
// nothing changed. A negative or reversed range gives the former, equal bounds the latter.
Result<std::optional<QStringList>> LocalDocumentDatabase::changedSince(const QString& collection, qint64 since,
                                                                      qint64 upTo)
{
    if (since < 0 || upTo < since)
        return std::optional<QStringList>();
    if (since == upTo)
        return std::optional<QStringList>(QStringList());
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    auto stmt = (*lease)->prepare(
        "SELECT id FROM change_log WHERE collection = ?1 AND counter > ?2 AND counter <= ?3 ORDER BY counter");
    if (!stmt)
        return stmt.error();
    stmt->bind(1, collection).bind(2, since).bind(3, upTo);
    // One entry per counter value: the range is whole exactly when every value has its entry
    // (the log may have been pruned, or written only from some point on).
    qint64 entries = 0;
    QStringList ids;
    QSet<QString> seen;
    Status read = stmt->eachRow([&] {
        // Counts log entries, not documents, while ids are listed once in order of their first
        // change. Changes to a, b and a again count as three entries and give the list a, b.
        ++entries;
        QString id = stmt->text(0);
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(std::move(id));
        }
        return Status{};
    });
    if (!read)
        return read.error();
    // For `since` 5 and `upTo` 8 the entries 6, 7 and 8 are needed. If 6 has been pruned, two are
    // found where three are expected, and a partial list would hide a change. An `upTo` beyond the
    // current counter fails the same way.
    if (entries != upTo - since)
        return std::optional<QStringList>();
    return std::optional<QStringList>(std::move(ids));
}

// The counts come from separate statements outside a common transaction, so they may belong to
// slightly different moments while others write.
Result<StoreStatistics> LocalDocumentDatabase::statistics()
{
    auto lease = m_pool.acquire();
    if (!lease)
        return lease.error();
    StoreStatistics stats;
    auto perCollection = (*lease)->prepare("SELECT collection, count(*) FROM documents GROUP BY collection");
    if (!perCollection)
        return perCollection.error();
    for (;;) {
        auto row = perCollection->step();
        if (!row)
            return row.error();
        if (!*row)
            break;
        stats.documentsPerCollection[perCollection->text(0)] = perCollection->integer(1);
    }
    auto index = (*lease)->prepare("SELECT count(*) FROM field_index");
    if (!index)
        return index.error();
    // A count without GROUP BY yields exactly one row even for an empty table, so only a failed
    // step needs handling.
    if (auto row = index->step(); !row)
        return row.error();
    stats.indexEntries = index->integer(0);
    // Recent commits may still sit in the WAL file, so its size is added. QFileInfo reports 0 for
    // a file that does not exist.
    stats.fileBytes = QFileInfo(m_file).size() + QFileInfo(m_file + QStringLiteral("-wal")).size();
    return stats;
}

} // namespace bx
