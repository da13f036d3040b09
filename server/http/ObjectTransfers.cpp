/*
 * Moves objects in chunks by keeping each transfer as two files in a staging folder: a .json
 * naming the account and path, and a .part with the bytes. Starting a transfer makes the pair
 * under a new id, and later calls check the .json through owner before they touch the bytes.
 * Finishing an upload hands the .part to the storage, and serving the last chunk ends a download;
 * both then remove the pair. Nothing about a transfer is kept in memory between calls.
 */
#include "ObjectTransfers.h"

#include "lib/base/Files.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/server/WireProtocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace bx {

namespace {
Error unknownTransfer()
{
    return Error(QStringLiteral("no such transfer"), QStringLiteral("not-found"));
}

// The id comes from the caller and becomes part of a file name, so it may hold only ASCII letters
// and digits: a '/' or '.' could name another file.
bool plainId(const QString& id)
{
    return !id.isEmpty() && id.size() <= 64
           && std::all_of(id.begin(), id.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
}

// 18 random bytes give 24 Base64 characters; dropping '-' and '_' leaves at most 24 letters and
// digits, which plainId accepts.
QString newId()
{
    return QString::fromLatin1(files::randomBytes(18).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        .remove(QLatin1Char('-'))
        .remove(QLatin1Char('_'));
}
} // namespace

StagedObjectTransfers::StagedObjectTransfers(ObjectStorage& storage, QString stagingFolder)
    : m_storage(storage), m_folder(std::move(stagingFolder))
{
}

QString StagedObjectTransfers::stagedFile(const QString& id) const
{
    return m_folder + QLatin1Char('/') + id + QStringLiteral(".part");
}

// A bad id, a missing .json, another account's transfer and a differing path all get the same
// answer, so it does not tell the caller which it was. An empty path skips the path check, as the
// upload calls do.
Result<QString> StagedObjectTransfers::owner(const QString& id, const QString& uid, const QString& path) const
{
    if (!plainId(id))
        return unknownTransfer();
    QFile about(m_folder + QLatin1Char('/') + id + QStringLiteral(".json"));
    if (!about.open(QIODevice::ReadOnly))
        return unknownTransfer();
    const QJsonObject json = QJsonDocument::fromJson(about.readAll()).object();
    if (json.value(QStringLiteral("uid")).toString() != uid
        || (!path.isEmpty() && json.value(QStringLiteral("path")).toString() != path))
        return unknownTransfer();
    return json.value(QStringLiteral("path")).toString();
}

QCoro::Task<Result<QString>> StagedObjectTransfers::startUpload(QString uid, QString path)
{
    const QString id = newId();
    const QJsonObject about{{QStringLiteral("uid"), uid}, {QStringLiteral("path"), path}};
    if (Status written = files::writeFileAtomically(m_folder + QLatin1Char('/') + id + QStringLiteral(".json"),
                                                    QJsonDocument(about).toJson(), files::Sharing{});
        !written)
        co_return written.error();
    QFile staged(stagedFile(id));
    if (!staged.open(QIODevice::WriteOnly))
        co_return Error(QStringLiteral("cannot stage the upload"), QStringLiteral("internal"));
    co_return id;
}

QCoro::Task<Status> StagedObjectTransfers::appendChunk(QString uid, QString upload, qint64 offset, QByteArray bytes)
{
    auto path = owner(upload, uid);
    if (!path)
        co_return path.error();
    if (bytes.size() > wire::MaxChunkBytes)
        co_return Error(QStringLiteral("a chunk holds at most %1 bytes").arg(wire::MaxChunkBytes), QStringLiteral("too-large"));
    QFile staged(stagedFile(upload));
    if (!staged.open(QIODevice::ReadWrite | QIODevice::Append))
        co_return unknownTransfer();
    // With 300 bytes staged, a chunk of 100 at 200 that equals the last 100 bytes is a repeat and
    // is not written again. A new chunk at 300 passes on to the write below; one at 400 is out of
    // order.
    if (!bytes.isEmpty() && staged.size() == offset + bytes.size() && staged.seek(offset) && staged.read(bytes.size()) == bytes)
        co_return Status{}; // the last chunk again, its answer lost on the way
    if (staged.size() != offset)
        co_return Error(QStringLiteral("the chunk is at %1, the upload holds %2 bytes").arg(offset).arg(staged.size()),
                        QStringLiteral("out-of-order"));
    // The comparison above may have moved the position, so it is set to the end again.
    if (!staged.seek(staged.size()) || staged.write(bytes) != bytes.size())
        co_return Error(QStringLiteral("cannot stage the chunk"), QStringLiteral("internal"));
    co_return Status{};
}

QCoro::Task<Result<QString>> StagedObjectTransfers::finishUpload(QString uid, QString upload, qint64 size)
{
    auto path = owner(upload, uid);
    if (!path)
        co_return path.error();
    const QString staged = stagedFile(upload);
    // A wrong size leaves both files in place, so the client can still send what is missing.
    if (QFileInfo(staged).size() != size)
        co_return Error(QStringLiteral("the upload holds %1 bytes, not %2").arg(QFileInfo(staged).size()).arg(size),
                        QStringLiteral("incomplete"));
    QCoro::Task<Result<QString>> storing = m_storage.upload(*path, staged);
    auto stored = co_await storing;
    // Only now, as the storage reads from this file while the upload is awaited. The pair goes
    // even if storing failed, so another try needs a new upload.
    QFile::remove(staged);
    QFile::remove(m_folder + QLatin1Char('/') + upload + QStringLiteral(".json"));
    co_return stored;
}

QCoro::Task<Result<ObjectTransfers::Chunk>> StagedObjectTransfers::readChunk(QString uid, QString path, qint64 offset, QString tag)
{
    if (tag.isEmpty()) {
        if (offset != 0)
            co_return Error(QStringLiteral("a download starts at 0"), QStringLiteral("malformed"));
        tag = newId();
        const QJsonObject about{{QStringLiteral("uid"), uid}, {QStringLiteral("path"), path}};
        if (Status written = files::writeFileAtomically(m_folder + QLatin1Char('/') + tag + QStringLiteral(".json"),
                                                        QJsonDocument(about).toJson(), files::Sharing{});
            !written)
            co_return written.error();
        QCoro::Task<Status> copying = m_storage.download(path, stagedFile(tag));
        Status copied = co_await copying;
        if (!copied) {
            QFile::remove(m_folder + QLatin1Char('/') + tag + QStringLiteral(".json"));
            co_return copied.error();
        }
    } else if (auto known = owner(tag, uid, path); !known) {
        co_return Error(QStringLiteral("the download is over or unknown; start again"), QStringLiteral("object-changed"));
    }
    QFile staged(stagedFile(tag));
    // An offset equal to the size is allowed, which lets an empty object be read: offset 0, size
    // 0, no bytes.
    if (!staged.open(QIODevice::ReadOnly) || offset < 0 || offset > staged.size() || !staged.seek(offset))
        co_return Error(QStringLiteral("no such part of the object"), QStringLiteral("malformed"));
    Chunk chunk;
    chunk.size = staged.size();
    chunk.tag = tag;
    chunk.bytes = staged.read(wire::MaxChunkBytes);
    // The last chunk ends the download. If a chunk held 100 bytes, an object of 250 would be read
    // at 0, 100 and 200, where 200 + 50 reaches 250 and the pair is removed; the tag is unknown
    // from then on.
    if (offset + chunk.bytes.size() >= chunk.size) {
        staged.close();
        QFile::remove(stagedFile(tag));
        QFile::remove(m_folder + QLatin1Char('/') + tag + QStringLiteral(".json"));
    }
    co_return chunk;
}

// Goes by each file's time of last change: one changed 3601 seconds ago is removed, one changed
// 3599 seconds ago stays.
void StagedObjectTransfers::sweep()
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-StaleSeconds);
    for (const QFileInfo& info : QDir(m_folder).entryInfoList(QDir::Files))
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.absoluteFilePath());
}

} // namespace bx
