/*
 * Supplies package tests with repeatable keys and contents, small file helpers, and archives built
 * and read back through libzip. A test package is made in two steps: zipArchive turns entries into
 * archive bytes, which withDeclaredSize may alter, and sealPackage encrypts them behind a fresh
 * vector. openPackage and readArchive undo these steps in reverse order. Broken setup throws
 * std::runtime_error, while openPackage hands its error back so that a test can examine it.
 */
#include "PackageTestSupport.h"

#include "documents/PackageCipher.h"
#include "lib/base/Files.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <stdexcept>

namespace bx::test {

namespace {

// splitmix64: a fixed sequence per seed, fast enough for hundreds of megabytes.
struct Sequence
{
    std::uint64_t state;
    std::uint64_t next()
    {
        // The state advances before mixing, so a seed of zero works too. Unsigned arithmetic
        // wraps, which the sequence relies on.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

QByteArray packageKey()
{
    QByteArray key;
    // Gives 32 distinct bytes from 0xA0 to 0xFD (160 + 31 * 3 = 253), without passing 255.
    for (int i = 0; i < 32; ++i)
        key.append(char(0xA0 + i * 3));
    return key;
}

QByteArray otherPackageKey()
{
    QByteArray key = packageKey();
    // Only the lowest bit of the last byte differs, 0xFD becoming 0xFC, so the key stays the right
    // length and is wrong by content alone.
    key[31] = char(key[31] ^ 0x01);
    return key;
}

QByteArray textLike(qint64 size, std::uint64_t seed)
{
    static const std::array<const char*, 16> words = {
        "the ", "version ", "document ", "recipient ", "contract ", "clause ", "shall ", "be ",
        "signed ", "by ", "both ", "parties ", "within ", "thirty ", "days.\n", "and "};
    Sequence random{seed};
    QByteArray out;
    // The longest word has 10 characters, so the loop overshoots by at most 9 and never outgrows
    // the reserve. The cut afterwards may fall inside a word.
    out.reserve(size + 16);
    while (out.size() < size)
        out.append(words[random.next() % words.size()]);
    out.truncate(size);
    return out;
}

QByteArray incompressible(qint64 size, std::uint64_t seed)
{
    Sequence random{seed};
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        const std::uint64_t v = random.next();
        // The last copy takes only what is left: a size of 1024 * 1024 + 3 ends with 3 bytes.
        std::memcpy(out.data() + i, &v, std::min<qint64>(8, size - i));
    }
    return out;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QStringList folderNames(const QString& folder)
{
    // Hidden entries are included so that leftover dot files show up, and sorting by name lets a
    // test compare the whole list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray zipArchive(const QString& scratchFolder, const std::vector<ZipEntryInput>& entries)
{
    const QString path = scratchFolder + QStringLiteral("/.built.zip");
    // ZIP_EXCL makes zip_open fail if the file exists, so a leftover must go first.
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    check(archive != nullptr, "zip_open");
    for (const auto& entry : entries) {
        // libzip reads the buffer at zip_close; `entries` outlives that.
        zip_source_t* source = zip_source_buffer(archive, entry.content.constData(),
                                                 static_cast<zip_uint64_t>(entry.content.size()), 0);
        check(source != nullptr, "zip_source_buffer");
        // On success the archive owns the source. A name already present is refused, so duplicate
        // entries end in the throw below.
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        check(index >= 0, "zip_file_add");
        check(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                       entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0)
                  == 0,
              "zip_set_file_compression");
        if (entry.encrypted)
            check(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") == 0,
                  "zip_file_set_encryption");
    }
    // The file is written only now, so it cannot be read earlier. libzip writes none for an
    // archive without entries, so `entries` must not be empty.
    check(zip_close(archive) == 0, "zip_close");
    QByteArray bytes = readBytes(path);
    QFile::remove(path);
    return bytes;
}

QByteArray sealPackage(const QByteArray& archive, const QByteArray& key)
{
    const QByteArray vector = files::randomBytes(PackageCipher::BlockSize);
    auto sealed = PackageCipher::encrypt(key, vector, archive);
    check(sealed.ok(), "encrypt");
    // The vector goes first, unencrypted, where openPackage expects it.
    return vector + *sealed;
}

Result<QByteArray> openPackage(const QByteArray& package, const QByteArray& key)
{
    return PackageCipher::decrypt(key, package.left(PackageCipher::BlockSize), package.mid(PackageCipher::BlockSize));
}

std::vector<ArchiveEntry> readArchive(const QString& scratchFolder, const QByteArray& archiveBytes)
{
    // A different name from the one zipArchive uses, so both can share a scratch folder.
    const QString path = scratchFolder + QStringLiteral("/.read.zip");
    writeBytes(path, archiveBytes);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    check(archive != nullptr, "zip_open for reading");
    std::vector<ArchiveEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        check(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0, "zip_stat_index");
        // stat.name belongs to the archive; the QString made here outlives zip_discard.
        ArchiveEntry entry{QString::fromUtf8(stat.name), stat.comp_method, {}};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        check(file != nullptr, "zip_fopen_index");
        char buffer[65536];
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
            entry.content.append(buffer, n);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    QFile::remove(path);
    return entries;
}

QByteArray withDeclaredSize(QByteArray archive, quint32 size)
{
    const qsizetype local = archive.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = archive.indexOf(QByteArray("PK\x01\x02", 4));
    check(local == 0 && central > 0, "archive headers");
    // Offsets 22 and 24 hold the uncompressed size in the local and central headers. Both are
    // changed so that they agree with each other but not with the data; only the first entry is
    // touched.
    qToLittleEndian(size, archive.data() + local + 22);
    qToLittleEndian(size, archive.data() + central + 24);
    return archive;
}

} // namespace bx::test
