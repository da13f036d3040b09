/*
 * Keeps an object as one row in "objects" and its bytes in rows of "object_chunks" that carry the
 * same path. startUpload makes an incomplete row under a random id, putChunk appends to it
 * strictly in order, and finishUpload gives the chunks the target's path in one transaction. A
 * reader calls info() first and passes its generation to each read(), so a replacement in between
 * shows up as an error. PgObjectStorage drives these calls in loops over local files, as jobs on
 * its own thread pool that its coroutines await.
 */
#include "PgObjects.h"

#include "lib/base/Files.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace {

/// Uploads in progress live under this prefix, which no valid path can have ("\\" is refused).
const QString UploadPrefix = QStringLiteral("\\upload\\");

Error invalidPath()
{
    return Error(QStringLiteral("the object path is not valid"), QStringLiteral("invalid-argument"));
}

// Answers a malformed id, an id without a row and an upload of another owner alike, so a caller
// cannot tell them apart.
Error unknownUpload()
{
    return Error(QStringLiteral("no such upload"), QStringLiteral("not-found"));
}

Error notFound(const QString& path)
{
    return Error(QStringLiteral("No object at %1").arg(path), QStringLiteral("not-found"));
}

// Matches the ids startUpload makes: 16 random bytes as lowercase hex, so 32 characters. Capital
// letters are refused.
bool isUploadId(const QString& id)
{
    if (id.size() != 32)
        return false;
    for (const QChar c : id)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f'))
            return false;
    return true;
}

} // namespace

PgObjects::PgObjects(std::shared_ptr<PgPool> pool) : m_pool(std::move(pool)) {}

// The lease lasts for this one statement, and the next call may get another connection. Work that
// needs several statements in one transaction must hold a lease itself, as putChunk and
// finishUpload do.
Result<PgRows> PgObjects::exec(const QByteArray& sql, const PgParams& params)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    return (*db)->exec(sql, params);
}

bool PgObjects::isValidPath(const QString& path)
{
    // The limit counts UTF-8 bytes, not characters: 600 times "é" makes 1200 bytes and is refused.
    if (path.isEmpty() || path.toUtf8().size() > 1024)
        return false;
    // split() keeps empty parts, so "/a", "a/" and "a//b" each yield an empty segment and fail
    // here.
    for (const QString& segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
        // Refusing the backslash also keeps info(), read() and remove() away from the rows of
        // uploads, since they check their path with this function.
        for (const QChar c : segment)
            if (c == u'\\' || c.category() == QChar::Other_Control)
                return false;
    }
    return true;
}

Result<QString> PgObjects::startUpload(const QString& owner, const QString& target)
{
    // The target is checked here and then stored; finishUpload takes it from the row without
    // checking it again.
    if (!isValidPath(target))
        return invalidPath();
    const QString id = QString::fromLatin1(files::randomBytes(16).toHex());
    Result<PgRows> made = exec("INSERT INTO objects (path, complete, owner, target) VALUES ($1, false, $2, $3)",
                               {PgParam::text(UploadPrefix + id), PgParam::text(owner), PgParam::text(target)});
    if (!made)
        return made.error();
    return id;
}

