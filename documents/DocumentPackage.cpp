#include "DocumentPackage.h"

#include "documents/PackageCipher.h"
#include "documents/PackageErrors.h"
#include "documents/WorkFolder.h"
#include "lib/base/Files.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace bx::documentpackage {

namespace {

// Large enough that system calls and cipher set-up vanish next to the work per byte, small
// enough to stay in cache; allocated once per call.
constexpr qint64 BufferSize = 1 << 20;
// zlib's own default: the benchmark compares against raw deflate at this level.
constexpr zip_uint32_t CompressionLevel = 6;
constexpr qint64 VectorSize = PackageCipher::BlockSize;

using files::Fd;
using files::ioError;
using files::readSome;
using files::writeAll;

Fd openForReading(const QString& path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

// A new file that must not exist yet; only the owner may read it.
Fd createPrivate(const QString& path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

Status closeChecked(Fd& fd, const QString& path)
{
    if (::close(fd.release()) != 0)
        return ioError(QStringLiteral("cannot close"), path, errno);
    return {};
}

Status renameInto(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return ioError(QStringLiteral("cannot rename into"), to, errno);
    return {};
}

Result<qint64> fileSystemFreeSpace(const QString& folder)
{
    struct statvfs info{};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return ioError(QStringLiteral("cannot read the free space of"), folder, errno);
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// Refuses to write `needed` bytes into `folder` when they are not free.
Status ensureFreeSpace(const UnpackLimits& limits, const QString& folder, qint64 needed, const QString& what)
{
    auto available = limits.freeSpace ? limits.freeSpace(folder) : fileSystemFreeSpace(folder);
    if (!available)
        return available.error();
    if (*available < needed)
        return Error(QStringLiteral("not enough free space in %1 for %2: %3 bytes needed, %4 free")
                         .arg(folder, what)
                         .arg(needed)
                         .arg(*available),
                     packageerror::Io);
    return {};
}

// `documentSize` and the archive's allowance, saturated rather than overflowing.
qint64 withAllowance(qint64 documentSize)
{
    const qint64 room = archiveAllowance(documentSize);
    return documentSize > std::numeric_limits<qint64>::max() - room ? std::numeric_limits<qint64>::max()
                                                                    : documentSize + room;
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

struct ZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

struct Buffers
{
    std::unique_ptr<char[]> in{new char[BufferSize]};
    std::unique_ptr<char[]> out{new char[BufferSize + PackageCipher::BlockSize]};
};

// Runs every byte from `in` (until its end) through the cipher into `out`. `consumed` counts
// the bytes read.
Status cipherStream(PackageCipher& cipher, int in, const QString& inPath, int out, const QString& outPath,
                    Buffers& buffers, qint64& consumed)
{
    for (;;) {
        auto got = readSome(in, buffers.in.get(), BufferSize, inPath);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        consumed += *got;
        auto produced = cipher.update(buffers.in.get(), *got, buffers.out.get());
        if (!produced)
            return produced.error();
        if (Status written = writeAll(out, buffers.out.get(), *produced, outPath); !written)
            return written;
    }
    auto tail = cipher.finish(buffers.out.get());
    if (!tail)
        return tail.error();
    return writeAll(out, buffers.out.get(), *tail, outPath);
}

// Writes a ZIP archive at `archivePath` with one deflate entry named `entryName` holding the
// bytes of the open file `source` (whose descriptor is taken over).
Status writeArchive(Fd& source, const QString& sourcePath, const QString& archivePath, const QString& entryName)
{
    int openError = 0;
    ZipArchive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &openError));
    if (!archive)
        return Error(QStringLiteral("cannot create archive %1: %2").arg(archivePath, zipErrorText(openError)),
                     packageerror::Io);

    FILE* stream = ::fdopen(source.get(), "rb");
    if (!stream)
        return ioError(QStringLiteral("cannot read"), sourcePath, errno);
    source.release();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* content = zip_source_filep_create(stream, 0, -1, &error);
    if (!content) {
        std::fclose(stream);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Error(QStringLiteral("cannot read %1: %2").arg(sourcePath, text), packageerror::Io);
    }
    zip_error_fini(&error);

    const QByteArray name = entryName.toUtf8();
    const zip_int64_t index = zip_file_add(archive.get(), name.constData(), content, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(content);
        return Error(QStringLiteral("cannot add %1 to the archive: %2")
                         .arg(sourcePath, QString::fromLocal8Bit(zip_strerror(archive.get()))),
                     packageerror::Io);
    }
    // An explicit method: libzip would otherwise store entries that do not shrink.
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, CompressionLevel)
        != 0)
        return Error(QStringLiteral("cannot select deflate: %1").arg(QString::fromLocal8Bit(zip_strerror(archive.get()))),
                     packageerror::Io);
    // zip_close reads the source and compresses it in pieces.
    if (zip_close(archive.get()) != 0)
        return Error(QStringLiteral("cannot write archive of %1: %2")
                         .arg(sourcePath, QString::fromLocal8Bit(zip_strerror(archive.get()))),
                     packageerror::Io);
    archive.release(); // zip_close freed it
    return {};
}

Status encryptArchive(const QString& archivePath, const QString& packagePath, const QByteArray& key)
{
    const QByteArray vector = files::randomBytes(VectorSize);
    auto cipher = PackageCipher::create(PackageCipher::Direction::Encrypt, key, vector);
    if (!cipher)
        return cipher.error();
    Fd in = openForReading(archivePath);
    if (in.get() < 0)
        return ioError(QStringLiteral("cannot open"), archivePath, errno);
    Fd out = createPrivate(packagePath);
    if (out.get() < 0)
        return ioError(QStringLiteral("cannot create"), packagePath, errno);
    if (Status written = writeAll(out.get(), vector.constData(), vector.size(), packagePath); !written)
        return written;
    Buffers buffers;
    qint64 consumed = 0;
    if (Status sealed = cipherStream(*cipher, in.get(), archivePath, out.get(), packagePath, buffers, consumed);
        !sealed)
        return sealed;
    // The package is transient (uploaded, then deleted) and rebuilt by the next send after a
    // crash, so it is not flushed to disk; write errors still surface here.
    return closeChecked(out, packagePath);
}

// Decrypts the rest of the open package into a new file `archivePath`.
Status decryptPackage(int package, const QString& packagePath, qint64 cipherSize, const QByteArray& vector,
                      const QByteArray& key, const QString& archivePath, Buffers& buffers)
{
    auto cipher = PackageCipher::create(PackageCipher::Direction::Decrypt, key, vector);
    if (!cipher)
        return cipher.error();
    Fd out = createPrivate(archivePath);
    if (out.get() < 0)
        return ioError(QStringLiteral("cannot create"), archivePath, errno);
    qint64 consumed = 0;
    if (Status opened = cipherStream(*cipher, package, packagePath, out.get(), archivePath, buffers, consumed);
        !opened)
        return opened;
    if (consumed != cipherSize)
        return Error(QStringLiteral("package %1 changed while it was read").arg(packagePath), packageerror::Io);
    return closeChecked(out, archivePath);
}

// Writes the content of the archive's first entry into a new file `documentPath`.
Status extractFirstEntry(const QString& archivePath, const QString& documentPath, const UnpackLimits& limits,
                         Buffers& buffers)
{
    int openError = 0;
    ZipArchive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!archive)
        return Error(QStringLiteral("the package does not hold a ZIP archive: %1").arg(zipErrorText(openError)),
                     packageerror::NotArchive);
    if (zip_get_num_entries(archive.get(), 0) <= 0)
        return Error(QStringLiteral("the package's archive holds no entry"), packageerror::NoEntry);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return Error(QStringLiteral("the archive's first entry has no size: %1")
                         .arg(QString::fromLocal8Bit(zip_strerror(archive.get()))),
                     packageerror::BadEntry);
    if (stat.size > static_cast<zip_uint64_t>(limits.maxDocumentSize))
        return Error(QStringLiteral("the archive's first entry declares %1 bytes, more than the limit of %2")
                         .arg(stat.size)
                         .arg(limits.maxDocumentSize),
                     packageerror::EntryTooLarge);
    const qint64 declared = static_cast<qint64>(stat.size);
    if (Status room = ensureFreeSpace(limits, QFileInfo(documentPath).absolutePath(), declared,
                                      QStringLiteral("the document"));
        !room)
        return room;

