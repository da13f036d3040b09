// Stored objects in the server's database: written and read in chunks, visible only once
// complete, replaced in one step, and only under paths that cannot name anything else.
#include "server/PgObjects.h"
#include "tests/server/ServerDatabase.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) >> 2);
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PgObjects, ChunkedObjectsAppearWholeOrNotAtAll)
{
    auto pool = std::make_shared<PgPool>(migratedDatabase(), 2);
    PgObjectStorage storage(pool);
    PgObjects& objects = storage.objects();
    QTemporaryDir dir;
    const QString path = QStringLiteral("Root/c1/v1/d1.docx.encrypted");

    // Two and a half chunks in, the same bytes out.
    const QByteArray first = pattern(PgObjects::MaxChunkBytes * 5 / 2, 1);
    const auto stored = await(storage.upload(path, writeFile(dir, "first", first)));
    ASSERT_TRUE(stored.ok()) << stored.error().text().toStdString();
    EXPECT_EQ(*stored, path);
    ASSERT_TRUE(await(storage.download(path, dir.filePath("out"))).ok());
    EXPECT_EQ(readFile(dir.filePath("out")), first);
    EXPECT_EQ(objects.info(path)->chunks, 3);

    // An upload that stops half-way is no object and leaves the old one as it was; its chunks
    // go on at its end only, and only for the account that started it.
    auto unfinished = objects.startUpload(QStringLiteral("uid-1"), path);
    ASSERT_TRUE(unfinished.ok());
    ASSERT_TRUE(objects.putChunk(*unfinished, QStringLiteral("uid-1"), 0, "partial").ok());
    EXPECT_TRUE(objects.putChunk(*unfinished, QStringLiteral("uid-1"), 0, "partial").ok())
        << "the last chunk sent again after a lost answer is taken";
    EXPECT_EQ(objects.putChunk(*unfinished, QStringLiteral("uid-1"), 0, "another").error().code, "out-of-order");
    EXPECT_EQ(objects.putChunk(*unfinished, QStringLiteral("uid-1"), 3, "tial").error().code, "out-of-order");
    EXPECT_EQ(objects.putChunk(*unfinished, QStringLiteral("uid-2"), 7, "more").error().code, "not-found");
    EXPECT_EQ(objects.finishUpload(*unfinished, QStringLiteral("uid-1"), 99).error().code, "incomplete");
    EXPECT_EQ(objects.finishUpload(*unfinished, QStringLiteral("uid-1"), 14).error().code, "incomplete")
        << "the chunk sent twice is held once";
    EXPECT_EQ(objects.info(path)->size, first.size());
    EXPECT_EQ(objects.info(QStringLiteral("Root/c1/v1/never")).error().code, "not-found");

    // A reader of the old object learns that it was replaced instead of mixing two objects.
    const auto before = objects.info(path);
    const QByteArray second = pattern(1000, 2);
    ASSERT_TRUE(await(storage.upload(path, writeFile(dir, "second", second))).ok());
    // A finish asked again (its answer lost) answers the same and changes nothing.
    auto retried = objects.startUpload(QStringLiteral("uid-1"), QStringLiteral("Root/c1/v1/retried"));
    ASSERT_TRUE(retried.ok());
    ASSERT_TRUE(objects.putChunk(*retried, QStringLiteral("uid-1"), 0, "whole").ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto finished = objects.finishUpload(*retried, QStringLiteral("uid-1"), 5);
        ASSERT_TRUE(finished.ok()) << attempt;
        EXPECT_EQ(*finished, QStringLiteral("Root/c1/v1/retried"));
    }
    EXPECT_EQ(objects.info(QStringLiteral("Root/c1/v1/retried"))->size, 5);
    EXPECT_EQ(objects.read(path, 0, before->generation).error().code, "aborted");
    ASSERT_TRUE(await(storage.download(path, dir.filePath("out"))).ok());
    EXPECT_EQ(readFile(dir.filePath("out")), second);
    const auto now = objects.info(path);
    const auto tail = objects.read(path, 990, now->generation);
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(*tail, second.mid(990)) << "a read from any offset";

    ASSERT_TRUE(objects.removeStaleUploads(0).ok());
    EXPECT_EQ(objects.putChunk(*unfinished, QStringLiteral("uid-1"), 7, "more").error().code, "not-found");
    ASSERT_TRUE(await(storage.remove(path)).ok());
    EXPECT_EQ(await(storage.download(path, dir.filePath("gone"))).error().code, "not-found");
    EXPECT_FALSE(QFile::exists(dir.filePath("gone")));
}

TEST(PgObjects, PathsThatCouldNameSomethingElseAreRefused)
{
    for (const char* bad : {"", "/Root/a", "Root//a", "Root/a/", "Root/../a", "Root/./a", "Root\\a", "Root/a\nb",
                            "\\upload\\0123456789abcdef0123456789abcdef"})
        EXPECT_FALSE(PgObjects::isValidPath(QString::fromUtf8(bad))) << bad;
    for (const char* good : {"Root/c1/v1/d1.encrypted", "Root/Ç/名前.txt.encrypted", "a"})
        EXPECT_TRUE(PgObjects::isValidPath(QString::fromUtf8(good))) << good;
}