Status PgObjects::putChunk(const QString& uploadId, const QString& owner, qint64 offset, const QByteArray& bytes)
{
    if (!isUploadId(uploadId))
        return unknownUpload();
    // Checked before a connection is taken, so an oversized chunk costs no database work.
    if (bytes.size() > MaxChunkBytes)
        return Error(QStringLiteral("a chunk holds at most %1 bytes").arg(MaxChunkBytes), QStringLiteral("too-large"));
    const QString temporary = UploadPrefix + uploadId;
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    // Without a quota or an owner the sum over the owner's objects is skipped altogether;
    // PgObjectStorage uploads with an empty owner and so takes this way.
    const bool limited = m_quota > 0 && !owner.isEmpty();
    Status appended = (*db)->transaction([&](PgConnection& tx) -> Status {
        // The upload's row is locked, so two chunks of one upload are appended one after the other.
        Result<PgRows> upload = tx.exec("SELECT target FROM objects WHERE path = $1 AND NOT complete AND owner = $2 FOR UPDATE",
                                        {PgParam::text(temporary), PgParam::text(owner)});
        if (!upload)
            return upload.error();
        // A finished upload also ends here, because the query asks for NOT complete: no chunk can
        // be added once its bytes belong to the object.
        if (upload->empty())
            return unknownUpload();
        // Complete objects count with their recorded size, unfinished uploads with the chunks they
        // hold so far. This upload is left out because its bytes enter below through `offset`, and
        // the object at its target because the upload will replace it.
        if (limited) {
            // One owner's chunks are counted one at a time, on whichever process they arrive.
            Result<PgRows> used = tx.exec(
                "SELECT pg_advisory_xact_lock(1651, hashtext($1)), "
                "  (SELECT coalesce(sum(CASE WHEN o.complete THEN o.size ELSE "
                "     (SELECT coalesce(sum(octet_length(c.bytes)), 0) FROM object_chunks c WHERE c.path = o.path) END), 0)::bigint "
                "   FROM objects o WHERE o.owner = $1 AND o.path <> $2 AND o.path <> $3"
                // A finished upload's row only answers a finish asked again; its bytes are the object's.
                "   AND NOT (o.complete AND starts_with(o.path, $4)))",
                {PgParam::text(owner), PgParam::text(temporary), PgParam::text(upload->text(0, 0)), PgParam::text(UploadPrefix)});
            if (!used)
                return used.error();
            // With a quota of 100, 60 bytes in use and an offset of 30, a chunk of 10 still fits
            // (60 + 30 + 10 = 100) and one of 11 does not.
            if (used->integer(0, 1) + offset + bytes.size() > m_quota)
                return Error(QStringLiteral("the upload would take the account over its storage quota of %1 bytes "
                                            "(%2 bytes are in use); nothing of it was stored")
                                 .arg(m_quota)
                                 .arg(used->integer(0, 1)),
                             QStringLiteral("quota-exceeded"));
        }
        // The count becomes the number of the next chunk, the sum is the offset at which it has to
        // start.
        Result<PgRows> held = tx.exec(
            "SELECT count(*), coalesce(sum(octet_length(bytes)), 0)::bigint FROM object_chunks WHERE path = $1",
            {PgParam::text(temporary)});
        if (!held)
            return held.error();
        // If the upload holds 300 bytes and 100 bytes arrive for offset 200, they end where the
        // upload ends and may be a repeat. The stored bytes decide: when they differ, the offset
        // check below refuses the chunk, as 300 is not 200. An empty chunk would pass this sum
        // without being a repeat, so it is excluded.
        if (!bytes.isEmpty() && held->integer(0, 1) == offset + bytes.size()) {
            // The last chunk again, sent once more because its answer was lost: taken once.
            Result<PgRows> last = tx.exec("SELECT bytes = $3 FROM object_chunks WHERE path = $1 AND start = $2",
                                          {PgParam::text(temporary), PgParam::integer(offset), PgParam::bytes(bytes)});
            if (!last)
                return last.error();
            if (!last->empty() && last->flag(0, 0))
                return {};
        }
        // This keeps the chunks free of gaps and overlaps: each `start` is the total length of the
        // chunks before it, which read() relies on to find an offset.
        if (held->integer(0, 1) != offset)
            return Error(QStringLiteral("the chunk is at %1, the upload holds %2 bytes").arg(offset).arg(held->integer(0, 1)),
                         QStringLiteral("out-of-order"));
        Result<PgRows> stored = tx.exec("INSERT INTO object_chunks (path, n, start, bytes) VALUES ($1, $2, $3, $4)",
                                        {PgParam::text(temporary), PgParam::integer(held->integer(0, 0)),
                                         PgParam::integer(offset), PgParam::bytes(bytes)});
        return stored ? Status() : Status(stored.error());
    });
    // Quota is the one failure that drops the upload; after others, such as "out-of-order", it
    // stays and can be continued. The outcome of this delete is ignored so that the caller still
    // gets the quota error.
    if (!appended && appended.error().code == QLatin1String("quota-exceeded"))
        (void)(*db)->exec("DELETE FROM objects WHERE path = $1 AND NOT complete AND owner = $2",
                          {PgParam::text(temporary), PgParam::text(owner)});
    return appended;
}