    ZipEntry entry(zip_fopen_index(archive.get(), 0, 0));
    if (!entry)
        return Error(QStringLiteral("the archive's first entry cannot be read: %1")
                         .arg(QString::fromLocal8Bit(zip_strerror(archive.get()))),
                     packageerror::BadEntry);
    Fd out = createPrivate(documentPath);
    if (out.get() < 0)
        return ioError(QStringLiteral("cannot create"), documentPath, errno);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffers.out.get(), static_cast<zip_uint64_t>(BufferSize));
        if (n < 0)
            return Error(QStringLiteral("the archive's first entry does not decode: %1")
                             .arg(QString::fromLocal8Bit(zip_file_strerror(entry.get()))),
                         packageerror::BadEntry);
        if (n == 0)
            break;
        total += n;
        // Checked before writing: an entry that lies about its size writes nothing beyond it.
        if (total > declared)
            return Error(QStringLiteral("the archive's first entry expands beyond its declared %1 bytes").arg(declared),
                         packageerror::EntryTooLarge);
        if (Status written = writeAll(out.get(), buffers.out.get(), n, documentPath); !written)
            return written;
    }
    if (total != declared)
        return Error(QStringLiteral("the archive's first entry holds %1 bytes instead of the declared %2")
                         .arg(total)
                         .arg(declared),
                     packageerror::BadEntry);
    if (::fsync(out.get()) != 0)
        return ioError(QStringLiteral("cannot flush"), documentPath, errno);
    return closeChecked(out, documentPath);
}

} // namespace

