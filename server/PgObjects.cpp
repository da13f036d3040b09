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

Error notFound(const QString& path)
{
    return Error(QStringLiteral("No object at %1").arg(path), QStringLiteral("not-found"));
}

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

Result<PgRows> PgObjects::exec(const QByteArray& sql, const PgParams& params)
{
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    return (*db)->exec(sql, params);
}

bool PgObjects::isValidPath(const QString& path)
{
    if (path.isEmpty() || path.toUtf8().size() > 1024)
        return false;
    for (const QString& segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
        for (const QChar c : segment)
            if (c == u'\\' || c.category() == QChar::Other_Control)
                return false;
    }
    return true;
}

Result<QString> PgObjects::startUpload()
{
    const QString id = QString::fromLatin1(files::randomBytes(16).toHex());
    Result<PgRows> made = exec("INSERT INTO objects (path, complete) VALUES ($1, false)", {PgParam::text(UploadPrefix + id)});
    if (!made)
        return made.error();
    return id;
}

Status PgObjects::putChunk(const QString& uploadId, qint64 n, const QByteArray& bytes)
{
    if (!isUploadId(uploadId) || n < 0 || bytes.size() > MaxChunkBytes)
        return Error(QStringLiteral("not a chunk of an upload"), QStringLiteral("invalid-argument"));
    // Only into an upload that exists and is not finished.
    Result<PgRows> stored = exec(
        "INSERT INTO object_chunks (path, n, bytes) SELECT path, $2, $3 FROM objects WHERE path = $1 AND NOT complete "
        "ON CONFLICT (path, n) DO UPDATE SET bytes = EXCLUDED.bytes",
        {PgParam::text(UploadPrefix + uploadId), PgParam::integer(n), PgParam::bytes(bytes)});
    if (!stored)
        return stored.error();
    if (stored->affected() == 0)
        return Error(QStringLiteral("no such upload"), QStringLiteral("not-found"));
    return {};
}

Status PgObjects::finishUpload(const QString& uploadId, const QString& path, qint64 size)
{
    if (!isUploadId(uploadId))
        return Error(QStringLiteral("no such upload"), QStringLiteral("not-found"));
    if (!isValidPath(path))
        return invalidPath();
    const QString temporary = UploadPrefix + uploadId;
    auto db = m_pool->acquire();
    if (!db)
        return db.error();
    return (*db)->transaction([&](PgConnection& tx) -> Status {
        Result<PgRows> upload = tx.exec("SELECT 1 FROM objects WHERE path = $1 AND NOT complete FOR UPDATE", {PgParam::text(temporary)});
        if (!upload)
            return upload.error();
        if (upload->empty())
            return Error(QStringLiteral("no such upload"), QStringLiteral("not-found"));
        Result<PgRows> chunks = tx.exec(
            "SELECT count(*), coalesce(max(n), -1), coalesce(sum(octet_length(bytes)), 0)::bigint FROM object_chunks WHERE path = $1",
            {PgParam::text(temporary)});
        if (!chunks)
            return chunks.error();
        const qint64 count = chunks->integer(0, 0);
        if (chunks->integer(0, 1) != count - 1 || chunks->integer(0, 2) != size)
            return Error(QStringLiteral("the upload is incomplete: %1 bytes in %2 chunks, %3 announced")
                             .arg(chunks->integer(0, 2))
                             .arg(count)
                             .arg(size),
                         QStringLiteral("failed-precondition"));
        // The old object goes and the upload takes its place in this one transaction.
        for (const auto& [sql, params] : std::initializer_list<std::pair<QByteArray, PgParams>>{
                 {"DELETE FROM objects WHERE path = $1", {PgParam::text(path)}},
                 {"INSERT INTO objects (path, size, complete) VALUES ($1, $2, true)", {PgParam::text(path), PgParam::integer(size)}},
                 {"UPDATE object_chunks SET path = $2 WHERE path = $1", {PgParam::text(temporary), PgParam::text(path)}},
                 {"DELETE FROM objects WHERE path = $1", {PgParam::text(temporary)}},
             }) {
            Result<PgRows> done = tx.exec(sql, params);
            if (!done)
                return done.error();
        }
        return {};
    });
}

Status PgObjects::removeStaleUploads(qint64 ageSeconds)
{
    Result<PgRows> removed = exec(
        "DELETE FROM objects WHERE NOT complete AND starts_with(path, $1) AND created < now() - make_interval(secs => $2)",
        {PgParam::text(UploadPrefix), PgParam::integer(ageSeconds)});
    return removed ? Status() : Status(removed.error());
}

Result<PgObjects::Info> PgObjects::info(const QString& path)
{
    if (!isValidPath(path))
        return invalidPath();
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

Result<QByteArray> PgObjects::chunk(const QString& path, qint64 n, const QString& generation)
{
    if (!isValidPath(path))
        return invalidPath();
    Result<PgRows> found = exec(
        "SELECT c.bytes, o.xmin::text = $3 FROM object_chunks c JOIN objects o ON o.path = c.path "
        "WHERE c.path = $1 AND c.n = $2 AND o.complete",
        {PgParam::text(path), PgParam::integer(n), PgParam::text(generation)});
    if (!found)
        return found.error();
    if (found->empty())
        return notFound(path);
    if (!found->flag(0, 1))
        return Error(QStringLiteral("the object at %1 was replaced while it was read").arg(path), QStringLiteral("aborted"));
    return found->bytes(0, 0);
}

Status PgObjects::remove(const QString& path)
{
    if (!isValidPath(path))
        return invalidPath();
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
        Result<QString> upload = objects->startUpload();
        if (!upload)
            return upload.error();
        qint64 n = 0;
        qint64 size = 0;
        while (!file.atEnd()) {
            const QByteArray piece = file.read(PgObjects::MaxChunkBytes);
            if (file.error() != QFileDevice::NoError)
                return Error(QStringLiteral("cannot read %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                             QStringLiteral("read-failed"));
            if (Status stored = objects->putChunk(*upload, n++, piece); !stored)
                return stored.error();
            size += piece.size();
        }
        if (Status finished = objects->finishUpload(*upload, path, size); !finished)
            return finished.error();
        return path;
    };
    QFuture<Result<QString>> running = QtConcurrent::run(&m_workers, job);
    Result<QString> stored = co_await running;
    co_return stored;
}

QCoro::Task<Status> PgObjectStorage::download(QString path, QString localFile)
{
    std::shared_ptr<PgObjects> objects = m_objects;
    std::function<Status()> job = [objects, path, localFile]() -> Status {
        Result<PgObjects::Info> info = objects->info(path);
        if (!info)
            return info.error();
        QSaveFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            return Error(QStringLiteral("cannot write %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                         QStringLiteral("write-failed"));
        for (qint64 n = 0; n < info->chunks; ++n) {
            Result<QByteArray> piece = objects->chunk(path, n, info->generation);
            if (!piece)
                return piece.error();
            if (file.write(*piece) != piece->size())
                return Error(QStringLiteral("cannot write %1: %2").arg(QFileInfo(localFile).fileName(), file.errorString()),
                             QStringLiteral("write-failed"));
        }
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
    std::function<Status()> job = [objects, path] { return objects->remove(path); };
    QFuture<Status> running = QtConcurrent::run(&m_workers, job);
    Status done = co_await running;
    co_return done;
}

} // namespace bx
