/*
 * Moves whole files to and from the object server as a series of request and answer maps sent over
 * one shared connection. An upload opens a session, passes chunks and then the total size through
 * the retrying uploadStep, and returns the path named in the finish answer. A download repeats one
 * request at a growing offset until the announced size is reached. Only chunk and finish requests
 * are retried; start, download and remove fail on the first error.
 */
#include "ServerObjectStorage.h"

#include "store/cloud/server/ServerConnection.h"
#include "store/cloud/server/WireProtocol.h"

#include <QFile>
#include <QSaveFile>
#include <QCoroTimer>

namespace bx {

using namespace wire;

QCoro::Task<Result<QCborMap>> ServerObjectStorage::uploadStep(QString path, QCborMap body)
{
    // With four tries there are three waits, 250, 500 and 1000 ms, so a dead connection adds 1.75
    // seconds of waiting before the last error is returned.
    std::chrono::milliseconds wait = FirstRetryWait;
    for (int tried = 1;; ++tried) {
        QCoro::Task<Result<QCborMap>> calling = m_connection.call(path, body);
        auto answer = co_await calling;
        // Only the code "network" leads to another try. A refusal by the server goes straight
        // back, as does the fourth failure.
        if (answer || answer.error().code != QLatin1String("network") || tried == UploadStepTries)
            co_return answer;
        QCoro::Task<> waiting = QCoro::sleepFor(wait);
        co_await waiting;
        wait *= 2;
    }
}

QCoro::Task<Result<QString>> ServerObjectStorage::upload(QString path, QString localFile)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        co_return Error(QStringLiteral("cannot read %1: %2").arg(localFile, file.errorString()), QStringLiteral("io"));
    QCoro::Task<Result<QCborMap>> starting =
        m_connection.call(QString::fromLatin1(path::UploadStart), QCborMap{{key::Path, path}});
    auto started = co_await starting;
    if (!started)
        co_return started.error();
    const QString upload = started->value(key::Upload).toString();
    QByteArray buffer(MaxChunkBytes, Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            co_return Error(QStringLiteral("cannot read %1: %2").arg(localFile, file.errorString()), QStringLiteral("io"));
        // An empty file reaches this on the first read, so no chunk is sent and the finish step
        // reports size 0.
        if (read == 0)
            break;
        QCoro::Task<Result<QCborMap>> sending = uploadStep(
            QString::fromLatin1(path::UploadChunk),
            QCborMap{{key::Upload, upload}, {key::Offset, offset}, {key::Bytes, QByteArray::fromRawData(buffer.constData(), read)}});
        auto sent = co_await sending;
        if (!sent)
            co_return sent.error();
        // Moves on only after the server took the chunk. A file of 2.5 MiB is sent at offsets 0,
        // 1048576 and 2097152, then finished with size 2621440.
        offset += read;
    }
    QCoro::Task<Result<QCborMap>> finishing =
        uploadStep(QString::fromLatin1(path::UploadFinish), QCborMap{{key::Upload, upload}, {key::Size, offset}});
    auto finished = co_await finishing;
    if (!finished)
        co_return finished.error();
    co_return finished->value(key::Path).toString();
}

QCoro::Task<Status> ServerObjectStorage::download(QString path, QString localFile)
{
    QSaveFile target(localFile);
    if (!target.open(QIODevice::WriteOnly))
        co_return Error(QStringLiteral("cannot write %1: %2").arg(localFile, target.errorString()), QStringLiteral("io"));
    qint64 offset = 0;
    QString tag;
    for (;;) {
        QCborMap request{{key::Path, path}, {key::Offset, offset}};
        // The first request has no tag; later ones carry the tag of the preceding answer.
        if (!tag.isEmpty())
            request.insert(key::Tag, tag);
        QCoro::Task<Result<QCborMap>> fetching = m_connection.call(QString::fromLatin1(path::Download), request);
        auto chunk = co_await fetching;
        if (!chunk) {
            target.cancelWriting();
            co_return chunk.error();
        }
        tag = chunk->value(key::Tag).toString();
        const QByteArray bytes = chunk->value(key::Bytes).toByteArray();
        const qint64 size = chunk->value(key::Size).toInteger();
        if (target.write(bytes) != bytes.size()) {
            target.cancelWriting();
            co_return Error(QStringLiteral("cannot write %1: %2").arg(localFile, target.errorString()), QStringLiteral("io"));
        }
        offset += bytes.size();
        // Tested before the check for empty bytes, so that an object of size 0 ends here and
        // commits an empty file.
        if (offset >= size)
            break;
        // Without this an answer that brings no bytes would leave offset where it is and the loop
        // would repeat the same request forever.
        if (bytes.isEmpty()) {
            target.cancelWriting();
            co_return Error(QStringLiteral("the server sent no part of %1 at %2").arg(path).arg(offset), QStringLiteral("internal"));
        }
    }
    if (!target.commit())
        co_return Error(QStringLiteral("cannot write %1: %2").arg(localFile, target.errorString()), QStringLiteral("io"));
    co_return Status{};
}

QCoro::Task<Status> ServerObjectStorage::remove(QString path)
{
    QCoro::Task<Result<QCborMap>> removing =
        m_connection.call(QString::fromLatin1(path::RemoveObject), QCborMap{{key::Path, path}});
    auto removed = co_await removing;
    if (!removed)
        co_return removed.error();
    co_return Status{};
}

} // namespace bx