Status pack(const QString& localFile, const QString& packageFile, const QByteArray& key)
{
    if (key.size() != PackageCipher::KeySize)
        return Error(QStringLiteral("the package key must be %1 bytes").arg(PackageCipher::KeySize),
                     packageerror::InvalidKey);
    Fd source = openForReading(localFile);
    if (source.get() < 0)
        return ioError(QStringLiteral("cannot open"), localFile, errno);
    struct stat info;
    if (::fstat(source.get(), &info) != 0)
        return ioError(QStringLiteral("cannot inspect"), localFile, errno);
    if (!S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(localFile), packageerror::Io);

    const QFileInfo package(packageFile);
    auto work = WorkFolder::create(package.absolutePath());
    if (!work)
        return work.error();
    const QString archive = work->file(QStringLiteral("archive.zip"));
    // Named after the package without its folders: the full local path would tell every
    // reader the sender's account and folder names.
    if (Status zipped = writeArchive(source, localFile, archive, package.fileName()); !zipped)
        return zipped;
    const QString sealed = work->file(QStringLiteral("package"));
    if (Status encrypted = encryptArchive(archive, sealed, key); !encrypted)
        return encrypted;
    return renameInto(sealed, packageFile);
}

Status unpack(const QString& packageFile, const QString& localFile, const QByteArray& key, const UnpackLimits& limits)
{
    if (key.size() != PackageCipher::KeySize)
        return Error(QStringLiteral("the package key must be %1 bytes").arg(PackageCipher::KeySize),
                     packageerror::InvalidKey);
    Fd package = openForReading(packageFile);
    if (package.get() < 0)
        return ioError(QStringLiteral("cannot open"), packageFile, errno);
    struct stat info;
    if (::fstat(package.get(), &info) != 0)
        return ioError(QStringLiteral("cannot inspect"), packageFile, errno);
    if (!S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(packageFile), packageerror::Io);
    const qint64 size = info.st_size;
    if (size < VectorSize + PackageCipher::BlockSize)
        return Error(QStringLiteral("the package has %1 bytes; it needs a %2-byte vector and at least one %3-byte "
                                    "block")
                         .arg(size)
                         .arg(VectorSize)
                         .arg(PackageCipher::BlockSize),
                     packageerror::TooShort);
    if (size > withAllowance(limits.maxDocumentSize))
        return Error(QStringLiteral("the package has %1 bytes, more than a document of at most %2 bytes needs")
                         .arg(size)
                         .arg(limits.maxDocumentSize),
                     packageerror::EntryTooLarge);
    const qint64 cipherSize = size - VectorSize;
    if (cipherSize % PackageCipher::BlockSize != 0)
        return Error(QStringLiteral("the package's %1 bytes after the vector are not a whole number of %2-byte "
                                    "blocks")
                         .arg(cipherSize)
                         .arg(PackageCipher::BlockSize),
                     packageerror::PartialBlock);

    QByteArray vector(VectorSize, Qt::Uninitialized);
    for (qint64 have = 0; have < VectorSize;) {
        auto got = readSome(package.get(), vector.data() + have, VectorSize - have, packageFile);
        if (!got)
            return got.error();
        if (*got == 0)
            return Error(QStringLiteral("package %1 changed while it was read").arg(packageFile), packageerror::Io);
        have += *got;
    }

    const QString folder = QFileInfo(localFile).absolutePath();
    // The decrypted archive is at most as large as the cipher text.
    if (Status room = ensureFreeSpace(limits, folder, cipherSize, QStringLiteral("the archive")); !room)
        return room;
    auto work = WorkFolder::create(folder);
    if (!work)
        return work.error();
    Buffers buffers;
    const QString archive = work->file(QStringLiteral("archive.zip"));
    if (Status decrypted = decryptPackage(package.get(), packageFile, cipherSize, vector, key, archive, buffers);
        !decrypted)
        return decrypted;
    const QString document = work->file(QStringLiteral("document"));
    if (Status extracted = extractFirstEntry(archive, document, limits, buffers); !extracted)
        return extracted;
    if (Status placed = renameInto(document, localFile); !placed)
        return placed;
    return files::syncFolder(folder);
}