Result<QString> PgObjects::finishUpload(const QString& uploadId, const QString& owner, qint64 size)
{
    if (!isUploadId(uploadId))
        return unknownUpload();
    const QString temporary = UploadPrefix + uploadId;
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    // Filled inside the transaction on both successful ways through it, so a repeated finish
    // returns the same target as the first.
    QString path;
    Status finished = (*db)->transaction([&](PgConnection& tx) -> Status {
        // This is the row putChunk locks too, so a chunk being appended and the finish wait for
        // each other, and the sum below is taken with no append under way.
        Result<PgRows> upload = tx.exec("SELECT target, complete, size FROM objects WHERE path = $1 AND owner = $2 FOR UPDATE",
                                        {PgParam::text(temporary), PgParam::text(owner)});
        if (!upload)
            return upload.error();
        if (upload->empty())
            return unknownUpload();
        path = upload->text(0, 0);
        // The size comes from the row here, because the chunks have moved to the target's path and
        // a sum over this one would give 0.
        if (upload->flag(0, 1)) {
            // Finished before; the finish is asked again because its answer was lost.
            if (upload->integer(0, 2) != size)
                return Error(QStringLiteral("the upload held %1 bytes, not %2").arg(upload->integer(0, 2)).arg(size),
                             QStringLiteral("incomplete"));
            return {};
        }
        Result<PgRows> held = tx.exec("SELECT coalesce(sum(octet_length(bytes)), 0)::bigint FROM object_chunks WHERE path = $1",
                                      {PgParam::text(temporary)});
        if (!held)
            return held.error();
        // An upload without chunks sums to 0, so finishing it with size 0 makes a valid empty
        // object.
        if (held->integer(0, 0) != size)
            return Error(QStringLiteral("the upload holds %1 bytes, not %2").arg(held->integer(0, 0)).arg(size),
                         QStringLiteral("incomplete"));
        // The old object goes and the upload takes its place in this one transaction.
        for (const auto& [sql, params] : std::initializer_list<std::pair<QByteArray, PgParams>>{
                 {"DELETE FROM objects WHERE path = $1", {PgParam::text(path)}},
                 {"INSERT INTO objects (path, size, complete, owner) VALUES ($1, $2, true, $3)",
                  {PgParam::text(path), PgParam::integer(size), PgParam::text(owner)}},
                 {"UPDATE object_chunks SET path = $2 WHERE path = $1", {PgParam::text(temporary), PgParam::text(path)}},
                 // The upload's row stays, marked finished and without chunks, so that a finish
                 // asked again gives the same answer; removeStaleUploads clears it.
                 {"UPDATE objects SET complete = true, size = $2 WHERE path = $1",
                  {PgParam::text(temporary), PgParam::integer(size)}},
             }) {
            // The list runs in order and stops at the first failure. The old row has to go before
            // the new one takes its path, and the chunks follow once that row exists. They keep
            // their `n` and `start`, so offsets stay valid under the new path.
            Result<PgRows> done = tx.exec(sql, params);
            if (!done)
                return done.error();
        }
        return {};
    });
    if (!finished)
        return finished.error();
    return path;
}

// Age counts from the start of the upload, and chunks do not renew it. An upload still running
// past `ageSeconds` is dropped and its next chunk gets "not-found", so the age must exceed the
// longest upload expected. A finish repeated after the cleanup gets "not-found" as well.
Status PgObjects::removeStaleUploads(qint64 ageSeconds)
{
    Result<PgRows> removed = exec(
        "DELETE FROM objects WHERE starts_with(path, $1) AND created < now() - make_interval(secs => $2)",
        {PgParam::text(UploadPrefix), PgParam::integer(ageSeconds)});
    return removed ? Status() : Status(removed.error());
}

Result<PgObjects::Info> PgObjects::info(const QString& path)
{
    if (!isValidPath(path))
        return invalidPath();
    // The generation is xmin, the id of the transaction that wrote this version of the row.
    // finishUpload deletes and inserts the row, so a replacement carries another value even when
    // its size is the same.
    Result<PgRows> found = exec(
        "SELECT o.size, (SELECT count(*) FROM object_chunks c WHERE c.path = o.path), o.xmin::text FROM objects o "
        "WHERE o.path = $1 AND o.complete",
        {PgParam::text(path)});
    if (!found)
        return found.error();
    if (found->empty())
        return notFound(path);
    return Info{found->integer(0, 0), found->integer(0, 1), found->text(0, 2)};
}

Result<QByteArray> PgObjects::read(const QString& path, qint64 offset, const QString& generation)
{
    if (!isValidPath(path))
        return invalidPath();
    // The lateral join picks the last chunk that starts at or before `offset`. Being a left join,
    // it still gives a row for an object without chunks, which sets an empty object apart from a
    // missing one. Generation, size and bytes come from one statement and so belong together.
    Result<PgRows> found = exec(
        "SELECT o.xmin::text = $3, o.size, c.start, c.bytes FROM objects o "
        "LEFT JOIN LATERAL (SELECT start, bytes FROM object_chunks WHERE path = o.path AND start <= $2 "
        "                   ORDER BY start DESC LIMIT 1) c ON true "
        "WHERE o.path = $1 AND o.complete",
        {PgParam::text(path), PgParam::integer(offset), PgParam::text(generation)});
    if (!found)
        return found.error();
    if (found->empty())
        return notFound(path);
    // Comes before the range check: if a shorter object has taken the place, the reader learns of
    // the replacement and is not told that its offset is wrong.
    if (!found->flag(0, 0))
        return Error(QStringLiteral("the object at %1 was replaced while it was read").arg(path), QStringLiteral("aborted"));
    // An offset equal to the size is allowed and yields no bytes, which is how a reader sees the
    // end.
    if (offset < 0 || offset > found->integer(0, 1))
        return Error(QStringLiteral("no such part of the object"), QStringLiteral("malformed"));
    // No chunk was found although the offset is in range: the object is empty.
    if (found->isNull(0, 2))
        return QByteArray();
    // With chunks starting at 0 and 1048576, offset 1500000 finds the second one and skips its
    // first 451424 bytes.
    return found->bytes(0, 3).mid(offset - found->integer(0, 2));
}

