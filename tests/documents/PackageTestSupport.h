#pragma once

// Helpers shared by the package tests: documents of known kinds, fault fixtures written into
// the test's own folder, and a reading of the archive inside a package.
#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace bx::test {

/// A fixed 32-byte key for the tests.
QByteArray packageKey();
/// Another key, for the wrong-key cases.
QByteArray otherPackageKey();

/// Words from a small vocabulary, deterministic for a seed: compresses like prose.
QByteArray textLike(qint64 size, std::uint64_t seed = 1);
/// Pseudo-random bytes, deterministic for a seed: deflate cannot shrink them.
QByteArray incompressible(qint64 size, std::uint64_t seed = 2);

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
/// Every name in the folder, hidden ones included, sorted.
QStringList folderNames(const QString& folder);

struct ZipEntryInput
{
    QString name;
    QByteArray content;
    bool store = false;      // stored instead of deflated
    bool encrypted = false;  // AES-encrypted with a password
};

/// A ZIP archive holding the entries in order, built with libzip in `scratchFolder`.
QByteArray zipArchive(const QString& scratchFolder, const std::vector<ZipEntryInput>& entries);

/// A package as the format defines it around arbitrary archive bytes: a random vector, then
/// the bytes encrypted under `key`.
QByteArray sealPackage(const QByteArray& archive, const QByteArray& key);
/// The archive bytes inside a package (vector stripped, decrypted).
Result<QByteArray> openPackage(const QByteArray& package, const QByteArray& key);

/// What libzip reads from an archive.
struct ArchiveEntry
{
    QString name;
    int method = -1;
    QByteArray content;
};
std::vector<ArchiveEntry> readArchive(const QString& scratchFolder, const QByteArray& archive);

/// Rewrites the uncompressed size of the first entry in both its local header and the
/// central directory (archives without ZIP64 fields).
QByteArray withDeclaredSize(QByteArray archive, quint32 size);

} // namespace bx::test