qint64 archiveAllowance(qint64 documentSize)
{
    // Two headers and the directory with names and extra fields of up to 64 KiB, deflate's
    // five bytes per stored block (and then some), a vector and a padding block.
    constexpr qint64 Structure = 512 * 1024;
    return Structure + std::max<qint64>(documentSize, 0) / 64;
}

UnpackLimits limitsForRecord(qint64 recordSize, qint64 ceiling, qint64 packageSize)
{
    const qint64 byRecord = withAllowance(std::max<qint64>(recordSize, 0));
    const qint64 byPackage = std::clamp<qint64>(packageSize, 0, ceiling / PlausibleExpansion + 1) * PlausibleExpansion;
    UnpackLimits limits;
    limits.maxDocumentSize = std::min(ceiling, std::max(byRecord, byPackage));
    return limits;
}

QCoro::Task<Status> packOnWorker(QString localFile, QString packageFile, QByteArray key)
{
    // Named locals: GCC 12 may destroy temporaries of a co_await expression twice.
    std::function<Status()> job = [localFile, packageFile, key] { return pack(localFile, packageFile, key); };
    QFuture<Status> future = QtConcurrent::run(job);
    Status outcome = co_await future;
    co_return outcome;
}

QCoro::Task<Status> unpackOnWorker(QString packageFile, QString localFile, QByteArray key, UnpackLimits limits)
{
    std::function<Status()> job = [packageFile, localFile, key, limits] {
        return unpack(packageFile, localFile, key, limits);
    };
    QFuture<Status> future = QtConcurrent::run(job);
    Status outcome = co_await future;
    co_return outcome;
}

} // namespace bx::documentpackage
