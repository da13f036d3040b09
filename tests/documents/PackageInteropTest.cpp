// Packages against the standard tools: what we write, `openssl enc` decrypts and `unzip`
// reads; what `zip` and `openssl enc` write, we unpack. Key and vector go to openssl in hex.
#include "PackageTestSupport.h"

#include "documents/DocumentPackage.h"
#include "lib/base/Files.h"
#include "tests/support/Printers.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <functional>

namespace bx {
namespace {

using namespace bx::test;
namespace pkg = bx::documentpackage;

// The default exitCode of -1 matters: a run that never produced a result comes back as ToolRun{},
// and a check for exit code 0 then fails without a separate flag.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool (not through a shell); stdin and stdout may be files.
ToolRun run(const QString& program, const QStringList& arguments, const QString& inputFile = {},
        const QString& outputFile = {})
{
    QProcess process;
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    // With standard output sent to a file, `out` comes back empty and only `err` is left to
    // explain a failure.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so a failed start
    // and a run longer than 120 seconds both give the default result.
    if (!process.waitForFinished(120000))
        return {};
    // After a crash exitCode() means nothing, so a crash is reported as -1 too.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// The parameter pairs a label with a function that makes the content. The function runs inside the
// test body, so megabytes of data are not built while the tests are being registered.
class StandardTools : public ::testing::TestWithParam<std::pair<const char*, std::function<QByteArray()>>>
{
protected:
    void SetUp() override
    {
        // A missing tool fails the test instead of skipping it, and a fatal failure in SetUp keeps
        // the test body from running.
        for (const char* tool : {"openssl", "zip", "unzip"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing; scripts/bootstrap.sh installs it";
    }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // -K and -iv take raw values, so openssl derives nothing from a password and writes no salt
    // header: its file is bare CBC ciphertext. The 32-byte key becomes 64 hex digits, the 16-byte
    // vector 32.
    QStringList opensslArguments(bool decrypt, const QByteArray& vector) const
    {
        return {QStringLiteral("enc"), decrypt ? QStringLiteral("-d") : QStringLiteral("-e"),
                QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"), QString::fromLatin1(packageKey().toHex()),
                QStringLiteral("-iv"), QString::fromLatin1(vector.toHex())};
    }

    QTemporaryDir m_dir;
};

// The document's deflate stream as libzip writes it at the package's level: the bytes packages
// were made of before they were packed here.
QByteArray libzipDeflate(const QString& file, const QString& archivePath)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
    const zip_int64_t index = source ? zip_file_add(archive, "d", source, 0) : -1;
    if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0 || zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error);
    zip_file_t* raw = archive ? zip_fopen_index(archive, 0, ZIP_FL_COMPRESSED) : nullptr;
    QByteArray bytes;
    char buffer[65536];
    zip_int64_t got = 0;
    while (raw && (got = zip_fread(raw, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, qsizetype(got));
    if (raw)
        zip_fclose(raw);
    if (archive)
        zip_close(archive);
    return bytes;
}

// On one core, and with its blocks deflated on several (joined into one deflate stream), the
// package is a standard archive inside standard AES: openssl decrypts it, unzip tests and
// extracts it, and with one core its content is exactly the deflate stream libzip made of it.
TEST_P(StandardTools, OurPackageDecryptsWithOpensslAndUnzips)
{
    const QByteArray content = GetParam().second();
    writeBytes(path(QStringLiteral("doc.bin")), content);
    for (const int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        Status packed = pkg::pack(path(QStringLiteral("doc.bin")), path(QStringLiteral("doc.bin.encrypted")),
                                  packageKey(), pkg::PackOptions{threads});
        ASSERT_TRUE(packed.ok()) << packed.error().text().toStdString();
        const QByteArray package = readBytes(path(QStringLiteral("doc.bin.encrypted")));
        writeBytes(path(QStringLiteral("cipher.bin")), package.mid(16));

        QStringList decrypt = opensslArguments(true, package.left(16));
        decrypt << QStringLiteral("-in") << path(QStringLiteral("cipher.bin")) << QStringLiteral("-out")
                << path(QStringLiteral("archive.zip"));
        const ToolRun decrypted = run(QStringLiteral("openssl"), decrypt);
        ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err.toStdString();
        const ToolRun tested = run(QStringLiteral("unzip"), {QStringLiteral("-t"), path(QStringLiteral("archive.zip"))});
        EXPECT_EQ(tested.exitCode, 0) << tested.out.toStdString() << tested.err.toStdString();
        const ToolRun unzipped = run(QStringLiteral("unzip"), {QStringLiteral("-p"), path(QStringLiteral("archive.zip"))});
        ASSERT_EQ(unzipped.exitCode, 0) << unzipped.err.toStdString();
        EXPECT_EQ(unzipped.out, content);

        Status unpacked = pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), path(QStringLiteral("copy.bin")),
                                      packageKey());
        ASSERT_TRUE(unpacked.ok()) << unpacked.error().text().toStdString();
        EXPECT_EQ(readBytes(path(QStringLiteral("copy.bin"))), content);

        if (threads == 1) {
            // The content follows the local header and its name; the data descriptor follows it.
            const QByteArray archive = readBytes(path(QStringLiteral("archive.zip")));
            const QByteArray expected = libzipDeflate(path(QStringLiteral("doc.bin")), path(QStringLiteral("libzip.zip")));
            ASSERT_FALSE(expected.isEmpty() && !content.isEmpty());
            const qsizetype start = 30 + QByteArray("doc.bin.encrypted").size();
            EXPECT_TRUE(archive.mid(start, expected.size()) == expected);
            EXPECT_EQ(archive.mid(start + expected.size(), 4), QByteArray("PK\x07\x08", 4));
        }
    }
}

TEST_P(StandardTools, PackagesOfZipAndOpensslUnpack)
{
    const QByteArray content = GetParam().second();
    writeBytes(path(QStringLiteral("source.bin")), content);
    // As a file entry, streamed from standard input (sizes in a trailing data descriptor, entry
    // named "-") and with ZIP64 fields: the shapes other writers produce.
    const ToolRun archived = run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-j"),
                                                      path(QStringLiteral("file.zip")), path(QStringLiteral("source.bin"))});
    ASSERT_EQ(archived.exitCode, 0) << archived.err.toStdString();
    const ToolRun streamed = run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-"), QStringLiteral("-")},
                             path(QStringLiteral("source.bin")), path(QStringLiteral("streamed.zip")));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
    // With ZIP64 records and sizes, as writers give entries of 4 GiB and more.
    const ToolRun forced = run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-j"),
                                                     QStringLiteral("-fz"), path(QStringLiteral("zip64.zip")),
                                                     path(QStringLiteral("source.bin"))});
    ASSERT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    // With an archive comment longer than the end a package written here has, so that the end
    // records are searched for further back.
    ASSERT_TRUE(QFile::copy(path(QStringLiteral("file.zip")), path(QStringLiteral("commented.zip"))));
    QByteArray comment;
    for (int line = 0; line < 300; ++line)
        comment += "a comment line of the archive, number " + QByteArray::number(line) + "\n";
    writeBytes(path(QStringLiteral("comment.txt")), comment);
    const ToolRun commented = run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-z"), path(QStringLiteral("commented.zip"))},
                                  path(QStringLiteral("comment.txt")));
    ASSERT_EQ(commented.exitCode, 0) << commented.err.toStdString();
    ASSERT_GT(QFileInfo(path(QStringLiteral("commented.zip"))).size(), QFileInfo(path(QStringLiteral("file.zip"))).size() + 8000);

    for (const QString& archive : {QStringLiteral("file.zip"), QStringLiteral("streamed.zip"), QStringLiteral("zip64.zip"),
                                   QStringLiteral("commented.zip")}) {
        SCOPED_TRACE(archive.toStdString());
        const QByteArray vector = files::randomBytes(16);
        QStringList encrypt = opensslArguments(false, vector);
        encrypt << QStringLiteral("-in") << path(archive) << QStringLiteral("-out") << path(QStringLiteral("cipher.bin"));
        const ToolRun encrypted = run(QStringLiteral("openssl"), encrypt);
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err.toStdString();
        writeBytes(path(QStringLiteral("doc.encrypted")), vector + readBytes(path(QStringLiteral("cipher.bin"))));

        Status unpacked = pkg::unpack(path(QStringLiteral("doc.encrypted")), path(archive + QStringLiteral(".out")),
                                      packageKey());
        ASSERT_TRUE(unpacked.ok()) << unpacked.error().text().toStdString();
        EXPECT_EQ(readBytes(path(archive + QStringLiteral(".out"))), content);
    }
}

// 3145733 and 1048579 bytes are no whole number of blocks: a reader taking 64 KiB at a time ends
// with a short piece of 5 or 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Documents, StandardTools,
    ::testing::Values(std::make_pair("Empty", [] { return QByteArray(); }),
                      std::make_pair("Text", [] { return textLike(3 * 1024 * 1024 + 5); }),
                      std::make_pair("Incompressible", [] { return incompressible(1024 * 1024 + 3); })),
    [](const auto& info) { return std::string(info.param.first); });

} // namespace
} // namespace bx