Status PgObjects::remove(const QString& path)
{
    if (!isValidPath(path))
        return invalidPath();
    // The number of deleted rows is not looked at, so removing an object that does not exist
    // succeeds.
    Result<PgRows> removed = exec("DELETE FROM objects WHERE path = $1 AND complete", {PgParam::text(path)});
    return removed ? Status() : Status(removed.error());
}

PgObjectStorage::PgObjectStorage(std::shared_ptr<PgPool> pool, int workers)
    : m_objects(std::make_shared<PgObjects>(std::move(pool)))
{
    m_workers.setMaxThreadCount(std::max(1, workers));
}

PgObjectStorage::~PgObjectStorage()
{
    // Blocks until the jobs have ended, since they run on threads of m_workers; the PgObjects they
    // use is held by the jobs themselves.
    m_workers.waitForDone();
}

QCoro::Task<Result<QString>> PgObjectStorage::upload(QString path, QString localFile)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    std::function<Result<QString>()> job = [objects, path, localFile]() -> Result<QString> {
        if (!PgObjects::isValidPath(path))
            return invalidPath();
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("cannot read %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                         QStringLiteral("read-failed"));
        // From here on, an early return leaves the upload's rows behind for removeStaleUploads.
        Result<QString> upload = objects->startUpload(QString(), path);
        if (!upload)
            return upload.error();
        qint64 size = 0;
        // `size` is both the offset of the next chunk and, in the end, the total to finish with. A
        // file of 2500000 bytes goes out at offsets 0, 1048576 and 2097152 and finishes with
        // 2500000; an empty file skips the loop and finishes with 0.
        while (!file.atEnd()) {
            const QByteArray piece = file.read(PgObjects::MaxChunkBytes);
            // A failed read can return fewer bytes or none, just like the end of the file, so the
            // error is checked before the piece is stored.
            if (file.error() != QFileDevice::NoError)
                return Error(QStringLiteral("cannot read %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                             QStringLiteral("read-failed"));
            if (Status stored = objects->putChunk(*upload, QString(), size, piece); !stored)
                return stored.error();
            size += piece.size();
        }
        Result<QString> finished = objects->finishUpload(*upload, QString(), size);
        if (!finished)
            return finished.error();
        return path;
    };
    QFuture<Result<QString>> running = QtConcurrent::run(&m_workers, job);
    // Nothing of `this` is used from here on, so the coroutine may resume after the storage is
    // gone.
    Result<QString> stored = co_await running;
    co_return stored;
}

QCoro::Task<Status> PgObjectStorage::download(QString path, QString localFile)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    std::function<Status()> job = [objects, path, localFile]() -> Status {
        // Gives the loop its end and the generation to hold on to; an invalid path or a missing
        // object returns before the local file is opened.
        Result<PgObjects::Info> info = objects->info(path);
        if (!info)
            return info.error();
        // QSaveFile writes to a temporary file until commit(). A return before that discards it
        // and leaves an existing file at `localFile` as it was.
        QSaveFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            return Error(QStringLiteral("cannot write %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                         QStringLiteral("write-failed"));
        for (qint64 offset = 0; offset < info->size;) {
            Result<QByteArray> piece = objects->read(path, offset, info->generation);
            if (!piece)
                return piece.error();
            // An empty piece would not move `offset`, and the loop would run forever; the size
            // check below turns this exit into an error.
            if (piece->isEmpty())
                break;
            if (file.write(*piece) != piece->size())
                return Error(QStringLiteral("cannot write %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                             QStringLiteral("write-failed"));
            offset += piece->size();
        }
        // Compares what was written with the size info() gave, so a short file is not committed.
        if (file.size() != info->size)
            return Error(QStringLiteral("the object at %1 changed while it was read").arg(path), QStringLiteral("aborted"));
        if (!file.commit())
            return Error(QStringLiteral("cannot write %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                         QStringLiteral("write-failed"));
        return {};
    };
    QFuture<Status> running = QtConcurrent::run(&m_workers, job);
    Status done = co_await running;
    co_return done;
}

QCoro::Task<Status> PgObjectStorage::remove(QString path)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    // The path is checked inside the job, so an invalid one is reported through the awaited Status
    // like a database error.
    std::function<Status()> job = [objects, path] { return objects->remove(path); };
    QFuture<Status> running = QtConcurrent::run(&m_workers, job);
    Status done = co_await running;
    co_return done;
}

} // namespace bx
